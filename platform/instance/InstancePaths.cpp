#include "platform/instance/InstancePaths.h"

#include <QByteArray>
#include <QDir>
#include <QFile>

#include <cerrno>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace platform {

namespace {

// Whether `path` is a folder that only this user can reach, by the rule Qt applies to the runtime
// folder: not a symbolic link, a directory, owned by this user, and open to nobody else.
bool isPrivateFolder(const QByteArray& path) {
    struct stat st {};
    return ::lstat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() &&
           (st.st_mode & 0777) == 0700;
}

// $XDG_RUNTIME_DIR when it is a folder of the user's own; empty otherwise.
QString runtimeDirectory() {
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (runtime.isEmpty() || !QDir::isAbsolutePath(QFile::decodeName(runtime)) ||
        !isPrivateFolder(runtime))
        return QString();
    return QFile::decodeName(runtime);
}

// Another user may have made the first name in the temp folder before us (its sticky bit keeps
// it theirs), so a few more are tried after it, always in the same order: every launch then meets
// the same first folder of the user's own, and a squatted name only moves everyone one further.
constexpr int kTempFolderNames = 16;

// A folder of the user's own in the temp folder, made when missing: the first of
// ondrelle-<uid>, ondrelle-<uid>-1, ... that is the user's alone and for which `fits` holds.
// Empty when every name is someone else's.
template <typename Fits> QString privateTempDirectory(Fits&& fits) {
    const QByteArray base =
        QFile::encodeName(QDir::tempPath()) + "/ondrelle-" + QByteArray::number(::getuid());
    for (int i = 0; i < kTempFolderNames; ++i) {
        const QByteArray path = i == 0 ? base : base + '-' + QByteArray::number(i);
        if (!fits(path))
            return QString(); // the later names are longer still
        if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST)
            continue;
        if (isPrivateFolder(path))
            return QFile::decodeName(path);
    }
    return QString();
}

// The last place, when every name in the temp folder is taken: a folder in the user's own cache
// folder, which no other user can make first.
QString privateHomeDirectory() {
    QString cache = qEnvironmentVariable("XDG_CACHE_HOME");
    if (!QDir::isAbsolutePath(cache))
        cache = QDir::homePath() + QStringLiteral("/.cache");
    QDir().mkpath(cache);
    const QByteArray path = QFile::encodeName(cache + QStringLiteral("/ondrelle-instance"));
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST)
        return QString();
    return isPrivateFolder(path) ? QFile::decodeName(path) : QString();
}

// The longest path a local socket can have here: its address holds 108 bytes with the
// terminator, yet Qt's server, as it is set up below, fails to listen on a path of 107.
constexpr qsizetype kLongestSocketPath = sizeof(sockaddr_un::sun_path) - 2;

} // namespace

QString displaySession() {
    QByteArray display = qgetenv("WAYLAND_DISPLAY");
    if (display.isEmpty())
        display = qgetenv("DISPLAY");
    if (display.isEmpty())
        return QStringLiteral("nodisplay");
    QString name;
    for (const char c : display) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '.' || c == '-';
        name += plain ? QLatin1Char(c) : QLatin1Char('_');
    }
    // Socket paths are short; a display named by a long path is cut from the front.
    return name.right(40);
}

InstancePaths instancePaths(const QString& name) {
    InstancePaths paths;
    const QString file =
        QStringLiteral("/%1-%2-%3").arg(name, QString::number(::getuid()), displaySession());
    const QByteArray socketName = QFile::encodeName(file + QStringLiteral(".socket"));
    const auto socketFits = [&](const QByteArray& directory) {
        return directory.size() + socketName.size() <= kLongestSocketPath;
    };
    // The lock has no limit on its path's length, so it stays in the runtime folder however deep;
    // only the socket moves when its address would be too long there.
    QString lockDirectory = runtimeDirectory();
    if (lockDirectory.isEmpty())
        lockDirectory = privateTempDirectory([](const QByteArray&) { return true; });
    if (lockDirectory.isEmpty())
        lockDirectory = privateHomeDirectory();
    if (lockDirectory.isEmpty())
        return paths;
    paths.lockPath = lockDirectory + file + QStringLiteral(".lock");
    const QString socketDirectory = socketFits(QFile::encodeName(lockDirectory))
                                        ? lockDirectory
                                        : privateTempDirectory(socketFits);
    if (!socketDirectory.isEmpty())
        paths.socketPath = socketDirectory + file + QStringLiteral(".socket");
    return paths;
}

} // namespace platform
