// The GNOME, Cinnamon and MATE backends against a real dconf database on a private session bus.
// Cinnamon's and MATE's keys come from the small schemas beside this file.

// Before any Qt header: GLib's headers use `signals` as a name.
#include <gio/gio.h>

#include "platform/drive/Drive.h"
#include "platform/profile/Profile.h"
#include "platform/wallpaper/GnomeWallpaperBackend.h"
#include "platform/wallpaper/UserWallpaperRecord.h"
#include "platform/wallpaper/Wallpaper.h"
#include "tests/platform/wallpaper/TestFiles.h"
#include "tests/support/session/SessionBus.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

using namespace platform;

namespace {

struct Tool {
    QString out;
    bool ok = false;
};

Tool run(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    Tool t;
    if (!p.waitForFinished(15000)) {
        p.kill();
        p.waitForFinished(5000);
        return t;
    }
    t.out = QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    t.ok = p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    return t;
}

QString gvariantText(const QString& s) {
    QString escaped = s;
    escaped.replace(QLatin1String("\\"), QLatin1String("\\\\"));
    escaped.replace(QLatin1String("'"), QLatin1String("\\'"));
    return QLatin1Char('\'') + escaped + QLatin1Char('\'');
}

QString get(const QString& schema, const QString& key) {
    const Tool t = run(QStringLiteral("gsettings"), {QStringLiteral("get"), schema, key});
    QString v = t.out;
    if (v.size() >= 2 && v.startsWith(QLatin1Char('\'')) && v.endsWith(QLatin1Char('\'')))
        v = v.mid(1, v.size() - 2);
    return v;
}

bool set(const QString& schema, const QString& key, const QString& value) {
    return run(QStringLiteral("gsettings"),
               {QStringLiteral("set"), schema, key, gvariantText(value)})
        .ok;
}

using testfiles::contents;
using testfiles::writeFile;

QString winIniWallpaper() {
    return GetPrivateProfileStringA(QStringLiteral("Desktop"), QStringLiteral("wallpaper"),
                                    QStringLiteral("<absent>"), 4096,
                                    QStringLiteral("c:\\windows\\win.ini"));
}

// The pictures in the folder of shown pictures, by name, in order.
QStringList stagedFiles() {
    QStringList names;
    for (QDirIterator it(stagedWallpaperFolder(), QDir::Files | QDir::Hidden,
                         QDirIterator::Subdirectories);
         it.hasNext();)
        names.append(QFileInfo(it.next()).fileName());
    names.sort();
    return names;
}

bool isStaged(const QString& path) {
    return path.startsWith(stagedWallpaperFolder() + QLatin1Char('/'));
}

} // namespace

class TestGSettingsWallpaper : public QObject {
    Q_OBJECT

    test::SessionBus m_bus;
    QTemporaryDir m_schemas;
    QString m_ours;     // c:\windows\Ondrelle.bmp
    QString m_loading;  // c:\windows\temp\~tmpimg.bmp
    QString m_userFile; // the user's own picture, with a blank in its name

