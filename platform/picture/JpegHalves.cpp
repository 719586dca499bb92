#include "platform/picture/JpegHalves.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <thread>

#include <jpeglib.h>

namespace platform {

namespace {

struct ErrorExit {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

void errorExit(j_common_ptr info) {
    std::longjmp(reinterpret_cast<ErrorExit*>(info->err)->jump, 1);
}

// Warnings (a damaged stream the library patches over) make the picture doubtful: the caller's
// decoder is then the one that decides.
void emitMessage(j_common_ptr info, int level) {
    if (level < 0)
        std::longjmp(reinterpret_cast<ErrorExit*>(info->err)->jump, 1);
}

void outputMessage(j_common_ptr) {}

// Asked by the library between rows, and between the rows of each scan of a multi-scan picture.
struct Progress {
    jpeg_progress_mgr manager;
    const std::function<bool()>* stopRequested;
    bool stopped = false;
};

void progressMonitor(j_common_ptr info) {
    auto* progress = reinterpret_cast<Progress*>(info->progress);
    // The caller refuses such files before decoding; the library leaves the limit to us.
    if (reinterpret_cast<j_decompress_ptr>(info)->input_scan_number > kJpegMaxScans)
        std::longjmp(reinterpret_cast<ErrorExit*>(info->err)->jump, 1);
    if (*progress->stopRequested && (*progress->stopRequested)()) {
        progress->stopped = true;
        std::longjmp(reinterpret_cast<ErrorExit*>(info->err)->jump, 1);
    }
}

struct Rows {
    uchar* first;     // the picture's top row
    qsizetype stride; // bytes from one row to the next
    int height;       // the picture's rows
    int width;        // the picture's columns
    int start;        // first row this thread writes
    int end;          // one past the last
    const std::function<bool()>* stopRequested;
    bool ok = false;      // all rows written
    bool stopped = false; // left because a stop was asked for
    int densityUnit = 0;  // as the JFIF header says
    int xDensity = 0;
    int yDensity = 0;
};

bool plainColour(const jpeg_decompress_struct& info) {
    return info.num_components == 3 && info.jpeg_color_space == JCS_YCbCr && !info.saw_Adobe_marker;
}

// Decodes the rows [start, end) of the JPEG into `rows`. Only plain data lives here (no object
// with a destructor), as an error leaves by a long jump.
void decodeRows(const QByteArray* bytes, Rows* rows) {
    jpeg_decompress_struct info;
    ErrorExit error;
    Progress progress;
    progress.manager.progress_monitor = progressMonitor;
    progress.stopRequested = rows->stopRequested;
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = errorExit;
    error.manager.emit_message = emitMessage;
    error.manager.output_message = outputMessage;
    if (setjmp(error.jump) != 0) {
        jpeg_destroy_decompress(&info);
        rows->ok = false;
        rows->stopped = progress.stopped;
        return;
    }
    jpeg_create_decompress(&info);
    info.progress = &progress.manager;
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes->constData()),
                 static_cast<unsigned long>(bytes->size()));
    if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK || !plainColour(info) ||
        int(info.image_width) != rows->width || int(info.image_height) != rows->height) {
        jpeg_destroy_decompress(&info);
        return;
    }
    rows->densityUnit = info.density_unit;
    rows->xDensity = info.X_density;
    rows->yDensity = info.Y_density;
    // Blue, green, red and 0xff in each 32-bit pixel: the picture's own layout.
    info.out_color_space = JCS_EXT_BGRX;
    jpeg_start_decompress(&info);
    // The library decodes the rows it skips only as far as the rows after them need, so the
    // second half costs its own rows and a quick pass over the first half's data.
    int next = 0;
    if (rows->start > 0)
        next = int(jpeg_skip_scanlines(&info, JDIMENSION(rows->start)));
    while (next < rows->end) {
        JSAMPROW target = rows->first + rows->stride * next;
        if (jpeg_read_scanlines(&info, &target, 1) != 1)
            break;
        ++next;
    }
    rows->ok = next == rows->end;
    jpeg_destroy_decompress(&info);
}

// Whether the JPEG's data comes in more than one scan (progressive, or a scan for each colour
// plane): every decoder of such a picture keeps the coefficients of all of it, so one decoder
// is all it may have. Unreadable headers count as such, and find their error in that decoder.
bool multipleScans(const QByteArray* bytes) {
    jpeg_decompress_struct info;
    ErrorExit error;
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = errorExit;
    error.manager.emit_message = emitMessage;
    error.manager.output_message = outputMessage;
    if (setjmp(error.jump) != 0) {
        jpeg_destroy_decompress(&info);
        return true;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes->constData()),
                 static_cast<unsigned long>(bytes->size()));
    const bool multiple =
        jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK || jpeg_has_multiple_scans(&info);
    jpeg_destroy_decompress(&info);
    return multiple;
}

void setDensity(QImage& picture, const Rows& rows) {
    if (rows.densityUnit == 1) { // dots an inch
        picture.setDotsPerMeterX(int(100. * rows.xDensity / 2.54));
        picture.setDotsPerMeterY(int(100. * rows.yDensity / 2.54));
    } else if (rows.densityUnit == 2) { // dots a centimetre
        picture.setDotsPerMeterX(int(100. * rows.xDensity));
        picture.setDotsPerMeterY(int(100. * rows.yDensity));
    }
}

bool isFrameHeader(uchar code) {
    return code >= 0xC0 && code <= 0xCF && code != 0xC4 && code != 0xC8 && code != 0xCC;
}

qint64 roundUp(qint64 value, qint64 step) {
    return (value + step - 1) / step * step;
}

