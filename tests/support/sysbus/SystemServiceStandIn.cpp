// ondrelle-system-service-stand-in networkmanager|upower [PROPERTIES]
//
// Owns org.freedesktop.NetworkManager at /org/freedesktop/NetworkManager, or org.freedesktop.UPower
// at /org/freedesktop/UPower, on the system bus (DBUS_SYSTEM_BUS_ADDRESS: a private bus in tests),
// with the interface of the same name and the properties that the real service has and the program
// reads (NetworkManager: State, Connectivity, PrimaryConnection, Metered; UPower: DaemonVersion,
// OnBattery, LidIsClosed, LidIsPresent), through org.freedesktop.DBus.Properties (Get, GetAll,
// PropertiesChanged). NetworkManager also announces a change of State with its StateChanged signal.
//
// PROPERTIES sets properties before the name is taken: "TYPE NAME VALUE[;TYPE NAME VALUE...]".
// Each line on standard input changes properties, announced in one PropertiesChanged:
//   set PROPERTIES          the values change and PropertiesChanged carries them all
//   update PROPERTIES       the same, but only those whose value differs are announced (nothing
//                           when none does), as NetworkManager does
//   invalidate PROPERTIES   the values change and PropertiesChanged lists them as invalidated
// TYPE is u (unsigned), b (true/false) or s. "ready" on standard output says the name is owned,
// "done" that a line was carried out ("failed" that it was not understood). The end of the input
// ends the stand-in, and so do ten minutes.

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QSocketNotifier>
#include <QTimer>
#include <QVariantMap>

#include <cstdio>
#include <utility>

#include <unistd.h>

namespace {

const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");
const QString kNetworkManager = QStringLiteral("org.freedesktop.NetworkManager");

QVariant valueOf(const QString& type, const QString& text) {
    if (type == QLatin1String("u"))
        return QVariant::fromValue(text.toUInt());
    if (type == QLatin1String("b"))
        return QVariant::fromValue(text == QLatin1String("true"));
    return QVariant::fromValue(text);
}

class Service : public QDBusVirtualObject {
public:
    Service(QString path, QString interface, QVariantMap properties)
        : m_path(std::move(path)), m_interface(std::move(interface)),
          m_properties(std::move(properties)) {}

    // One command line; false when it was not understood. Before the name is taken nothing is
    // announced.
    bool apply(const QString& line, bool announce) {
        const qsizetype space = line.indexOf(QLatin1Char(' '));
        const QString verb = line.left(space);
        if (space < 0 || (verb != QLatin1String("set") && verb != QLatin1String("update") &&
                          verb != QLatin1String("invalidate")))
            return false;
        QList<std::pair<QString, QVariant>> values;
        for (const QString& change :
             line.mid(space + 1).split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
            const QStringList words = change.split(QLatin1Char(' '), Qt::SkipEmptyParts);
            if (words.size() != 3)
                return false;
            values.append({words.at(1), valueOf(words.at(0), words.at(2))});
        }
        QVariantMap changed;
        QStringList invalidated;
        for (const auto& [name, value] : values) {
            const bool differs = m_properties.value(name) != value;
            m_properties.insert(name, value);
            if (verb == QLatin1String("invalidate"))
                invalidated.append(name);
            else if (differs || verb == QLatin1String("set"))
                changed.insert(name, value);
        }
        if (!announce || (changed.isEmpty() && invalidated.isEmpty()))
            return true;
        QDBusMessage signal =
            QDBusMessage::createSignal(m_path, kProperties, QStringLiteral("PropertiesChanged"));
        signal << m_interface << changed << invalidated;
        bool sent = QDBusConnection::systemBus().send(signal);
        if (m_interface == kNetworkManager && changed.contains(QStringLiteral("State"))) {
            QDBusMessage state =
                QDBusMessage::createSignal(m_path, m_interface, QStringLiteral("StateChanged"));
            state << changed.value(QStringLiteral("State"));
            sent = QDBusConnection::systemBus().send(state) && sent;
        }
        return sent;
    }

