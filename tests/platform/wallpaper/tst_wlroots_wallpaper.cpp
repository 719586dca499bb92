// The wlroots backend with a stand-in swaybg on PATH that notes how it was started and runs until
// it is stopped; the sway backend's commands, and its restore against a stand-in of sway's IPC.

#include "platform/wallpaper/SwayWallpaperBackend.h"
#include "platform/wallpaper/UserWallpaperRecord.h"
#include "platform/wallpaper/WlrootsWallpaperBackend.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace platform;

namespace {

// sway's IPC as far as the backend uses it: every request answered at once, version or success,
// and the commands kept.
class SwayIpcStandIn {
public:
    explicit SwayIpcStandIn(const QString& path) : m_path(path) {
        m_listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray name = QFile::encodeName(path);
        std::memcpy(address.sun_path, name.constData(),
                    std::min(size_t(name.size()), sizeof address.sun_path - 1));
        if (::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(m_listener, 4) != 0)
            return;
        m_thread = std::thread([this] { serve(); });
    }
    ~SwayIpcStandIn() {
        ::shutdown(m_listener, SHUT_RDWR);
        ::close(m_listener);
        if (m_thread.joinable())
            m_thread.join();
    }
    QStringList commands() {
        const std::lock_guard lock(m_mutex);
        return m_commands;
    }
    int connections() const { return m_connections; }
    // Ends the connection in use, as sway does when it reloads or ends.
    void drop() { ::shutdown(m_client, SHUT_RDWR); }

private:
    static bool readAll(int fd, char* into, size_t size) {
        while (size > 0) {
            const ssize_t n = ::read(fd, into, size);
            if (n <= 0)
                return false;
            into += n;
            size -= size_t(n);
        }
        return true;
    }
    void serve() {
        for (;;) {
            const int client = ::accept(m_listener, nullptr, nullptr);
            if (client < 0)
                return;
            m_client = client;
            ++m_connections;
            char header[14];
            while (readAll(client, header, sizeof header)) {
                quint32 sizeAndType[2];
                std::memcpy(sizeAndType, header + 6, sizeof sizeAndType);
                QByteArray payload(qsizetype{sizeAndType[0]}, '\0');
                if (!readAll(client, payload.data(), size_t(payload.size())))
                    break;
                QByteArray reply =
                    sizeAndType[1] == 0 ? "[{\"success\":true}]" : "{\"human_readable\":\"1.7\"}";
                if (sizeAndType[1] == 0) {
                    const std::lock_guard lock(m_mutex);
                    m_commands.append(QString::fromUtf8(payload));
                }
                const quint32 replyHeader[2] = {quint32(reply.size()), sizeAndType[1]};
                reply.prepend(reinterpret_cast<const char*>(replyHeader), sizeof replyHeader);
                reply.prepend("i3-ipc");
                if (::write(client, reply.constData(), size_t(reply.size())) != reply.size())
                    break;
            }
            ::close(client);
        }
    }

    QString m_path;
    int m_listener = -1;
    std::thread m_thread;
    std::mutex m_mutex;
    QStringList m_commands;
    std::atomic<int> m_client = -1;
    std::atomic<int> m_connections = 0;
};

struct Started {
    QString pid;
    QString arguments;
};

bool running(const QString& pid) {
    return QFileInfo::exists(QStringLiteral("/proc/") + pid);
}

} // namespace

class TestWlrootsWallpaper : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QString log() const { return m_dir.filePath(QStringLiteral("started")); }
    QList<Started> started() const {
        QList<Started> all;
        QFile f(log());
        if (!f.open(QIODevice::ReadOnly))
            return all;
        for (const QByteArray& line : f.readAll().split('\n')) {
            const qsizetype blank = line.indexOf(' ');
            if (blank > 0)
                all.append(
                    {QString::fromUtf8(line.left(blank)), QString::fromUtf8(line.mid(blank + 1))});
        }
        return all;
    }
    QString picture(const QString& name) const {
        const QString path = m_dir.filePath(name);
        QFile f(path);
        if (f.open(QIODevice::WriteOnly))
            f.write("BM");
        return path;
    }

