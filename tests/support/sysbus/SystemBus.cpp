#include "tests/support/sysbus/SystemBus.h"

#include <QDeadlineTimer>
#include <QProcessEnvironment>

namespace test {

namespace {
// The limit in milliseconds for each single wait on the child. nextLineIs applies it to the whole
// wait for a line, not to each read.
constexpr int kWaitMs = 10000;
} // namespace

bool SystemServiceStandIn::start(const QString& properties, const QString& busAddress) {
    const bool nm = m_service == Service::NetworkManager;
    // An empty address leaves the environment untouched, so the child inherits whatever
    // DBUS_SYSTEM_BUS_ADDRESS this process has.
    if (!busAddress.isEmpty()) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), busAddress);
        m_process.setProcessEnvironment(env);
    }
    m_process.setProgram(QStringLiteral(ONDRELLE_SYSTEM_SERVICE_STAND_IN));
    m_process.setArguments(
        {nm ? QStringLiteral("networkmanager") : QStringLiteral("upower"), properties});
    // The child's stderr goes straight to this process's stderr, and its stdout stays reserved for
    // the "ready"/"done" replies that nextLineIs reads.
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start();
    if (!m_process.waitForStarted(kWaitMs)) {
        m_error = QStringLiteral("the stand-in did not start: ") + m_process.errorString();
        return false;
    }
    if (!nextLineIs("ready")) {
        m_error = QStringLiteral("the stand-in never owned ") +
                  (nm ? QStringLiteral("org.freedesktop.NetworkManager")
                      : QStringLiteral("org.freedesktop.UPower"));
        return false;
    }
    return true;
}

bool SystemServiceStandIn::set(const QString& type, const QString& name, const QString& value) {
    return send(QStringLiteral("set %1 %2 %3\n").arg(type, name, value).toUtf8());
}

bool SystemServiceStandIn::invalidate(const QString& type, const QString& name,
                                      const QString& value) {
    return send(QStringLiteral("invalidate %1 %2 %3\n").arg(type, name, value).toUtf8());
}

bool SystemServiceStandIn::update(const QString& properties) {
    return send(QStringLiteral("update %1\n").arg(properties).toUtf8());
}

bool SystemServiceStandIn::send(const QByteArray& line) {
    m_process.write(line);
    return m_process.waitForBytesWritten(kWaitMs) && nextLineIs("done");
}

bool SystemServiceStandIn::nextLineIs(const QByteArray& line) {
    const QDeadlineTimer deadline(kWaitMs);
    // The loop ends early if the child has exited or the shared deadline has passed. The wait time
    // is clamped to at least 1 ms so that it never reaches 0 or -1, and the next pass then notices
    // that the deadline has expired.
    while (!m_process.canReadLine()) {
        if (m_process.state() == QProcess::NotRunning || deadline.hasExpired())
            return false;
        m_process.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
    }
    // trimmed drops the newline and any surrounding spaces before the exact comparison.
    return m_process.readLine().trimmed() == line;
}

void SystemServiceStandIn::stop() {
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.closeWriteChannel(); // the stand-in ends at the end of its input
    // A child that has not ended within kWaitMs is killed, and then waited for again so that it is
    // reaped.
    if (!m_process.waitForFinished(kWaitMs)) {
        m_process.kill();
        m_process.waitForFinished(kWaitMs);
    }
}

} // namespace test