    QString introspect(const QString& path) const override {
        if (path != m_path)
            return {};
        QString xml = QStringLiteral("<interface name=\"%1\">").arg(m_interface);
        for (auto it = m_properties.cbegin(); it != m_properties.cend(); ++it) {
            const char* signature = QDBusMetaType::typeToSignature(it->metaType());
            xml += QStringLiteral("<property name=\"%1\" type=\"%2\" access=\"read\"/>")
                       .arg(it.key(), QLatin1String(signature));
        }
        if (m_interface == kNetworkManager)
            xml += QStringLiteral("<signal name=\"StateChanged\"><arg type=\"u\"/></signal>");
        return xml + QStringLiteral("</interface>");
    }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.path() != m_path || message.interface() != kProperties)
            return false;
        const QList<QVariant> args = message.arguments();
        const QString interface = args.value(0).toString();
        if (message.member() == QLatin1String("GetAll")) {
            connection.send(message.createReply(
                QVariant::fromValue(interface == m_interface ? m_properties : QVariantMap{})));
            return true;
        }
        if (message.member() == QLatin1String("Get")) {
            const QString name = args.value(1).toString();
            if (interface != m_interface || !m_properties.contains(name)) {
                connection.send(message.createErrorReply(
                    QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"),
                    QStringLiteral("No such property")));
                return true;
            }
            connection.send(
                message.createReply(QVariant::fromValue(QDBusVariant(m_properties.value(name)))));
            return true;
        }
        connection.send(
            message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.PropertyReadOnly"),
                                     QStringLiteral("The properties are read-only")));
        return true;
    }

private:
    QString m_path;
    QString m_interface;
    QVariantMap m_properties;
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const bool nm = args.value(1) == QLatin1String("networkmanager");
    const QString name = nm ? kNetworkManager : QStringLiteral("org.freedesktop.UPower");
    const QString path = nm ? QStringLiteral("/org/freedesktop/NetworkManager")
                            : QStringLiteral("/org/freedesktop/UPower");
    QVariantMap properties;
    if (nm) {
        properties = {{QStringLiteral("State"), QVariant::fromValue(70u)}, // connected, global
                      {QStringLiteral("Connectivity"), QVariant::fromValue(4u)}, // full
                      {QStringLiteral("PrimaryConnection"),
                       QVariant::fromValue(QDBusObjectPath(QStringLiteral("/")))},
                      {QStringLiteral("Metered"), QVariant::fromValue(0u)}}; // unknown
    } else {
        properties = {{QStringLiteral("DaemonVersion"), QStringLiteral("0.99.20")},
                      {QStringLiteral("OnBattery"), false},
                      {QStringLiteral("LidIsClosed"), false},
                      {QStringLiteral("LidIsPresent"), true}};
    }
    Service service(path, name, properties);
    if (!args.value(2).isEmpty() && !service.apply(QStringLiteral("set ") + args.value(2), false)) {
        std::fprintf(stderr, "stand-in: cannot read %s\n", qPrintable(args.value(2)));
        return 2;
    }
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.registerVirtualObject(path, &service) || !bus.registerService(name)) {
        std::fprintf(stderr, "stand-in: cannot own %s\n", qPrintable(name));
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);

    QByteArray pending;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char buffer[512];
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got <= 0) {
            input.setEnabled(false);
            app.quit();
            return;
        }
        pending.append(buffer, got);
        for (qsizetype end = pending.indexOf('\n'); end >= 0; end = pending.indexOf('\n')) {
            const QString line = QString::fromUtf8(pending.left(end)).trimmed();
            pending.remove(0, end + 1);
            if (line.isEmpty())
                continue;
            const bool done = service.apply(line, true);
            if (!done)
                std::fprintf(stderr, "stand-in: cannot read %s\n", qPrintable(line));
            std::printf(done ? "done\n" : "failed\n");
            std::fflush(stdout);
        }
    });
    QTimer::singleShot(600000, &app, &QCoreApplication::quit);
    return app.exec();
}
