#include "platform/profile/IniAccess.h"

#include "platform/drive/Drive.h"
#include "platform/profile/Profile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <utility>

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace platform;

static void functionOfThisBinary() {}

class TestIniAccess : public QObject {
    Q_OBJECT
private:
    QTemporaryDir m_dir;
    int m_counter = 0;

    // A fresh settings file path as the program builds it: a directory, then "\Ondrelle.ini".
    QString settingsFile(const QByteArray& content = QByteArray()) {
        const QString dir = m_dir.path() + QStringLiteral("/app%1").arg(++m_counter);
        QDir().mkpath(dir);
        if (!content.isNull()) {
            QFile file(dir + QStringLiteral("/Ondrelle.ini"));
            if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
                qFatal("cannot prepare the settings file");
        }
        return dir + QStringLiteral("\\Ondrelle.ini");
    }

    static QString nativeOf(const QString& file) {
        return file.section(QLatin1Char('\\'), 0, 0) + QStringLiteral("/Ondrelle.ini");
    }

private Q_SLOTS:
    void readValue_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("section");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("expected");
        const QByteArray catalogue("[RES1]\nFNAME=Harbour\nURL=http://127.0.0.1/h.jpg\nUF=5\n"
                                   "[RES2]\nFNAME=Weather\nURL=c:\\pics\\w.jpg\nUF=\n"
                                   "[RES4]\nFNAME=Far\nURL=x\nUF=7\n"
                                   "[CyclicMode]\nValue=true\n"
                                   "[CycleChoices]\nListSelections=Lost,Harbour,,Weather,\n");
        QTest::newRow("a catalogue value") << catalogue << "RES1"
                                           << "URL"
                                           << "http://127.0.0.1/h.jpg";
        QTest::newRow("backslashes verbatim") << catalogue << "RES2"
                                              << "URL"
                                              << "c:\\pics\\w.jpg";
        QTest::newRow("empty value reads empty") << catalogue << "RES2"
                                                 << "UF"
                                                 << "";
        QTest::newRow("gap in the numbering") << catalogue << "RES3"
                                              << "FNAME"
                                              << "";
        QTest::newRow("section past a gap still there") << catalogue << "RES4"
                                                        << "UF"
                                                        << "7";
        QTest::newRow("value keeps its letter case") << catalogue << "CyclicMode"
                                                     << "Value"
                                                     << "true";
        QTest::newRow("selection string verbatim") << catalogue << "CycleChoices"
                                                   << "ListSelections"
                                                   << "Lost,Harbour,,Weather,";
        QTest::newRow("300-character URL cut to 254")
            << QByteArray("[RES1]\nURL=http://127.0.0.1/" + QByteArray(283, 'a') + "\n") << "RES1"
            << "URL" << QStringLiteral("http://127.0.0.1/") + QString(237, QLatin1Char('a'));
        QTest::newRow("missing file") << QByteArray() << "RES1"
                                      << "FNAME"
                                      << "";
        QTest::newRow("written on Windows") << QByteArray("[RES1]\r\nFNAME=Caf\xE9\r\n") << "RES1"
                                            << "FNAME"
                                            << "Caf\xC3\xA9";
    }
    void readValue() {
        QFETCH(QByteArray, content);
        QFETCH(QString, section);
        QFETCH(QString, key);
        QFETCH(QString, expected);
        const QString file = settingsFile(content);
        const QString value = ReadIniValue(section, key, file);
        QCOMPARE(value, expected);
        QVERIFY(!value.isNull()); // "" rather than nothing, as from a buffer
    }

    void missingFileCreatedByFirstWrite() {
        const QString file = settingsFile();
        QVERIFY(!FileExists(file));
        QCOMPARE(ReadIniValue("LastUsed", "LastUsed", file), QString());
        WriteIniValue("LastUsed", "LastUsed", "Harbour", file);
        WriteIniValue("FirstRun", "Value", "No", file);
        QVERIFY(FileExists(file));
        QCOMPARE(ReadIniValue("LastUsed", "LastUsed", file), QStringLiteral("Harbour"));
        WriteIniValue("LastUsed", "LastUsed", "", file);
        QCOMPARE(ReadIniValue("LastUsed", "LastUsed", file), QString());
        QCOMPARE(ReadIniValue("FirstRun", "Value", file), QStringLiteral("No"));
        // A long value is stored whole; only reading cuts it.
        const QString url = QStringLiteral("http://127.0.0.1/") + QString(283, QLatin1Char('u'));
        WriteIniValue("RES1", "URL", url, file);
        QCOMPARE(ReadIniValue("RES1", "URL", file), url.left(254));
        QFile raw(file.section(QLatin1Char('\\'), 0, 0) + QStringLiteral("/Ondrelle.ini"));
        QVERIFY(raw.open(QIODevice::ReadOnly));
        QVERIFY(raw.readAll().contains(url.toUtf8()));
    }

    // Values that reading would trim or unquote are stored so that they read back as written;
    // others are stored verbatim.
    void valuesReadBackAsWritten_data() {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QByteArray>("line");
        QTest::newRow("plain") << "Harbour" << QByteArray("k=Harbour\n");
        QTest::newRow("leading blank") << " Harbour" << QByteArray("k=\" Harbour\"\n");
        QTest::newRow("trailing tab") << "Harbour\t" << QByteArray("k=\"Harbour\t\"\n");
        QTest::newRow("wrapped in quotes") << "\"Harbour\"" << QByteArray("k=\"\"Harbour\"\"\n");
        QTest::newRow("wrapped in single quotes") << "'Harbour'" << QByteArray("k=\"'Harbour'\"\n");
        QTest::newRow("one quote only") << "\"Harbour" << QByteArray("k=\"Harbour\n");
        QTest::newRow("quotes of two kinds") << "'Harbour\"" << QByteArray("k='Harbour\"\n");
        QTest::newRow("one quote mark") << "\"" << QByteArray("k=\"\n");
        QTest::newRow("a selection ending in a blank")
            << ",Harbour,Bay " << QByteArray("k=\",Harbour,Bay \"\n");
        QTest::newRow("empty") << "" << QByteArray("k=\n");
    }
    void valuesReadBackAsWritten() {
        QFETCH(QString, value);
        QFETCH(QByteArray, line);
        const QString file = settingsFile();
        QVERIFY(IniValueWritable("a", "k", value, file));
        QVERIFY(WriteIniValue("a", "k", value, file));
        QCOMPARE(ReadIniValue("a", "k", file), value);
        QFile raw(file.section(QLatin1Char('\\'), 0, 0) + QStringLiteral("/Ondrelle.ini"));
        QVERIFY(raw.open(QIODevice::ReadOnly));
        QCOMPARE(raw.readAll(), QByteArray("[a]\n") + line);
    }

    // Whatever a value holds at its ends, it reads back as written or its write is refused:
    // the writer's quoting covers every blank that reading trims. Every character up to U+00FF
    // and the usual Unicode spaces, in a UTF-8 file and in one written on Windows.
    void endsOfAValueSurviveAWrite_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("UTF-8 file") << QByteArray("[a]\nk=1\n");
        QTest::newRow("Windows-1252 file") << QByteArray("[a]\r\nk=Caf\xE9\r\n");
    }
    void endsOfAValueSurviveAWrite() {
        QFETCH(QByteArray, content);
        const QString file = settingsFile(content);
        QList<char16_t> ends;
        for (char16_t c = 1; c <= 0xFF; ++c)
            ends << c;
        ends << u'\u1680' << u'\u2002' << u'\u2003' << u'\u2009' << u'\u200B' << u'\u3000'
             << u'\uFEFF';
        QList<std::pair<QString, QString>> stored; // key, value
        {
            ProfileWriteBatch batch;
            for (const char16_t end : std::as_const(ends)) {
                const QChar c(end);
                for (const QString& value :
                     {c + QStringLiteral("Harbour") + c, QString(c), QStringLiteral("Harbour") + c,
                      c + QStringLiteral("x")}) {
                    const QString key = QStringLiteral("v%1").arg(stored.size());
                    const bool writable = IniValueWritable("a", key, value, file);
                    QCOMPARE(WriteIniValue("a", key, value, file), writable);
                    if (writable)
                        stored.append({key, value});
                }
            }
            QVERIFY(batch.commit());
        }
        // Read from a copy, which is parsed from its bytes afresh.
        const QString copy = settingsFile();
        QVERIFY(QFile::copy(nativeOf(file), nativeOf(copy)));
        for (const auto& [key, value] : std::as_const(stored))
            QVERIFY2(ReadIniValue("a", key, copy) == value,
                     qPrintable(QStringLiteral("U+%1").arg(int(value.back().unicode()), 4, 16,
                                                           QLatin1Char('0'))));
        // The blanks that reading trims were among them, not refused.
        for (const QString& blanks : {QStringLiteral(" Harbour "), QStringLiteral("\tHarbour\t")})
            QVERIFY(std::any_of(stored.cbegin(), stored.cend(),
                                [&](const auto& pair) { return pair.second == blanks; }));
        // Line breaks and NUL cannot be stored; nothing else of the file changed.
        for (const char* refused : {"\rHarbour", "Harbour\n", "\r"})
            QVERIFY(!WriteIniValue("a", "v", QString::fromLatin1(refused), file));
        QCOMPARE(ReadIniValue("a", "k", copy),
                 content.contains('\r') ? QStringLiteral("Caf\u00e9") : QStringLiteral("1"));
    }

    void settingsFileOfEachBinary() {
        const auto ours = reinterpret_cast<const void*>(&functionOfThisBinary);
        const auto library = reinterpret_cast<const void*>(&ReadIniValue);
        QCOMPARE(settingsFilePath(ours),
                 applicationDirectory(ours) + QStringLiteral("\\Ondrelle.ini"));
        QCOMPARE(settingsFilePath(ours), settingsFilePath(ours));
        QCOMPARE(settingsFilePath(library), QString::fromLocal8Bit(qgetenv("ONDRELLE_BIN_DIR")) +
                                                QStringLiteral("\\Ondrelle.ini"));
    }

    void fileExists() {
        const QString file = settingsFile("[a]\nk=v\n");
        QVERIFY(FileExists(file));
        QVERIFY(!FileExists(settingsFile()));
        QVERIFY(!FileExists(QString()));
        QVERIFY(!FileExists(m_dir.path()));
        QVERIFY(!FileExists(file + QStringLiteral("\\below-a-file")));

        // Unreadable: checked without root's powers over permission bits.
        const QString native =
            file.section(QLatin1Char('\\'), 0, 0) + QStringLiteral("/Ondrelle.ini");
        QVERIFY(::chmod(QFile::encodeName(m_dir.path()).constData(), 0755) == 0);
        QVERIFY(::chmod(QFile::encodeName(native).constData(), 0) == 0);
        int code = 0;
        if (::geteuid() != 0) {
            code = FileExists(file) ? 1 : 0;
        } else {
            const pid_t pid = ::fork();
            if (pid == 0) {
                const gid_t nogroup = 65534;
                if (::setgroups(1, &nogroup) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
                    ::_exit(200);
                ::_exit(FileExists(file) ? 1 : 0);
            }
            int status = 0;
            QCOMPARE(::waitpid(pid, &status, 0), pid);
            QVERIFY(WIFEXITED(status));
            code = WEXITSTATUS(status);
            if (code == 200)
                QSKIP("running as root and no unprivileged user (65534) could be taken on");
        }
        QCOMPARE(code, 0);
    }
};

QTEST_GUILESS_MAIN(TestIniAccess)
#include "tst_iniaccess.moc"
