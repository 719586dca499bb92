// The X11 backend's shrinking of a bitmap to the screen: every pixel is the rounded average of the
// source pixels that fall on it, whatever the bitmap's depth, row order and the screen's shape.

#include "platform/wallpaper/X11Picture.h"

#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <cstring>

using namespace platform::x11picture;

namespace {

struct Bitmap {
    int width = 0;
    int height = 0;
    int bytesPerPixel = 3;
    std::vector<uchar> pixels; // top row first, blue-green-red(-pad), no row padding
    const uchar* at(int x, int y) const {
        return pixels.data() + (size_t(y) * size_t(width) + size_t(x)) * size_t(bytesPerPixel);
    }
};

Bitmap noise(int width, int height, int bytesPerPixel, quint32 seed) {
    Bitmap bitmap{width, height, bytesPerPixel, {}};
    bitmap.pixels.resize(size_t(width) * size_t(height) * size_t(bytesPerPixel));
    QRandomGenerator random(seed);
    for (uchar& byte : bitmap.pixels)
        byte = uchar(random.bounded(256));
    return bitmap;
}

void put32(QByteArray& out, quint32 value) {
    for (int i = 0; i < 4; ++i)
        out.append(char((value >> (8 * i)) & 0xff));
}

void put16(QByteArray& out, quint16 value) {
    out.append(char(value & 0xff));
    out.append(char(value >> 8));
}

// A plain Windows bitmap of `bitmap`, bottom-up or (negative height) top-down.
QByteArray bitmapFile(const Bitmap& bitmap, bool bottomUp) {
    const int stride = ((bitmap.width * bitmap.bytesPerPixel * 8 + 31) / 32) * 4;
    QByteArray out("BM");
    put32(out, quint32(54 + stride * bitmap.height));
    put32(out, 0);
    put32(out, 54);
    put32(out, 40);
    put32(out, quint32(bitmap.width));
    put32(out, quint32(bottomUp ? bitmap.height : -bitmap.height));
    put16(out, 1);
    put16(out, quint16(bitmap.bytesPerPixel * 8));
    for (int i = 0; i < 6; ++i)
        put32(out, 0);
    for (int row = 0; row < bitmap.height; ++row) {
        const int y = bottomUp ? bitmap.height - 1 - row : row;
        QByteArray line(stride, '\0');
        std::memcpy(line.data(), bitmap.at(0, y), size_t(bitmap.width * bitmap.bytesPerPixel));
        out.append(line);
    }
    return out;
}

// The centred crop that keeps the screen's aspect, then each screen pixel the rounded average of
// the crop's pixels between its edges.
QImage areaAverage(const Bitmap& bitmap, QSize target) {
    const double scale =
        std::max(double(target.width()) / bitmap.width, double(target.height()) / bitmap.height);
    const int cropWidth = std::clamp(int(std::lround(target.width() / scale)), 1, bitmap.width);
    const int cropHeight = std::clamp(int(std::lround(target.height() / scale)), 1, bitmap.height);
    const int left = (bitmap.width - cropWidth) / 2;
    const int top = (bitmap.height - cropHeight) / 2;
    QImage result(target, QImage::Format_RGB32);
    for (int y = 0; y < target.height(); ++y) {
        const int y0 = top + int(qint64(y) * cropHeight / target.height());
        const int y1 = top + int(qint64(y + 1) * cropHeight / target.height());
        for (int x = 0; x < target.width(); ++x) {
            const int x0 = left + int(qint64(x) * cropWidth / target.width());
            const int x1 = left + int(qint64(x + 1) * cropWidth / target.width());
            quint64 sum[3] = {0, 0, 0};
            for (int sy = y0; sy < y1; ++sy)
                for (int sx = x0; sx < x1; ++sx)
                    for (int c = 0; c < 3; ++c)
                        sum[c] += bitmap.at(sx, sy)[c];
            const quint64 n = quint64(x1 - x0) * quint64(y1 - y0);
            auto mean = [&](int c) { return int((sum[c] + n / 2) / n); };
            result.setPixel(x, y, qRgb(mean(2), mean(1), mean(0)));
        }
    }
    return result;
}

} // namespace

class TestX11Picture : public QObject {
    Q_OBJECT

private slots:
    void shrinksToTheAreaAverage_data() {
        QTest::addColumn<QSize>("source");
        QTest::addColumn<int>("bytesPerPixel");
        QTest::addColumn<bool>("bottomUp");
        QTest::addColumn<QSize>("target");
        QTest::newRow("half, 24-bit") << QSize(96, 54) << 3 << true << QSize(48, 27);
        QTest::newRow("half, 32-bit") << QSize(96, 54) << 4 << true << QSize(48, 27);
        QTest::newRow("half, top-down") << QSize(96, 54) << 3 << false << QSize(48, 27);
        QTest::newRow("quarter") << QSize(160, 90) << 3 << true << QSize(40, 22);
        QTest::newRow("uneven steps") << QSize(101, 67) << 3 << true << QSize(37, 29);
        QTest::newRow("uneven, 32-bit") << QSize(101, 67) << 4 << false << QSize(37, 29);
        QTest::newRow("wider screen: rows cut") << QSize(80, 80) << 3 << true << QSize(40, 17);
        QTest::newRow("taller screen: columns cut") << QSize(90, 40) << 3 << true << QSize(11, 30);
        QTest::newRow("odd width, 24-bit rows padded")
            << QSize(63, 35) << 3 << true << QSize(21, 7);
        QTest::newRow("one column") << QSize(9, 40) << 3 << true << QSize(1, 20);
        QTest::newRow("same size") << QSize(33, 21) << 3 << true << QSize(33, 21);
        QTest::newRow("large factor") << QSize(700, 350) << 3 << true << QSize(6, 3);
        // Photograph-sized: shrunk in two halves at once, the halves of an odd row count uneven.
        QTest::newRow("two halves, 24-bit") << QSize(1500, 800) << 3 << true << QSize(301, 161);
        QTest::newRow("two halves, 32-bit top-down")
            << QSize(1100, 1000) << 4 << false << QSize(250, 227);
    }

    void shrinksToTheAreaAverage() {
        QFETCH(QSize, source);
        QFETCH(int, bytesPerPixel);
        QFETCH(bool, bottomUp);
        QFETCH(QSize, target);
        const Bitmap bitmap = noise(source.width(), source.height(), bytesPerPixel, 7);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("picture.bmp"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bitmapFile(bitmap, bottomUp));
        file.close();

        SourcePicture picture = loadPicture(path);
        QVERIFY(picture.isBitmap());
        const QImage shown = fillCrop(picture, target);
        const QImage expected = areaAverage(bitmap, target);
        QCOMPARE(shown.size(), target);
        for (int y = 0; y < target.height(); ++y)
            for (int x = 0; x < target.width(); ++x)
                QVERIFY2(shown.pixel(x, y) == expected.pixel(x, y),
                         qPrintable(QStringLiteral("pixel %1,%2: %3, expected %4")
                                        .arg(x)
                                        .arg(y)
                                        .arg(shown.pixel(x, y), 8, 16)
                                        .arg(expected.pixel(x, y), 8, 16)));
    }
};

QTEST_GUILESS_MAIN(TestX11Picture)
#include "tst_x11picture.moc"
