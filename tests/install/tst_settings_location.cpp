// Where the settings file lives: the application directory when it may be written, otherwise the
// user's configuration folder, so that an installation the user cannot write keeps one shared
// settings file.

#include "platform/profile/IniAccess.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace platform;

class TestSettingsLocation : public QObject {
    Q_OBJECT

private slots:
    void rule_data() {
        QTest::addColumn<QString>("directory"); // below the temporary directory; "" = none known
        QTest::addColumn<int>("mode");          // of that directory; 0 = it does not exist
        QTest::addColumn<bool>("inApplicationDirectory");
        QTest::newRow("writable") << QStringLiteral("app") << 0777 << true;
        QTest::newRow("read-only") << QStringLiteral("app") << 0555 << false;
        QTest::newRow("missing") << QStringLiteral("gone") << 0 << false;
        QTest::newRow("unknown") << QString() << 0 << false;
    }
    void rule() {
        QFETCH(QString, directory);
        QFETCH(int, mode);
        QFETCH(bool, inApplicationDirectory);
        QTemporaryDir temp;
        QVERIFY(::chmod(QFile::encodeName(temp.path()).constData(), 0755) == 0);
        const QString config = temp.filePath(QStringLiteral("config"));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(config));
        const QString appDir = directory.isEmpty() ? QString() : temp.filePath(directory);
        if (mode != 0) {
            QVERIFY(QDir().mkpath(appDir));
            QVERIFY(::chmod(QFile::encodeName(appDir).constData(), mode_t(mode)) == 0);
        }
        const QString expected =
            inApplicationDirectory ? appDir : config + QStringLiteral("/ondrelle");

        // Permission bits do not stop root: the decision is taken as an unprivileged user there.
        if (::geteuid() != 0) {
            QCOMPARE(settingsDirectoryFor(appDir), expected);
            QVERIFY(QFileInfo(expected).isDir());
            return;
        }
        QVERIFY(::chmod(QFile::encodeName(temp.path()).constData(), 0777) == 0);
        const pid_t pid = ::fork();
        if (pid == 0) {
            const gid_t nogroup = 65534;
            if (::setgroups(1, &nogroup) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
                ::_exit(200);
            const QString found = settingsDirectoryFor(appDir);
            ::_exit(found == expected && QFileInfo(found).isDir() ? 0 : 1);
        }
        int status = 0;
        QCOMPARE(::waitpid(pid, &status, 0), pid);
        QVERIFY(WIFEXITED(status));
        if (WEXITSTATUS(status) == 200)
            QSKIP("running as root and no unprivileged user (65534) could be taken on");
        QCOMPARE(WEXITSTATUS(status), 0);
    }
};

QTEST_GUILESS_MAIN(TestSettingsLocation)
#include "tst_settings_location.moc"
