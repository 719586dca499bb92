#include "platform/registry/Registry.h"

#include <QFile>
#include <QTest>

using namespace platform;

namespace {

// Opens (creating) a key below HKEY_CURRENT_USER with all rights.
HKEY makeKey(const QString& path) {
    HKEY key = HKEY_NULL;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, path, 0, KEY_ALL_ACCESS, &key, nullptr) != ERROR_SUCCESS)
        return HKEY_NULL;
    return key;
}

QString readString(HKEY root, const QString& path, const QString& name) {
    HKEY key = HKEY_NULL;
    QString text;
    if (RegOpenKeyExA(root, path, 0, KEY_READ, &key) == ERROR_SUCCESS)
        regQueryString(key, name, &text);
    RegCloseKey(key);
    return text;
}

HKEY makeKeyIn(HKEY root, const QString& path) {
    HKEY key = HKEY_NULL;
    if (RegCreateKeyExA(root, path, 0, KEY_ALL_ACCESS, &key, nullptr) != ERROR_SUCCESS)
        return HKEY_NULL;
    return key;
}

void writeHive(HKEY root, const QByteArray& bytes) {
    QFile file(regHiveFile(root));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

QByteArray hiveBytes(HKEY root) {
    QFile file(regHiveFile(root));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestRegistry : public QObject {
    Q_OBJECT
private slots:
    void init() {
        for (HKEY root : {HKEY_CLASSES_ROOT, HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE})
            QFile::remove(regHiveFile(root));
    }

    void valuesPersistInTheHiveFile() {
        HKEY key = makeKey(QStringLiteral("Software\\Ondrelle Test"));
        QVERIFY(key != HKEY_NULL);
        QCOMPARE(regSetString(key, QStringLiteral("Path"), QStringLiteral("c:\\a \"b\"")),
                 ERROR_SUCCESS);
        QCOMPARE(regSetDword(key, QStringLiteral("Count"), 0x20191), ERROR_SUCCESS);
        QCOMPARE(RegCloseKey(key), ERROR_SUCCESS);

        // Names match regardless of case, through a fresh open that reads the file again.
        QCOMPARE(readString(HKEY_CURRENT_USER, QStringLiteral("SOFTWARE\\ondrelle test"),
                            QStringLiteral("PATH")),
                 QStringLiteral("c:\\a \"b\""));
        QVERIFY(RegOpenKeyExA(HKEY_CURRENT_USER, QStringLiteral("software\\ONDRELLE TEST"), 0,
                              KEY_READ, &key) == ERROR_SUCCESS);
        DWORD count = 0;
        QCOMPARE(regQueryDword(key, QStringLiteral("count"), &count), ERROR_SUCCESS);
        QCOMPARE(count, DWORD(0x20191));
        QString text;
        QCOMPARE(regQueryString(key, QStringLiteral("Count"), &text), ERROR_DATATYPE_MISMATCH);
        RegCloseKey(key);

        QFile file(regHiveFile(HKEY_CURRENT_USER));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        QVERIFY(bytes.contains("[HKEY_CURRENT_USER\\Software\\Ondrelle Test]"));
        QVERIFY(bytes.contains("\"Count\"=dword:00020191"));
        // The other hives are separate files, untouched.
        QVERIFY(!QFile::exists(regHiveFile(HKEY_LOCAL_MACHINE)));
    }

    void accessRightsAreEnforced_data() {
        QTest::addColumn<REGSAM>("rights");
        QTest::addColumn<QString>("operation");
        QTest::addColumn<LONG>("expected");
        QTest::newRow("read key: set value") << KEY_READ << "set" << ERROR_ACCESS_DENIED;
        QTest::newRow("read key: delete value") << KEY_READ << "deleteValue" << ERROR_ACCESS_DENIED;
        QTest::newRow("read key: create subkey") << KEY_READ << "create" << ERROR_ACCESS_DENIED;
        QTest::newRow("read key: delete tree") << KEY_READ << "deleteTree" << ERROR_ACCESS_DENIED;
        QTest::newRow("read key: query") << KEY_READ << "query" << ERROR_SUCCESS;
        QTest::newRow("set-only key: query") << KEY_SET_VALUE << "query" << ERROR_ACCESS_DENIED;
        QTest::newRow("set-only key: set") << KEY_SET_VALUE << "set" << ERROR_SUCCESS;
        QTest::newRow("0x2003F key: set") << REGSAM(0x2003F) << "set" << ERROR_SUCCESS;
        QTest::newRow("all access: delete tree") << KEY_ALL_ACCESS << "deleteTree" << ERROR_SUCCESS;
    }
    void accessRightsAreEnforced() {
        QFETCH(REGSAM, rights);
        QFETCH(QString, operation);
        QFETCH(LONG, expected);
        HKEY setup = makeKey(QStringLiteral("Software\\Rights\\Child"));
        RegCloseKey(setup);
        setup = makeKey(QStringLiteral("Software\\Rights"));
        QCOMPARE(regSetString(setup, QStringLiteral("v"), QStringLiteral("x")), ERROR_SUCCESS);
        RegCloseKey(setup);

        HKEY key = HKEY_NULL;
        QCOMPARE(
            RegOpenKeyExA(HKEY_CURRENT_USER, QStringLiteral("Software\\Rights"), 0, rights, &key),
            ERROR_SUCCESS);
        LONG rc = -1;
        if (operation == QLatin1String("set")) {
            rc = regSetString(key, QStringLiteral("v"), QStringLiteral("y"));
        } else if (operation == QLatin1String("deleteValue")) {
            rc = RegDeleteValueA(key, QStringLiteral("v"));
        } else if (operation == QLatin1String("create")) {
            HKEY sub = HKEY_NULL;
            rc = RegCreateKeyExA(key, QStringLiteral("New"), 0, KEY_READ, &sub, nullptr);
            RegCloseKey(sub);
        } else if (operation == QLatin1String("deleteTree")) {
            rc = RegDeleteTreeA(key, QStringLiteral("Child"));
        } else {
            DWORD size = 0;
            rc = RegQueryValueExA(key, QStringLiteral("v"), nullptr, nullptr, &size);
        }
        QCOMPARE(rc, expected);
        RegCloseKey(key);
        // A refused write changed nothing.
        if (expected == ERROR_ACCESS_DENIED)
            QCOMPARE(readString(HKEY_CURRENT_USER, QStringLiteral("Software\\Rights"),
                                QStringLiteral("v")),
                     QStringLiteral("x"));
    }

    void queryBehavesAsThroughABuffer() {
        HKEY key = makeKey(QStringLiteral("Software\\Buffer"));
        const std::vector<std::uint8_t> withNul{'a', 'b', 'c', 0};
        const std::vector<std::uint8_t> withoutNul{'a', 'b', 'c'};
        QCOMPARE(RegSetValueExA(key, QStringLiteral("with"), REG_SZ, withNul), ERROR_SUCCESS);
        QCOMPARE(RegSetValueExA(key, QStringLiteral("without"), REG_SZ, withoutNul), ERROR_SUCCESS);
        RegCloseKey(key);
        QVERIFY(RegOpenKeyExA(HKEY_CURRENT_USER, QStringLiteral("Software\\Buffer"), 0, KEY_READ,
                              &key) == ERROR_SUCCESS);

        // Stored bytes come back exactly, terminator or not.
        std::vector<std::uint8_t> data;
        DWORD type = REG_NONE;
        DWORD size = 1024;
        QCOMPARE(RegQueryValueExA(key, QStringLiteral("without"), &type, &data, &size),
                 ERROR_SUCCESS);
        QCOMPARE(type, REG_SZ);
        QCOMPARE(size, DWORD(3));
        QVERIFY(data == withoutNul);

        // Too small a buffer: ERROR_MORE_DATA with the size needed, nothing copied.
        data.clear();
        size = 3;
        QCOMPARE(RegQueryValueExA(key, QStringLiteral("with"), &type, &data, &size),
                 ERROR_MORE_DATA);
        QCOMPARE(size, DWORD(4));
        QVERIFY(data.empty());

        QCOMPARE(RegQueryValueExA(key, QStringLiteral("missing"), &type, &data, &size),
                 ERROR_FILE_NOT_FOUND);
        HKEY none = HKEY{1};
        QCOMPARE(RegOpenKeyExA(HKEY_CURRENT_USER, QStringLiteral("Software\\Nowhere"), 0, KEY_READ,
                               &none),
                 ERROR_FILE_NOT_FOUND);
        QCOMPARE(none, HKEY_NULL);
        QCOMPARE(RegCloseKey(key), ERROR_SUCCESS);
        QCOMPARE(RegCloseKey(key), ERROR_INVALID_HANDLE);
        QCOMPARE(RegCloseKey(HKEY_NULL), ERROR_INVALID_HANDLE);
        QCOMPARE(RegQueryValueExA(key, QStringLiteral("with"), &type, &data, &size),
                 ERROR_INVALID_HANDLE);
    }

    void deletingKeys() {
        HKEY parent = makeKey(QStringLiteral("Software\\Tree"));
        HKEY child = makeKey(QStringLiteral("Software\\Tree\\Child\\Grandchild"));
        RegCloseKey(child);
        child = makeKey(QStringLiteral("Software\\Tree\\Child"));
        QCOMPARE(RegDeleteKeyA(parent, QStringLiteral("Child")), ERROR_ACCESS_DENIED);
        QCOMPARE(RegDeleteTreeA(parent, QStringLiteral("Child")), ERROR_SUCCESS);
        QCOMPARE(RegDeleteTreeA(parent, QStringLiteral("Child")), ERROR_FILE_NOT_FOUND);
        // A handle to a removed key reports that, rather than reading anything.
        QCOMPARE(regSetString(child, QStringLiteral("v"), QStringLiteral("x")), ERROR_KEY_DELETED);
        RegCloseKey(child);
        QStringList names;
        QCOMPARE(RegEnumKeyNames(parent, &names), ERROR_SUCCESS);
        QVERIFY(names.isEmpty());
        RegCloseKey(parent);
    }

    void handEditedHiveIsReadAsFarAsItMakesSense() {
        QFile file(regHiveFile(HKEY_LOCAL_MACHINE));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(
            "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Shared Tools\\MSINFO]\r\n"
            "\"PATH\"=\"C:\\\\Tools\\\\MSINFO32.EXE\"\r\n"
            "garbage line\r\n\"Broken\"=dword:xyz\r\n\"Raw\"=hex(1):61,62\r\n"
            "[HKEY_ELSEWHERE\\Key]\r\n\"Lost\"=\"x\"\r\n");
        file.close();
        QCOMPARE(readString(HKEY_LOCAL_MACHINE,
                            QStringLiteral("SOFTWARE\\Microsoft\\Shared Tools\\MSINFO"),
                            QStringLiteral("PATH")),
                 QStringLiteral("C:\\Tools\\MSINFO32.EXE"));
        HKEY key = HKEY_NULL;
        QCOMPARE(RegOpenKeyExA(HKEY_LOCAL_MACHINE,
                               QStringLiteral("SOFTWARE\\Microsoft\\Shared Tools\\MSINFO"), 0,
                               KEY_READ, &key),
                 ERROR_SUCCESS);
        std::vector<std::uint8_t> data;
        DWORD size = 16;
        QCOMPARE(RegQueryValueExA(key, QStringLiteral("Raw"), nullptr, &data, &size),
                 ERROR_SUCCESS);
        QCOMPARE(size, DWORD(2));
        QCOMPARE(RegQueryValueExA(key, QStringLiteral("Broken"), nullptr, nullptr, &size),
                 ERROR_FILE_NOT_FOUND);
        RegCloseKey(key);
    }

    // Values that are not one-line texts, and comments, survive a rewrite of the hive.
    void rewriteKeepsWhatItRead() {
        writeHive(HKEY_LOCAL_MACHINE,
                  "REGEDIT4\r\n; kept at the top\r\n\r\n[HKEY_LOCAL_MACHINE\\A]\r\n"
                  ";  kept in A\r\n\"Raw\"=hex(1):61,62\r\n");
        HKEY other = makeKeyIn(HKEY_LOCAL_MACHINE, QStringLiteral("SOFTWARE\\X"));
        QVERIFY(other != HKEY_NULL);
        QCOMPARE(regSetString(other, QString(), QStringLiteral("line1\nline2")), ERROR_SUCCESS);
        RegCloseKey(other);
        QCOMPARE(readString(HKEY_LOCAL_MACHINE, QStringLiteral("software\\x"), QString()),
                 QStringLiteral("line1\nline2"));
        const QByteArray after = hiveBytes(HKEY_LOCAL_MACHINE);
        QVERIFY(after.contains("\"Raw\"=hex(1):61,62"));
        QVERIFY(after.contains("\n; kept at the top\n"));
        QVERIFY(after.contains("[HKEY_LOCAL_MACHINE\\A]\n;  kept in A\n"));
    }

    // A hive with lines that cannot be read is read as far as it makes sense, but never
    // rewritten: the rewrite would lose those lines.
    void hiveNotReadWholeIsNeverRewritten_data() {
        QTest::addColumn<QByteArray>("hive");
        const QByteArray key = "REGEDIT4\r\n\r\n[HKEY_CLASSES_ROOT\\.png]\r\n@=\"pngfile\"\r\n";
        QTest::newRow("garbage line") << key + "garbage line\r\n";
        QTest::newRow("unreadable value") << key + "\"Broken\"=dword:xyz\r\n";
        QTest::newRow("continued hex line") << key + "\"Bin\"=hex(3):00,01,\\\r\n  02,03\r\n";
        QTest::newRow("unclosed quote") << key + "\"Open\"=\"no end\r\n";
        QTest::newRow("key line without its bracket") << key + "[HKEY_CLASSES_ROOT\\.jpg\r\n";
        QTest::newRow("key of another root") << key + "[HKEY_ELSEWHERE\\Key]\r\n";
        QTest::newRow("Windows-1252 text") << key + "\"Name\"=\"Caf\xe9\"\r\n";
        QByteArray utf16("\xff\xfe");
        for (const QChar c : QString::fromLatin1(key))
            utf16 += QByteArray(reinterpret_cast<const char*>(&c), 2);
        QTest::newRow("UTF-16") << utf16;
    }
    void hiveNotReadWholeIsNeverRewritten() {
        QFETCH(QByteArray, hive);
        writeHive(HKEY_CLASSES_ROOT, hive);
        QVERIFY(!regHiveIntact(HKEY_CLASSES_ROOT));
        HKEY key = HKEY_NULL;
        QCOMPARE(RegCreateKeyExA(HKEY_CLASSES_ROOT, QStringLiteral(".bmp"), 0, KEY_ALL_ACCESS, &key,
                                 nullptr),
                 ERROR_BADDB);
        QCOMPARE(hiveBytes(HKEY_CLASSES_ROOT), hive);
    }

    // The values after a key line that lacks its "]" belong to no key, not to the key before.
    void brokenKeyLineTakesItsValuesAlong() {
        writeHive(HKEY_CLASSES_ROOT, "REGEDIT4\n\n[HKEY_CLASSES_ROOT\\.png]\n@=\"pngfile\"\n"
                                     "[HKEY_CLASSES_ROOT\\.jpg\n@=\"jpegfile\"\n");
        QCOMPARE(readString(HKEY_CLASSES_ROOT, QStringLiteral(".png"), QString()),
                 QStringLiteral("pngfile"));
    }

    // Creating and removing everything where there was no hive leaves no file behind.
    void roundTripLeavesNothing() {
        HKEY key = makeKey(QStringLiteral("Software\\Passing"));
        QCOMPARE(regSetString(key, QStringLiteral("v"), QStringLiteral("x")), ERROR_SUCCESS);
        RegCloseKey(key);
        QVERIFY(QFile::exists(regHiveFile(HKEY_CURRENT_USER)));
        QCOMPARE(RegDeleteTreeA(HKEY_CURRENT_USER, QStringLiteral("Software")), ERROR_SUCCESS);
        QVERIFY(!QFile::exists(regHiveFile(HKEY_CURRENT_USER)));
    }
};

QTEST_GUILESS_MAIN(TestRegistry)
#include "tst_registry.moc"
