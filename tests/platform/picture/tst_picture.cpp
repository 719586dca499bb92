// Pictures: decoding by content with bounds, and bitmaps written whole or not at all.

#include "platform/drive/Drive.h"
#include "platform/files/PrivateFiles.h"
#include "platform/picture/DecoderProcess.h"
#include "platform/picture/Picture.h"
#include "tests/platform/picture/TestPictures.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QImageWriter>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace platform;

namespace {

QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

int bmpBitsPerPixel(const QByteArray& bmp) {
    if (bmp.size() < 30 || !bmp.startsWith("BM"))
        return -1;
    return qFromLittleEndian<quint16>(bmp.constData() + 28);
}

// The colour at the middle of each quarter, within lossy-compression tolerance.
bool hasQuarters(const QImage& image) {
    const int w = image.width(), h = image.height();
    const QColor expected[4] = {QColor(200, 30, 30), QColor(30, 200, 30), QColor(30, 30, 200),
                                QColor(240, 240, 240)};
    const QPoint at[4] = {
        {w / 4, h / 4}, {3 * w / 4, h / 4}, {w / 4, 3 * h / 4}, {3 * w / 4, 3 * h / 4}};
    for (int i = 0; i < 4; ++i) {
        const QColor c = image.pixelColor(at[i]);
        if (qAbs(c.red() - expected[i].red()) > 12 || qAbs(c.green() - expected[i].green()) > 12 ||
            qAbs(c.blue() - expected[i].blue()) > 12)
            return false;
    }
    return true;
}

// The colours at the middle of each quarter of `got` are those of `want`.
bool sameQuarters(const QImage& got, const QImage& want) {
    if (got.size() != want.size())
        return false;
    const int w = got.width(), h = got.height();
    for (const QPoint at : {QPoint(w / 4, h / 4), QPoint(3 * w / 4, h / 4),
                            QPoint(w / 4, 3 * h / 4), QPoint(3 * w / 4, 3 * h / 4)}) {
        const QColor a = got.pixelColor(at), b = want.pixelColor(at);
        if (qAbs(a.red() - b.red()) > 12 || qAbs(a.green() - b.green()) > 12 ||
            qAbs(a.blue() - b.blue()) > 12)
            return false;
    }
    return true;
}

// `jpeg` with an EXIF block holding only the orientation tag, right after its start marker.
QByteArray withOrientation(const QByteArray& jpeg, quint16 orientation) {
    QByteArray tiff("MM\0\x2a\0\0\0\x08", 8);          // big-endian, first directory at 8
    tiff += QByteArray("\0\x01", 2);                   // one entry
    tiff += QByteArray("\x01\x12\0\x03\0\0\0\x01", 8); // Orientation, SHORT, count 1
    tiff += char(orientation >> 8);
    tiff += char(orientation & 0xFF);
    tiff += QByteArray(2, '\0'); // value padding
    tiff += QByteArray(4, '\0'); // no next directory
    const QByteArray payload = QByteArray("Exif\0\0", 6) + tiff;
    QByteArray segment("\xFF\xE1");
    segment += char((payload.size() + 2) >> 8);
    segment += char((payload.size() + 2) & 0xFF);
    segment += payload;
    return jpeg.left(2) + segment + jpeg.mid(2);
}

QByteArray loadingGif() {
    return readFile(qEnvironmentVariable("ONDRELLE_SOURCE_DIR") +
                    QStringLiteral("/assets/loading.gif"));
}

// Only the target is left in `dir`: no temporary sibling stays behind.
QStringList entries(const QString& dir) {
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

// `bytes` decoded while the host's allocation limit for decoders is `hostLimitMiB` (0: as the
// host left it); the limit is the host's again afterwards.
PictureResult loadUnderHostLimit(const QByteArray& bytes, int hostLimitMiB) {
    const int before = QImageReader::allocationLimit();
    const auto restore = qScopeGuard([before] { QImageReader::setAllocationLimit(before); });
    if (hostLimitMiB > 0)
        QImageReader::setAllocationLimit(hostLimitMiB);
    return LoadPicture(bytes);
}

} // namespace

class TestPicture : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void decodesByContent_data();
    void decodesByContent();
    void failsWithDescription_data();
    void failsWithDescription();
    void decodesUpToTheBound_data();
    void decodesUpToTheBound();
    void failsPastTheBoundSayingHowLarge_data();
    void failsPastTheBoundSayingHowLarge();
    void savesTwentyFourBitBitmap_data();
    void savesTwentyFourBitBitmap();
    void saveReplacesTargetWhole();
    void failedSaveLeavesNothingBehind();
    void staleTempsAreSwept();
    void concurrentSavesKeepTheirTemps();
    void followsExifOrientation_data();
    void followsExifOrientation();
    void followsOrientationInTheFile_data();
    void followsOrientationInTheFile();
    void leavesTheProcessAllocationLimitAlone();
    void boundsAJpegsScansAndCoefficients_data();
    void boundsAJpegsScansAndCoefficients();
    void ignoresWhatFollowsAJpeg_data();
    void ignoresWhatFollowsAJpeg();
    void endsADecodeWhenAskedToStop_data();
    void endsADecodeWhenAskedToStop();
    void endsADecodeAtEveryQuestion_data();
    void endsADecodeAtEveryQuestion();
    void drawsADrawingToCoverTheScreen_data();
    void drawsADrawingToCoverTheScreen();
    void readsNothingADrawingRefersTo_data();
    void readsNothingADrawingRefersTo();
    void boundsACompressedDrawing();
};

