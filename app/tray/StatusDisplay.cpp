/*
 * Turns the control's status, progress and error events into calls on the StatusTargets callbacks
 * that the configuration window hands in. It keeps no state beyond those callbacks, so whether the
 * amber lamp is already up is asked of the window each time.
 */
#include "app/tray/StatusDisplay.h"

namespace ondrelle {

void StatusDisplay::StatusChange(const QString& EventName) {
    if (EventName == QLatin1String("Downloading")) {
        m_targets.setControlVisible(false);
        // Only the first 20 characters of the list's text are shown, followed by "..." whatever
        // its length.
        m_targets.setStatusLine(QStringLiteral("Loading ") + m_targets.resourceListText().left(20) +
                                QStringLiteral("..."));
        m_targets.replaceRed();
    }
    if (EventName == QLatin1String("DownloadComplete")) {
        m_targets.setControlVisible(true);
        m_targets.setStatusLine(QStringLiteral("Download Complete"));
        m_targets.replaceGreen();
    }
}

void StatusDisplay::DownloadProgressChange(std::int16_t ProgressPercent) {
    const int p = ProgressPercent;
    // At exactly 100 the line is left unchanged; the DownloadComplete event writes the final text.
    if (p != 100)
        m_targets.setStatusLine(QString::number(p) + QStringLiteral("%") +
                                QStringLiteral(" Complete"));
    // Amber is set only for 51 to 99 and only when not already shown, so repeated progress events
    // do not replace the picture again.
    if (p >= 100 || p <= 50)
        return;
    if (m_targets.amberShown())
        return;
    m_targets.replaceAmber();
}

void StatusDisplay::ErrorMessage(const QString& Message) {
    (void)Message; // the control's own description is not shown
    m_targets.setStatusLine(QStringLiteral("Error - Invalid Image or Unable to Load"));
}

} // namespace ondrelle
