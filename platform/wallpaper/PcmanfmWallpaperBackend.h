#pragma once
// LXQt and LXDE: their file managers draw the desktop (pcmanfm-qt, pcmanfm) in a window of their
// own over the X root, and show the picture that their per-profile settings file names. A picture
// goes to the running desktop through the file manager's own --set-wallpaper, which stores it.

#include "platform/wallpaper/Wallpaper.h"

#include <QString>
#include <QStringList>

#include <memory>

namespace platform {

enum class PcmanfmDesktop { Lxqt, Lxde };

// Name "lxqt" or "lxde". win.ini is brought in line with the user's setting at once.
std::unique_ptr<WallpaperBackend> createPcmanfmWallpaperBackend(PcmanfmDesktop desktop);

// The settings profile named on a file manager's command line (--profile=NAME, --profile NAME,
// -p NAME, -pNAME); "" when none is named.
QString pcmanfmProfileFrom(const QStringList& arguments);

} // namespace platform
