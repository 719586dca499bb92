// The network state as NetworkManager tells it, through Qt's NetworkManager backend: a stand-in
// NetworkManager on a private bus that this process takes for its system bus changes its state,
// and the state service follows, announcing each change.

#include "platform/network/NetworkState.h"
#include "tests/support/session/SessionBus.h"
#include "tests/support/sysbus/NetworkManagerStandIn.h"

#include <QSignalSpy>
#include <QtTest>

using Reachability = platform::NetworkState::Reachability;
using NM = test::NetworkManagerStandIn;

class TestNetworkState : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() {
        QVERIFY2(m_bus.start(), qPrintable(m_bus.error()));
        // Before anything in this process touches the system bus.
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", m_bus.address().toUtf8());
        QString error;
        QVERIFY2(m_manager.start(m_bus.address(), NM::kDisconnected, NM::kNoConnectivity, &error),
                 qPrintable(error));
    }

    void followsNetworkManager_data() {
        QTest::addColumn<uint>("state");
        QTest::addColumn<uint>("connectivity");
        QTest::addColumn<int>("reachability");
        QTest::addColumn<bool>("portal");
        QTest::addColumn<bool>("online");
        QTest::newRow("online") << NM::kConnectedGlobal << NM::kFullConnectivity
                                << int(Reachability::Online) << false << true;
        QTest::newRow("disconnected") << NM::kDisconnected << NM::kNoConnectivity
                                      << int(Reachability::Disconnected) << false << false;
        QTest::newRow("captive portal")
            << NM::kConnectedSite << NM::kPortal << int(Reachability::Site) << true << false;
        QTest::newRow("local only") << NM::kConnectedLocal << NM::kNoConnectivity
                                    << int(Reachability::Local) << false << false;
        QTest::newRow("back online") << NM::kConnectedGlobal << NM::kFullConnectivity
                                     << int(Reachability::Online) << false << true;
    }
    void followsNetworkManager() {
        QFETCH(uint, state);
        QFETCH(uint, connectivity);
        QFETCH(int, reachability);
        QFETCH(bool, portal);
        QFETCH(bool, online);
        platform::NetworkState& network = platform::networkState();
        // The spy exists before the state is set, so a change signal sent at any time after the
        // set is caught.
        QSignalSpy changed(&network, &platform::NetworkState::changed);
        QVERIFY(m_manager.set(state, connectivity));
        // The new state reaches the service over D-Bus asynchronously, so the checks retry until
        // it arrives.
        QTRY_COMPARE(int(network.reachability()), reachability);
        QTRY_COMPARE(network.behindCaptivePortal(), portal);
        // Checked once, after the values above have settled.
        QCOMPARE(network.online(), online);
        QVERIFY(!changed.isEmpty());
    }

private:
    test::SessionBus m_bus;
    NM m_manager;
};

QTEST_GUILESS_MAIN(TestNetworkState)
#include "tst_networkstate.moc"
