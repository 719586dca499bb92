#include "app/tray/frmAbout.h"

#include "platform/dialogs/FakeDialogs.h"
#include "platform/drive/Drive.h"
#include "platform/registry/Registry.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace platform;
using ondrelle::frmAbout;

namespace {

const QString kTestKey = QStringLiteral("SOFTWARE\\Ondrelle Tests");
// StartSysInfo reads the PATH value under this key and a directory from the MSINFO value under the
// next; the "PATH wins over MSINFO" row fixes the order.
const QString kPathKey = QStringLiteral("SOFTWARE\\Microsoft\\Shared Tools\\MSINFO");
const QString kLocationKey = QStringLiteral("SOFTWARE\\Microsoft\\Shared Tools Location");
// The exact prompt expected whenever no program can be started.
const QString kUnavailable = QStringLiteral("System Information Is Unavailable At This Time");

// A value as it is stored: its type and its bytes. Type REG_NONE with no bytes means "absent".
struct Stored {
    // These defaults form the absent pair, so a Stored{} in a row writes nothing at all.
    DWORD type = REG_NONE;
    QByteArray bytes;
};

// Stores the string as REG_SZ in UTF-8 with its terminating NUL, so n characters become n+1 bytes;
// 1023 x's make 1024.
Stored text(const QString& value) {
    QByteArray bytes = value.toUtf8();
    bytes.append('\0');
    return {REG_SZ, bytes};
}

void putValue(const QString& keyName, const QString& name, const Stored& value) {
    // The absent pair writes nothing, and the value stays missing because init removed the hive
    // file.
    if (value.type == REG_NONE && value.bytes.isEmpty())
        return;
    HKEY key = HKEY_NULL;
    // On failure, QCOMPARE returns from this helper rather than from the slot; the failure is
    // still recorded for the test.
    QCOMPARE(RegCreateKeyExA(HKEY_LOCAL_MACHINE, keyName, 0, KEY_WRITE, &key, nullptr),
             ERROR_SUCCESS);
    // The bytes go in exactly as given, so a REG_SZ without a NUL, or a non-string type holding
    // text, can be stored.
    QCOMPARE(RegSetValueExA(key, name, value.type,
                            std::vector<std::uint8_t>(value.bytes.begin(), value.bytes.end())),
             ERROR_SUCCESS);
    RegCloseKey(key);
}

// The marker program writes this file under $HOME, so the test looks in the same place.
QString markerFile() {
    return QDir::homePath() + QStringLiteral("/sysinfo-started");
}

// Puts a copy of the marker program at `path` (a drive path or a native one).
void installMarkerProgram(const QString& path) {
    const QString native = nativePath(path);
    QDir().mkpath(QFileInfo(native).absolutePath());
    // ONDRELLE_SYSINFO_MARKER is the built marker program's path; the failure message names the
    // copy's target.
    QVERIFY2(QFile::copy(QStringLiteral(ONDRELLE_SYSINFO_MARKER), native), qPrintable(native));
}

} // namespace

// Needed so Stored can be a QTest data column.
Q_DECLARE_METATYPE(Stored)

class TestAbout : public QObject {
    Q_OBJECT
private:
    // Stands for a location outside drive C; init recreates it empty before each slot.
    QTemporaryDir m_native;

    // In "<native>" stands for a directory outside drive C.
    QString expand(QString text) const {
        return text.replace(QStringLiteral("<native>"), m_native.path());
    }

private slots:
    // Each slot starts with no registry values, no marker, nothing under the drive's Program Files
    // and an empty native folder, so no earlier row can leave a program to be found.
    void init() {
        QFile::remove(regHiveFile(HKEY_LOCAL_MACHINE));
        QFile::remove(markerFile());
        QDir(driveRoot() + QStringLiteral("/Program Files")).removeRecursively();
        QDir(m_native.path()).removeRecursively();
        QDir().mkpath(m_native.path());
    }

