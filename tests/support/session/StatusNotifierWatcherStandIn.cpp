// ondrelle-sni-watcher-stand-in
//
// Owns org.kde.StatusNotifierWatcher on the session bus at /StatusNotifierWatcher and answers as a
// desktop's tray does: a host is registered, and every item that calls RegisterStatusNotifierItem
// is listed in RegisteredStatusNotifierItems as "<bus name><object path>" (the caller's own
// connection and /StatusNotifierItem when it names a bus name rather than a path).
// RegistrationCount, an addition for tests, counts the registrations since start. The stand-in
// quits after two minutes in case nobody stops it.

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QObject>
#include <QStringList>
#include <QTimer>

#include <cstdio>

class StatusNotifierWatcher : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ registeredItems)
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ hostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)
    Q_PROPERTY(int RegistrationCount READ registrationCount)
public:
    QStringList registeredItems() const { return m_items; }
    bool hostRegistered() const { return true; }
    int protocolVersion() const { return 0; }
    int registrationCount() const { return m_count; }

public Q_SLOTS:
    void RegisterStatusNotifierItem(const QString& serviceOrPath) {
        const QString sender = message().service();
        const QString item = serviceOrPath.startsWith(QLatin1Char('/'))
                                 ? sender + serviceOrPath
                                 : sender + QStringLiteral("/StatusNotifierItem");
        ++m_count;
        if (!m_items.contains(item))
            m_items.append(item);
        Q_EMIT StatusNotifierItemRegistered(item);
    }
    void RegisterStatusNotifierHost(const QString&) {}

Q_SIGNALS:
    void StatusNotifierItemRegistered(const QString& item);
    void StatusNotifierItemUnregistered(const QString& item);
    void StatusNotifierHostRegistered();

private:
    QStringList m_items;
    int m_count = 0;
};

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    StatusNotifierWatcher watcher;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.registerObject(QStringLiteral("/StatusNotifierWatcher"), &watcher,
                            QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals |
                                QDBusConnection::ExportAllProperties) ||
        !bus.registerService(QStringLiteral("org.kde.StatusNotifierWatcher"))) {
        std::fprintf(stderr, "stand-in: cannot own org.kde.StatusNotifierWatcher\n");
        return 1;
    }
    QTimer::singleShot(120000, &app, &QCoreApplication::quit);
    return app.exec();
}

#include "StatusNotifierWatcherStandIn.moc"
