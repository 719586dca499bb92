// `make install` for one user, end to end: the files it lays down in a temporary prefix, the
// installed program started from there under Xvfb with a tray host (trayer), registering its
// control itself when the registry lacks it, and `make uninstall` taking everything away again but
// the user's settings.

#include "platform/registry/Registry.h"
#include "tests/support/xvfb/XvfbServer.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

using namespace platform;
using testsupport::XvfbServer;

namespace {

// ProgID under HKEY_CLASSES_ROOT whose CLSID subkey leads to the control's class registration.
const QString kProgId = QStringLiteral("prjOndrelle.Ondrelle");
// Colour searched for in the tray area to tell that the program's icon is showing.
const QColor kGreen(0x20, 0xF0, 0x40);

// Empty when ONDRELLE_SOURCE_DIR is unset, which turns the script path into "/dist/install.sh".
QString sourceDir() {
    return qEnvironmentVariable("ONDRELLE_SOURCE_DIR");
}

// Reads the default (unnamed) value of a key under HKEY_CLASSES_ROOT. text stays empty when the
// key cannot be opened.
QString classesValue(const QString& path) {
    HKEY key = HKEY_NULL;
    QString text;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, path, 0, KEY_READ, &key) == ERROR_SUCCESS)
        regQueryString(key, QString(), &text);
    RegCloseKey(key);
    return text;
}

// The library that the registry names for the control's class; "" when it names none.
QString registeredControl() {
    // Two lookups: the ProgID gives the CLSID string, then that class's InprocServer32 default
    // value gives the library path.
    const QString clsid = classesValue(kProgId + QStringLiteral("\\CLSID"));
    return clsid.isEmpty() ? QString()
                           : classesValue(QStringLiteral("CLSID\\%1\\InprocServer32").arg(clsid));
}

// Runs a command to its end; its output joined, or the failure, in *output.
bool run(const QString& program, const QStringList& args, const QStringList& env = {},
         QString* output = nullptr) {
    // env holds "NAME=value" pairs laid over the test's own environment, so the child sees
    // everything the test sees plus these.
    QProcess p;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const QString& pair : env)
        environment.insert(pair.section(QLatin1Char('='), 0, 0), pair.section(QLatin1Char('='), 1));
    p.setProcessEnvironment(environment);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    // Waits up to 120 s. A timeout, a crash or a nonzero exit code all return false.
    const bool ok =
        p.waitForFinished(120000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    if (output != nullptr)
        *output = QString::fromLocal8Bit(p.readAll()) + p.errorString();
    return ok;
}

// Every file and link below `root`, relative to it, sorted.
QStringList filesBelow(const QString& root) {
    QStringList files;
    // QDir::System brings in entries such as broken symlinks, and QDir::Hidden brings in dotfiles
    // like the settings lock file. Directories themselves are never listed.
    QDirIterator it(root, QDir::Files | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(root).relativeFilePath(it.next());
    files.sort();
    return files;
}

// Scans every pixel, so the cost grows with the image area. The 120x32 tray crop is 3840 pixels.
int countNear(const QImage& image, const QColor& colour) {
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            n += testsupport::xroot::sameColour(image.pixel(x, y), colour) ? 1 : 0;
    return n;
}

} // namespace

