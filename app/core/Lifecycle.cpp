/*
 * Reads in one pass everything startup decides from, turns the stored active-entry name and
 * cycling string into the values startup uses, and writes the two values exit records; each call
 * is given the settings file it works on.
 */
#include "app/core/Lifecycle.h"

#include "app/core/Settings.h"
#include "platform/profile/Profile.h"

namespace ondrelle {

StartupSettings ReadStartupSettings(const QString& fileName) {
    // One version of the file for everything startup decides, even if the add-image host writes
    // to it meanwhile.
    const platform::ProfileReadBatch reads;
    StartupSettings settings;
    settings.Interval =
        ReadIniValue(QStringLiteral("CyclicMode"), QStringLiteral("Interval"), fileName);
    settings.catalogue = ReadCatalogue(fileName).entries;
    settings.FirstRun = ReadIniValue(QStringLiteral("FirstRun"), QStringLiteral("Value"), fileName);
    settings.LastUsed =
        ReadIniValue(QStringLiteral("LastUsed"), QStringLiteral("LastUsed"), fileName);
    settings.CyclicModeValue =
        ReadIniValue(QStringLiteral("CyclicMode"), QStringLiteral("Value"), fileName);
    settings.ListSelections =
        ReadIniValue(QStringLiteral("CycleChoices"), QStringLiteral("ListSelections"), fileName);
    return settings;
}

std::int16_t StartupActiveIndex(const Catalogue& catalogue, const QString& lastUsedName) {
    // An empty name gives the first entry; a name found nowhere gives 0, which the caller still
    // has to check.
    if (lastUsedName.isEmpty())
        return 1;
    // The catalogue holds at most 30000 entries, so the position fits.
    return std::int16_t(LastEntryNamed(catalogue, lastUsedName));
}

// The comparison is exact and case-sensitive: "true" or "TRUE" leaves cycling off.
bool CyclingStoredOn(const QString& cyclicModeValue) {
    return cyclicModeValue == QLatin1String("True");
}

bool WriteExitSettings(const QString& lastUsed, const QString& fileName) {
    const bool named =
        WriteIniValue(QStringLiteral("LastUsed"), QStringLiteral("LastUsed"), lastUsed, fileName);
    // The FirstRun write is the left operand of &&, so it runs even when the LastUsed write
    // failed; the result is true only when both writes succeeded.
    return WriteIniValue(QStringLiteral("FirstRun"), QStringLiteral("Value"), QStringLiteral("No"),
                         fileName) &&
           named;
}

} // namespace ondrelle
