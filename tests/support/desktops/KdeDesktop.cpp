// KDE Plasma as the desktop tests start it, the user's wallpaper set with Plasma's own
// plasma-apply-wallpaperimage, on a private session bus:
// - on X11: an X server, kwin without compositing and plasmashell; the screen is read from the X
//   root. The server is Xorg with the dummy driver where it runs (real RandR outputs, which Qt 5,
//   and so Plasma, takes as screens: it ignores monitors made with `xrandr --setmonitor`), else
//   Xvfb with one monitor;
// - on Wayland: kwin_wayland on two virtual outputs, the second switched off until the test asks
//   for two monitors (software GL), kactivitymanagerd and plasmashell; the screen is read through
//   KWin's screenshot interface and clicks go through its fake input.

#include "tests/support/desktops/Desktops.h"

#include "platform/monitors/Monitors.h"
#include "tests/support/xvfb/XvfbServer.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QDBusVariant>
#include <QFile>
#include <QTest>
#include <QUrl>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace testsupport {

namespace {

constexpr QSize kScreen(1024, 768);
// The second monitor: portrait, beside the first. On Wayland a virtual output of the first one's
// size turned to the left.
const QRect kSecondX11(1024, 0, 600, 800);
const QRect kSecondWayland(1024, 0, 768, 1024);
const QString kSecondOutput = QStringLiteral("Virtual-1");

// Room on the dummy driver's screen for both monitors.
constexpr QSize kDummyRoom(1664, 1024);

class KdeDesktop final : public Desktop {
public:
    explicit KdeDesktop(bool wayland) : m_wayland(wayland) {}

    QString name() const override {
        return m_wayland ? QStringLiteral("kde-wayland") : QStringLiteral("kde");
    }

