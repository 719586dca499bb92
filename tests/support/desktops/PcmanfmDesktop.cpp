// LXQt and LXDE as the desktop tests start them: Xvfb and openbox, the file manager that draws the
// desktop (pcmanfm-qt, pcmanfm) and the panel with its tray (lxqt-panel, lxpanel), on a private
// session bus. The user's wallpaper is set with the file manager's own --set-wallpaper, as its
// desktop preferences do; the screen is read from the X root.
//
// The LXDE user keeps pictures in a folder named with letters past ASCII, a backslash and a
// blank, and starts programs from another such folder: both reach pcmanfm's single-instance
// socket in each request. pcmanfm itself runs with a DISPLAY that names the screen (":N.0"),
// and its socket is checked to be named by the display's number alone.

#include "tests/support/desktops/Desktops.h"
#include "tests/support/desktops/XDesktop.h"

#include "platform/monitors/Monitors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegion>
#include <QSettings>
#include <QTest>

#include <algorithm>
#include <cstring>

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
    bool foreignNames = false; // pictures and the clients' folder named past ASCII
};

// A value pcmanfm stored: GLib's key-file escapes undone where they are valid; pcmanfm writes the
// text as it is, so a value that is not a valid escaped one is the text.
QString keyFileValue(const QByteArray& value) {
    QByteArray text;
    for (qsizetype i = 0; i < value.size(); ++i) {
        if (value.at(i) != '\\') {
            text += value.at(i);
            continue;
        }
        const char c = i + 1 < value.size() ? value.at(++i) : '\0';
        const char* from = "sntr\\";
        const char* to = " \n\t\r\\";
        const char* found = c != '\0' ? std::strchr(from, c) : nullptr;
        if (!found)
            return QString::fromUtf8(value);
        text += to[found - from];
    }
    return QString::fromUtf8(text);
}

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
        // pcmanfm-qt is a Qt 5 program: it takes RandR outputs as screens and passes over
        // monitors made with `xrandr --setmonitor`, so LXQt runs on Xorg's dummy driver, whose
        // second output is turned on for two monitors.
        if (isLxqt() && m_monitors.isEmpty()) {
            m_processes = &processes;
            if (!m_x.startWithOutputs(kScreen, error))
                return false;
            m_env = QProcessEnvironment::systemEnvironment();
            m_env.insert(QStringLiteral("DISPLAY"), m_x.displayName());
        } else if (!startX(processes, kScreen, error)) {
            return false;
        }
        if (m_flavour.foreignNames) {
            m_picturesFolder = workDir + QString::fromUtf8("/Im\xc3\xa1genes \\ de Ana");
            m_clientsFolder = workDir + QString::fromUtf8("/T\xc3\xa9l\xc3\xa9"
                                                          "chargements \\ 2");
            if (!QDir().mkpath(m_picturesFolder) || !QDir().mkpath(m_clientsFolder)) {
                *error = QStringLiteral("cannot make the folders below ") + workDir;
                return false;
            }
        }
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
        if (isLxqt() ? !writeLxqtPanelSettings(error) || !writePcmanfmQtSettings(error)
                     : !writeLxpanelSettings(error))
            return false;

        if (!processes.start(QStringLiteral("openbox"), QStringLiteral("openbox"), {}, m_env,
                             QStringLiteral("openbox"), error))
            return false;
        // The file manager sees the display as ":N.0"; its socket must still be the one its
        // clients on ":N" find.
        QProcessEnvironment fileManagerEnv = m_env;
        if (m_flavour.foreignNames)
            fileManagerEnv.insert(QStringLiteral("DISPLAY"),
                                  m_x.displayName() + QStringLiteral(".0"));
        if (!processes.start(
                m_flavour.program, m_flavour.program,
                {QStringLiteral("--profile=") + m_flavour.profile, QStringLiteral("--desktop")},
                fileManagerEnv, m_flavour.package, error))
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
        // pcmanfm's single-instance socket is named by the display's number alone.
        if (m_flavour.foreignNames) {
            QString runtime = m_env.value(QStringLiteral("XDG_RUNTIME_DIR"));
            if (runtime.isEmpty())
                runtime = m_env.value(QStringLiteral("XDG_CACHE_HOME"),
                                      QDir::homePath() + QStringLiteral("/.cache"));
            const QString socket = runtime + QStringLiteral("/pcmanfm-socket-") +
                                   m_x.displayName().replace(QLatin1Char(':'), QLatin1Char('-'));
            if (!QTest::qWaitFor([&] { return QFileInfo::exists(socket); }, 10000)) {
                *error = QStringLiteral("pcmanfm made no socket ") + socket;
                return false;
            }
        }
        return processes.start(m_flavour.panel, m_flavour.panel, m_flavour.panelArguments, m_env,
                               m_flavour.panelPackage, error) != nullptr;
    }

    // The host and the program run in the clients' folder.
    QStringList clientPrefix() const override {
        if (!m_flavour.foreignNames)
            return {};
        return {QStringLiteral("env"), QStringLiteral("--chdir=") + m_clientsFolder};
    }

    bool setUsersWallpaper(const QString& picture, QString* error) override {
        QString shown = picture;
        if (m_flavour.foreignNames) {
            shown = m_picturesFolder + QLatin1Char('/') + QFileInfo(picture).fileName();
            QFile::remove(shown);
            if (!QFile::copy(picture, shown)) {
                *error = QStringLiteral("cannot copy the picture to ") + shown;
                return false;
            }
            m_copies.insert(shown, picture);
        }
        QString output;
        if (!m_processes->run(m_flavour.program,
                              {QStringLiteral("--profile=") + m_flavour.profile,
                               QStringLiteral("--set-wallpaper=") + shown,
                               QStringLiteral("--wallpaper-mode=") + m_flavour.mode},
                              m_env, &output, 30000)) {
            *error = m_flavour.program + QStringLiteral(" --set-wallpaper failed: ") + output;
            return false;
        }
        return true;
    }

    QString storedWallpaper() override {
        const QString home = qEnvironmentVariable("XDG_CONFIG_HOME");
        if (isLxqt()) {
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
            if (line.startsWith("wallpaper=")) {
                const QString stored = keyFileValue(line.mid(10).trimmed());
                return m_copies.value(stored, stored);
            }
        }
        return {};
    }

    // pcmanfm-qt draws one window over both outputs; pcmanfm takes a picture for its first
    // monitor only (see docs/per-monitor.md).
    bool showTwoMonitors(QList<TestMonitor>* monitors, QString* error) override {
        if (!isLxqt() || !m_monitors.isEmpty()) {
            *error = QStringLiteral("pcmanfm 1.3.2 takes a picture for its first monitor only, "
                                    "and re-reads no other monitor's setting while it runs");
            return false;
        }
        const QList<QRect> rects{QRect(0, 0, 640, 768), QRect(640, 0, 384, 768)};
        QStringList arguments;
        for (int i = 0; i < rects.size(); ++i) {
            const QString output = QStringLiteral("DUMMY%1").arg(i);
            const int w = rects[i].width();
            const int h = rects[i].height();
            const QString mode = QStringLiteral("ondrelle-%1x%2").arg(w).arg(h);
            // Timings any dummy output takes: only the sizes matter.
            m_processes->run(QStringLiteral("xrandr"),
                             {QStringLiteral("--newmode"), mode, QStringLiteral("20"),
                              QString::number(w), QString::number(w + 16), QString::number(w + 26),
                              QString::number(w + 40), QString::number(h), QString::number(h + 2),
                              QString::number(h + 4), QString::number(h + 12)},
                             m_env);
            m_processes->run(QStringLiteral("xrandr"), {QStringLiteral("--addmode"), output, mode},
                             m_env);
            arguments << QStringLiteral("--output") << output << QStringLiteral("--mode") << mode
                      << QStringLiteral("--pos")
                      << QStringLiteral("%1x%2").arg(rects[i].x()).arg(rects[i].y());
        }
        QString output;
        // The dummy driver reports an output connected once the outputs are asked for again, as
        // a real monitor is on a new probe.
        if (!m_processes->run(QStringLiteral("xrandr"), arguments, m_env, &output) ||
            !m_processes->run(QStringLiteral("xrandr"), {QStringLiteral("--query")}, m_env,
                              &output)) {
            *error = QStringLiteral("xrandr could not turn on two outputs: ") + output;
            return false;
        }
        m_monitors = rects;
        if (!QTest::qWaitFor([&] { return coversMonitors(); }, 20000)) {
            *error = QStringLiteral("pcmanfm-qt's desktop does not cover both outputs");
            return false;
        }
        *monitors = {{rects[0], platform::monitorKey(QStringLiteral("DUMMY0"), {}, {}, {})},
                     {rects[1], platform::monitorKey(QStringLiteral("DUMMY1"), {}, {}, {})}};
        return true;
    }

    // Both panels sit at the bottom, the tray at their right end.
    QRect trayArea() const override { return QRect(0, kScreen.height() - 48, kScreen.width(), 48); }

