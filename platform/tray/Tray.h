#pragma once
// The notification area: Shell_NotifyIconA with NIM_ADD and NIM_DELETE over the desktop's tray
// (XEmbed panels and StatusNotifierItem hosts alike), window and icon handles, and the callback
// that carries the icon's mouse notifications to the window that owns it.

#include <QIcon>
#include <QPointer>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <functional>

class QMenu;
class QWidget;

namespace platform {

using HWND = std::uint32_t;
using HICON = std::uint32_t;

constexpr std::uint32_t NIM_ADD = 0;
constexpr std::uint32_t NIM_MODIFY = 1;
constexpr std::uint32_t NIM_DELETE = 2;
constexpr std::uint32_t NIF_MESSAGE = 1;
constexpr std::uint32_t NIF_ICON = 2;
constexpr std::uint32_t NIF_TIP = 4;
constexpr std::uint32_t WM_MOUSEMOVE = 0x200;
constexpr std::uint32_t WM_LBUTTONDOWN = 0x201;
constexpr std::uint32_t WM_LBUTTONUP = 0x202;
constexpr std::uint32_t WM_LBUTTONDBLCLK = 0x203; // 515
constexpr std::uint32_t WM_RBUTTONDOWN = 0x204;
constexpr std::uint32_t WM_RBUTTONUP = 0x205; // 517
constexpr std::uint32_t WM_RBUTTONDBLCLK = 0x206;
constexpr std::uint32_t WM_MBUTTONDOWN = 0x207;
constexpr std::uint32_t WM_MBUTTONUP = 0x208;

// The first shell version's record, byte for byte: 88 bytes, little-endian fields.
struct NOTIFYICONDATAA {
    std::uint32_t cbSize = 0;
    HWND hWnd = 0;
    std::uint32_t uID = 0;
    std::uint32_t uFlags = 0;
    std::uint32_t uCallbackMessage = 0;
    HICON hIcon = 0;
    char szTip[64] = {};
};
static_assert(sizeof(NOTIFYICONDATAA) == 88);
static_assert(offsetof(NOTIFYICONDATAA, cbSize) == 0);
static_assert(offsetof(NOTIFYICONDATAA, hWnd) == 4);
static_assert(offsetof(NOTIFYICONDATAA, uID) == 8);
static_assert(offsetof(NOTIFYICONDATAA, uFlags) == 12);
static_assert(offsetof(NOTIFYICONDATAA, uCallbackMessage) == 16);
static_assert(offsetof(NOTIFYICONDATAA, hIcon) == 20);
static_assert(offsetof(NOTIFYICONDATAA, szTip) == 24);

// A stable, non-zero handle for a window (the same widget always gets the same handle).
HWND windowHandle(QWidget* window);
QWidget* windowFromHandle(HWND hWnd);

// A handle for an icon picture; every call makes a new handle. 0 for a null icon.
HICON iconHandle(const QIcon& icon);
QIcon iconFromHandle(HICON hIcon);

// The window's message procedure for its tray icons: runs with the callback message and the
// lParam the shell would send (the mouse message in its low word).
using WindowMessageHandler = std::function<void(std::uint32_t uMsg, std::uint32_t lParam)>;
// Replaces the window's handler; an empty handler removes it.
void setWindowMessageHandler(HWND hWnd, WindowMessageHandler handler);
// Runs the window's handler now, as the shell's message would; false when the window has none.
bool sendWindowMessage(HWND hWnd, std::uint32_t uMsg, std::uint32_t lParam);

// The tip the shell shows: szTip up to its NUL (all 64 bytes when there is none), read as
// Windows-1252.
QString tipText(const NOTIFYICONDATAA& data);

class TrayService {
public:
    virtual ~TrayService() = default;
    // NIM_ADD, NIM_MODIFY or NIM_DELETE; false when the call failed.
    virtual bool notifyIcon(std::uint32_t dwMessage, const NOTIFYICONDATAA& data) = 0;
    // Whether the session has a tray host at all right now.
    virtual bool available() const = 0;
    // Hosts that show only a menu they were handed over D-Bus get these items for the icon.
    virtual void setHostMenu(HWND hWnd, std::uint32_t uID, QMenu* menu) = 0;
};

// The service in use: the real tray unless a test installed another one.
TrayService& trayService();
// Installs `replacement` (not owned); nullptr restores the real tray.
void setTrayService(TrayService* replacement);

bool Shell_NotifyIconA(std::uint32_t dwMessage, NOTIFYICONDATAA* lpData);

} // namespace platform