void TestPicture::decodesByContent_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<bool>("checkColours");
    const QImage q = testpictures::quarters();
    QTest::newRow("bmp") << testpictures::encode(q, "BMP") << q.size() << true;
    QTest::newRow("png") << testpictures::encode(q, "PNG") << q.size() << true;
    QTest::newRow("jpeg") << testpictures::encode(q, "JPEG", 95) << q.size() << true;
    QTest::newRow("png with alpha")
        << testpictures::encode(q.convertToFormat(QImage::Format_ARGB32), "PNG") << q.size()
        << true;
    // Qt writes no GIF; the loading picture is one.
    QTest::newRow("gif") << loadingGif() << QSize(511, 383) << false;
    QTest::newRow("webp") << testpictures::encode(q, "WEBP", 90) << q.size() << true;
    QTest::newRow("webp with alpha")
        << testpictures::encode(q.convertToFormat(QImage::Format_ARGB32), "WEBP", 90) << q.size()
        << true;
    QImage second = q;
    second.fill(Qt::black);
    QTest::newRow("animated webp: its first frame")
        << testpictures::animatedWebp({q, second}) << q.size() << true;
    QTest::newRow("webp, lossless") << testpictures::encode(q, "WEBP", 100) << q.size() << true;
    QTest::newRow("tiff") << testpictures::encode(q, "TIFF") << q.size() << true;
    using testpictures::fixture;
    QTest::newRow("avif, 8 bits") << fixture("quarters-8bit.avif") << q.size() << true;
    QTest::newRow("avif, 10 bits, 4:2:0") << fixture("quarters-10bit.avif") << q.size() << true;
    QTest::newRow("avif, 12 bits, 4:4:4") << fixture("quarters-12bit.avif") << q.size() << true;
    QTest::newRow("avif, translucent") << fixture("quarters-alpha.avif") << q.size() << true;
    QTest::newRow("avif in a grid of tiles")
        << fixture("quarters-tiles.avif") << QSize(256, 192) << true;
    QTest::newRow("heic") << fixture("quarters.heic") << q.size() << true;
    QTest::newRow("jpeg xl") << fixture("quarters.jxl") << q.size() << true;
    QTest::newRow("jpeg xl, lossless") << fixture("quarters-lossless.jxl") << q.size() << true;
}

void TestPicture::decodesByContent() {
    QFETCH(QByteArray, bytes);
    QFETCH(QSize, size);
    QFETCH(bool, checkColours);
    QVERIFY2(!bytes.isEmpty(),
             "no writer for this format: apt-get install qt6-image-formats-plugins");
    const PictureResult result = LoadPicture(bytes);
    QVERIFY2(result.ok(), qPrintable(result.error));
    QCOMPARE(result.picture.size(), size);
    // 32-bit pixels, ready for the bitmap writer and the scalers.
    QVERIFY(result.picture.format() == QImage::Format_RGB32 ||
            result.picture.format() == QImage::Format_ARGB32);
    if (checkColours)
        QVERIFY(hasQuarters(result.picture));
}

void TestPicture::failsWithDescription_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("mentions");
    const QByteArray png = testpictures::encode(testpictures::quarters(), "PNG");
    QTest::newRow("empty") << QByteArray() << QStringLiteral("empty");
    QTest::newRow("garbage") << QByteArray(4000, '\x5a') << QStringLiteral("not a picture");
    QTest::newRow("html") << QByteArray("  <!DOCTYPE html>\n<html><body>Moved</body></html>")
                          << QStringLiteral("HTML");
    QTest::newRow("bomb 100000x100000")
        << testpictures::pngDeclaring(100000, 100000) << QStringLiteral("too large");
    QTest::newRow("bomb 16000x16000, 1 GB decoded")
        << testpictures::pngDeclaring(16000, 16000) << QStringLiteral("too large");
    // Found by fuzzing: a bitmap declaring a huge negative (top-down) height.
    QTest::newRow("bmp with a huge top-down height")
        << QByteArray::fromBase64(
               "Qk3uAAAAAAAAAHYAAAAoAAAAEAAAAA8A+v8BAAQAAAAAAHgAAAATCwAAEwsAABAAAAAAAAAAAAAAAAAAgA"
               "AAgAAAAIApgACAABoAgLm5ubm5ubm5ubm5ubm5ubm5ubm5ubm5ubm5ubm5ubm5ubkHd3d3d3d3dyE=")
        << QStringLiteral("too large");
    QTest::newRow("png cut after header") << png.left(40) << QString();
    // Cut short, the decoders still give a picture, its missing rows grey.
    const QByteArray jpeg = testpictures::encode(testpictures::quarters(640, 480), "JPEG", 90);
    QTest::newRow("jpeg cut short")
        << jpeg.left(jpeg.size() * 2 / 3) << QStringLiteral("Invalid picture");
    QTest::newRow("jpeg without its end marker")
        << jpeg.left(jpeg.size() - 2) << QStringLiteral("Invalid picture");
    const QByteArray bigPng = testpictures::encode(testpictures::quarters(640, 480), "PNG");
    QTest::newRow("png cut in its data") << bigPng.left(bigPng.size() * 2 / 3) << QString();
    const QByteArray webp = testpictures::encode(testpictures::quarters(640, 480), "WEBP", 90);
    QTest::newRow("webp cut short")
        << webp.left(webp.size() * 2 / 3) << QStringLiteral("Invalid picture");
    for (const char* name : {"quarters-8bit.avif", "quarters-tiles.avif", "quarters.heic",
                             "quarters.jxl", "quarters-lossless.jxl"}) {
        const QByteArray file = testpictures::fixture(QString::fromLatin1(name));
        QTest::addRow("%s cut short", name)
            << file.left(file.size() * 2 / 3) << QStringLiteral("Invalid picture");
        QTest::addRow("%s without its last byte", name)
            << file.left(file.size() - 1) << QStringLiteral("Invalid picture");
    }
    // A frame larger than its container says is not decoded at the size it claims.
    QTest::newRow("avif whose frame is larger than declared")
        << testpictures::declaringSize(testpictures::fixture("quarters-8bit.avif"), 32, 24)
        << QStringLiteral("Invalid picture");
}

