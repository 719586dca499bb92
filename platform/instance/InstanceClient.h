#pragma once
// A launch talking to the running program: one request of InstanceProtocol.h over its socket,
// without an application object or a display, only the user's own program answering (the peer's
// user is checked).

#include "platform/instance/InstanceProtocol.h"

#include <QString>

namespace platform {

// Sends `request` to the running instance `name` and waits at most `timeoutMs` for its answer.
// The code is "not-running" when no instance listens (or the one listening is another user's),
// "no-answer" when it did not answer in time. With no display named, the instance of the user's
// display session is asked (the first that listens, when there are several).
InstanceAnswer sendToRunningInstance(const QString& name, const InstanceRequest& request,
                                     int timeoutMs);

} // namespace platform
