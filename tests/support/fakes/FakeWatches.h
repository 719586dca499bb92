#pragma once
// Fake metered-connection and battery watches for the tests of the download pause: every watch
// made while installed is a fake, and the test sets its condition through the latest of each.

#include "platform/network/MeteredWatch.h"
#include "platform/power/BatteryWatch.h"

namespace fakes {

class FakeWatches {
public:
    FakeWatches() = default;
    ~FakeWatches() { uninstall(); }
    FakeWatches(const FakeWatches&) = delete;
    FakeWatches& operator=(const FakeWatches&) = delete;

    // Makes every watch created from now on a fake; none has been made yet.
    void install();
    // The real watches again, for what is created from now on.
    void uninstall();

    // The watches most recently made, null until the pause asks for one.
    platform::FakeMeteredWatch* metered = nullptr;
    platform::FakeBatteryWatch* battery = nullptr;
};

} // namespace fakes
