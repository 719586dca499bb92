// AVIF through libavif, which hands its AV1 data to dav1d (or aom) and converts the planes it
// gets back straight into the picture kept, with no picture of its own in between.

#include "platform/picture/LibraryDecoders.h"
#include "platform/picture/PictureBound.h"

#include <QTransform>
#include <QtEndian>

#include <avif/avif.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <thread>

namespace platform {

using namespace picturebound;

namespace {

// The bytes as libavif's input, handed over a chunk at a time while the frame is decoded: libavif
// then decodes the tiles of a tiled picture as their data arrives (all of them at once when all
// is there), and a stop is heard between the chunks; a picture of one tile, before and after it.
// (The first member is libavif's own; it hands that back.)
struct StoppableInput {
    avifIO io{};
    const QByteArray* bytes = nullptr;
    quint64 available = 0; // what libavif may read so far, from the start
    const std::function<bool()>* stopRequested = nullptr;
    bool stopped = false;

    // Asks once more unless a stop was heard already.
    bool stop() {
        if (!stopped && *stopRequested && (*stopRequested)())
            stopped = true;
        return stopped;
    }
};

constexpr quint64 kChunkBytes = 64 * 1024;

avifResult readInput(avifIO* io, uint32_t readFlags, uint64_t offset, size_t size,
                     avifROData* out) {
    auto* input = reinterpret_cast<StoppableInput*>(io);
    if (readFlags != 0)
        return AVIF_RESULT_IO_ERROR;
    const auto total = quint64(input->bytes->size());
    if (offset > total)
        return AVIF_RESULT_IO_ERROR;
    if (input->available < total && offset + size > input->available)
        return AVIF_RESULT_WAITING_ON_IO;
    out->data = reinterpret_cast<const uint8_t*>(input->bytes->constData()) + offset;
    out->size = size_t(std::min<quint64>(size, total - offset));
    return AVIF_RESULT_OK;
}

// The largest size that an image-size box (ispe) of the file declares.
QSize largestDeclared(const QByteArray& bytes) {
    QSize largest;
    for (qsizetype at = bytes.indexOf("ispe"); at >= 4 && at + 16 <= bytes.size();
         at = bytes.indexOf("ispe", at + 1)) {
        const auto width = qFromBigEndian<quint32>(bytes.constData() + at + 8);
        const auto height = qFromBigEndian<quint32>(bytes.constData() + at + 12);
        const QSize size(int(std::min<quint32>(width, INT_MAX)),
                         int(std::min<quint32>(height, INT_MAX)));
        if (qint64(size.width()) * size.height() > qint64(largest.width()) * largest.height())
            largest = size;
    }
    return largest;
}

struct DecoderDeleter {
    void operator()(avifDecoder* decoder) const { avifDecoderDestroy(decoder); }
};
using Decoder = std::unique_ptr<avifDecoder, DecoderDeleter>;

Decoder makeDecoder(StoppableInput& input, uint32_t sizeLimit) {
    Decoder decoder(avifDecoderCreate());
    if (!decoder)
        return decoder;
    decoder->maxThreads = int(std::clamp(std::thread::hardware_concurrency(), 1u, 8u));
    // Exif and XMP are not shown; orientation comes from the container's own boxes.
    decoder->ignoreExif = AVIF_TRUE;
    decoder->ignoreXMP = AVIF_TRUE;
    // The sides are checked here, against the picture service's bound and with its words.
    decoder->imageDimensionLimit = 0;
    decoder->imageSizeLimit = sizeLimit;
    avifDecoderSetIO(decoder.get(), &input.io);
    return decoder;
}

// What decoding `image` holds at once: its planes as the AV1 decoder gives them (luma, two chroma
// planes of the subsampled size, alpha), twice for a tiled picture (the tiles' own and the whole
// that they are copied into; libavif does not say which a picture is), and the 32-bit picture,
// twice when it must be turned. (Measured at 4K: 61 MiB for one tile, 99 MiB for 16 tiles.)
qint64 bytesWhileDecoding(const avifImage* image, bool alpha, bool turned) {
    const qint64 pixels = qint64(image->width) * image->height;
    const qint64 sample = image->depth > 8 ? 2 : 1;
    qint64 chroma = 0; // both chroma planes, in quarters of the luma plane
    switch (image->yuvFormat) {
    case AVIF_PIXEL_FORMAT_YUV444:
        chroma = 8;
        break;
    case AVIF_PIXEL_FORMAT_YUV422:
        chroma = 4;
        break;
    case AVIF_PIXEL_FORMAT_YUV420:
        chroma = 2;
        break;
    default:
        break;
    }
    const qint64 planes = pixels * sample * (4 + chroma) / 4 + (alpha ? pixels * sample : 0);
    return planes * 2 + pixels * 4 * (turned ? 2 : 1);
}

// How the file says the picture is shown: turned anticlockwise by irot, then mirrored by imir.
struct Orientation {
    int quarterTurns = 0;
    int mirror = -1; // imir's mode: 0 exchanges top and bottom, 1 left and right; -1: none

