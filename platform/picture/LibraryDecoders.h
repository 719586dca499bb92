#pragma once
// The picture formats that Qt's image plug-ins on Debian 12 do not read, decoded by their own
// libraries: AVIF (libavif), HEIC/HEIF (libheif) and JPEG XL (libjxl); and still WebP (libwebp).
// Each decoder keeps the picture service's bound, stops between its tiles or input chunks once
// asked, and turns and mirrors the picture as the file says.

#include "platform/picture/Picture.h"

#include <QByteArray>
#include <QByteArrayList>

#include <functional>

namespace platform {

enum class LibraryFormat { None, Avif, Heif, Jxl };

// The format of `bytes` by its signature (AVIF and HEIF by the brands of their file-type box).
LibraryFormat SniffLibraryFormat(const QByteArray& bytes);

// The media types of the formats above, for what the downloads ask for.
QByteArrayList LibraryMimeTypes();

PictureResult DecodeAvif(const QByteArray& bytes, const std::function<bool()>& stopRequested);
PictureResult DecodeHeif(const QByteArray& bytes, const std::function<bool()>& stopRequested);
PictureResult DecodeJxl(const QByteArray& bytes, const std::function<bool()>& stopRequested);

// A WebP of one frame, which libwebp decodes faster than Qt's plug-in does; an animated one is
// left to the plug-in.
bool IsStillWebp(const QByteArray& bytes);
PictureResult DecodeWebp(const QByteArray& bytes, const std::function<bool()>& stopRequested);

} // namespace platform
