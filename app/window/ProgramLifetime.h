#pragma once
// Everything that can end the program ends it through the configuration window's unload: its Exit
// items, the window manager's close, the session ending, and SIGTERM, SIGINT or SIGHUP.

#include <QObject>

class QSocketNotifier;

namespace ondrelle {

class frmConfiguration;

class ProgramLifetime : public QObject {
    Q_OBJECT
public:
    // Watches the signals and the session for `window`; the application quits once it unloaded.
    explicit ProgramLifetime(frmConfiguration* window);
    ~ProgramLifetime() override;

private:
    void onSignal();

    frmConfiguration* m_window;
    QSocketNotifier* m_notifier = nullptr;
};

} // namespace ondrelle
