#include "StatusPanel.h"

#include <QPainter>
#include <QStyle>

#include <algorithm>

TStatusPanel::TStatusPanel(QWidget *parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

void TStatusPanel::setText(const QString &text) { SetText(text, text); }

void TStatusPanel::SetText(const QString &text, const QString &details) {
    QLabel::setText(text);
    setToolTip(details);
}

QString TStatusPanel::ShownText() const {
    const int room = std::max(contentsRect().width() - 2 * std::max(indent(), 0) - 2 * margin(), 0);
    // Only a text's first line: a message never stretches the bar's height.
    const QString line = text().section(QLatin1Char('\n'), 0, 0);
    const QFontMetrics metrics = fontMetrics();
    if (metrics.horizontalAdvance(line) <= room)
        return line;
    // The longest words give way first, each from its middle (a path keeps its start and its
    // file's name): the sentence around them, which gives the reason, stays whole.
    QStringList words = line.split(QLatin1Char(' '));
    const int least = metrics.horizontalAdvance(QStringLiteral("ab") + QChar(0x2026) + QStringLiteral("ab"));
    for (;;) {
        const int over = metrics.horizontalAdvance(words.join(QLatin1Char(' '))) - room;
        if (over <= 0)
            return words.join(QLatin1Char(' '));
        qsizetype longest = -1;
        int widest = least;
        for (qsizetype i = 0; i < words.size(); ++i)
            if (const int width = metrics.horizontalAdvance(words[i]); width > widest) {
                widest = width;
                longest = i;
            }
        if (longest < 0)
            break;
        words[longest] = metrics.elidedText(words[longest], Qt::ElideMiddle, std::max(widest - over, least));
    }
    return metrics.elidedText(words.join(QLatin1Char(' ')), Qt::ElideMiddle, room);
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
