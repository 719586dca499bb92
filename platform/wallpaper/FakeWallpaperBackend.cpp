#include "platform/wallpaper/FakeWallpaperBackend.h"

namespace platform {

bool FakeWallpaperBackend::setWallpaper(const QString& nativePath, unsigned flags) {
    if (calls != nullptr)
        calls->append({nativePath, flags});
    return true;
}

void installFakeWallpaperBackend(QList<FakeWallpaperBackend::Call>* calls) {
    auto backend = std::make_unique<FakeWallpaperBackend>();
    backend->calls = calls;
    setWallpaperBackend(std::move(backend));
}

} // namespace platform
