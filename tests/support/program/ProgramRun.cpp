#include "tests/support/program/ProgramRun.h"

#include "tests/support/xvfb/XvfbServer.h"

#include <QFile>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>

#include <csignal>

namespace testsupport {

namespace {

QString binDir() {
    return qEnvironmentVariable("ONDRELLE_BIN_DIR");
}

QProcessEnvironment programEnvironment(const QString& display, const QStringList& extra) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    for (const QString& pair : extra) {
        const qsizetype eq = pair.indexOf(QLatin1Char('='));
        env.insert(pair.left(eq), pair.mid(eq + 1));
    }
    return env;
}

} // namespace

ProgramRun::~ProgramRun() {
    if (running()) {
        ::kill(static_cast<pid_t>(m_process.processId()), SIGKILL);
        m_process.waitForFinished(10000);
    }
}

bool ProgramRun::prepare(QString* error) {
    return copyProgram(error) &&
           registerControl(QProcessEnvironment::systemEnvironment(), {}, error);
}

bool ProgramRun::copyProgram(QString* error) {
    if (!m_dir.isValid()) {
        *error = QStringLiteral("no temporary directory");
        return false;
    }
    for (const char* name :
         {"Ondrelle", "Ondrelle.ocx", "libondrelle-platform.so", "ondrelle-regsvr"}) {
        const QString from = binDir() + QLatin1Char('/') + QLatin1String(name);
        const QString to = m_dir.filePath(QLatin1String(name));
        if (!QFile::copy(from, to)) {
            *error = QStringLiteral("cannot copy %1 (is ONDRELLE_BIN_DIR set?)").arg(from);
            return false;
        }
    }
    return true;
}

bool ProgramRun::registerControl(const QProcessEnvironment& env, const QStringList& prefix,
                                 QString* error) {
    QStringList command = prefix;
    command << m_dir.filePath(QStringLiteral("ondrelle-regsvr"))
            << m_dir.filePath(QStringLiteral("Ondrelle.ocx"));
    QProcess regsvr;
    regsvr.setProcessEnvironment(env);
    regsvr.setProcessChannelMode(QProcess::MergedChannels);
    regsvr.start(command.takeFirst(), command);
    if (!regsvr.waitForFinished(60000) || regsvr.exitCode() != 0) {
        *error = QStringLiteral("registration failed: ") + QString::fromLocal8Bit(regsvr.readAll());
        return false;
    }
    return true;
}

QString ProgramRun::settingsFile() const {
    return m_dir.filePath(QStringLiteral("Ondrelle.ini"));
}

void ProgramRun::writeSettings(const QByteArray& text) const {
    QFile file(settingsFile());
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(text);
}

QByteArray ProgramRun::settings() const {
    QFile file(settingsFile());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool ProgramRun::start(const QString& display, const QStringList& extraEnvironment) {
    return start(programEnvironment(display, extraEnvironment), {});
}

bool ProgramRun::start(const QProcessEnvironment& env, const QStringList& prefix) {
    m_output.clear();
    m_process.setProcessEnvironment(env);
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    QObject::connect(&m_process, &QProcess::readyRead, &m_process,
                     [this] { m_output += QString::fromLocal8Bit(m_process.readAll()); });
    QStringList command = prefix;
    command << m_dir.filePath(QStringLiteral("Ondrelle"));
    m_process.start(command.takeFirst(), command);
    return m_process.waitForStarted(10000);
}

int ProgramRun::launchAgain(const QString& display, int timeoutMs) const {
    QProcess second;
    second.setProcessEnvironment(programEnvironment(display, {}));
    second.start(m_dir.filePath(QStringLiteral("Ondrelle")), {});
    if (!second.waitForFinished(timeoutMs)) {
        second.kill();
        second.waitForFinished(5000);
        return -1;
    }
    return second.exitStatus() == QProcess::NormalExit ? second.exitCode() : -1;
}

void ProgramRun::terminate() {
    if (running())
        ::kill(static_cast<pid_t>(m_process.processId()), SIGTERM);
}

bool ProgramRun::waitForExit(int timeoutMs) {
    if (!running())
        return true;
    return m_process.waitForFinished(timeoutMs);
}

bool TrayerHost::start(const QString& display, QString* error) {
    if (QStandardPaths::findExecutable(QStringLiteral("trayer")).isEmpty()) {
        *error = QStringLiteral("trayer is missing: apt-get install -y trayer");
        return false;
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display);
    m_process.setProcessEnvironment(env);
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(QStringLiteral("trayer"),
                    {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"),
                     QStringLiteral("left"), QStringLiteral("--widthtype"), QStringLiteral("pixel"),
                     QStringLiteral("--width"), QStringLiteral("120"), QStringLiteral("--height"),
                     QStringLiteral("32"), QStringLiteral("--SetDockType"), QStringLiteral("false"),
                     QStringLiteral("--SetPartialStrut"), QStringLiteral("false")});
    if (!m_process.waitForStarted(10000)) {
        *error = m_process.errorString();
        return false;
    }
    return true;
}

void TrayerHost::stop() {
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.kill();
    m_process.waitForFinished(10000);
}

bool xdotool(const QString& display, const QStringList& arguments, QString* output) {
    QProcess tool;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display);
    tool.setProcessEnvironment(env);
    tool.start(QStringLiteral("xdotool"), arguments);
    if (!tool.waitForFinished(10000))
        return false;
    if (output != nullptr)
        *output = QString::fromLocal8Bit(tool.readAllStandardOutput());
    return tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
}

QList<unsigned long> programWindows(const QString& display, bool visibleOnly) {
    QStringList arguments{QStringLiteral("search")};
    if (visibleOnly)
        arguments << QStringLiteral("--onlyvisible");
    arguments << QStringLiteral("--classname") << QStringLiteral("^Ondrelle$");
    QString output;
    xdotool(display, arguments, &output); // exits 1 when nothing matches
    QList<unsigned long> windows;
    for (const QString& line : output.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        windows << line.trimmed().toULong();
    return windows;
}

unsigned long dockedIcon(const QString& display, QRect* where) {
    for (unsigned long window : programWindows(display)) {
        const QRect rect = xroot::dockedRect(display, window);
        if (rect.isEmpty())
            continue;
        if (where != nullptr)
            *where = rect;
        return window;
    }
    return 0;
}

bool windowShown(const QString& display, const QString& title) {
    QString output;
    return xdotool(display,
                   {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                    QStringLiteral("--name"), QLatin1Char('^') + title + QLatin1Char('$')},
                   &output) &&
           !output.trimmed().isEmpty();
}

unsigned long findWindow(const QString& display, const QString& title) {
    QString output;
    if (!xdotool(display,
                 {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                  QStringLiteral("--name"),
                  QLatin1Char('^') + QRegularExpression::escape(title) + QLatin1Char('$')},
                 &output))
        return 0;
    return output.split(QLatin1Char('\n'), Qt::SkipEmptyParts).value(0).toULong();
}

} // namespace testsupport
