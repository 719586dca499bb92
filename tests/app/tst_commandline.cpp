// The command line of the real program: --help and --version answer without a display, an unknown
// option ends with status 2 and the hint to --help, and a missing or unreachable display ends with
// one line and status 1 rather than the toolkit's abort. Plus the parsing of the toolkit's own
// options, which the session manager passes back when it restarts the program.

#include "app/core/CommandLine.h"

#include <QDir>
#include <QProcess>
#include <QTest>

#include <utility>

namespace {

// The defaults describe a run that never finished: runProgram returns them untouched when the
// program does not end in time or cannot be started, so the status check in answersWithoutADisplay
// fails and describe prints status 1 (CrashExit) and code -1.
struct Outcome {
    QProcess::ExitStatus status = QProcess::CrashExit;
    int code = -1;
    QString out;
    QString err;
};

// Runs the built program with `arguments`, in the test's environment less any display and
// platform, plus `environment` ("NAME=value").
Outcome runProgram(const QStringList& arguments, const QStringList& environment) {
    // Starting from the test's own environment keeps everything else the program may read.
    // Removing the two display variables and the platform makes "no display" the baseline, so each
    // row adds back only what it names.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QLatin1String(name));
    // Each pair is split at its first '=': section 0..0 is the name and section 1 onward is the
    // rest. For example, "DISPLAY=:9713" gives DISPLAY and ":9713", and a value that holds a
    // further '=' keeps it whole.
    for (const QString& pair : environment)
        env.insert(pair.section(QLatin1Char('='), 0, 0), pair.section(QLatin1Char('='), 1));
    QProcess program;
    program.setProcessEnvironment(env);
    // The program is started from the folder named by ONDRELLE_BIN_DIR, the same folder that
    // helpNamesOptionsAndSettings expects the help text to name.
    program.start(qEnvironmentVariable("ONDRELLE_BIN_DIR") + QStringLiteral("/Ondrelle"),
                  arguments);
    Outcome outcome;
    // Waits at most 30 seconds. On a timeout the program is killed and reaped so that no process
    // outlives the test, and the default Outcome goes back to the caller. A program that failed to
    // start also lands here, because waitForFinished then returns false at once.
    if (!program.waitForFinished(30000)) {
        program.kill();
        program.waitForFinished();
        return outcome;
    }
    outcome.status = program.exitStatus();
    outcome.code = program.exitCode();
    // Both streams are read only after the exit and are decoded in the locale's encoding, so rows
    // with accented arguments compare as text.
    outcome.out = QString::fromLocal8Bit(program.readAllStandardOutput());
    outcome.err = QString::fromLocal8Bit(program.readAllStandardError());
    return outcome;
}

// Gives a failing check one text holding the exit status as a number (0 normal, 1 crash), the exit
// code and both streams, so the report shows what the program said.
QString describe(const Outcome& o) {
    return QStringLiteral("status %1 code %2\nstdout: %3\nstderr: %4")
        .arg(int(o.status))
        .arg(o.code)
        .arg(o.out, o.err);
}

} // namespace

