#include "platform/wallpaper/X11Backend.h"

#include "platform/drive/Drive.h"
#include "platform/profile/Profile.h"
#include "platform/wallpaper/Backends.h"
#include "platform/wallpaper/UserWallpaperRecord.h"
#include "platform/wallpaper/X11Picture.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QJsonObject>
#include <QList>
#include <QRect>
#include <QRegion>
#include <QSocketNotifier>
#include <QUuid>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <unistd.h>

// Xlib's macros (None, Bool, Status...) would collide with Qt's names: it comes last.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>

namespace platform {

using x11picture::fillCrop;
using x11picture::loadPicture;
using x11picture::SourcePicture;

namespace {

constexpr std::chrono::milliseconds kDefaultTimeLimit{5000};

// Connections opened by X11 backends. A lost one of these must never end the process, which is
// what Xlib does by default. Guarded: a connection is also opened and closed on a thread of its
// own (openDisplayWithin).
std::mutex& displaysMutex() {
    static auto* mutex = new std::mutex;
    return *mutex;
}

std::set<Display*>& ownDisplays() {
    // Never destroyed: a backend held in a static may close its connection after this would be.
    static auto* displays = new std::set<Display*>;
    return *displays;
}

bool isOwnDisplay(Display* display) {
    const std::lock_guard<std::mutex> lock(displaysMutex());
    return ownDisplays().count(display) != 0;
}

void adoptDisplay(Display* display) {
    const std::lock_guard<std::mutex> lock(displaysMutex());
    ownDisplays().insert(display);
}

void forgetDisplay(Display* display) {
    const std::lock_guard<std::mutex> lock(displaysMutex());
    ownDisplays().erase(display);
}

XIOErrorHandler previousIOErrorHandler = nullptr;

int ioErrorHandler(Display* display) {
    // Ours: stay quiet and let the exit handler mark the connection as lost.
    if (isOwnDisplay(display))
        return 0;
    return previousIOErrorHandler != nullptr ? previousIOErrorHandler(display) : 0;
}

void installIOErrorHandler() {
    static const bool installed = [] {
        previousIOErrorHandler = XSetIOErrorHandler(&ioErrorHandler);
        return true;
    }();
    (void)installed;
}

void stayAlive(Display*, void*) {}

// Runs `onExpiry` on a thread of its own when this object still lives after `limit`. Xlib waits
// for the server without a time limit; shutting the connection's socket down from here is what
// ends such a wait (Xlib then reports the connection as lost).
class Deadline {
public:
    Deadline(std::chrono::milliseconds limit, std::function<void()> onExpiry)
        : m_thread([this, limit, onExpiry = std::move(onExpiry)] {
              std::unique_lock<std::mutex> lock(m_mutex);
              if (!m_ended.wait_for(lock, limit, [this] { return m_done; }))
                  onExpiry();
          }) {}
    ~Deadline() {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_done = true;
        }
        m_ended.notify_all();
        m_thread.join();
    }
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;

private:
    std::mutex m_mutex;
    std::condition_variable m_ended;
    bool m_done = false;
    std::thread m_thread; // last: it starts at once and uses the members above
};

// XOpenDisplay with a time limit. A server that accepts the connection and never answers keeps
// the opening thread for as long as it hangs; one such thread at most is left waiting, and while
// it waits every further open fails at once rather than leaving another one behind.
Display* openDisplayWithin(const QByteArray& name, std::chrono::milliseconds limit) {
    struct Opening {
        std::mutex mutex;
        std::condition_variable finished;
        bool done = false;
        bool abandoned = false;
        Display* display = nullptr;
    };
    static std::atomic<bool> s_openingHangs{false};
    if (s_openingHangs.load())
        return nullptr;
    auto opening = std::make_shared<Opening>();
    std::thread([opening, name] {
        Display* display = XOpenDisplay(name.isEmpty() ? nullptr : name.constData());
        std::unique_lock<std::mutex> lock(opening->mutex);
        opening->done = true;
        if (!opening->abandoned) {
            opening->display = display;
            opening->finished.notify_all();
            return;
        }
        lock.unlock();
        // Given up on: the server answered after all, or never will. Closed quietly either way.
        if (display != nullptr) {
            adoptDisplay(display);
            XSetIOErrorExitHandler(display, &stayAlive, nullptr);
            XCloseDisplay(display);
            forgetDisplay(display);
        }
        s_openingHangs = false;
    }).detach();
    std::unique_lock<std::mutex> lock(opening->mutex);
    if (opening->finished.wait_for(lock, limit, [&] { return opening->done; }))
        return opening->display;
    opening->abandoned = true;
    s_openingHangs = true;
    return nullptr;
}

// While one of these lives, protocol errors of `display` are counted instead of reaching the
// default handler, which would end the process (a stale _XROOTPMAP_ID gives BadPixmap). Errors of
// other connections go on to the handler that was there before.
class ErrorTrap {
public:
    // Traps nest: an inner one counts its own errors and hands the outer one back its state.
    explicit ErrorTrap(Display* display)
        : m_display(display), m_outerDisplay(s_display), m_outerErrors(s_errors) {
        s_display = display;
        s_errors = 0;
        m_previous = XSetErrorHandler(&handler);
        if (m_previous != &handler)
            s_previous = m_previous;
    }
    ~ErrorTrap() {
        sync(m_display);
        XSetErrorHandler(m_previous);
        s_display = m_outerDisplay;
        s_errors = m_outerErrors;
    }
    ErrorTrap(const ErrorTrap&) = delete;
    ErrorTrap& operator=(const ErrorTrap&) = delete;

