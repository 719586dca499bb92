#pragma once
// The processes one desktop test starts: each started with its own log file, each ended by its
// process id (SIGTERM, then SIGKILL when it does not go), the last started first. Processes they
// started in turn (a bus's activated services, a panel's plugins) are ended by id as well, so a
// test leaves nothing running, even when it fails half-way.

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <memory>
#include <sys/types.h>
#include <vector>

class QProcess;

namespace testsupport {

class ProcessSet {
public:
    explicit ProcessSet(const QString& logDir);
    ~ProcessSet();
    ProcessSet(const ProcessSet&) = delete;
    ProcessSet& operator=(const ProcessSet&) = delete;

    // Starts `program` with `env`; its output goes to <logDir>/<name>.log. A program that is not
    // installed gives the apt-get line for `package` in `error`. Returns the process, or nullptr.
    QProcess* start(const QString& name, const QString& program, const QStringList& args,
                    const QProcessEnvironment& env, const QString& package, QString* error);
    // Runs a short command to its end (at most `timeoutMs`); true when it exited with 0.
    bool run(const QString& program, const QStringList& args, const QProcessEnvironment& env,
             QString* output = nullptr, int timeoutMs = 10000);

    // Ends one process of this set and what it started.
    void stop(QProcess* process, int graceMs = 3000);
    // Ends them all, newest first, and then every process whose environment holds one of the
    // entries marked with endAlsoByEnvironment: helpers that detach from their parents (a
    // desktop's I/O workers, sway's swaybg) still carry the private bus or socket they were
    // started for.
    void stopAll();
    void endAlsoByEnvironment(const QByteArray& entry) { m_environmentMarks.append(entry); }

    QString logDir() const { return m_logDir; }
    QString logOf(const QString& name) const;

private:
    struct Entry {
        QString name;
        std::unique_ptr<QProcess> process;
    };
    QString m_logDir;
    std::vector<Entry> m_entries;
    QList<QByteArray> m_environmentMarks;
};

// Every live process whose parent chain reaches `pid` (not `pid` itself), deepest first.
std::vector<pid_t> descendantsOf(pid_t pid);
// Sends SIGTERM to `pid` and waits up to `graceMs` for it to go, then SIGKILL. For processes this
// one did not start (it cannot reap them), "gone" means no longer in /proc or a zombie.
void endProcess(pid_t pid, int graceMs);

// The absolute path of `tool`, or "" when it is not installed.
QString toolPath(const QString& tool);
// The message of a test that needs a package the machine lacks.
QString installLine(const QString& package);

} // namespace testsupport

namespace testsupport {

// Starts a private D-Bus daemon listening on `socketPath`: a session bus, or (`system`) a bus
// that stands in for the system bus and lets everyone do everything. A session bus admits its own
// user and root: `prefix` (e.g. setpriv) runs it as the user whose clients it serves. Returns its
// address, or "" with `error` set.
QString startPrivateBus(ProcessSet& processes, const QString& socketPath, bool system,
                        const QProcessEnvironment& env, QString* error,
                        const QStringList& prefix = {});

// Waits until `name` has an owner on the bus at `address`, at most `timeoutMs`.
bool waitForBusName(const QString& address, const QString& name, int timeoutMs = 20000);

} // namespace testsupport
