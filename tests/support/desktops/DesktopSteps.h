#pragma once
// What every real-desktop test does, whatever the desktop: start it once, set the user's own
// wallpaper through the desktop's own mechanism, run a host of the control against a loopback
// HTTP server, and read the screen's pixels at each step. A desktop supplies how it starts, how
// its user sets a wallpaper, what it stores and how its screen is read.

#include "tests/support/desktops/ProcessSet.h"
#include "tests/support/http/HttpTestServer.h"
#include "tests/support/program/ProgramRun.h"

#include <QColor>
#include <QImage>
#include <QObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QTemporaryDir>

#include <memory>

namespace testsupport {

class Desktop {
public:
    virtual ~Desktop() = default;
    virtual QString name() const = 0;
    // Starts the desktop's processes in `processes`, with private folders below `workDir`.
    virtual bool start(ProcessSet& processes, const QString& workDir, QString* error) = 0;
    // Called before the processes are ended, for desktops that must be asked to quit.
    virtual void stop(ProcessSet&) {}
    // The environment of a client of this desktop: its display, its session bus.
    virtual QProcessEnvironment clientEnvironment() const = 0;
    // What runs a client as the desktop's user, before the client's own command (empty: as is).
    virtual QStringList clientPrefix() const { return {}; }
    // Sets `picture` as the wallpaper the way the desktop's own settings do.
    virtual bool setUsersWallpaper(const QString& picture, QString* error) = 0;
    // The wallpaper the desktop's stored setting names, in the form setUsersWallpaper takes.
    virtual QString storedWallpaper() = 0;
    // What the screen shows now; null when it cannot be read.
    virtual QImage grabScreen() = 0;

    // Where on that screen the desktop's tray draws its icons.
    virtual QRect trayArea() const = 0;
    // The Qt platform plugin of a program with windows on this desktop.
    virtual QString programPlatform() const { return QStringLiteral("xcb"); }
    // The user's pointer: presses and releases `button` (1 left, 3 right) at `at` on the screen.
    virtual bool click(const QPoint& at, int button, QString* error) = 0;
    // The user's keyboard: types `key` (an X key name: "e", "Escape") to what has the focus.
    virtual bool pressKey(const QString& key, QString* error) {
        *error = name() + QStringLiteral(" has no keyboard for tests to type ") + key;
        return false;
    }
    // Chooses the item `label` ("&Exit", the last) of the menu on screen at `menu`; by default
    // with its mnemonic key.
    virtual bool chooseMenuItem(const QString& label, const QRect& menu, QString* error) {
        (void)menu;
        const qsizetype mnemonic = label.indexOf(QLatin1Char('&'));
        return pressKey(label.mid(mnemonic + 1, 1).toLower(), error);
    }
    // A monitor of the desktop: where it sits on the screen, and the key the program knows it by.
    struct TestMonitor {
        QRect rect;
        QString key;
    };
    // Makes the desktop show two monitors of different sizes, the second one portrait, and gives
    // them; false, with the reason in `error`, where the desktop cannot here.
    virtual bool showTwoMonitors(QList<TestMonitor>* monitors, QString* error) {
        (void)monitors;
        *error = name() + QStringLiteral(" shows one monitor in these tests");
        return false;
    }
    // Takes the second of those monitors away, and brings it back, as when a monitor is unplugged
    // and plugged in again; only where canUnplug() (headless sway 1.7 keeps a disabled output).
    virtual bool canUnplug() const { return false; }
    virtual bool unplugSecondMonitor(QString* error) {
        *error = name() + QStringLiteral(" cannot unplug a monitor in these tests");
        return false;
    }
    virtual bool plugSecondMonitorBack(QString* error) {
        *error = name() + QStringLiteral(" cannot plug a monitor in these tests");
        return false;
    }
    // Gives `path` and what is in it to the user the desktop's clients run as (clientPrefix).
    virtual bool handToUser(const QString&) { return true; }
};

// The pointer and keyboard of an X desktop, through xdotool on the display in `env`.
bool xClick(ProcessSet& processes, const QProcessEnvironment& env, const QPoint& at, int button,
            QString* error);
bool xPressKey(ProcessSet& processes, const QProcessEnvironment& env, const QString& key,
               QString* error);

// An output of Xorg's dummy driver (XvfbServer::startWithOutputs) and where it goes on the screen.
struct DummyOutput {
    QString name; // DUMMY0 to DUMMY15
    QRect rect;
};
// Turns `outputs` on through xrandr on the display in `env`, each with a mode of its size (made and
// added to it where it has none yet), the screen first set to `screen` where that is not empty.
// False, with what xrandr said in `said`, when it refused.
bool turnOnDummyOutputs(ProcessSet& processes, const QProcessEnvironment& env,
                        const QList<DummyOutput>& outputs, QSize screen, QString* said);

// The host of the control (ondrelle-desktop-host) as a child of the test.
class ControlHost {
public:
    ~ControlHost();
    // Runs a copy of the host and its libraries, handed to the desktop's user: a user other than
    // the test's cannot be counted on to reach the build tree (a clone in a private folder).
    // `platform`: its Qt platform plugin; a Wayland desktop's monitors are seen only through its
    // own (X11's and sway's are asked directly).
    bool start(Desktop& desktop, const QString& url, QString* error,
               const QString& platform = QStringLiteral("offscreen"));
    void send(const QByteArray& command);
    // Waits for the host to print `line`.
    bool waitForLine(const QString& line, int timeoutMs = 30000);
    // How many times the host has printed `line` so far.
    int count(const QString& line);
    bool running() const { return m_process.state() != QProcess::NotRunning; }
    void signal(int number);
    bool waitForEnd(int timeoutMs = 15000);
    QString output() const { return m_output; }

private:
    QTemporaryDir m_copy;
    QProcess m_process;
    QString m_output;
};

// True when the screen shows `colour` in the middle and halfway to each side and the bottom,
// where no desktop puts a panel or icons.
bool screenShows(const QImage& screen, const QColor& colour);
// A small picture of one colour, as PNG bytes, for the loopback server to serve.
QByteArray solidPng(const QColor& colour);
// The points of a screen of `size` that screenShows looks at.
QList<QPoint> screenProbes(const QSize& size);
QString describeScreen(const QImage& screen);

class DesktopSteps : public QObject {
    Q_OBJECT
public:
    explicit DesktopSteps(Desktop& desktop);
    ~DesktopSteps() override;

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();

