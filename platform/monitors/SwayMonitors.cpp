// The outputs of sway, from its IPC: their names, makes, models and serial numbers (sway reads
// them from the EDID) and their places; its output events tell of every change.

#include "platform/monitors/Monitors.h"

#include "platform/wallpaper/SwayIpc.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>

namespace platform {

namespace {

class SwayMonitorService final : public MonitorService {
public:
    explicit SwayMonitorService(const QString& socket) : m_ipc(socket) {
        // A connection of its own that only hears sway's output events.
        connect(&m_events, &QLocalSocket::readyRead, this, [this] {
            if (!m_events.readAll().isEmpty() && m_subscribed)
                Q_EMIT monitorsChanged();
            m_subscribed = true; // the first message is the reply to the subscription
        });
        m_events.connectToServer(socket);
        if (m_events.waitForConnected(3000))
            m_events.write(SwayIpc::frame(SwayIpc::kSubscribe, R"(["output"])"));
    }

    bool answers() { return m_ipc.call(SwayIpc::kGetVersion, {}).has_value(); }

    QList<MonitorInfo> monitors() override {
        QList<MonitorInfo> result;
        const std::optional<QByteArray> reply = m_ipc.call(SwayIpc::kGetOutputs, {});
        if (!reply)
            return result;
        for (const QJsonValue& value : QJsonDocument::fromJson(*reply).array()) {
            const QJsonObject output = value.toObject();
            if (!output.value(QLatin1String("active")).toBool())
                continue;
            MonitorInfo m;
            m.connector = output.value(QLatin1String("name")).toString();
            m.make = output.value(QLatin1String("make")).toString();
            m.model = output.value(QLatin1String("model")).toString();
            m.serial = output.value(QLatin1String("serial")).toString();
            // sway says "Unknown" where the EDID gives nothing.
            for (QString* part : {&m.make, &m.model, &m.serial}) {
                if (*part == QLatin1String("Unknown"))
                    part->clear();
            }
            m.key = monitorKey(m.connector, m.make, m.model, m.serial);
            const QJsonObject rect = output.value(QLatin1String("rect")).toObject();
            m.geometry = QRect(rect.value(QLatin1String("x")).toInt(),
                               rect.value(QLatin1String("y")).toInt(),
                               rect.value(QLatin1String("width")).toInt(),
                               rect.value(QLatin1String("height")).toInt());
            const QJsonObject mode = output.value(QLatin1String("current_mode")).toObject();
            m.pixelSize = QSize(mode.value(QLatin1String("width")).toInt(),
                                mode.value(QLatin1String("height")).toInt());
            const QString transform = output.value(QLatin1String("transform")).toString();
            if (transform.endsWith(QLatin1String("90")) || transform.endsWith(QLatin1String("270")))
                m.pixelSize.transpose();
            if (m.pixelSize.isEmpty())
                m.pixelSize = m.geometry.size();
            if (!m.geometry.isEmpty())
                result.append(m);
        }
        // sway has no primary output.
        sortMonitors(result);
        return result;
    }

private:
    SwayIpc m_ipc;
    QLocalSocket m_events;
    bool m_subscribed = false;
};

} // namespace

std::unique_ptr<MonitorService> createSwayMonitorService(const QString& swaySocket) {
    auto service = std::make_unique<SwayMonitorService>(swaySocket);
    if (!service->answers())
        return nullptr;
    return service;
}

} // namespace platform
