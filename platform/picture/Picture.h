#pragma once
// Pictures: decoded from their bytes (the format is sniffed from the content) and saved as Windows
// bitmaps.

#include <QByteArray>
#include <QByteArrayList>
#include <QImage>
#include <QString>

#include <functional>

namespace platform {

struct PictureResult {
    QImage picture;
    QString error; // the platform's description of the failure; empty on success
    bool ok() const { return error.isEmpty(); }
};

// Decodes `bytes` into a picture. A corrupt, unknown or oversized picture fails with a description.
// `stopRequested`, when given, may be asked from other threads while the decode runs; once it
// answers true the decode ends early without a picture. (The JPEG decoder asks it between rows and
// scans, the JPEG XL and still WebP decoders between chunks of their input; AVIF and HEIF are
// decoded in a process of their own, which is killed at once; the other decoders ask only before
// and after their work.) A vector picture
// (SVG, SVGZ) is drawn to cover `vectorSize` in pixels, keeping its proportions; at its own size
// when that is empty. Nothing it refers to outside itself is read.
PictureResult LoadPicture(const QByteArray& bytes, const std::function<bool()>& stopRequested = {},
                          QSize vectorSize = {});

// The media types of every picture format that LoadPicture decodes here (asked at run time: the
// image plug-ins installed count), bitmaps and drawings alike.
QByteArrayList PictureMimeTypes();

// The size in pixels of the largest screen (its size times its scale factor): what a wallpaper is
// shown at. Empty without screens. To be asked on the thread that owns the screens.
QSize LargestScreenPixels();

// A picture of `size` and `format`, its pixels uninitialised; null when it cannot be had. A large
// one gets memory of its own, mapped in huge pages where the system offers them: touching it the
// first time then costs a few faults instead of one per 4 KiB page, which for a 4K picture takes
// longer than decoding it, and the memory goes back to the system as soon as the picture goes.
QImage AllocatePicture(QSize size, QImage::Format format);

// Writes `picture` as a 24-bit Windows bitmap to `path` (DOS or native form), through a temporary
// sibling that is renamed over the target. Returns false and sets `error` on failure.
bool SavePicture(const QImage& picture, const QString& path, QString* error = nullptr);

} // namespace platform
