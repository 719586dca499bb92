#pragma once
// Where this user's files go (the XDG base folders), folders that only the user may enter, and lock
// files that only the user may open.

#include <QByteArray>
#include <QString>

namespace platform {

enum class UserFolder { Data, Config, State, Cache };

// $XDG_DATA_HOME, $XDG_CONFIG_HOME, $XDG_STATE_HOME or $XDG_CACHE_HOME, or, when it is unset, empty
// or relative (which the rules tell to ignore), its default below the home folder (~/.local/share,
// ~/.config, ~/.local/state, ~/.cache). Nothing is created.
QString userFolder(UserFolder which);

// Creates the folder `path` and whatever is missing above it. Each folder made here is the user's
// alone (0700, whatever the umask); folders that exist keep their modes. True when `path` is a
// folder afterwards.
bool makePrivateDir(const QString& path);

// Opens the lock file at `path` for writing, creating it when missing (0600, whatever the umask).
// Whoever can open a lock file can hold its lock and keep every other holder out, so the file must
// be a plain file of this user or of the folder's owner (who could take the folder's files away in
// any case); anything else there (another user's file, a symbolic link, a pipe) is refused. One
// that root creates in someone's folder is given to the folder's owner, so that root's run does not
// lock the owner out. The descriptor, or -1 when refused or failing (errno tells).
int openLockFile(const QByteArray& path);

// Takes an exclusive lock over the whole of the file open for writing at `fd`, without waiting.
// It is a record lock of the open file description: it works where only record locks work (NFS),
// conflicts with every other opening of the file (in this process too) and with other programs'
// fcntl and lockf locks, and goes with the last descriptor of this opening, or with the process.
// False when someone else holds it or the file system cannot lock (errno tells).
bool tryLockForWriting(int fd);

} // namespace platform
