// The LXQt and LXDE backend against a real X server with a stand-in desktop window, and a
// stand-in file manager on PATH that notes its arguments and stores the picture it is handed as
// the real one does (or, when told, stores nothing, as the real one does with no desktop up).

#include "platform/wallpaper/PcmanfmWallpaperBackend.h"
#include "platform/wallpaper/UserWallpaperRecord.h"
#include "tests/support/xvfb/XvfbServer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <future>
#include <thread>
#include <utility>

using namespace platform;
using namespace testsupport;

namespace {

struct Flavour {
    PcmanfmDesktop desktop;
    QString program;
    QString settings; // below $XDG_CONFIG_HOME
    QString section;
    QString pictureKey;
    QString modeKey;
};

Flavour flavour(const QString& name) {
    if (name == QLatin1String("lxqt"))
        return {PcmanfmDesktop::Lxqt,
                QStringLiteral("pcmanfm-qt"),
                QStringLiteral("pcmanfm-qt/lxqt/settings.conf"),
                QStringLiteral("Desktop"),
                QStringLiteral("Wallpaper"),
                QStringLiteral("WallpaperMode")};
    return {PcmanfmDesktop::Lxde,
            QStringLiteral("pcmanfm"),
            QStringLiteral("pcmanfm/LXDE/desktop-items-0.conf"),
            QStringLiteral("*"),
            QStringLiteral("wallpaper"),
            QStringLiteral("wallpaper_mode")};
}

} // namespace

