#include "platform/drive/Drive.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

using namespace platform;

static void localFunction() {}

class TestDrive : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void driveIsCreatedPrivate() {
        const QString root = driveRoot();
        QVERIFY(root.startsWith(QString::fromLocal8Bit(qgetenv("XDG_DATA_HOME"))));
        QVERIFY(QFileInfo(root + QStringLiteral("/windows/temp")).isDir());
        QCOMPARE(QFileInfo(root).permissions() &
                     (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteOther),
                 QFileDevice::Permissions());
        QCOMPARE(GetWindowsDirectoryA(), QStringLiteral("c:\\windows"));
    }

    void pathMapping_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("expected"); // relative to the drive root, or absolute
        QTest::newRow("dos") << "c:\\windows\\Ondrelle.bmp"
                             << "/windows/Ondrelle.bmp";
        QTest::newRow("capital drive") << "C:\\WINDOWS\\temp\\x"
                                       << "/windows/temp/x";
        QTest::newRow("forward slashes") << "c:/windows/win.ini"
                                         << "/windows/win.ini";
        QTest::newRow("dotdot stays inside") << "c:\\..\\..\\etc\\passwd"
                                             << "/etc/passwd";
        QTest::newRow("native absolute") << "/tmp/a b.jpg"
                                         << "!/tmp/a b.jpg";
        QTest::newRow("native with backslash tail") << "/opt/o\\Ondrelle.ini"
                                                    << "!/opt/o/Ondrelle.ini";
    }
    void pathMapping() {
        QFETCH(QString, path);
        QFETCH(QString, expected);
        const QString want =
            expected.startsWith(QLatin1Char('!')) ? expected.mid(1) : driveRoot() + expected;
        QCOMPARE(nativePath(path), want);
    }

    void namesMatchRegardlessOfCase() {
        QFile f(nativePath(QStringLiteral("c:\\windows\\temp\\~tmpImg.bmp")));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("x");
        f.close();
        QCOMPARE(nativePath(QStringLiteral("c:\\windows\\temp\\~tmpimg.bmp")), f.fileName());
        QCOMPARE(nativePath(QStringLiteral("C:\\Windows\\TEMP\\~TMPIMG.BMP")), f.fileName());
        QVERIFY(fileExistsAt(QStringLiteral("c:\\windows\\temp\\~tmpimg.bmp")));
        QVERIFY(deleteFileAt(QStringLiteral("c:\\windows\\temp\\~tmpimg.bmp")));
        QVERIFY(!fileExistsAt(QStringLiteral("c:\\windows\\temp\\~tmpImg.bmp")));
        QVERIFY(!fileExistsAt(QStringLiteral("c:\\windows"))); // a directory is not a file
    }

    void applicationDirectoryOfThisBinary() {
        const QString dir = applicationDirectory(reinterpret_cast<const void*>(&driveRoot));
        QCOMPARE(dir, QString::fromLocal8Bit(qgetenv("ONDRELLE_BIN_DIR")));
        const QString exeDir = applicationDirectory(reinterpret_cast<const void*>(&localFunction));
        QCOMPARE(exeDir, QCoreApplication::applicationDirPath());
    }
};

QTEST_GUILESS_MAIN(TestDrive)
#include "tst_drive.moc"
