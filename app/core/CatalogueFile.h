#pragma once
// The catalogue's side of the settings file, for the program that holds the catalogue: reading it,
// saving it, and finding the entries that another host (the add-image entry point) appended to the
// file behind the program's back.

#include "app/core/Catalogue.h"

#include <QString>

#include <optional>

namespace ondrelle {

class CatalogueFile {
public:
    // Reads the catalogue and remembers it as what the file holds.
    CatalogueRead Read(const QString& fileName);

    // Remembers `entries` as what the file holds (startup reads them with its other settings).
    void Remember(const Catalogue& entries) { m_inFile = entries; }

    // The entries the file holds now that it did not hold when the program last read or wrote it,
    // in the file's order. A save that failed left the file as it was, so it adds nothing here.
    Catalogue Appended(const QString& fileName) const;
    // The program took `appended` (what Appended() found) into its catalogue: the file holds them
    // too, so they are never found again, even when the write that follows fails.
    void TookIn(const Catalogue& appended) { m_inFile += appended; }

    // SaveCatalogue's and Done's file work (RecreateSettingsFile, WriteDoneSettings), remembering
    // what the file then holds. False when the file could not be written; it is then unchanged,
    // and so is what is remembered of it.
    bool Recreate(const Catalogue& catalogue, const CyclingSettings& cycling,
                  const QString& fileName,
                  const std::optional<QString>& exitLastUsed = std::nullopt);
    // Done's `catalogue` already holds the entries that Appended() found, and the caller holds
    // the writers' lock from that look to this write. Entries that a reader would still find
    // after the catalogue's last are ones the program deleted while its save failed: they are
    // emptied, so that the file then reads as exactly the catalogue.
    bool WriteDone(const Catalogue& catalogue, const CyclingSettings& cycling,
                   const QString& fileName);

private:
    Catalogue m_inFile;
};

} // namespace ondrelle
