#include "app/core/Catalogue.h"

#include "app/core/Lifecycle.h"
#include "app/core/PauseSettings.h"
#include "app/core/PictureHook.h"
#include "app/core/Settings.h"
#include "platform/profile/Profile.h"

#include <QHash>

#include <utility>

namespace ondrelle {

namespace {

// Section RESn of entry n (n >= 1). Made 30000 times when the catalogue is read: one allocation,
// not a number and a join.
QString resSection(int n) {
    char16_t digits[12];
    int count = 0;
    auto rest = unsigned(n);
    do {
        digits[count++] = char16_t(u'0' + rest % 10);
        rest /= 10;
    } while (rest != 0);
    QString name(3 + count, Qt::Uninitialized);
    QChar* out = name.data();
    out[0] = QLatin1Char('R');
    out[1] = QLatin1Char('E');
    out[2] = QLatin1Char('S');
    for (int i = 0; i < count; ++i)
        out[3 + i] = QChar(digits[count - 1 - i]);
    return name;
}

// The settings of additions to the catalogue's file that a recreated file carries over: each one
// lives in a section of its own and is written only when the user sets it.
constexpr std::pair<const char*, const char*> kKeptSettings[] = {
    {kHookSection, kHookCommandKey},
    {kPauseSection, kPauseOnMeteredKey},
    {kPauseSection, kPauseOnBatteryKey},
};

QString booleanText(bool value) {
    return value ? QStringLiteral("True") : QStringLiteral("False");
}

} // namespace

CatalogueRead ReadCatalogue(const QString& fileName) {
    const platform::ProfileReadBatch reads;
    // Each value whole, as ReadIniValue reads it.
    const platform::ProfileKeysReader reader(
        fileName, {QStringLiteral("FNAME"), QStringLiteral("URL"), QStringLiteral("UF")});
    CatalogueRead read;
    QString values[3];
    for (int n = 1; n <= kMaxCatalogueEntries; ++n) {
        reader.read(resSection(n), values);
        const QString& name = values[0];
        const QString& location = values[1];
        const QString& frequency = values[2];
        if (name.isEmpty() || location.isEmpty() || frequency.isEmpty()) {
            read.firstNameEmpty = n == 1 && name.isEmpty();
            break;
        }
        read.entries.append(
            ResourceEntry{ToInteger16(frequency, kDefaultUpdateFrequency), name, location});
    }
    return read;
}

bool WriteCatalogueEntries(const Catalogue& catalogue, const QString& fileName) {
    platform::ProfileWriteBatch batch;
    bool ok = true;
    for (qsizetype i = 0; i < catalogue.size(); ++i) {
        const ResourceEntry& entry = catalogue.at(i);
        const QString section = resSection(int(i + 1));
        ok = WriteIniValue(section, QStringLiteral("FNAME"), entry.FriendlyName, fileName) && ok;
        ok = WriteIniValue(section, QStringLiteral("URL"), entry.Location, fileName) && ok;
        ok = WriteIniValue(section, QStringLiteral("UF"), QString::number(entry.UpdateFrequency),
                           fileName) &&
             ok;
    }
    return batch.commit() && ok;
}

bool RecreateSettingsFile(const Catalogue& catalogue, const CyclingSettings& cycling,
                          const QString& fileName, const std::optional<QString>& exitLastUsed) {
    // The new file is built in memory and replaces the old one when the batch ends: no moment
    // exists at which the settings are missing or half written.
    // The monitors' choices are no part of the catalogue and go into the new file as they are.
    const QList<QPair<QString, QString>> monitors =
        platform::GetPrivateProfileSectionA(QStringLiteral("Monitors"), fileName);
    platform::ProfileWriteBatch batch;
    // Settings beyond the catalogue's own, each in a section of its own, stay as the user set them.
    QStringList kept;
    for (const auto& [section, key] : kKeptSettings)
        kept << ReadIniValue(QLatin1String(section), QLatin1String(key), fileName);
    bool ok = platform::ClearPrivateProfileFile(fileName);
    ok = WriteCatalogueEntries(catalogue, fileName) && ok;
    ok = WriteIniValue(QStringLiteral("CyclicMode"), QStringLiteral("Value"),
                       booleanText(cycling.CycleMode), fileName) &&
         ok;
    ok = WriteIniValue(QStringLiteral("CyclicMode"), QStringLiteral("Interval"), cycling.Interval,
                       fileName) &&
         ok;
    ok = WriteIniValue(QStringLiteral("CycleChoices"), QStringLiteral("ListSelections"),
                       cycling.ListSelections, fileName) &&
         ok;
    if (exitLastUsed)
        ok = WriteExitSettings(*exitLastUsed, fileName) && ok;
    for (qsizetype i = 0; i < kept.size(); ++i) {
        if (!kept.at(i).isEmpty())
            ok = WriteIniValue(QLatin1String(kKeptSettings[i].first),
                               QLatin1String(kKeptSettings[i].second), kept.at(i), fileName) &&
                 ok;
    }
    for (const auto& [key, value] : monitors)
        ok = WriteIniValue(QStringLiteral("Monitors"), key, value, fileName) && ok;
    // A refused write would leave a file without part of the settings: the old one stays.
    if (!ok) {
        batch.discard();
        return false;
    }
    return batch.commit();
}

bool WriteDoneSettings(const Catalogue& catalogue, const CyclingSettings& cycling,
                       const QString& fileName, int emptyThrough) {
    platform::ProfileWriteBatch batch;
    bool ok = WriteCatalogueEntries(catalogue, fileName);
    for (auto n = static_cast<int>(catalogue.size()) + 1; n <= emptyThrough; ++n) {
        const QString section = QStringLiteral("RES%1").arg(n);
        for (const QString& key :
             {QStringLiteral("FNAME"), QStringLiteral("URL"), QStringLiteral("UF")})
            ok = WriteIniValue(section, key, QString(), fileName) && ok;
    }
    ok = WriteIniValue(QStringLiteral("CyclicMode"), QStringLiteral("Value"),
                       booleanText(cycling.CycleMode), fileName) &&
         ok;
    ok = WriteIniValue(QStringLiteral("CycleChoices"), QStringLiteral("ListSelections"),
                       cycling.ListSelections, fileName) &&
         ok;
    ok = WriteIniValue(QStringLiteral("CyclicMode"), QStringLiteral("Interval"), cycling.Interval,
                       fileName) &&
         ok;
    return batch.commit() && ok;
}

Catalogue EntriesNotIn(const Catalogue& held, const Catalogue& known) {
    const auto key = [](const ResourceEntry& entry) {
        return entry.FriendlyName + QChar(0) + entry.Location + QChar(0) +
               QString::number(entry.UpdateFrequency);
    };
    QHash<QString, int> unaccounted;
    unaccounted.reserve(known.size());
    for (const ResourceEntry& entry : known)
        ++unaccounted[key(entry)];
    Catalogue added;
    for (const ResourceEntry& entry : held) {
        const auto it = unaccounted.find(key(entry));
        if (it != unaccounted.end() && it.value() > 0)
            --it.value();
        else
            added.append(entry);
    }
    return added;
}

QStringList qsParser(const QString& QueryString, const QString& Delimeter) {
    QStringList pieces;
    if (Delimeter.size() != 1)
        return pieces;
    const QChar delimiter = Delimeter.at(0);
    qsizetype at = QueryString.indexOf(delimiter);
    while (at >= 0) {
        const qsizetype next = QueryString.indexOf(delimiter, at + 1);
        pieces.append(next < 0 ? QueryString.mid(at + 1) : QueryString.mid(at + 1, next - at - 1));
        at = next;
    }
    return pieces;
}

QString BuildSelectionString(const QStringList& selectedNames) {
    QString selection;
    for (const QString& name : selectedNames)
        selection += QLatin1Char(',') + name;
    return selection;
}

StoredText CheckStoredText(const QString& text) {
    bool onlyBlanks = true;
    for (const QChar c : text) {
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n') || c.unicode() == 0)
            return StoredText::BreaksLines;
        if (c != QLatin1Char(' ') && c != QLatin1Char('\t'))
            onlyBlanks = false;
    }
    return onlyBlanks ? StoredText::ReadsBackEmpty : StoredText::Keeps;
}

int FirstEntryNamed(const Catalogue& catalogue, const QString& name) {
    for (qsizetype i = 0; i < catalogue.size(); ++i) {
        if (catalogue.at(i).FriendlyName == name)
            return int(i + 1);
    }
    return 0;
}

int LastEntryNamed(const Catalogue& catalogue, const QString& name) {
    for (qsizetype i = catalogue.size(); i > 0; --i) {
        if (catalogue.at(i - 1).FriendlyName == name)
            return int(i);
    }
    return 0;
}

} // namespace ondrelle
