#pragma once
// JPEG photographs decoded by the JPEG library directly: a large one that is coded in a single
// scan by two threads at once, each taking half of the rows (on the machines this runs on,
// decoding is most of the time from a downloaded 4K photograph to the screen, and a second core
// is usually idle meanwhile); one coded in several scans by one thread, as each decoder of it
// keeps the whole picture's coefficients. Either can be stopped from another thread.

#include <QByteArray>
#include <QImage>

#include <functional>

namespace platform {

// The most scans a JPEG may have. Encoders write about ten (the usual progression) and, searching
// for the smallest file, a few dozen; a scan for every coefficient of each of three colour planes
// would be 192, which no encoder writes. Each scan costs a pass over the whole picture however few
// bytes it has, so a file of many tiny scans would otherwise take minutes.
inline constexpr int kJpegMaxScans = 256;

// What the markers of a JPEG say, read without decoding anything.
struct JpegOutline {
    bool complete = false;  // its last scan ends with the end marker
    qsizetype end = 0;      // one past that end marker: what follows is not the picture's
    int scans = 0;          // scans up to the end marker; one past the limit asked for at most
    bool multiScan = false; // progressive, or its colour planes in scans of their own
    int width = 0;          // as its frame header says
    int height = 0;
    qint64 coefficientBytes = 0; // the whole-picture buffers a decoder of a multi-scan one keeps
};

// The outline of the JPEG in `bytes`; counting stops one scan past `maxScans`.
JpegOutline OutlineJpeg(const QByteArray& bytes, int maxScans);

enum class JpegDecoded {
    Done,     // every pixel written
    Declined, // not taken, or an error on the way: the usual decoder decides
    Stopped,  // `stopRequested` answered true
};

// The pixels of the JPEG in `bytes` written into `picture` (32-bit, exactly the JPEG's size), the
// same values as the usual decoder would give. Only plain colour JPEGs are taken (three components
// that the library turns into RGB). A single-scan one of many rows is decoded by two threads when
// `twoThreads` is set. `stopRequested`, when given, is asked between rows and scans from the
// decoding threads. `picture`'s resolution is set from the JPEG's density.
JpegDecoded DecodeJpeg(const QByteArray& bytes, QImage& picture, bool twoThreads,
                       const std::function<bool()>& stopRequested = {});

// DecodeJpeg with two threads where the JPEG allows it, never stopped: true when done.
bool DecodeJpegInHalves(const QByteArray& bytes, QImage& picture);

} // namespace platform
