#pragma once
// Which catalogue entry each monitor shows, kept in a section of its own of the settings file,
// [Monitors], one key per monitor (its key from the monitor service) naming an entry. A monitor
// without a key, or with an empty value, shows the active resource. The section is written only
// when the user changes a choice, so a file of a user who never does stays as it was.

#include "app/core/Catalogue.h"

#include <QHash>
#include <QString>

namespace ondrelle {

inline const QString kMonitorsSection = QStringLiteral("Monitors");

// The choices in the file: monitor key, folded as the file's names are, to entry name. Keys with
// an empty value are left out.
QHash<QString, QString> ReadMonitorChoices(const QString& fileName);

// The choice for `monitorKey` in `choices` (as ReadMonitorChoices gives them); "" for none.
QString MonitorChoice(const QHash<QString, QString>& choices, const QString& monitorKey);

// Writes each of `changes` (monitor key to entry name, "" for the active resource) as one
// replacement of the file. True when written.
bool WriteMonitorChoices(const QHash<QString, QString>& changes, const QString& fileName);

// The entry each monitor shows: the last entry of the chosen name. A choice naming no entry (one
// deleted or renamed since) leaves its monitor at the active resource.
QHash<QString, ResourceEntry> ResolveMonitorChoices(const QHash<QString, QString>& choices,
                                                    const Catalogue& catalogue);

} // namespace ondrelle
