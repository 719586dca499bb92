#pragma once
// Shared pieces of the program's benchmarks: the floor program run on a test display, the X
// queries that time a launch (a process's docked tray icon, and a ping that its event loop
// answers only once it is idle), resident memory of another process, and medians.

#include <QProcess>
#include <QString>
#include <QStringList>

#include <functional>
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

    // Sends _NET_WM_PING to `window` and waits for the answer on the root. A Qt program answers
    // from its event loop, so the answer means the start's work is done and the program is idle.
    bool ping(unsigned long window, int timeoutMs);

private:
    void* m_display = nullptr;
    long m_serial = 0;
};

// Polls `condition` every millisecond or so until it holds; false after `timeoutMs`.
bool waitFor(const std::function<bool()>& condition, int timeoutMs);

// VmRSS of process `pid` in MB, 0 when it cannot be read.
double residentMegabytes(qint64 pid);

double median(std::vector<double> values);

// floor-tray (beside the benchmark) started on `display` with `arguments`.
class FloorRun {
public:
    ~FloorRun() { stop(); }
    bool start(const QString& display, const QStringList& arguments = {});
    qint64 pid() const { return m_process.processId(); }
    // Ends it (SIGTERM) and waits.
    void stop();

private:
    QProcess m_process;
};

} // namespace benchprogram
