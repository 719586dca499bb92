// The active resource, chosen in the resource list.

#include "app/window/frmConfiguration.h"

#include "app/tray/FormUnits.h"
#include "app/window/Widgets.h"

#include <QPlainTextEdit>

namespace ondrelle {

using namespace platform;

void frmConfiguration::cmbChoices_Click() {
    if (NavigateOnSelect == False)
        return;
    // An empty list, or one still showing names of an emptied catalogue, has nothing to activate.
    const int n = FirstEntryNamed(Catalogue, cmbChoices->currentText());
    if (n == 0)
        return;
    const ResourceEntry entry = Catalogue.at(n - 1);
    NavigateNew(entry, entry.UpdateFrequency, True, False);
    showLocation(entry.Location);
}

void frmConfiguration::cmbChoices_DropDown() {
    const int remembered = cmbChoices->currentIndex();
    NavigateOnSelect = False;
    LoadCatalogue();
    // A position beyond the refilled list (entries vanished from the file) selects nothing.
    cmbChoices->setCurrentIndex(remembered < cmbChoices->count() ? remembered : -1);
    NavigateOnSelect = True;
}

void frmConfiguration::mnuForceReload_Click() {
    cmbChoices_Click();
}

} // namespace ondrelle
