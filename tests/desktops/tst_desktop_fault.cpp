// The restore on a desktop where the user's wallpaper is not what the common steps set up: a
// sway configuration with no background at all, sway with two outputs and the user's picture on
// the first only (its path holding blanks and letters beyond ASCII), and a bare X11 root whose
// background an image viewer set (_XSETROOT_ID, no _XROOTPMAP_ID), or ImageMagick's
// `display -window root` or `xsetroot -solid` (the root's background alone, in no pixmap that
// outlives them). After a normal exit, and after a run killed with its picture up followed by the
// next run's exit, the screen shows what it showed before ours.

#include "tests/support/desktops/Desktops.h"

#include <QDir>
#include <QGuiApplication>
#include <QTest>

#include <csignal>

namespace testsupport {

namespace {

const QColor usersColour(0, 190, 0);
const QColor firstColour(210, 0, 0);
const QColor secondColour(0, 0, 210);
constexpr int kShowLimitMs = 20000;
const QString kPicturePath = QStringLiteral("/picture.png");

bool near(QRgb actual, QRgb expected) {
    return qAbs(qRed(actual) - qRed(expected)) <= 20 &&
           qAbs(qGreen(actual) - qGreen(expected)) <= 20 &&
           qAbs(qBlue(actual) - qBlue(expected)) <= 20;
}

} // namespace

class FaultSteps : public QObject {
    Q_OBJECT
public:
    explicit FaultSteps(Desktop& desktop) : m_desktop(desktop) {}

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(m_work.isValid());
        QVERIFY(m_pictures.isValid());
        QFile::setPermissions(m_pictures.path(), QFile::ReadOwner | QFile::WriteOwner |
                                                     QFile::ExeOwner | QFile::ReadOther |
                                                     QFile::ExeOther);
        QVERIFY(m_http.listen());
        serve(firstColour);
        m_processes = std::make_unique<ProcessSet>(m_work.filePath(QStringLiteral("logs")));
        QString error;
        QVERIFY2(m_desktop.start(*m_processes, m_work.path(), &error), qPrintable(error));
        // sway without a background has nothing of the user's to set: it draws its own.
        if (m_desktop.name() != QLatin1String("sway-without-bg")) {
            const QString users = usersPicture();
            QVERIFY(writeSolidPicture(users, usersColour));
            QVERIFY2(m_desktop.setUsersWallpaper(users, &error), qPrintable(error));
            QTRY_VERIFY2_WITH_TIMEOUT(showsUsersPicture(m_desktop.grabScreen()),
                                      qPrintable(describeScreen(m_desktop.grabScreen())),
                                      kShowLimitMs);
        }
        m_before = m_desktop.grabScreen();
        QVERIFY2(!m_before.isNull(), "the screen cannot be read");
        QVERIFY2(!screenShows(m_before, firstColour) && !screenShows(m_before, secondColour),
                 qPrintable(describeScreen(m_before)));
    }

    void cleanupTestCase() {
        m_host.reset();
        if (m_processes) {
            m_desktop.stop(*m_processes);
            m_processes->stopAll();
        }
        m_http.close();
    }

    void cleanup() {
        if (!QTest::currentTestFailed())
            return;
        m_desktop.grabScreen().save(m_work.filePath(QStringLiteral("failed.png")));
        m_work.setAutoRemove(false);
        qWarning("screen and logs in %s", qPrintable(m_work.path()));
        if (m_host)
            qWarning("host output:\n%s", qPrintable(m_host->output()));
    }

    void exitGivesBackWhatWasShown() {
        QVERIFY(startHostShowing(firstColour));
        m_host->send("exit");
        QVERIFY(endHost());
        QVERIFY2(QTest::qWaitFor([&] { return showsWhatWasBefore(); }, kShowLimitMs),
                 qPrintable(describeScreen(m_desktop.grabScreen())));
    }

    void killedRunsPictureGoesAtTheNextExit() {
        QVERIFY(startHostShowing(firstColour));
        m_host->signal(SIGKILL);
        QVERIFY(m_host->waitForEnd());
        QVERIFY(screenShows(m_desktop.grabScreen(), firstColour));
        QVERIFY(startHostShowing(secondColour));
        m_host->send("exit");
        QVERIFY(endHost());
        QVERIFY2(QTest::qWaitFor([&] { return showsWhatWasBefore(); }, kShowLimitMs),
                 qPrintable(describeScreen(m_desktop.grabScreen())));
    }

private:
    bool onSway() const { return m_desktop.name().startsWith(QLatin1String("sway")); }

    QString usersPicture() {
        if (!onSway())
            return m_pictures.filePath(QStringLiteral("users.png"));
        // sway reads a background's path as a word of its own commands and then as a shell word.
        const QString folder = m_pictures.filePath(QStringLiteral("Fondos de pantalla"));
        QDir().mkpath(folder);
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                          QFile::ReadOther | QFile::ExeOther);
        return folder + QStringLiteral("/playa  del año.png");
    }

    // With two outputs, the user's picture is on the left one only, and the right one shows
    // something else.
    bool showsUsersPicture(const QImage& screen) const {
        if (m_desktop.name() != QLatin1String("sway-one-output"))
            return screenShows(screen, usersColour);
        const QPoint left(screen.width() / 4, screen.height() / 2);
        const QPoint right(3 * screen.width() / 4, screen.height() / 2);
        return !screen.isNull() && near(screen.pixel(left), usersColour.rgb()) &&
               !near(screen.pixel(right), usersColour.rgb());
    }

    void serve(const QColor& colour) {
        m_http.setRoute(kPicturePath,
                        ondrelle::testhttp::HttpRoute::bytes(solidPng(colour), "image/png")
                            .withEtag(QByteArray::number(++m_version)));
    }

    bool startHostShowing(const QColor& colour) {
        serve(colour);
        m_host = std::make_unique<ControlHost>();
        QString error;
        if (!m_host->start(m_desktop, m_http.url(kPicturePath).toString(), &error)) {
            qWarning("%s", qPrintable(error));
            return false;
        }
        if (!m_host->waitForLine(QStringLiteral("status DownloadComplete")))
            return false;
        return QTest::qWaitFor([&] { return screenShows(m_desktop.grabScreen(), colour); },
                               kShowLimitMs);
    }

    bool endHost() {
        if (!m_host->waitForLine(QStringLiteral("restored")) || !m_host->waitForEnd())
            return false;
        m_host.reset();
        return true;
    }

    bool showsWhatWasBefore() {
        const QImage now = m_desktop.grabScreen();
        if (now.size() != m_before.size())
            return false;
        for (const QPoint& at : screenProbes(now.size())) {
            if (!near(now.pixel(at), m_before.pixel(at)))
                return false;
        }
        return true;
    }

    Desktop& m_desktop;
    QTemporaryDir m_work;
    QTemporaryDir m_pictures;
    std::unique_ptr<ProcessSet> m_processes;
    ondrelle::testhttp::HttpTestServer m_http;
    std::unique_ptr<ControlHost> m_host;
    QImage m_before;
    int m_version = 0;
};

} // namespace testsupport

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    const auto desktop = testsupport::createDesktop(QStringLiteral(ONDRELLE_DESKTOP));
    testsupport::FaultSteps steps(*desktop);
    return QTest::qExec(&steps, argc, argv);
}

#include "tst_desktop_fault.moc"
