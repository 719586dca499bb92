#pragma once
// A stand-in NetworkManager for tests: it owns org.freedesktop.NetworkManager on a private bus that
// the program under test takes for its system bus (DBUS_SYSTEM_BUS_ADDRESS), and says whether the
// network is up.

#include "tests/support/sysbus/SystemBus.h"

namespace test {

class NetworkManagerStandIn {
public:
    // NMState and NMConnectivityState values.
    static constexpr uint kDisconnected = 20;
    static constexpr uint kConnectedLocal = 50;
    static constexpr uint kConnectedSite = 60;
    static constexpr uint kConnectedGlobal = 70;
    static constexpr uint kNoConnectivity = 1;
    static constexpr uint kPortal = 2;
    static constexpr uint kFullConnectivity = 4;

    // Starts it on the bus at `busAddress` with the state and connectivity given, and waits until
    // it owns its name. False, with `error` set, otherwise.
    bool start(const QString& busAddress, uint state, uint connectivity, QString* error) {
        if (m_service.start(properties(state, connectivity, 0), busAddress))
            return true;
        *error = m_service.error();
        return false;
    }
    // Changes the state (and announces it on the bus); true once the stand-in has done so.
    bool set(uint state, uint connectivity, uint metered = 0) {
        return m_service.update(properties(state, connectivity, metered));
    }

private:
    static QString properties(uint state, uint connectivity, uint metered) {
        return QStringLiteral("u State %1;u Connectivity %2;u Metered %3")
            .arg(state)
            .arg(connectivity)
            .arg(metered);
    }

    SystemServiceStandIn m_service{SystemServiceStandIn::Service::NetworkManager};
};

} // namespace test