    // Waits for the server to answer everything sent so far; true when none of it failed.
    bool clean() {
        sync(s_display);
        return s_errors == 0;
    }
    void reset() {
        XSync(s_display, False);
        s_errors = 0;
    }

private:
    // A round trip, unless the server has answered every request sent so far already (the last
    // one had a reply): then the errors of all of them are in.
    static void sync(Display* display) {
        if (LastKnownRequestProcessed(display) + 1 < NextRequest(display))
            XSync(display, False);
    }

    static int handler(Display* display, XErrorEvent* event) {
        if (display == s_display) {
            ++s_errors;
            return 0;
        }
        return s_previous != nullptr ? s_previous(display, event) : 0;
    }

    Display* m_display;
    Display* m_outerDisplay;
    int m_outerErrors;
    XErrorHandler m_previous = nullptr;
    static inline Display* s_display = nullptr;
    static inline int s_errors = 0;
    static inline XErrorHandler s_previous = nullptr;
};

// One root property holding a pixmap id.
struct PixmapProperty {
    bool present = false;
    Pixmap value = 0;
};

// A window property as the server holds it: its type and format, and its items (format 8 as
// bytes, format 32 as one unsigned long each, the way Xlib hands them out); nothing when absent.
struct PropertyValue {
    Atom type = None;
    int format = 0;
    QByteArray bytes;
    std::vector<unsigned long> items;
};

PropertyValue readProperty(Display* display, Window window, Atom property, long longLength,
                           Atom requested) {
    PropertyValue value;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, property, 0, longLength, False, requested, &value.type,
                           &format, &count, &after, &data) != Success) {
        value.type = None;
        return value;
    }
    if (data != nullptr) {
        value.format = format;
        if (format == 8)
            value.bytes = QByteArray(reinterpret_cast<const char*>(data), qsizetype(count));
        else if (format == 32)
            value.items.assign(reinterpret_cast<const unsigned long*>(data),
                               reinterpret_cast<const unsigned long*>(data) + count);
        XFree(data);
    }
    return value;
}

PixmapProperty readPixmapProperty(Display* display, Window root, Atom property) {
    const PropertyValue value = readProperty(display, root, property, 1, AnyPropertyType);
    if (value.type == XA_PIXMAP && value.format == 32 && value.items.size() == 1)
        return {true, static_cast<Pixmap>(value.items[0])};
    return {};
}

void writePixmapProperty(Display* display, Window root, Atom property, const PixmapProperty& p) {
    if (!p.present) {
        XDeleteProperty(display, root, property);
        return;
    }
    unsigned long value = p.value;
    XChangeProperty(display, root, property, XA_PIXMAP, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&value), 1);
}

// The size of `pixmap`; nullopt when the id names none.
std::optional<QSize> pixmapSize(Display* display, Pixmap pixmap) {
    if (pixmap == 0)
        return std::nullopt;
    ErrorTrap trap(display);
    Window root = 0;
    int x = 0;
    int y = 0;
    unsigned width = 0;
    unsigned height = 0;
    unsigned border = 0;
    unsigned depth = 0;
    if (XGetGeometry(display, pixmap, &root, &x, &y, &width, &height, &border, &depth) == 0 ||
        !trap.clean() || width == 0 || height == 0)
        return std::nullopt;
    return QSize(int(width), int(height));
}

// A pixmap always has a size, so one whose size can be read is alive.
bool pixmapIsAlive(Display* display, Pixmap pixmap) {
    return pixmapSize(display, pixmap).has_value();
}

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

// The text of a STRING property of `window`; "" when absent.
QString stringProperty(Display* display, Window window, Atom property) {
    const PropertyValue value = readProperty(display, window, property, 256, AnyPropertyType);
    return value.format == 8 ? QString::fromLocal8Bit(value.bytes) : QString();
}

// A CARDINAL property of `window`; 0 when absent.
qint64 cardinalProperty(Display* display, Window window, Atom property) {
    const PropertyValue value = readProperty(display, window, property, 1, XA_CARDINAL);
    return value.format == 32 && value.items.size() == 1 ? qint64(value.items[0]) : 0;
}

bool hasWindowType(Display* display, Window window, Atom typeProperty, Atom wanted) {
    const PropertyValue value = readProperty(display, window, typeProperty, 32, XA_ATOM);
    return value.format == 32 &&
           std::find(value.items.begin(), value.items.end(), wanted) != value.items.end();
}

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

// The pixel layout of a visual that takes QImage::Format_RGB32 as it is.
bool isXrgb32(Display* display, Visual* visual, int depth) {
    if (visual->c_class != TrueColor || (depth != 24 && depth != 32) ||
        visual->red_mask != 0xff0000 || visual->green_mask != 0xff00 || visual->blue_mask != 0xff)
        return false;
    int count = 0;
    XPixmapFormatValues* formats = XListPixmapFormats(display, &count);
    bool ok = false;
    for (int i = 0; i < count; ++i)
        if (formats[i].depth == depth)
            ok = formats[i].bits_per_pixel == 32;
    if (formats != nullptr)
        XFree(formats);
    return ok;
}

