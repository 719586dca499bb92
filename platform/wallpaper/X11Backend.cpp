#include "platform/wallpaper/X11Backend.h"

#include "platform/drive/Drive.h"
#include "platform/profile/Profile.h"
#include "platform/wallpaper/Backends.h"
#include "platform/wallpaper/X11Picture.h"

#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QList>
#include <QRect>
#include <QRegion>
#include <QSocketNotifier>

#include <algorithm>
#include <cmath>
#include <set>
#include <vector>

// Xlib's macros (None, Bool, Status...) would collide with Qt's names: it comes last.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

namespace platform {

using x11picture::fillCrop;
using x11picture::loadPicture;
using x11picture::SourcePicture;

namespace {

// Connections opened by X11 backends. A lost one of these must never end the process, which is
// what Xlib does by default.
std::set<Display*>& ownDisplays() {
    // Never destroyed: a backend held in a static may close its connection after this would be.
    static auto* displays = new std::set<Display*>;
    return *displays;
}

XIOErrorHandler previousIOErrorHandler = nullptr;

int ioErrorHandler(Display* display) {
    // Ours: stay quiet and let the exit handler mark the connection as lost.
    if (ownDisplays().count(display) != 0)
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

// While one of these lives, protocol errors of `display` are counted instead of reaching the
// default handler, which would end the process (a stale _XROOTPMAP_ID gives BadPixmap). Errors of
// other connections go on to the handler that was there before.
class ErrorTrap {
public:
    explicit ErrorTrap(Display* display) {
        s_display = display;
        s_errors = 0;
        m_previous = XSetErrorHandler(&handler);
        s_previous = m_previous;
    }
    ~ErrorTrap() {
        XSync(s_display, False);
        XSetErrorHandler(m_previous);
        s_display = nullptr;
    }
    ErrorTrap(const ErrorTrap&) = delete;
    ErrorTrap& operator=(const ErrorTrap&) = delete;

    // Waits for the server to answer everything sent so far; true when none of it failed.
    bool clean() {
        XSync(s_display, False);
        return s_errors == 0;
    }
    void reset() {
        XSync(s_display, False);
        s_errors = 0;
    }

private:
    static int handler(Display* display, XErrorEvent* event) {
        if (display == s_display) {
            ++s_errors;
            return 0;
        }
        return s_previous != nullptr ? s_previous(display, event) : 0;
    }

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

PixmapProperty readPixmapProperty(Display* display, Window root, Atom property) {
    PixmapProperty result;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, root, property, 0, 1, False, AnyPropertyType, &type, &format,
                           &count, &after, &data) == Success &&
        data != nullptr) {
        if (type == XA_PIXMAP && format == 32 && count == 1) {
            result.present = true;
            result.value = static_cast<Pixmap>(*reinterpret_cast<unsigned long*>(data));
        }
        XFree(data);
    }
    return result;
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

bool pixmapIsAlive(Display* display, Pixmap pixmap) {
    if (pixmap == 0)
        return false;
    ErrorTrap trap(display);
    Window root = 0;
    int x = 0;
    int y = 0;
    unsigned width = 0;
    unsigned height = 0;
    unsigned border = 0;
    unsigned depth = 0;
    const Status status =
        XGetGeometry(display, pixmap, &root, &x, &y, &width, &height, &border, &depth);
    return trap.clean() && status != 0;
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

} // namespace

struct X11WallpaperBackend::Private {
    Display* display = nullptr;
    bool lost = false; // the connection broke (server gone, or our client killed)
    bool hasRandr = false;
    int randrEventBase = 0;
    std::unique_ptr<QSocketNotifier> notifier;

    // The pixmap we last put on the root, and whether it lives on the connection open now.
    Pixmap ours = 0;
    bool oursOnThisConnection = false;
    QString shownPath; // the picture behind `ours`, drawn again when the screen changes

    // What the root showed before we changed it.
    bool recorded = false;
    PixmapProperty userRoot;
    PixmapProperty userEsetroot;

    Atom xrootpmap = 0;
    Atom esetroot = 0;

    ~Private() {
        notifier.reset();
        // A wallpaper stays up until someone changes it, also after we end: our pixmap is kept
        // by the server (RetainPermanent), and the next root-pixmap setter frees it through
        // ESETROOT_PMAP_ID. Only now: while we run, a setter that ends our client must free it
        // with us, or it would stay in the server for good.
        if (display != nullptr && !lost && oursOnThisConnection && rootShowsOurs()) {
            XSetCloseDownMode(display, RetainPermanent);
            XSync(display, False);
        }
        closeDisplay();
    }

    static void onIOErrorExit(Display*, void* self) { static_cast<Private*>(self)->lost = true; }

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
        XCloseDisplay(closing);
        ownDisplays().erase(closing);
        oursOnThisConnection = false;
    }

    bool openDisplay() {
        if (display != nullptr && lost)
            closeDisplay();
        if (display != nullptr)
            return true;
        lost = false;
        installIOErrorHandler();
        display = XOpenDisplay(nullptr);
        if (display == nullptr)
            return false;
        ownDisplays().insert(display);
        XSetIOErrorExitHandler(display, &Private::onIOErrorExit, this);
        xrootpmap = XInternAtom(display, "_XROOTPMAP_ID", False);
        esetroot = XInternAtom(display, "ESETROOT_PMAP_ID", False);
        int errorBase = 0;
        hasRandr = XRRQueryExtension(display, &randrEventBase, &errorBase) != 0;
        if (hasRandr)
            XRRSelectInput(display, DefaultRootWindow(display), RRScreenChangeNotifyMask);
        if (QCoreApplication::instance() != nullptr) {
            notifier =
                std::make_unique<QSocketNotifier>(ConnectionNumber(display), QSocketNotifier::Read);
            QObject::connect(notifier.get(), &QSocketNotifier::activated, notifier.get(),
                             [this] { handleEvents(); });
        }
        XSync(display, False);
        return !lost;
    }

    // Reads what the server sent us; a changed screen gets the picture drawn again at its size.
    void handleEvents() {
        if (display == nullptr)
            return;
        bool screenChanged = false;
        while (!lost && XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (hasRandr && event.type == randrEventBase + RRScreenChangeNotify) {
                XRRUpdateConfiguration(&event);
                screenChanged = true;
            }
        }
        if (lost) {
            closeDisplay();
            return;
        }
        if (screenChanged && ours != 0 && !shownPath.isEmpty() && rootShowsOurs())
            show(loadPicture(shownPath), shownPath);
    }

    Window root() const { return DefaultRootWindow(display); }

    bool rootShowsOurs() {
        if (ours == 0)
            return false;
        ErrorTrap trap(display);
        const PixmapProperty current = readPixmapProperty(display, root(), xrootpmap);
        return trap.clean() && current.present && current.value == ours;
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
        Window rootReturn = 0;
        int x = 0;
        int y = 0;
        unsigned width = 0;
        unsigned height = 0;
        unsigned border = 0;
        unsigned depthReturn = 0;
        if (XGetGeometry(display, root(), &rootReturn, &x, &y, &width, &height, &border,
                         &depthReturn) == 0)
            return 0;
        const QSize screen{int(width), int(height)};
        const int screenNumber = DefaultScreen(display);
        const int depth = DefaultDepth(display, screenNumber);
        Visual* visual = DefaultVisual(display, screenNumber);

        ErrorTrap trap(display);
        const Pixmap pixmap = XCreatePixmap(display, root(), width, height, unsigned(depth));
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

    // Frees our previous pixmap once something else is on the root. One made on a connection
    // that has broken since is left alone: a broken connection means our client was killed or
    // the server ended, which freed it already, and its id may belong to another client by now.
    void releaseOurs() {
        if (ours != 0 && oursOnThisConnection) {
            ErrorTrap trap(display);
            XFreePixmap(display, ours);
        }
        ours = 0;
        oursOnThisConnection = false;
    }

    // Shows `picture` as ours; false (and the root untouched) when it cannot be drawn.
    bool show(SourcePicture picture, const QString& path) {
        if (picture.isNull())
            return false;
        const Pixmap pixmap = render(picture);
        if (pixmap == 0)
            return false;
        {
            ErrorTrap trap(display);
            putOnRoot(pixmap, {true, pixmap}, {true, pixmap});
        }
        releaseOurs();
        ours = pixmap;
        oursOnThisConnection = true;
        shownPath = path;
        return !lost;
    }

    // Notes what the root shows unless it is our own picture: that is what a restore puts back.
    void recordUserWallpaper() {
        if (recorded && rootShowsOurs())
            return;
        ErrorTrap trap(display);
        userRoot = readPixmapProperty(display, root(), xrootpmap);
        userEsetroot = readPixmapProperty(display, root(), esetroot);
        recorded = trap.clean();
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

    bool restore() {
        if (!recorded)
            return true; // we never changed the root
        if (!rootShowsOurs()) {
            // Someone put their own wallpaper up since: that is the user's now.
            releaseOurs();
            recorded = false;
            shownPath.clear();
            return true;
        }
        if (userRoot.present && pixmapIsAlive(display, userRoot.value)) {
            {
                ErrorTrap trap(display);
                putOnRoot(userRoot.value, userRoot, userEsetroot);
            }
        } else {
            const QString configured = winIniWallpaper();
            if (!configured.isEmpty() && show(loadPicture(configured), configured))
                return true;
            ErrorTrap trap(display);
            putOnRoot(0, {}, {});
        }
        releaseOurs();
        recorded = false;
        shownPath.clear();
        return !lost;
    }
};

X11WallpaperBackend::X11WallpaperBackend() : d(std::make_unique<Private>()) {}

X11WallpaperBackend::~X11WallpaperBackend() = default;

bool X11WallpaperBackend::setWallpaper(const QString& nativePath, unsigned) {
    // The root has no stored setting of its own: the flags change nothing here.
    SourcePicture picture;
    if (!nativePath.isEmpty()) {
        picture = loadPicture(nativePath);
        if (picture.isNull())
            return false;
    }
    // A connection found broken while reading its events is opened again, once.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!d->openDisplay())
            return false;
        d->handleEvents();
        if (d->display != nullptr)
            break;
    }
    if (d->display == nullptr)
        return false;
    bool ok = false;
    if (nativePath.isEmpty()) {
        ok = d->restore();
    } else {
        d->recordUserWallpaper();
        ok = d->show(picture, nativePath);
    }
    if (d->lost) {
        d->closeDisplay();
        return false;
    }
    return ok;
}

std::unique_ptr<WallpaperBackend> createX11WallpaperBackend() {
    return std::make_unique<X11WallpaperBackend>();
}

} // namespace platform
