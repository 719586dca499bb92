/*
 * Keeps monitor choices under keys that are trimmed and case-folded, so " Left " and "left" find
 * the same choice, and turns the stored entry names into catalogue entries.
 */
#include "app/core/MonitorChoices.h"

#include "app/core/Settings.h"
#include "platform/profile/Profile.h"

namespace ondrelle {

namespace {
QString fold(const QString& key) {
    return key.trimmed().toCaseFolded();
}
} // namespace

QHash<QString, QString> ReadMonitorChoices(const QString& fileName) {
    QHash<QString, QString> choices;
    for (const auto& [key, value] :
         platform::GetPrivateProfileSectionA(kMonitorsSection, fileName)) {
        if (!value.isEmpty())
            choices.insert(fold(key), value);
    }
    return choices;
}

QString MonitorChoice(const QHash<QString, QString>& choices, const QString& monitorKey) {
    return choices.value(fold(monitorKey));
}

bool WriteMonitorChoices(const QHash<QString, QString>& changes, const QString& fileName) {
    if (changes.isEmpty())
        return true;
    platform::ProfileWriteBatch batch;
    bool ok = true;
    // Each write runs even after an earlier one failed, because the call comes before && ok; one
    // failure discards the whole batch instead of committing part of the changes.
    for (auto it = changes.begin(); it != changes.end(); ++it)
        ok = WriteIniValue(kMonitorsSection, it.key(), it.value(), fileName) && ok;
    if (!ok) {
        batch.discard();
        return false;
    }
    return batch.commit();
}

QHash<QString, ResourceEntry> ResolveMonitorChoices(const QHash<QString, QString>& choices,
                                                    const Catalogue& catalogue) {
    QHash<QString, ResourceEntry> entries;
    for (auto it = choices.begin(); it != choices.end(); ++it) {
        // LastEntryNamed counts from 1 and gives 0 for no match: a choice naming the third entry
        // gives n = 3 and catalogue.at(2).
        const int n = LastEntryNamed(catalogue, it.value());
        if (n > 0)
            entries.insert(it.key(), catalogue.at(n - 1));
    }
    return entries;
}

} // namespace ondrelle
