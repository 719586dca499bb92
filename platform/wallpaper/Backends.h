#pragma once
// The wallpaper backends and the choice among them.

#include "platform/wallpaper/Wallpaper.h"

#include <memory>

namespace platform {

// Chooses the backend for the running session (BackendChoice.cpp).
std::unique_ptr<WallpaperBackend> chooseWallpaperBackend();

// For a session without a desktop: nothing happens and nothing fails.
std::unique_ptr<WallpaperBackend> createNoWallpaperBackend();

// Bare X11: our own root pixmap on the display that $DISPLAY names (X11Backend.cpp).
std::unique_ptr<WallpaperBackend> createX11WallpaperBackend();

} // namespace platform
