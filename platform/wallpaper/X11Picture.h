#pragma once
// The picture that the X11 backend draws, read from the file the system wrote. A plain Windows
// bitmap is read a band of rows at a time while it is scaled; anything else is decoded. Bytes of
// the file are outside input: every size in a header is checked against the file before use.

#include <QFile>
#include <QImage>
#include <QRect>
#include <QSize>
#include <QString>

#include <memory>

namespace platform::x11picture {

// A picture to draw. A plain Windows bitmap (what this system writes) is read from its file a
// band of rows at a time while it is scaled: one pass over its bytes, no picture-sized copy, and
// a file cut short meanwhile is a failure rather than a fault. Anything else is decoded.
struct SourcePicture {
    QImage image;
    std::shared_ptr<QFile> file;
    qint64 offset = 0;
    int width = 0;
    int height = 0;
    int bytesPerPixel = 0;
    qsizetype stride = 0;
    bool bottomUp = true;

    bool isBitmap() const { return file != nullptr; }
    bool isNull() const { return image.isNull() && !isBitmap(); }
    QSize size() const { return isBitmap() ? QSize(width, height) : image.size(); }

    // Row `y` counted from the top, as blue, green, red (and a pad byte at 32 bits); nullptr when
    // it cannot be read. Valid until the next call.
    const uchar* row(int y) {
        const int stored = bottomUp ? height - 1 - y : y;
        if (stored < m_first || stored >= m_first + m_count) {
            // Scaling walks from the top of the picture: read onwards in that direction.
            constexpr int bandRows = 64;
            const int first = bottomUp ? std::max(0, stored - bandRows + 1) : stored;
            const int count = std::min(bandRows, height - first);
            m_band.resize(stride * count);
            if (!readAt(offset + qint64(first) * stride, m_band.data(), m_band.size())) {
                m_count = 0;
                return nullptr;
            }
            m_first = first;
            m_count = count;
        }
        return reinterpret_cast<const uchar*>(m_band.constData()) +
               qsizetype(stored - m_first) * stride;
    }

private:
    // Reads by position, without moving the file's own offset, where the file has a descriptor:
    // copies of one picture then read their rows on threads of their own.
    bool readAt(qint64 at, char* to, qsizetype size);

    QByteArray m_band;
    int m_first = 0;
    int m_count = 0;
};

// The picture in the file at `path`, or a null one when it is none (or a bitmap cut short).
SourcePicture loadPicture(const QString& path);

// The part of `picture` that fills `target` with its aspect kept, scaled to exactly that size;
// null when the picture's file could not be read.
QImage fillCrop(SourcePicture& picture, QSize target);

} // namespace platform::x11picture
