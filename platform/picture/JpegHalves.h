#pragma once
// Large JPEG photographs decoded by two threads at once, each taking half of the rows. On the
// machines this runs on, decoding is most of the time from a downloaded 4K photograph to the
// screen, and a second core is usually idle meanwhile.

#include <QByteArray>
#include <QImage>

namespace platform {

// The pixels of the JPEG in `bytes` written into `picture` (32-bit, exactly the JPEG's size), the
// same values as one decoder would give. Only plain colour JPEGs are taken (three components that
// the library turns into RGB); for anything else, or any error on the way, false is returned and
// the caller decodes the usual way. `picture`'s resolution is set from the JPEG's density.
bool DecodeJpegInHalves(const QByteArray& bytes, QImage& picture);

} // namespace platform
