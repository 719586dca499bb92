// The metered-connection watch against a stand-in NetworkManager on a private system bus: what
// NetworkManager's Metered property means, at start and as it changes.

#include "platform/network/MeteredWatch.h"
#include "tests/support/sysbus/SystemBus.h"

#include <QtTest>

#include <memory>

class TestMeteredWatch : public QObject {
    Q_OBJECT
    test::SystemBus m_bus;
    test::SystemServiceStandIn m_nm{test::SystemServiceStandIn::Service::NetworkManager};
    std::unique_ptr<platform::NetworkManagerMeteredWatch> m_watch;

private Q_SLOTS:
    void initTestCase() {
        QVERIFY2(m_bus.start(), qPrintable(m_bus.error()));
        // A hotspot already in use when the program starts.
        QVERIFY2(m_nm.start(QStringLiteral("u Metered 1")), qPrintable(m_nm.error()));
        m_watch = std::make_unique<platform::NetworkManagerMeteredWatch>();
    }
    void cleanupTestCase() { m_watch.reset(); }

    void meteredAtStart() { QTRY_VERIFY(m_watch->isMetered()); }

    // NetworkManager's NMMetered values; its guesses count as what they guess.
    void follows_data() {
        QTest::addColumn<uint>("metered");
        QTest::addColumn<bool>("expected");
        QTest::newRow("unknown") << 0u << false;
        QTest::newRow("yes") << 1u << true;
        QTest::newRow("no") << 2u << false;
        QTest::newRow("guessed yes") << 3u << true;
        QTest::newRow("guessed no") << 4u << false;
    }
    void follows() {
        QFETCH(uint, metered);
        QFETCH(bool, expected);
        // From the opposite answer, so that the change is seen to arrive.
        m_nm.set(QStringLiteral("u"), QStringLiteral("Metered"), expected ? "2" : "1");
        QTRY_COMPARE(m_watch->isMetered(), !expected);
        QSignalSpy changed(m_watch.get(), &platform::MeteredWatch::meteredChanged);
        m_nm.set(QStringLiteral("u"), QStringLiteral("Metered"), QString::number(metered));
        QTRY_COMPARE(m_watch->isMetered(), expected);
        QCOMPARE(changed.value(0).value(0).toBool(), expected);
    }
};

QTEST_GUILESS_MAIN(TestMeteredWatch)
#include "tst_metered_watch.moc"
