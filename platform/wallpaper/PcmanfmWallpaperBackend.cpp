#include "platform/wallpaper/PcmanfmWallpaperBackend.h"

#include "platform/profile/Profile.h"
#include "platform/wallpaper/UserWallpaperRecord.h"
#include "platform/wallpaper/X11Backend.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QThread>

namespace platform {

namespace {

// The file manager starts, hands the request to the running desktop and ends: under a second
// here, but a loaded machine may take several; one that hangs must not hang the caller.
constexpr int kCallLimitMs = 15000;
// How long the running desktop may take to store the picture it was handed.
constexpr int kStoredLimitMs = 5000;

struct Kind {
    const char* name;           // the backend's
    const char* program;        // the file manager that draws the desktop
    const char* defaultProfile; // the profile its desktop session starts it with
    const char* folder;         // below $XDG_CONFIG_HOME
    const char* file;           // in the profile's folder
    const char* section;
    const char* pictureKey;
    const char* modeKey;
    // The mode of ours, for a user whose mode shows no picture: the picture fills the screen.
    // (pcmanfm-qt's command line does not take its "zoom".)
    const char* fillMode;
    // The modes that show a picture and that the command line takes.
    QStringList pictureModes;
    // The mode that shows no picture, as the command line names it.
    const char* colourMode;
    // Whether the mode handed over on the command line is stored: pcmanfm-qt keeps its file's
    // mode ("none" on a first run, whatever it shows since), so that is no guide to what it shows.
    bool storesMode;
};

const Kind& kindOf(PcmanfmDesktop desktop) {
    static const Kind lxqt{"lxqt",
                           "pcmanfm-qt",
                           "lxqt",
                           "pcmanfm-qt",
                           "settings.conf",
                           "Desktop",
                           "Wallpaper",
                           "WallpaperMode",
                           "stretch",
                           {QStringLiteral("stretch"), QStringLiteral("fit"),
                            QStringLiteral("center"), QStringLiteral("tile")},
                           "color",
                           false};
    static const Kind lxde{"lxde",
                           "pcmanfm",
                           "LXDE",
                           "pcmanfm",
                           "desktop-items-0.conf",
                           "*",
                           "wallpaper",
                           "wallpaper_mode",
                           "crop",
                           {QStringLiteral("stretch"), QStringLiteral("fit"),
                            QStringLiteral("crop"), QStringLiteral("center"),
                            QStringLiteral("tile"), QStringLiteral("screen")},
                           "color",
                           true};
    return desktop == PcmanfmDesktop::Lxqt ? lxqt : lxde;
}

QString configHome() {
    const QString env = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (!env.isEmpty() && QDir::isAbsolutePath(env))
        return env;
    return QDir::homePath() + QStringLiteral("/.config");
}

QStringList configDirs() {
    QStringList dirs;
    for (const QString& dir : qEnvironmentVariable("XDG_CONFIG_DIRS").split(QLatin1Char(':'))) {
        if (QDir::isAbsolutePath(dir))
            dirs.append(dir);
    }
    if (dirs.isEmpty())
        dirs.append(QStringLiteral("/etc/xdg"));
    return dirs;
}

QStringList commandLineOf(qint64 pid) {
    QFile file(QStringLiteral("/proc/%1/cmdline").arg(pid));
    if (pid <= 0 || !file.open(QIODevice::ReadOnly))
        return {};
    QStringList arguments;
    for (const QByteArray& argument : file.readAll().split('\0'))
        arguments.append(QString::fromLocal8Bit(argument));
    if (!arguments.isEmpty() && arguments.last().isEmpty())
        arguments.removeLast();
    return arguments;
}

class PcmanfmBackend final : public StoredWallpaperBackend {
public:
    explicit PcmanfmBackend(const Kind& kind)
        : StoredWallpaperBackend(QLatin1String(kind.name)), m_kind(kind) {}

    QString name() const override { return QLatin1String(m_kind.name); }

protected:
    std::optional<Stored> readStored() override {
        findDesktop();
        const QString file = readableSettingsFile();
        Stored stored;
        const QString picture = value(file, QLatin1String(m_kind.pictureKey));
        stored.setting.insert(QLatin1String(m_kind.pictureKey), picture);
        stored.setting.insert(QLatin1String(m_kind.modeKey),
                              value(file, QLatin1String(m_kind.modeKey)));
        stored.pictures.append(picture);
        stored.pictureKeys.append(QLatin1String(m_kind.pictureKey));
        return stored;
    }

