// The user's base folders, folders only the user may enter, and lock files only the user may open.

#include "platform/files/PrivateFiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace platform;

namespace {

mode_t modeOf(const QString& path) {
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return mode_t(-1);
    return st.st_mode & 07777;
}

} // namespace

class TestPrivateFiles : public QObject {
    Q_OBJECT

private slots:
    void userFolders_data() {
        QTest::addColumn<int>("which");
        QTest::addColumn<QByteArray>("variable");
        QTest::addColumn<QByteArray>("value"); // null: unset
        QTest::addColumn<QString>("expected"); // "~" stands for the home folder
        const int data = int(UserFolder::Data);
        const int config = int(UserFolder::Config);
        const int state = int(UserFolder::State);
        const int cache = int(UserFolder::Cache);
        QTest::newRow("data set") << data << QByteArray("XDG_DATA_HOME")
                                  << QByteArray("/srv/d\xc3\xa5ta home") << "/srv/dåta home";
        QTest::newRow("config set")
            << config << QByteArray("XDG_CONFIG_HOME") << QByteArray("/c") << "/c";
        QTest::newRow("state set")
            << state << QByteArray("XDG_STATE_HOME") << QByteArray("/s") << "/s";
        QTest::newRow("cache set")
            << cache << QByteArray("XDG_CACHE_HOME") << QByteArray("/k") << "/k";
        QTest::newRow("data unset")
            << data << QByteArray("XDG_DATA_HOME") << QByteArray() << "~/.local/share";
        QTest::newRow("config empty")
            << config << QByteArray("XDG_CONFIG_HOME") << QByteArray("") << "~/.config";
        QTest::newRow("state relative")
            << state << QByteArray("XDG_STATE_HOME") << QByteArray("rel/state") << "~/.local/state";
        QTest::newRow("cache relative")
            << cache << QByteArray("XDG_CACHE_HOME") << QByteArray("./cache") << "~/.cache";
    }
    void userFolders() {
        QFETCH(int, which);
        QFETCH(QByteArray, variable);
        QFETCH(QByteArray, value);
        QFETCH(QString, expected);
        const QByteArray before = qgetenv(variable.constData());
        const bool wasSet = qEnvironmentVariableIsSet(variable.constData());
        if (value.isNull())
            qunsetenv(variable.constData());
        else
            qputenv(variable.constData(), value);
        const QString found = userFolder(UserFolder(which));
        if (wasSet)
            qputenv(variable.constData(), before);
        else
            qunsetenv(variable.constData());
        if (expected.startsWith(QLatin1Char('~')))
            expected = QDir::homePath() + expected.mid(1);
        QCOMPARE(found, expected);
    }

    // Every folder made is the user's alone whatever the umask; what existed keeps its mode.
    void privateFolders_data() {
        QTest::addColumn<int>("umask");
        QTest::newRow("022") << 022;
        QTest::newRow("000") << 0;
        QTest::newRow("277") << 0277;
    }
    void privateFolders() {
        QFETCH(int, umask);
        QTemporaryDir temp;
        const QByteArray top = QFile::encodeName(temp.path());
        QCOMPARE(::chmod(top.constData(), 0755), 0);
        const QString first = temp.filePath(QStringLiteral("a b"));
        const QString leaf = first + QStringLiteral("/ünï/c");
        const mode_t before = ::umask(mode_t(umask));
        const bool made = makePrivateDir(leaf);
        ::umask(before);
        QVERIFY(made);
        QCOMPARE(modeOf(temp.path()), mode_t(0755));
        for (const QString& folder : {first, first + QStringLiteral("/ünï"), leaf})
            QCOMPARE(modeOf(folder), mode_t(0700));

        QCOMPARE(::chmod(QFile::encodeName(leaf).constData(), 0750), 0);
        QVERIFY(makePrivateDir(leaf));
        QCOMPARE(modeOf(leaf), mode_t(0750));

        QFile plain(temp.filePath(QStringLiteral("file")));
        QVERIFY(plain.open(QIODevice::WriteOnly));
        plain.close();
        QVERIFY(!makePrivateDir(plain.fileName()));
        QVERIFY(!makePrivateDir(plain.fileName() + QStringLiteral("/below")));
    }

