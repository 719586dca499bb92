#pragma once
// Whether the computer runs on its battery: what UPower says on the system bus. The real watch
// follows UPower's OnBattery property; the fake one is set by tests.

#include <QObject>

#include <functional>
#include <memory>

namespace platform {

class BusProperty;

class BatteryWatch : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~BatteryWatch() override = default;

    // False when nothing tells: no UPower, or a computer without a battery.
    virtual bool onBattery() const = 0;

Q_SIGNALS:
    void onBatteryChanged(bool onBattery);
};

// A new watch: the real one unless a test installed a factory.
std::unique_ptr<BatteryWatch> createBatteryWatch();

using BatteryWatchFactory = std::function<std::unique_ptr<BatteryWatch>()>;
// Installs a factory for tests; an empty one restores the real watch.
void setBatteryWatchFactory(BatteryWatchFactory factory);

// UPower's OnBattery: true while the batteries discharge and no mains supply is online. A laptop
// plugged in but held below full by a charge limit reports its battery "not charging" (pending
// charge), which UPower does not count as on battery; neither does this watch.
class UPowerBatteryWatch final : public BatteryWatch {
    Q_OBJECT
public:
    explicit UPowerBatteryWatch(QObject* parent = nullptr);
    bool onBattery() const override;

private:
    BusProperty* m_onBattery = nullptr;
    bool m_reported = false;
};

class FakeBatteryWatch final : public BatteryWatch {
    Q_OBJECT
public:
    using BatteryWatch::BatteryWatch;
    bool onBattery() const override { return m_onBattery; }
    void setOnBattery(bool onBattery);

private:
    bool m_onBattery = false;
};

} // namespace platform
