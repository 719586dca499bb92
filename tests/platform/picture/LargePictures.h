#pragma once
// Pictures in AVIF and HEIC written by their own libraries' encoders, for the tests and
// benchmarks that need one large enough for its decode to take a while.

#include <QByteArray>
#include <QImage>

#include <avif/avif.h>
#include <libheif/heif.h>

#include <cstring>

namespace testpictures {

// `picture` as an 8-bit 4:2:0 AVIF, as image servers send them.
inline QByteArray encodeAvif(const QImage& picture) {
    const QImage rgb = picture.convertToFormat(QImage::Format_RGB32);
    avifImage* image =
        avifImageCreate(uint32_t(rgb.width()), uint32_t(rgb.height()), 8, AVIF_PIXEL_FORMAT_YUV420);
    avifRGBImage pixels;
    avifRGBImageSetDefaults(&pixels, image);
    pixels.format = AVIF_RGB_FORMAT_BGRA;
    pixels.pixels = const_cast<uint8_t*>(rgb.constBits());
    pixels.rowBytes = uint32_t(rgb.bytesPerLine());
    avifEncoder* encoder = avifEncoderCreate();
    encoder->speed = 10;
    encoder->maxThreads = 2;
    encoder->minQuantizer = 20;
    encoder->maxQuantizer = 30;
    avifRWData output = AVIF_DATA_EMPTY;
    QByteArray bytes;
    if (avifImageRGBToYUV(image, &pixels) == AVIF_RESULT_OK &&
        avifEncoderWrite(encoder, image, &output) == AVIF_RESULT_OK)
        bytes = QByteArray(reinterpret_cast<const char*>(output.data), qsizetype(output.size));
    avifRWDataFree(&output);
    avifEncoderDestroy(encoder);
    avifImageDestroy(image);
    return bytes;
}

inline heif_error appendHeif(heif_context*, const void* data, size_t size, void* userdata) {
    static_cast<QByteArray*>(userdata)->append(static_cast<const char*>(data), qsizetype(size));
    return heif_error{heif_error_Ok, heif_suberror_Unspecified, ""};
}

// `picture` as a HEIC (HEVC, 4:2:0), as phones write them but in one tile; empty when the
// system's libheif has no HEVC encoder.
inline QByteArray encodeHeic(const QImage& picture) {
    const QImage rgb = picture.convertToFormat(QImage::Format_RGB888);
    QByteArray bytes;
    heif_context* context = heif_context_alloc();
    heif_encoder* encoder = nullptr;
    heif_image* image = nullptr;
    if (heif_context_get_encoder_for_format(context, heif_compression_HEVC, &encoder).code ==
            heif_error_Ok &&
        heif_image_create(rgb.width(), rgb.height(), heif_colorspace_RGB,
                          heif_chroma_interleaved_RGB, &image)
                .code == heif_error_Ok &&
        heif_image_add_plane(image, heif_channel_interleaved, rgb.width(), rgb.height(), 8).code ==
            heif_error_Ok) {
        int stride = 0;
        uint8_t* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
        for (int y = 0; y < rgb.height(); ++y)
            std::memcpy(plane + qsizetype(y) * stride, rgb.constScanLine(y),
                        size_t(rgb.width()) * 3);
        heif_encoder_set_lossy_quality(encoder, 60);
        heif_encoder_set_parameter(encoder, "preset", "ultrafast");
        heif_writer writer{};
        writer.writer_api_version = 1;
        writer.write = appendHeif;
        if (heif_context_encode_image(context, image, encoder, nullptr, nullptr).code !=
                heif_error_Ok ||
            heif_context_write(context, &writer, &bytes).code != heif_error_Ok)
            bytes.clear();
    }
    if (image != nullptr)
        heif_image_release(image);
    if (encoder != nullptr)
        heif_encoder_release(encoder);
    heif_context_free(context);
    return bytes;
}

} // namespace testpictures
