// On one real desktop (named on the command line): the time from NavigateNew to the new picture on
// screen, against the desktop's own path to a picture on screen (gsettings, xfconf-query, swaymsg,
// plasma-apply-wallpaperimage, feh), side by side in one run. Both are timed the same way, from
// the request to the first screen read that shows the new colour.
//
//   bench_desktop NAME   prints: BENCH desktop-NAME ratio=<ours/own> target=1.2 (...)

#include "tests/support/desktops/Desktops.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstdio>

using namespace testsupport;
using ondrelle::testhttp::HttpRoute;

namespace {

constexpr int kRounds = 3;
constexpr int kLimitMs = 30000;

QByteArray png(const QColor& colour) {
    QImage image(320, 200, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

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
    ondrelle::testhttp::HttpTestServer http;
    if (!http.listen())
        return fail(QStringLiteral("no loopback server"));
    QString error;
    const QString users = pictures.filePath(QStringLiteral("users.png"));
    writeSolidPicture(users, QColor(0, 190, 0));
    if (!desktop->start(processes, work.path(), &error) ||
        !desktop->setUsersWallpaper(users, &error)) {
        work.setAutoRemove(false);
        desktop->stop(processes);
        return fail(error);
    }

    const auto waitFor = [&](const QColor& colour) {
        return QTest::qWaitFor([&] { return screenShows(desktop->grabScreen(), colour); },
                               kLimitMs);
    };
    http.setRoute(QStringLiteral("/start.png"), HttpRoute::bytes(png(Qt::white), "image/png"));
    ControlHost host;
    bool ok = host.start(*desktop, http.url(QStringLiteral("/start.png")).toString(), &error) &&
              waitFor(Qt::white);

    std::vector<double> ours;
    std::vector<double> own;
    for (int round = 0; ok && round < kRounds; ++round) {
        const QColor oursColour = QColor::fromHsv(40 * round, 255, 200);
        const QColor ownColour = QColor::fromHsv(40 * round + 200, 255, 200);
        const QString path = QStringLiteral("/round%1.png").arg(round);
        http.setRoute(path, HttpRoute::bytes(png(oursColour), "image/png"));
        const QString file = pictures.filePath(QStringLiteral("own%1.png").arg(round));
        writeSolidPicture(file, ownColour);

        QElapsedTimer timer;
        timer.start();
        host.send("navigate " + http.url(path).toString().toUtf8());
        ok = waitFor(oursColour);
        ours.push_back(double(timer.nsecsElapsed()) / 1e6);

        timer.restart();
        ok = ok && desktop->setUsersWallpaper(file, &error) && waitFor(ownColour);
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