int maskShift(unsigned long mask) {
    int shift = 0;
    while (mask != 0 && (mask & 1) == 0) {
        mask >>= 1;
        ++shift;
    }
    return shift;
}

int maskBits(unsigned long mask) {
    mask >>= maskShift(mask);
    int bits = 0;
    while ((mask & 1) != 0) {
        mask >>= 1;
        ++bits;
    }
    return bits;
}

// Sends `image` (Format_RGB32) into `drawable` at (x, y).
bool putImage(Display* display, Drawable drawable, GC gc, Visual* visual, int depth,
              const QImage& image, int x, int y) {
    if (image.isNull())
        return false;
    if (isXrgb32(display, visual, depth)) {
        XImage* ximage = XCreateImage(
            display, visual, unsigned(depth), ZPixmap, 0,
            const_cast<char*>(reinterpret_cast<const char*>(image.bits())), unsigned(image.width()),
            unsigned(image.height()), 32, int(image.bytesPerLine()));
        if (ximage == nullptr)
            return false;
        // Our pixels are in host order; Xlib swaps them if the server wants the other one.
        ximage->byte_order = Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? LSBFirst : MSBFirst;
        XPutImage(display, drawable, gc, ximage, 0, 0, x, y, unsigned(image.width()),
                  unsigned(image.height()));
        ximage->data = nullptr; // the QImage owns the pixels
        XDestroyImage(ximage);
        return true;
    }
    // Any other true-colour layout (16-bit screens, odd masks): pixel by pixel.
    if (visual->c_class != TrueColor && visual->c_class != DirectColor)
        return false;
    XImage* ximage = XCreateImage(display, visual, unsigned(depth), ZPixmap, 0, nullptr,
                                  unsigned(image.width()), unsigned(image.height()), 32, 0);
    if (ximage == nullptr)
        return false;
    ximage->data = static_cast<char*>(malloc(size_t(ximage->bytes_per_line) * image.height()));
    if (ximage->data == nullptr) {
        XDestroyImage(ximage);
        return false;
    }
    const unsigned long masks[3] = {visual->red_mask, visual->green_mask, visual->blue_mask};
    int shifts[3];
    int bits[3];
    for (int c = 0; c < 3; ++c) {
        shifts[c] = maskShift(masks[c]);
        bits[c] = maskBits(masks[c]);
    }
    for (int row = 0; row < image.height(); ++row) {
        const QRgb* line = reinterpret_cast<const QRgb*>(image.constScanLine(row));
        for (int column = 0; column < image.width(); ++column) {
            const int channel[3] = {qRed(line[column]), qGreen(line[column]), qBlue(line[column])};
            unsigned long pixel = 0;
            for (int c = 0; c < 3; ++c)
                pixel |= ((unsigned long)(channel[c]) >> (8 - std::min(bits[c], 8))) << shifts[c];
            XPutPixel(ximage, column, row, pixel);
        }
    }
    XPutImage(display, drawable, gc, ximage, 0, 0, x, y, unsigned(image.width()),
              unsigned(image.height()));
    XDestroyImage(ximage);
    return true;
}

bool operator==(const PixmapProperty& a, const PixmapProperty& b) {
    return a.present == b.present && (!a.present || a.value == b.value);
}

// On the root while a picture of ours is up, put there by whichever process of ours: its pixmap,
// and the _XSETROOT_ID that the root had then. Setters of the root's background alone (xsetroot,
// an image viewer's "set as background") change _XSETROOT_ID or only the pixels, never
// _XROOTPMAP_ID, so that alone would not tell their picture from ours.
struct ShownMark {
    bool present = false;
    Pixmap pixmap = 0;
    PixmapProperty xsetroot;
};

ShownMark readShownMark(Display* display, Window root, Atom property) {
    const PropertyValue value = readProperty(display, root, property, 3, XA_CARDINAL);
    if (value.type != XA_CARDINAL || value.format != 32 || value.items.size() != 3)
        return {};
    const std::vector<unsigned long>& items = value.items;
    return {true, Pixmap(items[0]), {items[1] != 0, Pixmap(items[2])}};
}

void writeShownMark(Display* display, Window root, Atom property, const ShownMark& mark) {
    if (!mark.present) {
        XDeleteProperty(display, root, property);
        return;
    }
    unsigned long values[3] = {mark.pixmap, mark.xsetroot.present ? 1UL : 0UL,
                               mark.xsetroot.present ? mark.xsetroot.value : 0UL};
    XChangeProperty(display, root, property, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(values), 3);
}

// What the root holds, as far as wallpapers go.
struct RootState {
    PixmapProperty root;     // _XROOTPMAP_ID
    PixmapProperty esetroot; // ESETROOT_PMAP_ID
    PixmapProperty xsetroot; // _XSETROOT_ID
    ShownMark mark;
};

} // namespace

struct X11WallpaperBackend::Private {
    std::chrono::milliseconds timeLimit = kDefaultTimeLimit;
    Display* display = nullptr;
    bool lost = false; // the connection broke (server gone, our client killed, or time ran out)
    bool hasRandr = false;
    int randrEventBase = 0;
    std::unique_ptr<QSocketNotifier> notifier;
    // The connection's socket, for the deadline's thread: -1 while none is open.
    std::mutex socketMutex;
    int socket = -1;

