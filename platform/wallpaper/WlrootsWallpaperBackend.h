#pragma once
// wlroots compositors (sway, Hyprland, river, Wayfire, labwc...): the picture is drawn by a swaybg
// of our own on the background layer. Nothing of the user's is stored, so nothing needs putting
// back: ending our swaybg shows the user's own background again.

#include "platform/wallpaper/Wallpaper.h"

#include <memory>

namespace platform {

// Name "wlroots". swaybg is looked up on PATH at every change. Under sway ($SWAYSOCK answers),
// the sway backend instead.
std::unique_ptr<WallpaperBackend> createWlrootsWallpaperBackend();

} // namespace platform