void TestPicture::failsWithDescription() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, mentions);
    const PictureResult result = LoadPicture(bytes);
    QVERIFY(!result.ok());
    QVERIFY(result.picture.isNull());
    QVERIFY2(result.error.contains(mentions, Qt::CaseInsensitive), qPrintable(result.error));
}

// The bound on a decoded picture is the program's own, whatever the host's allocation limit for
// decoders is (0: as the host left it).
void TestPicture::decodesUpToTheBound_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("hostLimitMiB");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QImage>("looksLike"); // the picture at a small size
    const QImage small = testpictures::quarters();
    const QImage grey = small.convertToFormat(QImage::Format_Grayscale8);
    // 244 MiB decoded: within the bound, above the decoders' own default limit of 128 MiB.
    QTest::newRow("jpeg 8000 x 8000")
        << testpictures::encode(testpictures::quarters(8000, 8000), "JPEG", 50) << 0
        << QSize(8000, 8000) << small;
    const QImage q = testpictures::quarters(1024, 768); // 3 MiB decoded
    QTest::newRow("jpeg, host limit 1 MiB")
        << testpictures::encode(q, "JPEG", 90) << 1 << q.size() << small;
    QTest::newRow("grey jpeg, host limit 1 MiB")
        << testpictures::encode(q.convertToFormat(QImage::Format_Grayscale8), "JPEG", 90) << 1
        << q.size() << grey;
    QTest::newRow("png, host limit 1 MiB")
        << testpictures::encode(q, "PNG") << 1 << q.size() << small;
    QTest::newRow("png with alpha, host limit 1 MiB")
        << testpictures::encode(q.convertToFormat(QImage::Format_ARGB32), "PNG") << 1 << q.size()
        << small;
    QTest::newRow("16-bit png, host limit 1 MiB")
        << testpictures::encode(q.convertToFormat(QImage::Format_RGBX64), "PNG") << 1 << q.size()
        << small;
    QTest::newRow("bmp, host limit 1 MiB")
        << testpictures::encode(q, "BMP") << 1 << q.size() << small;
}

void TestPicture::decodesUpToTheBound() {
    QFETCH(QByteArray, bytes);
    QFETCH(int, hostLimitMiB);
    QFETCH(QSize, size);
    QFETCH(QImage, looksLike);
    const PictureResult result = loadUnderHostLimit(bytes, hostLimitMiB);
    QVERIFY2(result.ok(), qPrintable(result.error));
    QCOMPARE(result.picture.size(), size);
    QVERIFY(sameQuarters(result.picture.scaled(looksLike.size()),
                         looksLike.convertToFormat(QImage::Format_RGB32)));
}

void TestPicture::failsPastTheBoundSayingHowLarge_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("hostLimitMiB");
    QTest::addColumn<QString>("says");
    QTest::newRow("png one row past 256 MiB")
        << testpictures::pngDeclaring(8192, 8193) << 0
        << QStringLiteral("too large to load (8192 x 8193 pixels, 256.03 MiB decoded; at most "
                          "256 MiB)");
    QTest::newRow("png 17000 pixels wide")
        << testpictures::pngDeclaring(17000, 10) << 0
        << QStringLiteral("too large to load (17000 x 10 pixels; at most 16384 pixels a side)");
    // Within the bound at 32 bits a pixel, but decoded at 64 before it is narrowed.
    QTest::newRow("16-bit png of 6000 x 6000")
        << testpictures::pngDeclaring(6000, 6000, 16) << 0
        << QStringLiteral("too large to load (6000 x 6000 pixels, 274.66 MiB decoded");
    // The GIF decoder allocates its own picture, against the host's limit: that is then said.
    // Refused from the sizes in their headers, before anything is decoded.
    using testpictures::declaringSize;
    using testpictures::fixture;
    const QString wide =
        QStringLiteral("too large to load (20000 x 20000 pixels; at most 16384 pixels a side)");
    QTest::newRow("avif 20000 x 20000")
        << declaringSize(fixture("quarters-8bit.avif"), 20000, 20000) << 0 << wide;
    QTest::newRow("heic 20000 x 20000")
        << declaringSize(fixture("quarters.heic"), 20000, 20000) << 0 << wide;
    QTest::newRow("jpeg xl 20000 x 20000") << testpictures::jxlDeclaring(20000, 20000) << 0 << wide;
    QTest::newRow("avif 12 bits, 4:4:4, 6000 x 5000")
        << declaringSize(fixture("quarters-12bit.avif"), 6000, 5000) << 0
        << QStringLiteral("too large to load (6000 x 5000 pixels, 457.76 MiB while decoding; at "
                          "most 256 MiB)");
    QTest::newRow("avif 8 bits, 9000 x 9000")
        << declaringSize(fixture("quarters-8bit.avif"), 9000, 9000) << 0
        << QStringLiteral("too large to load (9000 x 9000 pixels, 772.48 MiB while decoding; at "
                          "most 256 MiB)");
    QTest::newRow("heic 9000 x 9000")
        << declaringSize(fixture("quarters.heic"), 9000, 9000) << 0
        << QStringLiteral("too large to load (9000 x 9000 pixels, 849.72 MiB while decoding; at "
                          "most 256 MiB)");
    QTest::newRow("jpeg xl 8000 x 6000")
        << testpictures::jxlDeclaring(8000, 6000) << 0
        << QStringLiteral(
               "too large to load (8000 x 6000 pixels, 366.21 MiB while decoding; at most "
               "256 MiB)");
    // A lossless WebP is decoded whole into libwebp's own buffer, then into the picture.
    QTest::newRow("lossless webp 10000 x 10000")
        << testpictures::webpDeclaring(10000, 10000) << 0
        << QStringLiteral("too large to load (10000 x 10000 pixels, 762.94 MiB while decoding; at "
                          "most 256 MiB)");
    QTest::newRow("gif past the host's limit")
        << testpictures::gifDeclaring(1024, 1024) << 1
        << QStringLiteral("too large for its decoder (1024 x 1024 pixels, 4.00 MiB decoded; it "
                          "takes at most 1 MiB)");
}