    struct Row {
        GSettingsDesktop desktop;
        QString name, schema, key;
        bool uri;
    };
    static Row row() {
        QFETCH(int, desktop);
        QFETCH(QString, name);
        QFETCH(QString, schema);
        QFETCH(QString, key);
        QFETCH(bool, uri);
        return {GSettingsDesktop(desktop), name, schema, key, uri};
    }
    QString userValue(const Row& r) const {
        return r.uri ? wallpaperUriFromPath(m_userFile) : m_userFile;
    }
    QString shownPath(const Row& r) const {
        const QString v = get(r.schema, r.key);
        return r.uri ? pathFromWallpaperUri(v) : v;
    }
    void desktops() {
        QTest::addColumn<int>("desktop");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("schema");
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("uri");
        QTest::newRow("gnome") << int(GSettingsDesktop::Gnome) << "gnome"
                               << "org.gnome.desktop.background"
                               << "picture-uri" << true;
        QTest::newRow("cinnamon") << int(GSettingsDesktop::Cinnamon) << "cinnamon"
                                  << "org.cinnamon.desktop.background"
                                  << "picture-uri" << true;
        QTest::newRow("mate") << int(GSettingsDesktop::Mate) << "mate"
                              << "org.mate.background"
                              << "picture-filename" << false;
    }

private Q_SLOTS:
    void initTestCase() {
        for (const auto& [tool, package] :
             {std::pair{"glib-compile-schemas", "libglib2.0-bin"},
              std::pair{"gsettings", "libglib2.0-bin"}, std::pair{"dconf", "dconf-cli"}}) {
            if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
                QFAIL(qPrintable(test::installLine(QLatin1String(package))));
        }
        if (!QFileInfo::exists(QStringLiteral("/usr/share/dbus-1/services/ca.desrt.dconf.service")))
            QFAIL(qPrintable(test::installLine(QStringLiteral("dconf-service"))));
        if (!QFileInfo::exists(QStringLiteral(
                "/usr/share/glib-2.0/schemas/org.gnome.desktop.background.gschema.xml")))
            QFAIL(qPrintable(test::installLine(QStringLiteral("gsettings-desktop-schemas"))));

        // Our schemas join the installed ones; GLib reads the variable once, before first use.
        QVERIFY(m_schemas.isValid());
        const QString source = qEnvironmentVariable("ONDRELLE_SOURCE_DIR") +
                               QStringLiteral("/tests/platform/wallpaper/schemas");
        for (const QString& xml : QDir(source).entryList({QStringLiteral("*.gschema.xml")}))
            QVERIFY(QFile::copy(source + QLatin1Char('/') + xml, m_schemas.filePath(xml)));
        QVERIFY(run(QStringLiteral("glib-compile-schemas"), {m_schemas.path()}).ok);
        qputenv("GSETTINGS_SCHEMA_DIR", QFile::encodeName(m_schemas.path()));
        qputenv("GSETTINGS_BACKEND", "dconf");
        QVERIFY2(m_bus.start(), qPrintable(m_bus.error()));

        m_ours = nativePath(QStringLiteral("c:\\windows\\Ondrelle.bmp"));
        m_loading = nativePath(QStringLiteral("c:\\windows\\temp\\~tmpimg.bmp"));
        m_userFile = QDir::homePath() + QStringLiteral("/Pictures/my holiday.jpg");
        writeFile(m_ours, "BM our downloaded picture");
        writeFile(m_loading, "BM the loading picture");
        writeFile(m_userFile, "the user's own picture");
    }

    void init() {
        QVERIFY(run(QStringLiteral("dconf"),
                    {QStringLiteral("reset"), QStringLiteral("-f"), QStringLiteral("/")})
                    .ok);
        for (const char* name : {"gnome", "cinnamon", "mate"})
            UserWallpaperRecord(QLatin1String(name)).remove();
        removeStagedWallpaperFiles();
    }

