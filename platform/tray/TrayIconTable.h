#pragma once
// What the shell's notification area holds, as the calls say: one entry per (hWnd, uID) with
// what NIM_ADD gave it and NIM_MODIFY changed. The real tray and the fake both keep their
// observable state in this table, so both answer every call the same way.

#include "platform/tray/Tray.h"

#include <QString>

#include <cstdint>
#include <map>
#include <utility>

namespace platform {

struct TrayIconEntry {
    HWND hWnd = 0;
    std::uint32_t uID = 0;
    bool hasMessage = false; // NIF_MESSAGE was given: mouse notifications go to the window
    std::uint32_t uCallbackMessage = 0;
    HICON hIcon = 0;
    QString tip;
};

class TrayIconTable {
public:
    using Key = std::pair<HWND, std::uint32_t>;

    // Applies one call as the shell does. False, with nothing changed, when the shell refuses it:
    // a record of another size, an add for an icon that exists, a modify or delete for one that
    // does not, an unknown message.
    bool apply(std::uint32_t dwMessage, const NOTIFYICONDATAA& data);

    const TrayIconEntry* find(HWND hWnd, std::uint32_t uID) const;
    const std::map<Key, TrayIconEntry>& entries() const { return m_entries; }

private:
    std::map<Key, TrayIconEntry> m_entries;
};

} // namespace platform
