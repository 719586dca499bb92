// On one real desktop (named on the command line) made to show two monitors, the second portrait:
// a new picture of its own for each monitor, from the request to both monitors showing theirs,
// against the desktop's own interface (the client bench_desktop measures against) showing one
// picture. Where the desktop shows one picture over the whole layout (the X root, the GNOME
// family's spanned option) that picture is the two pictures composed as ours composes them, so the
// desktop draws the same work on both sides; elsewhere (sway's `output * bg`) each monitor shows
// the one picture. Both sides are running processes: ours a host of the control given the two
// pictures in one line (the call the program makes for monitors with entries of their own), the
// desktop's a client opened once in this process. Each figure is the median of its rounds; ours
// and the desktop's take turns, each going first every other round.
//
//   bench_desktop_permonitor NAME   prints: BENCH desktop-NAME-permonitor ratio=<ours/own> ...

#include "bench/desktops/OwnWallpaper.h"
#include "tests/support/desktops/Desktops.h"
#include "tests/support/xvfb/XvfbServer.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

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
constexpr int kTolerance = 24;
const QSize kPictureSize(320, 200); // a download's size, as bench_desktop's

// What a desktop of this benchmark needs beyond its name: the session that shows it with two
// monitors, and whether its own interface's one picture spans the layout.
struct PerMonitorDesktop {
    const char* name;
    const char* session;
    bool ownSpans;
};
// A desktop not listed starts under its own name and its own picture shows on every monitor.
constexpr PerMonitorDesktop kDesktops[] = {
    {"openbox", "openbox", true}, {"sway", "sway", false},    {"gnome", "gnome-two-monitors", true},
    {"mate", "mate", true},       {"budgie", "budgie", true}, {"cinnamon", "cinnamon", true},
};

// `name` lives as long as the program (a command-line argument).
PerMonitorDesktop describe(const char* name) {
    for (const PerMonitorDesktop& desktop : kDesktops) {
        if (qstrcmp(name, desktop.name) == 0)
            return desktop;
    }
    return {name, name, false};
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Each round's four colours lie a quarter of the hue circle apart, and differ from the round
// before's.
QColor colour(int round, int which) {
    return QColor::fromHsv((37 * round + 90 * which) % 360, 255, 200);
}

// A bitmap readable by every desktop's user, as the control saves its pictures.
bool writeBitmap(const QString& path, const QImage& image) {
    return image.convertToFormat(QImage::Format_RGB32).save(path, "BMP") &&
           QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup |
                                           QFile::ReadOther);
}

// Reads the screen at a few points only, on one row: through the X root, the shell's area
// screenshot (the test extension has unsafe mode on) or `grim -g` (sway has no in-process way to
// its screen). A whole screenshot takes as long as the change it should time.
class PointReader {
public:
    PointReader(Desktop& desktop, const QString& name, const QString& workDir, QList<QPoint> points)
        : m_desktop(desktop), m_points(std::move(points)) {
        for (const QPoint& point : m_points)
            m_row |= QRect(point, QSize(1, 1));
        if (name == QLatin1String("gnome")) {
            m_shot = workDir + QStringLiteral("/bench-row.png");
            m_bus = QDBusConnection::connectToBus(
                desktop.clientEnvironment().value(QStringLiteral("DBUS_SESSION_BUS_ADDRESS")),
                QStringLiteral("bench-permonitor-screen"));
        } else if (name == QLatin1String("sway")) {
            m_grim = true;
        } else {
            m_xDisplay = desktop.clientEnvironment().value(QStringLiteral("DISPLAY"));
        }
    }

    // The colours at the points, in their order; empty when the screen could not be read.
    QList<QRgb> read() {
        QElapsedTimer timer;
        timer.start();
        QList<QRgb> colours;
        if (!m_xDisplay.isEmpty()) {
            const QImage screen = xroot::rootWindowPoints(m_xDisplay, m_points);
            for (const QPoint& point : m_points) {
                if (!screen.rect().contains(point))
                    return {};
                colours.append(screen.pixel(point));
            }
        } else {
            const QImage row = m_grim ? grimRow() : shellRow();
            for (const QPoint& point : m_points) {
                const QPoint inRow = point - m_row.topLeft();
                if (!row.rect().contains(inRow))
                    return {};
                colours.append(row.pixel(inRow));
            }
        }
        m_readMs.push_back(double(timer.nsecsElapsed()) / 1e6);
        return colours;
    }

    bool shows(const QList<QColor>& expected) {
        const QList<QRgb> colours = read();
        if (colours.size() != expected.size())
            return false;
        for (qsizetype i = 0; i < colours.size(); ++i) {
            if (!xroot::sameColour(colours[i], expected[i], kTolerance))
                return false;
        }
        return true;
    }

