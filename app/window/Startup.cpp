// The program starts as the window loads and ends as it unloads.

#include "app/window/frmConfiguration.h"

#include "app/core/Lifecycle.h"
#include "app/core/Settings.h"
#include "app/tray/FormUnits.h"
#include "app/tray/frmFirstRun.h"
#include "app/window/Layout.h"
#include "app/window/Widgets.h"
#include "platform/drive/Drive.h"
#include "platform/instance/SingleInstance.h"
#include "platform/tray/Tray.h"
#include "platform/wallpaper/Wallpaper.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QLineEdit>
#include <QMenu>

namespace ondrelle {

using namespace platform;

bool frmConfiguration::Form_Load(SingleInstance* instance) {
    CycleTouched = False;
    if (instance != nullptr && !instance->acquire())
        return false;
    CycleRate = ToInteger16(cycleRateText(), 1);
    NavigateOnSelect = True;
    OriginalWallpaper = GetOriginalPaperPath();
    Catalogue.clear();
    setOuterHeightTwips(kHeightEditorHidden);
    tray.Place(m_hWnd, imgIcon1Picture);
    trayService().setHostMenu(m_hWnd, 1, mnuPopUp);
    hide();

    const StartupSettings settings = ReadStartupSettings(SettingsFile());
    ApplyPauseSettings();
    // A hand-edited rate that is not a number is ignored; one beyond 16 bits is clamped, and the
    // box shows the rate that is used.
    if (const std::optional<std::int16_t> rate = ParseInteger16(settings.Interval)) {
        setCycleRateText(QString::number(*rate));
        CycleRate = *rate;
    }
    Catalogue = settings.catalogue;
    m_catalogueFile.Remember(Catalogue);
    ApplyMonitorChoices();
    const QString firstRunValue = settings.FirstRun;
    LastUsedName = settings.LastUsed;
    const std::int16_t activeIndex = StartupActiveIndex(Catalogue, LastUsedName);
    if (settings.CyclicModeValue == QLatin1String("False") || settings.CyclicModeValue.isEmpty()) {
        CycleMode = False;
    } else if (CyclingStoredOn(settings.CyclicModeValue)) {
        CycleMode = True;
        chkCycle->setChecked(true);
        chkCycle_Click();
    }
    // Both lists start empty here, so filling them at once adds the same names in the same order.
    const QStringList names = catalogueNames();
    cmbChoices->fillSorted(names);
    lstCycle->fillSorted(names);
    // Moving the current item through every name on the way would leave it where the final step
    // puts it anyway.
    SelectStoredCycleNames(settings.ListSelections);

    if (activeIndex == 0 || activeIndex > Catalogue.size()) {
        // Without a tray host the icon cannot be reached; the window is the way in.
        if (!trayService().available())
            showWindow();
        return true;
    }
    const ResourceEntry active = Catalogue.at(activeIndex - 1);
    if (CycleMode == True) {
        StartCycling();
        NavigateOnSelect = False;
    } else {
        cmbChoices->setText(active.FriendlyName);
        NavigateNew(active, active.UpdateFrequency, True, True);
    }
    cmbChoices->setText(active.FriendlyName);
    if (firstRunValue.isEmpty()) {
        showWindow();
        frmFirstRun notice(this);
        notice.exec();
    } else if (!trayService().available()) {
        showWindow();
    }
    return true;
}

void frmConfiguration::closeEvent(QCloseEvent* event) {
    // A close request is never cancelled: it unloads the window and ends the program.
    event->accept();
    Form_Unload();
}

void frmConfiguration::Form_Unload() {
    if (m_unloaded)
        return;
    m_unloaded = true;
    tray.Remove(m_hWnd);
    m_exitLastUsed = cmbChoices->currentText();
    WriteExitSettings(m_exitLastUsed, SettingsFile());
    if (m_monitorPictures != nullptr)
        m_monitorPictures->stop();
    SystemParametersInfoA(SPI_SETDESKWALLPAPER, 0, OriginalWallpaper, 0);
    const QString temporary = QStringLiteral("c:\\windows\\temp\\~tmpimg.bmp");
    if (FileExists(temporary))
        deleteFileAt(temporary);
    hide();
    Ondrelle1Site.close();
    Ondrelle1 = nullptr;
    Q_EMIT unloadedProgram();
}

} // namespace ondrelle
