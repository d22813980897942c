#include "StatusPanel.h"

#include <QPainter>
#include <QStyle>

#include <algorithm>

TStatusPanel::TStatusPanel(QWidget *parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

void TStatusPanel::setText(const QString &text) {
    QLabel::setText(text);
    setToolTip(text);
}

QString TStatusPanel::ShownText() const {
    const int room = contentsRect().width() - 2 * std::max(indent(), 0) - 2 * margin();
    // Only a text's first line: a message never stretches the bar's height.
    const QString line = text().section(QLatin1Char('\n'), 0, 0);
    return fontMetrics().elidedText(line, Qt::ElideMiddle, std::max(room, 0));
}

QSize TStatusPanel::sizeHint() const { return minimumSizeHint(); }

QSize TStatusPanel::minimumSizeHint() const {
    // The height of one line of text, whatever the text holds.
    const int line = fontMetrics().height() + 2 * frameWidth() + 2 * margin();
    return {minimumWidth(), line};
}

void TStatusPanel::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    drawFrame(&painter);
    const QRect area = contentsRect().adjusted(margin() + std::max(indent(), 0), margin(),
                                               -margin() - std::max(indent(), 0), -margin());
    style()->drawItemText(&painter, area, int(alignment()), palette(), isEnabled(), ShownText(), foregroundRole());
}
