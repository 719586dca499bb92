/*
 * An XSMP session manager for tests, built on libICE and libSM and driven by Qt socket notifiers.
 * start installs silent error handlers, initialises libSM once per process with
 * XsmpCallbacks::newClient, and listens on ICE transports, keeping only local ones, whose
 * addresses are joined into m_address. Each accepted connection gets a notifier that feeds
 * IceProcessMessages; libSM then calls XsmpCallbacks, which reach the manager through g_manager to
 * record clients, completed saves and closes. Tests send saveYourself or die to every registered
 * client still open and read the counts back.
 */
#include "tests/support/session/XsmpSessionManager.h"

#include <QSocketNotifier>
#include <QStringList>

#include <X11/ICE/ICElib.h>
#include <X11/SM/SMlib.h>

#include <cstdlib>
#include <cstring>

namespace testsupport {

// One entry per libSM connection: registered after RegisterClient succeeds, closed once it has
// been cleaned up, so SmsCleanUp never runs twice for it.
struct XsmpSessionManager::Client {
    SmsConn sms = nullptr;
    bool registered = false;
    bool closed = false;
};

// One listening transport; only local ones get a notifier.
struct XsmpSessionManager::Listener {
    IceListenObj object = nullptr;
    std::unique_ptr<QSocketNotifier> notifier;
};

namespace {

// libSM keeps one set of callbacks per process: the manager that started last receives them.
XsmpSessionManager* g_manager = nullptr;

// ICE ends the process on an error by default; a test only wants to see the client gone.
void quietIoError(IceConn) {}
// The error handlers ignore every error, so a broken client connection surfaces only as a failed
// IceProcessMessages.
void quietIceError(IceConn, Bool, int, unsigned long, int, int, IcePointer) {}
void quietSmsError(SmsConn, Bool, int, unsigned long, int, int, SmPointer) {}

// Only clients on this machine's local transport may connect: tests never listen to the network.
Bool localOnly(char* hostName) {
    // Host names have the form "transport/host"; only "local/..." is accepted, and a null name is
    // refused.
    return hostName != nullptr && std::strncmp(hostName, "local/", 6) == 0 ? True : False;
}

} // namespace

// The protocol's callbacks, given access to the manager's clients.
struct XsmpCallbacks {
    // Linear search by connection; null when no manager is current or the connection is not known.
    static XsmpSessionManager::Client* find(SmsConn sms) {
        if (g_manager == nullptr)
            return nullptr;
        for (const auto& client : g_manager->m_clients)
            if (client->sms == sms)
                return client.get();
        return nullptr;
    }

    // previousId is freed and otherwise ignored, so each client gets a freshly generated id even
    // when it asks to resume.
    static Status registerClient(SmsConn sms, SmPointer, char* previousId) {
        std::free(previousId);
        char* id = SmsGenerateClientID(sms);
        // Without an id the registration fails and no reply is sent.
        if (id == nullptr)
            return 0;
        const Status replied = SmsRegisterClientReply(sms, id);
        std::free(id);
        if (XsmpSessionManager::Client* client = find(sms))
            client->registered = true;
        // A new client is asked at once for its properties, as session managers do.
        SmsSaveYourself(sms, SmSaveLocal, False, SmInteractStyleNone, False);
        return replied;
    }
    // Interaction is granted at once.
    static void interactRequest(SmsConn sms, SmPointer, int) { SmsInteract(sms); }
    static void interactDone(SmsConn, SmPointer, Bool) {}
    // A client's own request to save is ignored.
    static void saveYourselfRequest(SmsConn, SmPointer, int, Bool, int, Bool, Bool) {}
    // Phase 2 is granted at once.
    static void saveYourselfPhase2Request(SmsConn sms, SmPointer) { SmsSaveYourselfPhase2(sms); }
    // Counts SaveYourselfDone from all clients together.
    static void saveYourselfDone(SmsConn, SmPointer, Bool) {
        if (g_manager != nullptr)
            ++g_manager->m_savesDone;
    }
    // A client closing itself is marked and counted here; its reader notifier later sees the
    // closed connection and drops it without counting it again.
    static void closeConnection(SmsConn sms, SmPointer, int count, char** reasons) {
        SmFreeReasons(count, reasons);
        if (XsmpSessionManager::Client* client = find(sms)) {
            client->closed = true;
            ++g_manager->m_closed;
        }
        IceConn ice = SmsGetIceConnection(sms);
        SmsCleanUp(sms);
        IceSetShutdownNegotiation(ice, False);
        IceCloseConnection(ice);
    }
    // Properties are freed, not stored, so getProperties always returns an empty list.
    static void setProperties(SmsConn, SmPointer, int count, SmProp** properties) {
        for (int i = 0; i < count; ++i)
            SmFreeProperty(properties[i]);
        std::free(properties);
    }
    static void deleteProperties(SmsConn, SmPointer, int count, char** names) {
        for (int i = 0; i < count; ++i)
            std::free(names[i]);
        std::free(names);
    }
    static void getProperties(SmsConn sms, SmPointer) { SmsReturnProperties(sms, 0, nullptr); }

