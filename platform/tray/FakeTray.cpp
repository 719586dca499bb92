#include "platform/tray/FakeTray.h"

#include <QMenu>

namespace platform {

bool FakeTrayService::notifyIcon(std::uint32_t dwMessage, const NOTIFYICONDATAA& data) {
    Call call;
    call.dwMessage = dwMessage;
    call.hWnd = data.hWnd;
    call.uID = data.uID;
    call.uFlags = data.uFlags;
    call.uCallbackMessage = data.uCallbackMessage;
    call.hIcon = data.hIcon;
    call.tip = tipText(data);
    call.result = m_table.apply(dwMessage, data);
    calls.append(call);
    return call.result;
}

void FakeTrayService::setHostMenu(HWND hWnd, std::uint32_t uID, QMenu* menu) {
    m_hostMenus[TrayIconTable::Key{hWnd, uID}] = menu;
}

const TrayIconEntry* FakeTrayService::icon(HWND hWnd, std::uint32_t uID) const {
    return m_table.find(hWnd, uID);
}

QMenu* FakeTrayService::hostMenu(HWND hWnd, std::uint32_t uID) const {
    const auto found = m_hostMenus.find(TrayIconTable::Key{hWnd, uID});
    return found == m_hostMenus.end() ? nullptr : found->second.data();
}

bool FakeTrayService::click(HWND hWnd, std::uint32_t uID, std::uint32_t mouseMessage) {
    const TrayIconEntry* entry = m_table.find(hWnd, uID);
    if (entry == nullptr || !entry->hasMessage)
        return false;
    return sendWindowMessage(hWnd, entry->uCallbackMessage, mouseMessage & 0xFFFFu);
}

} // namespace platform
