#pragma once
// Profile (INI) files with the semantics of the Windows profile service.
//
// Names match regardless of case, the first match wins, blanks around names and values are
// trimmed, one pair of quotation marks around a value is dropped on reading, and anything missing
// reads as the default. A write replaces a value in place, or appends the key to its section or the
// section to the file; every other byte of the file survives. Files are replaced atomically.

#include <QString>

namespace platform {

// Reads `key` of `section` from `fileName` (a native or DOS-form path). At most `size` - 1
// characters come back, as through a buffer of `size` characters with its terminator.
QString GetPrivateProfileStringA(const QString& section, const QString& key,
                                 const QString& defaultValue, int size, const QString& fileName);

// Writes `key` = `value` into `section` of `fileName`, creating what is missing. Returns false when
// the write was refused (a name or value holding CR or LF) or could not be made.
bool WritePrivateProfileStringA(const QString& section, const QString& key, const QString& value,
                                const QString& fileName);

// While one of these lives, writes to a file are kept in memory and the file is replaced once,
// when the outermost batch ends.
class ProfileWriteBatch {
public:
    ProfileWriteBatch();
    ~ProfileWriteBatch();
    ProfileWriteBatch(const ProfileWriteBatch&) = delete;
    ProfileWriteBatch& operator=(const ProfileWriteBatch&) = delete;
};

} // namespace platform
