#pragma once
// The state of one X11 backend, shared by the files that implement it: the connection
// (X11Backend.cpp), what the root holds and whether ours is up (X11RootState.cpp), the user's
// record and its restore (X11UserRecord.cpp), and the drawing (X11Drawing.cpp). Included after
// Qt's headers (see X11Connection.h).

#include "platform/wallpaper/UserWallpaperRecord.h"
#include "platform/wallpaper/X11Backend.h"
#include "platform/wallpaper/X11Picture.h"

#include <QImage>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QPoint>
#include <QRect>
#include <QRegion>
#include <QSize>
#include <QSocketNotifier>
#include <QString>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/wallpaper/X11DesktopSearch.h"
#include "platform/wallpaper/X11Properties.h"

namespace platform {

namespace x11 {

// What the root holds, as far as wallpapers go.
struct RootState {
    PixmapProperty root;     // _XROOTPMAP_ID
    PixmapProperty esetroot; // ESETROOT_PMAP_ID
    PixmapProperty xsetroot; // _XSETROOT_ID
    ShownMark mark;
};

} // namespace x11

struct X11WallpaperBackend::Private {
    using PixmapProperty = x11::PixmapProperty;
    using RootState = x11::RootState;
    using SourcePicture = x11picture::SourcePicture;

    static constexpr std::chrono::milliseconds kDefaultTimeLimit{5000};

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

    // The desktop window over the root, kept up to date from the connection's events.
    x11::DesktopWatch desktopWatch;
    // The desktop window that made the last change fail.
    std::optional<X11DesktopWindow> coveredBy;
    Handover handover;
    // The backend of a desktop that came after this one was chosen: every change goes there.
    std::unique_ptr<WallpaperBackend> handedTo;

    // The connection (X11Backend.cpp).
    ~Private();
    static void onIOErrorExit(Display*, void* self) { static_cast<Private*>(self)->lost = true; }
    // Ends a wait for a server that does not answer (from the deadline's thread).
    void cutConnection();
    void closeDisplay();
    bool openDisplay();
    // Reads what the server sent us; true when the screen changed.
    bool readEvents();
    // From the event loop: a changed screen gets our picture drawn again at its size.
    void onEvents();
    // A picture for each of some areas of the screen (a monitor each).
    struct Area {
        QRect rect;
        SourcePicture* picture = nullptr;
    };
    // Shows `picture` (or, with `areas`, each area's own picture) after recording the user's.
    bool change(const QString& nativePath, SourcePicture& picture,
                const QList<Area>* areas = nullptr);

    // What the root holds (X11RootState.cpp).
    Window root() const { return DefaultRootWindow(display); }
    QSize screenSize() const;
    std::optional<RootState> readRoot();
    bool rootNames(Pixmap pixmap);
    // The root's background pixels against `pixmap` (tiled from the root's corner, as the server
    // draws it) at a grid of points, by row; each point counts as same or not.
    struct Samples {
        QList<QPoint> same;
        QList<QPoint> different;
    };
    Samples compareWithRoot(Pixmap pixmap, QSize size);
    // The part of the screen that no window of anyone's covers.
    QRegion uncoveredRoot();
    // True when the root's background, where it shows, is `pixmap` (of `size`). Nothing of the
    // root showing counts as yes.
    bool rootLooksLike(Pixmap pixmap, QSize size);
    // True when `pixmap` is all one pixel value.
    bool isAllOf(Pixmap pixmap, unsigned long pixel);
    // True when a picture of ours (this process's or another's) is what the root shows.
    bool oursIsUp(const RootState& state);
    // Puts `pixmap` (0: the server's own background) on the root with the properties given.
    void putOnRoot(Pixmap pixmap, const PixmapProperty& rootProperty,
                   const PixmapProperty& esetrootProperty);
    // Frees our previous pixmap once something else is on the root.
    void releaseOurs();
    void releaseOwnBackground();

    // The drawing (X11Drawing.cpp).
    QList<QRect> monitors(QSize screen);
    // Draws `picture` over every monitor into a new pixmap of the screen's size; 0 on failure.
    Pixmap render(SourcePicture& picture, const QList<Area>* areas = nullptr);
    // Shows `picture`, marked as ours unless `asOurs` is false (the user's own picture, put back);
    // false (and the root untouched) when it cannot be drawn.
    // With `areas`, each area shows its own picture instead; such a root is not drawn again by
    // this backend when the screen changes (its caller knows the monitors and does it).
    bool show(SourcePicture picture, const QString& path, bool asOurs,
              const QList<Area>* areas = nullptr);
    // The pixels of `pixmap` (of `size`) as RGB32; null when they cannot be read.
    QImage readPixels(Pixmap pixmap, QSize size);
    // A new pixmap of the screen's size showing `image`, stretched to it; 0 on failure.
    Pixmap pixmapOf(const QImage& image);

    // The user's record and its restore (X11UserRecord.cpp).
    // A copy of the root's background as the server draws it, windows left out: a window of our
    // own that shows its parent's background is put over everything for the moment of the copy.
    // 0 when it cannot be made.
    Pixmap copyRootBackground();
    static QJsonValue toJson(const PixmapProperty& p);
    static PixmapProperty fromJson(const QJsonValue& v);
    // The record of the user's wallpaper on this display; nullopt when there is none.
    std::optional<QJsonObject> savedRecord() const;
    // A mark of this server's lifetime, kept on the root window, where it lasts exactly as long
    // as the server; made on first use when `make` is true.
    QString serverMark(bool make) const;
    bool saveRecord(const PixmapProperty& usersRoot, const PixmapProperty& usersEsetroot,
                    Pixmap background, Pixmap setrootBackground = 0);
    // Before a picture of ours goes up: unless one is up already (then the record holds the
    // user's), what the root shows is the user's latest choice, and is recorded.
    bool recordUsersWallpaper(const RootState& state);
    // The picture that win.ini names, when it names one.
    QString winIniWallpaper() const;
    PixmapProperty ifAlive(const PixmapProperty& p);
    bool restore();
    // The copy of the root's background that the record names lives on the connection that made
    // it, and goes with its process; its pixels are kept on disk beside the record as well, so
    // that a run that was killed leaves the next one something to put back.
    bool writeBackgroundPixels(Pixmap background);
    // A pixmap made from those pixels; 0 when there are none.
    Pixmap backgroundFromDisk();
    void removeRecord();
};

} // namespace platform
