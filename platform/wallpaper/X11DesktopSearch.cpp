#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QRect>
#include <QRegion>
#include <QSocketNotifier>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <iterator>
#include <mutex>
#include <utility>
#include <vector>

#include <sys/socket.h>
#include <unistd.h>

// Xlib's macros (None, Bool, Status...) would collide with Qt's names: it comes last.
#include "platform/wallpaper/X11Connection.h"
#include "platform/wallpaper/X11DesktopSearch.h"
#include "platform/wallpaper/X11Properties.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>

namespace platform {

namespace x11 {

namespace {

// The name of process `pid` of this machine: its executable's, else the kernel's short one.
QString programOf(qint64 pid) {
    if (pid <= 0)
        return {};
    const QString proc = QStringLiteral("/proc/%1/").arg(pid);
    const QString executable = QFileInfo(proc + QStringLiteral("exe")).symLinkTarget();
    if (!executable.isEmpty())
        return QFileInfo(executable).fileName().section(QLatin1Char(' '), 0, 0);
    QFile comm(proc + QStringLiteral("comm"));
    if (comm.open(QIODevice::ReadOnly))
        return QString::fromLocal8Bit(comm.read(64)).trimmed();
    return {};
}

QString hostName() {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0)
        return {};
    return QString::fromLocal8Bit(name);
}

// The monitors of `display`'s screen, or the screen itself when RandR tells none.
QList<QRect> monitorsOf(Display* display, const QRect& screen) {
    QList<QRect> result;
    int eventBase = 0;
    int errorBase = 0;
    if (XRRQueryExtension(display, &eventBase, &errorBase) != 0) {
        int count = 0;
        XRRMonitorInfo* list = XRRGetMonitors(display, DefaultRootWindow(display), True, &count);
        for (int i = 0; i < count; ++i) {
            const QRect monitor =
                QRect(list[i].x, list[i].y, list[i].width, list[i].height) & screen;
            if (!monitor.isEmpty())
                result.append(monitor);
        }
        if (list != nullptr)
            XRRFreeMonitors(list);
    }
    if (result.isEmpty())
        result.append(screen);
    return result;
}

qint64 areaOf(const QRegion& region) {
    qint64 area = 0;
    for (const QRect& rect : region)
        area += qint64(rect.width()) * rect.height();
    return area;
}

} // namespace

namespace {

// The shown desktop windows of `display`, grouped by the program that draws them. Window managers
// put their clients into frames of their own, so the top-level windows and the two levels below
// them are looked at. `complete` turns false when the server reported an error (a window went
// while it was looked at, perhaps with children unseen).
std::vector<DesktopGroup> desktopGroupsOn(Display* display, bool* complete) {
    const Window root = DefaultRootWindow(display);
    const int screen = DefaultScreen(display);
    const QRect screenRect(0, 0, DisplayWidth(display, screen), DisplayHeight(display, screen));
    const Atom typeProperty = XInternAtom(display, "_NET_WM_WINDOW_TYPE", False);
    const Atom desktopType = XInternAtom(display, "_NET_WM_WINDOW_TYPE_DESKTOP", False);
    const Atom pidProperty = XInternAtom(display, "_NET_WM_PID", False);
    ErrorTrap trap(display);
    const auto childrenOf = [&](Window parent) {
        std::vector<Window> result;
        Window rootReturn = 0;
        Window parentReturn = 0;
        Window* children = nullptr;
        unsigned count = 0;
        if (XQueryTree(display, parent, &rootReturn, &parentReturn, &children, &count) != 0 &&
            children != nullptr) {
            result.assign(children, children + count);
            XFree(children);
        }
        return result;
    };
    // Where a shown window is on the screen; empty when it is not shown.
    const auto shownArea = [&](Window window) {
        XWindowAttributes attributes;
        if (XGetWindowAttributes(display, window, &attributes) == 0 ||
            attributes.map_state != IsViewable)
            return QRect();
        int x = 0;
        int y = 0;
        Window child = 0;
        if (XTranslateCoordinates(display, window, root, 0, 0, &x, &y, &child) == 0)
            return QRect();
        return QRect(x, y, attributes.width, attributes.height) & screenRect;
    };
    const auto describe = [&](Window window) {
        X11DesktopWindow found;
        found.window = window;
        found.pid = cardinalProperty(display, window, pidProperty);
        XClassHint hint{};
        if (XGetClassHint(display, window, &hint) != 0) {
            found.wmInstance = QString::fromLocal8Bit(hint.res_name);
            found.wmClass = QString::fromLocal8Bit(hint.res_class);
            XFree(hint.res_name);
            XFree(hint.res_class);
        }
        // A process id means something only on the machine the client runs on.
        const QString machine = stringProperty(display, window, XA_WM_CLIENT_MACHINE);
        if (machine.isEmpty() || machine == hostName())
            found.program = programOf(found.pid);
        return found;
    };
    // Grouped by process, else by WM_CLASS.
    std::vector<std::pair<QString, DesktopGroup>> groups;
    std::vector<Window> level = childrenOf(root);
    for (int depth = 0; depth < 3 && !level.empty(); ++depth) {
        std::vector<Window> next;
        for (const Window window : level) {
            if (hasWindowType(display, window, typeProperty, desktopType)) {
                const QRect shown = shownArea(window);
                if (shown.isEmpty())
                    continue;
                const X11DesktopWindow found = describe(window);
                if (!trap.clean()) {
                    trap.reset();
                    *complete = false;
                    continue;
                }
                const QString key =
                    found.pid > 0
                        ? QStringLiteral("process %1").arg(found.pid)
                        : QStringLiteral("class %1/%2").arg(found.wmInstance, found.wmClass);
                auto group = std::find_if(groups.begin(), groups.end(),
                                          [&](const auto& g) { return g.first == key; });
                if (group == groups.end()) {
                    groups.emplace_back(key, DesktopGroup{found, QRegion()});
                    group = std::prev(groups.end());
                }
                group->second.shown += shown;
                continue;
            }
            // Only a shown window can hold a shown desktop.
            XWindowAttributes attributes;
            if (XGetWindowAttributes(display, window, &attributes) != 0 &&
                attributes.map_state == IsViewable) {
                const std::vector<Window> children = childrenOf(window);
                next.insert(next.end(), children.begin(), children.end());
            }
        }
        level = std::move(next);
    }
    if (!trap.clean())
        *complete = false;
    trap.reset();
    std::vector<DesktopGroup> result;
    for (auto& entry : groups)
        result.push_back(std::move(entry.second));
    return result;
}

// A file manager may draw the desktop as one window per monitor: the shown desktop windows of one
// program count together, and they hide the root when they cover nine tenths of every monitor.
std::optional<X11DesktopWindow> coveringGroup(Display* display,
                                              const std::vector<DesktopGroup>& groups) {
    if (groups.empty())
        return std::nullopt;
    const int screen = DefaultScreen(display);
    const QRect screenRect(0, 0, DisplayWidth(display, screen), DisplayHeight(display, screen));
    const QList<QRect> monitors = monitorsOf(display, screenRect);
    for (const DesktopGroup& group : groups) {
        const bool coversEvery =
            std::all_of(monitors.begin(), monitors.end(), [&](const QRect& monitor) {
                return areaOf(group.shown & monitor) * 10 >=
                       qint64(monitor.width()) * monitor.height() * 9;
            });
        if (coversEvery)
            return group.first;
    }
    return std::nullopt;
}

} // namespace

std::optional<X11DesktopWindow> desktopWindowOn(Display* display) {
    bool complete = true;
    return coveringGroup(display, desktopGroupsOn(display, &complete));
}

void DesktopWatch::watch(Display* display) {
    m_groups.reset();
    m_clientList = XInternAtom(display, "_NET_CLIENT_LIST", False);
    m_stackingList = XInternAtom(display, "_NET_CLIENT_LIST_STACKING", False);
    XWindowAttributes attributes;
    const long mask = XGetWindowAttributes(display, DefaultRootWindow(display), &attributes) != 0
                          ? attributes.your_event_mask
                          : NoEventMask;
    XSelectInput(display, DefaultRootWindow(display),
                 mask | SubstructureNotifyMask | PropertyChangeMask);
}

void DesktopWatch::onEvent(const XEvent& event) {
    switch (event.type) {
    case CreateNotify:
    case DestroyNotify:
    case MapNotify:
    case UnmapNotify:
    case ReparentNotify:
    case ConfigureNotify:
    case GravityNotify:
    case CirculateNotify:
        m_groups.reset();
        break;
    case PropertyNotify:
        if (event.xproperty.atom == m_clientList || event.xproperty.atom == m_stackingList)
            m_groups.reset();
        break;
    default:
        break;
    }
}

std::optional<X11DesktopWindow> DesktopWatch::desktopWindow(Display* display) {
    if (m_groups)
        return coveringGroup(display, *m_groups);
    bool complete = true;
    std::vector<DesktopGroup> groups = desktopGroupsOn(display, &complete);
    // What a search that met a window going found is not kept: it may have missed its children.
    if (complete)
        m_groups = groups;
    return coveringGroup(display, groups);
}

} // namespace x11