    bool start(ProcessSet& processes, const QString& workDir, QString* error) override {
        m_processes = &processes;
        m_env = QProcessEnvironment::systemEnvironment();
        m_env.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("KDE"));
        m_env.insert(QStringLiteral("KDE_FULL_SESSION"), QStringLiteral("true"));
        m_env.insert(QStringLiteral("KDE_SESSION_VERSION"), QStringLiteral("5"));
        m_bus = startPrivateBus(processes, workDir + QStringLiteral("/bus"), false, m_env, error);
        if (m_bus.isEmpty())
            return false;
        m_env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_bus);
        if (!(m_wayland ? startKwinWayland(workDir, error) : startKwinX11(error)))
            return false;
        if (processes.start(QStringLiteral("plasmashell"), QStringLiteral("plasmashell"),
                            {QStringLiteral("--no-respawn")}, m_env,
                            QStringLiteral("plasma-workspace"), error) == nullptr ||
            !waitForBusName(m_bus, QStringLiteral("org.kde.plasmashell"), 60000))
            return failed(error, QStringLiteral("plasmashell"));
        // The tray's watcher is a module of kded, which a session loads at its start; the panel's
        // tray registers with it as the host. Programs choose the D-Bus tray when both are there.
        if (!loadTrayWatcher(error))
            return false;
        // Up once its desktop has a wallpaper plugin to script.
        if (!QTest::qWaitFor([&] { return !storedWallpaper().startsWith(QLatin1Char('<')); },
                             60000))
            return failed(error, QStringLiteral("plasmashell"));
        return true;
    }

    QProcessEnvironment clientEnvironment() const override { return m_env; }

    bool setUsersWallpaper(const QString& picture, QString* error) override {
        QString output;
        if (!m_processes->run(QStringLiteral("plasma-apply-wallpaperimage"), {picture}, m_env,
                              &output)) {
            *error = QStringLiteral("plasma-apply-wallpaperimage failed: ") + output;
            return false;
        }
        return true;
    }

    // The first desktop's picture, as Plasma stores it.
    QString storedWallpaper() override {
        const QString printed = evaluate(QStringLiteral(
            "var d = desktops()[0];\n"
            "d.currentConfigGroup = [\"Wallpaper\", \"org.kde.image\", \"General\"];\n"
            "print(String(d.readConfig(\"Image\", \"\")));\n"));
        if (printed.isNull())
            return QStringLiteral("<no answer>");
        const QString value = printed.trimmed();
        return value.startsWith(QLatin1String("file:")) ? QUrl(value).toLocalFile() : value;
    }

    QImage grabScreen() override {
        return m_wayland ? kwinScreenshot() : xroot::rootWindowImage(m_display);
    }

    // X11: the dummy server's second output switched on with a portrait mode of its own. Wayland:
    // KWin's second virtual output switched on and turned. Plasma makes a desktop for the new
    // screen with its default picture; the user sets theirs on it too, as on a new monitor.
    bool showTwoMonitors(QList<TestMonitor>* monitors, QString* error) override {
        if (!m_wayland && !m_dummy) {
            *error = QStringLiteral("Xorg with the dummy driver (xserver-xorg-video-dummy) did not "
                                    "start here, and Plasma on Xvfb shows one screen: ") +
                     m_dummyError;
            return false;
        }
        const QString users = storedWallpaper();
        if (!plugSecondMonitorBack(error))
            return false;
        if (!QTest::qWaitFor([&] { return screensWithDesktops() >= 2; }, 30000)) {
            *error = QStringLiteral("plasmashell made no desktop for the second monitor (%1 "
                                    "screens with desktops)")
                         .arg(screensWithDesktops());
            return false;
        }
        if (!setUsersWallpaper(users, error))
            return false;
        const QRect second = m_wayland ? kSecondWayland : kSecondX11;
        const QString first = m_wayland ? QStringLiteral("Virtual-0") : QStringLiteral("DUMMY0");
        const QString other = m_wayland ? kSecondOutput : QStringLiteral("DUMMY1");
        *monitors = {{QRect(QPoint(0, 0), kScreen), platform::monitorKey(first, {}, {}, {})},
                     {second, platform::monitorKey(other, {}, {}, {})}};
        m_twoMonitors = true;
        return true;
    }

    bool canUnplug() const override { return m_wayland || m_dummy; }
    bool unplugSecondMonitor(QString* error) override {
        const bool done =
            m_wayland
                ? m_processes->run(QStringLiteral("kscreen-doctor"),
                                   {QStringLiteral("output.%1.disable").arg(kSecondOutput)}, m_env,
                                   &m_said)
                : xrandr({QStringLiteral("--output"), QStringLiteral("DUMMY1"),
                          QStringLiteral("--off"), QStringLiteral("--fb"),
                          QStringLiteral("%1x%2").arg(kScreen.width()).arg(kScreen.height())});
        if (!done)
            *error = QStringLiteral("the second monitor stayed: ") + m_said;
        return done;
    }
    bool plugSecondMonitorBack(QString* error) override {
        const bool done =
            m_wayland
                ? m_processes->run(QStringLiteral("kscreen-doctor"),
                                   {QStringLiteral("output.%1.enable").arg(kSecondOutput),
                                    QStringLiteral("output.%1.rotation.left").arg(kSecondOutput),
                                    QStringLiteral("output.%1.position.%2,%3")
                                        .arg(kSecondOutput)
                                        .arg(kSecondWayland.x())
                                        .arg(kSecondWayland.y())},
                                   m_env, &m_said)
                : turnOnDummyOutputs(*m_processes, m_env, {{QStringLiteral("DUMMY1"), kSecondX11}},
                                     QSize(kSecondX11.right() + 1, kSecondX11.bottom() + 1),
                                     &m_said);
        if (!done)
            *error = QStringLiteral("the second monitor did not come (back): ") + m_said;
        return done;
    }

    QRect trayArea() const override { return QRect(0, kScreen.height() - 64, kScreen.width(), 64); }

    QString programPlatform() const override {
        return m_wayland ? QStringLiteral("wayland") : QStringLiteral("xcb");
    }

    bool click(const QPoint& at, int button, QString* error) override {
        if (!m_wayland)
            return xClick(*m_processes, m_env, at, button, error);
        const QString tool = QStringLiteral(ONDRELLE_FAKE_INPUT);
        if (tool.isEmpty()) {
            *error = installLine(QStringLiteral("libwayland-dev")) +
                     QStringLiteral(" (then configure again: it builds ondrelle-fake-input)");
            return false;
        }
        QString output;
        if (!m_processes->run(
                tool, {QString::number(at.x()), QString::number(at.y()), QString::number(button)},
                m_env, &output)) {
            *error = QStringLiteral("ondrelle-fake-input could not click: ") + output;
            return false;
        }
        return true;
    }

    bool pressKey(const QString& key, QString* error) override {
        if (m_wayland)
            return Desktop::pressKey(key, error);
        return xPressKey(*m_processes, m_env, key, error);
    }

    // On Wayland the pointer chooses: Exit is the menu's last item.
    bool chooseMenuItem(const QString& label, const QRect& menu, QString* error) override {
        if (!m_wayland)
            return Desktop::chooseMenuItem(label, menu, error);
        return click(QPoint(menu.center().x(), menu.bottom() - 12), 1, error);
    }

