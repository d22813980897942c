#pragma once
// The thumbnail and list looks of the image views, and the film strip: the rows of a flat image
// model (TFlatImageViewProxy) in cells of one size, on lines that wrap at the view's width (or on
// one line), each group header row on a line of its own across the view.
//
// Where a row lies follows from the cell size, the width and the header rows alone, so the rows a
// listing appends cost the view those rows, however many it holds already, and a resize or a new
// look costs the number of groups. The cell and header sizes are the delegate's (its size hint of
// an item and of a header row). User-interface thread only.
#include <QAbstractItemView>
#include <QPersistentModelIndex>
#include <vector>

class TImageGridView : public QAbstractItemView {
    Q_OBJECT
public:
    explicit TImageGridView(QWidget *parent = nullptr);

    // Lines that wrap at the view's width (the default), or everything on one line.
    void SetWrapping(bool wrap);
    bool Wrapping() const { return m_wrapping; }
    // The empty space around each cell.
    void SetSpacing(int spacing);
    int Spacing() const { return m_spacing; }
    // The picture above its caption (thumbnails, the default) or at its left (list).
    void SetPictureAbove(bool above);
    bool PictureAbove() const { return m_pictureAbove; }

    QRect visualRect(const QModelIndex &index) const override;
    void scrollTo(const QModelIndex &index, ScrollHint hint = EnsureVisible) override;
    QModelIndex indexAt(const QPoint &point) const override;
    void setModel(QAbstractItemModel *model) override;
    void doItemsLayout() override;
    void reset() override;

protected:
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
    int horizontalOffset() const override;
    int verticalOffset() const override;
    bool isIndexHidden(const QModelIndex &) const override { return false; }
    void setSelection(const QRect &rect, QItemSelectionModel::SelectionFlags command) override;
    QRegion visualRegionForSelection(const QItemSelection &selection) const override;
    void initViewItemOption(QStyleOptionViewItem *option) const override;
    void updateGeometries() override;
    void rowsInserted(const QModelIndex &parent, int start, int end) override;

    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool viewportEvent(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    // A header row, or a run of item rows between two headers.
    struct TBlock {
        int First = 0;
        int Count = 0;
        bool Header = false;
        int Top = 0;    // in the contents
        int Height = 0; // its lines, each with the spacing below it
    };

    void rowsRemoved(const QModelIndex &parent, int start, int end);
    bool isHeaderRow(int row) const;
    // The header rows read afresh from the model (a reset, a new model).
    void readHeaders();
    // The blocks and the contents' size from the header rows, the cell size and the width.
    void layoutBlocks();
    void measureCells();
    int perLine() const { return m_per; } // as the blocks were laid out
    int cellsAcross() const;              // as the width allows now
    int blockOf(int row) const;        // the block holding a row, or -1
    int blockAtY(int y) const;         // the block at a height of the contents, or -1
    QRect rowRect(int row) const;      // in the contents
    // The rows whose cells meet a rectangle of the contents, in order.
    std::vector<int> rowsIn(const QRect &area) const;
    // The item row at a line and column of a block, clamped to the block's last item.
    int itemAt(const TBlock &block, int line, int column) const;
    int nextItem(int row, int step) const; // the next item row that way, or -1
    int linesPerPage() const;
    QModelIndex rowIndex(int row) const;

    std::vector<int> m_headers; // the header rows, ascending
    std::vector<TBlock> m_blocks;
    int m_rows = 0;
    int m_per = 1;
    QSize m_cell;       // an item's cell; invalid until measured
    int m_headerHeight = 0;
    QSize m_contents;
    bool m_wrapping = true;
    bool m_pictureAbove = true;
    int m_spacing = 0;
    QPersistentModelIndex m_hover;
    QPoint m_pressed;   // in the contents, where a band selection started
    QRect m_band;       // in the contents; null while no band is drawn
};
