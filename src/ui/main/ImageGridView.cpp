/*
 * Lays out a model's rows (column 0 under the root index) as equal cells, either one horizontal
 * strip or lines wrapped to the viewport width, with rows flagged by TImageViewModel::IsGroupRole
 * drawn as headers that span the width. readHeaders keeps a sorted list of header rows, and
 * layoutBlocks turns it into vertical blocks (runs of items and single headers, each with its top
 * and height). rowRect, rowsIn and blockOf then find positions by arithmetic and binary search
 * instead of walking every row. Positions are kept in content coordinates; visualRect, indexAt,
 * painting and selection translate them by the scroll bars' values. The cell size and header
 * height are measured once from the delegate and cleared by doItemsLayout; insertions and removals
 * only shift the header list and lay the blocks out again.
 */
#include "ImageGridView.h"

#include "uImageView.h"

#include <QAbstractItemDelegate>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QRubberBand>
#include <QScrollBar>
#include <QStyleOptionRubberBand>
#include <algorithm>
#include <climits>

TImageGridView::TImageGridView(QWidget *parent) : QAbstractItemView(parent) {
    // Per-pixel scrolling matches updateGeometries, whose ranges and steps are in pixels.
    setVerticalScrollMode(ScrollPerPixel);
    setHorizontalScrollMode(ScrollPerPixel);
    // Gives the viewport the hover events that viewportEvent turns into m_hover.
    viewport()->setAttribute(Qt::WA_Hover);
}

// Each setter lays out again only on a real change; doItemsLayout also re-measures the cell from
// the delegate.
void TImageGridView::SetWrapping(bool wrap) {
    if (wrap == m_wrapping)
        return;
    m_wrapping = wrap;
    doItemsLayout();
}

void TImageGridView::SetSpacing(int spacing) {
    // A negative spacing is taken as 0.
    spacing = std::max(0, spacing);
    if (spacing == m_spacing)
        return;
    m_spacing = spacing;
    doItemsLayout();
}

// The position changes the options initViewItemOption gives the delegate, and so the cell size it
// reports.
void TImageGridView::SetPictureAbove(bool above) {
    if (above == m_pictureAbove)
        return;
    m_pictureAbove = above;
    doItemsLayout();
}

// ---- The model's rows ------------------------------------------------------------------------

void TImageGridView::setModel(QAbstractItemModel *model) {
    // Drops the connections made below, so a replaced model no longer drives this view.
    if (QAbstractItemModel *old = this->model())
        disconnect(old, &QAbstractItemModel::rowsRemoved, this, nullptr),
            disconnect(old, &QAbstractItemModel::layoutChanged, this, nullptr);
    QAbstractItemView::setModel(model);
    if (model) {
        // After the base's own handling: the rows are gone from the model by then.
        connect(model, &QAbstractItemModel::rowsRemoved, this, &TImageGridView::rowsRemoved);
        // The rows may be reordered, so the header rows are read again from scratch.
        connect(model, &QAbstractItemModel::layoutChanged, this, [this] { reset(); });
    }
}

QModelIndex TImageGridView::rowIndex(int row) const {
    // Bounds are checked against m_rows, the count cached at the last read, and not against the
    // model.
    return model() && row >= 0 && row < m_rows ? model()->index(row, 0, rootIndex()) : QModelIndex();
}

// Needs m_headers ascending: readHeaders pushes in row order, and rowsInserted and rowsRemoved
// keep the order.
bool TImageGridView::isHeaderRow(int row) const { return std::binary_search(m_headers.begin(), m_headers.end(), row); }

void TImageGridView::readHeaders() {
    m_headers.clear();
    // Asks every row for IsGroupRole, so the cost grows with the row count; this is done on reset
    // only.
    m_rows = model() ? model()->rowCount(rootIndex()) : 0;
    for (int r = 0; r < m_rows; ++r)
        if (rowIndex(r).data(TImageViewModel::IsGroupRole).toBool())
            m_headers.push_back(r);
}

void TImageGridView::reset() {
    QAbstractItemView::reset();
    // The hover and the band may refer to rows that are gone. The measured cell is kept, since
    // doItemsLayout is not called.
    m_hover = QPersistentModelIndex();
    m_band = QRect();
    readHeaders();
    layoutBlocks();
    updateGeometries();
    viewport()->update();
}

