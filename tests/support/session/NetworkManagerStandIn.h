#pragma once
// A stand-in NetworkManager for tests (ondrelle-network-manager-stand-in): it owns
// org.freedesktop.NetworkManager on a private bus that the program under test takes for its
// system bus (DBUS_SYSTEM_BUS_ADDRESS), and says whether the network is up.

#include <QProcess>
#include <QString>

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

    NetworkManagerStandIn() = default;
    ~NetworkManagerStandIn();
    NetworkManagerStandIn(const NetworkManagerStandIn&) = delete;
    NetworkManagerStandIn& operator=(const NetworkManagerStandIn&) = delete;

    // Starts it on the bus at `busAddress` with the state and connectivity given, and waits until
    // it owns its name. False, with `error` set, otherwise.
    bool start(const QString& busAddress, uint state, uint connectivity, QString* error);
    // Changes the state (and announces it on the bus); true once the stand-in has done so.
    bool set(uint state, uint connectivity, uint metered = 0);

private:
    bool waitForLine(const QByteArray& line);
    QProcess m_process;
};

} // namespace test
