// Large photographs decoded by two threads: the same picture as the one-thread decoder, for every
// way a JPEG can lay out its colour planes, or no answer at all, so that the usual decoder takes
// it.

#include "platform/picture/JpegHalves.h"
#include "platform/picture/Picture.h"

#include <QBuffer>
#include <QImageReader>
#include <QMutex>
#include <QRandomGenerator>
#include <QSet>
#include <QtTest>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>

#include <jpeglib.h>

using namespace platform;

namespace {

// A picture with smooth gradients and noise, so that every plane and every block differs.
QImage photoLike(QSize size) {
    QImage image(size, QImage::Format_RGB32);
    QRandomGenerator random(11);
    for (int y = 0; y < size.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x)
            line[x] = qRgb((x * 255 / size.width() + int(random.bounded(40))) & 0xff,
                           (y * 255 / size.height() + int(random.bounded(40))) & 0xff,
                           ((x + y) & 0xff) ^ int(random.bounded(16)));
    }
    return image;
}

struct Layout {
    int lumaH = 2; // sampling of the first plane against the two colour planes
    int lumaV = 2;
    bool progressive = false;
    int restartRows = 0;
    bool grey = false;
    int densityUnit = 1;
    bool separatePlanes = false; // a sequential JPEG with a scan for each colour plane
};

// `image` written by the JPEG library with exactly the layout asked for.
QByteArray encode(const QImage& image, const Layout& layout) {
    jpeg_compress_struct info;
    jpeg_error_mgr error;
    info.err = jpeg_std_error(&error);
    jpeg_create_compress(&info);
    unsigned char* out = nullptr;
    unsigned long outSize = 0;
    jpeg_mem_dest(&info, &out, &outSize);
    info.image_width = JDIMENSION(image.width());
    info.image_height = JDIMENSION(image.height());
    info.input_components = 4;
    info.in_color_space = JCS_EXT_BGRX;
    jpeg_set_defaults(&info);
    if (layout.grey)
        jpeg_set_colorspace(&info, JCS_GRAYSCALE);
    else {
        info.comp_info[0].h_samp_factor = layout.lumaH;
        info.comp_info[0].v_samp_factor = layout.lumaV;
    }
    info.restart_in_rows = layout.restartRows;
    info.density_unit = UINT8(layout.densityUnit);
    info.X_density = 300;
    info.Y_density = 150;
    jpeg_set_quality(&info, 90, TRUE);
    if (layout.progressive)
        jpeg_simple_progression(&info);
    jpeg_scan_info planes[3];
    if (layout.separatePlanes) {
        for (int i = 0; i < 3; ++i)
            planes[i] = jpeg_scan_info{1, {i, 0, 0, 0}, 0, 63, 0, 0};
        info.scan_info = planes;
        info.num_scans = 3;
    }
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        auto* row = const_cast<uchar*>(image.constScanLine(int(info.next_scanline)));
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    QByteArray bytes(reinterpret_cast<const char*>(out), qsizetype(outSize));
    std::free(out);
    return bytes;
}

QImage decodedByOneThread(const QByteArray& bytes) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "jpeg");
    return reader.read().convertToFormat(QImage::Format_RGB32);
}

QImage blank(QSize size) {
    QImage picture(size, QImage::Format_RGB32);
    picture.fill(Qt::magenta);
    return picture;
}

} // namespace

class TestJpegHalves : public QObject {
    Q_OBJECT

private slots:
    void sameAsOneDecoder_data() {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<int>("lumaH");
        QTest::addColumn<int>("lumaV");
        QTest::addColumn<bool>("progressive");
        QTest::addColumn<int>("restartRows");
        QTest::addColumn<int>("densityUnit");
        QTest::newRow("4:2:0") << QSize(640, 480) << 2 << 2 << false << 0 << 1;
        QTest::newRow("4:4:4") << QSize(640, 480) << 1 << 1 << false << 0 << 1;
        QTest::newRow("4:2:2") << QSize(640, 480) << 2 << 1 << false << 0 << 2;
        QTest::newRow("4:4:0") << QSize(640, 480) << 1 << 2 << false << 0 << 0;
        QTest::newRow("progressive") << QSize(640, 480) << 2 << 2 << true << 0 << 1;
        QTest::newRow("restart markers") << QSize(640, 480) << 2 << 2 << false << 1 << 1;
        QTest::newRow("odd sizes, half inside a block row")
            << QSize(333, 251) << 2 << 2 << false << 0 << 1;
        QTest::newRow("few rows") << QSize(500, 3) << 2 << 2 << false << 0 << 1;
        QTest::newRow("one row") << QSize(300, 1) << 2 << 2 << false << 0 << 1;
    }

