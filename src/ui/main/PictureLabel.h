#pragma once
// The preview picture of the Browser page: a picture larger than the control is fitted into it
// with its aspect kept, and fitted again when the control is resized; a picture that is both
// narrower and lower than the control is shown at its own size.
#include <QImage>
#include <QLabel>

class TPictureLabel : public QLabel {
    Q_OBJECT
public:
    explicit TPictureLabel(QWidget *parent = nullptr);
    void SetPicture(const QImage &picture);
    void ClearPicture();
    const QImage &Picture() const { return m_picture; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void fit();
    QImage m_picture;
};
