// The program's pictures as Qt loads them: the three traffic lights and the window icon from the
// resources, the folder bitmap, and the sample wallpapers that a first run lays down.

#include <QColor>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QImageReader>
#include <QTest>
#include <QtEndian>

namespace {

// Pixels within `tolerance` of `colour` in every channel, among the opaque ones.
int countNear(const QImage& image, const QColor& colour, int tolerance = 40) {
    // Only fully opaque pixels count, so the masked border never matches. With the default
    // tolerance of 40, kGreen (0x20, 0xF0, 0x40) accepts a red channel from 0 up to 0x48.
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            if (qAlpha(p) == 255 && qAbs(qRed(p) - colour.red()) <= tolerance &&
                qAbs(qGreen(p) - colour.green()) <= tolerance &&
                qAbs(qBlue(p) - colour.blue()) <= tolerance)
                ++count;
        }
    }
    return count;
}

const QColor kRed(0xFF, 0x20, 0x20);
const QColor kAmber(0xFF, 0xB0, 0x00);
const QColor kGreen(0x20, 0xF0, 0x40);

// If ONDRELLE_SOURCE_DIR is unset, the path becomes "/assets/" from the root.
QString assets() {
    return qEnvironmentVariable("ONDRELLE_SOURCE_DIR") + QStringLiteral("/assets/");
}

} // namespace

class TestTrayPictures : public QObject {
    Q_OBJECT

private slots:
    // Registers both resource files so the :/ondrelle paths can be opened.
    void initTestCase() {
        Q_INIT_RESOURCE(TrayPictures);
        Q_INIT_RESOURCE(WindowPictures);
    }

    void trafficLights_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QColor>("lit");
        QTest::newRow("idle") << QStringLiteral(":/ondrelle/tray-green.ico") << kGreen;
        QTest::newRow("download started") << QStringLiteral(":/ondrelle/tray-red.ico") << kRed;
        QTest::newRow("past half way") << QStringLiteral(":/ondrelle/tray-amber.ico") << kAmber;
    }
    void trafficLights() {
        QFETCH(QString, path);
        QFETCH(QColor, lit);

        // The file: two 16-colour images of 4 bits per pixel, each with its AND mask.
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        const auto* data = reinterpret_cast<const uchar*>(bytes.constData());
        // The ICO header holds the number of images at byte 4; the 16-byte directory entries start
        // at byte 6.
        QCOMPARE(qFromLittleEndian<quint16>(data + 4), quint16(2));
        for (int i = 0; i < 2; ++i) {
            const uchar* entry = data + 6 + 16 * i;
            QCOMPARE(int(entry[2]), 16);                                 // colours
            QCOMPARE(qFromLittleEndian<quint16>(entry + 6), quint16(4)); // bits per pixel
            const quint32 offset = qFromLittleEndian<quint32>(entry + 12);
            const int size = entry[0];
            // For a 32-pixel image, the 4-bit rows are ((128 + 31) / 32) * 4 = 16 bytes, so 512
            // bytes in all, and the mask is 4 * 32 = 128 bytes. The resource is then 40 + 64 + 512
            // + 128 = 744 bytes; for a 16-pixel image it is 40 + 64 + 128 + 64 = 296.
            const quint32 xor4 = quint32(((size * 4 + 31) / 32) * 4 * size);
            const quint32 mask = quint32(((size + 31) / 32) * 4 * size);
            QCOMPARE(qFromLittleEndian<quint32>(entry + 8), 40 + 16 * 4 + xor4 + mask);
            // Byte 14 of the image's BITMAPINFOHEADER is its bit count, which must agree with the
            // directory entry.
            QCOMPARE(qFromLittleEndian<quint16>(data + offset + 14), quint16(4));
        }

        QImageReader reader(path);
        QCOMPARE(reader.format(), QByteArray("ico"));
        QCOMPARE(reader.imageCount(), 2);
        QList<int> sizes;
        const QList<QColor> lamps{kRed, kAmber, kGreen};
        // do/while reads the current image before jumping, so the first image is included.
        do {
            const QImage image = reader.read().convertToFormat(QImage::Format_ARGB32);
            QVERIFY2(!image.isNull(), qPrintable(reader.errorString()));
            QCOMPARE(image.width(), image.height());
            sizes.append(image.width());
            QVERIFY(image.hasAlphaChannel());
            QCOMPARE(qAlpha(image.pixel(0, 0)), 0); // the mask shows through
            QCOMPARE(qAlpha(image.pixel(image.width() / 2, image.height() / 2)), 255);
            for (const QColor& lamp : lamps) {
                if (lamp == lit)
                    QVERIFY(countNear(image, lamp) >= image.width() / 2);
                else
                    QCOMPARE(countNear(image, lamp), 0);
            }
        } while (reader.jumpToNextImage());
        // The images must come in the stored order, largest first.
        QCOMPARE(sizes, (QList<int>{32, 16}));
        QVERIFY(QIcon(path).availableSizes().contains(QSize(16, 16)));
    }

    void windowIconAndFolder() {
        QVERIFY(!QIcon(QStringLiteral(":/ondrelle/ondrelle.ico")).isNull());

        QFile file(QStringLiteral(":/ondrelle/window/folder.bmp"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        // Byte 28 is biBitCount (a 14-byte file header plus 14 bytes into the info header): the
        // bitmap must be 24-bit.
        QCOMPARE(qFromLittleEndian<quint16>(bytes.constData() + 28), quint16(24));
        const QImage folder = QImage::fromData(bytes, "BMP");
        QCOMPARE(folder.size(), QSize(16, 14));
        QVERIFY(countNear(folder, QColor(0xF8, 0xD0, 0x30), 10) > 50); // mostly a yellow face
    }

    void sampleWallpapers() {
        const QStringList names{QStringLiteral("sample-sunset.png"),
                                QStringLiteral("sample-lagoon.png"),
                                QStringLiteral("sample-meadow.png")};
        QList<QRgb> centres;
        for (const QString& name : names) {
            const QString path = assets() + name;
            // Each wallpaper file must stay under 200 KiB; the failure message names the path.
            QVERIFY2(QFileInfo(path).size() < 200 * 1024, qPrintable(path));
            const QImage image(path);
            QCOMPARE(image.size(), QSize(1280, 720));
            // A large disc of one colour fills the centre.
            const QRgb centre = image.pixel(640, 360);
            // These points lie 120 pixels left, right and above the centre, all inside the disc.
            for (const QPoint p : {QPoint(520, 360), QPoint(760, 360), QPoint(640, 240)})
                QCOMPARE(image.pixel(p), centre);
            centres.append(centre);
        }
        // Each pair of disc colours must differ by more than 150 in summed channel distance, so no
        // two wallpapers look alike.
        for (int i = 0; i < centres.size(); ++i) {
            for (int j = i + 1; j < centres.size(); ++j) {
                const int distance = qAbs(qRed(centres[i]) - qRed(centres[j])) +
                                     qAbs(qGreen(centres[i]) - qGreen(centres[j])) +
                                     qAbs(qBlue(centres[i]) - qBlue(centres[j]));
                QVERIFY2(distance > 150, qPrintable(names[i] + QLatin1Char('/') + names[j]));
            }
        }
    }
};

QTEST_MAIN(TestTrayPictures)
#include "tst_traypictures.moc"
