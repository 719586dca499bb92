#include "platform/drive/Drive.h"
#include "platform/profile/Profile.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QUuid>

// Xlib's macros (None, Bool, Status...) would collide with Qt's names: it comes last.
#include "platform/wallpaper/X11BackendPrivate.h"
#include "platform/wallpaper/X11Connection.h"

#include <X11/Xatom.h>

namespace platform {

using namespace x11;
using x11picture::loadPicture;

namespace {

const QString kPixelsSuffix = QStringLiteral("-background.png");

} // namespace

Pixmap X11WallpaperBackend::Private::copyRootBackground() {
    const QSize screen = screenSize();
    const int depth = DefaultDepth(display, DefaultScreen(display));
    ErrorTrap trap(display);
    XSetWindowAttributes attributes{};
    attributes.background_pixmap = ParentRelative;
    attributes.override_redirect = True;
    const Window window =
        XCreateWindow(display, root(), 0, 0, unsigned(screen.width()), unsigned(screen.height()), 0,
                      CopyFromParent, InputOutput, CopyFromParent,
                      CWBackPixmap | CWOverrideRedirect, &attributes);
    XMapRaised(display, window);
    const Pixmap copy = XCreatePixmap(display, root(), unsigned(screen.width()),
                                      unsigned(screen.height()), unsigned(depth));
    XGCValues values{};
    values.graphics_exposures = False;
    GC gc = XCreateGC(display, copy, GCGraphicsExposures, &values);
    XCopyArea(display, window, copy, gc, 0, 0, unsigned(screen.width()), unsigned(screen.height()),
              0, 0);
    XFreeGC(display, gc);
    XDestroyWindow(display, window);
    if (!trap.clean()) {
        trap.reset();
        XFreePixmap(display, copy);
        return 0;
    }
    return copy;
}

QJsonValue X11WallpaperBackend::Private::toJson(const PixmapProperty& p) {
    return p.present ? QJsonValue(double(p.value)) : QJsonValue();
}

PixmapProperty X11WallpaperBackend::Private::fromJson(const QJsonValue& v) {
    return v.isDouble() ? PixmapProperty{true, Pixmap(v.toDouble())} : PixmapProperty{};
}

std::optional<QJsonObject> X11WallpaperBackend::Private::savedRecord() const {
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

QString X11WallpaperBackend::Private::serverMark(bool make) const {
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

bool X11WallpaperBackend::Private::saveRecord(const PixmapProperty& usersRoot,
                                              const PixmapProperty& usersEsetroot,
                                              Pixmap background, Pixmap setrootBackground) {
    QJsonObject saved;
    saved.insert(QLatin1String("display"), QString::fromLocal8Bit(DisplayString(display)));
    saved.insert(QLatin1String("server"), serverMark(true));
    saved.insert(QLatin1String("root"), toJson(usersRoot));
    saved.insert(QLatin1String("esetroot"), toJson(usersEsetroot));
    saved.insert(QLatin1String("background"), toJson({background != 0, background}));
    saved.insert(QLatin1String("setroot"), toJson({setrootBackground != 0, setrootBackground}));
    QJsonObject record;
    record.insert(QLatin1String("setting"), saved);
    // The pixels first: a record that names a background always has them.
    if (background != 0 ? !writeBackgroundPixels(background)
                        : !QFile::remove(diskRecord.besidePath(kPixelsSuffix)) &&
                              QFile::exists(diskRecord.besidePath(kPixelsSuffix)))
        return false;
    return diskRecord.replace(record);
}

bool X11WallpaperBackend::Private::recordUsersWallpaper(const RootState& state) {
    if (oursIsUp(state)) {
        if (savedRecord())
            return true;
        // The record was lost: nothing to put back but win.ini's picture.
        return saveRecord({}, {}, 0);
    }
    // Properties that name a pixmap of ours are not the user's: it is freed with us.
    const auto usersOnly = [&](const PixmapProperty& p) {
        const bool ourPixmap = p.present && ((state.mark.present && p.value == state.mark.pixmap) ||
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
    // Asked once: each look at the root's pixels costs eight round trips.
    const bool usersShown = usersSize && rootLooksLike(usersRoot.value, *usersSize);
    if (!usersShown && setrootSize && setrootSize->width() > 1 && setrootSize->height() > 1 &&
        rootLooksLike(setroot.value, *setrootSize)) {
        releaseOwnBackground();
        return saveRecord(usersRoot, usersEsetroot, 0, setroot.value);
    }
    if (!usersShown) {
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

QString X11WallpaperBackend::Private::winIniWallpaper() const {
    const QString value =
        GetPrivateProfileStringA(QStringLiteral("Desktop"), QStringLiteral("wallpaper"), QString(),
                                 1024, nativePath(QStringLiteral("c:\\windows\\win.ini")));
    if (value.isEmpty() || value == QStringLiteral("(None)"))
        return {};
    return nativePath(value);
}

PixmapProperty X11WallpaperBackend::Private::ifAlive(const PixmapProperty& p) {
    return p.present && pixmapIsAlive(display, p.value) ? p : PixmapProperty{};
}

bool X11WallpaperBackend::Private::restore() {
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
        removeRecord();
        return !lost;
    }
    const std::optional<QJsonObject> saved = savedRecord();
    const PixmapProperty usersRoot =
        saved ? ifAlive(fromJson(saved->value(QLatin1String("root")))) : PixmapProperty{};
    const PixmapProperty usersEsetroot =
        saved ? ifAlive(fromJson(saved->value(QLatin1String("esetroot")))) : PixmapProperty{};
    // Our copy of the user's background, when this connection made it; else its pixels from
    // disk (the run that made it ended, and an id of a pixmap freed with it may name anything
    // by now).
    const PixmapProperty recorded =
        saved ? fromJson(saved->value(QLatin1String("background"))) : PixmapProperty{};
    Pixmap fromDisk = 0;
    PixmapProperty background;
    if (recorded.present && ownBackground != 0 && recorded.value == ownBackground) {
        background = recorded;
    } else if (recorded.present) {
        fromDisk = backgroundFromDisk();
        background = fromDisk != 0 ? PixmapProperty{true, fromDisk} : PixmapProperty{};
    }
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
        // The root holds its background for as long as it shows it.
        if (fromDisk != 0)
            XFreePixmap(display, fromDisk);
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
        removeRecord();
    return !lost;
}

bool X11WallpaperBackend::Private::writeBackgroundPixels(Pixmap background) {
    const QImage pixels = readPixels(background, screenSize());
    if (pixels.isNull())
        return false;
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // Light compression: a plain colour becomes a few bytes, a photograph is written quickly.
    if (!pixels.save(&buffer, "PNG", 80))
        return false;
    return diskRecord.writeBeside(kPixelsSuffix, bytes);
}

Pixmap X11WallpaperBackend::Private::backgroundFromDisk() {
    QImageReader reader(diskRecord.besidePath(kPixelsSuffix), "png");
    // Written by us at the screen's size then; a file far larger is not ours.
    const QSize size = reader.size();
    const QSize screen = screenSize();
    if (!size.isValid() ||
        qint64(size.width()) * size.height() > 4 * qint64(screen.width()) * screen.height())
        return 0;
    const QImage pixels = reader.read();
    return pixels.isNull() ? 0 : pixmapOf(pixels);
}

void X11WallpaperBackend::Private::removeRecord() {
    diskRecord.remove();
    QFile::remove(diskRecord.besidePath(kPixelsSuffix));
}

} // namespace platform