void TImageGridView::rowsInserted(const QModelIndex &parent, int start, int end) {
    if (parent == rootIndex() && model()) {
        const int count = end - start + 1;
        // Shifts the headers at or after the insertion point; for example, headers {3, 10} with
        // rows 5..6 inserted become {3, 12}.
        for (int &h : m_headers)
            if (h >= start)
                h += count;
        m_rows = model()->rowCount(rootIndex());
        std::vector<int> inserted;
        for (int r = start; r <= end; ++r)
            if (rowIndex(r).data(TImageViewModel::IsGroupRole).toBool())
                inserted.push_back(r);
        // Every shifted header now lies after end, so the new headers go in before them and the
        // list stays sorted.
        m_headers.insert(std::lower_bound(m_headers.begin(), m_headers.end(), start), inserted.begin(), inserted.end());
        layoutBlocks();
        updateGeometries();
        // Rows appended below what shows change nothing on screen but the scroll bar.
        const QRect at = rowRect(start);
        if (m_wrapping ? at.top() <= verticalOffset() + viewport()->height()
                       : at.left() <= horizontalOffset() + viewport()->width())
            viewport()->update();
    }
    QAbstractItemView::rowsInserted(parent, start, end);
}

void TImageGridView::rowsRemoved(const QModelIndex &parent, int start, int end) {
    if (parent != rootIndex() || !model())
        return;
    const int count = end - start + 1;
    // Drops the headers in the removed range and moves later ones down; for example, {3, 8, 12}
    // with rows 5..8 removed become {3, 8}.
    std::erase_if(m_headers, [start, end](int h) { return h >= start && h <= end; });
    for (int &h : m_headers)
        if (h > end)
            h -= count;
    m_rows = model()->rowCount(rootIndex());
    layoutBlocks();
    updateGeometries();
    viewport()->update();
}

// ---- Layout ----------------------------------------------------------------------------------

void TImageGridView::measureCells() {
    QAbstractItemDelegate *delegate = itemDelegate();
    if (!delegate)
        return;
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    // Only what is still unmeasured is asked for. The cell comes from the first non-header row and
    // is at least 1×1; with no such row it stays invalid, and 1×1 is used elsewhere.
    if (!m_cell.isValid()) {
        const int item = nextItem(-1, 1);
        if (item >= 0)
            m_cell = delegate->sizeHint(option, rowIndex(item)).expandedTo(QSize(1, 1));
    }
    if (m_headerHeight <= 0 && !m_headers.empty())
        m_headerHeight = std::max(1, delegate->sizeHint(option, rowIndex(m_headers.front())).height());
}

int TImageGridView::cellsAcross() const {
    // Not wrapping, every item lies in one line.
    if (!m_wrapping)
        return INT_MAX;
    const int step = (m_cell.isValid() ? m_cell.width() : 1) + m_spacing;
    // For example, viewport 500, cell 100 and spacing 10 give (500 − 10) / 110 = 4 cells, ending
    // at 450. It is at least 1 even when the viewport is narrower than a cell.
    return std::max(1, (viewport()->width() - m_spacing) / step);
}

