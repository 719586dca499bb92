#pragma once
// A photograph-like picture for the benchmarks that show one.

#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QRadialGradient>
#include <QRandomGenerator>

#include <algorithm>

namespace e2ebench {

// Gradients, soft shapes and per-pixel noise: compresses like a photograph, not like a flat
// test card. The same seed gives the same picture.
inline QImage photoLikePicture(QSize size = QSize(3840, 2160), quint32 seed = 1) {
    QImage picture(size, QImage::Format_RGB32);
    QPainter painter(&picture);
    QLinearGradient sky(0, 0, 0, size.height());
    sky.setColorAt(0, QColor(40, 90, 160));
    sky.setColorAt(0.55, QColor(210, 180, 140));
    sky.setColorAt(1, QColor(30, 60, 30));
    painter.fillRect(picture.rect(), sky);
    QRandomGenerator random(seed);
    painter.setPen(Qt::NoPen);
    for (int i = 0; i < 60; ++i) {
        const QPointF centre(random.bounded(size.width()), random.bounded(size.height()));
        const double radius = 50 + random.bounded(400);
        QRadialGradient blob(centre, radius);
        blob.setColorAt(0, QColor::fromHsv(random.bounded(360), 120 + random.bounded(120),
                                           100 + random.bounded(150), 160));
        blob.setColorAt(1, QColor(0, 0, 0, 0));
        painter.setBrush(blob);
        painter.drawEllipse(centre, radius, radius);
    }
    painter.end();
    for (int y = 0; y < size.height(); ++y) {
        QRgb* line = reinterpret_cast<QRgb*>(picture.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            const int noise = int(random.bounded(33)) - 16;
            line[x] = qRgb(std::clamp(qRed(line[x]) + noise, 0, 255),
                           std::clamp(qGreen(line[x]) + noise, 0, 255),
                           std::clamp(qBlue(line[x]) + noise, 0, 255));
        }
    }
    return picture;
}

} // namespace e2ebench