void TestPicture::failsPastTheBoundSayingHowLarge() {
    QFETCH(QByteArray, bytes);
    QFETCH(int, hostLimitMiB);
    QFETCH(QString, says);
    const PictureResult result = loadUnderHostLimit(bytes, hostLimitMiB);
    QVERIFY(!result.ok());
    QVERIFY(result.picture.isNull());
    QVERIFY2(result.error.contains(says), qPrintable(result.error));
}

void TestPicture::savesTwentyFourBitBitmap_data() {
    QTest::addColumn<QImage>("picture");
    const QImage q = testpictures::quarters();
    QTest::newRow("rgb32") << q;
    QTest::newRow("rgb32, rows padded") << testpictures::quarters(63, 47);
    QTest::newRow("argb32") << q.convertToFormat(QImage::Format_ARGB32);
    QTest::newRow("rgb888") << q.convertToFormat(QImage::Format_RGB888);
    QTest::newRow("indexed8, as a GIF decodes")
        << q.convertToFormat(QImage::Format_Indexed8, Qt::ThresholdDither);
    QTest::newRow("decoded gif") << LoadPicture(loadingGif()).picture;
}

void TestPicture::savesTwentyFourBitBitmap() {
    QFETCH(QImage, picture);
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("wall.bmp"));
    QString error;
    QVERIFY2(SavePicture(picture, target, &error), qPrintable(error));
    const QByteArray written = readFile(target);
    QCOMPARE(bmpBitsPerPixel(written), 24);
    const PictureResult again = LoadPicture(written);
    QVERIFY2(again.ok(), qPrintable(again.error));
    QCOMPARE(again.picture.convertToFormat(QImage::Format_RGB32),
             picture.convertToFormat(QImage::Format_RGB32));
    QCOMPARE(entries(dir.path()), QStringList{QStringLiteral("wall.bmp")});
}

