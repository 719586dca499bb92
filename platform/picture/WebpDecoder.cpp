// Still WebP pictures through libwebp, straight into the picture kept and with its second thread
// for the in-loop filter: Qt's plug-in decodes into a picture of its own first and took twice as
// long for a 4K photograph. The input goes in in chunks; libwebp decodes the rows that each one
// completes, and a stop is heard between them. (An animated WebP is left to Qt's plug-in, which
// shows its first frame.)

#include "platform/picture/LibraryDecoders.h"
#include "platform/picture/PictureBound.h"

#include <webp/decode.h>

#include <algorithm>
#include <memory>

namespace platform {

using namespace picturebound;

namespace {

constexpr size_t kChunkBytes = 256 * 1024;

struct DecoderDeleter {
    void operator()(WebPIDecoder* decoder) const { WebPIDelete(decoder); }
};

} // namespace

bool IsStillWebp(const QByteArray& bytes) {
    WebPBitstreamFeatures features;
    return bytes.size() >= 12 && bytes.startsWith("RIFF") && bytes.mid(8, 4) == "WEBP" &&
           WebPGetFeatures(reinterpret_cast<const uint8_t*>(bytes.constData()),
                           size_t(bytes.size()), &features) == VP8_STATUS_OK &&
           !features.has_animation;
}

PictureResult DecodeWebp(const QByteArray& bytes, const std::function<bool()>& stopRequested) {
    PictureResult result;
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.constData());
    const auto total = size_t(bytes.size());
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config) ||
        WebPGetFeatures(data, total, &config.input) != VP8_STATUS_OK) {
        result.error = invalidText();
        return result;
    }
    // A lossless picture is decoded whole into libwebp's own 32-bit buffer before it is copied
    // out; a lossy one needs a few rows of its own.
    const QSize size(config.input.width, config.input.height);
    const qint64 pixels = qint64(size.width()) * size.height();
    const qint64 needed = pixels * 4 * (config.input.format == 1 ? 1 : 2);
    if (tooWide(size) || needed > kMaxDecodedBytes) {
        result.error = tooLargeWhileDecodingText(size, needed);
        return result;
    }
    if (stopRequested && stopRequested()) {
        result.error = stoppedText();
        return result;
    }
    QImage picture = AllocatePicture(size, config.input.has_alpha ? QImage::Format_ARGB32
                                                                  : QImage::Format_RGB32);
    if (picture.isNull()) {
        result.error = noMemoryText(size);
        return result;
    }
    // Blue, green, red, alpha in memory: a 32-bit picture's own order on this machine.
    static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN);
    config.options.use_threads = 1;
    config.output.colorspace = MODE_BGRA;
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = picture.bits();
    config.output.u.RGBA.stride = int(picture.bytesPerLine());
    config.output.u.RGBA.size = size_t(picture.sizeInBytes());
    const std::unique_ptr<WebPIDecoder, DecoderDeleter> decoder(WebPIDecode(nullptr, 0, &config));
    if (!decoder) {
        result.error = noMemoryText(size);
        return result;
    }
    VP8StatusCode status = VP8_STATUS_SUSPENDED;
    for (size_t given = 0; status == VP8_STATUS_SUSPENDED && given < total;) {
        given = std::min(total, given + kChunkBytes);
        status = WebPIUpdate(decoder.get(), data, given);
        if (stopRequested && stopRequested()) {
            result.error = stoppedText();
            return result;
        }
    }
    if (status != VP8_STATUS_OK) {
        result.error = invalidText();
        return result;
    }
    result.picture = std::move(picture);
    return result;
}

} // namespace platform
