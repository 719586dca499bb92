#include "tests/support/desktops/DesktopSteps.h"

#include "tests/support/xvfb/XvfbServer.h"

#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <csignal>
#include <vector>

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

// The program's tray lamps, as the icon shows the lit one, and how near a scaled, smoothed icon's
// pixels stay to them.
const QColor lampRed(0xFF, 0x20, 0x20);
const QColor lampAmber(0xFF, 0xB0, 0x00);
const QColor lampGreen(0x20, 0xF0, 0x40);
constexpr int kLampTolerance = 40;
constexpr int kLampPixels = 3;
// The picture the program loads in the tray step (no lamp's colour), and how long its download
// takes: long enough for several looks at the screen while the red lamp is lit, even on desktops
// whose screenshots are slow.
const QColor programsColour(90, 70, 150);
constexpr int kSlowDownloadMs = 6000;
const QString kSlowPath = QStringLiteral("/slow.jpg");
const QString kSidePath = QStringLiteral("/side.png");
// How long the screen stays the same before it counts as drawn.
constexpr int kSettledMs = 3000;

QByteArray noisyJpeg(const QColor& colour) {
    QImage picture(1280, 960, QImage::Format_RGB32);
    picture.fill(colour);
    // Faint noise keeps the file large enough for a slow download to take its time, and the
    // picture near enough to one colour for screenShows.
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            if ((x * 7 + y * 13) % 5 == 0)
                picture.setPixel(x, y, colour.darker(100 + (x ^ y) % 12).rgb());
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "JPEG", 92);
    return bytes;
}

bool near(QRgb actual, const QColor& expected, int tolerance) {
    return qAbs(qRed(actual) - expected.red()) <= tolerance &&
           qAbs(qGreen(actual) - expected.green()) <= tolerance &&
           qAbs(qBlue(actual) - expected.blue()) <= tolerance;
}

// What the tray shows of the program: the lit lamp ("red", "amber", "green"; "" when no icon or
// not exactly one lit lamp) and where it is. Only pixels that changed since `before` (the tray
// without the program) count, so a lamp-coloured part of the desktop's own panel does not.
struct TrayLook {
    QString lamp;
    QRect where;
};

TrayLook lookAtTray(const QImage& screen, const QImage& before, const QRect& area) {
    TrayLook look;
    if (screen.isNull() || before.size() != screen.size())
        return look;
    const QRect inside = area.intersected(screen.rect());
    for (const auto& [name, colour] : {std::pair{"red", lampRed}, std::pair{"amber", lampAmber},
                                       std::pair{"green", lampGreen}}) {
        int count = 0;
        QRect where;
        for (int y = inside.top(); y <= inside.bottom(); ++y) {
            for (int x = inside.left(); x <= inside.right(); ++x) {
                const QRgb pixel = screen.pixel(x, y);
                if (near(pixel, colour, kLampTolerance) &&
                    !near(before.pixel(x, y), colour, kLampTolerance)) {
                    ++count;
                    where |= QRect(x, y, 1, 1);
                }
            }
        }
        if (count < kLampPixels)
            continue;
        if (!look.lamp.isEmpty())
            return {};
        look.lamp = QLatin1String(name);
        look.where = where;
    }
    return look;
}

// The largest connected part of `screen` that differs from `before`, outside `ignored`: its
// bounding box and how many pixels it holds. A menu is one block of changed pixels; the pointer
// that moved to the icon and left its old place, or a tool tip, are blocks of their own.
QRect changedRegion(const QImage& screen, const QImage& before, const QRect& ignored,
                    int* changed) {
    *changed = 0;
    if (screen.isNull() || before.size() != screen.size())
        return {};
    const int w = screen.width();
    const int h = screen.height();
    std::vector<char> differs(size_t(w) * size_t(h), 0);
    for (int y = 0; y < h; ++y) {
        const auto* now = reinterpret_cast<const QRgb*>(screen.constScanLine(y));
        const auto* was = reinterpret_cast<const QRgb*>(before.constScanLine(y));
        for (int x = 0; x < w; ++x)
            differs[size_t(y) * size_t(w) + size_t(x)] =
                !ignored.contains(x, y) && !near(now[x], QColor(was[x]), 24);
    }
    QRect largest;
    std::vector<int> stack;
    for (int start = 0; start < w * h; ++start) {
        if (!differs[size_t(start)])
            continue;
        // One block: every changed pixel reachable through changed neighbours.
        QRect box;
        int count = 0;
        differs[size_t(start)] = 0;
        stack.push_back(start);
        while (!stack.empty()) {
            const int at = stack.back();
            stack.pop_back();
            const int x = at % w;
            const int y = at / w;
            ++count;
            box |= QRect(x, y, 1, 1);
            for (int dy = -1; dy <= 1; ++dy) {
                for (int dx = -1; dx <= 1; ++dx) {
                    const int nx = x + dx;
                    const int ny = y + dy;
                    if (nx < 0 || ny < 0 || nx >= w || ny >= h)
                        continue;
                    const size_t next = size_t(ny) * size_t(w) + size_t(nx);
                    if (differs[next]) {
                        differs[next] = 0;
                        stack.push_back(int(next));
                    }
                }
            }
        }
        if (count > *changed) {
            *changed = count;
            largest = box;
        }
    }
    return largest;
}

