// The LXQt backend, in this process, against the real pcmanfm-qt: a user whose desktop shows only
// its colour, and a restore made while the desktop is down, which pcmanfm-qt must read back as
// the user's picture when it starts again.

#include "platform/wallpaper/PcmanfmWallpaperBackend.h"
#include "platform/wallpaper/UserWallpaperRecord.h"
#include "tests/support/desktops/Desktops.h"
#include "tests/support/xvfb/XvfbServer.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QSettings>
#include <QTest>

namespace testsupport {

namespace {

const QColor usersColour(0, 190, 0);
const QColor usersPictureColour(0, 0, 210);
const QColor keptPictureColour(230, 0, 230);
const QColor oursColour(210, 0, 0);
constexpr int kShowLimitMs = 20000;

} // namespace

class LxqtSettingsSteps : public QObject {
    Q_OBJECT
public:
    explicit LxqtSettingsSteps(Desktop& desktop) : m_desktop(desktop) {}

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(m_work.isValid());
        m_processes = std::make_unique<ProcessSet>(m_work.filePath(QStringLiteral("logs")));
        QString error;
        QVERIFY2(m_desktop.start(*m_processes, m_work.path(), &error), qPrintable(error));
        // The backend runs in this process, as a client of the desktop: its display and bus,
        // before anything here opens a bus connection.
        const QProcessEnvironment env = m_desktop.clientEnvironment();
        for (const char* name : {"DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "XDG_CURRENT_DESKTOP"})
            qputenv(name, env.value(QLatin1String(name)).toLocal8Bit());
        m_display = env.value(QStringLiteral("DISPLAY"));
        m_settings = qEnvironmentVariable("XDG_CONFIG_HOME") +
                     QStringLiteral("/pcmanfm-qt/lxqt/settings.conf");
        m_ours = m_work.filePath(QStringLiteral("ours.png"));
        QVERIFY(writeSolidPicture(m_ours, oursColour));
    }

    void cleanupTestCase() {
        if (m_processes) {
            m_desktop.stop(*m_processes);
            m_processes->stopAll();
        }
    }

    void cleanup() {
        platform::UserWallpaperRecord(QStringLiteral("lxqt")).remove();
        if (!QTest::currentTestFailed())
            return;
        m_desktop.grabScreen().save(m_work.filePath(QStringLiteral("failed.png")));
        m_work.setAutoRemove(false);
        qWarning("screen and logs in %s", qPrintable(m_work.path()));
    }

    // The user chose a colour-only desktop (pcmanfm-qt's "none"), its setting still naming a
    // picture of another colour. A pcmanfm-qt that stores the mode it is handed shows the colour
    // again at once; one that does not (1.2) keeps ours in its windows, and gets its stored
    // setting back whole: started again, it shows the user's colour.
    void colourOnlyUserGetsTheColourBack() {
        const QString kept = m_work.filePath(QStringLiteral("kept.png"));
        QVERIFY(writeSolidPicture(kept, keptPictureColour));
        QVERIFY(quitFileManager());
        QVERIFY(writeSettings("[Desktop]\nBgColor=" + usersColour.name().toLatin1() +
                              "\nWallpaper=" + QFile::encodeName(kept) + "\nWallpaperMode=none\n"));
        QVERIFY(startFileManager());
        QTRY_VERIFY2_WITH_TIMEOUT(screenShows(m_desktop.grabScreen(), usersColour),
                                  qPrintable(describeScreen(m_desktop.grabScreen())), kShowLimitMs);

        auto backend = platform::createPcmanfmWallpaperBackend(platform::PcmanfmDesktop::Lxqt);
        QVERIFY(backend->setWallpaper(m_ours, 0));
        QTRY_VERIFY2_WITH_TIMEOUT(screenShows(m_desktop.grabScreen(), oursColour),
                                  qPrintable(describeScreen(m_desktop.grabScreen())), kShowLimitMs);
        const bool storesModes = storedMode() != QLatin1String("none");
        qInfo("pcmanfm-qt %s the mode it is handed", storesModes ? "stores" : "does not store");

        QVERIFY(backend->setWallpaper(QString(), 0));
        QVERIFY(!platform::UserWallpaperRecord(QStringLiteral("lxqt")).exists());
        QCOMPARE(m_desktop.storedWallpaper(), kept);
        QCOMPARE(storedMode(), QStringLiteral("none"));
        if (!storesModes) {
            QVERIFY(quitFileManager());
            QVERIFY(startFileManager());
        }
        QTRY_VERIFY2_WITH_TIMEOUT(screenShows(m_desktop.grabScreen(), usersColour),
                                  qPrintable(describeScreen(m_desktop.grabScreen())), kShowLimitMs);
    }

    // The user's picture, in a folder named past ASCII and set with pcmanfm-qt's own command
    // line, is put back while the desktop is down; started again, pcmanfm-qt shows it.
    void restoreWhileTheDesktopIsDownIsReadByIt() {
        const QString users = m_work.filePath(QString::fromUtf8("Im\xc3\xa1genes/playa, d\xc3\xad"
                                                                "a.png"));
        QVERIFY(QDir().mkpath(QFileInfo(users).path()));
        QVERIFY(writeSolidPicture(users, usersPictureColour));
        QVERIFY(quitFileManager());
        QVERIFY(writeSettings("[Desktop]\nBgColor=#000000\nWallpaperMode=stretch\n"));
        QVERIFY(startFileManager());
        QString error;
        QVERIFY2(m_desktop.setUsersWallpaper(users, &error), qPrintable(error));
        QTRY_VERIFY2_WITH_TIMEOUT(screenShows(m_desktop.grabScreen(), usersPictureColour),
                                  qPrintable(describeScreen(m_desktop.grabScreen())), kShowLimitMs);

        auto backend = platform::createPcmanfmWallpaperBackend(platform::PcmanfmDesktop::Lxqt);
        QVERIFY(backend->setWallpaper(m_ours, 0));
        QTRY_VERIFY2_WITH_TIMEOUT(screenShows(m_desktop.grabScreen(), oursColour),
                                  qPrintable(describeScreen(m_desktop.grabScreen())), kShowLimitMs);
        QVERIFY(quitFileManager());
        QVERIFY(backend->setWallpaper(QString(), 0));
        QVERIFY(!platform::UserWallpaperRecord(QStringLiteral("lxqt")).exists());

        QVERIFY(startFileManager());
        QTRY_VERIFY2_WITH_TIMEOUT(screenShows(m_desktop.grabScreen(), usersPictureColour),
                                  qPrintable(describeScreen(m_desktop.grabScreen())), kShowLimitMs);
        QCOMPARE(m_desktop.storedWallpaper(), users);
    }

    // A picture for each monitor goes up only where pcmanfm-qt stretches one picture over all of
    // them (its "stretch" mode, no picture per screen of its own): the monitors' pictures
    // composed into one, nothing but the picture changed. 1.2 stores no mode it is handed and
    // keeps the handed one in its windows, so a user of any other mode keeps one picture for all
    // monitors: handing over "stretch" would leave that user's desktop stretched for good. Each
    // user's own way of showing the picture (here a wide picture with a red left edge, which
    // every mode shows differently) is on the screen again after the restore.
    void usersModeIsShownAgainAfterMonitorPictures_data() {
        QTest::addColumn<QByteArray>("mode");
        QTest::addColumn<bool>("perScreen");
        QTest::addColumn<bool>("composed");
        QTest::newRow("stretch") << QByteArray("stretch") << false << true;
        QTest::newRow("stretch, a picture per screen") << QByteArray("stretch") << true << false;
        for (const char* mode : {"zoom", "fit", "center", "tile"})
            QTest::newRow(mode) << QByteArray(mode) << false << false;
    }

    void usersModeIsShownAgainAfterMonitorPictures() {
        QFETCH(QByteArray, mode);
        QFETCH(bool, perScreen);
        QFETCH(bool, composed);
        const QString users = m_work.filePath(QStringLiteral("wide with an edge.png"));
        QImage picture(300, 100, QImage::Format_RGB32);
        picture.fill(usersPictureColour);
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < 20; ++x)
                picture.setPixel(x, y, oursColour.rgb());
        QVERIFY(picture.save(users));
        QVERIFY(quitFileManager());
        QVERIFY(writeSettings("[Desktop]\nBgColor=" + usersColour.name().toLatin1() +
                              "\nWallpaper=" + QFile::encodeName(users) +
                              "\nWallpaperMode=" + mode +
                              "\nPerScreenWallpaper=" + (perScreen ? "true" : "false") + "\n"));
        QVERIFY(startFileManager());
        QImage before;
        QVERIFY(QTest::qWaitFor(
            [&] {
                const QImage previous = before;
                before = m_desktop.grabScreen();
                // Every mode shows the middle of the picture in the middle of the screen.
                return !before.isNull() &&
                       xroot::sameColour(before.pixel(before.rect().center()), usersPictureColour,
                                         24) &&
                       before == previous;
            },
            kShowLimitMs));

        auto backend = platform::createPcmanfmWallpaperBackend(platform::PcmanfmDesktop::Lxqt);
        QCOMPARE(backend->supportsMonitorWallpapers(), composed);
        const QString side = m_work.filePath(QStringLiteral("side.png"));
        QVERIFY(writeSolidPicture(side, keptPictureColour));
        platform::MonitorInfo left;
        left.key = QStringLiteral("LEFT");
        left.geometry = QRect(0, 0, 640, 768);
        platform::MonitorInfo right;
        right.key = QStringLiteral("RIGHT");
        right.geometry = QRect(640, 0, 384, 768);
        QCOMPARE(backend->setMonitorWallpapers({{left, m_ours}, {right, side}}, 0), composed);
        if (composed) {
            QTRY_VERIFY2_WITH_TIMEOUT(
                xroot::sameColour(m_desktop.grabScreen().pixel(320, 384), oursColour, 24) &&
                    xroot::sameColour(m_desktop.grabScreen().pixel(832, 384), keptPictureColour,
                                      24),
                qPrintable(describeScreen(m_desktop.grabScreen())), kShowLimitMs);
        } else {
            // What the program does then: the installed picture on every monitor.
            QVERIFY(backend->setWallpaper(m_ours, 0));
            QTRY_VERIFY2_WITH_TIMEOUT(
                xroot::sameColour(m_desktop.grabScreen().pixel(512, 384), oursColour, 24),
                qPrintable(describeScreen(m_desktop.grabScreen())), kShowLimitMs);
        }
        QCOMPARE(storedMode(), QString::fromLatin1(mode));

        QVERIFY(backend->setWallpaper(QString(), 0));
        QCOMPARE(m_desktop.storedWallpaper(), users);
        QCOMPARE(storedMode(), QString::fromLatin1(mode));
        QTRY_VERIFY2_WITH_TIMEOUT(m_desktop.grabScreen() == before,
                                  qPrintable(describeScreen(m_desktop.grabScreen())), kShowLimitMs);
    }

private:
    // Asks the running pcmanfm-qt to quit, over its bus, and waits until it is gone (it stores
    // its settings as it goes).
    bool quitFileManager() {
        const QString service = QStringLiteral("org.pcmanfm.PCManFM");
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected() || !bus.interface()->isServiceRegistered(service))
            return false;
        bus.call(QDBusMessage::createMethodCall(service, QStringLiteral("/Application"),
                                                QStringLiteral("org.pcmanfm.Application"),
                                                QStringLiteral("quit")),
                 QDBus::Block, 10000);
        return QTest::qWaitFor(
            [&] {
                return !bus.interface()->isServiceRegistered(service) &&
                       xroot::desktopWindowClass(m_display) != QLatin1String("pcmanfm-qt");
            },
            15000);
    }

