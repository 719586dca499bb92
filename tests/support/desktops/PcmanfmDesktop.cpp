// LXQt and LXDE as the desktop tests start them: Xvfb and openbox, the file manager that draws the
// desktop (pcmanfm-qt, pcmanfm) and the panel with its tray (lxqt-panel, lxpanel), on a private
// session bus. The user's wallpaper is set with the file manager's own --set-wallpaper, as its
// desktop preferences do; the screen is read from the X root.

#include "tests/support/desktops/Desktops.h"
#include "tests/support/desktops/XDesktop.h"

#include <QDir>
#include <QFile>
#include <QRegion>
#include <QSettings>
#include <QTest>

#include <algorithm>

namespace testsupport {

namespace {

constexpr QSize kScreen(1024, 768);
const QString kLxpanelProfile = QStringLiteral("ondrelle-tests");

struct Flavour {
    QString name;           // the test's
    QString currentDesktop; // XDG_CURRENT_DESKTOP
    QString program;        // the file manager
    QString package;
    QString profile;
    QString mode; // how the user's picture is shown
    QString panel;
    QStringList panelArguments;
    QString panelPackage;
};

class PcmanfmDesktop final : public XDesktop {
public:
    explicit PcmanfmDesktop(Flavour flavour) : m_flavour(std::move(flavour)) {}

    QString name() const override { return m_flavour.name; }

    // RandR monitors of ours splitting the screen, set before the desktop starts.
    void splitScreen(const QList<QRect>& monitors) {
        m_monitors = monitors;
        m_flavour.name += QStringLiteral("-two-monitors");
    }

    bool start(ProcessSet& processes, const QString& workDir, QString* error) override {
        if (!startX(processes, kScreen, error))
            return false;
        if (!m_monitors.isEmpty() && !xroot::setMonitors(m_x.displayName(), m_monitors)) {
            *error = QStringLiteral("the X server took no monitors of ours");
            return false;
        }
        m_env.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), m_flavour.currentDesktop);
        // pcmanfm-qt and lxqt-panel are Qt programs with windows on this display, whatever the
        // test itself runs on.
        m_env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        const QString bus =
            startPrivateBus(processes, workDir + QStringLiteral("/bus"), false, m_env, error);
        if (bus.isEmpty())
            return false;
        m_env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus);
        if (m_flavour.name == QLatin1String("lxqt") ? !writeLxqtPanelSettings(error)
                                                    : !writeLxpanelSettings(error))
            return false;

        if (!processes.start(QStringLiteral("openbox"), QStringLiteral("openbox"), {}, m_env,
                             QStringLiteral("openbox"), error))
            return false;
        if (!processes.start(
                m_flavour.program, m_flavour.program,
                {QStringLiteral("--profile=") + m_flavour.profile, QStringLiteral("--desktop")},
                m_env, m_flavour.package, error))
            return false;
        // With monitors of ours, its desktop covers them all (pcmanfm draws a window on each,
        // pcmanfm-qt one over the whole screen).
        if (!QTest::qWaitFor(
                [&] {
                    return xroot::desktopWindowClass(m_x.displayName()) == m_flavour.program &&
                           (m_monitors.isEmpty() || coversMonitors());
                },
                30000)) {
            *error = m_flavour.program + QStringLiteral(" drew no desktop; its log: ") +
                     processes.logOf(m_flavour.program);
            return false;
        }
        return processes.start(m_flavour.panel, m_flavour.panel, m_flavour.panelArguments, m_env,
                               m_flavour.panelPackage, error) != nullptr;
    }

    bool setUsersWallpaper(const QString& picture, QString* error) override {
        QString output;
        if (!m_processes->run(m_flavour.program,
                              {QStringLiteral("--profile=") + m_flavour.profile,
                               QStringLiteral("--set-wallpaper=") + picture,
                               QStringLiteral("--wallpaper-mode=") + m_flavour.mode},
                              m_env, &output, 30000)) {
            *error = m_flavour.program + QStringLiteral(" --set-wallpaper failed: ") + output;
            return false;
        }
        return true;
    }

    QString storedWallpaper() override {
        const QString home = qEnvironmentVariable("XDG_CONFIG_HOME");
        if (m_flavour.name == QLatin1String("lxqt")) {
            const QSettings settings(home + QStringLiteral("/pcmanfm-qt/") + m_flavour.profile +
                                         QStringLiteral("/settings.conf"),
                                     QSettings::IniFormat);
            return settings.value(QStringLiteral("Desktop/Wallpaper")).toString();
        }
        QFile file(home + QStringLiteral("/pcmanfm/") + m_flavour.profile +
                   QStringLiteral("/desktop-items-0.conf"));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        for (const QByteArray& line : file.readAll().split('\n')) {
            if (line.startsWith("wallpaper="))
                return QString::fromUtf8(line.mid(10)).trimmed();
        }
        return {};
    }

    // Both panels sit at the bottom, the tray at their right end.
    QRect trayArea() const override { return QRect(0, kScreen.height() - 48, kScreen.width(), 48); }

