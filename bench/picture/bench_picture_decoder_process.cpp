// AVIF and HEIF pictures are decoded in a process of their own, which a stop kills. For a
// 3840 x 2160 picture of each, what that process costs (its start and the pixels' way back) set
// against decoding in this process:
//   BENCH picture_decoder_process_avif ratio=<in a process / in this one> target=1.1
//   BENCH picture_decoder_process_heic ratio=<in a process / in this one> target=1.1
// and the time from asking a decode that is inside its frame to stop to its end (the process
// killed and reaped), set against 100 ms:
//   BENCH picture_decoder_process_stop ratio=<slower format's stop / 100 ms> target=1

#include "bench/e2e/PhotoLike.h"
#include "platform/picture/DecoderProcess.h"
#include "platform/picture/Picture.h"
#include "tests/platform/picture/DecoderChildren.h"
#include "tests/platform/picture/LargePictures.h"

#include <QElapsedTimer>
#include <QGuiApplication>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

using namespace platform;

namespace {

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double decodeMs(const QByteArray& bytes, bool inProcess) {
    SetDecoderProcessUsed(!inProcess);
    QElapsedTimer timer;
    timer.start();
    const PictureResult result = LoadPicture(bytes);
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    SetDecoderProcessUsed(true);
    if (!result.ok() || result.picture.size() != QSize(3840, 2160)) {
        std::printf("unexpected result: %s\n", qPrintable(result.error));
        std::exit(1);
    }
    return ms;
}

// Milliseconds from the stop to the decode's end, the stop asked once its process has worked for
// 50 ms (inside the frame).
double stopMs(const QByteArray& bytes) {
    std::atomic<bool> stop{false};
    std::atomic<bool> stopped{false};
    QElapsedTimer sinceStop;
    std::thread decoder([&] {
        const PictureResult result = LoadPicture(bytes, [&] { return stop.load(); });
        stopped = !result.ok();
    });
    for (;;) {
        const QList<testpictures::Child> children = testpictures::unreapedChildren();
        if (std::any_of(children.cbegin(), children.cend(),
                        [](const testpictures::Child& child) { return child.cpuTicks >= 5; }))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    sinceStop.start();
    stop = true;
    decoder.join();
    const double ms = double(sinceStop.nsecsElapsed()) / 1e6;
    if (!stopped || !testpictures::unreapedChildren().isEmpty()) {
        std::printf("the decode was not stopped\n");
        std::exit(1);
    }
    return ms;
}

} // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    const QImage photo = e2ebench::photoLikePicture(QSize(3840, 2160));
    const struct {
        const char* name;
        QByteArray bytes;
    } formats[] = {{"avif", testpictures::encodeAvif(photo)},
                   {"heic", testpictures::encodeHeic(photo)}};
    double slowestStop = 0;
    for (const auto& format : formats) {
        if (format.bytes.isEmpty()) {
            std::printf("no %s encoder\n", format.name);
            return 1;
        }
        decodeMs(format.bytes, true); // the first decodes pay for loading the libraries
        decodeMs(format.bytes, false);
        std::vector<double> here;
        std::vector<double> apart;
        std::vector<double> stops;
        for (int i = 0; i < 7; ++i) {
            here.push_back(decodeMs(format.bytes, true));
            apart.push_back(decodeMs(format.bytes, false));
            stops.push_back(stopMs(format.bytes));
        }
        const double hereMs = median(here);
        const double apartMs = median(apart);
        const double stop = median(stops);
        slowestStop = std::max(slowestStop, stop);
        std::printf("4K %s (%lld bytes): %.1f ms in this process, %.1f ms in a decoder process "
                    "(%+.1f ms); stopped inside its frame in %.2f ms\n",
                    format.name, static_cast<long long>(format.bytes.size()), hereMs, apartMs,
                    apartMs - hereMs, stop);
        std::printf("BENCH picture_decoder_process_%s ratio=%.4f target=1.1\n", format.name,
                    apartMs / hereMs);
    }
    std::printf("BENCH picture_decoder_process_stop ratio=%.4f target=1\n", slowestStop / 100.0);
    return 0;
}
