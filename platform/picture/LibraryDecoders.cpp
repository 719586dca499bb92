#include "platform/picture/LibraryDecoders.h"

#include <QtEndian>

namespace platform {

namespace {

// The brands of an ISO base media file's leading file-type box: its major brand and its
// compatible ones.
QByteArrayList brandsOf(const QByteArray& bytes) {
    if (bytes.size() < 16 || bytes.mid(4, 4) != "ftyp")
        return {};
    const quint32 boxSize = qFromBigEndian<quint32>(bytes.constData());
    if (boxSize < 16 || boxSize > 4096 || boxSize > quint32(bytes.size()))
        return {};
    QByteArrayList brands{bytes.mid(8, 4)};
    for (quint32 at = 16; at + 4 <= boxSize; at += 4)
        brands.append(bytes.mid(at, 4));
    return brands;
}

} // namespace

LibraryFormat SniffLibraryFormat(const QByteArray& bytes) {
    // JPEG XL: a bare code stream, or the container's signature box.
    if (bytes.startsWith(QByteArray("\xFF\x0A", 2)) ||
        bytes.startsWith(QByteArray("\0\0\0\x0CJXL \x0D\x0A\x87\x0A", 12)))
        return LibraryFormat::Jxl;
    const QByteArrayList brands = brandsOf(bytes);
    if (brands.isEmpty())
        return LibraryFormat::None;
    // An AVIF names the generic image brand too: its own brand decides.
    if (brands.contains("avif") || brands.contains("avis"))
        return LibraryFormat::Avif;
    for (const char* brand : {"heic", "heix", "heim", "heis", "hevc", "hevx", "mif1", "msf1"}) {
        if (brands.contains(brand))
            return LibraryFormat::Heif;
    }
    return LibraryFormat::None;
}

QByteArrayList LibraryMimeTypes() {
    return {"image/avif", "image/jxl", "image/heic", "image/heif", "image/webp"};
}

} // namespace platform
