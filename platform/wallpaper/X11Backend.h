#pragma once
// The wallpaper of a bare X11 session: the root window's background pixmap, drawn by us and
// published through _XROOTPMAP_ID / ESETROOT_PMAP_ID so that compositors and pseudo-transparent
// programs see it.

#include "platform/wallpaper/Wallpaper.h"

#include <chrono>
#include <memory>

namespace platform {

class X11WallpaperBackend final : public WallpaperBackend {
public:
    X11WallpaperBackend();
    ~X11WallpaperBackend() override;
    X11WallpaperBackend(const X11WallpaperBackend&) = delete;
    X11WallpaperBackend& operator=(const X11WallpaperBackend&) = delete;

    QString name() const override { return QStringLiteral("x11"); }
    bool setWallpaper(const QString& nativePath, unsigned flags) override;

    // How long the X server may take over one change before the change fails: a server that hangs
    // without closing the connection must not freeze the caller. Five seconds unless set.
    void setTimeLimit(std::chrono::milliseconds limit);

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace platform