    bool writeStored(const QJsonObject& setting) override {
        const QString picture = setting.value(QLatin1String(m_kind.pictureKey)).toString();
        const QString mode = setting.value(QLatin1String(m_kind.modeKey)).toString();
        findDesktop();
        if (!m_running) {
            // No desktop to hand it to: the file is what it starts with next time.
            return writeValue(QLatin1String(m_kind.pictureKey), picture) &&
                   writeValue(QLatin1String(m_kind.modeKey), mode);
        }
        QStringList arguments{QStringLiteral("--profile=") + m_profile};
        if (!picture.isEmpty())
            arguments.append(QStringLiteral("--set-wallpaper=") + picture);
        // Only a mode the command line takes, and a stored colour-only mode only where the file
        // tells what the desktop shows.
        if (m_kind.pictureModes.contains(mode) ||
            (m_kind.storesMode && mode == QLatin1String(m_kind.colourMode)))
            arguments.append(QStringLiteral("--wallpaper-mode=") + mode);
        if (arguments.size() == 1)
            return true;
        if (!picture.isEmpty() && askRunningDesktop(picture, arguments) && waitUntilStored(picture))
            return true;
        return run(arguments) && (picture.isEmpty() || waitUntilStored(picture));
    }

    bool showPicture(const QString& nativePath) override {
        findDesktop();
        if (!m_running) {
            qWarning("Ondrelle: the wallpaper is not shown: no desktop of %s is running",
                     m_kind.program);
            return false;
        }
        QStringList arguments{QStringLiteral("--profile=") + m_profile,
                              QStringLiteral("--set-wallpaper=") + nativePath};
        // The user's own way of showing pictures stays; a desktop that shows only its colour
        // gets one that shows them.
        const QString mode = value(readableSettingsFile(), QLatin1String(m_kind.modeKey));
        if (!m_kind.pictureModes.contains(mode) && mode != QLatin1String("zoom"))
            arguments.append(QStringLiteral("--wallpaper-mode=") + QLatin1String(m_kind.fillMode));
        if (askRunningDesktop(nativePath, arguments) && waitUntilStored(nativePath))
            return true;
        return run(arguments) && waitUntilStored(nativePath);
    }

private:
    // Whether the file manager's desktop is up, and with which profile.
    void findDesktop() {
        m_running = false;
        m_profile = QLatin1String(m_kind.defaultProfile);
        const std::optional<X11DesktopWindow> desktop = findX11DesktopWindow();
        if (!desktop || !desktop->names().contains(QLatin1String(m_kind.program)))
            return;
        m_running = true;
        const QStringList arguments = commandLineOf(desktop->pid);
        if (!arguments.isEmpty()) {
            const QString named = pcmanfmProfileFrom(arguments);
            m_profile = named.isEmpty() ? QStringLiteral("default") : named;
        }
    }

    QString settingsFile() const {
        return configHome() + QLatin1Char('/') + QLatin1String(m_kind.folder) + QLatin1Char('/') +
               m_profile + QLatin1Char('/') + QLatin1String(m_kind.file);
    }

    // The user's file, else the system's that the desktop starts from.
    QString readableSettingsFile() const {
        const QString own = settingsFile();
        if (QFileInfo::exists(own))
            return own;
        for (const QString& dir : configDirs()) {
            const QString system = dir + QLatin1Char('/') + QLatin1String(m_kind.folder) +
                                   QLatin1Char('/') + m_profile + QLatin1Char('/') +
                                   QLatin1String(m_kind.file);
            if (QFileInfo::exists(system))
                return system;
        }
        return own;
    }

    // pcmanfm-qt keeps its settings through QSettings, pcmanfm as a key file: read each the way
    // it writes it.
    QString value(const QString& file, const QString& key) const {
        if (!QFileInfo::exists(file))
            return {};
        if (QLatin1String(m_kind.name) == QLatin1String("lxqt")) {
            const QSettings settings(file, QSettings::IniFormat);
            return settings.value(QLatin1String(m_kind.section) + QLatin1Char('/') + key)
                .toString();
        }
        return GetPrivateProfileStringA(QLatin1String(m_kind.section), key, QString(), 32768, file);
    }

    bool writeValue(const QString& key, const QString& text) const {
        const QString file = settingsFile();
        QDir().mkpath(QFileInfo(file).path());
        if (QLatin1String(m_kind.name) == QLatin1String("lxqt")) {
            QSettings settings(file, QSettings::IniFormat);
            settings.setValue(QLatin1String(m_kind.section) + QLatin1Char('/') + key, text);
            settings.sync();
            return settings.status() == QSettings::NoError;
        }
        return WritePrivateProfileStringA(QLatin1String(m_kind.section), key, text, file);
    }

