/*
 * Builds a plain list view over a flat proxy of an image model and lays it out as thumbnails with
 * 124x130 cells and 96x96 pictures. It appends two groups of two and three items, runs events and
 * forces a layout so visualRect reflects the new rows. It then checks that each header spans the
 * viewport less its spacing, that a group's items share a line below their header, and that the
 * next header starts a new line.
 */
#include "ImageViewDelegate.h"
#include "uImageView.h"

#include <QApplication>
#include <QListView>
#include <gtest/gtest.h>

TEST(ThumbnailView, GroupHeadersStandOnTheirOwnLine) {
    TImageViewModel model;
    TFlatImageViewProxy flat;
    flat.setSourceModel(&model);
    QListView view;
    view.setModel(&flat);
    SetupThumbnailView(&view, QSize(124, 130), QSize(96, 96));
    view.resize(700, 600);
    view.show();
    for (const char *group : {"Ready to upload (2)", "Pending (3)"}) {
        const int g = model.AppendGroup(QString::fromLatin1(group));
        // The test expects the first group to come back as 0, so it gets two items and the second
        // three, giving six rows in all.
        for (int i = 0; i < (g == 0 ? 2 : 3); ++i) {
            TViewItem item;
            item.Captions = {QStringLiteral("img%1.jpg").arg(i)};
            model.AppendItem(g, std::move(item));
        }
    }
    QApplication::processEvents();
    view.doItemsLayout();
    // Rows: header, 2 items, header, 3 items.
    const QRect header1 = view.visualRect(flat.index(0, 0));
    const QRect first = view.visualRect(flat.index(1, 0));
    const QRect second = view.visualRect(flat.index(2, 0));
    const QRect header2 = view.visualRect(flat.index(3, 0));
    const QRect third = view.visualRect(flat.index(4, 0));
    EXPECT_GE(header1.width(), view.viewport()->width() - 2 * view.spacing() - 1);
    EXPECT_GT(first.top(), header1.top());            // items start below the header
    EXPECT_EQ(second.top(), first.top());             // and share a line
    EXPECT_GT(header2.top(), first.bottom());          // the next header starts a new line
    EXPECT_GT(third.top(), header2.top());
    EXPECT_LE(third.left(), first.left());
}
