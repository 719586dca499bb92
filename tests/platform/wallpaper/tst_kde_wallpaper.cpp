// The Plasma backend against a stand-in Plasma shell on a private session bus, which keeps the
// scripts it is asked to evaluate.

#include "platform/drive/Drive.h"
#include "platform/wallpaper/KdeWallpaperBackend.h"
#include "platform/wallpaper/UserWallpaperRecord.h"
#include "tests/platform/wallpaper/TestFiles.h"
#include "tests/support/session/SessionBus.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

using namespace platform;

namespace {

// The double-quoted JavaScript string literal starting at `pos`, decoded; `pos` ends past it.
std::optional<QString> readLiteral(const QString& s, qsizetype& pos) {
    if (pos >= s.size() || s.at(pos) != QLatin1Char('"'))
        return std::nullopt;
    QString out;
    for (++pos; pos < s.size(); ++pos) {
        const QChar c = s.at(pos);
        if (c == QLatin1Char('"')) {
            ++pos;
            return out;
        }
        if (c == QLatin1Char('\n'))
            return std::nullopt; // a raw line break ends a literal with an error
        if (c != QLatin1Char('\\')) {
            out += c;
            continue;
        }
        if (++pos >= s.size())
            return std::nullopt;
        const QChar e = s.at(pos);
        if (e == QLatin1Char('u')) {
            bool ok = false;
            const ushort code = s.mid(pos + 1, 4).toUShort(&ok, 16);
            if (!ok)
                return std::nullopt;
            out += QChar(code);
            pos += 4;
        } else if (e == QLatin1Char('n')) {
            out += QLatin1Char('\n');
        } else {
            out += e;
        }
    }
    return std::nullopt;
}

// The script's code with the contents of its string literals left out.
QString codeOf(const QString& script) {
    QString code;
    for (qsizetype pos = 0; pos < script.size();) {
        if (script.at(pos) == QLatin1Char('"')) {
            if (!readLiteral(script, pos))
                return QStringLiteral("<unterminated literal>");
            code += QStringLiteral("\"\"");
        } else {
            code += script.at(pos++);
        }
    }
    return code;
}

// Every literal that follows `label` in the script.
QStringList literalsAfter(const QString& script, const QString& label) {
    QStringList found;
    for (qsizetype at = script.indexOf(label); at >= 0; at = script.indexOf(label, at)) {
        qsizetype pos = at + label.size();
        const std::optional<QString> literal = readLiteral(script, pos);
        found.append(literal ? *literal : QStringLiteral("<broken>"));
        at = pos;
    }
    return found;
}

using testfiles::contents;
using testfiles::writeFile;

// A user's picture whose name would end the literal and run code of its own if it were pasted
// into the script as it is.
const QString kHostileImage =
    QStringLiteral("file:///home/u/Pictures/x\"); INJECTED(); (\"\\ '\n\u00e9.jpg");

} // namespace

class TestKdeWallpaper : public QObject {
    Q_OBJECT

    test::SessionBus m_bus;
    QProcess m_shell;
    std::unique_ptr<QTemporaryDir> m_scripts;
    QString m_ours;

    QStringList scripts() const {
        QStringList all;
        for (int n = 1;
             QFileInfo::exists(m_scripts->filePath(QStringLiteral("script-%1.js").arg(n))); ++n)
            all.append(QString::fromUtf8(
                contents(m_scripts->filePath(QStringLiteral("script-%1.js").arg(n)))));
        return all;
    }
    void reply(const QJsonArray& desktops) {
        writeFile(m_scripts->filePath(QStringLiteral("reply")),
                  QJsonDocument(desktops).toJson(QJsonDocument::Compact) + '\n');
    }
    QString recordPath() const { return UserWallpaperRecord(QStringLiteral("kde")).filePath(); }

private Q_SLOTS:
    void initTestCase() {
        // Our own folders hold quotes, a backslash and a letter outside ASCII too.
        const QByteArray data = QDir::homePath().toUtf8() + "/data \"q\" \\ it's \xc3\xa9";
        qputenv("XDG_DATA_HOME", data);
        QVERIFY2(m_bus.start(), qPrintable(m_bus.error()));
        m_ours = nativePath(QStringLiteral("c:\\windows\\Ondrelle.bmp"));
        writeFile(m_ours, "BM our downloaded picture");
    }

    void init() {
        m_scripts = std::make_unique<QTemporaryDir>();
        QVERIFY(m_scripts->isValid());
        m_shell.setProgram(QCoreApplication::applicationDirPath() +
                           QStringLiteral("/ondrelle-plasma-stand-in"));
        m_shell.setArguments({m_scripts->path()});
        m_shell.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_shell.start();
        QVERIFY(m_shell.waitForStarted(10000));
        QVERIFY(m_bus.waitForName(QStringLiteral("org.kde.plasmashell")));
        UserWallpaperRecord(QStringLiteral("kde")).remove();
    }

