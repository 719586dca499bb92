// The add-image entry point: the question it asks, where in the settings file the new entry goes,
// and what it refuses. The control is a copy of the library in a temporary application directory,
// registered in this test's own registry and reached as a host reaches it, so the settings file
// it writes is the copy's, never the build tree's.

#include "platform/com/Activation.h"
#include "platform/com/ControlSite.h"
#include "platform/dialogs/FakeDialogs.h"
#include "platform/profile/IniAccess.h"
#include "tests/support/lock/HeldLock.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <dlfcn.h>

using namespace platform;

class TestControlAddImage : public QObject {
    Q_OBJECT

    QTemporaryDir m_appDir;

    QString settingsFile() const { return m_appDir.filePath(QStringLiteral("Ondrelle.ini")); }
    QByteArray settingsContent() const {
        QFile file(settingsFile());
        if (!file.open(QIODevice::ReadOnly))
            return QByteArray();
        return file.readAll();
    }
    void writeSettings(const QByteArray& content) {
        QFile file(settingsFile());
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
    }
    QString value(int section, const char* key) const {
        return ReadIniValue(QStringLiteral("RES%1").arg(section), QLatin1String(key),
                            m_appDir.path() + QStringLiteral("\\Ondrelle.ini"));
    }

    // Adds through dispatch, as the add-image host does; the number of URLAdded events raised,
    // or -1 when the call failed, with the failure's description in `error`.
    int addNewImage(const QString& url, QString* error = nullptr) {
        ControlSite site;
        if (site.create(QStringLiteral("prjOndrelle.Ondrelle")) != S_OK) {
            qWarning("%s", qPrintable(site.errorText()));
            return -1;
        }
        int added = 0;
        site.bindEvent(QStringLiteral("URLAdded"), [&](const std::vector<VARIANT>&) { ++added; });
        EXCEPINFO info;
        const HRESULT hr =
            site.invoke(QStringLiteral("AddNewImage"), {VARIANT::fromBstr(url)}, nullptr, &info);
        if (hr != S_OK) {
            if (error != nullptr)
                *error = hr == DISP_E_EXCEPTION ? info.bstrDescription : errorMessage(hr);
            return -1;
        }
        return added;
    }

    static QByteArray catalogueOf(int entries) {
        QByteArray content;
        content.reserve(entries * 60);
        for (int n = 1; n <= entries; ++n)
            content += "[RES" + QByteArray::number(n) + "]\r\nFNAME=Image " +
                       QByteArray::number(n) + "\r\nURL=http://127.0.0.1/" + QByteArray::number(n) +
                       ".jpg\r\nUF=5\r\n";
        return content;
    }

    ScopedFakeDialogs* m_dialogs = nullptr;
    FakeDialogs& dialogs() { return m_dialogs->fake; }

private slots:
    // The control library and the platform library beside it, copied and registered.
    void initTestCase() {
        QVERIFY(m_appDir.isValid());
        const QString bin = qEnvironmentVariable("ONDRELLE_BIN_DIR");
        for (const char* name : {"Ondrelle.ocx", "libondrelle-platform.so"})
            QVERIFY(QFile::copy(bin + QLatin1Char('/') + QLatin1String(name),
                                m_appDir.filePath(QLatin1String(name))));
        QString error;
        void* library =
            loadServerLibrary(m_appDir.filePath(QStringLiteral("Ondrelle.ocx")), &error);
        QVERIFY2(library != nullptr, qPrintable(error));
        const auto registerServer =
            reinterpret_cast<DllRegisterServerFn>(dlsym(library, "DllRegisterServer"));
        QVERIFY(registerServer != nullptr);
        QCOMPARE(registerServer(), S_OK);
    }