void TestPicture::saveReplacesTargetWhole() {
    // A DOS path in drive C, saved under one spelling and found under another.
    const QImage small = testpictures::quarters(8, 6);
    const QImage big = testpictures::quarters(320, 200);
    QString error;
    QVERIFY2(SavePicture(small, QStringLiteral("c:\\windows\\temp\\~tmpImg.bmp"), &error),
             qPrintable(error));
    const QString native = nativePath(QStringLiteral("c:\\windows\\temp\\~tmpimg.bmp"));
    QCOMPARE(LoadPicture(readFile(native)).picture.size(), small.size());

    QVERIFY2(SavePicture(big, QStringLiteral("c:\\windows\\temp\\~tmpimg.bmp"), &error),
             qPrintable(error));
    QCOMPARE(LoadPicture(readFile(native)).picture.size(), big.size());
    QCOMPARE(entries(QFileInfo(native).path()), QStringList{QFileInfo(native).fileName()});

    // Whatever stands at the target is replaced without waiting on it: a named pipe that nobody
    // writes to would block a plain open.
    QTemporaryDir dir;
    const QString pipe = dir.filePath(QStringLiteral("wall.bmp"));
    QCOMPARE(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    QVERIFY2(SavePicture(small, pipe, &error), qPrintable(error));
    QCOMPARE(LoadPicture(readFile(pipe)).picture.size(), small.size());
}

void TestPicture::failedSaveLeavesNothingBehind() {
    QTemporaryDir dir;
    QString error;
    // The target's folder is missing.
    QVERIFY(!SavePicture(testpictures::quarters(), dir.filePath(QStringLiteral("missing/wall.bmp")),
                         &error));
    QVERIFY(!error.isEmpty());
    QVERIFY(entries(dir.path()).isEmpty());

    // A failed save over an existing bitmap leaves the old one intact and no sibling behind.
    const QString target = dir.filePath(QStringLiteral("wall.bmp"));
    QVERIFY(SavePicture(testpictures::quarters(), target));
    const QByteArray before = readFile(target);
    error.clear();
    QVERIFY(!SavePicture(QImage(), target, &error));
    QVERIFY(!error.isEmpty());
    QCOMPARE(readFile(target), before);
    QCOMPARE(entries(dir.path()), QStringList{QStringLiteral("wall.bmp")});
}

// A save killed midway leaves its temp file (tens of megabytes for a 4K picture); the next save of
// the bitmap removes it, and nothing else: neither the temp file a live writer is still writing
// nor any file that only looks like one of ours.
void TestPicture::staleTempsAreSwept() {
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("wall.bmp"));
    const auto make = [&](const QString& name, const QByteArray& bytes) {
        QFile file(dir.filePath(name));
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
    };
    const QByteArray half =
        testpictures::encode(testpictures::quarters(320, 200), "BMP").left(9000);
    // As a writer killed midway leaves it: its lock went with it.
    QVERIFY(make(QStringLiteral(".wall.bmp.~1z141z3"), half));
    QVERIFY(make(QStringLiteral(".wall.bmp.~0"), QByteArray()));
    // A live writer's, locked as the writer locks it.
    QVERIFY(make(QStringLiteral(".wall.bmp.~live"), half));
    const int live = ::open(QFile::encodeName(dir.filePath(QStringLiteral(".wall.bmp.~live"))),
                            O_RDWR | O_CLOEXEC);
    QVERIFY(live >= 0);
    const auto closeLive = qScopeGuard([live] { ::close(live); });
    QVERIFY(tryLockForWriting(live));
    // Not ours: another bitmap's, other names, a link, another user's file.
    QStringList kept{QStringLiteral(".other.bmp.~abc"),     QStringLiteral(".wall.bmp.~ABC"),
                     QStringLiteral(".wall.bmp.~12345678"), QStringLiteral(".wall.bmp.~"),
                     QStringLiteral("wall.bmp.~abc"),       QStringLiteral(".wall.bmp.~a-b")};
    for (const QString& name : kept)
        QVERIFY(make(name, half));
    QCOMPARE(
        ::symlink("wall.bmp", QFile::encodeName(dir.filePath(QStringLiteral(".wall.bmp.~ln")))), 0);
    kept << QStringLiteral(".wall.bmp.~ln");
    QVERIFY(make(QStringLiteral(".wall.bmp.~theirs"), half));
    if (::chown(QFile::encodeName(dir.filePath(QStringLiteral(".wall.bmp.~theirs"))), 65534,
                65534) == 0)
        kept << QStringLiteral(".wall.bmp.~theirs");
    else
        QVERIFY(QFile::remove(dir.filePath(QStringLiteral(".wall.bmp.~theirs"))));

    QString error;
    QVERIFY2(SavePicture(testpictures::quarters(), target, &error), qPrintable(error));
    kept << QStringLiteral(".wall.bmp.~live") << QStringLiteral("wall.bmp");
    kept.sort();
    QStringList left = entries(dir.path());
    left.sort();
    QCOMPARE(left, kept);
    QVERIFY(hasQuarters(LoadPicture(readFile(target)).picture));
}

// Writers that save the same bitmap at once (threads of one process, as surely as processes) each
// find their own temp file where they left it: none takes another's for a killed writer's.
void TestPicture::concurrentSavesKeepTheirTemps() {
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("shared wäll.bmp"));
    const QImage picture = testpictures::quarters(640, 480);
    std::atomic<int> failures{0};
    const auto saver = [&] {
        for (int i = 0; i < 40; ++i) {
            if (!SavePicture(picture, target))
                ++failures;
        }
    };
    std::thread first(saver);
    std::thread second(saver);
    first.join();
    second.join();
    QCOMPARE(failures.load(), 0);
    QCOMPARE(entries(dir.path()), QStringList{QFileInfo(target).fileName()});
    QVERIFY(hasQuarters(LoadPicture(readFile(target)).picture));
}

void TestPicture::followsExifOrientation_data() {
    QTest::addColumn<int>("orientation");
    QTest::addColumn<int>("clockwise"); // degrees the stored picture is turned for display
    QTest::addColumn<QSize>("size");
    const QSize small(64, 48);
    // Large enough for the photograph decoder that splits the rows between two threads.
    const QSize photo(1600, 1200);
    QTest::newRow("upright") << 1 << 0 << small;
    QTest::newRow("held sideways, turned right") << 6 << 90 << small;
    QTest::newRow("upside down") << 3 << 180 << small;
    QTest::newRow("held sideways, turned left") << 8 << 270 << small;
    QTest::newRow("photograph, upright") << 1 << 0 << photo;
    QTest::newRow("photograph, turned right") << 6 << 90 << photo;
    QTest::newRow("photograph, upside down") << 3 << 180 << photo;
}

void TestPicture::followsExifOrientation() {
    QFETCH(int, orientation);
    QFETCH(int, clockwise);
    QFETCH(QSize, size);
    const QImage stored = testpictures::quarters(size.width(), size.height());
    const QByteArray bytes =
        withOrientation(testpictures::encode(stored, "JPEG", 95), quint16(orientation));
    const PictureResult result = LoadPicture(bytes);
    QVERIFY2(result.ok(), qPrintable(result.error));
    QVERIFY(sameQuarters(result.picture, stored.transformed(QTransform().rotate(clockwise))));
}