    QString describe() {
        QStringList seen;
        for (const QRgb colour : read())
            seen << QColor(colour).name();
        return seen.isEmpty() ? QStringLiteral("nothing read") : seen.join(QLatin1Char(' '));
    }

    double medianReadMs() const { return m_readMs.empty() ? 0 : median(m_readMs); }

private:
    QImage shellRow() {
        QFile::remove(m_shot);
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.gnome.Shell.Screenshot"),
            QStringLiteral("/org/gnome/Shell/Screenshot"),
            QStringLiteral("org.gnome.Shell.Screenshot"), QStringLiteral("ScreenshotArea"));
        call.setArguments({m_row.x(), m_row.y(), m_row.width(), m_row.height(), false, m_shot});
        const QDBusMessage reply = m_bus->call(call, QDBus::Block, 10000);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty() ||
            !reply.arguments().at(0).toBool())
            return {};
        return QImage(m_shot).convertToFormat(QImage::Format_RGB32);
    }

    QImage grimRow() {
        QProcess grim;
        grim.setProcessEnvironment(m_desktop.clientEnvironment());
        grim.start(QStringLiteral("grim"),
                   {QStringLiteral("-g"),
                    QStringLiteral("%1,%2 %3x%4")
                        .arg(m_row.x())
                        .arg(m_row.y())
                        .arg(m_row.width())
                        .arg(m_row.height()),
                    QStringLiteral("-t"), QStringLiteral("ppm"), QStringLiteral("-")});
        if (!grim.waitForFinished(10000) || grim.exitCode() != 0)
            return {};
        return QImage::fromData(grim.readAllStandardOutput(), "PPM")
            .convertToFormat(QImage::Format_RGB32);
    }

    Desktop& m_desktop;
    QList<QPoint> m_points;
    QRect m_row;
    QString m_shot;
    QString m_xDisplay;
    bool m_grim = false;
    std::optional<QDBusConnection> m_bus;
    std::vector<double> m_readMs;
};

// A point inside each monitor, all on one row (the monitors stand side by side): each monitor's
// middle across, and the middle of the height they share.
QList<QPoint> probePoints(const QList<Desktop::TestMonitor>& monitors) {
    int top = monitors[0].rect.top();
    int bottom = monitors[0].rect.bottom();
    for (const Desktop::TestMonitor& monitor : monitors) {
        top = std::max(top, monitor.rect.top());
        bottom = std::min(bottom, monitor.rect.bottom());
    }
    QList<QPoint> points;
    for (const Desktop::TestMonitor& monitor : monitors)
        points.append(QPoint(monitor.rect.center().x(), (top + bottom) / 2));
    return points;
}

// The two monitors' pictures as one picture of the layout, each filling its monitor.
QImage composed(const QList<Desktop::TestMonitor>& monitors, const QList<QColor>& colours) {
    QRect layout;
    for (const Desktop::TestMonitor& monitor : monitors)
        layout |= monitor.rect;
    QImage image(layout.size(), QImage::Format_RGB32);
    image.fill(Qt::black);
    QPainter painter(&image);
    for (qsizetype i = 0; i < monitors.size(); ++i)
        painter.fillRect(monitors[i].rect.translated(-layout.topLeft()), colours[i]);
    return image;
}