void TImageGridView::layoutBlocks() {
    // Measures only when there are rows and the cell, or a needed header height, is unknown.
    if (m_rows > 0 && (!m_cell.isValid() || (m_headerHeight <= 0 && !m_headers.empty())))
        measureCells();
    m_blocks.clear();
    m_per = cellsAcross();
    const QSize cell = m_cell.isValid() ? m_cell : QSize(1, 1);
    if (!m_wrapping) {
        // Computed in 64 bits and clamped, since many rows could overflow int; for example, 10
        // rows, cell 100 and spacing 10 give 10 + 10 × 110 = 1110.
        const qint64 width = m_spacing + qint64(m_rows) * (cell.width() + m_spacing);
        m_contents = QSize(int(std::min<qint64>(width, INT_MAX)), m_rows > 0 ? cell.height() + 2 * m_spacing : 0);
        return;
    }
    const int per = perLine();
    const int line = cell.height() + m_spacing;
    int y = m_spacing;
    int next = 0;
    auto items = [&](int first, int count) {
        if (count <= 0)
            return;
        // For example, 10 items at 4 per line take 3 lines, each a cell height plus spacing.
        const int lines = (count + per - 1) / per;
        m_blocks.push_back({first, count, false, y, lines * line});
        y += lines * line;
    };
    m_blocks.reserve(2 * m_headers.size() + 1);
    for (int h : m_headers) {
        // The run of items before each header; it is empty and left out when two headers are
        // adjacent or a header is row 0.
        items(next, h - next);
        m_blocks.push_back({h, 1, true, y, m_headerHeight + m_spacing});
        y += m_headerHeight + m_spacing;
        next = h + 1;
    }
    items(next, m_rows - next);
    // The width is at least the viewport's so that headers span it. The height is 0 when there are
    // no rows.
    m_contents = QSize(std::max(viewport()->width(), cell.width() + 2 * m_spacing), m_blocks.empty() ? 0 : y);
}

void TImageGridView::doItemsLayout() {
    // Clearing the measured sizes makes layoutBlocks ask the delegate again.
    m_cell = QSize();
    m_headerHeight = 0;
    layoutBlocks();
    QAbstractItemView::doItemsLayout(); // the scroll bars and a repaint
}

void TImageGridView::resizeEvent(QResizeEvent *event) {
    QAbstractItemView::resizeEvent(event);
    // The strip's size does not depend on the viewport width, so only wrapped layouts change here.
    if (m_wrapping) {
        // Headers span the width, so the blocks are laid out again even when the lines hold as
        // many cells as before.
        layoutBlocks();
        updateGeometries();
    }
}

int TImageGridView::blockOf(int row) const {
    // The block before the first one starting after row is the only one that can hold it; for
    // example, with blocks starting at 0 (3 rows), 3 (header) and 4 (6 rows), row 5 falls in the
    // third block.
    const auto after = std::upper_bound(m_blocks.begin(), m_blocks.end(), row,
                                        [](int r, const TBlock &b) { return r < b.First; });
    if (after == m_blocks.begin())
        return -1;
    const TBlock &b = *(after - 1);
    // Returns -1 when row lies past that block's end, which covers rows beyond the laid-out ones.
    return row < b.First + b.Count ? int(after - m_blocks.begin()) - 1 : -1;
}

int TImageGridView::blockAtY(int y) const {
    const auto after = std::upper_bound(m_blocks.begin(), m_blocks.end(), y,
                                        [](int v, const TBlock &b) { return v < b.Top; });
    if (after == m_blocks.begin())
        return m_blocks.empty() ? -1 : 0;
    return int(after - m_blocks.begin()) - 1;
}

QRect TImageGridView::rowRect(int row) const {
    if (row < 0 || row >= m_rows)
        return {};
    const QSize cell = m_cell.isValid() ? m_cell : QSize(1, 1);
    // A strip cell sits at spacing + row × (width + spacing), one spacing below the top.
    if (!m_wrapping)
        return QRect(m_spacing + row * (cell.width() + m_spacing), m_spacing, cell.width(), cell.height());
    const int b = blockOf(row);
    if (b < 0)
        return {};
    const TBlock &block = m_blocks[size_t(b)];
    if (block.Header)
        return QRect(m_spacing, block.Top, std::max(m_contents.width() - 2 * m_spacing, cell.width()), m_headerHeight);
    const int per = perLine();
    const int k = row - block.First;
    return QRect(m_spacing + (k % per) * (cell.width() + m_spacing), block.Top + (k / per) * (cell.height() + m_spacing),
                 cell.width(), cell.height());
}

int TImageGridView::itemAt(const TBlock &block, int line, int column) const {
    return std::min(block.First + line * perLine() + column, block.First + block.Count - 1);
}

