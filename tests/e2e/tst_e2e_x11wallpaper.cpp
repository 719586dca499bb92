// The control on a bare X11 desktop: pictures fetched from a file or over HTTP end up on the root
// window, the loading picture stands in while a download runs, and the restore call brings back
// what was there before.

#include "control/Ondrelle.h"
#include "platform/wallpaper/Backends.h"
#include "platform/wallpaper/Wallpaper.h"
#include "tests/support/http/HttpTestServer.h"
#include "tests/support/xvfb/XvfbServer.h"

#include <QBuffer>
#include <QPainter>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace platform;
using namespace testsupport;
using ondrelle::testhttp::HttpRoute;
using ondrelle::testhttp::HttpTestServer;

namespace {

const QSize screen(640, 480);
const QColor red(255, 0, 0);
const QColor blue(0, 0, 255);
const QColor green(0, 255, 0);
const QColor yellow(255, 255, 0);
constexpr int16_t True = -1;
constexpr int16_t False = 0;
constexpr int tolerance = 24; // JPEG

// Red and blue halves with green and yellow outer eighths, 4:1: on a 4:3 screen only red (left)
// and blue (right) show.
QByteArray widePicture() {
    QImage picture(800, 200, QImage::Format_RGB32);
    QPainter painter(&picture);
    painter.fillRect(0, 0, 100, 200, green);
    painter.fillRect(100, 0, 300, 200, red);
    painter.fillRect(400, 0, 300, 200, blue);
    painter.fillRect(700, 0, 100, 200, yellow);
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "JPEG", 95);
    return bytes;
}

bool rootShowsWidePicture(const QString& display) {
    const QImage root = xroot::rootWindowImage(display);
    return root.size() == screen && xroot::sameColour(root.pixel(4, 4), red, tolerance) &&
           xroot::sameColour(root.pixel(300, 240), red, tolerance) &&
           xroot::sameColour(root.pixel(340, 240), blue, tolerance) &&
           xroot::sameColour(root.pixel(635, 475), blue, tolerance);
}

} // namespace

class TestE2eX11Wallpaper : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init() {
        QVERIFY(m_dir.isValid());
        QString error;
        QVERIFY2(m_x.start(screen, &error), qPrintable(error));
        m_x.exportDisplay();
        // A bare X session with no desktop: the wallpaper goes where the session's choice sends it.
        setWallpaperBackend(nullptr);
        QCOMPARE(wallpaperBackend().name(), QStringLiteral("x11"));
        QVERIFY(m_http.listen());
    }

    void cleanup() {
        setWallpaperBackend(nullptr);
        m_http.close();
        m_x.stop();
    }

    void pictureReachesTheRoot_data() {
        QTest::addColumn<bool>("overHttp");
        QTest::newRow("local file") << false;
        QTest::newRow("http") << true;
    }
    void pictureReachesTheRoot() {
        QFETCH(bool, overHttp);
        const QByteArray jpeg = widePicture();
        QString location;
        if (overHttp) {
            m_http.setRoute(QStringLiteral("/wide.jpg"),
                            HttpRoute::bytes(jpeg, "image/jpeg").withEtag("\"1\""));
            location = m_http.url(QStringLiteral("/wide.jpg")).toString();
        } else {
            location = m_dir.filePath(QStringLiteral("wide.jpg"));
            QFile file(location);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(jpeg);
        }
        Ondrelle control;
        QSignalSpy status(&control, &Ondrelle::StatusChange);
        QSignalSpy errors(&control, &Ondrelle::ErrorMessage);
        control.NavigateNew(location, 5, True, False);
        QTRY_VERIFY_WITH_TIMEOUT(status.contains(QVariantList{QStringLiteral("DownloadComplete")}),
                                 30000);
        QCOMPARE(errors.count(), 0);
        QVERIFY(rootShowsWidePicture(m_x.displayName()));
        QVERIFY(xroot::pixmapProperty(m_x.displayName(), "_XROOTPMAP_ID").has_value());
    }

    // While the server holds the body back, the root shows the loading picture: sky above, sea
    // below, as in the picture itself.
    void loadingPictureStandsInWhileDownloading() {
        m_http.setRoute(QStringLiteral("/held.jpg"), HttpRoute::stalled(500000));
        const QImage loading(QString::fromLocal8Bit(qgetenv("ONDRELLE_SOURCE_DIR")) +
                             QStringLiteral("/assets/loading.gif"));
        QVERIFY(!loading.isNull());
        Ondrelle control;
        QSignalSpy status(&control, &Ondrelle::StatusChange);
        control.NavigateNew(m_http.url(QStringLiteral("/held.jpg")).toString(), 5, True, False);
        QTRY_VERIFY_WITH_TIMEOUT(!m_http.requests(QStringLiteral("/held.jpg")).isEmpty(), 30000);

        const QImage root = xroot::rootWindowImage(m_x.displayName());
        QCOMPARE(root.size(), screen);
        for (const QPoint& at : {QPoint(20, 20), QPoint(20, 100), QPoint(20, 400), QPoint(620, 460),
                                 QPoint(320, 470)}) {
            const QPoint inPicture(at.x() * loading.width() / screen.width(),
                                   at.y() * loading.height() / screen.height());
            QVERIFY2(xroot::sameColour(root.pixel(at), loading.pixel(inPicture), 20),
                     qPrintable(QStringLiteral("at %1,%2").arg(at.x()).arg(at.y())));
        }
        QCOMPARE(status.count(), 1); // "Downloading" only
    }

    // The restore call at the end puts back the wallpaper of another program that was up before.
    void restoreBringsBackWhatWasThere() {
        const unsigned long users = xroot::setForeignWallpaper(m_x.displayName(), green);
        QVERIFY(users != 0);
        const QString location = m_dir.filePath(QStringLiteral("wide.jpg"));
        {
            QFile file(location);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(widePicture());
        }
        Ondrelle control;
        QSignalSpy status(&control, &Ondrelle::StatusChange);
        control.NavigateNew(location, 5, True, False);
        QTRY_VERIFY_WITH_TIMEOUT(status.contains(QVariantList{QStringLiteral("DownloadComplete")}),
                                 30000);
        QVERIFY(rootShowsWidePicture(m_x.displayName()));

        SystemParametersInfoA(SPI_SETDESKWALLPAPER, 0, QString(), 0);
        QCOMPARE(xroot::pixmapProperty(m_x.displayName(), "_XROOTPMAP_ID").value_or(0), users);
        QVERIFY(xroot::sameColour(xroot::rootWindowImage(m_x.displayName()).pixel(10, 10), green));
    }

private:
    QTemporaryDir m_dir;
    XvfbServer m_x;
    HttpTestServer m_http;
};

QTEST_MAIN(TestE2eX11Wallpaper)
#include "tst_e2e_x11wallpaper.moc"
