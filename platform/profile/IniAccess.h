#pragma once
// The settings access that both deliverables use: one complete profile call per value, with the
// caller building the file's path from its own application directory for every access.

#include <QString>

namespace platform {

// The value of `Key` in `Section` of `FileName`, read through a 255-character buffer (so at most
// 254 characters); "" when anything is missing.
QString ReadIniValue(const QString& Section, const QString& Key, const QString& FileName);

// Writes one value. A value that reading would change (blanks at either end, or wrapped in one
// pair of quotation marks) is stored inside a pair of quotation marks, which reading drops, so
// it reads back exactly as it was written. True when the write was made (inside a
// ProfileWriteBatch: accepted, with the batch's commit telling the rest).
bool WriteIniValue(const QString& Section, const QString& Key, const QString& Value,
                   const QString& FileName);

// True when WriteIniValue would store this value in the file as it is now.
bool IniValueWritable(const QString& Section, const QString& Key, const QString& Value,
                      const QString& FileName);

// True when the file at `Path` can be opened for reading.
bool FileExists(const QString& Path);

// The settings file of the binary (program or control library) that holds `address`: its
// application directory followed by "\Ondrelle.ini" when that directory is writable, otherwise
// "\Ondrelle.ini" in $XDG_CONFIG_HOME/ondrelle, so both binaries of one installation keep sharing
// one file. Pass the address of a function of the calling binary, and call it for every access.
// The directory of each loaded binary is looked up once, since it cannot change while the binary is
// loaded; the lookup costs several system calls.
QString settingsFilePath(const void* address);

// The directory that holds the settings file of binaries installed in `applicationDirectory`
// (empty: unknown): that directory when this process may create files in it, otherwise
// $XDG_CONFIG_HOME/ondrelle (~/.config/ondrelle), created when missing with what is missing above
// it, each folder for the user alone (0700).
QString settingsDirectoryFor(const QString& applicationDirectory);

} // namespace platform
