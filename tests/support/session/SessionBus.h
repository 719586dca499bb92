#pragma once
// A private D-Bus session bus for one test process.
//
// Start it before anything in the process touches the session bus (Qt and GLib both keep their
// first connection): it starts its own dbus-daemon and points DBUS_SESSION_BUS_ADDRESS at it. The
// daemon inherits HOME and XDG_* from the test, so services it activates (dconf, xfconfd) keep
// their files in the test's private folders. The daemon and everything it activated end with it.

#include <QProcess>
#include <QString>

namespace test {

class SessionBus {
public:
    SessionBus() = default;
    ~SessionBus();
    SessionBus(const SessionBus&) = delete;
    SessionBus& operator=(const SessionBus&) = delete;

    // Starts the daemon and exports its address; false with error() set when it could not.
    bool start();
    QString address() const { return m_address; }
    QString error() const { return m_error; }

    // Waits until `name` has an owner on this bus, at most `timeoutMs`.
    bool waitForName(const QString& name, int timeoutMs = 10000) const;

private:
    QProcess m_daemon;
    QString m_address;
    QString m_error;
};

// The Debian package that provides `tool`, as an install line for a failing test's message.
QString installLine(const QString& package);

} // namespace test