private:
    bool coversMonitors() {
        QRegion shown;
        for (const QRect& rect : xroot::desktopWindowRects(m_x.displayName()))
            shown += rect;
        return std::all_of(m_monitors.begin(), m_monitors.end(), [&](const QRect& monitor) {
            return (QRegion(monitor) - shown).isEmpty();
        });
    }

    // The panel with its tray and nothing else: its full default set wants services (sound,
    // removable media) that a test machine has not. Its tray of StatusNotifierItems: the XEmbed
    // one docks the program's icon but draws it black without a compositing manager.
    bool writeLxqtPanelSettings(QString* error) {
        const QString dir = qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/lxqt");
        QDir().mkpath(dir);
        QFile file(dir + QStringLiteral("/panel.conf"));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            *error = QStringLiteral("cannot write ") + file.fileName();
            return false;
        }
        file.write("[panel1]\nplugins=statusnotifier\nposition=Bottom\npanelSize=32\n"
                   "[statusnotifier]\ntype=statusnotifier\n");
        return true;
    }

    // lxpanel's default profile less its clock and processor graph, which change the screen
    // while the tray step waits for it to settle.
    bool writeLxpanelSettings(QString* error) {
        const QString dir = qEnvironmentVariable("XDG_CONFIG_HOME") +
                            QStringLiteral("/lxpanel/%1/panels").arg(kLxpanelProfile);
        QDir().mkpath(dir);
        QFile file(dir + QStringLiteral("/panel"));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            *error = QStringLiteral("cannot write ") + file.fileName();
            return false;
        }
        file.write("Global {\n  edge=bottom\n  align=left\n  margin=0\n  widthtype=percent\n"
                   "  width=100\n  height=26\n  autohide=0\n  setdocktype=1\n"
                   "  setpartialstrut=1\n}\n"
                   "Plugin {\n  type=space\n  expand=1\n  Config {\n    Size=2\n  }\n}\n"
                   "Plugin {\n  type=tray\n}\n");
        return true;
    }

    Flavour m_flavour;
    QList<QRect> m_monitors;
};

} // namespace

std::unique_ptr<Desktop> createLxqtDesktop() {
    return std::make_unique<PcmanfmDesktop>(Flavour{QStringLiteral("lxqt"),
                                                    QStringLiteral("LXQt"),
                                                    QStringLiteral("pcmanfm-qt"),
                                                    QStringLiteral("pcmanfm-qt"),
                                                    QStringLiteral("lxqt"),
                                                    QStringLiteral("stretch"),
                                                    QStringLiteral("lxqt-panel"),
                                                    {},
                                                    QStringLiteral("lxqt-panel")});
}

std::unique_ptr<Desktop> createLxdeDesktop() {
    // lxpanel's LXDE profile comes with the LXDE session's own package: a profile of the
    // test's own has the same tray.
    return std::make_unique<PcmanfmDesktop>(Flavour{QStringLiteral("lxde"),
                                                    QStringLiteral("LXDE"),
                                                    QStringLiteral("pcmanfm"),
                                                    QStringLiteral("pcmanfm"),
                                                    QStringLiteral("LXDE"),
                                                    QStringLiteral("crop"),
                                                    QStringLiteral("lxpanel"),
                                                    {QStringLiteral("--profile"), kLxpanelProfile},
                                                    QStringLiteral("lxpanel")});
}

std::unique_ptr<Desktop> createTwoMonitorDesktop(const QString& name,
                                                 const QList<QRect>& monitors) {
    std::unique_ptr<Desktop> desktop =
        name == QLatin1String("lxqt") ? createLxqtDesktop() : createLxdeDesktop();
    static_cast<PcmanfmDesktop&>(*desktop).splitScreen(monitors);
    return desktop;
}

} // namespace testsupport
