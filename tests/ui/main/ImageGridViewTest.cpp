// The image views' grid: where rows lie in the thumbnail and list looks and the film strip, how
// the keys, clicks and a band select, and that a long listing costs the view its new rows only.
#include "ImageGridView.h"
#include "ImageViewDelegate.h"
#include "uImageView.h"

#include <QApplication>
#include <QScrollBar>
#include <QTest>
#include <gtest/gtest.h>

namespace {

TViewItem named(const QString &caption) {
    TViewItem item;
    item.Captions = {caption};
    return item;
}

// A thumbnail view over its own model, shown at a fixed size.
struct Grid {
    TImageViewModel model;
    TFlatImageViewProxy flat;
    TImageGridView view;
    explicit Grid(QSize size = QSize(700, 600)) {
        flat.setSourceModel(&model);
        view.setModel(&flat);
        SetupThumbnailView(&view, QSize(124, 130), QSize(96, 96));
        view.setSelectionMode(QAbstractItemView::ExtendedSelection);
        view.resize(size);
        view.show();
    }
    // Groups of the given sizes, each with its header.
    void fill(std::initializer_list<int> sizes) {
        int n = 0;
        for (int size : sizes) {
            const int g = model.AppendGroup(QStringLiteral("Group %1").arg(model.GroupCount()));
            std::vector<TViewItem> items;
            for (int i = 0; i < size; ++i)
                items.push_back(named(QStringLiteral("img%1.jpg").arg(n++)));
            model.AppendItems(g, std::move(items));
        }
        QApplication::processEvents();
    }
    QModelIndex row(int r) const { return flat.index(r, 0); }
    QRect rect(int r) const { return view.visualRect(row(r)); }
};

// Counts what the view asks of its delegate.
class CountingDelegate : public TImageViewDelegate {
public:
    using TImageViewDelegate::TImageViewDelegate;
    mutable int SizeHints = 0;
    mutable int Paints = 0;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override {
        ++SizeHints;
        return TImageViewDelegate::sizeHint(option, index);
    }
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override {
        ++Paints;
        TImageViewDelegate::paint(painter, option, index);
    }
};

} // namespace

TEST(ImageGridView, GroupHeadersStandOnTheirOwnLineAndEveryCellAnswersForItself) {
    Grid g;
    g.fill({2, 3, 11});
    // Rows: header, 2 items, header, 3 items, header, 11 items.
    const QRect header1 = g.rect(0), first = g.rect(1), second = g.rect(2), header2 = g.rect(3), third = g.rect(4);
    EXPECT_GE(header1.width(), g.view.viewport()->width() - 2 * g.view.Spacing() - 1);
    EXPECT_GT(first.top(), header1.bottom()); // items start below the header
    EXPECT_EQ(second.top(), first.top());     // and share a line
    EXPECT_GT(second.left(), first.right());
    EXPECT_GT(header2.top(), first.bottom()); // the next header starts a new line
    EXPECT_GT(third.top(), header2.bottom());
    EXPECT_EQ(third.left(), first.left());
    // 700 pixels hold five cells of 124 and their spacing: the third group wraps after five.
    EXPECT_EQ(g.rect(12).top(), g.rect(8).top());
    EXPECT_GT(g.rect(13).top(), g.rect(12).bottom());
    EXPECT_EQ(g.rect(13).left(), g.rect(8).left());
    for (int r = 0; r < g.flat.rowCount(); ++r)
        EXPECT_EQ(g.view.indexAt(g.rect(r).center()), g.row(r)) << r;
    // The spacing between two cells and the space after a line's last cell are no item's.
    EXPECT_FALSE(g.view.indexAt(QPoint(first.right() + 1, first.center().y())).isValid());
    EXPECT_FALSE(g.view.indexAt(QPoint(first.center().x() + 5 * 126, g.rect(14).center().y())).isValid());

    // A narrower view holds fewer cells on a line; a wider one more.
    g.view.resize(400, 600);
    QApplication::processEvents();
    EXPECT_EQ(g.rect(10).top(), g.rect(8).top());
    EXPECT_GT(g.rect(11).top(), g.rect(10).bottom());
    g.view.resize(1000, 600);
    QApplication::processEvents();
    EXPECT_EQ(g.rect(14).top(), g.rect(8).top());
}

// The rows a listing appends cost the view those rows: however often it is told of new rows (here
// after every one, as a listing does when each step lets events through), it measures a cell
// once and paints only what shows.
TEST(ImageGridView, AppendingRowsOneByOneCostsTheRowsAppended) {
    Grid g;
    auto counting = new CountingDelegate(&g.view, QSize(124, 130));
    g.view.setItemDelegate(counting);
    const int group = g.model.AppendGroup(QStringLiteral("Accepted"));
    for (int i = 0; i < 3000; ++i) {
        g.model.AppendItem(group, named(QStringLiteral("img%1.jpg").arg(i)));
        QApplication::processEvents();
    }
    EXPECT_LE(counting->SizeHints, 10);
    counting->Paints = 0;
    g.view.viewport()->repaint();
    EXPECT_GT(counting->Paints, 5);
    EXPECT_LE(counting->Paints, 5 * 6); // five cells a line, at most five lines and a header show

    // The same rows in one batch lie where the appended ones do.
    Grid once;
    once.fill({3000});
    for (int r : {0, 1, 5, 6, 1234, 3000})
        EXPECT_EQ(once.rect(r), g.rect(r)) << r;
    g.view.scrollTo(g.row(3000), QAbstractItemView::PositionAtBottom);
    EXPECT_TRUE(g.view.viewport()->rect().contains(g.rect(3000)));
    EXPECT_EQ(g.view.verticalScrollBar()->value(), g.view.verticalScrollBar()->maximum());

    // Rows removed and a new listing: the rows after them move up, and a reset starts over.
    // (The view follows its current item, so rows are compared where they lie in the contents.)
    auto placed = [&](int r) { return g.rect(r).translated(0, g.view.verticalScrollBar()->value()); };
    const QRect last = placed(2999);
    g.model.RemoveItem(g.model.Group(0).Items[0].Key);
    EXPECT_EQ(placed(2999), last);
    EXPECT_FALSE(g.rect(3000).isValid());
    g.model.Clear();
    EXPECT_FALSE(g.rect(0).isValid());
    EXPECT_EQ(g.view.verticalScrollBar()->maximum(), 0);
}

