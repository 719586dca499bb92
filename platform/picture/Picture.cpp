#include "platform/picture/Picture.h"

#include "platform/drive/Drive.h"
#include "platform/files/PrivateFiles.h"
#include "platform/picture/DecoderProcess.h"
#include "platform/picture/JpegHalves.h"
#include "platform/picture/LibraryDecoders.h"
#include "platform/picture/PictureBound.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QGuiApplication>
#include <QImageReader>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QScreen>
#include <QTransform>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>
#include <QtEndian>

#include <algorithm>
#include <limits>
#include <system_error>
#include <thread>
#include <type_traits>
#include <vector>

#include <cerrno>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

namespace platform {

namespace {

using namespace picturebound;

// JPEGs from this size on are decoded by two threads; below it a second thread gains little.
constexpr qint64 kHalvesPixels = qint64(1024) * 1024;

bool looksLikeHtml(const QByteArray& bytes) {
    const QByteArray head = bytes.left(512).trimmed().toLower();
    return head.startsWith("<!doctype html") || head.startsWith("<html") ||
           head.startsWith("<head") || head.startsWith("<body") ||
           (head.startsWith("<?xml") && head.contains("<html"));
}

// Decoders fill what they never received with grey and call the result a picture. A PNG's data
// must be followed by its closing chunk; a file cut short has none. (A JPEG's end is found by its
// outline.)
bool endsEarly(const QByteArray& bytes, const QByteArray& format) {
    if (format == "png")
        return bytes.lastIndexOf("IEND") < 0;
    return false;
}

// The picture turned and mirrored as its orientation says, as the usual decoder does.
QImage oriented(QImage picture, QImageIOHandler::Transformations turn) {
    if (turn == QImageIOHandler::TransformationNone)
        return picture;
    if (turn == QImageIOHandler::TransformationRotate270)
        return picture.transformed(QTransform().rotate(270));
    picture = std::move(picture).mirrored(turn.testFlag(QImageIOHandler::TransformationMirror),
                                          turn.testFlag(QImageIOHandler::TransformationFlip));
    if (turn.testFlag(QImageIOHandler::TransformationRotate90))
        picture = picture.transformed(QTransform().rotate(90));
    return picture;
}

// The orientation tag of an EXIF block (a TIFF header and its first directory, after an
// "Exif" prefix or not) as the decoders' transformation; none when it has none.
QImageIOHandler::Transformations exifTransformation(QByteArray exif) {
    if (exif.startsWith(QByteArray("Exif\0\0", 6)))
        exif.remove(0, 6);
    if (exif.size() < 8)
        return QImageIOHandler::TransformationNone;
    const bool little = exif.startsWith("II");
    if (!little && !exif.startsWith("MM"))
        return QImageIOHandler::TransformationNone;
    const auto* data = reinterpret_cast<const uchar*>(exif.constData());
    auto read16 = [&](qsizetype at) {
        return little ? qFromLittleEndian<quint16>(data + at) : qFromBigEndian<quint16>(data + at);
    };
    auto read32 = [&](qsizetype at) {
        return little ? qFromLittleEndian<quint32>(data + at) : qFromBigEndian<quint32>(data + at);
    };
    const quint32 directory = read32(4);
    if (directory > quint32(exif.size()) - 2)
        return QImageIOHandler::TransformationNone;
    const int entries = read16(directory);
    for (int i = 0; i < entries; ++i) {
        const qsizetype at = qsizetype(directory) + 2 + qsizetype(i) * 12;
        if (at + 12 > exif.size())
            break;
        if (read16(at) != 0x0112 || read16(at + 2) != 3)
            continue;
        static constexpr QImageIOHandler::Transformations kByTag[] = {
            QImageIOHandler::TransformationNone,
            QImageIOHandler::TransformationMirror,
            QImageIOHandler::TransformationRotate180,
            QImageIOHandler::TransformationFlip,
            QImageIOHandler::TransformationFlipAndRotate90,
            QImageIOHandler::TransformationRotate90,
            QImageIOHandler::TransformationMirrorAndRotate90,
            QImageIOHandler::TransformationRotate270};
        const int tag = read16(at + 8);
        return tag >= 1 && tag <= 8 ? kByTag[tag - 1] : QImageIOHandler::TransformationNone;
    }
    return QImageIOHandler::TransformationNone;
}

// The orientation in a WebP's EXIF chunk, which Qt's WebP decoder does not apply.
QImageIOHandler::Transformations webpTransformation(const QByteArray& bytes) {
    if (bytes.size() < 12 || !bytes.startsWith("RIFF") || bytes.mid(8, 4) != "WEBP")
        return QImageIOHandler::TransformationNone;
    for (qsizetype at = 12; at + 8 <= bytes.size();) {
        const quint32 size = qFromLittleEndian<quint32>(bytes.constData() + at + 4);
        if (size > quint32(bytes.size() - at - 8))
            break;
        if (bytes.mid(at, 4) == "EXIF")
            return exifTransformation(bytes.mid(at + 8, size));
        at += 8 + qsizetype(size) + (size % 2);
    }
    return QImageIOHandler::TransformationNone;
}

// Writes a 32-bit picture as a bottom-up 24-bit Windows bitmap (BITMAPFILEHEADER and
// BITMAPINFOHEADER, no compression). Qt's own bitmap writer gives the same file, but converts and
// writes line by line through a data stream: this takes the pixels straight from the scan lines in
// blocks, which makes the save of a 4K picture markedly cheaper.
bool writeBitmap24(const QImage& image, QIODevice& out) {
    const int width = image.width();
    const int height = image.height();
    const qint64 stride = (qint64(width) * 3 + 3) & ~qint64(3);
    const qint64 pixelBytes = stride * height;
    constexpr int kHeaderBytes = 14 + 40;
    if (pixelBytes + kHeaderBytes > std::numeric_limits<qint32>::max())
        return false;

    uchar header[kHeaderBytes] = {};
    header[0] = 'B';
    header[1] = 'M';
    qToLittleEndian<quint32>(quint32(kHeaderBytes + pixelBytes), header + 2);
    qToLittleEndian<quint32>(kHeaderBytes, header + 10);
    qToLittleEndian<quint32>(40, header + 14);
    qToLittleEndian<qint32>(width, header + 18);
    qToLittleEndian<qint32>(height, header + 22);
    qToLittleEndian<quint16>(1, header + 26);  // planes
    qToLittleEndian<quint16>(24, header + 28); // bits per pixel
    qToLittleEndian<quint32>(quint32(pixelBytes), header + 34);
    qToLittleEndian<qint32>(image.dotsPerMeterX(), header + 38);
    qToLittleEndian<qint32>(image.dotsPerMeterY(), header + 42);
    if (out.write(reinterpret_cast<const char*>(header), kHeaderBytes) != kHeaderBytes)
        return false;

    constexpr int kRowsPerBlock = 16;
    QByteArray block(stride * kRowsPerBlock, '\0');
    for (int first = 0; first < height; first += kRowsPerBlock) {
        const int rows = std::min(kRowsPerBlock, height - first);
        for (int k = 0; k < rows; ++k) {
            // Bitmaps store the bottom line first; pixels as blue, green, red.
            const auto* in =
                reinterpret_cast<const quint32*>(image.constScanLine(height - 1 - (first + k)));
            auto* px = reinterpret_cast<uchar*>(block.data()) + stride * k;
            for (int x = 0; x < width; ++x) {
                const quint32 v = in[x];
                px[0] = uchar(v);
                px[1] = uchar(v >> 8);
                px[2] = uchar(v >> 16);
                px += 3;
            }
        }
        const qint64 bytes = stride * rows;
        if (out.write(block.constData(), bytes) != bytes)
            return false;
    }
    return true;
}

// Closes `fd` on a short-lived thread of its own; at once when no thread can be had.
void releaseLater(int fd) {
    try {
        std::thread([fd] { ::close(fd); }).detach();
    } catch (const std::system_error&) {
        ::close(fd);
    }
}

// Temp files of a bitmap are named ".<name>.~" and a random 32-bit number in base 36.
QByteArray tempPrefix(const QByteArray& base) {
    return '.' + base + ".~";
}

bool isTempName(const QByteArray& name, const QByteArray& prefix) {
    const qsizetype suffix = name.size() - prefix.size();
    if (suffix < 1 || suffix > 7 || !name.startsWith(prefix))
        return false;
    return std::all_of(name.cbegin() + prefix.size(), name.cend(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'); });
}

bool sameFile(int fd, const QByteArray& path) {
    struct stat held {};
    struct stat named {};
    return ::fstat(fd, &held) == 0 && ::lstat(path.constData(), &named) == 0 &&
           held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

// A writer holds a lock on its temp file from creating it until the rename; one killed midway
// (a 4K bitmap is 25 MB) lets go of it with its life. So a temp file of this user's whose lock can
// be had has no writer any more, and is removed while the lock keeps a writer from taking it up.
void sweepStaleTemps(const QByteArray& directory, const QByteArray& base) {
    DIR* dir = ::opendir(directory.isEmpty() ? "." : directory.constData());
    if (dir == nullptr)
        return;
    const QByteArray prefix = tempPrefix(base);
    std::vector<QByteArray> found;
    while (const dirent* item = ::readdir(dir)) {
        const QByteArray name(item->d_name);
        if (isTempName(name, prefix))
            found.push_back(directory + name);
    }
    ::closedir(dir);
    for (const QByteArray& path : found) {
        struct stat st {};
        if (::lstat(path.constData(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
            continue;
        const int fd =
            ::open(path.constData(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK);
        if (fd < 0)
            continue;
        if (tryLockForWriting(fd) && sameFile(fd, path))
            ::unlink(path.constData());
        ::close(fd);
    }
}

// Takes the lock of the temp file just created at `path` as `fd`. False when it is no longer the
// writer's to use: a sweep took its lock first, or removed it before the writer locked it.
bool claimTemp(int fd, const QByteArray& path) {
    if (!tryLockForWriting(fd) && (errno == EAGAIN || errno == EACCES))
        return false;
    // A file system without record locks is swept by nobody, and written unlocked.
    return sameFile(fd, path);
}

// The format a decoder says it will produce. A decoder that could not read the header of a damaged
// file can answer with a value that is no format at all (memory it never set); the answer is taken
// as bytes and checked, so such a value means "not said" rather than an enumerator out of range.
QImage::Format declaredFormat(QImageReader& reader) {
    const QImage::Format answer = reader.imageFormat();
    std::underlying_type_t<QImage::Format> raw = 0;
    static_assert(sizeof raw == sizeof answer);
    std::memcpy(&raw, &answer, sizeof raw);
    if (raw <= QImage::Format_Invalid || raw >= QImage::NImageFormats)
        return QImage::Format_Invalid;
    return static_cast<QImage::Format>(raw);
}

// SVG, and SVGZ (the same, compressed with gzip).
bool isGzip(const QByteArray& bytes) {
    return bytes.size() >= 2 && quint8(bytes[0]) == 0x1F && quint8(bytes[1]) == 0x8B;
}

bool looksLikeSvg(const QByteArray& bytes) {
    const QByteArray head = bytes.left(4096);
    const QByteArray start =
        head.startsWith("\xEF\xBB\xBF") ? head.mid(3).trimmed() : head.trimmed();
    return start.startsWith('<') && head.contains("<svg");
}

// An unpacked SVG larger than this is refused: no wallpaper's drawing comes near it, and a small
// compressed file may unpack to gigabytes.
constexpr qsizetype kMaxSvgBytes = qsizetype(64) * 1024 * 1024;

// The gzip data in `bytes` unpacked, or null when it is damaged or unpacks past kMaxSvgBytes.
QByteArray gunzip(const QByteArray& bytes) {
    z_stream stream{};
    if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK)
        return {};
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.constData()));
    stream.avail_in = uInt(bytes.size());
    QByteArray out;
    int status = Z_OK;
    while (status == Z_OK) {
        if (out.size() >= kMaxSvgBytes + 1)
            break;
        const qsizetype at = out.size();
        out.resize(std::min<qsizetype>(kMaxSvgBytes + 1, std::max<qsizetype>(at * 2, 65536)));
        stream.next_out = reinterpret_cast<Bytef*>(out.data() + at);
        stream.avail_out = uInt(out.size() - at);
        status = inflate(&stream, Z_NO_FLUSH);
        out.resize(out.size() - qsizetype(stream.avail_out));
    }
    inflateEnd(&stream);
    if (status != Z_STREAM_END || out.size() > kMaxSvgBytes)
        return {};
    return out;
}

// Whether an <image> of the drawing names a file or an address rather than holding its data:
// the SVG renderer would read the file, and a wallpaper from the web must read nothing of ours.
bool isOutsideReference(const QXmlStreamAttribute& attribute) {
    return attribute.name() == QLatin1String("href") &&
           !attribute.value().trimmed().startsWith(QLatin1String("data:"), Qt::CaseInsensitive);
}

bool refersOutside(const QByteArray& svg) {
    QXmlStreamReader reader(svg);
    while (!reader.atEnd()) {
        if (reader.readNext() == QXmlStreamReader::StartElement &&
            reader.name() == QLatin1String("image")) {
            const QXmlStreamAttributes attributes = reader.attributes();
            if (std::any_of(attributes.begin(), attributes.end(), isOutsideReference))
                return true;
        }
    }
    return false;
}

// The drawing with every outside reference of its images taken out (those images then show
// nothing); everything else as it was.
QByteArray withoutOutsideReferences(const QByteArray& svg) {
    QXmlStreamReader reader(svg);
    QByteArray out;
    QXmlStreamWriter writer(&out);
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.hasError())
            return {};
        if (reader.tokenType() != QXmlStreamReader::StartElement ||
            reader.name() != QLatin1String("image")) {
            writer.writeCurrentToken(reader);
            continue;
        }
        writer.writeStartElement(reader.namespaceUri().toString(), reader.name().toString());
        for (const QXmlStreamNamespaceDeclaration& declaration : reader.namespaceDeclarations())
            writer.writeNamespace(declaration.namespaceUri().toString(),
                                  declaration.prefix().toString());
        for (const QXmlStreamAttribute& attribute : reader.attributes()) {
            if (!isOutsideReference(attribute))
                writer.writeAttribute(attribute);
        }
    }
    return out;
}

// An SVG or SVGZ drawn to cover `target` (its own size when that is empty), within the bound.
PictureResult loadVectorPicture(const QByteArray& bytes, QSize target,
                                const std::function<bool()>& stopRequested) {
    PictureResult result;
    QByteArray svg = bytes;
    if (isGzip(bytes)) {
        svg = gunzip(bytes);
        if (svg.isEmpty()) {
            result.error = QStringLiteral("The data is compressed (gzip) and could not be unpacked "
                                          "as a picture (damaged, or more than %1 MiB unpacked)")
                               .arg(kMaxSvgBytes / (1024 * 1024));
            return result;
        }
        if (!looksLikeSvg(svg)) {
            result.error = QStringLiteral("The data is not a picture in a known format");
            return result;
        }
    }
    if (refersOutside(svg))
        svg = withoutOutsideReferences(svg);
    QBuffer buffer;
    buffer.setData(svg);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "svg");
    if (svg.isEmpty() || !reader.canRead()) {
        result.error = QStringLiteral("The drawing (SVG) cannot be read; the SVG image format "
                                      "plugin may be missing (package libqt6svg6)");
        return result;
    }
    QSize size = reader.size();
    if (size.isEmpty())
        size = target.isEmpty() ? QSize(1024, 768) : target;
    if (!target.isEmpty())
        size = size.scaled(target, Qt::KeepAspectRatioByExpanding);
    // A drawing has no size of its own in pixels: one past the bound is drawn smaller instead.
    if (size.width() > kMaxSide || size.height() > kMaxSide)
        size = size.scaled(kMaxSide, kMaxSide, Qt::KeepAspectRatio);
    while (!size.isEmpty() && decodedBytes(size, QImage::Format_ARGB32) > kMaxDecodedBytes)
        size = size * 0.9;
    if (size.isEmpty()) {
        result.error = QStringLiteral("The drawing (SVG) has no size");
        return result;
    }
    if (stopRequested && stopRequested()) {
        result.error = stoppedText();
        return result;
    }
    reader.setScaledSize(size);
    QImage picture = AllocatePicture(size, QImage::Format_ARGB32_Premultiplied);
    if (picture.isNull()) {
        result.error = QStringLiteral("Not enough memory to load the picture (%1 x %2 pixels)")
                           .arg(size.width())
                           .arg(size.height());
        return result;
    }
    if (!reader.read(&picture) || picture.isNull()) {
        result.error = reader.errorString();
        if (result.error.isEmpty())
            result.error = QStringLiteral("The drawing (SVG) could not be drawn");
        return result;
    }
    if (stopRequested && stopRequested()) {
        result.error = stoppedText();
        return result;
    }
    picture.convertTo(QImage::Format_ARGB32);
    result.picture = std::move(picture);
    return result;
}

} // namespace

QByteArrayList PictureMimeTypes() {
    QByteArrayList types;
    for (const QByteArray& type : QImageReader::supportedMimeTypes()) {
        if (type.startsWith("image/") && !types.contains(type))
            types.append(type);
    }
    for (const QByteArray& type : LibraryMimeTypes()) {
        if (!types.contains(type))
            types.append(type);
    }
    return types;
}

QSize LargestScreenPixels() {
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr)
        return {};
    QSize largest;
    for (const QScreen* screen : QGuiApplication::screens()) {
        const QSize pixels = screen->geometry().size() * screen->devicePixelRatio();
        if (qint64(pixels.width()) * pixels.height() > qint64(largest.width()) * largest.height())
            largest = pixels;
    }
    return largest;
}

PictureResult LoadPicture(const QByteArray& bytes, const std::function<bool()>& stopRequested,
                          QSize vectorSize) {
    PictureResult result;
    if (bytes.isEmpty()) {
        result.error = QStringLiteral("The data is empty: it is not a picture");
        return result;
    }
    if (isGzip(bytes) || (looksLikeSvg(bytes) && !looksLikeHtml(bytes)))
        return loadVectorPicture(bytes, vectorSize, stopRequested);
    switch (SniffLibraryFormat(bytes)) {
    case LibraryFormat::Avif:
        if (DecoderProcessUsed())
            return DecodeInDecoderProcess(LibraryFormat::Avif, bytes, stopRequested);
        return DecodeAvif(bytes, stopRequested);
    case LibraryFormat::Heif:
        if (DecoderProcessUsed())
            return DecodeInDecoderProcess(LibraryFormat::Heif, bytes, stopRequested);
        return DecodeHeif(bytes, stopRequested);
    case LibraryFormat::Jxl:
        return DecodeJxl(bytes, stopRequested);
    case LibraryFormat::None:
        break;
    }
    if (IsStillWebp(bytes)) {
        PictureResult still = DecodeWebp(bytes, stopRequested);
        if (still.ok())
            still.picture = oriented(std::move(still.picture), webpTransformation(bytes));
        return still;
    }
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // Photos held sideways carry their orientation in EXIF, and are shown the way they were taken.
    reader.setAutoTransform(true);

    if (!reader.canRead()) {
        result.error = looksLikeHtml(bytes)
                           ? QStringLiteral("The data is a web page (HTML), not a picture")
                           : QStringLiteral("The data is not a picture in a known format");
        return result;
    }
    // A drawing that the sniffing above missed (its element further in) is still drawn as one.
    if (reader.format().toLower().startsWith("svg"))
        return loadVectorPicture(bytes, vectorSize, stopRequested);
    // A bitmap stored top down declares a negative height: it is as large as its magnitude.
    const QSize declared = reader.size();
    const QSize size(qAbs(declared.width()), qAbs(declared.height()));
    const QImage::Format decoderFormat = declaredFormat(reader);
    if (tooLarge(size, decoderFormat)) {
        result.error = tooLargeText(size, decoderFormat);
        return result;
    }

    const QByteArray format = reader.format().toLower();
    const bool jpeg = format == "jpeg" || format == "jpg";
    if (jpeg) {
        // Read from the markers before anything is decoded, so that no decoder meets these files.
        const JpegOutline outline = OutlineJpeg(bytes, kJpegMaxScans);
        if (outline.scans > kJpegMaxScans) {
            result.error = QStringLiteral("The picture has more than %1 scans (a JPEG may have at "
                                          "most %1)")
                               .arg(kJpegMaxScans);
            return result;
        }
        // Decoders give a picture of what they received and fill the rest with grey.
        if (!outline.complete) {
            result.error = QStringLiteral("Invalid picture");
            return result;
        }
        // The picture and every coefficient of it are held at once while it decodes.
        const qint64 needed = outline.coefficientBytes + decodedBytes(size, decoderFormat);
        if (outline.multiScan && needed > kMaxDecodedBytes) {
            result.error =
                tooLargeWhileDecodingText(size, needed, QStringLiteral("in several scans"));
            return result;
        }
    }
    if (stopRequested && stopRequested()) {
        result.error = stoppedText();
        return result;
    }

    // The decoders allocate their picture against the allocation limit of QImageReader, which is
    // the whole process's and the host's own (128 MiB unless the host says otherwise), so a
    // picture within the bound above could fail with the decoder's words. Handed a picture of the
    // size and format it produces, a decoder fills that one instead, and the bound above is the
    // only one. (GIF does not say its format before reading, and keeps the host's limit.)
    QImage picture;
    if (decoderFormat != QImage::Format_Invalid && !size.isEmpty()) {
        picture = AllocatePicture(size, decoderFormat);
        if (picture.isNull()) {
            result.error = QStringLiteral("Not enough memory to load the picture (%1 x %2 pixels)")
                               .arg(size.width())
                               .arg(size.height());
            return result;
        }
    }
    // Plain colour JPEGs are decoded by the JPEG library directly, which can be stopped; what it
    // does not take is left to the usual decoder.
    JpegDecoded direct = JpegDecoded::Declined;
    if (jpeg && decoderFormat == QImage::Format_RGB32) {
        const bool twoThreads = qint64(size.width()) * size.height() >= kHalvesPixels;
        direct = DecodeJpeg(bytes, picture, twoThreads, stopRequested);
        if (direct == JpegDecoded::Stopped) {
            result.error = stoppedText();
            return result;
        }
        if (direct == JpegDecoded::Done)
            picture = oriented(std::move(picture), reader.transformation());
    }
    if (direct != JpegDecoded::Done && !reader.read(&picture))
        picture = QImage();
    if (stopRequested && stopRequested()) {
        result.error = stoppedText();
        return result;
    }
    if (!picture.isNull() && format == "webp")
        picture = oriented(std::move(picture), webpTransformation(bytes));
    if (!picture.isNull() && endsEarly(bytes, format)) {
        result.error = QStringLiteral("Invalid picture");
        return result;
    }
    if (tooLarge(picture.size(), picture.format())) {
        result.error = tooLargeText(picture.size(), picture.format());
        return result;
    }
    if (picture.isNull()) {
        const int limit = QImageReader::allocationLimit();
        if (decoderFormat == QImage::Format_Invalid && limit > 0 &&
            decodedBytes(size, decoderFormat) > qint64(limit) * 1024 * 1024) {
            result.error = QStringLiteral("The picture is too large for its decoder (%1 x %2 "
                                          "pixels, %3 MiB decoded; it takes at most %4 MiB)")
                               .arg(size.width())
                               .arg(size.height())
                               .arg(megabytes(decodedBytes(size, decoderFormat)))
                               .arg(limit);
            return result;
        }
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

    // Decoded pictures are 32-bit already; anything else (palettes, grey scales) is widened once.
    const bool direct =
        picture.format() == QImage::Format_RGB32 || picture.format() == QImage::Format_ARGB32;
    const QImage converted = direct ? QImage() : picture.convertToFormat(QImage::Format_RGB32);
    const QImage& source = direct ? picture : converted;

    // Written beside the target and renamed over it, so the desktop never reads half a file. The
    // data is not forced to the disk first: the bitmap is made again by every fetch, waiting for
    // the disk took longer than all the rest of a 4K picture's save, and the file systems in use
    // (ext4, btrfs) write a file replaced this way before the rename itself reaches the disk.
    const QByteArray target = QFile::encodeName(nativePath(path));
    const qsizetype slash = target.lastIndexOf('/');
    const QByteArray directory = slash >= 0 ? target.left(slash + 1) : QByteArray();
    const QByteArray base = target.mid(slash + 1);
    sweepStaleTemps(directory, base);
    const QByteArray prefix = directory + tempPrefix(base);
    QByteArray temp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = prefix + QByteArray::number(QRandomGenerator::global()->generate(), 36);
        fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd < 0 && errno != EEXIST)
            break;
        if (fd >= 0 && !claimTemp(fd, temp)) {
            ::close(fd);
            fd = -1;
        }
    }
    if (fd < 0)
        return fail(QStringLiteral("Cannot write %1: %2")
                        .arg(QFile::decodeName(target), QString::fromLocal8Bit(strerror(errno))));
    // The lock goes with the last descriptor of the temp file: this one keeps it past the
    // QFile's close, until the rename has taken the temp file's name away.
    const int hold = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    const auto release = qScopeGuard([hold] {
        if (hold >= 0)
            ::close(hold);
    });
    QFile file;
    bool ok = file.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle) &&
              writeBitmap24(source, file) && file.flush();
    QString text = ok ? QString() : file.errorString();
    file.close();
    if (ok && file.error() != QFileDevice::NoError) {
        ok = false;
        text = file.errorString();
    }
    // The bitmap being replaced is held open across the rename: the rename then only unlinks
    // it, and the system frees its pages (tens of megabytes for a 4K picture, which took as long
    // as writing them) when the last hold goes, on a thread of its own, after the new picture is
    // on its way to the screen.
    const int previous =
        ok ? ::open(target.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK) : -1;
    if (ok && ::rename(temp.constData(), target.constData()) != 0) {
        ok = false;
        text = QStringLiteral("Cannot write %1: %2")
                   .arg(QFile::decodeName(target), QString::fromLocal8Bit(strerror(errno)));
    }
    if (previous >= 0)
        releaseLater(previous);
    if (!ok) {
        ::unlink(temp.constData());
        return fail(text.isEmpty() ? QStringLiteral("The bitmap could not be written") : text);
    }
    return true;
}

} // namespace platform
