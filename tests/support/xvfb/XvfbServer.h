#pragma once
// A private X server for tests: Xvfb on a display number of its own choosing, plus the few Xlib
// queries that tests use to look at the root window. Each query opens its own short connection, so
// what it sees is what any other client of the server would see.

#include <QColor>
#include <QImage>
#include <QList>
#include <QRect>
#include <QSize>
#include <QString>
#include <QTemporaryDir>

#include <memory>
#include <optional>
#include <sys/types.h>

namespace testsupport {

class XvfbServer {
public:
    XvfbServer() = default;
    ~XvfbServer();
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    // Starts `Xvfb -displayfd <fd> -noreset -screen 0 WxHx24` and waits until it accepts clients.
    // On failure `error` says why; when Xvfb is not installed it gives the apt-get line.
    bool start(QSize size = QSize(1280, 720), QString* error = nullptr);
    // Starts Xorg with its dummy driver instead: a screen of `size` on the output DUMMY0, and
    // DUMMY1 to DUMMY15 to turn on (xrandr), monitors that every toolkit takes for real ones.
    // GTK leaves out RandR monitors that name no output, so on Xvfb's screen split with
    // `xrandr --setmonitor` its programs see one monitor; Qt 5 takes only outputs for screens.
    // `room`: the largest the screen may grow to as outputs beside DUMMY0 are turned on (`size`
    // when empty); where it is larger, the screen starts at the server's choice and DUMMY0 at
    // `size`. Runs as root only. On failure `error` says why: not installed (the apt-get line),
    // not root, or the errors in Xorg's log; a caller may then fall back to start().
    bool startWithOutputs(QSize size = QSize(1024, 768), QString* error = nullptr,
                          QSize room = QSize());
    // Ends the server (also done by the destructor).
    void stop();

    bool running() const { return m_pid > 0; }
    pid_t pid() const { return m_pid; } // to stop and resume the server (SIGSTOP, SIGCONT)
    QString displayName() const { return m_display; } // ":N"

    // Points $DISPLAY at this server until stop(), which puts the previous value back.
    void exportDisplay();

private:
    // The errors Xorg wrote to its log, while the log is there.
    QString xorgErrors() const;
    bool launch(const QString& server, const QList<QByteArray>& arguments, QString* error);

    pid_t m_pid = 0;
    std::unique_ptr<QTemporaryDir> m_files; // the configuration and log of Xorg
    QString m_display;
    std::optional<QByteArray> m_previousDisplay;
    bool m_exported = false;
};

// Root-window inspection and set-up through a fresh connection to `display`.
namespace xroot {

// A root property holding a pixmap id (_XROOTPMAP_ID, ESETROOT_PMAP_ID); empty when absent.
std::optional<unsigned long> pixmapProperty(const QString& display, const char* name);

// The size of a pixmap, or an empty optional when the id names no live pixmap.
std::optional<QSize> pixmapSize(const QString& display, unsigned long pixmap);

// The contents of a pixmap (24/32-bit TrueColor) as RGB32; null when it cannot be read.
QImage pixmapImage(const QString& display, unsigned long pixmap);

// What the root window shows, as RGB32.
QImage rootWindowImage(const QString& display);
// The same at `points` only, on black elsewhere: a few pixels instead of the whole screen, for
// reads repeated while the screen changes.
QImage rootWindowPoints(const QString& display, const QList<QPoint>& points);

// The background pixmap published as _XROOTPMAP_ID, as RGB32; null when there is none.
QImage rootPixmapImage(const QString& display);

// The screen's size.
QSize screenSize(const QString& display);

// Sets up a wallpaper as another program would: a pixmap of one colour, retained after its
// connection closes, put on the root and published in both properties. Returns its id (0 on
// failure).
unsigned long setForeignWallpaper(const QString& display, const QColor& colour);

// Maps a window as a file manager that draws the desktop does: of type
// _NET_WM_WINDOW_TYPE_DESKTOP at `rect`, with WM_CLASS `wmClass` (instance and class) and
// _NET_WM_PID `pid` (none when 0), kept after its connection closes. Returns its id (0 on
// failure); killClientOf(id) takes it away again.
unsigned long mapDesktopWindow(const QString& display, const QRect& rect, const QByteArray& wmClass,
                               qint64 pid = 0);
// The same with a window at each of `rects`, all of one client, as a file manager that draws one
// desktop window per monitor; empty on failure.
QList<unsigned long> mapDesktopWindows(const QString& display, const QList<QRect>& rects,
                                       const QByteArray& wmClass, qint64 pid = 0);

// Maps a small window whose id is `id`, as a client given the slot of a client that ended (and
// so its range of ids) may do with the id of a pixmap that went with it: a new connection makes
// windows until one gets that id, and keeps it after its connection closes. 0 when the id is not
// in the new connection's range or not free.
unsigned long mapWindowWithId(const QString& display, unsigned long id, const QRect& rect);

// The WM_CLASS instance name of a shown window of type _NET_WM_WINDOW_TYPE_DESKTOP (a file
// manager's desktop), at most three levels below the root; "" when there is none.
QString desktopWindowClass(const QString& display);

// Where the shown windows of type _NET_WM_WINDOW_TYPE_DESKTOP are on the screen, at most three
// levels below the root.
QList<QRect> desktopWindowRects(const QString& display);

// Sets up a background as an image viewer's "set as background" does: a pixmap of one colour,
// retained after its connection closes, as the root's background and named in _XSETROOT_ID only.
// Returns its id (0 on failure).
unsigned long setSetrootWallpaper(const QString& display, const QColor& colour);

// Ends the client that owns the resource `id`, as root-pixmap setters do with the previous
// ESETROOT_PMAP_ID.
void killClientOf(const QString& display, unsigned long id);

// Resizes the screen through RandR; false when the server refuses.
bool setScreenSize(const QString& display, QSize size);

// Replaces the RandR monitors by `monitors`; false when the server cannot.
bool setMonitors(const QString& display, const QList<QRect>& monitors);

// Where `window` sits on the screen once a tray has docked it (reparented and mapped); an empty
// rectangle otherwise.
QRect dockedRect(const QString& display, unsigned long window);

// How many pixels of `image` are within `tolerance` of `colour`.
int countNear(const QImage& image, const QColor& colour, int tolerance = 40);

// True when `actual` is within `tolerance` of `expected` in each channel.
bool sameColour(QRgb actual, const QColor& expected, int tolerance = 12);

} // namespace xroot

} // namespace testsupport
