// The control's timed refresh while the user's pause applies (a metered connection, the battery):
// it waits and runs when the pause ends, while what the user asks for still downloads.

#include "ControlFixture.h"

#include "platform/network/DownloadPause.h"
#include "tests/support/fakes/FakeWatches.h"

#include <QtTest>

using namespace controltest;

namespace {
const QString kUrl = QStringLiteral("http://127.0.0.1/cam.jpg");
const QString kRefresh = QStringLiteral("read http://127.0.0.1/cam.jpg 512");
} // namespace

class TestControlPause : public QObject {
    Q_OBJECT
    ControlFixture f;
    fakes::FakeWatches m_watches;

    // Sets the condition of a row: "metered", "battery" or "" (none).
    void apply(const QString& condition) {
        m_watches.metered->setMetered(condition == QLatin1String("metered"));
        m_watches.battery->setOnBattery(condition == QLatin1String("battery"));
    }

    // Navigates with a refresh every minute and forgets what the navigation did.
    void navigate() {
        f.control->NavigateNew(kUrl, 1, -1, 0);
        f.take();
    }

private Q_SLOTS:
    void initTestCase() {
        m_watches.install();
        platform::downloadPause().setPauseOnMetered(true);
        platform::downloadPause().setPauseOnBattery(true);
    }
    void init() { f.setUp(); }
    void cleanup() {
        apply(QString());
        f.tearDown();
    }

    void refreshWaits_data() {
        QTest::addColumn<QString>("condition");
        QTest::newRow("metered connection") << "metered";
        QTest::newRow("on battery") << "battery";
    }
    void refreshWaits() {
        QFETCH(QString, condition);
        navigate();
        apply(condition);
        for (int tick = 0; tick < 3; ++tick)
            f.control->OnTimerTick();
        QCOMPARE(f.take(), QStringList{});

        // One refresh when the pause ends, and the schedule goes on from there.
        apply(QString());
        QCOMPARE(f.take(), QStringList{kRefresh});
        QCOMPARE(f.state().mSecondsElapsed, 0);
        f.control->OnTimerTick();
        QCOMPARE(f.take(), QStringList{kRefresh});
    }

    // Nothing was due during the pause: its end downloads nothing.
    void nothingDueNothingRuns() {
        f.control->NavigateNew(kUrl, 5, -1, 0);
        f.take();
        apply(QStringLiteral("battery"));
        f.control->OnTimerTick();
        apply(QString());
        QCOMPARE(f.take(), QStringList{});
    }

    // What the user asks for downloads during the pause; it also stands for a waiting refresh.
    void userRequestsDownload_data() {
        QTest::addColumn<bool>("force");
        QTest::newRow("force reload") << true;
        QTest::newRow("another image chosen") << false;
    }
    void userRequestsDownload() {
        QFETCH(bool, force);
        navigate();
        apply(QStringLiteral("metered"));
        f.control->OnTimerTick();
        f.take();
        if (force)
            f.control->ForceReload(kUrl);
        else
            f.control->NavigateNew(kUrl, 1, -1, 0);
        const QStringList done = f.take();
        QVERIFY2(
            done.contains(force ? QStringLiteral("read http://127.0.0.1/cam.jpg 16") : kRefresh),
            qPrintable(done.join(QLatin1String(" | "))));
        // The user's download replaced the refresh that waited.
        apply(QString());
        QCOMPARE(f.take(), QStringList{});
    }
};

QTEST_MAIN(TestControlPause)
#include "tst_control_pause.moc"
