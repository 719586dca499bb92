/*
 * Times one picture file, from the call that asks the control to show it until the middle of an X
 * server's root shows its colour, against feh setting the same file as the root's background.
 * runApplyBench starts a 1920x1080 Xvfb, writes the picture in the format the setup names, and
 * works out the colour the screen's middle must show. It runs one untimed turn of each side, then
 * `setup.runs` rounds of ours followed by feh. It prints both medians, each side's peak resident
 * memory, and the time ratio, plus a peak ratio when asked.
 */
#include "bench/e2e/ApplyBench.h"

#include "bench/e2e/E2eBench.h"
#include "platform/picture/Picture.h"
#include "platform/wallpaper/Backends.h"
#include "tests/support/xvfb/XvfbServer.h"

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

#include <avif/avif.h>
#include <malloc.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

extern char** environ;

namespace e2ebench {

namespace {

// A default-constructed value, with ms at -1, is how runChild reports a failed spawn, wait or
// exit.
struct ChildRun {
    double ms = -1;
    double peakMegabytes = 0;
};

// Runs `program` to its end; its time and its peak resident memory (from wait4, so only the
// child's own).
ChildRun runChild(const QString& program, const QStringList& arguments) {
    // The byte arrays hold the words for as long as argv points into them; argv[0] must be a path,
    // since posix_spawn does not search PATH.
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
    // The child gets this process's environment through environ, so feh sees the same DISPLAY as
    // the host.
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return {};
    int status = 0;
    struct rusage usage {};
    // A child that is killed by a signal or exits non-zero counts as a failed run, the same as one
    // that could not be waited for.
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return {};
    // On Linux ru_maxrss is in kilobytes, so a child peaking at 51200 KB reports 50.0 MB.
    return {double(timer.nsecsElapsed()) / 1e6, double(usage.ru_maxrss) / 1024.0};
}

// Saved at quality 90. An empty array means the save failed, which runApplyBench reports as a file
// it cannot write.
QByteArray encodeWithQt(const QImage& picture, const QByteArray& format) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    return picture.save(&buffer, format.constData(), 90) ? bytes : QByteArray();
}

// `picture` as an 8-bit 4:2:0 AVIF, as image servers send them.
QByteArray encodeAvif(const QImage& picture) {
    // On a little-endian machine RGB32 lies in memory as B, G, R, A bytes, which is the layout
    // given to libavif below.
    const QImage rgb = picture.convertToFormat(QImage::Format_RGB32);
    avifImage* image =
        avifImageCreate(uint32_t(rgb.width()), uint32_t(rgb.height()), 8, AVIF_PIXEL_FORMAT_YUV420);
    avifRGBImage pixels;
    avifRGBImageSetDefaults(&pixels, image);
    pixels.format = AVIF_RGB_FORMAT_BGRA;
    // `rgb` stays in scope until the conversion to YUV has read these pixels.
    pixels.pixels = const_cast<uint8_t*>(rgb.constBits());
    pixels.rowBytes = uint32_t(rgb.bytesPerLine());
    avifEncoder* encoder = avifEncoderCreate();
    encoder->speed = 8;
    encoder->maxThreads = 2;
    encoder->minQuantizer = 20;
    encoder->maxQuantizer = 30;
    avifRWData output = AVIF_DATA_EMPTY;
    QByteArray bytes;
    // If either step fails, `bytes` stays empty. `output` starts empty, so freeing it is correct
    // on every path.
    if (avifImageRGBToYUV(image, &pixels) == AVIF_RESULT_OK &&
        avifEncoderWrite(encoder, image, &output) == AVIF_RESULT_OK)
        bytes = QByteArray(reinterpret_cast<const char*>(output.data), qsizetype(output.size));
    avifRWDataFree(&output);
    avifEncoderDestroy(encoder);
    avifImageDestroy(image);
    return bytes;
}

// A drawing like the desktops' own wallpapers: gradients and soft shapes over the whole of a
// `size` canvas.
QByteArray drawingLikeWallpaper(QSize size) {
    // The drawing is sized in pixels, with a viewBox of the same size, so its coordinates match
    // the canvas.
    const QByteArray w = QByteArray::number(size.width());
    const QByteArray h = QByteArray::number(size.height());
    QByteArray svg = "<?xml version=\"1.0\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" +
                     w + "\" height=\"" + h + "\" viewBox=\"0 0 " + w + " " + h + "\"><defs>" +
                     "<linearGradient id=\"sky\" x1=\"0\" y1=\"0\" x2=\"0\" y2=\"1\">" +
                     "<stop offset=\"0\" stop-color=\"#285aa0\"/>" +
                     "<stop offset=\"0.55\" stop-color=\"#d2b48c\"/>" +
                     "<stop offset=\"1\" stop-color=\"#1e3c1e\"/></linearGradient>" +
                     "<radialGradient id=\"glow\"><stop offset=\"0\" stop-color=\"#fff\" " +
                     "stop-opacity=\"0.5\"/><stop offset=\"1\" stop-color=\"#fff\" " +
                     "stop-opacity=\"0\"/></radialGradient></defs>" + "<rect width=\"" + w +
                     "\" height=\"" + h + "\" fill=\"url(#sky)\"/>";
    // The fixed seed puts the same 40 circles and curves in the file on every run of the bench.
    QRandomGenerator random(1);
    for (int i = 0; i < 40; ++i) {
        svg += "<circle cx=\"" + QByteArray::number(random.bounded(size.width())) + "\" cy=\"" +
               QByteArray::number(random.bounded(size.height())) + "\" r=\"" +
               QByteArray::number(50 + random.bounded(400)) + "\" fill=\"url(#glow)\"/>";
        svg += "<path d=\"M " + QByteArray::number(random.bounded(size.width())) + " " +
               QByteArray::number(random.bounded(size.height())) + " q 400 -300 800 0 t 800 0\" " +
               "stroke=\"#" + QByteArray::number(0x404040 + random.bounded(0xA0A0A0), 16) +
               "\" stroke-width=\"12\" fill=\"none\" opacity=\"0.6\"/>";
    }
    return svg + "</svg>\n";
}

// Prints each run's time rounded to whole milliseconds, in run order, between parentheses.
void printTimes(const std::vector<double>& times) {
    std::printf("(");
    for (double t : times)
        std::printf(" %.0f", t);
    std::printf(" )");
}

} // namespace

