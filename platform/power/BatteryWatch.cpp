#include "platform/power/BatteryWatch.h"

#include "platform/dbus/BusProperty.h"

namespace platform {

namespace {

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

UPowerBatteryWatch::UPowerBatteryWatch(QObject* parent)
    : BatteryWatch(parent),
      m_onBattery(new BusProperty(
          QStringLiteral("org.freedesktop.UPower"), QStringLiteral("/org/freedesktop/UPower"),
          QStringLiteral("org.freedesktop.UPower"), QStringLiteral("OnBattery"), this)) {
    connect(m_onBattery, &BusProperty::changed, this, [this] {
        const bool now = onBattery();
        if (now != m_reported) {
            m_reported = now;
            Q_EMIT onBatteryChanged(now);
        }
    });
}

bool UPowerBatteryWatch::onBattery() const {
    // No UPower, or a value of another type, means mains power.
    const QVariant value = m_onBattery->value();
    return value.typeId() == QMetaType::Bool && value.toBool();
}

void FakeBatteryWatch::setOnBattery(bool onBattery) {
    if (onBattery == m_onBattery)
        return;
    m_onBattery = onBattery;
    Q_EMIT onBatteryChanged(onBattery);
}

} // namespace platform
