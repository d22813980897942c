/*
 * Checks TImageViewModel, a two-level model whose top rows are groups and whose children are items
 * with stable 64-bit keys, and TFlatImageViewProxy, which flattens it into one list with group
 * header rows. The tests cover lookup by name, tag and key, listing generations, deferred freeing
 * of replaced listings while records a worker holds stay alive, margins and group visibility,
 * selections kept by key through layout changes, batch appends, and cached thumbnails found by
 * MD5. QAbstractItemModelTester watches each model for inconsistent change signals while it is
 * changed.
 */
#include "uImageView.h"

#include "uImages.h"

#include <QAbstractItemModelTester>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QItemSelectionModel>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <gtest/gtest.h>

namespace {
// One caption plus a fresh shared record whose file name matches it.
TViewItem item(const QString &name) {
    TViewItem i;
    i.Captions = {name};
    i.Data = std::make_shared<TImageData>();
    i.Data->FileName = name;
    return i;
}

// Column-0 text of every flat row, headers included.
QStringList texts(const TFlatImageViewProxy &flat) {
    QStringList t;
    for (int r = 0; r < flat.rowCount(); ++r)
        t << flat.index(r, 0).data().toString();
    return t;
}
} // namespace

TEST(ImageViewModel, GroupsItemsAndStableKeys) {
    TImageViewModel m;
    // Warning mode reports model errors without stopping the test; later tests use Fatal.
    QAbstractItemModelTester tester(&m, QAbstractItemModelTester::FailureReportingMode::Warning);
    m.SetHeaders({QStringLiteral("Name"), QStringLiteral("Agency A")});
    const quint64 first = m.AppendItem(-1, item(QStringLiteral("a.jpg"))); // makes the first group
    EXPECT_EQ(m.GroupCount(), 1);
    // The second argument is the tag that FindGroupByTag looks up.
    const int pending = m.AppendGroup(QStringLiteral("Pending"), 3);
    const quint64 b = m.AppendItem(pending, item(QStringLiteral("b.jpg")));
    const quint64 c = m.AppendItem(pending, item(QStringLiteral("c.jpg")));
    EXPECT_EQ(m.FindGroup(QStringLiteral("Pending")), pending);
    // Group names are matched case-sensitively.
    EXPECT_EQ(m.FindGroup(QStringLiteral("pending")), -1);
    EXPECT_EQ(m.FindGroupByTag(3), pending);
    EXPECT_EQ(m.ItemCount(pending), 2);
    EXPECT_EQ(m.TotalItemCount(), 3);

    // Removing b moves c up to row 0, but its key still finds it.
    m.RemoveItem(b);
    ASSERT_NE(m.ItemByKey(c), nullptr);
    EXPECT_EQ(m.ItemByKey(c)->Captions[0], QStringLiteral("c.jpg"));
    EXPECT_EQ(m.IndexOfKey(c).row(), 0);
    EXPECT_EQ(m.ItemByKey(b), nullptr);
    m.SetItemCaption(c, 1, QStringLiteral("Pending"));
    EXPECT_EQ(m.data(m.IndexOfKey(c).siblingAtColumn(1)).toString(), QStringLiteral("Pending"));
    EXPECT_EQ(m.data(m.IndexOfKey(first)).toString(), QStringLiteral("a.jpg"));
    // An item's parent is its group's top-level row.
    EXPECT_EQ(m.parent(m.IndexOfKey(c)).row(), pending);
}

TEST(ImageViewModel, RecordsOutliveTheirRowsAndListingsDoNotMix) {
    TImageViewModel m;
    const quint64 gen1 = m.BeginListing();
    const quint64 key = m.AppendItem(-1, item(QStringLiteral("a.jpg")));
    // The record is shared, so a copy taken here survives the model dropping its rows.
    std::shared_ptr<TImageData> held = m.ItemByKey(key)->Data; // a worker still holds it
    const quint64 gen2 = m.BeginListing();
    // Each BeginListing returns a new generation, which leaves the earlier one stale.
    EXPECT_FALSE(m.IsCurrent(gen1));
    EXPECT_TRUE(m.IsCurrent(gen2));
    EXPECT_EQ(m.TotalItemCount(), 0);
    EXPECT_EQ(held->FileName, QStringLiteral("a.jpg"));
    // Keys from the earlier listing no longer resolve.
    EXPECT_EQ(m.ItemByKey(key), nullptr);
}

