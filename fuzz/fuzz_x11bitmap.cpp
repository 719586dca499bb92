// The X11 backend's bitmap reader: any file in the bitmap's place gives a picture that scales to a
// screen, or none, never a read outside the file's rows.

#include "platform/picture/DecoderProcess.h"
#include "platform/wallpaper/X11Picture.h"

#include <QFile>
#include <QGuiApplication>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace platform::x11picture;

namespace {
QString g_file;
}

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QGuiApplication app(*argc, *argv); // the image format plugins, for what is no bitmap
    // AVIF and HEIF decoded here rather than in the decoder process, under the sanitizers.
    platform::SetDecoderProcessUsed(false);
    char dir[] = "/tmp/ondrelle-fuzz-x11bitmap-XXXXXX";
    if (::mkdtemp(dir) == nullptr)
        std::abort();
    g_file = QString::fromLocal8Bit(dir) + QStringLiteral("/Ondrelle.bmp");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    {
        QFile file(g_file);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            std::abort();
        file.write(reinterpret_cast<const char*>(data), qint64(size));
    }
    SourcePicture picture = loadPicture(g_file);
    if (picture.isNull())
        return 0;
    // Shrunk (the bitmap path), enlarged, and stretched both ways.
    for (const QSize target : {QSize(7, 5), QSize(64, 48), QSize(3, 40), QSize(40, 3)}) {
        const QImage shown = fillCrop(picture, target);
        if (!shown.isNull() && shown.size() != target)
            __builtin_trap();
    }
    return 0;
}
