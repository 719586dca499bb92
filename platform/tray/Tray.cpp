#include "platform/tray/Tray.h"

#include "platform/text/Windows1252.h"

#include "platform/tray/SystemTray.h"
#include "platform/tray/TrayIconTable.h"

#include <QCoreApplication>
#include <QHash>
#include <QWidget>

#include <array>
#include <cstring>
#include <map>

namespace platform {

namespace {

// Handles start well above zero so that a handle is never mistaken for "none".
constexpr std::uint32_t kFirstWindowHandle = 0x00010010;
constexpr std::uint32_t kFirstIconHandle = 0x00020010;

struct Registries {
    std::uint32_t nextWindow = kFirstWindowHandle;
    std::uint32_t nextIcon = kFirstIconHandle;
    QHash<QWidget*, HWND> handleOfWindow;
    std::map<HWND, QPointer<QWidget>> windows;
    std::map<HICON, QIcon> icons;
    std::map<HWND, WindowMessageHandler> handlers;
};

Registries& registries() {
    static Registries r;
    return r;
}

TrayService* g_replacement = nullptr;

} // namespace

HWND windowHandle(QWidget* window) {
    if (window == nullptr)
        return 0;
    Registries& r = registries();
    const auto found = r.handleOfWindow.constFind(window);
    if (found != r.handleOfWindow.constEnd() && r.windows[found.value()] == window)
        return found.value();
    const HWND handle = r.nextWindow;
    r.nextWindow += 4;
    r.handleOfWindow.insert(window, handle);
    r.windows[handle] = window;
    // A later widget at the same address must get a handle of its own.
    QObject::connect(window, &QObject::destroyed, [window] {
        Registries& regs = registries();
        regs.handleOfWindow.remove(window);
    });
    return handle;
}

QWidget* windowFromHandle(HWND hWnd) {
    Registries& r = registries();
    const auto found = r.windows.find(hWnd);
    return found == r.windows.end() ? nullptr : found->second.data();
}

HICON iconHandle(const QIcon& icon) {
    if (icon.isNull())
        return 0;
    Registries& r = registries();
    const HICON handle = r.nextIcon;
    r.nextIcon += 4;
    r.icons[handle] = icon;
    return handle;
}

QIcon iconFromHandle(HICON hIcon) {
    Registries& r = registries();
    const auto found = r.icons.find(hIcon);
    return found == r.icons.end() ? QIcon() : found->second;
}

void setWindowMessageHandler(HWND hWnd, WindowMessageHandler handler) {
    Registries& r = registries();
    if (handler)
        r.handlers[hWnd] = std::move(handler);
    else
        r.handlers.erase(hWnd);
}

bool sendWindowMessage(HWND hWnd, std::uint32_t uMsg, std::uint32_t lParam) {
    Registries& r = registries();
    const auto found = r.handlers.find(hWnd);
    if (found == r.handlers.end())
        return false;
    // A copy: the handler may replace itself while it runs.
    const WindowMessageHandler handler = found->second;
    handler(uMsg, lParam);
    return true;
}

QString tipText(const NOTIFYICONDATAA& data) {
    const std::size_t length = strnlen(data.szTip, sizeof data.szTip);
    return text::decodeWindows1252(QByteArrayView(data.szTip, qsizetype(length)));
}

bool TrayIconTable::apply(std::uint32_t dwMessage, const NOTIFYICONDATAA& data) {
    if (data.cbSize != sizeof(NOTIFYICONDATAA))
        return false;
    const Key key{data.hWnd, data.uID};
    const auto found = m_entries.find(key);
    switch (dwMessage) {
    case NIM_ADD: {
        if (found != m_entries.end())
            return false;
        TrayIconEntry entry;
        entry.hWnd = data.hWnd;
        entry.uID = data.uID;
        entry.hasMessage = (data.uFlags & NIF_MESSAGE) != 0;
        entry.uCallbackMessage = entry.hasMessage ? data.uCallbackMessage : 0;
        entry.hIcon = (data.uFlags & NIF_ICON) != 0 ? data.hIcon : 0;
        entry.tip = (data.uFlags & NIF_TIP) != 0 ? tipText(data) : QString();
        m_entries.emplace(key, entry);
        return true;
    }
    case NIM_MODIFY: {
        if (found == m_entries.end())
            return false;
        TrayIconEntry& entry = found->second;
        if ((data.uFlags & NIF_MESSAGE) != 0) {
            entry.hasMessage = true;
            entry.uCallbackMessage = data.uCallbackMessage;
        }
        if ((data.uFlags & NIF_ICON) != 0)
            entry.hIcon = data.hIcon;
        if ((data.uFlags & NIF_TIP) != 0)
            entry.tip = tipText(data);
        return true;
    }
    case NIM_DELETE:
        if (found == m_entries.end())
            return false;
        m_entries.erase(found);
        return true;
    default:
        return false;
    }
}

const TrayIconEntry* TrayIconTable::find(HWND hWnd, std::uint32_t uID) const {
    const auto found = m_entries.find(Key{hWnd, uID});
    return found == m_entries.end() ? nullptr : &found->second;
}

TrayService& trayService() {
    if (g_replacement != nullptr)
        return *g_replacement;
    return SystemTrayService::instance();
}

void setTrayService(TrayService* replacement) {
    g_replacement = replacement;
}

bool Shell_NotifyIconA(std::uint32_t dwMessage, NOTIFYICONDATAA* lpData) {
    if (lpData == nullptr)
        return false;
    return trayService().notifyIcon(dwMessage, *lpData);
}

} // namespace platform
