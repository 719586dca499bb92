/*
 * Shared helpers for the program's benchmarks. One kept-open X connection finds a process's docked
 * tray icon by walking the window tree. Readers of /proc give CPU ticks, resident memory, and
 * per-thread switches and CPU time, which polling loops use to wait for a condition or for quiet.
 * Each stage starts Xvfb and the tray host, then opens an XProbe on that display, then prepares
 * the program. startAndApply and restBesideFloor chain these into the start of a timed or idle
 * run, and IdleBudget turns two activity samples into the printed ratio.
 */
#include "bench/program/ProgramBench.h"

#include "bench/e2e/PhotoLike.h"

#include <QColor>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcessEnvironment>
#include <QThread>

#include <algorithm>
#include <cstdio>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace benchprogram {

namespace {

// The header keeps the connection as void*, so every use casts it back here.
Display* dpy(void* display) {
    return static_cast<Display*>(display);
}

// Reads _NET_WM_PID as one 32-bit CARDINAL, which Xlib hands back stored in an unsigned long. The
// result is -1 when the request fails, the property is absent, or its format or count differ.
qint64 windowPid(Display* display, Window window, Atom pidAtom) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    qint64 pid = -1;
    if (XGetWindowProperty(display, window, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format,
                           &count, &after, &data) == Success &&
        data != nullptr) {
        if (format == 32 && count == 1)
            pid = qint64(*reinterpret_cast<unsigned long*>(data));
        // Whatever Xlib allocated is freed, even when the format or count did not match.
        XFree(data);
    }
    return pid;
}

// Depth-first search of the tree under `window` for a docked window of `pid`.
Window findDocked(Display* display, Window window, Window root, qint64 pid, Atom pidAtom) {
    Window rootReturn = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (XQueryTree(display, window, &rootReturn, &parent, &children, &count) == 0)
        return 0;
    Window found = 0;
    // An icon window of `pid` is neither the root nor a direct child of it. Top-level windows sit
    // under the root, while the tray host reparents an icon into its own window. Only a viewable
    // one counts, so an icon still being embedded is not found yet.
    if (window != root && parent != root && windowPid(display, window, pidAtom) == pid) {
        XWindowAttributes attributes{};
        if (XGetWindowAttributes(display, window, &attributes) != 0 &&
            attributes.map_state == IsViewable)
            found = window;
    }
    // The search is preorder and stops at the first match, so a matching window wins over its own
    // descendants.
    for (unsigned i = 0; found == 0 && i < count; ++i)
        found = findDocked(display, children[i], root, pid, pidAtom);
    if (children != nullptr)
        XFree(children);
    return found;
}

// Returning 0 lets Xlib carry on instead of exiting when a window vanishes between XQueryTree and
// the property reads.
int ignoreErrors(Display*, XErrorEvent*) {
    return 0; // windows come and go while the tree is walked
}

} // namespace

XProbe::XProbe(const QString& display) {
    // The handler is process-wide, so it covers every later query on this and any other
    // connection.
    XSetErrorHandler(ignoreErrors);
    // A failed open leaves m_display null, which isOpen and dockedWindowOf check.
    m_display = XOpenDisplay(display.toLocal8Bit().constData());
}

XProbe::~XProbe() {
    if (m_display != nullptr)
        XCloseDisplay(dpy(m_display));
}

unsigned long XProbe::dockedWindowOf(qint64 pid) {
    if (m_display == nullptr)
        return 0;
    Display* display = dpy(m_display);
    const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", False);
    const Window root = DefaultRootWindow(display);
    // The root is passed twice so that findDocked skips the root itself.
    return findDocked(display, root, root, pid, pidAtom);
}

// The condition is tried before any timeout check, so it runs at least once even when timeoutMs is
// 0. The loop sleeps 500 µs between tries.
bool waitFor(const std::function<bool()>& condition, int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QThread::usleep(500);
    }
    return true;
}

long long cpuTicks(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = stat.readAll();
    // The fields after the command name, which is in parentheses and may hold spaces.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    // utime and stime are fields 14 and 15 of the whole line, 12 and 13 here.
    if (fields.size() < 13)
        return -1;
    // utime and stime sit at indexes 11 and 12 once the stripped prefix has made the state field
    // index 0. For example, "123 (a b) S 1 ..." becomes "S 1 ...".
    return fields.at(11).toLongLong() + fields.at(12).toLongLong();
}

// Samples every millisecond. The timeout is compared with the clock's total, not with the time
// since this call. Example with quietMs 500: ticks last change at 812 ms, and once now reaches
// 1312 the call returns 812. A vanished process gives -1.
double idleSince(qint64 pid, const QElapsedTimer& clock, int quietMs, int timeoutMs) {
    long long last = cpuTicks(pid);
    double lastGrowth = double(clock.nsecsElapsed()) / 1e6;
    while (true) {
        QThread::usleep(1000);
        const double now = double(clock.nsecsElapsed()) / 1e6;
        const long long ticks = cpuTicks(pid);
        if (ticks < 0 || now > timeoutMs)
            return -1;
        if (ticks != last) {
            last = ticks;
            lastGrowth = now;
        } else if (now - lastGrowth >= quietMs) {
            return lastGrowth;
        }
    }
}

