// On one real desktop (named on the command line): the time from NavigateNew to the new picture on
// screen, against the desktop's own path to a picture on screen (gsettings, xfconf-query, swaymsg,
// plasma-apply-wallpaperimage, feh), side by side in one run. Both are timed the same way, from
// the request to the first screen read that shows the new colour. The desktop's side starts its
// tool, as a user would; ours is a line to a host that is already running, as a navigation in the
// running program is. Each figure is the median of its rounds, ours and the desktop's taking
// turns.
//
//   bench_desktop NAME   prints: BENCH desktop-NAME ratio=<ours/own> target=1.2 (...)

#include "tests/support/desktops/Desktops.h"
#include "tests/support/xvfb/XvfbServer.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPainter>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <optional>

using namespace testsupport;
using ondrelle::testhttp::HttpRoute;

namespace {

constexpr int kRounds = 11;
constexpr int kLimitMs = 30000;

// Each round's two colours lie half the hue circle apart, and each differs from the one the
// round before ended on.
QColor oursColour(int round) {
    return QColor::fromHsv(37 * round % 360, 255, 200);
}

QColor ownColour(int round) {
    return QColor::fromHsv((37 * round + 180) % 360, 255, 200);
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// GNOME's screen read through gnome-screenshot starts a GTK program each time and takes about
// 600 ms, as long as the whole change it should time, and the shell's own full-screen method still
// takes about 250 ms: both sides would come out as whole grabs. The shell's area method (the test
// extension has unsafe mode on) reads only the rectangle that holds the points screenShows()
// looks at, the middle row from a quarter to three quarters across and down to three quarters
// of the height, and that is put back in place on a black screen. On the X11 desktops a read of
// the whole root (30-50 ms, and the X server busy meanwhile) would likewise blur both sides into
// whole reads: only the points themselves are read there. sway is read as its test reads it.
class ScreenReader {
public:
    ScreenReader(Desktop& desktop, const QString& workDir) : m_desktop(desktop) {
        if (desktop.name() == QLatin1String("openbox") || desktop.name() == QLatin1String("xfce") ||
            desktop.name() == QLatin1String("kde"))
            m_xDisplay = desktop.clientEnvironment().value(QStringLiteral("DISPLAY"));
        if (desktop.name() != QLatin1String("gnome"))
            return;
        m_shot = workDir + QStringLiteral("/bench-screen.png");
        m_bus = QDBusConnection::connectToBus(
            desktop.clientEnvironment().value(QStringLiteral("DBUS_SESSION_BUS_ADDRESS")),
            QStringLiteral("bench-screen"));
    }

    QImage grab() {
        if (!m_xDisplay.isEmpty()) {
            if (m_size.isEmpty())
                m_size = xroot::screenSize(m_xDisplay);
            return xroot::rootWindowPoints(m_xDisplay, screenProbes(m_size));
        }
        if (m_shot.isEmpty())
            return m_desktop.grabScreen();
        if (m_size.isEmpty()) {
            const QImage whole = m_desktop.grabScreen();
            if (whole.isNull())
                return {};
            m_size = whole.size();
        }
        const QRect area(m_size.width() / 4, m_size.height() / 2, m_size.width() / 2 + 1,
                         m_size.height() / 4 + 1);
        QFile::remove(m_shot);
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.gnome.Shell.Screenshot"),
            QStringLiteral("/org/gnome/Shell/Screenshot"),
            QStringLiteral("org.gnome.Shell.Screenshot"), QStringLiteral("ScreenshotArea"));
        call.setArguments({area.x(), area.y(), area.width(), area.height(), false, m_shot});
        const QDBusMessage reply = m_bus->call(call, QDBus::Block, 10000);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty() ||
            !reply.arguments().at(0).toBool())
            return {};
        QImage screen(m_size, QImage::Format_RGB32);
        screen.fill(Qt::black);
        QPainter(&screen).drawImage(area.topLeft(), QImage(m_shot));
        return screen;
    }

private:
    Desktop& m_desktop;
    QString m_shot;
    QString m_xDisplay;
    QSize m_size;
    std::optional<QDBusConnection> m_bus;
};