// A menu of a few items: taller and wider than a tool tip, a good part of its box filled, and
// far smaller than the screen (a window that the desktop lays out as a tiled or maximised one is
// no pop-up menu).
bool looksLikeAMenu(const QRect& region, int changed, const QSize& screen) {
    return region.width() >= 60 && region.height() >= 60 && region.width() <= screen.width() / 2 &&
           region.height() <= screen.height() / 2 &&
           changed >= region.width() * region.height() / 3;
}

QString sequence(const QStringList& seen) {
    return seen.isEmpty() ? QStringLiteral("nothing") : seen.join(QStringLiteral(", "));
}

} // namespace

bool xClick(ProcessSet& processes, const QProcessEnvironment& env, const QPoint& at, int button,
            QString* error) {
    if (toolPath(QStringLiteral("xdotool")).isEmpty()) {
        *error = installLine(QStringLiteral("xdotool"));
        return false;
    }
    QString output;
    if (!processes.run(QStringLiteral("xdotool"),
                       {QStringLiteral("mousemove"), QString::number(at.x()),
                        QString::number(at.y()), QStringLiteral("click"), QString::number(button)},
                       env, &output)) {
        *error = QStringLiteral("xdotool could not click: ") + output;
        return false;
    }
    return true;
}

bool xPressKey(ProcessSet& processes, const QProcessEnvironment& env, const QString& key,
               QString* error) {
    if (toolPath(QStringLiteral("xdotool")).isEmpty()) {
        *error = installLine(QStringLiteral("xdotool"));
        return false;
    }
    QString output;
    if (!processes.run(QStringLiteral("xdotool"), {QStringLiteral("key"), key}, env, &output)) {
        *error = QStringLiteral("xdotool could not press %1: %2").arg(key, output);
        return false;
    }
    return true;
}

bool turnOnDummyOutputs(ProcessSet& processes, const QProcessEnvironment& env,
                        const QList<DummyOutput>& outputs, QSize screen, QString* said) {
    QStringList arguments;
    if (!screen.isEmpty())
        arguments << QStringLiteral("--fb")
                  << QStringLiteral("%1x%2").arg(screen.width()).arg(screen.height());
    for (const DummyOutput& output : outputs) {
        const int w = output.rect.width();
        const int h = output.rect.height();
        const QString mode = QStringLiteral("ondrelle-%1x%2").arg(w).arg(h);
        // Timings any dummy output takes: only the sizes matter. A mode made or added before
        // stays, and xrandr refuses to make it again, which does no harm.
        processes.run(QStringLiteral("xrandr"),
                      {QStringLiteral("--newmode"), mode, QStringLiteral("20"), QString::number(w),
                       QString::number(w + 16), QString::number(w + 26), QString::number(w + 40),
                       QString::number(h), QString::number(h + 2), QString::number(h + 4),
                       QString::number(h + 12)},
                      env);
        processes.run(QStringLiteral("xrandr"), {QStringLiteral("--addmode"), output.name, mode},
                      env);
        arguments << QStringLiteral("--output") << output.name << QStringLiteral("--mode") << mode
                  << QStringLiteral("--pos")
                  << QStringLiteral("%1x%2").arg(output.rect.x()).arg(output.rect.y());
    }
    said->clear();
    // The dummy driver reports an output connected once the outputs are asked for again, as a
    // real monitor is on a new probe; GTK passes over outputs that are not, and Qt adds a screen
    // only for one that is.
    return processes.run(QStringLiteral("xrandr"), arguments, env, said) &&
           processes.run(QStringLiteral("xrandr"), {QStringLiteral("--query")}, env, said);
}

