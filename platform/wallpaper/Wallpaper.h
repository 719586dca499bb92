#pragma once
// The desktop wallpaper: SystemParametersInfoA with SPI_SETDESKWALLPAPER over one backend per kind
// of desktop, chosen from the running session.

#include "platform/monitors/Monitors.h"

#include <QHash>
#include <QList>
#include <QString>

#include <memory>

namespace platform {

constexpr unsigned SPI_SETDESKWALLPAPER = 20;
constexpr unsigned SPIF_UPDATEINIFILE = 0x01;
constexpr unsigned SPIF_SENDWININICHANGE = 0x02;

// With SPI_SETDESKWALLPAPER: shows the bitmap at `path` (DOS or native form) as the wallpaper.
// Flags 0 leave the user's stored setting alone where the desktop allows it. An empty path shows
// the user's own wallpaper again. Other actions are not supported and return false.
bool SystemParametersInfoA(unsigned action, unsigned param, const QString& path, unsigned flags);

class WallpaperBackend {
public:
    virtual ~WallpaperBackend() = default;
    virtual QString name() const = 0;
    // `nativePath` is the picture's native path; empty means: show the user's own wallpaper again.
    virtual bool setWallpaper(const QString& nativePath, unsigned flags) = 0;

    // Whether this desktop can show a picture of its own on each monitor.
    virtual bool supportsMonitorWallpapers() const { return false; }
    // Shows each monitor's picture on it, with the rules of setWallpaper (the user's setting is
    // recorded before the first change; an empty path afterwards puts it back on every monitor).
    // `parts` holds every monitor of the layout now. False when it could not be done.
    struct MonitorPart {
        MonitorInfo monitor;
        QString nativePath;
    };
    virtual bool setMonitorWallpapers(const QList<MonitorPart>& parts, unsigned flags) {
        (void)parts;
        (void)flags;
        return false;
    }
};

// Pictures of their own for some monitors, by monitor key in any letter case (native or DOS-form
// paths); the other
// monitors show what SystemParametersInfoA installs. Shown again at once when the wallpaper is
// ours now (not the user's own); an empty map goes back to one picture for all. Where the
// desktop cannot show one picture per monitor, every monitor shows the installed one, as before.
// A picture rewritten under the same name is shown again when given again. With `show` false
// nothing is shown now (the program ends, and puts the user's wallpaper back next).
// False when a change that was due to be shown failed.
bool setMonitorPictures(const QHash<QString, QString>& picturesByMonitor, bool show = true);
QHash<QString, QString> monitorPictures();

// The backend in use; chosen on first use.
WallpaperBackend& wallpaperBackend();

// Replaces the backend in use (tests); nullptr makes the next use choose again.
void setWallpaperBackend(std::unique_ptr<WallpaperBackend> backend);

} // namespace platform
