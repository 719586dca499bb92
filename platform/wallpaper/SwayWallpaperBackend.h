#pragma once
// sway draws its own background (`output * bg`, from its configuration or at run time), and it
// draws the oldest background surface on top: a swaybg of ours would never show over it. Under
// sway the picture goes through sway's own IPC instead, and what sway showed before is recorded
// and put back like any stored setting.

#include "platform/wallpaper/Wallpaper.h"

#include <QString>

#include <memory>

namespace platform {

// Name "sway". Talks to the IPC socket that `swaySocket` names ($SWAYSOCK); nullptr when
// nothing answers there.
std::unique_ptr<WallpaperBackend> createSwayWallpaperBackend(const QString& swaySocket);

// The command that shows `picture` (with `mode`, or a colour with mode "solid_color") on
// `output`; "" when the path cannot be handed to sway safely (sway expands it like a shell word).
QString swayBackgroundCommand(const QString& output, const QString& picture, const QString& mode);

} // namespace platform
