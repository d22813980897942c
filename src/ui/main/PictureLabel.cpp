/*
 * Keeps the full picture as a QImage and builds the shown pixmap from it on every set and resize,
 * so each scaling starts from the full image, not from an earlier scaled copy.
 */
#include "PictureLabel.h"

#include <QPixmap>
#include <QResizeEvent>

TPictureLabel::TPictureLabel(QWidget *parent) : QLabel(parent) {
    setAlignment(Qt::AlignCenter);
    setMinimumSize(1, 1);
    // The picture never asks for room: the page's layout decides the control's size.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
}

void TPictureLabel::SetPicture(const QImage &picture) {
    m_picture = picture;
    fit();
}

void TPictureLabel::ClearPicture() {
    m_picture = QImage();
    clear();
}

void TPictureLabel::resizeEvent(QResizeEvent *event) {
    QLabel::resizeEvent(event);
    if (!m_picture.isNull())
        fit();
}

void TPictureLabel::fit() {
    if (m_picture.isNull()) {
        clear();
        return;
    }
    const QSize room = contentsRect().size();
    // Both sides must be strictly smaller. A 640x480 picture in a 640x600 room goes through
    // scaling and comes out at 640x480.
    if (m_picture.width() < room.width() && m_picture.height() < room.height())
        setPixmap(QPixmap::fromImage(m_picture));
    else
        setPixmap(QPixmap::fromImage(m_picture.scaled(room, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
}
