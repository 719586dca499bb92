#include "platform/wallpaper/X11Picture.h"

#include <QImageReader>

#include <algorithm>
#include <cmath>
#include <vector>

namespace platform::x11picture {

namespace {

quint32 readLittleEndian(const char* bytes, int size) {
    quint32 value = 0;
    for (int i = size - 1; i >= 0; --i)
        value = (value << 8) | quint8(bytes[i]);
    return value;
}

enum class BitmapCheck { Plain, Other, CutShort };

// Takes `file` as an uncompressed 24- or 32-bit Windows bitmap when it is one.
BitmapCheck readPlainBitmap(SourcePicture& picture, std::shared_ptr<QFile> file) {
    constexpr int headerSize = 14 + 40;
    char header[headerSize];
    if (file->peek(header, headerSize) != headerSize || header[0] != 'B' || header[1] != 'M')
        return BitmapCheck::Other;
    const quint32 offset = readLittleEndian(header + 10, 4);
    const quint32 infoSize = readLittleEndian(header + 14, 4);
    const qint32 width = qint32(readLittleEndian(header + 18, 4));
    const qint32 height = qint32(readLittleEndian(header + 22, 4));
    const quint32 planes = readLittleEndian(header + 26, 2);
    const quint32 bits = readLittleEndian(header + 28, 2);
    const quint32 compression = readLittleEndian(header + 30, 4);
    constexpr qint32 largest = 32768;
    if (infoSize < 40 || planes != 1 || (bits != 24 && bits != 32) || compression != 0 ||
        width <= 0 || width > largest || height == 0 || height < -largest || height > largest)
        return BitmapCheck::Other;
    const qsizetype stride = ((qsizetype(width) * bits + 31) / 32) * 4;
    const qsizetype rows = std::abs(height);
    // Not decoded by other means either: that would show the missing rows as black.
    if (offset < quint32(headerSize) || qint64(offset) + stride * rows > file->size())
        return BitmapCheck::CutShort;
    picture.file = std::move(file);
    picture.offset = offset;
    picture.width = width;
    picture.height = int(rows);
    picture.bytesPerPixel = int(bits / 8);
    picture.stride = stride;
    picture.bottomUp = height > 0;
    return BitmapCheck::Plain;
}

} // namespace

SourcePicture loadPicture(const QString& path) {
    SourcePicture picture;
    if (path.isEmpty())
        return picture;
    auto file = std::make_shared<QFile>(path);
    if (!file->open(QIODevice::ReadOnly))
        return picture;
    switch (readPlainBitmap(picture, file)) {
    case BitmapCheck::Plain:
        return picture;
    case BitmapCheck::CutShort:
        return {};
    case BitmapCheck::Other:
        break;
    }
    QImageReader reader(file.get());
    reader.setAutoTransform(true);
    picture.image = reader.read();
    if (picture.image.isNull() || picture.image.width() <= 0 || picture.image.height() <= 0)
        return {};
    if (picture.image.format() != QImage::Format_RGB32)
        picture.image.convertTo(QImage::Format_RGB32);
    return picture;
}

// Area average of the bitmap's `crop` down to `target` (no larger than the crop either way).
QImage shrinkBitmap(SourcePicture& picture, const QRect& crop, QSize target) {
    QImage result(target, QImage::Format_RGB32);
    if (result.isNull())
        return result;
    const int width = target.width();
    std::vector<int> columnStart(size_t(width) + 1);
    for (int x = 0; x <= width; ++x)
        columnStart[size_t(x)] = crop.x() + int(qint64(x) * crop.width() / width);
    std::vector<quint32> sums(size_t(width) * 3);
    const int step = picture.bytesPerPixel;
    for (int y = 0; y < target.height(); ++y) {
        const int top = crop.y() + int(qint64(y) * crop.height() / target.height());
        const int bottom = crop.y() + int(qint64(y + 1) * crop.height() / target.height());
        std::fill(sums.begin(), sums.end(), 0);
        for (int row = top; row < bottom; ++row) {
            const uchar* pixel = picture.row(row);
            if (pixel == nullptr)
                return {};
            pixel += qsizetype(columnStart[0]) * step;
            quint32* sum = sums.data();
            for (int x = 0; x < width; ++x, sum += 3) {
                for (int column = columnStart[size_t(x)]; column < columnStart[size_t(x) + 1];
                     ++column, pixel += step) {
                    sum[0] += pixel[2];
                    sum[1] += pixel[1];
                    sum[2] += pixel[0];
                }
            }
        }
        QRgb* line = reinterpret_cast<QRgb*>(result.scanLine(y));
        const quint32 rows = quint32(bottom - top);
        for (int x = 0; x < width; ++x) {
            const quint32 count =
                rows * quint32(columnStart[size_t(x) + 1] - columnStart[size_t(x)]);
            const quint32* sum = &sums[size_t(x) * 3];
            line[x] = qRgb(int((sum[0] + count / 2) / count), int((sum[1] + count / 2) / count),
                           int((sum[2] + count / 2) / count));
        }
    }
    return result;
}

// The part of `picture` that fills `target` with its aspect kept: the overflow is cut equally on
// both sides, then the rest is scaled to exactly the target's size.
QImage fillCrop(SourcePicture& picture, QSize target) {
    const QSize size = picture.size();
    const double scale =
        std::max(double(target.width()) / size.width(), double(target.height()) / size.height());
    const int cropWidth = std::clamp(int(std::lround(target.width() / scale)), 1, size.width());
    const int cropHeight = std::clamp(int(std::lround(target.height() / scale)), 1, size.height());
    const QRect crop((size.width() - cropWidth) / 2, (size.height() - cropHeight) / 2, cropWidth,
                     cropHeight);
    QImage view;
    if (picture.isBitmap()) {
        if (crop.width() >= target.width() && crop.height() >= target.height())
            return shrinkBitmap(picture, crop, target);
        // Enlarged: only the crop is converted, then scaled like any picture.
        view = QImage(crop.size(), QImage::Format_RGB32);
        for (int y = 0; y < crop.height() && !view.isNull(); ++y) {
            const uchar* pixel = picture.row(crop.y() + y);
            if (pixel == nullptr)
                return {};
            pixel += qsizetype(crop.x()) * picture.bytesPerPixel;
            QRgb* line = reinterpret_cast<QRgb*>(view.scanLine(y));
            for (int x = 0; x < crop.width(); ++x, pixel += picture.bytesPerPixel)
                line[x] = qRgb(pixel[2], pixel[1], pixel[0]);
        }
    } else {
        // A view into the picture's own pixels (32 bits each), so that the crop costs no copy.
        const QImage& image = picture.image;
        view = QImage(image.constBits() + qsizetype(crop.y()) * image.bytesPerLine() + crop.x() * 4,
                      crop.width(), crop.height(), image.bytesPerLine(), image.format());
    }
    if (view.size() == target)
        return view;
    return view.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

} // namespace platform::x11picture
