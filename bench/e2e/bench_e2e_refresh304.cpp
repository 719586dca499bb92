// A timed refresh of an unchanged picture over HTTP: the conditional request is answered 304 and
// no body byte goes out again.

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
    testsupport::XvfbServer x;
    QString error;
    if (!x.start(QSize(1920, 1080), &error)) {
        std::printf("%s\n", qPrintable(error));
        return 1;
    }
    x.exportDisplay();
    platform::setWallpaperBackend(platform::createX11WallpaperBackend());

    const QByteArray jpeg = jpegBytes(photoLikePicture());
    ondrelle::testhttp::HttpTestServer http;
    if (!http.listen()) {
        std::printf("cannot listen on loopback\n");
        return 1;
    }
    const QString path = QStringLiteral("/photo.jpg");
    http.setRoute(path, HttpRoute::bytes(jpeg, "image/jpeg").withEtag("\"photo-1\""));

    Ondrelle control;
    if (runUntilOutcome(control, [&] {
            control.NavigateNew(http.url(path).toString(), 1, -1, 0);
        }) != Outcome::Complete) {
        std::printf("the first fetch failed\n");
        return 1;
    }
    const qint64 first = http.bodyBytesServed(path);
    http.clearRequests();
    // Period 1: the next tick is due.
    if (runUntilOutcome(control, [&] { control.OnTimerTick(); }) != Outcome::Complete) {
        std::printf("the refresh failed\n");
        return 1;
    }
    const QList<ondrelle::testhttp::RecordedRequest> refresh = http.requests(path);
    const qint64 bytes = http.bodyBytesServed(path);
    std::printf("picture %lld bytes; first fetch sent %lld body bytes\n", qint64(jpeg.size()),
                first);
    std::printf("refresh: %lld request(s), status %d, If-None-Match %s, %lld body bytes\n",
                qint64(refresh.size()), refresh.isEmpty() ? 0 : refresh.last().status,
                refresh.isEmpty() ? "-" : refresh.last().header("if-none-match").constData(),
                bytes);
    if (refresh.isEmpty()) {
        std::printf("the refresh sent no request\n");
        return 1;
    }
    std::printf("BENCH e2e_refresh_unchanged ratio=%g target=0\n", double(bytes) / jpeg.size());
    return 0;
}
