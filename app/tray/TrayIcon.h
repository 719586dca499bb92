#pragma once
// The program's one tray icon: its record, the three traffic-light pictures, and the decoding of
// the notifications that the tray sends to the configuration window.

#include "platform/tray/Tray.h"

#include <QIcon>
#include <QString>

#include <cstdint>
#include <functional>

namespace ondrelle {

// An invisible image control's picture: the icon and the handle the tray knows it by.
struct TrayPicture {
    QIcon icon;
    platform::HICON handle = 0;
};

// The three pictures: green lamp (idle), red lamp (download started), amber lamp (past half way).
enum class Lamp { Green, Red, Amber };
TrayPicture loadTrayPicture(Lamp lamp);

// The window's icon, drawn from the same traffic light.
QIcon programIcon();

// Writes `tip` into a 64-character tip field: the text, one NUL, then spaces to the end.
void writeTip(char (&field)[64], const QString& tip);
// The text of a tip field up to its NUL.
QString tipText(const char (&field)[64]);

class TrayIcon {
public:
    platform::NOTIFYICONDATAA TrayIconData;

    // Startup: fills the whole record (size 88, the window, identifier 1, flags 7, callback
    // message 512, the picture, tip "Ondrelle") and adds the icon.
    void Place(platform::HWND hWnd, const TrayPicture& picture);
    // Another picture, and another tip when `tip` is given: the icon is removed and added again.
    void ReplaceTrayIcon(platform::HWND hWnd, const TrayPicture& picture,
                         const QString* tip = nullptr);
    // Exit: removes the icon.
    void Remove(platform::HWND hWnd);
};

// Decodes the tray's notifications as they reach the window's mouse-move handling. The message is
// X (twips) over the screen's twips per pixel, rounded half to even. Only a left double-click (515)
// and the release of the right button (517) act, and nothing acts while a notification is still
// being handled (the pop-up menu runs its own loop).
class TrayNotifications {
public:
    std::int32_t TrayMessage = 0;
    std::int16_t TrayBusy = 0;

    void Form_MouseMove(float X, float twipsPerPixelX, const std::function<void()>& showWindow,
                        const std::function<void()>& popUpMenu);
};

} // namespace ondrelle
