#pragma once
// The X11 backend's connection to the server: opened with a time limit, never allowed to end the
// process when it breaks (Xlib's default), and with the server's errors counted rather than fatal.
// Internal to the X11 backend; Xlib's macros (None, Bool, Status...) would collide with Qt's names,
// so a file that includes this one includes it after its Qt headers.

#include <QByteArray>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include <X11/Xlib.h>

namespace platform::x11 {

// Connections opened by X11 backends. A lost one of these must never end the process, which is
// what Xlib does by default. Guarded: a connection is also opened and closed on a thread of its
// own (openDisplayWithin).
bool isOwnDisplay(Display* display);
void adoptDisplay(Display* display);
void forgetDisplay(Display* display);

// Makes a lost connection of ours quiet; the handler of any other goes on as it was.
void installIOErrorHandler();

// An IO error exit handler that does nothing: the connection is closed by its owner.
void stayAlive(Display*, void*);

// Runs `onExpiry` on a thread of its own when this object still lives after `limit`. Xlib waits
// for the server without a time limit; shutting the connection's socket down from here is what
// ends such a wait (Xlib then reports the connection as lost). One thread, started on first use
// and kept, watches every deadline: a thread started and joined for each change cost more than
// the change itself on a busy machine.
class Deadline {
public:
    Deadline(std::chrono::milliseconds limit, std::function<void()> onExpiry);
    // Returns once `onExpiry` is not running; it does not run after this.
    ~Deadline();
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;

private:
    unsigned long long m_id;
};

// XOpenDisplay with a time limit. A server that accepts the connection and never answers keeps
// the opening thread for as long as it hangs; one such thread at most is left waiting, and while
// it waits every further open fails at once rather than leaving another one behind.
Display* openDisplayWithin(const QByteArray& name, std::chrono::milliseconds limit);

// While one of these lives, protocol errors of `display` are counted instead of reaching the
// default handler, which would end the process (a stale _XROOTPMAP_ID gives BadPixmap). Errors of
// other connections go on to the handler that was there before.
class ErrorTrap {
public:
    // Traps nest: an inner one counts its own errors and hands the outer one back its state.
    explicit ErrorTrap(Display* display)
        : m_display(display), m_outerDisplay(s_display), m_outerErrors(s_errors) {
        s_display = display;
        s_errors = 0;
        m_previous = XSetErrorHandler(&handler);
        if (m_previous != &handler)
            s_previous = m_previous;
    }
    ~ErrorTrap() {
        sync(m_display);
        XSetErrorHandler(m_previous);
        s_display = m_outerDisplay;
        s_errors = m_outerErrors;
    }
    ErrorTrap(const ErrorTrap&) = delete;
    ErrorTrap& operator=(const ErrorTrap&) = delete;

    // Waits for the server to answer everything sent so far; true when none of it failed.
    bool clean() {
        sync(s_display);
        return s_errors == 0;
    }
    void reset() {
        XSync(s_display, False);
        s_errors = 0;
    }

private:
    // A round trip, unless the server has answered every request sent so far already (the last
    // one had a reply): then the errors of all of them are in.
    static void sync(Display* display) {
        if (LastKnownRequestProcessed(display) + 1 < NextRequest(display))
            XSync(display, False);
    }

    static int handler(Display* display, XErrorEvent* event) {
        if (display == s_display) {
            ++s_errors;
            return 0;
        }
        return s_previous != nullptr ? s_previous(display, event) : 0;
    }

    Display* m_display;
    Display* m_outerDisplay;
    int m_outerErrors;
    XErrorHandler m_previous = nullptr;
    static inline Display* s_display = nullptr;
    static inline int s_errors = 0;
    static inline XErrorHandler s_previous = nullptr;
};

} // namespace platform::x11
