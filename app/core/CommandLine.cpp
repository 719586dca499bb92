#include "app/core/CommandLine.h"

#include "app/core/PictureHook.h"
#include "app/core/Settings.h"

#include <ondrelle/BuildInfo.h>

#include <QMutexLocker>

#include <atomic>
#include <cstdio>
#include <unistd.h>

namespace ondrelle {

namespace {

// The toolkit's options that take a value in the next argument, and those that take none.
const QStringList kToolkitValueOptions{QStringLiteral("platform"),
                                       QStringLiteral("platformpluginpath"),
                                       QStringLiteral("platformtheme"),
                                       QStringLiteral("plugin"),
                                       QStringLiteral("qwindowgeometry"),
                                       QStringLiteral("geometry"),
                                       QStringLiteral("qwindowicon"),
                                       QStringLiteral("icon"),
                                       QStringLiteral("qwindowtitle"),
                                       QStringLiteral("title"),
                                       QStringLiteral("session"),
                                       QStringLiteral("display"),
                                       QStringLiteral("name"),
                                       QStringLiteral("style"),
                                       QStringLiteral("stylesheet"),
                                       QStringLiteral("qmljsdebugger")};
// The only ones the toolkit also reads as "-name=value"; any other it would pass over, so that
// "--platform=offscreen" would leave the platform as it was.
const QStringList kToolkitJoinedOptions{QStringLiteral("style"), QStringLiteral("stylesheet"),
                                        QStringLiteral("qmljsdebugger")};
const QStringList kToolkitFlags{QStringLiteral("reverse"),     QStringLiteral("nograb"),
                                QStringLiteral("dograb"),      QStringLiteral("sync"),
                                QStringLiteral("widgetcount"), QStringLiteral("testability")};

// "-name" or "--name" without its dashes; empty for anything else.
QString toolkitName(const QString& argument) {
    if (argument.startsWith(QLatin1String("--")))
        return argument.mid(2);
    if (argument.startsWith(QLatin1Char('-')))
        return argument.mid(1);
    return QString();
}

// The value of a toolkit option given in `arguments` ("-platform offscreen").
QString toolkitValue(const QStringList& arguments, const QString& option) {
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        if (toolkitName(arguments[i]) == option)
            return arguments.value(i + 1);
    }
    return QString();
}

std::atomic<DisplayOpenGuard*> activeGuard{nullptr};

void print(FILE* stream, const QString& text) {
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
}

} // namespace

CommandLine ParseCommandLine(const QStringList& arguments) {
    CommandLine line;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (argument == QLatin1String("-h") || argument == QLatin1String("--help")) {
            line.action = CommandLine::Action::Help;
            return line;
        }
        if (argument == QLatin1String("--version")) {
            line.action = CommandLine::Action::Version;
            return line;
        }
        if (argument == QLatin1String("--hook") && i + 1 < arguments.size()) {
            line.action = CommandLine::Action::Hook;
            line.hookCommand = arguments[i + 1];
            return line;
        }
        if (argument.startsWith(QLatin1String("--hook="))) {
            line.action = CommandLine::Action::Hook;
            line.hookCommand = argument.mid(7);
            return line;
        }
        const QString name = toolkitName(argument);
        if (kToolkitFlags.contains(name))
            continue;
        if (kToolkitValueOptions.contains(name) && i + 1 < arguments.size()) {
            ++i;
            continue;
        }
        if (name.contains(QLatin1Char('=')) &&
            kToolkitJoinedOptions.contains(name.section(QLatin1Char('='), 0, 0)))
            continue;
        line.action = CommandLine::Action::Unknown;
        line.unknown = argument;
        return line;
    }
    return line;
}

QString VersionLine() {
    return QStringLiteral("Ondrelle ") + QLatin1String(build::Version);
}

QString HelpText(const QString& applicationDirectory) {
    return QStringLiteral(
               "Usage: ondrelle [--help | --version]\n"
               "\n"
               "Ondrelle keeps your desktop wallpaper fresh from the web. It keeps a catalogue of\n"
               "image resources (a name, the address of an image that changes over time or a\n"
               "local picture, and a refresh period in minutes), shows the active one as the\n"
               "wallpaper and refreshes it every period, or cycles through a subset you choose.\n"
               "It lives in the system tray: double-click the traffic light for the configuration\n"
               "window, right-click it for Configure, Force Reload, About and Exit. Started "
               "again,\n"
               "it brings the window of the one already running to the front.\n"
               "\n"
               "Options:\n"
               "  -h, --help     print this help and exit\n"
               "      --version  print the version and exit\n"
               "      --hook COMMAND\n"
               "                 run COMMAND after each new wallpaper, with the picture's path "
               "and\n"
               "                 the entry's name as two more arguments (no shell; quote with "
               "\"\");\n"
               "                 stored in Ondrelle.ini, section [Hook]; --hook \"\" turns it off\n"
               "The Qt toolkit's own options (-platform, -style, ...) are accepted too.\n"
               "\n"
               "Settings: Ondrelle.ini in the program's directory when you may write there\n"
               "  (%1),\n"
               "  otherwise $XDG_CONFIG_HOME/ondrelle/Ondrelle.ini (~/.config/ondrelle/).\n"
               "Pictures: $XDG_DATA_HOME/ondrelle/drive_c (~/.local/share/ondrelle/drive_c).\n"
               "\n"
               "More in the manual page: man ondrelle\n"
               "Home page: %2\n"
               "Comments and problem reports: %3\n")
        .arg(applicationDirectory, QLatin1String(build::Homepage),
             QLatin1String(build::ContactAddress));
}

