#include "app/core/PauseSettings.h"

#include "app/core/Settings.h"

namespace ondrelle {

namespace {

const QString kSection = QStringLiteral("Downloads");
const QString kMetered = QStringLiteral("PauseOnMeteredNetworks");
const QString kBattery = QStringLiteral("PauseOnBattery");

QString keyOf(PauseChoice choice) {
    return choice == PauseChoice::OnMeteredNetworks ? kMetered : kBattery;
}

} // namespace

PauseSettings ReadPauseSettings(const QString& fileName) {
    const KeptPauseSettings values = KeepPauseSettings(fileName);
    return {values.onMeteredNetworks == QLatin1String("True"),
            values.onBattery == QLatin1String("True")};
}

bool WritePauseSetting(PauseChoice choice, bool on, const QString& fileName) {
    return WriteIniValue(kSection, keyOf(choice),
                         on ? QStringLiteral("True") : QStringLiteral("False"), fileName);
}

KeptPauseSettings KeepPauseSettings(const QString& fileName) {
    return {ReadIniValue(kSection, kMetered, fileName), ReadIniValue(kSection, kBattery, fileName)};
}

bool RestorePauseSettings(const KeptPauseSettings& kept, const QString& fileName) {
    bool ok = true;
    if (!kept.onMeteredNetworks.isEmpty())
        ok = WriteIniValue(kSection, kMetered, kept.onMeteredNetworks, fileName) && ok;
    if (!kept.onBattery.isEmpty())
        ok = WriteIniValue(kSection, kBattery, kept.onBattery, fileName) && ok;
    return ok;
}

} // namespace ondrelle