    // The pixmap we made last, on the connection open now (0: none), and the picture behind it,
    // drawn again when the screen changes.
    Pixmap ours = 0;
    QString shownPath;
    // A copy of the root's background that the record names, made on this connection.
    Pixmap ownBackground = 0;

    Atom xrootpmap = 0;
    Atom esetroot = 0;
    Atom xsetroot = 0;
    Atom shownMark = 0;

    // What the root showed before a picture of ours went up, on disk, shared by every process of
    // ours: a run that is killed takes its pixmaps with it, but the root goes on showing the last.
    UserWallpaperRecord diskRecord{QStringLiteral("x11")};

    ~Private() {
        notifier.reset();
        // A wallpaper stays up until someone changes it, also after we end: our pixmap is kept
        // by the server (RetainPermanent), and the next root-pixmap setter frees it through
        // ESETROOT_PMAP_ID. Only now: while we run, a setter that ends our client must free it
        // with us, or it would stay in the server for good.
        if (display != nullptr && !lost && ours != 0) {
            const Deadline deadline(timeLimit, [this] { cutConnection(); });
            if (rootNames(ours)) {
                XSetCloseDownMode(display, RetainPermanent);
                XSync(display, False);
            }
        }
        closeDisplay();
    }

    static void onIOErrorExit(Display*, void* self) { static_cast<Private*>(self)->lost = true; }

    // Ends a wait for a server that does not answer (from the deadline's thread).
    void cutConnection() {
        const std::lock_guard<std::mutex> lock(socketMutex);
        if (socket >= 0)
            ::shutdown(socket, SHUT_RDWR);
    }

    void closeDisplay() {
        if (notifier != nullptr) {
            // This may run inside the notifier's own signal.
            notifier->setEnabled(false);
            notifier.release()->deleteLater();
        }
        if (display == nullptr)
            return;
        Display* closing = display;
        display = nullptr;
        {
            const std::lock_guard<std::mutex> lock(socketMutex);
            socket = -1;
        }
        XCloseDisplay(closing);
        forgetDisplay(closing);
        // Whatever we made on it is gone with it (or kept by the server for good).
        ours = 0;
        ownBackground = 0;
    }

    bool openDisplay() {
        if (display != nullptr && lost)
            closeDisplay();
        if (display != nullptr)
            return true;
        lost = false;
        installIOErrorHandler();
        display = openDisplayWithin(qgetenv("DISPLAY"), timeLimit);
        if (display == nullptr)
            return false;
        adoptDisplay(display);
        XSetIOErrorExitHandler(display, &Private::onIOErrorExit, this);
        {
            const std::lock_guard<std::mutex> lock(socketMutex);
            socket = ConnectionNumber(display);
        }
        xrootpmap = XInternAtom(display, "_XROOTPMAP_ID", False);
        esetroot = XInternAtom(display, "ESETROOT_PMAP_ID", False);
        xsetroot = XInternAtom(display, "_XSETROOT_ID", False);
        shownMark = XInternAtom(display, "_ONDRELLE_WALLPAPER_SHOWN", False);
        int errorBase = 0;
        hasRandr = XRRQueryExtension(display, &randrEventBase, &errorBase) != 0;
        if (hasRandr)
            XRRSelectInput(display, DefaultRootWindow(display), RRScreenChangeNotifyMask);
        if (QCoreApplication::instance() != nullptr) {
            notifier =
                std::make_unique<QSocketNotifier>(ConnectionNumber(display), QSocketNotifier::Read);
            QObject::connect(notifier.get(), &QSocketNotifier::activated, notifier.get(),
                             [this] { onEvents(); });
        }
        XSync(display, False);
        return !lost;
    }

    // Reads what the server sent us; true when the screen changed.
    bool readEvents() {
        bool screenChanged = false;
        while (display != nullptr && !lost && XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (hasRandr && event.type == randrEventBase + RRScreenChangeNotify) {
                XRRUpdateConfiguration(&event);
                screenChanged = true;
            }
        }
        return screenChanged;
    }

    // From the event loop: a changed screen gets our picture drawn again at its size.
    void onEvents() {
        if (display == nullptr)
            return;
        bool redraw = false;
        {
            const Deadline deadline(timeLimit, [this] { cutConnection(); });
            redraw = readEvents() && ours != 0 && !shownPath.isEmpty();
        }
        if (redraw && !lost) {
            const SourcePicture picture = loadPicture(shownPath);
            const WallpaperStateLock lock;
            const Deadline deadline(timeLimit, [this] { cutConnection(); });
            if (lock.isLocked()) {
                const std::optional<RootState> state = readRoot();
                if (state && state->mark.pixmap == ours && oursIsUp(*state))
                    show(picture, shownPath, true);
            }
        }
        if (lost)
            closeDisplay();
    }

    Window root() const { return DefaultRootWindow(display); }

    QSize screenSize() const {
        const int screen = DefaultScreen(display);
        return {DisplayWidth(display, screen), DisplayHeight(display, screen)};
    }

    std::optional<RootState> readRoot() {
        ErrorTrap trap(display);
        RootState state;
        state.root = readPixmapProperty(display, root(), xrootpmap);
        state.esetroot = readPixmapProperty(display, root(), esetroot);
        state.xsetroot = readPixmapProperty(display, root(), xsetroot);
        state.mark = readShownMark(display, root(), shownMark);
        if (!trap.clean())
            return std::nullopt;
        return state;
    }

