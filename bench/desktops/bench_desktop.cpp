// On one real desktop (named on the command line), like with like, two figures:
//  - navigate: from NavigateNew to the downloaded picture on screen, against the desktop's own
//    interface showing the same two pictures in a row (the loading picture, then the download),
//    since the control puts the loading picture up before every download;
//  - refresh: a timed refresh (a new picture behind the same address) to the screen, against the
//    desktop's own interface showing that one picture.
// Both sides are running processes: ours a host of the control that takes a line per step, the
// desktop's a client of its own interface opened once in this process (OwnWallpaper). The own side
// is handed the very bitmaps ours hands the desktop (the loading picture as the control saves it,
// the download's pixels), so the desktop decodes and scales the same work on both. Both are timed
// the same way, from the request to the first screen read that shows the new colour. Each figure
// is the median of its rounds; ours and the desktop's take turns, each going first every other
// round.
//
//   bench_desktop NAME   prints: BENCH desktop-NAME-navigate ratio=<ours/own> target=1.2 (...)
//                                BENCH desktop-NAME-refresh ratio=<ours/own> target=1.2 (...)

#include "bench/desktops/OwnWallpaper.h"
#include "tests/support/desktops/Desktops.h"
#include "tests/support/xvfb/XvfbServer.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QPainter>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>

using namespace testsupport;
using ondrelle::testhttp::HttpRoute;
using ondrelle::testhttp::HttpTestServer;

namespace {

constexpr int kRounds = 11;
constexpr int kLimitMs = 30000;
const QSize kDownloadSize(320, 200); // what solidPng serves

// Each round's two colours lie half the hue circle apart, and each differs from the one the
// round before ended on; the refresh rounds' are darker than the navigation rounds'.
QColor oursColour(int round, int value) {
    return QColor::fromHsv(37 * round % 360, 255, value);
}

QColor ownColour(int round, int value) {
    return QColor::fromHsv((37 * round + 180) % 360, 255, value);
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// A bitmap readable by every desktop's user, as the control saves its pictures.
bool writeBitmap(const QString& path, const QImage& image) {
    return image.convertToFormat(QImage::Format_RGB32).save(path, "BMP") &&
           QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup |
                                           QFile::ReadOther);
}

bool writeSolidBitmap(const QString& path, const QColor& colour) {
    QImage image(kDownloadSize, QImage::Format_RGB32);
    image.fill(colour);
    return writeBitmap(path, image);
}

// How the screen is read while it changes. A read of the whole screen takes 30-50 ms on an X
// root and far longer through a screenshot tool (gnome-screenshot starts a GTK program, about
// 600 ms, as long as the change it should time): both sides would come out as whole reads. So
// only what screenShows() looks at is read: on X the probe points themselves; on GNOME and sway
// the rectangle that holds them (the middle row from a quarter to three quarters across, down to
// three quarters of the height), through the shell's area method (the test extension has unsafe
// mode on) or `grim -g` (sway has no in-process way to its screen), put back in place on a black
// screen.
class ScreenReader {
public:
    ScreenReader(Desktop& desktop, const QString& workDir) : m_desktop(desktop) {
        const QString name = desktop.name();
        if (name == QLatin1String("gnome")) {
            m_shot = workDir + QStringLiteral("/bench-screen.png");
            m_bus = QDBusConnection::connectToBus(
                desktop.clientEnvironment().value(QStringLiteral("DBUS_SESSION_BUS_ADDRESS")),
                QStringLiteral("bench-screen"));
        } else if (name == QLatin1String("sway")) {
            m_grim = true;
        } else {
            m_xDisplay = desktop.clientEnvironment().value(QStringLiteral("DISPLAY"));
        }
    }

    // Every read is timed: a figure is only as fine as the reads that end it.
    QImage grab() {
        QElapsedTimer timer;
        timer.start();
        QImage screen = read();
        m_readMs.push_back(double(timer.nsecsElapsed()) / 1e6);
        return screen;
    }

    double medianReadMs() const { return m_readMs.empty() ? 0 : median(m_readMs); }

private:
    QImage read() {
        if (!m_xDisplay.isEmpty()) {
            if (m_size.isEmpty())
                m_size = xroot::screenSize(m_xDisplay);
            return xroot::rootWindowPoints(m_xDisplay, screenProbes(m_size));
        }
        if (m_size.isEmpty()) {
            const QImage whole = m_desktop.grabScreen();
            if (whole.isNull())
                return {};
            m_size = whole.size();
        }
        const QRect area(m_size.width() / 4, m_size.height() / 2, m_size.width() / 2 + 1,
                         m_size.height() / 4 + 1);
        const QImage part = m_grim ? grimArea(area) : shellArea(area);
        if (part.isNull())
            return {};
        QImage screen(m_size, QImage::Format_RGB32);
        screen.fill(Qt::black);
        QPainter(&screen).drawImage(area.topLeft(), part);
        return screen;
    }

