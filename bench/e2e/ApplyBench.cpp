#include "bench/e2e/ApplyBench.h"

#include "bench/e2e/E2eBench.h"
#include "platform/wallpaper/Backends.h"
#include "tests/support/xvfb/XvfbServer.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

#include <malloc.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

extern char** environ;

namespace e2ebench {

namespace {

struct ChildRun {
    double ms = -1;
    double peakMegabytes = 0;
};

// Runs `program` to its end; its time and its peak resident memory (from wait4, so only the
// child's own).
ChildRun runChild(const QString& program, const QStringList& arguments) {
    std::vector<QByteArray> words{program.toLocal8Bit()};
    for (const QString& argument : arguments)
        words.push_back(argument.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    QElapsedTimer timer;
    timer.start();
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return {};
    int status = 0;
    struct rusage usage {};
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return {};
    return {double(timer.nsecsElapsed()) / 1e6, double(usage.ru_maxrss) / 1024.0};
}

void printTimes(const std::vector<double>& times) {
    std::printf("(");
    for (double t : times)
        std::printf(" %.0f", t);
    std::printf(" )");
}

} // namespace

int runApplyBench(int argc, char** argv, const ApplyBenchSetup& setup) {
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
    QRgb middle = 0;
    {
        // Made, written and let go before anything is measured.
        const QImage picture = photoLikePicture(setup.picture);
        if (!picture.save(path, "JPEG", 90)) {
            std::printf("cannot write %s\n", qPrintable(path));
            return 1;
        }
        // What the middle of the screen must show: the picture's middle (same aspect as the
        // screen).
        middle = picture.scaled(screen, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                     .pixel(screen.width() / 2, screen.height() / 2);
    }

    Ondrelle control;
    // The time until the root shows the picture, and the peak resident memory meanwhile above
    // what the host held just before.
    auto ours = [&](double* peakAboveIdle) -> double {
        // What a host's event loop would have done by now (objects deleted later: the last
        // decode's watcher and its result), and what the host itself let go of (the last check of
        // the root) goes back, so that the idle figure holds nothing the run could reuse.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        malloc_trim(0);
        const double idle = residentMegabytes();
        const bool peakKnown = resetPeakResident();
        QElapsedTimer timer;
        timer.start();
        const Outcome outcome =
            runUntilOutcome(control, [&] { control.NavigateNew(path, 5, -1, 0); });
        const double ms = double(timer.nsecsElapsed()) / 1e6;
        *peakAboveIdle = peakKnown ? peakResidentMegabytes() - idle : -1;
        const QImage root = testsupport::xroot::rootWindowImage(x.displayName());
        if (outcome != Outcome::Complete || root.isNull() ||
            !testsupport::xroot::sameColour(root.pixel(screen.width() / 2, screen.height() / 2),
                                            QColor(middle), 48))
            return -1;
        return ms;
    };
    const QStringList fehArguments{QStringLiteral("--bg-fill"), QStringLiteral("--no-fehbg"), path};

    // One untimed turn each (file cache, first-fetch work), then alternate.
    double ignored = 0;
    if (ours(&ignored) < 0 || runChild(feh, fehArguments).ms < 0) {
        std::printf("a warm-up run failed\n");
        return 1;
    }
    std::vector<double> ourTimes;
    std::vector<double> fehTimes;
    double ourPeak = 0;
    double fehPeak = 0;
    for (int i = 0; i < setup.runs; ++i) {
        double peak = 0;
        const double a = ours(&peak);
        const ChildRun b = runChild(feh, fehArguments);
        if (a < 0 || b.ms < 0) {
            std::printf("run %d failed (ours %.1f, feh %.1f)\n", i, a, b.ms);
            return 1;
        }
        ourTimes.push_back(a);
        fehTimes.push_back(b.ms);
        ourPeak = std::max(ourPeak, peak);
        fehPeak = std::max(fehPeak, b.peakMegabytes);
    }
    const double ourMedian = median(ourTimes);
    const double fehMedian = median(fehTimes);
    const double decoded = double(setup.picture.width()) * setup.picture.height() * 4 / 1048576;
    std::printf("%dx%d JPEG (%.1f MB decoded) to the root of a %dx%d X server, median of %d:\n",
                setup.picture.width(), setup.picture.height(), decoded, screen.width(),
                screen.height(), setup.runs);
    std::printf("  NavigateNew until shown: %.1f ms ", ourMedian);
    printTimes(ourTimes);
    std::printf(", peak %.1f MB above the idle host\n", ourPeak);
    std::printf("  feh --bg-fill:           %.1f ms ", fehMedian);
    printTimes(fehTimes);
    std::printf(", peak %.1f MB resident\n", fehPeak);
    std::printf("BENCH %s ratio=%.3f target=%g\n", setup.name, ourMedian / fehMedian,
                setup.timeTarget);
    if (setup.peakTarget > 0)
        std::printf("BENCH %s_peak ratio=%.2f target=%g\n", setup.name, ourPeak / decoded,
                    setup.peakTarget);
    return 0;
}

} // namespace e2ebench
