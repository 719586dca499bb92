#pragma once
// The user's pause of timed downloads in the settings file: a section of its own, written only when
// the user changes a choice, so that the file of a user who never does stays as it was.
//
//   [Downloads]
//   PauseOnMeteredNetworks=True
//   PauseOnBattery=False

#include <QString>

namespace ondrelle {

inline constexpr char kPauseSection[] = "Downloads";
inline constexpr char kPauseOnMeteredKey[] = "PauseOnMeteredNetworks";
inline constexpr char kPauseOnBatteryKey[] = "PauseOnBattery";

struct PauseSettings {
    bool onMeteredNetworks = false;
    bool onBattery = false;
};

// "True" exactly turns a choice on; anything else, or nothing, leaves it off.
PauseSettings ReadPauseSettings(const QString& fileName);

enum class PauseChoice { OnMeteredNetworks, OnBattery };
bool WritePauseSetting(PauseChoice choice, bool on, const QString& fileName);

} // namespace ondrelle
