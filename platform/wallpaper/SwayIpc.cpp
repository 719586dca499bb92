#include "platform/wallpaper/SwayIpc.h"

#include <QLocalSocket>

#include <cstring>

namespace platform {

namespace {
constexpr int kCallLimitMs = 3000;
const QByteArray kMagic("i3-ipc");
} // namespace

SwayIpc::SwayIpc(const QString& path) : m_path(path) {}

SwayIpc::~SwayIpc() = default;

QByteArray SwayIpc::frame(quint32 type, const QByteArray& payload) {
    QByteArray message = kMagic;
    const quint32 header[2] = {quint32(payload.size()), type};
    message.append(reinterpret_cast<const char*>(header), sizeof header);
    message.append(payload);
    return message;
}

std::optional<QByteArray> SwayIpc::call(quint32 type, const QByteArray& payload) {
    if (m_socket && m_socket->state() == QLocalSocket::ConnectedState) {
        if (std::optional<QByteArray> reply = exchange(type, payload))
            return reply;
        // Dropped since the last call, or stalled: nothing more is read from it, and the
        // request goes once more on a fresh connection (a background command may be sent
        // twice, which shows the same picture).
    }
    m_socket = std::make_unique<QLocalSocket>();
    m_socket->connectToServer(m_path);
    std::optional<QByteArray> reply;
    if (m_socket->waitForConnected(kCallLimitMs))
        reply = exchange(type, payload);
    if (!reply)
        m_socket.reset();
    return reply;
}

std::optional<QByteArray> SwayIpc::exchange(quint32 type, const QByteArray& payload) {
    QLocalSocket& socket = *m_socket;
    const QByteArray message = frame(type, payload);
    if (socket.write(message) != message.size() || !socket.waitForBytesWritten(kCallLimitMs))
        return std::nullopt;
    const qsizetype headerSize = kMagic.size() + qsizetype(2 * sizeof(quint32));
    QByteArray reply;
    while (reply.size() < headerSize) {
        if (!socket.waitForReadyRead(kCallLimitMs))
            return std::nullopt;
        reply += socket.readAll();
    }
    if (!reply.startsWith(kMagic))
        return std::nullopt;
    quint32 replyHeader[2] = {0, 0};
    std::memcpy(replyHeader, reply.constData() + kMagic.size(), sizeof replyHeader);
    if (replyHeader[0] > 16u * 1024 * 1024 || replyHeader[1] != type)
        return std::nullopt;
    while (reply.size() < headerSize + qsizetype(replyHeader[0])) {
        if (!socket.waitForReadyRead(kCallLimitMs))
            return std::nullopt;
        reply += socket.readAll();
    }
    // sway answers each request in turn: anything after this reply belongs to none of ours.
    if (reply.size() != headerSize + qsizetype(replyHeader[0]))
        return std::nullopt;
    return reply.mid(headerSize);
}

} // namespace platform
