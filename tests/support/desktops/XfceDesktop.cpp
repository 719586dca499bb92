// XFCE as the desktop tests start it: Xvfb, xfconfd, xfwm4, xfdesktop and xfce4-panel, each started
// here on a private session bus; the screen is read from the X root.

#include "tests/support/desktops/Desktops.h"
#include "tests/support/xvfb/XvfbServer.h"

#include <QDir>
#include <QFile>
#include <QTest>

namespace testsupport {

namespace {

const QString kXfconfd = QStringLiteral("/usr/lib/x86_64-linux-gnu/xfce4/xfconf/xfconfd");
const QString kChannel = QStringLiteral("xfce4-desktop");

class XfceDesktop final : public Desktop {
public:
    QString name() const override { return QStringLiteral("xfce"); }

    bool start(ProcessSet& processes, const QString& workDir, QString* error) override {
        m_processes = &processes;
        if (!m_x.start(QSize(1024, 768), error))
            return false;
        // The panel asks on its first start which layout to take; the default one is the answer.
        const QString xfconfDir = qEnvironmentVariable("XDG_CONFIG_HOME") +
                                  QStringLiteral("/xfce4/xfconf/xfce-perchannel-xml");
        QDir().mkpath(xfconfDir);
        QFile::remove(xfconfDir + QStringLiteral("/xfce4-panel.xml"));
        if (!QFile::copy(QStringLiteral("/etc/xdg/xfce4/panel/default.xml"),
                         xfconfDir + QStringLiteral("/xfce4-panel.xml"))) {
            *error = installLine(QStringLiteral("xfce4-panel"));
            return false;
        }
        m_env = QProcessEnvironment::systemEnvironment();
        m_env.insert(QStringLiteral("DISPLAY"), m_x.displayName());
        m_env.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("XFCE"));
        const QString bus =
            startPrivateBus(processes, workDir + QStringLiteral("/bus"), false, m_env, error);
        if (bus.isEmpty())
            return false;
        m_env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus);

        if (!processes.start(QStringLiteral("xfconfd"), kXfconfd, {}, m_env,
                             QStringLiteral("xfconf"), error) ||
            !waitForBusName(bus, QStringLiteral("org.xfce.Xfconf")))
            return fail(error, QStringLiteral("xfconfd"));
        if (!processes.start(QStringLiteral("xfwm4"), QStringLiteral("xfwm4"),
                             {QStringLiteral("--compositor=off")}, m_env, QStringLiteral("xfwm4"),
                             error))
            return false;
        if (!processes.start(QStringLiteral("xfdesktop"), QStringLiteral("xfdesktop"),
                             {QStringLiteral("--disable-wm-check")}, m_env,
                             QStringLiteral("xfdesktop4"), error) ||
            !waitForBusName(bus, QStringLiteral("org.xfce.xfdesktop")))
            return fail(error, QStringLiteral("xfdesktop"));
        if (!processes.start(QStringLiteral("xfce4-panel"), QStringLiteral("xfce4-panel"),
                             {QStringLiteral("--disable-wm-check")}, m_env,
                             QStringLiteral("xfce4-panel"), error) ||
            !waitForBusName(bus, QStringLiteral("org.xfce.Panel")))
            return fail(error, QStringLiteral("xfce4-panel"));
        // xfdesktop lays down a picture setting for each workspace of each monitor.
        if (!QTest::qWaitFor([&] { return !usersProperty().isEmpty(); }, 20000))
            return fail(error, QStringLiteral("xfdesktop's picture settings"));
        return true;
    }

    QProcessEnvironment clientEnvironment() const override { return m_env; }

    bool setUsersWallpaper(const QString& picture, QString* error) override {
        // As xfdesktop's settings dialog does: the picture of the workspace in view.
        if (!query({QStringLiteral("-p"), usersProperty(), QStringLiteral("-s"), picture})) {
            *error = QStringLiteral("xfconf-query could not set ") + usersProperty();
            return false;
        }
        return true;
    }

    QString storedWallpaper() override {
        QString value;
        query({QStringLiteral("-p"), usersProperty()}, &value);
        return value.trimmed();
    }

    QImage grabScreen() override { return xroot::rootWindowImage(m_x.displayName()); }

    QRect trayArea() const override { return QRect(0, 0, 1024, 48); }

    bool click(const QPoint& at, int button, QString* error) override {
        return xClick(*m_processes, m_env, at, button, error);
    }

    bool pressKey(const QString& key, QString* error) override {
        return xPressKey(*m_processes, m_env, key, error);
    }

private:
    bool fail(QString* error, const QString& what) {
        if (error->isEmpty())
            *error = what + QStringLiteral(" did not come up; its log: ") +
                     m_processes->logOf(what.section(QLatin1Char('\''), 0, 0));
        return false;
    }

    bool query(QStringList args, QString* output = nullptr) {
        args.prepend(kChannel);
        args.prepend(QStringLiteral("-c"));
        return m_processes->run(QStringLiteral("xfconf-query"), args, m_env, output);
    }

    // Workspace 0 of the first monitor. Found once: the user's own path to a picture, which the
    // benchmark times, is one xfconf-query that knows the property already.
    QString usersProperty() {
        if (!m_usersProperty.isEmpty())
            return m_usersProperty;
        QString list;
        query({QStringLiteral("-l")}, &list);
        QStringList found;
        for (const QString& line : list.split(QLatin1Char('\n'))) {
            if (line.endsWith(QLatin1String("/workspace0/last-image")))
                found.append(line.trimmed());
        }
        found.sort();
        m_usersProperty = found.value(0);
        return m_usersProperty;
    }

    XvfbServer m_x;
    ProcessSet* m_processes = nullptr;
    QProcessEnvironment m_env;
    QString m_usersProperty;
};

} // namespace

std::unique_ptr<Desktop> createXfceDesktop() {
    return std::make_unique<XfceDesktop>();
}

} // namespace testsupport
