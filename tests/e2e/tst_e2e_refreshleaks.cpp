// Fifty timed refreshes of a picture over HTTP onto the X root. In the sanitizer build
// (make test-sanitize) LeakSanitizer checks the process at exit, and any definite leak of the
// fetch, decode, preview, bitmap and wallpaper path fails this test.

#include "control/Ondrelle.h"
#include "platform/wallpaper/Backends.h"
#include "platform/wallpaper/Wallpaper.h"
#include "tests/support/http/HttpTestServer.h"
#include "tests/support/xvfb/XvfbServer.h"

#include <QBuffer>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>

using ondrelle::testhttp::HttpRoute;

// Drives Ondrelle in this process through one first load and fifty timer refreshes of the same
// picture; the test itself asserts only the count of completions and that no error was emitted, so
// leaks are caught by LeakSanitizer when the process exits.
class TestE2eRefreshLeaks : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void fiftyRefreshes() {
        testsupport::XvfbServer x;
        QString error;
        QVERIFY2(x.start(QSize(640, 480), &error), qPrintable(error));
        x.exportDisplay();
        // The X11 backend is installed globally; the scope guard sets it back to null however the
        // function ends, including an early return from a failed QVERIFY.
        platform::setWallpaperBackend(platform::createX11WallpaperBackend());
        const auto restore = qScopeGuard([] { platform::setWallpaperBackend(nullptr); });

        QImage picture(1280, 720, QImage::Format_RGB32);
        picture.fill(QColor(40, 90, 160));
        // A yellow block on the blue fill, so the decoded picture is not one flat colour.
        QPainter(&picture).fillRect(100, 100, 400, 300, QColor(220, 200, 40));
        QByteArray jpeg;
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        picture.save(&buffer, "JPEG", 90);

        ondrelle::testhttp::HttpTestServer http;
        QVERIFY(http.listen());
        http.setRoute(QStringLiteral("/p.jpg"),
                      HttpRoute::bytes(jpeg, "image/jpeg").withEtag("\"p-1\""));

        Ondrelle control;
        control.show();
        QSignalSpy status(&control, &Ondrelle::StatusChange);
        QSignalSpy errors(&control, &Ondrelle::ErrorMessage);
        // Counts every StatusChange the spy has kept whose first argument is "DownloadComplete";
        // the spy never drops entries, so the count only grows.
        const auto completed = [&] {
            return std::count_if(status.begin(), status.end(), [](const QList<QVariant>& a) {
                return a.at(0).toString() == QLatin1String("DownloadComplete");
            });
        };
        control.NavigateNew(http.url(QStringLiteral("/p.jpg")).toString(), 1, -1, 0);
        QTRY_COMPARE_WITH_TIMEOUT(completed(), 1, 60000);
        // After the first load the count is 1, so tick i must bring it to exactly i: fifty ticks
        // end at 51, and a tick that completes twice or not at all fails the compare.
        for (int i = 2; i <= 51; ++i) {
            control.OnTimerTick();
            QTRY_COMPARE_WITH_TIMEOUT(completed(), i, 60000);
            http.clearRequests();
        }
        QCOMPARE(errors.count(), 0);
    }
};

QTEST_MAIN(TestE2eRefreshLeaks)
#include "tst_e2e_refreshleaks.moc"
