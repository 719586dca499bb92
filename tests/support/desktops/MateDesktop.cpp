// MATE as the desktop tests start it: Xvfb, marco without its compositor, caja drawing the desktop
// and mate-panel with its notification area, on a private session bus where dconf keeps the
// settings. The user's wallpaper is org.mate.background picture-filename, as MATE's appearance
// settings set it; the screen is read from the X root.

#include "tests/support/desktops/Desktops.h"
#include "tests/support/desktops/XDesktop.h"

#include <QTest>

namespace testsupport {

namespace {

constexpr QSize kScreen(1024, 768);
const QString kSchema = QStringLiteral("org.mate.background");

class MateDesktop final : public XDesktop {
public:
    QString name() const override { return QStringLiteral("mate"); }

    bool start(ProcessSet& processes, const QString& workDir, QString* error) override {
        if (!startX(processes, kScreen, error))
            return false;
        m_env.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("MATE"));
        const QString bus =
            startPrivateBus(processes, workDir + QStringLiteral("/bus"), false, m_env, error);
        if (bus.isEmpty())
            return false;
        m_env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus);
        if (!processes.start(QStringLiteral("marco"), QStringLiteral("marco"),
                             {QStringLiteral("--sm-disable"), QStringLiteral("--no-composite")},
                             m_env, QStringLiteral("marco"), error))
            return false;
        if (!processes.start(QStringLiteral("caja"), QStringLiteral("caja"),
                             {QStringLiteral("-n"), QStringLiteral("--force-desktop")}, m_env,
                             QStringLiteral("caja"), error))
            return false;
        if (!QTest::qWaitFor(
                [&] { return !xroot::desktopWindowClass(m_x.displayName()).isEmpty(); }, 30000)) {
            *error = QStringLiteral("caja drew no desktop; its log: ") +
                     processes.logOf(QStringLiteral("caja"));
            return false;
        }
        return processes.start(QStringLiteral("mate-panel"), QStringLiteral("mate-panel"), {},
                               m_env, QStringLiteral("mate-panel"), error) != nullptr;
    }

    bool setUsersWallpaper(const QString& picture, QString* error) override {
        return setString(kSchema, QStringLiteral("picture-filename"), picture, error);
    }

    QString storedWallpaper() override {
        return string(kSchema, QStringLiteral("picture-filename"));
    }

    // The picture composed of the monitors' parts is shown spanned over the whole screen.
    bool showTwoMonitors(QList<TestMonitor>* monitors, QString* error) override {
        return splitIntoTwoMonitors(monitors, error);
    }

    // mate-panel's default layout: a panel at the top with the notification area at its right.
    QRect trayArea() const override { return QRect(0, 0, kScreen.width(), 48); }
};

} // namespace

std::unique_ptr<Desktop> createMateDesktop() {
    return std::make_unique<MateDesktop>();
}

} // namespace testsupport
