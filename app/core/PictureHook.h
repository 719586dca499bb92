#pragma once
// The user's hook: a command run after each new wallpaper, for example to take a colour scheme from
// it or to give the lock screen the same picture. It is set in the settings file,
//
//     [Hook]
//     Command=wal -n -i
//
// or by `ondrelle --hook "COMMAND"`, and is off while the value is empty or missing. No shell is
// involved: the command line is split as QProcess::splitCommand does (blanks separate arguments,
// double quotation marks group them), and the picture's
// path and the entry's name follow as two more arguments.
//
// A hook runs on its own, bounded: one at a time (a picture that arrives while one runs waits, and
// only the latest waiting one runs next), ended after a time limit (SIGTERM to its process group,
// then SIGKILL), never waited for by the window or the tray. Its failure is one line in the log.

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QProcess;
class QTimer;

namespace ondrelle {

// Where the hook's command lives in the settings file.
inline constexpr char kHookSection[] = "Hook";
inline constexpr char kHookCommandKey[] = "Command";
// How long a hook may run, unless ONDRELLE_HOOK_TIMEOUT_MS (for tests) says otherwise.
inline constexpr int kHookTimeoutMs = 30000;

// The hook's command as the settings file `fileName` holds it; empty when none is set.
QString ReadHookCommand(const QString& fileName);
// Sets the hook's command (empty: no hook), holding the writers' lock of `fileName` as the
// add-image code does. Clearing a file that names no hook leaves it untouched. False, with the
// reason, when the file could not be written.
bool WriteHookCommand(const QString& command, const QString& fileName, QString* reason);

// The program and its arguments for `command` run on `picturePath` and `entryName`; empty when
// the command names no program.
QStringList HookCommandLine(const QString& command, const QString& picturePath,
                            const QString& entryName);

class PictureHook : public QObject {
    Q_OBJECT
public:
    // The command is asked for each time a picture arrives, so that a hook set or cleared from the
    // command line counts from the next picture on.
    using CommandSource = std::function<QString()>;
    explicit PictureHook(CommandSource command, QObject* parent = nullptr);
    // A hook still running is ended with its process group.
    ~PictureHook() override;

    // The time limit of each run, and how long an ended hook has to go before it is killed.
    void setTimeout(int milliseconds);
    int timeout() const { return m_timeoutMs; }

    // A new wallpaper is up: runs the hook on it, now or once the running one has ended.
    void pictureShown(const QString& picturePath, const QString& entryName);

    bool running() const { return m_process != nullptr; }

Q_SIGNALS:
    // A run has ended (successfully or not); for tests and whoever waits for the hook.
    void runEnded();

private:
    struct Picture {
        QString path;
        QString name;
    };
    void start(const Picture& picture);
    void onFinished(int exitCode, bool crashed);
    void onTimedOut();
    void signalGroup(int signal);
    void finishRun();

    CommandSource m_command;
    int m_timeoutMs = kHookTimeoutMs;
    QProcess* m_process = nullptr;
    qint64 m_group = 0; // the running hook's process group
    QTimer* m_limit = nullptr;
    QString m_running; // the command line of the running hook, for the log
    bool m_ended = false;
    std::optional<Picture> m_waiting;
};

// `--hook COMMAND` on the command line: writes the setting and gives the exit status (one line and
// status 1 when the settings file could not take it). Nothing for any other command line.
std::optional<int> AnswerHookOption(const QStringList& arguments);

} // namespace ondrelle