// A long listing replaced by another: the views are empty at once and the next listing's items
// show; the old items are freed as events go on, but a record a worker still holds stays whole.
TEST(ImageViewModel, AReplacedLongListingLeavesAtOnceAndHeldRecordsStay) {
    // dropped only observes records and must see them freed; held keeps records alive as a worker
    // would.
    std::vector<std::weak_ptr<TImageData>> dropped;
    std::vector<std::shared_ptr<TImageData>> held;
    auto allFreed = [&] {
        return std::all_of(dropped.begin(), dropped.end(), [](const auto &record) { return record.expired(); });
    };
    {
        TImageViewModel m;
        TFlatImageViewProxy flat;
        flat.setSourceModel(&m);
        QAbstractItemModelTester tester(&flat, QAbstractItemModelTester::FailureReportingMode::Fatal);
        m.SetShowGroupMargins(false);
        for (int listing = 0; listing < 3; ++listing) {
            m.BeginListing();
            const int group = m.AppendGroup(QStringLiteral("Accepted"));
            std::vector<TViewItem> items;
            for (int i = 0; i < 20000; ++i)
                items.push_back(item(QStringLiteral("%1-%2.jpg").arg(listing).arg(i)));
            m.AppendItems(group, std::move(items));
            // Item 10 of each listing is only observed, while item 20 is held.
            dropped.emplace_back(m.Group(group).Items[10].Data);
            held.push_back(m.Group(group).Items[20].Data);
        }
        m.BeginListing();
        EXPECT_EQ(m.TotalItemCount(), 0);
        // Both the model and the flat view are empty as soon as the new listing begins.
        EXPECT_EQ(flat.rowCount(), 0);
        const quint64 key = m.AppendItem(-1, item(QStringLiteral("next.jpg")));
        EXPECT_EQ(texts(flat), QStringList{QStringLiteral("next.jpg")});
        EXPECT_EQ(m.ItemByKey(key)->Data->FileName, QStringLiteral("next.jpg"));
        // Right after the switch the old records still exist; they go only once events are
        // processed, which qWaitFor does until allFreed holds.
        EXPECT_FALSE(allFreed()); // not while the window waits
        EXPECT_TRUE(QTest::qWaitFor(allFreed));
        // The deferred freeing must not disturb the new listing's rows.
        EXPECT_EQ(texts(flat), QStringList{QStringLiteral("next.jpg")});

        // What is left when the model goes is freed with it.
        m.BeginListing();
        std::vector<TViewItem> items;
        for (int i = 0; i < 5000; ++i)
            items.push_back(item(QStringLiteral("last-%1.jpg").arg(i)));
        m.AppendItems(-1, std::move(items));
        // Now only the last listing's item 10 is tracked.
        dropped = {m.Group(0).Items[10].Data};
        m.BeginListing();
    }
    // The model's destruction at the end of the block freed what its last listing left.
    EXPECT_TRUE(allFreed());
    for (int listing = 0; listing < 3; ++listing)
        EXPECT_EQ(held[size_t(listing)]->FileName, QStringLiteral("%1-20.jpg").arg(listing));
}

TEST(ImageViewModel, GroupVisibilityFollowsMargins) {
    TImageViewModel m;
    const int g = m.AppendGroup(QStringLiteral("Items (0)"));
    // Groups are visible by default, hidden when margins are off, and stay hidden while
    // SetGroupVisible says so.
    EXPECT_TRUE(m.data(m.index(g, 0), TImageViewModel::GroupVisibleRole).toBool());
    m.SetShowGroupMargins(false);
    EXPECT_FALSE(m.data(m.index(g, 0), TImageViewModel::GroupVisibleRole).toBool());
    m.SetShowGroupMargins(true);
    m.SetGroupVisible(g, false);
    EXPECT_FALSE(m.data(m.index(g, 0), TImageViewModel::GroupVisibleRole).toBool());
}

