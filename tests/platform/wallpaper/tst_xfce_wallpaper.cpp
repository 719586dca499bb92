// The XFCE backend against a real xfconfd, started by a private session bus.

#include "platform/drive/Drive.h"
#include "platform/profile/Profile.h"
#include "platform/wallpaper/UserWallpaperRecord.h"
#include "platform/wallpaper/XfceWallpaperBackend.h"
#include "tests/platform/wallpaper/TestFiles.h"
#include "tests/support/session/SessionBus.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

using namespace platform;

namespace {

const QString kXfconfd = QStringLiteral("/usr/lib/x86_64-linux-gnu/xfce4/xfconf/xfconfd");
const QString kFirst = QStringLiteral("/backdrop/screen0/monitorHDMI-1/workspace0/last-image");
const QString kSecond = QStringLiteral("/backdrop/screen0/monitorVirtual-2/workspace0/last-image");
const QString kFallback = QStringLiteral("/backdrop/screen0/monitor0/workspace0/last-image");

struct Query {
    QString out;
    bool ok = false;
};

// xfconf-query, a process of its own, shows what the daemon holds.
Query query(const QStringList& args) {
    QProcess p;
    p.start(QStringLiteral("xfconf-query"),
            QStringList{QStringLiteral("-c"), QStringLiteral("xfce4-desktop")} + args);
    Query q;
    if (!p.waitForFinished(15000)) {
        p.kill();
        p.waitForFinished(5000);
        return q;
    }
    q.out = QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    q.ok = p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    return q;
}

QString value(const QString& property) {
    const Query q = query({QStringLiteral("-p"), property});
    return q.ok ? q.out : QStringLiteral("<absent>");
}

bool setValue(const QString& property, const QString& v) {
    return query({QStringLiteral("-n"), QStringLiteral("-t"), QStringLiteral("string"),
                  QStringLiteral("-p"), property, QStringLiteral("-s"), v})
        .ok;
}

using testfiles::contents;
using testfiles::writeFile;

} // namespace

class TestXfceWallpaper : public QObject {
    Q_OBJECT

    test::SessionBus m_bus;
    QString m_ours, m_loading, m_userFirst, m_userSecond;
    QString recordPath() const { return UserWallpaperRecord(QStringLiteral("xfce")).filePath(); }

private Q_SLOTS:
    void initTestCase() {
        if (!QFileInfo::exists(kXfconfd) ||
            QStandardPaths::findExecutable(QStringLiteral("xfconf-query")).isEmpty())
            QFAIL(qPrintable(test::installLine(QStringLiteral("xfconf"))));
        QVERIFY2(m_bus.start(), qPrintable(m_bus.error()));
        m_ours = nativePath(QStringLiteral("c:\\windows\\Ondrelle.bmp"));
        m_loading = nativePath(QStringLiteral("c:\\windows\\temp\\~tmpimg.bmp"));
        m_userFirst = QDir::homePath() + QStringLiteral("/Pictures/left \"screen\".png");
        m_userSecond = QDir::homePath() + QStringLiteral("/Pictures/right.png");
        writeFile(m_ours, "BM our downloaded picture");
        writeFile(m_loading, "BM the loading picture");
    }

    void init() {
        query({QStringLiteral("-p"), QStringLiteral("/backdrop"), QStringLiteral("-r"),
               QStringLiteral("-R")});
        UserWallpaperRecord(QStringLiteral("xfce")).remove();
        removeStagedWallpaperFiles();
    }

    void everyMonitorShowsOursAndRestorePutsTheUsersBack() {
        QVERIFY(setValue(kFirst, m_userFirst));
        QVERIFY(setValue(kSecond, m_userSecond));

        auto backend = createXfceWallpaperBackend();
        QCOMPARE(backend->name(), QStringLiteral("xfce"));
        QVERIFY(backend->setWallpaper(m_ours, 0));
        const QString shown = value(kFirst);
        QVERIFY2(shown.startsWith(stagedWallpaperFolder() + QLatin1Char('/')), qPrintable(shown));
        QCOMPARE(contents(shown), contents(m_ours));
        QCOMPARE(value(kSecond), shown);
        QVERIFY(QFileInfo::exists(recordPath()));
        // win.ini names the user's picture of the first monitor.
        QCOMPARE(GetPrivateProfileStringA(QStringLiteral("Desktop"), QStringLiteral("wallpaper"),
                                          QString(), 4096, QStringLiteral("c:\\windows\\win.ini")),
                 m_userFirst);

        // The same bitmap again: the desktop is handed a value it does not hold yet.
        QVERIFY(backend->setWallpaper(m_ours, 0));
        const QString next = value(kFirst);
        QVERIFY(next != shown);
        // The picture shown before goes with the change after this one, not before the desktop
        // has had time to let go of it.
        QVERIFY(QFileInfo::exists(shown));
        QVERIFY(backend->setWallpaper(m_ours, 0));
        QVERIFY(!QFileInfo::exists(shown));
        QVERIFY(QFileInfo::exists(next));

        QVERIFY(backend->setWallpaper(QString(), 0));
        QCOMPARE(value(kFirst), m_userFirst);
        QCOMPARE(value(kSecond), m_userSecond);
        QVERIFY(!QFileInfo::exists(recordPath()));
        QCOMPARE(QDir(stagedWallpaperFolder())
                     .entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList());
    }

