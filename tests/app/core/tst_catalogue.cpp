/*
 * Tests the reading and saving of the settings file's catalogue, the parsing of selection strings
 * and numbers, the finding of entries that another writer appended, and how saves behave when they
 * fail or are killed. Every test takes a fresh numbered file from m_files, so rows never share a
 * file. The executable has a second role: run with --recreate-forever it becomes a helper process
 * that saves two fixed variants in turn without end. killedSaveLeavesOldOrNewFileWhole starts that
 * helper, kills it at a random point and checks that the file is still whole, either the original
 * or one of the two variants.
 */
#include "app/core/Catalogue.h"
#include "app/core/CatalogueFile.h"
#include "app/core/Lifecycle.h"
#include "app/core/Settings.h"

#include "platform/profile/Profile.h"
#include "tests/app/core/SettingsFiles.h"
#include "tests/support/lock/HeldLock.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace ondrelle;
using testcore::readBytes;
using testcore::writeBytes;

// Lets Catalogue be a QTest column type, which addColumn<Catalogue> and QFETCH(Catalogue, ...) in
// the data-driven tests need.
Q_DECLARE_METATYPE(ondrelle::Catalogue)

namespace {

// An entry as the tables write it: "name|location|frequency".
QStringList describe(const Catalogue& catalogue) {
    // Keeps the catalogue's order, so a comparison of two results checks order as well as content.
    // The frequency goes through its own arg() because it is a number, not a string.
    QStringList out;
    for (const ResourceEntry& entry : catalogue)
        out << QStringLiteral("%1|%2|%3")
                   .arg(entry.FriendlyName, entry.Location)
                   .arg(entry.UpdateFrequency);
    return out;
}

// Builds `count` entries named "prefix 1" to "prefix count" with frequency i % 600, so i = 150
// gives 150. Each location is padded with 'p' up to locationLength; leftJustified only pads, so a
// location already longer is left whole.
Catalogue entries(const QString& prefix, int count, int locationLength) {
    Catalogue catalogue;
    for (int i = 1; i <= count; ++i) {
        const QString location = QStringLiteral("https://example.org/%1%2/").arg(prefix).arg(i);
        catalogue.append(ResourceEntry{std::int16_t(i % 600),
                                       QStringLiteral("%1 %2").arg(prefix).arg(i),
                                       location.leftJustified(locationLength, QLatin1Char('p'))});
    }
    return catalogue;
}

// The two settings files the killed saver switches between.
struct Variant {
    Catalogue catalogue;
    CyclingSettings cycling;
};
// The two variants differ in entry count (150 against 90), location length (120 against 200) and
// cycling mode, so a file that mixes parts of both cannot match either whole file. Any value other
// than 0 gives the Beta variant.
Variant variant(int which) {
    if (which == 0)
        return {entries(QStringLiteral("Alpha"), 150, 120), {true, "7", ",Alpha 1,Alpha 9"}};
    return {entries(QStringLiteral("Beta"), 90, 200), {false, "1", QString()}};
}

// Helper mode of this executable: saves the two variants in turn until killed, reporting each
// finished save on stdout.
int recreateForever(const QString& fileName) {
    // Writes to stdout through a QFile so that each report can be flushed at once and the parent
    // process sees it as soon as it is written.
    QFile out;
    if (!out.open(stdout, QIODevice::WriteOnly))
        return 1;
    const Variant variants[] = {variant(0), variant(1)};
    // Never ends on its own; the parent process kills it. i % 2 alternates the two variants, and
    // the number is written only after RecreateSettingsFile returns, so each line stands for one
    // finished save. That save's result is not checked.
    for (int i = 0;; ++i) {
        RecreateSettingsFile(variants[i % 2].catalogue, variants[i % 2].cycling, fileName);
        out.write(QByteArray::number(i) + '\n');
        out.flush();
    }
}

} // namespace

