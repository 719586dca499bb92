// sway as the desktop tests start it: headless, software-rendered, run as an unprivileged user
// (sway refuses root), with a bar whose tray is the StatusNotifier host. The host of the control
// runs as that user too, as a user's program would. The screen is read with grim.

#include "tests/support/desktops/Desktops.h"

#include "platform/monitors/Monitors.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

namespace testsupport {

namespace {

// Every file handed over and every user-side process uses this uid and gid; it must match the
// 65534 in clientPrefix's setpriv arguments and the uid in the IPC socket name.
constexpr uid_t kUser = 65534; // nobody
constexpr gid_t kGroup = 65534;

bool giveToUser(const QString& path) {
    // Changes owner of this one path only; handToUser walks directories.
    return ::chown(QFile::encodeName(path).constData(), kUser, kGroup) == 0;
}

class SwayDesktop final : public Desktop {
public:
    explicit SwayDesktop(SwayBackground background) : m_background(background) {}

    // Everywhere breaks out of the switch to the plain "sway" name; the other two cases name their
    // variant.
    QString name() const override {
        switch (m_background) {
        case SwayBackground::Everywhere:
            break;
        case SwayBackground::None:
            return QStringLiteral("sway-without-bg");
        case SwayBackground::FirstOfTwoOutputs:
            return QStringLiteral("sway-one-output");
        }
        return QStringLiteral("sway");
    }

    bool start(ProcessSet& processes, const QString&, QString* error) override {
        m_processes = &processes;
        // Start fails when the temporary directory could not be created.
        if (!m_dir.isValid())
            return false;
        // The temporary directory is made readable and traversable by others so the unprivileged
        // user can reach run and home inside it.
        QFile::setPermissions(m_dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                QFile::ExeOther | QFile::ReadOther);
        const QString runtime = m_dir.filePath(QStringLiteral("run"));
        const QString home = m_dir.filePath(QStringLiteral("home"));
        // Parents come before their children in this list (home before home/data), so each mkpath
        // and chown applies to an existing tree.
        for (const QString& sub : {QStringLiteral("run"), QStringLiteral("home"),
                                   QStringLiteral("home/data"), QStringLiteral("home/config"),
                                   QStringLiteral("home/cache"), QStringLiteral("home/state")}) {
            QDir().mkpath(m_dir.filePath(sub));
            if (!giveToUser(m_dir.filePath(sub))) {
                *error = QStringLiteral("cannot hand %1 to the unprivileged user").arg(sub);
                return false;
            }
        }
        // After the chown the runtime directory is owner-only for the user it now belongs to.
        QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // The default configuration's own wallpaper stands for sway's: a colour, set the way
        // every sway configuration sets one.
        const QString config = m_dir.filePath(QStringLiteral("config"));
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly))
            return false;
        // Every output is 1024x768, the width trayArea assumes.
        file.write("output * mode 1024x768\n");
        if (m_background == SwayBackground::Everywhere)
            file.write("output * bg #203040 solid_color\n");
        if (m_background == SwayBackground::FirstOfTwoOutputs)
            file.write("output HEADLESS-1 position 0 0\noutput HEADLESS-2 position 1024 0\n");
        // A bar at the top whose tray shows on every output.
        file.write("bar {\n  position top\n  tray_output *\n}\n");
        file.close();

