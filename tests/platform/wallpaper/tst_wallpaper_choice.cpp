// Which wallpaper backend a session gets.

#include "platform/wallpaper/Backends.h"
#include "tests/support/xvfb/XvfbServer.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>

using namespace platform;
using namespace testsupport;

class TestWallpaperChoice : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void nameForSession_data() {
        QTest::addColumn<QString>("currentDesktop");
        QTest::addColumn<bool>("wayland");
        QTest::addColumn<bool>("x11");
        QTest::addColumn<QStringList>("busNames");      // owned names; "-" alone: no session bus
        QTest::addColumn<QStringList>("desktopWindow"); // its owner's names, when x11
        QTest::addColumn<QString>("expected");
        const QStringList noBus{QStringLiteral("-")};
        const QStringList quietBus;
        QTest::newRow("ubuntu:GNOME")
            << "ubuntu:GNOME" << true << true << noBus << QStringList() << "gnome";
        QTest::newRow("Unity") << "Unity" << false << true << noBus << QStringList() << "gnome";
        QTest::newRow("Budgie:GNOME")
            << "Budgie:GNOME" << false << true << noBus << QStringList() << "gnome";
        QTest::newRow("X-Cinnamon")
            << "X-Cinnamon" << false << true << noBus << QStringList() << "cinnamon";
        QTest::newRow("MATE") << "MATE" << false << true << noBus << QStringList() << "mate";
        QTest::newRow("XFCE") << "XFCE" << false << true << noBus << QStringList() << "xfce";
        QTest::newRow("KDE on Wayland") << "KDE" << true << true << noBus << QStringList() << "kde";
        QTest::newRow("kde, lower case")
            << "kde" << false << true << noBus << QStringList() << "kde";
        QTest::newRow("sway") << "sway" << true << false << noBus << QStringList() << "wlroots";
        QTest::newRow("Hyprland") << "Hyprland" << true << false << noBus << QStringList()
                                  << "wlroots";
        QTest::newRow("unknown first, known later")
            << "Pantheon:river" << true << false << noBus << QStringList() << "wlroots";
        QTest::newRow("unknown desktop on X11")
            << "Enlightenment" << false << true << noBus << QStringList() << "x11";
        QTest::newRow("unset, DISPLAY") << "" << false << true << noBus << QStringList() << "x11";
        QTest::newRow("unset, WAYLAND_DISPLAY (and Xwayland)")
            << "" << true << true << noBus << QStringList() << "wlroots";
        QTest::newRow("nothing") << "" << false << false << noBus << QStringList() << "none";
        QTest::newRow("unset, Plasma answers on the bus")
            << "" << true << true << QStringList{QStringLiteral("org.kde.plasmashell")}
            << QStringList() << "kde";
        QTest::newRow("unset, GNOME Shell answers on the bus")
            << "" << true << false << QStringList{QStringLiteral("org.gnome.Shell")}
            << QStringList() << "gnome";
        QTest::newRow("unset, xfdesktop answers on the bus")
            << "" << false << true << QStringList{QStringLiteral("org.xfce.xfdesktop")}
            << QStringList() << "xfce";
        QTest::newRow("unset, a bus where no desktop answers")
            << "" << false << true << quietBus << QStringList() << "x11";
        QTest::newRow("the named desktop wins over the bus")
            << "MATE" << false << true << QStringList{QStringLiteral("org.gnome.Shell")}
            << QStringList() << "mate";
        QTest::newRow("unset, caja draws the desktop")
            << "" << false << true << noBus << QStringList{QStringLiteral("caja")} << "mate";
        QTest::newRow("unset, xfdesktop by its class")
            << "" << false << true << quietBus
            << QStringList{QStringLiteral("xfdesktop"), QStringLiteral("xfdesktop")} << "xfce";
        QTest::newRow("unset, an unknown desktop window")
            << "" << false << true << noBus << QStringList{QStringLiteral("drawer")} << "x11";
        QTest::newRow("the named desktop wins over the desktop window")
            << "XFCE" << false << true << noBus << QStringList{QStringLiteral("caja")} << "xfce";
        QTest::newRow("the desktop window wins over the bus")
            << "" << false << true << QStringList{QStringLiteral("org.gnome.Shell")}
            << QStringList{QStringLiteral("caja")} << "mate";
    }
    void nameForSession() {
        QFETCH(QString, currentDesktop);
        QFETCH(bool, wayland);
        QFETCH(bool, x11);
        QFETCH(QStringList, busNames);
        QFETCH(QStringList, desktopWindow);
        QFETCH(QString, expected);
        WallpaperSession session;
        session.currentDesktop = currentDesktop;
        session.wayland = wayland;
        session.x11 = x11;
        if (busNames != QStringList{QStringLiteral("-")})
            session.busNameOwned = [busNames](const QString& n) { return busNames.contains(n); };
        if (x11)
            session.desktopWindowOwner = [desktopWindow] { return desktopWindow; };
        QCOMPARE(wallpaperBackendNameFor(session), expected);
    }

    // From the real environment, with no session bus and no desktop: every backend is made, and
    // a change asked of it returns (desktops that are absent, schemas not installed, no swaybg)
    // without ending or hanging the process.
    void chosenFromTheEnvironment_data() {
        QTest::addColumn<QByteArray>("currentDesktop");
        QTest::addColumn<QByteArray>("wayland");
        QTest::addColumn<QByteArray>("display");
        QTest::addColumn<QString>("expected");
        QTest::newRow("ubuntu:GNOME")
            << QByteArray("ubuntu:GNOME") << QByteArray() << QByteArray() << "gnome";
        QTest::newRow("X-Cinnamon")
            << QByteArray("X-Cinnamon") << QByteArray() << QByteArray() << "cinnamon";
        QTest::newRow("MATE") << QByteArray("MATE") << QByteArray() << QByteArray() << "mate";
        QTest::newRow("XFCE") << QByteArray("XFCE") << QByteArray() << QByteArray() << "xfce";
        QTest::newRow("KDE") << QByteArray("KDE") << QByteArray() << QByteArray() << "kde";
        QTest::newRow("sway") << QByteArray("sway") << QByteArray("wayland-9") << QByteArray()
                              << "wlroots";
        QTest::newRow("Hyprland") << QByteArray("Hyprland") << QByteArray("wayland-9")
                                  << QByteArray() << "wlroots";
        QTest::newRow("unset, DISPLAY")
            << QByteArray() << QByteArray() << QByteArray(":99") << "x11";
        QTest::newRow("unset, WAYLAND_DISPLAY")
            << QByteArray() << QByteArray("wayland-9") << QByteArray() << "wlroots";
        QTest::newRow("nothing") << QByteArray() << QByteArray() << QByteArray() << "none";
    }
    void chosenFromTheEnvironment() {
        QFETCH(QByteArray, currentDesktop);
        QFETCH(QByteArray, wayland);
        QFETCH(QByteArray, display);
        QFETCH(QString, expected);
        const auto setOrUnset = [](const char* name, const QByteArray& value) {
            if (value.isEmpty())
                qunsetenv(name);
            else
                qputenv(name, value);
        };
        setOrUnset("XDG_CURRENT_DESKTOP", currentDesktop);
        setOrUnset("WAYLAND_DISPLAY", wayland);
        setOrUnset("DISPLAY", display);
        QVERIFY(qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"));

        std::unique_ptr<WallpaperBackend> backend = chooseWallpaperBackend();
        QCOMPARE(backend->name(), expected);

        const QString picture = QDir::homePath() + QStringLiteral("/picture.bmp");
        QFile file(picture);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("BM");
        file.close();
        const bool shown = backend->setWallpaper(picture, 0);
        const bool restored = backend->setWallpaper(QString(), 0);
        if (expected == QLatin1String("none"))
            QVERIFY(shown && restored);
        // Nothing to show it on: never reported as shown where the desktop cannot answer.
        if (expected == QLatin1String("kde") || expected == QLatin1String("xfce") ||
            expected == QLatin1String("gnome") || expected == QLatin1String("cinnamon") ||
            expected == QLatin1String("mate"))
            QVERIFY(!shown);
    }

    // On a real X server with no desktop named and no session bus: a file manager's desktop,
    // drawn as one window per half of the screen, chooses its desktop's backend, whether it was
    // there when the backend was chosen or mapped only later (started with the session after
    // us). Taken over later, the user's own root comes back from under it first.
    void desktopWindowsOnARealServer_data() {
        QTest::addColumn<bool>("mappedLater");
        QTest::newRow("there at the choice") << false;
        QTest::newRow("mapped after the choice") << true;
    }
    void desktopWindowsOnARealServer() {
        QFETCH(bool, mappedLater);
        XvfbServer server;
        QString error;
        QVERIFY2(server.start(QSize(320, 200), &error), qPrintable(error));
        server.exportDisplay();
        qunsetenv("XDG_CURRENT_DESKTOP");
        qunsetenv("WAYLAND_DISPLAY");
        QVERIFY(qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"));
        const QString display = server.displayName();
        const auto mapDesktop = [&] {
            return xroot::mapDesktopWindows(
                       display, {QRect(0, 0, 160, 200), QRect(160, 0, 160, 200)}, "xfdesktop")
                       .size() == 2;
        };
        QTemporaryDir dir;
        const QString picture = dir.filePath(QStringLiteral("red.bmp"));
        QImage red(64, 48, QImage::Format_RGB32);
        red.fill(Qt::red);
        QVERIFY(red.save(picture, "BMP"));

        if (!mappedLater)
            QVERIFY(mapDesktop());
        std::unique_ptr<WallpaperBackend> backend = chooseWallpaperBackend();
        QCOMPARE(backend->name(), mappedLater ? QStringLiteral("x11") : QStringLiteral("xfce"));
        if (mappedLater) {
            QVERIFY(backend->setWallpaper(picture, 0));
            QVERIFY(xroot::pixmapProperty(display, "_XROOTPMAP_ID").has_value());
            QVERIFY(mapDesktop());
        }
        // The desktop's own backend has no settings daemon to talk to here: it fails, but it
        // is the one asked.
        QVERIFY(!backend->setWallpaper(picture, 0));
        QCOMPARE(backend->name(), QStringLiteral("xfce"));
        QVERIFY(!xroot::pixmapProperty(display, "_XROOTPMAP_ID").has_value());
        backend.reset();
        server.stop();
    }
};

QTEST_GUILESS_MAIN(TestWallpaperChoice)
#include "tst_wallpaper_choice.moc"
