#include "platform/drive/Drive.h"
#include "platform/profile/Profile.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <QThread>
#include <cstdio>

#include <algorithm>
#include <functional>
#include <limits>
#include <memory>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace platform;

namespace {

const QString kName = QStringLiteral("Ondrelle.ini");

QByteArray readBytes(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

void writeBytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

QString read(const QString& file, const QString& section, const QString& key,
             const QString& defaultValue = QString(), int size = 255) {
    return GetPrivateProfileStringA(section, key, defaultValue, size, file);
}

// The writers' lock file of the profile file at `native`.
QString lockFileOf(const QString& native) {
    const QFileInfo info(native);
    return info.path() + QStringLiteral("/.") + info.fileName() + QStringLiteral(".lock");
}

QStringList tempLeftovers(const QString& dir) {
    return QDir(dir).entryList({QStringLiteral(".Ondrelle.ini.~*")},
                               QDir::Files | QDir::Hidden | QDir::System);
}

// Runs `body` in a child process without root's powers over files, since permission bits do not
// stop root. Returns the child's exit code; -1 when no unprivileged user could be taken on.
int runUnprivileged(const std::function<int()>& body) {
    if (::geteuid() != 0)
        return body();
    const pid_t pid = ::fork();
    if (pid == 0) {
        const gid_t nogroup = 65534;
        if (::setgroups(1, &nogroup) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(200);
        ::_exit(body());
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status) == 200 ? -1 : WEXITSTATUS(status);
}

// Helper modes of this executable, run as separate processes by the tests.

// Writes values in an endless loop, reporting each finished write on stdout, until it is killed.
int crashWriter(const QString& file) {
    QFile out;
    if (!out.open(stdout, QIODevice::WriteOnly))
        return 1;
    const QByteArray padding(200, 'x');
    for (int i = 0;; ++i) {
        if (i % 7 == 0) {
            ProfileWriteBatch batch;
            for (int k = 0; k < 30; ++k)
                WritePrivateProfileStringA(QStringLiteral("S%1").arg(k % 5),
                                           QStringLiteral("K%1").arg(k),
                                           QStringLiteral("v%1-").arg(i) + padding, file);
        } else {
            WritePrivateProfileStringA(QStringLiteral("S%1").arg(i % 9),
                                       QStringLiteral("K%1").arg(i % 40),
                                       QStringLiteral("v%1-").arg(i) + padding, file);
        }
        out.write(QByteArray::number(i) + '\n');
        out.flush();
    }
}

// Holds the writers' lock of `file` (DOS form; `native` is the same file) and says "held": as this
// system's writers take it (`kind` "profile"), or as a plain fcntl record lock on the lock file
// ("record"). Lets go after `holdMs` milliseconds, or, when that is negative, once its standard
// input ends.
int lockHolder(const QString& file, const QString& native, const QString& kind, int holdMs) {
    std::unique_ptr<ProfileFileLock> profileLock;
    int fd = -1;
    if (kind == QLatin1String("profile")) {
        profileLock = std::make_unique<ProfileFileLock>(file);
        if (!profileLock->locked())
            return 1;
    } else {
        fd = ::open(QFile::encodeName(lockFileOf(native)).constData(), O_RDWR | O_CREAT, 0600);
        struct flock whole {};
        whole.l_type = F_WRLCK;
        whole.l_whence = SEEK_SET;
        if (fd < 0 || ::fcntl(fd, F_SETLK, &whole) != 0)
            return 2;
    }
    std::fputs("held\n", stdout);
    std::fflush(stdout);
    if (holdMs >= 0) {
        QThread::msleep(unsigned(holdMs)); // a writer busy for a moment
    } else {
        while (std::fgetc(stdin) != EOF) {
        }
    }
    if (fd >= 0)
        ::close(fd);
    return 0;
}

// Writes `count` keys named after `prefix`, one call each; with `waitFor`, inside one batch that
// ends only once another process's key `waitFor` has reached the file.
int keyWriter(const QString& file, const QString& prefix, int count, const QString& waitFor) {
    const auto writeAll = [&] {
        for (int i = 0; i < count; ++i) {
            if (!WritePrivateProfileStringA(QStringLiteral("Shared"),
                                            QStringLiteral("%1%2").arg(prefix).arg(i),
                                            QStringLiteral("%1-%2").arg(prefix).arg(i), file))
                return false;
            WritePrivateProfileStringA(QStringLiteral("%1%2").arg(prefix).arg(i % 10),
                                       QStringLiteral("Own"), QString::number(i), file);
        }
        return true;
    };
    if (waitFor.isEmpty())
        return writeAll() ? 0 : 1;
    ProfileWriteBatch batch;
    if (!writeAll())
        return 1;
    QElapsedTimer timer;
    timer.start();
    while (GetPrivateProfileStringA(QStringLiteral("Shared"), waitFor, QString(), 255, file)
               .isEmpty()) {
        if (timer.elapsed() > 30000)
            return 2;
        QThread::msleep(1);
    }
    // Inside the batch the other process's keys and ours are both visible.
    if (GetPrivateProfileStringA(QStringLiteral("Shared"), prefix + QStringLiteral("0"), QString(),
                                 255, file) != prefix + QStringLiteral("-0"))
        return 3;
    return 0;
}

// Saves `native` as Windows-1252, as an editor on another system might: its text is kept, a
// section with a letter beyond ASCII is added, and the file is replaced in one step.
int rewriteAsWindows1252(const QString& native) {
    QFile in(native);
    if (!in.open(QIODevice::ReadOnly))
        return 1;
    const QString text = QString::fromUtf8(in.readAll()) + QStringLiteral("[Other]\nCaf\u00e9=1\n");
    QByteArray bytes;
    for (const QChar c : text) {
        if (c.unicode() > 0xFF) // beyond what Latin-1, and so Windows-1252 too, holds alike
            return 2;
        bytes += char(c.unicode());
    }
    QFile out(native + QStringLiteral(".other"));
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size())
        return 3;
    out.close();
    return std::rename(QFile::encodeName(out.fileName()).constData(),
                       QFile::encodeName(native).constData()) == 0
               ? 0
               : 4;
}

} // namespace

class TestProfile : public QObject {
    Q_OBJECT
private:
    QTemporaryDir m_dir;
    int m_counter = 0;

