#pragma once
// The Monitors window: the monitors as the desktop has them (name, size, which is primary,
// portrait or landscape) and, for each, the picture it shows: the active resource, or a catalogue
// entry of its own.
//
//     frmMonitors monitors(platform::monitorService().monitors(), names, choices, owner);
//     if (monitors.exec() == QDialog::Accepted) write(monitors.changes());

#include "platform/monitors/Monitors.h"

#include <QDialog>
#include <QHash>
#include <QList>
#include <QStringList>

class QComboBox;
class QLabel;
class QPushButton;

namespace ondrelle {

class frmMonitors : public QDialog {
    Q_OBJECT
public:
    // `entryNames`: the catalogue's names; `choices`: as ReadMonitorChoices gives them.
    frmMonitors(const QList<platform::MonitorInfo>& monitors, const QStringList& entryNames,
                const QHash<QString, QString>& choices, QWidget* owner = nullptr);

    // The first item of each drop-down: the monitor shows the active resource.
    static QString activeResourceItem() { return QStringLiteral("(the active resource)"); }
    // "1920 × 1080, primary, landscape".
    static QString describe(const platform::MonitorInfo& monitor);

    // What the user changed: monitor key to entry name, "" for the active resource.
    QHash<QString, QString> changes() const;

    QList<QLabel*> lblMonitor;
    QList<QComboBox*> cmbPicture; // one per monitor, in the order of the list
    QPushButton* cmdOk = nullptr;
    QPushButton* cmdCancel = nullptr;

private:
    QList<platform::MonitorInfo> m_monitors;
    QStringList m_initial; // what each drop-down showed when the window opened
};

} // namespace ondrelle
