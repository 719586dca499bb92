// A failed download tried again: the back-off schedule and a server's Retry-After, the read held
// back while the network is down or behind a captive portal and sent once it has been up for a
// moment, one read at a time, and the failure's reason and next try as hosts read them.
// A minute of the retry schedule lasts 40 ms here.

#include "ControlFixture.h"
#include "control/RetrySchedule.h"
#include "platform/network/NetworkState.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

using namespace controltest;
using Reachability = platform::NetworkState::Reachability;

namespace {

constexpr qint64 kMinuteMs = 40;
const QString kRemote = QStringLiteral("http://pictures.example.org/a.jpg");

} // namespace

class TestControlRetry : public QObject {
    Q_OBJECT
    ControlFixture f;
    platform::FakeNetworkState network;

    // The reads the control started so far.
    qsizetype reads() const {
        return std::count_if(f.hub.calls.begin(), f.hub.calls.end(), [](const auto& call) {
            return call.kind == fakes::AsyncReadHub::Call::Read;
        });
    }

    void fail(const QString& text = QStringLiteral("Connection refused"),
              platform::ReadFailure kind = platform::ReadFailure::Refused,
              const QDateTime& retryAfter = {}) {
        platform::AsyncReadResult result;
        result.error = text;
        result.failure = kind;
        result.retryAfter = retryAfter;
        emit f.reader().AsyncReadComplete(QString(), result);
    }

    QTimer* settleTimer() const {
        return f.control->findChild<QTimer*>(QStringLiteral("networkSettle"));
    }

private slots:
    void init() {
        qputenv("ONDRELLE_RETRY_MINUTE_MS", QByteArray::number(kMinuteMs));
        network.setReachability(Reachability::Online);
        network.setBehindCaptivePortal(false);
        platform::setNetworkState(&network);
        f.setUp();
    }
    void cleanup() {
        f.tearDown();
        platform::setNetworkState(nullptr);
        qunsetenv("ONDRELLE_RETRY_MINUTE_MS");
    }

    // 1, 2, 4, 8 ... minutes, capped by the period and never below a minute; a server's
    // Retry-After when it is later than that, but never more than a day away.
    void schedule_data() {
        QTest::addColumn<int>("failures");
        QTest::addColumn<int>("period");
        QTest::addColumn<qint64>("retryAfterS"); // -1: none
        QTest::addColumn<qint64>("expectedS");
        QTest::newRow("first failure") << 1 << 60 << qint64(-1) << qint64(60);
        QTest::newRow("second") << 2 << 60 << qint64(-1) << qint64(120);
        QTest::newRow("fourth") << 4 << 60 << qint64(-1) << qint64(480);
        QTest::newRow("sixth") << 6 << 60 << qint64(-1) << qint64(1920);
        QTest::newRow("capped by the period") << 4 << 5 << qint64(-1) << qint64(300);
        QTest::newRow("daily picture, many failures") << 40 << 1440 << qint64(-1) << qint64(86400);
        QTest::newRow("period 0") << 3 << 0 << qint64(-1) << qint64(60);
        QTest::newRow("negative period") << 3 << -5 << qint64(-1) << qint64(60);
        QTest::newRow("no failure counted yet") << 0 << 60 << qint64(-1) << qint64(60);
        QTest::newRow("Retry-After later") << 1 << 60 << qint64(600) << qint64(600);
        QTest::newRow("Retry-After sooner") << 3 << 60 << qint64(30) << qint64(240);
        QTest::newRow("Retry-After past the period") << 1 << 5 << qint64(900) << qint64(900);
        QTest::newRow("Retry-After of a week") << 1 << 60 << qint64(7 * 86400) << qint64(86400);
    }
    void schedule() {
        QFETCH(int, failures);
        QFETCH(int, period);
        QFETCH(qint64, retryAfterS);
        QFETCH(qint64, expectedS);
        const QDateTime now(QDate(2026, 3, 1), QTime(8, 0), Qt::UTC);
        const QDateTime retryAfter = retryAfterS < 0 ? QDateTime() : now.addSecs(retryAfterS);
        QCOMPARE(now.secsTo(retryschedule::nextTry(now, failures, period, 60000, retryAfter)),
                 expectedS);
    }

    // Failures are tried again, ever later, quietly (no "Downloading", no loading picture); a
    // success ends it, and hosts read the reason and the next try by property name.
    void failedDownloadIsTriedAgain() {
        f.control->NavigateNew(kRemote, 60, -1, 0);
        QCOMPARE(reads(), 1);
        QCOMPARE(f.control->property("lastFailureReason").toString(), QString());
        QVERIFY(!f.control->property("nextRetry").toDateTime().isValid());

        QElapsedTimer clock;
        clock.start();
        fail();
        QCOMPARE(f.control->property("lastFailureReason").toString(), QStringLiteral("refused"));
        QCOMPARE(f.control->property("lastFailure").toString(),
                 QStringLiteral("Connection refused"));
        const QDateTime next = f.control->property("nextRetry").toDateTime();
        QVERIFY(next.isValid());
        QVERIFY(next > QDateTime::currentDateTimeUtc());
        f.take();
        QTRY_COMPARE(reads(), 2);
        QVERIFY(clock.elapsed() >= kMinuteMs - 5);
        QCOMPARE(f.take(), QStringList{QStringLiteral("read %1 512").arg(kRemote)});

        clock.restart();
        fail(QStringLiteral("Not found"), platform::ReadFailure::NotFound);
        QCOMPARE(f.control->property("lastFailureReason").toString(), QStringLiteral("not found"));
        QTRY_COMPARE(reads(), 3);
        QVERIFY2(clock.elapsed() >= 2 * kMinuteMs - 5,
                 qPrintable(QString::number(clock.elapsed())));

        f.reader().complete(QString(), testPicture());
        QCOMPARE(f.control->property("lastFailureReason").toString(), QString());
        QVERIFY(!f.control->property("nextRetry").toDateTime().isValid());
        // No try is left over: the next read is the timed refresh.
        QVERIFY(!f.control->findChild<QTimer*>(QStringLiteral("retry"))->isActive());
    }