TEST(ImageGridView, KeysMoveThroughLinesAndGroupsAndABandSelectsWhatItCrosses) {
    Grid g;
    g.fill({7, 3});
    // Rows: header 0, items 1-7 (lines 1-5 and 6-7), header 8, items 9-11.
    g.view.setFocus();
    g.view.setCurrentIndex(g.row(2));
    auto key = [&](Qt::Key k, Qt::KeyboardModifiers modifiers = {}) {
        QTest::keyClick(&g.view, k, modifiers);
        return g.view.currentIndex().row();
    };
    EXPECT_EQ(key(Qt::Key_Down), 7);  // the same column a line down
    EXPECT_EQ(key(Qt::Key_Down), 10); // the next group's first line
    EXPECT_EQ(key(Qt::Key_Down), 10); // nothing further down
    EXPECT_EQ(key(Qt::Key_Up), 7);
    EXPECT_EQ(key(Qt::Key_Right), 9); // past the header
    EXPECT_EQ(key(Qt::Key_Left), 7);
    EXPECT_EQ(key(Qt::Key_Home), 1);
    EXPECT_EQ(key(Qt::Key_End), 11);
    EXPECT_EQ(key(Qt::Key_Up), 7);    // a shorter line above: its last item
    EXPECT_EQ(g.view.selectionModel()->selectedIndexes(), QModelIndexList{g.row(7)});

    // A band drawn from the spacing above and left of row 2 to the middle of row 10 selects the
    // cells it crosses in that column, never the header between.
    const QPoint from(g.rect(2).left() - 1, g.rect(2).top() - 1);
    const QPoint to = g.rect(10).center();
    QTest::mousePress(g.view.viewport(), Qt::LeftButton, {}, from);
    QMouseEvent move(QEvent::MouseMove, to, g.view.viewport()->mapToGlobal(to), Qt::NoButton, Qt::LeftButton, {});
    QApplication::sendEvent(g.view.viewport(), &move);
    QTest::mouseRelease(g.view.viewport(), Qt::LeftButton, {}, to);
    QList<int> selected;
    for (const QModelIndex &i : g.view.selectionModel()->selectedIndexes())
        selected << i.row();
    std::sort(selected.begin(), selected.end());
    EXPECT_EQ(selected, (QList<int>{2, 7, 10}));

    // A click and a shift-click: every item between them in reading order, past the header.
    QTest::mouseClick(g.view.viewport(), Qt::LeftButton, {}, g.rect(10).center());
    QTest::mouseClick(g.view.viewport(), Qt::LeftButton, Qt::ShiftModifier, g.rect(3).center());
    selected.clear();
    for (const QModelIndex &i : g.view.selectionModel()->selectedIndexes())
        selected << i.row();
    std::sort(selected.begin(), selected.end());
    EXPECT_EQ(selected, (QList<int>{3, 4, 5, 6, 7, 9, 10}));
}

TEST(ImageGridView, AFilmStripKeepsEveryCellOnOneLine) {
    Grid g(QSize(500, 170));
    g.view.SetWrapping(false);
    TImageViewModel strip;
    TFlatImageViewProxy flat(nullptr, false);
    flat.setSourceModel(&strip);
    g.view.setModel(&flat);
    std::vector<TViewItem> items;
    for (int i = 0; i < 40; ++i)
        items.push_back(named(QStringLiteral("img%1.jpg").arg(i)));
    strip.AppendItems(-1, std::move(items));
    QApplication::processEvents();
    const QRect first = g.view.visualRect(flat.index(0, 0));
    const QRect last = g.view.visualRect(flat.index(39, 0));
    EXPECT_EQ(last.top(), first.top());
    EXPECT_GT(g.view.horizontalScrollBar()->maximum(), 0);
    EXPECT_EQ(g.view.verticalScrollBar()->maximum(), 0);
    g.view.scrollTo(flat.index(39, 0));
    EXPECT_TRUE(g.view.viewport()->rect().contains(g.view.visualRect(flat.index(39, 0))));
    g.view.setCurrentIndex(flat.index(3, 0));
    QTest::keyClick(&g.view, Qt::Key_Down);
    EXPECT_EQ(g.view.currentIndex().row(), 3); // one line: nothing below
    QTest::keyClick(&g.view, Qt::Key_Right);
    EXPECT_EQ(g.view.currentIndex().row(), 4);
}
