#include "platform/wallpaper/X11Properties.h"

#include "platform/wallpaper/X11Connection.h"

#include <algorithm>

#include <X11/Xatom.h>

namespace platform::x11 {

PropertyValue readProperty(Display* display, Window window, Atom property, long longLength,
                           Atom requested) {
    PropertyValue value;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, property, 0, longLength, False, requested, &value.type,
                           &format, &count, &after, &data) != Success) {
        value.type = None;
        return value;
    }
    if (data != nullptr) {
        value.format = format;
        if (format == 8)
            value.bytes = QByteArray(reinterpret_cast<const char*>(data), qsizetype(count));
        else if (format == 32)
            value.items.assign(reinterpret_cast<const unsigned long*>(data),
                               reinterpret_cast<const unsigned long*>(data) + count);
        XFree(data);
    }
    return value;
}

PixmapProperty readPixmapProperty(Display* display, Window root, Atom property) {
    const PropertyValue value = readProperty(display, root, property, 1, AnyPropertyType);
    if (value.type == XA_PIXMAP && value.format == 32 && value.items.size() == 1)
        return {true, static_cast<Pixmap>(value.items[0])};
    return {};
}

void writePixmapProperty(Display* display, Window root, Atom property, const PixmapProperty& p) {
    if (!p.present) {
        XDeleteProperty(display, root, property);
        return;
    }
    unsigned long value = p.value;
    XChangeProperty(display, root, property, XA_PIXMAP, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&value), 1);
}

std::optional<QSize> pixmapSize(Display* display, Pixmap pixmap) {
    if (pixmap == 0)
        return std::nullopt;
    ErrorTrap trap(display);
    Window root = 0;
    int x = 0;
    int y = 0;
    unsigned width = 0;
    unsigned height = 0;
    unsigned border = 0;
    unsigned depth = 0;
    if (XGetGeometry(display, pixmap, &root, &x, &y, &width, &height, &border, &depth) == 0 ||
        !trap.clean() || width == 0 || height == 0)
        return std::nullopt;
    // Any drawable has a geometry: an id freed with its client is handed to that client slot's
    // next owner, who may make a window of it.
    {
        ErrorTrap probe(display);
        XWindowAttributes attributes;
        if (XGetWindowAttributes(display, pixmap, &attributes) != 0 && probe.clean())
            return std::nullopt;
    }
    return QSize(int(width), int(height));
}

bool pixmapIsAlive(Display* display, Pixmap pixmap) {
    return pixmapSize(display, pixmap).has_value();
}

QString stringProperty(Display* display, Window window, Atom property) {
    const PropertyValue value = readProperty(display, window, property, 256, AnyPropertyType);
    return value.format == 8 ? QString::fromLocal8Bit(value.bytes) : QString();
}

qint64 cardinalProperty(Display* display, Window window, Atom property) {
    const PropertyValue value = readProperty(display, window, property, 1, XA_CARDINAL);
    return value.format == 32 && value.items.size() == 1 ? qint64(value.items[0]) : 0;
}

bool hasWindowType(Display* display, Window window, Atom typeProperty, Atom wanted) {
    const PropertyValue value = readProperty(display, window, typeProperty, 32, XA_ATOM);
    return value.format == 32 &&
           std::find(value.items.begin(), value.items.end(), wanted) != value.items.end();
}

bool operator==(const PixmapProperty& a, const PixmapProperty& b) {
    return a.present == b.present && (!a.present || a.value == b.value);
}

ShownMark readShownMark(Display* display, Window root, Atom property) {
    const PropertyValue value = readProperty(display, root, property, 3, XA_CARDINAL);
    if (value.type != XA_CARDINAL || value.format != 32 || value.items.size() != 3)
        return {};
    const std::vector<unsigned long>& items = value.items;
    return {true, Pixmap(items[0]), {items[1] != 0, Pixmap(items[2])}};
}

void writeShownMark(Display* display, Window root, Atom property, const ShownMark& mark) {
    if (!mark.present) {
        XDeleteProperty(display, root, property);
        return;
    }
    unsigned long values[3] = {mark.pixmap, mark.xsetroot.present ? 1UL : 0UL,
                               mark.xsetroot.present ? mark.xsetroot.value : 0UL};
    XChangeProperty(display, root, property, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(values), 3);
}

} // namespace platform::x11
