// The hook after each new wallpaper, end to end: the real program on Xvfb with an XEmbed tray
// (trayer) and its picture data in a folder whose path has blanks and letters beyond ASCII. The
// hook is set with `ondrelle --hook` before the program runs and while it runs, and hears the
// installed picture's path and the entry's name; a hook that fails, is not found or hangs is one
// line in the log, the wallpaper stays, and the program answers meanwhile.

#include "tests/support/hook/HookScripts.h"
#include "tests/support/program/ProgramRun.h"
#include "tests/support/xvfb/XvfbServer.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>

using namespace testsupport;

namespace {

const QSize kScreen(640, 480);
const QColor kPicture(30, 170, 90);
const QColor kUsersOwn(20, 60, 200);
constexpr int kWait = 20000;
const QString kEntry = QStringLiteral("Blue Lagoon at Ærø");

bool rootShows(const QString& display, const QColor& colour) {
    const QImage root = xroot::rootWindowImage(display);
    return !root.isNull() &&
           xroot::sameColour(root.pixel(root.width() / 2, root.height() / 2), colour, 30);
}

} // namespace

class TestE2eHook : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() {
        QString error;
        QVERIFY2(m_x.start(kScreen, &error), qPrintable(error));
        QVERIFY2(m_trayer.start(m_x.displayName(), &error), qPrintable(error));
        QVERIFY(QDir().mkpath(folder()));
        QImage picture(QSize(320, 240), QImage::Format_RGB32);
        picture.fill(kPicture);
        QVERIFY(picture.save(folder() + QStringLiteral("/meadow.png")));
        QVERIFY(writeScript(folder() + QStringLiteral("/record args.sh"), kRecordArgumentsScript));
        QVERIFY(writeScript(folder() + QStringLiteral("/hangs.sh"),
                            "sleep 600 &\necho $! > \"$1.tmp\"; mv \"$1.tmp\" \"$1\"\nwait\n"));
    }

    void init() {
        QVERIFY(xroot::setForeignWallpaper(m_x.displayName(), kUsersOwn) != 0);
        QString error;
        m_program = std::make_unique<ProgramRun>();
        QVERIFY2(m_program->prepare(&error), qPrintable(error));
    }

    void cleanup() { m_program.reset(); }

    // Set before the program runs, and changed while it runs: each new wallpaper runs the hook
    // with the installed picture's path and the entry's name.
    void hookHearsEachNewWallpaper() {
        const QString display = m_x.displayName();
        const QString first = folder() + QStringLiteral("/first out.txt");
        const QString second = folder() + QStringLiteral("/second out.txt");
        m_program->writeSettings(catalogue());
        const QByteArray before = m_program->settings();
        QCOMPARE(setHook(recordInto(first)), 0);
        // Quoted once more, since reading drops one pair of quotation marks around a value.
        QCOMPARE(m_program->settings(),
                 before + "[Hook]\nCommand=\"" + recordInto(first).toUtf8() + "\"\n");

        QVERIFY(m_program->start(display, environment()));
        const QByteArray expected =
            (pictureData() + QStringLiteral("/ondrelle/drive_c/windows/Ondrelle.bmp\n") + kEntry +
             QLatin1Char('\n'))
                .toUtf8();
        QTRY_COMPARE_WITH_TIMEOUT(readBytes(first), expected, kWait);
        QVERIFY(rootShows(display, kPicture));

        // The running program reads the new command at the next picture: Force Reload.
        QCOMPARE(setHook(recordInto(second)), 0);
        QTRY_VERIFY_WITH_TIMEOUT(dockedIcon(display) != 0, kWait);
        QVERIFY(openTrayMenu());
        QVERIFY(xdotool(display, {QStringLiteral("key"), QStringLiteral("f")}));
        QTRY_COMPARE_WITH_TIMEOUT(readBytes(second), expected, kWait);
        QVERIFY2(!m_program->output().contains(QLatin1String("hook")),
                 qPrintable(m_program->output()));

        // Turned off: the section stays, empty.
        QCOMPARE(setHook(QString()), 0);
        QVERIFY(m_program->settings().endsWith("[Hook]\nCommand=\n"));
    }

    // A hook that fails in any way is one line in the log; the wallpaper stays. While one hangs
    // the program answers (its tray menu opens) until the hook is ended.
    void failingHookIsALineInTheLog_data() {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("line");
        QTest::newRow("fails") << QStringLiteral("/bin/sh -c \"exit 4\"")
                               << QStringLiteral("failed with exit status 4");
        QTest::newRow("not found")
            << QStringLiteral("no-such-hook-program") << QStringLiteral("could not be started");
        QTest::newRow("hangs") << QStringLiteral("/bin/sh \"%F/hangs.sh\" \"%F/sleep pid\"")
                               << QStringLiteral("ran over 8 s and was ended");
    }
    void failingHookIsALineInTheLog() {
        QFETCH(QString, command);
        QFETCH(QString, line);
        const QString display = m_x.displayName();
        const QString pidFile = folder() + QStringLiteral("/sleep pid");
        QFile::remove(pidFile);
        command.replace(QStringLiteral("%F"), folder());
        m_program->writeSettings(catalogue() + "[Hook]\nCommand=" + command.toUtf8() + "\n");
        QVERIFY(m_program->start(display, environment()));
        QTRY_VERIFY_WITH_TIMEOUT(rootShows(display, kPicture), kWait);

        if (command.contains(QLatin1String("hangs.sh"))) {
            QTRY_VERIFY_WITH_TIMEOUT(processAlive(readBytes(pidFile)), kWait);
            QTRY_VERIFY_WITH_TIMEOUT(dockedIcon(display) != 0, kWait);
            QVERIFY(openTrayMenu());
            QVERIFY(xdotool(display, {QStringLiteral("key"), QStringLiteral("Escape")}));
            // All of that happened while the hook still ran.
            QVERIFY(processAlive(readBytes(pidFile)));
            QVERIFY(!m_program->output().contains(line));
            QTRY_VERIFY_WITH_TIMEOUT(!processAlive(readBytes(pidFile)), kWait);
        }
        QTRY_VERIFY2_WITH_TIMEOUT(m_program->output().contains(line),
                                  qPrintable(m_program->output()), kWait);
        const QStringList hookLines =
            m_program->output().split(QLatin1Char('\n')).filter(QStringLiteral("hook"));
        QCOMPARE(hookLines.size(), 1);
        QVERIFY(hookLines.constFirst().startsWith(QLatin1String("Ondrelle: the hook '")));
        QVERIFY(m_program->running());
        QVERIFY(rootShows(display, kPicture));
    }