class TestCatalogue : public QObject {
    Q_OBJECT
private:
    // One temporary folder for the whole test object; its counter gives every prepare() a new file
    // name.
    testcore::SettingsFiles m_files;

    QString prepare(const QByteArray& content) { return m_files.prepare(content); }

private Q_SLOTS:
    // The rows show that qsParser drops any text before the first delimiter, keeps empty pieces
    // between and after delimiters, and gives no pieces when the text is empty or has no
    // delimiter, or when the delimiter is empty or longer than one character.
    void qsParserPieces_data() {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("delimiter");
        QTest::addColumn<QStringList>("pieces");
        QTest::newRow("two names") << ",A,B"
                                   << "," << QStringList{"A", "B"};
        QTest::newRow("two commas in a row") << ",A,,B"
                                             << "," << QStringList{"A", "", "B"};
        QTest::newRow("comma at the end") << ",A,B,"
                                          << "," << QStringList{"A", "B", ""};
        QTest::newRow("text before the first comma") << "X,A"
                                                     << "," << QStringList{"A"};
        QTest::newRow("no delimiter") << "AB"
                                      << "," << QStringList{};
        QTest::newRow("empty text") << ""
                                    << "," << QStringList{};
        QTest::newRow("delimiter of two characters") << ",A,,B"
                                                     << ",," << QStringList{};
        QTest::newRow("empty delimiter") << ",A"
                                         << "" << QStringList{};
    }
    void qsParserPieces() {
        QFETCH(QString, query);
        QFETCH(QString, delimiter);
        QFETCH(QStringList, pieces);
        QCOMPARE(qsParser(query, delimiter), pieces);
    }

    // An empty name becomes an empty piece between two commas and is read back as an empty name.
    // An empty list builds an empty string.
    void selectionStringRoundTrip() {
        const QStringList names{"Harbour", "", "Weather"};
        QCOMPARE(BuildSelectionString(names), QStringLiteral(",Harbour,,Weather"));
        QCOMPARE(qsParser(BuildSelectionString(names), QStringLiteral(",")), names);
        QCOMPARE(BuildSelectionString({}), QString());
    }

