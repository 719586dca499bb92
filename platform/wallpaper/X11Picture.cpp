#include "platform/wallpaper/X11Picture.h"

#include "platform/picture/Picture.h"

#include <QImageReader>
#include <QPainter>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace platform::x11picture {

namespace {

// From this many pixels of the crop on, a bitmap is shrunk by two threads.
constexpr qint64 kHalvesPixels = qint64(1024) * 1024;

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

// Adds `count` bytes of a row onto as many sums (or, for a band's first row, starts them with
// those bytes), sixteen at a time where the processor can.
template <bool First> void addRow(quint32* sums, const uchar* bytes, size_t count) {
    size_t i = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    for (; i + 16 <= count; i += 16) {
        const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
        const __m128i low = _mm_unpacklo_epi8(in, zero);
        const __m128i high = _mm_unpackhi_epi8(in, zero);
        auto* out = reinterpret_cast<__m128i*>(sums + i);
        const __m128i parts[4] = {_mm_unpacklo_epi16(low, zero), _mm_unpackhi_epi16(low, zero),
                                  _mm_unpacklo_epi16(high, zero), _mm_unpackhi_epi16(high, zero)};
        for (int k = 0; k < 4; ++k) {
            if constexpr (First)
                _mm_storeu_si128(out + k, parts[k]);
            else
                _mm_storeu_si128(out + k, _mm_add_epi32(_mm_loadu_si128(out + k), parts[k]));
        }
    }
#endif
    for (; i < count; ++i) {
        if constexpr (First)
            sums[i] = bytes[i];
        else
            sums[i] += bytes[i];
    }
}

// round(sum / count) for sums of byte values, without a division per value: for the counts an
// area average meets, a multiplication by a fixed-point reciprocal taken once per count gives the
// exact quotient (the sums are below 256 * count, so the error stays under one).
struct RoundedDivider {
    quint64 count = 0;
    quint64 reciprocal = 0;
    void setCount(quint64 c) {
        if (c == count)
            return;
        count = c;
        reciprocal = c < 65536 ? ((quint64(1) << 40) + c - 1) / c : 0;
    }
    int operator()(quint64 sum) const {
        const quint64 n = sum + count / 2;
        return int(reciprocal != 0 ? (n * reciprocal) >> 40 : n / count);
    }
};

// One row of the result from its band's column sums: each pixel the average of its columns,
// `Step` sums to a source pixel. Every pixel has at least one column (the crop is no narrower
// than the target).
template <int Step>
void averageColumns(QRgb* line, const quint32* columns, const int* columnStart, int width,
                    quint64 rows, RoundedDivider& divide) {
    for (int x = 0; x < width; ++x) {
        const int first = columnStart[x];
        const int count = columnStart[x + 1] - first;
        const quint32* sum = columns + size_t(first) * Step;
        quint64 blue = sum[0];
        quint64 green = sum[1];
        quint64 red = sum[2];
        for (int k = 1; k < count; ++k) {
            sum += Step;
            blue += sum[0];
            green += sum[1];
            red += sum[2];
        }
        divide.setCount(rows * quint64(count));
        line[x] = qRgb(divide(red), divide(green), divide(blue));
    }
}

} // namespace

bool SourcePicture::readAt(qint64 at, char* to, qsizetype size) {
    const int fd = file->handle();
    if (fd < 0)
        return file->seek(at) && file->read(to, size) == size;
    while (size > 0) {
        const ssize_t got = ::pread(fd, to, size_t(size), off_t(at));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        to += got;
        at += got;
        size -= got;
    }
    return true;
}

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

// Area average of the bitmap's `crop` down to `target` (no larger than the crop either way). The
// rows of a band are first summed column by column, then the columns of each target pixel. A
// large picture is shrunk in two halves of the target's rows at once, the lower half on a thread
// of its own reading its own copy of the picture.
QImage shrinkBitmap(SourcePicture& picture, const QRect& crop, QSize target) {
    QImage result = AllocatePicture(target, QImage::Format_RGB32);
    if (result.isNull())
        return result;
    const int width = target.width();
    const int step = picture.bytesPerPixel;
    std::vector<int> columnStart(size_t(width) + 1);
    for (int x = 0; x <= width; ++x)
        columnStart[size_t(x)] = int(qint64(x) * crop.width() / width);
    const size_t spanBytes = size_t(crop.width()) * size_t(step);
    uchar* bits = result.bits();
    const qsizetype bytesPerLine = result.bytesPerLine();
    const auto shrinkRows = [&](SourcePicture& source, int from, int to) {
        std::vector<quint32> columns(spanBytes);
        RoundedDivider divide;
        for (int y = from; y < to; ++y) {
            const int top = crop.y() + int(qint64(y) * crop.height() / target.height());
            const int bottom = crop.y() + int(qint64(y + 1) * crop.height() / target.height());
            for (int row = top; row < bottom; ++row) {
                const uchar* pixel = source.row(row);
                if (pixel == nullptr)
                    return false;
                pixel += qsizetype(crop.x()) * step;
                if (row == top)
                    addRow<true>(columns.data(), pixel, spanBytes);
                else
                    addRow<false>(columns.data(), pixel, spanBytes);
            }
            const auto rows = quint64(bottom - top);
            auto* line = reinterpret_cast<QRgb*>(bits + qsizetype(y) * bytesPerLine);
            if (step == 3)
                averageColumns<3>(line, columns.data(), columnStart.data(), width, rows, divide);
            else
                averageColumns<4>(line, columns.data(), columnStart.data(), width, rows, divide);
        }
        return true;
    };
    const int height = target.height();
    if (qint64(crop.width()) * crop.height() >= kHalvesPixels && height >= 2 &&
        picture.file->handle() >= 0) {
        const int half = height / 2;
        SourcePicture lower = picture;
        bool lowerDone = false;
        std::optional<std::thread> helper;
        try {
            helper.emplace([&] { lowerDone = shrinkRows(lower, half, height); });
        } catch (const std::system_error&) {
            // No thread to be had: the lower half is done here after the upper one.
        }
        const bool upperDone = shrinkRows(picture, 0, half);
        if (helper)
            helper->join();
        else
            lowerDone = shrinkRows(picture, half, height);
        return upperDone && lowerDone ? result : QImage();
    }
    return shrinkRows(picture, 0, height) ? result : QImage();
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
        view = AllocatePicture(crop.size(), QImage::Format_RGB32);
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
    if (view.width() >= target.width() && view.height() >= target.height())
        return view.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // Enlarged: drawn filtered into a picture of the screen's size, as QImage's own enlargement
    // does, but into memory that costs little to touch the first time.
    QImage enlarged = AllocatePicture(target, QImage::Format_RGB32);
    if (enlarged.isNull())
        return enlarged;
    QPainter painter(&enlarged);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRect(QPoint(0, 0), target), view);
    painter.end();
    return enlarged;
}

} // namespace platform::x11picture
