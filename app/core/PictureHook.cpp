#include "app/core/PictureHook.h"

#include "app/core/CommandLine.h"
#include "app/core/Settings.h"
#include "platform/drive/Drive.h"
#include "platform/profile/IniAccess.h"
#include "platform/profile/Profile.h"

#include <QProcess>
#include <QTimer>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <sys/types.h>
#include <unistd.h>

namespace ondrelle {

namespace {

// How long a hook that was asked to end may take before it is killed.
constexpr int kEndGraceMs = 2000;

QString seconds(int milliseconds) {
    return QString::number(milliseconds / 1000.0);
}

} // namespace

QString ReadHookCommand(const QString& fileName) {
    return ReadIniValue(QLatin1String(kHookSection), QLatin1String(kHookCommandKey), fileName);
}

bool WriteHookCommand(const QString& command, const QString& fileName, QString* reason) {
    const QString section = QLatin1String(kHookSection);
    const QString key = QLatin1String(kHookCommandKey);
    const QString where = platform::nativePath(fileName);
    const platform::ProfileFileLock noOtherWriter(fileName);
    if (!noOtherWriter.locked()) {
        *reason = QStringLiteral("another program kept the settings file %1 locked; try again "
                                 "later")
                      .arg(where);
        return false;
    }
    // A user who never set a hook keeps the file as it was.
    if (command.isEmpty() && ReadIniValue(section, key, fileName).isEmpty())
        return true;
    if (!platform::IniValueWritable(section, key, command, fileName)) {
        *reason = QStringLiteral("the settings file %1 cannot hold this command (a line break, or "
                                 "letters its code page lacks), or cannot be written")
                      .arg(where);
        return false;
    }
    if (!platform::WriteIniValue(section, key, command, fileName)) {
        *reason = QStringLiteral("the settings file %1 could not be written").arg(where);
        return false;
    }
    return true;
}

QStringList HookCommandLine(const QString& command, const QString& picturePath,
                            const QString& entryName) {
    QStringList line = QProcess::splitCommand(command);
    if (line.isEmpty() || line.constFirst().isEmpty())
        return QStringList();
    line << picturePath << entryName;
    return line;
}

PictureHook::PictureHook(CommandSource command, QObject* parent)
    : QObject(parent), m_command(std::move(command)), m_limit(new QTimer(this)) {
    m_limit->setSingleShot(true);
    // Tests end hooks sooner than a user's would be.
    bool given = false;
    const int limit = qEnvironmentVariableIntValue("ONDRELLE_HOOK_TIMEOUT_MS", &given);
    if (given)
        setTimeout(limit);
    connect(m_limit, &QTimer::timeout, this, &PictureHook::onTimedOut);
}

PictureHook::~PictureHook() {
    if (m_process == nullptr)
        return;
    m_process->disconnect(this);
    signalGroup(SIGKILL);
    // Killed, it ends at once; reaped here, it leaves no zombie behind.
    m_process->waitForFinished(1000);
    delete m_process;
}

void PictureHook::setTimeout(int milliseconds) {
    m_timeoutMs = std::max(1, milliseconds);
}

void PictureHook::pictureShown(const QString& picturePath, const QString& entryName) {
    if (m_process != nullptr) {
        // Only the newest picture is worth a hook once the running one is done.
        m_waiting = Picture{picturePath, entryName};
        return;
    }
    start(Picture{picturePath, entryName});
}

void PictureHook::start(const Picture& picture) {
    const QString command = m_command ? m_command().trimmed() : QString();
    if (command.isEmpty())
        return;
    const QStringList line = HookCommandLine(command, picture.path, picture.name);
    if (line.isEmpty()) {
        qWarning("Ondrelle: the hook '%s' names no program to run", qUtf8Printable(command));
        return;
    }
    m_running = command;
    m_ended = false;
    m_process = new QProcess(this);
    m_process->setProgram(line.constFirst());
    m_process->setArguments(line.mid(1));
    // Its output goes where the program's goes; nothing waits for it to be read.
    m_process->setProcessChannelMode(QProcess::ForwardedChannels);
    m_process->setStandardInputFile(QProcess::nullDevice());
    // A group of its own, so that ending a hook also ends what it started.
    m_process->setChildProcessModifier([] { ::setsid(); });
    connect(m_process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart)
            return; // the other errors come with finished()
        qWarning("Ondrelle: the hook '%s' could not be started: %s", qUtf8Printable(m_running),
                 qUtf8Printable(m_process->errorString()));
        finishRun();
    });
    connect(m_process, &QProcess::finished, this,
            [this](int exitCode, QProcess::ExitStatus status) {
                onFinished(exitCode, status == QProcess::CrashExit);
            });
    m_limit->start(m_timeoutMs);
    m_process->start();
    // A program that cannot be started has been reported, and its run ended, by now.
    if (m_process != nullptr)
        m_group = m_process->processId();
}

void PictureHook::onFinished(int exitCode, bool crashed) {
    if (m_ended) {
        // Whatever it left behind in its group goes with it.
        signalGroup(SIGKILL);
    } else if (crashed) {
        qWarning("Ondrelle: the hook '%s' ended abnormally", qUtf8Printable(m_running));
    } else if (exitCode != 0) {
        qWarning("Ondrelle: the hook '%s' failed with exit status %d", qUtf8Printable(m_running),
                 exitCode);
    }
    finishRun();
}

void PictureHook::onTimedOut() {
    if (m_process == nullptr)
        return;
    if (!m_ended) {
        m_ended = true;
        qWarning("Ondrelle: the hook '%s' ran over %s s and was ended", qUtf8Printable(m_running),
                 qUtf8Printable(seconds(m_timeoutMs)));
        signalGroup(SIGTERM);
        m_limit->start(std::min(kEndGraceMs, m_timeoutMs));
        return;
    }
    signalGroup(SIGKILL);
}

void PictureHook::signalGroup(int signal) {
    // The group outlives its leader while anything the hook started still runs.
    if (m_group > 0)
        ::kill(-pid_t(m_group), signal);
}

void PictureHook::finishRun() {
    m_limit->stop();
    if (m_process != nullptr) {
        m_process->disconnect(this);
        m_process->deleteLater();
        m_process = nullptr;
    }
    m_ended = false;
    m_group = 0;
    emit runEnded();
    if (m_waiting) {
        const Picture next = *m_waiting;
        m_waiting.reset();
        start(next);
    }
}

std::optional<int> AnswerHookOption(const QStringList& arguments) {
    const CommandLine line = ParseCommandLine(arguments);
    if (line.action != CommandLine::Action::Hook)
        return std::nullopt;
    QString reason;
    if (WriteHookCommand(line.hookCommand, SettingsFile(), &reason))
        return kExitOk;
    std::fprintf(stderr, "%s",
                 qPrintable(QStringLiteral("ondrelle: the hook was not set: %1.\n").arg(reason)));
    return kExitNotDone;
}

} // namespace ondrelle
