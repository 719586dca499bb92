#pragma once
// A private dbus-daemon for one test process, taken as its session bus or as its system bus.
//
// Start it before anything in the process touches that bus (Qt and GLib both keep their first
// connection): it starts its own dbus-daemon and points DBUS_SESSION_BUS_ADDRESS or
// DBUS_SYSTEM_BUS_ADDRESS at it. The daemon inherits HOME and XDG_* from the test, so services it
// activates keep their files in the test's private folders. The daemon and everything it
// activated end with it, and the address leaves the environment.

#include <QProcess>
#include <QString>

namespace test {

class PrivateBus {
public:
    enum class Kind { Session, System };

    explicit PrivateBus(Kind kind) : m_kind(kind) {}
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    // Starts the daemon and exports its address; false with error() set when it could not.
    bool start();
    QString address() const { return m_address; }
    QString error() const { return m_error; }

    // Waits until `name` has an owner (or none, with `owned` false) on this process's bus of
    // `kind`, at most `timeoutMs`.
    static bool waitForName(Kind kind, const QString& name, bool owned, int timeoutMs);

private:
    Kind m_kind;
    QProcess m_daemon;
    QString m_address;
    QString m_error;
};

// The Debian package that provides `tool`, as an install line for a failing test's message.
QString installLine(const QString& package);

} // namespace test
