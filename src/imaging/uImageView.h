#pragma once
// The image-view model: groups of items, shown by every image view of the main window
// (thumbnails, list, report). Top-level rows are the groups; their children are the items.
// User-interface thread only. Items and groups carry stable keys that survive inserts and
// removals, so a worker or a queued call addresses a row by key, never by pointer or row number.
#include "StockDB.h"

#include <QAbstractItemModel>
#include <QAbstractProxyModel>
#include <QCache>
#include <QImage>
#include <QStringList>
#include <QTimer>
#include <deque>
#include <memory>
#include <vector>

struct TViewItem {
    QStringList Captions;               // column 0 is the file name, then one per agency or field
    // The item's picture when it is held in memory (a placeholder shares its pixels with every
    // item that shows it). With FromMD5Cache the picture is the MD5 cache entry of Data's MD5,
    // read when a view draws the item, so a long list holds no pixels of the items nobody looks
    // at; Thumbnail is then what shows when there is no entry (null: the load-error placeholder).
    QImage Thumbnail;
    bool FromMD5Cache = false;
    std::shared_ptr<TImageData> Data;   // shared: a row or a worker may still use the record
    qint64 Tag = 0;
    quint64 Key = 0;                    // assigned by the model
};

struct TViewGroup {
    QString Caption;
    qint64 Tag = 0;
    bool Visible = true;
    quint64 Key = 0;
    std::vector<TViewItem> Items;
};

class TImageViewModel : public QAbstractItemModel {
    Q_OBJECT
public:
    enum Roles {
        ImageDataRole = Qt::UserRole + 1, // QVariant holding a TImageData* (borrowed; see Data())
        TagRole,
        KeyRole,
        IsGroupRole,
        GroupVisibleRole,
        SmallThumbnailRole,
    };

    explicit TImageViewModel(QObject *parent = nullptr);
    ~TImageViewModel() override;

    // A new listing: empties the model and starts a new generation. A listing remembers the
    // generation it started and stops adding once IsCurrent() turns false, so two listings
    // never mix their items in one view.
    // A listing that keeps rows it does not own (upload rows whose workers run) passes false:
    // the generation moves on and the caller removes what it must.
    quint64 BeginListing(bool clear = true);
    bool IsCurrent(quint64 generation) const { return generation == m_generation; }
    quint64 Generation() const { return m_generation; }

    // Empties the model at once; the items of a long listing are freed a slice at a time between
    // the window's events (their records may live on where a worker holds them).
    void Clear();
    // While a listing fills the view, the listings it replaced wait to be freed: the window's
    // time goes to the listing the user waits for. The freeing goes on once that listing
    // releases its hold, or another listing takes the view.
    void HoldFreeing(quint64 generation) { m_freeingHeldBy = generation; }
    void ReleaseFreeing(quint64 generation);
    // The header captions, and what each column stands for (TagRole of the header: the report
    // columns carry their agency's STOCK_ID). Columns come and go at the end, so views keep their
    // selection.
    void SetHeaders(const QStringList &headers, const QList<qint64> &tags = {});
    QStringList Headers() const { return m_headers; }
    qint64 HeaderTag(int column) const { return column >= 0 && column < m_headerTags.size() ? m_headerTags[column] : 0; }
    void SetShowGroupMargins(bool show);
    bool ShowGroupMargins() const { return m_showGroupMargins; }

    int GroupCount() const { return int(m_groups.size()); }
    const TViewGroup &Group(int group) const { return m_groups.at(size_t(group)); }
    int FindGroup(const QString &caption) const; // exact caption; -1 when absent
    int FindGroupByTag(qint64 tag) const;
    int AppendGroup(const QString &caption, qint64 tag = 0);
    void SetGroupCaption(int group, const QString &caption);
    void SetGroupVisible(int group, bool visible);
    void RemoveGroup(int group);
    int ItemCount(int group) const;
    int TotalItemCount() const;

