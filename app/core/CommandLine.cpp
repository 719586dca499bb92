#include "app/core/CommandLine.h"

#include <ondrelle/BuildInfo.h>

#include "app/core/ProgramStatus.h"
#include "platform/instance/InstanceClient.h"

#include <QDir>
#include <QJsonDocument>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QUrl>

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

namespace {

// The verbs, and the options that go with one of them. A new option is a row here and a field of
// CommandLine.
struct VerbRule {
    const char* option;
    Verb verb;
    bool takesValue;
};
const VerbRule kVerbs[] = {{"--reload", Verb::Reload, false},    {"--next", Verb::Next, false},
                           {"--activate", Verb::Activate, true}, {"--add", Verb::Add, true},
                           {"--status", Verb::Status, false},    {"--quit", Verb::Quit, false},
                           {"--open", Verb::Open, false}};

// An option of the program's own start, given with no verb, goes with Verb::None.
struct ModifierRule {
    const char* option;
    Verb with;
    bool takesValue;
    void (*apply)(CommandLine&, const QString&);
};
const ModifierRule kModifiers[] = {
    {"--name", Verb::Add, true, [](CommandLine& l, const QString& v) { l.name = v; }},
    {"--minutes", Verb::Add, true,
     [](CommandLine& l, const QString& v) {
         bool ok = false;
         const int minutes = v.toInt(&ok);
         if (ok && minutes >= 1 && minutes <= 32767)
             l.minutes = minutes;
         else
             l.usage = QStringLiteral("--minutes takes a whole number of minutes from 1 to 32767");
     }},
    {"--json", Verb::Status, false, [](CommandLine& l, const QString&) { l.json = true; }},
    {"--keep-active", Verb::Open, false,
     [](CommandLine& l, const QString&) { l.keepActive = true; }}};

// "--option" or "--option=value" against `option`; the value in `joined` when given so.
bool matches(const QString& argument, const char* option, std::optional<QString>* joined) {
    const QLatin1String name(option);
    if (argument == name)
        return true;
    if (argument.startsWith(name) && argument.size() > name.size() &&
        argument.at(name.size()) == QLatin1Char('=')) {
        *joined = argument.mid(name.size() + 1);
        return true;
    }
    return false;
}

QString optionName(Verb verb) {
    for (const VerbRule& rule : kVerbs)
        if (rule.verb == verb)
            return QLatin1String(rule.option);
    return QString();
}

} // namespace

QString LocationArgument(const QString& argument, const QString& currentDirectory) {
    // A scheme of two letters or more ("c:" starts no address); typed addresses may hold spaces.
    static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]+:"));
    const QUrl url(argument, QUrl::TolerantMode);
    if (scheme.match(argument).hasMatch() && url.isValid()) {
        if (url.isLocalFile())
            return QDir::cleanPath(url.toLocalFile());
        return argument;
    }
    if (argument.isEmpty() || QDir::isAbsolutePath(argument))
        return argument;
    const QDir base(currentDirectory.isEmpty() ? QDir::currentPath() : currentDirectory);
    return QDir::cleanPath(base.absoluteFilePath(argument));
}

