// Resident memory of a host whose control refreshes a 4K picture 500 times (fetch, preview,
// bitmap, X root), judged by its trend: the resident size is sampled after every refresh, and the
// lowest sample of the last window is compared with the lowest of an early one. Two single
// samples would measure when the allocator last gave memory back, not a leak.

#include "bench/e2e/E2eBench.h"
#include "platform/wallpaper/Backends.h"
#include "tests/support/http/HttpTestServer.h"
#include "tests/support/xvfb/XvfbServer.h"

#include <QApplication>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace e2ebench;
using ondrelle::testhttp::HttpRoute;

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const int refreshes = argc > 1 ? std::max(20, atoi(argv[1])) : 500;
    testsupport::XvfbServer x;
    QString error;
    if (!x.start(QSize(1920, 1080), &error)) {
        std::printf("%s\n", qPrintable(error));
        return 1;
    }
    x.exportDisplay();
    platform::setWallpaperBackend(platform::createX11WallpaperBackend());

    ondrelle::testhttp::HttpTestServer http;
    if (!http.listen()) {
        std::printf("cannot listen on loopback\n");
        return 1;
    }
    const QString path = QStringLiteral("/photo.jpg");
    http.setRoute(
        path,
        HttpRoute::bytes(jpegBytes(photoLikePicture()), "image/jpeg").withEtag("\"photo-1\""));

    Ondrelle control;
    control.show();
    if (runUntilOutcome(control, [&] {
            control.NavigateNew(http.url(path).toString(), 1, -1, 0);
        }) != Outcome::Complete) {
        std::printf("the first fetch failed\n");
        return 1;
    }
    constexpr int kWindow = 50;
    std::vector<double> samples;
    samples.reserve(size_t(refreshes));
    for (int i = 1; i <= refreshes; ++i) {
        if (runUntilOutcome(control, [&] { control.OnTimerTick(); }) != Outcome::Complete) {
            std::printf("refresh %d failed\n", i);
            return 1;
        }
        http.clearRequests();
        samples.push_back(residentMegabytes());
    }
    // The early window starts after the first ten refreshes, once caches and pools are warm.
    const int window = std::min(kWindow, (refreshes - 10) / 2);
    const auto early = samples.begin() + 10;
    const double earlyLow = *std::min_element(early, early + window);
    const double lateLow = *std::min_element(samples.end() - window, samples.end());
    const double growth = lateLow - earlyLow;
    std::printf("VmRSS lowest over refreshes 11-%d: %.1f MB, over the last %d of %d: %.1f MB, "
                "growth %.1f MB\n",
                10 + window, earlyLow, window, refreshes, lateLow, growth);
    std::printf("BENCH e2e_refresh_memory ratio=%.3f target=1\n", std::max(0.0, growth) / 5.0);
    return 0;
}
