#include "platform/wallpaper/X11BackendPrivate.h"

#include "platform/wallpaper/X11Connection.h"

#include <X11/Xutil.h>

namespace platform {

using namespace x11;

QSize X11WallpaperBackend::Private::screenSize() const {
    const int screen = DefaultScreen(display);
    return {DisplayWidth(display, screen), DisplayHeight(display, screen)};
}

std::optional<RootState> X11WallpaperBackend::Private::readRoot() {
    ErrorTrap trap(display);
    RootState state;
    state.root = readPixmapProperty(display, root(), xrootpmap);
    state.esetroot = readPixmapProperty(display, root(), esetroot);
    state.xsetroot = readPixmapProperty(display, root(), xsetroot);
    state.mark = readShownMark(display, root(), shownMark);
    if (!trap.clean())
        return std::nullopt;
    return state;
}

bool X11WallpaperBackend::Private::rootNames(Pixmap pixmap) {
    ErrorTrap trap(display);
    const PixmapProperty current = readPixmapProperty(display, root(), xrootpmap);
    return trap.clean() && current.present && current.value == pixmap;
}

X11WallpaperBackend::Private::Samples X11WallpaperBackend::Private::compareWithRoot(Pixmap pixmap,
                                                                                    QSize size) {
    constexpr int rows = 4;
    constexpr int columns = 32;
    const QSize screen = screenSize();
    Samples samples;
    ErrorTrap trap(display);
    for (int row = 0; row < rows; ++row) {
        const int y = (2 * row + 1) * screen.height() / (2 * rows);
        XImage* shown =
            XGetImage(display, root(), 0, y, unsigned(screen.width()), 1, AllPlanes, ZPixmap);
        XImage* drawn = XGetImage(display, pixmap, 0, y % size.height(), unsigned(size.width()), 1,
                                  AllPlanes, ZPixmap);
        if (shown != nullptr && drawn != nullptr) {
            for (int column = 0; column < columns; ++column) {
                const int x = (2 * column + 1) * screen.width() / (2 * columns);
                const bool same = XGetPixel(shown, x, 0) == XGetPixel(drawn, x % size.width(), 0);
                (same ? samples.same : samples.different).append(QPoint(x, y));
            }
        }
        if (shown != nullptr)
            XDestroyImage(shown);
        if (drawn != nullptr)
            XDestroyImage(drawn);
    }
    if (!trap.clean())
        return {};
    return samples;
}

QRegion X11WallpaperBackend::Private::uncoveredRoot() {
    QRegion visible(QRect(QPoint(0, 0), screenSize()));
    ErrorTrap trap(display);
    Window rootReturn = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (XQueryTree(display, root(), &rootReturn, &parent, &children, &count) != 0) {
        for (unsigned i = 0; i < count; ++i) {
            XWindowAttributes attributes;
            if (XGetWindowAttributes(display, children[i], &attributes) != 0 &&
                attributes.map_state == IsViewable)
                visible -= QRect(attributes.x, attributes.y,
                                 attributes.width + 2 * attributes.border_width,
                                 attributes.height + 2 * attributes.border_width);
        }
        if (children != nullptr)
            XFree(children);
    }
    return visible;
}

bool X11WallpaperBackend::Private::rootLooksLike(Pixmap pixmap, QSize size) {
    const Samples samples = compareWithRoot(pixmap, size);
    const auto mostly = [](qsizetype same, qsizetype all) {
        // A window mapped or moved meanwhile may spoil a few samples.
        return all == 0 || same * 10 >= all * 9;
    };
    const qsizetype all = samples.same.size() + samples.different.size();
    if (all > 0 && mostly(samples.same.size(), all))
        return true;
    // Points that windows cover say nothing about the background: only those that show it
    // count (asked only now, as it costs a request for each window).
    const QRegion uncovered = uncoveredRoot();
    qsizetype same = 0;
    qsizetype shown = 0;
    for (const QPoint& point : samples.same) {
        if (uncovered.contains(point)) {
            ++same;
            ++shown;
        }
    }
    for (const QPoint& point : samples.different)
        shown += uncovered.contains(point) ? 1 : 0;
    return mostly(same, shown);
}

bool X11WallpaperBackend::Private::isAllOf(Pixmap pixmap, unsigned long pixel) {
    ErrorTrap trap(display);
    const QSize screen = screenSize();
    bool uniform = true;
    for (int row = 0; row < 4 && uniform; ++row) {
        XImage* line = XGetImage(display, pixmap, 0, (2 * row + 1) * screen.height() / 8,
                                 unsigned(screen.width()), 1, AllPlanes, ZPixmap);
        if (line == nullptr)
            return false;
        for (int x = 0; x < screen.width() && uniform; x += 7)
            uniform = XGetPixel(line, x, 0) == pixel;
        XDestroyImage(line);
    }
    return trap.clean() && uniform;
}

bool X11WallpaperBackend::Private::oursIsUp(const RootState& state) {
    if (!state.mark.present || !state.root.present || state.root.value != state.mark.pixmap)
        return false;
    // Set since by a setter of the root's background alone.
    if (!(state.xsetroot == state.mark.xsetroot))
        return false;
    // Freed with a run of ours that was killed: the root still shows it, and its id may be
    // handed to a pixmap of anyone's next.
    const std::optional<QSize> size = pixmapSize(display, state.mark.pixmap);
    if (!size)
        return true;
    // Only the background pixel changed (xsetroot -solid on a true-colour screen sets no
    // property at all).
    return rootLooksLike(state.mark.pixmap, *size);
}

void X11WallpaperBackend::Private::putOnRoot(Pixmap pixmap, const PixmapProperty& rootProperty,
                                             const PixmapProperty& esetrootProperty) {
    XSetWindowBackgroundPixmap(display, root(), pixmap);
    XClearWindow(display, root());
    writePixmapProperty(display, root(), xrootpmap, rootProperty);
    writePixmapProperty(display, root(), esetroot, esetrootProperty);
}

void X11WallpaperBackend::Private::releaseOurs() {
    if (ours != 0) {
        ErrorTrap trap(display);
        XFreePixmap(display, ours);
    }
    ours = 0;
}

void X11WallpaperBackend::Private::releaseOwnBackground() {
    if (ownBackground != 0) {
        ErrorTrap trap(display);
        XFreePixmap(display, ownBackground);
    }
    ownBackground = 0;
}

} // namespace platform