    explicit Orientation(const avifImage* image) {
        if ((image->transformFlags & AVIF_TRANSFORM_IROT) != 0)
            quarterTurns = image->irot.angle % 4;
        if ((image->transformFlags & AVIF_TRANSFORM_IMIR) != 0)
            mirror = image->imir.mode == 0 ? 0 : 1;
    }
    bool turns() const { return quarterTurns != 0 || mirror >= 0; }
    QImage apply(QImage picture) const {
        if (quarterTurns != 0)
            picture = picture.transformed(QTransform().rotate(-90.0 * quarterTurns));
        if (mirror >= 0)
            picture = std::move(picture).mirrored(mirror == 1, mirror == 0);
        return picture;
    }
};

} // namespace

PictureResult DecodeAvif(const QByteArray& bytes, const std::function<bool()>& stopRequested) {
    PictureResult result;
    StoppableInput input;
    input.io.read = readInput;
    input.io.sizeHint = uint64_t(bytes.size());
    input.io.persistent = AVIF_TRUE;
    input.bytes = &bytes;
    const auto total = quint64(bytes.size());
    input.available = total; // the boxes are read whole
    input.stopRequested = &stopRequested;
    auto fail = [&](avifResult code, const avifDecoder* decoder) {
        if (input.stopped) {
            result.error = stoppedText();
        } else {
            result.error = QStringLiteral("Invalid picture (AVIF): %1")
                               .arg(QString::fromUtf8(avifResultToString(code)));
            if (decoder != nullptr && decoder->diag.error[0] != '\0')
                result.error += QStringLiteral(": ") + QString::fromUtf8(decoder->diag.error);
        }
        return result;
    };

    // First only the boxes, with libavif's widest limit, for the sizes they declare.
    Decoder probe = makeDecoder(input, AVIF_DEFAULT_IMAGE_SIZE_LIMIT);
    if (!probe)
        return fail(AVIF_RESULT_OUT_OF_MEMORY, nullptr);
    avifResult code = avifDecoderParse(probe.get());
    if (code != AVIF_RESULT_OK) {
        // Past even that limit, the picture is refused as every other one past the bound is.
        const QSize largest = largestDeclared(bytes);
        if (!input.stopped && tooLarge(largest)) {
            result.error = tooLargeText(largest);
            return result;
        }
        return fail(code, probe.get());
    }
    const QSize declared(int(std::min<uint32_t>(probe->image->width, INT_MAX)),
                         int(std::min<uint32_t>(probe->image->height, INT_MAX)));
    if (declared.isEmpty()) {
        result.error = QStringLiteral("Invalid picture (AVIF): it has no size");
        return result;
    }
    // The sides first: within them, the bytes below cannot overflow.
    if (tooWide(declared)) {
        result.error = tooWideText(declared);
        return result;
    }
    const qint64 needed =
        bytesWhileDecoding(probe->image, probe->alphaPresent, Orientation(probe->image).turns());
    if (needed > kMaxDecodedBytes) {
        result.error = tooLargeWhileDecodingText(declared, needed);
        return result;
    }
    probe.reset();

    // Then the decode, its AV1 decoder held to the size declared: a frame that claims more in
    // its own header is refused before it is allocated.
    Decoder decoder = makeDecoder(input, uint32_t(qint64(declared.width()) * declared.height()));
    if (!decoder)
        return fail(AVIF_RESULT_OUT_OF_MEMORY, nullptr);
    code = avifDecoderParse(decoder.get());
    if (code != AVIF_RESULT_OK)
        return fail(code, decoder.get());
    if (input.stop()) {
        result.error = stoppedText();
        return result;
    }
    decoder->allowIncremental = AVIF_TRUE;
    input.available = 0;
    for (;;) {
        code = avifDecoderNextImage(decoder.get());
        if (code != AVIF_RESULT_WAITING_ON_IO || input.available >= total)
            break;
        if (input.stop()) {
            result.error = stoppedText();
            return result;
        }
        input.available = std::min(total, input.available + kChunkBytes);
    }
    if (code != AVIF_RESULT_OK)
        return fail(code, decoder.get());
    const avifImage* image = decoder->image;
    const QSize size(int(image->width), int(image->height));
    if (size != declared) {
        result.error = QStringLiteral("Invalid picture (AVIF): its frame is not of the size "
                                      "declared");
        return result;
    }
    if (input.stop()) {
        result.error = stoppedText();
        return result;
    }
    const bool alpha = image->alphaPlane != nullptr;
    QImage picture = AllocatePicture(size, alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    if (picture.isNull()) {
        result.error = noMemoryText(size);
        return result;
    }
    // Blue, green, red, alpha in memory: a 32-bit picture's own order on this machine.
    static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN);
    avifRGBImage rgb;
    avifRGBImageSetDefaults(&rgb, image);
    rgb.format = AVIF_RGB_FORMAT_BGRA;
    rgb.depth = 8;
    rgb.pixels = picture.bits();
    rgb.rowBytes = uint32_t(picture.bytesPerLine());
    code = avifImageYUVToRGB(image, &rgb);
    if (code != AVIF_RESULT_OK)
        return fail(code, decoder.get());
    const Orientation orientation(image);
    decoder.reset(); // its planes go before a turned copy is made
    if (orientation.turns())
        picture = orientation.apply(std::move(picture));
    if (input.stop()) {
        result.error = stoppedText();
        return result;
    }
    result.picture = std::move(picture);
    return result;
}

} // namespace platform
