// The picture sniffing and size check: any bytes give a picture within the size bounds or a
// failure with a description, never a fault; a decode asked to stop part of the way gives a
// failure or a whole picture, never a fault. Every decoder is reached: Qt's plug-ins and the JPEG
// library, and libavif, libheif and libjxl (the seeds hold a picture of each).

#include "platform/picture/DecoderProcess.h"
#include "platform/picture/Picture.h"

#include <QGuiApplication>

#include <atomic>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QGuiApplication app(*argc, *argv); // the image format plugins
    // AVIF and HEIF decoded here rather than in the decoder process, under the sanitizers.
    platform::SetDecoderProcessUsed(false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const platform::PictureResult result = platform::LoadPicture(bytes);
    if (result.ok() == result.picture.isNull())
        __builtin_trap();
    if (result.ok() && (result.picture.width() > 16384 || result.picture.height() > 16384))
        __builtin_trap();
    // Stopped at the third question: before, between or after the decoders' rows and scans.
    std::atomic<int> asked{0};
    const platform::PictureResult stopped =
        platform::LoadPicture(bytes, [&asked] { return ++asked >= 3; });
    if (stopped.ok() == stopped.picture.isNull())
        __builtin_trap();
    return 0;
}