    void fetchedPictureShows();
    void newPictureBehindTheSameAddressShowsOnRefresh();
    void endingGivesTheUsersWallpaperBack_data();
    void endingGivesTheUsersWallpaperBack();
    void killedHostsPictureGoesAtTheNextExit();
    void usersChoiceWhileRunningStays();
    void programsTrayIconShowsItsLampsAndMenu();
    void eachMonitorShowsItsOwnPicture();

private:
    bool startHostShowingOurs(QString* error);
    // Starts the program with `settings`, as the desktop's user.
    // `dataHome`: the program's XDG_DATA_HOME, where its drive and pictures are (empty: the
    // desktop's clients').
    bool startProgram(const QByteArray& settings, QString* error, const QString& dataHome = {});
    bool endHost(QString* error);
    void serveTheOtherPicture();
    void keepScreen(const QImage& screen, const QString& name);

    Desktop& m_desktop;
    QTemporaryDir m_work;
    QTemporaryDir m_pictures; // readable by the desktop's user
    std::unique_ptr<ProcessSet> m_processes;
    ondrelle::testhttp::HttpTestServer m_http;
    std::unique_ptr<ControlHost> m_host;
    std::unique_ptr<ProgramRun> m_program;
    QString m_usersPicture;
    QString m_usersNewPicture;
    QColor m_ours;
    int m_version = 0;
    bool m_started = false; // the desktop came up with the user's wallpaper
};

// Runs the steps for `desktop`; main() of each desktop's test.
int runDesktopSteps(Desktop& desktop, int argc, char** argv);

// A picture file of one colour, PNG.
bool writeSolidPicture(const QString& path, const QColor& colour, QSize size = QSize(320, 200));

} // namespace testsupport