    void setShowsOurPictureAndRestorePutsTheUsersBack_data() { desktops(); }
    void setShowsOurPictureAndRestorePutsTheUsersBack() {
        const Row r = row();
        QVERIFY(set(r.schema, r.key, userValue(r)));
        QVERIFY(set(r.schema, QStringLiteral("picture-options"), QStringLiteral("centered")));

        auto backend = createGSettingsWallpaperBackend(r.desktop);
        QCOMPARE(backend->name(), r.name);
        QVERIFY(backend->setWallpaper(m_ours, 0));

        // What dconf now holds (read by another process) shows our picture, zoomed.
        const QString first = shownPath(r);
        QVERIFY2(isStaged(first), qPrintable(first));
        QCOMPARE(contents(first), contents(m_ours));
        QCOMPARE(get(r.schema, QStringLiteral("picture-options")), QStringLiteral("zoom"));
        if (r.desktop == GSettingsDesktop::Gnome)
            QCOMPARE(get(r.schema, QStringLiteral("picture-uri-dark")), get(r.schema, r.key));
        QVERIFY(QFileInfo::exists(UserWallpaperRecord(r.name).filePath()));
        QCOMPARE(winIniWallpaper(), m_userFile);

        // The same bitmap written again must reach the desktop as a change, without piling up
        // files.
        writeFile(m_ours + QStringLiteral(".new"), "BM the next picture");
        QVERIFY(QFile::remove(m_ours));
        QVERIFY(QFile::rename(m_ours + QStringLiteral(".new"), m_ours));
        QVERIFY(backend->setWallpaper(m_ours, 0));
        const QString second = shownPath(r);
        QVERIFY(second != first);
        QCOMPARE(contents(second), QByteArray("BM the next picture"));
        // The picture shown before stays until the next change (the desktop may still be reading
        // it); the one before that goes.
        QStringList both{QFileInfo(first).fileName(), QFileInfo(second).fileName()};
        both.sort();
        QCOMPARE(stagedFiles(), both);
        QVERIFY(backend->setWallpaper(m_ours, 0));
        QStringList last{QFileInfo(second).fileName(), QFileInfo(shownPath(r)).fileName()};
        last.sort();
        QCOMPARE(stagedFiles(), last);

        QVERIFY(backend->setWallpaper(QString(), 0));
        QCOMPARE(get(r.schema, r.key), userValue(r));
        QCOMPARE(get(r.schema, QStringLiteral("picture-options")), QStringLiteral("centered"));
        if (r.desktop == GSettingsDesktop::Gnome) {
            // Never set by the user: back to following the default, not pinned to a value.
            const Tool dark =
                run(QStringLiteral("dconf"),
                    {QStringLiteral("read"),
                     QStringLiteral("/org/gnome/desktop/background/picture-uri-dark")});
            QVERIFY(dark.ok);
            QCOMPARE(dark.out, QString());
        }
        QVERIFY(!QFileInfo::exists(UserWallpaperRecord(r.name).filePath()));
        QCOMPARE(stagedFiles(), QStringList());
        QCOMPARE(winIniWallpaper(), m_userFile);

        // A later run hands its picture over under a name that no earlier run used: the desktop
        // keeps pictures cached by name and would show the earlier run's picture.
        auto later = createGSettingsWallpaperBackend(r.desktop);
        QVERIFY(later->setWallpaper(m_ours, 0));
        const QString third = shownPath(r);
        QVERIFY2(third != first && third != second, qPrintable(third));
        QVERIFY(later->setWallpaper(QString(), 0));
        QCOMPARE(get(r.schema, r.key), userValue(r));
    }

    // A picture for each monitor: one picture of the whole layout, each monitor's part filled
    // from its own picture, shown spanned; the user's picture and option come back together.
    void monitorsPicturesAreOneSpannedPicture_data() { desktops(); }
    void monitorsPicturesAreOneSpannedPicture() {
        const Row r = row();
        QVERIFY(set(r.schema, r.key, userValue(r)));
        QVERIFY(set(r.schema, QStringLiteral("picture-options"), QStringLiteral("centered")));
        QTemporaryDir pictures;
        const QString red = pictures.filePath(QStringLiteral("main picture.png"));
        const QString green = pictures.filePath(QStringLiteral("side pictüre.png"));
        for (const auto& [path, colour] : {std::pair{red, Qt::red}, std::pair{green, Qt::green}}) {
            QImage image(80, 60, QImage::Format_RGB32);
            image.fill(colour);
            QVERIFY(image.save(path));
        }
        MonitorInfo main;
        main.key = QStringLiteral("DP-1///");
        main.geometry = QRect(0, 200, 1920, 1080);
        MonitorInfo side;
        side.key = QStringLiteral("DP-2///");
        side.geometry = QRect(1920, 0, 1024, 1280);

        auto backend = createGSettingsWallpaperBackend(r.desktop);
        QVERIFY(backend->supportsMonitorWallpapers());
        QVERIFY(backend->setMonitorWallpapers({{main, red}, {side, green}}, 0));
        QCOMPARE(get(r.schema, QStringLiteral("picture-options")), QStringLiteral("spanned"));
        const QString shown = shownPath(r);
        QVERIFY2(isStaged(shown), qPrintable(shown));
        const QImage layout(shown);
        QCOMPARE(layout.size(), QSize(2944, 1280));
        QCOMPARE(layout.pixel(960, 740), QColor(Qt::red).rgb());
        QCOMPARE(layout.pixel(2432, 640), QColor(Qt::green).rgb());
        QCOMPARE(layout.pixel(100, 100), QColor(Qt::black).rgb()); // above the main monitor

        QVERIFY(backend->setWallpaper(QString(), 0));
        QCOMPARE(get(r.schema, r.key), userValue(r));
        QCOMPARE(get(r.schema, QStringLiteral("picture-options")), QStringLiteral("centered"));
        QCOMPARE(stagedFiles(), QStringList());
    }