        // m_env is what clients get; swayEnv adds the wlroots settings that only sway needs.
        m_env = QProcessEnvironment::systemEnvironment();
        m_env.insert(QStringLiteral("HOME"), home);
        m_env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        m_env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
        m_env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
        m_env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/cache"));
        m_env.insert(QStringLiteral("XDG_STATE_HOME"), home + QStringLiteral("/state"));
        QProcessEnvironment swayEnv = m_env;
        // Headless backend, no input devices, and the pixman software renderer.
        swayEnv.insert(QStringLiteral("WLR_BACKENDS"), QStringLiteral("headless"));
        swayEnv.insert(QStringLiteral("WLR_LIBINPUT_NO_DEVICES"), QStringLiteral("1"));
        swayEnv.insert(QStringLiteral("WLR_RENDERER"), QStringLiteral("pixman"));
        if (m_background == SwayBackground::FirstOfTwoOutputs)
            swayEnv.insert(QStringLiteral("WLR_HEADLESS_OUTPUTS"), QStringLiteral("2"));
        // The bus is the user's, as a session's bus is: the bar's tray watcher and the programs
        // whose icons it shows are the user's processes, and a session bus admits only its own
        // user (and root, which is this test).
        const QString bus = startPrivateBus(processes, runtime + QStringLiteral("/bus"), false,
                                            m_env, error, clientPrefix());
        if (bus.isEmpty())
            return false;
        m_env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus);
        swayEnv.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus);

        // Checked after the bus is up; a missing sway leaves that bus for stopAll to end.
        if (toolPath(QStringLiteral("sway")).isEmpty()) {
            *error = installLine(QStringLiteral("sway"));
            return false;
        }
        // args becomes setpriv's path, its options, then sway's path, -c and config; takeFirst
        // pops setpriv as the program, which is why a miss reports util-linux.
        QStringList args = clientPrefix();
        args << toolPath(QStringLiteral("sway")) << QStringLiteral("-c") << config;
        QProcess* sway = processes.start(QStringLiteral("sway"), args.takeFirst(), args, swayEnv,
                                         QStringLiteral("util-linux"), error);
        if (sway == nullptr)
            return false;
        // setpriv executes sway in its own place, so this pid is sway's.
        m_swayPid = pid_t(sway->processId());
        // For uid 65534 and pid 4242 the socket is run/sway-ipc.65534.4242.sock.
        m_socket = runtime + QStringLiteral("/sway-ipc.%1.%2.sock").arg(kUser).arg(m_swayPid);
        // Waits up to 20 s for the IPC socket and, when the colour background is configured, for
        // swaybg showing it.
        if (!QTest::qWaitFor(
                [&] {
                    return QFile::exists(m_socket) &&
                           (m_background != SwayBackground::Everywhere || !swaybgImage().isEmpty());
                },
                20000)) {
            *error = QStringLiteral("sway did not come up; its log: ") +
                     processes.logOf(QStringLiteral("sway"));
            return false;
        }
        m_env.insert(QStringLiteral("SWAYSOCK"), m_socket);
        m_env.insert(QStringLiteral("WAYLAND_DISPLAY"), QStringLiteral("wayland-1"));
        m_env.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("sway"));
        // The pointer is added last because its wait talks to sway through SWAYSOCK in m_env.
        return addPointer(error);
    }

    QProcessEnvironment clientEnvironment() const override { return m_env; }

    // A second output plugged in while sway runs, portrait, to the right of the first.
    bool showTwoMonitors(QList<TestMonitor>* monitors, QString* error) override {
        QString reply;
        if (!m_processes->run(QStringLiteral("swaymsg"), {QStringLiteral("create_output")}, m_env,
                              &reply)) {
            *error = QStringLiteral("sway made no second output: ") + reply;
            return false;
        }
        QJsonArray outputs;
        // Polls until sway lists two outputs, keeping the last list read.
        if (!QTest::qWaitFor([&] { return (outputs = swayOutputs()).size() >= 2; }, 10000)) {
            *error = QStringLiteral("sway lists no second output");
            return false;
        }
        const QString first = outputs[0].toObject().value(QLatin1String("name")).toString();
        const QString second = outputs[1].toObject().value(QLatin1String("name")).toString();
        if (!m_processes->run(
                QStringLiteral("swaymsg"),
                {QStringLiteral("output %1 position 0 0; output %2 mode --custom 600x800 position "
                                "1024 0")
                     .arg(first, second)},
                m_env, &reply)) {
            *error = QStringLiteral("sway did not place its outputs: ") + reply;
            return false;
        }
        monitors->clear();
        // Read again after placing so the rects below reflect the new layout.
        const QJsonArray placed = swayOutputs();
        for (qsizetype i = 0; i < placed.size() && i < 2; ++i) {
            const QJsonObject output = placed[i].toObject();
            // sway reports "Unknown" for a field it lacks; it becomes empty before reaching
            // monitorKey.
            const auto known = [&output](const char* field) {
                const QString text = output.value(QLatin1String(field)).toString();
                return text == QLatin1String("Unknown") ? QString() : text;
            };
            const QJsonObject rect = output.value(QLatin1String("rect")).toObject();
            monitors->append({QRect(rect.value(QLatin1String("x")).toInt(),
                                    rect.value(QLatin1String("y")).toInt(),
                                    rect.value(QLatin1String("width")).toInt(),
                                    rect.value(QLatin1String("height")).toInt()),
                              platform::monitorKey(known("name"), known("make"), known("model"),
                                                   known("serial"))});
        }
        // True only when exactly two outputs were read back.
        return monitors->size() == 2;
    }

    QJsonArray swayOutputs() {
        QString json;
        if (!m_processes->run(
                QStringLiteral("swaymsg"),
                {QStringLiteral("-r"), QStringLiteral("-t"), QStringLiteral("get_outputs")}, m_env,
                &json))
            return {};
        // -r asks for raw JSON; a failed run, or a reply that is no JSON array, gives an empty
        // array.
        return QJsonDocument::fromJson(json.toUtf8()).array();
    }

    QStringList clientPrefix() const override {
        return {toolPath(QStringLiteral("setpriv")), QStringLiteral("--reuid=65534"),
                QStringLiteral("--regid=65534"), QStringLiteral("--clear-groups"),
                QStringLiteral("--")};
    }

    // As the user writes it: the path in quotes, which holds its blanks together (sway reads it
    // once more as a shell word: the tests' pictures hold no character that the shell expands).
    bool setUsersWallpaper(const QString& picture, QString* error) override {
        // With two outputs only HEADLESS-1 gets the picture; otherwise every output does.
        const QString output = m_background == SwayBackground::FirstOfTwoOutputs
                                   ? QStringLiteral("HEADLESS-1")
                                   : QStringLiteral("*");
        QString reply;
        if (!m_processes->run(QStringLiteral("swaymsg"),
                              {QStringLiteral("output %1 bg \"%2\" fill").arg(output, picture)},
                              m_env, &reply)) {
            *error = QStringLiteral("swaymsg failed: ") + reply;
            return false;
        }
        return true;
    }

    // sway keeps no file: what it shows is what it handed its own swaybg.
    QString storedWallpaper() override { return swaybgImage(); }

    QImage grabScreen() override {
        const QString shot = m_dir.filePath(QStringLiteral("screen.png"));
        // The previous shot is removed so a grim that writes nothing cannot yield an old picture.
        QFile::remove(shot);
        if (!m_processes->run(QStringLiteral("grim"), {shot}, m_env))
            return {};
        // Converted to RGB32 so pixel comparisons see one format.
        return QImage(shot).convertToFormat(QImage::Format_RGB32);
    }

    // The bar, at the top, holds the tray.
    QRect trayArea() const override { return QRect(0, 0, 1024, 40); }
    QString programPlatform() const override { return QStringLiteral("wayland"); }

    // sway moves and presses its seat's pointer when told to over its IPC.
    bool click(const QPoint& at, int button, QString* error) override {
        // Button 1 becomes "button1" for swaymsg.
        const QString name = QStringLiteral("button%1").arg(button);
        // Move, press and release run in this order against seat0; the first failure stops the
        // rest.
        for (const QStringList& command :
             {QStringList{QStringLiteral("cursor"), QStringLiteral("set"), QString::number(at.x()),
                          QString::number(at.y())},
              QStringList{QStringLiteral("cursor"), QStringLiteral("press"), name},
              QStringList{QStringLiteral("cursor"), QStringLiteral("release"), name}}) {
            QString output;
            if (!m_processes->run(QStringLiteral("swaymsg"),
                                  QStringList{QStringLiteral("seat"), QStringLiteral("seat0")} +
                                      command,
                                  m_env, &output)) {
                *error = QStringLiteral("swaymsg could not move the pointer: ") + output;
                return false;
            }
        }
        return true;
    }

    // sway has no keyboard of its own to type with: the user's pointer picks the item, the
    // menu's last row.
    bool chooseMenuItem(const QString&, const QRect& menu, QString* error) override {
        // QRect::bottom is top + height - 1: a menu at (100, 200) sized 80x60 has centre x 139 and
        // bottom 259, so the click lands at (139, 247).
        return click(QPoint(menu.center().x(), menu.bottom() - 12), 1, error);
    }

    bool handToUser(const QString& path) override {
        if (!giveToUser(path))
            return false;
        // After the path itself, every entry beneath it, hidden ones included, is handed over; the
        // first failure stops the walk.
        for (QDirIterator it(path, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                             QDirIterator::Subdirectories);
             it.hasNext();) {
            if (!giveToUser(it.next()))
                return false;
        }
        return true;
    }