std::vector<int> TImageGridView::rowsIn(const QRect &area) const {
    std::vector<int> rows;
    if (m_rows == 0 || !area.isValid())
        return rows;
    const QSize cell = m_cell.isValid() ? m_cell : QSize(1, 1);
    const int across = cell.width() + m_spacing;
    // Integer division truncates toward zero, so an x inside the left spacing gives column 0;
    // callers clamp the rest.
    auto column = [&](int x) { return (x - m_spacing) / across; };
    if (!m_wrapping) {
        // Only the candidate columns are checked, so the cost follows the visible rows and not the
        // model's size.
        const int first = std::max(0, column(area.left()));
        const int last = std::min(m_rows - 1, column(area.right()));
        for (int r = first; r <= last; ++r)
            if (rowRect(r).intersects(area))
                rows.push_back(r);
        return rows;
    }
    const int per = perLine();
    const int down = cell.height() + m_spacing;
    // Starts at the block holding the area's top and stops at the first block starting below its
    // bottom.
    for (int b = std::max(0, blockAtY(area.top())); b < int(m_blocks.size()) && m_blocks[size_t(b)].Top <= area.bottom(); ++b) {
        const TBlock &block = m_blocks[size_t(b)];
        if (block.Header) {
            if (rowRect(block.First).intersects(area))
                rows.push_back(block.First);
            continue;
        }
        const int lines = (block.Count + per - 1) / per;
        const int line0 = std::max(0, (area.top() - block.Top) / down);
        const int line1 = std::min(lines - 1, (area.bottom() - block.Top) / down);
        const int col0 = std::max(0, column(area.left()));
        const int col1 = std::min(per - 1, column(area.right()));
        for (int line = line0; line <= line1; ++line)
            for (int col = col0; col <= col1; ++col) {
                const int r = block.First + line * per + col;
                // Stops a line at the block's end when its last line is short.
                if (r >= block.First + block.Count)
                    break;
                // Candidates include the spacing gaps; the intersection test drops rows that the
                // area meets only in a gap.
                if (rowRect(r).intersects(area))
                    rows.push_back(r);
            }
    }
    return rows;
}

int TImageGridView::nextItem(int row, int step) const {
    // Skips headers; -1 when no item lies in that direction. Starting at -1 with step 1 finds the
    // first item, and starting at m_rows with step -1 finds the last.
    for (int r = row + step; r >= 0 && r < m_rows; r += step)
        if (!isHeaderRow(r))
            return r;
    return -1;
}

int TImageGridView::linesPerPage() const {
    const int line = (m_cell.isValid() ? m_cell.height() : 1) + m_spacing;
    // The viewport height divided by the line pitch, at least 1; header heights are not taken into
    // account.
    return std::max(1, viewport()->height() / std::max(1, line));
}

// ---- What QAbstractItemView asks -------------------------------------------------------------

QRect TImageGridView::visualRect(const QModelIndex &index) const {
    // Only indexes of this model, under the root and in column 0, have a place.
    if (!index.isValid() || index.model() != model() || index.parent() != rootIndex() || index.column() != 0)
        return {};
    const QRect r = rowRect(index.row());
    return r.isValid() ? r.translated(-horizontalOffset(), -verticalOffset()) : QRect();
}

QModelIndex TImageGridView::indexAt(const QPoint &point) const {
    const QPoint p = point + QPoint(horizontalOffset(), verticalOffset());
    // A point in a spacing gap or past the last cell meets no row and gives an invalid index.
    const std::vector<int> rows = rowsIn(QRect(p, QSize(1, 1)));
    return rows.empty() ? QModelIndex() : rowIndex(rows.front());
}

int TImageGridView::horizontalOffset() const { return horizontalScrollBar()->value(); }
int TImageGridView::verticalOffset() const { return verticalScrollBar()->value(); }

void TImageGridView::updateGeometries() {
    const QSize view = viewport()->size();
    const int down = (m_cell.isValid() ? m_cell.height() : 1) + m_spacing;
    const int across = (m_cell.isValid() ? m_cell.width() : 1) + m_spacing;
    // The range ends where the last pixel of the contents meets the viewport's edge; it is 0 when
    // everything fits.
    verticalScrollBar()->setRange(0, std::max(0, m_contents.height() - view.height()));
    verticalScrollBar()->setPageStep(view.height());
    verticalScrollBar()->setSingleStep(std::max(1, down / 3)); // a wheel's notch: about a line
    horizontalScrollBar()->setRange(0, std::max(0, m_contents.width() - view.width()));
    horizontalScrollBar()->setPageStep(view.width());
    horizontalScrollBar()->setSingleStep(std::max(1, across / 3));
    QAbstractItemView::updateGeometries();
}