CommandLine ParseCommandLine(const QStringList& arguments, const QString& currentDirectory) {
    CommandLine line;
    // "--name" is the toolkit's own -name unless a verb it goes with is given.
    Verb given = Verb::None;
    for (const QString& argument : arguments) {
        for (const VerbRule& rule : kVerbs) {
            std::optional<QString> joined;
            if (given == Verb::None && matches(argument, rule.option, &joined))
                given = rule.verb;
        }
    }
    const auto usage = [&line](const QString& text) {
        line.action = CommandLine::Action::Usage;
        line.usage = text;
        return line;
    };
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (argument == QLatin1String("-h") || argument == QLatin1String("--help")) {
            line = CommandLine();
            line.action = CommandLine::Action::Help;
            return line;
        }
        if (argument == QLatin1String("--version")) {
            line = CommandLine();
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
        if (!line.usage.isEmpty())
            continue; // --help still wins over a wrong use
        bool ours = false;
        for (const VerbRule& rule : kVerbs) {
            std::optional<QString> joined;
            if (!matches(argument, rule.option, &joined))
                continue;
            ours = true;
            if (line.verb != Verb::None) {
                line.usage = QStringLiteral("give one of %1 and %2, not both")
                                 .arg(optionName(line.verb), QLatin1String(rule.option));
                break;
            }
            line.verb = rule.verb;
            if (!rule.takesValue) {
                if (joined)
                    line.usage =
                        QStringLiteral("%1 takes no value").arg(QLatin1String(rule.option));
                break;
            }
            // A following option is not taken as the value ("--activate=--x" names such a one).
            if (!joined && i + 1 < arguments.size() &&
                !arguments[i + 1].startsWith(QLatin1String("--")))
                joined = arguments[++i];
            if (!joined || joined->isEmpty()) {
                line.usage = QStringLiteral("%1 needs %2")
                                 .arg(QLatin1String(rule.option), rule.verb == Verb::Add
                                                                      ? QStringLiteral("a location")
                                                                      : QStringLiteral("a name"));
                break;
            }
            if (rule.verb == Verb::Add)
                line.location = LocationArgument(*joined, currentDirectory);
            else
                line.name = *joined;
            break;
        }
        if (ours)
            continue;
        for (const ModifierRule& rule : kModifiers) {
            std::optional<QString> joined;
            if (given != rule.with || !matches(argument, rule.option, &joined))
                continue;
            ours = true;
            if (rule.takesValue && !joined && i + 1 < arguments.size() &&
                !arguments[i + 1].startsWith(QLatin1String("--")))
                joined = arguments[++i];
            if (rule.takesValue && !joined)
                line.usage = QStringLiteral("%1 needs a value").arg(QLatin1String(rule.option));
            else if (!rule.takesValue && joined)
                line.usage = QStringLiteral("%1 takes no value").arg(QLatin1String(rule.option));
            else
                rule.apply(line, joined.value_or(QString()));
            break;
        }
        if (ours)
            continue;
        // With --open, what follows is the pictures (a file manager passes URIs).
        if (given == Verb::Open && line.verb == Verb::Open &&
            !argument.startsWith(QLatin1Char('-'))) {
            line.locations << LocationArgument(argument, currentDirectory);
            continue;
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
    if (!line.usage.isEmpty())
        return usage(line.usage);
    // "--open" alone, as a launcher with no file starts it: the program as usual.
    if (line.verb == Verb::Open && line.locations.isEmpty())
        line.verb = Verb::None;
    if (line.verb != Verb::None)
        line.action = CommandLine::Action::Request;
    return line;
}

platform::InstanceRequest RequestFor(const CommandLine& line) {
    platform::InstanceRequest request;
    switch (line.verb) {
    case Verb::None:
        break;
    case Verb::Reload:
        request.verb = QStringLiteral("reload");
        break;
    case Verb::Next:
        request.verb = QStringLiteral("next");
        break;
    case Verb::Activate:
        request.verb = QStringLiteral("activate");
        request.arguments.append({QStringLiteral("name"), line.name});
        break;
    case Verb::Add:
        request.verb = QStringLiteral("add");
        request.arguments.append({QStringLiteral("location"), line.location});
        if (!line.name.isEmpty())
            request.arguments.append({QStringLiteral("name"), line.name});
        if (line.minutes)
            request.arguments.append({QStringLiteral("minutes"), QString::number(*line.minutes)});
        break;
    case Verb::Status:
        request.verb = QStringLiteral("status");
        break;
    case Verb::Quit:
        request.verb = QStringLiteral("quit");
        break;
    case Verb::Open:
        request.verb = QStringLiteral("open");
        for (const QString& location : line.locations)
            request.arguments.append({QStringLiteral("location"), location});
        if (line.keepActive)
            request.arguments.append({QStringLiteral("keep-active"), QStringLiteral("1")});
        break;
    }
    return request;
}

QString VersionLine() {
    return QStringLiteral("Ondrelle ") + QLatin1String(build::Version);
}

QString HelpText(const QString& applicationDirectory) {
    return QStringLiteral(
               "Usage: ondrelle [--help | --version]\n"
               "       ondrelle --reload | --next | --activate NAME | --status [--json] | --quit\n"
               "       ondrelle --add LOCATION [--name NAME] [--minutes N]\n"
               "       ondrelle --open [--keep-active] LOCATION...\n"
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
               "\n"
               "For the Ondrelle already running (no display needed; exit status 3 when none\n"
               "runs, 1 when it refuses, as for an unknown name):\n"
               "      --reload           fetch the active picture again (the tray's Force Reload)\n"
               "      --next             the next picture: the next of the cycle when cycling,\n"
               "                         otherwise the next entry of the list\n"
               "      --activate NAME    make the entry NAME the active one\n"
               "      --add LOCATION     add a picture's address or file to the catalogue;\n"
               "                         --name NAME gives its name (otherwise Ondrelle asks),\n"
               "                         --minutes N its refresh period (5 otherwise); also\n"
               "                         when no Ondrelle runs\n"
               "      --status           one line: state (downloading, shown, error), name,\n"
               "                         location, when fetched, the picture file; --json: one\n"
               "                         JSON object\n"
               "      --quit             end Ondrelle as the tray's Exit does\n"
               "      --open LOCATION... add the pictures (named after their files) and show\n"
               "                         the last; with --keep-active only add them. Starts\n"
               "                         Ondrelle when it does not run. File managers' Open With.\n"
               "The same is offered on the session bus: io.github.ondrelle.Ondrelle.\n"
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

std::optional<int> AnswerRequest(const CommandLine& line) {
    // A name typed into the running program's dialog may take the user a while.
    const int patienceMs =
        line.verb == Verb::Add && line.name.isEmpty() ? 30 * 60 * 1000 : 60 * 1000;
    const platform::InstanceAnswer answer =
        platform::sendToRunningInstance(QLatin1String(kInstanceName), RequestFor(line), patienceMs);
    if (answer.ok) {
        QString text = answer.text;
        if (line.verb == Verb::Status && !line.json)
            text =
                ProgramStatus::fromJson(QJsonDocument::fromJson(text.toUtf8()).object()).toLine();
        if (!text.isEmpty())
            print(stdout, text + QLatin1Char('\n'));
        return kExitOk;
    }
    if (answer.code == QLatin1String("not-running")) {
        // These two add in this process instead.
        if (line.verb == Verb::Add || line.verb == Verb::Open)
            return std::nullopt;
        print(stderr, QStringLiteral("ondrelle: Ondrelle is not running.\n"));
        return kExitNotRunning;
    }
    print(stderr, QStringLiteral("ondrelle: ") + answer.text + QLatin1Char('\n'));
    return answer.code == QLatin1String("bad-request") ? kExitUsage : kExitRefused;
}

std::optional<int> AnswerBeforeStart(const QStringList& arguments,
                                     const QString& applicationDirectory) {
    const CommandLine line = ParseCommandLine(arguments);
    switch (line.action) {
    case CommandLine::Action::Usage:
        print(stderr, QStringLiteral("ondrelle: %1; see 'ondrelle --help'.\n").arg(line.usage));
        return kExitUsage;
    case CommandLine::Action::Request:
        if (const std::optional<int> status = AnswerRequest(line))
            return status;
        break;
    case CommandLine::Action::Help:
        print(stdout, HelpText(applicationDirectory));
        return kExitOk;
    case CommandLine::Action::Version:
        print(stdout, VersionLine() + QLatin1Char('\n'));
        return kExitOk;
    case CommandLine::Action::Hook:
        // Written by AnswerHookOption, in the program that carries the settings code.
        return std::nullopt;
    case CommandLine::Action::Unknown:
        print(stderr, UnknownOptionLine(line.unknown) + QLatin1Char('\n'));
        return kExitUsage;
    case CommandLine::Action::Run:
        break;
    }
    // Adding with no program running needs no display when the name is given.
    if (line.verb == Verb::Add || (line.verb == Verb::Open && line.keepActive))
        return std::nullopt;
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
