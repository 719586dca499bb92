// The tray icon's notifications and menu, and the control's events for the status display.

#include "app/window/frmConfiguration.h"

#include "app/tray/FormUnits.h"
#include "app/tray/frmAbout.h"

#include <QCursor>
#include <QMenu>

namespace ondrelle {

using namespace platform;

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

void frmConfiguration::Ondrelle1_StatusChange(const QString& EventName) {
    m_status->StatusChange(EventName);
}

void frmConfiguration::Ondrelle1_DownloadProgressChange(std::int16_t ProgressPercent) {
    m_status->DownloadProgressChange(ProgressPercent);
}

void frmConfiguration::Ondrelle1_ErrorMessage(const QString& Message) {
    m_status->ErrorMessage(Message);
}

frmConfiguration::DownloadStatus frmConfiguration::downloadStatus() const {
    if (Ondrelle1 == nullptr)
        return {};
    return {Ondrelle1->property("lastFailureReason").toString(),
            Ondrelle1->property("lastFailure").toString(),
            Ondrelle1->property("nextRetry").toDateTime()};
}

void frmConfiguration::Ondrelle1_URLAdded() {
    LoadCatalogueAndActivateLast();
}

} // namespace ondrelle
