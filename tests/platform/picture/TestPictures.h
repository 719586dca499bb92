#pragma once
// Pictures made on the spot for the picture and asynchronous-read tests.

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QPainter>
#include <QtEndian>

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

} // namespace testpictures
