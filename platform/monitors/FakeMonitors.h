#pragma once
// Monitors that a test sets, for unit tests of what follows the monitors.

#include "platform/monitors/Monitors.h"

namespace platform {

class FakeMonitorService : public MonitorService {
    Q_OBJECT
public:
    QList<MonitorInfo> monitors() override { return m_monitors; }
    // Replaces the monitors and announces the change.
    void setMonitors(const QList<MonitorInfo>& monitors);

private:
    QList<MonitorInfo> m_monitors;
};

// A monitor as a test names it: its connector, geometry and serial, the EDID's make "TST".
MonitorInfo fakeMonitor(const QString& connector, const QRect& geometry,
                        const QString& serial = QString(), bool primary = false);

// Installs a fake service and returns it (owned by the platform).
FakeMonitorService* installFakeMonitorService(const QList<MonitorInfo>& monitors);

} // namespace platform
