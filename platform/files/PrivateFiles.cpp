#include "platform/files/PrivateFiles.h"

#include <QDir>
#include <QFile>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

QString userFolder(UserFolder which) {
    const char* variable = "XDG_DATA_HOME";
    const char* fallback = "/.local/share";
    switch (which) {
    case UserFolder::Data:
        break;
    case UserFolder::Config:
        variable = "XDG_CONFIG_HOME";
        fallback = "/.config";
        break;
    case UserFolder::State:
        variable = "XDG_STATE_HOME";
        fallback = "/.local/state";
        break;
    case UserFolder::Cache:
        variable = "XDG_CACHE_HOME";
        fallback = "/.cache";
        break;
    }
    const QString set = qEnvironmentVariable(variable);
    if (QDir::isAbsolutePath(set))
        return set;
    return QDir::homePath() + QLatin1String(fallback);
}

bool makePrivateDir(const QString& path) {
    const QByteArray native = QFile::encodeName(QDir::cleanPath(path));
    struct stat st {};
    if (native.isEmpty())
        return false;
    if (::stat(native.constData(), &st) == 0)
        return S_ISDIR(st.st_mode);
    // Made from the top down, so that every folder that did not exist is made here, and private.
    for (qsizetype slash = native.indexOf('/', 1);; slash = native.indexOf('/', slash + 1)) {
        const QByteArray step = slash < 0 ? native : native.left(slash);
        if (::mkdir(step.constData(), 0700) == 0) {
            // The umask may have taken bits the owner needs.
            ::chmod(step.constData(), 0700);
        } else if (errno != EEXIST) {
            return false;
        }
        if (slash < 0)
            break;
    }
    return ::stat(native.constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

int openLockFile(const QByteArray& path) {
    const qsizetype slash = path.lastIndexOf('/');
    const QByteArray folder = slash > 0 ? path.left(slash) : QByteArray(slash == 0 ? "/" : ".");
    struct stat folderStat {};
    if (::stat(folder.constData(), &folderStat) != 0)
        return -1;
    constexpr int kFlags = O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK;
    for (int attempt = 0; attempt < 10; ++attempt) {
        bool created = true;
        int fd = ::open(path.constData(), kFlags | O_CREAT | O_EXCL, 0600);
        if (fd < 0 && errno == EEXIST) {
            created = false;
            fd = ::open(path.constData(), kFlags);
            if (fd < 0 && errno == ENOENT)
                continue; // gone in between: make it again
        }
        if (fd < 0)
            return -1;
        struct stat st {};
        const uid_t me = ::geteuid();
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
            (st.st_uid != me && st.st_uid != folderStat.st_uid)) {
            ::close(fd);
            errno = EPERM;
            return -1;
        }
        if (st.st_uid == me && (st.st_mode & 07777) != 0600)
            (void)!::fchmod(fd, 0600); // the umask, or an older hand, made it otherwise
        if (created && st.st_uid != folderStat.st_uid)
            (void)!::fchown(fd, folderStat.st_uid, folderStat.st_gid);
        return fd;
    }
    return -1;
}

bool tryLockForWriting(int fd) {
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    whole.l_start = 0;
    whole.l_len = 0; // to the end, however long the file grows
    return ::fcntl(fd, F_OFD_SETLK, &whole) == 0;
}

} // namespace platform