    // Only string values of at most 1024 bytes, the NUL included, are returned: 1023 x's plus a
    // NUL fit, 1024 plus a NUL do not. A value lacking its NUL keeps every character. The lookup
    // uses "path" while the value is stored as "PATH", so names match without regard to case.
    void getKeyValue_data() {
        QTest::addColumn<Stored>("stored");
        QTest::addColumn<bool>("read");
        QTest::addColumn<QString>("expected");
        QTest::newRow("string with its NUL")
            << text(QStringLiteral("C:\\Tools\\info")) << true << QStringLiteral("C:\\Tools\\info");
        QTest::newRow("string without a NUL keeps its last character")
            << Stored{REG_SZ, QByteArray("C:\\Tools\\info")} << true
            << QStringLiteral("C:\\Tools\\info");
        QTest::newRow("empty string") << Stored{REG_SZ, QByteArray(1, '\0')} << true << QString();
        QTest::newRow("letters beyond ASCII")
            << text(QStringLiteral("/opt/Infö/über")) << true << QStringLiteral("/opt/Infö/über");
        QTest::newRow("1024 bytes fit the buffer")
            << text(QString(1023, QLatin1Char('x'))) << true << QString(1023, QLatin1Char('x'));
        QTest::newRow("1025 bytes do not")
            << text(QString(1024, QLatin1Char('x'))) << false << QString();
        QTest::newRow("REG_DWORD")
            << Stored{REG_DWORD, QByteArray("\x01\0\0\0", 4)} << false << QString();
        // This row's numeric type is refused even though its bytes look like a string with its
        // NUL.
        QTest::newRow("binary that looks like text")
            << Stored{3, QByteArray("C:\\info", 8)} << false << QString();
        QTest::newRow("value absent") << Stored{} << false << QString();
    }
    void getKeyValue() {
        QFETCH(Stored, stored);
        QFETCH(bool, read);
        QFETCH(QString, expected);
        putValue(kTestKey, QStringLiteral("PATH"), stored);
        // A second value in the same key checks that the named value is read, not merely the first
        // one present.
        putValue(kTestKey, QStringLiteral("Other"), text(QStringLiteral("unrelated")));

        // Every failing row expects an empty string, so a failed read clears what value held
        // before.
        QString value = QStringLiteral("left over");
        QCOMPARE(ondrelle::GetKeyValue(HKEY_LOCAL_MACHINE, kTestKey, QStringLiteral("path"), value),
                 read);
        QCOMPARE(value, expected);
    }

    // When the key itself does not exist, the result is false and the output is cleared as well.
    void getKeyValueOfMissingKey() {
        QString value = QStringLiteral("left over");
        QVERIFY(
            !ondrelle::GetKeyValue(HKEY_LOCAL_MACHINE, kTestKey, QStringLiteral("PATH"), value));
        QVERIFY(value.isEmpty());
    }