    // Two processes of ours change the wallpaper at once (the program and a host of the control):
    // each reads and rewrites the record, the setting and the shown pictures as one, so when both
    // are done the user's own setting is back and nothing of ours is left.
    void twoProcessesRacing() {
        const QString schema = QStringLiteral("org.gnome.desktop.background");
        const QString users = wallpaperUriFromPath(m_userFile);
        QVERIFY(set(schema, QStringLiteral("picture-uri"), users));
        for (int race = 0; race < 3; ++race) {
            QProcess first;
            QProcess second;
            first.start(QStringLiteral(ONDRELLE_WALLPAPER_RACER),
                        {QStringLiteral("--gnome"), QStringLiteral("6"), m_ours});
            second.start(QStringLiteral(ONDRELLE_WALLPAPER_RACER),
                         {QStringLiteral("--gnome"), QStringLiteral("6"), m_loading});
            QVERIFY(first.waitForFinished(60000));
            QVERIFY(second.waitForFinished(60000));
            QVERIFY2(first.exitCode() == 0, first.readAllStandardError().constData());
            QVERIFY2(second.exitCode() == 0, second.readAllStandardError().constData());
            QCOMPARE(get(schema, QStringLiteral("picture-uri")), users);
            QVERIFY(!QFileInfo::exists(UserWallpaperRecord(QStringLiteral("gnome")).filePath()));
            QCOMPARE(stagedFiles(), QStringList());
        }
    }

    // win.ini names the user's own wallpaper: what the desktop stores, unless that is ours; while
    // a record is kept, what the record holds.
    void winIniFollowsTheUsersSetting_data() { desktops(); }
    void winIniFollowsTheUsersSetting() {
        const Row r = row();
        QVERIFY(set(r.schema, r.key, userValue(r)));
        createGSettingsWallpaperBackend(r.desktop);
        QCOMPARE(winIniWallpaper(), m_userFile);

        const QString other = QDir::homePath() + QStringLiteral("/Pictures/other.png");
        QVERIFY(set(r.schema, r.key, r.uri ? wallpaperUriFromPath(other) : other));
        createGSettingsWallpaperBackend(r.desktop);
        QCOMPARE(winIniWallpaper(), other);

        QVERIFY(set(r.schema, r.key, r.uri ? wallpaperUriFromPath(m_ours) : m_ours));
        createGSettingsWallpaperBackend(r.desktop);
        QCOMPARE(winIniWallpaper(), other);

        QVERIFY(set(r.schema, r.key, userValue(r)));
        createGSettingsWallpaperBackend(r.desktop)->setWallpaper(m_ours, 0); // left as by a crash
        QVERIFY(set(r.schema, r.key, r.uri ? wallpaperUriFromPath(m_loading) : m_loading));
        QFile::remove(nativePath(QStringLiteral("c:\\windows\\win.ini")));
        createGSettingsWallpaperBackend(r.desktop);
        QCOMPARE(winIniWallpaper(), m_userFile);
    }