// What a decoder keeps for a multi-scan picture: 64 coefficients of two bytes for every block of
// every colour plane, the planes padded to whole units of their sampling, as the library does.
qint64 coefficientBytes(const uchar* frame, int size) {
    if (size < 6)
        return 0;
    const qint64 height = (frame[1] << 8) | frame[2];
    const qint64 width = (frame[3] << 8) | frame[4];
    const int planes = frame[5];
    if (size < 6 + 3 * planes)
        return 0;
    int maxH = 1;
    int maxV = 1;
    for (int i = 0; i < planes; ++i) {
        maxH = std::max(maxH, frame[7 + 3 * i] >> 4);
        maxV = std::max(maxV, frame[7 + 3 * i] & 15);
    }
    qint64 bytes = 0;
    for (int i = 0; i < planes; ++i) {
        const int h = std::max(1, frame[7 + 3 * i] >> 4);
        const int v = std::max(1, frame[7 + 3 * i] & 15);
        const qint64 across = roundUp(roundUp(width * h, 8 * maxH) / (8 * maxH), h);
        const qint64 down = roundUp(roundUp(height * v, 8 * maxV) / (8 * maxV), v);
        bytes += across * down * 64 * 2;
    }
    return bytes;
}

} // namespace

JpegOutline OutlineJpeg(const QByteArray& bytes, int maxScans) {
    JpegOutline outline;
    const auto* b = reinterpret_cast<const uchar*>(bytes.constData());
    const qsizetype n = bytes.size();
    if (n < 4 || b[0] != 0xFF || b[1] != 0xD8)
        return outline;
    bool progressive = false;
    int frameComponents = 0;
    qsizetype pos = 2;
    for (;;) {
        // A marker: 0xFF, any fill bytes, its code. Bytes between segments are skipped, as the
        // library skips them.
        while (pos < n && b[pos] != 0xFF)
            ++pos;
        while (pos < n && b[pos] == 0xFF)
            ++pos;
        if (pos >= n)
            return outline;
        const uchar code = b[pos++];
        if (code == 0xD9) {
            // Whatever follows the end (a phone's motion photo appends its video) is no part of
            // the picture; an end before any scan ends no picture.
            outline.complete = outline.scans > 0;
            outline.end = pos;
            return outline;
        }
        if (code == 0x00 || code == 0x01 || code == 0xD8 || (code >= 0xD0 && code <= 0xD7))
            continue; // markers without a length
        if (n - pos < 2)
            return outline;
        const int length = (b[pos] << 8) | b[pos + 1];
        if (length < 2 || n - pos < length)
            return outline;
        const uchar* segment = b + pos + 2;
        const int size = length - 2;
        pos += length;
        if (isFrameHeader(code) && frameComponents == 0 && size >= 6) {
            progressive = code == 0xC2 || code == 0xC6 || code == 0xCA || code == 0xCE;
            outline.height = (segment[1] << 8) | segment[2];
            outline.width = (segment[3] << 8) | segment[4];
            frameComponents = std::max(1, int(segment[5]));
            outline.coefficientBytes = coefficientBytes(segment, size);
        }
        if (code != 0xDA)
            continue;
        if (++outline.scans > maxScans)
            return outline;
        if (outline.scans == 1)
            outline.multiScan = progressive || (size >= 1 && segment[0] < frameComponents);
        // The scan's coded data runs to the next marker; inside it 0xFF is followed by a zero
        // (a stuffed byte), a restart marker or more 0xFF.
        for (;;) {
            const void* found = pos < n ? std::memchr(b + pos, 0xFF, size_t(n - pos)) : nullptr;
            if (found == nullptr)
                return outline;
            const qsizetype at = static_cast<const uchar*>(found) - b;
            if (at + 1 >= n)
                return outline;
            const uchar next = b[at + 1];
            if (next == 0x00 || (next >= 0xD0 && next <= 0xD7)) {
                pos = at + 2;
            } else if (next == 0xFF) {
                pos = at + 1;
            } else {
                pos = at;
                break;
            }
        }
    }
}

JpegDecoded DecodeJpeg(const QByteArray& bytes, QImage& picture, bool twoThreads,
                       const std::function<bool()>& stopRequested) {
    if (picture.isNull() || picture.depth() != 32)
        return JpegDecoded::Declined;
    const int height = picture.height();
    const std::function<bool()>* stop = &stopRequested;
    if (!twoThreads || height < 2 || multipleScans(&bytes)) {
        Rows all{picture.bits(), picture.bytesPerLine(), height, picture.width(), 0, height, stop};
        decodeRows(&bytes, &all);
        if (all.stopped)
            return JpegDecoded::Stopped;
        if (!all.ok)
            return JpegDecoded::Declined;
        setDensity(picture, all);
        return JpegDecoded::Done;
    }
    Rows top{picture.bits(), picture.bytesPerLine(), height, picture.width(), 0, height / 2, stop};
    Rows bottom{
        picture.bits(), picture.bytesPerLine(), height, picture.width(), height / 2, height, stop};
    std::thread other;
    try {
        other = std::thread(decodeRows, &bytes, &bottom);
    } catch (const std::system_error&) {
        // No thread to be had: one decoder does it all.
        return DecodeJpeg(bytes, picture, false, stopRequested);
    }
    decodeRows(&bytes, &top);
    other.join();
    if (top.stopped || bottom.stopped)
        return JpegDecoded::Stopped;
    if (!top.ok || !bottom.ok)
        return JpegDecoded::Declined;
    setDensity(picture, top);
    return JpegDecoded::Done;
}

bool DecodeJpegInHalves(const QByteArray& bytes, QImage& picture) {
    return DecodeJpeg(bytes, picture, true) == JpegDecoded::Done;
}

} // namespace platform
