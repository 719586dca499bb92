#include <QFile>
#include <QFileInfo>
#include <QRect>

#include <vector>

#include <sys/socket.h>
#include <unistd.h>

// Xlib's macros (None, Bool, Status...) would collide with Qt's names: it comes last.
#include "platform/wallpaper/X11Connection.h"
#include "platform/wallpaper/X11DesktopSearch.h"
#include "platform/wallpaper/X11Properties.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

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

} // namespace

// The desktop window over the root of `display`. Window managers put their clients into frames
// of their own, so the top-level windows and the two levels below them are looked at.
std::optional<X11DesktopWindow> desktopWindowOn(Display* display) {
    const Window root = DefaultRootWindow(display);
    const int screen = DefaultScreen(display);
    const QRect screenRect(0, 0, DisplayWidth(display, screen), DisplayHeight(display, screen));
    const Atom typeProperty = XInternAtom(display, "_NET_WM_WINDOW_TYPE", False);
    const Atom desktopType = XInternAtom(display, "_NET_WM_WINDOW_TYPE_DESKTOP", False);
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
    // A window counts when it is shown and covers nine tenths of the screen or more.
    const auto covers = [&](Window window) {
        XWindowAttributes attributes;
        if (XGetWindowAttributes(display, window, &attributes) == 0 ||
            attributes.map_state != IsViewable)
            return false;
        int x = 0;
        int y = 0;
        Window child = 0;
        if (XTranslateCoordinates(display, window, root, 0, 0, &x, &y, &child) == 0)
            return false;
        const QRect shown = QRect(x, y, attributes.width, attributes.height) & screenRect;
        return qint64(shown.width()) * shown.height() * 10 >=
               qint64(screenRect.width()) * screenRect.height() * 9;
    };
    std::vector<Window> level = childrenOf(root);
    for (int depth = 0; depth < 3 && !level.empty(); ++depth) {
        std::vector<Window> next;
        for (const Window window : level) {
            if (hasWindowType(display, window, typeProperty, desktopType)) {
                if (!covers(window))
                    continue;
                X11DesktopWindow found;
                found.window = window;
                found.pid =
                    cardinalProperty(display, window, XInternAtom(display, "_NET_WM_PID", False));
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
                if (trap.clean())
                    return found;
                trap.reset();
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
    trap.reset();
    return std::nullopt;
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

std::optional<X11DesktopWindow> findX11DesktopWindow(std::chrono::milliseconds limit) {
    const QByteArray name = qgetenv("DISPLAY");
    if (name.isEmpty())
        return std::nullopt;
    x11::installIOErrorHandler();
    Display* display = x11::openDisplayWithin(name, limit);
    if (display == nullptr)
        return std::nullopt;
    x11::adoptDisplay(display);
    XSetIOErrorExitHandler(display, &x11::stayAlive, nullptr);
    std::optional<X11DesktopWindow> found;
    {
        const int socket = ConnectionNumber(display);
        const x11::Deadline deadline(limit, [socket] { ::shutdown(socket, SHUT_RDWR); });
        found = x11::desktopWindowOn(display);
    }
    XCloseDisplay(display);
    x11::forgetDisplay(display);
    return found;
}

} // namespace platform