// Every format's own way of saying how the picture is shown: EXIF in WebP and TIFF, the
// container's turns and mirrors (irot, imir) in AVIF and HEIF, the orientation field in JPEG XL.
void TestPicture::followsOrientationInTheFile_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QImage>("shown"); // the stored quarters picture as it is to be shown
    using testpictures::fixture;
    const QImage q = testpictures::quarters();
    const QImage right = q.transformed(QTransform().rotate(90));
    // irot 1 turns a quarter anticlockwise, then imir 1 exchanges left and right.
    const QImage turnedAndMirrored = q.transformed(QTransform().rotate(-90)).mirrored(true, false);
    QTest::newRow("avif, irot and imir") << fixture("quarters-turned.avif") << turnedAndMirrored;
    QTest::newRow("heic, irot and imir") << fixture("quarters-turned.heic") << turnedAndMirrored;
    QTest::newRow("jpeg xl, turned right") << fixture("quarters-turned.jxl") << right;
    QTest::newRow("webp, exif turned right") << testpictures::webpWithOrientation(q, 6) << right;
    QTest::newRow("webp, exif upside down")
        << testpictures::webpWithOrientation(q, 3) << q.transformed(QTransform().rotate(180));
    QTest::newRow("webp, exif mirrored")
        << testpictures::webpWithOrientation(q, 2) << q.mirrored(true, false);
    QByteArray tiff;
    {
        QBuffer buffer(&tiff);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, "tiff");
        writer.setTransformation(QImageIOHandler::TransformationRotate90);
        writer.write(q);
    }
    QTest::newRow("tiff, turned right") << tiff << right;
}

void TestPicture::followsOrientationInTheFile() {
    QFETCH(QByteArray, bytes);
    QFETCH(QImage, shown);
    QVERIFY(!bytes.isEmpty());
    const PictureResult result = LoadPicture(bytes);
    QVERIFY2(result.ok(), qPrintable(result.error));
    QVERIFY(sameQuarters(result.picture, shown.convertToFormat(QImage::Format_RGB32)));
}

// The limit belongs to the host: loading a picture must not change it for everyone.
void TestPicture::leavesTheProcessAllocationLimitAlone() {
    const int before = QImageReader::allocationLimit();
    const auto restore = qScopeGuard([before] { QImageReader::setAllocationLimit(before); });
    QImageReader::setAllocationLimit(1000);
    QVERIFY(LoadPicture(testpictures::encode(testpictures::quarters(), "PNG")).ok());
    QCOMPARE(QImageReader::allocationLimit(), 1000);
}

// A progressive JPEG is refused before any decoder meets it when it has too many scans, or when
// the coefficients its decoder keeps and the picture together pass the bound (empty: it decodes).
void TestPicture::boundsAJpegsScansAndCoefficients_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("says");
    using testpictures::progressiveJpegOfScans;
    QTest::newRow("256 scans") << progressiveJpegOfScans(64, 64, 3, 255) << QString();
    QTest::newRow("257 scans") << progressiveJpegOfScans(64, 64, 3, 256)
                               << QStringLiteral("has more than 256 scans");
    // The shape of a file that took the decoders 81 s.
    QTest::newRow("8192 x 8192 in 4001 scans")
        << progressiveJpegOfScans(8192, 8192, 3, 4000) << QStringLiteral("has more than 256 scans");
    QTest::newRow("grey, 4001 scans")
        << progressiveJpegOfScans(2048, 2048, 1, 4000) << QStringLiteral("has more than 256 scans");
    // 384 MiB of coefficients and a picture of 256 MiB.
    QTest::newRow("8192 x 8192 in 4 scans")
        << progressiveJpegOfScans(8192, 8192, 3, 3)
        << QStringLiteral("too large to load (8192 x 8192 pixels in several scans, 640.00 MiB "
                          "while decoding; at most 256 MiB)");
    QTest::newRow("5184 x 5184 in 4 scans")
        << progressiveJpegOfScans(5184, 5184, 3, 3)
        << QStringLiteral("too large to load (5184 x 5184 pixels in several scans, 256.29 MiB");
    QTest::newRow("4096 x 4096 in 4 scans")
        << progressiveJpegOfScans(4096, 4096, 3, 3) << QString();
}

void TestPicture::boundsAJpegsScansAndCoefficients() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, says);
    const PictureResult result = LoadPicture(bytes);
    if (says.isEmpty()) {
        QVERIFY2(result.ok(), qPrintable(result.error));
        QCOMPARE(result.picture.pixelColor(result.picture.width() / 2, result.picture.height() / 2),
                 QColor(128, 128, 128));
        return;
    }
    QVERIFY(!result.ok());
    QVERIFY(result.picture.isNull());
    QVERIFY2(result.error.contains(says), qPrintable(result.error));
}