private Q_SLOTS:
    // sway reads a background's path as a word of its commands, with its variables, and then as
    // a shell word: every path and output name goes out in a form that comes back unchanged (the
    // real sway reads them back in tst_desktop_sway-commands), and what no form brings back is
    // refused.
    void swayCommandQuotesForSway_data() {
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("picture");
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("fallback");
        QTest::addColumn<QString>("command");
        QTest::newRow("picture")
            << "*"
            << "/home/u/.local/share/ondrelle/shown/shown-3.bmp"
            << "fill"
            << ""
            << "output * bg \"'/home/u/.local/share/ondrelle/shown/shown-3.bmp'\" fill";
        QTest::newRow("colour") << "*"
                                << "#203040"
                                << "solid_color"
                                << ""
                                << "output * bg #203040 solid_color";
        QTest::newRow("blanks, letters beyond ASCII")
            << "*"
            << "/home/u/Imágenes/playa  del año.jpg"
            << "fit"
            << ""
            << "output * bg \"'/home/u/Imágenes/playa'\\ \\ 'del'\\ 'año.jpg'\" fit";
        QTest::newRow("quotes") << "*"
                                << "/tmp/it's \"here\".png"
                                << "fill"
                                << ""
                                << "output * bg \"'/tmp/it'\\''s'\\ \\\"'here'\\\"'.png'\" fill";
        QTest::newRow("backslashes") << "*"
                                     << "/tmp/a\\b\\"
                                     << "fill"
                                     << ""
                                     << "output * bg \"'/tmp/a\\b\\'\" fill";
        QTest::newRow("what a shell or sway expands")
            << "*"
            << "/tmp/$(touch x)`id`$HOME*.png"
            << "fill"
            << ""
            << "output * bg \"'/tmp/'\\$'(touch'\\ 'x)`id`'\\$'HOME*.png'\" fill";
        QTest::newRow("next commands") << "*"
                                       << "/tmp/a.png;exec x,kill"
                                       << "fill"
                                       << ""
                                       << "output * bg \"'/tmp/a.png;exec'\\ 'x,kill'\" fill";
        QTest::newRow("tab") << "*"
                             << "/tmp/a\tb.png"
                             << "tile"
                             << ""
                             << "output * bg \"'/tmp/a\tb.png'\" tile";
        QTest::newRow("output by identifier")
            << "Some Make Model Serial"
            << "/tmp/a.png"
            << "center"
            << "#102030"
            << "output \"Some Make Model Serial\" bg \"'/tmp/a.png'\" center #102030";
        QTest::newRow("output with a double quote")
            << "Make \"Model\" 1"
            << "#203040"
            << "solid_color"
            << ""
            << "output 'Make \"Model\" 1' bg #203040 solid_color";
        QTest::newRow("output with both quotes") << "Make's \"Model\""
                                                 << "#203040"
                                                 << "solid_color"
                                                 << ""
                                                 << "";
        QTest::newRow("output with a dollar") << "Make $x"
                                              << "#203040"
                                              << "solid_color"
                                              << ""
                                              << "";
        QTest::newRow("line break") << "*"
                                    << "/tmp/a\nb.png"
                                    << "fill"
                                    << ""
                                    << "";
        QTest::newRow("relative") << "*"
                                  << "a.png"
                                  << "fill"
                                  << ""
                                  << "";
        QTest::newRow("not a colour") << "*"
                                      << "red; exec x"
                                      << "solid_color"
                                      << ""
                                      << "";
        QTest::newRow("mode") << "*"
                              << "/tmp/a.png"
                              << "fill; exec x"
                              << ""
                              << "";
        QTest::newRow("fallback") << "*"
                                  << "/tmp/a.png"
                                  << "fill"
                                  << "#1020; exec x"
                                  << "";
    }
    void swayCommandQuotesForSway() {
        QFETCH(QString, output);
        QFETCH(QString, picture);
        QFETCH(QString, mode);
        QFETCH(QString, fallback);
        QFETCH(QString, command);
        QCOMPARE(swayBackgroundCommand(output, picture, mode, fallback), command);
    }

    void initTestCase() {
        QVERIFY(m_dir.isValid());
        QDir().mkpath(m_dir.filePath(QStringLiteral("bin")));
        const QString swaybg = m_dir.filePath(QStringLiteral("bin/swaybg"));
        QFile script(swaybg);
        QVERIFY(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\n"
                     "echo \"$$ $*\" >> \"$SWAYBG_LOG\"\n"
                     "[ -n \"$SWAYBG_FAILS\" ] && exit 1\n"
                     "exec sleep 120\n");
        script.close();
        QVERIFY(script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                      QFileDevice::ExeOwner));
        qputenv("SWAYBG_LOG", QFile::encodeName(log()));
        qputenv("PATH",
                QFile::encodeName(m_dir.filePath(QStringLiteral("bin"))) + ':' + qgetenv("PATH"));
    }

    void init() { QFile::remove(log()); }

    // A swaybg that ends at once has shown nothing: that is a failure, not a success.
    void swaybgEndingAtOnceFails() {
        qputenv("SWAYBG_FAILS", "1");
        const auto restore = qScopeGuard([] { qunsetenv("SWAYBG_FAILS"); });
        auto backend = createWlrootsWallpaperBackend();
        QVERIFY(!backend->setWallpaper(picture(QStringLiteral("unshown.bmp")), 0));
        QCOMPARE(started().size(), 1);
    }

    void newPictureReplacesTheOldWithoutAGap() {
        auto backend = createWlrootsWallpaperBackend();
        QCOMPARE(backend->name(), QStringLiteral("wlroots"));
        const QString first = picture(QStringLiteral("first picture.bmp"));
        QVERIFY(backend->setWallpaper(first, 0));
        QTRY_COMPARE(started().size(), 1);
        QCOMPARE(started().at(0).arguments, QStringLiteral("-m fill -i ") + first);

        const QString second = picture(QStringLiteral("second.bmp"));
        QVERIFY(backend->setWallpaper(second, 0));
        QTRY_COMPARE(started().size(), 2);
        // The new one is up before the old one goes; then only the new one is left.
        QVERIFY(running(started().at(0).pid));
        QCOMPARE(started().at(1).arguments, QStringLiteral("-m fill -i ") + second);
        QTRY_VERIFY(!running(started().at(0).pid));
        QVERIFY(running(started().at(1).pid));

        // The user's own background again: ours ends.
        QVERIFY(backend->setWallpaper(QString(), 0));
        QVERIFY(!running(started().at(1).pid));
    }

    void endingTheBackendEndsItsSwaybg() {
        {
            auto backend = createWlrootsWallpaperBackend();
            QVERIFY(backend->setWallpaper(picture(QStringLiteral("a.bmp")), 0));
            QTRY_COMPARE(started().size(), 1);
        }
        QVERIFY(!running(started().at(0).pid));
    }

    // An output whose background no command can bring back: the restore fails, changes nothing
    // and keeps the record for a later one, instead of taking the user for one without a
    // background.
    void swaySettingThatCannotBeWrittenStaysRecorded() {
        const QString socket = m_dir.filePath(QStringLiteral("sway-ipc.sock"));
        SwayIpcStandIn sway(socket);
        const QString unwritable = QStringLiteral("Make's \"Model\"");
        UserWallpaperRecord record(QStringLiteral("sway"));
        QVERIFY(record.replace(QJsonObject{
            {QStringLiteral("setting"),
             QJsonObject{{unwritable, QJsonObject{{QStringLiteral("output"), unwritable},
                                                  {QStringLiteral("picture"), "#203040"},
                                                  {QStringLiteral("mode"), "solid_color"}}}}},
            {QStringLiteral("pictures"), QJsonArray{"#203040"}}}));
        // sway's own swaybg, showing one of ours.
        const QString ours = stagedWallpaperFolder() + QStringLiteral("/7/shown-7.bmp");
        QProcess swaybg;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("SWAYSOCK"), socket);
        swaybg.setProcessEnvironment(env);
        swaybg.start(QStringLiteral("bash"),
                     {QStringLiteral("-c"), QStringLiteral("exec -a swaybg bash -s - \"$@\""),
                      QStringLiteral("bash"), QStringLiteral("-o"), QStringLiteral("*"),
                      QStringLiteral("-i"), ours, QStringLiteral("-m"), QStringLiteral("fill")});
        QVERIFY(swaybg.waitForStarted());
        const auto end = qScopeGuard([&] {
            swaybg.kill();
            swaybg.waitForFinished();
        });
        const auto commandLine = [&] {
            QFile file(QStringLiteral("/proc/%1/cmdline").arg(swaybg.processId()));
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        };
        QTRY_VERIFY(commandLine().startsWith("swaybg"));

        auto backend = createSwayWallpaperBackend(socket);
        QVERIFY(backend != nullptr);
        QVERIFY(!backend->setWallpaper(QString(), 0));
        QVERIFY(record.exists());
        QCOMPARE(sway.commands(), QStringList());
        QCOMPARE(swaybg.state(), QProcess::Running);
    }

    // One connection to sway serves every change, and a new one is opened when sway has ended it.
    void swayConnectionIsKeptAndOpenedAgain() {
        const QString socket = m_dir.filePath(QStringLiteral("kept-ipc.sock"));
        SwayIpcStandIn sway(socket);
        auto backend = createSwayWallpaperBackend(socket);
        QVERIFY(backend != nullptr);
        const QString first = picture(QStringLiteral("kept 1.bmp"));
        const QString second = picture(QStringLiteral("kept 2.bmp"));
        for (const QString& shown : {first, second, first})
            QVERIFY(backend->setWallpaper(shown, 0));
        QCOMPARE(sway.commands().size(), 3);
        QCOMPARE(sway.connections(), 1);

        sway.drop();
        QVERIFY(backend->setWallpaper(second, 0));
        QCOMPARE(sway.commands().size(), 4);
        QCOMPARE(sway.connections(), 2);
        QVERIFY(backend->setWallpaper(QString(), 0));
    }

    void missingPictureOrSwaybgChangesNothing() {
        auto backend = createWlrootsWallpaperBackend();
        QVERIFY(!backend->setWallpaper(m_dir.filePath(QStringLiteral("absent.bmp")), 0));
        const QByteArray path = qgetenv("PATH");
        qputenv("PATH", "/nonexistent");
        const bool shown = backend->setWallpaper(picture(QStringLiteral("b.bmp")), 0);
        qputenv("PATH", path);
        QVERIFY(!shown);
        QCOMPARE(started().size(), 0);
    }
};

QTEST_GUILESS_MAIN(TestWlrootsWallpaper)
#include "tst_wlroots_wallpaper.moc"