    // Where the program is found, and the message when it is not. `program` is where the marker
    // program is put (empty: nowhere); `started` is the name it must be started under.
    void startSysInfo_data() {
        QTest::addColumn<Stored>("path");
        QTest::addColumn<Stored>("location");
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("started");
        // msinfo is where the marker is put on drive C; msinfoNative is the same file relative to
        // the drive's root, which the started name must show.
        const QString msinfo = QStringLiteral("c:\\Program Files\\Info\\msinfo32.exe");
        const QString msinfoNative = QStringLiteral("/Program Files/Info/msinfo32.exe");

        QTest::newRow("PATH names the program")
            << text(QStringLiteral("<native>/tools/info")) << Stored{}
            << QStringLiteral("<native>/tools/info") << QStringLiteral("<native>/tools/info");
        // A C: path in other capitals still finds the file, and the program is started by its path
        // under the drive root.
        QTest::newRow("PATH on drive C")
            << text(QStringLiteral("C:\\PROGRAM FILES\\INFO\\MSINFO32.EXE")) << Stored{} << msinfo
            << QStringLiteral("<drive>") + msinfoNative;
        QTest::newRow("PATH wins over MSINFO")
            << text(QStringLiteral("<native>/tools/info"))
            << text(QStringLiteral("C:\\Program Files\\Info"))
            << QStringLiteral("<native>/tools/info") << QStringLiteral("<native>/tools/info");
        // A PATH naming a file that does not exist counts as no program, even though a program
        // sits beside it in the same folder.
        QTest::newRow("PATH names a missing file")
            << text(QStringLiteral("<native>/tools/none")) << Stored{}
            << QStringLiteral("<native>/tools/info") << QString();
        QTest::newRow("PATH empty") << text(QString()) << Stored{} << QString() << QString();
        QTest::newRow("MSINFO directory holds the program, letters in another case")
            << Stored{} << text(QStringLiteral("C:\\PROGRAM FILES\\info")) << msinfo
            << QStringLiteral("<drive>") + msinfoNative;
        // MSINFO names a directory; the program inside it is found as MSINFO32.EXE and started
        // under exactly that name.
        QTest::newRow("MSINFO directory outside drive C")
            << Stored{} << text(QStringLiteral("<native>/info"))
            << QStringLiteral("<native>/info/MSINFO32.EXE")
            << QStringLiteral("<native>/info/MSINFO32.EXE");
        QTest::newRow("PATH not a string, MSINFO holds the program")
            << Stored{REG_DWORD, QByteArray("\x01\0\0\0", 4)}
            << text(QStringLiteral("C:\\Program Files\\Info")) << msinfo
            << QStringLiteral("<drive>") + msinfoNative;
        QTest::newRow("MSINFO directory without the program")
            << Stored{} << text(QStringLiteral("C:\\Program Files\\Info"))
            << QStringLiteral("c:\\Program Files\\Info\\other.exe") << QString();
        // A directory called MSINFO32.EXE is not taken for the program.
        QTest::newRow("MSINFO names a directory of that name")
            << Stored{} << text(QStringLiteral("C:\\Program Files"))
            << QStringLiteral("c:\\Program Files\\MSINFO32.EXE\\x") << QString();
        QTest::newRow("MSINFO not a string")
            << Stored{} << Stored{REG_DWORD, QByteArray("\x01\0\0\0", 4)} << msinfo << QString();
        QTest::newRow("neither") << Stored{} << Stored{} << msinfo << QString();
    }
    void startSysInfo() {
        QFETCH(Stored, path);
        QFETCH(Stored, location);
        QFETCH(QString, program);
        QFETCH(QString, started);
        // Rows write <native> for the temporary folder; it is expanded in the bytes before they
        // reach the registry.
        path.bytes = expand(QString::fromUtf8(path.bytes)).toUtf8();
        location.bytes = expand(QString::fromUtf8(location.bytes)).toUtf8();
        putValue(kPathKey, QStringLiteral("PATH"), path);
        putValue(kLocationKey, QStringLiteral("MSINFO"), location);
        if (!program.isEmpty())
            installMarkerProgram(expand(program));

        // For this scope, message boxes are recorded instead of shown.
        ScopedFakeDialogs dialogs;
        ondrelle::StartSysInfo();

        if (started.isEmpty()) {
            QCOMPARE(dialogs.fake.calls.size(), 1);
            QCOMPARE(dialogs.fake.calls[0].prompt, kUnavailable);
            QCOMPARE(dialogs.fake.calls[0].title, QStringLiteral("Ondrelle"));
            QCOMPARE(dialogs.fake.calls[0].buttons, vbOKOnly);
            QVERIFY(!QFile::exists(markerFile()));
            return;
        }
        QVERIFY(dialogs.fake.calls.isEmpty());
        // The marker program runs as a process of its own, so its file is polled for up to ten
        // seconds.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(markerFile()), 10000);
        QFile marker(markerFile());
        QVERIFY(marker.open(QIODevice::ReadOnly));
        // <drive> becomes the drive root only here: the registry holds C: paths, while the started
        // name is a native one.
        started.replace(QStringLiteral("<drive>"), driveRoot());
        // The marker holds argv[0], so this compares the name the program was started under.
        QCOMPARE(QString::fromUtf8(marker.readAll()), expand(started));
    }

