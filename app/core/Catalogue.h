#pragma once
// The resource catalogue: entries, how they are read from the settings file and written back, and
// the cycle selection string.

#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>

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

// Writes every entry as RESn: FNAME, URL, UF, in catalogue order.
void WriteCatalogueEntries(const Catalogue& catalogue, const QString& fileName);

// The three cycling keys as SaveCatalogue and Done write them.
struct CyclingSettings {
    bool CycleMode = false; // CyclicMode Value: "True" or "False"
    QString Interval;       // CyclicMode Interval: the text of the cyclic-rate box
    QString ListSelections; // CycleChoices ListSelections
};

// SaveCatalogue's file work: the file is recreated holding exactly the entries and the cycling
// keys (CyclicMode Value, CyclicMode Interval, CycleChoices ListSelections), and replaces the old
// file in one atomic step, so a crash leaves either the old file or the new one, whole.
void RecreateSettingsFile(const Catalogue& catalogue, const CyclingSettings& cycling,
                          const QString& fileName);

// Done's file work: entries written over the existing file, then CyclicMode Value,
// CycleChoices ListSelections, CyclicMode Interval; nothing else in the file changes.
void WriteDoneSettings(const Catalogue& catalogue, const CyclingSettings& cycling,
                       const QString& fileName);

// Entries that another host (the add-image entry point) appended to the file behind the program:
// the file's catalogue entries past the first `knownCount`.
Catalogue AppendedEntries(const QString& fileName, int knownCount);

// Splits `QueryString` at each occurrence of the one-character `Delimeter`: piece j is the text
// after delimiter j up to the next one. Text before the first delimiter is never returned.
QStringList qsParser(const QString& QueryString, const QString& Delimeter);

// The selection string of `selectedNames` (in list order): a comma before each name.
QString BuildSelectionString(const QStringList& selectedNames);

// Whether a name or location typed into the editor can go into the settings file and come back
// as it went in, at least not empty. The profile service refuses CR, LF and NUL, so such text
// would be missing from the file, and reading trims blanks and one pair of quotes around a value,
// so text made only of those reads back empty. Either way the catalogue would end at that entry
// at the next read, and the entries after it would be lost.
enum class StoredText { Keeps, ReadsBackEmpty, BreaksLines };
StoredText CheckStoredText(const QString& text);

// Positions (1-based) used by the catalogue's searches; 0 when nothing matches.
int FirstEntryNamed(const Catalogue& catalogue, const QString& name);
int LastEntryNamed(const Catalogue& catalogue, const QString& name);

} // namespace ondrelle
