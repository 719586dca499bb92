#pragma once
// A desktop's own way to a picture on screen, driven from this process as a running program of
// the user's drives it: one client of the desktop's settings or of its IPC, opened once and kept,
// with no tool started per picture. What the desktop benchmark measures ours against.

#include "tests/support/desktops/DesktopSteps.h"

#include <memory>

namespace testsupport {

class OwnWallpaper {
public:
    virtual ~OwnWallpaper() = default;
    // Hands `picture` to the desktop and returns once the desktop has taken it (the answer to the
    // call, the settings written), not once it is on screen.
    virtual bool show(const QString& picture, QString* error) = 0;
};

// For a started `desktop`; nullptr, with the reason in `error`, when it has no client here.
std::unique_ptr<OwnWallpaper> createOwnWallpaper(Desktop& desktop, QString* error);

// GSettings through GIO in this process (schema org.gnome.desktop.background or
// org.mate.background); the session bus must be the desktop's before the first call.
std::unique_ptr<OwnWallpaper> createGSettingsWallpaper(const char* schema, const char* key,
                                                       bool asUri, QString* error);

} // namespace testsupport
