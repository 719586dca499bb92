/*
 * Checks how the program finds, reads and writes its settings file, using files prepared by
 * SettingsFiles: which path is used, what ReadStartupSettings returns as raw text, which catalogue
 * entry StartupActiveIndex picks, how CyclingStoredOn reads the cycling flag, and what
 * WriteExitSettings leaves behind. Each _data table feeds its test one row at a time. The exit
 * test reads its file back through ReadStartupSettings, so writing and reading are checked
 * together.
 */
#include "app/core/Lifecycle.h"
#include "app/core/Settings.h"

#include "tests/app/core/SettingsFiles.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace ondrelle;
using testcore::readBytes;
using testcore::writeBytes;

namespace {

// Builds a catalogue whose entries differ only by name, in the given order; the 5 and "u" are
// fixed filler, so only the names matter to StartupActiveIndex.
Catalogue named(const QStringList& names) {
    Catalogue catalogue;
    for (const QString& name : names)
        catalogue.append(ResourceEntry{5, name, QStringLiteral("u")});
    return catalogue;
}

} // namespace

class TestLifecycle : public QObject {
    Q_OBJECT
private:
    // Shared by every slot. Each prepare call gives a path to a file holding the given bytes; the
    // rows named "missing file" and "no file yet" pass empty content.
    testcore::SettingsFiles m_files;

    QString prepare(const QByteArray& content) { return m_files.prepare(content); }

private Q_SLOTS:
    // The override is global, so the test sets it and then clears it with an empty path, showing
    // that clearing restores the program's own file.
    void settingsFileIsTheProgramsOwnUnlessReplaced() {
        const QString own = SettingsFile();
        // This test binary holds the core library, so its directory is the application's.
        QCOMPARE(own, QCoreApplication::applicationDirPath() + QStringLiteral("\\Ondrelle.ini"));
        const QString mine = prepare(QByteArray());
        setSettingsFileForTesting(mine);
        QCOMPARE(SettingsFile(), mine);
        setSettingsFileForTesting(QString());
        QCOMPARE(SettingsFile(), own);
    }

    // Values come back as the stored text, not parsed: "lots" as Interval and "true" as Value
    // survive unchanged, and an empty LastUsed reads the same as an absent one.
    void startupReads_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QStringList>("expected"); // Interval, FirstRun, LastUsed, Value, choices
        QTest::addColumn<int>("entries");
        QTest::newRow("missing file") << QByteArray() << QStringList{"", "", "", "", ""} << 0;
        // RES2 has a UF that is not a number, yet both entries are expected, so a bad UF does not
        // drop an entry from the catalogue.
        QTest::newRow("everything")
            << QByteArray("[CyclicMode]\nValue=True\nInterval=15\n"
                          "[RES1]\nFNAME=A\nURL=a\nUF=5\n[RES2]\nFNAME=B\nURL=b\nUF=x\n"
                          "[CycleChoices]\nListSelections=,B\n[LastUsed]\nLastUsed=A\n"
                          "[FirstRun]\nValue=No\n")
            << QStringList{"15", "No", "A", "True", ",B"} << 2;
        QTest::newRow("hand-edited values kept as text")
            << QByteArray("[CyclicMode]\nValue=true\nInterval=lots\n[LastUsed]\nLastUsed=\n")
            << QStringList{"lots", "", "", "true", ""} << 0;
    }
    void startupReads() {
        QFETCH(QByteArray, content);
        QFETCH(QStringList, expected);
        QFETCH(int, entries);
        const StartupSettings settings = ReadStartupSettings(prepare(content));
        QCOMPARE((QStringList{settings.Interval, settings.FirstRun, settings.LastUsed,
                              settings.CyclicModeValue, settings.ListSelections}),
                 expected);
        QCOMPARE(settings.catalogue.size(), entries);
    }

    // The index is one-based. With nothing remembered it is 1, even for an empty catalogue, and 0
    // means the remembered name matched nothing. Matching is case-sensitive and the later of
    // duplicate names wins: in A, B, A, C the name A gives 3.
    void activeIndex_data() {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QString>("lastUsed");
        QTest::addColumn<int>("index");
        QTest::newRow("nothing remembered") << QStringList{"B", "A"} << "" << 1;
        QTest::newRow("nothing remembered, empty catalogue") << QStringList{} << "" << 1;
        QTest::newRow("remembered") << QStringList{"A", "B", "C"} << "B" << 2;
        QTest::newRow("two of the name: the later") << QStringList{"A", "B", "A", "C"} << "A" << 3;
        QTest::newRow("capitals matter") << QStringList{"A", "b"} << "B" << 0;
        QTest::newRow("no longer there") << QStringList{"A"} << "Gone" << 0;
    }
    void activeIndex() {
        QFETCH(QStringList, names);
        QFETCH(QString, lastUsed);
        QFETCH(int, index);
        QCOMPARE(int(StartupActiveIndex(named(names), lastUsed)), index);
    }

    // Only the exact text True turns cycling on; other capitalisations, -1 and the empty string
    // all read as off.
    void cyclingStoredOn_data() {
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("on");
        QTest::newRow("True") << "True" << true;
        QTest::newRow("False") << "False" << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("lower case") << "true" << false;
        QTest::newRow("upper case") << "TRUE" << false;
        QTest::newRow("number") << "-1" << false;
    }
    void cyclingStoredOn() {
        QFETCH(QString, value);
        QFETCH(bool, on);
        QCOMPARE(CyclingStoredOn(value), on);
    }

    // Absent [LastUsed] and [FirstRun] sections are appended in that order after whatever the file
    // held. An existing LastUsed key is rewritten where it stands, and the lines after it, such as
    // a comment, are kept.
    void exitWrites_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("lastUsed");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("no file yet") << QByteArray() << "Harbour"
                                     << QByteArray("[LastUsed]\nLastUsed=Harbour\n"
                                                   "[FirstRun]\nValue=No\n");
        QTest::newRow("after a save removed both")
            << QByteArray("[RES1]\nFNAME=A\nURL=a\nUF=5\n[CyclicMode]\nValue=False\n") << "A"
            << QByteArray("[RES1]\nFNAME=A\nURL=a\nUF=5\n[CyclicMode]\nValue=False\n"
                          "[LastUsed]\nLastUsed=A\n[FirstRun]\nValue=No\n");
        QTest::newRow("replaced in place, empty name")
            << QByteArray("[FirstRun]\nValue=No\n[LastUsed]\nLastUsed=Old\n; end\n") << ""
            << QByteArray("[FirstRun]\nValue=No\n[LastUsed]\nLastUsed=\n; end\n");
    }
    void exitWrites() {
        QFETCH(QByteArray, content);
        QFETCH(QString, lastUsed);
        QFETCH(QByteArray, expected);
        const QString file = prepare(content);
        WriteExitSettings(lastUsed, file);
        QCOMPARE(readBytes(file), expected);
        // Reading back shows the written name parses to the same value, the empty name included.
        QCOMPARE(ReadStartupSettings(file).LastUsed, lastUsed);
    }
};

QTEST_GUILESS_MAIN(TestLifecycle)

#include "tst_lifecycle.moc"
