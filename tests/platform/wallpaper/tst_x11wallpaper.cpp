#include "platform/drive/Drive.h"
#include "platform/wallpaper/Backends.h"
#include "platform/wallpaper/UserWallpaperRecord.h"
#include "platform/wallpaper/Wallpaper.h"
#include "platform/wallpaper/X11Backend.h"
#include "tests/support/xvfb/XvfbServer.h"

#include <QFile>
#include <QFileInfo>
#include <QPainter>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

using namespace platform;
using namespace testsupport;

using Probe = QPair<QPoint, QColor>;
using Probes = QList<Probe>;

namespace {

const QColor red(255, 0, 0);
const QColor blue(0, 0, 255);
const QColor green(0, 255, 0);
const QColor yellow(255, 255, 0);

// Red and blue halves along the long side, each with a green or yellow eighth at its outer end:
// those ends show only when the picture is stretched or cropped off-centre.
QImage twoColourPicture(QSize size) {
    QImage picture(size, QImage::Format_RGB32);
    QPainter painter(&picture);
    const bool wide = size.width() >= size.height();
    const int length = wide ? size.width() : size.height();
    const QColor bands[4] = {green, red, blue, yellow};
    const int starts[5] = {0, length / 8, length / 2, length - length / 8, length};
    for (int band = 0; band < 4; ++band) {
        const int extent = starts[band + 1] - starts[band];
        painter.fillRect(wide ? QRect(starts[band], 0, extent, size.height())
                              : QRect(0, starts[band], size.width(), extent),
                         bands[band]);
    }
    return picture;
}

QImage plainPicture(const QColor& colour) {
    QImage picture(64, 48, QImage::Format_RGB32);
    picture.fill(colour);
    return picture;
}

unsigned long rootPixmap(const QString& display) {
    return xroot::pixmapProperty(display, "_XROOTPMAP_ID").value_or(0);
}

// A 4x4 checkerboard in the X bitmap format, for xsetroot -bitmap.
const char checkerboard[] = "#define c_width 4\n#define c_height 4\n"
                            "static unsigned char c_bits[] = {\n"
                            "   0x05, 0x0a, 0x05, 0x0a};\n";

} // namespace

