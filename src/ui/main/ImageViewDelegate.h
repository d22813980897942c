#pragma once
// Draws the image views' items and group headers. In the thumbnail and list looks a group
// header is as wide as the view, so the flow puts it on a line of its own with its items below.
#include <QSize>
#include <QStyledItemDelegate>

class QListView;

class TImageViewDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    // itemSize: the cell of one item (the view's look decides it).
    TImageViewDelegate(QListView *view, QSize itemSize);
    void SetItemSize(QSize size) { m_itemSize = size; }

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;

private:
    QListView *m_view;
    QSize m_itemSize;
};

// Sets up a list view of a flat image model in the thumbnail look: items in rows that wrap,
// each group header on its own line.
void SetupThumbnailView(QListView *view, QSize itemSize, QSize iconSize);