int fail(const QString& why) {
    std::fprintf(stderr, "bench_desktop: %s\n", qPrintable(why));
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    const QString name = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    const auto desktop = createDesktop(name);
    if (!desktop)
        return fail(QStringLiteral("usage: bench_desktop xfce|openbox|sway|gnome|kde"));

    QTemporaryDir work;
    QTemporaryDir pictures;
    QFile::setPermissions(pictures.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                               QFile::ReadOther | QFile::ExeOther);
    ProcessSet processes(work.filePath(QStringLiteral("logs")));
    // The loopback server stands for a remote one: it answers on a thread of its own, so that a
    // screen read blocking this thread (a grab spawns a process) never holds up our fetch.
    auto* http = new ondrelle::testhttp::HttpTestServer;
    if (!http->listen()) {
        delete http;
        return fail(QStringLiteral("no loopback server"));
    }
    http->setRoute(QStringLiteral("/start.png"),
                   HttpRoute::bytes(solidPng(Qt::white), "image/png"));
    const QString startUrl = http->url(QStringLiteral("/start.png")).toString();
    std::vector<QByteArray> roundUrls;
    for (int round = 0; round < kRounds; ++round) {
        const QString path = QStringLiteral("/round%1.png").arg(round);
        http->setRoute(path, HttpRoute::bytes(solidPng(oursColour(round)), "image/png"));
        roundUrls.push_back(http->url(path).toString().toUtf8());
    }
    QThread server;
    http->moveToThread(&server);
    QObject::connect(&server, &QThread::finished, http, &QObject::deleteLater);
    server.start();
    const auto stopServer = qScopeGuard([&] {
        server.quit();
        server.wait();
    });
    QString error;
    const QString users = pictures.filePath(QStringLiteral("users.png"));
    writeSolidPicture(users, QColor(0, 190, 0));
    if (!desktop->start(processes, work.path(), &error) ||
        !desktop->setUsersWallpaper(users, &error)) {
        work.setAutoRemove(false);
        desktop->stop(processes);
        return fail(error);
    }

    ScreenReader screen(*desktop, work.path());
    const auto waitFor = [&](const QColor& colour) {
        return QTest::qWaitFor([&] { return screenShows(screen.grab(), colour); }, kLimitMs);
    };
    ControlHost host;
    bool ok = host.start(*desktop, startUrl, &error) && waitFor(Qt::white);

    std::vector<double> ours;
    std::vector<double> own;
    for (int round = 0; ok && round < kRounds; ++round) {
        const QString file = pictures.filePath(QStringLiteral("own%1.png").arg(round));
        writeSolidPicture(file, ownColour(round));

        QElapsedTimer timer;
        timer.start();
        host.send("navigate " + roundUrls[size_t(round)]);
        ok = waitFor(oursColour(round));
        ours.push_back(double(timer.nsecsElapsed()) / 1e6);

        timer.restart();
        ok = ok && desktop->setUsersWallpaper(file, &error) && waitFor(ownColour(round));
        own.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    host.send("exit");
    host.waitForEnd();
    desktop->stop(processes);
    processes.stopAll();
    if (!ok) {
        work.setAutoRemove(false);
        return fail(
            QStringLiteral("a picture did not show; logs in %1 %2").arg(work.path(), error));
    }
    const double oursMs = median(ours);
    const double ownMs = median(own);
    std::printf("BENCH desktop-%s ratio=%.2f target=1.2 (NavigateNew to screen %.0f ms, the "
                "desktop's own path %.0f ms, medians of %d)\n",
                qPrintable(name), oursMs / ownMs, oursMs, ownMs, kRounds);
    return 0;
}