TEST(FlatImageViewProxy, HeadersOnTheirOwnRowsFollowMarginsAndVisibility) {
    TImageViewModel m;
    TFlatImageViewProxy flat;
    flat.setSourceModel(&m);
    QAbstractItemModelTester tester(&flat, QAbstractItemModelTester::FailureReportingMode::Warning);
    const int ready = m.AppendGroup(QStringLiteral("Ready"));
    m.AppendItem(ready, item(QStringLiteral("a.jpg")));
    const int pending = m.AppendGroup(QStringLiteral("Pending"));
    m.AppendItem(pending, item(QStringLiteral("b.jpg")));
    // c goes to Ready after b went to Pending, yet the flat view shows it under Ready at row 2.
    const quint64 c = m.AppendItem(ready, item(QStringLiteral("c.jpg")));
    EXPECT_EQ(texts(flat), (QStringList{QStringLiteral("Ready"), QStringLiteral("a.jpg"), QStringLiteral("c.jpg"),
                                    QStringLiteral("Pending"), QStringLiteral("b.jpg")}));
    EXPECT_TRUE(flat.index(0, 0).data(TImageViewModel::IsGroupRole).toBool());
    EXPECT_EQ(flat.mapFromSource(m.IndexOfKey(c)).row(), 2);
    m.SetItemCaption(c, 0, QStringLiteral("c2.jpg"));
    EXPECT_EQ(flat.index(2, 0).data().toString(), QStringLiteral("c2.jpg"));
    m.SetShowGroupMargins(false);
    // Without margins the header rows drop out and only items stay.
    EXPECT_EQ(texts(flat), (QStringList{QStringLiteral("a.jpg"), QStringLiteral("c2.jpg"), QStringLiteral("b.jpg")}));
}

