#include "platform/wallpaper/X11Connection.h"

#include <atomic>
#include <map>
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

// The thread behind every Deadline: it sleeps until the earliest one is due.
class Watchdog {
public:
    static Watchdog& instance() {
        // Never destroyed: its thread waits on it until the process ends.
        static auto* watchdog = new Watchdog;
        return *watchdog;
    }

    unsigned long long add(std::chrono::milliseconds limit, std::function<void()> onExpiry) {
        const std::lock_guard<std::mutex> lock(m_mutex);
        const unsigned long long id = ++m_lastId;
        m_entries.emplace(id, Entry{Clock::now() + limit, std::move(onExpiry)});
        m_changed.notify_all();
        return id;
    }

    void remove(unsigned long long id) {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_ran.wait(lock, [&] { return m_running != id; });
        m_entries.erase(id);
    }

private:
    using Clock = std::chrono::steady_clock;
    struct Entry {
        Clock::time_point due;
        std::function<void()> onExpiry;
    };

    Watchdog() {
        std::thread([this] { run(); }).detach();
    }

    [[noreturn]] void run() {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            auto next = m_entries.end();
            for (auto it = m_entries.begin(); it != m_entries.end(); ++it)
                if (next == m_entries.end() || it->second.due < next->second.due)
                    next = it;
            if (next == m_entries.end()) {
                m_changed.wait(lock);
                continue;
            }
            // A copy: the entry may be removed while this thread waits, and the wait reads the
            // time again when it wakes.
            const Clock::time_point due = next->second.due;
            if (Clock::now() < due) {
                m_changed.wait_until(lock, due);
                continue;
            }
            // Runs once, without the lock (it may take a while); its Deadline waits for it.
            const unsigned long long id = next->first;
            std::function<void()> onExpiry = std::move(next->second.onExpiry);
            m_entries.erase(next);
            m_running = id;
            lock.unlock();
            onExpiry();
            lock.lock();
            m_running = 0;
            m_ran.notify_all();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::condition_variable m_ran;
    std::map<unsigned long long, Entry> m_entries;
    unsigned long long m_lastId = 0;
    unsigned long long m_running = 0;
};

} // namespace

Deadline::Deadline(std::chrono::milliseconds limit, std::function<void()> onExpiry)
    : m_id(Watchdog::instance().add(limit, std::move(onExpiry))) {}

Deadline::~Deadline() {
    Watchdog::instance().remove(m_id);
}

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
