#pragma once
// A panel of the status bar: its text, however long, never asks the window for room. A text
// wider than the panel is shown with the middle of its longest words left out (a path, a long
// keyword: "Cannot write /photos/…/a.jpg: the file is read-only" keeps the file's name and the
// reason), and the tooltip holds the whole text, or the details given with it.
#include <QLabel>

class TStatusPanel : public QLabel {
    Q_OBJECT
public:
    explicit TStatusPanel(QWidget *parent = nullptr);
    // Hides QLabel::setText: the tooltip follows the text. Every writer of a panel holds a
    // TStatusPanel.
    void setText(const QString &text);
    // The text, with details for the tooltip (each file refused, say).
    void SetText(const QString &text, const QString &details);
    // What the panel shows of its text at its present width.
    QString ShownText() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
};
