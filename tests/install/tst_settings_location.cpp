// Where the settings file lives: the application directory when it may be written, otherwise the
// user's configuration folder, so that an installation the user cannot write keeps one shared
// settings file. The configuration folder is made for the user alone: the catalogue's locations
// may carry passwords.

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

namespace {

// Whether `found` is the folder expected, and, when it was made in the configuration folder
// `config`, whether the folders made are the user's alone although the umask would let others in.
bool madeAsExpected(const QString& found, const QString& expected, const QString& config) {
    if (found != expected || !QFileInfo(found).isDir())
        return false;
    if (!found.startsWith(config))
        return true;
    for (const QString& folder : {config, found}) {
        struct stat st {};
        if (::stat(QFile::encodeName(folder).constData(), &st) != 0 || (st.st_mode & 07777) != 0700)
            return false;
    }
    return true;
}

} // namespace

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

        ::umask(022);
        // Permission bits do not stop root: the decision is taken as an unprivileged user there.
        if (::geteuid() != 0) {
            const QString found = settingsDirectoryFor(appDir);
            QCOMPARE(found, expected);
            QVERIFY(madeAsExpected(found, expected, config));
            return;
        }
        QVERIFY(::chmod(QFile::encodeName(temp.path()).constData(), 0777) == 0);
        const pid_t pid = ::fork();
        if (pid == 0) {
            const gid_t nogroup = 65534;
            if (::setgroups(1, &nogroup) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
                ::_exit(200);
            ::_exit(madeAsExpected(settingsDirectoryFor(appDir), expected, config) ? 0 : 1);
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