int runApplyBench(int argc, char** argv, const ApplyBenchSetup& setup) {
    QApplication app(argc, argv);
    // findExecutable gives the full path that posix_spawn needs.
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
    const QByteArray format(setup.format);
    // The format names the file's extension, for example "photo.avif".
    const QString path = dir.filePath(QStringLiteral("photo.") + QString::fromLatin1(format));
    QRgb middle = 0;
    {
        // Made, written and let go before anything is measured.
        const QImage picture = photoLikePicture(setup.picture);
        // A drawing is written as SVG text and does not use the photo-like picture.
        const QByteArray bytes = format == "svg"    ? drawingLikeWallpaper(setup.picture)
                                 : format == "avif" ? encodeAvif(picture)
                                                    : encodeWithQt(picture, format);
        QFile file(path);
        if (bytes.isEmpty() || !file.open(QIODevice::WriteOnly) ||
            file.write(bytes) != bytes.size() || !file.flush()) {
            std::printf("cannot write %s\n", qPrintable(path));
            return 1;
        }
        // What the middle of the screen must show: the picture's middle (same aspect as the
        // screen); a drawing's as it is drawn.
        const QImage shown =
            format == "svg" ? platform::LoadPicture(bytes, {}, screen).picture : picture;
        // The expected colour is the pixel at (960, 540) of the picture stretched to the screen.
        middle = shown.scaled(screen, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                     .pixel(screen.width() / 2, screen.height() / 2);
        std::printf("%s: %lld bytes\n", qPrintable(QFileInfo(path).fileName()),
                    qint64(bytes.size()));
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
        // The root is read after the timer stops, so the check does not count in the time.
        const QImage root = testsupport::xroot::rootWindowImage(x.displayName());
        if (outcome != Outcome::Complete || root.isNull() ||
            !testsupport::xroot::sameColour(root.pixel(screen.width() / 2, screen.height() / 2),
                                            QColor(middle), 48))
            return -1;
        return ms;
    };
    // Both sides get the same file. feh gets the same arguments on every run.
    const QStringList fehArguments{QStringLiteral("--bg-fill"), QStringLiteral("--no-fehbg"), path};

    // One untimed turn each (file cache, first-fetch work), then alternate.
    double ignored = 0;
    // A failure in the warm-up ends the bench before anything is timed.
    if (ours(&ignored) < 0 || runChild(feh, fehArguments).ms < 0) {
        std::printf("a warm-up run failed\n");
        return 1;
    }
    std::vector<double> ourTimes;
    std::vector<double> fehTimes;
    double ourPeak = 0;
    double fehPeak = 0;
    // Each round runs ours first and then feh, and any failure in a round aborts the whole bench.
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
        // Peaks are the largest seen over all runs, not medians.
        ourPeak = std::max(ourPeak, peak);
        fehPeak = std::max(fehPeak, b.peakMegabytes);
    }
    const double ourMedian = median(ourTimes);
    const double fehMedian = median(fehTimes);
    // Four bytes per pixel: a 3840x2160 picture counts as 33177600 / 1048576, about 31.6 MB.
    const double decoded = double(setup.picture.width()) * setup.picture.height() * 4 / 1048576;
    std::printf("%dx%d %s (%.1f MB decoded) to the root of a %dx%d X server, median of %d:\n",
                setup.picture.width(), setup.picture.height(), format.toUpper().constData(),
                decoded, screen.width(), screen.height(), setup.runs);
    std::printf("  NavigateNew until shown: %.1f ms ", ourMedian);
    printTimes(ourTimes);
    std::printf(", peak %.1f MB above the idle host\n", ourPeak);
    std::printf("  feh --bg-fill:           %.1f ms ", fehMedian);
    printTimes(fehTimes);
    std::printf(", peak %.1f MB resident\n", fehPeak);
    // The ratio is ours over feh. For example, medians of 120 ms and 100 ms print 1.200.
    std::printf("BENCH %s ratio=%.3f target=%g\n", setup.name, ourMedian / fehMedian,
                setup.timeTarget);
    // Only when the setup gives a peak target: our peak memory per megabyte of the decoded
    // picture.
    if (setup.peakTarget > 0)
        std::printf("BENCH %s_peak ratio=%.2f target=%g\n", setup.name, ourPeak / decoded,
                    setup.peakTarget);
    return 0;
}

} // namespace e2ebench
