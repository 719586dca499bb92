#include "tests/support/session/NetworkManagerStandIn.h"

#include <QDeadlineTimer>
#include <QProcessEnvironment>
#include <algorithm>

namespace test {

namespace {
// Bounds every wait here: the start, each expected line and each step of shutdown.
constexpr int kWaitMs = 10000;
} // namespace

NetworkManagerStandIn::~NetworkManagerStandIn() {
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.closeWriteChannel();
    if (!m_process.waitForFinished(kWaitMs)) {
        m_process.kill();
        m_process.waitForFinished(kWaitMs);
    }
}

bool NetworkManagerStandIn::start(const QString& busAddress, uint state, uint connectivity,
                                  QString* error) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), busAddress);
    m_process.setProcessEnvironment(env);
    // Standard error goes to the test's own, while standard output stays readable for the "ready"
    // and "set" lines.
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(QStringLiteral(ONDRELLE_NM_STAND_IN),
                    {QString::number(state), QString::number(connectivity)});
    if (!m_process.waitForStarted(kWaitMs)) {
        *error = QStringLiteral("the NetworkManager stand-in did not start: %1")
                     .arg(m_process.errorString());
        return false;
    }
    if (!waitForLine("ready")) {
        *error = QStringLiteral("the NetworkManager stand-in could not own its name");
        return false;
    }
    return true;
}

bool NetworkManagerStandIn::set(uint state, uint connectivity, uint metered) {
    // set(70, 4) writes "70 4 0\n".
    m_process.write(
        QStringLiteral("%1 %2 %3\n").arg(state).arg(connectivity).arg(metered).toLatin1());
    return waitForLine("set");
}

// Reads whole lines and consumes any that do not match; false once the process has ended or the
// deadline passes.
bool NetworkManagerStandIn::waitForLine(const QByteArray& line) {
    const QDeadlineTimer deadline(kWaitMs);
    while (!deadline.hasExpired()) {
        while (m_process.canReadLine()) {
            if (m_process.readLine().trimmed() == line)
                return true;
        }
        if (m_process.state() == QProcess::NotRunning)
            return false;
        // At least 1 ms, so the wait is never zero or negative (negative means no limit).
        m_process.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime())));
    }
    return false;
}

} // namespace test
