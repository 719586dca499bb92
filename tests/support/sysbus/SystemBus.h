#pragma once
// A private D-Bus "system" bus for one test process, and stand-ins for the system services that
// the program asks (NetworkManager, UPower) speaking their real names, paths and interfaces.
//
// Start the bus before anything in the process touches the system bus (see PrivateBus). A stand-in
// is told on its standard input what to change, and announces each change with PropertiesChanged
// as the real service does.

#include "tests/support/dbus/PrivateBus.h"

#include <QProcess>
#include <QString>

namespace test {

class SystemBus : public PrivateBus {
public:
    SystemBus() : PrivateBus(Kind::System) {}

    // Waits until `name` has an owner (or none, with `owned` false), at most `timeoutMs`.
    static bool waitForName(const QString& name, bool owned = true, int timeoutMs = 10000) {
        return PrivateBus::waitForName(Kind::System, name, owned, timeoutMs);
    }
};

// One stand-in service (ondrelle-system-service-stand-in), run as its own process on a private bus.
class SystemServiceStandIn {
public:
    enum class Service { NetworkManager, UPower };
    explicit SystemServiceStandIn(Service service) : m_service(service) {}
    ~SystemServiceStandIn() { stop(); }
    SystemServiceStandIn(const SystemServiceStandIn&) = delete;
    SystemServiceStandIn& operator=(const SystemServiceStandIn&) = delete;

    // Starts the stand-in with `properties` ("u Metered 1;b OnBattery true", the same form as
    // set()) in force before it takes its name, and waits until it owns the name. It takes the bus
    // at `busAddress` for its system bus, or this process's system bus when that is empty. False
    // with error() set otherwise.
    bool start(const QString& properties = {}, const QString& busAddress = {});
    // Changes a property and announces it: `type` is "u" (unsigned), "b" (boolean) or "s". True
    // once the stand-in has done so.
    bool set(const QString& type, const QString& name, const QString& value);
    // Announces the property as changed without its value (PropertiesChanged's invalidated list).
    bool invalidate(const QString& type, const QString& name, const QString& value);
    // Changes `properties` (the form of start()) and announces, in one PropertiesChanged, those
    // whose value differs, as NetworkManager does; nothing when none does.
    bool update(const QString& properties);
    // Ends the stand-in; its name leaves the bus.
    void stop();
    QString error() const { return m_error; }

private:
    bool send(const QByteArray& line);
    // Waits for the stand-in's next line of output; true when it is `line`.
    bool nextLineIs(const QByteArray& line);

    Service m_service;
    QProcess m_process;
    QString m_error;
};

} // namespace test
