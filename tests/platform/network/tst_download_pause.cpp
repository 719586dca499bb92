// The pause of timed downloads over fake watches: which choices and conditions pause, when the end
// of a pause is told, and that a choice left off starts no watch.

#include "platform/network/DownloadPause.h"
#include "tests/support/fakes/FakeWatches.h"

#include <QtTest>

class TestDownloadPause : public QObject {
    Q_OBJECT
    fakes::FakeWatches m_watches;

private Q_SLOTS:
    void init() { m_watches.install(); }
    void cleanup() { m_watches.uninstall(); }

    void paused_data() {
        QTest::addColumn<bool>("onMeteredChosen");
        QTest::addColumn<bool>("onBatteryChosen");
        QTest::addColumn<bool>("metered");
        QTest::addColumn<bool>("onBattery");
        QTest::addColumn<bool>("expected");
        QTest::newRow("metered, chosen") << true << false << true << false << true;
        QTest::newRow("metered, not chosen") << false << true << true << false << false;
        QTest::newRow("on battery, chosen") << false << true << false << true << true;
        QTest::newRow("on battery, not chosen") << true << false << false << true << false;
        QTest::newRow("both chosen, neither applies") << true << true << false << false << false;
        QTest::newRow("both chosen, both apply") << true << true << true << true << true;
    }
    void paused() {
        QFETCH(bool, onMeteredChosen);
        QFETCH(bool, onBatteryChosen);
        QFETCH(bool, metered);
        QFETCH(bool, onBattery);
        QFETCH(bool, expected);
        platform::DownloadPause pause;
        // Both watches exist, whatever is chosen, so that a condition is in force either way.
        pause.setPauseOnMetered(true);
        pause.setPauseOnBattery(true);
        m_watches.metered->setMetered(metered);
        m_watches.battery->setOnBattery(onBattery);
        pause.setPauseOnMetered(onMeteredChosen);
        pause.setPauseOnBattery(onBatteryChosen);
        QCOMPARE(pause.paused(), expected);
    }

    // The end of a pause is told once, when the last condition that held it ends, or when the
    // user takes the choice back.
    void endIsTold() {
        platform::DownloadPause pause;
        QSignalSpy changes(&pause, &platform::DownloadPause::pausedChanged);
        pause.setPauseOnMetered(true);
        pause.setPauseOnBattery(true);
        m_watches.metered->setMetered(true);
        m_watches.battery->setOnBattery(true);
        m_watches.metered->setMetered(false);
        QCOMPARE(changes.size(), 1); // paused, and still paused on battery
        m_watches.battery->setOnBattery(false);
        QCOMPARE(changes.size(), 2);
        QCOMPARE(changes.at(1).at(0).toBool(), false);

        m_watches.battery->setOnBattery(true);
        QVERIFY(pause.paused());
        pause.setPauseOnBattery(false);
        QVERIFY(!pause.paused());
        QCOMPARE(changes.last().at(0).toBool(), false);
    }

    void choicesLeftOffStartNoWatch() {
        platform::DownloadPause pause;
        pause.setPauseOnMetered(false);
        pause.setPauseOnBattery(false);
        QVERIFY(m_watches.metered == nullptr);
        QVERIFY(m_watches.battery == nullptr);
        pause.setPauseOnBattery(true);
        QVERIFY(m_watches.metered == nullptr);
        QVERIFY(m_watches.battery != nullptr);
    }
};

QTEST_GUILESS_MAIN(TestDownloadPause)
#include "tst_download_pause.moc"
