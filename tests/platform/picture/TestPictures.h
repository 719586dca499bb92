#pragma once
// Pictures made on the spot for the picture and asynchronous-read tests.

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QRandomGenerator>
#include <QtEndian>

#include <initializer_list>

namespace testpictures {

// A small picture with a distinct colour in each quarter, so decoding mistakes show.
inline QImage quarters(int width = 64, int height = 48) {
    QImage image(width, height, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.fillRect(0, 0, width / 2, height / 2, QColor(200, 30, 30));
    painter.fillRect(width / 2, 0, width - width / 2, height / 2, QColor(30, 200, 30));
    painter.fillRect(0, height / 2, width / 2, height - height / 2, QColor(30, 30, 200));
    painter.fillRect(width / 2, height / 2, width - width / 2, height - height / 2,
                     QColor(240, 240, 240));
    return image;
}

inline QByteArray encode(const QImage& image, const char* format, int quality = -1) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format, quality);
    return bytes;
}

inline quint32 crc32(const QByteArray& data) {
    quint32 crc = 0xFFFFFFFFu;
    for (const char c : data) {
        crc ^= quint8(c);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

inline QByteArray pngChunk(const QByteArray& type, const QByteArray& data) {
    QByteArray out(4, '\0');
    qToBigEndian<quint32>(quint32(data.size()), out.data());
    const QByteArray typed = type + data;
    QByteArray crc(4, '\0');
    qToBigEndian<quint32>(crc32(typed), crc.data());
    return out + typed + crc;
}

// A valid PNG of a few hundred bytes that declares width × height RGB pixels of `bitDepth` bits a
// channel: a decompression bomb when the sizes are large.
inline QByteArray pngDeclaring(quint32 width, quint32 height, int bitDepth = 8) {
    QByteArray ihdr(13, '\0');
    qToBigEndian<quint32>(width, ihdr.data());
    qToBigEndian<quint32>(height, ihdr.data() + 4);
    ihdr[8] = char(bitDepth);
    ihdr[9] = 2; // RGB
    const QByteArray row(1 + 3 * (bitDepth / 8) * 64, '\0');
    const QByteArray idat = qCompress(row.repeated(64)).mid(4); // zlib stream without Qt's prefix
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", ihdr) + pngChunk("IDAT", idat) +
           pngChunk("IEND", {});
}

// A GIF whose one frame declares width × height pixels and holds none of them.
inline QByteArray gifDeclaring(quint16 width, quint16 height) {
    QByteArray size(4, '\0');
    qToLittleEndian<quint16>(width, size.data());
    qToLittleEndian<quint16>(height, size.data() + 2);
    QByteArray gif("GIF89a");
    gif += size + QByteArray("\0\0\0", 3);             // no global colour table
    gif += QByteArray(",\0\0\0\0", 5) + size + '\x80'; // a frame with 2 colours of its own
    gif += QByteArray("\0\0\0\xff\xff\xff", 6);        // black and white
    gif += QByteArray("\x02\x01\x2c\0", 4);            // LZW: clear code, end code
    return gif + ';';
}

inline QByteArray littleEndian(quint32 value, int bytes) {
    QByteArray out;
    for (int i = 0; i < bytes; ++i)
        out += char((value >> (8 * i)) & 0xFF);
    return out;
}

// A RIFF chunk: its name, its size, its data padded to an even length.
inline QByteArray riffChunk(const QByteArray& name, const QByteArray& data) {
    QByteArray out = name + littleEndian(quint32(data.size()), 4) + data;
    if (data.size() % 2 != 0)
        out += '\0';
    return out;
}

// An animated WebP of `frames` (all of the first one's size), each shown for a tenth of a second.
inline QByteArray animatedWebp(const QList<QImage>& frames) {
    const QSize canvas = frames.first().size();
    QByteArray chunks = riffChunk("VP8X", char(0x02) + QByteArray(3, '\0') +
                                              littleEndian(quint32(canvas.width() - 1), 3) +
                                              littleEndian(quint32(canvas.height() - 1), 3));
    chunks += riffChunk("ANIM", littleEndian(0xFFFFFFFF, 4) + littleEndian(0, 2));
    for (const QImage& frame : frames) {
        // A still WebP's own chunks follow its 12-byte header.
        const QByteArray still = encode(frame, "WEBP", 90).mid(12);
        QByteArray header = littleEndian(0, 3) + littleEndian(0, 3);
        header += littleEndian(quint32(frame.width() - 1), 3);
        header += littleEndian(quint32(frame.height() - 1), 3);
        header += littleEndian(100, 3) + char(0);
        chunks += riffChunk("ANMF", header + still);
    }
    return "RIFF" + littleEndian(quint32(4 + chunks.size()), 4) + "WEBP" + chunks;
}

// The quarters picture as a drawing (SVG) of `width` × `height`; `extra` is drawn over it.
inline QByteArray quartersSvg(int width = 64, int height = 48, const QByteArray& extra = {}) {
    const QByteArray w = QByteArray::number(width), h = QByteArray::number(height);
    const QByteArray hw = QByteArray::number(width / 2), hh = QByteArray::number(height / 2);
    return "<?xml version=\"1.0\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" "
           "xmlns:xlink=\"http://www.w3.org/1999/xlink\" width=\"" +
           w + "\" height=\"" + h + "\" viewBox=\"0 0 " + w + " " + h + "\">" +
           "<rect x=\"0\" y=\"0\" width=\"" + hw + "\" height=\"" + hh +
           "\" fill=\"rgb(200,30,30)\"/>" + "<rect x=\"" + hw + "\" y=\"0\" width=\"" + hw +
           "\" height=\"" + hh + "\" fill=\"rgb(30,200,30)\"/>" + "<rect x=\"0\" y=\"" + hh +
           "\" width=\"" + hw + "\" height=\"" + hh + "\" fill=\"rgb(30,30,200)\"/>" +
           "<rect x=\"" + hw + "\" y=\"" + hh + "\" width=\"" + hw + "\" height=\"" + hh +
           "\" fill=\"rgb(240,240,240)\"/>" + extra + "</svg>\n";
}

// `data` compressed as a gzip file (as an SVGZ is).
inline QByteArray gzip(const QByteArray& data) {
    const QByteArray zlib = qCompress(data, 9).mid(4);            // Qt's length prefix off
    const QByteArray deflated = zlib.mid(2, zlib.size() - 2 - 4); // zlib's header and check off
    QByteArray out("\x1f\x8b\x08\0\0\0\0\0\x02\xff", 10);
    out += deflated;
    out += littleEndian(crc32(data), 4);
    out += littleEndian(quint32(data.size()), 4);
    return out;
}

// A checked-in picture of the fixtures folder (made by its make-fixtures.py).
inline QByteArray fixture(const QString& name) {
    QFile file(qEnvironmentVariable("ONDRELLE_SOURCE_DIR") +
               QStringLiteral("/tests/platform/picture/fixtures/") + name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// `file` (AVIF or HEIF) with every image-size box (ispe) declaring width × height.
inline QByteArray declaringSize(QByteArray file, quint32 width, quint32 height) {
    for (qsizetype at = file.indexOf("ispe"); at >= 4; at = file.indexOf("ispe", at + 1)) {
        qToBigEndian<quint32>(width, file.data() + at + 8);
        qToBigEndian<quint32>(height, file.data() + at + 12);
    }
    return file;
}

// A JPEG XL code stream's headers declaring width × height, all else default: enough for a
// decoder to know the size, followed by no picture.
inline QByteArray jxlDeclaring(quint32 width, quint32 height) {
    QByteArray out("\xFF\x0A", 2);
    quint32 byte = 0;
    int used = 0;
    auto put = [&](quint32 value, int count) { // least significant bit first
        for (int i = 0; i < count; ++i) {
            byte |= ((value >> i) & 1u) << used;
            if (++used == 8) {
                out += char(byte);
                byte = 0;
                used = 0;
            }
        }
    };
    // A side as 1 + 18 bits (selector 2), or 1 + 30 bits (selector 3).
    auto side = [&](quint32 value) {
        const bool wide = value - 1 >= (1u << 18);
        put(wide ? 3 : 2, 2);
        put(value - 1, wide ? 30 : 18);
    };
    put(0, 1); // not a small size
    side(height);
    put(0, 3); // no ratio: the width follows
    side(width);
    put(1, 1); // image metadata: all default
    put(1, 1); // transform data: all default
    put(0, 8 - used);
    return out + QByteArray(16, '\0');
}

// `image` as a WebP whose EXIF chunk holds only the orientation tag.
inline QByteArray webpWithOrientation(const QImage& image, quint16 orientation) {
    const QByteArray still = encode(image, "WEBP", 95).mid(12); // its VP8 chunk
    QByteArray chunks = riffChunk("VP8X", char(0x08) + QByteArray(3, '\0') +
                                              littleEndian(quint32(image.width() - 1), 3) +
                                              littleEndian(quint32(image.height() - 1), 3));
    chunks += still;
    QByteArray tiff("MM\0\x2a\0\0\0\x08\0\x01\x01\x12\0\x03\0\0\0\x01", 18);
    tiff += char(orientation >> 8);
    tiff += char(orientation & 0xFF);
    tiff += QByteArray(6, '\0');
    chunks += riffChunk("EXIF", tiff);
    return "RIFF" + littleEndian(quint32(4 + chunks.size()), 4) + "WEBP" + chunks;
}

// A lossless WebP's headers declaring width × height (at most 16384 a side), and no picture.
inline QByteArray webpDeclaring(quint32 width, quint32 height) {
    const quint32 bits = (width - 1) | ((height - 1) << 14); // no alpha, version 0
    const QByteArray vp8l = char(0x2F) + littleEndian(bits, 4) + QByteArray(16, '\0');
    const QByteArray chunks = riffChunk("VP8L", vp8l);
    return "RIFF" + littleEndian(quint32(4 + chunks.size()), 4) + "WEBP" + chunks;
}

// A picture of noise, which compresses to about as many bytes as it has pixels.
inline QImage noise(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    QRandomGenerator random(1);
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<quint32*>(image.scanLine(y));
        for (int x = 0; x < width; ++x)
            line[x] = 0xFF000000u | random.bounded(0x1000000u);
    }
    return image;
}

// `image` as a progressive JPEG, as the web's optimisers write them.
inline QByteArray progressiveJpeg(const QImage& image, int quality = 90) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(quality);
    writer.setProgressiveScanWrite(true);
    writer.write(image);
    return bytes;
}

// Bits of a JPEG scan's coded data: a zero stuffed after every 0xFF, the last byte padded with
// ones.
class JpegBits {
public:
    void put(quint32 value, int count) {
        for (int i = count - 1; i >= 0; --i) {
            m_byte = (m_byte << 1) | ((value >> i) & 1u);
            if (++m_used == 8)
                flush();
        }
    }
    QByteArray finish() {
        while (m_used != 0)
            put(1, 1);
        return m_out;
    }

private:
    void flush() {
        m_out += char(m_byte);
        if (m_byte == 0xFF)
            m_out += '\0';
        m_byte = 0;
        m_used = 0;
    }
    QByteArray m_out;
    quint32 m_byte = 0;
    int m_used = 0;
};

inline QByteArray bytesOf(std::initializer_list<int> values) {
    QByteArray out;
    for (const int v : values)
        out += char(v);
    return out;
}

inline QByteArray jpegSegment(quint8 code, const QByteArray& data) {
    QByteArray out(1, '\xFF');
    out += char(code);
    out += char((data.size() + 2) >> 8);
    out += char((data.size() + 2) & 0xFF);
    return out + data;
}

// A progressive JPEG of width × height mid-grey pixels in `planes` colour planes (1 or 3, none
// subsampled): a scan of every block's DC coefficient, then `acScans` scans of the AC
// coefficients of one plane each, in turn. An AC scan takes a few bytes however large the picture
// (every block is skipped, in runs of 32767), and each one after the first of its plane says again
// what was said: the shape of a file that makes a decoder pass over the picture thousands of times.
inline QByteArray progressiveJpegOfScans(int width, int height, int planes, int acScans) {
    QByteArray jpeg("\xFF\xD8", 2);
    jpeg += jpegSegment(0xDB, QByteArray(1, '\0') + QByteArray(64, '\x01'));
    QByteArray frame;
    frame += char(8);
    frame += char(height >> 8);
    frame += char(height & 0xFF);
    frame += char(width >> 8);
    frame += char(width & 0xFF);
    frame += char(planes);
    for (int i = 0; i < planes; ++i)
        frame += bytesOf({i + 1, 0x11, 0});
    jpeg += jpegSegment(0xC2, frame);
    // Table 0 for DC: a difference of zero as the one-bit code 0; for AC: "skip 16384 blocks and
    // as many more as the next 14 bits say" as the one-bit code 0.
    QByteArray tables;
    tables += char(0x00) + (char(1) + QByteArray(15, '\0')) + char(0x00);
    tables += char(0x10) + (char(1) + QByteArray(15, '\0')) + char(0xE0);
    jpeg += jpegSegment(0xC4, tables);
    const qint64 blocks = qint64((width + 7) / 8) * ((height + 7) / 8);

    QByteArray dcScan(1, char(planes));
    for (int i = 0; i < planes; ++i)
        dcScan += bytesOf({i + 1, 0x00});
    dcScan += QByteArray(3, '\0'); // coefficients 0 to 0, no approximation
    jpeg += jpegSegment(0xDA, dcScan);
    const qint64 dcBits = blocks * planes; // a zero bit for each block
    jpeg += QByteArray(qsizetype(dcBits / 8), '\0');
    if (dcBits % 8 != 0)
        jpeg += char(0xFF >> (dcBits % 8));

    for (int scan = 0; scan < acScans; ++scan) {
        QByteArray acScan;
        acScan += char(1);
        acScan += char(scan % planes + 1);
        acScan += char(0x00);
        acScan += bytesOf({1, 63, 0}); // coefficients 1 to 63
        jpeg += jpegSegment(0xDA, acScan);
        JpegBits bits;
        for (qint64 left = blocks; left > 0; left -= 32767) {
            bits.put(0, 1);              // the code
            bits.put(32767 - 16384, 14); // the run's 14 bits
        }
        jpeg += bits.finish();
    }
    return jpeg + QByteArray("\xFF\xD9", 2);
}

} // namespace testpictures