    void sameAsOneDecoder() {
        QFETCH(QSize, size);
        QFETCH(int, lumaH);
        QFETCH(int, lumaV);
        QFETCH(bool, progressive);
        QFETCH(int, restartRows);
        QFETCH(int, densityUnit);
        const QByteArray bytes =
            encode(photoLike(size), {lumaH, lumaV, progressive, restartRows, false, densityUnit});
        const QImage expected = decodedByOneThread(bytes);
        QVERIFY(!expected.isNull());
        QImage picture = blank(size);
        QVERIFY(DecodeJpegInHalves(bytes, picture));
        for (int y = 0; y < size.height(); ++y)
            QVERIFY2(std::memcmp(picture.constScanLine(y), expected.constScanLine(y),
                                 size_t(size.width()) * 4) == 0,
                     qPrintable(QStringLiteral("row %1 differs").arg(y)));
        QCOMPARE(picture.dotsPerMeterX(), expected.dotsPerMeterX());
        QCOMPARE(picture.dotsPerMeterY(), expected.dotsPerMeterY());
    }

    // What the two threads do not take is left to the usual decoder: it decides what such a file
    // gives (a grey picture, a picture with grey rows for a lost end, or a failure).
    void leavesTheRestToTheUsualDecoder_data() {
        QTest::addColumn<QByteArray>("bytes");
        const QImage photo = photoLike(QSize(320, 240));
        const QByteArray whole = encode(photo, {});
        QTest::newRow("grey") << encode(photo, Layout{1, 1, false, 0, true, 1});
        QTest::newRow("cut short") << whole.left(whole.size() * 2 / 3);
        QByteArray damaged = whole;
        for (qsizetype i = damaged.size() / 2; i < damaged.size() / 2 + 64; ++i)
            damaged[i] = char(0xff);
        QTest::newRow("damaged in the middle") << damaged;
        QTest::newRow("not a JPEG") << QByteArray("GIF89a not a jpeg at all");
    }

    void leavesTheRestToTheUsualDecoder() {
        QFETCH(QByteArray, bytes);
        QImage picture = blank(QSize(320, 240));
        QVERIFY(!DecodeJpegInHalves(bytes, picture));
    }

    void refusesAPictureOfAnotherSize() {
        const QByteArray bytes = encode(photoLike(QSize(320, 240)), {});
        QImage picture = blank(QSize(320, 241));
        QVERIFY(!DecodeJpegInHalves(bytes, picture));
        QImage grey(QSize(320, 240), QImage::Format_Grayscale8);
        QVERIFY(!DecodeJpegInHalves(bytes, grey));
    }

    // Every decoder of a JPEG coded in several scans keeps the coefficients of the whole picture:
    // such a picture has one decoder, a single-scan one of many rows two.
    void decodersForEachLayout_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("decoders");
        const QImage photo = photoLike(QSize(640, 480));
        QTest::newRow("single scan") << encode(photo, {}) << 2;
        QTest::newRow("progressive") << encode(photo, Layout{2, 2, true}) << 1;
        Layout separate;
        separate.separatePlanes = true;
        QTest::newRow("a scan for each plane") << encode(photo, separate) << 1;
    }

    void decodersForEachLayout() {
        QFETCH(QByteArray, bytes);
        QFETCH(int, decoders);
        QMutex mutex;
        QSet<std::thread::id> threads;
        QImage picture = blank(QSize(640, 480));
        const JpegDecoded done = DecodeJpeg(bytes, picture, true, [&] {
            const QMutexLocker lock(&mutex);
            threads.insert(std::this_thread::get_id());
            return false;
        });
        QVERIFY(done == JpegDecoded::Done);
        QCOMPARE(threads.size(), decoders);
        QCOMPARE(picture, decodedByOneThread(bytes));
    }

    // Through the picture service: a photograph large enough for two threads gives the same
    // picture as before.
    void loadPictureGivesTheSamePicture() {
        const QByteArray bytes = encode(photoLike(QSize(1600, 1200)), {});
        const PictureResult result = LoadPicture(bytes);
        QVERIFY2(result.ok(), qPrintable(result.error));
        QCOMPARE(result.picture, decodedByOneThread(bytes));
    }
};

QTEST_GUILESS_MAIN(TestJpegHalves)
#include "tst_jpeghalves.moc"