// VmRSS is in kB, so "VmRSS:   20480 kB" becomes 20480 / 1024 = 20 MB.
double residentMegabytes(qint64 pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    return 0;
}

// Sorts its own copy; for an even count it averages the two middle values, so {4,1,3,2} gives
// (2+3)/2 = 2.5.
double median(std::vector<double> values) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

ProcessActivity threadActivity(qint64 pid) {
    ProcessActivity threads;
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    for (const QString& tid : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        // operator[] makes a zeroed entry before the files are read, so a thread that ends
        // mid-read still appears, with zeros.
        ThreadActivity& thread = threads[tid];
        QFile status(tasks + QLatin1Char('/') + tid + QStringLiteral("/status"));
        if (status.open(QIODevice::ReadOnly)) {
            for (const QByteArray& line : status.readAll().split('\n')) {
                // Voluntary and involuntary switches are added into one wakeup count.
                if (line.startsWith("voluntary_ctxt_switches:") ||
                    line.startsWith("nonvoluntary_ctxt_switches:"))
                    thread.switches += line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
            }
        }
        // The first field: time spent on a CPU, in ns.
        QFile schedstat(tasks + QLatin1Char('/') + tid + QStringLiteral("/schedstat"));
        if (schedstat.open(QIODevice::ReadOnly))
            thread.cpuNs = schedstat.readAll().split(' ').first().toLongLong();
    }
    return threads;
}

// Only threads in `after` are summed. A thread absent from `before` counts from zero, and one
// found only in `before` is dropped. Example: before {t1: 10}, after {t1: 15, t2: 3} gives 8
// switches.
ThreadActivity activityBetween(const ProcessActivity& before, const ProcessActivity& after) {
    ThreadActivity total;
    for (const auto& [tid, now] : after) {
        const auto earlier = before.find(tid);
        const ThreadActivity then = earlier == before.end() ? ThreadActivity{} : earlier->second;
        total.switches += now.switches - then.switches;
        total.cpuNs += now.cpuNs - then.cpuNs;
    }
    return total;
}

bool TrayDisplay::start(QSize size, QString* error) {
    // The tray host starts only after the server, on its display name. A server failure returns
    // before trayer is tried.
    return m_server.start(size, error) && m_trayer.start(m_server.displayName(), error);
}

bool timeInTurn(int runs, const std::function<double(bool ours)>& time, std::vector<double>* ours,
                std::vector<double>* floor) {
    for (int i = 0; i < runs; ++i) {
        for (int turn = 0; turn < 2; ++turn) {
            // For even i the program goes first, for odd i the floor. Each complete run adds one
            // value to each vector; a negative time returns at once and leaves them partly filled.
            const bool mine = (turn == 0) == (i % 2 == 0);
            const double ms = time(mine);
            if (ms < 0)
                return false;
            (mine ? ours : floor)->push_back(ms);
        }
    }
    return true;
}

QByteArray onePictureSettings(const QString& picture) {
    return "[RES1]\nFNAME=Photo\nURL=" + picture.toUtf8() +
           "\nUF=60\n[LastUsed]\nLastUsed=Photo\n[FirstRun]\nValue=No\n";
}

namespace {

// The lamp counts as lit when at least 4 pixels near this green appear in the root capture cropped
// to the icon's rectangle. No docked icon yet gives false, so waitFor keeps polling.
bool iconIsGreen(XProbe& x, const QString& display, qint64 pid) {
    const QColor green(0x20, 0xF0, 0x40);
    const unsigned long icon = x.dockedWindowOf(pid);
    if (icon == 0)
        return false;
    const QRect where = testsupport::xroot::dockedRect(display, icon);
    return !where.isEmpty() &&
           testsupport::xroot::countNear(testsupport::xroot::rootWindowImage(display).copy(where),
                                         green) >= 4;
}

} // namespace

bool startAndApply(testsupport::ProgramRun& program, XProbe& x, const QString& display,
                   const QByteArray& settings, int timeoutMs, QString* error) {
    // The user's wallpaper is put on the root before the program starts, and its pixmap id is
    // kept. The wait can then tell the program's pixmap apart from one that was already there.
    const unsigned long usersOwn =
        testsupport::xroot::setForeignWallpaper(display, QColor(20, 60, 200));
    program.writeSettings(settings);
    if (!program.start(display)) {
        *error = QStringLiteral("the program did not start");
        return false;
    }
    const qint64 pid = program.process().processId();
    const bool applied = waitFor(
        [&] {
            const auto shown = testsupport::xroot::pixmapProperty(display, "_XROOTPMAP_ID");
            // Both must hold in the same poll: a root pixmap other than the user's and a green
            // icon.
            return shown.has_value() && *shown != usersOwn && iconIsGreen(x, display, pid);
        },
        timeoutMs);
    if (!applied)
        *error = QStringLiteral("the picture was not applied: ") + program.output();
    return applied;
}

