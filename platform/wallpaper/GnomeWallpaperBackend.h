#pragma once
// Desktops whose wallpaper is a GSettings key: GNOME (with Unity and Budgie), Cinnamon and MATE.

#include "platform/wallpaper/Wallpaper.h"

#include <memory>

namespace platform {

enum class GSettingsDesktop {
    Gnome,    // org.gnome.desktop.background picture-uri, picture-uri-dark
    Cinnamon, // org.cinnamon.desktop.background picture-uri
    Mate,     // org.mate.background picture-filename
};

// Names "gnome", "cinnamon", "mate". win.ini is brought in line with the user's setting at once.
std::unique_ptr<WallpaperBackend> createGSettingsWallpaperBackend(GSettingsDesktop desktop);

} // namespace platform
