// The monitors of an X display, from RandR: its monitors (RandR 1.5, which also knows monitors
// made with `xrandr --setmonitor`), each output's name, and the EDID the output publishes.

#include "platform/monitors/Monitors.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QSocketNotifier>

#include <chrono>
#include <memory>

#include <sys/socket.h>

// Xlib's macros (None, Bool, Status...) would collide with Qt's names: it comes last.
#include "platform/wallpaper/X11Connection.h"

#include <X11/Xatom.h>
#include <X11/extensions/Xrandr.h>

namespace platform {

namespace {

using namespace std::chrono_literals;
using x11::Deadline;

// The bound handed to each Deadline, with cut() as the action, for the display's opening, each
// read and each drain of events.
constexpr std::chrono::milliseconds kTimeLimit = 5000ms;

// Keeps one display connection between calls and reconnects after a loss. monitors() reads on
// demand, and onEvents(), driven by the socket notifier, turns RandR events into
// monitorsChanged().
class X11MonitorService final : public MonitorService {
public:
    ~X11MonitorService() override { close(); }

    // Returns at once while a connection is up and not lost. Otherwise it drops the old one and
    // connects anew, so a lost server is tried again on the next call.
    bool open() {
        if (m_display != nullptr && !m_lost)
            return true;
        close();
        m_lost = false;
        x11::installIOErrorHandler();
        m_display = x11::openDisplayWithin(qgetenv("DISPLAY"), kTimeLimit);
        if (m_display == nullptr)
            return false;
        x11::adoptDisplay(m_display);
        // onLost only records the loss in m_lost; open(), monitors() and onEvents() act on it by
        // closing.
        XSetIOErrorExitHandler(m_display, &X11MonitorService::onLost, this);
        int errorBase = 0;
        int major = 0;
        int minor = 0;
        // XRRGetMonitors needs RandR 1.5: a server at 1.4 gives major 1, minor 4 and is closed and
        // refused.
        if (!XRRQueryExtension(m_display, &m_eventBase, &errorBase) ||
            !XRRQueryVersion(m_display, &major, &minor) || major < 1 || (major == 1 && minor < 5)) {
            close();
            return false;
        }
        // Every kind of change that moves, adds or takes away a monitor.
        XRRSelectInput(m_display, DefaultRootWindow(m_display),
                       RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask |
                           RROutputChangeNotifyMask | RROutputPropertyNotifyMask);
        m_edid = XInternAtom(m_display, "EDID", False);
        // The notifier needs an application's event loop. Without one, monitors() still answers
        // but changes are never reported.
        if (QCoreApplication::instance() != nullptr) {
            m_notifier = std::make_unique<QSocketNotifier>(ConnectionNumber(m_display),
                                                           QSocketNotifier::Read);
            connect(m_notifier.get(), &QSocketNotifier::activated, this,
                    &X11MonitorService::onEvents);
        }
        // The round trip sends the selection and exposes a connection that died during setup, so
        // open() returns false rather than a dead display.
        XSync(m_display, False);
        return !m_lost;
    }

    QList<MonitorInfo> monitors() override {
        QList<MonitorInfo> result;
        if (!open())
            return result;
        {
            // The deadline covers only the read. If it fires, cut() makes blocked calls fail, the
            // loss sets m_lost, and the partial result is dropped below.
            const Deadline deadline(kTimeLimit, [this] { cut(); });
            result = read();
        }
        if (m_lost) {
            close();
            return {};
        }
        sortMonitors(result);
        return result;
    }

private:
    static void onLost(Display*, void* self) {
        static_cast<X11MonitorService*>(self)->m_lost = true;
    }

    // shutdown, not close: the descriptor stays Xlib's to close in XCloseDisplay, while any
    // blocked read or write returns at once.
    void cut() {
        if (m_display != nullptr)
            ::shutdown(ConnectionNumber(m_display), SHUT_RDWR);
    }

    void close() {
        // The notifier goes first, disabled and deleted later, because close() may run from inside
        // its own activated slot.
        if (m_notifier != nullptr) {
            m_notifier->setEnabled(false);
            m_notifier.release()->deleteLater();
        }
        if (m_display == nullptr)
            return;
        Display* closing = m_display;
        // Cleared before XCloseDisplay, so the service never holds a pointer to a closed display.
        m_display = nullptr;
        XCloseDisplay(closing);
        x11::forgetDisplay(closing);
    }

