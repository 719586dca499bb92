#include "platform/wallpaper/PcmanfmWallpaperBackend.h"

#include "platform/wallpaper/PcmanfmFormats.h"

#include "platform/files/PrivateFiles.h"
#include "platform/profile/Profile.h"
#include "platform/wallpaper/ComposedLayout.h"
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
    return userFolder(UserFolder::Config);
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
            return writeValues({{QLatin1String(m_kind.pictureKey), picture},
                                {QLatin1String(m_kind.modeKey), mode}});
        }
        if (isLxqt() && !showsPicture(mode))
            return putBackColourOnly(picture);
        QStringList arguments{QStringLiteral("--profile=") + m_profile};
        if (!picture.isEmpty())
            arguments.append(QStringLiteral("--set-wallpaper=") + picture);
        // Only a mode the command line takes, and a stored colour-only mode only where the file
        // tells what the desktop shows.
        if (m_kind.pictureModes.contains(mode) ||
            (m_kind.storesMode && mode == QLatin1String(m_kind.colourMode)))
            arguments.append(QStringLiteral("--wallpaper-mode=") + mode);
        if (arguments.size() == 1) {
            // Nothing of the user's can be handed over: ours stays, and so does the record.
            qWarning("Ondrelle: the user's wallpaper setting of %s cannot be put back",
                     m_kind.program);
            return false;
        }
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

    // pcmanfm-qt draws one window over all monitors and, in its "stretch" mode with one picture
    // for all screens, stretches the picture over the whole of it: the monitors' pictures
    // composed into one of the layout then show each on its own monitor. 1.2 stores no mode it is
    // handed and changes its windows' mode only to one other than its stored one, so a user's own
    // mode could not be shown again while it runs (its --desktop-off ends the desktop): only a user
    // who has pictures stretched gets one for each monitor, and nothing but the picture changes.
    // The others, and a user with a picture for each screen of pcmanfm-qt's own, keep one picture
    // on every monitor.
    bool showsMonitorPictures() const override {
        if (!isLxqt())
            return false;
        findDesktop();
        const QString file = readableSettingsFile();
        return m_running &&
               value(file, QLatin1String(m_kind.modeKey)) == QLatin1String("stretch") &&
               value(file, QStringLiteral("PerScreenWallpaper")) != QLatin1String("true");
    }

    bool showMonitorPictures(const QList<MonitorPart>& parts) override {
        if (!showsMonitorPictures())
            return false;
        const QString composed = composeLayout(parts);
        return !composed.isEmpty() && showPicture(composed);
    }

private:
    // Whether the file manager's desktop is up, and with which profile.
    void findDesktop() const {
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

    // pcmanfm-qt keeps its settings through QSettings, pcmanfm as a GLib key file: read each the
    // way it reads it.
    QString value(const QString& file, const QString& key) const {
        if (!QFileInfo::exists(file))
            return {};
        if (isLxqt()) {
            const QSettings settings(file, QSettings::IniFormat);
            return settings.value(QLatin1String(m_kind.section) + QLatin1Char('/') + key)
                .toString();
        }
        return pcmanfmKeyFileValue(file, m_kind.section, key);
    }

    // Puts the values of `values` into the profile's own file; an empty value leaves the key
    // out, as it is in a file that never named one.
    bool writeValues(const QList<std::pair<QString, QString>>& values) const {
        const QString file = settingsFile();
        QDir().mkpath(QFileInfo(file).path());
        if (isLxqt()) {
            QList<std::pair<QByteArray, QByteArray>> lines;
            for (const auto& [key, text] : values)
                lines.append(
                    {key.toLatin1(), text.isEmpty() ? QByteArray() : pcmanfmQtSettingsValue(text)});
            return replaceIniValues(file, m_kind.section, lines);
        }
        return setPcmanfmKeyFileValues(file, m_kind.section, values);
    }

    bool isLxqt() const { return QLatin1String(m_kind.name) == QLatin1String("lxqt"); }

    // Whether pcmanfm-qt shows a picture in `mode` as its settings name it; any other name reads
    // as its colour-only "none".
    bool showsPicture(const QString& mode) const {
        return m_kind.pictureModes.contains(mode) || mode == QLatin1String("zoom");
    }

    // A user whose stored mode shows no picture gets the colour-only mode back, with the picture
    // the setting named. pcmanfm-qt changes its windows' mode only to one other than the mode it
    // stores. Versions that store a mode handed to them (ours went with one that shows pictures)
    // take "color" back. Those that never store it (1.2) still store the user's mode, keep ours
    // in their windows, and cannot be turned back while they run; their stored "none" is also
    // what a picture set on their command line leaves. There the picture goes back alone, as it
    // was set, which puts the stored setting back whole: a desktop started again shows exactly
    // the user's. With no picture of the user's to name, the setting keeps naming ours: the
    // restore fails and is tried again.
    bool putBackColourOnly(const QString& picture) {
        const bool storesModes = showsPicture(value(settingsFile(), QLatin1String(m_kind.modeKey)));
        QStringList arguments{QStringLiteral("--profile=") + m_profile};
        if (!picture.isEmpty())
            arguments.append(QStringLiteral("--set-wallpaper=") + picture);
        const QString mode = storesModes ? QLatin1String(m_kind.colourMode) : QString();
        if (!mode.isEmpty())
            arguments.append(QStringLiteral("--wallpaper-mode=") + mode);
        if (arguments.size() == 1) {
            qWarning("Ondrelle: pcmanfm-qt cannot be given back a setting that names no picture");
            return false;
        }
        if (!callOverDBus(picture, mode) && !run(arguments))
            return false;
        const QDeadlineTimer deadline(kStoredLimitMs);
        int pause = 2;
        while (showsPicture(value(settingsFile(), QLatin1String(m_kind.modeKey)))) {
            if (deadline.hasExpired())
                return false;
            QThread::msleep(unsigned(pause));
            pause = std::min(pause * 2, 8);
        }
        if (picture.isEmpty()) {
            qWarning("Ondrelle: pcmanfm-qt shows the user's colour, but its setting still names "
                     "a picture of ours");
            return false;
        }
        return waitUntilStored(picture);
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
        if (isLxqt())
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

    // pcmanfm's instance for this display listens on a socket and reads a request as the lines
    // its own client writes: the caller's folder, the screen, then the arguments.
    static bool writeToSocket(const QString& picture, const QString& mode) {
        const QString display = qEnvironmentVariable("DISPLAY");
        const QString path = pcmanfmSocketPath(display, pcmanfmRuntimeFolder());
        if (path.isEmpty() || !QFileInfo(path).exists())
            return false;
        const QByteArray request =
            pcmanfmWallpaperRequest(currentFolderBytes(), pcmanfmScreenOf(display), picture, mode);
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
    // Found again before each use: the desktop may have been restarted with another profile.
    mutable bool m_running = false;
    mutable QString m_profile;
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
