#include "platform/wallpaper/Wallpaper.h"

#include "platform/drive/Drive.h"
#include "platform/wallpaper/Backends.h"

namespace platform {

namespace {
std::unique_ptr<WallpaperBackend>& current() {
    static std::unique_ptr<WallpaperBackend> backend;
    return backend;
}
} // namespace

WallpaperBackend& wallpaperBackend() {
    if (!current())
        current() = chooseWallpaperBackend();
    return *current();
}

void setWallpaperBackend(std::unique_ptr<WallpaperBackend> backend) {
    current() = std::move(backend);
}

bool SystemParametersInfoA(unsigned action, unsigned, const QString& path, unsigned flags) {
    if (action != SPI_SETDESKWALLPAPER)
        return false;
    return wallpaperBackend().setWallpaper(path.isEmpty() ? QString() : nativePath(path), flags);
}

} // namespace platform
