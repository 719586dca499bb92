#pragma once
// What the desktops on Xvfb share: their X server, their processes, their clients' environment, the
// screen read from the root, the user's pointer and keyboard through xdotool, and (for those whose
// settings live in GSettings) gsettings run as one of their clients.

#include "tests/support/desktops/DesktopSteps.h"
#include "tests/support/xvfb/XvfbServer.h"

namespace testsupport {

class XDesktop : public Desktop {
public:
    QProcessEnvironment clientEnvironment() const override { return m_env; }
    QImage grabScreen() override { return xroot::rootWindowImage(m_x.displayName()); }
    bool click(const QPoint& at, int button, QString* error) override;
    bool pressKey(const QString& key, QString* error) override;

protected:
    // Starts the X server at `size`; the clients' environment is this process's, on that server.
    bool startX(ProcessSet& processes, QSize size, QString* error);
    bool gsettings(const QStringList& args, QString* output = nullptr);
    // Sets a string key, saying which one failed in `error`.
    bool setString(const QString& schema, const QString& key, const QString& value, QString* error);
    // A string key's value without GVariant's quotes ("" when it cannot be read).
    QString string(const QString& schema, const QString& key);
    // The screen split into two RandR monitors of ours side by side, the second portrait; the
    // server's own output stays with the first. For a desktop that draws one picture over the
    // whole screen, whatever monitors the screen has.
    bool splitIntoTwoMonitors(QList<TestMonitor>* monitors, QString* error);

    XvfbServer m_x;
    ProcessSet* m_processes = nullptr;
    QProcessEnvironment m_env;
};

} // namespace testsupport