    // Values out of range are clamped to the 16-bit limits, blanks around the number and a sign
    // are accepted, and anything else (a decimal point, hexadecimal, non-ASCII digits, text inside
    // or after the number) gives the fallback. `fallback` has to equal the 9 passed in
    // toInteger16().
    void toInteger16_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("expected");
        const int fallback = 9;
        QTest::newRow("plain") << "5" << 5;
        QTest::newRow("blanks around") << " 42\t" << 42;
        QTest::newRow("negative") << "-7" << -7;
        QTest::newRow("plus sign") << "+3" << 3;
        QTest::newRow("leading zeros") << "007" << 7;
        QTest::newRow("largest") << "32767" << 32767;
        QTest::newRow("smallest") << "-32768" << -32768;
        QTest::newRow("one too large") << "32768" << 32767;
        QTest::newRow("one too small") << "-32769" << -32768;
        QTest::newRow("far too large") << "123456789012345678901234567890" << 32767;
        QTest::newRow("far too small") << "-99999999999999999999" << -32768;
        QTest::newRow("empty") << "" << fallback;
        QTest::newRow("word") << "five" << fallback;
        QTest::newRow("trailing text") << "5min" << fallback;
        QTest::newRow("decimal point") << "5.0" << fallback;
        QTest::newRow("hexadecimal") << "0x10" << fallback;
        QTest::newRow("sign alone") << "-" << fallback;
        QTest::newRow("blank inside") << "1 2" << fallback;
        QTest::newRow("other digits") << "\u0665" << fallback;
    }
    void toInteger16() {
        QFETCH(QString, text);
        QFETCH(int, expected);
        QCOMPARE(int(ToInteger16(text, 9)), expected);
    }

    // Reading stops at the first gap in the RESn numbering or at an empty UF. A first section
    // without FNAME gives an empty catalogue with firstNameEmpty set, while one without URL gives
    // an empty catalogue with the flag clear. In the last row "often" yields 5 and 70000 is
    // clamped to 32767.
    void reading_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<bool>("firstNameEmpty");
        QTest::newRow("missing file") << QByteArray() << QStringList{} << true;
        QTest::newRow("gap ends the catalogue")
            << QByteArray("[RES1]\nFNAME=A\nURL=a\nUF=1\n[RES2]\nFNAME=B\nURL=b\nUF=2\n"
                          "[RES4]\nFNAME=D\nURL=d\nUF=4\n")
            << QStringList{"A|a|1", "B|b|2"} << false;
        QTest::newRow("empty UF ends the catalogue")
            << QByteArray("[RES1]\nFNAME=A\nURL=a\nUF=1\n[RES2]\nFNAME=B\nURL=b\nUF=\n"
                          "[RES3]\nFNAME=C\nURL=c\nUF=3\n")
            << QStringList{"A|a|1"} << false;
        QTest::newRow("no name in section 1")
            << QByteArray("[RES1]\nURL=a\nUF=1\n[RES2]\nFNAME=B\nURL=b\nUF=2\n") << QStringList{}
            << true;
        QTest::newRow("no location in section 1")
            << QByteArray("[RES1]\nFNAME=A\nUF=1\n") << QStringList{} << false;
        QTest::newRow("long location read whole")
            << "[RES1]\nFNAME=A\nURL=" + QByteArray(300, 'u') + "\nUF=5\n"
            << QStringList{"A|" + QString(300, QLatin1Char('u')) + "|5"} << false;
        QTest::newRow("quoted names keep their blanks")
            << QByteArray(
                   "[RES1]\nFNAME=\" A \"\nURL=a\nUF=1\n[RES2]\nFNAME=\"'B'\"\nURL=b\nUF=2\n")
            << QStringList{" A |a|1", "'B'|b|2"} << false;
        QTest::newRow("hand-edited frequencies")
            << QByteArray("[RES1]\nFNAME=A\nURL=a\nUF=often\n[RES2]\nFNAME=B\nURL=b\nUF=70000\n"
                          "[RES3]\nFNAME=C\nURL=c\nUF=-40000\n[RES4]\nFNAME=D\nURL=d\nUF= 12 \n")
            << QStringList{"A|a|5", "B|b|32767", "C|c|-32768", "D|d|12"} << false;
    }
    void reading() {
        QFETCH(QByteArray, content);
        QFETCH(QStringList, expected);
        QFETCH(bool, firstNameEmpty);
        const CatalogueRead read = ReadCatalogue(prepare(content));
        QCOMPARE(describe(read.entries), expected);
        QCOMPARE(read.firstNameEmpty, firstNameEmpty);
    }

    // Writes one section more than the limit and expects exactly the limit read back. The check on
    // the last name ties this test to a limit of 30000.
    void readsAtMostMaxEntries() {
        QByteArray content;
        for (int n = 1; n <= kMaxCatalogueEntries + 1; ++n)
            content += QStringLiteral("[RES%1]\nFNAME=N%1\nURL=u%1\nUF=5\n").arg(n).toLatin1();
        const Catalogue catalogue = ReadCatalogue(prepare(content)).entries;
        QCOMPARE(catalogue.size(), kMaxCatalogueEntries);
        QCOMPARE(catalogue.last().FriendlyName, QStringLiteral("N30000"));
    }

    // Both rows share the cycling sections, which come after the entries. With an empty catalogue
    // the file holds only those sections.
    void recreatedFileHoldsExactlyTheProgramsSettings_data() {
        QTest::addColumn<Catalogue>("catalogue");
        QTest::addColumn<QByteArray>("expected");
        const QByteArray cycling(
            "[CyclicMode]\nValue=True\nInterval=15\n[CycleChoices]\nListSelections=,B,A\n");
        QTest::newRow("two entries")
            << Catalogue{{5, "A", "https://a/x.jpg"}, {-3, "B", "/home/u/b.png"}}
            << "[RES1]\nFNAME=A\nURL=https://a/x.jpg\nUF=5\n"
               "[RES2]\nFNAME=B\nURL=/home/u/b.png\nUF=-3\n" +
                   cycling;
        QTest::newRow("empty catalogue") << Catalogue{} << cycling;
    }
    void recreatedFileHoldsExactlyTheProgramsSettings() {
        QFETCH(Catalogue, catalogue);
        QFETCH(QByteArray, expected);
        // The comment line, [LastUsed], [FirstRun] and the surplus RES3 must all be gone
        // afterwards, because no last-used name is passed to RecreateSettingsFile.
        const QString file =
            prepare("; by hand\n[LastUsed]\nLastUsed=A\n[RES1]\nFNAME=Old\nURL=o\nUF=1\n"
                    "[RES2]\nFNAME=O2\nURL=o\nUF=1\n[RES3]\nFNAME=O3\nURL=o\nUF=1\n"
                    "[FirstRun]\nValue=No\n");
        RecreateSettingsFile(catalogue, CyclingSettings{true, "15", ",B,A"}, file);
        QCOMPARE(readBytes(file), expected);
        QCOMPARE(ReadIniValue("LastUsed", "LastUsed", file), QString());
        QCOMPARE(ReadIniValue("FirstRun", "Value", file), QString());
        QCOMPARE(describe(ReadCatalogue(file).entries), describe(catalogue));
    }

    void doneWritesOverTheFile() {
        const QString file =
            prepare("; by hand\n[LastUsed]\nLastUsed=A\n[RES1]\nFNAME=Old\nURL=o\nUF=1\n"
                    "[RES2]\nFNAME=O2\nURL=o\nUF=1\n[RES3]\nFNAME=O3\nURL=o\nUF=1\n"
                    "[FirstRun]\nValue=No\n");
        // The file has no cycling sections beforehand, so they are added at its end, after
        // [FirstRun].
        WriteDoneSettings(Catalogue{{5, "A", "a"}, {6, "B", "b"}},
                          CyclingSettings{false, "2", ",A"}, file);
        // Entries replaced in place, the section beyond them and everything else kept.
        QCOMPARE(readBytes(file),
                 QByteArray("; by hand\n[LastUsed]\nLastUsed=A\n[RES1]\nFNAME=A\nURL=a\nUF=5\n"
                            "[RES2]\nFNAME=B\nURL=b\nUF=6\n[RES3]\nFNAME=O3\nURL=o\nUF=1\n"
                            "[FirstRun]\nValue=No\n[CyclicMode]\nValue=False\nInterval=2\n"
                            "[CycleChoices]\nListSelections=,A\n"));
    }

    // What another host appended: the file's entries that the program's last view of the file
    // does not account for, entry by entry.
    void entriesNotIn_data() {
        QTest::addColumn<Catalogue>("held");
        QTest::addColumn<Catalogue>("known");
        QTest::addColumn<QStringList>("expected");
        const Catalogue ab{{1, "A", "a"}, {2, "B", "b"}};
        QTest::newRow("two appended")
            << ab + Catalogue{{5, "C", "c"}, {5, "D", "d"}} << ab << QStringList{"C|c|5", "D|d|5"};
        QTest::newRow("none known") << ab << Catalogue{} << QStringList{"A|a|1", "B|b|2"};
        QTest::newRow("unchanged") << ab << ab << QStringList{};
        // The comparison goes by position: nothing past the known count means nothing was
        // appended, even when the file lost entries.
        QTest::newRow("file shorter than known") << Catalogue{ab.first()} << ab << QStringList{};
        QTest::newRow("a failed delete: the file still holds what was known")
            << ab + Catalogue{{3, "C", "c"}} << ab + Catalogue{{3, "C", "c"}} << QStringList{};
        // An entry equal to one already known still counts as appended, because it sits beyond the
        // known entries.
        QTest::newRow("an entry alike appended")
            << ab + Catalogue{{2, "B", "b"}} << ab << QStringList{"B|b|2"};
        // The second position holds another entry than the known one, so it counts as new even
        // though the file has no more entries than were known.
        QTest::newRow("appended into a reused section")
            << Catalogue{ab.first(), {5, "N", "n"}} << ab << QStringList{"N|n|5"};
        QTest::newRow("same name, other location")
            << Catalogue{{1, "A", "a2"}} << Catalogue{ab.first()} << QStringList{"A|a2|1"};
    }
    void entriesNotIn() {
        QFETCH(Catalogue, held);
        QFETCH(Catalogue, known);
        QFETCH(QStringList, expected);
        QCOMPARE(describe(EntriesNotIn(held, known)), expected);
    }

    // A save that cannot replace the file says so and leaves the file, and the program's view of
    // it, as they were: the next save takes nothing of the old file for appended.
    void failedSaveIsReported() {
        const QByteArray original("[RES1]\nFNAME=A\nURL=a\nUF=1\n[RES2]\nFNAME=B\nURL=b\nUF=2\n");
        const QString file = prepare(original);
        CatalogueFile catalogueFile;
        const Catalogue read = catalogueFile.Read(file).entries;
        auto otherWriter = std::make_unique<platform::ForeignProfileLock>(file);
        QVERIFY(otherWriter->locked());
        const Catalogue deleted{read.first()};
        QVERIFY(!catalogueFile.Recreate(deleted, CyclingSettings{false, "1", QString()}, file));
        QVERIFY(!catalogueFile.WriteDone(deleted, CyclingSettings{false, "1", QString()}, file));
        QCOMPARE(readBytes(file), original);
        otherWriter.reset();
        // Finding nothing appended once the lock is released shows that the failed saves did not
        // change the program's view of the file.
        QCOMPARE(describe(catalogueFile.Appended(file)), QStringList{});
        QVERIFY(catalogueFile.Recreate(deleted, CyclingSettings{false, "1", QString()}, file));
        QCOMPARE(describe(ReadCatalogue(file).entries), QStringList{"A|a|1"});
    }

    // Entries taken in from the file count as the file's at once: a write that then fails does
    // not make the next look find them again, which would take them in twice.
    void takenInEntriesAreNotFoundAgain() {
        const QString file = prepare("[RES1]\nFNAME=A\nURL=a\nUF=1\n");
        CatalogueFile catalogueFile;
        Catalogue catalogue = catalogueFile.Read(file).entries;
        // Appends a section behind the CatalogueFile's back, the way another host writing the same
        // file would.
        QVERIFY(testcore::writeBytes(file, readBytes(file) + "[RES2]\nFNAME=C\nURL=c\nUF=5\n"));
        const Catalogue appended = catalogueFile.Appended(file);
        QCOMPARE(describe(appended), QStringList{"C|c|5"});
        catalogue += appended;
        catalogueFile.TookIn(appended);
        {
            // The lock is released at the closing brace, so the Recreate that follows can succeed.
            testsupport::HeldLock otherWriter;
            QString error;
            QVERIFY2(otherWriter.take(file, &error), qPrintable(error));
            QVERIFY(
                !catalogueFile.WriteDone(catalogue, CyclingSettings{false, "1", QString()}, file));
        }
        QCOMPARE(describe(catalogueFile.Appended(file)), QStringList{});
        QVERIFY(catalogueFile.Recreate(catalogue, CyclingSettings{false, "1", QString()}, file));
        QCOMPARE(describe(ReadCatalogue(file).entries), (QStringList{"A|a|1", "C|c|5"}));
    }

    // Done empties the sections that a reader would still find after the catalogue's last (the
    // program deleted them while its save failed); sections past the file's catalogue stay.
    void doneEmptiesWhatTheProgramDeleted() {
        // The missing RES4 ends the catalogue after three entries. RES5 lies past it and must
        // survive the save.
        const QString file =
            prepare("[RES1]\nFNAME=A\nURL=a\nUF=1\n[RES2]\nFNAME=B\nURL=b\nUF=2\n"
                    "[RES3]\nFNAME=C\nURL=c\nUF=3\n[RES5]\nFNAME=E\nURL=e\nUF=5\n");
        CatalogueFile catalogueFile;
        const Catalogue read = catalogueFile.Read(file).entries;
        QCOMPARE(read.size(), 3);
        QVERIFY(catalogueFile.WriteDone(Catalogue{read.at(1)},
                                        CyclingSettings{false, "1", QString()}, file));
        QCOMPARE(readBytes(file),
                 QByteArray("[RES1]\nFNAME=B\nURL=b\nUF=2\n[RES2]\nFNAME=\nURL=\nUF=\n"
                            "[RES3]\nFNAME=\nURL=\nUF=\n[RES5]\nFNAME=E\nURL=e\nUF=5\n"
                            "[CyclicMode]\nValue=False\nInterval=1\n"
                            "[CycleChoices]\nListSelections=\n"));
        QCOMPARE(describe(catalogueFile.Appended(file)), QStringList{});
    }

    // An exit that wrote its settings into a file that a save then replaces: the new file carries
    // them, after the save's own keys.
    void recreatedFileKeepsTheExitsSettings() {
        // Passing a last-used name ("B") makes the save write [LastUsed] and [FirstRun] after the
        // cycling sections, replacing the old ones.
        const QString file = prepare("[RES1]\nFNAME=A\nURL=a\nUF=1\n[LastUsed]\nLastUsed=A\n"
                                     "[FirstRun]\nValue=No\n");
        QVERIFY(RecreateSettingsFile(Catalogue{{1, "A", "a"}, {5, "B", "b"}},
                                     CyclingSettings{false, "1", ",B"}, file, QStringLiteral("B")));
        QCOMPARE(readBytes(file),
                 QByteArray("[RES1]\nFNAME=A\nURL=a\nUF=1\n[RES2]\nFNAME=B\nURL=b\nUF=5\n"
                            "[CyclicMode]\nValue=False\nInterval=1\n[CycleChoices]\n"
                            "ListSelections=,B\n[LastUsed]\nLastUsed=B\n[FirstRun]\nValue=No\n"));
    }

    // The user's hook lives in a section of its own, which a save carries over whole (a command
    // longer than the control's 254-character reads included); a file without one gets none.
    void recreatedFileKeepsTheHook_data() {
        // The expected file ends with this same text, so the [Hook] section is carried over byte
        // for byte after [FirstRun]. The "none" row shows that no empty section is added.
        QTest::addColumn<QByteArray>("hook"); // the [Hook] section before and after
        QTest::newRow("set") << QByteArray("[Hook]\nCommand=\"/opt/my hook\" -n\n");
        QTest::newRow("long") << "[Hook]\nCommand=" + QByteArray(400, 'h') + "\n";
        QTest::newRow("none") << QByteArray();
    }
    void recreatedFileKeepsTheHook() {
        QFETCH(QByteArray, hook);
        const QString file = prepare("[RES1]\nFNAME=A\nURL=a\nUF=1\n" + hook);
        QVERIFY(RecreateSettingsFile(Catalogue{{5, "B", "b"}}, CyclingSettings{false, "1", ",B"},
                                     file, QStringLiteral("B")));
        QCOMPARE(
            readBytes(file),
            "[RES1]\nFNAME=B\nURL=b\nUF=5\n[CyclicMode]\nValue=False\nInterval=1\n"
            "[CycleChoices]\nListSelections=,B\n[LastUsed]\nLastUsed=B\n[FirstRun]\nValue=No\n" +
                hook);
    }

    // What the program writes, it reads back unchanged: long locations and selections, names with
    // blanks or quotation marks around them.
    void savedSettingsReadBackUnchanged() {
        // A null QByteArray leaves the file missing, so the save has to create it.
        const QString file = prepare(QByteArray());
        const QString longUrl =
            QStringLiteral("https://cdn.example.org/i.jpg?sig=") + QString(300, QLatin1Char('s'));
        Catalogue catalogue{{5, " Lead", longUrl}, {6, "Trail ", "t"}, {7, "\"Quoted\"", "q"}};
        QStringList names;
        // Zero-padded names ("Picture 01" to "Picture 30") make the selection string long enough
        // to pass 254 characters.
        for (int n = 1; n <= 30; ++n)
            names << QStringLiteral("Picture %1").arg(n, 2, 10, QLatin1Char('0'));
        for (const QString& name : names)
            catalogue.append(ResourceEntry{5, name, QStringLiteral("u")});
        const QString selection =
            BuildSelectionString(names + QStringList{" Lead", "Trail ", "\"Quoted\""});
        QVERIFY(selection.size() > 254);
        QVERIFY(RecreateSettingsFile(catalogue, CyclingSettings{true, "3", selection}, file,
                                     QStringLiteral("Trail ")));
        const StartupSettings read = ReadStartupSettings(file);
        QCOMPARE(describe(read.catalogue), describe(catalogue));
        QCOMPARE(read.ListSelections, selection);
        QCOMPARE(read.LastUsed, QStringLiteral("Trail "));
    }

    void killedSaveLeavesOldOrNewFileWhole() {
        const QByteArray original("; by hand\n[RES1]\nFNAME=Mine\nURL=m\nUF=5\n"
                                  "[LastUsed]\nLastUsed=Mine\n[FirstRun]\nValue=No\n");
        // Reference bytes of each variant, saved to fresh files in this process, so the file can
        // be compared against exact whole contents after each kill.
        QByteArray whole[2];
        for (int which = 0; which < 2; ++which) {
            const QString reference = prepare(QByteArray());
            RecreateSettingsFile(variant(which).catalogue, variant(which).cycling, reference);
            whole[which] = readBytes(reference);
            QVERIFY(!whole[which].isEmpty());
        }
        const QString file = prepare(original);
        // Forty rounds, each a new saver process that starts from whatever the previous kill left
        // in the file.
        for (int round = 0; round < 40; ++round) {
            QProcess saver;
            saver.start(QCoreApplication::applicationFilePath(),
                        {QStringLiteral("--recreate-forever"), file});
            QVERIFY(saver.waitForStarted());
            // The kill lands at a random point of the save after the `wanted`th.
            const int wanted = QRandomGenerator::global()->bounded(0, 6);
            int seen = 0;
            while (seen < wanted) {
                // Waits until the saver has reported at least `wanted` finished saves; one read
                // may bring several report lines at once.
                QVERIFY2(saver.waitForReadyRead(20000), "the saver stopped saving");
                seen += int(saver.readAllStandardOutput().count('\n'));
            }
            saver.kill();
            QVERIFY(saver.waitForFinished(20000));
            const QByteArray content = readBytes(file);
            // Any other content means a kill left a partly written file; its first 300 bytes go
            // into the failure message.
            QVERIFY2(content == original || content == whole[0] || content == whole[1],
                     content.left(300).constData());
        }
    }
};

int main(int argc, char** argv) {
    // Checked before any application object exists, so the helper mode saves without running a
    // single test. recreateForever returns only when it cannot open stdout.
    if (argc >= 3 && qstrcmp(argv[1], "--recreate-forever") == 0)
        return recreateForever(QString::fromLocal8Bit(argv[2]));
    QCoreApplication app(argc, argv);
    TestCatalogue test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_catalogue.moc"