// Test functions run in declaration order and share state. Install lays files into m_prefix, the
// program test runs from there and writes its settings there, and uninstall expects exactly those
// settings to remain, so no test can run alone.
class TestInstall : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        for (const char* tool : {"trayer", "desktop-file-validate"})
            QVERIFY2(!QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty(),
                     "needs: apt-get install -y trayer desktop-file-utils");
        QVERIFY(m_temp.isValid());
        // The prefix lies inside m_temp, so the whole installation disappears with the test
        // object.
        m_prefix = m_temp.filePath(QStringLiteral("prefix"));
        m_appDir = m_prefix + QStringLiteral("/lib/ondrelle");
        // The autostart entry and the Chromium-family manifests are expected under this directory.
        // It must be non-empty so those paths are not silently rooted at "/".
        m_config = qEnvironmentVariable("XDG_CONFIG_HOME");
        QVERIFY(!m_config.isEmpty());
        QString error;
        // One 640x480 display serves the whole run. The tray crop below assumes trayer sits at its
        // top-left corner.
        QVERIFY2(m_server.start(QSize(640, 480), &error), qPrintable(error));
    }

    void cleanupTestCase() {
        // trayer is started only by the program test, so it may never have run.
        if (m_trayer.state() != QProcess::NotRunning) {
            m_trayer.kill();
            m_trayer.waitForFinished(10000);
        }
    }

    void installLaysDownExactlyItsFiles() {
        QString output;
        // The script takes its mode and the build directory as arguments and the prefix through
        // the environment.
        QVERIFY2(run(sourceDir() + QStringLiteral("/dist/install.sh"),
                     {QStringLiteral("install"), qEnvironmentVariable("ONDRELLE_BUILD_DIR")},
                     {QStringLiteral("PREFIX=") + m_prefix}, &output),
                 qPrintable(output));
        // The exact tree expected under the prefix. Unlike the Debian package, it includes
        // install-manifest.txt, and any stray file fails the comparison.
        QStringList expected{
            QStringLiteral("bin/ondrelle"),
            QStringLiteral("lib/ondrelle/Ondrelle"),
            QStringLiteral("lib/ondrelle/Ondrelle.ocx"),
            QStringLiteral("lib/ondrelle/install-manifest.txt"),
            QStringLiteral("lib/ondrelle/ondrelle-cli"),
            QStringLiteral("lib/ondrelle/libondrelle-platform.so"),
            QStringLiteral("lib/ondrelle/ondrelle-add-image"),
            QStringLiteral("lib/ondrelle/ondrelle-native-host"),
            QStringLiteral("lib/ondrelle/ondrelle-picture-decoder"),
            QStringLiteral("lib/ondrelle/ondrelle-regsvr"),
            QStringLiteral("lib/ondrelle/ondrelle-sysinfo-key"),
            QStringLiteral("share/applications/ondrelle-add-image.desktop"),
            QStringLiteral("share/applications/ondrelle.desktop"),
            QStringLiteral("share/dbus-1/interfaces/io.github.ondrelle.Ondrelle.xml"),
            QStringLiteral("share/doc/ondrelle/changelog.gz"),
            QStringLiteral("share/doc/ondrelle/copyright"),
            QStringLiteral("share/man/man1/ondrelle.1.gz"),
            QStringLiteral("share/metainfo/io.github.ondrelle.Ondrelle.metainfo.xml"),
        };
        for (int size : {16, 22, 24, 32, 48, 64, 128, 256})
            expected << QStringLiteral("share/icons/hicolor/%1x%1/apps/ondrelle.png").arg(size);
        expected.sort();
        QCOMPARE(filesBelow(m_prefix), expected);
        // The autostart entry goes to the user's config directory, not the prefix, and it is the
        // only file there.
        QCOMPARE(filesBelow(m_config + QStringLiteral("/autostart")),
                 QStringList{QStringLiteral("ondrelle.desktop")});
        // symLinkTarget gives an absolute path, so bin/ondrelle must resolve to ondrelle-cli
        // inside m_appDir.
        QCOMPARE(QFileInfo(m_prefix + QStringLiteral("/bin/ondrelle")).symLinkTarget(),
                 m_appDir + QStringLiteral("/ondrelle-cli"));

        // The entries are valid and start the installed program.
        const QStringList entries{
            m_prefix + QStringLiteral("/share/applications/ondrelle.desktop"),
            m_prefix + QStringLiteral("/share/applications/ondrelle-add-image.desktop"),
            m_config + QStringLiteral("/autostart/ondrelle.desktop")};
        // One validator call checks all three entries and exits nonzero if any of them is invalid.
        QVERIFY2(run(QStringLiteral("desktop-file-validate"), entries, {}, &output),
                 qPrintable(output));
        QFile entry(entries.front());
        QVERIFY(entry.open(QIODevice::ReadOnly));
        const QByteArray text = entry.readAll();
        // The surrounding newlines make this match a whole Exec line with the absolute installed
        // path, encoded as the filesystem expects.
        QVERIFY(text.contains("\nExec=" + QFile::encodeName(m_appDir) + "/Ondrelle --open %U\n"));
        QVERIFY(text.contains("\nStartupNotify=false\n"));

        // The browsers of this user find the extension's host.
        for (const QString& manifest : browserHostManifests()) {
            // Each manifest must exist and be JSON whose "path" names the installed native host.
            QFile file(manifest);
            QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(manifest));
            QCOMPARE(QJsonDocument::fromJson(file.readAll())
                         .object()
                         .value(QStringLiteral("path"))
                         .toString(),
                     m_appDir + QStringLiteral("/ondrelle-native-host"));
        }

        // The installation registered its control for this user.
        QCOMPARE(registeredControl(), m_appDir + QStringLiteral("/Ondrelle.ocx"));
    }

    // The installed program, started through bin/ondrelle, registers the control beside it when
    // the registry cannot give it one, shows its tray icon, and keeps its settings in its own
    // (writable) application directory.
    void programRegistersItsControl_data() {
        QTest::addColumn<bool>("staleFile");
        QTest::newRow("no class registered") << false;
        QTest::newRow("class of a deleted file") << true;
    }
    void programRegistersItsControl() {
        QFETCH(bool, staleFile);
        // Unregistering first gives both rows the same known start: no class registered.
        const QString regsvr = m_appDir + QStringLiteral("/ondrelle-regsvr");
        const QString control = m_appDir + QStringLiteral("/Ondrelle.ocx");
        QVERIFY(run(regsvr, {QStringLiteral("/u"), control}));
        QCOMPARE(registeredControl(), QString());
        // The stale row registers a copy in another directory and then deletes it, so the registry
        // names a file that no longer exists.
        if (staleFile) {
            const QString old = m_temp.filePath(QStringLiteral("old/Ondrelle.ocx"));
            QVERIFY(QDir().mkpath(QFileInfo(old).path()));
            QVERIFY(QFile::copy(control, old));
            QVERIFY(run(regsvr, {old}));
            QCOMPARE(registeredControl(), old);
            QVERIFY(QFile::remove(old));
        }
        // trayer starts on the first row and keeps running for the second.
        startTrayer();

        QProcess program;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The program draws on this test's Xvfb display through the xcb platform plugin.
        env.insert(QStringLiteral("DISPLAY"), m_server.displayName());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        program.setProcessEnvironment(env);
        // The program's output goes straight into the test log.
        program.setProcessChannelMode(QProcess::ForwardedChannels);
        program.start(m_prefix + QStringLiteral("/bin/ondrelle"), {});
        QVERIFY2(program.waitForStarted(10000), qPrintable(program.errorString()));

        // Registration happens after start-up, so this polls for up to 20 s until the registry
        // names the control beside the program.
        QTRY_COMPARE_WITH_TIMEOUT(registeredControl(), control, 20000);
        const auto lampShown = [this] {
            // The 120x32 crop at the top-left matches the position and size given to trayer in
            // startTrayer.
            const QImage tray = testsupport::xroot::rootWindowImage(m_server.displayName())
                                    .copy(QRect(0, 0, 120, 32));
            // Four pixels near kGreen are enough to count the icon as shown.
            return countNear(tray, kGreen) >= 4;
        };
        QVERIFY2(QTest::qWaitFor(lampShown, 20000), "the tray icon did not appear");
        // The program must still be running after showing its icon, not exit once registration is
        // done.
        QCOMPARE(program.state(), QProcess::Running);

        // Ending writes the exit values into the installation's own settings file.
        ::kill(pid_t(program.processId()), SIGTERM);
        QVERIFY(program.waitForFinished(20000));
        // NormalExit with code 0 means the program handled SIGTERM and returned. A process killed
        // by the signal would report CrashExit.
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
        QFile settings(m_appDir + QStringLiteral("/Ondrelle.ini"));
        QVERIFY(settings.open(QIODevice::ReadOnly));
        // The "[FirstRun]" section shows the exit values went into the installation's own settings
        // file.
        QVERIFY(settings.readAll().contains("[FirstRun]"));
        QVERIFY(!QFileInfo::exists(m_config + QStringLiteral("/ondrelle/Ondrelle.ini")));
    }

    void uninstallLeavesOnlyTheSettings() {
        QString output;
        // Uninstall needs only the prefix, not the build directory.
        QVERIFY2(run(sourceDir() + QStringLiteral("/dist/install.sh"),
                     {QStringLiteral("uninstall")}, {QStringLiteral("PREFIX=") + m_prefix},
                     &output),
                 qPrintable(output));
        // The settings file stays, with the lock file its writers take.
        QCOMPARE(filesBelow(m_prefix),
                 (QStringList{QStringLiteral("lib/ondrelle/.Ondrelle.ini.lock"),
                              QStringLiteral("lib/ondrelle/Ondrelle.ini")}));
        // The whole autostart directory must be gone, not just the entry inside it.
        QVERIFY(!QFileInfo::exists(m_config + QStringLiteral("/autostart")));
        for (const QString& manifest : browserHostManifests())
            QVERIFY2(!QFileInfo::exists(manifest), qPrintable(manifest));
        // The whole ~/.mozilla directory must be gone, not only the manifest within it.
        QVERIFY(!QFileInfo::exists(QDir::homePath() + QStringLiteral("/.mozilla")));
        // Only lib remains at the top of the prefix, so bin and share were removed as well.
        QCOMPARE(QDir(m_prefix).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 QStringList{QStringLiteral("lib")});
        // Uninstalling must also remove the control's class registration.
        QCOMPARE(registeredControl(), QString());
    }