// A JPEG is complete when its last scan ends with the end marker, whatever follows it (a phone's
// motion photo appends its video); one cut short is refused, whatever stands at its end.
void TestPicture::ignoresWhatFollowsAJpeg_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("picture"); // the JPEG alone; empty: refused
    const QByteArray photo = testpictures::encode(testpictures::quarters(640, 480), "JPEG", 90);
    const QByteArray large = testpictures::encode(testpictures::quarters(1600, 1200), "JPEG", 90);
    const QByteArray progressive =
        testpictures::progressiveJpeg(testpictures::quarters(640, 480), 90);
    const QByteArray video = QByteArray("\0\0\0\x18"
                                        "ftypmp42\0\0\0\0mp42isom",
                                        24) +
                             QByteArray(3000, '\x5a') + "\0\0\x10\0mdat";
    const QByteArray scanMarker("\xFF\xDA\0\x08\x01\x01\0\0\x3f\0", 10);
    const QByteArray endMarker("\xFF\xD9", 2);
    QTest::newRow("a video") << photo + video << photo;
    QTest::newRow("a video with a scan marker") << photo + video + scanMarker + video << photo;
    QTest::newRow("a video with an end marker, then a scan marker")
        << photo + video + endMarker + video + scanMarker + video << photo;
    QTest::newRow("a video ending in a scan marker") << photo + video + scanMarker << photo;
    QTest::newRow("a video ending in an end marker") << photo + video + endMarker << photo;
    QTest::newRow("a second JPEG cut short") << photo + photo.left(photo.size() / 2) << photo;
    QTest::newRow("padding") << photo + QByteArray(4096, '\0') << photo;
    QTest::newRow("two threads' photo and a video with markers")
        << large + video + endMarker + scanMarker + video << large;
    QTest::newRow("progressive, and a video with markers")
        << progressive + video + endMarker + scanMarker << progressive;
    const qsizetype lastScan = progressive.lastIndexOf(scanMarker.left(2));
    QTest::newRow("cut short") << photo.left(photo.size() * 2 / 3) << QByteArray();
    QTest::newRow("cut short, then a video with a scan marker")
        << photo.left(photo.size() * 2 / 3) + video + scanMarker << QByteArray();
    QTest::newRow("progressive, cut before its last scan")
        << progressive.left(lastScan) << QByteArray();
    QTest::newRow("progressive, cut in its last scan's header")
        << progressive.left(lastScan + 5) << QByteArray();
    QTest::newRow("no scan at all")
        << photo.left(photo.indexOf(scanMarker.left(2))) + endMarker << QByteArray();
}

void TestPicture::ignoresWhatFollowsAJpeg() {
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, picture);
    const PictureResult result = LoadPicture(bytes);
    if (picture.isEmpty()) {
        QVERIFY(!result.ok());
        QVERIFY(result.picture.isNull());
        return;
    }
    QVERIFY2(result.ok(), qPrintable(result.error));
    QCOMPARE(result.picture, LoadPicture(picture).picture);
}

// Once asked to stop, a decode ends without a picture: a JPEG between its rows and scans, any
// other picture before or after its decoder's work.
void TestPicture::endsADecodeWhenAskedToStop_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("stopAtAsk"); // the stop is answered true from this question on
    QTest::addColumn<int>("threads");   // most questions answered true (once for each thread)
    const QImage photo = testpictures::quarters(1600, 1200);
    QTest::newRow("photograph, two threads") << testpictures::encode(photo, "JPEG", 90) << 50 << 2;
    QTest::newRow("progressive photograph") << testpictures::progressiveJpeg(photo) << 50 << 1;
    QTest::newRow("small photograph")
        << testpictures::encode(testpictures::quarters(), "JPEG", 90) << 5 << 1;
    QTest::newRow("png, before decoding") << testpictures::encode(photo, "PNG") << 1 << 1;
    QTest::newRow("png, after decoding") << testpictures::encode(photo, "PNG") << 2 << 1;
}

void TestPicture::endsADecodeWhenAskedToStop() {
    QFETCH(QByteArray, bytes);
    QFETCH(int, stopAtAsk);
    QFETCH(int, threads);
    std::atomic<int> asked{0};
    std::atomic<int> answeredTrue{0};
    const PictureResult result = LoadPicture(bytes, [&] {
        if (++asked < stopAtAsk)
            return false;
        ++answeredTrue;
        return true;
    });
    QVERIFY(!result.ok());
    QVERIFY(result.picture.isNull());
    QVERIFY2(result.error.contains(QStringLiteral("stopped")), qPrintable(result.error));
    // Every decoding thread left at its first true answer.
    QVERIFY2(answeredTrue >= 1 && answeredTrue <= threads,
             qPrintable(QString::number(answeredTrue)));
    // Without a stop, the same bytes decode.
    QVERIFY(LoadPicture(bytes, [] { return false; }).ok());
}

// The decoders that ask between their tiles or input chunks end at whichever question is answered
// true first, and ask more often than before and after their work alone. (AVIF and HEIF as they
// are decoded inside this process, which the fuzz targets do; the decoder process that serves
// them otherwise is killed at a stop, see tst_decoderprocess.)
void TestPicture::endsADecodeAtEveryQuestion_data() {
    QTest::addColumn<QByteArray>("bytes");
    using testpictures::fixture;
    QTest::newRow("avif") << fixture("quarters-8bit.avif");
    QTest::newRow("avif in a grid of tiles") << fixture("quarters-tiles.avif");
    QTest::newRow("heic") << fixture("quarters.heic");
    QTest::newRow("jpeg xl") << fixture("quarters.jxl");
    // A megabyte: libwebp is given it in several chunks.
    QTest::newRow("webp") << testpictures::encode(testpictures::noise(640, 480), "WEBP", 100);
}

