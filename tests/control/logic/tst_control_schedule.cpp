// The control's timed refresh: when a refresh comes due with 16-bit counters, what it does, and
// how a failed or overflowing tick ends.

#include "ControlFixture.h"

#include <QtTest>

using namespace controltest;

class TestControlSchedule : public QObject {
    Q_OBJECT
    ControlFixture f;

    // Navigates to `url` with `period` and forgets what the navigation itself did.
    void navigate(const QString& url, int16_t period) {
        f.control->NavigateNew(url, period, -1, 0);
        f.take();
    }

private slots:
    void init() { f.setUp(); }
    void cleanup() { f.tearDown(); }

    void schedule_data() {
        QTest::addColumn<int>("period");
        QTest::addColumn<int>("ticks");
        QTest::addColumn<QList<int>>("dueTicks");
        QTest::addColumn<int>("counter");

        QTest::newRow("period 0: every tick") << 0 << 3 << QList<int>{1, 2, 3} << 0;
        QTest::newRow("period 1: every tick") << 1 << 3 << QList<int>{1, 2, 3} << 0;
        QTest::newRow("period 5") << 5 << 12 << QList<int>{5, 10} << 120;
        QTest::newRow("period 546, the largest that fits")
            << 546 << 1100 << QList<int>{546, 1092} << 480;
        // The period's seconds overflow: each tick stores the increased counter, then ends.
        QTest::newRow("period 547, counting") << 547 << 3 << QList<int>{} << 180;
        // ...until the counter itself would overflow and keeps its value.
        QTest::newRow("period 547, counter at its limit") << 547 << 600 << QList<int>{} << 32760;
        QTest::newRow("period -1 never comes due") << -1 << 5 << QList<int>{} << 0;
        QTest::newRow("period -547 overflows too") << -547 << 2 << QList<int>{} << 120;
    }
    void schedule() {
        QFETCH(int, period);
        QFETCH(int, ticks);
        QFETCH(QList<int>, dueTicks);
        QFETCH(int, counter);

        navigate(QStringLiteral("http://127.0.0.1/cam.jpg"), static_cast<int16_t>(period));
        QList<int> due;
        for (int tick = 1; tick <= ticks; ++tick) {
            f.control->OnTimerTick();
            const QStringList done = f.take();
            if (!done.isEmpty()) {
                // A timed refresh is quiet: only the revalidating read.
                QCOMPARE(done, QStringList{"read http://127.0.0.1/cam.jpg 512"});
                due.append(tick);
            }
        }
        QCOMPARE(due, dueTicks);
        QCOMPARE(f.state().mSecondsElapsed, counter);
    }

    void ticksIdleWithoutLocation() {
        for (int i = 0; i < 3; ++i)
            f.control->OnTimerTick();
        QCOMPARE(f.state().mSecondsElapsed, 0);

        navigate(QStringLiteral("http://127.0.0.1/a.jpg"), 5);
        f.control->OnTimerTick();
        QCOMPARE(f.state().mSecondsElapsed, 60);

        // An empty location makes the ticks idle again, counter included.
        navigate(QString(), 1);
        for (int i = 0; i < 3; ++i)
            f.control->OnTimerTick();
        QCOMPARE(f.state().mSecondsElapsed, 0);
        QVERIFY(f.take().isEmpty());
    }

    void navigateRestartsTheCount() {
        navigate(QStringLiteral("http://127.0.0.1/a.jpg"), 3);
        f.control->OnTimerTick();
        f.control->OnTimerTick();
        QCOMPARE(f.state().mSecondsElapsed, 120);
        navigate(QStringLiteral("http://127.0.0.1/b.jpg"), 3);
        QCOMPARE(f.state().mSecondsElapsed, 0);
        f.control->OnTimerTick();
        f.control->OnTimerTick();
        QVERIFY(f.take().isEmpty());
        f.control->OnTimerTick();
        QCOMPARE(f.take(), QStringList{"read http://127.0.0.1/b.jpg 512"});
    }

    void failedStartRetriesAfterOneMoreTick() {
        navigate(QStringLiteral("http://127.0.0.1/a.jpg"), 2);
        f.control->OnTimerTick();
        f.hub.failStartsWith = QStringLiteral("no network");
        f.control->OnTimerTick();
        // The tick ends silently with the counter still at the period: no cancel, no event.
        QCOMPARE(f.take(), QStringList{"read http://127.0.0.1/a.jpg 512"});
        QCOMPARE(f.state().mSecondsElapsed, 120);

        f.hub.failStartsWith.clear();
        f.control->OnTimerTick(); // above the period: back to 0
        QCOMPARE(f.state().mSecondsElapsed, 0);
        f.control->OnTimerTick();
        QVERIFY(f.take().isEmpty());
        f.control->OnTimerTick();
        QCOMPARE(f.take(), QStringList{"read http://127.0.0.1/a.jpg 512"});
        QCOMPARE(f.state().mSecondsElapsed, 0);
    }

    // A percentage other than 0 or 100 means a read is still running: a due refresh cancels it
    // first and leaves the percentage alone; a new navigation cancels it and resets it.
    void cancelRule_data() {
        QTest::addColumn<int>("received");
        QTest::addColumn<int>("expected");
        QTest::addColumn<QStringList>("onTick");
        QTest::addColumn<QStringList>("onNavigate");

        const QStringList read{"read http://127.0.0.1/a.jpg 512"};
        const QStringList cancelRead{"cancel", "read http://127.0.0.1/a.jpg 512"};
        const QStringList navigateStart{"status Downloading", "wallpaper tmp"};
        QTest::newRow("40 %") << 4 << 10 << cancelRead << navigateStart + cancelRead;
        QTest::newRow("0 %") << 0 << 10 << read << navigateStart + read;
        QTest::newRow("100 %") << 10 << 10 << read << navigateStart + read;
    }
    void cancelRule() {
        QFETCH(int, received);
        QFETCH(int, expected);
        QFETCH(QStringList, onTick);
        QFETCH(QStringList, onNavigate);

        navigate(QStringLiteral("http://127.0.0.1/a.jpg"), 1);
        f.reader().progress(QString(), received, expected);
        const double percent = f.state().mProgressPercent;
        f.take();

        f.control->OnTimerTick();
        QCOMPARE(f.take(), onTick);
        QCOMPARE(f.state().mProgressPercent, percent);

        f.control->NavigateNew(QStringLiteral("http://127.0.0.1/a.jpg"), 1, -1, 0);
        QCOMPARE(f.take(), onNavigate);
        QCOMPARE(f.state().mProgressPercent, percent == 100 ? 100.0 : 0.0);
    }

    void timedRefreshEventOrder() {
        navigate(QStringLiteral("http://127.0.0.1/a.jpg"), 1);
        f.reader().progress(QString(), 8, 8);
        f.reader().complete(QString(), testPicture());
        f.take();

        f.control->OnTimerTick();
        f.reader().progress(QString(), 4, 8);
        f.reader().progress(QString(), 8, 8);
        f.reader().complete(QString(), testPicture(Qt::red));
        // No "Downloading" and no loading picture on a timed refresh.
        QCOMPARE(f.take(),
                 (QStringList{"read http://127.0.0.1/a.jpg 512", "progress 50", "progress 100",
                              "wallpaper bmp", "status DownloadComplete"}));
    }
};

QTEST_MAIN(TestControlSchedule)
#include "tst_control_schedule.moc"
