/*
 * Starts each watch the first time its choice is turned on and keeps m_paused as the OR of the
 * chosen conditions, emitting pausedChanged only when that result flips. Both setters end in
 * update(), so turning a choice off can lift a pause at once.
 */
#include "platform/network/DownloadPause.h"

#include "platform/network/MeteredWatch.h"
#include "platform/power/BatteryWatch.h"

namespace platform {

DownloadPause::DownloadPause(QObject* parent) : QObject(parent) {}

DownloadPause::~DownloadPause() = default;

void DownloadPause::setPauseOnMetered(bool on) {
    m_onMetered = on;
    // A watch once made is kept when its choice is turned off; update() then ignores it.
    if (on && m_metered == nullptr) {
        m_metered = createMeteredWatch();
        connect(m_metered.get(), &MeteredWatch::meteredChanged, this, &DownloadPause::update);
    }
    update();
}

void DownloadPause::setPauseOnBattery(bool on) {
    m_onBattery = on;
    if (on && m_battery == nullptr) {
        m_battery = createBatteryWatch();
        connect(m_battery.get(), &BatteryWatch::onBatteryChanged, this, &DownloadPause::update);
    }
    update();
}

void DownloadPause::update() {
    const bool paused = (m_onMetered && m_metered != nullptr && m_metered->isMetered()) ||
                        (m_onBattery && m_battery != nullptr && m_battery->onBattery());
    if (paused == m_paused)
        return;
    m_paused = paused;
    Q_EMIT pausedChanged(paused);
}

DownloadPause& downloadPause() {
    static DownloadPause* const pause = new DownloadPause;
    return *pause;
}

} // namespace platform
