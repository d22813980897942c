#pragma once
// Draws the image views' items and group headers. In the thumbnail and list looks a group
// header is as wide as the view, so the flow puts it on a line of its own with its items below.
// The report look (a table over the same rows) paints each agency column in the colour of the
// image's state there. User-interface thread only.
#include "ImageGridView.h"

#include <QColor>
#include <QSize>
#include <QStyledItemDelegate>
#include <functional>
#include <optional>

class QAbstractItemView;
class QTableView;
class TImageData;

// The fill of a report cell by the STATE_ID of the image's state at the column's agency:
// 1 the window background, 2 to 8 gray, olive, black, red, green, purple, aqua, any other white.
QColor StateColour(int stateId, const QPalette &palette);

// How an image's file name is written in the views that colour their items: button text, a
// RAW file bold in maroon, a PNM file in olive.
struct TItemTextStyle {
    QColor Colour;
    bool Bold = false;
};
TItemTextStyle ItemTextStyle(const QString &fileName, const QPalette &palette);

// The image record of a view row, borrowed for the moment of a paint (null for a group header
// or an item without data).
const TImageData *PaintedImageData(const QModelIndex &index);

class TImageViewDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    // itemSize: the cell of one item (the view's look decides it); invalid: the style's size.
    TImageViewDelegate(QAbstractItemView *view, QSize itemSize);
    void SetItemSize(QSize size) { m_itemSize = size; }
    QSize ItemSize() const { return m_itemSize; }
    // The list look shows each item's own small picture (the thumbnail when it has none).
    void SetSmallPictures(bool small) { m_smallPictures = small; }
    // Items are written in their file kind's colour (ItemTextStyle).
    void SetItemTextColours(bool on) { m_textColours = on; }

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;

protected:
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override;

private:
    QAbstractItemView *m_view;
    QSize m_itemSize;
    bool m_smallPictures = false;
    bool m_textColours = false;
};

// The report look: column 0 the file name, every further column one agency (the column's
// header TagRole is its STOCK_ID). A cell shows the name of the image's state at that agency on
// the state's colour; an image without a state row there gets an empty, unfilled cell.
class TReportViewDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using TStateName = std::function<QString(int stateId)>;
    TReportViewDelegate(QTableView *view, TStateName stateName);

    // What a cell of an agency column says (empty without a state row there).
    QString CellText(const QModelIndex &index) const;

protected:
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override;

private:
    std::optional<int> stateAt(const QModelIndex &index) const; // the STATE_ID of the cell
    TStateName m_stateName;
};

// Sets up a view of a flat image model in the thumbnail look: items in rows that wrap, each
// group header on its own line.
void SetupThumbnailView(TImageGridView *view, QSize itemSize, QSize iconSize);
