#pragma once
// The real desktops that tests and benchmarks start, each headless and private to its process.

#include "tests/support/desktops/DesktopSteps.h"

#include <memory>

namespace testsupport {

std::unique_ptr<Desktop> createXfceDesktop();
std::unique_ptr<Desktop> createOpenboxDesktop(); // with trayer
std::unique_ptr<Desktop> createSwayDesktop();
std::unique_ptr<Desktop> createGnomeDesktop();
std::unique_ptr<Desktop> createKdeDesktop();
std::unique_ptr<Desktop> createLxqtDesktop(); // openbox, pcmanfm-qt, lxqt-panel
std::unique_ptr<Desktop> createLxdeDesktop(); // openbox, pcmanfm, lxpanel

// "xfce", "openbox", "sway", "gnome", "kde", "lxqt" or "lxde"; nullptr for another name.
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
    return nullptr;
}

} // namespace testsupport