    // Called for each new connection; the client is appended before any of its callbacks can run,
    // so find() sees it. Returning 0 refuses the connection when no manager is current.
    static Status newClient(SmsConn sms, SmPointer, unsigned long* mask, SmsCallbacks* callbacks,
                            char**) {
        if (g_manager == nullptr)
            return 0;
        auto client = std::make_shared<XsmpSessionManager::Client>();
        client->sms = sms;
        g_manager->m_clients.append(client);
        *mask = SmsRegisterClientProcMask | SmsInteractRequestProcMask | SmsInteractDoneProcMask |
                SmsSaveYourselfRequestProcMask | SmsSaveYourselfP2RequestProcMask |
                SmsSaveYourselfDoneProcMask | SmsCloseConnectionProcMask |
                SmsSetPropertiesProcMask | SmsDeletePropertiesProcMask | SmsGetPropertiesProcMask;
        callbacks->register_client.callback = registerClient;
        callbacks->interact_request.callback = interactRequest;
        callbacks->interact_done.callback = interactDone;
        callbacks->save_yourself_request.callback = saveYourselfRequest;
        callbacks->save_yourself_phase2_request.callback = saveYourselfPhase2Request;
        callbacks->save_yourself_done.callback = saveYourselfDone;
        callbacks->close_connection.callback = closeConnection;
        callbacks->set_properties.callback = setProperties;
        callbacks->delete_properties.callback = deleteProperties;
        callbacks->get_properties.callback = getProperties;
        return 1;
    }
};

XsmpSessionManager::XsmpSessionManager() = default;

// Listeners go first, so no more connections are accepted. Open clients are then cleaned up, the
// remaining ICE connections closed without negotiation and the listen objects freed.
XsmpSessionManager::~XsmpSessionManager() {
    m_listeners.clear();
    for (const auto& client : m_clients) {
        if (!client->closed) {
            client->closed = true;
            SmsCleanUp(client->sms);
        }
    }
    for (void* connection : std::as_const(m_connections)) {
        auto* ice = static_cast<IceConn>(connection);
        IceSetShutdownNegotiation(ice, False);
        IceCloseConnection(ice);
    }
    if (m_listenObjects != nullptr)
        IceFreeListenObjs(m_listenCount, reinterpret_cast<IceListenObj*>(m_listenObjects));
    // Cleared only when this manager is still the one receiving callbacks.
    if (g_manager == this)
        g_manager = nullptr;
}

bool XsmpSessionManager::start(QString* error) {
    // A second start changes nothing and reports success.
    if (m_started)
        return true;
    IceSetIOErrorHandler(quietIoError);
    IceSetErrorHandler(quietIceError);
    SmsSetErrorHandler(quietSmsError);
    g_manager = this;
    char reason[256] = {};
    // SmsInitialize runs once per process; a later start only sets g_manager and the handlers
    // again. It stays false after a failure, so the next start retries.
    static bool initialised = false;
    if (!initialised && !SmsInitialize("ondrelle-tests", "1.0", XsmpCallbacks::newClient, nullptr,
                                       localOnly, sizeof reason, reason)) {
        *error = QStringLiteral("the session protocol did not start: %1")
                     .arg(QString::fromLocal8Bit(reason));
        return false;
    }
    initialised = true;
    int count = 0;
    IceListenObj* objects = nullptr;
    // On failure the reason buffer holds the message shown in the error.
    if (!IceListenForConnections(&count, &objects, sizeof reason, reason)) {
        *error = QStringLiteral("cannot listen for session clients: %1")
                     .arg(QString::fromLocal8Bit(reason));
        return false;
    }
    m_listenCount = count;
    m_listenObjects = reinterpret_cast<void**>(objects);
    QStringList local;
    for (int i = 0; i < count; ++i) {
        // Host-based authentication applies the same local-only rule.
        IceSetHostBasedAuthProc(objects[i], localOnly);
        char* where = IceGetListenConnectionString(objects[i]);
        const QString address = QString::fromLocal8Bit(where);
        std::free(where);
        auto listener = std::make_shared<Listener>();
        listener->object = objects[i];
        // Other transports stay in m_listeners but get no notifier, so they never accept.
        if (address.startsWith(QLatin1String("local/"))) {
            local.append(address);
            listener->notifier = std::make_unique<QSocketNotifier>(
                IceGetListenConnectionNumber(objects[i]), QSocketNotifier::Read);
            IceListenObj object = objects[i];
            // Each readable event accepts one connection; a failed accept is dropped silently.
            connect(listener->notifier.get(), &QSocketNotifier::activated, this, [this, object] {
                IceAcceptStatus status = IceAcceptSuccess;
                IceConn ice = IceAcceptConnection(object, &status);
                if (ice == nullptr || status != IceAcceptSuccess)
                    return;
                m_connections.append(ice);
                // Parented to the manager, so it is deleted with it if the connection outlives the
                // test.
                auto* reader =
                    new QSocketNotifier(IceConnectionNumber(ice), QSocketNotifier::Read, this);
                connect(reader, &QSocketNotifier::activated, this, [this, ice, reader] {
                    const IceProcessMessagesStatus result =
                        IceProcessMessages(ice, nullptr, nullptr);
                    // Success keeps the connection open for the next read.
                    if (result == IceProcessMessagesSuccess)
                        return;
                    // Closed by the protocol (the client said goodbye), or the client vanished.
                    reader->setEnabled(false);
                    reader->deleteLater();
                    m_connections.removeAll(ice);
                    // A protocol close has already been handled by closeConnection; only a
                    // vanished client still needs its open entries closed, counted and cleaned up
                    // here.
                    if (result != IceProcessMessagesIOError)
                        return;
                    for (const auto& client : m_clients) {
                        if (client->closed || SmsGetIceConnection(client->sms) != ice)
                            continue;
                        client->closed = true;
                        ++m_closed;
                        SmsCleanUp(client->sms);
                    }
                    IceSetShutdownNegotiation(ice, False);
                    IceCloseConnection(ice);
                });
            });
        }
        m_listeners.append(listener);
    }
    // With no local transport the listen objects stay stored for the destructor, and m_started
    // stays false, so start can be called again.
    if (local.isEmpty()) {
        *error = QStringLiteral("no local transport to listen on");
        return false;
    }
    // Two local addresses A and B give "A,B", the comma-separated form of an XSMP address list.
    m_address = local.join(QLatin1Char(','));
    m_started = true;
    return true;
}

// Counts only clients that registered and are not yet closed.
int XsmpSessionManager::registeredClients() const {
    int n = 0;
    for (const auto& client : m_clients)
        n += client->registered && !client->closed ? 1 : 0;
    return n;
}

// Each live registered client is asked to save both local and global state without interaction;
// shutdown is passed through, and its replies raise m_savesDone.
void XsmpSessionManager::saveYourself(bool shutdown) {
    for (const auto& client : m_clients)
        if (client->registered && !client->closed)
            SmsSaveYourself(client->sms, SmSaveBoth, shutdown ? True : False, SmInteractStyleNone,
                            False);
}

// Asks each live registered client to die; its closing is recorded when it disconnects.
void XsmpSessionManager::die() {
    for (const auto& client : m_clients)
        if (client->registered && !client->closed)
            SmsDie(client->sms);
}

} // namespace testsupport
