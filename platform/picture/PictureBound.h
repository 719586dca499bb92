#pragma once
// The one bound on what a picture may cost to decode, shared by every decoder of the picture
// service, and the words that say a picture was refused or stopped.

#include <QImage>
#include <QSize>
#include <QString>

#include <algorithm>

namespace platform::picturebound {

// A wallpaper needs no more, and a small file that declares a huge image (a decompression bomb)
// must fail before anything is allocated for it. It holds for the 32-bit picture that is kept, for
// the decoder's own picture (wider for 16 bits a channel) and, where a decoder keeps buffers of
// its own while it works, for those too.
constexpr int kMaxSide = 16384;
constexpr qint64 kMaxDecodedBytes = qint64(256) * 1024 * 1024;

// What decoding a picture of `size` needs at once: the larger of the decoder's picture in
// `format` (when the decoder tells it) and the 32-bit picture kept.
inline qint64 decodedBytes(QSize size, QImage::Format format) {
    const qint64 pixels = qint64(size.width()) * size.height();
    const int depth = format == QImage::Format_Invalid
                          ? 32
                          : std::max(32, int(QImage::toPixelFormat(format).bitsPerPixel()));
    return pixels * (depth / 8);
}

inline bool tooWide(QSize size) {
    return size.width() > kMaxSide || size.height() > kMaxSide;
}

inline bool tooLarge(QSize size, QImage::Format format = QImage::Format_Invalid) {
    return tooWide(size) || decodedBytes(size, format) > kMaxDecodedBytes;
}

// Two decimals, so that a picture just past the bound does not read as being at it.
inline QString megabytes(qint64 bytes) {
    return QString::number(double(bytes) / (1024 * 1024), 'f', 2);
}

inline QString tooWideText(QSize size) {
    return QStringLiteral("The picture is too large to load (%1 x %2 pixels; at most %3 pixels "
                          "a side)")
        .arg(size.width())
        .arg(size.height())
        .arg(kMaxSide);
}

inline QString tooLargeText(QSize size, QImage::Format format = QImage::Format_Invalid) {
    if (tooWide(size))
        return tooWideText(size);
    return QStringLiteral("The picture is too large to load (%1 x %2 pixels, %3 MiB decoded; at "
                          "most %4 MiB)")
        .arg(size.width())
        .arg(size.height())
        .arg(megabytes(decodedBytes(size, format)))
        .arg(kMaxDecodedBytes / (1024 * 1024));
}

// For a decoder that holds `bytes` at once while it works: its picture and its own buffers.
// `how` says more of the picture ("in several scans"), or is empty.
inline QString tooLargeWhileDecodingText(QSize size, qint64 bytes, const QString& how = {}) {
    if (tooWide(size))
        return tooWideText(size);
    return QStringLiteral("The picture is too large to load (%1 x %2 pixels%3, %4 MiB while "
                          "decoding; at most %5 MiB)")
        .arg(size.width())
        .arg(size.height())
        .arg(how.isEmpty() ? QString() : QLatin1Char(' ') + how)
        .arg(megabytes(bytes))
        .arg(kMaxDecodedBytes / (1024 * 1024));
}

inline QString stoppedText() {
    return QStringLiteral("The picture was not loaded: its decoding was stopped");
}

// What decoders say of a file that is cut short or damaged inside.
inline QString invalidText() {
    return QStringLiteral("Invalid picture");
}

inline QString noMemoryText(QSize size) {
    return QStringLiteral("Not enough memory to load the picture (%1 x %2 pixels)")
        .arg(size.width())
        .arg(size.height());
}

} // namespace platform::picturebound
