/*
 * Provides the process's NetworkState: a SystemNetworkState over QNetworkInformation's
 * NetworkManager backend, made once, unless a test installed a replacement. The system state
 * forwards the backend's three change signals to changed() and maps its answers to its own enum.
 * Without the backend, reachability is Unknown and the other answers are false. FakeNetworkState
 * emits changed() only when a setter alters a value.
 */
#include "platform/network/NetworkState.h"

#include <QCoreApplication>
#include <QNetworkInformation>
#include <QPointer>

namespace platform {

namespace {

// QNetworkInformation's NetworkManager backend. Only that one is asked for: GLib's monitor would
// bring a main loop of its own into an otherwise idle program, and guesses where NetworkManager
// knows. Without NetworkManager on the system bus the state stays Unknown (taken as online).
class SystemNetworkState : public NetworkState {
public:
    SystemNetworkState() {
        // A backend that cannot be loaded leaves m_information null, and every query then gives
        // its fallback.
        if (!QNetworkInformation::loadBackendByName(u"networkmanager"))
            return;
        m_information = QNetworkInformation::instance();
        if (m_information == nullptr)
            return;
        connect(m_information, &QNetworkInformation::reachabilityChanged, this,
                &NetworkState::changed);
        connect(m_information, &QNetworkInformation::isBehindCaptivePortalChanged, this,
                &NetworkState::changed);
        connect(m_information, &QNetworkInformation::isMeteredChanged, this,
                &NetworkState::changed);
    }

    Reachability reachability() const override {
        if (m_information == nullptr)
            return Reachability::Unknown;
        switch (m_information->reachability()) {
        case QNetworkInformation::Reachability::Disconnected:
            return Reachability::Disconnected;
        case QNetworkInformation::Reachability::Local:
            return Reachability::Local;
        case QNetworkInformation::Reachability::Site:
            return Reachability::Site;
        case QNetworkInformation::Reachability::Online:
            return Reachability::Online;
        case QNetworkInformation::Reachability::Unknown:
            break;
        }
        return Reachability::Unknown;
    }

    bool behindCaptivePortal() const override {
        return m_information != nullptr && m_information->isBehindCaptivePortal();
    }

    bool metered() const override { return m_information != nullptr && m_information->isMetered(); }

private:
    // A QPointer, so a backend instance destroyed elsewhere reads as null rather than dangling.
    QPointer<QNetworkInformation> m_information;
};

// A reference to the pointer, so setNetworkState writes what networkState reads; the object
// installed is not owned.
NetworkState*& installed() {
    static NetworkState* replacement = nullptr;
    return replacement;
}

} // namespace

NetworkState& networkState() {
    // A replacement wins at every call, so tests can swap it in and out; the system state, once
    // made, is kept for when nullptr is installed again.
    if (installed() != nullptr)
        return *installed();
    // Made once under the language's guarded static initialization. Without an application it has
    // no parent and lives until the process ends.
    static SystemNetworkState* system = [] {
        auto* state = new SystemNetworkState;
        // Lives as long as the application, whose thread delivers its changes.
        if (QCoreApplication* app = QCoreApplication::instance())
            state->setParent(app);
        return state;
    }();
    return *system;
}

void setNetworkState(NetworkState* replacement) {
    installed() = replacement;
}

void FakeNetworkState::setReachability(Reachability reachability) {
    if (m_reachability == reachability)
        return;
    m_reachability = reachability;
    Q_EMIT changed();
}

void FakeNetworkState::setBehindCaptivePortal(bool portal) {
    if (m_portal == portal)
        return;
    m_portal = portal;
    Q_EMIT changed();
}

void FakeNetworkState::setMetered(bool metered) {
    if (m_metered == metered)
        return;
    m_metered = metered;
    Q_EMIT changed();
}

} // namespace platform
