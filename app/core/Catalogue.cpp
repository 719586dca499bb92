#include "app/core/Catalogue.h"

#include "app/core/Settings.h"
#include "platform/profile/Profile.h"

namespace ondrelle {

namespace {

QString resSection(int n) {
    return QStringLiteral("RES") + QString::number(n);
}

QString booleanText(bool value) {
    return value ? QStringLiteral("True") : QStringLiteral("False");
}

} // namespace

CatalogueRead ReadCatalogue(const QString& fileName) {
    const platform::ProfileReadBatch reads;
    CatalogueRead read;
    for (int n = 1; n <= kMaxCatalogueEntries; ++n) {
        const QString section = resSection(n);
        const QString name = ReadIniValue(section, QStringLiteral("FNAME"), fileName);
        const QString location = ReadIniValue(section, QStringLiteral("URL"), fileName);
        const QString frequency = ReadIniValue(section, QStringLiteral("UF"), fileName);
        if (name.isEmpty() || location.isEmpty() || frequency.isEmpty()) {
            read.firstNameEmpty = n == 1 && name.isEmpty();
            break;
        }
        read.entries.append(
            ResourceEntry{ToInteger16(frequency, kDefaultUpdateFrequency), name, location});
    }
    return read;
}

void WriteCatalogueEntries(const Catalogue& catalogue, const QString& fileName) {
    const platform::ProfileWriteBatch batch;
    for (qsizetype i = 0; i < catalogue.size(); ++i) {
        const ResourceEntry& entry = catalogue.at(i);
        const QString section = resSection(int(i + 1));
        WriteIniValue(section, QStringLiteral("FNAME"), entry.FriendlyName, fileName);
        WriteIniValue(section, QStringLiteral("URL"), entry.Location, fileName);
        WriteIniValue(section, QStringLiteral("UF"), QString::number(entry.UpdateFrequency),
                      fileName);
    }
}

void RecreateSettingsFile(const Catalogue& catalogue, const CyclingSettings& cycling,
                          const QString& fileName) {
    // The new file is built in memory and replaces the old one when the batch ends: no moment
    // exists at which the settings are missing or half written.
    const platform::ProfileWriteBatch batch;
    platform::ClearPrivateProfileFile(fileName);
    WriteCatalogueEntries(catalogue, fileName);
    WriteIniValue(QStringLiteral("CyclicMode"), QStringLiteral("Value"),
                  booleanText(cycling.CycleMode), fileName);
    WriteIniValue(QStringLiteral("CyclicMode"), QStringLiteral("Interval"), cycling.Interval,
                  fileName);
    WriteIniValue(QStringLiteral("CycleChoices"), QStringLiteral("ListSelections"),
                  cycling.ListSelections, fileName);
}

void WriteDoneSettings(const Catalogue& catalogue, const CyclingSettings& cycling,
                       const QString& fileName) {
    const platform::ProfileWriteBatch batch;
    WriteCatalogueEntries(catalogue, fileName);
    WriteIniValue(QStringLiteral("CyclicMode"), QStringLiteral("Value"),
                  booleanText(cycling.CycleMode), fileName);
    WriteIniValue(QStringLiteral("CycleChoices"), QStringLiteral("ListSelections"),
                  cycling.ListSelections, fileName);
    WriteIniValue(QStringLiteral("CyclicMode"), QStringLiteral("Interval"), cycling.Interval,
                  fileName);
}

Catalogue AppendedEntries(const QString& fileName, int knownCount) {
    const Catalogue entries = ReadCatalogue(fileName).entries;
    const qsizetype known = qMax(0, knownCount);
    return entries.size() > known ? entries.mid(known) : Catalogue();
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
    for (const QChar c : text) {
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n') || c.unicode() == 0)
            return StoredText::BreaksLines;
    }
    const auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && blank(text.at(begin)))
        ++begin;
    while (end > begin && blank(text.at(end - 1)))
        --end;
    if (end - begin >= 2 &&
        (text.at(begin) == QLatin1Char('"') || text.at(begin) == QLatin1Char('\'')) &&
        text.at(end - 1) == text.at(begin)) {
        ++begin;
        --end;
    }
    return begin < end ? StoredText::Keeps : StoredText::ReadsBackEmpty;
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
