#include "platform/picture/Picture.h"

#include "platform/drive/Drive.h"

#include <QBuffer>
#include <QImageReader>
#include <QImageWriter>
#include <QSaveFile>

namespace platform {

namespace {

// Bounds for what a picture may decode to: a wallpaper needs no more, and a small file that
// declares a huge image (a decompression bomb) must fail before anything is allocated for it.
constexpr int kMaxSide = 16384;
constexpr qint64 kMaxDecodedBytes = qint64(256) * 1024 * 1024;
constexpr int kAllocationLimitMb = 256;

bool looksLikeHtml(const QByteArray& bytes) {
    const QByteArray head = bytes.left(512).trimmed().toLower();
    return head.startsWith("<!doctype html") || head.startsWith("<html") ||
           head.startsWith("<head") || head.startsWith("<body") ||
           (head.startsWith("<?xml") && head.contains("<html"));
}

} // namespace

PictureResult LoadPicture(const QByteArray& bytes) {
    PictureResult result;
    if (bytes.isEmpty()) {
        result.error = QStringLiteral("The data is empty: it is not a picture");
        return result;
    }
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAllocationLimit(kAllocationLimitMb);

    if (!reader.canRead()) {
        result.error = looksLikeHtml(bytes)
                           ? QStringLiteral("The data is a web page (HTML), not a picture")
                           : QStringLiteral("The data is not a picture in a known format");
        return result;
    }
    const QSize size = reader.size();
    if (size.isValid() && (size.width() > kMaxSide || size.height() > kMaxSide ||
                           qint64(size.width()) * size.height() * 4 > kMaxDecodedBytes)) {
        result.error = QStringLiteral("The picture is too large to load (%1 x %2 pixels)")
                           .arg(size.width())
                           .arg(size.height());
        return result;
    }

    QImage picture = reader.read();
    if (picture.isNull()) {
        result.error = reader.errorString();
        if (result.error.isEmpty())
            result.error = QStringLiteral("The picture could not be decoded");
        return result;
    }
    // 32-bit pixels: what the bitmap writer and the scalers work on directly, so neither the
    // preview nor the saved bitmap pays for another conversion.
    if (picture.hasAlphaChannel()) {
        if (picture.format() != QImage::Format_ARGB32)
            picture.convertTo(QImage::Format_ARGB32);
    } else if (picture.format() != QImage::Format_RGB32) {
        picture.convertTo(QImage::Format_RGB32);
    }
    result.picture = std::move(picture);
    return result;
}

bool SavePicture(const QImage& picture, const QString& path, QString* error) {
    auto fail = [error](const QString& text) {
        if (error != nullptr)
            *error = text;
        return false;
    };
    if (picture.isNull())
        return fail(QStringLiteral("There is no picture to save"));

    // The bitmap writer emits 24 bits per pixel for 32-bit images without further copies; other
    // formats (palettes, grey scales) would come out as 1- or 8-bit bitmaps.
    const bool direct =
        picture.format() == QImage::Format_RGB32 || picture.format() == QImage::Format_ARGB32;
    const QImage converted =
        direct ? QImage()
               : picture.convertToFormat(picture.hasAlphaChannel() ? QImage::Format_ARGB32
                                                                   : QImage::Format_RGB32);
    const QImage& source = direct ? picture : converted;

    // Written beside the target and renamed over it, so the desktop never reads half a file.
    QSaveFile file(nativePath(path));
    if (!file.open(QIODevice::WriteOnly))
        return fail(file.errorString());
    QImageWriter writer(&file, "BMP");
    if (!writer.write(source)) {
        file.cancelWriting();
        return fail(writer.errorString());
    }
    if (!file.commit())
        return fail(file.errorString());
    return true;
}

} // namespace platform
