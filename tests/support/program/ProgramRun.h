#pragma once
// The real program, run as its user runs it, for end-to-end tests: a copy of the program, its
// control library and the platform library in a temporary application directory of its own (so no
// test touches the build tree's settings file), the copy's control registered in the test's
// private registry, and the program started on a test display. Plus the tray host and the few
// X queries that find what the program shows.
//
//     testsupport::ProgramRun program;
//     QVERIFY2(program.prepare(&error), qPrintable(error));
//     program.writeSettings("[RES1]\nFNAME=A\nURL=...\nUF=5\n[FirstRun]\nValue=No\n");
//     QVERIFY(program.start(x.displayName()));

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace testsupport {

class ProgramRun {
public:
    ProgramRun() = default;
    // Ends the program if it still runs (SIGKILL), by its process id.
    ~ProgramRun();
    ProgramRun(const ProgramRun&) = delete;
    ProgramRun& operator=(const ProgramRun&) = delete;

    // Copies Ondrelle, Ondrelle.ocx, libondrelle-platform.so and ondrelle-regsvr from
    // $ONDRELLE_BIN_DIR and registers the copied control.
    bool prepare(QString* error);
    // The two halves of prepare(), for a program run in another environment or as another user:
    // the copy, then the registration run with `env` after the command `prefix` (e.g. setpriv).
    bool copyProgram(QString* error);
    bool registerControl(const QProcessEnvironment& env, const QStringList& prefix, QString* error);

    QString applicationDirectory() const { return m_dir.path(); }
    QString settingsFile() const;
    void writeSettings(const QByteArray& text) const;
    QByteArray settings() const;

    // Starts the program on `display` (xcb), with `extraEnvironment` ("NAME=value") added.
    bool start(const QString& display, const QStringList& extraEnvironment = {});
    // Starts the program with exactly `env`, after the command `prefix` (empty: as is).
    bool start(const QProcessEnvironment& env, const QStringList& prefix);
    // Another launch of the same program, as a user double-clicking its launcher again; returns
    // its exit code, or -1 when it did not end within `timeoutMs`.
    int launchAgain(const QString& display, int timeoutMs = 20000) const;

    QProcess& process() { return m_process; }
    bool running() const { return m_process.state() != QProcess::NotRunning; }
    void terminate(); // SIGTERM
    bool waitForExit(int timeoutMs = 20000);
    QString output() const { return m_output; }

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    QString m_output;
};

// trayer, an XEmbed tray host, on a test display.
class TrayerHost {
public:
    ~TrayerHost() { stop(); }
    bool start(const QString& display, QString* error);
    void stop();

private:
    QProcess m_process;
};

// xdotool with `arguments` on `display`; its standard output in `output`.
bool xdotool(const QString& display, const QStringList& arguments, QString* output = nullptr);

// The program's windows on `display` (WM_CLASS "Ondrelle"); only mapped ones when `visibleOnly`.
QList<unsigned long> programWindows(const QString& display, bool visibleOnly = false);

// The window of the program's docked tray icon, with where it is on screen; 0 when none is docked.
unsigned long dockedIcon(const QString& display, QRect* where = nullptr);

// Whether a mapped window titled `title` exists on `display`.
bool windowShown(const QString& display, const QString& title);

// The first mapped window titled exactly `title` on `display`; 0 when there is none.
unsigned long findWindow(const QString& display, const QString& title);

} // namespace testsupport
