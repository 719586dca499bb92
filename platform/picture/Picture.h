#pragma once
// Pictures: decoded from their bytes (the format is sniffed from the content) and saved as Windows
// bitmaps.

#include <QByteArray>
#include <QImage>
#include <QString>

namespace platform {

struct PictureResult {
    QImage picture;
    QString error; // the platform's description of the failure; empty on success
    bool ok() const { return error.isEmpty(); }
};

// Decodes `bytes` into a picture. A corrupt, unknown or oversized picture fails with a description.
PictureResult LoadPicture(const QByteArray& bytes);

// Writes `picture` as a 24-bit Windows bitmap to `path` (DOS or native form), through a temporary
// sibling that is renamed over the target. Returns false and sets `error` on failure.
bool SavePicture(const QImage& picture, const QString& path, QString* error = nullptr);

} // namespace platform
