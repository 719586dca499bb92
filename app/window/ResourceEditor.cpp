// The resource editor: New, Edit, Add/Update, Cancel, Delete and the browse button.

#include "app/window/frmConfiguration.h"

#include "app/core/Settings.h"
#include "app/tray/FormUnits.h"
#include "app/window/Layout.h"
#include "app/window/Widgets.h"
#include "platform/dialogs/Dialogs.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>

namespace ondrelle {

using namespace platform;

namespace {

const QString kBrowseFilter = QStringLiteral(
    "All Picture Formats|*.bmp;*.dib;*.gif;*.jpg;*.wmf;*.emf;*.ico;*.cur|Bitmap(*.bmp;*.dib)|"
    "*.bmp;*.dib|GIF Files (*.gif)|*.gif|JPEG Files (*.jpg)|*.jpg|MetaFiles (*.wmf;*.emf)|"
    "*.wmf;*.emf|Icons (*.ico;*.cur)|*.ico;*.cur|All Files (*.*)|*.*");

} // namespace

void frmConfiguration::ShowResourceEditor() {
    setOuterHeightTwips(kHeightEditorShown);
    Frame3->show();
    cmdNew->setEnabled(false);
    cmdEdit->setEnabled(false);
    cmdDelete->setEnabled(false);
    cmbChoices->setEnabled(false);
}

void frmConfiguration::HideResourceEditor() {
    setOuterHeightTwips(kHeightEditorHidden);
    Frame3->hide();
    cmdNew->setEnabled(true);
    cmdEdit->setEnabled(true);
    cmdDelete->setEnabled(true);
    cmbChoices->setEnabled(true);
}

// The caption of cmdAdd is the editor's only record of its mode: "Update" after Edit, anything
// else adds.
void frmConfiguration::cmdNew_Click() {
    chkCycle->setEnabled(false);
    txtFriendlyName->clear();
    txtURLLocation->clear();
    cmdAdd->setText(QStringLiteral("Add"));
    ShowResourceEditor();
}

void frmConfiguration::cmdEdit_Click() {
    // With no entry of the list's name (an empty list, or names left from an emptied catalogue)
    // there is nothing to edit: nothing happens, and the editor stays as it was.
    const int n = FirstEntryNamed(Catalogue, cmbChoices->currentText());
    if (n == 0)
        return;
    chkCycle->setEnabled(false);
    cmdAdd->setText(QStringLiteral("Update"));
    EditIndex = static_cast<std::int16_t>(n);
    const ResourceEntry& entry = Catalogue.at(n - 1);
    txtFriendlyName->setText(entry.FriendlyName);
    txtURLLocation->setText(entry.Location);
    txtFreq->setText(QString::number(entry.UpdateFrequency));
    ShowResourceEditor();
}

bool frmConfiguration::EditorInputAccepted() {
    struct Check {
        QLineEdit* box;
        QString missing;
        QString lines;
    };
    const Check checks[] = {
        {txtFriendlyName, QStringLiteral("You Must Enter a Friendly Name"),
         QStringLiteral("The Friendly Name Must Fit on One Line")},
        {txtURLLocation, QStringLiteral("You Must Enter a URL or a Local File"),
         QStringLiteral("The URL or Local File Must Fit on One Line")},
    };
    for (const Check& check : checks) {
        const StoredText stored = check.box->text().isEmpty() ? StoredText::ReadsBackEmpty
                                                              : CheckStoredText(check.box->text());
        if (stored == StoredText::Keeps)
            continue;
        platform::dialogs().MsgBox(stored == StoredText::BreaksLines ? check.lines : check.missing,
                                   platform::vbOKOnly, QStringLiteral("Error"));
        HideResourceEditor();
        return false;
    }
    return true;
}

void frmConfiguration::cmdAdd_Click() {
    chkCycle->setEnabled(true);
    if (!EditorInputAccepted())
        return;
    ResourceEntry typed;
    typed.FriendlyName = txtFriendlyName->text();
    typed.Location = txtURLLocation->text();
    typed.UpdateFrequency = ToInteger16(txtFreq->text(), kDefaultUpdateFrequency);
    const bool updating = cmdAdd->text() == QLatin1String("Update");
    const bool appending = !updating || EditIndex < 1 || EditIndex > Catalogue.size();
    // Readers stop at the last numbered section they look at, so an entry past it would be
    // written and then never read again.
    if (appending && Catalogue.size() >= kMaxCatalogueEntries) {
        platform::dialogs().MsgBox(
            QStringLiteral("The Catalogue Is Full: It Holds %1 Images. Delete One Before Adding "
                           "Another.")
                .arg(kMaxCatalogueEntries),
            platform::vbOKOnly, QStringLiteral("Error"));
        HideResourceEditor();
        return;
    }
    if (updating) {
        // The entry being edited can have been deleted meanwhile (File, Delete works while the
        // editor is open): the typed entry is then added rather than lost or written elsewhere.
        if (EditIndex >= 1 && EditIndex <= Catalogue.size())
            Catalogue[EditIndex - 1] = typed;
        else
            Catalogue.append(typed);
        cmdAdd->setText(QStringLiteral("Add"));
    } else {
        Catalogue.append(typed);
    }
    cmbChoices->fillSorted(catalogueNames());
    cmbChoices->setText(txtFriendlyName->text());
    if (const int n = FirstEntryNamed(Catalogue, cmbChoices->currentText()); n != 0) {
        const ResourceEntry entry = Catalogue.at(n - 1);
        NavigateNew(entry, entry.UpdateFrequency, True, True);
    }
    HideResourceEditor();
    SaveCatalogue();
    RefillCycleList();
    cmbChoices->update();
}

void frmConfiguration::cmdCancel_Click() {
    chkCycle->setEnabled(true);
    HideResourceEditor();
}

void frmConfiguration::cmdDelete_Click() {
    chkCycle->setEnabled(false);
    const int answer =
        platform::dialogs().MsgBox(QStringLiteral("Are You Sure You Want to Delete This Item?"),
                                   platform::vbYesNo, QStringLiteral("Confirm Delete..."));
    const QString name = cmbChoices->currentText();
    const int selected = cmbChoices->currentIndex();
    if (answer != platform::vbNo && selected >= 0) {
        {
            // Qt would select a neighbour of the removed item and run the selection handling.
            const QSignalBlocker quiet(cmbChoices);
            cmbChoices->removeItem(selected);
            cmbChoices->setCurrentIndex(-1);
        }
        ondrelle::Catalogue kept;
        std::int16_t editedAt = -1;
        for (int n = 1; n <= Catalogue.size(); ++n) {
            if (Catalogue.at(n - 1).FriendlyName == name)
                continue;
            kept.append(Catalogue.at(n - 1));
            if (n == EditIndex)
                editedAt = static_cast<std::int16_t>(kept.size());
        }
        Catalogue = kept;
        // An entry open in the editor keeps its place; one that went is added again on Update.
        EditIndex = editedAt;
        SaveCatalogue();
        // The list's second item becomes selected. With fewer than two items left nothing is
        // selected, so nothing new becomes active.
        if (cmbChoices->count() >= 2)
            cmbChoices->setCurrentIndex(1);
        RefillCycleList();
    }
    chkCycle->setEnabled(true);
}

void frmConfiguration::Command1_Click() {
    const QString chosen = platform::dialogs().GetOpenFileName(QString(), kBrowseFilter);
    if (!chosen.isEmpty())
        txtURLLocation->setText(chosen);
}

bool frmConfiguration::txtFreq_KeyDown(int KeyCode) {
    return StepSpinner(UpDown1, KeyCode);
}

} // namespace ondrelle
