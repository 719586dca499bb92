/*
 * Composes the monitors' pictures into one black-backed image covering the union of their
 * geometries. Each distinct source file is loaded only once and cached, then fill-cropped to its
 * monitor's size and painted at that monitor's offset. The result is saved as BMP beside the first
 * part's file. A failed load, crop, allocation or save gives an empty string.
 */
#include "platform/wallpaper/ComposedLayout.h"

#include "platform/picture/Picture.h"
#include "platform/wallpaper/X11Picture.h"

#include <QFileInfo>
#include <QHash>
#include <QPainter>

namespace platform {

QString composeLayout(const QList<WallpaperBackend::MonitorPart>& parts) {
    QRect layout;
    for (const WallpaperBackend::MonitorPart& part : parts)
        layout |= part.monitor.geometry;
    if (parts.isEmpty() || layout.isEmpty() || layout.width() > 32768 || layout.height() > 32768)
        return {};
    QImage composed = AllocatePicture(layout.size(), QImage::Format_RGB32);
    if (composed.isNull())
        return {};
    composed.fill(Qt::black);
    QHash<QString, x11picture::SourcePicture> pictures;
    for (const WallpaperBackend::MonitorPart& part : parts) {
        if (!pictures.contains(part.nativePath)) {
            x11picture::SourcePicture picture = x11picture::loadPicture(part.nativePath);
            if (picture.isNull())
                return {};
            pictures.insert(part.nativePath, picture);
        }
        // Moves the monitor into the image's coordinates. With the layout starting at (-1920, 0),
        // a monitor at (-1920, 0) is drawn at (0, 0).
        const QRect where = part.monitor.geometry.translated(-layout.topLeft());
        const QImage fitted = x11picture::fillCrop(pictures[part.nativePath], where.size());
        if (fitted.isNull())
            return {};
        QPainter painter(&composed);
        painter.drawImage(where.topLeft(), fitted);
    }
    // For example, "/dir/pic.png" gives "/dir/layout-of-pic.bmp".
    const QString target =
        QFileInfo(parts.first().nativePath).path() + QStringLiteral("/layout-of-") +
        QFileInfo(parts.first().nativePath).completeBaseName() + QStringLiteral(".bmp");
    return SavePicture(composed, target) ? target : QString();
}

} // namespace platform