    void init() {
        QFile::remove(settingsFile());
        m_dialogs = new ScopedFakeDialogs;
    }
    void cleanup() {
        delete m_dialogs;
        m_dialogs = nullptr;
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

        const int added = addNewImage(url);

        QVERIFY(!dialogs().calls.isEmpty());
        const FakeDialogs::Call& ask = dialogs().calls.first();
        QCOMPARE(ask.kind, FakeDialogs::Kind::InputBox);
        QCOMPARE(ask.prompt,
                 QStringLiteral("Please Type a Friendly Name For This Image.\r\n(") + url + ")");
        QCOMPARE(ask.title, QStringLiteral("Ondrelle - Add Image"));
        QCOMPARE(ask.defaultText, QString());
        QCOMPARE(added, 0);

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

    // The catalogue's last section takes an entry like any other; with every section complete
    // the entry is refused in the program's own words, since readers never reach a section after
    // the last and the next add would write over it.
    void catalogueLimit_data() {
        QTest::addColumn<int>("entries");
        QTest::addColumn<int>("section"); // 0: refused
        QTest::newRow("one section left") << 29999 << 30000;
        QTest::newRow("full") << 30000 << 0;
    }
    void catalogueLimit() {
        QFETCH(int, entries);
        QFETCH(int, section);
        const QByteArray before = catalogueOf(entries);
        writeSettings(before);
        dialogs().inputAnswers.enqueue(QStringLiteral("Overflow"));

        QString error;
        const int added = addNewImage(QStringLiteral("http://127.0.0.1/extra.jpg"), &error);

        QCOMPARE(dialogs().calls.size(), 1); // the name was asked for; nothing else was shown
        if (section == 0) {
            QCOMPARE(added, -1);
            QCOMPARE(error, QStringLiteral("The Catalogue Is Full: It Holds 30000 Images. Delete "
                                           "One Before Adding Another."));
            QCOMPARE(settingsContent(), before);
            return;
        }
        QCOMPARE(added, 0);
        QCOMPARE(value(section, "FNAME"), QStringLiteral("Overflow"));
        QCOMPARE(value(section, "URL"), QStringLiteral("http://127.0.0.1/extra.jpg"));
        QCOMPARE(value(section - 1, "FNAME"), QStringLiteral("Image %1").arg(section - 1));
    }

    // A file that cannot be written, or a lock that another writer keeps past the wait: nothing
    // is written, and the caller learns why through the method's error, since the control shows
    // nothing for it.
    void notWritten_data() {
        QTest::addColumn<QString>("obstacle");
        QTest::addColumn<QString>("reason");
        QTest::newRow("another writer holds the lock")
            << "lock"
            << "Another Program Kept the Settings File %1 Locked. Try Again Later.";
        // Not a regular file: refused whoever runs the test (root writes read-only files).
        QTest::newRow("a folder where the file should be")
            << "folder"
            << "The Settings File %1 Could Not Be Written. Check That the File and Its Folder Can "
               "Be Written.";
    }
    void notWritten() {
        QFETCH(QString, obstacle);
        QFETCH(QString, reason);
        const QByteArray before("[RES1]\r\nFNAME=Harbour\r\nURL=h\r\nUF=10\r\n");
        testsupport::HeldLock lock;
        if (obstacle == QLatin1String("lock")) {
            writeSettings(before);
            QString error;
            QVERIFY2(lock.take(settingsFile(), &error), qPrintable(error));
        } else {
            QVERIFY(QDir().mkdir(settingsFile()));
        }
        const auto removeFolder = qScopeGuard([&] { QDir().rmdir(settingsFile()); });
        dialogs().inputAnswers.enqueue(QStringLiteral("Bridge"));

        QString error;
        QCOMPARE(addNewImage(QStringLiteral("http://127.0.0.1/b.jpg"), &error), -1);

        QCOMPARE(error, reason.arg(QFileInfo(settingsFile()).absoluteFilePath()));
        QCOMPARE(dialogs().calls.size(), 1);
        lock.release();
        if (obstacle == QLatin1String("lock"))
            QCOMPARE(settingsContent(), before);
        else
            QVERIFY(QFileInfo(settingsFile()).isDir());
    }
};

QTEST_MAIN(TestControlAddImage)
#include "tst_control_addimage.moc"
