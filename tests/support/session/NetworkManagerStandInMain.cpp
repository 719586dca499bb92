// ondrelle-network-manager-stand-in STATE CONNECTIVITY
//
// Owns org.freedesktop.NetworkManager on its system bus (DBUS_SYSTEM_BUS_ADDRESS, a private bus in
// tests) and answers at /org/freedesktop/NetworkManager as NetworkManager does for the properties
// that say whether the network is up: State (NMState: 20 disconnected, 50 local, 60 site, 70
// global), Connectivity (NMConnectivityState: 1 none, 2 portal, 4 full), PrimaryConnection (none)
// and Metered (NMMetered). A line "STATE CONNECTIVITY [METERED]" on standard input changes them
// and announces the change with PropertiesChanged, as NetworkManager does; "set" on standard
// output confirms it. "ready" is written once the name is owned. The stand-in ends with its input
// or after ten minutes.

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QObject>
#include <QSocketNotifier>
#include <QTimer>
#include <QVariantMap>

#include <cstdio>
#include <unistd.h>

namespace {
const QString kService = QStringLiteral("org.freedesktop.NetworkManager");
const QString kPath = QStringLiteral("/org/freedesktop/NetworkManager");
} // namespace

class NetworkManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.NetworkManager")
    Q_PROPERTY(uint State READ state)
    Q_PROPERTY(uint Connectivity READ connectivity)
    Q_PROPERTY(QDBusObjectPath PrimaryConnection READ primaryConnection)
    Q_PROPERTY(uint Metered READ metered)
public:
    uint state() const { return m_state; }
    uint connectivity() const { return m_connectivity; }
    QDBusObjectPath primaryConnection() const { return QDBusObjectPath(QStringLiteral("/")); }
    uint metered() const { return m_metered; }

    void set(uint state, uint connectivity, uint metered) {
        QVariantMap changed;
        if (state != m_state)
            changed.insert(QStringLiteral("State"), state);
        if (connectivity != m_connectivity)
            changed.insert(QStringLiteral("Connectivity"), connectivity);
        if (metered != m_metered)
            changed.insert(QStringLiteral("Metered"), metered);
        m_state = state;
        m_connectivity = connectivity;
        m_metered = metered;
        if (changed.isEmpty())
            return;
        QDBusMessage signal =
            QDBusMessage::createSignal(kPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                       QStringLiteral("PropertiesChanged"));
        signal << kService << changed << QStringList();
        QDBusConnection::systemBus().send(signal);
        if (changed.contains(QStringLiteral("State")))
            Q_EMIT StateChanged(state);
    }

Q_SIGNALS:
    void StateChanged(uint state);

private:
    uint m_state = 70;
    uint m_connectivity = 4;
    uint m_metered = 0;
};

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    NetworkManager manager;
    if (argc > 2)
        manager.set(QByteArray(argv[1]).toUInt(), QByteArray(argv[2]).toUInt(), 0);
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.registerObject(kPath, &manager,
                            QDBusConnection::ExportAllSignals |
                                QDBusConnection::ExportAllProperties) ||
        !bus.registerService(kService)) {
        std::fprintf(stderr, "stand-in: cannot own %s\n", qPrintable(kService));
        return 1;
    }
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QByteArray pending;
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char buffer[256];
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got <= 0) {
            app.quit();
            return;
        }
        pending.append(buffer, got);
        qsizetype end;
        while ((end = pending.indexOf('\n')) >= 0) {
            const QList<QByteArray> words = pending.left(end).simplified().split(' ');
            pending.remove(0, end + 1);
            if (words.size() < 2)
                continue;
            manager.set(words[0].toUInt(), words[1].toUInt(),
                        words.size() > 2 ? words[2].toUInt() : manager.metered());
            std::printf("set\n");
            std::fflush(stdout);
        }
    });
    std::printf("ready\n");
    std::fflush(stdout);
    QTimer::singleShot(600000, &app, &QCoreApplication::quit);
    return app.exec();
}

#include "NetworkManagerStandInMain.moc"