void TImageGridView::scrollTo(const QModelIndex &index, ScrollHint hint) {
    // Headers can be scrolled to as well as items.
    const QRect r = index.isValid() && index.parent() == rootIndex() ? rowRect(index.row()) : QRect();
    if (!r.isValid())
        return;
    const QSize view = viewport()->size();
    auto place = [&](QScrollBar *bar, int start, int end, int size) {
        const int offset = bar->value();
        switch (hint) {
        // The explicit positions keep one spacing between the cell and the viewport's edge.
        case PositionAtTop: bar->setValue(start - m_spacing); break;
        case PositionAtBottom: bar->setValue(end + m_spacing - size + 1); break;
        case PositionAtCenter: bar->setValue((start + end) / 2 - size / 2); break;
        case EnsureVisible:
            // Scrolls only when the cell lies partly outside the view; for example, offset 0, view
            // 400 and cell 390..489 give the value 489 + 10 − 400 + 1 = 100.
            if (start < offset)
                bar->setValue(start - m_spacing);
            else if (end >= offset + size)
                bar->setValue(end + m_spacing - size + 1);
            break;
        }
    };
    // A wrapped layout scrolls only vertically, and the strip only horizontally.
    if (m_wrapping)
        place(verticalScrollBar(), r.top(), r.bottom(), view.height());
    else
        place(horizontalScrollBar(), r.left(), r.right(), view.width());
}

QModelIndex TImageGridView::moveCursor(CursorAction action, Qt::KeyboardModifiers) {
    const QModelIndex current = currentIndex();
    const int row = current.isValid() && current.parent() == rootIndex() ? current.row() : -1;
    // Without a valid current row, every move lands on the first item.
    if (row < 0 || row >= m_rows)
        return rowIndex(nextItem(-1, 1));
    // The line and column of the current row (a header counts as column 0).
    const int b = m_wrapping ? blockOf(row) : -1;
    const int per = perLine();
    const int line = b >= 0 && !m_blocks[size_t(b)].Header ? (row - m_blocks[size_t(b)].First) / per : 0;
    const int column = b >= 0 && !m_blocks[size_t(b)].Header ? (row - m_blocks[size_t(b)].First) % per : 0;
    auto down = [&](int fromBlock, int fromLine) {
        // Stays in the same column on the next line of the block (clamped by itemAt), or else
        // moves to the first line of the next item block, skipping headers.
        const TBlock &block = m_blocks[size_t(fromBlock)];
        if (!block.Header && fromLine + 1 < (block.Count + per - 1) / per)
            return std::pair{fromBlock, itemAt(block, fromLine + 1, column)};
        for (int n = fromBlock + 1; n < int(m_blocks.size()); ++n)
            if (!m_blocks[size_t(n)].Header)
                return std::pair{n, itemAt(m_blocks[size_t(n)], 0, column)};
        return std::pair{-1, -1};
    };
    auto up = [&](int fromBlock, int fromLine) {
        // Moves to the previous line, or else to the last line, (Count − 1) / per, of the previous
        // item block.
        const TBlock &block = m_blocks[size_t(fromBlock)];
        if (!block.Header && fromLine > 0)
            return std::pair{fromBlock, itemAt(block, fromLine - 1, column)};
        for (int n = fromBlock - 1; n >= 0; --n)
            if (!m_blocks[size_t(n)].Header)
                return std::pair{n, itemAt(m_blocks[size_t(n)], (m_blocks[size_t(n)].Count - 1) / per, column)};
        return std::pair{-1, -1};
    };
    auto lineOf = [&](int blk, int r) { return m_blocks[size_t(blk)].Header ? 0 : (r - m_blocks[size_t(blk)].First) / per; };
    int target = -1;
    switch (action) {
    case MoveLeft:
    // Left and right follow reading order, so they cross line ends and skip headers.
    case MovePrevious: target = nextItem(row, -1); break;
    case MoveRight:
    case MoveNext: target = nextItem(row, 1); break;
    case MoveHome: target = nextItem(-1, 1); break;
    case MoveEnd: target = nextItem(m_rows, -1); break;
    case MoveUp:
    case MoveDown:
    case MovePageUp:
    case MovePageDown: {
        if (!m_wrapping || b < 0)
            return current; // one line: nothing above or below
        const bool forward = action == MoveDown || action == MovePageDown;
        // A page moves linesPerPage lines, stopping at the last line that can be reached.
        const int steps = action == MoveUp || action == MoveDown ? 1 : linesPerPage();
        int blk = b, at = row, ln = line;
        for (int i = 0; i < steps; ++i) {
            const auto [nb, nr] = forward ? down(blk, ln) : up(blk, ln);
            if (nr < 0)
                break;
            blk = nb, at = nr, ln = lineOf(nb, nr);
        }
        target = at;
        break;
    }
    }
    // When there is no target, the current row stays.
    return target >= 0 ? rowIndex(target) : current;
}