QString UnknownOptionLine(const QString& argument) {
    return QStringLiteral("ondrelle: unknown option '%1'; see 'ondrelle --help'.").arg(argument);
}

QString MissingDisplayLine(const QByteArray& display, const QByteArray& waylandDisplay,
                           const QByteArray& qpaPlatform, const QStringList& arguments) {
    QString platform = toolkitValue(arguments, QStringLiteral("platform"));
    if (platform.isEmpty())
        platform = QString::fromLocal8Bit(qpaPlatform);
    // Only the desktop platforms open a display; a list ("wayland;xcb") tries each in turn.
    if (!platform.isEmpty() && !platform.startsWith(QLatin1String("xcb")) &&
        !platform.startsWith(QLatin1String("wayland")))
        return QString();
    if (!display.isEmpty() || !waylandDisplay.isEmpty() ||
        !toolkitValue(arguments, QStringLiteral("display")).isEmpty())
        return QString();
    return QStringLiteral("ondrelle: no display to show the tray icon on: neither DISPLAY nor "
                          "WAYLAND_DISPLAY is set; start it from a desktop session.");
}

std::optional<int> AnswerBeforeStart(const QStringList& arguments,
                                     const QString& applicationDirectory) {
    const CommandLine line = ParseCommandLine(arguments);
    switch (line.action) {
    case CommandLine::Action::Help:
        print(stdout, HelpText(applicationDirectory));
        return kExitOk;
    case CommandLine::Action::Version:
        print(stdout, VersionLine() + QLatin1Char('\n'));
        return kExitOk;
    case CommandLine::Action::Hook: {
        QString reason;
        if (WriteHookCommand(line.hookCommand, SettingsFile(), &reason))
            return kExitOk;
        print(stderr, QStringLiteral("ondrelle: the hook was not set: %1.\n").arg(reason));
        return kExitNotDone;
    }
    case CommandLine::Action::Unknown:
        print(stderr, UnknownOptionLine(line.unknown) + QLatin1Char('\n'));
        return kExitUsage;
    case CommandLine::Action::Run:
        break;
    }
    const QString noDisplay = MissingDisplayLine(qgetenv("DISPLAY"), qgetenv("WAYLAND_DISPLAY"),
                                                 qgetenv("QT_QPA_PLATFORM"), arguments);
    if (!noDisplay.isEmpty()) {
        print(stderr, noDisplay + QLatin1Char('\n'));
        return kExitNoDisplay;
    }
    return std::nullopt;
}

DisplayOpenGuard::DisplayOpenGuard()
    : m_displayName(QString::fromLocal8Bit(qEnvironmentVariableIsEmpty("DISPLAY")
                                               ? qgetenv("WAYLAND_DISPLAY")
                                               : qgetenv("DISPLAY"))) {
    m_active = true;
    activeGuard.store(this);
    m_previous = qInstallMessageHandler(&DisplayOpenGuard::handler);
}

DisplayOpenGuard::~DisplayOpenGuard() {
    opened();
}

void DisplayOpenGuard::opened() {
    if (!m_active)
        return;
    m_active = false;
    qInstallMessageHandler(m_previous);
    activeGuard.store(nullptr);
    QMutexLocker lock(&m_mutex);
    for (const Kept& kept : std::as_const(m_kept)) {
        const QMessageLogContext context(nullptr, 0, nullptr, kept.category.constData());
        m_previous(kept.type, context, kept.message);
    }
    m_kept.clear();
}

void DisplayOpenGuard::handler(QtMsgType type, const QMessageLogContext& context,
                               const QString& message) {
    DisplayOpenGuard* guard = activeGuard.load();
    if (guard == nullptr)
        return;
    if (type == QtFatalMsg) {
        // The toolkit found no platform it could start: the display is gone or refuses us.
        const QByteArray line = QStringLiteral("ondrelle: cannot open the display %1; is the "
                                               "desktop session still running?\n")
                                    .arg(guard->m_displayName)
                                    .toLocal8Bit();
        std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
        std::fflush(stderr);
        ::_exit(kExitNoDisplay);
    }
    QMutexLocker lock(&guard->m_mutex);
    guard->m_kept.append(
        {type, QByteArray(context.category != nullptr ? context.category : "default"), message});
}

} // namespace ondrelle
