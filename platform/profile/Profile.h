#pragma once
// Profile (INI) files with the semantics of the Windows profile service.
//
// Names match regardless of case, the first match wins, blanks around names and values are
// trimmed, one pair of quotation marks around a value is dropped on reading, and anything missing
// reads as the default (without its trailing blanks). Lines may end in LF, CR LF or a CR alone. A
// write replaces a value in place, or appends the key to its section or the section to the file;
// every other byte of the file survives, its line ends included, and new lines take the file's own
// line end (a new file gets LF). A file name without a directory names a file in the Windows
// directory. Text is UTF-8; a file that is not valid UTF-8 is read and written as Windows-1252.
//
// Files are replaced atomically (sibling temp file, flushed, renamed over), keeping their
// permission bits and owner; a new file is the user's alone (0600, whatever the umask). A file that
// cannot be read, is not a regular file, is read-only or is larger than 64 MiB is never replaced.
// Writers of one file exclude each other with a write lock (fcntl, a record lock of the open file
// description, which NFS also knows) over the whole of the hidden lock file beside it,
// ".<name>.lock" (created 0600; one that is not a plain file of this user or of the folder's owner,
// a symbolic link or another user's file, is refused, and so is the write), waiting at most 3
// seconds before the write fails, and apply their change to the file as it is under the lock, so
// concurrent writers lose nothing. A parsed copy of each file is kept and checked against the file
// (stat) on every call, so other processes' writes are seen by the next call. For the UI thread
// only.

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

namespace platform {

// Reads `key` of `section` from `fileName` (a native or DOS-form path). At most `size` - 1
// characters come back, as through a buffer of `size` characters with its terminator.
QString GetPrivateProfileStringA(const QString& section, const QString& key,
                                 const QString& defaultValue, int size, const QString& fileName);

// The keys of `section` in `fileName` with their values, in the file's order, each key once as
// GetPrivateProfileStringA finds it; empty when the file or section is missing.
QList<QPair<QString, QString>> GetPrivateProfileSectionA(const QString& section,
                                                         const QString& fileName);

// Reads the same keys from section after section of one file, each value as
// GetPrivateProfileStringA reads it with an empty default and no limit on its size, without
// naming the file and folding the key names anew for every value (a catalogue of 30000 entries
// is 90000 values).
class ProfileKeysReader {
public:
    ProfileKeysReader(const QString& fileName, const QStringList& keys);

    // The values of the keys in `section`, in the keys' order, into `values` (one per key); an
    // empty string for each key that is missing, and for all when the file cannot be read.
    void read(const QString& section, QString* values) const;

private:
    QString m_fileName;
    QStringList m_keys; // folded
};

// Writes `key` = `value` into `section` of `fileName`, creating what is missing. Returns false, and
// leaves the file as it was, when the write was refused or could not be made. Refused: a CR, LF or
// NUL anywhere, an empty name, a section name holding "]", a key holding "=" or opening with "["
// or ";" (the file could not give such a name back), and, in a Windows-1252 file, characters
// that code page lacks. The line of a replaced value keeps its key spelling and indentation.
bool WritePrivateProfileStringA(const QString& section, const QString& key, const QString& value,
                                const QString& fileName);

// True when WritePrivateProfileStringA would accept this write into `fileName` as the file is now.
// A caller that writes several values as one record checks them all first.
bool ProfileWriteAcceptable(const QString& section, const QString& key, const QString& value,
                            const QString& fileName);

// While one of these lives, writes to a file are kept in memory (reads see them) and the file is
// replaced once, when the outermost batch ends; what another process wrote to the file meanwhile
// is kept, with this batch's writes applied on top. A write inside a batch returns true once it is
// accepted; whether the final replacement succeeded is what commit() tells. When it failed, the
// batch's writes are dropped and the file stays as it was. It fails too when another program saved
// the file in Windows-1252 meanwhile and a value written in the batch has letters that code page
// lacks.
class ProfileWriteBatch {
public:
    ProfileWriteBatch();
    ~ProfileWriteBatch();
    ProfileWriteBatch(const ProfileWriteBatch&) = delete;
    ProfileWriteBatch& operator=(const ProfileWriteBatch&) = delete;

    // Ends this batch now. For the outermost batch the files are replaced here, and the result is
    // false when any of them could not be; an inner batch leaves that to the outermost one and
    // returns true. The destructor then has nothing left to do.
    bool commit();
    // Ends this batch and throws away what the outermost batch holds for every file (also what
    // outer batches wrote): the files stay as they were.
    void discard();

private:
    bool m_open = true;
};

// Holds the lock that writers of `fileName` take (this process's and other processes' alike) while
// it lives, so that a caller can read the file, decide, and replace it with no other writer in
// between. Writes made while it lives reuse it instead of waiting for it. The wait is the writers'
// usual one; locked() tells whether the lock was taken.
class ProfileFileLock {
public:
    explicit ProfileFileLock(const QString& fileName);
    ~ProfileFileLock();
    ProfileFileLock(const ProfileFileLock&) = delete;
    ProfileFileLock& operator=(const ProfileFileLock&) = delete;

    bool locked() const;

private:
    QByteArray m_lockFile; // empty when an outer lock of this process holds the file's lock
    bool m_locked = false;
};

// Holds the writers' lock of `fileName` as a writer in another process would, past this process's
// own locks: while it lives, this process's writes and ProfileFileLocks of the file wait for it
// like any other writer's, and give up after their wait. For tests that show what a writer does
// then. It does not wait: locked() tells whether it got the lock.
class ForeignProfileLock {
public:
    explicit ForeignProfileLock(const QString& fileName);
    ~ForeignProfileLock();
    ForeignProfileLock(const ForeignProfileLock&) = delete;
    ForeignProfileLock& operator=(const ForeignProfileLock&) = delete;

    bool locked() const;

private:
    int m_fd = -1;
};

// Starts `fileName` over, inside a ProfileWriteBatch: from here on the batch sees the file as
// empty, and when the outermost batch ends the file is replaced, in one atomic step, by exactly
// what the batch wrote after this call (an empty file when nothing), keeping its permission bits.
// Unlike the batch's other writes this is no merge: neither the old content nor what another
// process writes before the batch ends survives. The usual refusals hold (a file that cannot be
// read, is not a regular file, is read-only or too large is left as it is). Outside a batch it is
// refused and returns false: a file emptied on its own would be a lost file.
bool ClearPrivateProfileFile(const QString& fileName);

// While one of these lives, each file is compared with the disk only at its first read in the
// scope; the reads after it use the same parsed copy. A caller that reads many values in a row
// (loading the catalogue, looking for a free section) then sees one version of the file instead of
// a mix of two, and does not pay a file-system check per value. Writes still check the disk.
class ProfileReadBatch {
public:
    ProfileReadBatch();
    ~ProfileReadBatch();
    ProfileReadBatch(const ProfileReadBatch&) = delete;
    ProfileReadBatch& operator=(const ProfileReadBatch&) = delete;
};

} // namespace platform