class TestX11Wallpaper : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init() {
        m_backend = createX11WallpaperBackend();
        QVERIFY(m_dir.isValid());
    }

    void cleanup() {
        m_backend.reset();
        m_server.stop();
    }

    // The picture fills each monitor with its aspect kept, the overflow cut equally on both
    // sides; both the published pixmap and the root window show it.
    void fillsEachMonitorCentreCropped_data() {
        QTest::addColumn<QSize>("screen");
        QTest::addColumn<QList<QRect>>("monitors"); // empty: the server's own
        QTest::addColumn<QSize>("picture");
        QTest::addColumn<Probes>("probes");
        QTest::addColumn<QByteArray>("format");
        const Probes wide{{{4, 4}, red}, {{300, 240}, red}, {{340, 240}, blue}, {{635, 475}, blue}};
        QTest::newRow("wide picture, 4:3 screen, enlarged")
            << QSize(640, 480) << QList<QRect>() << QSize(400, 100) << wide << QByteArray("bmp");
        QTest::newRow("wide picture, 4:3 screen, reduced")
            << QSize(640, 480) << QList<QRect>() << QSize(3200, 800) << wide << QByteArray("bmp");
        QTest::newRow("wide picture, decoded, enlarged")
            << QSize(640, 480) << QList<QRect>() << QSize(400, 100) << wide << QByteArray("png");
        QTest::newRow("wide picture, decoded, reduced")
            << QSize(640, 480) << QList<QRect>() << QSize(3200, 800) << wide << QByteArray("png");
        QTest::newRow("tall picture, 4:3 screen")
            << QSize(640, 480) << QList<QRect>() << QSize(150, 600)
            << Probes{{{4, 4}, red}, {{320, 220}, red}, {{320, 260}, blue}, {{635, 475}, blue}}
            << QByteArray("bmp");
        QTest::newRow("same aspect") << QSize(640, 480) << QList<QRect>() << QSize(1280, 960)
                                     << Probes{{{4, 240}, green},
                                               {{300, 240}, red},
                                               {{340, 240}, blue},
                                               {{635, 240}, yellow}}
                                     << QByteArray("bmp");
        QTest::newRow("one monitor on part of the screen")
            << QSize(1280, 480) << QList<QRect>{{0, 0, 640, 480}} << QSize(400, 100)
            << Probes{{{4, 240}, red}, {{635, 240}, blue}, {{900, 240}, QColor(Qt::black)}}
            << QByteArray("bmp");
        QTest::newRow("two monitors side by side")
            << QSize(1280, 480) << QList<QRect>{{0, 0, 640, 480}, {640, 0, 640, 480}}
            << QSize(400, 100)
            << Probes{{{4, 240}, red}, {{635, 240}, blue}, {{645, 240}, red}, {{1275, 240}, blue}}
            << QByteArray("bmp");
    }
    void fillsEachMonitorCentreCropped() {
        QFETCH(QSize, screen);
        QFETCH(QList<QRect>, monitors);
        QFETCH(QSize, picture);
        QFETCH(Probes, probes);
        QFETCH(QByteArray, format);
        startServer(screen);
        if (!monitors.isEmpty())
            QVERIFY(xroot::setMonitors(m_server.displayName(), monitors));
        const QString path = m_dir.filePath(QStringLiteral("two.") + QString::fromLatin1(format));
        QVERIFY(twoColourPicture(picture).save(path, format));
        QVERIFY(m_backend->setWallpaper(path, 0));

        const QImage published = xroot::rootPixmapImage(m_server.displayName());
        const QImage shown = xroot::rootWindowImage(m_server.displayName());
        QCOMPARE(published.size(), screen);
        QCOMPARE(shown.size(), screen);
        for (const Probe& probe : probes) {
            QVERIFY2(xroot::sameColour(published.pixel(probe.first), probe.second),
                     qPrintable(describe(published, probe)));
            QVERIFY2(xroot::sameColour(shown.pixel(probe.first), probe.second),
                     qPrintable(describe(shown, probe)));
        }
    }

    // Both properties name our pixmap; the next change frees it and publishes the new one.
    void publishesOursAndFreesThePrevious() {
        startServer(QSize(320, 200));
        const QString display = m_server.displayName();
        QVERIFY(m_backend->setWallpaper(save(plainPicture(red), "red.bmp"), 0));
        const unsigned long first = rootPixmap(display);
        QVERIFY(first != 0);
        QCOMPARE(xroot::pixmapProperty(display, "ESETROOT_PMAP_ID").value_or(0), first);
        QCOMPARE(xroot::pixmapSize(display, first), std::optional<QSize>(QSize(320, 200)));

        QVERIFY(m_backend->setWallpaper(save(plainPicture(blue), "blue.bmp"), 0));
        const unsigned long second = rootPixmap(display);
        QVERIFY(second != 0 && second != first);
        QCOMPARE(xroot::pixmapProperty(display, "ESETROOT_PMAP_ID").value_or(0), second);
        QVERIFY(!xroot::pixmapSize(display, first).has_value());
        QVERIFY(xroot::sameColour(xroot::rootWindowImage(display).pixel(10, 10), blue));
    }

    // The picture stays when the backend ends, freed then by the next setter that follows the
    // ESETROOT_PMAP_ID convention.
    void pictureOutlivesTheBackend() {
        startServer(QSize(320, 200));
        const QString display = m_server.displayName();
        QVERIFY(m_backend->setWallpaper(save(plainPicture(red), "red.bmp"), 0));
        const unsigned long ours = rootPixmap(display);
        m_backend.reset();
        QVERIFY(xroot::pixmapSize(display, ours).has_value());
        QCOMPARE(xroot::pixmapImage(display, ours).pixel(10, 10), qRgb(255, 0, 0));
        xroot::killClientOf(display, ours);
        QVERIFY(!xroot::pixmapSize(display, ours).has_value());
    }

    // Another program's wallpaper survives our changes and comes back on the restore; ours is
    // freed then.
    void restorePutsBackTheUsersPixmap() {
        startServer(QSize(320, 200));
        const QString display = m_server.displayName();
        const unsigned long users = xroot::setForeignWallpaper(display, green);
        QVERIFY(users != 0);

        QVERIFY(m_backend->setWallpaper(save(plainPicture(red), "red.bmp"), 0));
        QVERIFY(m_backend->setWallpaper(save(plainPicture(blue), "blue.bmp"), 0));
        const unsigned long ours = rootPixmap(display);
        QVERIFY(ours != users);
        QVERIFY(xroot::pixmapSize(display, users).has_value());

        QVERIFY(m_backend->setWallpaper(QString(), 0));
        QCOMPARE(rootPixmap(display), users);
        QCOMPARE(xroot::pixmapProperty(display, "ESETROOT_PMAP_ID").value_or(0), users);
        QVERIFY(xroot::sameColour(xroot::rootWindowImage(display).pixel(10, 10), green));
        QVERIFY(!xroot::pixmapSize(display, ours).has_value());
    }

    // A wallpaper the user put up after ours is theirs: the restore leaves it.
    void restoreKeepsALaterWallpaperOfTheUser() {
        startServer(QSize(320, 200));
        const QString display = m_server.displayName();
        QVERIFY(m_backend->setWallpaper(save(plainPicture(red), "red.bmp"), 0));
        const unsigned long later = xroot::setForeignWallpaper(display, yellow);
        QVERIFY(later != 0);
        QVERIFY(m_backend->setWallpaper(QString(), 0));
        QCOMPARE(rootPixmap(display), later);
        QVERIFY(xroot::sameColour(xroot::rootWindowImage(display).pixel(10, 10), yellow));
    }

    // With no pixmap before ours, the restore shows the picture that win.ini names, or the
    // server's own background when it names none.
    void restoreWithoutUsersPixmap_data() {
        QTest::addColumn<QString>("winIni"); // "%1" stands for a yellow picture's path
        QTest::addColumn<bool>("showsPicture");
        QTest::newRow("win.ini names a picture") << "[Desktop]\r\nwallpaper=%1\r\n" << true;
        QTest::newRow("(None)") << "[Desktop]\r\nwallpaper=(None)\r\n" << false;
        QTest::newRow("missing picture") << "[Desktop]\r\nwallpaper=/nonexistent/x.bmp\r\n"
                                         << false;
        QTest::newRow("no win.ini") << QString() << false;
    }
    void restoreWithoutUsersPixmap() {
        QFETCH(QString, winIni);
        QFETCH(bool, showsPicture);
        startServer(QSize(320, 200));
        const QString display = m_server.displayName();
        const QString winIniPath = nativePath(QStringLiteral("c:\\windows\\win.ini"));
        QFile::remove(winIniPath);
        if (!winIni.isNull()) {
            QFile file(winIniPath);
            QVERIFY(file.open(QIODevice::WriteOnly));
            if (winIni.contains(QLatin1String("%1")))
                winIni = winIni.arg(save(plainPicture(yellow), "yellow.bmp"));
            file.write(winIni.toUtf8());
        }
        const QImage before = xroot::rootWindowImage(display);

        QVERIFY(m_backend->setWallpaper(save(plainPicture(red), "red.bmp"), 0));
        const unsigned long ours = rootPixmap(display);
        QVERIFY(m_backend->setWallpaper(QString(), 0));

        QVERIFY(!xroot::pixmapSize(display, ours).has_value());
        if (showsPicture) {
            QVERIFY(rootPixmap(display) != 0);
            QVERIFY(xroot::sameColour(xroot::rootWindowImage(display).pixel(10, 10), yellow));
        } else {
            QVERIFY(!xroot::pixmapProperty(display, "_XROOTPMAP_ID").has_value());
            QVERIFY(!xroot::pixmapProperty(display, "ESETROOT_PMAP_ID").has_value());
            QCOMPARE(xroot::rootWindowImage(display), before);
        }
    }

    // A changed screen gets the picture drawn again at its new size, from the event loop.
    void screenResizeRedraws() {
        startServer(QSize(640, 480));
        const QString display = m_server.displayName();
        QVERIFY(m_backend->setWallpaper(save(twoColourPicture(QSize(400, 100)), "two.bmp"), 0));
        const unsigned long before = rootPixmap(display);
        QVERIFY(xroot::setScreenSize(display, QSize(400, 300)));
        QTRY_VERIFY_WITH_TIMEOUT(rootPixmap(display) != before, 10000);
        QCOMPARE(xroot::pixmapSize(display, rootPixmap(display)),
                 std::optional<QSize>(QSize(400, 300)));
        const QImage shown = xroot::rootPixmapImage(display);
        QVERIFY(xroot::sameColour(shown.pixel(4, 150), red));
        QVERIFY(xroot::sameColour(shown.pixel(395, 150), blue));
        QVERIFY(!xroot::pixmapSize(display, before).has_value());
    }

    // Root-pixmap setters end the client behind the previous ESETROOT_PMAP_ID: ours. The process
    // lives on and the next change works on a new connection.
    void survivesBeingKilledByAnotherSetter() {
        startServer(QSize(320, 200));
        const QString display = m_server.displayName();
        QVERIFY(m_backend->setWallpaper(save(plainPicture(red), "red.bmp"), 0));
        xroot::killClientOf(display, rootPixmap(display));
        QVERIFY(!xroot::pixmapSize(display, rootPixmap(display)).has_value());
        QVERIFY(m_backend->setWallpaper(save(plainPicture(blue), "blue.bmp"), 0));
        QVERIFY(xroot::pixmapSize(display, rootPixmap(display)).has_value());
        QVERIFY(xroot::sameColour(xroot::rootWindowImage(display).pixel(10, 10), blue));
    }

    // What cannot be shown returns false and leaves the root as it was.
    void failuresLeaveTheRootAlone_data() {
        QTest::addColumn<QString>("picture");            // "garbage": a file that is no picture
        QTest::addColumn<QByteArray>("displayOverride"); // empty: the test server
        QTest::newRow("missing file") << "/nonexistent/picture.bmp" << QByteArray();
        QTest::newRow("not a picture") << "garbage" << QByteArray();
        QTest::newRow("bitmap cut short") << "cut" << QByteArray();
        QTest::newRow("no DISPLAY") << "red" << QByteArray("-");
        QTest::newRow("unreachable display") << "red" << QByteArray(":4077");
    }
    void failuresLeaveTheRootAlone() {
        QFETCH(QString, picture);
        QFETCH(QByteArray, displayOverride);
        startServer(QSize(320, 200));
        const QString display = m_server.displayName();
        QVERIFY(m_backend->setWallpaper(save(plainPicture(green), "green.bmp"), 0));
        const unsigned long before = rootPixmap(display);

        if (picture == QLatin1String("garbage")) {
            picture = m_dir.filePath(QStringLiteral("garbage.bmp"));
            QFile file(picture);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("BM this is not a bitmap");
        } else if (picture == QLatin1String("cut")) {
            const QString whole = save(plainPicture(red), "whole.bmp");
            picture = m_dir.filePath(QStringLiteral("cut.bmp"));
            QVERIFY(QFile::copy(whole, picture));
            QVERIFY(QFile::resize(picture, QFileInfo(whole).size() / 2));
        } else if (picture == QLatin1String("red")) {
            picture = save(plainPicture(red), "red.bmp");
        }
        auto fresh = createX11WallpaperBackend();
        WallpaperBackend& backend = displayOverride.isEmpty() ? *m_backend : *fresh;
        if (displayOverride == "-")
            qunsetenv("DISPLAY");
        else if (!displayOverride.isEmpty())
            qputenv("DISPLAY", displayOverride);
        const bool result = backend.setWallpaper(picture, 0);
        m_server.exportDisplay();
        QVERIFY(!result);
        QCOMPARE(rootPixmap(display), before);
        QVERIFY(xroot::sameColour(xroot::rootWindowImage(display).pixel(10, 10), green));
    }

    // Setters of the root's background alone (xsetroot, an image viewer's "set as background")
    // publish no _XROOTPMAP_ID, and xsetroot -solid on a true-colour screen no property at all.
    // Their background comes back on the restore; one set while ours is up is the user's newer
    // choice and stays, with nothing left naming our freed pixmap.
    void backgroundSetWithoutPixmapProperty_data() {
        QTest::addColumn<QStringList>("xsetroot"); // "%1": an X bitmap file
        QTest::addColumn<bool>("whileOursIsUp");
        const QStringList solid{QStringLiteral("-solid"), QStringLiteral("#3366cc")};
        const QStringList mod{QStringLiteral("-mod"),    QStringLiteral("5"),
                              QStringLiteral("3"),       QStringLiteral("-fg"),
                              QStringLiteral("#cc3333"), QStringLiteral("-bg"),
                              QStringLiteral("#33cc33")};
        const QStringList bitmap{QStringLiteral("-bitmap"), QStringLiteral("%1"),
                                 QStringLiteral("-fg"),     QStringLiteral("#cccc33"),
                                 QStringLiteral("-bg"),     QStringLiteral("#3333cc")};
        QTest::newRow("solid colour before ours") << solid << false;
        QTest::newRow("grid before ours") << mod << false;
        QTest::newRow("bitmap before ours") << bitmap << false;
        QTest::newRow("solid colour while ours is up") << solid << true;
        QTest::newRow("grid while ours is up") << mod << true;
        QTest::newRow("bitmap while ours is up") << bitmap << true;
    }
    void backgroundSetWithoutPixmapProperty() {
        QFETCH(QStringList, xsetroot);
        QFETCH(bool, whileOursIsUp);
        const QString bitmapFile = m_dir.filePath(QStringLiteral("checkerboard.xbm"));
        {
            QFile file(bitmapFile);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(checkerboard);
        }
        xsetroot.replaceInStrings(QStringLiteral("%1"), bitmapFile);
        startServer(QSize(320, 200));
        const QString display = m_server.displayName();
        QImage users;
        if (!whileOursIsUp) {
            runXsetroot(xsetroot);
            users = xroot::rootWindowImage(display);
        }
        QVERIFY(m_backend->setWallpaper(save(plainPicture(red), "red.bmp"), 0));
        QVERIFY(m_backend->setWallpaper(save(plainPicture(yellow), "yellow.bmp"), 0));
        const unsigned long ours = rootPixmap(display);
        QVERIFY(xroot::sameColour(xroot::rootWindowImage(display).pixel(10, 10), yellow));
        if (whileOursIsUp) {
            runXsetroot(xsetroot);
            users = xroot::rootWindowImage(display);
            QVERIFY(!xroot::sameColour(users.pixel(10, 10), yellow));
        }

        QVERIFY(m_backend->setWallpaper(QString(), 0));
        QCOMPARE(xroot::rootWindowImage(display), users);
        QVERIFY(!xroot::pixmapSize(display, ours).has_value());
        QVERIFY(!xroot::pixmapProperty(display, "_XROOTPMAP_ID").has_value());
        QVERIFY(!xroot::pixmapProperty(display, "ESETROOT_PMAP_ID").has_value());
        // What was put back does not go with our connection.
        m_backend.reset();
        QCOMPARE(xroot::rootWindowImage(display), users);
    }

    // A desktop window over the root (a file manager drawing the desktop) hides whatever is
    // painted on the root: the change fails, says whose window it is, and leaves the root alone.
    // A file manager may draw one desktop window per monitor: those of one program count
    // together. Windows that leave part of a monitor bare, or that are not shown, hide nothing.
    void desktopWindowOverTheRoot_data() {
        QTest::addColumn<QList<QRect>>("windows");  // all of one client
        QTest::addColumn<QList<QRect>>("monitors"); // empty: the server's own
        QTest::addColumn<bool>("shown");
        const QList<QRect> two{QRect(0, 0, 200, 200), QRect(200, 0, 120, 100)};
        QTest::newRow("whole screen")
            << QList<QRect>{QRect(0, 0, 320, 200)} << QList<QRect>{} << false;
        QTest::newRow("all but a panel")
            << QList<QRect>{QRect(0, 12, 320, 188)} << QList<QRect>{} << false;
        QTest::newRow("a quarter of the screen")
            << QList<QRect>{QRect(0, 0, 160, 100)} << QList<QRect>{} << true;
        QTest::newRow("a window for each half")
            << QList<QRect>{QRect(0, 0, 160, 200), QRect(160, 0, 160, 200)} << QList<QRect>{}
            << false;
        QTest::newRow("two quarters")
            << QList<QRect>{QRect(0, 0, 160, 100), QRect(160, 100, 160, 100)} << QList<QRect>{}
            << true;
        QTest::newRow("a window for each of two monitors") << two << two << false;
        QTest::newRow("the first of two monitors") << two.mid(0, 1) << two << true;
    }
    void desktopWindowOverTheRoot() {
        QFETCH(QList<QRect>, windows);
        QFETCH(QList<QRect>, monitors);
        QFETCH(bool, shown);
        startServer(QSize(320, 200));
        const QString display = m_server.displayName();
        if (!monitors.isEmpty())
            QVERIFY(xroot::setMonitors(display, monitors));
        QVERIFY(m_backend->setWallpaper(save(plainPicture(green), "green.bmp"), 0));
        const unsigned long before = rootPixmap(display);
        const QList<unsigned long> desktop =
            xroot::mapDesktopWindows(display, windows, "drawer-of-desktops", 4242);
        QCOMPARE(desktop.size(), windows.size());
        if (!shown) {
            QTest::ignoreMessage(
                QtWarningMsg,
                QRegularExpression(QStringLiteral(
                    "desktop window of drawer-of-desktops \\(process 4242, WM_CLASS "
                    "drawer-of-desktops/drawer-of-desktops, window 0x[0-9a-f]+\\) covers")));
        }
        QCOMPARE(m_backend->setWallpaper(save(plainPicture(red), "red.bmp"), 0), shown);
        QCOMPARE(rootPixmap(display) != before, shown);
        const auto found = findX11DesktopWindow();
        QCOMPARE(found.has_value(), !shown);
        if (found) {
            QVERIFY(desktop.contains(found->window));
            QCOMPARE(found->names(), QStringList{QStringLiteral("drawer-of-desktops")});
        }
        // Gone again: the picture shows.
        xroot::killClientOf(display, desktop.constFirst());
        QVERIFY(!findX11DesktopWindow().has_value());
        QVERIFY(m_backend->setWallpaper(save(plainPicture(blue), "blue.bmp"), 0));
        QVERIFY(xroot::sameColour(
            xroot::rootWindowImage(display).pixel(windows.constLast().center()), blue));
    }

    // A background put up by an image viewer, which keeps its pixmap alive and names it in
    // _XSETROOT_ID only: a run of ours killed while its picture is up leaves the next run's
    // restore that pixmap to put back, not a copy that went with the killed run. A plain colour
    // (xsetroot -solid) lives in no pixmap at all: its pixels are kept on disk, for the user
    // alone, until the restore.
    void backgroundAfterAKilledRun_data() {
        QTest::addColumn<bool>("viewer");
        QTest::newRow("an image viewer's pixmap") << true;
        QTest::newRow("a plain colour") << false;
    }
    void backgroundAfterAKilledRun() {
        QFETCH(bool, viewer);
        startServer(QSize(320, 200));
        const QString display = m_server.displayName();
        unsigned long users = 0;
        if (viewer) {
            users = xroot::setSetrootWallpaper(display, green);
            QVERIFY(users != 0);
        } else {
            runXsetroot({QStringLiteral("-solid"), green.name()});
        }
        QProcess killed;
        killed.start(QStringLiteral(ONDRELLE_WALLPAPER_RACER),
                     {QStringLiteral("show"), save(plainPicture(red), "red.bmp")});
        QByteArray said;
        QTRY_VERIFY_WITH_TIMEOUT((said += killed.readAllStandardOutput()).contains("shown") ||
                                     killed.state() == QProcess::NotRunning,
                                 20000);
        QVERIFY2(said.contains("shown"), killed.readAllStandardError().constData());
        killed.kill();
        QVERIFY(killed.waitForFinished(10000));
        QVERIFY(xroot::sameColour(xroot::rootWindowImage(display).pixel(10, 10), red));
        const UserWallpaperRecord record(QStringLiteral("x11"));
        const QString pixels = record.besidePath(QStringLiteral("-background.png"));
        QCOMPARE(QFileInfo::exists(pixels), !viewer);
        if (!viewer) {
            QCOMPARE(QFileInfo(pixels).permissions() & ~(QFile::ReadOwner | QFile::WriteOwner |
                                                         QFile::ReadUser | QFile::WriteUser),
                     QFile::Permissions());
        }

        QVERIFY(m_backend->setWallpaper(save(plainPicture(blue), "blue.bmp"), 0));
        QVERIFY(xroot::sameColour(xroot::rootWindowImage(display).pixel(10, 10), blue));
        QVERIFY(m_backend->setWallpaper(QString(), 0));
        QVERIFY(xroot::sameColour(xroot::rootWindowImage(display).pixel(10, 10), green));
        QVERIFY(xroot::sameColour(xroot::rootWindowImage(display).pixel(300, 190), green));
        QVERIFY(!QFileInfo::exists(pixels));
        QVERIFY(!QFileInfo::exists(record.filePath()));
        if (viewer) {
            QCOMPARE(xroot::pixmapProperty(display, "_XSETROOT_ID").value_or(0), users);
            QVERIFY(xroot::pixmapSize(display, users).has_value());
        }
        // What was put back does not go with our connection.
        m_backend.reset();
        QVERIFY(xroot::sameColour(xroot::rootWindowImage(display).pixel(10, 10), green));
    }

    // The id of our pixmap, freed with a run that was killed, is handed to the next client in
    // that run's slot, which may make a window of it: that window is not our picture gone, and
    // the next run's restore still puts the user's wallpaper back.
    void windowWithTheIdOfOurFreedPixmap() {
        startServer(QSize(320, 200));
        const QString display = m_server.displayName();
        const unsigned long users = xroot::setForeignWallpaper(display, green);
        QVERIFY(users != 0);
        QProcess killed;
        killed.start(QStringLiteral(ONDRELLE_WALLPAPER_RACER),
                     {QStringLiteral("show"), save(plainPicture(red), "red.bmp")});
        QByteArray said;
        QTRY_VERIFY_WITH_TIMEOUT((said += killed.readAllStandardOutput()).contains("shown") ||
                                     killed.state() == QProcess::NotRunning,
                                 20000);
        QVERIFY2(said.contains("shown"), killed.readAllStandardError().constData());
        const unsigned long ours = rootPixmap(display);
        killed.kill();
        QVERIFY(killed.waitForFinished(10000));
        QVERIFY(!xroot::pixmapSize(display, ours).has_value());
        QCOMPARE(xroot::mapWindowWithId(display, ours, QRect(0, 0, 40, 40)), ours);
        QVERIFY(xroot::sameColour(xroot::rootWindowImage(display).pixel(300, 190), red));

        QVERIFY(m_backend->setWallpaper(QString(), 0));
        QVERIFY(xroot::sameColour(xroot::rootWindowImage(display).pixel(300, 190), green));
        QCOMPARE(rootPixmap(display), users);
        QVERIFY(!QFileInfo::exists(UserWallpaperRecord(QStringLiteral("x11")).filePath()));
    }

    // An X server that stops answering without closing the connection makes a change fail once
    // its time is up, never hang the caller; the next change once it answers again works.
    void serverThatStopsAnswering() {
        startServer(QSize(320, 200));
        const QString display = m_server.displayName();
        X11WallpaperBackend backend;
        backend.setTimeLimit(std::chrono::milliseconds(1000));
        QVERIFY(backend.setWallpaper(save(plainPicture(red), "red.bmp"), 0));
        QCOMPARE(::kill(m_server.pid(), SIGSTOP), 0);
        const bool changedWhileStopped =
            backend.setWallpaper(save(plainPicture(blue), "blue.bmp"), 0);
        const bool restoredWhileStopped = backend.setWallpaper(QString(), 0);
        QCOMPARE(::kill(m_server.pid(), SIGCONT), 0);
        QVERIFY(!changedWhileStopped);
        QVERIFY(!restoredWhileStopped);
        // The open that waited for the stopped server ends once it answers.
        const QString picture = save(plainPicture(blue), "blue.bmp");
        QTRY_VERIFY_WITH_TIMEOUT(backend.setWallpaper(picture, 0), 10000);
        QVERIFY(xroot::sameColour(xroot::rootWindowImage(display).pixel(10, 10), blue));
    }

    // A server that takes the connection and never answers it: the change fails in time, a second
    // one too (without another thread left waiting), and once that server is gone the next works.
    void serverThatNeverAnswers() {
        startServer(QSize(320, 200));
        QTcpServer mute; // listens, but never accepts nor answers
        int number = 100;
        while (number < 200 && !mute.listen(QHostAddress::LocalHost, quint16(6000 + number)))
            ++number;
        QVERIFY2(mute.isListening(), "no free X display port on the loopback");
        X11WallpaperBackend backend;
        backend.setTimeLimit(std::chrono::milliseconds(1000));
        const QString picture = save(plainPicture(red), "red.bmp");
        qputenv("DISPLAY", "127.0.0.1:" + QByteArray::number(number));
        QVERIFY(!backend.setWallpaper(picture, 0));
        QVERIFY(!backend.setWallpaper(picture, 0));
        mute.close();
        qputenv("DISPLAY", m_server.displayName().toLocal8Bit());
        QTRY_VERIFY_WITH_TIMEOUT(backend.setWallpaper(picture, 0), 10000);
        QVERIFY(
            xroot::sameColour(xroot::rootWindowImage(m_server.displayName()).pixel(10, 10), red));
    }

    // Two processes of ours change the wallpaper at once (the program and a host of the control):
    // each reads and rewrites the record and the root as one, so when both are done the user's
    // own wallpaper is back and nothing of ours is left.
    void twoProcessesRacing() {
        startServer(QSize(320, 200));
        const QString display = m_server.displayName();
        const unsigned long users = xroot::setForeignWallpaper(display, green);
        QVERIFY(users != 0);
        const QStringList firstPictures{save(plainPicture(red), "red.bmp"),
                                        save(plainPicture(blue), "blue.bmp")};
        const QStringList secondPictures{save(plainPicture(yellow), "yellow.bmp")};
        for (int race = 0; race < 5; ++race) {
            QProcess first;
            QProcess second;
            first.start(QStringLiteral(ONDRELLE_WALLPAPER_RACER),
                        QStringList{QStringLiteral("15")} + firstPictures);
            second.start(QStringLiteral(ONDRELLE_WALLPAPER_RACER),
                         QStringList{QStringLiteral("15")} + secondPictures);
            QVERIFY(first.waitForFinished(60000));
            QVERIFY(second.waitForFinished(60000));
            QVERIFY2(first.exitCode() == 0, first.readAllStandardError().constData());
            QVERIFY2(second.exitCode() == 0, second.readAllStandardError().constData());
            QCOMPARE(rootPixmap(display), users);
            QVERIFY(xroot::sameColour(xroot::rootWindowImage(display).pixel(10, 10), green));
            QVERIFY(!QFileInfo::exists(UserWallpaperRecord(QStringLiteral("x11")).filePath()));
        }
    }

    // The lock between processes: one left by a process that was killed holds nothing up; one
    // that a live process keeps makes the change fail after a bounded wait, the root untouched.
    void lockHeldByAnotherProcess_data() {
        QTest::addColumn<bool>("holderKilled");
        QTest::newRow("holder killed") << true;
        QTest::newRow("holder alive") << false;
    }
    void lockHeldByAnotherProcess() {
        QFETCH(bool, holderKilled);
        startServer(QSize(320, 200));
        const QString display = m_server.displayName();
        QProcess holder;
        holder.start(QStringLiteral(ONDRELLE_WALLPAPER_RACER), {QStringLiteral("hold")});
        QByteArray said;
        QTRY_VERIFY_WITH_TIMEOUT((said += holder.readAllStandardOutput()).contains("locked") ||
                                     holder.state() == QProcess::NotRunning,
                                 10000);
        QCOMPARE(holder.state(), QProcess::Running);
        if (holderKilled) {
            holder.kill();
            QVERIFY(holder.waitForFinished(10000));
        }
        const bool changed = m_backend->setWallpaper(save(plainPicture(red), "red.bmp"), 0);
        holder.closeWriteChannel();
        QVERIFY(holder.state() == QProcess::NotRunning || holder.waitForFinished(10000));
        QCOMPARE(changed, holderKilled);
        QCOMPARE(rootPixmap(display) != 0, holderKilled);
    }

