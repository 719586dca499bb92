#pragma once
// What startup reads from the settings file and what exit writes to it.

#include "app/core/Catalogue.h"

#include <QString>

#include <cstdint>

namespace ondrelle {

// Everything startup reads, in the order it reads it: CyclicMode Interval, the catalogue,
// FirstRun Value, LastUsed LastUsed, CyclicMode Value, CycleChoices ListSelections.
struct StartupSettings {
    QString Interval;
    Catalogue catalogue;
    QString FirstRun;
    QString LastUsed;
    QString CyclicModeValue;
    QString ListSelections;
};
StartupSettings ReadStartupSettings(const QString& fileName);

// The entry startup activates: 1 when `lastUsedName` is empty, else the last entry of that name
// (0 when none). The caller still checks the index against the catalogue's size.
std::int16_t StartupActiveIndex(const Catalogue& catalogue, const QString& lastUsedName);

// "True" exactly turns cycling on; anything else leaves it off.
bool CyclingStoredOn(const QString& cyclicModeValue);

// Exit's writes: LastUsed LastUsed = `lastUsed`, then FirstRun Value = "No". True when written.
bool WriteExitSettings(const QString& lastUsed, const QString& fileName);

} // namespace ondrelle
