// A local 3840 x 2160 JPEG through NavigateNew until the X root shows it, against
// `feh --bg-fill` on the same picture and the same X server, in turns.

#include "bench/e2e/E2eBench.h"
#include "platform/wallpaper/Backends.h"
#include "tests/support/xvfb/XvfbServer.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdio>

using namespace e2ebench;

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QString feh = QStandardPaths::findExecutable(QStringLiteral("feh"));
    if (feh.isEmpty()) {
        std::printf("feh is not installed: apt-get install -y feh\n");
        return 1;
    }
    const QSize screen(1920, 1080);
    testsupport::XvfbServer x;
    QString error;
    if (!x.start(screen, &error)) {
        std::printf("%s\n", qPrintable(error));
        return 1;
    }
    x.exportDisplay();
    platform::setWallpaperBackend(platform::createX11WallpaperBackend());

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("photo.jpg"));
    const QImage picture = photoLikePicture();
    if (!picture.save(path, "JPEG", 90)) {
        std::printf("cannot write %s\n", qPrintable(path));
        return 1;
    }
    // What the middle of the screen must show: the picture's middle (same aspect as the screen).
    const QRgb middle = picture.scaled(screen, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                            .pixel(screen.width() / 2, screen.height() / 2);

    Ondrelle control;
    auto ours = [&]() -> double {
        QElapsedTimer timer;
        timer.start();
        const Outcome outcome =
            runUntilOutcome(control, [&] { control.NavigateNew(path, 5, -1, 0); });
        const double ms = double(timer.nsecsElapsed()) / 1e6;
        const QImage root = testsupport::xroot::rootWindowImage(x.displayName());
        if (outcome != Outcome::Complete || root.isNull() ||
            !testsupport::xroot::sameColour(root.pixel(screen.width() / 2, screen.height() / 2),
                                            QColor(middle), 48))
            return -1;
        return ms;
    };
    auto theirs = [&]() -> double {
        QElapsedTimer timer;
        timer.start();
        const int status = QProcess::execute(
            feh, {QStringLiteral("--bg-fill"), QStringLiteral("--no-fehbg"), path});
        const double ms = double(timer.nsecsElapsed()) / 1e6;
        return status == 0 ? ms : -1;
    };

    // One untimed turn each (file cache, first-fetch work), then alternate.
    if (ours() < 0 || theirs() < 0) {
        std::printf("a warm-up run failed\n");
        return 1;
    }
    std::vector<double> ourTimes;
    std::vector<double> fehTimes;
    constexpr int runs = 7;
    for (int i = 0; i < runs; ++i) {
        const double a = ours();
        const double b = theirs();
        if (a < 0 || b < 0) {
            std::printf("run %d failed (ours %.1f, feh %.1f)\n", i, a, b);
            return 1;
        }
        ourTimes.push_back(a);
        fehTimes.push_back(b);
    }
    const double ourMedian = median(ourTimes);
    const double fehMedian = median(fehTimes);
    std::printf("4K JPEG to the root of a %dx%d X server, median of %d:\n", screen.width(),
                screen.height(), runs);
    std::printf("  NavigateNew until shown: %.1f ms (", ourMedian);
    for (double t : ourTimes)
        std::printf(" %.0f", t);
    std::printf(" )\n  feh --bg-fill:           %.1f ms (", fehMedian);
    for (double t : fehTimes)
        std::printf(" %.0f", t);
    std::printf(" )\n");
    std::printf("BENCH e2e_apply_4k_jpeg ratio=%.3f target=1.0\n", ourMedian / fehMedian);
    return 0;
}
