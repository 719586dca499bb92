#include "app/window/FontWarmup.h"

#include <QFontDatabase>
#include <QStringList>

#include <fontconfig/fontconfig.h>

namespace ondrelle {

FontWarmup::FontWarmup()
    : m_thread([this] {
          // FcInit installs the loaded configuration atomically: should Qt ask first, it loads
          // its own and this one is dropped, so neither waits for the other.
          FcInit();
          m_ready.wait();
          // Qt's font database is safe to use from any thread once the application exists.
          if (m_applicationReady)
              QFontDatabase::families();
      }) {}

FontWarmup::~FontWarmup() {
    finish();
}

void FontWarmup::finish() {
    if (!m_released) {
        m_released = true;
        m_ready.count_down();
    }
    if (m_thread.joinable())
        m_thread.join();
}

void FontWarmup::applicationReady() {
    if (m_released)
        return;
    m_applicationReady = true;
    m_released = true;
    m_ready.count_down();
}

} // namespace ondrelle
