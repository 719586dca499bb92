#include "tests/support/desktops/DesktopSteps.h"

#include <QBuffer>
#include <QFile>
#include <QTest>

#include <csignal>

namespace testsupport {

using ondrelle::testhttp::HttpRoute;

namespace {

const QColor usersColour(0, 190, 0);
const QColor usersNewColour(230, 200, 0);
const QColor firstColour(210, 0, 0);
const QColor secondColour(0, 0, 210);
constexpr int kTolerance = 20;
// A desktop that draws a change later than this has failed the step.
constexpr int kShowLimitMs = 20000;
const QString kPicturePath = QStringLiteral("/picture.png");

QByteArray solidPng(const QColor& colour) {
    QImage image(320, 200, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

bool close(QRgb actual, const QColor& expected) {
    return qAbs(qRed(actual) - expected.red()) <= kTolerance &&
           qAbs(qGreen(actual) - expected.green()) <= kTolerance &&
           qAbs(qBlue(actual) - expected.blue()) <= kTolerance;
}

QList<QPoint> probes(const QSize& size) {
    const int w = size.width();
    const int h = size.height();
    return {{w / 2, h / 2}, {w / 4, h / 2}, {3 * w / 4, h / 2}, {w / 2, 3 * h / 4}};
}

} // namespace

bool writeSolidPicture(const QString& path, const QColor& colour, QSize size) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    if (!image.save(path, "PNG"))
        return false;
    return QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup |
                                           QFile::ReadOther);
}

bool screenShows(const QImage& screen, const QColor& colour) {
    if (screen.isNull())
        return false;
    for (const QPoint& at : probes(screen.size())) {
        if (!close(screen.pixel(at), colour))
            return false;
    }
    return true;
}

QString describeScreen(const QImage& screen) {
    if (screen.isNull())
        return QStringLiteral("the screen could not be read");
    QStringList seen;
    for (const QPoint& at : probes(screen.size()))
        seen.append(QStringLiteral("(%1,%2)=%3")
                        .arg(at.x())
                        .arg(at.y())
                        .arg(QColor(screen.pixel(at)).name()));
    return QStringLiteral("screen %1x%2 shows %3")
        .arg(screen.width())
        .arg(screen.height())
        .arg(seen.join(QLatin1Char(' ')));
}

// ---- the host ----------------------------------------------------------------------------

ControlHost::~ControlHost() {
    if (running()) {
        ::kill(pid_t(m_process.processId()), SIGKILL);
        m_process.waitForFinished(5000);
    }
}

bool ControlHost::start(const Desktop& desktop, const QString& url, QString* error) {
    QStringList command = desktop.clientPrefix();
    command << QStringLiteral(ONDRELLE_DESKTOP_HOST) << url;
    QProcessEnvironment env = desktop.clientEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    m_process.setProcessEnvironment(env);
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    m_process.setReadChannel(QProcess::StandardOutput);
    m_process.start(command.takeFirst(), command);
    if (!m_process.waitForStarted(10000)) {
        *error = QStringLiteral("the host did not start: ") + m_process.errorString();
        return false;
    }
    return true;
}

void ControlHost::send(const QByteArray& command) {
    m_process.write(command + '\n');
    m_process.waitForBytesWritten(5000);
}

bool ControlHost::waitForLine(const QString& line, int timeoutMs) {
    // The loopback server lives on this thread: the wait must keep its events running.
    const auto seen = [&] {
        m_output += QString::fromLocal8Bit(m_process.readAllStandardOutput());
        return m_output.split(QLatin1Char('\n')).contains(line);
    };
    (void)QTest::qWaitFor([&] { return seen() || m_process.state() == QProcess::NotRunning; },
                          timeoutMs);
    return seen();
}

int ControlHost::count(const QString& line) {
    m_output += QString::fromLocal8Bit(m_process.readAllStandardOutput());
    return int(m_output.split(QLatin1Char('\n')).count(line));
}

void ControlHost::signal(int number) {
    if (running())
        ::kill(pid_t(m_process.processId()), number);
}

bool ControlHost::waitForEnd(int timeoutMs) {
    (void)QTest::qWaitFor([&] { return !running(); }, timeoutMs);
    m_output += QString::fromLocal8Bit(m_process.readAllStandardOutput());
    return !running();
}

// ---- the steps ---------------------------------------------------------------------------

DesktopSteps::DesktopSteps(Desktop& desktop) : m_desktop(desktop) {}

DesktopSteps::~DesktopSteps() = default;

void DesktopSteps::initTestCase() {
    QVERIFY(m_work.isValid());
    QVERIFY(m_pictures.isValid());
    // The desktop may run as a user of its own: it must be able to read the user's pictures.
    QFile::setPermissions(m_pictures.path(), QFile::ReadOwner | QFile::WriteOwner |
                                                 QFile::ExeOwner | QFile::ReadOther |
                                                 QFile::ExeOther | QFile::ReadGroup |
                                                 QFile::ExeGroup);
    m_usersPicture = m_pictures.filePath(QStringLiteral("users.png"));
    m_usersNewPicture = m_pictures.filePath(QStringLiteral("users-new.png"));
    QVERIFY(writeSolidPicture(m_usersPicture, usersColour));
    QVERIFY(writeSolidPicture(m_usersNewPicture, usersNewColour));

    QVERIFY(m_http.listen());
    m_ours = firstColour;
    m_http.setRoute(kPicturePath,
                    HttpRoute::bytes(solidPng(m_ours), "image/png").withEtag("\"0\""));

    m_processes = std::make_unique<ProcessSet>(m_work.filePath(QStringLiteral("logs")));
    QString error;
    QVERIFY2(m_desktop.start(*m_processes, m_work.path(), &error), qPrintable(error));
    QVERIFY2(m_desktop.setUsersWallpaper(m_usersPicture, &error), qPrintable(error));
    QTRY_VERIFY2_WITH_TIMEOUT(screenShows(m_desktop.grabScreen(), usersColour),
                              qPrintable(describeScreen(m_desktop.grabScreen())), kShowLimitMs);
    m_started = true;
}

void DesktopSteps::cleanupTestCase() {
    m_host.reset();
    if (m_processes) {
        m_desktop.stop(*m_processes);
        m_processes->stopAll();
    }
    m_http.close();
    if (!m_started || qEnvironmentVariableIsSet("ONDRELLE_KEEP_LOGS")) {
        m_work.setAutoRemove(false);
        qWarning("logs in %s", qPrintable(m_work.path()));
    }
}

void DesktopSteps::cleanup() {
    if (!QTest::currentTestFailed())
        return;
    // What was on screen and what the host said, kept with the desktop's logs.
    const QString shot =
        m_work.filePath(QString::fromLatin1(QTest::currentTestFunction()) + QStringLiteral(".png"));
    m_desktop.grabScreen().save(shot);
    m_work.setAutoRemove(false);
    qWarning("screen: %s; logs in %s", qPrintable(shot), qPrintable(m_work.path()));
    if (m_host)
        qWarning("host output:\n%s", qPrintable(m_host->output()));
}

bool DesktopSteps::startHostShowingOurs(QString* error) {
    m_host = std::make_unique<ControlHost>();
    if (!m_host->start(m_desktop, m_http.url(kPicturePath).toString(), error))
        return false;
    if (!m_host->waitForLine(QStringLiteral("status DownloadComplete"))) {
        *error = QStringLiteral("the host did not complete its download: ") + m_host->output();
        return false;
    }
    return true;
}

bool DesktopSteps::endHost(QString* error) {
    if (!m_host->waitForLine(QStringLiteral("restored"))) {
        *error = QStringLiteral("the host did not restore: ") + m_host->output();
        return false;
    }
    if (!m_host->waitForEnd()) {
        *error = QStringLiteral("the host did not end after its restore");
        return false;
    }
    m_host.reset();
    return true;
}

void DesktopSteps::serveTheOtherPicture() {
    m_ours = m_ours == firstColour ? secondColour : firstColour;
    m_http.setRoute(
        kPicturePath,
        HttpRoute::bytes(solidPng(m_ours), "image/png").withEtag(QByteArray::number(++m_version)));
}

void DesktopSteps::fetchedPictureShows() {
    QString error;
    QVERIFY2(startHostShowingOurs(&error), qPrintable(error));
    QTRY_VERIFY2_WITH_TIMEOUT(screenShows(m_desktop.grabScreen(), m_ours),
                              qPrintable(describeScreen(m_desktop.grabScreen())), kShowLimitMs);
}

void DesktopSteps::newPictureBehindTheSameAddressShowsOnRefresh() {
    QString error;
    if (!m_host)
        QVERIFY2(startHostShowingOurs(&error), qPrintable(error));
    serveTheOtherPicture();
    const int completed = m_host->count(QStringLiteral("status DownloadComplete"));
    m_host->send("refresh");
    QTRY_VERIFY2_WITH_TIMEOUT(screenShows(m_desktop.grabScreen(), m_ours),
                              qPrintable(describeScreen(m_desktop.grabScreen())), kShowLimitMs);
    QTRY_VERIFY(m_host->count(QStringLiteral("status DownloadComplete")) > completed);
}

void DesktopSteps::endingGivesTheUsersWallpaperBack_data() {
    QTest::addColumn<bool>("bySignal");
    QTest::newRow("Exit") << false;
    QTest::newRow("SIGTERM") << true;
}

void DesktopSteps::endingGivesTheUsersWallpaperBack() {
    QFETCH(bool, bySignal);
    QString error;
    if (!m_host)
        QVERIFY2(startHostShowingOurs(&error), qPrintable(error));
    QTRY_VERIFY2_WITH_TIMEOUT(screenShows(m_desktop.grabScreen(), m_ours),
                              qPrintable(describeScreen(m_desktop.grabScreen())), kShowLimitMs);
    if (bySignal)
        m_host->signal(SIGTERM);
    else
        m_host->send("exit");
    QVERIFY2(endHost(&error), qPrintable(error));
    QTRY_VERIFY2_WITH_TIMEOUT(screenShows(m_desktop.grabScreen(), usersColour),
                              qPrintable(describeScreen(m_desktop.grabScreen())), kShowLimitMs);
    QCOMPARE(m_desktop.storedWallpaper(), m_usersPicture);
}

void DesktopSteps::killedHostsPictureGoesAtTheNextExit() {
    QString error;
    QVERIFY2(startHostShowingOurs(&error), qPrintable(error));
    QTRY_VERIFY2_WITH_TIMEOUT(screenShows(m_desktop.grabScreen(), m_ours),
                              qPrintable(describeScreen(m_desktop.grabScreen())), kShowLimitMs);
    m_host->signal(SIGKILL);
    QVERIFY(m_host->waitForEnd());
    // Another colour, so that the wait below sees the next start's picture, not the one the
    // killed host left on screen.
    serveTheOtherPicture();

    QVERIFY2(startHostShowingOurs(&error), qPrintable(error));
    QTRY_VERIFY2_WITH_TIMEOUT(screenShows(m_desktop.grabScreen(), m_ours),
                              qPrintable(describeScreen(m_desktop.grabScreen())), kShowLimitMs);
    m_host->send("exit");
    QVERIFY2(endHost(&error), qPrintable(error));
    QTRY_VERIFY2_WITH_TIMEOUT(screenShows(m_desktop.grabScreen(), usersColour),
                              qPrintable(describeScreen(m_desktop.grabScreen())), kShowLimitMs);
    QCOMPARE(m_desktop.storedWallpaper(), m_usersPicture);
}

void DesktopSteps::usersChoiceWhileRunningStays() {
    QString error;
    QVERIFY2(startHostShowingOurs(&error), qPrintable(error));
    QTRY_VERIFY2_WITH_TIMEOUT(screenShows(m_desktop.grabScreen(), m_ours),
                              qPrintable(describeScreen(m_desktop.grabScreen())), kShowLimitMs);
    QVERIFY2(m_desktop.setUsersWallpaper(m_usersNewPicture, &error), qPrintable(error));
    QTRY_VERIFY2_WITH_TIMEOUT(screenShows(m_desktop.grabScreen(), usersNewColour),
                              qPrintable(describeScreen(m_desktop.grabScreen())), kShowLimitMs);
    m_host->send("exit");
    QVERIFY2(endHost(&error), qPrintable(error));
    QCOMPARE(m_desktop.storedWallpaper(), m_usersNewPicture);
    QVERIFY2(screenShows(m_desktop.grabScreen(), usersNewColour),
             qPrintable(describeScreen(m_desktop.grabScreen())));
}

int runDesktopSteps(Desktop& desktop, int argc, char** argv) {
    DesktopSteps steps(desktop);
    return QTest::qExec(&steps, argc, argv);
}

} // namespace testsupport
