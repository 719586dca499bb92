#pragma once
// A tray for unit tests: records every call and keeps the icons the calls leave, answering as the
// real tray does, and lets a test click an icon: the notification goes to the window's handler.

#include "platform/tray/Tray.h"
#include "platform/tray/TrayIconTable.h"

#include <QList>
#include <QPointer>

#include <map>

namespace platform {

class FakeTrayService : public TrayService {
public:
    struct Call {
        std::uint32_t dwMessage = 0;
        HWND hWnd = 0;
        std::uint32_t uID = 0;
        std::uint32_t uFlags = 0;
        std::uint32_t uCallbackMessage = 0;
        HICON hIcon = 0;
        QString tip; // szTip up to its NUL, as the shell reads it
        bool result = false;
    };

    QList<Call> calls;
    bool hostAvailable = true;

    bool notifyIcon(std::uint32_t dwMessage, const NOTIFYICONDATAA& data) override;
    bool available() const override { return hostAvailable; }
    void setHostMenu(HWND hWnd, std::uint32_t uID, QMenu* menu) override;

    // The icon (hWnd, uID) as the calls left it; nullptr when none is shown.
    const TrayIconEntry* icon(HWND hWnd, std::uint32_t uID) const;
    QMenu* hostMenu(HWND hWnd, std::uint32_t uID) const;

    // The user does `mouseMessage` (WM_LBUTTONDBLCLK, WM_RBUTTONUP, ...) on the icon: the window
    // gets (uCallbackMessage, mouseMessage) when the icon exists and was added with NIF_MESSAGE.
    // False when nothing was delivered.
    bool click(HWND hWnd, std::uint32_t uID, std::uint32_t mouseMessage);

private:
    TrayIconTable m_table;
    std::map<TrayIconTable::Key, QPointer<QMenu>> m_hostMenus;
};

// Installs a fake tray for the lifetime of this object and restores the real one afterwards.
class ScopedFakeTray {
public:
    ScopedFakeTray() { setTrayService(&fake); }
    ~ScopedFakeTray() { setTrayService(nullptr); }
    ScopedFakeTray(const ScopedFakeTray&) = delete;
    ScopedFakeTray& operator=(const ScopedFakeTray&) = delete;

    FakeTrayService fake;
};

} // namespace platform
