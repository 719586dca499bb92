#include "platform/instance/SingleInstance.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <cerrno>
#include <cstring>

#include <poll.h>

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
// How long a later launch tries to reach the running one. The running one may hold the lock but
// not listen yet, so refused connections are retried until then.
constexpr int kAskPatienceMs = 3000;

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

// Whether `head`, the first bytes a peer sent, can begin a request: anything else is answered at
// once instead of waiting for a line that would not parse.
bool couldBeRequest(const QByteArray& head) {
    const QByteArray protocol = QByteArray(kInstanceProtocol) + ' ';
    return protocol.startsWith(head.left(protocol.size())) ||
           QByteArray("show\n").startsWith(head.left(5));
}

// A peer that leaves a request unfinished this long is dropped.
constexpr int kRequestPatienceMs = 10000;

// Answers once and closes: one request per connection.
void answerAndClose(QLocalSocket* socket, const InstanceAnswer& answer) {
    socket->write(encodeAnswer(answer));
    socket->flush();
    socket->disconnectFromServer();
}

// A socket that owns its descriptor, for the requests sent before any event loop exists.
struct Descriptor {
    int fd = -1;
    ~Descriptor() {
        if (fd >= 0)
            ::close(fd);
    }
};

bool peerUidIsMine(int fd) {
    ucred peer{};
    socklen_t size = sizeof(peer);
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::getuid();
}

// Connects to the socket at `path`: the descriptor, or -1 when nobody of this user listens.
int connectTo(const QString& path) {
    const QByteArray encoded = QFile::encodeName(path);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (encoded.isEmpty() || size_t(encoded.size()) >= sizeof(address.sun_path))
        return -1;
    std::memcpy(address.sun_path, encoded.constData(), size_t(encoded.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    int connected;
    do {
        connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    } while (connected != 0 && errno == EINTR);
    // Whoever listens there must be this user: a request to someone else's program could be
    // answered with anything.
    if (connected != 0 || !peerUidIsMine(fd)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Writes `bytes` and reads one line back, within `deadline`.
InstanceAnswer exchange(int fd, const QByteArray& bytes, const QDeadlineTimer& deadline) {
    const auto noAnswer = [] {
        return InstanceAnswer::failure(QStringLiteral("no-answer"),
                                       QStringLiteral("the running Ondrelle did not answer"));
    };
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n =
            ::send(fd, bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return noAnswer();
        sent += n;
    }
    QByteArray answer;
    char buffer[4096];
    while (!answer.contains('\n') && answer.size() < kMaxAnswerLine) {
        pollfd wait{fd, POLLIN, 0};
        const int ready = ::poll(&wait, 1, int(deadline.remainingTime()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return noAnswer();
        const ssize_t n = ::read(fd, buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        answer.append(buffer, n);
    }
    if (!answer.contains('\n'))
        return answer.isEmpty() ? noAnswer() : parseAnswer(QByteArray());
    return parseAnswer(answer.left(answer.indexOf('\n') + 1));
}

} // namespace

struct SingleInstance::Private {
    QString name;
    QString lockPath;
    QString socketPath;
    int lockFd = -1;
    QLocalServer* server = nullptr;
    RequestHandler handler;
};

SingleInstance::SingleInstance(const QString& name, QObject* parent)
    : QObject(parent), d(std::make_unique<Private>()) {
    d->name = name;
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
        return;
    d->lockPath = lockDirectory + file + QStringLiteral(".lock");
    const QString socketDirectory = socketFits(QFile::encodeName(lockDirectory))
                                        ? lockDirectory
                                        : privateTempDirectory(socketFits);
    if (!socketDirectory.isEmpty())
        d->socketPath = socketDirectory + file + QStringLiteral(".socket");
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
            const QPointer<QLocalSocket> guard(socket);
            QTimer::singleShot(kRequestPatienceMs, socket, [guard] {
                if (guard && !guard->property("answered").toBool())
                    guard->abort();
            });
            connect(socket, &QLocalSocket::readyRead, this, [this, guard] {
                QLocalSocket* socket = guard.data();
                // One request per connection: what follows it is not read.
                if (socket == nullptr || socket->property("answered").toBool())
                    return;
                if (!socket->canReadLine()) {
                    if (socket->bytesAvailable() > kMaxRequestLine ||
                        !couldBeRequest(socket->peek(sizeof(kInstanceProtocol)))) {
                        socket->setProperty("answered", true);
                        answerAndClose(socket,
                                       InstanceAnswer::failure(QStringLiteral("bad-request"),
                                                               QStringLiteral("request too long")));
                    }
                    return;
                }
                socket->setProperty("answered", true);
                const QByteArray line = socket->readLine(kMaxRequestLine + 2);
                if (!line.endsWith('\n')) {
                    answerAndClose(socket,
                                   InstanceAnswer::failure(QStringLiteral("bad-request"),
                                                           QStringLiteral("request too long")));
                    return;
                }
                const std::optional<InstanceRequest> request = parseRequest(line);
                if (!request) {
                    answerAndClose(socket,
                                   InstanceAnswer::failure(QStringLiteral("bad-request"),
                                                           QStringLiteral("not a request")));
                    return;
                }
                if (request->verb == QLatin1String("show")) {
                    answerAndClose(socket, InstanceAnswer::success());
                    Q_EMIT showRequested();
                    return;
                }
                // The handler may run a nested event loop, in which the caller may go away.
                const InstanceAnswer answer =
                    d->handler ? d->handler(*request)
                               : InstanceAnswer::failure(QStringLiteral("unknown-verb"),
                                                         QStringLiteral("unknown request"));
                if (guard)
                    answerAndClose(guard.data(), answer);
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
            // Whoever listens there must be this user: a request to someone else's program could
            // be answered with anything.
            if (!peerIsThisUser(&socket))
                return false;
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

void SingleInstance::setRequestHandler(RequestHandler handler) {
    d->handler = std::move(handler);
}

InstanceAnswer SingleInstance::send(const InstanceRequest& request, int timeoutMs) const {
    const auto notRunning = [] {
        return InstanceAnswer::failure(QStringLiteral("not-running"),
                                       QStringLiteral("Ondrelle is not running"));
    };
    if (d->socketPath.isEmpty())
        return notRunning();
    QStringList candidates{d->socketPath};
    // Without a display (cron, a terminal over ssh) the program of the user's display session is
    // meant: its socket lies beside the one of "no display".
    if (displaySession() == QLatin1String("nodisplay")) {
        const QFileInfo here(d->socketPath);
        const QString prefix = QStringLiteral("%1-%2-").arg(d->name, QString::number(::getuid()));
        const QStringList names = QDir(here.absolutePath())
                                      .entryList({prefix + QStringLiteral("*.socket")},
                                                 QDir::System | QDir::Files, QDir::Name);
        for (const QString& name : names)
            candidates << here.absolutePath() + QLatin1Char('/') + name;
    }
    const QDeadlineTimer deadline(timeoutMs);
    for (const QString& path : std::as_const(candidates)) {
        Descriptor socket{connectTo(path)};
        if (socket.fd >= 0)
            return exchange(socket.fd, encodeRequest(request), deadline);
    }
    return notRunning();
}

} // namespace platform
