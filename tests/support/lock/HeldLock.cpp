#include "tests/support/lock/HeldLock.h"

#include <QCoreApplication>
#include <QDir>

namespace testsupport {

namespace {
constexpr int kWait = 30000;
}

bool HeldLock::take(const QString& settingsFile, QString* error) {
    const QString program = QDir(QCoreApplication::applicationDirPath())
                                .filePath(QStringLiteral("ondrelle-test-hold-lock"));
    m_holder.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_holder.start(program, {settingsFile});
    if (!m_holder.waitForStarted(kWait)) {
        *error = program + QStringLiteral(": ") + m_holder.errorString();
        return false;
    }
    QByteArray said;
    while (!said.contains('\n') && m_holder.waitForReadyRead(kWait))
        said += m_holder.readAllStandardOutput();
    if (said.trimmed() != "locked") {
        *error = QStringLiteral("the lock of %1 could not be taken: %2")
                     .arg(settingsFile, QString::fromUtf8(said.trimmed()));
        release();
        return false;
    }
    return true;
}

void HeldLock::release() {
    if (m_holder.state() == QProcess::NotRunning)
        return;
    m_holder.closeWriteChannel();
    if (!m_holder.waitForFinished(kWait)) {
        m_holder.kill();
        m_holder.waitForFinished(kWait);
    }
}

} // namespace testsupport
