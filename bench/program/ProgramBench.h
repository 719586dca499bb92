#pragma once
// Shared pieces of the program's benchmarks: the test display with its tray host, the floor
// program run on it, the X query that times a launch (a process's docked tray icon), runs timed in
// turn, when a process has gone idle, its resident memory, and medians.

#include <QByteArray>
#include <QElapsedTimer>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include "tests/support/program/ProgramRun.h"
#include "tests/support/xvfb/XvfbServer.h"

#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace benchprogram {

// One connection to a test display, kept open so polling costs no more than the queries.
class XProbe {
public:
    explicit XProbe(const QString& display);
    ~XProbe();
    XProbe(const XProbe&) = delete;
    XProbe& operator=(const XProbe&) = delete;
    bool isOpen() const { return m_display != nullptr; }

    // The window of process `pid` (_NET_WM_PID) that a tray host has docked: reparented away from
    // the root and viewable. 0 when there is none yet.
    unsigned long dockedWindowOf(qint64 pid);

private:
    void* m_display = nullptr;
};

// Polls `condition` every millisecond or so until it holds; false after `timeoutMs`.
bool waitFor(const std::function<bool()>& condition, int timeoutMs);

// A test display (Xvfb) with an XEmbed tray host (trayer) on it.
class TrayDisplay {
public:
    // False, with `error` set, when either did not start.
    bool start(QSize size, QString* error);
    QString name() const { return m_server.displayName(); }

private:
    testsupport::XvfbServer m_server;
    testsupport::TrayerHost m_trayer;
};

// Times the program and the floor `runs` times each, in turn: `time(true)` times the program,
// `time(false)` the floor, in ms. Which one goes first alternates, so that neither always meets a
// warmer cache. False at the first negative time, which `time` has explained.
bool timeInTurn(int runs, const std::function<double(bool ours)>& time, std::vector<double>* ours,
                std::vector<double>* floor);

// CPU time (user and system) that process `pid` has used so far, in clock ticks; -1 when gone.
long long cpuTicks(qint64 pid);

// Waits until process `pid` has used no CPU time for `quietMs`, and returns the time on `clock`
// (in ms) when its CPU time last grew: the end of its start's work. Negative after `timeoutMs`.
double idleSince(qint64 pid, const QElapsedTimer& clock, int quietMs, int timeoutMs);

// VmRSS of process `pid` in MB, 0 when it cannot be read.
double residentMegabytes(qint64 pid);

double median(std::vector<double> values);

// What the threads of process `pid` have done so far: context switches (voluntary and not, each
// one a wakeup) and time on a CPU in ns, by thread id.
struct ThreadActivity {
    long long switches = 0;
    long long cpuNs = 0;
};
using ProcessActivity = std::map<QString, ThreadActivity>;
ProcessActivity threadActivity(qint64 pid);

// What the threads did between two samples. A thread that ended meanwhile (a pool thread whose
// idle time ran out) took its counts with it; what it did before the first sample is not counted
// against the others.
ThreadActivity activityBetween(const ProcessActivity& before, const ProcessActivity& after);

// The settings of a one-entry catalogue showing the local picture `picture`, remembered as last
// used, the first-run notice already seen.
QByteArray onePictureSettings(const QString& picture);

// Starts `program` on `display` (Xvfb with a tray host) with `settings` and waits until it has
// applied a picture: the root shows a pixmap that is not the one the user had (put there first)
// and the program's docked icon shows the green lamp. False, with `error` set, otherwise.
bool startAndApply(testsupport::ProgramRun& program, XProbe& x, const QString& display,
                   const QByteArray& settings, int timeoutMs, QString* error);

// What the launch benchmarks stand on: Xvfb (1280 x 720) with trayer, an X probe and the program
// prepared for it.
class LaunchStage {
public:
    // False, with `error` set to the line the benchmark prints, when a part is not ready.
    bool prepare(QString* error);
    QString display() const { return m_display.name(); }
    XProbe& x() { return *m_x; }
    testsupport::ProgramRun& program() { return m_program; }

private:
    // Destroyed from the last: the program before the display it runs on.
    TrayDisplay m_display;
    std::unique_ptr<XProbe> m_x;
    testsupport::ProgramRun m_program;
};

// What the benchmarks of the program showing a picture stand on: Xvfb (1920 x 1080) with trayer,
// an X probe, the program prepared for it and a photograph-like JPEG of `pictureSize` to show.
class PictureStage {
public:
    bool prepare(QSize pictureSize, QString* error);
    QString display() const { return m_display.name(); }
    XProbe& x() { return *m_x; }
    testsupport::ProgramRun& program() { return m_program; }
    // The settings that show the picture (onePictureSettings).
    QByteArray settings() const;

private:
    // Destroyed from the last: the program before the display it runs on.
    TrayDisplay m_display;
    std::unique_ptr<XProbe> m_x;
    testsupport::ProgramRun m_program;
    QTemporaryDir m_pictures;
    QString m_picture;
};

// Waits until process `pid` has used no CPU for half a second and then `restMs` more; false when
// it did not come to rest within `timeoutMs`.
bool settle(qint64 pid, int restMs, int timeoutMs);

// floor-tray (beside the benchmark) started on `display` with `arguments`.
class FloorRun {
public:
    ~FloorRun() { stop(); }
    bool start(const QString& display, const QStringList& arguments = {});
    // Started, and its icon docked within `timeoutMs`.
    bool startDocked(XProbe& x, const QString& display, int timeoutMs);
    qint64 pid() const { return m_process.processId(); }
    // Ends it (SIGTERM) and waits.
    void stop();

private:
    QProcess m_process;
};

// The start of the idle benchmarks, once the program (process `ours`) runs on `display`: the floor
// program beside it, its icon docked, and both come to rest (settle() with `settleMs`). False,
// with `error` saying what did not happen, otherwise.
bool restBesideFloor(FloorRun& floor, XProbe& x, const QString& display, qint64 ours, int settleMs,
                     int timeoutMs, QString* error);

// What the program (`ours`) and the floor program (`floor`) did while idling side by side for
// `seconds`, against what the program may do: the floor's wakeups and CPU time, plus
// `wakeupsPerMinute` and `cpuMsPerMinute` more.
struct IdleBudget {
    IdleBudget(const ThreadActivity& ours, const ThreadActivity& floor, int seconds,
               double wakeupsPerMinute, double cpuMsPerMinute);
    // Prints how much of the budget the program used, and the larger share as the ratio of the
    // benchmark `name`.
    void print(const char* name) const;

    long long ourWakeups = 0;
    long long floorWakeups = 0;
    double ourCpuMs = 0;
    double floorCpuMs = 0;
    double wakeupBudget = 0;
    double cpuBudget = 0;
};

} // namespace benchprogram