void TImageGridView::setSelection(const QRect &rect, QItemSelectionModel::SelectionFlags command) {
    if (!selectionModel())
        return;
    QItemSelection selection;
    int first = -1, last = -1;
    // Consecutive rows are gathered into one range and headers are skipped, so a header is never
    // selected.
    auto flush = [&] {
        if (first >= 0)
            selection.append(QItemSelectionRange(rowIndex(first), rowIndex(last)));
        first = last = -1;
    };
    auto take = [&](int r) {
        if (isHeaderRow(r))
            return;
        if (first >= 0 && r == last + 1) {
            last = r;
            return;
        }
        flush();
        first = last = r;
    };
    // A click reaches here as a 1×1 rectangle.
    const bool press = rect.width() == 1 && rect.height() == 1;
    if (!press && state() != DragSelectingState) {
        // A shift-click or shift-key: every item from one end to the other, in reading order.
        const QModelIndex from = indexAt(rect.topLeft()), to = indexAt(rect.bottomRight());
        if (from.isValid() && to.isValid())
            for (int r = std::min(from.row(), to.row()); r <= std::max(from.row(), to.row()); ++r)
                take(r);
    } else {
        // A click, or a band: what the rectangle meets.
        for (int r : rowsIn(rect.normalized().translated(horizontalOffset(), verticalOffset())))
            take(r);
    }
    flush();
    selectionModel()->select(selection, command);
}

QRegion TImageGridView::visualRegionForSelection(const QItemSelection &selection) const {
    // Only what shows: a selection of every item of a long listing costs the rows on screen.
    const std::vector<int> shown =
        rowsIn(viewport()->rect().translated(horizontalOffset(), verticalOffset()));
    QRegion region;
    if (shown.empty())
        return region;
    // rowsIn returns rows ascending, so these are the first and last rows on screen, and each
    // range is clipped to them.
    const int top = shown.front(), bottom = shown.back();
    for (const QItemSelectionRange &range : selection) {
        if (range.parent() != rootIndex() || !range.isValid())
            continue;
        for (int r = std::max(range.top(), top); r <= std::min(range.bottom(), bottom); ++r)
            region += visualRect(rowIndex(r));
    }
    return region;
}

void TImageGridView::initViewItemOption(QStyleOptionViewItem *option) const {
    QAbstractItemView::initViewItemOption(option);
    // Picture above: the thumbnail on top with its text centred beneath it, and the selection not
    // drawn over the picture.
    if (m_pictureAbove) {
        option->showDecorationSelected = false;
        option->decorationPosition = QStyleOptionViewItem::Top;
        option->displayAlignment = Qt::AlignCenter;
    } else {
        option->decorationPosition = QStyleOptionViewItem::Left;
    }
}

// ---- Painting and the mouse ------------------------------------------------------------------

