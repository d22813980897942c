#include "ImageViewDelegate.h"

#include "uImageView.h"

#include <QApplication>
#include <QListView>
#include <QPainter>

namespace {
constexpr int HeaderHeight = 24;
bool isGroup(const QModelIndex &index) { return index.data(TImageViewModel::IsGroupRole).toBool(); }
} // namespace

TImageViewDelegate::TImageViewDelegate(QListView *view, QSize itemSize)
    : QStyledItemDelegate(view), m_view(view), m_itemSize(itemSize) {}

QSize TImageViewDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const {
    if (!isGroup(index))
        return m_itemSize.isValid() ? m_itemSize : QStyledItemDelegate::sizeHint(option, index);
    // The whole width of the view (less the flow's spacing), so nothing else fits on its line.
    const int width = m_view->viewport()->width() - 2 * m_view->spacing() - 1;
    return {std::max(width, m_itemSize.width()), HeaderHeight};
}

void TImageViewDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                               const QModelIndex &index) const {
    if (!isGroup(index)) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    painter->save();
    QFont font = option.font;
    font.setBold(true);
    painter->setFont(font);
    painter->setPen(option.palette.color(QPalette::WindowText));
    const QRect text = option.rect.adjusted(6, 0, -6, -4);
    painter->drawText(text, Qt::AlignLeft | Qt::AlignVCenter, index.data().toString());
    painter->setPen(option.palette.color(QPalette::Mid));
    painter->drawLine(option.rect.left() + 4, option.rect.bottom() - 2, option.rect.right() - 4,
                      option.rect.bottom() - 2);
    painter->restore();
}

void SetupThumbnailView(QListView *view, QSize itemSize, QSize iconSize) {
    view->setViewMode(QListView::IconMode);
    view->setFlow(QListView::LeftToRight);
    view->setWrapping(true);
    view->setResizeMode(QListView::Adjust);
    view->setMovement(QListView::Static);
    view->setIconSize(iconSize);
    // No grid and no uniform sizes: the header rows are wider than an item.
    view->setGridSize(QSize());
    view->setUniformItemSizes(false);
    view->setSpacing(2);
    view->setItemDelegate(new TImageViewDelegate(view, itemSize));
}
