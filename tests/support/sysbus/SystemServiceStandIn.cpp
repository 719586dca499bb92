// ondrelle-system-service-stand-in networkmanager|upower [PROPERTIES]
//
// Owns org.freedesktop.NetworkManager at /org/freedesktop/NetworkManager, or org.freedesktop.UPower
// at /org/freedesktop/UPower, on the system bus, with the interface of the same name and the
// properties that the real service has and the program reads (NetworkManager: State,
// Connectivity, PrimaryConnection, Metered; UPower: DaemonVersion, OnBattery, LidIsClosed,
// LidIsPresent), through org.freedesktop.DBus.Properties (Get, GetAll, PropertiesChanged).
//
// PROPERTIES and each line on standard input change a property:
//   set TYPE NAME VALUE          the value changes and PropertiesChanged carries it
//   invalidate TYPE NAME VALUE   the value changes and PropertiesChanged lists it as invalidated
// TYPE is u (unsigned), b (true/false) or s. The end of the input ends the stand-in.

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QSocketNotifier>
#include <QVariantMap>

#include <cstdio>

#include <unistd.h>

namespace {

const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");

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

    // One command line; false when it was not understood.
    bool apply(const QString& line, bool announce) {
        const QStringList words = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (words.size() != 4)
            return false;
        const QString& name = words.at(2);
        m_properties.insert(name, valueOf(words.at(1), words.at(3)));
        if (!announce)
            return true;
        QDBusMessage signal =
            QDBusMessage::createSignal(m_path, kProperties, QStringLiteral("PropertiesChanged"));
        if (words.at(0) == QLatin1String("set"))
            signal << m_interface << QVariantMap{{name, m_properties.value(name)}} << QStringList{};
        else
            signal << m_interface << QVariantMap{} << QStringList{name};
        return QDBusConnection::systemBus().send(signal);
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
    const QString name = nm ? QStringLiteral("org.freedesktop.NetworkManager")
                            : QStringLiteral("org.freedesktop.UPower");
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
    for (const QString& line : args.value(2).split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        if (!service.apply(QStringLiteral("set ") + line, false)) {
            std::fprintf(stderr, "stand-in: cannot read %s\n", qPrintable(line));
            return 2;
        }
    }
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.registerVirtualObject(path, &service) || !bus.registerService(name)) {
        std::fprintf(stderr, "stand-in: cannot own %s\n", qPrintable(name));
        return 1;
    }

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
            if (!line.isEmpty() && !service.apply(line, true))
                std::fprintf(stderr, "stand-in: cannot read %s\n", qPrintable(line));
        }
    });
    return app.exec();
}