    bool rootNames(Pixmap pixmap) {
        ErrorTrap trap(display);
        const PixmapProperty current = readPixmapProperty(display, root(), xrootpmap);
        return trap.clean() && current.present && current.value == pixmap;
    }

    // The root's background pixels against `pixmap` (tiled from the root's corner, as the server
    // draws it) at a grid of points, by row; each point counts as same or not.
    struct Samples {
        QList<QPoint> same;
        QList<QPoint> different;
    };
    Samples compareWithRoot(Pixmap pixmap, QSize size) {
        constexpr int rows = 4;
        constexpr int columns = 32;
        const QSize screen = screenSize();
        Samples samples;
        ErrorTrap trap(display);
        for (int row = 0; row < rows; ++row) {
            const int y = (2 * row + 1) * screen.height() / (2 * rows);
            XImage* shown =
                XGetImage(display, root(), 0, y, unsigned(screen.width()), 1, AllPlanes, ZPixmap);
            XImage* drawn = XGetImage(display, pixmap, 0, y % size.height(), unsigned(size.width()),
                                      1, AllPlanes, ZPixmap);
            if (shown != nullptr && drawn != nullptr) {
                for (int column = 0; column < columns; ++column) {
                    const int x = (2 * column + 1) * screen.width() / (2 * columns);
                    const bool same =
                        XGetPixel(shown, x, 0) == XGetPixel(drawn, x % size.width(), 0);
                    (same ? samples.same : samples.different).append(QPoint(x, y));
                }
            }
            if (shown != nullptr)
                XDestroyImage(shown);
            if (drawn != nullptr)
                XDestroyImage(drawn);
        }
        if (!trap.clean())
            return {};
        return samples;
    }

    // The part of the screen that no window of anyone's covers.
    QRegion uncoveredRoot() {
        QRegion visible(QRect(QPoint(0, 0), screenSize()));
        ErrorTrap trap(display);
        Window rootReturn = 0;
        Window parent = 0;
        Window* children = nullptr;
        unsigned count = 0;
        if (XQueryTree(display, root(), &rootReturn, &parent, &children, &count) != 0) {
            for (unsigned i = 0; i < count; ++i) {
                XWindowAttributes attributes;
                if (XGetWindowAttributes(display, children[i], &attributes) != 0 &&
                    attributes.map_state == IsViewable)
                    visible -= QRect(attributes.x, attributes.y,
                                     attributes.width + 2 * attributes.border_width,
                                     attributes.height + 2 * attributes.border_width);
            }
            if (children != nullptr)
                XFree(children);
        }
        return visible;
    }

    // True when the root's background, where it shows, is `pixmap` (of `size`). Nothing of the
    // root showing counts as yes.
    bool rootLooksLike(Pixmap pixmap, QSize size) {
        const Samples samples = compareWithRoot(pixmap, size);
        const auto mostly = [](qsizetype same, qsizetype all) {
            // A window mapped or moved meanwhile may spoil a few samples.
            return all == 0 || same * 10 >= all * 9;
        };
        const qsizetype all = samples.same.size() + samples.different.size();
        if (all > 0 && mostly(samples.same.size(), all))
            return true;
        // Points that windows cover say nothing about the background: only those that show it
        // count (asked only now, as it costs a request for each window).
        const QRegion uncovered = uncoveredRoot();
        qsizetype same = 0;
        qsizetype shown = 0;
        for (const QPoint& point : samples.same) {
            if (uncovered.contains(point)) {
                ++same;
                ++shown;
            }
        }
        for (const QPoint& point : samples.different)
            shown += uncovered.contains(point) ? 1 : 0;
        return mostly(same, shown);
    }

    // True when `pixmap` is all one pixel value.
    bool isAllOf(Pixmap pixmap, unsigned long pixel) {
        ErrorTrap trap(display);
        const QSize screen = screenSize();
        bool uniform = true;
        for (int row = 0; row < 4 && uniform; ++row) {
            XImage* line = XGetImage(display, pixmap, 0, (2 * row + 1) * screen.height() / 8,
                                     unsigned(screen.width()), 1, AllPlanes, ZPixmap);
            if (line == nullptr)
                return false;
            for (int x = 0; x < screen.width() && uniform; x += 7)
                uniform = XGetPixel(line, x, 0) == pixel;
            XDestroyImage(line);
        }
        return trap.clean() && uniform;
    }

    // A copy of the root's background as the server draws it, windows left out: a window of our
    // own that shows its parent's background is put over everything for the moment of the copy.
    // 0 when it cannot be made.
    Pixmap copyRootBackground() {
        const QSize screen = screenSize();
        const int depth = DefaultDepth(display, DefaultScreen(display));
        ErrorTrap trap(display);
        XSetWindowAttributes attributes{};
        attributes.background_pixmap = ParentRelative;
        attributes.override_redirect = True;
        const Window window =
            XCreateWindow(display, root(), 0, 0, unsigned(screen.width()),
                          unsigned(screen.height()), 0, CopyFromParent, InputOutput, CopyFromParent,
                          CWBackPixmap | CWOverrideRedirect, &attributes);
        XMapRaised(display, window);
        const Pixmap copy = XCreatePixmap(display, root(), unsigned(screen.width()),
                                          unsigned(screen.height()), unsigned(depth));
        XGCValues values{};
        values.graphics_exposures = False;
        GC gc = XCreateGC(display, copy, GCGraphicsExposures, &values);
        XCopyArea(display, window, copy, gc, 0, 0, unsigned(screen.width()),
                  unsigned(screen.height()), 0, 0);
        XFreeGC(display, gc);
        XDestroyWindow(display, window);
        if (!trap.clean()) {
            trap.reset();
            XFreePixmap(display, copy);
            return 0;
        }
        return copy;
    }

