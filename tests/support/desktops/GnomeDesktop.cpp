// GNOME Shell as the desktop tests start it: headless Wayland with a virtual monitor, on a private
// session bus and a private, empty system bus (without one the shell looks for logind and ends). A
// test-only extension switches on the shell's unsafe mode, which its Eval and screenshot methods
// need. The screen is read with gnome-screenshot. The shell takes its virtual monitors when it
// starts: a session with two of them, the second portrait, is a desktop of its own.

#include "tests/support/desktops/Desktops.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QRegularExpression>
#include <QTest>
#include <QUrl>

namespace testsupport {

namespace {

const QString kSchema = QStringLiteral("org.gnome.desktop.background");
const QString kExtension = QStringLiteral("ondrelle-unsafe@tests.ondrelle");
const QString kTrayExtension = QStringLiteral("ubuntu-appindicators@ubuntu.com");

class GnomeDesktop final : public Desktop {
public:
    explicit GnomeDesktop(bool twoMonitors) : m_twoMonitors(twoMonitors) {}

    // The two-monitor session is the same desktop, with the same clients.
    QString name() const override { return QStringLiteral("gnome"); }

    bool start(ProcessSet& processes, const QString& workDir, QString* error) override {
        m_processes = &processes;
        m_work = workDir;
        m_env = QProcessEnvironment::systemEnvironment();
        m_env.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("GNOME"));
        const QString system =
            startPrivateBus(processes, workDir + QStringLiteral("/system_bus"), true, m_env, error);
        if (system.isEmpty())
            return false;
        m_env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), system);
        m_bus = startPrivateBus(processes, workDir + QStringLiteral("/bus"), false, m_env, error);
        if (m_bus.isEmpty())
            return false;
        m_env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_bus);

        if (!writeExtension(error))
            return false;
        if (!gsettings({QStringLiteral("set"), QStringLiteral("org.gnome.shell"),
                        QStringLiteral("enabled-extensions"),
                        QStringLiteral("['%1', '%2']").arg(kExtension, kTrayExtension)})) {
            *error = QStringLiteral("gsettings could not enable the extensions");
            return false;
        }
        // The shell's banners (unsafe mode, a privileged user) come and go over the screen while
        // the tests compare it; a user may switch them off the same way.
        if (!gsettings({QStringLiteral("set"), QStringLiteral("org.gnome.desktop.notifications"),
                        QStringLiteral("show-banners"), QStringLiteral("false")})) {
            *error = QStringLiteral("gsettings could not switch off the shell's banners");
            return false;
        }
        QStringList arguments{QStringLiteral("--headless"), QStringLiteral("--wayland"),
                              QStringLiteral("--no-x11"), QStringLiteral("--virtual-monitor"),
                              QStringLiteral("1024x768")};
        if (m_twoMonitors)
            arguments << QStringLiteral("--virtual-monitor") << QStringLiteral("600x800");
        m_shell = processes.start(QStringLiteral("gnome-shell"), QStringLiteral("gnome-shell"),
                                  arguments, m_env, QStringLiteral("gnome-shell"), error);
        if (m_shell == nullptr)
            return false;
        // Up when its start-up animation is over; it starts in the overview, which hides the
        // wallpaper.
        if (!QTest::qWaitFor(
                [&] {
                    return eval(QStringLiteral("Main.layoutManager._startingUp")) ==
                           QLatin1String("false");
                },
                60000)) {
            *error = QStringLiteral("gnome-shell did not come up; its log: ") +
                     processes.logOf(QStringLiteral("gnome-shell"));
            return false;
        }
        // Its Wayland socket, for the clients with windows.
        const QStringList sockets =
            QDir(qEnvironmentVariable("XDG_RUNTIME_DIR"))
                .entryList({QStringLiteral("wayland-*")}, QDir::System | QDir::Files);
        for (const QString& socket : sockets) {
            if (!socket.endsWith(QLatin1String(".lock")))
                m_env.insert(QStringLiteral("WAYLAND_DISPLAY"), socket);
        }
        eval(QStringLiteral("Main.overview.hide()"));
        return QTest::qWaitFor(
            [&] { return eval(QStringLiteral("Main.overview.visible")) == QLatin1String("false"); },
            10000);
    }

    void stop(ProcessSet& processes) override {
        if (m_shell == nullptr)
            return;
        // It crashes on SIGTERM: asked to end, it ends cleanly.
        eval(QStringLiteral("global.context.terminate()"));
        m_shell->waitForFinished(10000);
        processes.stop(m_shell);
        m_shell = nullptr;
    }

    QProcessEnvironment clientEnvironment() const override { return m_env; }

    bool setUsersWallpaper(const QString& picture, QString* error) override {
        // As `gsettings set` and the Settings panel do: the main picture only.
        if (!gsettings({QStringLiteral("set"), kSchema, QStringLiteral("picture-uri"),
                        QUrl::fromLocalFile(picture).toString()})) {
            *error = QStringLiteral("gsettings could not set picture-uri");
            return false;
        }
        return true;
    }

    QString storedWallpaper() override {
        QString value;
        gsettings({QStringLiteral("get"), kSchema, QStringLiteral("picture-uri")}, &value);
        value = value.trimmed();
        if (value.startsWith(QLatin1Char('\'')) && value.endsWith(QLatin1Char('\'')))
            value = value.mid(1, value.size() - 2);
        return QUrl(value).toLocalFile();
    }

    // The monitors as the program sees them: through Qt's screens, on the shell's Wayland
    // display, asked of the test host (what the program keys them by is what Qt reads from the
    // shell's outputs).
    bool showTwoMonitors(QList<TestMonitor>* monitors, QString* error) override {
        if (!m_twoMonitors) {
            *error = QStringLiteral("gnome-shell takes its monitors when it starts: the "
                                    "gnome-two-monitors session shows two");
            return false;
        }
        QProcessEnvironment env = m_env;
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), programPlatform());
        QString output;
        if (!m_processes->run(QStringLiteral(ONDRELLE_DESKTOP_HOST), {QStringLiteral("--monitors")},
                              env, &output)) {
            *error = QStringLiteral("the host did not list the monitors: ") + output;
            return false;
        }
        monitors->clear();
        for (const QString& line : output.split(QLatin1Char('\n'))) {
            const QStringList fields = line.split(QLatin1Char(' '));
            if (fields.size() < 6 || fields[0] != QLatin1String("monitor"))
                continue;
            const QRect rect(fields[1].toInt(), fields[2].toInt(), fields[3].toInt(),
                             fields[4].toInt());
            monitors->append({rect, fields.mid(5).join(QLatin1Char(' '))});
        }
        m_monitors = *monitors;
        if (monitors->size() != 2 ||
            monitors->at(1).rect.width() >= monitors->at(1).rect.height()) {
            *error =
                QStringLiteral("the shell does not show a landscape and a portrait monitor: ") +
                output;
            return false;
        }
        return true;
    }

    // The second monitor switched off and on again through the shell's display configuration,
    // as the Displays settings do it; a temporary configuration, which asks for no confirmation.
    // The program sees its Wayland output go and come back.
    bool canUnplug() const override { return m_twoMonitors; }
    bool unplugSecondMonitor(QString* error) override {
        return applyMonitors(m_monitors.mid(0, 1), error);
    }
    bool plugSecondMonitorBack(QString* error) override { return applyMonitors(m_monitors, error); }

    QImage grabScreen() override {
        const QString shot = m_work + QStringLiteral("/screen.png");
        QFile::remove(shot);
        if (!m_processes->run(QStringLiteral("gnome-screenshot"), {QStringLiteral("-f"), shot},
                              m_env))
            return {};
        return QImage(shot).convertToFormat(QImage::Format_RGB32);
    }

    // The top bar, whose right end holds the tray extension's icons.
    QRect trayArea() const override { return QRect(0, 0, 1024, 40); }
    QString programPlatform() const override { return QStringLiteral("wayland"); }

    // The shell's own virtual pointer and keyboard, the devices its remote desktop uses.
    bool click(const QPoint& at, int button, QString* error) override {
        return input(QStringLiteral("const p = global._ondrelleTestDevice(%1);\n"
                                    "p.notify_absolute_motion(t(), %2, %3);\n"
                                    "p.notify_button(t(), %4, Clutter.ButtonState.PRESSED);\n"
                                    "p.notify_button(t(), %4, Clutter.ButtonState.RELEASED);\n")
                         .arg(QStringLiteral("Clutter.InputDeviceType.POINTER_DEVICE"))
                         .arg(at.x())
                         .arg(at.y())
                         .arg(button),
                     error);
    }

    bool pressKey(const QString& key, QString* error) override {
        return input(QStringLiteral("const k = global._ondrelleTestDevice(%1);\n"
                                    "const v = Clutter['KEY_%2'];\n"
                                    "k.notify_keyval(t(), v, Clutter.KeyState.PRESSED);\n"
                                    "k.notify_keyval(t(), v, Clutter.KeyState.RELEASED);\n")
                         .arg(QStringLiteral("Clutter.InputDeviceType.KEYBOARD_DEVICE"), key),
                     error);
    }

    // The shell's menus have no mnemonics: the item is found by its text, and clicked.
    bool chooseMenuItem(const QString& label, const QRect&, QString* error) override {
        QString text = label;
        text.remove(QLatin1Char('&'));
        const QString found = eval(
            QStringLiteral("(() => { const found = [];\n"
                           "const walk = a => { if (a instanceof imports.gi.St.Label && a.text === "
                           "'%1' && a.mapped) {\n"
                           "  const [x, y] = a.get_transformed_position(); const [w, h] = "
                           "a.get_transformed_size();\n"
                           "  found.push(Math.round(x + w / 2) + ',' + Math.round(y + h / 2)); }\n"
                           "  a.get_children().forEach(walk); };\n"
                           "walk(global.stage); return found.join(' '); })()")
                .arg(text));
        // Eval answers in JSON: a string in quotes.
        QString answer = found;
        answer.remove(QLatin1Char('"'));
        const QStringList places = answer.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (places.size() != 1) {
            *error =
                QStringLiteral("the shell shows %1 items labelled %2").arg(places.size()).arg(text);
            return false;
        }
        const QStringList xy = places.first().split(QLatin1Char(','));
        return click(QPoint(xy.value(0).toInt(), xy.value(1).toInt()), 1, error);
    }

