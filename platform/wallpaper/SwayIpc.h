#pragma once
// sway's IPC, as the sway wallpaper backend and the monitor service both talk it.

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>

class QLocalSocket;

namespace platform {

// One connection, kept from one request to the next (sway answers on it for as long as it runs)
// and opened again when sway has dropped it. Every wait is bounded.
class SwayIpc {
public:
    static constexpr quint32 kRunCommand = 0;
    static constexpr quint32 kSubscribe = 2;
    static constexpr quint32 kGetOutputs = 3;
    static constexpr quint32 kGetVersion = 7;

    explicit SwayIpc(const QString& path);
    ~SwayIpc();

    // One request and its reply; the reply's payload, or nullopt.
    std::optional<QByteArray> call(quint32 type, const QByteArray& payload);

    QString path() const { return m_path; }

    // A message as sway frames it.
    static QByteArray frame(quint32 type, const QByteArray& payload);

private:
    std::optional<QByteArray> exchange(quint32 type, const QByteArray& payload);

    QString m_path;
    std::unique_ptr<QLocalSocket> m_socket;
};

} // namespace platform
