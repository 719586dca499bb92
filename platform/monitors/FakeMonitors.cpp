/*
 * Lets tests set the monitor list by hand: a service that returns the sorted list it was last
 * given, a helper that builds a monitor whose key is computed as a real one's is, and an installer
 * that makes the service current.
 */
#include "platform/monitors/FakeMonitors.h"

namespace platform {

void FakeMonitorService::setMonitors(const QList<MonitorInfo>& monitors) {
    m_monitors = monitors;
    sortMonitors(m_monitors);
    Q_EMIT monitorsChanged();
}

MonitorInfo fakeMonitor(const QString& connector, const QRect& geometry, const QString& serial,
                        bool primary) {
    MonitorInfo m;
    m.connector = connector;
    m.make = QStringLiteral("TST");
    m.model = QStringLiteral("Test Monitor");
    m.serial = serial;
    m.key = monitorKey(m.connector, m.make, m.model, m.serial);
    m.geometry = geometry;
    m.pixelSize = geometry.size();
    m.primary = primary;
    return m;
}

FakeMonitorService* installFakeMonitorService(const QList<MonitorInfo>& monitors) {
    auto service = std::make_unique<FakeMonitorService>();
    FakeMonitorService* fake = service.get();
    fake->setMonitors(monitors);
    // The returned pointer stays valid only until another setMonitorService call replaces this
    // service.
    setMonitorService(std::move(service));
    return fake;
}

} // namespace platform
