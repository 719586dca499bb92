#pragma once
// The monitors as the desktop has them, each known by what it is rather than by its place in a
// list: its connector together with the make, model and serial number its EDID gives. A laptop
// that docks reorders its monitors; their keys stay.

#include <QList>
#include <QObject>
#include <QRect>
#include <QSize>
#include <QString>

#include <memory>

namespace platform {

struct MonitorInfo {
    QString key;       // monitorKey() of the four below
    QString connector; // "DP-1", "HDMI-A-2", "HEADLESS-1"; a RandR monitor's name without output
    QString make;
    QString model;
    QString serial;
    QRect geometry;  // where it sits in the desktop's layout, in the layout's pixels
    QSize pixelSize; // its own pixels (a scaled Wayland output has more than its geometry)
    bool primary = false;

    bool portrait() const { return pixelSize.height() > pixelSize.width(); }
    // "DP-1 (Dell U2415)", or the connector alone when the EDID names nothing.
    QString displayName() const;
    bool operator==(const MonitorInfo&) const = default;
};

// The stable key of a monitor: connector, make, model and serial joined by "/". Usable as a key
// of the settings file: characters that file cannot hold in a key name ("=", control characters,
// "[" or ";" first) become "_".
QString monitorKey(const QString& connector, const QString& make, const QString& model,
                   const QString& serial);

// Make (the three-letter manufacturer code), model and serial number from an EDID block; empty
// strings for what the block does not give. Hostile input gives empty strings, never a crash.
struct EdidIdentity {
    QString make;
    QString model;
    QString serial;
};
EdidIdentity parseEdid(const QByteArray& edid);

class MonitorService : public QObject {
    Q_OBJECT
public:
    ~MonitorService() override = default;
    // The monitors now, the primary first, then by position (left to right, top to bottom).
    virtual QList<MonitorInfo> monitors() = 0;

Q_SIGNALS:
    // A monitor came or went, or one's size, position or rotation changed. May come in bursts.
    void monitorsChanged();
};

// The service for the running session, chosen on first use: sway's outputs under sway, RandR on
// X11, Qt's screens otherwise.
MonitorService& monitorService();
// Replaces the service in use (tests); nullptr makes the next use choose again.
void setMonitorService(std::unique_ptr<MonitorService> service);

std::unique_ptr<MonitorService> createX11MonitorService(); // nullptr without an X display
std::unique_ptr<MonitorService> createSwayMonitorService(const QString& swaySocket);
std::unique_ptr<MonitorService> createScreenMonitorService();

// Sorts `monitors` as monitors() lists them.
void sortMonitors(QList<MonitorInfo>& monitors);

} // namespace platform
