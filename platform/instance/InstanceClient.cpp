#include "platform/instance/InstanceClient.h"

#include "platform/instance/InstancePaths.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <cerrno>
#include <cstring>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace platform {

namespace {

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

InstanceAnswer sendToRunningInstance(const QString& name, const InstanceRequest& request,
                                     int timeoutMs) {
    const auto notRunning = [] {
        return InstanceAnswer::failure(QStringLiteral("not-running"),
                                       QStringLiteral("Ondrelle is not running"));
    };
    const QString socketPath = instancePaths(name).socketPath;
    if (socketPath.isEmpty())
        return notRunning();
    QStringList candidates{socketPath};
    // Without a display (cron, a terminal over ssh) the program of the user's display session is
    // meant: its socket lies beside the one of "no display".
    if (displaySession() == QLatin1String("nodisplay")) {
        const QFileInfo here(socketPath);
        const QString prefix = QStringLiteral("%1-%2-").arg(name, QString::number(::getuid()));
        const QStringList names = QDir(here.absolutePath())
                                      .entryList({prefix + QStringLiteral("*.socket")},
                                                 QDir::System | QDir::Files, QDir::Name);
        for (const QString& entry : names)
            candidates << here.absolutePath() + QLatin1Char('/') + entry;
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