void TImageGridView::paintEvent(QPaintEvent *event) {
    if (!model())
        return;
    QPainter painter(viewport());
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    const QPoint offset(horizontalOffset(), verticalOffset());
    const QModelIndex current = currentIndex();
    const bool focus = (hasFocus() || viewport()->hasFocus()) && current.isValid();
    // The base state is restored for each row, so that one row's selected, disabled or focus flags
    // do not carry over to the next.
    const QStyle::State state = option.state;
    const bool enabled = (state & QStyle::State_Enabled) != 0;
    for (int r : rowsIn(event->rect().translated(offset))) {
        const QModelIndex index = rowIndex(r);
        option.rect = rowRect(r).translated(-offset);
        option.state = state;
        if (selectionModel() && selectionModel()->isSelected(index))
            option.state |= QStyle::State_Selected;
        if (enabled) {
            QPalette::ColorGroup group;
            // A disabled item is drawn with the disabled colours even in an enabled view.
            if ((model()->flags(index) & Qt::ItemIsEnabled) == 0) {
                option.state &= ~QStyle::State_Enabled;
                group = QPalette::Disabled;
            } else {
                group = isActiveWindow() ? QPalette::Normal : QPalette::Inactive;
            }
            option.palette.setCurrentColorGroup(group);
        }
        if (focus && index == current)
            option.state |= QStyle::State_HasFocus;
        // Cleared explicitly, since the base state may already carry the mouse-over flag.
        if (index == m_hover)
            option.state |= QStyle::State_MouseOver;
        else
            option.state &= ~QStyle::State_MouseOver;
        itemDelegateForIndex(index)->paint(&painter, option, index);
    }
    if (m_band.isValid()) {
        QStyleOptionRubberBand band;
        band.initFrom(this);
        band.shape = QRubberBand::Rectangle;
        band.opaque = false;
        // A band reaching past the view is drawn no more than 16 pixels beyond it.
        band.rect = m_band.translated(-offset).intersected(viewport()->rect().adjusted(-16, -16, 16, 16));
        painter.save();
        style()->drawControl(QStyle::CE_RubberBand, &band, &painter);
        painter.restore();
    }
}

bool TImageGridView::viewportEvent(QEvent *event) {
    switch (event->type()) {
    case QEvent::HoverEnter:
    case QEvent::HoverMove: {
        // Only the old and the new hovered cells are repainted.
        const QModelIndex now = indexAt(static_cast<QHoverEvent *>(event)->position().toPoint());
        if (now != m_hover) {
            viewport()->update(visualRect(m_hover));
            m_hover = now;
            viewport()->update(visualRect(now));
        }
        break;
    }
    case QEvent::HoverLeave:
    case QEvent::Leave:
        // Leaving the viewport clears the hover, so no cell stays drawn as hovered.
        if (m_hover.isValid())
            viewport()->update(visualRect(m_hover));
        m_hover = QPersistentModelIndex();
        break;
    default: break;
    }
    return QAbstractItemView::viewportEvent(event);
}

void TImageGridView::mousePressEvent(QMouseEvent *event) {
    // Kept in content coordinates, so the band's start stays on the same content when the view
    // scrolls during the drag.
    m_pressed = event->position().toPoint() + QPoint(horizontalOffset(), verticalOffset());
    QAbstractItemView::mousePressEvent(event);
}

void TImageGridView::mouseMoveEvent(QMouseEvent *event) {
    QAbstractItemView::mouseMoveEvent(event);
    // The band that a selection drawn across the thumbnails shows.
    if (state() == DragSelectingState && m_pictureAbove && selectionMode() != SingleSelection &&
        selectionMode() != NoSelection) {
        const QPoint offset(horizontalOffset(), verticalOffset());
        // The band runs from the press to the pointer and is kept in content coordinates.
        const QRect band = QRect(m_pressed, event->position().toPoint() + offset).normalized();
        const int margin = 2 * style()->pixelMetric(QStyle::PM_DefaultFrameWidth);
        // The old and the new band together, grown by the frame, repaint what the band left as
        // well as what it now covers.
        viewport()->update(band.united(m_band).adjusted(-margin, -margin, margin, margin).translated(-offset));
        m_band = band;
    }
}

void TImageGridView::mouseReleaseEvent(QMouseEvent *event) {
    QAbstractItemView::mouseReleaseEvent(event);
    // The band's area is repainted once more without it after the button is released.
    if (m_band.isValid()) {
        const int margin = 2 * style()->pixelMetric(QStyle::PM_DefaultFrameWidth);
        viewport()->update(m_band.adjusted(-margin, -margin, margin, margin)
                               .translated(-horizontalOffset(), -verticalOffset()));
        m_band = QRect();
    }
}
