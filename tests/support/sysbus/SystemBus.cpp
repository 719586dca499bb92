#include "tests/support/sysbus/SystemBus.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDeadlineTimer>
#include <QStandardPaths>
#include <QThread>

namespace test {

SystemBus::~SystemBus() {
    if (m_daemon.state() != QProcess::NotRunning) {
        m_daemon.terminate();
        if (!m_daemon.waitForFinished(5000)) {
            m_daemon.kill();
            m_daemon.waitForFinished(5000);
        }
    }
    qunsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

bool SystemBus::start() {
    const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    if (daemon.isEmpty()) {
        m_error = QStringLiteral("missing tool: apt-get install -y dbus-daemon");
        return false;
    }
    // The session configuration: anyone may own any name, which the stand-ins need, and nothing
    // of the machine's own system services is activated.
    m_daemon.setProgram(daemon);
    m_daemon.setArguments({QStringLiteral("--session"), QStringLiteral("--nofork"),
                           QStringLiteral("--nopidfile"), QStringLiteral("--print-address=1")});
    m_daemon.start();
    if (!m_daemon.waitForStarted(10000)) {
        m_error = QStringLiteral("dbus-daemon did not start: ") + m_daemon.errorString();
        return false;
    }
    QDeadlineTimer deadline(10000);
    QByteArray line;
    while (!line.contains('\n') && !deadline.hasExpired() &&
           m_daemon.state() != QProcess::NotRunning) {
        m_daemon.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
        line += m_daemon.readAllStandardOutput();
    }
    const QByteArray address = line.trimmed();
    if (address.isEmpty()) {
        m_error = QStringLiteral("dbus-daemon printed no address: ") +
                  QString::fromLocal8Bit(m_daemon.readAllStandardError());
        return false;
    }
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", address);
    return true;
}

bool SystemBus::waitForName(const QString& name, bool owned, int timeoutMs) {
    QDBusConnectionInterface* bus = QDBusConnection::systemBus().interface();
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

bool SystemServiceStandIn::start(const QString& properties) {
    const bool nm = m_service == Service::NetworkManager;
    m_process.setProgram(QStringLiteral(ONDRELLE_SYSTEM_SERVICE_STAND_IN));
    m_process.setArguments(
        {nm ? QStringLiteral("networkmanager") : QStringLiteral("upower"), properties});
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start();
    if (!m_process.waitForStarted(10000)) {
        m_error = QStringLiteral("the stand-in did not start: ") + m_process.errorString();
        return false;
    }
    const QString name = nm ? QStringLiteral("org.freedesktop.NetworkManager")
                            : QStringLiteral("org.freedesktop.UPower");
    if (!SystemBus::waitForName(name)) {
        m_error = QStringLiteral("the stand-in never owned ") + name;
        return false;
    }
    return true;
}

void SystemServiceStandIn::set(const QString& type, const QString& name, const QString& value) {
    send(QStringLiteral("set %1 %2 %3\n").arg(type, name, value).toUtf8());
}

void SystemServiceStandIn::invalidate(const QString& type, const QString& name,
                                      const QString& value) {
    send(QStringLiteral("invalidate %1 %2 %3\n").arg(type, name, value).toUtf8());
}

void SystemServiceStandIn::send(const QByteArray& line) {
    m_process.write(line);
    m_process.waitForBytesWritten(5000);
}

void SystemServiceStandIn::stop() {
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.closeWriteChannel(); // the stand-in ends at the end of its input
    if (!m_process.waitForFinished(5000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

} // namespace test
