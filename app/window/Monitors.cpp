// The Monitors window and the monitors' own pictures.

#include "app/window/frmConfiguration.h"

#include "app/core/MonitorChoices.h"
#include "app/core/Settings.h"
#include "app/window/frmMonitors.h"
#include "platform/dialogs/Dialogs.h"
#include "platform/drive/Drive.h"
#include "platform/monitors/Monitors.h"

namespace ondrelle {

// Reads the monitor choices from the settings file, resolves them against the catalogue and hands
// them to the picture holder, creating the holder when it is first needed.
void frmConfiguration::ApplyMonitorChoices() {
    const QHash<QString, ResourceEntry> entries =
        ResolveMonitorChoices(ReadMonitorChoices(SettingsFile()), Catalogue);
    // Nothing follows the monitors for a user who never chose a picture for one.
    if (entries.isEmpty() && m_monitorPictures == nullptr)
        return;
    // The holder is created only once and then kept; its failures are logged, not shown to the
    // user.
    if (m_monitorPictures == nullptr) {
        m_monitorPictures = new MonitorPictures(this);
        connect(m_monitorPictures, &MonitorPictures::failed, this,
                [](const QString& monitor, const QString& message) {
                    qWarning("Ondrelle: the picture of monitor %s is not shown: %s",
                             qUtf8Printable(monitor), qUtf8Printable(message));
                });
    }
    // An empty set is still passed once the holder exists, so choices that were cleared reach it.
    m_monitorPictures->setChoices(entries);
}

void frmConfiguration::mnuMonitors_Click() {
    frmMonitors window(platform::monitorService().monitors(), catalogueNames(),
                       ReadMonitorChoices(SettingsFile()), this);
    window.setWindowIcon(windowIcon());
    // Nothing is written when the dialog is cancelled or when the window was unloaded while it was
    // open.
    if (window.exec() != QDialog::Accepted || m_unloaded)
        return;
    const QHash<QString, QString> changes = window.changes();
    if (changes.isEmpty())
        return;
    if (!WriteMonitorChoices(changes, SettingsFile())) {
        platform::dialogs().MsgBox(
            QStringLiteral("The Monitors' Pictures Could Not Be Saved to %1. Check That the File "
                           "and Its Folder Can Be Written.")
                .arg(platform::nativePath(SettingsFile())),
            platform::vbOKOnly, QStringLiteral("Error"));
        return;
    }
    // The choices are applied only after they were saved, so the pictures shown follow the file.
    ApplyMonitorChoices();
}

} // namespace ondrelle
