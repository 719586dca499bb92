/*
 * Starts, runs and ends the child processes of a desktop test, and brings up private D-Bus daemons
 * for it. Process trees are read straight from /proc: readStat parses one stat file, descendantsOf
 * builds a parent map from every one, and endProcess signals a pid and polls alive until it goes.
 * ProcessSet owns each started QProcess in m_entries. stop reads a process's descendants before
 * ending it, since once it exits they are re-parented and no longer lead back to its pid. stopAll
 * empties the set newest first, then sweeps /proc for strays whose environment holds a mark that
 * startPrivateBus registered.
 */
#include "tests/support/desktops/ProcessSet.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <QThread>

#include <algorithm>
#include <csignal>
#include <map>
#include <unistd.h>

namespace testsupport {

namespace {

// The parent and state of `pid` from /proc/<pid>/stat; false when it is gone.
bool readStat(pid_t pid, pid_t* parent, char* state) {
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray stat = file.readAll();
    // The command name is in parentheses and may hold anything: read what follows the last one.
    const qsizetype close = stat.lastIndexOf(')');
    if (close < 0)
        return false;
    // close + 2 skips the ')' and the blank after it, so field 0 is the state letter and field 1
    // the parent pid; for "42 (a) b) S 1 ..." close is the second ')', giving state 'S' and parent
    // 1.
    const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
    if (fields.size() < 2)
        return false;
    *state = fields.at(0).isEmpty() ? '?' : fields.at(0).at(0);
    *parent = pid_t(fields.at(1).toInt());
    return true;
}

bool alive(pid_t pid) {
    pid_t parent = 0;
    char state = 0;
    // A zombie ('Z') or dead ('X') process still has a stat file but counts as gone: a process
    // this one did not start cannot be reaped here, so its entry may linger as a zombie.
    return readStat(pid, &parent, &state) && state != 'Z' && state != 'X';
}

} // namespace

// PATH is searched first, then /usr/sbin and /usr/libexec, which PATH may leave out; empty when
// neither search finds the tool.
QString toolPath(const QString& tool) {
    QString found = QStandardPaths::findExecutable(tool);
    if (found.isEmpty())
        found = QStandardPaths::findExecutable(
            tool, {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/libexec")});
    return found;
}

QString installLine(const QString& package) {
    return QStringLiteral("missing tool: apt-get install -y %1").arg(package);
}

std::vector<pid_t> descendantsOf(pid_t root) {
    // One snapshot of pid to parent for every live process, taken before the walk, so processes
    // that appear meanwhile are not followed.
    std::map<pid_t, pid_t> parents;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString& entry : entries) {
        bool number = false;
        const pid_t pid = pid_t(entry.toInt(&number));
        pid_t parent = 0;
        char state = 0;
        // Non-numeric entries of /proc fail the toInt check and are skipped; zombies are left out,
        // since signalling them has no effect.
        if (number && readStat(pid, &parent, &state) && state != 'Z')
            parents[pid] = parent;
    }
    std::vector<pid_t> found;
    // Depth-first walk: each pid popped from the frontier adds its children to both lists, so
    // every pid lands in found after its parent; each pop scans the whole map.
    std::vector<pid_t> frontier{root};
    while (!frontier.empty()) {
        const pid_t at = frontier.back();
        frontier.pop_back();
        for (const auto& [pid, parent] : parents) {
            if (parent == at) {
                found.push_back(pid);
                frontier.push_back(pid);
            }
        }
    }
    // Reversing puts every descendant before its ancestors, so the deepest is ended first: root 10
    // with child 11 and grandchild 12 gives found [11, 12], returned as [12, 11].
    std::reverse(found.begin(), found.end());
    return found;
}

void endProcess(pid_t pid, int graceMs) {
    // Only positive pids are signalled: kill with 0 or a negative pid would address a process
    // group or every process.
    if (pid <= 0 || !alive(pid))
        return;
    ::kill(pid, SIGTERM);
    // Polls every 10 ms until the process goes or graceMs passes, and sends SIGKILL only if it is
    // still alive then.
    QDeadlineTimer deadline(graceMs);
    while (alive(pid) && !deadline.hasExpired())
        QThread::msleep(10);
    if (alive(pid))
        ::kill(pid, SIGKILL);
}

ProcessSet::ProcessSet(const QString& logDir) : m_logDir(logDir) {
    // Creates the log directory and its parents so start can open each log file in it.
    QDir().mkpath(m_logDir);
}

ProcessSet::~ProcessSet() {
    // Ending everything here means a test that returns early still leaves none of its processes
    // running.
    stopAll();
}

QProcess* ProcessSet::start(const QString& name, const QString& program, const QStringList& args,
                            const QProcessEnvironment& env, const QString& package,
                            QString* error) {
    // An absolute program is used as given; any other name is resolved through toolPath, and an
    // empty result means not installed.
    const QString path = program.startsWith(QLatin1Char('/')) ? program : toolPath(program);
    if (path.isEmpty() || !QFile::exists(path)) {
        if (error != nullptr)
            *error = installLine(package);
        return nullptr;
    }
    // The unique_ptr owns the process until it moves into m_entries; on either failure return it
    // is destroyed here.
    auto process = std::make_unique<QProcess>();
    process->setProgram(path);
    process->setArguments(args);
    process->setProcessEnvironment(env);
    process->setStandardInputFile(QProcess::nullDevice());
    // stdout and stderr both append to the same <name>.log, so starting the same name twice adds
    // to one file instead of overwriting it.
    process->setStandardOutputFile(logOf(name), QIODevice::Append);
    process->setStandardErrorFile(logOf(name), QIODevice::Append);
    process->start();
    if (!process->waitForStarted(10000)) {
        if (error != nullptr)
            *error = QStringLiteral("%1 did not start: %2").arg(name, process->errorString());
        return nullptr;
    }
    // The raw pointer is taken before the move; it stays valid while its entry is in m_entries and
    // dangles once stop erases it.
    QProcess* started = process.get();
    m_entries.push_back({name, std::move(process)});
    return started;
}

bool ProcessSet::run(const QString& program, const QStringList& args,
                     const QProcessEnvironment& env, QString* output, int timeoutMs) {
    // This process is local and never enters m_entries, so stopAll cannot see it; a run that
    // overruns is ended here.
    QProcess process;
    process.setProcessEnvironment(env);
    // Merged channels make output hold stdout and stderr in the order they were written.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program.startsWith(QLatin1Char('/')) ? program : toolPath(program), args);
    if (!process.waitForStarted(10000))
        return false;
    // The test's own loopback server runs on this thread: waiting for a tool (a screenshot that
    // takes a second) keeps its events going, so a download it serves is not held up meanwhile.
    const bool finished =
        QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, timeoutMs);
    if (!finished) {
        // On timeout: SIGTERM with one second's grace, then SIGKILL, then up to one more second to
        // collect the exit.
        endProcess(pid_t(process.processId()), 1000);
        process.waitForFinished(1000);
    }
    if (output != nullptr)
        *output = QString::fromLocal8Bit(process.readAll());
    // A run that timed out is false even if its exit code was 0, and so is one that crashed.
    return finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

void ProcessSet::stop(QProcess* process, int graceMs) {
    // Looked up by identity; a pointer this set does not hold is ignored.
    const auto it = std::find_if(m_entries.begin(), m_entries.end(),
                                 [process](const Entry& e) { return e.process.get() == process; });
    if (it == m_entries.end())
        return;
    if (process->state() != QProcess::NotRunning) {
        const pid_t pid = pid_t(process->processId());
        // Read before terminate: once the process exits its children are re-parented and no longer
        // reachable from pid.
        const std::vector<pid_t> children = descendantsOf(pid);
        process->terminate();
        // terminate is SIGTERM and kill SIGKILL; each gets graceMs, so a stubborn process can take
        // twice graceMs.
        if (!process->waitForFinished(graceMs)) {
            process->kill();
            process->waitForFinished(graceMs);
        }
        // Each descendant, deepest first, gets its own grace period.
        for (const pid_t child : children)
            endProcess(child, graceMs);
    }
    // Erasing the entry destroys its QProcess.
    m_entries.erase(it);
}

void ProcessSet::stopAll() {
    // back() is the newest entry, so processes end in reverse start order; stop always erases it,
    // so the loop ends.
    while (!m_entries.empty())
        stop(m_entries.back().process.get());
    if (m_environmentMarks.isEmpty())
        return;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString& entry : entries) {
        bool number = false;
        const pid_t pid = pid_t(entry.toInt(&number));
        // The test's own process is skipped, as it may carry the same variables.
        if (!number || pid == ::getpid())
            continue;
        QFile environ(QStringLiteral("/proc/%1/environ").arg(pid));
        if (!environ.open(QIODevice::ReadOnly))
            continue;
        // environ holds NUL-separated NAME=value entries.
        const QList<QByteArray> variables = environ.readAll().split('\0');
        // A bus starts the services it activates with its address and its guid after a comma.
        const auto carries = [&](const QByteArray& mark) {
            return std::any_of(variables.begin(), variables.end(), [&](const QByteArray& v) {
                // A mark matches exactly or when followed by a comma:
                // "DBUS_SESSION_BUS_ADDRESS=unix:path=/r/bus" matches
                // "...=unix:path=/r/bus,guid=..." but not "...=unix:path=/r/bus2".
                return v == mark || v.startsWith(mark + ',');
            });
        };
        for (const QByteArray& mark : std::as_const(m_environmentMarks)) {
            if (carries(mark)) {
                // One matching mark is enough; break keeps a process from being ended twice.
                endProcess(pid, 3000);
                break;
            }
        }
    }
}

QString ProcessSet::logOf(const QString& name) const {
    // For logDir /tmp/logs and name sway this gives /tmp/logs/sway.log.
    return m_logDir + QLatin1Char('/') + name + QStringLiteral(".log");
}

QString startPrivateBus(ProcessSet& processes, const QString& socketPath, bool system,
                        const QProcessEnvironment& env, QString* error, const QStringList& prefix) {
    const QString address = QStringLiteral("unix:path=") + socketPath;
    // --nofork keeps the daemon as the started process itself, so ProcessSet can stop it by that
    // pid.
    QStringList args{QStringLiteral("--nofork"), QStringLiteral("--nopidfile")};
    if (system) {
        // The system bus config is written beside the socket and names the socket address as its
        // listen address.
        const QString config = socketPath + QStringLiteral(".conf");
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly)) {
            *error = QStringLiteral("cannot write ") + config;
            return {};
        }
        file.write(QStringLiteral(
                       "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration "
                       "1.0//EN\" \"http://www.freedesktop.org/standards/dbus/1.0/"
                       "busconfig.dtd\">\n<busconfig><type>system</type><listen>%1</listen>"
                       "<auth>EXTERNAL</auth><policy context=\"default\"><allow user=\"*\"/>"
                       "<allow own=\"*\"/><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                       "<allow eavesdrop=\"true\"/></policy></busconfig>\n")
                       .arg(address)
                       .toUtf8());
        file.close();
        args << (QStringLiteral("--config-file=") + config);
    } else {
        args << QStringLiteral("--session") << (QStringLiteral("--address=") + address);
    }
    QString program = QStringLiteral("dbus-daemon");
    if (!prefix.isEmpty()) {
        // The wrapper runs dbus-daemon by absolute path, so it is resolved and checked here; start
        // only checks the prefix's first element.
        if (toolPath(program).isEmpty()) {
            *error = installLine(program);
            return {};
        }
        args.prepend(toolPath(program));
        // Prefix {setpriv, --reuid=65534, ..., --} gives program setpriv and args [--reuid=65534,
        // ..., --, <dbus-daemon path>, --nofork, --nopidfile, ...].
        args = prefix.mid(1) + args;
        program = prefix.first();
    }
    if (processes.start(system ? QStringLiteral("system-bus") : QStringLiteral("session-bus"),
                        program, args, env, QStringLiteral("dbus-daemon"), error) == nullptr)
        return {};
    // Registered straight after the daemon starts, so stopAll sweeps processes carrying this
    // address even if the socket check below fails.
    processes.endAlsoByEnvironment("DBUS_SESSION_BUS_ADDRESS=" + address.toLocal8Bit());
    // The socket file appearing is the sign the daemon is ready; on failure the daemon stays in
    // processes for stopAll to end.
    if (!QTest::qWaitFor([&] { return QFile::exists(socketPath); }, 10000)) {
        *error = QStringLiteral("dbus-daemon made no socket at ") + socketPath;
        return {};
    }
    return address;
}

bool waitForBusName(const QString& address, const QString& name, int timeoutMs) {
    // One connection name per address keeps this wait from sharing a connection to another bus.
    const QString connectionName = QStringLiteral("wait-") + address;
    bool owned = false;
    {
        QDBusConnection bus = QDBusConnection::connectToBus(address, connectionName);
        if (bus.isConnected()) {
            owned = QTest::qWaitFor(
                [&] { return bus.interface()->isServiceRegistered(name).value(); }, timeoutMs);
        }
    }
    // Dropped whether or not it connected, so a later wait on the same address opens a fresh
    // connection.
    QDBusConnection::disconnectFromBus(connectionName);
    return owned;
}

} // namespace testsupport