    void crashRecordSurvivesTheNextStart_data() { desktops(); }
    void crashRecordSurvivesTheNextStart() {
        const Row r = row();
        QVERIFY(set(r.schema, r.key, userValue(r)));
        const QString recordPath = UserWallpaperRecord(r.name).filePath();
        {
            auto crashed = createGSettingsWallpaperBackend(r.desktop);
            QVERIFY(crashed->setWallpaper(m_ours, 0));
        } // gone without the restore call, as in a crash
        const QByteArray record = contents(recordPath);
        QVERIFY(!record.isEmpty());

        auto next = createGSettingsWallpaperBackend(r.desktop);
        QVERIFY(next->setWallpaper(m_loading, 0));
        QCOMPARE(contents(shownPath(r)), contents(m_loading));
        QCOMPARE(contents(recordPath), record);

        QVERIFY(next->setWallpaper(QString(), 0));
        QCOMPARE(get(r.schema, r.key), userValue(r));
        QVERIFY(!QFileInfo::exists(recordPath));
    }

    // A wallpaper the user picks in the desktop's own settings while we run is newer than the
    // record: a restore keeps it, and a later change of ours records it instead.
    void usersChoiceWhileWeRunIsKept_data() { desktops(); }
    void usersChoiceWhileWeRunIsKept() {
        const Row r = row();
        const auto value = [&r](const QString& path) {
            return r.uri ? wallpaperUriFromPath(path) : path;
        };
        // As the desktop's settings panel does it: GNOME's panel sets the dark picture too.
        const auto choose = [&](const QString& path) {
            return set(r.schema, r.key, value(path)) &&
                   (r.desktop != GSettingsDesktop::Gnome ||
                    set(r.schema, QStringLiteral("picture-uri-dark"), value(path)));
        };
        const QString other = QDir::homePath() + QStringLiteral("/Pictures/other.png");
        const QString third = QDir::homePath() + QStringLiteral("/Pictures/third.png");
        QVERIFY(set(r.schema, r.key, userValue(r)));
        auto backend = createGSettingsWallpaperBackend(r.desktop);

        QVERIFY(backend->setWallpaper(m_ours, 0));
        QVERIFY(choose(other));
        QVERIFY(backend->setWallpaper(QString(), 0));
        QCOMPARE(get(r.schema, r.key), value(other));
        QVERIFY(!QFileInfo::exists(UserWallpaperRecord(r.name).filePath()));
        QCOMPARE(winIniWallpaper(), other);

        QVERIFY(backend->setWallpaper(m_ours, 0));
        QVERIFY(choose(third));
        QVERIFY(backend->setWallpaper(m_loading, 0));
        QCOMPARE(contents(shownPath(r)), contents(m_loading));
        QCOMPARE(winIniWallpaper(), third);
        QVERIFY(backend->setWallpaper(QString(), 0));
        QCOMPARE(get(r.schema, r.key), value(third));
    }

    // `gsettings set` and GNOME's own panel change the main picture alone; the dark one still
    // names ours. The user's new main picture stays, and the dark one gets the user's back.
    void usersChoiceOfTheMainPictureAloneIsKept_data() {
        QTest::addColumn<bool>("refreshBetween");
        QTest::newRow("restore next") << false;
        // Our next picture covers the choice; the record now holds it.
        QTest::newRow("refresh, then restore") << true;
    }
    void usersChoiceOfTheMainPictureAloneIsKept() {
        QFETCH(bool, refreshBetween);
        const QString schema = QStringLiteral("org.gnome.desktop.background");
        const QString light = QStringLiteral("picture-uri");
        const QString dark = QStringLiteral("picture-uri-dark");
        const QString usersDark = wallpaperUriFromPath(QDir::homePath() + QStringLiteral("/d.png"));
        const QString chosen = wallpaperUriFromPath(QDir::homePath() + QStringLiteral("/new.png"));
        QVERIFY(
            set(schema, light, wallpaperUriFromPath(QDir::homePath() + QStringLiteral("/l.png"))));
        QVERIFY(set(schema, dark, usersDark));
        auto backend = createGSettingsWallpaperBackend(GSettingsDesktop::Gnome);
        QVERIFY(backend->setWallpaper(m_ours, 0));
        QVERIFY(set(schema, light, chosen));
        if (refreshBetween)
            QVERIFY(backend->setWallpaper(m_ours, 0));
        QVERIFY(backend->setWallpaper(QString(), 0));
        QCOMPARE(get(schema, light), chosen);
        QCOMPARE(get(schema, dark), usersDark);
        QVERIFY(!QFileInfo::exists(UserWallpaperRecord(QStringLiteral("gnome")).filePath()));
    }