bool writeSolidPicture(const QString& path, const QColor& colour, QSize size) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    if (!image.save(path, "PNG"))
        return false;
    return QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup |
                                           QFile::ReadOther);
}

QByteArray solidPng(const QColor& colour) {
    QImage image(320, 200, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

QList<QPoint> screenProbes(const QSize& size) {
    return probes(size);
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

bool ControlHost::start(Desktop& desktop, const QString& url, QString* error,
                        const QString& platform) {
    // The host finds its libraries in ../bin beside itself, in the copy as in the build tree.
    const QFileInfo built(QStringLiteral(ONDRELLE_DESKTOP_HOST));
    const QString builtLibraries = built.dir().filePath(QStringLiteral("../bin"));
    QDir copy(m_copy.path());
    if (!m_copy.isValid() || !copy.mkpath(QStringLiteral("host")) ||
        !copy.mkpath(QStringLiteral("bin"))) {
        *error = QStringLiteral("no folder for the host's copy");
        return false;
    }
    const QString host = copy.filePath(QStringLiteral("host/") + built.fileName());
    bool copied = QFile::copy(built.filePath(), host);
    for (const char* library : {"Ondrelle.ocx", "libondrelle-platform.so"})
        copied =
            copied && QFile::copy(builtLibraries + QLatin1Char('/') + QLatin1String(library),
                                  copy.filePath(QStringLiteral("bin/")) + QLatin1String(library));
    if (!copied || !desktop.handToUser(m_copy.path())) {
        *error = QStringLiteral("cannot copy the host from %1 for the desktop's user")
                     .arg(built.filePath());
        return false;
    }
    QStringList command = desktop.clientPrefix();
    command << host << url;
    QProcessEnvironment env = desktop.clientEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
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
    m_program.reset();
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
    if (m_program)
        qWarning("program output:\n%s", qPrintable(m_program->output()));
}

void DesktopSteps::keepScreen(const QImage& screen, const QString& name) {
    // Kept with the logs (ONDRELLE_KEEP_LOGS), to see what the desktop drew.
    screen.save(m_work.filePath(name + QStringLiteral(".png")));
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

void DesktopSteps::programsTrayIconShowsItsLampsAndMenu() {
    // The tray as the desktop draws it before the program runs: what changes from here on in the
    // tray's area is the program's icon.
    const QRect area = m_desktop.trayArea();
    const QImage bare = m_desktop.grabScreen();
    QVERIFY2(!bare.isNull(), qPrintable(describeScreen(bare)));
    keepScreen(bare, QStringLiteral("tray-before"));
    const QString usersNow = m_desktop.storedWallpaper();
    const QColor usersNowColour = usersNow == m_usersNewPicture ? usersNewColour : usersColour;

    const QByteArray slow = noisyJpeg(programsColour);
    m_http.setRoute(kSlowPath, HttpRoute::bytes(slow, "image/jpeg")
                                   .withSlowBody(int(slow.size() * 40 / kSlowDownloadMs) + 1, 40));
    QString error;
    QVERIFY2(startProgram("[RES1]\nFNAME=Slow\nURL=" + m_http.url(kSlowPath).toString().toUtf8() +
                              "\nUF=5\n[FirstRun]\nValue=No\n",
                          &error),
             qPrintable(error));

    // Docked in the desktop's own tray: red while the picture arrives, green once it is in.
    QStringList seen;
    TrayLook docked;
    QImage screen;
    const bool green = QTest::qWaitFor(
        [&] {
            screen = m_desktop.grabScreen();
            const TrayLook look = lookAtTray(screen, bare, area);
            if (look.lamp.isEmpty())
                return false;
            if (seen.isEmpty() || seen.last() != look.lamp)
                seen << look.lamp;
            docked = look;
            return look.lamp == QLatin1String("green") && seen.contains(QLatin1String("red"));
        },
        kSlowDownloadMs + 40000);
    keepScreen(screen, QStringLiteral("tray-docked"));
    const auto fetched = m_http.requests(kSlowPath);
    QVERIFY2(green, qPrintable(QStringLiteral("lamps seen in the tray: %1; %2 of %3 bytes sent; "
                                              "program output: %4")
                                   .arg(sequence(seen))
                                   .arg(fetched.isEmpty() ? 0 : fetched.last().bodyBytesSent)
                                   .arg(slow.size())
                                   .arg(m_program->output())));
    QCOMPARE(seen.first(), QStringLiteral("red"));

    // The desktop has finished drawing: the program's picture goes up around the time its lamp
    // turns green, and some desktops fade it in. What changes after the click is then the menu.
    // (QTest::qWaitFor, not QTRY_*: those count turns, not time, and a screenshot can take a
    // second.)
    QImage beforeMenu = m_desktop.grabScreen();
    QElapsedTimer unchanged;
    unchanged.start();
    int changed = 0;
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                     screen = m_desktop.grabScreen();
                     changedRegion(screen, beforeMenu, QRect(), &changed);
                     if (changed != 0 || screen.isNull())
                         unchanged.start();
                     beforeMenu = screen;
                     return unchanged.elapsed() >= kSettledMs;
                 },
                 kShowLimitMs),
             qPrintable(QStringLiteral("the screen does not settle: %1 pixels change between two "
                                       "looks")
                            .arg(changed)));

    // A right-click on the icon brings up the menu: the program's own, or the one the tray shows
    // for it from what the program exported.
    QVERIFY2(m_desktop.click(docked.where.center(), 3, &error), qPrintable(error));
    const QRect icon = docked.where.adjusted(-16, -16, 16, 16);
    QRect menu;
    const bool opened = QTest::qWaitFor(
        [&] {
            screen = m_desktop.grabScreen();
            menu = changedRegion(screen, beforeMenu, icon, &changed);
            return looksLikeAMenu(menu, changed, screen.size());
        },
        kShowLimitMs);
    keepScreen(screen, QStringLiteral("tray-menu"));
    QVERIFY2(opened, qPrintable(QStringLiteral("no menu: %1 pixels changed in (%2,%3 %4x%5)")
                                    .arg(changed)
                                    .arg(menu.x())
                                    .arg(menu.y())
                                    .arg(menu.width())
                                    .arg(menu.height())));

    // Its Exit item ends the program: the icon leaves the tray, the user's wallpaper is back.
    QVERIFY2(m_desktop.chooseMenuItem(QStringLiteral("&Exit"), menu, &error), qPrintable(error));
    QVERIFY2(m_program->waitForExit(kShowLimitMs),
             qPrintable(QStringLiteral("Exit from the menu did not end the program: ") +
                        m_program->output()));
    QCOMPARE(m_program->process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_program->process().exitCode(), 0);
    QVERIFY2(QTest::qWaitFor(
                 [&] { return lookAtTray(m_desktop.grabScreen(), bare, area).lamp.isEmpty(); },
                 kShowLimitMs),
             "the icon stayed in the tray");
    QVERIFY2(QTest::qWaitFor(
                 [&] { return screenShows(screen = m_desktop.grabScreen(), usersNowColour); },
                 kShowLimitMs),
             qPrintable(describeScreen(screen)));
    QCOMPARE(m_desktop.storedWallpaper(), usersNow);
    m_program.reset();
}

bool DesktopSteps::startProgram(const QByteArray& settings, QString* error,
                                const QString& dataHome) {
    m_program = std::make_unique<ProgramRun>();
    if (!m_program->copyProgram(error))
        return false;
    m_program->writeSettings(settings);
    if (!m_desktop.handToUser(m_program->applicationDirectory())) {
        *error = QStringLiteral("cannot give the program's folder to the desktop's user");
        return false;
    }
    QProcessEnvironment env = m_desktop.clientEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), m_desktop.programPlatform());
    if (!dataHome.isEmpty()) {
        if (!QDir().mkpath(dataHome) || !m_desktop.handToUser(dataHome)) {
            *error = QStringLiteral("cannot give %1 to the desktop's user").arg(dataHome);
            return false;
        }
        env.insert(QStringLiteral("XDG_DATA_HOME"), dataHome);
    }
    if (!m_program->registerControl(env, m_desktop.clientPrefix(), error))
        return false;
    if (!m_program->start(env, m_desktop.clientPrefix())) {
        *error = QStringLiteral("the program did not start");
        return false;
    }
    return true;
}

