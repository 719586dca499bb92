#include "platform/picture/Picture.h"

#include "platform/drive/Drive.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QSaveFile>

namespace platform {

PictureResult LoadPicture(const QByteArray& bytes) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    PictureResult result;
    result.picture = reader.read();
    if (result.picture.isNull())
        result.error = reader.errorString();
    return result;
}

bool SavePicture(const QImage& picture, const QString& path, QString* error) {
    QSaveFile file(nativePath(path));
    const bool ok = file.open(QIODevice::WriteOnly) &&
                    picture.convertToFormat(QImage::Format_RGB888).save(&file, "BMP") &&
                    file.commit();
    if (!ok && error != nullptr)
        *error = file.errorString();
    return ok;
}

} // namespace platform
