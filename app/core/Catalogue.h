#pragma once
// The resource catalogue: entries, how they are read from the settings file and written back, and
// the cycle selection string.

#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace ondrelle {

// The update frequency given to an entry whose "UF" is not a number.
constexpr std::int16_t kDefaultUpdateFrequency = 5;
// Sections RES1 to RES30000 are all a reader looks at.
constexpr int kMaxCatalogueEntries = 30000;

struct ResourceEntry {
    std::int16_t UpdateFrequency = 0;
    QString FriendlyName;
    QString Location;
};

} // namespace ondrelle

// A catalogue of 30000 entries grows by moving its entries' bytes, not by copying each entry into
// fresh memory.
Q_DECLARE_TYPEINFO(ondrelle::ResourceEntry, Q_RELOCATABLE_TYPE);

namespace ondrelle {

// Position n of the catalogue (counted from 1) is index n - 1; entry n is stored as section RESn.
using Catalogue = QList<ResourceEntry>;

struct CatalogueRead {
    Catalogue entries;
    // Reading stopped at section 1 because its FNAME was empty (LoadCatalogue keeps the list then).
    bool firstNameEmpty = false;
};

// Reads RES1, RES2, ... (FNAME, URL, UF each) until one of the three is empty, inside one read
// batch so the whole catalogue comes from one version of the file.
CatalogueRead ReadCatalogue(const QString& fileName);

// Writes every entry as RESn: FNAME, URL, UF, in catalogue order. False when a write was refused.
bool WriteCatalogueEntries(const Catalogue& catalogue, const QString& fileName);

// The three cycling keys as SaveCatalogue and Done write them.
struct CyclingSettings {
    bool CycleMode = false; // CyclicMode Value: "True" or "False"
    QString Interval;       // CyclicMode Interval: the text of the cyclic-rate box
    QString ListSelections; // CycleChoices ListSelections
};

// SaveCatalogue's file work: the file is recreated holding exactly the entries and the cycling
// keys (CyclicMode Value, CyclicMode Interval, CycleChoices ListSelections), and replaces the old
// file in one atomic step, so a crash leaves either the old file or the new one, whole. An exit
// that already wrote its settings into the file being replaced passes its `exitLastUsed`: the new
// file then carries the exit's LastUsed and FirstRun too. True when the file was replaced; false
// leaves it as it was.
bool RecreateSettingsFile(const Catalogue& catalogue, const CyclingSettings& cycling,
                          const QString& fileName,
                          const std::optional<QString>& exitLastUsed = std::nullopt);

// Done's file work: entries written over the existing file, then CyclicMode Value,
// CycleChoices ListSelections, CyclicMode Interval; nothing else in the file changes, except that
// sections after the catalogue's last up to `emptyThrough` have their three keys emptied (written
// as ""), so that no reader finds an entry there. True when the file was written.
bool WriteDoneSettings(const Catalogue& catalogue, const CyclingSettings& cycling,
                       const QString& fileName, int emptyThrough = 0);

// The entries of `held` (what the file holds now) that `known` (what it held when the program last
// read or wrote it) does not account for, in the file's order: what another host appended. Entries
// are compared whole and each known entry accounts for one entry of the file, so a file that a
// failed save left as it was yields nothing, and two entries alike are told apart by number.
Catalogue EntriesNotIn(const Catalogue& held, const Catalogue& known);

// Splits `QueryString` at each occurrence of the one-character `Delimeter`: piece j is the text
// after delimiter j up to the next one. Text before the first delimiter is never returned.
QStringList qsParser(const QString& QueryString, const QString& Delimeter);

// The selection string of `selectedNames` (in list order): a comma before each name.
QString BuildSelectionString(const QStringList& selectedNames);

// Whether a name or location typed into the editor can go into the settings file and come back
// as it went in, at least not empty. The profile service refuses CR, LF and NUL, so such text
// would be missing from the file; text made only of blanks is no name or location to a user.
// Blanks and quotation marks around other text are kept (they are written inside quotation marks).
enum class StoredText { Keeps, ReadsBackEmpty, BreaksLines };
StoredText CheckStoredText(const QString& text);

// Positions (1-based) used by the catalogue's searches; 0 when nothing matches.
int FirstEntryNamed(const Catalogue& catalogue, const QString& name);
int LastEntryNamed(const Catalogue& catalogue, const QString& name);

} // namespace ondrelle
