// The verbs for the running program end to end: the real program on Xvfb with a tray and a private
// session bus, driven by separate `ondrelle --...` processes (one of them without a display), by
// gdbus on the bus, and by a file manager's "Open With" through its installed desktop entry.
// Pictures live under names with spaces and accents.

#include "tests/support/program/ProgramRun.h"
#include "tests/support/session/SessionBus.h"
#include "tests/support/xvfb/XvfbServer.h"

#include <QDBusConnection>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

using namespace testsupport;

namespace {

const QSize kScreen(640, 480);
const QColor kRed(220, 30, 30);
const QColor kBlue(30, 40, 220);
const QColor kGreen(30, 200, 60);
const QColor kYellow(230, 220, 20);
// The grey set as the root's own wallpaper before the program starts; quit() expects it back on
// the root once the program ends.
const QColor kUsersOwn(120, 120, 120);
constexpr int kWait = 20000;

// Result of one child process: code stays -1 when it did not finish within 60 s and was killed, is
// -2 when it crashed, and otherwise is its exit code.
struct Run {
    int code = -1;
    QString out;
    QString err;
};

QString describe(const Run& r) {
    return QStringLiteral("code %1\nstdout: %2\nstderr: %3").arg(r.code).arg(r.out, r.err);
}

// `command` with `arguments`, in this test's environment on `display` (empty: none named).
Run runCommand(const QString& command, const QStringList& arguments, const QString& display) {
    // The child gets this test's environment without QT_QPA_PLATFORM; an empty display also
    // removes DISPLAY, so the child sees no X server at all.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    if (display.isEmpty())
        env.remove(QStringLiteral("DISPLAY"));
    else
        env.insert(QStringLiteral("DISPLAY"), display);
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(command, arguments);
    Run run;
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    // A crash is mapped to -2 so that it cannot be mistaken for any exit code the rows expect,
    // such as 0, 1 or 3.
    run.code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

// Only the centre pixel is compared, within a tolerance of 30; an unreadable root gives a null
// image and counts as not showing the colour.
bool rootShows(const QString& display, const QColor& colour) {
    const QImage root = xroot::rootWindowImage(display);
    return !root.isNull() &&
           xroot::sameColour(root.pixel(root.width() / 2, root.height() / 2), colour, 30);
}

} // namespace

// Every test function shares the one program started in initTestCase, and QtTest runs them in
// declaration order, so each starts from what the one before left: verbs leaves Grün Ü shown,
// sessionBus leaves Blau shown and adds Gelb Ω for openWith, and quit ends the program for good.
class TestE2eVerbs : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The bus, the X server and the tray must be up before the program starts, since it connects
    // to all three.
    void initTestCase() {
        QVERIFY2(m_bus.start(), qPrintable(m_bus.error()));
        QString error;
        QVERIFY2(m_x.start(kScreen, &error), qPrintable(error));
        QVERIFY2(m_trayer.start(m_x.displayName(), &error), qPrintable(error));
        QVERIFY(m_pictures.isValid());
        // Folders and names with spaces and letters beyond ASCII.
        QVERIFY(QDir(m_pictures.path()).mkpath(QStringLiteral("Urlaub Fotos/Å")));
        // Four flat pictures of distinct colours, so the centre pixel of the root tells which one
        // is shown.
        for (const auto& [name, colour] :
             {std::pair{"Urlaub Fotos/Å/rot Café.png", kRed}, std::pair{"blau.png", kBlue},
              std::pair{"Urlaub Fotos/grün Ü.png", kGreen},
              std::pair{"Urlaub Fotos/gelb Ω.png", kYellow}}) {
            QImage picture(QSize(320, 240), QImage::Format_RGB32);
            picture.fill(colour);
            QVERIFY(picture.save(picture_(QString::fromUtf8(name))));
        }
        QVERIFY(xroot::setForeignWallpaper(m_x.displayName(), kUsersOwn) != 0);
        QVERIFY2(m_program.prepare(&error), qPrintable(error));
        // ondrelle-cli is copied next to the program's copy; launcherAnswersAlike and quit run it
        // from there.
        QVERIFY(
            QFile::copy(qEnvironmentVariable("ONDRELLE_BIN_DIR") + QStringLiteral("/ondrelle-cli"),
                        m_program.applicationDirectory() + QStringLiteral("/ondrelle-cli")));
        // Two entries with local file paths as URLs; LastUsed names Rot Café, so the program
        // starts on the red picture.
        m_program.writeSettings(
            ("[RES1]\nFNAME=Rot Café\nURL=" +
             picture_(QStringLiteral("Urlaub Fotos/Å/rot Café.png")) +
             "\nUF=5\n[RES2]\nFNAME=Blau\nURL=" + picture_(QStringLiteral("blau.png")) +
             "\nUF=5\n[LastUsed]\nLastUsed=Rot Café\n[FirstRun]\nValue=No\n")
                .toUtf8());
        QVERIFY(m_program.start(m_x.displayName()));
        // Red on the root and the bus name both have to appear before any verb runs, so no row
        // races the program's startup.
        QVERIFY2(QTest::qWaitFor([&] { return rootShows(m_x.displayName(), kRed); }, kWait),
                 qPrintable(m_program.output()));
        QVERIFY2(m_bus.waitForName(QStringLiteral("io.github.ondrelle.Ondrelle"), kWait),
                 qPrintable(m_program.output()));
    }

