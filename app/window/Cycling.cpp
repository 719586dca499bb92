// Image cycling: the check box, the cycle list, the cyclic rate and the minute timer's step.

#include "app/window/frmConfiguration.h"

#include "app/core/Settings.h"
#include "app/tray/FormUnits.h"
#include "app/window/Widgets.h"
#include "platform/network/DownloadPause.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include <algorithm>

namespace ondrelle {

using namespace platform;

namespace {

// A cyclic rate beyond 60 minutes can only come from a hand-edited settings file. Its seconds are
// counted in 16 bits, so the step takes the rate as at most 546 minutes, the largest whose seconds
// fit, and as at least 1 minute, since a rate needs a minute to pass.
constexpr std::int16_t kLongestCyclicRate = 546;

std::int16_t cyclePeriodSeconds(std::int16_t rate) {
    return static_cast<std::int16_t>(std::clamp<std::int16_t>(rate, 1, kLongestCyclicRate) * 60);
}

} // namespace

QStringList frmConfiguration::CollectSelectedCycleNames() {
    QStringList names;
    for (int k = 0; k < lstCycle->count(); ++k) {
        if (!lstCycle->item(k)->isSelected())
            continue;
        lstCycle->makeCurrent(k);
        names.append(lstCycle->item(k)->text());
    }
    return names;
}

void frmConfiguration::SelectStoredCycleNames(const QString& selection) {
    if (selection.isEmpty())
        return;
    for (const QString& piece : qsParser(selection, QStringLiteral(","))) {
        for (int k = 0; k < lstCycle->count(); ++k) {
            if (lstCycle->item(k)->text() == piece)
                lstCycle->item(k)->setSelected(true);
        }
    }
    if (lstCycle->count() > 0)
        lstCycle->makeCurrent(0);
}

// With nothing selected, the count of the last cycle list built stays as it was.
void frmConfiguration::StartCycling() {
    CycleList = CollectSelectedCycleNames();
    if (CycleList.isEmpty())
        return;
    CycleCount = static_cast<std::int16_t>(CycleList.size());
    ++CyclePos;
    if (CyclePos > CycleList.size())
        CyclePos = 1;
    if (CycleCount == 0 || !chkCycle->isChecked())
        return;
    const int n = FirstEntryNamed(Catalogue, CycleList.at(CyclePos - 1));
    if (n == 0)
        return;
    const ResourceEntry entry = Catalogue.at(n - 1);
    showLocation(entry.Location);
    NavigateNew(entry, 60, True, True);
    CycleElapsed = 0;
}

// Cycling owns the cycle list and rate while it is on, and locks the editing buttons and the list.
void frmConfiguration::setCycleControls(bool cycling) {
    lstCycle->setEnabled(cycling);
    m_cycleControlsEnabled = cycling;
    if (m_bodyBuilt) {
        for (QWidget* w :
             {static_cast<QWidget*>(txtCyclicRate), static_cast<QWidget*>(updCyclicRate),
              static_cast<QWidget*>(lblCyclicRate)})
            w->setEnabled(cycling);
    }
    for (QWidget* w : {static_cast<QWidget*>(cmdNew), static_cast<QWidget*>(cmdEdit),
                       static_cast<QWidget*>(cmdDelete), static_cast<QWidget*>(cmbChoices)})
        w->setEnabled(!cycling);
    CycleMode = cycling ? True : False;
}

void frmConfiguration::EnterCycleMode() {
    setCycleControls(true);
}

void frmConfiguration::LeaveCycleMode() {
    setCycleControls(false);
}

// Switching on shows no image by itself and neither direction writes the settings file.
void frmConfiguration::chkCycle_Click() {
    if (chkCycle->isChecked()) {
        EnterCycleMode();
        CycleRate = ToInteger16(cycleRateText(), CycleRate);
        RefillCycleList();
        return;
    }
    LeaveCycleMode();
    // The entry the resource list shows becomes active again, loading picture and all; the list
    // stays guarded afterwards until the user opens it.
    NavigateOnSelect = True;
    cmbChoices_Click();
    NavigateOnSelect = False;
}

bool frmConfiguration::txtCyclicRate_KeyDown(int KeyCode) {
    return StepSpinner(updCyclicRate, KeyCode);
}

// One tick of the window's minute timer. A step that falls due while the window is shown, while
// nothing is selected or while the check box is off is skipped, not made up.
void frmConfiguration::Timer1_Timer() {
    const std::int16_t period = cyclePeriodSeconds(CycleRate);
    std::int16_t elapsed = 0;
    // A sum beyond 16 bits has passed any period, as a greater one would.
    if (__builtin_add_overflow(CycleElapsed, std::int16_t(60), &elapsed) || elapsed > period)
        elapsed = 0;
    CycleElapsed = elapsed;
    if (CycleElapsed != period || isVisible())
        return;
    // The user chose to hold timed downloads back on a metered connection or on battery: the step
    // waits, and runs when that ends.
    m_cycleStepWaiting = downloadPause().paused();
    if (m_cycleStepWaiting) {
        CycleElapsed = 0;
        return;
    }
    CycleStep();
}

bool frmConfiguration::CycleStep() {
    CycleList = CollectSelectedCycleNames();
    CycleCount = static_cast<std::int16_t>(CycleList.size());
    if (CycleCount == 0 || !chkCycle->isChecked())
        return false;
    ++CyclePos;
    if (CyclePos > CycleCount || CyclePos < 1)
        CyclePos = 1;
    // The list is refilled from the catalogue after every edit, so a name without an entry means
    // the file changed behind the program: that step shows nothing and the next name follows.
    if (const int n = FirstEntryNamed(Catalogue, CycleList.at(CyclePos - 1)); n != 0) {
        const ResourceEntry entry = Catalogue.at(n - 1);
        showLocation(entry.Location);
        NavigateNew(entry, 10, True, True);
    }
    CycleElapsed = 0;
    return true;
}

// The cycle list holds the catalogue's names with the selection stored in the settings file, not
// the one it showed before.
void frmConfiguration::RefillCycleList() {
    lstCycle->fillSorted(catalogueNames());
    const QString selection = ReadIniValue(QStringLiteral("CycleChoices"),
                                           QStringLiteral("ListSelections"), SettingsFile());
    lstCycle->setVisible(false);
    SelectStoredCycleNames(selection);
    lstCycle->setVisible(true);
}

} // namespace ondrelle
