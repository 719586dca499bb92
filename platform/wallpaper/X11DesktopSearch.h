#pragma once
// The search for a desktop window over the X root (a file manager drawing the desktop), which
// hides whatever is painted on the root. Internal to the X11 backend; included after Qt's headers
// (see X11Connection.h).

#include "platform/wallpaper/X11Backend.h"

#include <optional>

#include <X11/Xlib.h>

namespace platform::x11 {

// The desktop window over the root of `display`; nullopt when there is none.
std::optional<X11DesktopWindow> desktopWindowOn(Display* display);

} // namespace platform::x11
