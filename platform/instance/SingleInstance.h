#pragma once
// One running program per user and display session: a lock file and a local socket in
// $XDG_RUNTIME_DIR. The socket lets a later launch ask the running one to show its window. Only a
// folder that is the user's alone is used (owner, mode 0700, not a link); without one, or when the
// runtime folder is too deep for a socket's address, a folder of the user's own in the temp folder
// serves (the first of ondrelle-<uid>, ondrelle-<uid>-1, ... that nobody else made), and after
// those one in the user's cache folder.
//
// Later launches also send the running one requests of the line protocol in InstanceProtocol.h
// (--reload, --status, ...): send() needs no application object and no display, and a launch
// without a display finds the program of the user's only display session.

#include "platform/instance/InstanceProtocol.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace platform {

class SingleInstance : public QObject {
    Q_OBJECT
public:
    // `name` tells programs apart; the user and the display session are added to it.
    explicit SingleInstance(const QString& name, QObject* parent = nullptr);
    ~SingleInstance() override;

    // True when no other instance holds the lock: this one now holds it until destroyed. Two
    // launches at the same moment: exactly one gets true.
    bool acquire();

    // From a second launch: asks the running instance to show its window. False when it could not
    // be reached within a short time.
    bool askRunningInstanceToShow();

    // Where the running instance listens; empty when there is no folder of the user's own.
    QString socketPath() const;

    // Answers the requests other than "show" that reach the running instance; without a handler
    // they are answered "error unknown-verb". The handler runs on the thread of this object.
    using RequestHandler = std::function<InstanceAnswer(const InstanceRequest&)>;
    void setRequestHandler(RequestHandler handler);

    // From another process: sends `request` to the running instance and waits at most
    // `timeoutMs` for its answer. The code is "not-running" when no instance listens (or the one
    // listening is another user's), "no-answer" when it did not answer in time. Works without an
    // application object; uses the socket of this display session, or with no display named, the
    // socket of the user's display session when there is exactly one listening.
    InstanceAnswer send(const InstanceRequest& request, int timeoutMs) const;

Q_SIGNALS:
    // A later launch asked this (running) instance to show its window.
    void showRequested();

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace platform
