#pragma once
// The configuration window measures its captions in the dialog font while it is built. A process's
// first font lookup reads the whole font configuration and then lists every installed font; both
// need nothing from the window, so they run beside the program's own start instead of before the
// window can be built.

#include <latch>
#include <thread>

namespace ondrelle {

class FontWarmup {
public:
    // Starts reading the font configuration at once.
    FontWarmup();
    // Waits for the thread: a start that ends early still leaves nothing running.
    ~FontWarmup();

    // The application exists: the thread may go on to fill its font database.
    void applicationReady();
    // Waits for the thread; to be done before the application goes.
    void finish();

    FontWarmup(const FontWarmup&) = delete;
    FontWarmup& operator=(const FontWarmup&) = delete;

private:
    std::latch m_ready{1};
    bool m_applicationReady = false;
    bool m_released = false;
    std::jthread m_thread;
};

} // namespace ondrelle