private:
    // Runs the real xsetroot on the test's server.
    void runXsetroot(const QStringList& arguments) {
        const QString program = QStandardPaths::findExecutable(QStringLiteral("xsetroot"));
        QVERIFY2(!program.isEmpty(), "xsetroot is missing: apt-get install -y x11-xserver-utils");
        QProcess process;
        process.start(program, arguments);
        QVERIFY(process.waitForFinished(10000));
        QVERIFY2(process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0,
                 process.readAllStandardError().constData());
    }

    void startServer(QSize size) {
        QString error;
        QVERIFY2(m_server.start(size, &error), qPrintable(error));
        m_server.exportDisplay();
    }

    QString save(const QImage& picture, const char* name) {
        const QString path = m_dir.filePath(QString::fromLatin1(name));
        if (!picture.save(path, "BMP"))
            return QString();
        return path;
    }

    static QString describe(const QImage& image, const Probe& probe) {
        const QRgb pixel = image.pixel(probe.first);
        return QStringLiteral("at (%1,%2): %3,%4,%5, expected %6")
            .arg(probe.first.x())
            .arg(probe.first.y())
            .arg(qRed(pixel))
            .arg(qGreen(pixel))
            .arg(qBlue(pixel))
            .arg(probe.second.name());
    }

    QTemporaryDir m_dir;
    XvfbServer m_server;
    std::unique_ptr<WallpaperBackend> m_backend;
};

QTEST_MAIN(TestX11Wallpaper)
#include "tst_x11wallpaper.moc"
