// Budgie as the desktop tests start it: Xvfb, budgie-wm (which draws the background, with software
// GL) and budgie-panel with its system tray, on private session and system buses; dconf keeps the
// settings. The user's wallpaper is org.gnome.desktop.background picture-uri, as Budgie's own
// settings set it; the screen is read from the X root.

#include "tests/support/desktops/Desktops.h"
#include "tests/support/desktops/XDesktop.h"

#include <QUrl>

namespace testsupport {

namespace {

constexpr QSize kScreen(1024, 768);
const QString kSchema = QStringLiteral("org.gnome.desktop.background");

class BudgieDesktop final : public XDesktop {
public:
    QString name() const override { return QStringLiteral("budgie"); }

    bool start(ProcessSet& processes, const QString& workDir, QString* error) override {
        if (!startX(processes, kScreen, error))
            return false;
        m_env.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("Budgie:GNOME"));
        // The window manager refuses to start without knowing its session's kind; the machine
        // has no GPU.
        m_env.insert(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("x11"));
        m_env.insert(QStringLiteral("LIBGL_ALWAYS_SOFTWARE"), QStringLiteral("1"));
        // The panel's status applet asks the system bus for the power devices and crashes
        // without one, taking the tray down with it; an empty private bus is enough.
        const QString system =
            startPrivateBus(processes, workDir + QStringLiteral("/system_bus"), true, m_env, error);
        if (system.isEmpty())
            return false;
        m_env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), system);
        m_bus = startPrivateBus(processes, workDir + QStringLiteral("/bus"), false, m_env, error);
        if (m_bus.isEmpty())
            return false;
        m_env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_bus);
        if (!processes.start(QStringLiteral("budgie-wm"), QStringLiteral("budgie-wm"),
                             {QStringLiteral("--replace")}, m_env, QStringLiteral("budgie-desktop"),
                             error))
            return false;
        if (!waitForBusName(m_bus, QStringLiteral("org.budgie_desktop.BudgieWM"), 60000)) {
            *error = QStringLiteral("budgie-wm did not come up; its log: ") +
                     processes.logOf(QStringLiteral("budgie-wm"));
            return false;
        }
        if (!processes.start(QStringLiteral("budgie-panel"), QStringLiteral("budgie-panel"),
                             {QStringLiteral("--replace")}, m_env, QStringLiteral("budgie-desktop"),
                             error))
            return false;
        if (!waitForBusName(m_bus, QStringLiteral("org.budgie_desktop.Panel"), 60000)) {
            *error = QStringLiteral("budgie-panel did not come up; its log: ") +
                     processes.logOf(QStringLiteral("budgie-panel"));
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

    // The default layout's panel runs along the bottom, its tray at the right end.
    QRect trayArea() const override { return QRect(0, kScreen.height() - 48, kScreen.width(), 48); }

private:
    QString m_bus;
};

} // namespace

std::unique_ptr<Desktop> createBudgieDesktop() {
    return std::make_unique<BudgieDesktop>();
}

} // namespace testsupport