    // True when a picture of ours (this process's or another's) is what the root shows.
    bool oursIsUp(const RootState& state) {
        if (!state.mark.present || !state.root.present || state.root.value != state.mark.pixmap)
            return false;
        // Set since by a setter of the root's background alone.
        if (!(state.xsetroot == state.mark.xsetroot))
            return false;
        // Freed with a run of ours that was killed: the root still shows it, and its id may be
        // handed to a pixmap of anyone's next.
        const std::optional<QSize> size = pixmapSize(display, state.mark.pixmap);
        if (!size)
            return true;
        // Only the background pixel changed (xsetroot -solid on a true-colour screen sets no
        // property at all).
        return rootLooksLike(state.mark.pixmap, *size);
    }

    QList<QRect> monitors(QSize screen) {
        QList<QRect> result;
        if (hasRandr) {
            int count = 0;
            XRRMonitorInfo* list = XRRGetMonitors(display, root(), True, &count);
            for (int i = 0; i < count; ++i) {
                const QRect monitor = QRect(list[i].x, list[i].y, list[i].width, list[i].height) &
                                      QRect(QPoint(0, 0), screen);
                if (!monitor.isEmpty())
                    result.append(monitor);
            }
            if (list != nullptr)
                XRRFreeMonitors(list);
        }
        if (result.isEmpty())
            result.append(QRect(QPoint(0, 0), screen));
        return result;
    }

    // Draws `picture` over every monitor into a new pixmap of the screen's size; 0 on failure.
    Pixmap render(SourcePicture& picture) {
        const QSize screen = screenSize();
        const int screenNumber = DefaultScreen(display);
        const int depth = DefaultDepth(display, screenNumber);
        Visual* visual = DefaultVisual(display, screenNumber);

        ErrorTrap trap(display);
        const Pixmap pixmap = XCreatePixmap(display, root(), unsigned(screen.width()),
                                            unsigned(screen.height()), unsigned(depth));
        GC gc = XCreateGC(display, pixmap, 0, nullptr);
        const QList<QRect> areas = monitors(screen);
        // Black only where no monitor shows: the rest is drawn over anyway.
        QRegion uncovered(QRect(QPoint(0, 0), screen));
        for (const QRect& monitor : areas)
            uncovered -= monitor;
        XSetForeground(display, gc, BlackPixel(display, screenNumber));
        for (const QRect& gap : uncovered)
            XFillRectangle(display, pixmap, gc, gap.x(), gap.y(), unsigned(gap.width()),
                           unsigned(gap.height()));
        bool drawn = true;
        for (const QRect& monitor : areas)
            drawn = drawn && putImage(display, pixmap, gc, visual, depth,
                                      fillCrop(picture, monitor.size()), monitor.x(), monitor.y());
        XFreeGC(display, gc);
        if (!trap.clean() || !drawn) {
            trap.reset();
            XFreePixmap(display, pixmap);
            return 0;
        }
        return pixmap;
    }

    // Puts `pixmap` (0: the server's own background) on the root with the properties given.
    void putOnRoot(Pixmap pixmap, const PixmapProperty& rootProperty,
                   const PixmapProperty& esetrootProperty) {
        XSetWindowBackgroundPixmap(display, root(), pixmap);
        XClearWindow(display, root());
        writePixmapProperty(display, root(), xrootpmap, rootProperty);
        writePixmapProperty(display, root(), esetroot, esetrootProperty);
    }

    // Frees our previous pixmap once something else is on the root.
    void releaseOurs() {
        if (ours != 0) {
            ErrorTrap trap(display);
            XFreePixmap(display, ours);
        }
        ours = 0;
    }

    void releaseOwnBackground() {
        if (ownBackground != 0) {
            ErrorTrap trap(display);
            XFreePixmap(display, ownBackground);
        }
        ownBackground = 0;
    }

    // Shows `picture`, marked as ours unless `asOurs` is false (the user's own picture, put back);
    // false (and the root untouched) when it cannot be drawn.
    bool show(SourcePicture picture, const QString& path, bool asOurs) {
        if (picture.isNull())
            return false;
        const Pixmap pixmap = render(picture);
        if (pixmap == 0)
            return false;
        {
            ErrorTrap trap(display);
            const PixmapProperty setroot =
                asOurs ? readPixmapProperty(display, root(), xsetroot) : PixmapProperty{};
            putOnRoot(pixmap, {true, pixmap}, {true, pixmap});
            writeShownMark(display, root(), shownMark,
                           asOurs ? ShownMark{true, pixmap, setroot} : ShownMark{});
        }
        releaseOurs();
        ours = pixmap;
        shownPath = asOurs ? path : QString();
        return !lost;
    }

    static QJsonValue toJson(const PixmapProperty& p) {
        return p.present ? QJsonValue(double(p.value)) : QJsonValue();
    }
    static PixmapProperty fromJson(const QJsonValue& v) {
        return v.isDouble() ? PixmapProperty{true, Pixmap(v.toDouble())} : PixmapProperty{};
    }

