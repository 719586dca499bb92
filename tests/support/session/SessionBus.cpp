/*
 * Starts a dbus-daemon session bus as a child process, reads the address it prints and exports it
 * as DBUS_SESSION_BUS_ADDRESS for the rest of this process. The destructor stops the daemon and
 * removes the variable, and waitForName polls the bus until a name has an owner.
 */
#include "tests/support/session/SessionBus.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDeadlineTimer>
#include <QStandardPaths>
#include <QThread>

namespace test {

// Tells which package to install when a tool is not found.
QString installLine(const QString& package) {
    return QStringLiteral("missing tool: apt-get install -y %1").arg(package);
}

SessionBus::~SessionBus() {
    if (m_daemon.state() != QProcess::NotRunning) {
        m_daemon.terminate();
        if (!m_daemon.waitForFinished(5000)) {
            m_daemon.kill();
            m_daemon.waitForFinished(5000);
        }
    }
    // Removed even when the daemon never started, so later connections made by this process do not
    // find a stale address.
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
}

bool SessionBus::start() {
    const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    if (daemon.isEmpty()) {
        m_error = installLine(QStringLiteral("dbus-daemon"));
        return false;
    }
    m_daemon.setProgram(daemon);
    // --nofork keeps the daemon the child that QProcess can stop; --print-address=1 writes the
    // address, ending in a newline, to its standard output.
    m_daemon.setArguments({QStringLiteral("--session"), QStringLiteral("--nofork"),
                           QStringLiteral("--nopidfile"), QStringLiteral("--print-address=1")});
    m_daemon.setProcessChannelMode(QProcess::SeparateChannels);
    m_daemon.start();
    if (!m_daemon.waitForStarted(10000)) {
        m_error = QStringLiteral("dbus-daemon did not start: ") + m_daemon.errorString();
        return false;
    }
    QDeadlineTimer deadline(10000);
    QByteArray line;
    // Collects output until the first newline; it also stops if the daemon ends or ten seconds
    // pass, leaving whatever partial text arrived.
    while (!line.contains('\n') && !deadline.hasExpired()) {
        if (m_daemon.state() == QProcess::NotRunning)
            break;
        m_daemon.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
        line += m_daemon.readAllStandardOutput();
    }
    // trimmed() drops the newline; an empty result means no address arrived.
    m_address = QString::fromLocal8Bit(line).trimmed();
    if (m_address.isEmpty()) {
        m_error = QStringLiteral("dbus-daemon printed no address: ") +
                  QString::fromLocal8Bit(m_daemon.readAllStandardError());
        return false;
    }
    // Only this process's environment changes; it must be set before any session bus connection is
    // made.
    qputenv("DBUS_SESSION_BUS_ADDRESS", m_address.toLocal8Bit());
    return true;
}

bool SessionBus::waitForName(const QString& name, int timeoutMs) const {
    QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
    if (bus == nullptr)
        return false;
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        if (bus->isServiceRegistered(name).value())
            return true;
        // Blocks the thread between checks, so no events are processed while waiting.
        QThread::msleep(20);
    }
    return false;
}

} // namespace test
