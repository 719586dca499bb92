/*
 * install makes both platform factories build fakes and keep the newest in metered and battery,
 * cleared first so they stay null until a watch is made; the destructor runs uninstall.
 */
#include "tests/support/fakes/FakeWatches.h"

#include <memory>

namespace fakes {

void FakeWatches::install() {
    metered = nullptr;
    battery = nullptr;
    platform::setMeteredWatchFactory([this] {
        auto watch = std::make_unique<platform::FakeMeteredWatch>();
        metered = watch.get();
        return watch;
    });
    platform::setBatteryWatchFactory([this] {
        auto watch = std::make_unique<platform::FakeBatteryWatch>();
        battery = watch.get();
        return watch;
    });
}

void FakeWatches::uninstall() {
    platform::setMeteredWatchFactory(nullptr);
    platform::setBatteryWatchFactory(nullptr);
}

} // namespace fakes
