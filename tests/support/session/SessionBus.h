#pragma once
// A private D-Bus session bus for one test process (see PrivateBus): services it activates (dconf,
// xfconfd) keep their files in the test's private folders.

#include "tests/support/dbus/PrivateBus.h"

namespace test {

class SessionBus : public PrivateBus {
public:
    SessionBus() : PrivateBus(Kind::Session) {}

    // Waits until `name` has an owner on this bus, at most `timeoutMs`.
    bool waitForName(const QString& name, int timeoutMs = 10000) const {
        return PrivateBus::waitForName(Kind::Session, name, true, timeoutMs);
    }
};

} // namespace test