private:
    bool gsettings(const QStringList& args, QString* output = nullptr) {
        return m_processes->run(QStringLiteral("gsettings"), args, m_env, output);
    }

    // Lays out `monitors` (as showTwoMonitors gave them, the first primary) and switches off the
    // others, through the shell's org.gnome.Mutter.DisplayConfig, with gdbus for its nested
    // arguments.
    bool applyMonitors(const QList<TestMonitor>& monitors, QString* error) {
        const QStringList call{
            QStringLiteral("call"),          QStringLiteral("--session"),
            QStringLiteral("--dest"),        QStringLiteral("org.gnome.Mutter.DisplayConfig"),
            QStringLiteral("--object-path"), QStringLiteral("/org/gnome/Mutter/DisplayConfig"),
            QStringLiteral("--method")};
        const QString method = QStringLiteral("org.gnome.Mutter.DisplayConfig.");
        QString state;
        if (!m_processes->run(QStringLiteral("gdbus"),
                              call + QStringList{method + QStringLiteral("GetCurrentState")}, m_env,
                              &state)) {
            *error = QStringLiteral("the shell did not give its display state: ") + state;
            return false;
        }
        const QRegularExpressionMatch serial =
            QRegularExpression(QStringLiteral("^\\(uint32 (\\d+),")).match(state.trimmed());
        // Each monitor's connector and its first mode (a virtual monitor has one).
        QHash<QString, QString> modes;
        auto found = QRegularExpression(QStringLiteral("\\(\\('([^']+)', '[^']*', '[^']*', "
                                                       "'[^']*'\\), \\[\\('([^']+)'"))
                         .globalMatch(state);
        while (found.hasNext()) {
            const QRegularExpressionMatch match = found.next();
            modes.insert(match.captured(1), match.captured(2));
        }
        QStringList logical;
        for (const TestMonitor& monitor : monitors) {
            // The program's key starts with the connector.
            const QString connector = monitor.key.section(QLatin1Char('/'), 0, 0);
            if (!modes.contains(connector)) {
                *error = QStringLiteral("the shell has no monitor %1: %2").arg(connector, state);
                return false;
            }
            logical << QStringLiteral("(%1, %2, 1.0, 0, %3, [('%4', '%5', {})])")
                           .arg(monitor.rect.x())
                           .arg(monitor.rect.y())
                           .arg(logical.isEmpty() ? QStringLiteral("true")
                                                  : QStringLiteral("false"))
                           .arg(connector, modes.value(connector));
        }
        QString output;
        if (!serial.hasMatch() ||
            !m_processes->run(QStringLiteral("gdbus"),
                              call + QStringList{method + QStringLiteral("ApplyMonitorsConfig"),
                                                 serial.captured(1), QStringLiteral("1"),
                                                 QLatin1Char('[') +
                                                     logical.join(QStringLiteral(", ")) +
                                                     QLatin1Char(']'),
                                                 QStringLiteral("{}")},
                              m_env, &output)) {
            *error = QStringLiteral("the shell did not take the monitors: ") + output;
            return false;
        }
        return true;
    }

    // Runs `script` with `t()` (the time in microseconds) and a device per type, made once.
    bool input(const QString& script, QString* error) {
        const QString done = eval(
            QStringLiteral("const Clutter = imports.gi.Clutter; const GLib = imports.gi.GLib;\n"
                           "const t = () => GLib.get_monotonic_time();\n"
                           "global._ondrelleTestDevices = global._ondrelleTestDevices || {};\n"
                           "global._ondrelleTestDevice = type => {\n"
                           "  if (!global._ondrelleTestDevices[type])\n"
                           "    global._ondrelleTestDevices[type] = Clutter.get_default_backend()\n"
                           "      .get_default_seat().create_virtual_device(type);\n"
                           "  return global._ondrelleTestDevices[type]; };\n") +
            script + QStringLiteral("'done'"));
        if (done != QLatin1String("\"done\"") && done != QLatin1String("done")) {
            *error = QStringLiteral("the shell did not take the input: ") + script;
            return false;
        }
        return true;
    }

    QString eval(const QString& script) {
        QDBusConnection bus = QDBusConnection::connectToBus(m_bus, QStringLiteral("gnome-test"));
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.gnome.Shell"), QStringLiteral("/org/gnome/Shell"),
            QStringLiteral("org.gnome.Shell"), QStringLiteral("Eval"));
        call.setArguments({script});
        const QDBusMessage reply = bus.call(call, QDBus::Block, 5000);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 2 ||
            !reply.arguments().at(0).toBool())
            return {};
        return reply.arguments().at(1).toString();
    }

    // The shell's Eval answers only in unsafe mode; this extension switches it on.
    bool writeExtension(QString* error) {
        const QString dir = qEnvironmentVariable("XDG_DATA_HOME") +
                            QStringLiteral("/gnome-shell/extensions/") + kExtension;
        QDir().mkpath(dir);
        QFile metadata(dir + QStringLiteral("/metadata.json"));
        QFile code(dir + QStringLiteral("/extension.js"));
        if (!metadata.open(QIODevice::WriteOnly) || !code.open(QIODevice::WriteOnly)) {
            *error = QStringLiteral("cannot write the test extension in ") + dir;
            return false;
        }
        metadata.write(QStringLiteral("{\"uuid\": \"%1\", \"name\": \"unsafe mode for tests\", "
                                      "\"description\": \"tests only\", \"shell-version\": "
                                      "[\"43\"]}\n")
                           .arg(kExtension)
                           .toUtf8());
        code.write("function init() {}\n"
                   "function enable() { global.context.unsafe_mode = true; }\n"
                   "function disable() { global.context.unsafe_mode = false; }\n");
        return true;
    }

    bool m_twoMonitors = false;
    QList<TestMonitor> m_monitors;
    ProcessSet* m_processes = nullptr;
    QProcess* m_shell = nullptr;
    QString m_work;
    QString m_bus;
    QProcessEnvironment m_env;
};

} // namespace

std::unique_ptr<Desktop> createGnomeDesktop(bool twoMonitors) {
    return std::make_unique<GnomeDesktop>(twoMonitors);
}

} // namespace testsupport