private:
    // Where the user's Chromium, Google Chrome and Firefox look for the extension's host.
    QStringList browserHostManifests() const {
        const QString name = QStringLiteral("/ondrelle.add_image.json");
        // The two Chromium-family locations sit under the XDG config directory, and Firefox's sits
        // under the home directory.
        return {m_config + QStringLiteral("/chromium/NativeMessagingHosts") + name,
                m_config + QStringLiteral("/google-chrome/NativeMessagingHosts") + name,
                QDir::homePath() + QStringLiteral("/.mozilla/native-messaging-hosts") + name};
    }

    void startTrayer() {
        // Returns early if trayer is already running, so calling it once per row starts a single
        // tray host.
        if (m_trayer.state() != QProcess::NotRunning)
            return;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), m_server.displayName());
        m_trayer.setProcessEnvironment(env);
        // Only trayer's stderr reaches the test log.
        m_trayer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // A 120x32 pixel tray at the top edge, aligned left, with dock type and partial strut
        // turned off.
        m_trayer.start(QStringLiteral("trayer"),
                       {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"),
                        QStringLiteral("left"), QStringLiteral("--widthtype"),
                        QStringLiteral("pixel"), QStringLiteral("--width"), QStringLiteral("120"),
                        QStringLiteral("--height"), QStringLiteral("32"),
                        QStringLiteral("--SetDockType"), QStringLiteral("false"),
                        QStringLiteral("--SetPartialStrut"), QStringLiteral("false")});
        // A failed QVERIFY here returns from startTrayer only. The failure is still recorded
        // against the calling test.
        QVERIFY2(m_trayer.waitForStarted(10000), qPrintable(m_trayer.errorString()));
    }

    // Holds the prefix and the stale control copy, and removes both when the test object is
    // destroyed.
    QTemporaryDir m_temp;
    QString m_prefix;
    QString m_appDir;
    QString m_config;
    XvfbServer m_server;
    // Kept as a member so the tray host outlives a single test row until cleanupTestCase.
    QProcess m_trayer;
};

// The test itself needs no display. The program and trayer get the Xvfb DISPLAY explicitly.
QTEST_GUILESS_MAIN(TestInstall)
#include "tst_install.moc"