    void cleanup() {
        m_shell.terminate();
        if (!m_shell.waitForFinished(5000)) {
            m_shell.kill();
            m_shell.waitForFinished(5000);
        }
    }

    void everyDesktopShowsOursAndRestorePutsTheUsersBack() {
        QJsonArray user;
        user.append(QJsonObject{
            {"id", 1}, {"plugin", "org.kde.image"}, {"image", kHostileImage}, {"fill", "1"}});
        user.append(
            QJsonObject{{"id", 4}, {"plugin", "org.kde.slideshow"}, {"image", ""}, {"fill", ""}});
        reply(user);

        auto backend = createKdeWallpaperBackend();
        QCOMPARE(backend->name(), QStringLiteral("kde"));
        QVERIFY(backend->setWallpaper(m_ours, 0));
        QVERIFY(QFileInfo::exists(recordPath()));

        const QString set = scripts().constLast();
        QVERIFY(set.contains(QLatin1String("desktops()")));
        QVERIFY(set.contains(QLatin1String("d.wallpaperPlugin = \"org.kde.image\";")));
        QVERIFY(set.contains(QLatin1String("d.writeConfig(\"Image\", image);")));
        const QStringList image = literalsAfter(set, QStringLiteral("var image = "));
        QCOMPARE(image.size(), 1);
        const QString shown = pathFromWallpaperUri(image.first());
        QVERIFY2(shown.startsWith(stagedWallpaperFolder() + QLatin1Char('/')), qPrintable(shown));
        QCOMPARE(contents(shown), contents(m_ours));

        // The shell now answers with our picture on every desktop, as Plasma would.
        QJsonArray now;
        for (int id : {1, 4})
            now.append(QJsonObject{
                {"id", id}, {"plugin", "org.kde.image"}, {"image", image.first()}, {"fill", "2"}});
        reply(now);
        QVERIFY(backend->setWallpaper(QString(), 0));
        QVERIFY(!QFileInfo::exists(recordPath()));
        const QString restore = scripts().constLast();
        QVERIFY2(!codeOf(restore).contains(QLatin1String("INJECTED")), qPrintable(restore));
        QCOMPARE(literalsAfter(restore, QStringLiteral("image: ")),
                 (QStringList{kHostileImage, QString()}));
        QCOMPARE(
            literalsAfter(restore, QStringLiteral("plugin: ")),
            (QStringList{QStringLiteral("org.kde.image"), QStringLiteral("org.kde.slideshow")}));
        QVERIFY(restore.contains(QLatin1String("{id: 1,")));
        QVERIFY(restore.contains(QLatin1String("{id: 4,")));
    }

    // Each monitor's picture goes to the desktops of its screen, found by the monitor's
    // connector or geometry; names and paths with quotes, line breaks, "%2" and letters outside
    // ASCII stay data. Both desktops' own settings (a picture, a plain colour) come back.
    void eachMonitorsPictureGoesToItsScreensDesktop() {
        QJsonArray user;
        user.append(QJsonObject{
            {"id", 1}, {"plugin", "org.kde.image"}, {"image", kHostileImage}, {"fill", "1"}});
        user.append(
            QJsonObject{{"id", 7}, {"plugin", "org.kde.color"}, {"image", ""}, {"fill", ""}});
        reply(user);
        const QString side = QFileInfo(m_ours).path() + QStringLiteral("/side b\u00e9 %2.png");
        writeFile(side, "PNG the side monitor's picture");

        WallpaperBackend::MonitorPart first;
        first.monitor.connector = QStringLiteral("DP-1");
        first.monitor.geometry = QRect(0, 0, 1920, 1080);
        first.nativePath = m_ours;
        WallpaperBackend::MonitorPart second;
        second.monitor.connector = QStringLiteral("HDMI\"); INJECTED(); (\"%3\n\u00e9");
        second.monitor.geometry = QRect(1920, -200, 1080, 1920);
        second.nativePath = side;

        auto backend = createKdeWallpaperBackend();
        QVERIFY(backend->supportsMonitorWallpapers());
        QVERIFY(backend->setMonitorWallpapers({first, second}, 0));
        QVERIFY(QFileInfo::exists(recordPath()));

        const QString set = scripts().constLast();
        QVERIFY2(!codeOf(set).contains(QLatin1String("INJECTED")), qPrintable(set));
        QVERIFY(set.contains(QLatin1String("screenGeometry(d.screen)")));
        QVERIFY(set.contains(QLatin1String("screenForConnector(parts[j].connector)")));
        QCOMPARE(literalsAfter(set, QStringLiteral("{connector: ")),
                 (QStringList{first.monitor.connector, second.monitor.connector}));
        QVERIFY2(codeOf(set).contains(
                     QLatin1String("\"\", x: 1920, y: -200, width: 1080, height: 1920, image: ")),
                 qPrintable(set));
        const QStringList images = literalsAfter(set, QStringLiteral("image: "));
        QCOMPARE(images.size(), 2);
        for (int i = 0; i < 2; ++i) {
            const QString shown = pathFromWallpaperUri(images.at(i));
            QVERIFY2(shown.startsWith(stagedWallpaperFolder() + QLatin1Char('/')),
                     qPrintable(shown));
            QCOMPARE(contents(shown), contents(i == 0 ? m_ours : side));
        }

        // Plasma now shows ours on both; the end of the program puts each desktop's own back.
        QJsonArray now;
        for (int i = 0; i < 2; ++i)
            now.append(QJsonObject{{"id", i == 0 ? 1 : 7},
                                   {"plugin", "org.kde.image"},
                                   {"image", images.at(i)},
                                   {"fill", "2"}});
        reply(now);
        QVERIFY(backend->setWallpaper(QString(), 0));
        QVERIFY(!QFileInfo::exists(recordPath()));
        const QString restore = scripts().constLast();
        QVERIFY2(!codeOf(restore).contains(QLatin1String("INJECTED")), qPrintable(restore));
        QVERIFY(restore.contains(QLatin1String("{id: 1,")));
        QVERIFY(restore.contains(QLatin1String("{id: 7,")));
        QCOMPARE(literalsAfter(restore, QStringLiteral("image: ")),
                 (QStringList{kHostileImage, QString()}));
        QCOMPARE(literalsAfter(restore, QStringLiteral("plugin: ")),
                 (QStringList{QStringLiteral("org.kde.image"), QStringLiteral("org.kde.color")}));
    }

