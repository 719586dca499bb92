#include "platform/instance/SingleInstance.h"

#include "platform/instance/InstanceClient.h"
#include "platform/instance/InstancePaths.h"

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
    const InstancePaths paths = instancePaths(name);
    d->lockPath = paths.lockPath;
    d->socketPath = paths.socketPath;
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
    return sendToRunningInstance(d->name, request, timeoutMs);
}

} // namespace platform