QString X11DesktopWindow::owner() const {
    QStringList details;
    if (pid > 0)
        details.append(QStringLiteral("process %1").arg(pid));
    if (!wmInstance.isEmpty() || !wmClass.isEmpty())
        details.append(QStringLiteral("WM_CLASS %1/%2").arg(wmInstance, wmClass));
    details.append(QStringLiteral("window 0x%1").arg(window, 0, 16));
    const QString who = !program.isEmpty()      ? program
                        : !wmInstance.isEmpty() ? wmInstance
                                                : QStringLiteral("an unknown program");
    return QStringLiteral("%1 (%2)").arg(who, details.join(QStringLiteral(", ")));
}

QStringList X11DesktopWindow::names() const {
    QStringList result;
    for (const QString& name : {program, wmInstance, wmClass}) {
        if (!name.isEmpty() && !result.contains(name.toLower()))
            result.append(name.toLower());
    }
    return result;
}

namespace {

// The connection that findX11DesktopWindow asks on, kept for the process with what it found: the
// choice of a backend and each change of a file manager's desktop ask, and a connection and a
// search each time took most of such a change.
struct SharedSearch {
    std::mutex mutex;
    Display* display = nullptr;
    QByteArray name;
    std::atomic<bool> lost{false};
    x11::DesktopWatch watch;
    QSocketNotifier* notifier = nullptr;

