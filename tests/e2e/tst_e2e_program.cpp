// The program end to end on a bare X11 desktop with an XEmbed tray (trayer): it docks its icon,
// puts the picture on the root, shows its lamps while downloading, answers clicks on the icon,
// stays a single instance, and gives the user's wallpaper back when it ends.

#include "tests/support/http/HttpTestServer.h"
#include "tests/support/program/ProgramRun.h"
#include "tests/support/session/XsmpSessionManager.h"
#include "tests/support/xvfb/XvfbServer.h"

#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QTest>

using namespace testsupport;
using ondrelle::testhttp::HttpRoute;
using ondrelle::testhttp::HttpTestServer;

namespace {

const QSize kScreen(640, 480);
const QColor kRed(0xFF, 0x20, 0x20);
const QColor kAmber(0xFF, 0xB0, 0x00);
const QColor kGreen(0x20, 0xF0, 0x40);
const QColor kPicture(200, 30, 160);
const QColor kUsersOwn(20, 60, 200);
constexpr int kWait = 20000;

QByteArray jpeg(const QColor& colour, QSize size) {
    QImage picture(size, QImage::Format_RGB32);
    picture.fill(colour);
    // Noise keeps the file large enough for a slow download to report progress several times.
    QPainter painter(&picture);
    for (int i = 0; i < size.width(); i += 4)
        painter.fillRect(i, (i * 37) % size.height(), 2, 2, colour.darker(110 + i % 7));
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "JPEG", 95);
    return bytes;
}

// The lamp the docked icon shows, as the only bright lamp in it: "red", "amber", "green" or "".
QString litLamp(const QString& display) {
    QRect where;
    if (dockedIcon(display, &where) == 0)
        return {};
    const QImage shown = xroot::rootWindowImage(display).copy(where);
    QString lit;
    for (const auto& [name, colour] :
         {std::pair{"red", kRed}, std::pair{"amber", kAmber}, std::pair{"green", kGreen}}) {
        if (xroot::countNear(shown, colour) < 4)
            continue;
        if (!lit.isEmpty())
            return {};
        lit = QLatin1String(name);
    }
    return lit;
}

bool rootShows(const QString& display, const QColor& colour) {
    const QImage root = xroot::rootWindowImage(display);
    return !root.isNull() &&
           xroot::sameColour(root.pixel(root.width() / 2, root.height() / 2), colour, 30);
}