private:
    bool startKwinX11(QString* error) {
        m_dummy = startDummyX(&m_dummyError);
        if (!m_dummy && !m_x.start(kScreen, error))
            return false;
        m_display = m_x.displayName();
        m_env.insert(QStringLiteral("DISPLAY"), m_display);
        m_env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        QProcessEnvironment kwinEnv = m_env;
        kwinEnv.insert(QStringLiteral("KWIN_COMPOSE"), QStringLiteral("N"));
        if (m_processes->start(QStringLiteral("kwin_x11"), QStringLiteral("kwin_x11"),
                               {QStringLiteral("--replace")}, kwinEnv, QStringLiteral("kwin-x11"),
                               error) == nullptr ||
            !waitForBusName(m_bus, QStringLiteral("org.kde.KWin"), 60000))
            return failed(error, QStringLiteral("kwin_x11"));
        return true;
    }

    // Xorg on the dummy driver, its first output at the screen's size and the primary one, room
    // beside it for the second. False, saying why, where Xorg cannot run (not installed, or not
    // allowed to start by this user).
    bool startDummyX(QString* why) {
        if (!m_x.startWithOutputs(kScreen, why, kDummyRoom))
            return false;
        m_env.insert(QStringLiteral("DISPLAY"), m_x.displayName());
        if (!xrandr({QStringLiteral("--output"), QStringLiteral("DUMMY0"), QStringLiteral("--mode"),
                     QStringLiteral("%1x%2").arg(kScreen.width()).arg(kScreen.height()),
                     QStringLiteral("--pos"), QStringLiteral("0x0"), QStringLiteral("--primary"),
                     QStringLiteral("--fb"),
                     QStringLiteral("%1x%2").arg(kScreen.width()).arg(kScreen.height())})) {
            *why = QStringLiteral("xrandr could not lay out the dummy outputs: ") + m_said;
            return false;
        }
        return true;
    }

    bool xrandr(const QStringList& arguments) {
        m_said.clear();
        return m_processes->run(QStringLiteral("xrandr"), arguments, m_env, &m_said);
    }

    // How many screens Plasma has a desktop on.
    int screensWithDesktops() {
        const QString printed = evaluate(QStringLiteral("var screens = {};\n"
                                                        "var all = desktops();\n"
                                                        "for (var i = 0; i < all.length; ++i)\n"
                                                        "    if (all[i].screen >= 0)\n"
                                                        "        screens[all[i].screen] = true;\n"
                                                        "print(Object.keys(screens).length);\n"));
        return printed.trimmed().toInt();
    }

    bool startKwinWayland(const QString& workDir, QString* error) {
        // The installed kwin_wayland carries a file capability (to raise its own limits), and a
        // container that may not grant capabilities refuses to start it at all. A copy carries
        // none and runs the same, its plug-ins found where they are installed.
        const QString installed = toolPath(QStringLiteral("kwin_wayland"));
        if (installed.isEmpty()) {
            *error = installLine(QStringLiteral("kwin-wayland"));
            return false;
        }
        const QString kwin = workDir + QStringLiteral("/kwin_wayland");
        if (!QFile::copy(installed, kwin) ||
            !QFile::setPermissions(kwin, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)) {
            *error = QStringLiteral("cannot copy ") + installed + QStringLiteral(" to ") + kwin;
            return false;
        }
        m_env.remove(QStringLiteral("DISPLAY"));
        m_env.insert(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("wayland"));
        m_env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
        m_env.insert(QStringLiteral("LIBGL_ALWAYS_SOFTWARE"), QStringLiteral("1"));
        const QString socket =
            QStringLiteral("ondrelle-kwin-%1").arg(QCoreApplication::applicationPid());
        QProcessEnvironment kwinEnv = m_env;
        // The tests read the screen and click as a user would, through interfaces KWin grants only
        // to programs a session trusts.
        kwinEnv.insert(QStringLiteral("KWIN_SCREENSHOT_NO_PERMISSION_CHECKS"), QStringLiteral("1"));
        kwinEnv.insert(QStringLiteral("KWIN_WAYLAND_NO_PERMISSION_CHECKS"), QStringLiteral("1"));
        if (m_processes->start(QStringLiteral("kwin_wayland"), kwin,
                               {QStringLiteral("--virtual"), QStringLiteral("--no-lockscreen"),
                                QStringLiteral("--socket"), socket, QStringLiteral("--width"),
                                QString::number(kScreen.width()), QStringLiteral("--height"),
                                QString::number(kScreen.height()), QStringLiteral("--output-count"),
                                QStringLiteral("2")},
                               kwinEnv, QStringLiteral("kwin-wayland"), error) == nullptr ||
            !waitForBusName(m_bus, QStringLiteral("org.kde.KWin"), 60000))
            return failed(error, QStringLiteral("kwin_wayland"));
        m_env.insert(QStringLiteral("WAYLAND_DISPLAY"), socket);
        // One monitor until the test asks for two.
        if (toolPath(QStringLiteral("kscreen-doctor")).isEmpty()) {
            *error = installLine(QStringLiteral("libkf5screen-bin"));
            return false;
        }
        if (!m_processes->run(QStringLiteral("kscreen-doctor"),
                              {QStringLiteral("output.%1.disable").arg(kSecondOutput)}, m_env)) {
            *error = QStringLiteral("kscreen-doctor could not switch the second output off");
            return false;
        }
        // plasmashell gives up without the activity manager, which the bus cannot start here: its
        // service file hands the start to systemd.
        const QString activities =
            QStringLiteral("/usr/lib/x86_64-linux-gnu/libexec/kactivitymanagerd");
        if (m_processes->start(QStringLiteral("kactivitymanagerd"), activities, {}, m_env,
                               QStringLiteral("kactivitymanagerd"), error) == nullptr ||
            !waitForBusName(m_bus, QStringLiteral("org.kde.ActivityManager"), 60000))
            return failed(error, QStringLiteral("kactivitymanagerd"));
        return true;
    }

    // The screen as KWin composes it: raw pixels through a pipe, their layout in the reply. KWin
    // writes them from another thread after replying; the read ends when every copy of the pipe's
    // writing end is closed, the call's own included.
    QImage kwinScreenshot() {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
            return {};
        QDBusMessage reply;
        {
            QDBusConnection bus = QDBusConnection::connectToBus(m_bus, QStringLiteral("kde-test"));
            QDBusMessage call = QDBusMessage::createMethodCall(
                QStringLiteral("org.kde.KWin"), QStringLiteral("/org/kde/KWin/ScreenShot2"),
                QStringLiteral("org.kde.KWin.ScreenShot2"),
                m_twoMonitors ? QStringLiteral("CaptureWorkspace")
                              : QStringLiteral("CaptureActiveScreen"));
            call.setArguments({QVariantMap{{QStringLiteral("native-resolution"), true}},
                               QVariant::fromValue(QDBusUnixFileDescriptor(fds[1]))});
            ::close(fds[1]);
            reply = bus.call(call, QDBus::Block, 10000);
        }
        QByteArray data;
        char buffer[65536];
        for (;;) {
            pollfd readable{fds[0], POLLIN, 0};
            if (::poll(&readable, 1, 10000) <= 0)
                break;
            const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
            if (n > 0)
                data.append(buffer, n);
            else if (n == 0 || errno != EINTR)
                break;
        }
        ::close(fds[0]);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return {};
        const QVariantMap results = qdbus_cast<QVariantMap>(reply.arguments().constFirst());
        const int width = results.value(QStringLiteral("width")).toInt();
        const int height = results.value(QStringLiteral("height")).toInt();
        const int stride = results.value(QStringLiteral("stride")).toInt();
        const auto format = QImage::Format(results.value(QStringLiteral("format")).toInt());
        if (width <= 0 || height <= 0 || stride <= 0 || data.size() < qsizetype(stride) * height)
            return {};
        return QImage(reinterpret_cast<const uchar*>(data.constData()), width, height, stride,
                      format)
            .convertToFormat(QImage::Format_RGB32);
    }

    bool failed(QString* error, const QString& what) {
        if (error->isEmpty())
            *error =
                what + QStringLiteral(" did not come up; its log: ") + m_processes->logOf(what);
        return false;
    }

    bool loadTrayWatcher(QString* error) {
        QDBusConnection bus = QDBusConnection::connectToBus(m_bus, QStringLiteral("kde-test"));
        QDBusMessage load = QDBusMessage::createMethodCall(
            QStringLiteral("org.kde.kded5"), QStringLiteral("/kded"),
            QStringLiteral("org.kde.kded5"), QStringLiteral("loadModule"));
        load.setArguments({QStringLiteral("statusnotifierwatcher")});
        QDBusMessage loaded = bus.call(load, QDBus::Block, 30000);
        // kded5, started by this call, sometimes quits during its own start on a busy machine
        // (its update step is cut short and its bus connection goes): the next call starts it
        // again.
        if (loaded.type() == QDBusMessage::ErrorMessage &&
            loaded.errorName() == QLatin1String("org.freedesktop.DBus.Error.NoReply"))
            loaded = bus.call(load, QDBus::Block, 30000);
        if (loaded.type() != QDBusMessage::ReplyMessage || loaded.arguments().isEmpty() ||
            !loaded.arguments().constFirst().toBool()) {
            *error = QStringLiteral("kded5 did not load statusnotifierwatcher: ") +
                     loaded.errorMessage();
            return false;
        }
        const auto hostRegistered = [&] {
            QDBusMessage get = QDBusMessage::createMethodCall(
                QStringLiteral("org.kde.StatusNotifierWatcher"),
                QStringLiteral("/StatusNotifierWatcher"),
                QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
            get.setArguments({QStringLiteral("org.kde.StatusNotifierWatcher"),
                              QStringLiteral("IsStatusNotifierHostRegistered")});
            const QDBusMessage reply = bus.call(get, QDBus::Block, 5000);
            return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() &&
                   reply.arguments().constFirst().value<QDBusVariant>().variant().toBool();
        };
        if (!QTest::qWaitFor(hostRegistered, 30000)) {
            *error = QStringLiteral("the panel's tray did not register as the tray's host");
            return false;
        }
        return true;
    }

    QString evaluate(const QString& script) {
        QDBusConnection bus = QDBusConnection::connectToBus(m_bus, QStringLiteral("kde-test"));
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.kde.plasmashell"), QStringLiteral("/PlasmaShell"),
            QStringLiteral("org.kde.PlasmaShell"), QStringLiteral("evaluateScript"));
        call.setArguments({script});
        const QDBusMessage reply = bus.call(call, QDBus::Block, 5000);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return {};
        const QString text = reply.arguments().constFirst().toString();
        return text.isNull() ? QStringLiteral("") : text;
    }

    bool m_wayland = false;
    XvfbServer m_x; // Xorg with the dummy driver, or Xvfb where that cannot run
    bool m_dummy = false;
    QString m_dummyError;
    QString m_display;
    bool m_twoMonitors = false;
    QString m_said; // what the last xrandr or kscreen-doctor said
    ProcessSet* m_processes = nullptr;
    QString m_bus;
    QProcessEnvironment m_env;
};

} // namespace

std::unique_ptr<Desktop> createKdeDesktop(bool wayland) {
    return std::make_unique<KdeDesktop>(wayland);
}

} // namespace testsupport