    void texts() {
        frmAbout about;
        QCOMPARE(about.windowTitle(), QStringLiteral("About Ondrelle"));
        QCOMPARE(about.lblTitle->text(), QStringLiteral("Ondrelle"));
        QCOMPARE(about.lblVersion->text(), QStringLiteral("Version 1.1.0"));
        const QString description = about.lblDescription->text();
        QVERIFY(description.startsWith(
            QStringLiteral("Ondrelle is a Windows Wallpaper changer for dynamic Web images.  With "
                           "Right-Click support added to Microsoft Internet Explorer, adding ever "
                           "changing content to your Windows background is easy.  Once only there "
                           "for looks, your wallpaper can now be a used as a dynamic tool for any "
                           "frequently changing Web-Based image.  ")));
        QVERIFY(description.contains(QStringLiteral("e-mail")));
        // The address set in CMake (ONDRELLE_CONTACT_ADDRESS) ends the contact sentence.
        QVERIFY2(description.endsWith(QStringLiteral(" " ONDRELLE_CONTACT_ADDRESS ".")),
                 qPrintable(description));
        QVERIFY(about.lblWarning->text().startsWith(QStringLiteral("Warning: ")));
        QCOMPARE(about.cmdOk->text(), QStringLiteral("&OK"));
        QCOMPARE(about.cmdSysInfo->text(), QStringLiteral("&System Info"));
    }

    // What the window shows stays inside it: the title fits its label whatever font the machine
    // substitutes, each text fits its label, and the buttons sit inside the window.
    void everythingShows() {
        frmAbout about;
        about.show();
        QVERIFY(QTest::qWaitForWindowExposed(&about));
        // The window keeps a fixed size of 317 by 407.
        QCOMPARE(about.size(), QSize(317, 407));
        for (QLabel* label :
             {about.lblTitle, about.lblVersion, about.lblDescription, about.lblWarning}) {
            // A label passes if its widest single word fits its width and its wrapped text fits
            // its height.
            const QFontMetrics metrics(label->font());
            int widest = 0;
            for (const QString& word : label->text().split(QLatin1Char(' ')))
                widest = std::max(widest, metrics.horizontalAdvance(word));
            QVERIFY2(widest <= label->width(), qPrintable(label->objectName()));
            QVERIFY2(label->heightForWidth(label->width()) <= label->height(),
                     qPrintable(label->objectName()));
        }
        // Each button's geometry must lie wholly inside the window's rectangle.
        for (QPushButton* button : {about.cmdOk, about.cmdSysInfo})
            QVERIFY(about.rect().contains(button->geometry()));
    }

    // Inside exec(), as the program shows it: Escape leaves the window open, Enter presses OK.
    void escapeStaysEnterCloses() {
        frmAbout about;
        bool openAfterEscape = false;
        // The zero-time shot runs once exec() has started its event loop, so both key clicks reach
        // the shown window.
        QTimer::singleShot(0, &about, [&] {
            QTest::keyClick(&about, Qt::Key_Escape);
            openAfterEscape = about.isVisible();
            QTest::keyClick(&about, Qt::Key_Return);
        });
        // Return ends exec() with Accepted, and cmdOk being the default button shows that Enter
        // presses OK.
        QCOMPARE(about.exec(), int(QDialog::Accepted));
        QVERIFY(openAfterEscape);
        QVERIFY(about.cmdOk->isDefault());
    }

    void systemInfoButtonLeavesWindowOpen() {
        // No program is registered because init cleared the hive, so the button shows the
        // unavailable message while the window stays visible.
        ScopedFakeDialogs dialogs;
        frmAbout about;
        about.show();
        QTest::mouseClick(about.cmdSysInfo, Qt::LeftButton);
        QCOMPARE(dialogs.fake.calls.size(), 1);
        QCOMPARE(dialogs.fake.calls[0].prompt, kUnavailable);
        QVERIFY(about.isVisible());
    }
};

QTEST_MAIN(TestAbout)
#include "tst_about.moc"
