/*
 * Exercises the registry layer in platform/registry against files on disk: each of the three root
 * keys keeps its own hive file, named by regHiveFile, in the text format that starts with
 * REGEDIT4. The tests drive it through the Reg*A calls and the reg* helpers, then read the hive
 * file back to see what was written. init removes all three hive files before every test function
 * and every data row, so each case starts with no hive at all. The later cases write hand-made
 * hives and check that a change rewrites only its own lines, and that a hive with unreadable lines
 * is refused, not rewritten.
 */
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

// Opens root\path for reading and returns the string value name, or an empty QString if the open
// or the query fails, so an empty result cannot tell a missing value from an empty one. With a
// null QString as name it reads the key's default value, the one written as @= in the hive.
QString readString(HKEY root, const QString& path, const QString& name) {
    HKEY key = HKEY_NULL;
    QString text;
    if (RegOpenKeyExA(root, path, 0, KEY_READ, &key) == ERROR_SUCCESS)
        regQueryString(key, name, &text);
    // Runs even when the open failed; closing HKEY_NULL only returns ERROR_INVALID_HANDLE, as
    // queryBehavesAsThroughABuffer checks.
    RegCloseKey(key);
    return text;
}

// Same as makeKey but below any root, used for HKEY_CLASSES_ROOT, whose hive the later tests write
// by hand.
HKEY makeKeyIn(HKEY root, const QString& path) {
    HKEY key = HKEY_NULL;
    if (RegCreateKeyExA(root, path, 0, KEY_ALL_ACCESS, &key, nullptr) != ERROR_SUCCESS)
        return HKEY_NULL;
    return key;
}