    // A setting that already names our bitmap (its record lost) is not taken for the user's.
    void ourOwnBitmapIsNeverRecorded_data() { desktops(); }
    void ourOwnBitmapIsNeverRecorded() {
        const Row r = row();
        QVERIFY(set(r.schema, r.key, r.uri ? wallpaperUriFromPath(m_ours) : m_ours));
        auto backend = createGSettingsWallpaperBackend(r.desktop);
        QVERIFY(backend->setWallpaper(m_loading, 0));
        QVERIFY(!QFileInfo::exists(UserWallpaperRecord(r.name).filePath()));
        QVERIFY(backend->setWallpaper(QString(), 0));
        QCOMPARE(contents(shownPath(r)), contents(m_loading));
    }

    // The calls the control and the program make, with the paths as they write them.
    void throughTheWallpaperCall() {
        QVERIFY(set(QStringLiteral("org.gnome.desktop.background"), QStringLiteral("picture-uri"),
                    wallpaperUriFromPath(m_userFile)));
        setWallpaperBackend(createGSettingsWallpaperBackend(GSettingsDesktop::Gnome));
        SystemParametersInfoA(SPI_SETDESKWALLPAPER, 0,
                              QStringLiteral("c:\\windows\\temp\\~tmpImg.bmp"), 0);
        const QString shown = pathFromWallpaperUri(
            get(QStringLiteral("org.gnome.desktop.background"), QStringLiteral("picture-uri")));
        QCOMPARE(contents(shown), contents(m_loading));
        SystemParametersInfoA(SPI_SETDESKWALLPAPER, 0, QString(), 0);
        QCOMPARE(get(QStringLiteral("org.gnome.desktop.background"), QStringLiteral("picture-uri")),
                 wallpaperUriFromPath(m_userFile));
        setWallpaperBackend(nullptr);
    }

    void unreadableRecordIsSetAside() {
        UserWallpaperRecord record(QStringLiteral("gnome"));
        writeFile(record.filePath(), "{ torn");
        QVERIFY(set(QStringLiteral("org.gnome.desktop.background"), QStringLiteral("picture-uri"),
                    wallpaperUriFromPath(m_userFile)));
        auto backend = createGSettingsWallpaperBackend(GSettingsDesktop::Gnome);
        QVERIFY(backend->setWallpaper(m_ours, 0));
        QCOMPARE(contents(record.filePath() + QStringLiteral(".broken")), QByteArray("{ torn"));
        QVERIFY(backend->setWallpaper(QString(), 0));
        QCOMPARE(get(QStringLiteral("org.gnome.desktop.background"), QStringLiteral("picture-uri")),
                 wallpaperUriFromPath(m_userFile));
    }

