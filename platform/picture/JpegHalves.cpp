#include "platform/picture/JpegHalves.h"

#include <csetjmp>
#include <cstdio>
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

struct Rows {
    uchar* first;        // the picture's top row
    qsizetype stride;    // bytes from one row to the next
    int height;          // the picture's rows
    int width;           // the picture's columns
    int start;           // first row this thread writes
    int end;             // one past the last
    bool ok = false;     // all rows written
    int densityUnit = 0; // as the JFIF header says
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
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = errorExit;
    error.manager.emit_message = emitMessage;
    error.manager.output_message = outputMessage;
    if (setjmp(error.jump) != 0) {
        jpeg_destroy_decompress(&info);
        rows->ok = false;
        return;
    }
    jpeg_create_decompress(&info);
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

} // namespace

bool DecodeJpegInHalves(const QByteArray& bytes, QImage& picture) {
    if (picture.isNull() || picture.depth() != 32)
        return false;
    const int height = picture.height();
    Rows top{picture.bits(), picture.bytesPerLine(), height, picture.width(), 0, height / 2};
    Rows bottom{picture.bits(), picture.bytesPerLine(), height, picture.width(), height / 2,
                height};
    std::thread other;
    try {
        other = std::thread(decodeRows, &bytes, &bottom);
    } catch (const std::system_error&) {
        return false; // no thread to be had: the usual decoder does it alone
    }
    decodeRows(&bytes, &top);
    other.join();
    if (!top.ok || !bottom.ok)
        return false;
    if (top.densityUnit == 1) { // dots an inch
        picture.setDotsPerMeterX(int(100. * top.xDensity / 2.54));
        picture.setDotsPerMeterY(int(100. * top.yDensity / 2.54));
    } else if (top.densityUnit == 2) { // dots a centimetre
        picture.setDotsPerMeterX(int(100. * top.xDensity));
        picture.setDotsPerMeterY(int(100. * top.yDensity));
    }
    return true;
}

} // namespace platform
