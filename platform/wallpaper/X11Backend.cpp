#include "platform/wallpaper/X11Backend.h"

#include "platform/wallpaper/Backends.h"

#include <QCoreApplication>
#include <QHash>
#include <QObject>

#include <sys/socket.h>

// Xlib's macros (None, Bool, Status...) would collide with Qt's names: it comes last.
#include "platform/wallpaper/X11BackendPrivate.h"
#include "platform/wallpaper/X11Connection.h"
#include "platform/wallpaper/X11DesktopSearch.h"

#include <X11/extensions/Xrandr.h>

namespace platform {

using namespace x11;
using x11picture::loadPicture;
using x11picture::SourcePicture;

X11WallpaperBackend::Private::~Private() {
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

void X11WallpaperBackend::Private::cutConnection() {
    const std::lock_guard<std::mutex> lock(socketMutex);
    if (socket >= 0)
        ::shutdown(socket, SHUT_RDWR);
}

void X11WallpaperBackend::Private::closeDisplay() {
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

bool X11WallpaperBackend::Private::openDisplay() {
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
    desktopWatch.watch(display);
    if (QCoreApplication::instance() != nullptr) {
        notifier =
            std::make_unique<QSocketNotifier>(ConnectionNumber(display), QSocketNotifier::Read);
        QObject::connect(notifier.get(), &QSocketNotifier::activated, notifier.get(),
                         [this] { onEvents(); });
    }
    XSync(display, False);
    return !lost;
}

bool X11WallpaperBackend::Private::readEvents() {
    bool screenChanged = false;
    while (display != nullptr && !lost && XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        if (hasRandr && event.type == randrEventBase + RRScreenChangeNotify) {
            XRRUpdateConfiguration(&event);
            screenChanged = true;
            desktopWatch.forget();
        }
        desktopWatch.onEvent(event);
    }
    return screenChanged;
}

void X11WallpaperBackend::Private::onEvents() {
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

bool X11WallpaperBackend::Private::change(const QString& nativePath, SourcePicture& picture,
                                          const QList<Area>* areas) {
    // A connection found broken while reading its events is opened again, once.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!openDisplay())
            return false;
        // Every event the server sent before it answered this is in: the desktop window is
        // known as of now.
        XSync(display, False);
        readEvents();
        if (!lost)
            break;
        closeDisplay();
    }
    if (display == nullptr || lost)
        return false;
    if (nativePath.isEmpty() && areas == nullptr)
        return restore();
    // The root shows through nowhere: a desktop draws over it (one that came after this
    // backend was chosen, a file manager's desktop started without its session, or one we do
    // not know).
    coveredBy = desktopWatch.desktopWindow(display);
    if (coveredBy)
        return false;
    const std::optional<RootState> state = readRoot();
    if (!state || !recordUsersWallpaper(*state))
        return false;
    return show(picture, nativePath, true, areas);
}

X11WallpaperBackend::X11WallpaperBackend() : d(std::make_unique<Private>()) {}

X11WallpaperBackend::~X11WallpaperBackend() = default;

void X11WallpaperBackend::setTimeLimit(std::chrono::milliseconds limit) {
    d->timeLimit = limit;
}

void X11WallpaperBackend::setHandover(Handover handover) {
    d->handover = std::move(handover);
}

QString X11WallpaperBackend::name() const {
    return d->handedTo ? d->handedTo->name() : QStringLiteral("x11");
}

bool X11WallpaperBackend::setWallpaper(const QString& nativePath, unsigned flags) {
    if (d->handedTo)
        return d->handedTo->setWallpaper(nativePath, flags);
    d->coveredBy.reset();
    const bool ok = changeRoot(nativePath);
    if (ok || !d->coveredBy || !handOver())
        return ok;
    return d->handedTo->setWallpaper(nativePath, flags);
}

bool X11WallpaperBackend::supportsMonitorWallpapers() const {
    return d->handedTo ? d->handedTo->supportsMonitorWallpapers() : true;
}

bool X11WallpaperBackend::setMonitorWallpapers(const QList<MonitorPart>& parts, unsigned flags) {
    if (d->handedTo)
        return d->handedTo->setMonitorWallpapers(parts, flags);
    d->coveredBy.reset();
    const bool ok = changeRoot(QString(), &parts);
    if (ok || !d->coveredBy || !handOver())
        return ok;
    return d->handedTo->setMonitorWallpapers(parts, flags);
}

bool X11WallpaperBackend::handOver() {
    const X11DesktopWindow desktop = *d->coveredBy;
    std::unique_ptr<WallpaperBackend> handedTo = d->handover ? d->handover(desktop) : nullptr;
    if (!handedTo) {
        qWarning("Ondrelle: the wallpaper is not shown: a desktop window of %s covers the "
                 "screen, and no wallpaper backend knows that desktop",
                 qPrintable(desktop.owner()));
        return false;
    }
    // A picture of ours that went up before that desktop came is under its window now: the
    // user's own goes back on the root, and the desktop gets this change and every later one.
    changeRoot(QString());
    d->handedTo = std::move(handedTo);
    return true;
}

bool X11WallpaperBackend::changeRoot(const QString& nativePath, const QList<MonitorPart>* parts) {
    // The root has no stored setting of its own: the flags change nothing here.
    SourcePicture picture;
    if (!nativePath.isEmpty()) {
        picture = loadPicture(nativePath);
        if (picture.isNull())
            return false;
    }
    // Each picture is read once, however many monitors show it; one that cannot be read fails
    // the whole change, and the root stays as it was.
    QHash<QString, SourcePicture> pictures;
    QList<Private::Area> areas;
    if (parts != nullptr) {
        for (const MonitorPart& part : *parts) {
            if (!pictures.contains(part.nativePath)) {
                SourcePicture loaded = loadPicture(part.nativePath);
                if (loaded.isNull())
                    return false;
                pictures.insert(part.nativePath, loaded);
            }
        }
        for (const MonitorPart& part : *parts)
            areas.append({part.monitor.geometry, &pictures[part.nativePath]});
        if (areas.isEmpty())
            return false;
    }
    // The record and the root are read and changed as one against other processes of ours.
    const WallpaperStateLock lock;
    if (!lock.isLocked())
        return false;
    bool ok = false;
    {
        const Deadline deadline(d->timeLimit, [this] { d->cutConnection(); });
        ok = d->change(nativePath, picture, parts != nullptr ? &areas : nullptr);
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
