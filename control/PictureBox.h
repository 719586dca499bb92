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
    // Holds the picture of a file (a resource), read the first time the picture is needed; a
    // picture that is only ever saved elsewhere costs nothing until then.
    void setPictureFile(const QString& path);
    const QImage& picture() const;
    // Forgets the pixels of a picture held as a file; they are read again when next needed.
    void releaseFilePicture();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Fit m_fit;
    mutable QImage m_picture;
    mutable QString m_pictureFile;
    // The stretched picture at the element's current size, so that repaints of a large picture
    // do not scale it again.
    QPixmap m_stretched;
};