    // Each verb from a process of its own, in turn on the one running program: its exit status,
    // its one line (or none), and the picture on the root afterwards.
    void verbs_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("withDisplay");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("out"); // the start of the one line on stdout; "" for none
        QTest::addColumn<QString>("err"); // a text of the one line on stderr; "" for none
        QTest::addColumn<QColor>("shown");
        const QString red = picture_(QStringLiteral("Urlaub Fotos/Å/rot Café.png"));
        // The rows run in turn on one program and each starts from the picture the last one left:
        // red, then --next gives blue, --next wraps back to red (two entries), --activate Blau
        // gives blue, an unknown name fails with code 1 and leaves blue, --add leaves blue,
        // activating the new entry gives green, and --reload keeps green.
        QTest::newRow("status without a display")
            << QStringList{QStringLiteral("--status")} << false << 0
            << QStringLiteral("shown: Rot Café <%1>, fetched ").arg(red) << QString() << kRed;
        QTest::newRow("next: the next entry of the list")
            << QStringList{QStringLiteral("--next")} << true << 0 << QString() << QString()
            << kBlue;
        QTest::newRow("next wraps to the first") << QStringList{QStringLiteral("--next")} << false
                                                 << 0 << QString() << QString() << kRed;
        QTest::newRow("activate") << QStringList{QStringLiteral("--activate"),
                                                 QStringLiteral("Blau")}
                                  << false << 0 << QString() << QString() << kBlue;
        // "Rot" is only the start of "Rot Café": a name has to match whole, so this row fails.
        QTest::newRow("activate an unknown name")
            << QStringList{QStringLiteral("--activate"), QStringLiteral("Rot")} << false << 1
            << QString() << QStringLiteral("No entry is named 'Rot'") << kBlue;
        // The path is relative: runIn starts the process in the pictures' folder, and
        // addAndStatusAsWritten checks that the entry stores the absolute path.
        QTest::newRow("add with name and period, relative to the current folder")
            << QStringList{QStringLiteral("--add"),     QStringLiteral("Urlaub Fotos/grün Ü.png"),
                           QStringLiteral("--name"),    QStringLiteral("Grün Ü"),
                           QStringLiteral("--minutes"), QStringLiteral("17")}
            << false << 0 << QString() << QString() << kBlue;
        QTest::newRow("activate what was just added")
            << QStringList{QStringLiteral("--activate"), QStringLiteral("Grün Ü")} << false << 0
            << QString() << QString() << kGreen;
        QTest::newRow("reload") << QStringList{QStringLiteral("--reload")} << true << 0 << QString()
                                << QString() << kGreen;
    }
    void verbs() {
        QFETCH(QStringList, arguments);
        QFETCH(bool, withDisplay);
        QFETCH(int, code);
        QFETCH(QString, out);
        QFETCH(QString, err);
        QFETCH(QColor, shown);
        // withDisplay decides whether the verb's process gets DISPLAY at all.
        const Run r = ondrelle(arguments, withDisplay);
        QVERIFY2(r.code == code, qPrintable(describe(r)));
        if (out.isEmpty()) {
            QVERIFY2(r.out.isEmpty(), qPrintable(describe(r)));
        } else {
            QVERIFY2(r.out.startsWith(out), qPrintable(describe(r)));
            // Exactly one newline means exactly one line of output.
            QVERIFY2(r.out.count(QLatin1Char('\n')) == 1, qPrintable(describe(r)));
        }
        if (err.isEmpty())
            QVERIFY2(r.err.isEmpty(), qPrintable(describe(r)));
        else
            QVERIFY2(r.err.contains(err) && r.err.count(QLatin1Char('\n')) == 1,
                     qPrintable(describe(r)));
        // A verb may return before the root changes, so the picture is polled for, not read once.
        QTRY_VERIFY_WITH_TIMEOUT(rootShows(m_x.displayName(), shown), kWait);
    }

    // The entry added with a name and a period is in the file as given; --status --json is one
    // object naming the picture file that the desktop shows.
    void addAndStatusAsWritten() {
        const QByteArray settings = m_program.settings();
        // The entry has to appear as one run of lines: the name as given, the absolute path, and
        // the period 17 from --minutes.
        QVERIFY2(settings.contains(
                     ("FNAME=Grün Ü\nURL=" + picture_(QStringLiteral("Urlaub Fotos/grün Ü.png")) +
                      "\nUF=17\n")
                         .toUtf8()),
                 settings.constData());
        // The remote address that quit() adds after the program ends must not be in the file yet.
        QVERIFY2(!settings.contains("example.org"), settings.constData());

        // Waits until the plain status says "shown: " before reading the JSON, so its state
        // compare does not catch the program between states after the reload row.
        QTRY_VERIFY_WITH_TIMEOUT(
            ondrelle({QStringLiteral("--status")}, false).out.startsWith(QLatin1String("shown: ")),
            kWait);
        const Run r = ondrelle({QStringLiteral("--status"), QStringLiteral("--json")}, false);
        QCOMPARE(r.code, 0);
        QCOMPARE(r.out.count(QLatin1Char('\n')), 1);
        // A parse error gives an empty object, so the compares below fail instead of crashing.
        const QJsonObject status = QJsonDocument::fromJson(r.out.toUtf8()).object();
        QCOMPARE(status.value(QStringLiteral("state")).toString(), QStringLiteral("shown"));
        QCOMPARE(status.value(QStringLiteral("name")).toString(), QStringLiteral("Grün Ü"));
        QCOMPARE(status.value(QStringLiteral("location")).toString(),
                 picture_(QStringLiteral("Urlaub Fotos/grün Ü.png")));
        QVERIFY(
            QDateTime::fromString(status.value(QStringLiteral("fetched")).toString(), Qt::ISODate)
                .isValid());
        // The "picture" field names a file on disk; a green centre ties the status to the picture
        // actually on the root.
        const QImage onDisk(status.value(QStringLiteral("picture")).toString());
        QVERIFY2(!onDisk.isNull(), qPrintable(r.out));
        QVERIFY(
            xroot::sameColour(onDisk.pixel(onDisk.width() / 2, onDisk.height() / 2), kGreen, 30));
    }

    // bin/ondrelle names ondrelle-cli, which answers with QtCore alone: the same answers.
    void launcherAnswersAlike() {
        const QString cli = m_program.applicationDirectory() + QStringLiteral("/ondrelle-cli");
        const Run program = ondrelle({QStringLiteral("--status"), QStringLiteral("--json")}, false);
        // The launcher runs without a display, as runIn does by default.
        const Run launcher = runIn(cli, {QStringLiteral("--status"), QStringLiteral("--json")});
        // The launcher's stdout has to equal the program's byte for byte.
        QVERIFY2(launcher.code == 0 && launcher.out == program.out && launcher.err.isEmpty(),
                 qPrintable(describe(launcher) + describe(program)));
        const Run unknown = runIn(cli, {QStringLiteral("--activate"), QStringLiteral("Grün")});
        QVERIFY2(unknown.code == 1 && unknown.out.isEmpty() &&
                     unknown.err.contains(QStringLiteral("No entry is named 'Grün'")),
                 qPrintable(describe(unknown)));
    }

    // The same on the session bus, with gdbus as a script would use it; and the signal for a
    // new picture.
    void sessionBus() {
        const QString dest = QStringLiteral("io.github.ondrelle.Ondrelle");
        const QString path = QStringLiteral("/io/github/ondrelle/Ondrelle");
        // An empty display removes DISPLAY, so gdbus reaches the bus alone.
        const Run introspected =
            runCommand(QStringLiteral("gdbus"),
                       {QStringLiteral("introspect"), QStringLiteral("--session"),
                        QStringLiteral("-d"), dest, QStringLiteral("-o"), path},
                       QString());
        QVERIFY2(introspected.code == 0, qPrintable(describe(introspected)));
        // Substrings of gdbus's introspection text; the two property lines also check current
        // values: State is 'shown' and PicturePath starts with '/', an absolute path.
        for (const char* member :
             {"interface io.github.ondrelle.Ondrelle", "Reload();", "Next();",
              "Activate(in  s name);", "Status(out a{sv}", "Quit();", "PictureShown(s path,",
              "readonly s State = 'shown';", "readonly s PicturePath = '/"})
            QVERIFY2(introspected.out.contains(QLatin1String(member)), member);

        QStringList shownPictures;
        // onPictureShown appends only while m_shown points at this local list; it is set back to
        // null before the function returns.
        QVERIFY(QDBusConnection::sessionBus().connect(dest, path, dest,
                                                      QStringLiteral("PictureShown"), this,
                                                      SLOT(onPictureShown(QString, QString))));
        m_shown = &shownPictures;
        QVERIFY(QDBusConnection::sessionBus().connect(
            dest, path, QStringLiteral("org.freedesktop.DBus.Properties"),
            QStringLiteral("PropertiesChanged"), this,
            SLOT(onPropertiesChanged(QString, QVariantMap, QStringList))));
        // Cleared so that only property changes from the calls below count.
        m_changedNames.clear();
        // Builds "gdbus call" with the method named as interface dot method, followed by the
        // method's arguments as gdbus text.
        const auto call = [&](const QString& method, const QStringList& arguments) {
            return runCommand(QStringLiteral("gdbus"),
                              QStringList{QStringLiteral("call"), QStringLiteral("--session"),
                                          QStringLiteral("-d"), dest, QStringLiteral("-o"), path,
                                          QStringLiteral("-m"), dest + QLatin1Char('.') + method} +
                                  arguments,
                              QString());
        };
        // Rot Café was not shown before this call, so the red root, the PictureShown signal and
        // the changed Name property all come from it.
        Run r = call(QStringLiteral("Activate"), {QStringLiteral("Rot Café")});
        QVERIFY2(r.code == 0, qPrintable(describe(r)));
        QTRY_VERIFY_WITH_TIMEOUT(rootShows(m_x.displayName(), kRed), kWait);
        QTRY_VERIFY_WITH_TIMEOUT(!shownPictures.isEmpty(), kWait);
        QVERIFY2(shownPictures.last().endsWith(QStringLiteral("|Rot Café")),
                 qPrintable(shownPictures.join(QLatin1Char(' '))));
        // The part before '|' is the path the signal carried; that file has to exist.
        QVERIFY(QFileInfo::exists(shownPictures.last().section(QLatin1Char('|'), 0, 0)));
        // Watchers of the properties hear of the change too.
        QTRY_VERIFY_WITH_TIMEOUT(m_changedNames.contains(QStringLiteral("Rot Café")), kWait);

        // An unknown name has to fail the call with the interface's own D-Bus error name, which
        // gdbus writes to stderr.
        r = call(QStringLiteral("Activate"), {QStringLiteral("Nobody")});
        QVERIFY2(r.code != 0 &&
                     r.err.contains(QLatin1String("io.github.ondrelle.Ondrelle.Error.UnknownName")),
                 qPrintable(describe(r)));

        // Path, name and period as the three arguments; the period "9" must come back in the file
        // as UF=9.
        r = call(QStringLiteral("Add"), {picture_(QStringLiteral("Urlaub Fotos/gelb Ω.png")),
                                         QStringLiteral("Gelb Ω"), QStringLiteral("9")});
        QVERIFY2(r.code == 0, qPrintable(describe(r)));
        QVERIFY(m_program.settings().contains(
            ("FNAME=Gelb Ω\nURL=" + picture_(QStringLiteral("Urlaub Fotos/gelb Ω.png")) +
             "\nUF=9\n")
                .toUtf8()));
        r = call(QStringLiteral("Next"), {});
        QVERIFY2(r.code == 0, qPrintable(describe(r)));
        // The list's order: Blau, Gelb Ω, Grün Ü, Rot Café; after Rot Café comes Blau.
        QTRY_VERIFY_WITH_TIMEOUT(rootShows(m_x.displayName(), kBlue), kWait);
        // gdbus prints the a{sv} reply in GVariant text, hence the quoted keys and boxed values.
        r = call(QStringLiteral("Status"), {});
        QVERIFY2(r.out.contains(QLatin1String("'Name': <'Blau'>")) &&
                     r.out.contains(QLatin1String("'State': <'shown'>")),
                 qPrintable(describe(r)));
        m_shown = nullptr;
    }

    // "Open With Ondrelle" from a file manager: the entry, installed where the desktop looks,
    // is valid, offered for pictures, and its launch adds the picture and shows it; its action
    // "Add to Ondrelle" adds without changing the picture shown.
    void openWith() {
        // A private data folder stands in for XDG_DATA_HOME, with applications/ where the entry
        // goes.
        QTemporaryDir data;
        QVERIFY(data.isValid());
        QVERIFY(QDir(data.path()).mkpath(QStringLiteral("applications")));
        // The entry's template from the source tree, with @ONDRELLE_APP_DIR@ replaced by the
        // program copy's folder in the local file encoding.
        QFile in(QStringLiteral(ONDRELLE_SOURCE_DIR "/dist/ondrelle.desktop.in"));
        QVERIFY(in.open(QIODevice::ReadOnly));
        const QString entryPath = data.filePath(QStringLiteral("applications/ondrelle.desktop"));
        QFile entry(entryPath);
        QVERIFY(entry.open(QIODevice::WriteOnly));
        entry.write(in.readAll().replace("@ONDRELLE_APP_DIR@",
                                         QFile::encodeName(m_program.applicationDirectory())));
        entry.close();

        Run r = runCommand(QStringLiteral("desktop-file-validate"), {entryPath}, QString());
        // The entry has to validate with no output at all, so warnings fail too.
        QVERIFY2(r.code == 0 && r.out.isEmpty(), qPrintable(describe(r)));
        // Offered for the picture types it shows, once the desktop's index of types is updated
        // (the package's trigger does it for /usr/share/applications).
        r = runCommand(QStringLiteral("update-desktop-database"),
                       {data.filePath(QStringLiteral("applications"))}, QString());
        QVERIFY2(r.code == 0, qPrintable(describe(r)));
        // XDG_DATA_HOME is changed for the children started below, which copy this process's
        // environment; the guard restores the old value however the function ends.
        const QByteArray dataHome = qgetenv("XDG_DATA_HOME");
        const auto restore = qScopeGuard([&] { qputenv("XDG_DATA_HOME", dataHome); });
        qputenv("XDG_DATA_HOME", QFile::encodeName(data.path()));
        // "gio mime" lists the handlers of a type; each of the four types has to list the entry.
        for (const char* type : {"image/png", "image/jpeg", "image/webp", "image/svg+xml"}) {
            r = runCommand(QStringLiteral("gio"), {QStringLiteral("mime"), QLatin1String(type)},
                           QString());
            QVERIFY2(r.out.contains(QLatin1String("ondrelle.desktop")), qPrintable(describe(r)));
        }

        const QString yellow = picture_(QStringLiteral("Urlaub Fotos/gelb Ω.png"));
        const QString green = picture_(QStringLiteral("Urlaub Fotos/grün Ü.png"));
        const QString fresh = picture_(QStringLiteral("Urlaub Fotos/Å/rot Café.png"));
        // A picture listed already is shown, not added again.
        r = runCommand(
            QStringLiteral("gio"),
            {QStringLiteral("launch"), entryPath, QUrl::fromLocalFile(yellow).toString()},
            m_x.displayName());
        QVERIFY2(r.code == 0, qPrintable(describe(r)));
        QTRY_VERIFY_WITH_TIMEOUT(rootShows(m_x.displayName(), kYellow), kWait);
        // A single "URL=" line for the yellow file means it was not added a second time.
        QCOMPARE(m_program.settings().count(("URL=" + yellow).toUtf8()), 1);

        // A new picture, as a file manager hands it: added under its file's name and shown. The
        // name "blau" is free; the file is the red one copied.
        const QString copy = QFileInfo(fresh).absolutePath() + QStringLiteral("/Blau.png");
        QVERIFY(QFile::copy(fresh, copy));
        r = runCommand(QStringLiteral("gio"),
                       {QStringLiteral("launch"), entryPath, QUrl::fromLocalFile(copy).toString()},
                       m_x.displayName());
        QVERIFY2(r.code == 0, qPrintable(describe(r)));
        QTRY_VERIFY_WITH_TIMEOUT(rootShows(m_x.displayName(), kRed), kWait);
        // "Blau" names the blue picture already: the new one takes "Blau (2)".
        QTRY_VERIFY_WITH_TIMEOUT(
            m_program.settings().contains(("FNAME=Blau (2)\nURL=" + copy + "\nUF=5\n").toUtf8()),
            kWait);

        // The action, as the desktop runs it: Exec of [Desktop Action add] with the file's URI.
        const QString actionExec = [&] {
            QFile file(entryPath);
            file.open(QIODevice::ReadOnly);
            const QString text = QString::fromUtf8(file.readAll());
            const qsizetype at = text.indexOf(QLatin1String("[Desktop Action add]"));
            const qsizetype exec = text.indexOf(QLatin1String("\nExec="), at);
            return text.mid(exec + 6, text.indexOf(QLatin1Char('\n'), exec + 1) - exec - 6);
        }();
        // The command has to hold exactly one %U; it is removed and the file's URI is put at the
        // end.
        QStringList command = QProcess::splitCommand(actionExec);
        QVERIFY2(command.removeAll(QStringLiteral("%U")) == 1, qPrintable(actionExec));
        const QString other = QFileInfo(copy).absolutePath() + QStringLiteral("/Neu Ä.png");
        QVERIFY(QFile::copy(green, other));
        r = runCommand(command.takeFirst(), command << QUrl::fromLocalFile(other).toString(),
                       m_x.displayName());
        QVERIFY2(r.code == 0 && r.out.isEmpty(), qPrintable(describe(r)));
        QVERIFY2(m_program.settings().contains(("FNAME=Neu Ä\nURL=" + other + "\nUF=5\n").toUtf8()),
                 m_program.settings().constData());
        // The action adds without showing: the root stays on the red copy, and the status still
        // names Blau (2).
        QVERIFY(rootShows(m_x.displayName(), kRed));
        QVERIFY(ondrelle({QStringLiteral("--status")}, false)
                    .out.startsWith(QLatin1String("shown: Blau (2) ")));
    }

    // --quit is the tray's Exit: the program ends and gives the user's wallpaper back; after it
    // the verbs say that nothing runs.
    void quit() {
        // Run with no display, as a user's shell might.
        Run r = ondrelle({QStringLiteral("--quit")}, false);
        QVERIFY2(r.code == 0 && r.out.isEmpty() && r.err.isEmpty(), qPrintable(describe(r)));
        // The program has to end by itself within kWait and with exit code 0.
        QVERIFY2(m_program.waitForExit(kWait), qPrintable(m_program.output()));
        QCOMPARE(m_program.process().exitCode(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(rootShows(m_x.displayName(), kUsersOwn), kWait);
        // Both the program and the launcher have to say the same: code 3, nothing on stdout, this
        // one line on stderr.
        for (const QString& command :
             {m_program.applicationDirectory() + QStringLiteral("/Ondrelle"),
              m_program.applicationDirectory() + QStringLiteral("/ondrelle-cli")}) {
            r = runIn(command, {QStringLiteral("--status")});
            QVERIFY2(r.code == 3 && r.out.isEmpty() &&
                         r.err == QLatin1String("ondrelle: Ondrelle is not running.\n"),
                     qPrintable(describe(r)));
        }
        // --add goes on alone, with no display either.
        r = ondrelle({QStringLiteral("--add"), QStringLiteral("https://example.org/nacht.jpg"),
                      QStringLiteral("--name"), QStringLiteral("Nacht Ö"),
                      QStringLiteral("--minutes"), QStringLiteral("30")},
                     false);
        // With nothing running, --add has to succeed and write the entry with its name and period
        // 30 to the settings.
        QVERIFY2(r.code == 0 && r.out.isEmpty(), qPrintable(describe(r)));
        QVERIFY(m_program.settings().contains(
            "FNAME=Nacht Ö\nURL=https://example.org/nacht.jpg\nUF=30\n"));
    }

    // Without a session bus, or with its name taken, the program goes on without the interface,
    // says so in one line, and the verbs reach it through its socket all the same.
    void withoutTheBusInterface_data() {
        // Each row names the line the program has to log exactly once.
        QTest::addColumn<bool>("nameTaken");
        QTest::addColumn<QString>("logged");
        QTest::newRow("name taken") << true << QStringLiteral("is taken on the session bus");
        QTest::newRow("no session bus") << false << QStringLiteral("no session bus");
    }
    // A program of its own: the shared one has already ended in quit().
    void withoutTheBusInterface() {
        QFETCH(bool, nameTaken);
        QFETCH(QString, logged);
        const QString service = QStringLiteral("io.github.ondrelle.Ondrelle");
        QDBusConnection bus = QDBusConnection::sessionBus();
        // This process takes the name on the shared session bus first, so the program finds it
        // taken.
        if (nameTaken)
            QVERIFY(bus.registerService(service));
        const auto release = qScopeGuard([&] { bus.unregisterService(service); });
        ProgramRun program;
        QString error;
        QVERIFY2(program.prepare(&error), qPrintable(error));
        program.writeSettings(("[RES1]\nFNAME=Blau\nURL=" + picture_(QStringLiteral("blau.png")) +
                               "\nUF=5\n[FirstRun]\nValue=No\n")
                                  .toUtf8());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), m_x.displayName());
        // The environment is built here, so the platform and display are set explicitly.
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        // Without this variable the program finds no session bus.
        if (!nameTaken)
            env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        QVERIFY(program.start(env, {}));
        QTRY_VERIFY_WITH_TIMEOUT(rootShows(m_x.displayName(), kBlue), kWait);
        const QString ondrelle = program.applicationDirectory() + QStringLiteral("/Ondrelle");
        // With no bus interface, --status has to reach the program through its socket.
        QTRY_VERIFY_WITH_TIMEOUT(runIn(ondrelle, {QStringLiteral("--status")})
                                     .out.startsWith(QLatin1String("shown: Blau")),
                                 kWait);
        QVERIFY2(program.output().count(logged) == 1, qPrintable(program.output()));
        const Run r = runIn(ondrelle, {QStringLiteral("--quit")});
        QVERIFY2(r.code == 0, qPrintable(describe(r)));
        QVERIFY2(program.waitForExit(kWait), qPrintable(program.output()));
    }

    // Open With when nothing runs: the program starts with the picture added and shown.
    void openWithNothingRunning() {
        ProgramRun program;
        QString error;
        QVERIFY2(program.prepare(&error), qPrintable(error));
        // LastUsed names Blau, so a green root shows that --open, not the settings, chose the
        // picture.
        program.writeSettings(("[RES1]\nFNAME=Blau\nURL=" + picture_(QStringLiteral("blau.png")) +
                               "\nUF=5\n[LastUsed]\nLastUsed=Blau\n[FirstRun]\nValue=No\n")
                                  .toUtf8());
        const QString green = picture_(QStringLiteral("Urlaub Fotos/grün Ü.png"));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), m_x.displayName());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        QProcess started;
        started.setProcessEnvironment(env);
        started.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        const QString ondrelle = program.applicationDirectory() + QStringLiteral("/Ondrelle");
        // The file is passed as an encoded file URI, with its space and accented letter
        // percent-encoded, which is why Latin-1 is enough to turn it into a string.
        started.start(ondrelle, {QStringLiteral("--open"),
                                 QString::fromLatin1(QUrl::fromLocalFile(green).toEncoded())});
        QVERIFY(started.waitForStarted());
        // Kills the program if it still runs when the function ends, so a failed check leaves
        // nothing behind.
        const auto stopIt = qScopeGuard([&] {
            if (started.state() != QProcess::NotRunning) {
                started.kill();
                started.waitForFinished();
            }
        });
        QTRY_VERIFY_WITH_TIMEOUT(rootShows(m_x.displayName(), kGreen), kWait);
        // The entry takes its name from the file's base name, "grün Ü" in lower case as on disk,
        // and the period 5.
        QVERIFY(program.settings().contains(("FNAME=grün Ü\nURL=" + green + "\nUF=5\n").toUtf8()));
        const Run r = runIn(ondrelle, {QStringLiteral("--quit")});
        QVERIFY2(r.code == 0, qPrintable(describe(r)));
        // --quit from another process has to end the program started here, with exit code 0.
        QVERIFY(started.waitForFinished(kWait));
        QCOMPARE(started.exitCode(), 0);
    }

    // Records the new Name from each PropertiesChanged of the program's interface; other
    // interfaces and changes without Name are ignored.
    void onPropertiesChanged(const QString& interface, const QVariantMap& changed,
                             const QStringList& invalidated) {
        (void)invalidated;
        if (interface == QLatin1String("io.github.ondrelle.Ondrelle") &&
            changed.contains(QStringLiteral("Name")))
            m_changedNames << changed.value(QStringLiteral("Name")).toString();
    }

    // Records "path|name"; sessionBus splits the two at '|'.
    void onPictureShown(const QString& path, const QString& name) {
        if (m_shown != nullptr)
            *m_shown << path + QLatin1Char('|') + name;
    }