    // A server's Retry-After holds back the retries and the timed refreshes until its time.
    void retryAfterIsKept() {
        f.control->NavigateNew(kRemote, 0, -1, 0);
        const QDateTime notBefore = QDateTime::currentDateTimeUtc().addMSecs(10 * kMinuteMs);
        fail(QStringLiteral("The server answered 503 Service Unavailable"),
             platform::ReadFailure::Refused, notBefore);
        QCOMPARE(f.control->property("nextRetry").toDateTime(), notBefore);
        // Period 0: every tick is due, and none asks.
        for (int i = 0; i < 3; ++i)
            f.control->OnTimerTick();
        QCOMPARE(reads(), 1);
        QTRY_COMPARE(reads(), 2);
        QVERIFY(QDateTime::currentDateTimeUtc() >= notBefore);
    }

    // While the network is down, or a captive portal holds it, a start does not read and leaves
    // the desktop alone; once the network has been up for the settle time the read goes out.
    // A location on this computer is read whatever the network does.
    void startWaitsForTheNetwork_data() {
        QTest::addColumn<int>("reachability");
        QTest::addColumn<bool>("portal");
        QTest::addColumn<QString>("location");
        QTest::addColumn<bool>("waits");
        QTest::newRow("disconnected")
            << int(Reachability::Disconnected) << false << kRemote << true;
        QTest::newRow("local only") << int(Reachability::Local) << false << kRemote << true;
        QTest::newRow("captive portal") << int(Reachability::Online) << true << kRemote << true;
        QTest::newRow("loopback server") << int(Reachability::Disconnected) << false
                                         << QStringLiteral("http://127.0.0.1:8/a.jpg") << false;
        QTest::newRow("localhost") << int(Reachability::Disconnected) << false
                                   << QStringLiteral("http://localhost:8/a.jpg") << false;
        QTest::newRow("no network service")
            << int(Reachability::Unknown) << false << kRemote << false;
    }
    void startWaitsForTheNetwork() {
        QFETCH(int, reachability);
        QFETCH(bool, portal);
        QFETCH(QString, location);
        QFETCH(bool, waits);
        qputenv("ONDRELLE_RETRY_MINUTE_MS", "60000");
        network.setReachability(Reachability(reachability));
        network.setBehindCaptivePortal(portal);
        f.control->NavigateNew(location, 60, -1, 0);
        if (!waits) {
            QCOMPARE(reads(), 1);
            return;
        }
        QCOMPARE(f.take(), QStringList{"status Downloading"});
        QVERIFY(f.control->property("nextRetry").toDateTime().isValid());

        QElapsedTimer clock;
        clock.start();
        network.setBehindCaptivePortal(false);
        network.setReachability(Reachability::Online);
        QTRY_COMPARE_WITH_TIMEOUT(reads(), 1, 5000);
        QVERIFY2(clock.elapsed() >= 1900, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(f.take(), QStringList{QStringLiteral("read %1 512").arg(location)});
    }

    // The wait for the network ends with the period: then the read goes out anyway.
    void waitEndsWithThePeriod() {
        network.setReachability(Reachability::Disconnected);
        f.control->NavigateNew(kRemote, 3, -1, 0);
        QCOMPARE(reads(), 0);
        QTRY_COMPARE(reads(), 1);
    }

    // After a failure the network going and coming back brings the next try forward (the
    // back-off here would take an hour). A network that drops again within the settle time
    // does not; and while a read is under way no second one starts.
    void networkBackTriesAtOnce() {
        qputenv("ONDRELLE_RETRY_MINUTE_MS", "3600000");
        f.control->NavigateNew(kRemote, 60, -1, 0);
        fail();
        QVERIFY(settleTimer() != nullptr);
        QSignalSpy settled(settleTimer(), &QTimer::timeout);

        network.setReachability(Reachability::Disconnected);
        network.setReachability(Reachability::Online);
        network.setReachability(Reachability::Disconnected);
        QVERIFY(!settleTimer()->isActive());
        network.setReachability(Reachability::Online);
        QTRY_COMPARE_WITH_TIMEOUT(reads(), 2, 5000);
        QCOMPARE(settled.size(), 1);

        // The read is under way: another return of the network finds it and waits for it.
        network.setReachability(Reachability::Disconnected);
        network.setReachability(Reachability::Online);
        QVERIFY(settled.wait(5000));
        QCOMPARE(reads(), 2);

        // It fails too: a network that keeps coming back gets one try a minute, not one per
        // return.
        fail();
        network.setReachability(Reachability::Disconnected);
        network.setReachability(Reachability::Online);
        QVERIFY(settled.wait(5000));
        QCOMPARE(reads(), 2);
    }
};

QTEST_MAIN(TestControlRetry)
#include "tst_control_retry.moc"
