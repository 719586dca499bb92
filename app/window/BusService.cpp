/*
 * Exposes RemoteCommands on the session bus: the property getters and Status read the live status,
 * and the methods forward to the commands, turning a refused answer into a named D-Bus error.
 * statusChanged triggers announceProperties, which compares a fresh snapshot with m_announced and
 * emits PropertiesChanged with only the values that differ. The constructor seeds m_announced, so
 * the first change is compared with the starting status. publish is called after construction;
 * when it fails, it withdraws any object it registered and returns false.
 */
#include "app/window/BusService.h"

#include "app/window/RemoteCommands.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QTimer>

namespace ondrelle {

namespace {

// Turns the status into bus values. Fetched becomes an ISO 8601 UTC string, empty when the time is
// invalid, so snapshots compare as plain strings.
QVariantMap properties(const ProgramStatus& status) {
    return {{QStringLiteral("State"), stateName(status.state)},
            {QStringLiteral("Name"), status.name},
            {QStringLiteral("Location"), status.location},
            {QStringLiteral("Error"), status.error},
            {QStringLiteral("Fetched"),
             status.fetched.isValid() ? status.fetched.toUTC().toString(Qt::ISODate) : QString()},
            {QStringLiteral("PicturePath"), status.picturePath}};
}

} // namespace

// Parented to the commands object, so the service is destroyed with it.
BusService::BusService(RemoteCommands* commands) : QObject(commands), m_commands(commands) {
    m_announced = properties(commands->status());
    connect(commands, &RemoteCommands::pictureShown, this, &BusService::PictureShown);
    connect(commands, &RemoteCommands::statusChanged, this, &BusService::announceProperties);
}

bool BusService::publish() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        qWarning("Ondrelle: no session bus (%s); going on without the bus interface",
                 qPrintable(bus.lastError().message()));
        return false;
    }
    if (!bus.registerObject(QLatin1String(kBusPath), this,
                            QDBusConnection::ExportScriptableContents |
                                QDBusConnection::ExportAllProperties)) {
        qWarning("Ondrelle: could not register %s on the session bus; going on without it",
                 kBusPath);
        return false;
    }
    // Another program holding the name keeps it: this one goes on without.
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply =
        bus.interface()->registerService(QLatin1String(kBusService),
                                         QDBusConnectionInterface::DontQueueService,
                                         QDBusConnectionInterface::DontAllowReplacement);
    // Anything but ServiceRegistered, including a call that got no valid reply, undoes the object
    // registration above so nothing stays exported under the path.
    if (!reply.isValid() || reply.value() != QDBusConnectionInterface::ServiceRegistered) {
        qWarning("Ondrelle: the name %s is taken on the session bus; going on without it",
                 kBusService);
        bus.unregisterObject(QLatin1String(kBusPath));
        return false;
    }
    return true;
}

QString BusService::state() const {
    return stateName(m_commands->status().state);
}
QString BusService::name() const {
    return m_commands->status().name;
}
QString BusService::location() const {
    return m_commands->status().location;
}
QString BusService::error() const {
    return m_commands->status().error;
}
QString BusService::fetched() const {
    // Goes through properties() so that the property and Status give Fetched in the same format.
    return properties(m_commands->status()).value(QStringLiteral("Fetched")).toString();
}
QString BusService::picturePath() const {
    return m_commands->status().picturePath;
}

void BusService::Reload() {
    m_commands->reload();
}

void BusService::Next() {
    const platform::InstanceAnswer answer = m_commands->next();
    // The error reply is sent only when the call arrived over the bus; a direct call gets no
    // reply, and the refusal is dropped.
    if (!answer.ok && calledFromDBus())
        sendErrorReply(QStringLiteral("io.github.ondrelle.Ondrelle.Error.Refused"), answer.text);
}

void BusService::Activate(const QString& name) {
    const platform::InstanceAnswer answer = m_commands->activate(name);
    if (!answer.ok && calledFromDBus())
        sendErrorReply(QStringLiteral("io.github.ondrelle.Ondrelle.Error.UnknownName"),
                       answer.text);
}

void BusService::Add(const QString& location, const QString& name, int minutes) {
    // The accepted range is 0 to 32767, the span of a signed 16-bit count: for example, -1 or
    // 40000 gets InvalidArgs and nothing is added.
    if (minutes < 0 || minutes > 32767) {
        sendErrorReply(QDBusError::InvalidArgs, QStringLiteral("minutes out of range"));
        return;
    }
    const platform::InstanceAnswer answer = m_commands->add(location, name, minutes);
    if (!answer.ok && calledFromDBus())
        sendErrorReply(QStringLiteral("io.github.ondrelle.Ondrelle.Error.NotAdded"), answer.text);
}

QVariantMap BusService::Status() {
    return properties(m_commands->status());
}

void BusService::Quit() {
    // After the reply has gone: the exit ends the event loop that would send it.
    QTimer::singleShot(0, m_commands, [commands = m_commands] { commands->quit(); });
}

void BusService::announceProperties() {
    const QVariantMap now = properties(m_commands->status());
    QVariantMap changed;
    // Compares key by key: if only State changes, the signal carries a map that holds State alone.
    for (auto it = now.cbegin(); it != now.cend(); ++it)
        if (m_announced.value(it.key()) != it.value())
            changed.insert(it.key(), it.value());
    m_announced = now;
    if (changed.isEmpty())
        return;
    QDBusMessage signal = QDBusMessage::createSignal(
        QLatin1String(kBusPath), QStringLiteral("org.freedesktop.DBus.Properties"),
        QStringLiteral("PropertiesChanged"));
    // Arguments of PropertiesChanged, in order: the interface name, the changed values, and an
    // empty list of invalidated properties.
    signal << QLatin1String(kBusInterface) << changed << QStringList();
    QDBusConnection::sessionBus().send(signal);
}

} // namespace ondrelle
