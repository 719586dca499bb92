/*
 * Test backend that always reports success and appends each request to a caller-owned list. It
 * shows a picture per monitor only when monitorWallpapers is set.
 */
#include "platform/wallpaper/FakeWallpaperBackend.h"

namespace platform {

bool FakeWallpaperBackend::setWallpaper(const QString& nativePath, unsigned flags) {
    // A null list only skips the recording; the call still succeeds.
    if (calls != nullptr)
        calls->append({nativePath, flags, {}});
    return true;
}

bool FakeWallpaperBackend::setMonitorWallpapers(const QList<MonitorPart>& parts, unsigned flags) {
    // Refuses without recording, as a backend without per-monitor support would.
    if (!monitorWallpapers)
        return false;
    Call call{QString(), flags, {}};
    for (const MonitorPart& part : parts)
        call.parts.insert(part.monitor.key, part.nativePath);
    if (calls != nullptr)
        calls->append(call);
    return true;
}

void installFakeWallpaperBackend(QList<FakeWallpaperBackend::Call>* calls, bool monitorWallpapers) {
    auto backend = std::make_unique<FakeWallpaperBackend>();
    backend->calls = calls;
    backend->monitorWallpapers = monitorWallpapers;
    setWallpaperBackend(std::move(backend));
}

} // namespace platform
