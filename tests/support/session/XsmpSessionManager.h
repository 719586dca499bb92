#pragma once
// A session manager of the X session management protocol (XSMP), in the test's own process.
// Programs started with SESSION_MANAGER set to `address()` register with it, as they would with
// the desktop's session manager; the test then asks them to save themselves (a checkpoint, or the
// first phase of a logout) and to die (the end of a logout).
//
//     XsmpSessionManager manager;
//     QVERIFY(manager.start(&error));
//     program.start(display, {"SESSION_MANAGER=" + manager.address()});
//     QTRY_COMPARE(manager.registeredClients(), 1);
//     manager.saveYourself(true);                 // logout: shutdown
//     QTRY_COMPARE(manager.savesDone(), 1);
//     manager.die();

#include <QList>
#include <QObject>
#include <QString>

#include <memory>

namespace testsupport {

class XsmpSessionManager : public QObject {
    Q_OBJECT
public:
    XsmpSessionManager();
    ~XsmpSessionManager() override;

    // Listens on the local transport; false with a reason when the protocol cannot start.
    bool start(QString* error);
    // The value for a client's SESSION_MANAGER: local (Unix socket) addresses only.
    QString address() const { return m_address; }

    int registeredClients() const;
    // SaveYourselfDone messages received, over all clients and rounds.
    int savesDone() const { return m_savesDone; }
    // Clients whose connection closed (a client ending closes it).
    int closedClients() const { return m_closed; }

    // Asks every registered client to save itself: both its state and its data, no interaction.
    // A checkpoint when `shutdown` is false; the first phase of a logout when true.
    void saveYourself(bool shutdown);
    // Tells every registered client that the session ends.
    void die();

    struct Client;

private:
    QString m_address;
    QList<std::shared_ptr<Client>> m_clients;
    int m_savesDone = 0;
    int m_closed = 0;
    bool m_started = false;
    struct Listener;
    QList<std::shared_ptr<Listener>> m_listeners;
    // What ICE handed out, given back when the manager goes.
    int m_listenCount = 0;
    void** m_listenObjects = nullptr;
    QList<void*> m_connections;

    friend struct XsmpCallbacks;
};

} // namespace testsupport