private:
    QString folder() const { return m_dir.path() + QStringLiteral("/Bilder für Ørsted"); }
    // The program's picture data: a folder whose path has blanks and letters beyond ASCII.
    QString pictureData() const { return m_dir.path() + QStringLiteral("/Données de l'été"); }
    QStringList environment() const {
        return {QStringLiteral("XDG_DATA_HOME=") + pictureData(),
                QStringLiteral("ONDRELLE_HOOK_TIMEOUT_MS=8000")};
    }
    QByteArray catalogue() const {
        return "[RES1]\nFNAME=" + kEntry.toUtf8() +
               "\nURL=" + (folder() + QStringLiteral("/meadow.png")).toUtf8() +
               "\nUF=5\n[FirstRun]\nValue=No\n";
    }
    QString recordInto(const QString& output) const {
        return QStringLiteral("\"%1/record args.sh\" \"%2\"").arg(folder(), output);
    }

    // `ondrelle --hook COMMAND`, as from a terminal without a display; its exit code.
    int setHook(const QString& command) const {
        QProcess hook;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("DISPLAY"));
        hook.setProcessEnvironment(env);
        hook.setProcessChannelMode(QProcess::ForwardedChannels);
        hook.start(m_program->applicationDirectory() + QStringLiteral("/Ondrelle"),
                   {QStringLiteral("--hook"), command});
        if (!hook.waitForFinished(kWait))
            return -1;
        return hook.exitStatus() == QProcess::NormalExit ? hook.exitCode() : -1;
    }

    // Right-clicks the docked icon and waits for the menu to be up.
    bool openTrayMenu() {
        const QString display = m_x.displayName();
        QRect icon;
        if (dockedIcon(display, &icon) == 0)
            return false;
        const qsizetype before = programWindows(display, true).size();
        if (!xdotool(display, {QStringLiteral("mousemove"), QString::number(icon.center().x()),
                               QString::number(icon.center().y()), QStringLiteral("click"),
                               QStringLiteral("3")}))
            return false;
        return QTest::qWaitFor([&] { return programWindows(display, true).size() > before; },
                               kWait);
    }

    QTemporaryDir m_dir;
    XvfbServer m_x;
    TrayerHost m_trayer;
    std::unique_ptr<ProgramRun> m_program;
};

QTEST_MAIN(TestE2eHook)
#include "tst_e2e_hook.moc"
