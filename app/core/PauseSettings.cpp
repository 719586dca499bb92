/*
 * Reads and writes the two pause switches, stored as the strings True and False under the keys
 * named by the header's constants.
 */
#include "app/core/PauseSettings.h"

#include "app/core/Settings.h"

namespace ondrelle {

namespace {

const QString kSection = QLatin1String(kPauseSection);
const QString kMetered = QLatin1String(kPauseOnMeteredKey);
const QString kBattery = QLatin1String(kPauseOnBatteryKey);

QString keyOf(PauseChoice choice) {
    // Any choice other than OnMeteredNetworks maps to the battery key.
    return choice == PauseChoice::OnMeteredNetworks ? kMetered : kBattery;
}

} // namespace

PauseSettings ReadPauseSettings(const QString& fileName) {
    return {ReadIniValue(kSection, kMetered, fileName) == QLatin1String("True"),
            ReadIniValue(kSection, kBattery, fileName) == QLatin1String("True")};
}

bool WritePauseSetting(PauseChoice choice, bool on, const QString& fileName) {
    // Turning a choice off writes False rather than removing the key.
    return WriteIniValue(kSection, keyOf(choice),
                         on ? QStringLiteral("True") : QStringLiteral("False"), fileName);
}

} // namespace ondrelle