private:
    bool isLxqt() const { return m_flavour.program == QLatin1String("pcmanfm-qt"); }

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

    // The user chose the mode in the desktop's preferences, which is where pcmanfm-qt 1.2 stores
    // one (it keeps a mode handed on its command line in its windows alone); a run before this
    // one leaves nothing behind.
    bool writePcmanfmQtSettings(QString* error) {
        const QString dir = qEnvironmentVariable("XDG_CONFIG_HOME") +
                            QStringLiteral("/pcmanfm-qt/") + m_flavour.profile;
        QDir().mkpath(dir);
        QFile file(dir + QStringLiteral("/settings.conf"));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            *error = QStringLiteral("cannot write ") + file.fileName();
            return false;
        }
        file.write("[Desktop]\nWallpaperMode=" + m_flavour.mode.toLatin1() + "\n");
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
    QString m_picturesFolder;
    QString m_clientsFolder;
    QHash<QString, QString> m_copies; // a picture in the user's folder: the one it was made from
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
                                                    QStringLiteral("lxpanel"),
                                                    true});
}

std::unique_ptr<Desktop> createTwoMonitorDesktop(const QString& name,
                                                 const QList<QRect>& monitors) {
    std::unique_ptr<Desktop> desktop =
        name == QLatin1String("lxqt") ? createLxqtDesktop() : createLxdeDesktop();
    static_cast<PcmanfmDesktop&>(*desktop).splitScreen(monitors);
    return desktop;
}

} // namespace testsupport