void TestPicture::endsADecodeAtEveryQuestion() {
    QFETCH(QByteArray, bytes);
    SetDecoderProcessUsed(false);
    const auto restore = qScopeGuard([] { SetDecoderProcessUsed(true); });
    std::atomic<int> asked{0};
    QVERIFY(LoadPicture(bytes, [&asked] { return ++asked < 0; }).ok());
    const int questions = asked;
    QVERIFY2(questions > 2, qPrintable(QString::number(questions)));
    for (int stopAt = 1; stopAt <= questions; ++stopAt) {
        std::atomic<int> count{0};
        std::atomic<int> answeredTrue{0};
        const PictureResult result = LoadPicture(bytes, [&] {
            if (++count < stopAt)
                return false;
            ++answeredTrue;
            return true;
        });
        QVERIFY2(!result.ok() && result.picture.isNull(), qPrintable(QString::number(stopAt)));
        QVERIFY2(result.error.contains(QStringLiteral("stopped")), qPrintable(result.error));
        QCOMPARE(answeredTrue.load(), 1);
    }
}

// A drawing has no pixels of its own: it is drawn at the size it is shown at (the largest screen's,
// in pixels), covering it and keeping its proportions.
void TestPicture::drawsADrawingToCoverTheScreen_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QSize>("screen");
    QTest::addColumn<QSize>("size");
    const QByteArray svg = testpictures::quartersSvg();
    QTest::newRow("svg, no screen: its own size") << svg << QSize() << QSize(64, 48);
    QTest::newRow("svg, a 1920 x 1080 screen") << svg << QSize(1920, 1080) << QSize(1920, 1440);
    QTest::newRow("svg, a portrait screen at scale 2")
        << svg << QSize(1080, 1920) * 2 << QSize(5120, 3840);
    QTest::newRow("svgz, a 1920 x 1080 screen")
        << testpictures::gzip(svg) << QSize(1920, 1080) << QSize(1920, 1440);
    QTest::newRow("svg after a long comment")
        << svg.left(svg.indexOf("<svg")) + "<!--" + QByteArray(8000, '-').replace("--", "- ") +
               "-->\n" + svg.mid(svg.indexOf("<svg"))
        << QSize(640, 480) << QSize(640, 480);
    QTest::newRow("svg with a byte-order mark and no XML declaration")
        << "\xEF\xBB\xBF" + svg.mid(svg.indexOf("<svg")) << QSize(640, 480) << QSize(640, 480);
}

void TestPicture::drawsADrawingToCoverTheScreen() {
    QFETCH(QByteArray, bytes);
    QFETCH(QSize, screen);
    QFETCH(QSize, size);
    const PictureResult result = LoadPicture(bytes, {}, screen);
    QVERIFY2(result.ok(), qPrintable(result.error));
    QCOMPARE(result.picture.size(), size);
    QVERIFY(result.picture.format() == QImage::Format_ARGB32);
    QVERIFY(hasQuarters(result.picture));
}

// An image inside a drawing shows only when its data is in the file: a file it names (a local
// one or a file: address) is not read.
void TestPicture::readsNothingADrawingRefersTo_data() {
    // PATH: a black PNG file on this machine; DATA: that picture's bytes.
    QTest::addColumn<QString>("reference");
    QTest::addColumn<bool>("shown");
    QTest::newRow("a path") << QStringLiteral("xlink:href=\"PATH\"") << false;
    QTest::newRow("a file address") << QStringLiteral("xlink:href=\"file://PATH\"") << false;
    QTest::newRow("a plain href") << QStringLiteral("href=\"PATH\"") << false;
    QTest::newRow("data in the file")
        << QStringLiteral("xlink:href=\"data:image/png;base64,DATA\"") << true;
}

void TestPicture::readsNothingADrawingRefersTo() {
    QFETCH(QString, reference);
    QFETCH(bool, shown);
    QTemporaryDir dir;
    QImage black(64, 48, QImage::Format_RGB32);
    black.fill(Qt::black);
    const QString path = dir.filePath(QStringLiteral("noir é.png"));
    QVERIFY(black.save(path, "PNG"));
    const QString attribute =
        QString(reference)
            .replace(QLatin1String("PATH"), path)
            .replace(QLatin1String("DATA"),
                     QString::fromLatin1(testpictures::encode(black, "PNG").toBase64()));
    const QByteArray svg = testpictures::quartersSvg(
        64, 48, "<image x=\"0\" y=\"0\" width=\"64\" height=\"48\" " + attribute.toUtf8() + "/>");
    const PictureResult result = LoadPicture(svg);
    QVERIFY2(result.ok(), qPrintable(result.error));
    QCOMPARE(result.picture.pixelColor(16, 12) == QColor(Qt::black), shown);
    if (!shown)
        QVERIFY(hasQuarters(result.picture));
}

// A small compressed drawing that unpacks to more than any drawing needs is refused.
void TestPicture::boundsACompressedDrawing() {
    const QByteArray svg = testpictures::quartersSvg();
    const QByteArray padded = svg.left(svg.indexOf("<svg")) + "<!--" +
                              QByteArray(65 * 1024 * 1024, ' ') + "-->" +
                              svg.mid(svg.indexOf("<svg"));
    const PictureResult result = LoadPicture(testpictures::gzip(padded));
    QVERIFY(!result.ok());
    QVERIFY2(result.error.contains(QStringLiteral("more than 64 MiB unpacked")),
             qPrintable(result.error));
    QVERIFY(!LoadPicture(testpictures::gzip("not a drawing")).ok());
}

QTEST_GUILESS_MAIN(TestPicture)
#include "tst_picture.moc"