int fail(const QString& why) {
    std::fprintf(stderr, "bench_desktop_permonitor: %s\n", qPrintable(why));
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    if (argc < 2)
        return fail(QStringLiteral("usage: bench_desktop_permonitor NAME"));
    const PerMonitorDesktop described = describe(argv[1]);
    const QString name = QString::fromLatin1(described.name);
    const auto desktop = createDesktop(QString::fromLatin1(described.session));
    if (!desktop)
        return fail(QStringLiteral("no desktop %1").arg(name));

    QTemporaryDir work;
    QTemporaryDir base;
    // The pictures as a user's are named: a space and a letter past ASCII in their folder.
    const QString pictures = base.filePath(QStringLiteral("écrans partagés"));
    QDir().mkpath(pictures);
    for (const QString& folder : {base.path(), pictures})
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                          QFile::ReadOther | QFile::ExeOther);
    ProcessSet processes(work.filePath(QStringLiteral("logs")));
    HttpTestServer http;
    if (!http.listen())
        return fail(QStringLiteral("no loopback server"));
    http.setRoute(QStringLiteral("/start.png"), HttpRoute::bytes(solidPng(Qt::white), "image/png"));

    QString error;
    const QString users = pictures + QStringLiteral("/users.png");
    writeSolidPicture(users, QColor(0, 190, 0));
    QList<Desktop::TestMonitor> monitors;
    if (!desktop->start(processes, work.path(), &error) ||
        !desktop->setUsersWallpaper(users, &error) ||
        !desktop->showTwoMonitors(&monitors, &error)) {
        work.setAutoRemove(false);
        desktop->stop(processes);
        processes.stopAll();
        return fail(error + QStringLiteral("; logs in ") + work.path());
    }
    const auto own = createOwnWallpaper(*desktop, &error);
    if (!own) {
        desktop->stop(processes);
        processes.stopAll();
        return fail(error);
    }

    // Each round's pictures, written before the timing: ours two of the download's size (the
    // round before last's first picture is the size of a download too), the desktop's one.
    const auto ours = [&](int round, int which) {
        return pictures + QStringLiteral("/ours %1-%2.bmp").arg(round).arg(which);
    };
    const auto ownPicture = [&](int round) {
        return pictures + QStringLiteral("/own %1.bmp").arg(round);
    };
    const auto oursColours = [](int round) {
        return QList<QColor>{colour(round, 0), colour(round, 1)};
    };
    const auto ownColours = [&](int round) {
        return described.ownSpans ? QList<QColor>{colour(round, 2), colour(round, 3)}
                                  : QList<QColor>{colour(round, 2), colour(round, 2)};
    };
    for (int round = -1; round < kRounds; ++round) {
        for (int which = 0; which < 2; ++which) {
            QImage picture(kPictureSize, QImage::Format_RGB32);
            picture.fill(colour(round + 1, which));
            if (!writeBitmap(ours(round, which), picture))
                return fail(QStringLiteral("cannot write the pictures"));
        }
        QImage picture(kPictureSize, QImage::Format_RGB32);
        picture.fill(colour(round + 1, 2));
        if (!writeBitmap(ownPicture(round),
                         described.ownSpans ? composed(monitors, ownColours(round + 1)) : picture))
            return fail(QStringLiteral("cannot write the pictures"));
    }
    const auto oursLine = [&](int round) {
        QStringList fields;
        for (int which = 0; which < 2; ++which)
            fields << monitors[which].key << ours(round, which);
        return QByteArray("monitors ") + fields.join(QLatin1Char('\t')).toUtf8();
    };

    PointReader screen(*desktop, name, work.path(), probePoints(monitors));
    const auto waitFor = [&](const QList<QColor>& expected) {
        return QTest::qWaitFor([&] { return screen.shows(expected); }, kLimitMs);
    };
    std::vector<double> oursMs;
    std::vector<double> ownMs;
    const auto timed = [&](std::vector<double>& into, const std::function<bool()>& request,
                           const QList<QColor>& expected) {
        QElapsedTimer timer;
        timer.start();
        const bool shown = request() && waitFor(expected);
        into.push_back(double(timer.nsecsElapsed()) / 1e6);
        return shown;
    };

    ControlHost host;
    bool ok = host.start(*desktop, http.url(QStringLiteral("/start.png")).toString(), &error,
                         desktop->programPlatform()) &&
              waitFor({Qt::white, Qt::white});
    if (!ok && error.isEmpty())
        error = QStringLiteral("the first picture did not show");
    // Once untimed: the monitors' pictures go up the first time (on the GNOME family with the
    // spanned option, which the desktop's own pictures then keep).
    ok = ok && (host.send(oursLine(-1)), waitFor({colour(0, 0), colour(0, 1)}));
    if (!ok && error.isEmpty())
        error = QStringLiteral("the monitors' own pictures did not show: ") + host.output();
    for (int round = 0; ok && round < kRounds; ++round) {
        const auto oursStep = [&] {
            return timed(
                oursMs,
                [&] {
                    host.send(oursLine(round));
                    return true;
                },
                oursColours(round + 1));
        };
        const auto ownStep = [&] {
            return timed(
                ownMs, [&] { return own->show(ownPicture(round), &error); }, ownColours(round + 1));
        };
        ok = round % 2 == 0 ? oursStep() && ownStep() : ownStep() && oursStep();
    }

    const QString seen = ok ? QString() : screen.describe();
    host.send("exit");
    host.waitForEnd();
    desktop->stop(processes);
    processes.stopAll();
    if (!ok || host.output().contains(QLatin1String("monitors failed"))) {
        work.setAutoRemove(false);
        return fail(QStringLiteral("the pictures did not show (%1 of ours, %2 of the desktop's "
                                   "timed); logs in %3; %4; the monitors show: %5; host: %6")
                        .arg(oursMs.size())
                        .arg(ownMs.size())
                        .arg(work.path(), error, seen, host.output()));
    }
    const double oursMedian = median(oursMs);
    const double ownMedian = median(ownMs);
    std::printf("BENCH desktop-%s-permonitor ratio=%.2f target=1.2 (two monitors' own pictures "
                "to screen %.0f ms, the desktop's own interface %.0f ms, medians of %zu; a "
                "screen read %.1f ms)\n",
                qPrintable(name), oursMedian / ownMedian, oursMedian, ownMedian, oursMs.size(),
                screen.medianReadMs());
    std::fflush(stdout);
    return 0;
}
