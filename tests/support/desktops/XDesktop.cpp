/*
 * Backs the desktops that run on one X server. startX starts the server, keeps the process set and
 * builds the clients' environment on that server, so it must come first: click, pressKey and
 * gsettings all use that set and that environment. setString and string wrap gsettings set and
 * get, and splitIntoTwoMonitors reshapes the screen into two RandR monitors.
 */
#include "tests/support/desktops/XDesktop.h"

#include "platform/monitors/Monitors.h"

namespace testsupport {

bool XDesktop::click(const QPoint& at, int button, QString* error) {
    return xClick(*m_processes, m_env, at, button, error);
}

bool XDesktop::pressKey(const QString& key, QString* error) {
    return xPressKey(*m_processes, m_env, key, error);
}

bool XDesktop::startX(ProcessSet& processes, QSize size, QString* error) {
    m_processes = &processes;
    if (!m_x.start(size, error))
        return false;
    // Built only once the server is up, since DISPLAY needs its name.
    m_env = QProcessEnvironment::systemEnvironment();
    m_env.insert(QStringLiteral("DISPLAY"), m_x.displayName());
    return true;
}

bool XDesktop::gsettings(const QStringList& args, QString* output) {
    return m_processes->run(QStringLiteral("gsettings"), args, m_env, output);
}

bool XDesktop::setString(const QString& schema, const QString& key, const QString& value,
                         QString* error) {
    if (gsettings({QStringLiteral("set"), schema, key, value}))
        return true;
    *error = QStringLiteral("gsettings could not set ") + schema + QLatin1Char(' ') + key;
    return false;
}

QString XDesktop::string(const QString& schema, const QString& key) {
    QString value;
    gsettings({QStringLiteral("get"), schema, key}, &value);
    // gsettings prints a string as 'value'; the quotes are cut only when both ends have one, so a
    // number or boolean comes back as printed.
    value = value.trimmed();
    if (value.startsWith(QLatin1Char('\'')) && value.endsWith(QLatin1Char('\'')))
        value = value.mid(1, value.size() - 2);
    return value;
}

bool XDesktop::splitIntoTwoMonitors(QList<TestMonitor>* monitors, QString* error) {
    const QSize screen = xroot::screenSize(m_x.displayName());
    // Integer arithmetic; with a 1024-pixel-wide screen, side is 384, so the first monitor is 640
    // wide at x 0 and the second is 384 wide at x 640.
    const int side = screen.width() * 3 / 8;
    const QList<QRect> rects{QRect(0, 0, screen.width() - side, screen.height()),
                             QRect(screen.width() - side, 0, side, screen.height())};
    // An empty screen fails here before setMonitors is ever tried.
    if (screen.isEmpty() || !xroot::setMonitors(m_x.displayName(), rects)) {
        *error = QStringLiteral("the X server did not take two monitors");
        return false;
    }
    // The program knows a monitor with an output by the output's name, one without by its own.
    *monitors = {{rects[0], platform::monitorKey(QStringLiteral("screen"), {}, {}, {})},
                 {rects[1], platform::monitorKey(QStringLiteral("TEST-1"), {}, {}, {})}};
    return true;
}

} // namespace testsupport
