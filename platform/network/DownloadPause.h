#pragma once
// The user's choice to hold back downloads that nobody asked for just now (timed refreshes and
// cycling) while the connection is metered or the computer runs on its battery. One per process:
// the program sets the choice, and its control and its cycling ask whether downloads wait.

#include <QObject>

#include <memory>

namespace platform {

class BatteryWatch;
class MeteredWatch;

class DownloadPause : public QObject {
    Q_OBJECT
public:
    explicit DownloadPause(QObject* parent = nullptr);
    ~DownloadPause() override;

    // The user's two choices, both off at first. A watch is started only for a choice that is on,
    // so a user who never makes one never has the program ask the network or power service.
    bool pauseOnMetered() const { return m_onMetered; }
    bool pauseOnBattery() const { return m_onBattery; }
    void setPauseOnMetered(bool on);
    void setPauseOnBattery(bool on);

    // Whether a chosen condition applies now: timed downloads wait.
    bool paused() const { return m_paused; }

Q_SIGNALS:
    // Downloads that waited start when this reports false.
    void pausedChanged(bool paused);

private:
    void update();

    bool m_onMetered = false;
    bool m_onBattery = false;
    bool m_paused = false;
    std::unique_ptr<MeteredWatch> m_metered;
    std::unique_ptr<BatteryWatch> m_battery;
};

// The process's pause, made at first use on the thread that uses it (the program's main thread).
DownloadPause& downloadPause();

} // namespace platform