private:
    SwayBackground m_background = SwayBackground::Everywhere;
    // Headless, the seat has no pointer, and without one no client (the bar, its tray) gets
    // pointer events: a virtual pointer stands for the user's mouse.
    bool addPointer(QString* error) {
        // The helper's path is fixed at build time; empty means it was not built.
        const QString tool = QStringLiteral(ONDRELLE_VIRTUAL_POINTER);
        if (tool.isEmpty()) {
            *error = installLine(QStringLiteral("libwayland-dev")) +
                     QStringLiteral(" (then configure again: it builds ondrelle-virtual-pointer)");
            return false;
        }
        QStringList args = clientPrefix();
        args << tool;
        // The helper runs as the user with m_env, which by now holds WAYLAND_DISPLAY and SWAYSOCK.
        if (m_processes->start(QStringLiteral("virtual-pointer"), args.takeFirst(), args, m_env,
                               QStringLiteral("libwayland-client0"), error) == nullptr)
            return false;
        const bool added = QTest::qWaitFor(
            [&] {
                QString seats;
                // run's result is ignored: a failed call leaves text without the pointer entry,
                // and the poll goes on.
                m_processes->run(QStringLiteral("swaymsg"),
                                 {QStringLiteral("-t"), QStringLiteral("get_seats")}, m_env,
                                 &seats);
                // Matches swaymsg's pretty-printed JSON, which puts a blank after the colon.
                return seats.contains(QLatin1String("\"type\": \"pointer\""));
            },
            10000);
        if (!added)
            *error = QStringLiteral("sway's seat got no pointer; see ") +
                     m_processes->logOf(QStringLiteral("virtual-pointer"));
        return added;
    }

    // The picture of the swaybg that sway itself started ("-i FILE"); "" when there is none.
    QString swaybgImage() const {
        // sway starts it detached, with its IPC socket in the environment.
        const QByteArray mark = "SWAYSOCK=" + QFile::encodeName(m_socket);
        for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
            QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(entry));
            if (!cmdline.open(QIODevice::ReadOnly))
                continue;
            const QList<QByteArray> args = cmdline.readAll().split('\0');
            // Only processes whose executable path ends in swaybg are considered.
            if (args.isEmpty() || !args.first().endsWith("swaybg"))
                continue;
            QFile environ(QStringLiteral("/proc/%1/environ").arg(entry));
            // A swaybg carrying another sway's socket is skipped.
            if (!environ.open(QIODevice::ReadOnly) || !environ.readAll().split('\0').contains(mark))
                continue;
            // A picture (-i) wins over a colour (-c); a swaybg with neither is passed over.
            const qsizetype image = args.indexOf("-i");
            if (image >= 0 && image + 1 < args.size())
                return QFile::decodeName(args.at(image + 1));
            const qsizetype colour = args.indexOf("-c");
            if (colour >= 0 && colour + 1 < args.size())
                return QString::fromLatin1(args.at(colour + 1));
        }
        return {};
    }

    // Holds config, run, home and screen.png; it is removed with the desktop.
    QTemporaryDir m_dir;
    // Set by start; every method that runs swaymsg or grim needs start to have run first.
    ProcessSet* m_processes = nullptr;
    QProcessEnvironment m_env;
    // sway's pid, part of the IPC socket's name.
    pid_t m_swayPid = 0;
    QString m_socket;
};

} // namespace

std::unique_ptr<Desktop> createSwayDesktop(SwayBackground background) {
    return std::make_unique<SwayDesktop>(background);
}

} // namespace testsupport
