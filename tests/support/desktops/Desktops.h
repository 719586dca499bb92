#pragma once
// The real desktops that tests and benchmarks start, each headless and private to its process.

#include "tests/support/desktops/DesktopSteps.h"

#include <memory>

namespace testsupport {

std::unique_ptr<Desktop> createXfceDesktop();
// With trayer; `setroot`: the user's wallpaper set as an image viewer's "set as background" sets
// it (the root's background and _XSETROOT_ID), instead of by feh.
std::unique_ptr<Desktop> createOpenboxDesktop(bool setroot = false);
// Where the user's sway shows a background: on every output, nowhere (a configuration without
// any `output bg`), or on the first of two outputs only (the user's picture goes there).
enum class SwayBackground { Everywhere, None, FirstOfTwoOutputs };
std::unique_ptr<Desktop> createSwayDesktop(SwayBackground background = SwayBackground::Everywhere);
std::unique_ptr<Desktop> createGnomeDesktop();
// `wayland`: kwin_wayland on a virtual output instead of kwin_x11 on Xvfb.
std::unique_ptr<Desktop> createKdeDesktop(bool wayland = false);
std::unique_ptr<Desktop> createLxqtDesktop();     // openbox, pcmanfm-qt, lxqt-panel
std::unique_ptr<Desktop> createLxdeDesktop();     // openbox, pcmanfm, lxpanel
std::unique_ptr<Desktop> createMateDesktop();     // marco, caja, mate-panel
std::unique_ptr<Desktop> createBudgieDesktop();   // budgie-wm, budgie-panel
std::unique_ptr<Desktop> createCinnamonDesktop(); // cinnamon-session, cinnamon, csd-background

// "xfce", "openbox", "sway", "gnome", "kde", "lxqt", "lxde", "mate", "budgie", "cinnamon",
// "kde-wayland", and the variants "openbox-setroot", "sway-without-bg" and "sway-one-output";
// nullptr for another name.
inline std::unique_ptr<Desktop> createDesktop(const QString& name) {
    if (name == QLatin1String("xfce"))
        return createXfceDesktop();
    if (name == QLatin1String("openbox"))
        return createOpenboxDesktop();
    if (name == QLatin1String("sway"))
        return createSwayDesktop();
    if (name == QLatin1String("gnome"))
        return createGnomeDesktop();
    if (name == QLatin1String("kde"))
        return createKdeDesktop();
    if (name == QLatin1String("lxqt"))
        return createLxqtDesktop();
    if (name == QLatin1String("lxde"))
        return createLxdeDesktop();
    if (name == QLatin1String("mate"))
        return createMateDesktop();
    if (name == QLatin1String("budgie"))
        return createBudgieDesktop();
    if (name == QLatin1String("cinnamon"))
        return createCinnamonDesktop();
    if (name == QLatin1String("kde-wayland"))
        return createKdeDesktop(true);
    if (name == QLatin1String("openbox-setroot"))
        return createOpenboxDesktop(true);
    if (name == QLatin1String("sway-without-bg"))
        return createSwayDesktop(SwayBackground::None);
    if (name == QLatin1String("sway-one-output"))
        return createSwayDesktop(SwayBackground::FirstOfTwoOutputs);
    return nullptr;
}

} // namespace testsupport