bool LaunchStage::prepare(QString* error) {
    // The display starts before the probe, because the probe opens the display by name when it is
    // constructed.
    if (!m_display.start(QSize(1280, 720), error))
        return false;
    m_x = std::make_unique<XProbe>(m_display.name());
    if (!m_x->isOpen() || !m_program.prepare(error)) {
        *error = QStringLiteral("cannot prepare: ") + *error;
        return false;
    }
    return true;
}

bool PictureStage::prepare(QSize pictureSize, QString* error) {
    if (!m_display.start(QSize(1920, 1080), error))
        return false;
    m_x = std::make_unique<XProbe>(m_display.name());
    if (!m_x->isOpen()) {
        *error = QStringLiteral("cannot open the display");
        return false;
    }
    if (!m_program.prepare(error)) {
        *error = QStringLiteral("cannot prepare: ") + *error;
        return false;
    }
    // The JPEG (quality 90) lives in the stage's temporary folder and goes away with the stage.
    m_picture = m_pictures.filePath(QStringLiteral("photo.jpg"));
    if (!e2ebench::photoLikePicture(pictureSize).save(m_picture, "JPEG", 90)) {
        *error = QStringLiteral("cannot write ") + m_picture;
        return false;
    }
    return true;
}

QByteArray PictureStage::settings() const {
    return onePictureSettings(m_picture);
}

bool settle(qint64 pid, int restMs, int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    // Quiet means 500 ms with no CPU growth. The timeout counts from this call, because the clock
    // starts here.
    if (idleSince(pid, clock, 500, timeoutMs) < 0)
        return false;
    QThread::msleep(restMs);
    return true;
}

bool FloorRun::start(const QString& display, const QStringList& arguments) {
    // DISPLAY and the xcb platform override the inherited environment so that floor-tray draws on
    // the test display.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    m_process.setProcessEnvironment(env);
    m_process.setProcessChannelMode(QProcess::ForwardedChannels);
    // floor-tray is looked for beside the benchmark's own executable.
    m_process.start(QCoreApplication::applicationDirPath() + QStringLiteral("/floor-tray"),
                    arguments);
    return m_process.waitForStarted(10000);
}

bool FloorRun::startDocked(XProbe& x, const QString& display, int timeoutMs) {
    // pid() is read inside the lambda, only after start has succeeded.
    return start(display) && waitFor([&] { return x.dockedWindowOf(pid()) != 0; }, timeoutMs);
}

void FloorRun::stop() {
    if (m_process.state() == QProcess::NotRunning)
        return;
    // SIGTERM with 10 s to finish, then SIGKILL with 5 s more. The destructor calls this too.
    m_process.terminate();
    if (!m_process.waitForFinished(10000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

bool restBesideFloor(FloorRun& floor, XProbe& x, const QString& display, qint64 ours, int settleMs,
                     int timeoutMs, QString* error) {
    if (!floor.startDocked(x, display, timeoutMs)) {
        *error = QStringLiteral("the floor program's icon did not dock");
        return false;
    }
    // Each settle runs its own clock, so the two together may wait up to twice timeoutMs.
    if (!settle(ours, settleMs, timeoutMs) || !settle(floor.pid(), settleMs, timeoutMs)) {
        *error = QStringLiteral("a program did not come to rest");
        return false;
    }
    return true;
}

IdleBudget::IdleBudget(const ThreadActivity& ours, const ThreadActivity& floor, int seconds,
                       double wakeupsPerMinute, double cpuMsPerMinute)
    : ourWakeups(ours.switches), floorWakeups(floor.switches), ourCpuMs(double(ours.cpuNs) / 1e6),
      floorCpuMs(double(floor.cpuNs) / 1e6) {
    // Each budget is the floor's count plus the per-minute allowance scaled to the run. For
    // example, a floor of 120 wakeups over 30 s with 60 per minute gives 120 + 60 × 0.5 = 150.
    const double minutes = seconds / 60.0;
    wakeupBudget = double(floorWakeups) + wakeupsPerMinute * minutes;
    cpuBudget = floorCpuMs + cpuMsPerMinute * minutes;
}

void IdleBudget::print(const char* name) const {
    std::printf("  allowed: %.1f wakeups (%.0f%% used), %.2f ms CPU (%.0f%% used); the ratio is "
                "the larger share\n",
                wakeupBudget, double(ourWakeups) / wakeupBudget * 100, cpuBudget,
                ourCpuMs / cpuBudget * 100);
    // The larger of the two shares is printed, so 90 of 150 wakeups (0.6) with 4 of 5 ms CPU (0.8)
    // prints ratio=0.80.
    std::printf("BENCH %s ratio=%.2f target=1\n", name,
                std::max(double(ourWakeups) / wakeupBudget, ourCpuMs / cpuBudget));
}

} // namespace benchprogram