// Each private slot is one test, and a slot ending in _data supplies the rows that QTest feeds to
// the slot of the same name through QFETCH.
class TestCommandLine : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Rows run the real program in a separate process. The expected exit codes are 0 for answers,
    // 1 for a display problem, 2 for a wrong command line and 3 for a verb when no program is
    // running.
    void answersWithoutADisplay_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("environment");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("out"); // a text the standard output holds ("": empty)
        QTest::addColumn<QString>("err"); // a text the one line on standard error holds

        // ONDRELLE_VERSION is joined to the literal at compile time. The trailing newline makes
        // the check below compare the whole output exactly instead of only its start.
        const QString version = QStringLiteral("Ondrelle " ONDRELLE_VERSION "\n");
        QTest::newRow("--version") << QStringList{QStringLiteral("--version")} << QStringList() << 0
                                   << version << QString();
        // The toolkit option and its value are stepped over, so --version still answers and
        // nothing is started.
        QTest::newRow("--version after a toolkit option")
            << QStringList{QStringLiteral("-style"), QStringLiteral("fusion"),
                           QStringLiteral("--version")}
            << QStringList() << 0 << version << QString();
        // Only the first words of the help are checked here, since helpNamesOptionsAndSettings
        // checks its contents.
        QTest::newRow("--help") << QStringList{QStringLiteral("--help")} << QStringList() << 0
                                << QStringLiteral("Usage: ondrelle") << QString();
        QTest::newRow("-h") << QStringList{QStringLiteral("-h")} << QStringList() << 0
                            << QStringLiteral("Usage: ondrelle") << QString();
        // Standard output must stay empty and the one error line must quote the offending argument
        // and point to --help.
        QTest::newRow("unknown option")
            << QStringList{QStringLiteral("--bogus")} << QStringList() << 2 << QString()
            << QStringLiteral("'--bogus'; see 'ondrelle --help'");
        // A bare word is refused the same way as an unknown option, with the word quoted.
        QTest::newRow("stray argument")
            << QStringList{QStringLiteral("pictures")} << QStringList() << 2 << QString()
            << QStringLiteral("'pictures'; see 'ondrelle --help'");
        // The toolkit would pass over these forms, and start on no display at all.
        QTest::newRow("--platform=offscreen")
            << QStringList{QStringLiteral("--platform=offscreen")} << QStringList() << 2
            << QString() << QStringLiteral("'--platform=offscreen'; see 'ondrelle --help'");
        // Like --platform=, this joined form is refused with status 2 instead of being passed on.
        // toolkitOptionsPass_data lists which joined forms are accepted.
        QTest::newRow("-display=:1")
            << QStringList{QStringLiteral("-display=:1")} << QStringList() << 2 << QString()
            << QStringLiteral("'-display=:1'; see 'ondrelle --help'");
        // Verbs for the running program: none runs in the test's private runtime folder.
        QTest::newRow("--status, nothing running")
            << QStringList{QStringLiteral("--status")} << QStringList() << 3 << QString()
            << QStringLiteral("Ondrelle is not running.");
        QTest::newRow("--quit, nothing running")
            << QStringList{QStringLiteral("--quit")} << QStringList() << 3 << QString()
            << QStringLiteral("Ondrelle is not running.");
        // A name with a space and an accent reaches the same answer, so such a name is taken as
        // one argument.
        QTest::newRow("--activate, nothing running")
            << QStringList{QStringLiteral("--activate"), QStringLiteral("Früh Bild")}
            << QStringList() << 3 << QString() << QStringLiteral("Ondrelle is not running.");
        // --activate with nothing after it is a wrong command line, and the message names the
        // option.
        QTest::newRow("--activate without a name")
            << QStringList{QStringLiteral("--activate")} << QStringList() << 2 << QString()
            << QStringLiteral("--activate needs a name; see 'ondrelle --help'");
        // The message names both verbs in the order they were given.
        QTest::newRow("two verbs")
            << QStringList{QStringLiteral("--reload"), QStringLiteral("--next")} << QStringList()
            << 2 << QString() << QStringLiteral("give one of --reload and --next, not both");
        // A value of 0 for --minutes is refused with status 2.
        QTest::newRow("--minutes out of range")
            << QStringList{QStringLiteral("--add"), QStringLiteral("/tmp/a.png"),
                           QStringLiteral("--minutes"), QStringLiteral("0")}
            << QStringList() << 2 << QString() << QStringLiteral("--minutes takes a whole number");
        // With nothing running and no display, --add without --name ends with status 2, and the
        // message asks for --name.
        QTest::newRow("--add with no name, nothing running, no display")
            << QStringList{QStringLiteral("--add"), QStringLiteral("/tmp/a.png")} << QStringList()
            << 2 << QString() << QStringLiteral("give one with --name");
        // runProgram has removed every display variable, so this row starts the program with none.
        // The single line names both variables.
        QTest::newRow("no display") << QStringList() << QStringList() << 1 << QString()
                                    << QStringLiteral("neither DISPLAY nor WAYLAND_DISPLAY");
        // No X server answers on this display number.
        QTest::newRow("display that cannot be opened")
            << QStringList() << QStringList{QStringLiteral("DISPLAY=:9713")} << 1 << QString()
            << QStringLiteral("cannot open the display :9713");
        // A Wayland display name that nothing serves gives the same form of message as the X11 row
        // above.
        QTest::newRow("Wayland display that cannot be opened")
            << QStringList() << QStringList{QStringLiteral("WAYLAND_DISPLAY=wayland-9713")} << 1
            << QString() << QStringLiteral("cannot open the display wayland-9713");
    }

    // Runs one row of answersWithoutADisplay_data against the built program.
    void answersWithoutADisplay() {
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, environment);
        QFETCH(int, code);
        QFETCH(QString, out);
        QFETCH(QString, err);
        // An X11 display :9713 would be reached through the socket /tmp/.X11-unix/X9713. If that
        // socket existed, the "cannot open" row could connect, so its absence is checked first.
        QVERIFY(!QFile::exists(QStringLiteral("/tmp/.X11-unix/X9713")));

        const Outcome o = runProgram(arguments, environment);
        // A crash, a timeout or a wrong exit code fails here, with the program's output shown.
        QVERIFY2(o.status == QProcess::NormalExit && o.code == code, qPrintable(describe(o)));
        // An empty expectation means the output must be empty, a text ending in a newline must
        // match exactly, and any other text only has to start the output.
        if (out.isEmpty())
            QVERIFY2(o.out.isEmpty(), qPrintable(describe(o)));
        else if (out.endsWith(QLatin1Char('\n')))
            QCOMPARE(o.out, out); // the version: exactly one line
        else
            QVERIFY2(o.out.startsWith(out), qPrintable(describe(o)));
        // No expected error text means standard error must be empty.
        if (err.isEmpty()) {
            QVERIFY2(o.err.isEmpty(), qPrintable(describe(o)));
        } else {
            QVERIFY2(o.err.contains(err), qPrintable(describe(o)));
            // Exactly one newline, and that one at the end, means exactly one line. For example,
            // "a\n" passes, while "a\nb\n" and "a" fail.
            QVERIFY2(o.err.count(QLatin1Char('\n')) == 1 && o.err.endsWith(QLatin1Char('\n')),
                     qPrintable(describe(o)));
        }
    }

    // The verbs and what goes with them; locations as the catalogue keeps them.
    void verbsParse_data() {
        // Each row turns the parse result into one text: the action word, the verb number, then
        // only the fields that are set, in the fixed order name, location, minutes, locations,
        // json, keep.
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("parsed");
        // The expected text is decoded as UTF-8 so that the accented names and paths compare
        // correctly.
        const auto row = [](const char* name, QStringList arguments, const char* parsed) {
            QTest::newRow(name) << arguments << QString::fromUtf8(parsed);
        };
        // The verb numbers are the integer values of the verb: these rows show 1 for --reload, 2
        // for --next, 3 for --activate, 4 for --add, 5 for --status and 7 for --open.
        row("reload", {QStringLiteral("--reload")}, "request 1");
        row("activate, name with spaces and accents",
            {QStringLiteral("--activate"), QStringLiteral("Hafen Café")},
            "request 3 name=Hafen Café");
        // The joined --activate=NAME form parses the same as a separate name.
        row("activate=", {QStringLiteral("--activate=Hafen")}, "request 3 name=Hafen");
        // The options may come in any order. A web address is kept exactly as given, including its
        // query, and is not resolved against the home folder.
        row("add with name and minutes, in any order",
            {QStringLiteral("--minutes"), QStringLiteral("17"), QStringLiteral("--add"),
             QStringLiteral("https://example.org/cam.jpg?x=1"), QStringLiteral("--name=Cam")},
            "request 4 name=Cam location=https://example.org/cam.jpg?x=1 minutes=17");
        // A relative file is resolved against the home folder passed to ParseCommandLine, giving
        // "/home/u/Bilder/ü 1.png".
        row("add a relative file", {QStringLiteral("--add"), QStringLiteral("Bilder/ü 1.png")},
            "request 4 location=/home/u/Bilder/ü 1.png");
        // A file URI is turned into a local path, and its percent-escapes are decoded into the
        // accented letter and the space.
        row("add a file URI",
            {QStringLiteral("--add"), QStringLiteral("file:///home/u/Bilder/%C3%BC%201.png")},
            "request 4 location=/home/u/Bilder/ü 1.png");
        // A file URI typed with raw spaces and accents gives the same path as its escaped form.
        row("add a file URI as typed",
            {QStringLiteral("--add"), QStringLiteral("file:///home/u/Bilder/ü 1.png")},
            "request 4 location=/home/u/Bilder/ü 1.png");
        row("status --json", {QStringLiteral("--status"), QStringLiteral("--json")},
            "request 5 json");
        // Each location is converted by itself: the URI loses its escape and the relative name
        // gains the home folder. The '|' appears only in the expected text.
        row("open URIs",
            {QStringLiteral("--open"), QStringLiteral("file:///tmp/a%20b.png"),
             QStringLiteral("c.png")},
            "request 7 locations=/tmp/a b.png|/home/u/c.png");
        row("open, keep active",
            {QStringLiteral("--open"), QStringLiteral("--keep-active"),
             QStringLiteral("/tmp/a.png")},
            "request 7 locations=/tmp/a.png keep");
        // --open with no location starts the program (Run, verb 0) instead of sending a request.
        row("open with nothing starts the program", {QStringLiteral("--open")}, "run 0");
        // --name counts as --add's name only when --add is given. Otherwise it is left to the
        // toolkit, and the program runs.
        row("--name without --add is the toolkit's",
            {QStringLiteral("--name"), QStringLiteral("ondrelle")}, "run 0");
        // --json is refused alone (verb 0). Next to --next it is refused too, but the verb 2 stays
        // recorded.
        row("--json without --status", {QStringLiteral("--json")}, "unknown 0");
        row("--json with another verb", {QStringLiteral("--next"), QStringLiteral("--json")},
            "unknown 2");
        // --help decides the action even though --activate here lacks its name.
        row("help wins over a wrong use", {QStringLiteral("--activate"), QStringLiteral("--help")},
            "help 0");
    }
    void verbsParse() {
        QFETCH(QStringList, arguments);
        QFETCH(QString, parsed);
        using A = ondrelle::CommandLine::Action;
        // The fixed home folder "/home/u" keeps the expected paths independent of the machine
        // running the test.
        const ondrelle::CommandLine l =
            ondrelle::ParseCommandLine(arguments, QStringLiteral("/home/u"));
        // Action words for the comparison text. An action missing from this table leaves the word
        // empty, so such a row fails the comparison.
        const std::pair<A, const char*> actions[] = {
            {A::Run, "run"},         {A::Help, "help"},   {A::Version, "version"},
            {A::Unknown, "unknown"}, {A::Usage, "usage"}, {A::Request, "request"}};
        QString got;
        for (const auto& [action, name] : actions)
            if (action == l.action)
                got = QLatin1String(name);
        got += QLatin1Char(' ') + QString::number(int(l.verb));
        if (!l.name.isEmpty())
            got += QStringLiteral(" name=") + l.name;
        if (!l.location.isEmpty())
            got += QStringLiteral(" location=") + l.location;
        // minutes is dereferenced, so it is appended only when it holds a value.
        if (l.minutes)
            got += QStringLiteral(" minutes=") + QString::number(*l.minutes);
        if (!l.locations.isEmpty())
            got += QStringLiteral(" locations=") + l.locations.join(QLatin1Char('|'));
        if (l.json)
            got += QStringLiteral(" json");
        if (l.keepActive)
            got += QStringLiteral(" keep");
        QCOMPARE(got, parsed);
    }

    // The help says what the program is, its options and where its settings live.
    void helpNamesOptionsAndSettings() {
        // --help must answer with status 0 even though runProgram gives the program no display.
        const Outcome o = runProgram({QStringLiteral("--help")}, {});
        QVERIFY2(o.code == 0, qPrintable(describe(o)));
        // Each text must appear somewhere in the help, and a failure reports the missing text.
        // ONDRELLE_HOMEPAGE is a compile-time string.
        for (const char* text :
             {"--help", "--version", "--reload", "--next", "--activate NAME", "--add LOCATION",
              "--status", "--json", "--quit", "--open", "wallpaper", "Ondrelle.ini",
              "$XDG_CONFIG_HOME/ondrelle/Ondrelle.ini", "man ondrelle", ONDRELLE_HOMEPAGE})
            QVERIFY2(o.out.contains(QLatin1String(text)), text);
        // The help must name the program's own folder. QDir::absolutePath turns the variable into
        // the absolute form that the help is compared against.
        QVERIFY2(o.out.contains(QDir(qEnvironmentVariable("ONDRELLE_BIN_DIR")).absolutePath()),
                 qPrintable(o.out));
    }

    // action is stored as an int because the enum cannot go into a QTest column directly. unknown
    // is the argument the parser reports as not understood, or empty when none is.
    void toolkitOptionsPass_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("action");
        QTest::addColumn<QString>("unknown");
        using A = ondrelle::CommandLine::Action;
        QTest::newRow("none") << QStringList() << int(A::Run) << QString();
        // -session takes the next argument as its value, so that value is not counted as a stray
        // argument.
        QTest::newRow("session restart")
            << QStringList{QStringLiteral("-session"), QStringLiteral("10d4f0e")} << int(A::Run)
            << QString();
        // Two-dash forms are accepted, both for a joined value and for a flag without a value.
        QTest::newRow("two dashes, value after =")
            << QStringList{QStringLiteral("--style=fusion"), QStringLiteral("--reverse")}
            << int(A::Run) << QString();
        QTest::newRow("platform and its value")
            << QStringList{QStringLiteral("-platform"), QStringLiteral("xcb")} << int(A::Run)
            << QString();
        // A value option takes the next argument as its value whatever it looks like, so "--bogus"
        // here is a window title and not an unknown option.
        QTest::newRow("a value option's value is not an option")
            << QStringList{QStringLiteral("-qwindowtitle"), QStringLiteral("--bogus")}
            << int(A::Run) << QString();
        // A value option at the end, without its value, is not understood, and the option itself
        // is reported.
        QTest::newRow("value option without its value")
            << QStringList{QStringLiteral("-platform")} << int(A::Unknown)
            << QStringLiteral("-platform");
        // Only -style=, -stylesheet= and -qmljsdebugger= join their value with "=".
        const std::pair<const char*, bool> joined[] = {
            {"-style=fusion", true},
            {"--stylesheet=/tmp/a b.qss", true},
            {"-qmljsdebugger=port:1234,block", true},
            {"--qmljsdebugger=port:1234", true},
            {"--platform=offscreen", false},
            {"-platform=xcb", false},
            {"-display=:1", false},
            {"--platformpluginpath=/usr/lib", false},
            {"-platformtheme=gtk3", false},
            {"-plugin=evdevmouse", false},
            {"-qwindowgeometry=100x100", false},
            {"-geometry=100x100", false},
            {"-qwindowicon=a.png", false},
            {"-icon=a.png", false},
            {"-qwindowtitle=Title", false},
            {"-title=Title", false},
            {"-session=10d4f0e", false},
            {"-name=ondrelle", false},
            {"-reverse=1", false},
            {"-style=", true},
            {"-styles=fusion", false},
        };
        // One row per joined form, named by the argument. An accepted form must give Run and no
        // unknown argument, and a refused one Unknown naming the whole argument. The table shows
        // that an empty value after -style= is accepted, that -styles= is refused because the
        // option name must match exactly, and that a flag like -reverse takes no joined value.
        for (const auto& [argument, accepted] : joined) {
            QTest::newRow(argument)
                << QStringList{QString::fromUtf8(argument)} << int(accepted ? A::Run : A::Unknown)
                << (accepted ? QString() : QString::fromUtf8(argument));
        }
        // Of --help and --version, the one given first decides the action.
        QTest::newRow("first of help and version decides")
            << QStringList{QStringLiteral("--help"), QStringLiteral("--version")} << int(A::Help)
            << QString();
        // An unknown argument before --help decides the action, and it is reported as the unknown
        // argument.
        QTest::newRow("unknown before help")
            << QStringList{QStringLiteral("-x"), QStringLiteral("--help")} << int(A::Unknown)
            << QStringLiteral("-x");
    }

    void toolkitOptionsPass() {
        QFETCH(QStringList, arguments);
        QFETCH(int, action);
        QFETCH(QString, unknown);
        // Parsed without a home folder. These rows hold no locations, so only the action and the
        // reported argument are compared.
        const ondrelle::CommandLine line = ondrelle::ParseCommandLine(arguments);
        QCOMPARE(int(line.action), action);
        QCOMPARE(line.unknown, unknown);
    }

    // --hook takes the next argument whole, whatever it looks like; alone it is not understood.
    void hookOption_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("understood");
        QTest::addColumn<QString>("command");
        QTest::newRow("command") << QStringList{"--hook", "\"/opt/my hook\" -n"} << true
                                 << QStringLiteral("\"/opt/my hook\" -n");
        // An empty command is still understood and leaves hookCommand empty.
        QTest::newRow("off") << QStringList{"--hook", ""} << true << QString();
        QTest::newRow("joined") << QStringList{"--hook=wal -i"} << true << QStringLiteral("wal -i");
        // The argument after --hook is taken whole even when it looks like an option, so the
        // action is Hook and not Help.
        QTest::newRow("looks like an option")
            << QStringList{"--hook", "--help"} << true << QStringLiteral("--help");
        // --hook as the last argument is not understood.
        QTest::newRow("without its command") << QStringList{"--hook"} << false << QString();
    }
    void hookOption() {
        QFETCH(QStringList, arguments);
        QFETCH(bool, understood);
        QFETCH(QString, command);
        const ondrelle::CommandLine line = ondrelle::ParseCommandLine(arguments);
        using A = ondrelle::CommandLine::Action;
        QCOMPARE(int(line.action), int(understood ? A::Hook : A::Unknown));
        QCOMPARE(line.hookCommand, command);
    }

    // A platform without a display (the tests' offscreen one) is left to the toolkit; a named
    // display, or -display, counts as one.
    void displayNeededOnlyByDesktopPlatforms_data() {
        // The first three columns are the values passed to MissingDisplayLine as byte strings for
        // the X11 display, the Wayland display and the platform. An empty one counts as not set.
        QTest::addColumn<QByteArray>("display");
        QTest::addColumn<QByteArray>("wayland");
        QTest::addColumn<QByteArray>("platform");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("missing");
        QTest::newRow("nothing") << QByteArray() << QByteArray() << QByteArray() << QStringList()
                                 << true;
        QTest::newRow("X11") << QByteArray(":0") << QByteArray() << QByteArray() << QStringList()
                             << false;
        QTest::newRow("Wayland") << QByteArray() << QByteArray("wayland-0") << QByteArray()
                                 << QStringList() << false;
        QTest::newRow("offscreen")
            << QByteArray() << QByteArray() << QByteArray("offscreen") << QStringList() << false;
        // Naming the xcb platform with no display set still counts as missing.
        QTest::newRow("xcb chosen")
            << QByteArray() << QByteArray() << QByteArray("xcb") << QStringList() << true;
        // A list of platforms, separated by ';', counts as missing when no display is set.
        QTest::newRow("list of platforms")
            << QByteArray() << QByteArray() << QByteArray("wayland;xcb") << QStringList() << true;
        // A -platform argument with a separate value decides over the platform value, so offscreen
        // needs no display here.
        QTest::newRow("-platform offscreen")
            << QByteArray() << QByteArray() << QByteArray("xcb")
            << QStringList{QStringLiteral("-platform"), QStringLiteral("offscreen")} << false;
        // The joined -platform= form is not read as a platform, matching its refusal by the
        // parser, so the display is still missing.
        QTest::newRow("-platform=offscreen names no platform")
            << QByteArray() << QByteArray() << QByteArray()
            << QStringList{QStringLiteral("-platform=offscreen")} << true;
        // -display with its value counts as a named display.
        QTest::newRow("-display") << QByteArray() << QByteArray() << QByteArray()
                                  << QStringList{QStringLiteral("-display"), QStringLiteral(":1")}
                                  << false;
    }

    void displayNeededOnlyByDesktopPlatforms() {
        QFETCH(QByteArray, display);
        QFETCH(QByteArray, wayland);
        QFETCH(QByteArray, platform);
        QFETCH(QStringList, arguments);
        QFETCH(bool, missing);
        // Only whether a line comes back is tested here. The wording of the line is checked
        // through the real program in answersWithoutADisplay.
        QCOMPARE(!ondrelle::MissingDisplayLine(display, wayland, platform, arguments).isEmpty(),
                 missing);
    }
};

// A non-GUI application object is enough, because the program itself runs in a separate process
// and the parser functions need no widgets.
QTEST_GUILESS_MAIN(TestCommandLine)
#include "tst_commandline.moc"
