// Pictures of their own for some monitors: what the desktop's backend is asked to show, for the
// installed picture, for the monitors' own, when the layout changes and when the user's own
// wallpaper goes back.

#include "platform/monitors/FakeMonitors.h"
#include "platform/wallpaper/FakeWallpaperBackend.h"
#include "platform/wallpaper/Wallpaper.h"

#include <QTest>

using namespace platform;

namespace {

using Calls = QList<FakeWallpaperBackend::Call>;
using Parts = QHash<QString, QString>;

const QString kActive = QStringLiteral("/pictures/active.bmp");
const QString kSide = QStringLiteral("/pictures/side monitor ü.bmp");

MonitorInfo left() {
    return fakeMonitor(QStringLiteral("DP-1"), QRect(0, 0, 1920, 1080), QStringLiteral("A1"), true);
}
MonitorInfo side() {
    return fakeMonitor(QStringLiteral("DP-2"), QRect(1920, 0, 1024, 1280), QStringLiteral("B2"));
}
MonitorInfo projector() {
    return fakeMonitor(QStringLiteral("HDMI-1"), QRect(1920, 0, 1280, 720), QStringLiteral("P3"));
}

} // namespace

class TestMonitorWallpapers : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void cleanup() {
        installFakeWallpaperBackend(nullptr); // the test's record is gone
        setMonitorPictures({});
        SystemParametersInfoA(SPI_SETDESKWALLPAPER, 0, QString(), 0);
        setWallpaperBackend(nullptr);
        setMonitorService(nullptr);
    }

    // A monitor with a picture of its own gets it, the others the installed one; a desktop that
    // cannot show a picture per monitor shows the installed one everywhere, as before.
    void installedPictureAndMonitorsOwn_data() {
        QTest::addColumn<bool>("perMonitor");
        QTest::addColumn<Parts>("own");
        QTest::addColumn<QString>("single"); // the one picture for all, when no parts
        QTest::addColumn<Parts>("parts");
        QTest::newRow("side monitor's own") << true << Parts{{side().key, kSide}} << QString()
                                            << Parts{{left().key, kActive}, {side().key, kSide}};
        QTest::newRow("desktop without pictures per monitor")
            << false << Parts{{side().key, kSide}} << kActive << Parts{};
        QTest::newRow("none of its own") << true << Parts{} << kActive << Parts{};
        QTest::newRow("own picture of an unplugged monitor")
            << true << Parts{{projector().key, kSide}} << kActive << Parts{};
    }
    void installedPictureAndMonitorsOwn() {
        QFETCH(bool, perMonitor);
        QFETCH(Parts, own);
        QFETCH(QString, single);
        QFETCH(Parts, parts);
        Calls calls;
        installFakeWallpaperBackend(&calls, perMonitor);
        installFakeMonitorService({side(), left()});
        setMonitorPictures(own);
        QVERIFY(calls.isEmpty()); // nothing of ours is up: the user's own stays
        QVERIFY(SystemParametersInfoA(SPI_SETDESKWALLPAPER, 0, kActive, 0));
        QCOMPARE(calls.size(), 1);
        QCOMPARE(calls.last().nativePath, single);
        QCOMPARE(calls.last().parts, parts);
    }

    // A monitor's own picture shows as soon as it is given while ours is up, and goes when taken
    // away; the user's own wallpaper put back takes every monitor.
    void ownPicturesComeAndGo() {
        Calls calls;
        installFakeWallpaperBackend(&calls, true);
        installFakeMonitorService({left(), side()});
        QVERIFY(SystemParametersInfoA(SPI_SETDESKWALLPAPER, 0, kActive, 0));
        QVERIFY(setMonitorPictures({{side().key, kSide}}));
        QCOMPARE(calls.size(), 2);
        QCOMPARE(calls.last().parts, (Parts{{left().key, kActive}, {side().key, kSide}}));
        QVERIFY(setMonitorPictures({}));
        QCOMPARE(calls.size(), 3);
        QCOMPARE(calls.last().nativePath, kActive);
        QVERIFY(setMonitorPictures({{side().key, kSide}}));
        QVERIFY(SystemParametersInfoA(SPI_SETDESKWALLPAPER, 0, QString(), 0));
        QCOMPARE(calls.last().nativePath, QString());
        QVERIFY(calls.last().parts.isEmpty());
    }

    // A monitor unplugged and another plugged in: the new layout is shown without being asked,
    // and the monitor that comes back gets its own picture again.
    void layoutChangesAreShownAgain() {
        Calls calls;
        installFakeWallpaperBackend(&calls, true);
        FakeMonitorService* monitors = installFakeMonitorService({left(), side()});
        setMonitorPictures({{side().key, kSide}});
        QVERIFY(SystemParametersInfoA(SPI_SETDESKWALLPAPER, 0, kActive, 0));
        calls.clear();

        monitors->setMonitors({left(), projector()});
        QTRY_COMPARE(calls.size(), 1);
        QCOMPARE(calls.last().nativePath, kActive);

        monitors->setMonitors({left(), projector(), side()});
        QTRY_COMPARE(calls.size(), 2);
        QCOMPARE(calls.last().parts,
                 (Parts{{left().key, kActive}, {projector().key, kActive}, {side().key, kSide}}));
    }
};

QTEST_GUILESS_MAIN(TestMonitorWallpapers)
#include "tst_monitor_wallpapers.moc"
