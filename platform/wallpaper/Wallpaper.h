#pragma once
// The desktop wallpaper: SystemParametersInfoA with SPI_SETDESKWALLPAPER over one backend per kind
// of desktop, chosen from the running session.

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
};

// The backend in use; chosen on first use.
WallpaperBackend& wallpaperBackend();

// Replaces the backend in use (tests); nullptr makes the next use choose again.
void setWallpaperBackend(std::unique_ptr<WallpaperBackend> backend);

} // namespace platform
