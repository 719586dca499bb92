#pragma once
// A picture element of the control's face: holds one picture and, when shown, paints it either at
// its natural size or stretched to the element's own size. A stretched element keeps a picture
// larger than itself reduced to its size.

#include <QImage>
#include <QPixmap>
#include <QWidget>

class PictureBox : public QWidget {
    Q_OBJECT
public:
    enum class Fit { Natural, Stretch };

    explicit PictureBox(Fit fit, QWidget* parent = nullptr);

    void setPicture(const QImage& picture);
    const QImage& picture() const { return m_picture; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Fit m_fit;
    QImage m_picture;
    // The stretched picture at the element's current size, so that repaints of a large picture
    // do not scale it again.
    QPixmap m_stretched;
};
