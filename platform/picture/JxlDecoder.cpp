// JPEG XL through libjxl, on its own threads, straight into the picture kept. The input goes in
// in chunks: libjxl decodes what each one completes and then asks for more, which is where a
// stop is heard.

#include "platform/picture/LibraryDecoders.h"
#include "platform/picture/PictureBound.h"

#include <jxl/decode.h>
#include <jxl/thread_parallel_runner.h>

#include <algorithm>
#include <memory>

namespace platform {

using namespace picturebound;

namespace {

constexpr qsizetype kChunkBytes = 64 * 1024;

struct DecoderDeleter {
    void operator()(JxlDecoder* decoder) const { JxlDecoderDestroy(decoder); }
};
struct RunnerDeleter {
    void operator()(void* runner) const { JxlThreadParallelRunnerDestroy(runner); }
};

// What decoding holds at once: the 32-bit picture and libjxl's own buffers, which it fills group
// by group: about a 32-bit sample a pixel for the colours and one more for each extra channel
// (alpha among them). Measured at 4K: 7 bytes a pixel in all, lossy, lossless and progressive.
qint64 bytesWhileDecoding(QSize size, const JxlBasicInfo& info) {
    const qint64 pixels = qint64(size.width()) * size.height();
    return pixels * 4 + pixels * 4 * (1 + qint64(info.num_extra_channels));
}

} // namespace

PictureResult DecodeJxl(const QByteArray& bytes, const std::function<bool()>& stopRequested) {
    PictureResult result;
    auto fail = [&result](const QString& text) {
        result.error = text;
        return result;
    };
    const std::unique_ptr<JxlDecoder, DecoderDeleter> decoder(JxlDecoderCreate(nullptr));
    const std::unique_ptr<void, RunnerDeleter> runner(
        JxlThreadParallelRunnerCreate(nullptr, JxlThreadParallelRunnerDefaultNumWorkerThreads()));
    if (!decoder || !runner ||
        JxlDecoderSetParallelRunner(decoder.get(), JxlThreadParallelRunner, runner.get()) !=
            JXL_DEC_SUCCESS ||
        JxlDecoderSubscribeEvents(decoder.get(), JXL_DEC_BASIC_INFO | JXL_DEC_FULL_IMAGE) !=
            JXL_DEC_SUCCESS)
        return fail(QStringLiteral("Not enough memory to load the picture"));
    // Turned and mirrored as the file says (libjxl's default, said here as it matters).
    JxlDecoderSetKeepOrientation(decoder.get(), JXL_FALSE);

    const auto* data = reinterpret_cast<const uint8_t*>(bytes.constData());
    const qsizetype total = bytes.size();
    qsizetype given = 0; // the end of what libjxl was given, from its start
    auto giveMore = [&](qsizetype unused) {
        const qsizetype start = given - unused;
        given = std::min(total, given + kChunkBytes);
        JxlDecoderSetInput(decoder.get(), data + start, size_t(given - start));
        if (given == total)
            JxlDecoderCloseInput(decoder.get());
    };
    giveMore(0);

    JxlBasicInfo info{};
    QImage picture;
    const JxlPixelFormat format{4, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
    for (;;) {
        const JxlDecoderStatus status = JxlDecoderProcessInput(decoder.get());
        if (stopRequested && stopRequested())
            return fail(stoppedText());
        switch (status) {
        case JXL_DEC_NEED_MORE_INPUT: {
            const auto unused = qsizetype(JxlDecoderReleaseInput(decoder.get()));
            if (given == total)
                return fail(invalidText());
            giveMore(unused);
            break;
        }
        case JXL_DEC_BASIC_INFO: {
            if (JxlDecoderGetBasicInfo(decoder.get(), &info) != JXL_DEC_SUCCESS)
                return fail(invalidText());
            // Orientations 5 to 8 exchange the sides.
            const bool transposed = info.orientation >= JXL_ORIENT_TRANSPOSE;
            const QSize size(
                int(std::min<uint32_t>(transposed ? info.ysize : info.xsize, 1u << 30)),
                int(std::min<uint32_t>(transposed ? info.xsize : info.ysize, 1u << 30)));
            // The sides first: within them, the bytes below cannot overflow.
            if (tooWide(size))
                return fail(tooWideText(size));
            const qint64 needed = bytesWhileDecoding(size, info);
            if (needed > kMaxDecodedBytes)
                return fail(tooLargeWhileDecodingText(size, needed));
            picture = AllocatePicture(size, info.alpha_bits > 0 ? QImage::Format_RGBA8888
                                                                : QImage::Format_RGBX8888);
            if (picture.isNull())
                return fail(noMemoryText(size));
            break;
        }
        case JXL_DEC_NEED_IMAGE_OUT_BUFFER: {
            size_t needed = 0;
            if (picture.isNull() ||
                JxlDecoderImageOutBufferSize(decoder.get(), &format, &needed) != JXL_DEC_SUCCESS ||
                needed != size_t(picture.sizeInBytes()) ||
                JxlDecoderSetImageOutBuffer(decoder.get(), &format, picture.bits(), needed) !=
                    JXL_DEC_SUCCESS)
                return fail(invalidText());
            break;
        }
        case JXL_DEC_FULL_IMAGE:
        case JXL_DEC_SUCCESS: {
            // The first frame (of an animation too) is the picture.
            if (picture.isNull() || status == JXL_DEC_SUCCESS)
                return fail(invalidText());
            // Red, green, blue, alpha in memory become a 32-bit picture's blue, green, red,
            // alpha, in place.
            static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN);
            const bool alpha = picture.format() == QImage::Format_RGBA8888;
            const quint32 opaque = alpha ? 0 : 0xFF000000u;
            for (int y = 0; y < picture.height(); ++y) {
                auto* line = reinterpret_cast<quint32*>(picture.scanLine(y));
                for (int x = 0; x < picture.width(); ++x) {
                    const quint32 v = line[x];
                    line[x] =
                        (v & 0xFF00FF00u) | ((v & 0xFFu) << 16) | ((v >> 16) & 0xFFu) | opaque;
                }
            }
            picture.reinterpretAsFormat(alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
            result.picture = std::move(picture);
            return result;
        }
        case JXL_DEC_ERROR:
        default:
            return fail(invalidText());
        }
    }
}

} // namespace platform
