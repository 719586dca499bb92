/*
 * Runs a private dbus-daemon with the session configuration, reads the bus address it prints on
 * standard output and exports it in the environment variable that matches the bus kind. The
 * destructor stops the daemon and unsets that variable again. waitForName polls the system or
 * session bus until a name's ownership matches what the caller expects.
 */
#include "tests/support/dbus/PrivateBus.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDeadlineTimer>
#include <QStandardPaths>
#include <QThread>

namespace test {

namespace {

// Chooses the environment variable that start sets and the destructor clears for this kind of bus.
const char* addressVariable(PrivateBus::Kind kind) {
    return kind == PrivateBus::Kind::System ? "DBUS_SYSTEM_BUS_ADDRESS"
                                            : "DBUS_SESSION_BUS_ADDRESS";
}

} // namespace

QString installLine(const QString& package) {
    return QStringLiteral("missing tool: apt-get install -y %1").arg(package);
}

// Asks the daemon to end first and kills it only if it is still running after five seconds.
PrivateBus::~PrivateBus() {
    if (m_daemon.state() != QProcess::NotRunning) {
        m_daemon.terminate();
        if (!m_daemon.waitForFinished(5000)) {
            m_daemon.kill();
            m_daemon.waitForFinished(5000);
        }
    }
    qunsetenv(addressVariable(m_kind));
}

bool PrivateBus::start() {
    const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    if (daemon.isEmpty()) {
        m_error = installLine(QStringLiteral("dbus-daemon"));
        return false;
    }
    // The session configuration for either kind: anyone may own any name, which the stand-ins of
    // system services need, and nothing of the machine's own system services is activated.
    m_daemon.setProgram(daemon);
    m_daemon.setArguments({QStringLiteral("--session"), QStringLiteral("--nofork"),
                           QStringLiteral("--nopidfile"), QStringLiteral("--print-address=1")});
    m_daemon.setProcessChannelMode(QProcess::SeparateChannels);
    m_daemon.start();
    if (!m_daemon.waitForStarted(10000)) {
        m_error = QStringLiteral("dbus-daemon did not start: ") + m_daemon.errorString();
        return false;
    }
    // Reading stops at the first newline, after ten seconds, or when the daemon exits. qMax keeps
    // each wait at one millisecond or more once the remaining time reaches zero.
    QDeadlineTimer deadline(10000);
    QByteArray line;
    while (!line.contains('\n') && !deadline.hasExpired() &&
           m_daemon.state() != QProcess::NotRunning) {
        m_daemon.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
        line += m_daemon.readAllStandardOutput();
    }
    // If nothing was printed, the daemon's standard error becomes the reason for the failure.
    const QByteArray address = line.trimmed();
    if (address.isEmpty()) {
        m_error = QStringLiteral("dbus-daemon printed no address: ") +
                  QString::fromLocal8Bit(m_daemon.readAllStandardError());
        return false;
    }
    m_address = QString::fromLocal8Bit(address);
    // Connections opened after this point read the variable and reach the private bus.
    qputenv(addressVariable(m_kind), address);
    return true;
}

// With owned false this waits for the name to be released. It checks every 20 ms and returns false
// on timeout or when no bus interface is available.
bool PrivateBus::waitForName(Kind kind, const QString& name, bool owned, int timeoutMs) {
    QDBusConnectionInterface* bus = kind == Kind::System
                                        ? QDBusConnection::systemBus().interface()
                                        : QDBusConnection::sessionBus().interface();
    if (bus == nullptr)
        return false;
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        if (bus->isServiceRegistered(name).value() == owned)
            return true;
        QThread::msleep(20);
    }
    return false;
}

} // namespace test