    // No picture property yet: one is made for the monitor, and goes again with the restore.
    void missingPropertyIsCreatedAndRemovedAgain() {
        QCOMPARE(value(kFallback), QStringLiteral("<absent>"));
        auto backend = createXfceWallpaperBackend();
        QVERIFY(backend->setWallpaper(m_loading, 0));
        QCOMPARE(contents(value(kFallback)), contents(m_loading));
        QVERIFY(backend->setWallpaper(QString(), 0));
        QCOMPARE(value(kFallback), QStringLiteral("<absent>"));
    }

    void crashRecordSurvivesTheNextStart() {
        QVERIFY(setValue(kFirst, m_userFirst));
        {
            auto crashed = createXfceWallpaperBackend();
            QVERIFY(crashed->setWallpaper(m_ours, 0));
        }
        const QByteArray record = contents(recordPath());
        QVERIFY(!record.isEmpty());
        auto next = createXfceWallpaperBackend();
        QVERIFY(next->setWallpaper(m_loading, 0));
        QCOMPARE(contents(recordPath()), record);
        QVERIFY(next->setWallpaper(QString(), 0));
        QCOMPARE(value(kFirst), m_userFirst);
    }

    // Workspaces the user adds while we run get a picture setting of their own from xfdesktop:
    // every change covers the properties as they are at that change, not as they were at start,
    // and a change to many of them at once lands in each and is undone in each.
    void workspacesAddedWhileRunningAreCoveredToo() {
        QVERIFY(setValue(kFirst, m_userFirst));
        const auto backend = createXfceWallpaperBackend();
        QVERIFY(backend->setWallpaper(m_loading, 0));
        QStringList added;
        for (int workspace = 1; workspace <= 8; ++workspace) {
            added.append(QStringLiteral("/backdrop/screen0/monitorHDMI-1/workspace%1/last-image")
                             .arg(workspace));
            QVERIFY(setValue(added.last(), m_userSecond));
        }
        QVERIFY(backend->setWallpaper(m_ours, 0));
        const QString shown = value(kFirst);
        QCOMPARE(contents(shown), contents(m_ours));
        for (const QString& property : added)
            QCOMPARE(value(property), shown);

        QVERIFY(backend->setWallpaper(QString(), 0));
        QCOMPARE(value(kFirst), m_userFirst);
        for (const QString& property : added)
            QCOMPARE(value(property), m_userSecond);
    }

    // Each monitor gets its own picture in every workspace's property of its own, a monitor with
    // none yet gets them made, a monitor not in the layout is left alone; the restore, also by
    // the next run after a crash, puts every monitor's back and takes the made ones away.
    void eachMonitorShowsItsOwnPictureAndGetsTheUsersBack_data() {
        QTest::addColumn<bool>("crash");
        QTest::newRow("same run") << false;
        QTest::newRow("after a crash") << true;
    }
    void eachMonitorShowsItsOwnPictureAndGetsTheUsersBack() {
        QFETCH(bool, crash);
        const QString firstSecondWorkspace =
            QStringLiteral("/backdrop/screen0/monitorHDMI-1/workspace1/last-image");
        const QString unplugged =
            QStringLiteral("/backdrop/screen0/monitorDP-3/workspace0/last-image");
        // The portrait monitor's name continues the first one's: only its own keys are its.
        const QString portrait = QStringLiteral("/backdrop/screen0/monitorHDMI-1x/workspace%1/"
                                                "last-image");
        QVERIFY(setValue(kFirst, m_userFirst));
        QVERIFY(setValue(firstSecondWorkspace, m_userSecond));
        QVERIFY(setValue(unplugged, m_userSecond));
        const QString side = QDir::homePath() + QString::fromUtf8("/Bilder/Seite \xc3\xbc.bmp");
        writeFile(side, "BM the side monitor's picture");

        auto backend = createXfceWallpaperBackend();
        QVERIFY(backend->supportsMonitorWallpapers());
        const auto part = [](const QString& connector, const QString& path) {
            WallpaperBackend::MonitorPart one;
            one.monitor.connector = connector;
            one.monitor.key = monitorKey(connector, {}, {}, {});
            one.nativePath = path;
            return one;
        };
        QVERIFY(backend->setMonitorWallpapers(
            {part(QStringLiteral("HDMI-1"), m_ours), part(QStringLiteral("HDMI-1x"), side)}, 0));
        const QString first = value(kFirst);
        QCOMPARE(contents(first), contents(m_ours));
        QCOMPARE(value(firstSecondWorkspace), first);
        for (int workspace = 0; workspace <= 1; ++workspace)
            QCOMPARE(contents(value(portrait.arg(workspace))), contents(side));
        QCOMPARE(value(unplugged), m_userSecond);
        QVERIFY(QFileInfo::exists(recordPath()));

        if (crash) {
            backend.reset();
            backend = createXfceWallpaperBackend();
        }
        QVERIFY(backend->setWallpaper(QString(), 0));
        QCOMPARE(value(kFirst), m_userFirst);
        QCOMPARE(value(firstSecondWorkspace), m_userSecond);
        QCOMPARE(value(unplugged), m_userSecond);
        for (int workspace = 0; workspace <= 1; ++workspace)
            QCOMPARE(value(portrait.arg(workspace)), QStringLiteral("<absent>"));
        QVERIFY(!QFileInfo::exists(recordPath()));
    }
};

QTEST_GUILESS_MAIN(TestXfceWallpaper)
#include "tst_xfce_wallpaper.moc"