// Replaces the whole hive file of root with bytes, so the next open parses exactly these bytes.
void writeHive(HKEY root, const QByteArray& bytes) {
    QFile file(regHiveFile(root));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Returns the raw hive file of root, or an empty array when there is none, so comparisons see line
// ends and spacing unchanged.
QByteArray hiveBytes(HKEY root) {
    QFile file(regHiveFile(root));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestRegistry : public QObject {
    Q_OBJECT
private slots:
    // QTest calls init before each test function and before each data row, so no case sees keys
    // left by another.
    void init() {
        for (HKEY root : {HKEY_CLASSES_ROOT, HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE})
            QFile::remove(regHiveFile(root));
    }

    void valuesPersistInTheHiveFile() {
        HKEY key = makeKey(QStringLiteral("Software\\Ondrelle Test"));
        QVERIFY(key != HKEY_NULL);
        // The backslash and the two quotes must be escaped in the file and unescaped on reading;
        // the compare below checks that round trip.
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
        // A DWORD value is not read as a string: the query fails with a type error instead of
        // converting 0x20191.
        QCOMPARE(regQueryString(key, QStringLiteral("Count"), &text), ERROR_DATATYPE_MISMATCH);
        RegCloseKey(key);

        QFile file(regHiveFile(HKEY_CURRENT_USER));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        // The key line keeps the case it was created with, even though it was opened above as
        // SOFTWARE\ondrelle test and software\ONDRELLE TEST.
        QVERIFY(bytes.contains("[HKEY_CURRENT_USER\\Software\\Ondrelle Test]"));
        // A DWORD is written as eight zero-padded hex digits: 0x20191 becomes dword:00020191.
        QVERIFY(bytes.contains("\"Count\"=dword:00020191"));
        // The other hives are separate files, untouched.
        QVERIFY(!QFile::exists(regHiveFile(HKEY_LOCAL_MACHINE)));
    }

    // Each row opens Software\Rights with the given rights and runs one operation; expected is the
    // return code that operation must give.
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
        // Child exists so that deleteTree has something to remove, and v holds x so a refused
        // write can be detected afterwards.
        HKEY setup = makeKey(QStringLiteral("Software\\Rights\\Child"));
        RegCloseKey(setup);
        setup = makeKey(QStringLiteral("Software\\Rights"));
        QCOMPARE(regSetString(setup, QStringLiteral("v"), QStringLiteral("x")), ERROR_SUCCESS);
        RegCloseKey(setup);

        HKEY key = HKEY_NULL;
        // Opening succeeds with any of the rights in the table; the check happens at each call,
        // not at the open.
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
        // REG_SZ data is stored as given: one value with its NUL terminator (4 bytes), one without
        // (3 bytes).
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
        // size goes in as the capacity of data and comes back as the number of bytes stored, here
        // 1024 in and 3 out.
        DWORD size = 1024;
        QCOMPARE(RegQueryValueExA(key, QStringLiteral("without"), &type, &data, &size),
                 ERROR_SUCCESS);
        QCOMPARE(type, REG_SZ);
        QCOMPARE(size, DWORD(3));
        QVERIFY(data == withoutNul);

        // Too small a buffer: ERROR_MORE_DATA with the size needed, nothing copied.
        data.clear();
        // The "with" value needs 4 bytes; a capacity of 3 gives ERROR_MORE_DATA, sets size to 4
        // and leaves data untouched.
        size = 3;
        QCOMPARE(RegQueryValueExA(key, QStringLiteral("with"), &type, &data, &size),
                 ERROR_MORE_DATA);
        QCOMPARE(size, DWORD(4));
        QVERIFY(data.empty());

        // size still holds 4 from the call above; a name that is not in the key gives
        // ERROR_FILE_NOT_FOUND.
        QCOMPARE(RegQueryValueExA(key, QStringLiteral("missing"), &type, &data, &size),
                 ERROR_FILE_NOT_FOUND);
        // Starts with a non-null handle so the check below proves that a failed open resets the
        // out handle to HKEY_NULL.
        HKEY none = HKEY{1};
        QCOMPARE(RegOpenKeyExA(HKEY_CURRENT_USER, QStringLiteral("Software\\Nowhere"), 0, KEY_READ,
                               &none),
                 ERROR_FILE_NOT_FOUND);
        QCOMPARE(none, HKEY_NULL);
        QCOMPARE(RegCloseKey(key), ERROR_SUCCESS);
        // Closing the same handle twice fails the second time, and the closed handle can no longer
        // be used for queries.
        QCOMPARE(RegCloseKey(key), ERROR_INVALID_HANDLE);
        QCOMPARE(RegCloseKey(HKEY_NULL), ERROR_INVALID_HANDLE);
        QCOMPARE(RegQueryValueExA(key, QStringLiteral("with"), &type, &data, &size),
                 ERROR_INVALID_HANDLE);
    }

    void deletingKeys() {
        HKEY parent = makeKey(QStringLiteral("Software\\Tree"));
        // Creating Grandchild also creates Child; Child is then opened again and kept open across
        // the delete below.
        HKEY child = makeKey(QStringLiteral("Software\\Tree\\Child\\Grandchild"));
        RegCloseKey(child);
        child = makeKey(QStringLiteral("Software\\Tree\\Child"));
        // RegDeleteKeyA refuses a key that still has subkeys; RegDeleteTreeA removes Child with
        // Grandchild, and a second call finds nothing.
        QCOMPARE(RegDeleteKeyA(parent, QStringLiteral("Child")), ERROR_ACCESS_DENIED);
        QCOMPARE(RegDeleteTreeA(parent, QStringLiteral("Child")), ERROR_SUCCESS);
        QCOMPARE(RegDeleteTreeA(parent, QStringLiteral("Child")), ERROR_FILE_NOT_FOUND);
        // A handle to a removed key reports that, rather than reading anything.
        QCOMPARE(regSetString(child, QStringLiteral("v"), QStringLiteral("x")), ERROR_KEY_DELETED);
        RegCloseKey(child);
        QStringList names;
        // After the tree delete Software\Tree has no subkeys left to enumerate.
        QCOMPARE(RegEnumKeyNames(parent, &names), ERROR_SUCCESS);
        QVERIFY(names.isEmpty());
        RegCloseKey(parent);
    }

    void handEditedHiveIsReadAsFarAsItMakesSense() {
        QFile file(regHiveFile(HKEY_LOCAL_MACHINE));
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Mixes one good key with lines the parser must skip: a line that is no value, a DWORD
        // that is not hex, and a key under a root this file does not hold. In the file the path
        // reads C:\\Tools\\MSINFO32.EXE, which unescapes to single backslashes.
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
        // hex(1):61,62 is taken as two raw bytes; type may be null when the caller only wants the
        // data.
        QCOMPARE(RegQueryValueExA(key, QStringLiteral("Raw"), nullptr, &data, &size),
                 ERROR_SUCCESS);
        QCOMPARE(size, DWORD(2));
        // The value whose DWORD could not be read is dropped, so it counts as missing.
        QCOMPARE(RegQueryValueExA(key, QStringLiteral("Broken"), nullptr, nullptr, &size),
                 ERROR_FILE_NOT_FOUND);
        RegCloseKey(key);
    }

    // A hand-edited hive as Windows leaves it: a change rewrites only the lines of the keys and
    // values it touches, and every other line keeps its bytes (line ends, spacing, letter case,
    // comments, blank lines, the code page of a text, a value continued over lines).
    void rewriteKeepsEveryOtherLineByteForByte() {
        // Holds both CRLF line ends and odd details the rewrite must keep: trailing spaces after a
        // value, an indented name, a tab-only line, a lower-case root name, a Latin-1 byte,
        // comments and a hex value continued with a backslash.
        const QByteArray hive = "REGEDIT4\r\n"
                                "\r\n"
                                "; written by hand, kept as it is\r\n"
                                "[HKEY_CLASSES_ROOT\\.jpg]\r\n"
                                "@=\"jpegfile\"   \r\n"
                                "  \"Content Type\"=\"image/jpeg\"\r\n"
                                "\t\r\n"
                                "[hkey_classes_root\\jpegfile]\r\n"
                                "@=\"Image JPEG \xe9t\xe9\"\r\n"
                                ";  a comment inside a key\r\n"
                                "\"EditFlags\"=hex:00,00,01,00\r\n"
                                "\r\n"
                                "[HKEY_CLASSES_ROOT\\jpegfile\\shell\\open]\r\n"
                                "\"Bin\"=hex(2):25,00,53,00,\\\r\n"
                                "  79,00, 00,00\r\n"
                                "\r\n";
        writeHive(HKEY_CLASSES_ROOT, hive);
        // Every line of this hive can be read, so it may be rewritten later.
        QVERIFY(regHiveIntact(HKEY_CLASSES_ROOT));
        // The key name matches case-insensitively, and each \xe9 byte of the file is read as
        // U+00E9.
        QCOMPARE(readString(HKEY_CLASSES_ROOT, QStringLiteral("JPEGFILE"), QString()),
                 QStringLiteral("Image JPEG \u00e9t\u00e9"));
        HKEY open = HKEY_NULL;
        QCOMPARE(RegOpenKeyExA(HKEY_CLASSES_ROOT, QStringLiteral("jpegfile\\shell\\open"), 0,
                               KEY_READ, &open),
                 ERROR_SUCCESS);
        DWORD type = REG_NONE;
        std::vector<std::uint8_t> data;
        DWORD size = 16;
        // The continued hex(2) value joins its two lines and ignores the space after a comma,
        // giving the 8 bytes compared below; type 2 comes from hex(2).
        QCOMPARE(RegQueryValueExA(open, QStringLiteral("Bin"), &type, &data, &size), ERROR_SUCCESS);
        QCOMPARE(type, DWORD(2));
        QCOMPARE(data, (std::vector<std::uint8_t>{0x25, 0, 0x53, 0, 0x79, 0, 0, 0}));
        RegCloseKey(open);

        // What a registration does: new keys (below an existing one too) and a value in a key
        // that was there.
        HKEY jpg = makeKeyIn(HKEY_CLASSES_ROOT, QStringLiteral(".JPG"));
        QCOMPARE(regSetString(jpg, QStringLiteral("OndrelleProbe"), QStringLiteral("yes")),
                 ERROR_SUCCESS);
        HKEY command = makeKeyIn(HKEY_CLASSES_ROOT, QStringLiteral("jpegfile\\shell\\open\\cmd"));
        QCOMPARE(regSetString(command, QString(), QStringLiteral("ondrelle \"%1\"")),
                 ERROR_SUCCESS);
        HKEY progId = makeKeyIn(HKEY_CLASSES_ROOT, QStringLiteral("Ondrelle.Probe\\CLSID"));
        QCOMPARE(regSetString(progId, QString(), QStringLiteral("{0}")), ERROR_SUCCESS);
        for (HKEY key : {jpg, command, progId})
            RegCloseKey(key);
        const QByteArray registered = hiveBytes(HKEY_CLASSES_ROOT);
        // Splitting at '\n' leaves each '\r' on its line, so each original line must reappear with
        // its CRLF; the empty piece after the last '\n' is skipped.
        for (const QByteArray& line : hive.split('\n')) {
            if (!line.isEmpty())
                QVERIFY2(registered.contains(line + '\n'), line.constData());
        }
        QCOMPARE(
            readString(HKEY_CLASSES_ROOT, QStringLiteral(".jpg"), QStringLiteral("OndrelleProbe")),
            QStringLiteral("yes"));
        QCOMPARE(
            readString(HKEY_CLASSES_ROOT, QStringLiteral("jpegfile\\shell\\open\\cmd"), QString()),
            QStringLiteral("ondrelle \"%1\""));
        QCOMPARE(readString(HKEY_CLASSES_ROOT, QStringLiteral("ondrelle.probe\\clsid"), QString()),
                 QStringLiteral("{0}"));
        // New lines use the hive's CRLF line ends: no doubled CR, and every LF has a CR before it.
        QVERIFY(!registered.contains("\r\r"));
        QCOMPARE(registered.count('\n'), registered.count("\r\n"));

        // A value changed in place keeps its place; one removed takes only its own lines.
        jpg = makeKeyIn(HKEY_CLASSES_ROOT, QStringLiteral(".jpg"));
        // Set and then delete: the value's lines go away, and with them every trace of the
        // registration.
        QCOMPARE(regSetString(jpg, QStringLiteral("OndrelleProbe"), QStringLiteral("again")),
                 ERROR_SUCCESS);
        QCOMPARE(RegDeleteValueA(jpg, QStringLiteral("OndrelleProbe")), ERROR_SUCCESS);
        RegCloseKey(jpg);
        QCOMPARE(RegDeleteTreeA(HKEY_CLASSES_ROOT, QStringLiteral("jpegfile\\shell\\open\\cmd")),
                 ERROR_SUCCESS);
        QCOMPARE(RegDeleteTreeA(HKEY_CLASSES_ROOT, QStringLiteral("Ondrelle.Probe")),
                 ERROR_SUCCESS);
        // After all additions are undone the file equals the original byte for byte.
        QCOMPARE(hiveBytes(HKEY_CLASSES_ROOT), hive);
    }

    // Changing a value that was there rewrites its own lines only, continued ones too; removing
    // a key takes its lines along and nothing else.
    void changesTouchOnlyTheirOwnLines() {
        // Bin is a hex(3) value continued over two lines, followed by a comment and a blank line
        // inside key a.
        writeHive(HKEY_CLASSES_ROOT, "REGEDIT4\n\n[HKEY_CLASSES_ROOT\\a]\n\"Bin\"=hex(3):01,\\\n"
                                     "  02\n; after Bin\n\n[HKEY_CLASSES_ROOT\\b]\n@=\"b\"\n");
        HKEY a = makeKeyIn(HKEY_CLASSES_ROOT, QStringLiteral("a"));
        // The name bin matches Bin; the value line keeps the stored spelling Bin, and both
        // continued lines are replaced by one dword line.
        QCOMPARE(regSetDword(a, QStringLiteral("bin"), 7), ERROR_SUCCESS);
        RegCloseKey(a);
        QCOMPARE(hiveBytes(HKEY_CLASSES_ROOT),
                 QByteArray("REGEDIT4\n\n[HKEY_CLASSES_ROOT\\a]\n\"Bin\"=dword:00000007\n"
                            "; after Bin\n\n[HKEY_CLASSES_ROOT\\b]\n@=\"b\"\n"));
        // Removing key a takes its key line, its values and the comment and blank line that follow
        // it, up to the next key line.
        QCOMPARE(RegDeleteTreeA(HKEY_CLASSES_ROOT, QStringLiteral("A")), ERROR_SUCCESS);
        QCOMPARE(hiveBytes(HKEY_CLASSES_ROOT),
                 QByteArray("REGEDIT4\n\n[HKEY_CLASSES_ROOT\\b]\n@=\"b\"\n"));
    }

    // A hive with lines that cannot be read is read as far as it makes sense, but never
    // rewritten: the rewrite would lose those lines.
    void hiveNotReadWholeIsNeverRewritten_data() {
        // Each row is the readable .png key followed by one construct the parser does not accept,
        // ending with a UTF-16 copy of the readable key alone.
        QTest::addColumn<QByteArray>("hive");
        const QByteArray key = "REGEDIT4\r\n\r\n[HKEY_CLASSES_ROOT\\.png]\r\n@=\"pngfile\"\r\n";
        QTest::newRow("garbage line") << key + "garbage line\r\n";
        QTest::newRow("unreadable value") << key + "\"Broken\"=dword:xyz\r\n";
        QTest::newRow("continued text") << key + "\"Text\"=\"a\\\r\n  b\"\r\n";
        QTest::newRow("continued past the end") << key + "\"Bin\"=hex(3):00,01,\\\r\n";
        QTest::newRow("unclosed quote") << key + "\"Open\"=\"no end\r\n";
        QTest::newRow("key line without its bracket") << key + "[HKEY_CLASSES_ROOT\\.jpg\r\n";
        QTest::newRow("key of another root") << key + "[HKEY_ELSEWHERE\\Key]\r\n";
        // Starts with the bytes FF FE and then appends each character's two bytes as they lie in
        // memory.
        QByteArray utf16("\xff\xfe");
        for (const QChar c : QString::fromLatin1(key))
            utf16 += QByteArray(reinterpret_cast<const char*>(&c), 2);
        QTest::newRow("UTF-16") << utf16;
    }
    void hiveNotReadWholeIsNeverRewritten() {
        QFETCH(QByteArray, hive);
        writeHive(HKEY_CLASSES_ROOT, hive);
        // One unreadable line makes the whole hive not intact, so any change, even a new key,
        // fails with ERROR_BADDB and the file keeps its bytes.
        QVERIFY(!regHiveIntact(HKEY_CLASSES_ROOT));
        HKEY key = HKEY_NULL;
        QCOMPARE(RegCreateKeyExA(HKEY_CLASSES_ROOT, QStringLiteral(".bmp"), 0, KEY_ALL_ACCESS, &key,
                                 nullptr),
                 ERROR_BADDB);
        QCOMPARE(hiveBytes(HKEY_CLASSES_ROOT), hive);
    }

    // The values after a key line that lacks its "]" belong to no key, not to the key before.
    void brokenKeyLineTakesItsValuesAlong() {
        // The second key line lacks its ], so @="jpegfile" belongs to no key and must not
        // overwrite the default value of .png.
        writeHive(HKEY_CLASSES_ROOT, "REGEDIT4\n\n[HKEY_CLASSES_ROOT\\.png]\n@=\"pngfile\"\n"
                                     "[HKEY_CLASSES_ROOT\\.jpg\n@=\"jpegfile\"\n");
        QCOMPARE(readString(HKEY_CLASSES_ROOT, QStringLiteral(".png"), QString()),
                 QStringLiteral("pngfile"));
    }

    // Creating and removing everything where there was no hive leaves no file behind.
    void roundTripLeavesNothing() {
        // No hive file exists at the start, because init removed it.
        HKEY key = makeKey(QStringLiteral("Software\\Passing"));
        QCOMPARE(regSetString(key, QStringLiteral("v"), QStringLiteral("x")), ERROR_SUCCESS);
        RegCloseKey(key);
        QVERIFY(QFile::exists(regHiveFile(HKEY_CURRENT_USER)));
        // Deleting Software removes the only key tree in the hive, and the now-empty hive file is
        // removed too.
        QCOMPARE(RegDeleteTreeA(HKEY_CURRENT_USER, QStringLiteral("Software")), ERROR_SUCCESS);
        QVERIFY(!QFile::exists(regHiveFile(HKEY_CURRENT_USER)));
    }
};

QTEST_GUILESS_MAIN(TestRegistry)
#include "tst_registry.moc"
