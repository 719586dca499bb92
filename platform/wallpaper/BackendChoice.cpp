#include "platform/wallpaper/Backends.h"

namespace platform {

namespace {
class NoWallpaperBackend : public WallpaperBackend {
public:
    QString name() const override { return QStringLiteral("none"); }
    bool setWallpaper(const QString&, unsigned) override { return true; }
};
} // namespace

std::unique_ptr<WallpaperBackend> createNoWallpaperBackend() {
    return std::make_unique<NoWallpaperBackend>();
}

std::unique_ptr<WallpaperBackend> chooseWallpaperBackend() {
    return createNoWallpaperBackend();
}

} // namespace platform
