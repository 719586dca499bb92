#include "app/window/ProgramLifetime.h"

#include "app/window/frmConfiguration.h"

#include <QApplication>
#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ondrelle {

namespace {

// The signal handler only writes the signal's number here; the unload runs in the event loop.
int g_signalPipe[2] = {-1, -1};

extern "C" void onTerminationSignal(int signalNumber) {
    const int saved = errno;
    const char byte = static_cast<char>(signalNumber);
    [[maybe_unused]] const ssize_t written = ::write(g_signalPipe[1], &byte, 1);
    errno = saved;
}

} // namespace

ProgramLifetime::ProgramLifetime(frmConfiguration* window) : QObject(window), m_window(window) {
    connect(window, &frmConfiguration::unloadedProgram, qApp, &QCoreApplication::quit,
            Qt::QueuedConnection);
    // Before the main event loop runs (the first-run notice is up during the start) quitting has
    // no loop to end: the notice's own loop ends instead, so the start sees the unload and stops.
    connect(
        window, &frmConfiguration::unloadedProgram, this,
        [] {
            while (QWidget* modal = QApplication::activeModalWidget()) {
                if (!modal->close())
                    break;
            }
        },
        Qt::QueuedConnection);
    // An application asked to quit unloads first. So does a session that ends: the session
    // manager's request to save is also sent for checkpoints, which must leave the program running,
    // and only its final "die" message quits the application.
    connect(qApp, &QCoreApplication::aboutToQuit, window, &frmConfiguration::Form_Unload);

    if (g_signalPipe[0] < 0 &&
        ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalPipe) != 0)
        return;
    ::fcntl(g_signalPipe[1], F_SETFL, O_NONBLOCK);
    m_notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &ProgramLifetime::onSignal);
    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signalNumber : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(signalNumber, &action, nullptr);
}

ProgramLifetime::~ProgramLifetime() {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    for (int signalNumber : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(signalNumber, &action, nullptr);
}

void ProgramLifetime::onSignal() {
    char byte = 0;
    [[maybe_unused]] const ssize_t got = ::read(g_signalPipe[0], &byte, 1);
    m_window->Form_Unload();
}

} // namespace ondrelle