    // What may serve as a lock file: the user's own plain file, made when missing; never another
    // user's file nor anything that is not a plain file, since whoever opens it can hold the lock.
    void lockFiles_data() {
        QTest::addColumn<QString>("there"); // what stands at the lock file's place beforehand
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<int>("mode"); // afterwards, when accepted
        QTest::newRow("nothing") << "nothing" << true << 0600;
        QTest::newRow("own file, open to others") << "own 0666" << true << 0600;
        QTest::newRow("another user's file") << "other's" << false << 0;
        QTest::newRow("link to an own file") << "link" << false << 0;
        QTest::newRow("dangling link") << "dangling" << false << 0;
        QTest::newRow("named pipe") << "pipe" << false << 0;
        QTest::newRow("folder") << "folder" << false << 0;
    }
    void lockFiles() {
        QFETCH(QString, there);
        QFETCH(bool, accepted);
        QFETCH(int, mode);
        QTemporaryDir temp;
        const QString path = temp.filePath(QStringLiteral(".settings file.lock"));
        const QByteArray native = QFile::encodeName(path);
        const QByteArray own = QFile::encodeName(temp.filePath(QStringLiteral("own")));
        const QByteArray missing = QFile::encodeName(temp.filePath(QStringLiteral("missing")));
        const auto makeFile = [](const QByteArray& name, mode_t fileMode) {
            const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL, fileMode);
            return fd >= 0 && ::close(fd) == 0 && ::chmod(name.constData(), fileMode) == 0;
        };
        QVERIFY(makeFile(own, 0600));
        if (there == QLatin1String("own 0666")) {
            QVERIFY(makeFile(native, 0666));
        } else if (there == QLatin1String("other's")) {
            QVERIFY(makeFile(native, 0666));
            if (::chown(native.constData(), 65534, 65534) != 0)
                QSKIP("a file cannot be given to another user (65534) here");
        } else if (there == QLatin1String("link")) {
            QCOMPARE(::symlink(own.constData(), native.constData()), 0);
        } else if (there == QLatin1String("dangling")) {
            QCOMPARE(::symlink(missing.constData(), native.constData()), 0);
        } else if (there == QLatin1String("pipe")) {
            QCOMPARE(::mkfifo(native.constData(), 0600), 0);
        } else if (there == QLatin1String("folder")) {
            QCOMPARE(::mkdir(native.constData(), 0700), 0);
        }
        const mode_t before = ::umask(0);
        const int fd = openLockFile(native);
        ::umask(before);
        QCOMPARE(fd >= 0, accepted);
        if (fd >= 0) {
            QVERIFY(tryLockForWriting(fd));
            ::close(fd);
            QCOMPARE(modeOf(path), mode_t(mode));
        }
        QVERIFY(!QFile::exists(QFile::decodeName(missing)));
        QCOMPARE(modeOf(QFile::decodeName(own)), mode_t(0600));
    }

    // Root's run in a user's folder gives the lock file it makes to the folder's owner, and takes
    // the owner's own, so that neither locks the other out.
    void rootLeavesTheOwnersLockFile() {
        if (::geteuid() != 0)
            QSKIP("only root can act in another user's folder");
        QTemporaryDir temp;
        const QByteArray folder = QFile::encodeName(temp.filePath(QStringLiteral("user's")));
        QCOMPARE(::mkdir(folder.constData(), 0700), 0);
        if (::chown(folder.constData(), 65534, 65534) != 0)
            QSKIP("a folder cannot be given to another user (65534) here");
        const QByteArray lock = folder + "/.x.lock";
        int fd = openLockFile(lock);
        QVERIFY(fd >= 0);
        ::close(fd);
        struct stat st {};
        QCOMPARE(::lstat(lock.constData(), &st), 0);
        QCOMPARE(st.st_uid, uid_t(65534));
        QCOMPARE(st.st_mode & 07777, mode_t(0600));
        fd = openLockFile(lock);
        QVERIFY(fd >= 0);
        ::close(fd);
    }

    // The lock belongs to one opening of the file: another opening is kept out (in this process
    // too, so one thread or one scope cannot take it from another), and closing some other
    // descriptor of the file does not drop it.
    void locksBelongToTheOpening() {
        QTemporaryDir temp;
        const QByteArray path = QFile::encodeName(temp.filePath(QStringLiteral(".l.lock")));
        const int holder = openLockFile(path);
        QVERIFY(holder >= 0);
        QVERIFY(tryLockForWriting(holder));
        QVERIFY(tryLockForWriting(holder)); // its own again
        const int other = openLockFile(path);
        QVERIFY(other >= 0);
        QVERIFY(!tryLockForWriting(other));
        const int passerby = ::open(path.constData(), O_RDONLY);
        QVERIFY(passerby >= 0);
        ::close(passerby);
        QVERIFY(!tryLockForWriting(other));
        ::close(holder);
        QVERIFY(tryLockForWriting(other));
        ::close(other);
    }
};

QTEST_GUILESS_MAIN(TestPrivateFiles)
#include "tst_private_files.moc"
