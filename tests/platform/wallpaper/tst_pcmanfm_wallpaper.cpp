// The LXQt and LXDE backend against a real X server with a stand-in desktop window, and a
// stand-in file manager on PATH that notes its arguments and stores the picture it is handed as
// the real one does (or, when told, stores nothing, as the real one does with no desktop up).

#include "platform/wallpaper/PcmanfmFormats.h"
#include "platform/wallpaper/PcmanfmWallpaperBackend.h"
#include "platform/wallpaper/UserWallpaperRecord.h"
#include "tests/support/xvfb/XvfbServer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>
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

    // A colour-only LXQt user (pcmanfm-qt's "none", whatever picture it names): ours is shown
    // stretched, and the restore hands back the colour-only mode with the user's picture. A
    // desktop that never stored the mode ours went with (its stored mode is still the user's)
    // gets the picture alone, as its own command line leaves it. With no picture of the user's
    // to name the restore fails and the record stays.
    void lxqtColourOnlyUserGetsTheColourBack_data() {
        QTest::addColumn<QString>("usersPicture"); // "" for none
        QTest::addColumn<QString>("usersMode");
        QTest::addColumn<bool>("storesMode"); // whether the desktop stores a mode handed to it
        QTest::addColumn<QString>("call");    // the restore's; "" for none
        QTest::addColumn<bool>("restored");
        QTest::newRow("a picture kept, none")
            << "users.png"
            << "none" << true << "--profile=lxqt --set-wallpaper=%1 --wallpaper-mode=color" << true;
        QTest::newRow("a picture kept, no mode")
            << "users.png"
            << "" << true << "--profile=lxqt --set-wallpaper=%1 --wallpaper-mode=color" << true;
        QTest::newRow("first run: no picture")
            << ""
            << "none" << true << "--profile=lxqt --wallpaper-mode=color" << false;
        QTest::newRow("a desktop that keeps modes to its windows")
            << "users.png"
            << "none" << false << "--profile=lxqt --set-wallpaper=%1" << true;
        QTest::newRow("a desktop that keeps modes to its windows, no picture")
            << ""
            << "none" << false << "" << false;
    }
    void lxqtColourOnlyUserGetsTheColourBack() {
        QFETCH(QString, usersPicture);
        QFETCH(QString, usersMode);
        QFETCH(bool, storesMode);
        QFETCH(QString, call);
        QFETCH(bool, restored);
        const Flavour f = flavour(QStringLiteral("lxqt"));
        writeStandIn(f, true, storesMode);
        mapDesktop(f);
        const QString users = usersPicture.isEmpty() ? QString() : picture(usersPicture);
        writeSettings(f, users, usersMode);
        auto backend = createPcmanfmWallpaperBackend(f.desktop);
        QVERIFY(backend->setWallpaper(picture(QStringLiteral("ours.bmp")), 0));
        QVERIFY2(takeCalls().value(0).endsWith(QStringLiteral(" --wallpaper-mode=stretch")),
                 "ours is shown in a mode that shows pictures");
        if (!restored)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("pcmanfm-qt")));
        QCOMPARE(backend->setWallpaper(QString(), 0), restored);
        QCOMPARE(takeCalls(), call.isEmpty() ? QStringList() : QStringList{call.arg(users)});
        QCOMPARE(UserWallpaperRecord(QStringLiteral("lxqt")).exists(), !restored);
    }

    // With no desktop up, the restore writes the user's picture into pcmanfm-qt's file as its
    // own Qt 5 settings code writes it (a letter past ASCII as a \x escape, which Qt 5 reads back
    // unchanged, where Qt 6 would write raw UTF-8), leaves out a key the user never had, and
    // keeps every other byte of the file.
    void lxqtRestoreWithoutTheDesktopWritesAsPcmanfmQtReads() {
        const Flavour f = flavour(QStringLiteral("lxqt"));
        const QString users = m_dir.filePath(QString::fromUtf8("Im\xc3\xa1genes/playa, d\xc3\xad"
                                                               "a 1.png"));
        QVERIFY(QDir().mkpath(QFileInfo(users).path()));
        this->picture(QString::fromUtf8("Im\xc3\xa1genes/playa, d\xc3\xad"
                                        "a 1.png"));
        const QString ours = stageWallpaperFile(picture(QStringLiteral("ours.bmp")));
        QVERIFY(isOwnWallpaperFile(ours));
        QJsonObject setting{{QStringLiteral("Wallpaper"), users},
                            {QStringLiteral("WallpaperMode"), QString()}};
        QVERIFY(UserWallpaperRecord(QStringLiteral("lxqt"))
                    .saveIfAbsent(QJsonObject{{QStringLiteral("setting"), setting},
                                              {QStringLiteral("pictures"), QJsonArray{users}}}));
        const QString path =
            qEnvironmentVariable("XDG_CONFIG_HOME") + QLatin1Char('/') + f.settings;
        QVERIFY(QDir().mkpath(QFileInfo(path).path()));
        const QByteArray head = "[Behavior]\nQuickExec=true\n\n[Desktop]\nBgColor=#102030\n";
        const QByteArray tail = "Font=\"Sans,10\"\n\n[System]\nTerminal=caf\\xe9 --x\n";
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(head + "Wallpaper=" + QFile::encodeName(ours) + '\n' + tail);
        file.close();

        QVERIFY(createPcmanfmWallpaperBackend(f.desktop)->setWallpaper(QString(), 0));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), head + "Wallpaper=\"" + QFile::encodeName(m_dir.path()) +
                                     "/Im\\xe1genes/playa, d\\xed\\x61 1.png\"\n" + tail);
        QVERIFY(!UserWallpaperRecord(QStringLiteral("lxqt")).exists());
    }

    // With no desktop up, the LXDE restore writes the user's picture as GLib escapes key-file
    // values, which is how pcmanfm reads them when it starts (a backslash written as it is would
    // not read back), comments and the other keys kept.
    void lxdeRestoreWithoutTheDesktopWritesAsPcmanfmReads() {
        const Flavour f = flavour(QStringLiteral("lxde"));
        const QString name = QString::fromUtf8("Im\xc3\xa1genes \\ x/users.png");
        const QString users = m_dir.filePath(name);
        QVERIFY(QDir().mkpath(QFileInfo(users).path()));
        picture(name);
        const QString ours = stageWallpaperFile(picture(QStringLiteral("ours.bmp")));
        QVERIFY(isOwnWallpaperFile(ours));
        const QJsonObject setting{{QStringLiteral("wallpaper"), users},
                                  {QStringLiteral("wallpaper_mode"), QStringLiteral("fit")}};
        QVERIFY(UserWallpaperRecord(QStringLiteral("lxde"))
                    .saveIfAbsent(QJsonObject{{QStringLiteral("setting"), setting},
                                              {QStringLiteral("pictures"), QJsonArray{users}}}));
        const QString path =
            qEnvironmentVariable("XDG_CONFIG_HOME") + QLatin1Char('/') + f.settings;
        QVERIFY(QDir().mkpath(QFileInfo(path).path()));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("[*]\n# the user's note\nwallpaper=" + QFile::encodeName(ours) +
                   "\nwallpaper_mode=crop\ndesktop_bg=#102030\n");
        file.close();

        QVERIFY(createPcmanfmWallpaperBackend(f.desktop)->setWallpaper(QString(), 0));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray text = file.readAll();
        QVERIFY2(text.contains("\nwallpaper=" + QFile::encodeName(m_dir.path()) +
                               "/Im\xc3\xa1genes \\\\ x/users.png\n"),
                 text.constData());
        QVERIFY2(text.contains("\nwallpaper_mode=fit\n"), text.constData());
        QVERIFY2(text.contains("# the user's note\n") && text.contains("\ndesktop_bg=#102030\n"),
                 text.constData());
        QVERIFY(!UserWallpaperRecord(QStringLiteral("lxde")).exists());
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

    // Each line of a request to pcmanfm as its own client escapes it: pcmanfm ends itself on any
    // raw byte below a space, and every byte of a letter past ASCII is one, read as signed.
    void escapesEachLineAsPcmanfmsClient_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("line");
        QTest::newRow("plain path")
            << QByteArray("/home/ana/playa 1.jpg") << QByteArray("/home/ana/playa 1.jpg");
        QTest::newRow("letters past ASCII")
            << QByteArray("/home/ana/Im\xc3\xa1genes/T\xc3\xa9l\xc3\xa9")
            << QByteArray("/home/ana/Im\\303\\241genes/T\\303\\251l\\303\\251");
        QTest::newRow("backslash and quote") << QByteArray("a\\b\"c") << QByteArray("a\\\\b\\\"c");
        QTest::newRow("named controls")
            << QByteArray("\b\f\n\r\t\v") << QByteArray("\\b\\f\\n\\r\\t\\v");
        QTest::newRow("other controls")
            << QByteArray("\x01\x1b\x1f") << QByteArray("\\001\\033\\037");
        QTest::newRow("DEL and the top byte")
            << QByteArray("\x7f~\xff") << QByteArray("\\177~\\377");
        QTest::newRow("printable ASCII kept")
            << QByteArray(" !#$%&'()*+,-./09:;<=>?@AZ[]^_`az{|}~")
            << QByteArray(" !#$%&'()*+,-./09:;<=>?@AZ[]^_`az{|}~");
    }
    void escapesEachLineAsPcmanfmsClient() {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, line);
        QCOMPARE(pcmanfmEscapedLine(text), line);
    }

    // pcmanfm names its socket by the display's host and number, whatever screen follows, and
    // hands the request the screen the display name selects.
    void socketAndScreenOfADisplay_data() {
        QTest::addColumn<QString>("display");
        QTest::addColumn<QString>("socket"); // below /run/user/1
        QTest::addColumn<int>("screen");
        QTest::newRow(":0") << ":0"
                            << "pcmanfm-socket--0" << 0;
        QTest::newRow(":0.0") << ":0.0"
                              << "pcmanfm-socket--0" << 0;
        QTest::newRow(":12.1") << ":12.1"
                               << "pcmanfm-socket--12" << 1;
        QTest::newRow("host:10.0") << "localhost:10.0"
                                   << "pcmanfm-socket-localhost-10" << 0;
        QTest::newRow("no number") << ":x"
                                   << "pcmanfm-socket--0" << 0;
        QTest::newRow("no display") << "localhost"
                                    << "" << 0;
    }
    void socketAndScreenOfADisplay() {
        QFETCH(QString, display);
        QFETCH(QString, socket);
        QFETCH(int, screen);
        QCOMPARE(pcmanfmSocketPath(display, QStringLiteral("/run/user/1")),
                 socket.isEmpty() ? QString() : QStringLiteral("/run/user/1/") + socket);
        QCOMPARE(pcmanfmScreenOf(display), screen);
    }

    // pcmanfm-qt reads its settings with Qt 5, which reads a letter past ASCII back unchanged
    // only as a \x escape; separators and blanks at an end go inside quotes.
    void lxqtSettingsValueAsQt5WritesIt_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("value");
        QTest::newRow("plain path") << "/home/ana/playa.jpg" << QByteArray("/home/ana/playa.jpg");
        QTest::newRow("letter past ASCII") << QString::fromUtf8("/Im\xc3\xa1genes/playa.jpg")
                                           << QByteArray("/Im\\xe1genes/playa.jpg");
        QTest::newRow("hex digit after an escape") << QString::fromUtf8("/\xc3\xa1"
                                                                        "b1/\xc3\xa9g")
                                                   << QByteArray("/\\xe1\\x62\\x31/\\xe9g");
        QTest::newRow("outside the first plane")
            << QString::fromUtf8("/\xf0\x9f\x8c\x8a.png") << QByteArray("/\\xd83c\\xdf0a.png");
        QTest::newRow("backslash, quote, tab") << "/a\\b\"c\td" << QByteArray("/a\\\\b\\\"c\\td");
        QTest::newRow("separator") << "/a,b;c" << QByteArray("\"/a,b;c\"");
        QTest::newRow("blank at the end") << "/a " << QByteArray("\"/a \"");
        QTest::newRow("leading @") << "@x" << QByteArray("@@x");
    }
    void lxqtSettingsValueAsQt5WritesIt() {
        QFETCH(QString, text);
        QFETCH(QByteArray, value);
        QCOMPARE(pcmanfmQtSettingsValue(text), value);
        // And Qt's own reader, which reads Qt 5's escapes, gets the text back.
        QTemporaryDir dir;
        QFile file(dir.filePath(QStringLiteral("settings.conf")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("[Desktop]\nWallpaper=" + value + "\n");
        file.close();
        QCOMPARE(QSettings(file.fileName(), QSettings::IniFormat)
                     .value(QStringLiteral("Desktop/Wallpaper"))
                     .toString(),
                 text);
    }

    // A running pcmanfm listens on a socket of its display: the request goes there as the bytes
    // its own client writes (the caller's folder, the screen, the options, each line escaped),
    // and no program is started; a caller's folder or picture with letters past ASCII, a
    // backslash, a blank or a line break arrives as it is.
    void lxdeTakesRequestsOnItsSocket_data() {
        QTest::addColumn<QString>("folder"); // the caller's current folder, below the test's
        QTest::addColumn<QByteArray>("escapedFolder");
        QTest::addColumn<QString>("picture"); // below the test's folder
        QTest::addColumn<QByteArray>("escapedPicture");
        QTest::addColumn<QString>("screen"); // what DISPLAY names after the display number
        QTest::newRow("plain") << "run" << QByteArray("run") << "ours.bmp" << QByteArray("ours.bmp")
                               << "";
        QTest::newRow("letters past ASCII, backslash, blank, line break")
            << QString::fromUtf8("T\xc3\xa9l\xc3\xa9"
                                 "chargements\\x y\n--wallpaper-mode\ncolor")
            << QByteArray("T\\303\\251l\\303\\251chargements\\\\x y\\n--wallpaper-mode\\ncolor")
            << QString::fromUtf8("Im\xc3\xa1genes\\2/playa 1.bmp")
            << QByteArray("Im\\303\\241genes\\\\2/playa 1.bmp") << "";
        QTest::newRow("a screen in DISPLAY")
            << "run" << QByteArray("run") << "ours.bmp" << QByteArray("ours.bmp") << ".0";
    }
    void lxdeTakesRequestsOnItsSocket() {
        QFETCH(QString, folder);
        QFETCH(QByteArray, escapedFolder);
        QFETCH(QString, picture);
        QFETCH(QByteArray, escapedPicture);
        QFETCH(QString, screen);
        const Flavour f = flavour(QStringLiteral("lxde"));
        writeStandIn(f, true);
        mapDesktop(f);
        writeSettings(f, this->picture(QStringLiteral("users.png")), QStringLiteral("crop"));
        const QString settings =
            qEnvironmentVariable("XDG_CONFIG_HOME") + QLatin1Char('/') + f.settings;
        // pcmanfm's socket: the display's number only, whatever screen DISPLAY names.
        const QString socketPath = qEnvironmentVariable("XDG_RUNTIME_DIR") +
                                   QStringLiteral("/pcmanfm-socket-") +
                                   m_server.displayName().replace(QLatin1Char(':'), '-');
        const QByteArray display = qgetenv("DISPLAY");
        qputenv("DISPLAY", display + screen.toLatin1());
        const auto displayBack = qScopeGuard([&] { qputenv("DISPLAY", display); });
        QVERIFY(QDir().mkpath(QFileInfo(socketPath).path()));
        QLocalServer::removeServer(socketPath);
        const QByteArray testFolder = QFile::encodeName(m_dir.path());
        for (const char c : testFolder)
            QVERIFY2(c > ' ' && c < 0x7f && c != '\\', "the test's folder is plain ASCII");
        const QString caller = m_dir.filePath(folder);
        QVERIFY(QDir().mkpath(caller));
        const QString shown = m_dir.filePath(picture);
        QVERIFY(QDir().mkpath(QFileInfo(shown).path()));
        this->picture(picture);
        const QString before = QDir::currentPath();
        QVERIFY(QDir::setCurrent(caller));
        const auto back = qScopeGuard([&] { QDir::setCurrent(before); });
        // The backend waits for the settings to name the picture, so the instance answers on a
        // thread of its own: it reads one request and stores the picture as pcmanfm does.
        std::promise<bool> listening;
        QByteArray request;
        std::thread instance([&] {
            QLocalServer server;
            listening.set_value(server.listen(socketPath));
            if (!server.waitForNewConnection(20000))
                return;
            QLocalSocket* client = server.nextPendingConnection();
            while (client->state() == QLocalSocket::ConnectedState &&
                   client->waitForReadyRead(5000))
                request += client->readAll();
            request += client->readAll();
            const QList<QByteArray> lines = request.split('\n');
            QFile file(settings);
            if (lines.size() >= 4 && file.open(QIODevice::WriteOnly | QIODevice::Truncate))
                file.write("[*]\nwallpaper=" + compressed(lines.at(3)) + "\nwallpaper_mode=crop\n");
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
        // Made the user's own, the picture goes as it is, not as a staged copy.
        const bool done =
            createPcmanfmWallpaperBackend(f.desktop)->setWallpaper(shown, SPIF_UPDATEINIFILE);
        release();
        QVERIFY(done);
        QCOMPARE(request, testFolder + '/' + escapedFolder + "\n0\n--set-wallpaper\n" + testFolder +
                              '/' + escapedPicture + '\n');
        QVERIFY(takeCalls().isEmpty());
    }

private:
    // The stand-in: notes its arguments; when `stores`, writes the picture (and, when
    // `storesMode`, the mode) it was handed into the profile's settings as the real one does.
    void writeStandIn(const Flavour& f, bool stores, bool storesMode = true) {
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
                    "  --wallpaper-mode=*) " +
                    QByteArray(storesMode ? "mode=${a#--wallpaper-mode=}" : ":") +
                    ";;\n"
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

    // A request line as pcmanfm reads it back (GLib's g_strcompress).
    static QByteArray compressed(const QByteArray& line) {
        QByteArray text;
        for (qsizetype i = 0; i < line.size(); ++i) {
            if (line.at(i) != '\\' || i + 1 == line.size()) {
                text += line.at(i);
                continue;
            }
            const char c = line.at(++i);
            if (c >= '0' && c <= '7') {
                int byte = 0;
                for (int n = 0; n < 3 && i < line.size() && line.at(i) >= '0' && line.at(i) <= '7';
                     ++n, ++i)
                    byte = byte * 8 + (line.at(i) - '0');
                --i;
                text += char(byte);
                continue;
            }
            const char* from = "bfnrtv";
            const char* to = "\b\f\n\r\t\v";
            const char* found = c != 0 ? std::strchr(from, c) : nullptr;
            text += found ? to[found - from] : c;
        }
        return text;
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
