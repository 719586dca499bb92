// HEIC and HEIF through libheif (HEVC by libde265, AV1 by dav1d or aom in Debian 12's build),
// which also applies the container's turns and mirrors (irot, imir) and its crop (clap).

#include "platform/picture/LibraryDecoders.h"
#include "platform/picture/PictureBound.h"

#include <libheif/heif.h>

#include <algorithm>
#include <memory>
#include <thread>

namespace platform {

using namespace picturebound;

namespace {

// The bytes as libheif's input. libheif reads the boxes first and each tile's data just before
// decoding it, and before every read it asks whether the bytes are there: that question asks
// whether to stop, so a large tiled picture (a phone's photo is a grid of tiles) stops between its
// tiles. (A read itself must not fail once libheif was told its bytes are there: libheif asserts
// that it succeeds.)
struct StoppableInput {
    const QByteArray* bytes = nullptr;
    qint64 position = 0;
    const std::function<bool()>* stopRequested = nullptr;
    bool stopped = false;

    // Asks once more unless a stop was heard already.
    bool stop() {
        if (!stopped && *stopRequested && (*stopRequested)())
            stopped = true;
        return stopped;
    }
};

int64_t inputPosition(void* userdata) {
    return static_cast<StoppableInput*>(userdata)->position;
}

int readInput(void* data, size_t size, void* userdata) {
    auto* input = static_cast<StoppableInput*>(userdata);
    if (input->position < 0 || quint64(input->position) + size > quint64(input->bytes->size()))
        return 1;
    std::copy_n(input->bytes->constData() + input->position, size, static_cast<char*>(data));
    input->position += qint64(size);
    return 0;
}

int seekInput(int64_t position, void* userdata) {
    auto* input = static_cast<StoppableInput*>(userdata);
    if (position < 0 || position > input->bytes->size())
        return 1;
    input->position = position;
    return 0;
}

heif_reader_grow_status inputSize(int64_t target, void* userdata) {
    auto* input = static_cast<StoppableInput*>(userdata);
    if (input->stop())
        return heif_reader_grow_status_size_beyond_eof;
    return target <= input->bytes->size() ? heif_reader_grow_status_size_reached
                                          : heif_reader_grow_status_size_beyond_eof;
}

struct ContextDeleter {
    void operator()(heif_context* context) const { heif_context_free(context); }
};
struct HandleDeleter {
    void operator()(heif_image_handle* handle) const { heif_image_handle_release(handle); }
};
struct ImageDeleter {
    void operator()(heif_image* image) const { heif_image_release(image); }
};
struct OptionsDeleter {
    void operator()(heif_decoding_options* options) const { heif_decoding_options_free(options); }
};

void releaseImage(void* image) {
    heif_image_release(static_cast<heif_image*>(image));
}

} // namespace

PictureResult DecodeHeif(const QByteArray& bytes, const std::function<bool()>& stopRequested) {
    PictureResult result;
    StoppableInput input;
    input.bytes = &bytes;
    input.stopRequested = &stopRequested;
    auto fail = [&](const heif_error& error) {
        result.error = input.stopped ? stoppedText()
                                     : QStringLiteral("Invalid picture (HEIF): %1")
                                           .arg(QString::fromUtf8(error.message));
        return result;
    };
    heif_reader reader{};
    reader.reader_api_version = 1;
    reader.get_position = inputPosition;
    reader.read = readInput;
    reader.seek = seekInput;
    reader.wait_for_file_size = inputSize;

    const std::unique_ptr<heif_context, ContextDeleter> context(heif_context_alloc());
    if (!context) {
        result.error = QStringLiteral("Not enough memory to load the picture");
        return result;
    }
    heif_context_set_max_decoding_threads(
        context.get(), int(std::clamp(std::thread::hardware_concurrency(), 1u, 8u)));
    heif_error error = heif_context_read_from_reader(context.get(), &reader, &input, nullptr);
    if (error.code != heif_error_Ok)
        return fail(error);
    heif_image_handle* rawHandle = nullptr;
    error = heif_context_get_primary_image_handle(context.get(), &rawHandle);
    if (error.code != heif_error_Ok)
        return fail(error);
    const std::unique_ptr<heif_image_handle, HandleDeleter> handle(rawHandle);

    // The size as shown (turned when the file says so). While decoding, libheif holds the planes
    // its video decoder gives (as many as three full ones, twice for a picture of tiles that are
    // put together), the 32-bit picture and one more of its colour conversion's steps, and a
    // second picture when it is turned. (Measured at 4K, 8 bits: 10.6 bytes a pixel in all.)
    const QSize size(heif_image_handle_get_width(handle.get()),
                     heif_image_handle_get_height(handle.get()));
    if (size.isEmpty()) {
        result.error = QStringLiteral("Invalid picture (HEIF): it has no size");
        return result;
    }
    // The sides first: within them, the bytes below cannot overflow.
    if (tooWide(size)) {
        result.error = tooWideText(size);
        return result;
    }
    const qint64 pixels = qint64(size.width()) * size.height();
    const qint64 sample = heif_image_handle_get_luma_bits_per_pixel(handle.get()) > 8 ? 2 : 1;
    const bool alpha = heif_image_handle_has_alpha_channel(handle.get()) != 0;
    const bool turned = QSize(heif_image_handle_get_ispe_width(handle.get()),
                              heif_image_handle_get_ispe_height(handle.get())) != size;
    const qint64 needed =
        pixels * (3 * sample + (alpha ? sample : 0)) + pixels * 4 * (turned ? 3 : 2);
    if (needed > kMaxDecodedBytes) {
        result.error = tooLargeWhileDecodingText(size, needed);
        return result;
    }
    if (input.stop()) {
        result.error = stoppedText();
        return result;
    }

    const std::unique_ptr<heif_decoding_options, OptionsDeleter> options(
        heif_decoding_options_alloc());
    options->convert_hdr_to_8bit = 1;
    heif_image* rawImage = nullptr;
    error = heif_decode_image(handle.get(), &rawImage, heif_colorspace_RGB,
                              heif_chroma_interleaved_RGBA, options.get());
    if (error.code != heif_error_Ok)
        return fail(error);
    std::unique_ptr<heif_image, ImageDeleter> image(rawImage);
    int stride = 0;
    uchar* pixelsData = heif_image_get_plane(image.get(), heif_channel_interleaved, &stride);
    const QSize decoded(heif_image_get_width(image.get(), heif_channel_interleaved),
                        heif_image_get_height(image.get(), heif_channel_interleaved));
    if (pixelsData == nullptr || decoded.isEmpty() || stride < decoded.width() * 4 ||
        stride % 4 != 0 || tooLarge(decoded)) {
        result.error = QStringLiteral("Invalid picture (HEIF): it decoded to no picture");
        return result;
    }
    if (input.stop()) {
        result.error = stoppedText();
        return result;
    }
    // Red, green, blue, alpha in memory become a 32-bit picture's blue, green, red, alpha, in
    // place: libheif's picture is the one kept.
    static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN);
    const quint32 opaque = alpha ? 0 : 0xFF000000u;
    for (int y = 0; y < decoded.height(); ++y) {
        auto* line = reinterpret_cast<quint32*>(pixelsData + qint64(y) * stride);
        for (int x = 0; x < decoded.width(); ++x) {
            const quint32 v = line[x];
            line[x] = (v & 0xFF00FF00u) | ((v & 0xFFu) << 16) | ((v >> 16) & 0xFFu) | opaque;
        }
    }
    heif_image* kept = image.release();
    result.picture =
        QImage(pixelsData, decoded.width(), decoded.height(), stride,
               alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32, releaseImage, kept);
    return result;
}

} // namespace platform