class TestPcmanfmWallpaper : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void profileOnTheCommandLine_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("profile");
        QTest::newRow("--profile=")
            << QStringList{"pcmanfm-qt", "--profile=lxqt", "--desktop"} << "lxqt";
        QTest::newRow("--profile NAME")
            << QStringList{"pcmanfm", "--desktop", "--profile", "LXDE"} << "LXDE";
        QTest::newRow("-p NAME") << QStringList{"pcmanfm", "-p", "LXDE"} << "LXDE";
        QTest::newRow("-pNAME") << QStringList{"pcmanfm", "-pLXDE"} << "LXDE";
        QTest::newRow("none") << QStringList{"pcmanfm-qt", "--desktop"} << "";
        QTest::newRow("a file named like one") << QStringList{"pcmanfm", "--", "--profile=x"} << "";
    }
    void profileOnTheCommandLine() {
        QFETCH(QStringList, arguments);
        QFETCH(QString, profile);
        QCOMPARE(pcmanfmProfileFrom(arguments), profile);
    }

    void init() {
        QVERIFY(m_dir.isValid());
        QVERIFY(QDir().mkpath(m_dir.filePath(QStringLiteral("bin"))));
        QString error;
        QVERIFY2(m_server.start(QSize(320, 200), &error), qPrintable(error));
        m_server.exportDisplay();
        m_path = qgetenv("PATH");
        qputenv("PATH", QFile::encodeName(m_dir.filePath(QStringLiteral("bin"))) + ':' + m_path);
    }
    void cleanup() {
        qputenv("PATH", m_path);
        m_server.stop();
        UserWallpaperRecord(QStringLiteral("lxqt")).remove();
        UserWallpaperRecord(QStringLiteral("lxde")).remove();
    }

    // A picture of ours goes to the running desktop through the file manager, the user's way of
    // showing pictures kept; the restore hands the user's picture and mode back; nothing of ours
    // is left in the settings.
    void showsOursAndGivesTheUsersBack_data() {
        QTest::addColumn<QString>("desktop");
        QTest::addColumn<QString>("usersMode");
        QTest::addColumn<QString>("oursMode");     // what goes with ours; "" for none
        QTest::addColumn<QString>("restoredMode"); // what goes with the user's; "" for none
        QTest::newRow("LXQt, stretched") << "lxqt"
                                         << "stretch"
                                         << ""
                                         << "stretch";
        QTest::newRow("LXQt, zoomed") << "lxqt"
                                      << "zoom"
                                      << ""
                                      << "";
        QTest::newRow("LXQt, first run (none)") << "lxqt"
                                                << "none"
                                                << "stretch"
                                                << "";
        QTest::newRow("LXDE, cropped") << "lxde"
                                       << "crop"
                                       << ""
                                       << "crop";
        QTest::newRow("LXDE, colour only") << "lxde"
                                           << "color"
                                           << "crop"
                                           << "color";
    }
    void showsOursAndGivesTheUsersBack() {
        QFETCH(QString, desktop);
        QFETCH(QString, usersMode);
        QFETCH(QString, oursMode);
        QFETCH(QString, restoredMode);
        const Flavour f = flavour(desktop);
        writeStandIn(f, true);
        mapDesktop(f);
        const QString users = picture(QStringLiteral("users.png"));
        writeSettings(f, users, usersMode);

        auto backend = createPcmanfmWallpaperBackend(f.desktop);
        QCOMPARE(backend->name(), desktop);
        QVERIFY(backend->setWallpaper(picture(QStringLiteral("ours.bmp")), 0));
        QStringList calls = takeCalls();
        QCOMPARE(calls.size(), 1);
        QString expected = QStringLiteral("--profile=%1 --set-wallpaper=")
                               .arg(desktop == QLatin1String("lxqt") ? "lxqt" : "LXDE");
        QVERIFY2(calls.first().startsWith(expected), qPrintable(calls.first()));
        QCOMPARE(calls.first().endsWith(QStringLiteral(" --wallpaper-mode=") + oursMode),
                 !oursMode.isEmpty());
        const QString shown = stored(f);
        QVERIFY(isOwnWallpaperFile(shown));
        QVERIFY(UserWallpaperRecord(desktop).exists());

        QVERIFY(backend->setWallpaper(QString(), 0));
        calls = takeCalls();
        QCOMPARE(calls.size(), 1);
        expected += users;
        if (!restoredMode.isEmpty())
            expected += QStringLiteral(" --wallpaper-mode=") + restoredMode;
        QCOMPARE(calls.first(), expected);
        QCOMPARE(stored(f), users);
        QVERIFY(!UserWallpaperRecord(desktop).exists());
    }

    // No desktop of the file manager's up (none, or another program's): nothing would show the
    // picture, so nothing is run and the change fails. The same when the file manager reports
    // success but the desktop never takes the picture.
    void failsWhereNothingShowsIt_data() {
        QTest::addColumn<QString>("desktopWindowOf"); // "": no desktop window
        QTest::addColumn<bool>("standInStores");
        QTest::newRow("no desktop window") << "" << true;
        QTest::newRow("another program's desktop") << "caja" << true;
        QTest::newRow("the desktop does not take it") << "pcmanfm-qt" << false;
    }
    void failsWhereNothingShowsIt() {
        QFETCH(QString, desktopWindowOf);
        QFETCH(bool, standInStores);
        const Flavour f = flavour(QStringLiteral("lxqt"));
        writeStandIn(f, standInStores);
        if (!desktopWindowOf.isEmpty())
            QVERIFY(xroot::mapDesktopWindow(m_server.displayName(), QRect(0, 0, 320, 200),
                                            desktopWindowOf.toLatin1()) != 0);
        const QString users = picture(QStringLiteral("users.png"));
        writeSettings(f, users, QStringLiteral("stretch"));
        auto backend = createPcmanfmWallpaperBackend(f.desktop);
        if (desktopWindowOf != QLatin1String("pcmanfm-qt"))
            QTest::ignoreMessage(QtWarningMsg,
                                 QRegularExpression(QStringLiteral("no desktop of pcmanfm-qt")));
        QVERIFY(!backend->setWallpaper(picture(QStringLiteral("ours.bmp")), 0));
        QCOMPARE(takeCalls().size(), standInStores ? 0 : 1);
        QCOMPARE(stored(f), users);
    }

    // A running pcmanfm listens on a socket of its display: the request goes there as the lines
    // its own command line writes (the caller's folder, the screen, the arguments), and no
    // program is started. A line break of a line's own would read as more lines there, so such
    // a request goes by the command's argument list.
    void lxdeTakesRequestsOnItsSocket_data() {
        QTest::addColumn<QString>("folder"); // the caller's current folder, below the test's
        QTest::addColumn<bool>("bySocket");
        QTest::newRow("plain folder") << "run" << true;
        QTest::newRow("a line break in the folder's name")
            << "run\n--wallpaper-mode\ncolor" << false;
    }
    void lxdeTakesRequestsOnItsSocket() {
        QFETCH(QString, folder);
        QFETCH(bool, bySocket);
        const Flavour f = flavour(QStringLiteral("lxde"));
        writeStandIn(f, true);
        mapDesktop(f);
        writeSettings(f, picture(QStringLiteral("users.png")), QStringLiteral("crop"));
        const QString settings =
            qEnvironmentVariable("XDG_CONFIG_HOME") + QLatin1Char('/') + f.settings;
        const QString socketPath = qEnvironmentVariable("XDG_RUNTIME_DIR") +
                                   QStringLiteral("/pcmanfm-socket-") +
                                   m_server.displayName().replace(QLatin1Char(':'), '-');
        QVERIFY(QDir().mkpath(QFileInfo(socketPath).path()));
        QLocalServer::removeServer(socketPath);
        const QString caller = m_dir.filePath(folder);
        QVERIFY(QDir().mkpath(caller));
        const QString before = QDir::currentPath();
        QVERIFY(QDir::setCurrent(caller));
        const auto back = qScopeGuard([&] { QDir::setCurrent(before); });
        // The backend waits for the settings to name the picture, so the instance answers on a
        // thread of its own: it reads one request and stores the picture as pcmanfm does.
        std::promise<bool> listening;
        QStringList request;
        std::thread instance([&] {
            QLocalServer server;
            listening.set_value(server.listen(socketPath));
            if (!server.waitForNewConnection(20000))
                return;
            QLocalSocket* client = server.nextPendingConnection();
            QByteArray bytes;
            while (client->state() == QLocalSocket::ConnectedState &&
                   client->waitForReadyRead(5000))
                bytes += client->readAll();
            bytes += client->readAll();
            request = QString::fromUtf8(bytes).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
            QFile file(settings);
            if (request.size() >= 4 && file.open(QIODevice::WriteOnly | QIODevice::Truncate))
                file.write("[*]\nwallpaper=" + request.at(3).toUtf8() + "\nwallpaper_mode=crop\n");
        });
        // Whatever the outcome, the instance is let go (a connection that nobody made is made;
        // after one was made, connecting fails at once) before its thread is joined.
        bool released = false;
        const auto release = [&] {
            if (std::exchange(released, true))
                return;
            QLocalSocket wake;
            wake.connectToServer(socketPath);
            wake.waitForConnected(5000);
            wake.disconnectFromServer();
            instance.join();
        };
        const auto releaseOnFailure = qScopeGuard(release);
        QVERIFY(listening.get_future().get());
        const bool shown = createPcmanfmWallpaperBackend(f.desktop)->setWallpaper(
            picture(QStringLiteral("ours.bmp")), 0);
        release();
        QVERIFY(shown);
        const QString staged = stored(f);
        QVERIFY(isOwnWallpaperFile(staged));
        if (bySocket) {
            QCOMPARE(request, (QStringList{caller, QStringLiteral("0"),
                                           QStringLiteral("--set-wallpaper"), staged}));
            QVERIFY(takeCalls().isEmpty());
        } else {
            QVERIFY(request.isEmpty());
            QCOMPARE(takeCalls().size(), 1);
        }
    }