// Two monitors of different sizes, one portrait, the second with a catalogue entry of its own:
// each shows its own picture, also after the monitor was unplugged and plugged in again, and the
// end of the program (SIGTERM, after a run that was killed) gives both the user's back.
void DesktopSteps::eachMonitorShowsItsOwnPicture() {
    QList<Desktop::TestMonitor> monitors;
    QString error;
    if (!m_desktop.showTwoMonitors(&monitors, &error))
        QSKIP(qPrintable(error));
    QCOMPARE(monitors.size(), 2);
    const QString usersNow = m_desktop.storedWallpaper();
    const QColor usersNowColour = usersNow == m_usersNewPicture ? usersNewColour : usersColour;
    const QColor sideColour(0xd0, 0x40, 0xc0);
    m_http.setRoute(kSidePath, HttpRoute::bytes(solidPng(sideColour), "image/png"));
    // The program's drive, and so the pictures it hands the desktop (the GNOME family's composed
    // one among them), in a folder whose name has a space and a letter past ASCII.
    const QString dataHome = m_pictures.filePath(QStringLiteral("données du programme"));
    const QByteArray settings =
        "[RES1]\nFNAME=Main\nURL=" + m_http.url(kPicturePath).toString().toUtf8() +
        "\nUF=5\n[RES2]\nFNAME=Side\nURL=" + m_http.url(kSidePath).toString().toUtf8() +
        "\nUF=5\n[LastUsed]\nLastUsed=Main\n[FirstRun]\nValue=No\n"
        "[Monitors]\n" +
        monitors[1].key.toUtf8() + "=Side\n";
    QVERIFY2(startProgram(settings, &error, dataHome), qPrintable(error));

    const auto shows = [&](const QColor& first, const QColor& second) {
        QImage screen;
        const bool shown = QTest::qWaitFor(
            [&] {
                screen = m_desktop.grabScreen();
                return !screen.isNull() &&
                       xroot::sameColour(screen.pixel(monitors[0].rect.center()), first, 24) &&
                       xroot::sameColour(screen.pixel(monitors[1].rect.center()), second, 24);
            },
            kShowLimitMs);
        if (!shown)
            keepScreen(screen, QStringLiteral("monitors"));
        return shown;
    };
    QVERIFY2(shows(m_ours, sideColour),
             qPrintable(describeScreen(m_desktop.grabScreen()) + QStringLiteral("; program: ") +
                        m_program->output()));

    if (m_desktop.canUnplug()) {
        // Unplugged, the main picture covers what is left; plugged in again, the monitor gets its
        // own picture back, from what the program keeps (nothing is fetched again).
        const qsizetype sideRequests = m_http.requests(kSidePath).size();
        QVERIFY2(m_desktop.unplugSecondMonitor(&error), qPrintable(error));
        QImage screen;
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         screen = m_desktop.grabScreen();
                         // Where the unplugged monitor was, if still on the screen, the main
                         // monitor's picture now.
                         const QPoint gone = monitors[1].rect.center();
                         return !screen.isNull() &&
                                xroot::sameColour(screen.pixel(monitors[0].rect.center()), m_ours,
                                                  24) &&
                                (!screen.rect().contains(gone) ||
                                 xroot::sameColour(screen.pixel(gone), m_ours, 24));
                     },
                     kShowLimitMs),
                 qPrintable(describeScreen(screen)));
        QVERIFY2(m_desktop.plugSecondMonitorBack(&error), qPrintable(error));
        QVERIFY2(shows(m_ours, sideColour), qPrintable(describeScreen(m_desktop.grabScreen())));
        QCOMPARE(m_http.requests(kSidePath).size(), sideRequests);
    }
    // Killed, the program leaves its pictures up; the next run's exit gives the user's back.
    m_program->process().kill();
    QVERIFY(m_program->waitForExit(kShowLimitMs));
    // Another colour, so that the wait below sees the next run's pictures, not the killed one's.
    serveTheOtherPicture();
    QVERIFY2(startProgram(settings, &error, dataHome), qPrintable(error));
    QVERIFY2(shows(m_ours, sideColour), qPrintable(describeScreen(m_desktop.grabScreen())));
    m_program->terminate();
    QVERIFY(m_program->waitForExit(kShowLimitMs));
    QVERIFY2(shows(usersNowColour, usersNowColour),
             qPrintable(describeScreen(m_desktop.grabScreen())));
    QCOMPARE(m_desktop.storedWallpaper(), usersNow);
    m_program.reset();
}

int runDesktopSteps(Desktop& desktop, int argc, char** argv) {
    DesktopSteps steps(desktop);
    return QTest::qExec(&steps, argc, argv);
}

} // namespace testsupport