    // Drains every queued event, so a burst of several events gives a single monitorsChanged().
    // Screen changes also update Xlib's idea of the screen through XRRUpdateConfiguration.
    void onEvents() {
        bool changed = false;
        {
            const Deadline deadline(kTimeLimit, [this] { cut(); });
            // m_display and m_lost are checked on each pass, because a cut connection must end the
            // loop.
            while (m_display != nullptr && !m_lost && XPending(m_display) > 0) {
                XEvent event;
                XNextEvent(m_display, &event);
                if (event.type == m_eventBase + RRScreenChangeNotify)
                    XRRUpdateConfiguration(&event);
                if (event.type == m_eventBase + RRScreenChangeNotify ||
                    event.type == m_eventBase + RRNotify)
                    changed = true;
            }
        }
        if (m_lost)
            close();
        if (changed)
            Q_EMIT monitorsChanged();
    }

    QByteArray edidOf(RROutput output) {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        QByteArray edid;
        // The length is counted in 32-bit units, so 256 allows up to 1024 bytes, eight 128-byte
        // EDID blocks. Data that is not 8-bit leaves the result empty, which parseEdid turns into
        // empty strings.
        if (XRRGetOutputProperty(m_display, output, m_edid, 0, 256, False, False, AnyPropertyType,
                                 &type, &format, &count, &after, &data) == Success &&
            data != nullptr && format == 8)
            edid = QByteArray(reinterpret_cast<const char*>(data), int(count));
        if (data != nullptr)
            XFree(data);
        return edid;
    }

    QList<MonitorInfo> read() {
        QList<MonitorInfo> result;
        const x11::ErrorTrap trap(m_display);
        const Window root = DefaultRootWindow(m_display);
        int count = 0;
        // True asks for active monitors only; the current screen resources are fetched without a
        // new probe of the hardware.
        XRRMonitorInfo* list = XRRGetMonitors(m_display, root, True, &count);
        XRRScreenResources* resources = XRRGetScreenResourcesCurrent(m_display, root);
        for (int i = 0; i < count; ++i) {
            const XRRMonitorInfo& monitor = list[i];
            MonitorInfo m;
            m.geometry = QRect(monitor.x, monitor.y, monitor.width, monitor.height);
            // RandR gives no pixel size apart from the geometry.
            m.pixelSize = m.geometry.size();
            m.primary = monitor.primary != 0;
            // A monitor spanning several outputs is named and identified by its first one only.
            if (monitor.noutput > 0 && resources != nullptr) {
                if (XRROutputInfo* info =
                        XRRGetOutputInfo(m_display, resources, monitor.outputs[0])) {
                    m.connector = QString::fromLocal8Bit(info->name, info->nameLen);
                    XRRFreeOutputInfo(info);
                }
                const EdidIdentity id = parseEdid(edidOf(monitor.outputs[0]));
                m.make = id.make;
                m.model = id.model;
                m.serial = id.serial;
            }
            if (m.connector.isEmpty()) {
                // A monitor without an output (`xrandr --setmonitor NAME ... none`): its name.
                if (char* name = XGetAtomName(m_display, monitor.name)) {
                    m.connector = QString::fromLocal8Bit(name);
                    XFree(name);
                }
            }
            m.key = monitorKey(m.connector, m.make, m.model, m.serial);
            // A monitor with zero width or height is left out.
            if (!m.geometry.isEmpty())
                result.append(m);
        }
        if (resources != nullptr)
            XRRFreeScreenResources(resources);
        if (list != nullptr)
            XRRFreeMonitors(list);
        return result;
    }

    Display* m_display = nullptr;
    bool m_lost = false;
    int m_eventBase = 0;
    Atom m_edid = 0;
    std::unique_ptr<QSocketNotifier> m_notifier;
};

} // namespace

// nullptr when open() fails: no DISPLAY, a server that does not answer in time, or RandR older
// than 1.5.
std::unique_ptr<MonitorService> createX11MonitorService() {
    auto service = std::make_unique<X11MonitorService>();
    if (!service->open())
        return nullptr;
    return service;
}

} // namespace platform
