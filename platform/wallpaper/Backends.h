#pragma once
// The wallpaper backends and the choice among them.

#include "platform/wallpaper/Wallpaper.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace platform {

// Chooses the backend for the running session (BackendChoice.cpp).
std::unique_ptr<WallpaperBackend> chooseWallpaperBackend();

// For a session without a desktop: nothing happens and nothing fails.
std::unique_ptr<WallpaperBackend> createNoWallpaperBackend();

// Bare X11: our own root pixmap on the display that $DISPLAY names (X11Backend.cpp).
std::unique_ptr<WallpaperBackend> createX11WallpaperBackend();

// What the choice looks at.
struct WallpaperSession {
    QString currentDesktop; // XDG_CURRENT_DESKTOP: a colon-separated list, any letter case
    bool wayland = false;   // WAYLAND_DISPLAY set
    bool x11 = false;       // DISPLAY set
    // Whether a name has an owner on the session bus; empty when there is no session bus.
    std::function<bool(const QString&)> busNameOwned;
    // The names (lower case) of the program whose desktop window covers the X root; empty when
    // there is none. Unset when there is no X display.
    std::function<QStringList()> desktopWindowOwner;
};

// The session this process runs in. D-Bus is asked only when a session bus is known to exist
// (its address is set, or $XDG_RUNTIME_DIR/bus is there), so nothing is ever launched for it.
WallpaperSession currentWallpaperSession();

// The name of the backend for `session`: "gnome", "cinnamon", "mate", "xfce", "kde", "lxqt",
// "lxde", "wlroots", "x11" or "none". The desktops named in XDG_CURRENT_DESKTOP come first, in
// their order; then the desktop whose window covers the X root; then the desktop whose shell
// answers on the session bus; then any Wayland session (swaybg); then X11.
QString wallpaperBackendNameFor(const WallpaperSession& session);

// The backend of that name; the "none" backend for a name it does not know.
std::unique_ptr<WallpaperBackend> createWallpaperBackend(const QString& name);

} // namespace platform
