#include "platform/wallpaper/X11Connection.h"

#include <atomic>
#include <memory>
#include <set>

namespace platform::x11 {

namespace {

std::mutex& displaysMutex() {
    static auto* mutex = new std::mutex;
    return *mutex;
}

std::set<Display*>& ownDisplays() {
    // Never destroyed: a backend held in a static may close its connection after this would be.
    static auto* displays = new std::set<Display*>;
    return *displays;
}

XIOErrorHandler previousIOErrorHandler = nullptr;

int ioErrorHandler(Display* display) {
    // Ours: stay quiet and let the exit handler mark the connection as lost.
    if (isOwnDisplay(display))
        return 0;
    return previousIOErrorHandler != nullptr ? previousIOErrorHandler(display) : 0;
}

} // namespace

bool isOwnDisplay(Display* display) {
    const std::lock_guard<std::mutex> lock(displaysMutex());
    return ownDisplays().count(display) != 0;
}

void adoptDisplay(Display* display) {
    const std::lock_guard<std::mutex> lock(displaysMutex());
    ownDisplays().insert(display);
}

void forgetDisplay(Display* display) {
    const std::lock_guard<std::mutex> lock(displaysMutex());
    ownDisplays().erase(display);
}

void installIOErrorHandler() {
    static const bool installed = [] {
        previousIOErrorHandler = XSetIOErrorHandler(&ioErrorHandler);
        return true;
    }();
    (void)installed;
}

void stayAlive(Display*, void*) {}

Display* openDisplayWithin(const QByteArray& name, std::chrono::milliseconds limit) {
    struct Opening {
        std::mutex mutex;
        std::condition_variable finished;
        bool done = false;
        bool abandoned = false;
        Display* display = nullptr;
    };
    static std::atomic<bool> s_openingHangs{false};
    if (s_openingHangs.load())
        return nullptr;
    auto opening = std::make_shared<Opening>();
    std::thread([opening, name] {
        Display* display = XOpenDisplay(name.isEmpty() ? nullptr : name.constData());
        std::unique_lock<std::mutex> lock(opening->mutex);
        opening->done = true;
        if (!opening->abandoned) {
            opening->display = display;
            opening->finished.notify_all();
            return;
        }
        lock.unlock();
        // Given up on: the server answered after all, or never will. Closed quietly either way.
        if (display != nullptr) {
            adoptDisplay(display);
            XSetIOErrorExitHandler(display, &stayAlive, nullptr);
            XCloseDisplay(display);
            forgetDisplay(display);
        }
        s_openingHangs = false;
    }).detach();
    std::unique_lock<std::mutex> lock(opening->mutex);
    if (opening->finished.wait_for(lock, limit, [&] { return opening->done; }))
        return opening->display;
    opening->abandoned = true;
    s_openingHangs = true;
    return nullptr;
}

} // namespace platform::x11