    bool startFileManager() {
        QString error;
        if (!m_processes->start(
                QStringLiteral("pcmanfm-qt-%1").arg(++m_starts), QStringLiteral("pcmanfm-qt"),
                {QStringLiteral("--profile=lxqt"), QStringLiteral("--desktop")},
                m_desktop.clientEnvironment(), QStringLiteral("pcmanfm-qt"), &error)) {
            qWarning("%s", qPrintable(error));
            return false;
        }
        return QTest::qWaitFor(
            [&] { return xroot::desktopWindowClass(m_display) == QLatin1String("pcmanfm-qt"); },
            30000);
    }

    bool writeSettings(const QByteArray& text) {
        QDir().mkpath(QFileInfo(m_settings).path());
        QFile file(m_settings);
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text) > 0;
    }

    QString storedMode() const {
        return QSettings(m_settings, QSettings::IniFormat)
            .value(QStringLiteral("Desktop/WallpaperMode"))
            .toString();
    }

    Desktop& m_desktop;
    QTemporaryDir m_work;
    std::unique_ptr<ProcessSet> m_processes;
    QString m_display;
    QString m_settings;
    QString m_ours;
    int m_starts = 0;
};

} // namespace testsupport

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    const auto desktop = testsupport::createLxqtDesktop();
    testsupport::LxqtSettingsSteps steps(*desktop);
    return QTest::qExec(&steps, argc, argv);
}

#include "tst_desktop_lxqt_settings.moc"