    // Hands `picture` (and the mode among `arguments`, if any) straight to the running desktop,
    // the way the file manager's own command line does it (pcmanfm-qt: a D-Bus call; pcmanfm:
    // its arguments written to the running instance's socket). Starting that program for every
    // picture took most of a change. False when the desktop could not be reached so: the command
    // line is then the way.
    bool askRunningDesktop(const QString& picture, const QStringList& arguments) const {
        const QString modeOption = QStringLiteral("--wallpaper-mode=");
        QString mode;
        for (const QString& argument : arguments)
            if (argument.startsWith(modeOption))
                mode = argument.mid(modeOption.size());
        if (QLatin1String(m_kind.name) == QLatin1String("lxqt"))
            return callOverDBus(picture, mode);
        return writeToSocket(picture, mode);
    }

    static bool callOverDBus(const QString& picture, const QString& mode) {
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected())
            return false;
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.pcmanfm.PCManFM"), QStringLiteral("/Application"),
            QStringLiteral("org.pcmanfm.Application"), QStringLiteral("setWallpaper"));
        call.setArguments({picture, mode});
        return bus.call(call, QDBus::Block, kCallLimitMs).type() == QDBusMessage::ReplyMessage;
    }

    // pcmanfm's instance for this display listens on a socket in the user's runtime folder and
    // reads a request as lines: the folder the caller runs in, the screen, then the arguments.
    // Text with a line break of its own would be read as more arguments, so it goes by the
    // command line's argument list instead.
    static bool writeToSocket(const QString& picture, const QString& mode) {
        const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
        QString display = qEnvironmentVariable("DISPLAY");
        if (runtime.isEmpty() || display.isEmpty())
            return false;
        const QString path =
            runtime + QStringLiteral("/pcmanfm-socket-") + display.replace(QLatin1Char(':'), '-');
        QStringList lines{QDir::currentPath(), QStringLiteral("0"),
                          QStringLiteral("--set-wallpaper"), picture};
        if (!mode.isEmpty())
            lines << QStringLiteral("--wallpaper-mode") << mode;
        QByteArray request;
        for (const QString& line : lines) {
            if (line.contains(QLatin1Char('\n')) || line.contains(QLatin1Char('\r')))
                return false;
            request += QFile::encodeName(line) + '\n';
        }
        if (!QFileInfo(path).exists())
            return false;
        QLocalSocket socket;
        socket.connectToServer(path);
        if (!socket.waitForConnected(kCallLimitMs))
            return false;
        socket.write(request);
        while (socket.bytesToWrite() > 0)
            if (!socket.waitForBytesWritten(kCallLimitMs))
                return false;
        socket.disconnectFromServer();
        return true;
    }

    // Runs the file manager with `arguments`, no shell, within the time limit.
    bool run(const QStringList& arguments) const {
        const QString program = QStandardPaths::findExecutable(QLatin1String(m_kind.program));
        if (program.isEmpty())
            return false;
        QProcess process;
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardInputFile(QProcess::nullDevice());
        process.start(program, arguments);
        if (!process.waitForStarted(kCallLimitMs))
            return false;
        if (!process.waitForFinished(kCallLimitMs)) {
            process.kill();
            process.waitForFinished(kCallLimitMs);
            return false;
        }
        return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    }

    // The desktop stores what it was handed once it has taken it: until then it shows nothing
    // of it. Its command line reports success also when nothing took the request.
    bool waitUntilStored(const QString& picture) const {
        const QDeadlineTimer deadline(kStoredLimitMs);
        // Read often: the desktop stores the picture within tens of milliseconds, and a reading
        // of its small file costs far less than a pause.
        int pause = 2;
        while (value(settingsFile(), QLatin1String(m_kind.pictureKey)) != picture) {
            if (deadline.hasExpired())
                return false;
            QThread::msleep(unsigned(pause));
            pause = std::min(pause * 2, 8);
        }
        return true;
    }

    const Kind& m_kind;
    bool m_running = false;
    QString m_profile;
};

} // namespace

QString pcmanfmProfileFrom(const QStringList& arguments) {
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments.at(i);
        if (argument == QLatin1String("--"))
            break;
        if (argument.startsWith(QLatin1String("--profile=")))
            return argument.mid(10);
        if ((argument == QLatin1String("--profile") || argument == QLatin1String("-p")) &&
            i + 1 < arguments.size())
            return arguments.at(i + 1);
        if (argument.startsWith(QLatin1String("-p")) && !argument.startsWith(QLatin1String("--")))
            return argument.mid(2);
    }
    return {};
}

std::unique_ptr<WallpaperBackend> createPcmanfmWallpaperBackend(PcmanfmDesktop desktop) {
    auto backend = std::make_unique<PcmanfmBackend>(kindOf(desktop));
    backend->noteUserSetting();
    return backend;
}

} // namespace platform
