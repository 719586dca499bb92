#pragma once
// The real desktops that tests and benchmarks start, each headless and private to its process.

#include "tests/support/desktops/DesktopSteps.h"

#include <QList>
#include <QRect>

#include <memory>

namespace testsupport {

std::unique_ptr<Desktop> createXfceDesktop();
// How the user of a bare X11 session sets a wallpaper: feh (a root pixmap that outlives it), an
// image viewer's "set as background" (the root's background and _XSETROOT_ID), ImageMagick's
// `display -window root` or `xsetroot -solid` (the root's background alone).
enum class OpenboxSetter { Feh, ImageViewer, ImageMagick, XsetrootSolid };
// With trayer.
std::unique_ptr<Desktop> createOpenboxDesktop(OpenboxSetter setter = OpenboxSetter::Feh);
// Where the user's sway shows a background: on every output, nowhere (a configuration without
// any `output bg`), or on the first of two outputs only (the user's picture goes there).
enum class SwayBackground { Everywhere, None, FirstOfTwoOutputs };
std::unique_ptr<Desktop> createSwayDesktop(SwayBackground background = SwayBackground::Everywhere);
// `twoMonitors`: a landscape and a portrait virtual monitor instead of one.
std::unique_ptr<Desktop> createGnomeDesktop(bool twoMonitors = false);
// `wayland`: kwin_wayland on a virtual output instead of kwin_x11 on Xvfb.
std::unique_ptr<Desktop> createKdeDesktop(bool wayland = false);
std::unique_ptr<Desktop> createLxqtDesktop();     // openbox, pcmanfm-qt, lxqt-panel
std::unique_ptr<Desktop> createLxdeDesktop();     // openbox, pcmanfm, lxpanel
std::unique_ptr<Desktop> createMateDesktop();     // marco, caja, mate-panel
std::unique_ptr<Desktop> createBudgieDesktop();   // budgie-wm, budgie-panel
std::unique_ptr<Desktop> createCinnamonDesktop(); // cinnamon-session, cinnamon, csd-background
// "lxqt" or "lxde" on a screen split into `monitors` (RandR monitors of ours); pcmanfm draws a
// desktop window on each.
std::unique_ptr<Desktop> createTwoMonitorDesktop(const QString& name, const QList<QRect>& monitors);

// "xfce", "openbox", "sway", "gnome", "kde", "lxqt", "lxde", "mate", "budgie", "cinnamon",
// "kde-wayland", and the variants "lxde-two-monitors", "gnome-two-monitors", "openbox-setroot",
// "openbox-display", "openbox-xsetroot", "sway-without-bg" and "sway-one-output"; nullptr for
// another name.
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
    // Two monitors side by side, neither near the whole screen. pcmanfm keeps a wallpaper for
    // each monitor and its --set-wallpaper (the user's, and ours) sets the first one's: the
    // steps look at the first only.
    if (name == QLatin1String("lxde-two-monitors"))
        return createTwoMonitorDesktop(QStringLiteral("lxde"),
                                       {QRect(0, 0, 800, 768), QRect(800, 0, 224, 768)});
    if (name == QLatin1String("gnome-two-monitors"))
        return createGnomeDesktop(true);
    if (name == QLatin1String("openbox-setroot"))
        return createOpenboxDesktop(OpenboxSetter::ImageViewer);
    if (name == QLatin1String("openbox-display"))
        return createOpenboxDesktop(OpenboxSetter::ImageMagick);
    if (name == QLatin1String("openbox-xsetroot"))
        return createOpenboxDesktop(OpenboxSetter::XsetrootSolid);
    if (name == QLatin1String("sway-without-bg"))
        return createSwayDesktop(SwayBackground::None);
    if (name == QLatin1String("sway-one-output"))
        return createSwayDesktop(SwayBackground::FirstOfTwoOutputs);
    return nullptr;
}

} // namespace testsupport