TEST(FlatImageViewProxy, SelectionSurvivesMarginsNewGroupsRemovalsAndColumnChanges) {
    TImageViewModel m;
    TFlatImageViewProxy flat;
    flat.setSourceModel(&m);
    QAbstractItemModelTester tester(&flat, QAbstractItemModelTester::FailureReportingMode::Fatal);
    QItemSelectionModel selection(&flat);
    const int ready = m.AppendGroup(QStringLiteral("Ready"));
    const quint64 a = m.AppendItem(ready, item(QStringLiteral("a.jpg")));
    const quint64 b = m.AppendItem(ready, item(QStringLiteral("b.jpg")));
    const quint64 c = m.AppendItem(ready, item(QStringLiteral("c.jpg")));
    auto selectedKeys = [&] {
        QList<quint64> keys;
        for (const QModelIndex &i : selection.selectedIndexes())
            if (i.column() == 0)
                keys << i.data(TImageViewModel::KeyRole).toULongLong();
        std::sort(keys.begin(), keys.end());
        return keys;
    };
    // a and c are picked out by key through the proxy and become its selected rows.
    selection.select(flat.mapFromSource(m.IndexOfKey(a)), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    selection.select(flat.mapFromSource(m.IndexOfKey(c)), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    const QList<quint64> ac{a, c};

    m.SetShowGroupMargins(false);
    EXPECT_EQ(selectedKeys(), ac);
    m.SetShowGroupMargins(true);
    EXPECT_EQ(selectedKeys(), ac);
    const int pending = m.AppendGroup(QStringLiteral("Pending"));
    m.AppendItem(pending, item(QStringLiteral("d.jpg")));
    // A hidden group is added while a and c stay selected.
    m.SetGroupVisible(pending, false);
    EXPECT_EQ(selectedKeys(), ac);
    // The second list gives each column a tag, read back through TagRole on the header.
    m.SetHeaders({QStringLiteral("FileName"), QStringLiteral("Alpha"), QStringLiteral("Beta")}, {0, 7, 9});
    EXPECT_EQ(flat.columnCount(), 3);
    EXPECT_EQ(flat.headerData(2, Qt::Horizontal, TImageViewModel::TagRole).toLongLong(), 9);
    EXPECT_EQ(selectedKeys(), ac);
    m.SetHeaders({QStringLiteral("FileName")});
    EXPECT_EQ(flat.columnCount(), 1);
    EXPECT_EQ(selectedKeys(), ac);
    // b was not selected, so removing it must keep a and c selected.
    m.RemoveItem(b);
    EXPECT_EQ(selectedKeys(), ac);
    // A new listing starts without a selection.
    m.Clear();
    EXPECT_TRUE(selection.selectedIndexes().isEmpty());
}

TEST(FlatImageViewProxy, BatchesLandInTheirGroupAndEveryRowMapsBothWays) {
    TImageViewModel m;
    TFlatImageViewProxy flat;
    flat.setSourceModel(&m);
    QAbstractItemModelTester tester(&flat, QAbstractItemModelTester::FailureReportingMode::Fatal);
    const int ready = m.AppendGroup(QStringLiteral("Ready"));
    const int empty = m.AppendGroup(QStringLiteral("Empty"));
    // A hidden group without items shows no header row.
    m.SetGroupVisible(empty, false);
    const int pending = m.AppendGroup(QStringLiteral("Pending"));
    auto batch = [](const QStringList &names) {
        std::vector<TViewItem> items;
        for (const QString &n : names)
            items.push_back(item(n));
        return items;
    };
    // Pending is filled before Ready, yet the flat order follows the group order.
    m.AppendItems(pending, batch({QStringLiteral("p0"), QStringLiteral("p1"), QStringLiteral("p2")}));
    m.AppendItems(ready, batch({QStringLiteral("r0"), QStringLiteral("r1")}));
    m.AppendItems(ready, batch({QStringLiteral("r2")}));
    auto roundTrips = [&] {
        for (int r = 0; r < flat.rowCount(); ++r)
            EXPECT_EQ(flat.mapFromSource(flat.mapToSource(flat.index(r, 0))), flat.index(r, 0)) << r;
    };
    EXPECT_EQ(texts(flat), (QStringList{QStringLiteral("Ready"), QStringLiteral("r0"), QStringLiteral("r1"),
                                        QStringLiteral("r2"), QStringLiteral("Pending"), QStringLiteral("p0"),
                                        QStringLiteral("p1"), QStringLiteral("p2")}));
    roundTrips();
    m.SetShowGroupMargins(false);
    EXPECT_EQ(texts(flat), (QStringList{QStringLiteral("r0"), QStringLiteral("r1"), QStringLiteral("r2"),
                                        QStringLiteral("p0"), QStringLiteral("p1"), QStringLiteral("p2")}));
    roundTrips();
}

TEST(ImageViewModel, CachedThumbnailsAreReadWhenDrawnAndFollowTheRecord) {
    QTemporaryDir dir;
    const QString previous = DataDir;
    // Thumbnails are stored and read under DataDir, so it points at a temporary directory and is
    // restored at the end.
    DataDir = dir.path();
    const QString md5 = QStringLiteral("0123456789ABCDEF0123456789ABCDEF");
    const QString rekeyed = QStringLiteral("FEDCBA9876543210FEDCBA9876543210");
    QImage picture(96, 96, QImage::Format_RGB32);
    picture.fill(Qt::red);
    // Only the first MD5 has a cache entry.
    ASSERT_TRUE(StoreCachedThumbnail(MD5CacheFile(md5), picture));

    TImageViewModel m;
    m.SetSmallThumbnailSize(32);
    TViewItem cached = item(QStringLiteral("a.jpg"));
    cached.FromMD5Cache = true;
    cached.Data->MD5 = md5;
    const std::shared_ptr<TImageData> record = cached.Data;
    TViewItem unreadable = item(QStringLiteral("b.jpg"));
    unreadable.FromMD5Cache = true;
    unreadable.Data->MD5 = rekeyed; // no entry
    m.AppendItems(-1, {cached, unreadable});
    auto drawn = [&](int row, int role = Qt::DecorationRole) {
        // Items are children of group 0; DecorationRole gives the full thumbnail.
        return m.index(row, 0, m.index(0, 0)).data(role).value<QImage>();
    };
    EXPECT_EQ(drawn(0).pixelColor(10, 10), QColor(Qt::red));
    // With the small size set to 32, the small role gives a 32×32 image.
    EXPECT_EQ(drawn(0, TImageViewModel::SmallThumbnailRole).size(), QSize(32, 32));
    // An item whose MD5 has no entry shows the placeholder.
    EXPECT_TRUE(IsPlaceholder(drawn(1)));

    // A write re-keys the image and its entry moves with it; the item still shows its picture.
    QDir().mkpath(QFileInfo(MD5CacheFile(rekeyed)).absolutePath());
    ASSERT_TRUE(QFile::rename(MD5CacheFile(md5), MD5CacheFile(rekeyed)));
    // The record is shared with the cached item, so changing its MD5 here re-keys the item too.
    record->MD5 = rekeyed;
    m.Clear(); // nothing read before stays
    m.AppendItem(-1, cached);
    // The picture is now read from the renamed entry.
    EXPECT_EQ(drawn(0).pixelColor(10, 10), QColor(Qt::red));
    m.SetSmallThumbnailSize(0);
    // A small size of 0 gives no small thumbnail.
    EXPECT_TRUE(drawn(0, TImageViewModel::SmallThumbnailRole).isNull());
    DataDir = previous;
}
