#pragma once
// The search for a desktop window over the X root (a file manager drawing the desktop), which
// hides whatever is painted on the root. Internal to the X11 backend; included after Qt's headers
// (see X11Connection.h).

#include "platform/wallpaper/X11Backend.h"

#include <QRegion>

#include <optional>
#include <vector>

#include <X11/Xlib.h>

namespace platform::x11 {

// The desktop window over the root of `display`; nullopt when there is none.
std::optional<X11DesktopWindow> desktopWindowOn(Display* display);

// The shown desktop windows of one program and what of the screen they cover.
struct DesktopGroup {
    X11DesktopWindow first;
    QRegion shown;
};

// The desktop window of one connection kept between changes. Looking for it asks the server
// about every window down to the clients in their frames, a round trip each; done once, it is
// done again only after the server told of a window made, mapped, moved or gone, or of a change
// in the window manager's list of clients. Which monitors the windows cover is asked each time.
class DesktopWatch {
public:
    // Asks the server for the root's events that tell of such changes, and forgets what was found.
    void watch(Display* display);
    // Each event read from the connection; one that may change the answer makes the next look
    // search again.
    void onEvent(const XEvent& event);
    // The screen changed size: the next look searches again.
    void forget() { m_groups.reset(); }
    // The desktop window over the root as of the events read so far; nullopt when there is none.
    std::optional<X11DesktopWindow> desktopWindow(Display* display);

private:
    std::optional<std::vector<DesktopGroup>> m_groups; // nullopt: to be searched
    Atom m_clientList = 0;
    Atom m_stackingList = 0;
};

} // namespace platform::x11