    // A desktop the user switched to a plain colour while ours was up shows the user's choice,
    // whatever its image settings still name: it keeps the colour, and its image settings no
    // longer name our picture, which goes.
    void desktopSwitchedToAnotherPluginKeepsIt() {
        const QString users = QStringLiteral("file:///home/u/Pictures/mine.jpg");
        QJsonArray user;
        for (int id : {1, 2})
            user.append(QJsonObject{
                {"id", id}, {"plugin", "org.kde.image"}, {"image", users}, {"fill", "2"}});
        reply(user);
        auto backend = createKdeWallpaperBackend();
        QVERIFY(backend->setWallpaper(m_ours, 0));
        const QString ours =
            literalsAfter(scripts().constLast(), QStringLiteral("var image = ")).value(0);
        QVERIFY(isOwnWallpaperFile(ours));

        QJsonArray now;
        now.append(
            QJsonObject{{"id", 1}, {"plugin", "org.kde.image"}, {"image", ours}, {"fill", "2"}});
        now.append(
            QJsonObject{{"id", 2}, {"plugin", "org.kde.color"}, {"image", ours}, {"fill", "2"}});
        reply(now);
        QVERIFY(backend->setWallpaper(QString(), 0));
        const QString restore = scripts().constLast();
        QCOMPARE(literalsAfter(restore, QStringLiteral("plugin: ")),
                 (QStringList{QStringLiteral("org.kde.image"), QStringLiteral("org.kde.color")}));
        QCOMPARE(literalsAfter(restore, QStringLiteral("image: ")),
                 (QStringList{users, QString()}));
    }

    // A shell that does not hand back what a script printed cannot tell us the user's setting:
    // nothing is changed then.
    void shellThatPrintsNothingIsLeftAlone() {
        auto backend = createKdeWallpaperBackend();
        QVERIFY(!backend->setWallpaper(m_ours, 0));
        QVERIFY(!QFileInfo::exists(recordPath()));
        for (const QString& script : scripts())
            QVERIFY(!script.contains(QLatin1String("writeConfig")));
    }

    void noShellOnTheBus() {
        cleanup();
        auto backend = createKdeWallpaperBackend();
        QVERIFY(!backend->setWallpaper(m_ours, 0));
        QVERIFY(backend->setWallpaper(QString(), 0)); // nothing of ours was stored
    }

    void literalStandsForItsText_data() {
        QTest::addColumn<QString>("text");
        QTest::newRow("plain") << QStringLiteral("file:///home/u/a.jpg");
        QTest::newRow("quotes and backslashes") << QStringLiteral("a\"b'c\\\"d\\");
        QTest::newRow("line breaks and controls") << QStringLiteral("a\nb\r\u2028c\u0000d");
        QTest::newRow("outside ASCII") << QStringLiteral("\u00e9\u4e2d\U0001F600");
        QTest::newRow("script end") << QStringLiteral("</script>\"); x(); //");
    }
    void literalStandsForItsText() {
        QFETCH(QString, text);
        const QString literal = javaScriptStringLiteral(text);
        qsizetype pos = 0;
        QCOMPARE(readLiteral(literal, pos), std::optional<QString>(text));
        QCOMPARE(pos, literal.size());
    }
};

QTEST_GUILESS_MAIN(TestKdeWallpaper)
#include "tst_kde_wallpaper.moc"
