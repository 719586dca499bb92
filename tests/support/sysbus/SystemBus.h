#pragma once
// A private D-Bus "system" bus for one test process, and stand-ins for the system services that
// the program asks (NetworkManager, UPower) speaking their real names, paths and interfaces.
//
// Start the bus before anything in the process touches the system bus: it starts its own
// dbus-daemon and points DBUS_SYSTEM_BUS_ADDRESS at it. A stand-in is told on its standard input
// what to change, and announces each change with PropertiesChanged as the real service does.

#include <QProcess>
#include <QString>

#include <memory>

namespace test {

class SystemBus {
public:
    SystemBus() = default;
    ~SystemBus();
    SystemBus(const SystemBus&) = delete;
    SystemBus& operator=(const SystemBus&) = delete;

    // Starts the daemon and exports its address; false with error() set when it could not.
    bool start();
    QString error() const { return m_error; }

    // Waits until `name` has an owner (or none, with `owned` false), at most `timeoutMs`.
    static bool waitForName(const QString& name, bool owned = true, int timeoutMs = 10000);

private:
    QProcess m_daemon;
    QString m_error;
};

// One stand-in service, run as its own process on the private bus.
class SystemServiceStandIn {
public:
    enum class Service { NetworkManager, UPower };
    explicit SystemServiceStandIn(Service service) : m_service(service) {}
    ~SystemServiceStandIn() { stop(); }

    // Starts the stand-in with `properties` ("u Metered 1;b OnBattery true", the same form as
    // set()) in force before it takes its name, and waits for the name. False with error() set.
    bool start(const QString& properties = {});
    // Changes a property and announces it: `type` is "u" (unsigned), "b" (boolean) or "s".
    void set(const QString& type, const QString& name, const QString& value);
    // Announces the property as changed without its value (PropertiesChanged's invalidated list).
    void invalidate(const QString& type, const QString& name, const QString& value);
    // Ends the stand-in; its name leaves the bus.
    void stop();
    QString error() const { return m_error; }

private:
    void send(const QByteArray& line);

    Service m_service;
    QProcess m_process;
    QString m_error;
};

} // namespace test
