#pragma once
// The wallpaper of a bare X11 session: the root window's background pixmap, drawn by us and
// published through _XROOTPMAP_ID / ESETROOT_PMAP_ID so that compositors and pseudo-transparent
// programs see it.

#include "platform/wallpaper/Wallpaper.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace platform {

// A window that draws a desktop over the root (_NET_WM_WINDOW_TYPE_DESKTOP, shown, covering most
// of the screen): whatever is painted on the root beneath it is not seen.
struct X11DesktopWindow {
    unsigned long window = 0;
    qint64 pid = 0;     // _NET_WM_PID; 0 when the window does not tell
    QString program;    // the name of that process, when it runs on this machine
    QString wmInstance; // WM_CLASS
    QString wmClass;

    // Who owns it, for a message: "pcmanfm-qt (process 1234, WM_CLASS pcmanfm-qt/Pcmanfm-qt)".
    QString owner() const;
    // The names it goes by, in lower case: the program's, then WM_CLASS's.
    QStringList names() const;
};

// The desktop window on the display that $DISPLAY names; nullopt when there is none, or no display
// answers within `limit`.
std::optional<X11DesktopWindow>
findX11DesktopWindow(std::chrono::milliseconds limit = std::chrono::milliseconds(2000));

class X11WallpaperBackend final : public WallpaperBackend {
public:
    X11WallpaperBackend();
    ~X11WallpaperBackend() override;
    X11WallpaperBackend(const X11WallpaperBackend&) = delete;
    X11WallpaperBackend& operator=(const X11WallpaperBackend&) = delete;

    // "x11"; once handed over (setHandover), the name of the backend that took over.
    QString name() const override;
    // A picture fails, with a line on standard error naming its owner, while a desktop window
    // covers the root: painted beneath it, the picture would not be seen.
    bool setWallpaper(const QString& nativePath, unsigned flags) override;
    // One root picture, each monitor's part drawn from its own picture.
    bool supportsMonitorWallpapers() const override;
    bool setMonitorWallpapers(const QList<MonitorPart>& parts, unsigned flags) override;

    // A desktop may map its window over the root after this backend was chosen (both started
    // with the session, the desktop later). When a change finds one, `handover` may give the
    // backend of that desktop: the user's own background goes back on the root, and that change
    // and every later one go to the desktop's backend. Without it, or when it gives none, the
    // change fails.
    using Handover = std::function<std::unique_ptr<WallpaperBackend>(const X11DesktopWindow&)>;
    void setHandover(Handover handover);

    // How long the X server may take over one change before the change fails: a server that hangs
    // without closing the connection must not freeze the caller. Five seconds unless set.
    void setTimeLimit(std::chrono::milliseconds limit);

private:
    // Shows `nativePath` on every monitor, or with `parts`, each monitor's own picture.
    bool changeRoot(const QString& nativePath, const QList<MonitorPart>* parts = nullptr);
    // After a change failed: a desktop window that covers the root takes the changes from here on.
    bool handOver();

    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace platform