    // The record of the user's wallpaper on this display; nullopt when there is none.
    std::optional<QJsonObject> savedRecord() const {
        const std::optional<QJsonObject> record = diskRecord.load();
        if (!record)
            return std::nullopt;
        const QJsonObject saved = record->value(QLatin1String("setting")).toObject();
        // Ids mean something only on the server that handed them out: a record of an earlier
        // server (the session ended since) counts as none.
        if (saved.value(QLatin1String("display")).toString() !=
                QString::fromLocal8Bit(DisplayString(display)) ||
            saved.value(QLatin1String("server")).toString() != serverMark(false))
            return std::nullopt;
        return saved;
    }

    // A mark of this server's lifetime, kept on the root window, where it lasts exactly as long
    // as the server; made on first use when `make` is true.
    QString serverMark(bool make) const {
        const Atom atom = XInternAtom(display, "_ONDRELLE_WALLPAPER_SERVER", False);
        ErrorTrap trap(display);
        const PropertyValue value = readProperty(display, root(), atom, 64, XA_STRING);
        QString mark = value.format == 8 ? QString::fromLatin1(value.bytes) : QString();
        if (mark.isEmpty() && make) {
            mark = QUuid::createUuid().toString(QUuid::WithoutBraces);
            const QByteArray bytes = mark.toLatin1();
            XChangeProperty(display, root(), atom, XA_STRING, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(bytes.constData()),
                            int(bytes.size()));
        }
        return trap.clean() ? mark : QString();
    }

    bool saveRecord(const PixmapProperty& usersRoot, const PixmapProperty& usersEsetroot,
                    Pixmap background, Pixmap setrootBackground = 0) {
        QJsonObject saved;
        saved.insert(QLatin1String("display"), QString::fromLocal8Bit(DisplayString(display)));
        saved.insert(QLatin1String("server"), serverMark(true));
        saved.insert(QLatin1String("root"), toJson(usersRoot));
        saved.insert(QLatin1String("esetroot"), toJson(usersEsetroot));
        saved.insert(QLatin1String("background"), toJson({background != 0, background}));
        saved.insert(QLatin1String("setroot"), toJson({setrootBackground != 0, setrootBackground}));
        QJsonObject record;
        record.insert(QLatin1String("setting"), saved);
        return diskRecord.replace(record);
    }

    // Before a picture of ours goes up: unless one is up already (then the record holds the
    // user's), what the root shows is the user's latest choice, and is recorded.
    bool recordUsersWallpaper(const RootState& state) {
        if (oursIsUp(state)) {
            if (savedRecord())
                return true;
            // The record was lost: nothing to put back but win.ini's picture.
            return saveRecord({}, {}, 0);
        }
        // Properties that name a pixmap of ours are not the user's: it is freed with us.
        const auto usersOnly = [&](const PixmapProperty& p) {
            const bool ourPixmap =
                p.present && ((state.mark.present && p.value == state.mark.pixmap) ||
                              (ours != 0 && p.value == ours));
            return ourPixmap ? PixmapProperty{} : p;
        };
        const PixmapProperty usersRoot = usersOnly(state.root);
        const PixmapProperty usersEsetroot = usersOnly(state.esetroot);
        // A background set without _XROOTPMAP_ID (xsetroot, an image viewer), or over it: the
        // pixels themselves are kept. The server's own black, with no setter's mark, is none.
        Pixmap background = 0;
        const std::optional<QSize> usersSize =
            usersRoot.present ? pixmapSize(display, usersRoot.value) : std::nullopt;
        // A setter that keeps its picture alive itself and names it in _XSETROOT_ID (an image
        // viewer's "set as background"): that pixmap is the user's background, and outlives us.
        // A copy of ours would go with a run that is killed.
        const PixmapProperty setroot = usersOnly(state.xsetroot);
        const std::optional<QSize> setrootSize =
            setroot.present ? pixmapSize(display, setroot.value) : std::nullopt;
        if (!(usersSize && rootLooksLike(usersRoot.value, *usersSize)) && setrootSize &&
            setrootSize->width() > 1 && setrootSize->height() > 1 &&
            rootLooksLike(setroot.value, *setrootSize)) {
            releaseOwnBackground();
            return saveRecord(usersRoot, usersEsetroot, 0, setroot.value);
        }
        if (!(usersSize && rootLooksLike(usersRoot.value, *usersSize))) {
            background = copyRootBackground();
            if (background != 0 && !state.xsetroot.present &&
                isAllOf(background, BlackPixel(display, DefaultScreen(display)))) {
                ErrorTrap trap(display);
                XFreePixmap(display, background);
                background = 0;
            }
        }
        releaseOwnBackground();
        ownBackground = background;
        return saveRecord(usersRoot, usersEsetroot, background);
    }

    // The picture that win.ini names, when it names one.
    QString winIniWallpaper() const {
        const QString value = GetPrivateProfileStringA(
            QStringLiteral("Desktop"), QStringLiteral("wallpaper"), QString(), 1024,
            nativePath(QStringLiteral("c:\\windows\\win.ini")));
        if (value.isEmpty() || value == QStringLiteral("(None)"))
            return {};
        return nativePath(value);
    }

    PixmapProperty ifAlive(const PixmapProperty& p) {
        return p.present && pixmapIsAlive(display, p.value) ? p : PixmapProperty{};
    }

