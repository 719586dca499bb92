// XFCE as the desktop tests start it: an X server, xfconfd, xfwm4, xfdesktop and xfce4-panel, each
// started here on a private session bus; the screen is read from the X root. The X server is Xorg
// with its dummy driver, whose outputs xfdesktop (GTK) takes for monitors: it leaves out the
// RandR monitors of Xvfb's split screen that name no output.

#include "tests/support/desktops/Desktops.h"

#include "platform/monitors/Monitors.h"
#include "tests/support/xvfb/XvfbServer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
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
        m_picturesFolder = workDir + QString::fromUtf8("/Bilder von Zo\xc3\xab");
        if (!QDir().mkpath(m_picturesFolder)) {
            *error = QStringLiteral("cannot make ") + m_picturesFolder;
            return false;
        }
        if (!m_x.startWithOutputs(QSize(1024, 768), error))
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

    // The dummy driver's first two outputs side by side, the second portrait.
    bool showTwoMonitors(QList<TestMonitor>* monitors, QString* error) override {
        const QList<QRect> rects{QRect(0, 0, 640, 768), QRect(640, 0, 384, 768)};
        QString output;
        if (!turnOnDummyOutputs(
                *m_processes, m_env,
                {{QStringLiteral("DUMMY0"), rects[0]}, {QStringLiteral("DUMMY1"), rects[1]}}, {},
                &output)) {
            *error = QStringLiteral("xrandr could not turn on two outputs: ") + output;
            return false;
        }
        // xfdesktop lays down a picture setting for the new monitor; the user gives it their
        // picture too, as xfdesktop's settings dialog does.
        const QString second = QStringLiteral("/backdrop/screen0/monitorDUMMY1/workspace0/"
                                              "last-image");
        QString list;
        if (!QTest::qWaitFor(
                [&] {
                    query({QStringLiteral("-l")}, &list);
                    return list.contains(second);
                },
                20000)) {
            *error = QStringLiteral("xfdesktop laid down no picture setting for DUMMY1: ") + list;
            return false;
        }
        if (!query({QStringLiteral("-p"), second, QStringLiteral("-s"),
                    storedValue(usersProperty())})) {
            *error = QStringLiteral("xfconf-query could not set ") + second;
            return false;
        }
        *monitors = {{rects[0], platform::monitorKey(QStringLiteral("DUMMY0"), {}, {}, {})},
                     {rects[1], platform::monitorKey(QStringLiteral("DUMMY1"), {}, {}, {})}};
        return true;
    }

    // The user keeps pictures in a folder named with a blank and a letter past ASCII.
    bool setUsersWallpaper(const QString& picture, QString* error) override {
        const QString shown = m_picturesFolder + QLatin1Char('/') + QFileInfo(picture).fileName();
        QFile::remove(shown);
        if (!QFile::copy(picture, shown)) {
            *error = QStringLiteral("cannot copy the picture to ") + shown;
            return false;
        }
        m_copies.insert(shown, picture);
        // As xfdesktop's settings dialog does: the picture of the workspace in view.
        if (!query({QStringLiteral("-p"), usersProperty(), QStringLiteral("-s"), shown})) {
            *error = QStringLiteral("xfconf-query could not set ") + usersProperty();
            return false;
        }
        return true;
    }

    QString storedWallpaper() override {
        const QString stored = storedValue(usersProperty());
        return m_copies.value(stored, stored);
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
    QString storedValue(const QString& property) {
        QString value;
        query({QStringLiteral("-p"), property}, &value);
        return value.trimmed();
    }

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
    QString m_picturesFolder;
    QHash<QString, QString> m_copies; // a picture in the user's folder: the one it was made from
};

} // namespace

std::unique_ptr<Desktop> createXfceDesktop() {
    return std::make_unique<XfceDesktop>();
}

} // namespace testsupport