private:
    // Absolute path of a file under the temporary pictures' folder.
    QString picture_(const QString& name) const { return m_pictures.filePath(name); }

    // The program's copy with `arguments`, from the pictures' folder, as a user's shell runs it.
    Run ondrelle(const QStringList& arguments, bool withDisplay) const {
        return runIn(m_program.applicationDirectory() + QStringLiteral("/Ondrelle"), arguments,
                     withDisplay);
    }
    // Like runCommand, but started in the pictures' folder, which is what a relative path given to
    // --add is resolved against.
    Run runIn(const QString& command, const QStringList& arguments,
              bool withDisplay = false) const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        if (withDisplay)
            env.insert(QStringLiteral("DISPLAY"), m_x.displayName());
        else
            env.remove(QStringLiteral("DISPLAY"));
        // On a 60 s timeout the process is killed and the result keeps code -1 with empty output.
        QProcess process;
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(m_pictures.path());
        process.start(command, arguments);
        Run run;
        if (!process.waitForFinished(60000)) {
            process.kill();
            process.waitForFinished();
            return run;
        }
        run.code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
        run.out = QString::fromUtf8(process.readAllStandardOutput());
        run.err = QString::fromUtf8(process.readAllStandardError());
        return run;
    }

    // Members are destroyed in reverse order, so the program goes before the pictures, the tray,
    // the X server and the bus it depends on.
    test::SessionBus m_bus;
    XvfbServer m_x;
    TrayerHost m_trayer;
    QTemporaryDir m_pictures;
    ProgramRun m_program;
    // Points at sessionBus's local list only while that function runs; null otherwise.
    QStringList* m_shown = nullptr;
    // Names from PropertiesChanged signals, cleared by sessionBus before its calls.
    QStringList m_changedNames;
};

QTEST_MAIN(TestE2eVerbs)
#include "tst_e2e_verbs.moc"
