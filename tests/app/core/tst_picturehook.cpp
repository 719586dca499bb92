// The hook after each new wallpaper, with real processes: what it is given, how its failures end
// (one line in the log), that a hook over its time limit is ended with what it started, that only
// the newest of the pictures that arrived meanwhile follows a running hook, and how the command
// is kept in the settings file.

#include "app/core/PictureHook.h"

#include "tests/app/core/SettingsFiles.h"
#include "tests/support/hook/HookScripts.h"

#include "platform/profile/Profile.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

using namespace ondrelle;
using testcore::readBytes;
using testcore::writeBytes;
using testsupport::processAlive;

namespace {

constexpr int kWait = 20000;

} // namespace

class TestPictureHook : public QObject {
    Q_OBJECT
private:
    QTemporaryDir m_dir;
    testcore::SettingsFiles m_files;

    // A script in the test's folder (whose path has a blank and letters beyond ASCII).
    QString script(const QString& name, const QByteArray& body) {
        const QString path = folder() + QLatin1Char('/') + name;
        testsupport::writeScript(path, body);
        return path;
    }
    QString folder() const { return m_dir.path() + QStringLiteral("/Hook Ölfarben"); }
    // `text` with every "%F" the test's folder.
    QString inFolder(QString text) const { return text.replace(QStringLiteral("%F"), folder()); }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(QDir().mkpath(folder()));
        script(QStringLiteral("record args.sh"), testsupport::kRecordArgumentsScript);
    }

    // The command line is split without a shell; the picture's path and the entry's name follow.
    void runsWithPathAndName_data() {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("output");
        QTest::addColumn<QStringList>("expected");
        const QString picture = QStringLiteral("/home/ü s/drive_c/windows/Ondrelle.bmp");
        const QString name = QStringLiteral("Île de Ré at dusk");
        QTest::newRow("quoted program and argument")
            << QStringLiteral("\"%F/record args.sh\" \"%F/out one.txt\"")
            << QStringLiteral("%F/out one.txt") << QStringList{picture, name};
        QTest::newRow("arguments of its own, and no shell to expand $HOME or ;")
            << QStringLiteral("\"%F/record args.sh\" \"%F/out2.txt\" $HOME ; \"two words\"")
            << QStringLiteral("%F/out2.txt")
            << QStringList{QStringLiteral("$HOME"), QStringLiteral(";"),
                           QStringLiteral("two words"), picture, name};
    }
    void runsWithPathAndName() {
        QFETCH(QString, command);
        QFETCH(QString, output);
        QFETCH(QStringList, expected);
        QTest::failOnWarning(QRegularExpression(QStringLiteral("hook")));
        PictureHook hook([&] { return inFolder(command); });
        QSignalSpy ended(&hook, &PictureHook::runEnded);
        hook.pictureShown(QStringLiteral("/home/ü s/drive_c/windows/Ondrelle.bmp"),
                          QStringLiteral("Île de Ré at dusk"));
        QVERIFY(ended.wait(kWait));
        QCOMPARE(QString::fromUtf8(readBytes(inFolder(output))),
                 expected.join(QLatin1Char('\n')) + QLatin1Char('\n'));
    }

    // A hook that fails is one line in the log, whatever the way it fails.
    void failureIsOneLineInTheLog_data() {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("line");
        QTest::newRow("non-zero exit")
            << QStringLiteral("/bin/sh -c \"exit 3\"")
            << QStringLiteral("^Ondrelle: the hook '/bin/sh -c \"exit 3\"' failed with exit "
                              "status 3$");
        QTest::newRow("program not found")
            << QStringLiteral("no-such-hook-program --flag")
            << QStringLiteral("^Ondrelle: the hook 'no-such-hook-program --flag' could not be "
                              "started: .+$");
        QTest::newRow("not executable")
            << QStringLiteral("\"%F\"")
            << QStringLiteral("^Ondrelle: the hook '.+' could not be started: .+$");
        QTest::newRow("killed by a signal")
            << QStringLiteral("/bin/sh -c \"kill -KILL $$\"")
            << QStringLiteral("^Ondrelle: the hook '.+' ended abnormally$");
        QTest::newRow("names no program")
            << QStringLiteral("\"\"")
            << QStringLiteral("^Ondrelle: the hook '\"\"' names no program to run$");
    }
    void failureIsOneLineInTheLog() {
        QFETCH(QString, command);
        QFETCH(QString, line);
        PictureHook hook([&] { return inFolder(command); });
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(line));
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".")));
        QSignalSpy ended(&hook, &PictureHook::runEnded);
        hook.pictureShown(QStringLiteral("/p.bmp"), QStringLiteral("n"));
        // A command that names no program ends at once, without a run.
        if (!command.startsWith(QLatin1String("\"\"")))
            QVERIFY(ended.count() == 1 || ended.wait(kWait));
        QVERIFY(!hook.running());
    }

    // Over its time limit a hook is asked to end (SIGTERM), then killed; whatever it started goes
    // with it, and the next picture's hook runs.
    void hookOverItsTimeIsEnded_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("ends on SIGTERM") << QByteArray("sleep 600 &\necho $! > \"$1\"\nwait\n");
        QTest::newRow("ignores SIGTERM")
            << QByteArray("trap '' TERM\nsleep 600 &\necho $! > \"$1\"\nwhile :; do wait; done\n");
    }
    void hookOverItsTimeIsEnded() {
        QFETCH(QByteArray, body);
        const QString hangs = script(QStringLiteral("hangs.sh"), body);
        const QString pidFile = folder() + QStringLiteral("/sleep pid");
        QFile::remove(pidFile);
        QString command = QStringLiteral("\"%1\" \"%2\"").arg(hangs, pidFile);
        PictureHook hook([&] { return command; });
        hook.setTimeout(300);
        QSignalSpy ended(&hook, &PictureHook::runEnded);
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("^Ondrelle: the hook '.*hangs.sh.*' "
                                                               "ran over 0.3 s and was ended$")));
        hook.pictureShown(QStringLiteral("/p.bmp"), QStringLiteral("n"));
        QTRY_VERIFY_WITH_TIMEOUT(processAlive(readBytes(pidFile)), kWait);
        const QByteArray sleeper = readBytes(pidFile);
        QVERIFY(ended.wait(kWait));
        QTRY_VERIFY_WITH_TIMEOUT(!processAlive(sleeper), kWait);

        // The next picture still gets its hook.
        command = inFolder(QStringLiteral("\"%F/record args.sh\" \"%F/after.txt\""));
        hook.pictureShown(QStringLiteral("/q.bmp"), QStringLiteral("next"));
        QVERIFY(ended.wait(kWait));
        QCOMPARE(readBytes(folder() + QStringLiteral("/after.txt")), QByteArray("/q.bmp\nnext\n"));
    }

    // One hook at a time: pictures that arrive while it runs wait, and only the newest of them
    // follows it. The command is read anew for each run.
    void onlyTheNewestWaitingPictureFollows() {
        const QString gate = folder() + QStringLiteral("/gate");
        const QString log = folder() + QStringLiteral("/runs.txt");
        QFile::remove(gate);
        QFile::remove(log);
        const QString waits =
            script(QStringLiteral("waits.sh"), "echo \"$3 $4\" >> \"$2\"\n"
                                               "while [ ! -e \"$1\" ]; do sleep 0.02; done\n");
        QString command = QStringLiteral("\"%1\" \"%2\" \"%3\"").arg(waits, gate, log);
        PictureHook hook([&] { return command; });
        QSignalSpy ended(&hook, &PictureHook::runEnded);
        hook.pictureShown(QStringLiteral("/1.bmp"), QStringLiteral("first"));
        QTRY_COMPARE_WITH_TIMEOUT(readBytes(log), QByteArray("/1.bmp first\n"), kWait);
        hook.pictureShown(QStringLiteral("/2.bmp"), QStringLiteral("second"));
        hook.pictureShown(QStringLiteral("/3.bmp"), QStringLiteral("third"));
        QVERIFY(hook.running());
        command += QStringLiteral(" changed");
        writeBytes(gate, "open");
        QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 2, kWait);
        QCOMPARE(readBytes(log), QByteArray("/1.bmp first\nchanged /3.bmp\n"));
    }

    // The command in the settings file: in a section of its own, written under the writers' lock;
    // clearing a file that never held one leaves it as it was.
    void commandInTheSettingsFile_data() {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QString>("command");
        QTest::addColumn<QByteArray>("after");
        const QByteArray catalogue("[RES1]\nFNAME=A\nURL=a\nUF=5\n");
        QTest::newRow("set") << catalogue << QStringLiteral("wal -n -i")
                             << catalogue + "[Hook]\nCommand=wal -n -i\n";
        QTest::newRow("replaced") << catalogue + "[Hook]\nCommand=old\n"
                                  << QStringLiteral("\"/opt/my hook\" ")
                                  << catalogue + "[Hook]\nCommand="
                                                 "\"\"/opt/my hook\" "
                                                 "\"\n";
        QTest::newRow("cleared") << catalogue + "[Hook]\nCommand=old\n"
                                 << QString() << catalogue + "[Hook]\nCommand=\n";
        QTest::newRow("cleared when never set: untouched")
            << QByteArray("[RES1]\r\nFNAME=A\r\nURL=a\r\nUF=5\r\n") << QString()
            << QByteArray("[RES1]\r\nFNAME=A\r\nURL=a\r\nUF=5\r\n");
    }
    void commandInTheSettingsFile() {
        QFETCH(QByteArray, before);
        QFETCH(QString, command);
        QFETCH(QByteArray, after);
        const QString file = m_files.prepare(before);
        QString reason;
        QVERIFY2(WriteHookCommand(command, file, &reason), qPrintable(reason));
        QCOMPARE(readBytes(file), after);
        QCOMPARE(ReadHookCommand(file), command);
    }

    void commandNotWritten_data() {
        QTest::addColumn<QString>("command");
        QTest::addColumn<bool>("locked");
        QTest::addColumn<QString>("reason");
        QTest::newRow("line break")
            << QStringLiteral("a\n[RES1]") << false << QStringLiteral("cannot hold this command");
        QTest::newRow("another writer holds the lock")
            << QStringLiteral("wal") << true << QStringLiteral("kept the settings file");
    }
    void commandNotWritten() {
        QFETCH(QString, command);
        QFETCH(bool, locked);
        QFETCH(QString, reason);
        const QByteArray before("[RES1]\nFNAME=A\nURL=a\nUF=5\n");
        const QString file = m_files.prepare(before);
        std::optional<platform::ForeignProfileLock> other;
        if (locked) {
            other.emplace(file);
            QVERIFY(other->locked());
        }
        QString why;
        QVERIFY(!WriteHookCommand(command, file, &why));
        QVERIFY2(why.contains(reason), qPrintable(why));
        QCOMPARE(readBytes(file), before);
    }
};

QTEST_GUILESS_MAIN(TestPictureHook)
#include "tst_picturehook.moc"