private:
    // The stand-in: notes its arguments; when `stores`, writes the picture and mode it was
    // handed into the profile's settings as the real one does.
    void writeStandIn(const Flavour& f, bool stores) {
        QFile script(m_dir.filePath(QStringLiteral("bin/") + f.program));
        QVERIFY(script.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QByteArray text = "#!/bin/sh\n"
                          "echo \"$*\" >> \"" +
                          QFile::encodeName(callLog()) + "\"\n";
        if (stores) {
            text += "file=\"$XDG_CONFIG_HOME/" + f.settings.toUtf8() +
                    "\"\n"
                    "picture=$(sed -n 's/^" +
                    f.pictureKey.toUtf8() +
                    "=//p' \"$file\")\n"
                    "mode=$(sed -n 's/^" +
                    f.modeKey.toUtf8() +
                    "=//p' \"$file\")\n"
                    "for a in \"$@\"; do case \"$a\" in\n"
                    "  --set-wallpaper=*) picture=${a#--set-wallpaper=};;\n"
                    "  --wallpaper-mode=*) mode=${a#--wallpaper-mode=};;\n"
                    "esac; done\n"
                    "printf '[" +
                    f.section.toUtf8() + "]\\n" + f.pictureKey.toUtf8() + "=%s\\n" +
                    f.modeKey.toUtf8() + "=%s\\n' \"$picture\" \"$mode\" > \"$file\"\n";
        }
        script.write(text);
        script.close();
        QVERIFY(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }

    void mapDesktop(const Flavour& f) {
        QVERIFY(xroot::mapDesktopWindow(m_server.displayName(), QRect(0, 0, 320, 200),
                                        f.program.toLatin1()) != 0);
    }

    void writeSettings(const Flavour& f, const QString& picture, const QString& mode) {
        const QString path =
            qEnvironmentVariable("XDG_CONFIG_HOME") + QLatin1Char('/') + f.settings;
        QVERIFY(QDir().mkpath(QFileInfo(path).path()));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QStringLiteral("[%1]\n%2=%3\n%4=%5\n")
                       .arg(f.section, f.pictureKey, picture, f.modeKey, mode)
                       .toUtf8());
    }

    QString stored(const Flavour& f) const {
        QFile file(qEnvironmentVariable("XDG_CONFIG_HOME") + QLatin1Char('/') + f.settings);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        for (const QByteArray& line : file.readAll().split('\n')) {
            if (line.startsWith(f.pictureKey.toUtf8() + '='))
                return QString::fromUtf8(line.mid(f.pictureKey.size() + 1));
        }
        return {};
    }

    QString picture(const QString& name) const {
        const QString path = m_dir.filePath(name);
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.write("BM");
        return path;
    }

    QString callLog() const { return m_dir.filePath(QStringLiteral("calls")); }
    QStringList takeCalls() {
        QFile file(callLog());
        QStringList calls;
        if (file.open(QIODevice::ReadOnly))
            calls = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        file.remove();
        return calls;
    }

    QTemporaryDir m_dir;
    XvfbServer m_server;
    QByteArray m_path;
};

QTEST_GUILESS_MAIN(TestPcmanfmWallpaper)
#include "tst_pcmanfm_wallpaper.moc"
