// The battery watch against a stand-in UPower on a private system bus: OnBattery at start, as it
// changes or is only invalidated, and when UPower leaves the bus or comes to it later.

#include "platform/power/BatteryWatch.h"
#include "tests/support/sysbus/SystemBus.h"

#include <QtTest>

#include <memory>

using test::SystemServiceStandIn;

class TestBatteryWatch : public QObject {
    Q_OBJECT
    test::SystemBus m_bus;
    std::unique_ptr<SystemServiceStandIn> m_upower;

    bool startUPower(const QString& properties = {}) {
        m_upower = std::make_unique<SystemServiceStandIn>(SystemServiceStandIn::Service::UPower);
        if (m_upower->start(properties))
            return true;
        qWarning("%s", qPrintable(m_upower->error()));
        return false;
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY2(m_bus.start(), qPrintable(m_bus.error())); }
    void cleanup() {
        m_upower.reset();
        QVERIFY(test::SystemBus::waitForName(QStringLiteral("org.freedesktop.UPower"), false));
    }

    void onBatteryAtStart() {
        QVERIFY(startUPower(QStringLiteral("b OnBattery true")));
        platform::UPowerBatteryWatch watch;
        QTRY_VERIFY(watch.onBattery());
    }

    // The two ways UPower tells of a change: with the value, or as invalidated (to be read).
    void follows_data() {
        QTest::addColumn<bool>("invalidated");
        QTest::newRow("value sent") << false;
        QTest::newRow("invalidated") << true;
    }
    void follows() {
        QFETCH(bool, invalidated);
        QVERIFY(startUPower());
        platform::UPowerBatteryWatch watch;
        for (const bool onBattery : {true, false, true}) {
            const QString value = onBattery ? QStringLiteral("true") : QStringLiteral("false");
            if (invalidated)
                m_upower->invalidate(QStringLiteral("b"), QStringLiteral("OnBattery"), value);
            else
                m_upower->set(QStringLiteral("b"), QStringLiteral("OnBattery"), value);
            QTRY_COMPARE(watch.onBattery(), onBattery);
        }
    }

    void upowerLeavesAndComesBack() {
        platform::UPowerBatteryWatch watch;
        QVERIFY(!watch.onBattery());
        // UPower starts after the program, on battery.
        QVERIFY(startUPower(QStringLiteral("b OnBattery true")));
        QTRY_VERIFY(watch.onBattery());
        // Gone: nothing says battery any more.
        m_upower.reset();
        QTRY_VERIFY(!watch.onBattery());
    }
};

QTEST_GUILESS_MAIN(TestBatteryWatch)
#include "tst_battery_watch.moc"
