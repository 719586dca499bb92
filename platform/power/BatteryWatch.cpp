#include "platform/power/BatteryWatch.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>

namespace platform {

namespace {

const QString kService = QStringLiteral("org.freedesktop.UPower");
const QString kPath = QStringLiteral("/org/freedesktop/UPower");
const QString kInterface = QStringLiteral("org.freedesktop.UPower");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");
const QString kOnBattery = QStringLiteral("OnBattery");

BatteryWatchFactory& factory() {
    static BatteryWatchFactory installed;
    return installed;
}

} // namespace

std::unique_ptr<BatteryWatch> createBatteryWatch() {
    if (factory())
        return factory()();
    return std::make_unique<UPowerBatteryWatch>();
}

void setBatteryWatchFactory(BatteryWatchFactory installed) {
    factory() = std::move(installed);
}

UPowerBatteryWatch::UPowerBatteryWatch(QObject* parent) : BatteryWatch(parent) {
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected())
        return;
    bus.connect(kService, kPath, kProperties, QStringLiteral("PropertiesChanged"), this,
                SLOT(onPropertiesChanged(QString, QVariantMap, QStringList)));
    // UPower may start after the program, or restart; while it is gone nothing says "battery".
    m_service = new QDBusServiceWatcher(kService, bus,
                                        QDBusServiceWatcher::WatchForRegistration |
                                            QDBusServiceWatcher::WatchForUnregistration,
                                        this);
    connect(m_service, &QDBusServiceWatcher::serviceRegistered, this,
            &UPowerBatteryWatch::readOnBattery);
    connect(m_service, &QDBusServiceWatcher::serviceUnregistered, this, [this] { set(false); });
    readOnBattery();
}

void UPowerBatteryWatch::onPropertiesChanged(const QString& interfaceName,
                                             const QVariantMap& changed,
                                             const QStringList& invalidated) {
    if (interfaceName != kInterface)
        return;
    if (const auto value = changed.find(kOnBattery); value != changed.end()) {
        set(value->typeId() == QMetaType::Bool && value->toBool());
        return;
    }
    if (invalidated.contains(kOnBattery))
        readOnBattery();
}

void UPowerBatteryWatch::readOnBattery() {
    QDBusMessage get =
        QDBusMessage::createMethodCall(kService, kPath, kProperties, QStringLiteral("Get"));
    get << kInterface << kOnBattery;
    // Only the latest answer counts: an older one may predate a change that was signalled.
    delete m_read;
    m_read = new QDBusPendingCallWatcher(QDBusConnection::systemBus().asyncCall(get), this);
    connect(m_read, &QDBusPendingCallWatcher::finished, this,
            [this](QDBusPendingCallWatcher* call) {
                const QDBusPendingReply<QDBusVariant> reply = *call;
                if (call == m_read)
                    m_read = nullptr;
                call->deleteLater();
                // A missing UPower or property, or a value of another type, means mains power.
                set(!reply.isError() && reply.value().variant().typeId() == QMetaType::Bool &&
                    reply.value().variant().toBool());
            });
}

void UPowerBatteryWatch::set(bool onBattery) {
    if (onBattery == m_onBattery)
        return;
    m_onBattery = onBattery;
    Q_EMIT onBatteryChanged(onBattery);
}

void FakeBatteryWatch::setOnBattery(bool onBattery) {
    if (onBattery == m_onBattery)
        return;
    m_onBattery = onBattery;
    Q_EMIT onBatteryChanged(onBattery);
}

} // namespace platform
