/*
 * Loads the three lamp pictures and the program icon from this library's built-in resources, and
 * drives Shell_NotifyIconA to add, swap and remove the tray icon. TrayIcon keeps one record across
 * calls, so a replacement reuses the flags, callback message and tip that Place set. The tip is
 * stored as Windows-1252 in a 64-byte field and read back up to its NUL. TrayNotifications decodes
 * the tray's callback, which arrives as a mouse move, and ignores any that come while one is being
 * handled.
 */
#include "app/tray/TrayIcon.h"

#include "app/tray/FormUnits.h"
#include "platform/text/Windows1252.h"

#include <cmath>
#include <cstring>

// Resources of a static library are registered by name from the global namespace.
static void initTrayPictures() {
    Q_INIT_RESOURCE(TrayPictures);
}

namespace ondrelle {

using namespace platform;

namespace {

QString picturePath(Lamp lamp) {
    switch (lamp) {
    case Lamp::Green:
        return QStringLiteral(":/ondrelle/tray-green.ico");
    case Lamp::Red:
        return QStringLiteral(":/ondrelle/tray-red.ico");
    case Lamp::Amber:
        return QStringLiteral(":/ondrelle/tray-amber.ico");
    }
    return {};
}

void initResources() {
    // The pictures live in this static library; a program that links it must register them.
    static const bool done = [] {
        initTrayPictures();
        return true;
    }();
    (void)done;
}

} // namespace

TrayPicture loadTrayPicture(Lamp lamp) {
    initResources();
    TrayPicture picture;
    picture.icon = QIcon(picturePath(lamp));
    picture.handle = iconHandle(picture.icon);
    return picture;
}

QIcon programIcon() {
    initResources();
    return QIcon(QStringLiteral(":/ondrelle/ondrelle.ico"));
}

void writeTip(char (&field)[64], const QString& tip) {
    QByteArray bytes = text::encodeWindows1252(tip);
    // Keeping at most 63 bytes leaves room for the NUL; "Ondrelle" puts the NUL at byte 8 and
    // spaces at 9 to 63, and a 70-byte tip keeps 63 bytes with the NUL last.
    bytes.truncate(63);
    std::memset(field, ' ', sizeof field);
    std::memcpy(field, bytes.constData(), static_cast<size_t>(bytes.size()));
    field[bytes.size()] = '\0';
}

QString tipText(const char (&field)[64]) {
    const void* nul = std::memchr(field, '\0', sizeof field);
    // A field with no NUL is read as all 64 bytes.
    const qsizetype length =
        nul != nullptr ? static_cast<const char*>(nul) - field : qsizetype(sizeof field);
    return text::decodeWindows1252(QByteArrayView(field, length));
}

void TrayIcon::Place(HWND hWnd, const TrayPicture& picture) {
    TrayIconData.cbSize = 88;
    TrayIconData.hWnd = hWnd;
    TrayIconData.uID = 1;
    TrayIconData.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    TrayIconData.uCallbackMessage = WM_MOUSEMOVE;
    TrayIconData.hIcon = picture.handle;
    writeTip(TrayIconData.szTip, QStringLiteral("Ondrelle"));
    Shell_NotifyIconA(NIM_ADD, &TrayIconData);
}

void TrayIcon::ReplaceTrayIcon(HWND hWnd, const TrayPicture& picture, const QString* tip) {
    // Without a tip, the record keeps whatever tip it already holds.
    if (tip != nullptr)
        writeTip(TrayIconData.szTip, *tip);
    TrayIconData.cbSize = 88;
    TrayIconData.hWnd = hWnd;
    TrayIconData.uID = 1;
    // The icon is deleted and added again with the new handle rather than changed in place.
    Shell_NotifyIconA(NIM_DELETE, &TrayIconData);
    TrayIconData.hIcon = picture.handle;
    Shell_NotifyIconA(NIM_ADD, &TrayIconData);
}

void TrayIcon::Remove(HWND hWnd) {
    TrayIconData.cbSize = 88;
    TrayIconData.hWnd = hWnd;
    TrayIconData.uID = 1;
    Shell_NotifyIconA(NIM_DELETE, &TrayIconData);
}

void TrayNotifications::Form_MouseMove(float X, float twipsPerPixelX,
                                       const std::function<void()>& showWindow,
                                       const std::function<void()>& popUpMenu) {
    // Single precision and ties to even, as the conversion of the original did.
    const float pixels = X / twipsPerPixelX;
    // Example: X of 7725 twips at 15 twips per pixel gives 515, a left double-click, which shows
    // the window.
    TrayMessage = static_cast<std::int32_t>(std::nearbyintf(pixels));
    // While a handler runs, for instance inside the pop-up menu's own loop, a new notification
    // only updates TrayMessage and does nothing.
    if (TrayBusy == True)
        return;
    TrayBusy = True;
    if (TrayMessage == static_cast<std::int32_t>(WM_LBUTTONDBLCLK))
        showWindow();
    else if (TrayMessage == static_cast<std::int32_t>(WM_RBUTTONUP))
        popUpMenu();
    TrayBusy = False;
}

} // namespace ondrelle