    bool restore() {
        const std::optional<RootState> state = readRoot();
        if (!state)
            return false;
        if (!oursIsUp(*state)) {
            // Someone put their own wallpaper up since (or ours never was): that is the user's.
            ErrorTrap trap(display);
            // Left naming a pixmap of ours by a setter of the background alone: it is freed with
            // its process, and the properties would name nothing then.
            const auto namesOurs = [&](const PixmapProperty& p) {
                return p.present && ((ours != 0 && p.value == ours) ||
                                     (state->mark.present && p.value == state->mark.pixmap));
            };
            if (namesOurs(state->root))
                writePixmapProperty(display, root(), xrootpmap, {});
            if (namesOurs(state->esetroot))
                writePixmapProperty(display, root(), esetroot, {});
            if (state->mark.present)
                writeShownMark(display, root(), shownMark, {});
            releaseOurs();
            releaseOwnBackground();
            shownPath.clear();
            diskRecord.remove();
            return !lost;
        }
        const std::optional<QJsonObject> saved = savedRecord();
        const PixmapProperty usersRoot =
            saved ? ifAlive(fromJson(saved->value(QLatin1String("root")))) : PixmapProperty{};
        const PixmapProperty usersEsetroot =
            saved ? ifAlive(fromJson(saved->value(QLatin1String("esetroot")))) : PixmapProperty{};
        const PixmapProperty background =
            saved ? ifAlive(fromJson(saved->value(QLatin1String("background")))) : PixmapProperty{};
        const PixmapProperty setrootBackground =
            saved ? ifAlive(fromJson(saved->value(QLatin1String("setroot")))) : PixmapProperty{};
        bool shownAgain = false;
        {
            ErrorTrap trap(display);
            if (background.present) {
                putOnRoot(background.value, usersRoot, usersEsetroot);
                shownAgain = true;
            } else if (setrootBackground.present) {
                putOnRoot(setrootBackground.value, usersRoot, usersEsetroot);
                shownAgain = true;
            } else if (usersRoot.present) {
                putOnRoot(usersRoot.value, usersRoot, usersEsetroot);
                shownAgain = true;
            }
            if (shownAgain)
                writeShownMark(display, root(), shownMark, {});
        }
        if (!shownAgain) {
            const QString configured = winIniWallpaper();
            if (configured.isEmpty() || !show(loadPicture(configured), configured, false)) {
                ErrorTrap trap(display);
                putOnRoot(0, {}, {});
                writeShownMark(display, root(), shownMark, {});
                releaseOurs();
            }
        } else {
            releaseOurs();
        }
        // The root holds what it shows: our copy's id is not needed any more.
        releaseOwnBackground();
        shownPath.clear();
        if (!lost)
            diskRecord.remove();
        return !lost;
    }

    bool change(const QString& nativePath, SourcePicture& picture) {
        // A connection found broken while reading its events is opened again, once.
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (!openDisplay())
                return false;
            readEvents();
            if (!lost)
                break;
            closeDisplay();
        }
        if (display == nullptr || lost)
            return false;
        if (nativePath.isEmpty())
            return restore();
        // The root shows through nowhere: a desktop of a kind we have no backend for draws over
        // it (a file manager's desktop started without its session, or one we do not know).
        if (const std::optional<X11DesktopWindow> desktop = desktopWindowOn(display)) {
            qWarning("Ondrelle: the wallpaper is not shown: a desktop window of %s covers the "
                     "screen, and no wallpaper backend knows that desktop",
                     qPrintable(desktop->owner()));
            return false;
        }
        const std::optional<RootState> state = readRoot();
        if (!state || !recordUsersWallpaper(*state))
            return false;
        return show(picture, nativePath, true);
    }
};

X11WallpaperBackend::X11WallpaperBackend() : d(std::make_unique<Private>()) {}

X11WallpaperBackend::~X11WallpaperBackend() = default;

void X11WallpaperBackend::setTimeLimit(std::chrono::milliseconds limit) {
    d->timeLimit = limit;
}

bool X11WallpaperBackend::setWallpaper(const QString& nativePath, unsigned) {
    // The root has no stored setting of its own: the flags change nothing here.
    SourcePicture picture;
    if (!nativePath.isEmpty()) {
        picture = loadPicture(nativePath);
        if (picture.isNull())
            return false;
    }
    // The record and the root are read and changed as one against other processes of ours.
    const WallpaperStateLock lock;
    if (!lock.isLocked())
        return false;
    bool ok = false;
    {
        const Deadline deadline(d->timeLimit, [this] { d->cutConnection(); });
        ok = d->change(nativePath, picture);
    }
    if (d->lost) {
        d->closeDisplay();
        return false;
    }
    return ok;
}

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
    installIOErrorHandler();
    Display* display = openDisplayWithin(name, limit);
    if (display == nullptr)
        return std::nullopt;
    adoptDisplay(display);
    XSetIOErrorExitHandler(display, &stayAlive, nullptr);
    std::optional<X11DesktopWindow> found;
    {
        const int socket = ConnectionNumber(display);
        const Deadline deadline(limit, [socket] { ::shutdown(socket, SHUT_RDWR); });
        found = desktopWindowOn(display);
    }
    XCloseDisplay(display);
    forgetDisplay(display);
    return found;
}

std::unique_ptr<WallpaperBackend> createX11WallpaperBackend() {
    return std::make_unique<X11WallpaperBackend>();
}

} // namespace platform
