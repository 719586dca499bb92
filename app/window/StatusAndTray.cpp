// The tray icon's notifications and menu, and the control's events for the status display.

#include "app/window/frmConfiguration.h"

#include "app/core/PauseSettings.h"
#include "app/core/Settings.h"
#include "app/tray/FormUnits.h"
#include "app/tray/frmAbout.h"
#include "platform/drive/Drive.h"
#include "platform/network/DownloadPause.h"

#include <QCursor>
#include <QMenu>

namespace ondrelle {

using namespace platform;

// The tray icon's notifications arrive as mouse moves, with the event code in X. The X value is
// converted from twips by kTwipsPerPixel. trayNotifications then picks one of two actions: showing
// the window, or opening the pop-up menu at the cursor.
void frmConfiguration::Form_MouseMove(int Button, int Shift, float X, float Y) {
    (void)Button;
    (void)Shift;
    (void)Y;
    trayNotifications.Form_MouseMove(
        X, kTwipsPerPixel, [this] { showWindow(); }, [this] { mnuPopUp->exec(QCursor::pos()); });
}

void frmConfiguration::mnuConfigure_Click() {
    showWindow();
}

void frmConfiguration::mnuAbout_Click() {
    frmAbout about(this);
    about.setWindowIcon(windowIcon());
    about.exec();
}

void frmConfiguration::mnuExit_Click() {
    Form_Unload();
}

// The live pause changes at once, even when the settings file cannot be written. m_pauseUnsaved
// records the failed write so that SaveUnsavedPauseChoices can write it later.
void frmConfiguration::mnuPauseMetered_Click() {
    const bool on = mnuPauseMetered->isChecked();
    downloadPause().setPauseOnMetered(on);
    if (!WritePauseSetting(PauseChoice::OnMeteredNetworks, on, SettingsFile())) {
        m_pauseUnsaved = true;
        ReportSaveFailure();
    }
}

void frmConfiguration::mnuPauseBattery_Click() {
    const bool on = mnuPauseBattery->isChecked();
    downloadPause().setPauseOnBattery(on);
    if (!WritePauseSetting(PauseChoice::OnBattery, on, SettingsFile())) {
        m_pauseUnsaved = true;
        ReportSaveFailure();
    }
}

// Both choices are rewritten from the menu's checks. The flag clears only when both writes
// succeed. If the first write fails, the second is not tried, and the flag stays set for a later
// attempt.
void frmConfiguration::SaveUnsavedPauseChoices() {
    if (!m_pauseUnsaved)
        return;
    m_pauseUnsaved =
        !WritePauseSetting(PauseChoice::OnMeteredNetworks, mnuPauseMetered->isChecked(),
                           SettingsFile()) ||
        !WritePauseSetting(PauseChoice::OnBattery, mnuPauseBattery->isChecked(), SettingsFile());
}

// The menu checks follow the file.
void frmConfiguration::ApplyPauseSettings() {
    const PauseSettings pause = ReadPauseSettings(SettingsFile());
    mnuPauseMetered->setChecked(pause.onMeteredNetworks);
    mnuPauseBattery->setChecked(pause.onBattery);
    // A choice that is off starts no watch: nothing changes for a user who never makes one.
    if (pause.onMeteredNetworks || downloadPause().pauseOnMetered())
        downloadPause().setPauseOnMetered(pause.onMeteredNetworks);
    if (pause.onBattery || downloadPause().pauseOnBattery())
        downloadPause().setPauseOnBattery(pause.onBattery);
}

// m_status is updated first, and then listeners are told.
void frmConfiguration::Ondrelle1_StatusChange(const QString& EventName) {
    m_status->StatusChange(EventName);
    Q_EMIT controlStatusChanged(EventName);
    // The control has just installed the picture as the wallpaper.
    if (EventName == QLatin1String("DownloadComplete"))
        m_hook->pictureShown(nativePath(GetWindowsDirectoryA() + QStringLiteral("\\Ondrelle.bmp")),
                             m_navigatedName);
}

void frmConfiguration::Ondrelle1_DownloadProgressChange(std::int16_t ProgressPercent) {
    m_status->DownloadProgressChange(ProgressPercent);
}

void frmConfiguration::Ondrelle1_ErrorMessage(const QString& Message) {
    m_status->ErrorMessage(Message);
    Q_EMIT controlFailed(Message);
}

// Returns an empty status once Form_Unload has released the control, or before there is one.
frmConfiguration::DownloadStatus frmConfiguration::downloadStatus() const {
    if (Ondrelle1 == nullptr)
        return {};
    return {Ondrelle1->property("lastFailureReason").toString(),
            Ondrelle1->property("lastFailure").toString(),
            Ondrelle1->property("nextRetry").toDateTime()};
}

// The control has added an entry to the settings file, so the catalogue is reread and the last
// entry becomes the active one.
void frmConfiguration::Ondrelle1_URLAdded() {
    LoadCatalogueAndActivateLast();
}

} // namespace ondrelle
