#pragma once
// sway draws its own background (`output * bg`, from its configuration or at run time), and it
// draws the oldest background surface on top: a swaybg of ours would never show over it. Under
// sway the picture goes through sway's own IPC instead, and what sway showed before is recorded
// and put back, output by output, like any stored setting.

#include "platform/wallpaper/Wallpaper.h"

#include <QString>

#include <memory>

namespace platform {

// Name "sway". Talks to the IPC socket that `swaySocket` names ($SWAYSOCK); nullptr when
// nothing answers there.
std::unique_ptr<WallpaperBackend> createSwayWallpaperBackend(const QString& swaySocket);

// The command that shows `picture` with `mode` (or the colour `picture` with mode
// "solid_color") on `output` ("*", a connector's name or an output's identifier), with
// `fallback` (a colour, or "") around a picture that does not cover the output. "" when sway
// cannot be made to read one of these back unchanged.
QString swayBackgroundCommand(const QString& output, const QString& picture, const QString& mode,
                              const QString& fallback = {});

} // namespace platform
