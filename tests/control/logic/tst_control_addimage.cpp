// The add-image entry point: the question it asks, where in the settings file the new entry goes,
// and what it refuses.

#include "control/Ondrelle.h"
#include "platform/dialogs/FakeDialogs.h"
#include "platform/drive/Drive.h"
#include "platform/profile/IniAccess.h"

#include <QFile>
#include <QtTest>

using platform::FakeDialogs;

class TestControlAddImage : public QObject {
    Q_OBJECT

    // The control library's own settings file (the library sits beside the program).
    static QString settingsFile() {
        return platform::applicationDirectory(&Ondrelle::staticMetaObject) +
               QStringLiteral("/Ondrelle.ini");
    }
    static QByteArray settingsContent() {
        QFile file(settingsFile());
        if (!file.open(QIODevice::ReadOnly))
            return QByteArray();
        return file.readAll();
    }
    static void writeSettings(const QByteArray& content) {
        QFile file(settingsFile());
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
    }
    static QString value(int section, const char* key) {
        return platform::ReadIniValue(QStringLiteral("RES%1").arg(section), QLatin1String(key),
                                      settingsFile());
    }

    platform::ScopedFakeDialogs* m_dialogs = nullptr;
    FakeDialogs& dialogs() { return m_dialogs->fake; }

    static QString setAside() { return settingsFile() + QStringLiteral(".test-backup"); }

private slots:
    // A settings file that a run of the program left beside the library is kept for it.
    void initTestCase() {
        if (QFile::exists(settingsFile()))
            QVERIFY(QFile::rename(settingsFile(), setAside()));
    }
    void cleanupTestCase() {
        if (QFile::exists(setAside()))
            QVERIFY(QFile::rename(setAside(), settingsFile()));
    }

    void init() {
        QFile::remove(settingsFile());
        m_dialogs = new platform::ScopedFakeDialogs;
    }
    void cleanup() {
        delete m_dialogs;
        m_dialogs = nullptr;
        QFile::remove(settingsFile());
    }