    static void onIOErrorExit(Display*, void* self) {
        static_cast<SharedSearch*>(self)->lost = true;
    }

    void close() {
        if (notifier != nullptr) {
            notifier->setEnabled(false);
            notifier->deleteLater();
            notifier = nullptr;
        }
        if (display == nullptr)
            return;
        XCloseDisplay(display);
        x11::forgetDisplay(display);
        display = nullptr;
    }

    bool open(const QByteArray& wanted, std::chrono::milliseconds limit) {
        if (display != nullptr && (lost || name != wanted))
            close();
        if (display != nullptr)
            return true;
        lost = false;
        x11::installIOErrorHandler();
        display = x11::openDisplayWithin(wanted, limit);
        if (display == nullptr)
            return false;
        name = wanted;
        x11::adoptDisplay(display);
        XSetIOErrorExitHandler(display, &SharedSearch::onIOErrorExit, this);
        watch.watch(display);
        // Read as they come where an event loop runs, rather than left to pile up between two
        // changes.
        QCoreApplication* app = QCoreApplication::instance();
        if (app != nullptr && app->thread() == QThread::currentThread()) {
            notifier = new QSocketNotifier(ConnectionNumber(display), QSocketNotifier::Read);
            QObject::connect(notifier, &QSocketNotifier::activated, notifier, [this] {
                const std::lock_guard<std::mutex> lock(mutex);
                readEvents();
            });
        }
        return true;
    }

    void readEvents() {
        while (display != nullptr && !lost && XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            watch.onEvent(event);
        }
    }

    std::optional<X11DesktopWindow> find(std::chrono::milliseconds limit) {
        const int socket = ConnectionNumber(display);
        const x11::Deadline deadline(limit, [socket] { ::shutdown(socket, SHUT_RDWR); });
        // Every event the server sent before it answered this is in.
        XSync(display, False);
        readEvents();
        std::optional<X11DesktopWindow> found = watch.desktopWindow(display);
        return lost ? std::nullopt : found;
    }
};

} // namespace

std::optional<X11DesktopWindow> findX11DesktopWindow(std::chrono::milliseconds limit) {
    const QByteArray name = qgetenv("DISPLAY");
    if (name.isEmpty())
        return std::nullopt;
    static SharedSearch* shared = new SharedSearch; // lives as long as the process
    const std::lock_guard<std::mutex> lock(shared->mutex);
    // A connection kept from before may have broken meanwhile (a server that ended, and another
    // on the same display): it is found out on the first request, and opened again once.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!shared->open(name, limit))
            return std::nullopt;
        std::optional<X11DesktopWindow> found = shared->find(limit);
        if (!shared->lost)
            return found;
        shared->close();
    }
    return std::nullopt;
}

} // namespace platform