    // The desktop's picture missing (a bitmap that was never written): nothing changes.
    // A dconf service that hangs costs at most one stuck thread, however many changes wait for it.
    void hungDconfLeavesOneThreadAtMost() {
        auto backend = createGSettingsWallpaperBackend(GSettingsDesktop::Gnome);
        QVERIFY(backend->setWallpaper(m_ours, 0)); // dconf is running, GLib's own threads exist
        QProcess ask;
        ask.start(QStringLiteral("dbus-send"),
                  {QStringLiteral("--session"), QStringLiteral("--print-reply"),
                   QStringLiteral("--dest=org.freedesktop.DBus"), QStringLiteral("/"),
                   QStringLiteral("org.freedesktop.DBus.GetConnectionUnixProcessID"),
                   QStringLiteral("string:ca.desrt.dconf")});
        QVERIFY2(ask.waitForFinished(10000) && ask.exitCode() == 0,
                 qPrintable(test::installLine(QStringLiteral("dbus-bin"))));
        const QByteArray reply = ask.readAllStandardOutput();
        const pid_t dconf = reply.mid(reply.indexOf("uint32") + 6).trimmed().toInt();
        QVERIFY2(dconf > 0, reply.constData());
        const auto threads = [] {
            return QDir(QStringLiteral("/proc/self/task"))
                .entryList(QDir::Dirs | QDir::NoDotAndDotDot)
                .size();
        };
        const qsizetype before = threads();
        QCOMPARE(::kill(dconf, SIGSTOP), 0);
        const auto resume = qScopeGuard([dconf] { ::kill(dconf, SIGCONT); });
        QVERIFY(!backend->setWallpaper(m_loading, 0));
        QVERIFY(!backend->setWallpaper(m_ours, 0));
        QVERIFY2(threads() <= before + 1, qPrintable(QString::number(threads() - before)));
    }

    // A desktop watches the picture it shows, through GIO as GNOME's shell does, from when it
    // reads the new setting, and loads the picture again on any event but a plain change or
    // creation. The watch of a new picture must hear nothing of how it was staged, nor of the
    // pictures staged and removed around it: a second load of the same picture costs the desktop
    // a whole redraw.
    void aWatchOfTheShownPictureHearsOnlyItsOwnChanges() {
        const auto watch = [](const QString& path, QList<int>* seen) {
            GFile* file = g_file_new_for_path(QFile::encodeName(path).constData());
            GFileMonitor* monitor =
                g_file_monitor_file(file, G_FILE_MONITOR_NONE, nullptr, nullptr);
            g_object_unref(file);
            g_signal_connect(monitor, "changed",
                             G_CALLBACK(+[](GFileMonitor*, GFile*, GFile*, GFileMonitorEvent event,
                                            gpointer events) {
                                 static_cast<QList<int>*>(events)->append(int(event));
                             }),
                             seen);
            return monitor;
        };
        // The desktop still watches the picture it showed before.
        const QString before = stageWallpaperFile(m_loading);
        QVERIFY(!before.isEmpty());
        QList<int> beforeEvents;
        GFileMonitor* earlier = watch(before, &beforeEvents);
        const QString shown = stageWallpaperFile(m_ours);
        QVERIFY(!shown.isEmpty());
        QList<int> shownEvents;
        GFileMonitor* current = watch(shown, &shownEvents);
        const auto unwatch = qScopeGuard([&] {
            g_object_unref(current);
            g_object_unref(earlier);
        });
        removeStagedWallpaperFiles({shown});
        // A change of the shown picture's own: the watch reports events in order, so once this one
        // is in, any event of the staging would have come before it.
        const QFile::Permissions permissions = QFile::permissions(shown);
        QVERIFY(QFile::setPermissions(shown, permissions | QFile::ReadOther));
        QVERIFY(QFile::setPermissions(shown, permissions));
        QTRY_VERIFY(shownEvents.contains(G_FILE_MONITOR_EVENT_ATTRIBUTE_CHANGED));
        QCOMPARE(shownEvents.count(G_FILE_MONITOR_EVENT_ATTRIBUTE_CHANGED), shownEvents.size());
    }

    void missingPictureChangesNothing() {
        QVERIFY(set(QStringLiteral("org.gnome.desktop.background"), QStringLiteral("picture-uri"),
                    wallpaperUriFromPath(m_userFile)));
        auto backend = createGSettingsWallpaperBackend(GSettingsDesktop::Gnome);
        QVERIFY(!backend->setWallpaper(QDir::homePath() + QStringLiteral("/absent.bmp"), 0));
        QCOMPARE(get(QStringLiteral("org.gnome.desktop.background"), QStringLiteral("picture-uri")),
                 wallpaperUriFromPath(m_userFile));
    }
};

QTEST_GUILESS_MAIN(TestGSettingsWallpaper)
#include "tst_gsettings_wallpaper.moc"
