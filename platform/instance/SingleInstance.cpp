#include "platform/instance/SingleInstance.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QThread>

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace platform {

namespace {

// The one request a later launch sends, and the running instance's answer.
constexpr char kShowRequest[] = "show\n";
constexpr char kShowAnswer[] = "ok\n";
// A peer that sends more than this without a request is not one of ours.
constexpr qint64 kMaxRequest = 64;
// How long a later launch tries to reach the running one. The running one may hold the lock but
// not listen yet, so refused connections are retried until then.
constexpr int kAskPatienceMs = 3000;

// The directory that holds the lock and the socket: $XDG_RUNTIME_DIR, which is the user's own, or
// else a folder of the user's own in /tmp. Empty when no such folder can be had: a folder in /tmp
// that someone else made, or that others may write to, must not be trusted.
// A folder of the user's own in /tmp; empty when it was made by someone else or others may write
// to it.
QString privateTmpDirectory() {
    const QByteArray path = "/tmp/ondrelle-" + QByteArray::number(::getuid());
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST)
        return QString();
    struct stat st {};
    if (::lstat(path.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() ||
        (st.st_mode & 077) != 0)
        return QString();
    return QFile::decodeName(path);
}

QString runtimeDirectory() {
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir::isAbsolutePath(QFile::decodeName(runtime)))
        return QFile::decodeName(runtime);
    return privateTmpDirectory();
}

// The longest path a local socket can have here: its address holds 108 bytes with the
// terminator, yet Qt's server, as it is set up below, fails to listen on a path of 107.
constexpr qsizetype kLongestSocketPath = sizeof(sockaddr_un::sun_path) - 2;

// The display session this process belongs to: the Wayland display when there is one, else the
// X display, written so that it can be part of a file name.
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

bool peerIsThisUser(const QLocalSocket* socket) {
    ucred peer{};
    socklen_t size = sizeof(peer);
    const int fd = int(socket->socketDescriptor());
    return fd >= 0 && ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 &&
           peer.uid == ::getuid();
}

} // namespace

struct SingleInstance::Private {
    QString lockPath;
    QString socketPath;
    int lockFd = -1;
    QLocalServer* server = nullptr;
};

SingleInstance::SingleInstance(const QString& name, QObject* parent)
    : QObject(parent), d(std::make_unique<Private>()) {
    const auto baseIn = [&](const QString& directory) {
        return QStringLiteral("%1/%2-%3-%4")
            .arg(directory, name, QString::number(::getuid()), displaySession());
    };
    const QString directory = runtimeDirectory();
    if (directory.isEmpty())
        return;
    QString base = baseIn(directory);
    // A runtime folder too deep for a socket's address would leave the later launch nobody to
    // ask: the user's own folder in /tmp serves then, as it does when there is no runtime folder.
    if (QFile::encodeName(base + QStringLiteral(".socket")).size() > kLongestSocketPath) {
        const QString fallback = privateTmpDirectory();
        if (fallback.isEmpty())
            return;
        base = baseIn(fallback);
    }
    d->lockPath = base + QStringLiteral(".lock");
    d->socketPath = base + QStringLiteral(".socket");
}

QString SingleInstance::socketPath() const {
    return d->socketPath;
}

SingleInstance::~SingleInstance() {
    if (d->server != nullptr) {
        d->server->close(); // removes the socket file while the lock still guards it
        delete d->server;
    }
    if (d->lockFd >= 0)
        ::close(d->lockFd); // releases the lock; the lock file itself stays, see acquire()
}

bool SingleInstance::acquire() {
    if (d->lockFd >= 0)
        return true;
    // Without a directory of our own there is nothing safe to lock: run rather than refuse.
    if (d->lockPath.isEmpty())
        return true;
    const QByteArray lockPath = QFile::encodeName(d->lockPath);
    const int fd =
        ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600);
    if (fd < 0)
        return true;
    // The lock file is never removed: a process that opened it before a removal would lock a
    // file nobody else sees, and two instances would run.
    int locked;
    do {
        locked = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) {
        const bool held = errno == EWOULDBLOCK;
        ::close(fd);
        return !held;
    }
    d->lockFd = fd;

    // Holding the lock, any socket file here is a crashed run's: replace it.
    QLocalServer::removeServer(d->socketPath);
    d->server = new QLocalServer;
    d->server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!d->server->listen(d->socketPath))
        return true; // this instance runs; a later launch only cannot make it show itself
    connect(d->server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = d->server->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            if (!peerIsThisUser(socket)) {
                socket->abort();
                socket->deleteLater();
                continue;
            }
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                if (!socket->canReadLine()) {
                    if (socket->bytesAvailable() > kMaxRequest)
                        socket->abort();
                    return;
                }
                const QByteArray request = socket->readLine(kMaxRequest);
                if (request != kShowRequest) {
                    socket->abort();
                    return;
                }
                socket->write(kShowAnswer);
                socket->flush();
                Q_EMIT showRequested();
            });
        }
    });
    return true;
}

bool SingleInstance::askRunningInstanceToShow() {
    if (d->socketPath.isEmpty())
        return false;
    const QDeadlineTimer deadline(kAskPatienceMs);
    while (!deadline.hasExpired()) {
        QLocalSocket socket;
        socket.connectToServer(d->socketPath);
        if (socket.waitForConnected(int(deadline.remainingTime()))) {
            socket.write(kShowRequest);
            if (!socket.waitForBytesWritten(int(deadline.remainingTime())))
                return false;
            QByteArray answer;
            while (!answer.contains('\n') && socket.waitForReadyRead(int(deadline.remainingTime())))
                answer += socket.readAll();
            return answer == kShowAnswer;
        }
        // Not listening yet (it has just taken the lock) or gone: try again shortly.
        QThread::msleep(20);
    }
    return false;
}

} // namespace platform