    // A fresh file path in DOS form ("dir\Ondrelle.ini") with `content` in place; a null content
    // leaves the file missing.
    QString prepare(const QByteArray& content, QString* nativeFile = nullptr) {
        const QString dir = m_dir.path() + QStringLiteral("/case%1").arg(++m_counter);
        QDir().mkpath(dir);
        const QString native = dir + QLatin1Char('/') + kName;
        if (!content.isNull())
            writeBytes(native, content);
        if (nativeFile)
            *nativeFile = native;
        return dir + QLatin1Char('\\') + kName;
    }

private Q_SLOTS:
    // A whole section: each key once, as the first of its name reads, in the file's order.
    void readingASection_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QStringList>("expected"); // "key=value" each
        QTest::newRow("first key wins, spelling kept")
            << QByteArray("[m]\n DP-1/A//  = x \r\ndp-1/a//=y\n; note\nB=\"q r\"\n\n[n]\nC=1\n")
            << QStringList{"DP-1/A//=x", "B=q r"};
        QTest::newRow("first section wins")
            << QByteArray("[M]\nk=1\n[m]\nj=2\n") << QStringList{"k=1"};
        QTest::newRow("no such section") << QByteArray("[n]\nk=1\n") << QStringList{};
        QTest::newRow("Windows-1252 names")
            << QByteArray("[m]\nMonit\xe9=\xe9t\xe9\n") << QStringList{"Monit\u00e9=\u00e9t\u00e9"};
        QTest::newRow("missing file") << QByteArray() << QStringList{};
    }
    void readingASection() {
        QFETCH(QByteArray, content);
        QFETCH(QStringList, expected);
        const QString file = prepare(content.isEmpty() ? QByteArray() : content);
        QStringList read;
        for (const auto& [key, value] : GetPrivateProfileSectionA(QStringLiteral("m"), file))
            read << key + QLatin1Char('=') + value;
        QCOMPARE(read, expected);
    }

    void reading_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("section");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("expected");

