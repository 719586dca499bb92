#pragma once
// XFCE: every .../last-image under /backdrop of the xfconf channel xfce4-desktop, over D-Bus.

#include "platform/wallpaper/Wallpaper.h"

#include <memory>

namespace platform {

// Name "xfce". win.ini is brought in line with the user's setting at once.
std::unique_ptr<WallpaperBackend> createXfceWallpaperBackend();

} // namespace platform
