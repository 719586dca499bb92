#pragma once
// Whether the computer is on the network, as the desktop's network service tells it: reachability
// and a captive portal from NetworkManager (through QNetworkInformation's NetworkManager backend),
// and whether the connection in use is metered. One process-wide instance; tests install a fake.

#include <QObject>

namespace platform {

class NetworkState : public QObject {
    Q_OBJECT
public:
    // QNetworkInformation's reachability, in its order.
    enum class Reachability { Unknown, Disconnected, Local, Site, Online };

    using QObject::QObject;
    ~NetworkState() override = default;

    virtual Reachability reachability() const = 0;
    virtual bool behindCaptivePortal() const = 0;
    virtual bool metered() const = 0;

    // Whether the internet can be reached: online, and not held at a captive portal's login.
    // Without a network service to ask (no NetworkManager) the answer is yes: nothing is then
    // held back on a guess.
    bool online() const {
        return (reachability() == Reachability::Online ||
                reachability() == Reachability::Unknown) &&
               !behindCaptivePortal();
    }

Q_SIGNALS:
    // Any of the three answers changed.
    void changed();
};

// The process's network state: the NetworkManager one, made at the first call, unless a test
// installed another.
NetworkState& networkState();
// Installs `replacement` (not owned) for tests; nullptr restores the real one.
void setNetworkState(NetworkState* replacement);

// A network state that tests set by hand; every set that changes something emits changed().
class FakeNetworkState : public NetworkState {
    Q_OBJECT
public:
    Reachability reachability() const override { return m_reachability; }
    bool behindCaptivePortal() const override { return m_portal; }
    bool metered() const override { return m_metered; }

    void setReachability(Reachability reachability);
    void setBehindCaptivePortal(bool portal);
    void setMetered(bool metered);

private:
    Reachability m_reachability = Reachability::Online;
    bool m_portal = false;
    bool m_metered = false;
};

} // namespace platform
