// Refusing a progressive JPEG of 8192 x 8192 pixels in 4001 scans (800 KB, its AC scans a few
// bytes each), set against decoding a plain 3840 x 2160 photograph:
//   BENCH picture_scan_limit ratio=<refuse / decode> target=0.2
// and the time from asking a running decode of a progressive 3840 x 2160 photograph to stop to
// its end, set against 100 ms:
//   BENCH picture_decode_stop ratio=<stop / 100 ms> target=1

#include "bench/e2e/PhotoLike.h"
#include "platform/picture/Picture.h"
#include "tests/platform/picture/TestPictures.h"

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

// Milliseconds of one LoadPicture of `bytes`; `ok` says whether it was expected to succeed.
double loadMs(const QByteArray& bytes, bool ok) {
    QElapsedTimer timer;
    timer.start();
    const PictureResult result = LoadPicture(bytes);
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    if (result.ok() != ok) {
        std::printf("unexpected result: %s\n", qPrintable(result.error));
        std::exit(1);
    }
    return ms;
}

} // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    const QByteArray hostile = testpictures::progressiveJpegOfScans(8192, 8192, 3, 4000);
    const QImage photo = e2ebench::photoLikePicture(QSize(3840, 2160));
    const QByteArray plain = testpictures::encode(photo, "JPEG", 90);
    const QByteArray progressive = testpictures::progressiveJpeg(photo, 90);

    std::vector<double> refuse;
    std::vector<double> decode;
    loadMs(plain, true); // the first decode pays for loading the decoder
    for (int i = 0; i < 7; ++i) {
        refuse.push_back(loadMs(hostile, false));
        decode.push_back(loadMs(plain, true));
    }
    const double refuseMs = median(refuse);
    const double decodeMs = median(decode);
    std::printf("hostile JPEG %lld bytes refused in %.3f ms; plain 4K JPEG decoded in %.1f ms\n",
                static_cast<long long>(hostile.size()), refuseMs, decodeMs);
    std::printf("BENCH picture_scan_limit ratio=%.4f target=0.2\n", refuseMs / decodeMs);

    // Stopped when the decode has asked a few times (it is then well into its scans).
    std::vector<double> stops;
    for (int i = 0; i < 7; ++i) {
        std::atomic<int> asked{0};
        std::atomic<bool> stop{false};
        QElapsedTimer sinceStop;
        std::thread decoder([&] {
            LoadPicture(progressive, [&] {
                ++asked;
                return stop.load();
            });
        });
        while (asked.load() < 20)
            std::this_thread::yield();
        sinceStop.start();
        stop = true;
        decoder.join();
        stops.push_back(double(sinceStop.nsecsElapsed()) / 1e6);
    }
    const double stopMs = median(stops);
    std::printf("a running progressive 4K decode ended %.2f ms after it was asked to stop\n",
                stopMs);
    std::printf("BENCH picture_decode_stop ratio=%.4f target=1\n", stopMs / 100.0);
    return 0;
}
