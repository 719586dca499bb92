// The catalogue between the window and the settings file: loading, saving, and Done.

#include "app/window/frmConfiguration.h"

#include "app/core/Settings.h"
#include "app/tray/FormUnits.h"
#include "app/window/Widgets.h"
#include "platform/dialogs/Dialogs.h"
#include "platform/drive/Drive.h"
#include "platform/profile/Profile.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScopedValueRollback>

namespace ondrelle {

using namespace platform;

QStringList frmConfiguration::catalogueNames() const {
    QStringList names;
    names.reserve(Catalogue.size());
    for (const ResourceEntry& entry : Catalogue)
        names.append(entry.FriendlyName);
    return names;
}

void frmConfiguration::LoadCatalogue() {
    // Inside a save's pauses the catalogue already holds the change that the file does not yet:
    // re-reading the file would undo it, and the save would then write the undone catalogue.
    if (m_saving > 0)
        return;
    const CatalogueRead read = m_catalogueFile.Read(SettingsFile());
    Catalogue = read.entries;
    if (read.firstNameEmpty)
        return;
    cmbChoices->fillSorted(catalogueNames());
}

void frmConfiguration::LoadCatalogueAndActivateLast() {
    LoadCatalogue();
    if (Catalogue.isEmpty())
        return;
    const ResourceEntry last = Catalogue.last();
    NavigateNew(last, last.UpdateFrequency, True, True);
    cmbChoices->setText(last.FriendlyName);
}

QString frmConfiguration::BuildSelectionString() {
    return ondrelle::BuildSelectionString(CollectSelectedCycleNames());
}

void frmConfiguration::TakeAppendedEntries() {
    const ondrelle::Catalogue appended = m_catalogueFile.Appended(SettingsFile());
    m_catalogueFile.TookIn(appended);
    for (const ResourceEntry& entry : appended) {
        Catalogue.append(entry);
        cmbChoices->addSorted(entry.FriendlyName);
        lstCycle->addSorted(entry.FriendlyName);
    }
}

void frmConfiguration::ReportSaveFailure() {
    const QString where = nativePath(SettingsFile());
    // After the exit no window is left to hold a message.
    if (m_unloaded) {
        qWarning("Ondrelle: the settings could not be saved to %s", qUtf8Printable(where));
        return;
    }
    platform::dialogs().MsgBox(
        QStringLiteral("Your Changes Could Not Be Saved to %1. Check That the File and Its Folder "
                       "Can Be Written; Ondrelle Keeps Your Changes and Saves Them With the Next "
                       "One.")
            .arg(where),
        platform::vbOKOnly, QStringLiteral("Error"));
}

void frmConfiguration::SaveCatalogue() {
    bool saved = false;
    {
        const QScopedValueRollback<int> saving(m_saving, m_saving + 1);
        // The old file stays in place until the new one replaces it whole, so a handler that runs
        // in these pauses, or a crash, never finds the settings missing.
        if (FileExists(SettingsFile()))
            DoEvents();
        DoEvents();
        // Held from reading the file's appended entries to replacing the file, so that the
        // add-image host cannot append one in between that the new file would not hold.
        const ProfileFileLock noOtherWriter(SettingsFile());
        if (noOtherWriter.locked()) {
            TakeAppendedEntries();
            const QString selection = BuildSelectionString();
            // An exit that ran in the pauses wrote its settings into the file being replaced.
            const std::optional<QString> exitLastUsed =
                m_unloaded ? std::optional<QString>(m_exitLastUsed) : std::nullopt;
            saved =
                m_catalogueFile.Recreate(Catalogue, {CycleMode == True, cycleRateText(), selection},
                                         SettingsFile(), exitLastUsed);
        }
    }
    if (!saved)
        ReportSaveFailure();
    else
        SaveUnsavedPauseChoices();
}

void frmConfiguration::cmdDone_Click() {
    if (CycleTouched == False && chkCycle->isChecked()) {
        hide();
        return;
    }
    hide();
    const QString selection = BuildSelectionString();
    DoEvents();
    bool saved = false;
    {
        // As the save does: after a save that failed the catalogue differs from the file, and
        // writing it over the file would overwrite what another host appended meanwhile, so the
        // appended entries are taken in first, with no other writer between reading and writing.
        const ProfileFileLock noOtherWriter(SettingsFile());
        if (noOtherWriter.locked()) {
            TakeAppendedEntries();
            saved = m_catalogueFile.WriteDone(
                Catalogue, {CycleMode == True, cycleRateText(), selection}, SettingsFile());
        }
    }
    if (!saved)
        ReportSaveFailure();
    CycleList = CollectSelectedCycleNames();
    CycleCount = static_cast<std::int16_t>(CycleList.size());
    if (CycleCount != 0 && chkCycle->isChecked()) {
        for (const ResourceEntry& entry : std::as_const(Catalogue)) {
            const int at = int(CycleList.indexOf(entry.FriendlyName));
            if (at < 0)
                continue;
            NavigateNew(entry, 60, True, True);
            showLocation(entry.Location);
            CyclePos = static_cast<std::int16_t>(at + 1);
            break;
        }
    }
    CycleElapsed = 0;
    CycleTouched = False;
}

} // namespace ondrelle