    // Appends to a group (a first group is made when the view has none and group is -1);
    // returns the item's key.
    quint64 AppendItem(int group, TViewItem item);
    // The same for many items at once: one insert for the views to lay out.
    void AppendItems(int group, std::vector<TViewItem> items);
    // The side of the small copies the list look draws (made from the thumbnail when asked for);
    // 0: the items have none.
    void SetSmallThumbnailSize(int side) { m_smallSide = side; }
    // The picture an item shows: its own, or its cache entry (when there is none, the item's own
    // picture or the load-error placeholder; an entry that cannot be read, the load-error
    // placeholder); null when it has none.
    QImage ItemThumbnail(const TViewItem &item) const;
    // The item with a key, or an invalid index.
    QModelIndex IndexOfKey(quint64 key) const;
    const TViewItem *ItemByKey(quint64 key) const;
    const TViewItem *Item(const QModelIndex &index) const;
    void SetItemCaption(quint64 key, int column, const QString &text);
    void SetItemThumbnail(quint64 key, const QImage &thumbnail);
    void SetItemData(quint64 key, std::shared_ptr<TImageData> data);
    void RemoveItem(quint64 key);
    std::vector<std::shared_ptr<TImageData>> AllImageData() const;

    // QAbstractItemModel
    QModelIndex index(int row, int column, const QModelIndex &parent = {}) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    // A drag carries the items' keys only: a drop reads the dragging view's selection, and the
    // pictures of thousands of dragged items are not read and copied for it.
    QStringList mimeTypes() const override;
    QMimeData *mimeData(const QModelIndexList &indexes) const override;

private:
    static constexpr quintptr GroupId = 0; // internalId of a group index; items carry group key
    int groupOfKey(quint64 groupKey) const;
    std::pair<int, int> locate(quint64 key) const; // (group, row) or (-1, -1)

    std::vector<TViewGroup> m_groups;
    // The cache entries read for the items a view drew last, by item key.
    mutable QCache<quint64, QImage> m_pictures;
    int m_smallSide = 0;
    QStringList m_headers;
    QList<qint64> m_headerTags;
    bool m_showGroupMargins = true;
    quint64 m_generation = 0;
    // The emptied listings not yet freed, and what frees them.
    void freeSlice();
    std::deque<std::vector<TViewGroup>> m_leaving;
    QTimer m_freeing;
    quint64 m_freeingHeldBy = 0; // the generation of the listing that holds the freeing
    bool freeingHeld() const { return m_freeingHeldBy != 0 && m_freeingHeldBy == m_generation; }
    // Keys are unique across all models, so a list of upload workers keyed by row serves
    // every upload view at once.
    static quint64 s_nextKey;
};

// The thumbnail and list looks show the model as one flat list: each visible group's header
// row (when group margins are shown) followed by its items. A view lays a header row out on a
// line of its own (IsGroupRole tells the delegate). Changes of the source reach the views as
// row and column inserts and removals, so a view's selection survives them; only a new listing
// (a reset of the source) or a removed group resets it.
class TFlatImageViewProxy : public QAbstractProxyModel {
    Q_OBJECT
public:
    // headers false: never a header row, whatever the source says (a film strip, which lays
    // everything out on one line).
    explicit TFlatImageViewProxy(QObject *parent = nullptr, bool headers = true);
    void setSourceModel(QAbstractItemModel *source) override;

    QModelIndex mapToSource(const QModelIndex &proxyIndex) const override;
    QModelIndex mapFromSource(const QModelIndex &sourceIndex) const override;
    QModelIndex index(int row, int column, const QModelIndex &parent = {}) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;

private:
    // Lays the rows out from the source's groups and item counts, with the headers m_shown says.
    // Each group is one span of rows, so this costs the number of groups, not of items.
    void rebuild();
    // Takes the header visibility from the source, inserting and removing header rows one by one.
    void syncHeaders();
    // The same inside a reset: no signals.
    void syncHeadersSilently();
    bool headerShown(int group) const;
    int flatStart(int group) const; // first flat row of a group (header or first item)
    std::vector<int> m_groupStart;
    int m_rowCount = 0;
    std::vector<char> m_shown; // per group: its header row is in m_rows
    bool m_resetting = false;  // a source change is being passed on as a reset
    bool m_headers = true;
};
