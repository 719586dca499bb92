#pragma once
// The user's pause of timed downloads in the settings file: a section of its own, written only when
// the user changes a choice, so that the file of a user who never does stays as it was.
//
//   [Downloads]
//   PauseOnMeteredNetworks=True
//   PauseOnBattery=False

#include <QString>

namespace ondrelle {

struct PauseSettings {
    bool onMeteredNetworks = false;
    bool onBattery = false;
};

// "True" exactly turns a choice on; anything else, or nothing, leaves it off.
PauseSettings ReadPauseSettings(const QString& fileName);

enum class PauseChoice { OnMeteredNetworks, OnBattery };
bool WritePauseSetting(PauseChoice choice, bool on, const QString& fileName);

// The section's values as they stand, to be written back after the file is started over.
struct KeptPauseSettings {
    QString onMeteredNetworks;
    QString onBattery;
};
KeptPauseSettings KeepPauseSettings(const QString& fileName);
// Writes back what was kept; nothing when nothing was there. False when a write was refused.
bool RestorePauseSettings(const KeptPauseSettings& kept, const QString& fileName);

} // namespace ondrelle
