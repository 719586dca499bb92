/*
 * Holds one picture, either as pixels or as a file path that picture() reads on demand. Every
 * setter drops the cached stretched pixmap, so the next paint rebuilds it.
 */
#include "control/PictureBox.h"

#include <QPainter>

PictureBox::PictureBox(Fit fit, QWidget* parent) : QWidget(parent), m_fit(fit) {}

void PictureBox::setPicture(const QImage& picture) {
    m_pictureFile.clear();
    // A stretched element never shows more pixels than its own size: a larger picture (a 4K
    // photograph in a preview) is kept reduced, so its full-size copy can go.
    const QSize shown = size() * devicePixelRatio();
    // An element of empty size, not yet laid out, keeps the picture at full size.
    if (m_fit == Fit::Stretch && !shown.isEmpty() &&
        (picture.width() > shown.width() || picture.height() > shown.height()))
        m_picture = picture.scaled(shown, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    else
        m_picture = picture;
    m_stretched = QPixmap();
    update();
}

void PictureBox::setPictureFile(const QString& path) {
    m_picture = QImage();
    m_pictureFile = path;
    m_stretched = QPixmap();
    update();
}

const QImage& PictureBox::picture() const {
    // A file that fails to read stays null and is read again on the next call.
    if (m_picture.isNull() && !m_pictureFile.isEmpty())
        m_picture = QImage(m_pictureFile);
    return m_picture;
}

void PictureBox::releaseFilePicture() {
    if (m_pictureFile.isEmpty())
        return;
    m_picture = QImage();
    m_stretched = QPixmap();
}

void PictureBox::paintEvent(QPaintEvent*) {
    if (picture().isNull())
        return;
    QPainter painter(this);
    if (m_fit == Fit::Stretch) {
        // Rebuilt only when the size changed, from m_picture, which the picture() call above has
        // already loaded.
        if (m_stretched.size() != size())
            m_stretched = QPixmap::fromImage(
                m_picture.scaled(size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
        painter.drawPixmap(0, 0, m_stretched);
    } else {
        painter.drawImage(0, 0, m_picture);
    }
}