    void add_data() {
        QTest::addColumn<QByteArray>("before"); // null: no settings file
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("url");
        QTest::addColumn<int>("section"); // 0: refused, file untouched

        const QByteArray res1 =
            "[RES1]\r\nFNAME=Harbour\r\nURL=http://127.0.0.1/h.jpg\r\nUF=10\r\n";
        const QByteArray res3 = "[RES3]\r\nFNAME=Weather\r\nURL=/srv/w.png\r\nUF=2\r\n";
        const QString url = QStringLiteral("http://127.0.0.1/cam.jpg");

        QTest::newRow("cancelled") << res1 << QString() << url << 0;
        QTest::newRow("no URL") << res1 << QStringLiteral("Bridge") << QString() << 0;
        QTest::newRow("name with a line break")
            << res1 << QStringLiteral("Bridge\r\n[RES2]") << url << 0;
        QTest::newRow("URL with a line feed")
            << res1 << QStringLiteral("Bridge") << QStringLiteral("http://127.0.0.1/a\nUF=1") << 0;
        QTest::newRow("URL with a carriage return")
            << res1 << QStringLiteral("Bridge") << QStringLiteral("http://127.0.0.1/a\rb") << 0;
        // A value the file cannot hold refuses the whole entry, not just that value.
        const QByteArray cp1252 =
            "[RES1]\r\nFNAME=Caf\xe9\r\nURL=http://127.0.0.1/h.jpg\r\nUF=10\r\n";
        QTest::newRow("name that a Windows-1252 file cannot hold")
            << cp1252 << QStringLiteral("Tokyo \u6771\u4eac") << url << 0;
        QTest::newRow("name with a NUL") << res1 << QStringLiteral("Bri\0dge") << url << 0;
        QTest::newRow("URL with a NUL")
            << res1 << QStringLiteral("Bridge") << QStringLiteral("http://127.0.0.1/a\0b") << 0;
        QTest::newRow("no file") << QByteArray() << QStringLiteral("Bridge") << url << 1;
        QTest::newRow("empty file") << QByteArray("") << QStringLiteral("Bridge") << url << 1;
        QTest::newRow("after the last") << res1 << QStringLiteral("Bridge") << url << 2;
        QTest::newRow("a gap is filled first")
            << res1 + res3 << QStringLiteral("Bridge") << url << 2;
        QTest::newRow("an incomplete section is overwritten")
            << res1 + "[RES2]\r\nFNAME=Old\r\nURL=http://127.0.0.1/old.jpg\r\n" + res3
            << QStringLiteral("Bridge") << url << 2;
        QTest::newRow("a duplicate name is written all the same")
            << res1 << QStringLiteral("Harbour") << url << 2;
        QTest::newRow("name and location as typed")
            << res1 << QStringLiteral("Caf\u00e9 = view; 100%") << QStringLiteral("/srv/a b.jpg")
            << 2;
    }
    void add() {
        QFETCH(QByteArray, before);
        QFETCH(QString, answer);
        QFETCH(QString, url);
        QFETCH(int, section);
        if (!before.isNull())
            writeSettings(before);
        dialogs().inputAnswers.enqueue(answer);

        Ondrelle control;
        QSignalSpy added(&control, &Ondrelle::URLAdded);
        control.AddNewImage(url);

        QVERIFY(!dialogs().calls.isEmpty());
        const FakeDialogs::Call& ask = dialogs().calls.first();
        QCOMPARE(ask.kind, FakeDialogs::Kind::InputBox);
        QCOMPARE(ask.prompt,
                 QStringLiteral("Please Type a Friendly Name For This Image.\r\n(") + url + ")");
        QCOMPARE(ask.title, QStringLiteral("Ondrelle - Add Image"));
        QCOMPARE(ask.defaultText, QString());
        QCOMPARE(added.count(), 0);

        if (section == 0) {
            QCOMPARE(dialogs().calls.size(), 2);
            const FakeDialogs::Call& refusal = dialogs().calls.at(1);
            QCOMPARE(refusal.kind, FakeDialogs::Kind::MsgBox);
            QCOMPARE(refusal.prompt, QStringLiteral("Image Not Added."));
            QCOMPARE(refusal.title, QStringLiteral("Ondrelle Error"));
            QCOMPARE(refusal.buttons, platform::vbOKOnly);
            QCOMPARE(settingsContent(), before);
            QCOMPARE(QFile::exists(settingsFile()), !before.isNull());
            return;
        }
        QCOMPARE(dialogs().calls.size(), 1);
        QCOMPARE(value(section, "FNAME"), answer);
        QCOMPARE(value(section, "URL"), url);
        QCOMPARE(value(section, "UF"), QStringLiteral("5"));
        // Entries before and after the new one are left as they were.
        if (before.contains("[RES1]"))
            QCOMPARE(value(1, "FNAME"), QStringLiteral("Harbour"));
        if (before.contains("[RES3]"))
            QCOMPARE(value(3, "URL"), QStringLiteral("/srv/w.png"));
    }

    void fullCatalogue() {
        QByteArray content;
        content.reserve(30000 * 60);
        for (int n = 1; n <= 30000; ++n)
            content += "[RES" + QByteArray::number(n) + "]\r\nFNAME=Image " +
                       QByteArray::number(n) + "\r\nURL=http://127.0.0.1/" + QByteArray::number(n) +
                       ".jpg\r\nUF=5\r\n";
        writeSettings(content);
        dialogs().inputAnswers.enqueue(QStringLiteral("Overflow"));

        Ondrelle control;
        control.AddNewImage(QStringLiteral("http://127.0.0.1/extra.jpg"));
        QCOMPARE(value(30001, "FNAME"), QStringLiteral("Overflow"));
        QCOMPARE(value(30001, "URL"), QStringLiteral("http://127.0.0.1/extra.jpg"));
        QCOMPARE(value(30000, "FNAME"), QStringLiteral("Image 30000"));
    }
};

QTEST_MAIN(TestControlAddImage)
#include "tst_control_addimage.moc"
