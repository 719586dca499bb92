#pragma once
// The status display: the control's events turned into the status line, the tray icon's lamp and
// tip, and the visibility of the control on the configuration window.

#include "app/tray/TrayIcon.h"

#include <QString>

#include <cstdint>
#include <functional>

namespace ondrelle {

// What the configuration window hands the display.
struct StatusTargets {
    std::function<void(const QString&)> setStatusLine; // the caption of fraStatus
    std::function<QString()> resourceListText;         // the text cmbChoices shows
    std::function<void(bool)> setControlVisible;       // Ondrelle1's Visible
    std::function<void()> replaceGreen;                // ReplaceTrayIcon: imgIcon1, "Ondrelle"
    std::function<void()> replaceRed;                  // ReplaceTrayIcon: imgIcon2, "Loading Image"
    std::function<void()> replaceAmber;                // ReplaceTrayIcon: imgIcon3, tip unchanged
    std::function<bool()> amberShown;                  // the record's hIcon is imgIcon3's
};

class StatusDisplay {
public:
    explicit StatusDisplay(StatusTargets targets) : m_targets(std::move(targets)) {}

    void StatusChange(const QString& EventName);
    void DownloadProgressChange(std::int16_t ProgressPercent);
    void ErrorMessage(const QString& Message);

private:
    StatusTargets m_targets;
};

} // namespace ondrelle
