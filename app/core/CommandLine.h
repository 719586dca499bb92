#pragma once
// The program's command line, answered before any window exists: --help and --version print and
// end without a display, an unknown option ends with status 2, and a missing or unreachable display
// ends with one line and status 1 instead of the toolkit's abort. The verbs for the running program
// (--reload, --next, --activate, --add, --status, --quit, --open) are sent to it through its
// single-instance socket and answered from there, still without a display; --add and --open go on
// in this process when no program runs.
//
//     if (const std::optional<int> status = AnswerBeforeStart(arguments, directory))
//         return *status;                                       // arguments without argv[0]
//     DisplayOpenGuard guard; QApplication app(argc, argv); guard.opened();

#include "platform/instance/InstanceProtocol.h"

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <optional>

namespace ondrelle {

// Exit statuses of the program.
inline constexpr int kExitOk = 0;
inline constexpr int kExitNoDisplay = 1;
inline constexpr int kExitNotDone = 1; // a setting that could not be written
inline constexpr int kExitUsage = 2;
// A verb for the running program found none (or none of this user).
inline constexpr int kExitNotRunning = 3;
// The running program refused the verb (an unknown name, an image not added).
inline constexpr int kExitRefused = 1;

// The verbs for the running program.
enum class Verb { None, Reload, Next, Activate, Add, Status, Quit, Open };

struct CommandLine {
    enum class Action { Run, Help, Version, Unknown, Usage, Request, Hook };
    Action action = Action::Run;
    // With Action::Unknown: the argument that was not understood.
    QString unknown;
    // With Action::Usage: one line on what is wrong ("--activate needs a name").
    QString usage;

    // With Action::Request: the verb and what goes with it. Locations are as the user gave them,
    // file URIs turned into paths and relative paths made absolute.
    Verb verb = Verb::None;
    QString name;               // --activate NAME, --add ... --name NAME
    QString location;           // --add LOCATION
    QStringList locations;      // --open LOCATION...
    std::optional<int> minutes; // --add ... --minutes N
    bool json = false;          // --status --json
    bool keepActive = false;    // --open --keep-active

    // With Action::Hook: the hook's new command ("" turns the hook off).
    QString hookCommand;
};

// Reads the arguments (without the program's name). The toolkit's own options (-platform,
// -style, -session <id>, ... with one dash or two) are left for the toolkit: the session manager
// restarts the program with -session. They take their value in the next argument; only -style=,
// -stylesheet= and -qmljsdebugger= may join it with "=", as the toolkit reads nothing else so.
// The first of --help, --version and --hook COMMAND (or --hook=COMMAND) decides. One verb at most,
// each option with its own verb
// (--name with --add, ...) or Usage; anything else is Unknown. Locations are read against
// `currentDirectory` (empty: the process's own).
CommandLine ParseCommandLine(const QStringList& arguments,
                             const QString& currentDirectory = QString());

// A location as given on the command line made into one the catalogue holds: a file URI becomes
// its path, a relative path becomes absolute against `currentDirectory`; addresses stay as given.
QString LocationArgument(const QString& argument, const QString& currentDirectory);

// The name the program's single instance goes by.
inline constexpr char kInstanceName[] = "Ondrelle";

// The request on the single-instance socket for a command line with Action::Request.
platform::InstanceRequest RequestFor(const CommandLine& line);

// Sends the verb of `line` to the running program and prints its answer (one line or nothing);
// the exit status. Nothing for --add and --open when no program runs.
std::optional<int> AnswerRequest(const CommandLine& line);

// "Ondrelle 1.1.0".
QString VersionLine();
// What the program does, its options, and where its settings live; `applicationDirectory` is the
// directory of the program itself.
QString HelpText(const QString& applicationDirectory);
// One line, with the hint to --help.
QString UnknownOptionLine(const QString& argument);

// The line to print when there is no display to open: neither DISPLAY nor WAYLAND_DISPLAY set (nor
// -display given) while the toolkit would look for one. Empty when a display is named, or when the
// platform chosen (QT_QPA_PLATFORM or -platform) needs none, such as offscreen.
QString MissingDisplayLine(const QByteArray& display, const QByteArray& waylandDisplay,
                           const QByteArray& qpaPlatform, const QStringList& arguments);

// Everything the program answers before its application object exists: prints the help (with
// `applicationDirectory`, the program's own), the version, the unknown option or the missing
// display, sets the hook (in the settings file, which a running program reads at each hook; one
// line and status 1 when it could not be written), sends a verb to the running program and prints
// its answer, and gives the exit status. Nothing when the program is to run, and for --add and
// --open when no program runs (the caller then adds in this process).
std::optional<int> AnswerBeforeStart(const QStringList& arguments,
                                     const QString& applicationDirectory);

// Held while the application object is created. The toolkit's messages are kept back meanwhile;
// when it gives up on the display (a fatal message) the program prints one line naming the
// display ($DISPLAY, else $WAYLAND_DISPLAY) and ends with status 1. opened() hands the kept
// messages to the previous handler and puts it back.
class DisplayOpenGuard {
public:
    DisplayOpenGuard();
    ~DisplayOpenGuard();
    DisplayOpenGuard(const DisplayOpenGuard&) = delete;
    DisplayOpenGuard& operator=(const DisplayOpenGuard&) = delete;

    void opened();

private:
    struct Kept {
        QtMsgType type;
        QByteArray category;
        QString message;
    };
    static void handler(QtMsgType type, const QMessageLogContext& context, const QString& message);

    QString m_displayName;
    QtMessageHandler m_previous = nullptr;
    QMutex m_mutex;
    QList<Kept> m_kept;
    bool m_active = false;
};

} // namespace ondrelle
