#include "platform/dbus/BusProperty.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>

namespace platform {

namespace {
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");
} // namespace

BusProperty::BusProperty(QString service, QString path, QString interface, QString property,
                         QObject* parent)
    : QObject(parent), m_service(std::move(service)), m_path(std::move(path)),
      m_interface(std::move(interface)), m_property(std::move(property)) {
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected())
        return;
    bus.connect(m_service, m_path, kProperties, QStringLiteral("PropertiesChanged"), this,
                SLOT(onPropertiesChanged(QString, QVariantMap, QStringList)));
    // The service may start after the program, or restart.
    auto* watcher = new QDBusServiceWatcher(m_service, bus,
                                            QDBusServiceWatcher::WatchForRegistration |
                                                QDBusServiceWatcher::WatchForUnregistration,
                                            this);
    connect(watcher, &QDBusServiceWatcher::serviceRegistered, this, &BusProperty::read);
    connect(watcher, &QDBusServiceWatcher::serviceUnregistered, this, [this] {
        delete m_read;
        m_read = nullptr;
        set(QVariant());
    });
    read();
}

void BusProperty::onPropertiesChanged(const QString& interfaceName,
                                      const QVariantMap& changedProperties,
                                      const QStringList& invalidated) {
    if (interfaceName != m_interface)
        return;
    if (const auto value = changedProperties.find(m_property); value != changedProperties.end()) {
        // A read still under way may predate this change.
        delete m_read;
        m_read = nullptr;
        set(*value);
    } else if (invalidated.contains(m_property)) {
        read();
    }
}

void BusProperty::read() {
    QDBusMessage get =
        QDBusMessage::createMethodCall(m_service, m_path, kProperties, QStringLiteral("Get"));
    get << m_interface << m_property;
    // Only the latest answer counts: an older one may predate a change that was announced.
    delete m_read;
    m_read = new QDBusPendingCallWatcher(QDBusConnection::systemBus().asyncCall(get), this);
    connect(m_read, &QDBusPendingCallWatcher::finished, this,
            [this](QDBusPendingCallWatcher* call) {
                const QDBusPendingReply<QDBusVariant> reply = *call;
                if (call == m_read)
                    m_read = nullptr;
                call->deleteLater();
                set(reply.isError() ? QVariant() : reply.value().variant());
            });
}

void BusProperty::set(const QVariant& value) {
    if (value == m_value && value.isValid() == m_value.isValid())
        return;
    m_value = value;
    Q_EMIT changed(value);
}

} // namespace platform
