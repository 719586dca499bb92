#pragma once
// Window properties as the X11 backend reads and writes them: pixmap ids on the root, the mark
// that a picture of ours is up, and the few properties of other clients' windows it looks at.
// Internal to the X11 backend; included after Qt's headers (see X11Connection.h).

#include <QByteArray>
#include <QSize>
#include <QString>

#include <optional>
#include <vector>

#include <X11/Xlib.h>

namespace platform::x11 {

// One root property holding a pixmap id.
struct PixmapProperty {
    bool present = false;
    Pixmap value = 0;
};

// A window property as the server holds it: its type and format, and its items (format 8 as
// bytes, format 32 as one unsigned long each, the way Xlib hands them out); nothing when absent.
struct PropertyValue {
    Atom type = None;
    int format = 0;
    QByteArray bytes;
    std::vector<unsigned long> items;
};

// `longLength` items at most (in 32-bit units), of type `requested` (AnyPropertyType: any).
PropertyValue readProperty(Display* display, Window window, Atom property, long longLength,
                           Atom requested);

PixmapProperty readPixmapProperty(Display* display, Window root, Atom property);
// Absent: the property is deleted.
void writePixmapProperty(Display* display, Window root, Atom property, const PixmapProperty& p);
bool operator==(const PixmapProperty& a, const PixmapProperty& b);

// The size of `pixmap`; nullopt when the id names no pixmap (nothing, or a window).
std::optional<QSize> pixmapSize(Display* display, Pixmap pixmap);
// A pixmap always has a size, so one whose size can be read is alive.
bool pixmapIsAlive(Display* display, Pixmap pixmap);

// The text of a STRING property of `window`; "" when absent.
QString stringProperty(Display* display, Window window, Atom property);
// A CARDINAL property of `window`; 0 when absent.
qint64 cardinalProperty(Display* display, Window window, Atom property);
// Whether `window`'s _NET_WM_WINDOW_TYPE (`typeProperty`) lists `wanted`.
bool hasWindowType(Display* display, Window window, Atom typeProperty, Atom wanted);

// On the root while a picture of ours is up, put there by whichever process of ours: its pixmap,
// and the _XSETROOT_ID that the root had then. Setters of the root's background alone (xsetroot,
// an image viewer's "set as background") change _XSETROOT_ID or only the pixels, never
// _XROOTPMAP_ID, so that alone would not tell their picture from ours.
struct ShownMark {
    bool present = false;
    Pixmap pixmap = 0;
    PixmapProperty xsetroot;
};

ShownMark readShownMark(Display* display, Window root, Atom property);
void writeShownMark(Display* display, Window root, Atom property, const ShownMark& mark);

} // namespace platform::x11