// The temporary bitmap of the control, under whatever letter case it was written.
bool temporaryBitmapExists() {
    const QDir temp(qEnvironmentVariable("XDG_DATA_HOME") +
                    QStringLiteral("/ondrelle/drive_c/windows/temp"));
    for (const QString& name : temp.entryList(QDir::Files))
        if (name.compare(QLatin1String("~tmpimg.bmp"), Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

} // namespace

class TestE2eProgram : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() {
        QString error;
        QVERIFY2(m_x.start(kScreen, &error), qPrintable(error));
        QVERIFY2(m_trayer.start(m_x.displayName(), &error), qPrintable(error));
        QVERIFY(m_http.listen());
        m_http.setRoute(QStringLiteral("/picture.jpg"),
                        HttpRoute::bytes(jpeg(kPicture, QSize(800, 600)), "image/jpeg"));
        m_http.setRoute(QStringLiteral("/slow.jpg"),
                        HttpRoute::bytes(jpeg(kPicture, QSize(1600, 1200)), "image/jpeg")
                            .withSlowBody(4096, 40));
    }

    void init() {
        m_http.clearRequests();
        QVERIFY(xroot::setForeignWallpaper(m_x.displayName(), kUsersOwn) != 0);
        QString error;
        m_program = std::make_unique<ProgramRun>();
        QVERIFY2(m_program->prepare(&error), qPrintable(error));
    }

    void cleanup() { m_program.reset(); }

    // Start: the icon docks with the green lamp and the root shows the picture. Exit from the tray
    // menu, or SIGTERM: the icon goes, the user's wallpaper is back, LastUsed and FirstRun are
    // written and the temporary bitmap is gone.
    void startAndExit_data() {
        QTest::addColumn<bool>("fromMenu");
        QTest::newRow("Exit from the tray menu") << true;
        QTest::newRow("SIGTERM") << false;
    }
    void startAndExit() {
        QFETCH(bool, fromMenu);
        const QString display = m_x.displayName();
        startWith("/picture.jpg");
        QVERIFY2(QTest::qWaitFor([&] { return rootShows(display, kPicture); }, kWait),
                 qPrintable(m_program->output()));
        QTRY_COMPARE_WITH_TIMEOUT(litLamp(display), QStringLiteral("green"), kWait);
        QVERIFY(temporaryBitmapExists());

        if (fromMenu) {
            QVERIFY(openTrayMenu());
            QVERIFY(xdotool(display, {QStringLiteral("key"), QStringLiteral("e")}));
        } else {
            m_program->terminate();
        }
        verifyExitSteps();
    }

    // SIGTERM while the first-run notice is up, before the main event loop runs: the exit steps
    // run and the program ends, without waiting for the notice's OK.
    void sigtermDuringTheFirstRunNotice() {
        const QString display = m_x.displayName();
        m_program->writeSettings("[RES1]\nFNAME=Picture\nURL=" + pictureUrl("/picture.jpg") +
                                 "\nUF=5\n");
        QVERIFY(m_program->start(display));
        // The configuration window and the notice over it (they cover the middle of the root).
        QTRY_VERIFY_WITH_TIMEOUT(programWindows(display, true).size() >= 2, kWait);
        m_program->terminate();
        QVERIFY2(m_program->waitForExit(kWait), qPrintable(m_program->output()));
        QCOMPARE(m_program->process().exitCode(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(rootShows(display, kUsersOwn), kWait);
        QCOMPARE(m_program->settings(),
                 QByteArray("[RES1]\nFNAME=Picture\nURL=" + pictureUrl("/picture.jpg") +
                            "\nUF=5\n[LastUsed]\nLastUsed=Picture\n[FirstRun]\nValue=No\n"));
        QVERIFY(!temporaryBitmapExists());
    }

    // Under a session manager: a checkpoint (the desktop saving its session) leaves the program
    // running and its settings alone; a logout (save with shutdown, then die) runs the exit steps.
    void sessionCheckpointThenLogout() {
        const QString display = m_x.displayName();
        XsmpSessionManager manager;
        QString error;
        QVERIFY2(manager.start(&error), qPrintable(error));
        startWith("/picture.jpg", {QStringLiteral("SESSION_MANAGER=") + manager.address()});
        QVERIFY2(QTest::qWaitFor([&] { return rootShows(display, kPicture); }, kWait),
                 qPrintable(m_program->output()));
        QTRY_COMPARE_WITH_TIMEOUT(manager.registeredClients(), 1, kWait);
        // The first save that a session manager asks of a new client.
        QTRY_COMPARE_WITH_TIMEOUT(manager.savesDone(), 1, kWait);
        const QByteArray started = m_program->settings();

        manager.saveYourself(false);
        QTRY_COMPARE_WITH_TIMEOUT(manager.savesDone(), 2, kWait);
        QVERIFY(m_program->running());
        QCOMPARE(manager.closedClients(), 0);
        QVERIFY(rootShows(display, kPicture));
        QCOMPARE(m_program->settings(), started);
        QTRY_COMPARE_WITH_TIMEOUT(litLamp(display), QStringLiteral("green"), kWait);

        manager.saveYourself(true);
        QTRY_COMPARE_WITH_TIMEOUT(manager.savesDone(), 3, kWait);
        manager.die();
        verifyExitSteps();
    }

    // While a slow download runs the docked icon shows the red lamp, then the green one.
    void lampsFollowASlowDownload() {
        const QString display = m_x.displayName();
        startWith("/slow.jpg");
        QStringList seen;
        const bool done = QTest::qWaitFor(
            [&] {
                const QString lamp = litLamp(display);
                if (!lamp.isEmpty() && (seen.isEmpty() || seen.last() != lamp))
                    seen << lamp;
                return lamp == QLatin1String("green") && seen.contains(QLatin1String("red"));
            },
            60000);
        QVERIFY2(done, qPrintable(seen.join(QLatin1Char(' '))));
        QCOMPARE(seen.first(), QStringLiteral("red"));
        QVERIFY(rootShows(display, kPicture));
    }

    // A double-click on the icon shows the window; Force Reload in the menu fetches again.
    void trayClicks() {
        const QString display = m_x.displayName();
        startWith("/picture.jpg");
        QTRY_COMPARE_WITH_TIMEOUT(litLamp(display), QStringLiteral("green"), kWait);
        QVERIFY(!windowShown(display, QStringLiteral("Ondrelle Configuration")));
        QRect icon;
        QVERIFY(dockedIcon(display, &icon) != 0);
        QVERIFY(xdotool(display,
                        {QStringLiteral("mousemove"), QString::number(icon.center().x()),
                         QString::number(icon.center().y()), QStringLiteral("click"),
                         QStringLiteral("--repeat"), QStringLiteral("2"), QStringLiteral("--delay"),
                         QStringLiteral("80"), QStringLiteral("1")}));
        QTRY_VERIFY_WITH_TIMEOUT(windowShown(display, QStringLiteral("Ondrelle Configuration")),
                                 kWait);

        const qsizetype fetched = m_http.requests(QStringLiteral("/picture.jpg")).size();
        QVERIFY(openTrayMenu());
        QVERIFY(xdotool(display, {QStringLiteral("key"), QStringLiteral("f")}));
        QTRY_VERIFY_WITH_TIMEOUT(m_http.requests(QStringLiteral("/picture.jpg")).size() > fetched,
                                 kWait);
    }

    // A second launch ends at once and the running program shows its window.
    void secondLaunchShowsTheFirst() {
        const QString display = m_x.displayName();
        startWith("/picture.jpg");
        QTRY_VERIFY_WITH_TIMEOUT(dockedIcon(display) != 0, kWait);
        QVERIFY(!windowShown(display, QStringLiteral("Ondrelle Configuration")));
        QCOMPARE(m_program->launchAgain(display), 0);
        QTRY_VERIFY_WITH_TIMEOUT(windowShown(display, QStringLiteral("Ondrelle Configuration")),
                                 kWait);
        QVERIFY(m_program->running());
        QCOMPARE(programWindows(display).isEmpty(), false);
    }

private:
    QByteArray pictureUrl(const char* path) const {
        return m_http.url(QLatin1String(path)).toString().toUtf8();
    }

    // The exit steps as seen from outside, once the program was asked to end: it ends with code 0,
    // the icon goes, the user's wallpaper is back, LastUsed and FirstRun are written and the
    // temporary bitmap is gone.
    void verifyExitSteps() {
        const QString display = m_x.displayName();
        QVERIFY2(m_program->waitForExit(kWait), qPrintable(m_program->output()));
        QCOMPARE(m_program->process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(m_program->process().exitCode(), 0);
        QCOMPARE(dockedIcon(display), 0ul);
        QTRY_VERIFY_WITH_TIMEOUT(rootShows(display, kUsersOwn), kWait);
        QCOMPARE(m_program->settings(),
                 QByteArray("[RES1]\nFNAME=Picture\nURL=" + pictureUrl("/picture.jpg") +
                            "\nUF=5\n[FirstRun]\nValue=No\n[LastUsed]\nLastUsed=Picture\n"));
        QVERIFY(!temporaryBitmapExists());
    }

    void startWith(const char* path, const QStringList& environment = {}) {
        m_program->writeSettings("[RES1]\nFNAME=Picture\nURL=" + pictureUrl(path) +
                                 "\nUF=5\n[FirstRun]\nValue=No\n");
        QVERIFY(m_program->start(m_x.displayName(), environment));
    }

    // Right-clicks the docked icon and waits for the menu to be up.
    bool openTrayMenu() {
        const QString display = m_x.displayName();
        QRect icon;
        if (dockedIcon(display, &icon) == 0)
            return false;
        const qsizetype before = programWindows(display, true).size();
        if (!xdotool(display, {QStringLiteral("mousemove"), QString::number(icon.center().x()),
                               QString::number(icon.center().y()), QStringLiteral("click"),
                               QStringLiteral("3")}))
            return false;
        return QTest::qWaitFor([&] { return programWindows(display, true).size() > before; },
                               kWait);
    }

    XvfbServer m_x;
    TrayerHost m_trayer;
    HttpTestServer m_http;
    std::unique_ptr<ProgramRun> m_program;
};

QTEST_MAIN(TestE2eProgram)
#include "tst_e2e_program.moc"
