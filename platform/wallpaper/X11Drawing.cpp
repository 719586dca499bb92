/*
 * Draws wallpapers into server pixmaps of the screen's size and reads pixmaps back into images for
 * the X11 backend. putImage sends a Format_RGB32 image into a drawable, passing its bytes straight
 * through when the default visual already has that layout and otherwise packing each pixel into
 * the visual's masks; readPixels does the reverse with the same shift and width helpers. render
 * builds one pixmap per call from the fill-cropped picture of each monitor or given area, painting
 * black where no area falls, and show puts that pixmap on the root and stores it in ours. Server
 * calls run under an ErrorTrap, and on any error the new pixmap is freed and 0 returned.
 */
#include "platform/wallpaper/X11BackendPrivate.h"

#include "platform/wallpaper/X11Connection.h"

#include <algorithm>

#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>

namespace platform {

using namespace x11;
using x11picture::fillCrop;

namespace {

// The pixel layout of a visual that takes QImage::Format_RGB32 as it is.
bool isXrgb32(Display* display, Visual* visual, int depth) {
    // Only TrueColor with 8-bit masks at red 16, green 8 and blue 0 matches the 0xffRRGGBB words
    // of Format_RGB32; anything else takes the slow path below.
    if (visual->c_class != TrueColor || (depth != 24 && depth != 32) ||
        visual->red_mask != 0xff0000 || visual->green_mask != 0xff00 || visual->blue_mask != 0xff)
        return false;
    // The depth's pixmap format decides how pixels are stored: a depth-24 visual stored in 24 bits
    // per pixel would not match QImage's 32-bit words. A depth missing from the list leaves ok
    // false, and if the depth appears more than once the last entry wins.
    int count = 0;
    XPixmapFormatValues* formats = XListPixmapFormats(display, &count);
    bool ok = false;
    for (int i = 0; i < count; ++i)
        if (formats[i].depth == depth)
            ok = formats[i].bits_per_pixel == 32;
    if (formats != nullptr)
        XFree(formats);
    return ok;
}

// Index of the lowest set bit, e.g. 0xf800 gives 11; a zero mask gives 0.
int maskShift(unsigned long mask) {
    int shift = 0;
    while (mask != 0 && (mask & 1) == 0) {
        mask >>= 1;
        ++shift;
    }
    return shift;
}

// Length of the run of set bits starting at the lowest one: 0xf800 shifts down to 0x1f and gives
// 5.
int maskBits(unsigned long mask) {
    mask >>= maskShift(mask);
    int bits = 0;
    while ((mask & 1) != 0) {
        mask >>= 1;
        ++bits;
    }
    return bits;
}

// Sends `image` (Format_RGB32) into `drawable` at (x, y).
bool putImage(Display* display, Drawable drawable, GC gc, Visual* visual, int depth,
              const QImage& image, int x, int y) {
    if (image.isNull())
        return false;
    // Fast path: Xlib reads the QImage's rows in place, using its bytesPerLine as the stride, with
    // no copy.
    if (isXrgb32(display, visual, depth)) {
        XImage* ximage = XCreateImage(
            display, visual, unsigned(depth), ZPixmap, 0,
            const_cast<char*>(reinterpret_cast<const char*>(image.bits())), unsigned(image.width()),
            unsigned(image.height()), 32, int(image.bytesPerLine()));
        if (ximage == nullptr)
            return false;
        // Our pixels are in host order; Xlib swaps them if the server wants the other one.
        ximage->byte_order = Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? LSBFirst : MSBFirst;
        XPutImage(display, drawable, gc, ximage, 0, 0, x, y, unsigned(image.width()),
                  unsigned(image.height()));
        // Without this, XDestroyImage would free the QImage's buffer.
        ximage->data = nullptr; // the QImage owns the pixels
        XDestroyImage(ximage);
        return true;
    }
    // Any other true-colour layout (16-bit screens, odd masks): pixel by pixel.
    if (visual->c_class != TrueColor && visual->c_class != DirectColor)
        return false;
    // With null data and 0 bytes per line, XCreateImage works out the stride from the width, depth
    // and 32-bit padding; the buffer is then allocated to match.
    XImage* ximage = XCreateImage(display, visual, unsigned(depth), ZPixmap, 0, nullptr,
                                  unsigned(image.width()), unsigned(image.height()), 32, 0);
    if (ximage == nullptr)
        return false;
    ximage->data = static_cast<char*>(malloc(size_t(ximage->bytes_per_line) * image.height()));
    if (ximage->data == nullptr) {
        XDestroyImage(ximage);
        return false;
    }
    const unsigned long masks[3] = {visual->red_mask, visual->green_mask, visual->blue_mask};
    int shifts[3];
    int bits[3];
    for (int c = 0; c < 3; ++c) {
        shifts[c] = maskShift(masks[c]);
        bits[c] = maskBits(masks[c]);
    }
    for (int row = 0; row < image.height(); ++row) {
        const QRgb* line = reinterpret_cast<const QRgb*>(image.constScanLine(row));
        for (int column = 0; column < image.width(); ++column) {
            const int channel[3] = {qRed(line[column]), qGreen(line[column]), qBlue(line[column])};
            unsigned long pixel = 0;
            for (int c = 0; c < 3; ++c)
                pixel |= ((unsigned long)(channel[c]) >> (8 - std::min(bits[c], 8))) << shifts[c];
            XPutPixel(ximage, column, row, pixel);
        }
    }
    XPutImage(display, drawable, gc, ximage, 0, 0, x, y, unsigned(image.width()),
              unsigned(image.height()));
    // This buffer came from malloc, so XDestroyImage frees it together with the image.
    XDestroyImage(ximage);
    return true;
}

} // namespace

QImage X11WallpaperBackend::Private::readPixels(Pixmap pixmap, QSize size) {
    Visual* visual = DefaultVisual(display, DefaultScreen(display));
    if (visual->c_class != TrueColor && visual->c_class != DirectColor)
        return {};
    // Errors raised by XGetImage are checked with trap.clean(); an error or a null image gives an
    // empty QImage.
    ErrorTrap trap(display);
    XImage* ximage = XGetImage(display, pixmap, 0, 0, unsigned(size.width()),
                               unsigned(size.height()), AllPlanes, ZPixmap);
    if (!trap.clean() || ximage == nullptr) {
        if (ximage != nullptr)
            XDestroyImage(ximage);
        return {};
    }
    QImage image(size, QImage::Format_RGB32);
    if (image.isNull()) {
        XDestroyImage(ximage);
        return {};
    }
    const unsigned long masks[3] = {visual->red_mask, visual->green_mask, visual->blue_mask};
    int shifts[3];
    int bits[3];
    for (int c = 0; c < 3; ++c) {
        shifts[c] = maskShift(masks[c]);
        bits[c] = maskBits(masks[c]);
    }
    const auto channel = [&](unsigned long pixel, int c) {
        const unsigned long value = (pixel & masks[c]) >> shifts[c];
        const int width = std::clamp(bits[c], 1, 8);
        // Widened to eight bits with its top bits repeated below, so that full is 255.
        return int((value << (8 - width)) | (value >> std::max(0, 2 * width - 8)));
    };
    for (int row = 0; row < size.height(); ++row) {
        QRgb* line = reinterpret_cast<QRgb*>(image.scanLine(row));
        for (int column = 0; column < size.width(); ++column) {
            const unsigned long pixel = XGetPixel(ximage, column, row);
            line[column] = qRgb(channel(pixel, 0), channel(pixel, 1), channel(pixel, 2));
        }
    }
    XDestroyImage(ximage);
    return image;
}

Pixmap X11WallpaperBackend::Private::pixmapOf(const QImage& image) {
    const QSize screen = screenSize();
    const int screenNumber = DefaultScreen(display);
    const int depth = DefaultDepth(display, screenNumber);
    // Stretched to exactly the screen's size, with the aspect ratio ignored, then converted to the
    // 32-bit layout that putImage expects.
    const QImage fitted = (image.size() == screen ? image
                                                  : image.scaled(screen, Qt::IgnoreAspectRatio,
                                                                 Qt::SmoothTransformation))
                              .convertToFormat(QImage::Format_RGB32);
    ErrorTrap trap(display);
    const Pixmap pixmap = XCreatePixmap(display, root(), unsigned(screen.width()),
                                        unsigned(screen.height()), unsigned(depth));
    GC gc = XCreateGC(display, pixmap, 0, nullptr);
    const bool drawn =
        putImage(display, pixmap, gc, DefaultVisual(display, screenNumber), depth, fitted, 0, 0);
    XFreeGC(display, gc);
    // A failure anywhere, whether creating the pixmap or GC or sending the image, frees the pixmap
    // and yields 0, which callers take as no pixmap.
    if (!trap.clean() || !drawn) {
        trap.reset();
        XFreePixmap(display, pixmap);
        return 0;
    }
    return pixmap;
}

QList<QRect> X11WallpaperBackend::Private::monitors(QSize screen) {
    QList<QRect> result;
    if (hasRandr) {
        int count = 0;
        // Active monitors only; each is clipped to the screen, and one lying wholly outside it is
        // dropped.
        XRRMonitorInfo* list = XRRGetMonitors(display, root(), True, &count);
        for (int i = 0; i < count; ++i) {
            const QRect monitor = QRect(list[i].x, list[i].y, list[i].width, list[i].height) &
                                  QRect(QPoint(0, 0), screen);
            if (!monitor.isEmpty())
                result.append(monitor);
        }
        if (list != nullptr)
            XRRFreeMonitors(list);
    }
    // Without RandR, or with no monitor on screen, the whole screen counts as a single monitor.
    if (result.isEmpty())
        result.append(QRect(QPoint(0, 0), screen));
    return result;
}

Pixmap X11WallpaperBackend::Private::render(SourcePicture& picture, const QList<Area>* parts) {
    const QSize screen = screenSize();
    const int screenNumber = DefaultScreen(display);
    const int depth = DefaultDepth(display, screenNumber);
    Visual* visual = DefaultVisual(display, screenNumber);

    ErrorTrap trap(display);
    const Pixmap pixmap = XCreatePixmap(display, root(), unsigned(screen.width()),
                                        unsigned(screen.height()), unsigned(depth));
    GC gc = XCreateGC(display, pixmap, 0, nullptr);
    QList<Area> areas;
    // Given parts carry their own pictures, clipped to the screen; otherwise every monitor shows
    // the same picture.
    if (parts != nullptr) {
        for (const Area& part : *parts) {
            const QRect rect = part.rect & QRect(QPoint(0, 0), screen);
            if (!rect.isEmpty())
                areas.append({rect, part.picture});
        }
    } else {
        for (const QRect& monitor : monitors(screen))
            areas.append({monitor, &picture});
    }
    // Black only where no monitor shows: the rest is drawn over anyway.
    QRegion uncovered(QRect(QPoint(0, 0), screen));
    for (const Area& area : areas)
        uncovered -= area.rect;
    XSetForeground(display, gc, BlackPixel(display, screenNumber));
    for (const QRect& gap : uncovered)
        XFillRectangle(display, pixmap, gc, gap.x(), gap.y(), unsigned(gap.width()),
                       unsigned(gap.height()));
    bool drawn = true;
    // The && stops further drawing after the first area that fails, and the whole pixmap is then
    // discarded below.
    for (const Area& area : areas)
        drawn = drawn &&
                putImage(display, pixmap, gc, visual, depth,
                         fillCrop(*area.picture, area.rect.size()), area.rect.x(), area.rect.y());
    XFreeGC(display, gc);
    if (!trap.clean() || !drawn) {
        trap.reset();
        XFreePixmap(display, pixmap);
        return 0;
    }
    return pixmap;
}

bool X11WallpaperBackend::Private::show(SourcePicture picture, const QString& path, bool asOurs,
                                        const QList<Area>* areas) {
    // With areas the picture may be null, since every area brings its own.
    if (areas == nullptr && picture.isNull())
        return false;
    const Pixmap pixmap = render(picture, areas);
    if (pixmap == 0)
        return false;
    {
        ErrorTrap trap(display);
        // The xsetroot property is read only when the pixmap is marked as ours, before putOnRoot
        // runs, and it is kept in the mark; otherwise an empty mark is written.
        const PixmapProperty setroot =
            asOurs ? readPixmapProperty(display, root(), xsetroot) : PixmapProperty{};
        putOnRoot(pixmap, {true, pixmap}, {true, pixmap});
        writeShownMark(display, root(), shownMark,
                       asOurs ? ShownMark{true, pixmap, setroot} : ShownMark{});
    }
    // The previous pixmap is released only after the new one has been put on the root.
    releaseOurs();
    ours = pixmap;
    // A path is remembered only for one picture shown as ours across all monitors; per-area shows
    // leave it empty.
    shownPath = asOurs && areas == nullptr ? path : QString();
    // The result follows lost, which this method does not set: while lost is set, a pixmap that
    // was shown still reports failure.
    return !lost;
}

} // namespace platform