        const QByteArray simple("[Res1]\nFname=Harbour\n");
        QTest::newRow("letter case") << simple << "RES1"
                                     << "FNAME"
                                     << "Harbour";
        QTest::newRow("unicode case")
            << QByteArray("[\xC3\x84rger]\n\xC3\xB6=1\n") << "\xC3\xA4RGER"
            << "\xC3\x96"
            << "1";
        QTest::newRow("first key wins") << QByteArray("[a]\nk=1\nK=2\n") << "a"
                                        << "k"
                                        << "1";
        QTest::newRow("first section wins") << QByteArray("[a]\nk=1\n[A]\nk=2\nj=3\n") << "a"
                                            << "k"
                                            << "1";
        QTest::newRow("repeated section unreachable") << QByteArray("[a]\nk=1\n[A]\nj=3\n") << "a"
                                                      << "j"
                                                      << "<default>";
        QTest::newRow("trimming") << QByteArray("  [ a b ]  \n\t k \t=  v  w \t\n") << "a b"
                                  << "k"
                                  << "v  w";
        QTest::newRow("names trimmed") << simple << " RES1\t"
                                       << " FNAME "
                                       << "Harbour";
        QTest::newRow("double quotes") << QByteArray("[a]\nk= \"q r\" \n") << "a"
                                       << "k"
                                       << "q r";
        QTest::newRow("single quotes") << QByteArray("[a]\nk='q'\n") << "a"
                                       << "k"
                                       << "q";
        QTest::newRow("one pair only") << QByteArray("[a]\nk=\"a\" b \"c\"\n") << "a"
                                       << "k"
                                       << "a\" b \"c";
        QTest::newRow("unmatched quotes") << QByteArray("[a]\nk=\"q'\n") << "a"
                                          << "k"
                                          << "\"q'";
        QTest::newRow("lone quote") << QByteArray("[a]\nk=\"\n") << "a"
                                    << "k"
                                    << "\"";
        QTest::newRow("equals in value") << QByteArray("[a]\nk=x=y\n") << "a"
                                         << "k"
                                         << "x=y";
        QTest::newRow("empty value is not default") << QByteArray("[a]\nk=\n") << "a"
                                                    << "k"
                                                    << "";
        QTest::newRow("missing file") << QByteArray() << "a"
                                      << "k"
                                      << "<default>";
        QTest::newRow("missing section") << simple << "RES2"
                                         << "FNAME"
                                         << "<default>";
        QTest::newRow("missing key") << simple << "RES1"
                                     << "URL"
                                     << "<default>";
        QTest::newRow("comment is no key") << QByteArray("[a]\n;k=v\n") << "a"
                                           << "k"
                                           << "<default>";
        QTest::newRow("key before any section") << QByteArray("k=v\n[a]\n") << "a"
                                                << "k"
                                                << "<default>";
        QTest::newRow("lines without = ignored") << QByteArray("[a]\njunk\nk=v\n") << "a"
                                                 << "k"
                                                 << "v";
        QTest::newRow("crlf") << QByteArray("[a]\r\nk=v\r\n") << "a"
                              << "k"
                              << "v";
        // Older editors end lines in a CR alone; every value must still be found.
        QTest::newRow("cr only") << QByteArray("[a]\rk=v\rj=w\r") << "a"
                                 << "j"
                                 << "w";
        QTest::newRow("mixed line ends") << QByteArray("[a]\rk=v\r\nj=w\n[b]\r\nk=x") << "b"
                                         << "k"
                                         << "x";
        QTest::newRow("no final newline") << QByteArray("[a]\nk=v") << "a"
                                          << "k"
                                          << "v";
        QTest::newRow("utf-8") << QByteArray("[a]\nk=caf\xC3\xA9 \xE2\x82\xAC\n") << "a"
                               << "k"
                               << "caf\xC3\xA9 \xE2\x82\xAC";
        QTest::newRow("windows-1252") << QByteArray("[a]\nk=caf\xE9 \x80\x9F\n") << "a"
                                      << "k"
                                      << "caf\xC3\xA9 \xE2\x82\xAC\xC5\xB8";
        // Only one byte late in a long line tells that the file is not UTF-8.
        QTest::newRow("windows-1252 late in a long line")
            << QByteArray("[a]\nk=" + QByteArray(64, 'a') + "\xE9\n") << "a"
            << "k" << QString(64, QLatin1Char('a')) + QChar(0xE9);
        QTest::newRow("cr alone before lf lines")
            << QByteArray("[a]\rk=v\n\nj=w\r\n[b]\nk=x\n") << "a"
            << "j"
            << "w";
        QTest::newRow("bom") << QByteArray("\xEF\xBB\xBF[a]\nk=v\n") << "a"
                             << "k"
                             << "v";
        QTest::newRow("300 characters cut to 254")
            << QByteArray("[a]\nk=" + QByteArray(300, 'u') + "\n") << "a"
            << "k" << QString(254, QLatin1Char('u'));
        QTest::newRow("cut counts characters")
            << QByteArray("[a]\nk=" + QByteArray(300, 'u').replace("u", "\xC3\xA9") + "\n") << "a"
            << "k" << QString(254, QChar(0xE9));
    }
    void reading() {
        QFETCH(QByteArray, content);
        QFETCH(QString, section);
        QFETCH(QString, key);
        QFETCH(QString, expected);
        const QString file = prepare(content);
        QCOMPARE(read(file, section, key, QStringLiteral("<default>")), expected);
        // A second call is answered from the cached parse and must agree.
        QCOMPARE(read(file, section, key, QStringLiteral("<default>")), expected);
        // Reading many sections' keys at once gives each value as a whole-value read does.
        const QString whole = read(file, section, key, QString(), std::numeric_limits<int>::max());
        const ProfileKeysReader reader(file, {QStringLiteral("no such key"), key});
        QString values[2] = {QStringLiteral("stale"), QStringLiteral("stale")};
        reader.read(section, values);
        QCOMPARE(values[0], QString());
        QCOMPARE(values[1], whole);
    }

    // Sections asked for in the file's order, out of it, and by names that are not the next
    // section's, each give their own value, and never a repeated section's.
    void sectionsInAndOutOfOrder() {
        const QString file = prepare("[a]\nk=1\n[b]\nk=2\n[A]\nk=3\n[c]\nk=4\n"
                                     "[\xC3\x84rger]\nk=5\n[d]\nk=6\n");
        const QList<std::pair<QString, QString>> reads = {
            {"a", "1"},          {"y", "none"},       {"b", "2"},         {"a", "1"},
            {"A", "1"},          {"B", "2"},          {"x", "none"},      {"c", "4"},
            {"e", "none"},       {"\u00E4RGER", "5"}, {"d", "6"},         {"c", "4"},
            {"\u00C4rger", "5"}, {" D ", "6"},        {"\u00C4", "none"}, {"b", "2"}};
        const ProfileKeysReader reader(file, {QStringLiteral("K")});
        for (const auto& [section, expected] : reads) {
            QCOMPARE(read(file, section, "k", "none"), expected);
            QString value;
            reader.read(section, &value);
            QCOMPARE(value, expected == QLatin1String("none") ? QString() : expected);
        }
    }

    // Names asked for in turn, more of them than are remembered folded, and spelt in other cases
    // than the file's, each find their own value, whether read one by one or section by section.
    void manyNamesInTurn() {
        QByteArray content;
        for (int s = 0; s < 6; ++s) {
            content += "[Sec" + QByteArray::number(s) + "]\n";
            for (int k = 0; k < 7; ++k)
                content += (k % 2 ? "KEY" : "key") + QByteArray::number(k) + "=v" +
                           QByteArray::number(s) + "." + QByteArray::number(k) + "\n";
        }
        // A few names over and over, in another order in every section.
        for (int s = 0; s < 6; ++s) {
            content += "[Rot" + QByteArray::number(s) + "]\n";
            for (int k = 0; k < 3; ++k) {
                const int n = (k + s) % 3;
                content += (n == s % 3 ? "ODD" : "odd") + QByteArray::number(n) + "=o" +
                           QByteArray::number(s) + "." + QByteArray::number(n) + "\n";
            }
        }
        const QString file = prepare(content);
        QStringList keys;
        for (int k = 6; k >= 0; --k)
            keys << (k % 3 ? QStringLiteral("Key%1") : QStringLiteral("kEY%1")).arg(k);
        const ProfileKeysReader reader(file, keys);
        for (int round = 0; round < 2; ++round) {
            for (int s = 0; s < 6; ++s) {
                const QString section =
                    (s % 2 ? QStringLiteral("SEC%1") : QStringLiteral("sec%1")).arg(s);
                QString values[7];
                reader.read(section, values);
                for (int i = 0; i < 7; ++i) {
                    const int k = 6 - i;
                    const QString expected = QStringLiteral("v%1.%2").arg(s).arg(k);
                    QCOMPARE(values[i], expected);
                    QCOMPARE(read(file, section, keys.at(i)), expected);
                }
                for (int n = 0; n < 3; ++n)
                    QCOMPARE(read(file, QStringLiteral("ROT%1").arg(s),
                                  QStringLiteral("Odd%1").arg((n + round) % 3)),
                             QStringLiteral("o%1.%2").arg(s).arg((n + round) % 3));
            }
        }
    }

    void bufferSize() {
        const QString file = prepare("[a]\nk=hello\n");
        QCOMPARE(read(file, "a", "k", QString(), 3), QStringLiteral("he"));
        QCOMPARE(read(file, "a", "k", QString(), 1), QString());
        QCOMPARE(read(file, "a", "k", QString(), 0), QString());
        QCOMPARE(read(file, "a", "x", QString(300, QLatin1Char('d')), 255),
                 QString(254, QLatin1Char('d')));
    }

    // The default comes back without its trailing blanks; leading ones stay.
    void defaultLosesTrailingBlanks() {
        const QString file = prepare("[a]\nk=v\n");
        QCOMPARE(read(file, "a", "missing", "  d \t "), QStringLiteral("  d"));
        QCOMPARE(read(file, "b", "k", "d  "), QStringLiteral("d"));
        QCOMPARE(read(prepare(QByteArray()), "a", "k", "d "), QStringLiteral("d"));
    }

    // A file name without a directory is a file in the Windows directory, not in the current one.
    void bareFileNameIsInTheWindowsDirectory() {
        const QString windows = nativePath(QStringLiteral("c:\\windows"));
        QVERIFY(QDir().mkpath(windows));
        const QString current = QDir::currentPath();
        const auto restore = qScopeGuard([current] { QDir::setCurrent(current); });
        QVERIFY(QDir::setCurrent(m_dir.path()));
        QVERIFY(WritePrivateProfileStringA("a", "k", "v", "bare-name.ini"));
        QVERIFY(QFile::exists(windows + QStringLiteral("/bare-name.ini")));
        QVERIFY(!QFile::exists(m_dir.filePath(QStringLiteral("bare-name.ini"))));
        writeBytes(windows + QStringLiteral("/other.ini"), "[a]\nk=there\n");
        QCOMPARE(read("other.ini", "a", "k"), QStringLiteral("there"));
    }

    void writing_data() {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QString>("section");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QByteArray>("after");

        const QByteArray rich("; top\n[a]\nx=1\n  k = old\n; about b\n\n[b]\nk=2\n");
        QTest::newRow("replace in place keeps the rest")
            << rich << "A"
            << "K"
            << "new" << true << QByteArray("; top\n[a]\nx=1\n  k = new\n; about b\n\n[b]\nk=2\n");
        QTest::newRow("append after last key") << rich << "a"
                                               << "y"
                                               << "v" << true
                                               << QByteArray("; top\n[a]\nx=1\n  k = old\ny=v\n; "
                                                             "about b\n\n[b]\nk=2\n");
        QTest::newRow("append section") << rich << "c"
                                        << "k"
                                        << "v" << true << QByteArray(rich + "[c]\nk=v\n");
        QTest::newRow("section without keys")
            << QByteArray("[a]\n; note\n\n[b]\n") << "a"
            << "k"
            << "v" << true << QByteArray("[a]\nk=v\n; note\n\n[b]\n");
        QTest::newRow("create file") << QByteArray() << "RES1"
                                     << "FNAME"
                                     << "Harbour" << true << QByteArray("[RES1]\nFNAME=Harbour\n");
        QTest::newRow("empty file") << QByteArray("") << "a"
                                    << "k"
                                    << "v" << true << QByteArray("[a]\nk=v\n");
        QTest::newRow("first of repeated key and section")
            << QByteArray("[a]\nk=1\nk=2\n[A]\nk=3\n") << "A"
            << "K"
            << "9" << true << QByteArray("[a]\nk=9\nk=2\n[A]\nk=3\n");
        QTest::newRow("crlf append key") << QByteArray("[a]\r\nx=1\r\n") << "a"
                                         << "k"
                                         << "v" << true << QByteArray("[a]\r\nx=1\r\nk=v\r\n");
        QTest::newRow("crlf append section")
            << QByteArray("[a]\r\nx=1\r\n") << "b"
            << "k"
            << "v" << true << QByteArray("[a]\r\nx=1\r\n[b]\r\nk=v\r\n");
        QTest::newRow("cr only, replace") << QByteArray("[a]\rk=1\rj=2\r") << "a"
                                          << "k"
                                          << "9" << true << QByteArray("[a]\rk=9\rj=2\r");
        QTest::newRow("cr only, append key") << QByteArray("[a]\rx=1\r") << "a"
                                             << "k"
                                             << "v" << true << QByteArray("[a]\rx=1\rk=v\r");
        QTest::newRow("cr only, append section")
            << QByteArray("[a]\rx=1") << "b"
            << "k"
            << "v" << true << QByteArray("[a]\rx=1\r[b]\rk=v\r");
        QTest::newRow("no final newline, append key")
            << QByteArray("[a]\nx=1") << "a"
            << "k"
            << "v" << true << QByteArray("[a]\nx=1\nk=v\n");
        QTest::newRow("no final newline, append section")
            << QByteArray("[a]\r\nx=1") << "b"
            << "k"
            << "v" << true << QByteArray("[a]\r\nx=1\r\n[b]\r\nk=v\r\n");
        QTest::newRow("no final newline, replace") << QByteArray("[a]\nx=1") << "a"
                                                   << "x"
                                                   << "2" << true << QByteArray("[a]\nx=2");
        QTest::newRow("empty value") << QByteArray("[a]\nk=1\n") << "a"
                                     << "k"
                                     << "" << true << QByteArray("[a]\nk=\n");
        QTest::newRow("300 characters stored whole")
            << QByteArray() << "a"
            << "k" << QString(300, QLatin1Char('u')) << true
            << QByteArray("[a]\nk=" + QByteArray(300, 'u') + "\n");
        QTest::newRow("utf-8 stays utf-8")
            << QByteArray("[a]\nk=1\n") << "a"
            << "k"
            << "\xC3\xA9\xE6\x97\xA5" << true << QByteArray("[a]\nk=\xC3\xA9\xE6\x97\xA5\n");
        QTest::newRow("windows-1252 stays windows-1252")
            << QByteArray("[a]\nk=caf\xE9\n") << "a"
            << "j"
            << "\xC3\xA9\xE2\x82\xAC" << true << QByteArray("[a]\nk=caf\xE9\nj=\xE9\x80\n");
        QTest::newRow("windows-1252 cannot hold it")
            << QByteArray("[a]\nk=caf\xE9\n") << "a"
            << "k"
            << "\xE6\x97\xA5" << false << QByteArray("[a]\nk=caf\xE9\n");
        QTest::newRow("bom kept") << QByteArray("\xEF\xBB\xBF[a]\nk=1\n") << "a"
                                  << "k"
                                  << "2" << true << QByteArray("\xEF\xBB\xBF[a]\nk=2\n");
        QTest::newRow("keys before any section kept")
            << QByteArray("k=0\n[a]\nk=1\n") << "a"
            << "k"
            << "2" << true << QByteArray("k=0\n[a]\nk=2\n");
        QTest::newRow("comments and unknown lines byte for byte")
            << QByteArray("\t; c \t\n[a]\r\n junk \x01\n\nk=1\n  ;x=y\n") << "a"
            << "k"
            << "2" << true << QByteArray("\t; c \t\n[a]\r\n junk \x01\n\nk=2\n  ;x=y\n");

        const QByteArray keep("[a]\nk=1\n");
        const auto refused = [&](const char* name, const QString& section, const QString& key,
                                 const QString& value) {
            QTest::newRow(name) << keep << section << key << value << false << keep;
        };
        refused("LF in value", "a", "k", "x\n[b]");
        refused("CR in value", "a", "k", "x\ry");
        refused("LF in key", "a", "k\nj", "v");
        refused("CRLF in section", "a\r\n[b", "k", "v");
        refused("NUL in value", "a", "k", QString(QChar(0)));
        refused("] in section", "a]b", "k", "v");
        refused("= in key", "a", "k=j", "v");
        refused("key opening with [", "a", "[k", "v");
        refused("key opening with ;", "a", ";k", "v");
        refused("empty key", "a", " ", "v");
        refused("empty section", "", "k", "v");
    }
    void writing() {
        QFETCH(QByteArray, before);
        QFETCH(QString, section);
        QFETCH(QString, key);
        QFETCH(QString, value);
        QFETCH(bool, accepted);
        QFETCH(QByteArray, after);
        QString native;
        const QString file = prepare(before, &native);
        if (!before.isNull())
            read(file, section, key); // the write then starts from a cached parse
        QCOMPARE(WritePrivateProfileStringA(section, key, value, file), accepted);
        QCOMPARE(readBytes(native), after);
        if (accepted) {
            const QString expected = value.left(254);
            QCOMPARE(read(file, section, key), expected);
        }
        QCOMPARE(tempLeftovers(QFileInfo(native).path()), QStringList());
    }

    // An existing file keeps its permissions, whatever the umask: a user who let others read it
    // meant it.
    void permissionsKept_data() {
        QTest::addColumn<int>("mode");
        QTest::newRow("0640") << 0640;
        QTest::newRow("0644") << 0644;
        QTest::newRow("0666") << 0666;
    }
    void permissionsKept() {
        QFETCH(int, mode);
        QString native;
        const QString file = prepare("[a]\nk=1\n", &native);
        QCOMPARE(::chmod(QFile::encodeName(native).constData(), mode_t(mode)), 0);
        const mode_t before = ::umask(077);
        const bool written = WritePrivateProfileStringA("a", "k", "2", file);
        ::umask(before);
        QVERIFY(written);
        QCOMPARE(readBytes(native), QByteArray("[a]\nk=2\n"));
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(native).constData(), &st), 0);
        QCOMPARE(st.st_mode & 07777, mode_t(mode));
    }

    void symlinkFollowed() {
        QString native;
        const QString file = prepare(QByteArray(), &native);
        const QString real = native + QStringLiteral(".real");
        writeBytes(real, "[a]\nk=1\n");
        QVERIFY(QFile::link(real, native));
        QVERIFY(WritePrivateProfileStringA("a", "k", "2", file));
        QVERIFY(QFileInfo(native).isSymLink());
        QCOMPARE(readBytes(real), QByteArray("[a]\nk=2\n"));
    }

    void otherWritersSeen() {
        QString native;
        const QString file = prepare("[a]\nk=1\n", &native);
        QCOMPARE(read(file, "a", "k"), QStringLiteral("1"));
        writeBytes(native, "[a]\nk=22\n"); // in place, as an editor might
        QCOMPARE(read(file, "a", "k"), QStringLiteral("22"));
        QVERIFY(QFile::remove(native));
        QCOMPARE(read(file, "a", "k"), QString());
        writeBytes(native + QStringLiteral(".new"), "[a]\nk=3\n");
        QVERIFY(QFile::rename(native + QStringLiteral(".new"), native));
        QCOMPARE(read(file, "a", "k"), QStringLiteral("3"));
        // A write after someone else's starts from their version, not from the cached one.
        writeBytes(native, "[a]\nk=3\nj=4\n");
        QVERIFY(WritePrivateProfileStringA("a", "k", "5", file));
        QCOMPARE(readBytes(native), QByteArray("[a]\nk=5\nj=4\n"));
    }

    void batch() {
        QString native;
        const QString file = prepare("; mine\n[a]\nk=1\n", &native);
        {
            ProfileWriteBatch outer;
            QVERIFY(WritePrivateProfileStringA("a", "k", "2", file));
            {
                ProfileWriteBatch inner;
                QVERIFY(WritePrivateProfileStringA("b", "k", "3", file));
            }
            QCOMPARE(readBytes(native), QByteArray("; mine\n[a]\nk=1\n"));
            QCOMPARE(read(file, "b", "k"), QStringLiteral("3"));
            // Another process's write during the batch is merged, not overwritten.
            writeBytes(native, "; mine\n[a]\nk=1\nj=7\n");
            QCOMPARE(read(file, "a", "j"), QStringLiteral("7"));
            QCOMPARE(read(file, "a", "k"), QStringLiteral("2"));
            QVERIFY(!WritePrivateProfileStringA("a", "k", "x\ny", file));
        }
        QCOMPARE(readBytes(native), QByteArray("; mine\n[a]\nk=2\nj=7\n[b]\nk=3\n"));
    }

    // Another program saves the file as Windows-1252 between a batch's writes and its end: a value
    // that code page cannot hold is not dropped in silence. The batch reports the failure and the
    // file stays as the other program saved it.
    void batchValueTheFileCanNoLongerHold() {
        QString native;
        const QString file = prepare("[a]\nk=1\n", &native);
        {
            ProfileWriteBatch batch;
            QVERIFY(WritePrivateProfileStringA("a", "city", QStringLiteral("\u0141\u00f3d\u017a"),
                                               file));
            QVERIFY(WritePrivateProfileStringA("a", "k", "2", file));
            QProcess other;
            other.start(QCoreApplication::applicationFilePath(),
                        {QStringLiteral("--rewrite-as-windows-1252"), native});
            QVERIFY(other.waitForFinished(20000));
            QCOMPARE(other.exitCode(), 0);
            const QByteArray theirs = readBytes(native);
            QCOMPARE(theirs, QByteArray("[a]\nk=1\n[Other]\nCaf\xE9=1\n"));
            // A later write that meets the file as it now is is refused as well.
            QCOMPARE(read(file, "other", QStringLiteral("caf\u00e9")), QStringLiteral("1"));
            QVERIFY(!WritePrivateProfileStringA("a", "k", "3", file));
            QVERIFY(!batch.commit());
            QCOMPARE(readBytes(native), theirs);
        }
        // Nothing of the batch is left over: the file reads as it is, and takes new writes.
        QCOMPARE(read(file, "a", "city"), QString());
        QCOMPARE(read(file, "a", "k"), QStringLiteral("1"));
        QVERIFY(WritePrivateProfileStringA("a", "k", QStringLiteral("\u00e9t\u00e9"), file));
        QCOMPARE(readBytes(native), QByteArray("[a]\nk=\xE9t\xE9\n[Other]\nCaf\xE9=1\n"));
    }

    void clearStartsFileOver() {
        QString native;
        const QString file =
            prepare("; old\r\n[a]\r\nk=1\r\n[LastUsed]\r\nLastUsed=x\r\n", &native);
        QCOMPARE(::chmod(QFile::encodeName(native).constData(), 0640), 0);
        QVERIFY(!ClearPrivateProfileFile(file)); // alone it would only lose the file
        QCOMPARE(read(file, "a", "k"), QStringLiteral("1"));
        {
            ProfileWriteBatch batch;
            QVERIFY(WritePrivateProfileStringA("dropped", "k", "1", file));
            QVERIFY(ClearPrivateProfileFile(file));
            QCOMPARE(read(file, "a", "k"), QString());
            QVERIFY(WritePrivateProfileStringA("n", "k", "2", file));
            QVERIFY(WritePrivateProfileStringA("a", "j", "3", file));
            // Until the batch ends the old file stands, and another writer's change to it is not
            // merged into the new one.
            QVERIFY(readBytes(native).startsWith("; old\r\n"));
            writeBytes(native, "[a]\nk=1\nother=9\n");
            QCOMPARE(read(file, "a", "other"), QString());
        }
        QCOMPARE(readBytes(native), QByteArray("[n]\nk=2\n[a]\nj=3\n"));
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(native).constData(), &st), 0);
        QCOMPARE(st.st_mode & 07777, mode_t(0640));
        {
            ProfileWriteBatch batch; // started over and nothing written: an empty file
            QVERIFY(ClearPrivateProfileFile(file));
        }
        QVERIFY(QFileInfo::exists(native));
        QCOMPARE(readBytes(native), QByteArray());
        QCOMPARE(tempLeftovers(QFileInfo(native).path()), QStringList());
    }

    void readBatchSeesOneVersion() {
        QString native;
        const QString file = prepare("[a]\nk=1\n", &native);
        {
            ProfileReadBatch reads;
            QCOMPARE(read(file, "a", "k"), QStringLiteral("1"));
            writeBytes(native + QStringLiteral(".new"), "[a]\nk=2\nj=3\n");
            QCOMPARE(std::rename(QFile::encodeName(native + QStringLiteral(".new")).constData(),
                                 QFile::encodeName(native).constData()),
                     0);
            {
                ProfileReadBatch nested;
                QCOMPARE(read(file, "a", "k"), QStringLiteral("1"));
            }
            QCOMPARE(read(file, "a", "j"), QString());
            // A write inside the run still starts from the file as it is on disk.
            QVERIFY(WritePrivateProfileStringA("a", "w", "4", file));
            QCOMPARE(readBytes(native), QByteArray("[a]\nk=2\nj=3\nw=4\n"));
            QCOMPARE(read(file, "a", "k"), QStringLiteral("2"));
        }
        writeBytes(native, "[a]\nk=5\n");
        QCOMPARE(read(file, "a", "k"), QStringLiteral("5"));
        {
            ProfileReadBatch next; // a new run looks at the disk again
            writeBytes(native, "[a]\nk=66\n");
            QCOMPARE(read(file, "a", "k"), QStringLiteral("66"));
        }
    }

    void manyRewritesInOneBatch() {
        // Enough rewritten text that the written lines' storage is compacted on the way.
        QString native;
        const QString file = prepare("[a]\nk=0\n", &native);
        const QString big(8192, QLatin1Char('b'));
        {
            ProfileWriteBatch batch;
            for (int i = 0; i < 400; ++i) {
                QVERIFY(WritePrivateProfileStringA("a", "k", big + QString::number(i), file));
                QVERIFY(WritePrivateProfileStringA(QStringLiteral("s%1").arg(i % 20), "k",
                                                   QString::number(i), file));
            }
            QCOMPARE(read(file, "s7", "k"), QStringLiteral("387"));
        }
        QByteArray expected = "[a]\nk=" + big.toLatin1() + "399\n";
        for (int i = 0; i < 20; ++i)
            expected += QStringLiteral("[s%1]\nk=%2\n").arg(i).arg(380 + i).toLatin1();
        QCOMPARE(readBytes(native), expected);
    }

    // Keys added to sections in a shuffled order, so that nearly every write grows a section that
    // is not the file's last: each section keeps its own lines in order (new keys after its last
    // key, before its trailing comment), more key names and more keys per section than are
    // searched in a row are found, and the file's unended last line stays unended.
    void sectionsGrowInTurn() {
        constexpr int kSections = 40;
        constexpr int kRounds = 30;
        QByteArray content;
        for (int s = 0; s < kSections; ++s) {
            content += "[s" + QByteArray::number(s) + "]\nk=" + QByteArray::number(s) + "\n;c" +
                       QByteArray::number(s);
            if (s + 1 < kSections)
                content += '\n';
        }
        QString native;
        const QString file = prepare(content, &native);
        QList<int> order;
        for (int s = 0; s < kSections; ++s)
            order << s;
        {
            ProfileWriteBatch batch;
            for (int round = 0; round < kRounds; ++round) {
                std::rotate(order.begin(), order.begin() + 7, order.end());
                std::reverse(order.begin(), order.begin() + round % kSections);
                for (const int s : order)
                    QVERIFY(WritePrivateProfileStringA(
                        QStringLiteral("S%1").arg(s), QStringLiteral("N%1").arg(round),
                        QStringLiteral("%1.%2").arg(s).arg(round), file));
                QCOMPARE(read(file, QStringLiteral("s%1").arg(order.front()),
                              QStringLiteral("n%1").arg(round)),
                         QStringLiteral("%1.%2").arg(order.front()).arg(round));
            }
            for (int s = 0; s < kSections; s += 3)
                QVERIFY(WritePrivateProfileStringA(QStringLiteral("s%1").arg(s), "K",
                                                   QStringLiteral("new%1").arg(s), file));
        }
        QByteArray expected;
        for (int s = 0; s < kSections; ++s) {
            expected += "[s" + QByteArray::number(s) + "]\nk=" + (s % 3 == 0 ? "new" : "") +
                        QByteArray::number(s) + "\n";
            for (int round = 0; round < kRounds; ++round)
                expected += "N" + QByteArray::number(round) + "=" + QByteArray::number(s) + "." +
                            QByteArray::number(round) + "\n";
            expected += ";c" + QByteArray::number(s);
            if (s + 1 < kSections)
                expected += '\n';
        }
        QCOMPARE(readBytes(native), expected);
        QCOMPARE(read(file, "s39", "n29"), QStringLiteral("39.29"));
        QCOMPARE(read(file, "s0", "n0"), QStringLiteral("0.0"));
    }

    void damagedFiles_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("expected"); // [a] k read before the write
        QTest::addColumn<QByteArray>("after"); // after writing [a] j = w

        const QByteArray binary("[a]\nk=v\0w\n\0\x01\xFF\xFE\xC0\n", 16);
        QTest::newRow("binary and NULs")
            << binary << QString::fromLatin1("v\0w", 3)
            << QByteArray("[a]\nk=v\0w\nj=w\n\0\x01\xFF\xFE\xC0\n", 20);
        const QByteArray huge(10 * 1024 * 1024, 'x');
        QTest::newRow("10 MB line") << QByteArray("[a]\n" + huge + "\nk=v\n") << "v"
                                    << QByteArray("[a]\n" + huge + "\nk=v\nj=w\n");
        QTest::newRow("10 MB value")
            << QByteArray("[a]\nk=" + huge + "\n") << QString(254, QLatin1Char('x'))
            << QByteArray("[a]\nk=" + huge + "\nj=w\n");
        QTest::newRow("bom only") << QByteArray("\xEF\xBB\xBF") << ""
                                  << QByteArray("\xEF\xBB\xBF[a]\nj=w\n");
        QTest::newRow("bom and windows-1252")
            << QByteArray("\xEF\xBB\xBF[a]\nk=\xE9\n") << "\xC3\xA9"
            << QByteArray("\xEF\xBB\xBF[a]\nk=\xE9\nj=w\n");
        QTest::newRow("missing ]")
            << QByteArray("[a\nk=v\n") << "v" << QByteArray("[a\nk=v\nj=w\n");
        QTest::newRow("keys before any section")
            << QByteArray("k=v\nj=v") << "" << QByteArray("k=v\nj=v\n[a]\nj=w\n");
        QTest::newRow("duplicate sections")
            << QByteArray("[a]\n[A]\nk=v\n") << "" << QByteArray("[a]\nj=w\n[A]\nk=v\n");
        QTest::newRow("empty file") << QByteArray("") << "" << QByteArray("[a]\nj=w\n");
        QTest::newRow("only newlines")
            << QByteArray("\n\r\n\n") << "" << QByteArray("\n\r\n\n[a]\nj=w\n");
        QTest::newRow("lone CR") << QByteArray("[a]\rk=v\r") << "v"
                                 << QByteArray("[a]\rk=v\rj=w\r");
    }
    void damagedFiles() {
        QFETCH(QByteArray, content);
        QFETCH(QString, expected);
        QFETCH(QByteArray, after);
        QString native;
        const QString file = prepare(content, &native);
        QCOMPARE(read(file, "a", "k"), expected);
        QVERIFY(WritePrivateProfileStringA("a", "j", "w", file));
        QCOMPARE(readBytes(native), after);
        QCOMPARE(read(file, "a", "j"), QStringLiteral("w"));
    }

    void unusablePlaces() {
        // A directory where the file should be.
        QString native;
        QString file = prepare(QByteArray(), &native);
        QVERIFY(QDir().mkdir(native));
        QCOMPARE(read(file, "a", "k", "d"), QStringLiteral("d"));
        QVERIFY(!WritePrivateProfileStringA("a", "k", "v", file));
        QVERIFY(QFileInfo(native).isDir());

        // A FIFO: neither read (which would block) nor replaced.
        file = prepare(QByteArray(), &native);
        QCOMPARE(::mkfifo(QFile::encodeName(native).constData(), 0600), 0);
        QCOMPARE(read(file, "a", "k", "d"), QStringLiteral("d"));
        QVERIFY(!WritePrivateProfileStringA("a", "k", "v", file));
        QCOMPARE(QFileInfo(native).isFile(), false);

        // Larger than any profile file: neither parsed nor rewritten.
        file = prepare(QByteArray(), &native);
        {
            QFile huge(native);
            QVERIFY(huge.open(QIODevice::WriteOnly));
            QVERIFY(huge.write("[a]\nk=v\n") > 0);
            QVERIFY(huge.resize(65 * 1024 * 1024));
        }
        QCOMPARE(read(file, "a", "k", "d"), QStringLiteral("d"));
        QVERIFY(!WritePrivateProfileStringA("a", "k", "w", file));
        QCOMPARE(QFileInfo(native).size(), 65 * 1024 * 1024);

        // A parent that is not a directory.
        file = prepare("[a]\nk=v\n", &native);
        file += QStringLiteral("\\x.ini");
        QCOMPARE(read(file, "a", "k", "d"), QStringLiteral("d"));
        QVERIFY(!WritePrivateProfileStringA("a", "k", "v", file));
    }

    void unreadableFile() {
        // The directory is writable, so only a refusal to replace what could not be read keeps
        // the file's content.
        QString native;
        const QString file = prepare("[a]\nk=v\n", &native);
        const QString dir = QFileInfo(native).path();
        QVERIFY(::chmod(QFile::encodeName(dir).constData(), 0777) == 0);
        QVERIFY(::chmod(QFile::encodeName(m_dir.path()).constData(), 0755) == 0);
        QVERIFY(::chmod(QFile::encodeName(native).constData(), 0) == 0);
        const int code = runUnprivileged([&] {
            int faults = 0;
            if (read(file, "a", "k", "d") != QStringLiteral("d"))
                faults |= 1;
            if (WritePrivateProfileStringA("a", "k", "w", file))
                faults |= 2;
            return faults;
        });
        if (code < 0)
            QSKIP("running as root and no unprivileged user (65534) could be taken on");
        QCOMPARE(code, 0);
        QCOMPARE(readBytes(native), QByteArray("[a]\nk=v\n"));
        QCOMPARE(tempLeftovers(dir), QStringList());

        // A read-only file is read but not replaced.
        QVERIFY(::chmod(QFile::encodeName(native).constData(), 0444) == 0);
        const int readOnly = runUnprivileged([&] {
            int faults = 0;
            if (read(file, "a", "k", "d") != QStringLiteral("v"))
                faults |= 1;
            if (WritePrivateProfileStringA("a", "k", "w", file))
                faults |= 2;
            return faults;
        });
        QCOMPARE(readOnly, 0);
        QCOMPARE(readBytes(native), QByteArray("[a]\nk=v\n"));
    }

    void readOnlyDirectory() {
        QString native;
        const QString file = prepare("[a]\nk=v\n", &native);
        const QString dir = QFileInfo(native).path();
        QVERIFY(::chmod(QFile::encodeName(m_dir.path()).constData(), 0755) == 0);
        QVERIFY(::chmod(QFile::encodeName(native).constData(), 0666) == 0);
        QVERIFY(::chmod(QFile::encodeName(dir).constData(), 0555) == 0);
        const QString missing = QFileInfo(native).path() + QStringLiteral("\\other.ini");
        const int code = runUnprivileged([&] {
            int faults = 0;
            if (read(file, "a", "k") != QStringLiteral("v"))
                faults |= 1;
            if (WritePrivateProfileStringA("a", "k", "w", file))
                faults |= 2;
            if (read(file, "a", "k") != QStringLiteral("v"))
                faults |= 4;
            if (WritePrivateProfileStringA("a", "k", "w", missing))
                faults |= 8;
            if (read(missing, "a", "k", "d") != QStringLiteral("d"))
                faults |= 16;
            return faults;
        });
        ::chmod(QFile::encodeName(dir).constData(), 0755);
        if (code < 0)
            QSKIP("running as root and no unprivileged user (65534) could be taken on");
        QCOMPARE(code, 0);
        QCOMPARE(readBytes(native), QByteArray("[a]\nk=v\n"));
        QCOMPARE(QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{kName});
    }

    void stuckLockGivesUp() {
        QString native;
        const QString file = prepare("[a]\nk=v\n", &native);
        {
            const ForeignProfileLock other(file);
            QVERIFY(other.locked());
            QVERIFY(!WritePrivateProfileStringA("a", "k", "w", file));
            QCOMPARE(read(file, "a", "k"), QStringLiteral("v"));
        }
        QVERIFY(WritePrivateProfileStringA("a", "k", "w", file));
        QCOMPARE(readBytes(native), QByteArray("[a]\nk=w\n"));
    }

    // A batch tells whether its files were replaced; one that could not be leaves the file as it
    // was, and one that is discarded writes nothing, inner batches' writes included.
    void batchCommitReports() {
        QString native;
        const QString file = prepare("[a]\nk=v\n", &native);
        {
            const ForeignProfileLock other(file);
            QVERIFY(other.locked());
            ProfileWriteBatch batch;
            QVERIFY(WritePrivateProfileStringA("a", "k", "w", file));
            QVERIFY(!batch.commit());
            QVERIFY(batch.commit()); // already ended: nothing more to report
        }
        QCOMPARE(readBytes(native), QByteArray("[a]\nk=v\n"));
        QCOMPARE(read(file, "a", "k"), QStringLiteral("v"));
        {
            ProfileWriteBatch outer;
            QVERIFY(WritePrivateProfileStringA("a", "k", "x", file));
            {
                ProfileWriteBatch inner;
                QVERIFY(WritePrivateProfileStringA("b", "k", "y", file));
                inner.discard();
            }
            QVERIFY(!outer.commit());
        }
        QCOMPARE(readBytes(native), QByteArray("[a]\nk=v\n"));
        QCOMPARE(read(file, "b", "k"), QString());
        ProfileWriteBatch batch;
        QVERIFY(WritePrivateProfileStringA("a", "k", "z", file));
        QVERIFY(batch.commit());
        QCOMPARE(readBytes(native), QByteArray("[a]\nk=z\n"));
    }

    // While a file lock lives, other writers are kept out, and this process's own writes go
    // through it instead of waiting for it.
    void fileLockKeepsOtherWritersOut() {
        QString native;
        const QString file = prepare("[a]\nk=v\n", &native);
        const auto othersCanLock = [&] { return ForeignProfileLock(file).locked(); };
        {
            ProfileFileLock lock(file);
            QVERIFY(lock.locked());
            QVERIFY(!othersCanLock());
            {
                ProfileFileLock nested(file);
                QVERIFY(nested.locked());
            }
            QVERIFY(!othersCanLock()); // the inner scope does not release the outer one's lock
            // Were the writes to take the lock again, they would wait for it and give up.
            QVERIFY(WritePrivateProfileStringA("a", "k", "w", file));
            {
                ProfileWriteBatch batch;
                QVERIFY(ClearPrivateProfileFile(file));
                QVERIFY(WritePrivateProfileStringA("n", "k", "1", file));
                QVERIFY(batch.commit());
            }
        }
        QVERIFY(othersCanLock());
        QCOMPARE(readBytes(native), QByteArray("[n]\nk=1\n"));

        const ForeignProfileLock other(file);
        QVERIFY(other.locked());
        QVERIFY(!ProfileFileLock(file).locked());
    }

    // The writers' lock is a record lock on a lock file opened for writing: the only kind that NFS
    // offers, where every lock (flock's too) is a record lock. Another process holds it, either
    // through the same code or as a plain fcntl lock (as a writer on another machine would show on
    // NFS); a writer here waits for it, and gives up with the file untouched when it stays held.
    void lockHeldByAnotherProcess_data() {
        QTest::addColumn<QString>("kind"); // how the other process holds it
        QTest::addColumn<int>("holdMs");   // how long; -1 = until told to let go
        QTest::newRow("writers' lock, kept") << "profile" << -1;
        QTest::newRow("writers' lock, a moment") << "profile" << 300;
        QTest::newRow("record lock, kept") << "record" << -1;
        QTest::newRow("record lock, a moment") << "record" << 300;
    }
    void lockHeldByAnotherProcess() {
        QFETCH(QString, kind);
        QFETCH(int, holdMs);
        QString native;
        const QString file = prepare("[a]\nk=v\n", &native);
        QProcess holder;
        holder.start(QCoreApplication::applicationFilePath(),
                     {QStringLiteral("--hold-lock"), file, native, kind, QString::number(holdMs)});
        QVERIFY(holder.waitForStarted());
        QByteArray said;
        while (!said.contains('\n')) {
            QVERIFY2(holder.waitForReadyRead(20000), "the other process took no lock");
            said += holder.readAllStandardOutput();
        }
        QCOMPARE(said, QByteArray("held\n"));
        if (holdMs >= 0) {
            // Taken while the other still holds it, so this write waited for it.
            QVERIFY(WritePrivateProfileStringA("a", "k", "w", file));
            QCOMPARE(readBytes(native), QByteArray("[a]\nk=w\n"));
        } else {
            QVERIFY(!WritePrivateProfileStringA("a", "k", "w", file));
            QVERIFY(!ProfileFileLock(file).locked());
            QCOMPARE(readBytes(native), QByteArray("[a]\nk=v\n"));
            holder.closeWriteChannel();
        }
        QVERIFY(holder.waitForFinished(20000));
        QCOMPARE(holder.exitCode(), 0);
        QVERIFY(WritePrivateProfileStringA("a", "k", "x", file));
        QCOMPARE(readBytes(native), QByteArray("[a]\nk=x\n"));
    }

    // Whoever can open the lock file can hold the lock against every writer: a new file and its
    // lock file are the user's alone whatever the umask, and a lock file that is not the user's
    // own plain file is refused, and the write with it.
    void newFilesArePrivate_data() {
        QTest::addColumn<int>("umask");
        QTest::newRow("022") << 022;
        QTest::newRow("000") << 0;
        QTest::newRow("277") << 0277;
    }
    void newFilesArePrivate() {
        QFETCH(int, umask);
        QString native;
        const QString file = prepare(QByteArray(), &native);
        const mode_t before = ::umask(mode_t(umask));
        const bool written = WritePrivateProfileStringA("a", "k", "v", file);
        ::umask(before);
        QVERIFY(written);
        for (const QString& path : {native, lockFileOf(native)}) {
            struct stat st {};
            QCOMPARE(::lstat(QFile::encodeName(path).constData(), &st), 0);
            QVERIFY2(S_ISREG(st.st_mode), qPrintable(path));
            QCOMPARE(st.st_mode & 07777, mode_t(0600));
        }
    }

    void foreignLockFileRefused_data() {
        QTest::addColumn<QString>("what");
        QTest::newRow("another user's") << "other user";
        QTest::newRow("symbolic link") << "link";
        QTest::newRow("named pipe") << "pipe";
    }
    void foreignLockFileRefused() {
        QFETCH(QString, what);
        QString native;
        const QString file = prepare("[a]\nk=v\n", &native);
        const QByteArray lock = QFile::encodeName(lockFileOf(native));
        const QString elsewhere = QFileInfo(native).path() + QStringLiteral("/elsewhere");
        if (what == QLatin1String("other user")) {
            writeBytes(QFile::decodeName(lock), QByteArray());
            QCOMPARE(::chmod(lock.constData(), 0666), 0);
            if (::chown(lock.constData(), 65534, 65534) != 0)
                QSKIP("the lock file cannot be given to another user (65534) here");
        } else if (what == QLatin1String("link")) {
            QCOMPARE(::symlink(QFile::encodeName(elsewhere).constData(), lock.constData()), 0);
        } else {
            QCOMPARE(::mkfifo(lock.constData(), 0666), 0);
        }
        QVERIFY(!WritePrivateProfileStringA("a", "k", "w", file));
        QVERIFY(!ProfileFileLock(file).locked());
        QCOMPARE(readBytes(native), QByteArray("[a]\nk=v\n"));
        QVERIFY(!QFileInfo::exists(elsewhere));
        QCOMPARE(read(file, "a", "k"), QStringLiteral("v"));
    }

    void killedWriterLeavesWholeFile() {
        QString native;
        const QByteArray head("; keep me\n[Sentinel]\nx=1\n");
        const QString file = prepare(head, &native);
        const QRegularExpression valid(
            QStringLiteral("\\A; keep me\\n\\[Sentinel\\]\\nx=1\\n"
                           "(\\[S\\d\\]\\n(K\\d+=v\\d+-x{200}\\n)+)*\\z"));
        QVERIFY(valid.isValid());
        for (int round = 0; round < 60; ++round) {
            QProcess writer;
            writer.start(QCoreApplication::applicationFilePath(),
                         {QStringLiteral("--crash-writer"), file});
            QVERIFY(writer.waitForStarted());
            const int wanted = QRandomGenerator::global()->bounded(1, 8);
            int seen = 0;
            while (seen < wanted) {
                QVERIFY2(writer.waitForReadyRead(20000), "the writer stopped writing");
                seen += writer.readAllStandardOutput().count('\n');
            }
            writer.kill();
            QVERIFY(writer.waitForFinished(20000));
            const QByteArray content = readBytes(native);
            QVERIFY2(valid.match(QString::fromLatin1(content)).hasMatch(), content.left(400));
        }
        // A temp file of a killed writer is swept away by the next write.
        QVERIFY(WritePrivateProfileStringA("Sentinel", "x", "1", file));
        QCOMPARE(tempLeftovers(QFileInfo(native).path()), QStringList());
    }

    void concurrentWritersLoseNothing_data() {
        QTest::addColumn<bool>("withBatch");
        QTest::newRow("write by write") << false;
        QTest::newRow("one in a batch") << true;
    }
    void concurrentWritersLoseNothing() {
        QFETCH(bool, withBatch);
        QString native;
        const QString file = prepare("; shared\n[Shared]\n", &native);
        const int count = 60;
        QProcess first;
        QProcess second;
        first.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--key-writer"), file, QStringLiteral("A"),
                     QString::number(count),
                     withBatch ? QStringLiteral("B%1").arg(count - 1) : QString()});
        second.start(QCoreApplication::applicationFilePath(),
                     {QStringLiteral("--key-writer"), file, QStringLiteral("B"),
                      QString::number(count), QString()});
        QVERIFY(first.waitForFinished(60000));
        QVERIFY(second.waitForFinished(60000));
        QCOMPARE(first.exitCode(), 0);
        QCOMPARE(second.exitCode(), 0);
        for (const QString& prefix : {QStringLiteral("A"), QStringLiteral("B")}) {
            for (int i = 0; i < count; ++i) {
                QCOMPARE(read(file, "Shared", prefix + QString::number(i)),
                         QStringLiteral("%1-%2").arg(prefix).arg(i));
            }
            for (int i = 0; i < 10; ++i)
                QVERIFY(!read(file, prefix + QString::number(i), "Own").isEmpty());
        }
        QVERIFY(readBytes(native).startsWith("; shared\n[Shared]\n"));
    }
};

int main(int argc, char** argv) {
    if (argc >= 3 && qstrcmp(argv[1], "--crash-writer") == 0)
        return crashWriter(QString::fromLocal8Bit(argv[2]));
    if (argc >= 3 && qstrcmp(argv[1], "--rewrite-as-windows-1252") == 0)
        return rewriteAsWindows1252(QString::fromLocal8Bit(argv[2]));
    if (argc >= 6 && qstrcmp(argv[1], "--hold-lock") == 0)
        return lockHolder(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]),
                          QString::fromLocal8Bit(argv[4]), QByteArray(argv[5]).toInt());
    if (argc >= 6 && qstrcmp(argv[1], "--key-writer") == 0)
        return keyWriter(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]),
                         QByteArray(argv[4]).toInt(), QString::fromLocal8Bit(argv[5]));
    QCoreApplication app(argc, argv);
    TestProfile test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_profile.moc"