    QImage shellArea(const QRect& area) {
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
        return QImage(m_shot);
    }

    // Uncompressed, to standard output: no PNG to encode and decode on each read.
    QImage grimArea(const QRect& area) {
        QProcess grim;
        grim.setProcessEnvironment(m_desktop.clientEnvironment());
        grim.start(QStringLiteral("grim"),
                   {QStringLiteral("-g"),
                    QStringLiteral("%1,%2 %3x%4")
                        .arg(area.x())
                        .arg(area.y())
                        .arg(area.width())
                        .arg(area.height()),
                    QStringLiteral("-t"), QStringLiteral("ppm"), QStringLiteral("-")});
        if (!grim.waitForFinished(10000) || grim.exitCode() != 0)
            return {};
        return QImage::fromData(grim.readAllStandardOutput(), "PPM");
    }

    Desktop& m_desktop;
    QString m_shot;
    QString m_xDisplay;
    bool m_grim = false;
    QSize m_size;
    std::optional<QDBusConnection> m_bus;
    std::vector<double> m_readMs;
};

int fail(const QString& why) {
    std::fprintf(stderr, "bench_desktop: %s\n", qPrintable(why));
    return 1;
}

struct Figures {
    std::vector<double> ours;
    std::vector<double> own;
};

void print(const QString& desktop, const char* line, const Figures& figures, const char* what,
           double readMs) {
    const double oursMs = median(figures.ours);
    const double ownMs = median(figures.own);
    std::printf("BENCH desktop-%s-%s ratio=%.2f target=1.2 (%s %.0f ms, the desktop's own "
                "interface %.0f ms, medians of %zu; a screen read %.1f ms)\n",
                qPrintable(desktop), line, oursMs / ownMs, what, oursMs, ownMs, figures.ours.size(),
                readMs);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    const QString name = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    const auto desktop = createDesktop(name);
    if (!desktop)
        return fail(QStringLiteral("usage: bench_desktop "
                                   "xfce|openbox|sway|gnome|kde|lxqt|lxde|mate|budgie|cinnamon"));

    QTemporaryDir work;
    QTemporaryDir pictures;
    QFile::setPermissions(pictures.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                               QFile::ReadOther | QFile::ExeOther);
    ProcessSet processes(work.filePath(QStringLiteral("logs")));
    // The loopback server stands for a remote one: it answers on a thread of its own, so that a
    // screen read blocking this thread never holds up our fetch. Its routes change on that
    // thread too.
    auto* http = new HttpTestServer;
    if (!http->listen()) {
        delete http;
        return fail(QStringLiteral("no loopback server"));
    }
    const auto serve = [&](const QString& path, const QColor& colour) {
        const HttpRoute route = HttpRoute::bytes(solidPng(colour), "image/png");
        if (http->thread() == QThread::currentThread())
            http->setRoute(path, route);
        else
            QMetaObject::invokeMethod(
                http, [&] { http->setRoute(path, route); }, Qt::BlockingQueuedConnection);
    };
    serve(QStringLiteral("/start.png"), Qt::white);
    const QString startUrl = http->url(QStringLiteral("/start.png")).toString();
    std::vector<QByteArray> roundUrls;
    for (int round = 0; round < kRounds; ++round) {
        const QString path = QStringLiteral("/round%1.png").arg(round);
        serve(path, oursColour(round, 200));
        roundUrls.push_back(http->url(path).toString().toUtf8());
    }
    const QString refreshPath = QStringLiteral("/refreshed.png");
    const QColor refreshStart(128, 128, 128);
    serve(refreshPath, refreshStart);
    const QByteArray refreshUrl = http->url(refreshPath).toString().toUtf8();
    QThread server;
    http->moveToThread(&server);
    QObject::connect(&server, &QThread::finished, http, &QObject::deleteLater);
    server.start();
    const auto stopServer = qScopeGuard([&] {
        server.quit();
        server.wait();
    });

    // The own side's pictures: the loading picture as the control saves it, and pictures of the
    // download's size, each round's its own file as a user's pictures are.
    const QString loading = pictures.filePath(QStringLiteral("loading.bmp"));
    if (!writeBitmap(loading, QImage(QStringLiteral(ONDRELLE_LOADING_PICTURE))))
        return fail(QStringLiteral("cannot write the loading picture"));
    const auto ownPicture = [&](const char* kind, int round) {
        return pictures.filePath(QStringLiteral("%1%2.bmp").arg(QLatin1String(kind)).arg(round));
    };
    for (int round = 0; round < kRounds; ++round) {
        if (!writeSolidBitmap(ownPicture("navigate", round), ownColour(round, 200)) ||
            !writeSolidBitmap(ownPicture("refresh", round), ownColour(round, 130)))
            return fail(QStringLiteral("cannot write the pictures"));
    }

    QString error;
    const QString users = pictures.filePath(QStringLiteral("users.png"));
    writeSolidPicture(users, QColor(0, 190, 0));
    if (!desktop->start(processes, work.path(), &error) ||
        !desktop->setUsersWallpaper(users, &error)) {
        work.setAutoRemove(false);
        desktop->stop(processes);
        return fail(error);
    }
    const auto own = createOwnWallpaper(*desktop, &error);
    if (!own) {
        desktop->stop(processes);
        return fail(error);
    }

    ScreenReader screen(*desktop, work.path());
    // Read again after a millisecond's events, not after QTest::qWaitFor's ten: a side whose
    // request returns before its picture is up would otherwise be timed in steps of ten
    // milliseconds, as long as a whole change on some desktops.
    const auto waitFor = [&](const QColor& colour) {
        QElapsedTimer waited;
        waited.start();
        while (!screenShows(screen.grab(), colour)) {
            if (waited.elapsed() > kLimitMs)
                return false;
            QTest::qWait(1);
        }
        return true;
    };
    // One timed step: its request, then the wait for `colour` on screen.
    const auto timed = [&](std::vector<double>& into, const std::function<bool()>& request,
                           const QColor& colour) {
        QElapsedTimer timer;
        timer.start();
        const bool shown = request() && waitFor(colour);
        into.push_back(double(timer.nsecsElapsed()) / 1e6);
        return shown;
    };
    // Ours and the desktop's in one round, each going first every other round.
    const auto round = [&](int number, const std::function<bool()>& ours,
                           const std::function<bool()>& theirs) {
        return number % 2 == 0 ? ours() && theirs() : theirs() && ours();
    };

    ControlHost host;
    bool ok = host.start(*desktop, startUrl, &error) && waitFor(Qt::white);
    if (!ok && error.isEmpty())
        error = QStringLiteral("the first picture did not show");

    Figures navigate;
    for (int number = 0; ok && number < kRounds; ++number) {
        ok = round(
            number,
            [&] {
                return timed(
                    navigate.ours,
                    [&] {
                        host.send("navigate " + roundUrls[size_t(number)]);
                        return true;
                    },
                    oursColour(number, 200));
            },
            [&] {
                return timed(
                    navigate.own,
                    [&] {
                        return own->show(loading, &error) &&
                               own->show(ownPicture("navigate", number), &error);
                    },
                    ownColour(number, 200));
            });
    }

    ok = ok && (host.send("navigate " + refreshUrl), waitFor(refreshStart));
    Figures refresh;
    for (int number = 0; ok && number < kRounds; ++number) {
        ok = round(
            number,
            [&] {
                serve(refreshPath, oursColour(number, 130));
                return timed(
                    refresh.ours,
                    [&] {
                        host.send("refresh");
                        return true;
                    },
                    oursColour(number, 130));
            },
            [&] {
                return timed(
                    refresh.own, [&] { return own->show(ownPicture("refresh", number), &error); },
                    ownColour(number, 130));
            });
    }

    const QString seen = ok ? QString() : describeScreen(screen.grab());
    host.send("exit");
    host.waitForEnd();
    desktop->stop(processes);
    processes.stopAll();
    if (!ok) {
        work.setAutoRemove(false);
        return fail(QStringLiteral("a picture did not show (%1 navigations, %2 refreshes timed); "
                                   "logs in %3; %4; the screen: %5")
                        .arg(navigate.own.size())
                        .arg(refresh.own.size())
                        .arg(work.path(), error, seen));
    }
    print(name, "navigate", navigate, "NavigateNew to screen", screen.medianReadMs());
    print(name, "refresh", refresh, "timed refresh to screen", screen.medianReadMs());
    return 0;
}
