// Resident memory of a host whose control refreshes a 4K picture 500 times (fetch, preview,
// bitmap, X root), against the same host after 10 refreshes.

#include "bench/e2e/E2eBench.h"
#include "platform/wallpaper/Backends.h"
#include "tests/support/http/HttpTestServer.h"
#include "tests/support/xvfb/XvfbServer.h"

#include <QApplication>

#include <cstdio>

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
    double after10 = 0;
    for (int i = 1; i <= refreshes; ++i) {
        if (runUntilOutcome(control, [&] { control.OnTimerTick(); }) != Outcome::Complete) {
            std::printf("refresh %d failed\n", i);
            return 1;
        }
        http.clearRequests();
        if (i == 10)
            after10 = residentMegabytes();
    }
    const double afterAll = residentMegabytes();
    const double growth = afterAll - after10;
    std::printf("VmRSS after 10 refreshes: %.1f MB, after %d: %.1f MB, growth %.1f MB\n", after10,
                refreshes, afterAll, growth);
    std::printf("BENCH e2e_refresh_memory ratio=%.3f target=1\n", std::max(0.0, growth) / 5.0);
    return 0;
}
