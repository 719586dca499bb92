// Cinnamon as the desktop tests start it: Xvfb, and cinnamon-session running a session of the
// shell (with software GL) and csd-background, on private session and system buses; dconf keeps
// the settings. The user's wallpaper is org.cinnamon.desktop.background picture-uri, as Cinnamon's
// backgrounds settings set it; csd-background draws it on the root's pixmap, the shell composites
// that onto the screen, and the screen is read from the X root.

#include "tests/support/desktops/Desktops.h"
#include "tests/support/desktops/XDesktop.h"

#include <QDir>
#include <QFile>
#include <QTest>
#include <QUrl>

namespace testsupport {

namespace {

constexpr QSize kScreen(1024, 768);
const QString kSchema = QStringLiteral("org.cinnamon.desktop.background");
// Xvfb's own mode has no dot clock: the window manager computes its refresh rate as NaN, rejects
// the mode and draws nothing at all. A mode with real timings (cvt 1024 768 60) is added to the
// screen, and the monitor configuration below picks it by its rate.
const QStringList kModeLine{
    QStringLiteral("63.50"),  QStringLiteral("1024"),  QStringLiteral("1072"),
    QStringLiteral("1176"),   QStringLiteral("1328"),  QStringLiteral("768"),
    QStringLiteral("771"),    QStringLiteral("775"),   QStringLiteral("798"),
    QStringLiteral("-hsync"), QStringLiteral("+vsync")};
const QString kModeName = QStringLiteral("1024x768_60.00");
constexpr auto kMonitors = R"(<monitors version="2">
  <configuration>
    <logicalmonitor>
      <x>0</x><y>0</y><scale>1</scale><primary>yes</primary>
      <monitor>
        <monitorspec>
          <connector>screen</connector><vendor>unknown</vendor>
          <product>unknown</product><serial>unknown</serial>
        </monitorspec>
        <mode><width>1024</width><height>768</height><rate>59.92</rate></mode>
      </monitor>
    </logicalmonitor>
  </configuration>
</monitors>
)";

class CinnamonDesktop final : public XDesktop {
public:
    QString name() const override { return QStringLiteral("cinnamon"); }

    bool start(ProcessSet& processes, const QString& workDir, QString* error) override {
        if (!startX(processes, kScreen, error))
            return false;
        m_env.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("X-Cinnamon"));
        m_env.insert(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("x11"));
        m_env.insert(QStringLiteral("LIBGL_ALWAYS_SOFTWARE"), QStringLiteral("1"));
        if (!addRealMode(error) || !writeSession(workDir, error))
            return false;
        const QString system =
            startPrivateBus(processes, workDir + QStringLiteral("/system_bus"), true, m_env, error);
        if (system.isEmpty())
            return false;
        m_env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), system);
        m_bus = startPrivateBus(processes, workDir + QStringLiteral("/bus"), false, m_env, error);
        if (m_bus.isEmpty())
            return false;
        m_env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_bus);

        // csd-background draws only once a session manager says the session runs, so the real
        // one starts the shell and it; the autostart folder holds csd-background alone.
        if (!processes.start(
                QStringLiteral("cinnamon-session"), QStringLiteral("cinnamon-session"),
                {QStringLiteral("--session=tests"), QStringLiteral("--autostart=") + m_autostart},
                m_env, QStringLiteral("cinnamon-session"), error))
            return false;
        if (!waitForBusName(m_bus, QStringLiteral("org.Cinnamon"), 60000)) {
            *error = QStringLiteral("the shell did not come up; the session's log: ") +
                     processes.logOf(QStringLiteral("cinnamon-session"));
            return false;
        }
        if (!QTest::qWaitFor(
                [&] {
                    return xroot::pixmapProperty(m_x.displayName(), "_XROOTPMAP_ID").has_value();
                },
                60000)) {
            *error = QStringLiteral("csd-background drew no background; the session's log: ") +
                     processes.logOf(QStringLiteral("cinnamon-session"));
            return false;
        }
        return true;
    }

    bool setUsersWallpaper(const QString& picture, QString* error) override {
        return setString(kSchema, QStringLiteral("picture-uri"),
                         QUrl::fromLocalFile(picture).toString(), error);
    }

    QString storedWallpaper() override {
        return QUrl(string(kSchema, QStringLiteral("picture-uri"))).toLocalFile();
    }

    // The picture composed of the monitors' parts is shown spanned over the whole screen.
    bool showTwoMonitors(QList<TestMonitor>* monitors, QString* error) override {
        return splitIntoTwoMonitors(monitors, error);
    }

    // The default panel runs along the bottom, its tray at the right end.
    QRect trayArea() const override { return QRect(0, kScreen.height() - 48, kScreen.width(), 48); }

private:
    bool addRealMode(QString* error) {
        const QString output = QStringLiteral("screen");
        if (!m_processes->run(QStringLiteral("xrandr"),
                              QStringList{QStringLiteral("--newmode"), kModeName} + kModeLine,
                              m_env) ||
            !m_processes->run(QStringLiteral("xrandr"),
                              {QStringLiteral("--addmode"), output, kModeName}, m_env) ||
            !m_processes->run(
                QStringLiteral("xrandr"),
                {QStringLiteral("--output"), output, QStringLiteral("--mode"), kModeName}, m_env)) {
            *error = QStringLiteral("xrandr could not give the screen a mode with a refresh rate "
                                    "(x11-xserver-utils)");
            return false;
        }
        return true;
    }

    // The user's own session file and monitor configuration, and an autostart folder.
    bool writeSession(const QString& workDir, QString* error) {
        const QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
        const QString sessions = config + QStringLiteral("/cinnamon-session/sessions");
        m_autostart = workDir + QStringLiteral("/autostart");
        QDir().mkpath(sessions);
        QDir().mkpath(m_autostart);
        const QString background =
            QStringLiteral("/etc/xdg/autostart/cinnamon-settings-daemon-background.desktop");
        const QString backgroundCopy =
            m_autostart + QStringLiteral("/cinnamon-settings-daemon-background.desktop");
        if (!writeFile(sessions + QStringLiteral("/tests.session"),
                       "[Cinnamon Session]\nName=Tests\nRequiredComponents=cinnamon;\n"
                       "DesktopName=X-Cinnamon\n") ||
            !writeFile(config + QStringLiteral("/cinnamon-monitors.xml"), kMonitors) ||
            !QFile::copy(background, backgroundCopy)) {
            *error = QStringLiteral("cannot write the session's files below ") + config +
                     QStringLiteral(" and ") + m_autostart + QStringLiteral(" (from ") +
                     background + QStringLiteral(", package cinnamon-settings-daemon)");
            return false;
        }
        return true;
    }

    static bool writeFile(const QString& path, const QByteArray& contents) {
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(contents) == contents.size();
    }

    QString m_bus;
    QString m_autostart;
};

} // namespace

std::unique_ptr<Desktop> createCinnamonDesktop() {
    return std::make_unique<CinnamonDesktop>();
}

} // namespace testsupport
