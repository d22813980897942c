/*
 * Implements a two-level Qt item model of image listings, plus a proxy that flattens it into one
 * list. Top-level rows are groups, and their children are items. An item's index carries its
 * group's key as internal id, while group rows carry GroupId, so a parent can be found by key even
 * after other groups move. Each group and item gets a key from one shared counter, so listings and
 * workers address items by key rather than by row. Thumbnails from the MD5 cache load lazily into
 * a cost-bounded QCache. Large listings are destroyed in timed slices while the next one shows.
 * TFlatImageViewProxy lays the groups out end to end, with an optional header row before each.
 */
#include "uImageView.h"

#include "uImages.h"

#include <QFileInfo>
#include <QMimeData>
#include <algorithm>

// Shared by every model instance and used for both groups and items, so within one run no two of
// them share a key.
quint64 TImageViewModel::s_nextKey = 1;

namespace {
// The pictures read from the cache for drawing, in KB: a few screens of thumbnails.
constexpr int PictureCacheKb = 24 * 1024;
// A listing this long is freed in slices between the window's events.
constexpr int LargeListing = 1000;
// Upper bound for one freeSlice turn before control goes back to the event loop.
constexpr std::chrono::milliseconds LeavingSlice{4};
} // namespace

TImageViewModel::TImageViewModel(QObject *parent) : QAbstractItemModel(parent) {
    // Costs are in KB (see ItemThumbnail), so this is a bound on decoded picture memory, not on
    // the number of pictures.
    m_pictures.setMaxCost(PictureCacheKb);
    // An interval of 0 makes the timer fire on each pass of the event loop once pending events are
    // handled.
    m_freeing.setInterval(0);
    connect(&m_freeing, &QTimer::timeout, this, &TImageViewModel::freeSlice);
}

TImageViewModel::~TImageViewModel() = default;

// Each call yields a new generation number, which callers hand to ReleaseFreeing later. It also
// restarts slice freeing if a hold had stopped it.
quint64 TImageViewModel::BeginListing(bool clear) {
    if (clear)
        Clear();
    // A hold of the listing before ends here.
    if (!m_leaving.empty() && !m_freeing.isActive())
        m_freeing.start();
    return ++m_generation;
}

void TImageViewModel::Clear() {
    // The picture cache is keyed by item keys, and those items are going, so it is emptied even
    // when there are no groups.
    m_pictures.clear();
    if (m_groups.empty())
        return;
    const int dropped = TotalItemCount();
    beginResetModel();
    // The groups move out between the reset calls, so views see an empty model. When the listing
    // is short, the old groups are destroyed when old leaves scope.
    std::vector<TViewGroup> old = std::exchange(m_groups, {});
    endResetModel();
    if (dropped < LargeListing)
        return; // freed here at once
    // Freeing a few hundred thousand items at once would hold the window for a second: they go a
    // slice at a time between the window's events, while the next listing shows. (Freed on a
    // thread of their own they would not be any sooner: the window's own allocations wait on the
    // allocator's lock while another thread frees millions of blocks.) The memory stays in the
    // program's heap for the next listing.
    m_leaving.push_back(std::move(old));
    if (!m_freeing.isActive())
        m_freeing.start();
}

// Only the generation that holds the freeing can release it, so a stale release from an earlier
// listing is ignored.
void TImageViewModel::ReleaseFreeing(quint64 generation) {
    if (m_freeingHeldBy != generation)
        return;
    m_freeingHeldBy = 0;
    if (!m_leaving.empty() && !m_freeing.isActive())
        m_freeing.start();
}

void TImageViewModel::freeSlice() {
    // While held, the timer stops instead of spinning. ReleaseFreeing or the next BeginListing
    // starts it again.
    if (freeingHeld()) {
        m_freeing.stop();
        return;
    }
    // A few milliseconds each time: as short as the wait of a keystroke.
    const auto until = std::chrono::steady_clock::now() + LeavingSlice;
    int freed = 0;
    while (!m_leaving.empty()) {
        // Items are popped from the back so that no other element moves. The clock is read only
        // once every 256 destructions, to keep its own cost small.
        std::vector<TViewGroup> &groups = m_leaving.front();
        while (!groups.empty()) {
            std::vector<TViewItem> &items = groups.back().Items;
            while (!items.empty()) {
                items.pop_back();
                if (++freed % 256 == 0 && std::chrono::steady_clock::now() >= until)
                    return; // the timer comes back at the loop's next turn
            }
            groups.pop_back();
        }
        m_leaving.pop_front();
    }
    m_freeing.stop();
}

void TImageViewModel::SetHeaders(const QStringList &headers, const QList<qint64> &tags) {
    // The column count never drops below 1. Example: going from no headers (1 column) to three
    // headers inserts columns 1 and 2. The assignment sits between begin and end because
    // columnCount reads m_headers.
    const int before = columnCount();
    const int after = std::max<int>(1, int(headers.size()));
    // Only the top level announces the change: the flat views show that level, and the tree
    // views set their headers before they get items.
    if (after > before)
        beginInsertColumns({}, before, after - 1);
    else if (after < before)
        beginRemoveColumns({}, after, before - 1);
    m_headers = headers;
    m_headerTags = tags;
    if (after > before)
        endInsertColumns();
    else if (after < before)
        endRemoveColumns();
    emit headerDataChanged(Qt::Horizontal, 0, after - 1);
}

// GroupVisibleRole combines a group's own flag with this switch, so every group row is reported
// changed. The flat proxy reacts to this by adding or removing its header rows.
void TImageViewModel::SetShowGroupMargins(bool show) {
    if (show == m_showGroupMargins)
        return;
    m_showGroupMargins = show;
    if (!m_groups.empty())
        emit dataChanged(index(0, 0), index(GroupCount() - 1, 0), {GroupVisibleRole});
}

// Linear scan that returns the first group with that caption, or -1.
int TImageViewModel::FindGroup(const QString &caption) const {
    for (size_t i = 0; i < m_groups.size(); ++i)
        if (m_groups[i].Caption == caption)
            return int(i);
    return -1;
}

int TImageViewModel::FindGroupByTag(qint64 tag) const {
    for (size_t i = 0; i < m_groups.size(); ++i)
        if (m_groups[i].Tag == tag)
            return int(i);
    return -1;
}

// The new group goes last, with no items. Its key comes from the shared counter, and it is
// returned as the new row.
int TImageViewModel::AppendGroup(const QString &caption, qint64 tag) {
    const int row = GroupCount();
    beginInsertRows({}, row, row);
    TViewGroup g;
    g.Caption = caption;
    g.Tag = tag;
    g.Key = s_nextKey++;
    m_groups.push_back(std::move(g));
    endInsertRows();
    return row;
}

void TImageViewModel::SetGroupCaption(int group, const QString &caption) {
    if (group < 0 || group >= GroupCount())
        return;
    m_groups[size_t(group)].Caption = caption;
    const QModelIndex i = index(group, 0);
    emit dataChanged(i, i, {Qt::DisplayRole});
}

void TImageViewModel::SetGroupVisible(int group, bool visible) {
    if (group < 0 || group >= GroupCount() || m_groups[size_t(group)].Visible == visible)
        return;
    m_groups[size_t(group)].Visible = visible;
    const QModelIndex i = index(group, 0);
    emit dataChanged(i, i, {GroupVisibleRole});
}

// The removed group's items are destroyed here at once, not sliced.
void TImageViewModel::RemoveGroup(int group) {
    if (group < 0 || group >= GroupCount())
        return;
    beginRemoveRows({}, group, group);
    m_groups.erase(m_groups.begin() + group);
    endRemoveRows();
}

int TImageViewModel::ItemCount(int group) const {
    if (group < 0 || group >= GroupCount())
        return 0;
    return int(m_groups[size_t(group)].Items.size());
}

int TImageViewModel::TotalItemCount() const {
    int n = 0;
    for (const TViewGroup &g : m_groups)
        n += int(g.Items.size());
    return n;
}

// An invalid group number falls back to the first group, or to a new group without a caption when
// there is none. The key is assigned before insertion and returned, so the caller can address the
// item later.
quint64 TImageViewModel::AppendItem(int group, TViewItem item) {
    if (group < 0 || group >= GroupCount())
        group = GroupCount() > 0 ? 0 : AppendGroup(QString());
    TViewGroup &g = m_groups[size_t(group)];
    const int row = int(g.Items.size());
    beginInsertRows(index(group, 0), row, row);
    item.Key = s_nextKey++;
    const quint64 key = item.Key;
    g.Items.push_back(std::move(item));
    endInsertRows();
    return key;
}

// Same fallback as AppendItem. The whole batch is announced as one row range. Example of the
// growth below: capacity 1000 holding 1000 items plus 1 new item reserves 2000.
void TImageViewModel::AppendItems(int group, std::vector<TViewItem> items) {
    if (items.empty())
        return;
    if (group < 0 || group >= GroupCount())
        group = GroupCount() > 0 ? 0 : AppendGroup(QString());
    TViewGroup &g = m_groups[size_t(group)];
    const int first = int(g.Items.size());
    beginInsertRows(index(group, 0), first, first + int(items.size()) - 1);
    // Grown as push_back grows it: a listing that hands over one item at a time must not move
    // every item it holds each time.
    if (g.Items.capacity() < g.Items.size() + items.size())
        g.Items.reserve(std::max(g.Items.size() + items.size(), 2 * g.Items.capacity()));
    for (TViewItem &item : items) {
        item.Key = s_nextKey++;
        g.Items.push_back(std::move(item));
    }
    endInsertRows();
}

// Items not from the MD5 cache, or without data, show their stored thumbnail. Otherwise the cached
// copy or the cache file is used. The cost is the picture's size in KB and at least 1: a 256×256
// RGB32 picture is 262144 bytes, or 256 KB, so about 96 of them fill the 24 MB cache.
QImage TImageViewModel::ItemThumbnail(const TViewItem &item) const {
    if (!item.FromMD5Cache || !item.Data)
        return item.Thumbnail;
    if (const QImage *read = m_pictures.object(item.Key))
        return *read;
    const QString entry = MD5CacheFile(item.Data->MD5);
    QImage picture = LoadCachedThumbnail(entry);
    if (picture.isNull()) {
        // No entry: what the listing gave for that case; one that cannot be read: the same
        // placeholder as a listing gives then. Kept like a picture, so the next paint does not
        // look again.
        static const QImage loadError = LoadErrorPlaceholder(16);
        // If the listing gave no thumbnail, or the entry file exists but did not load, the error
        // placeholder is used. Only when the entry is missing and the listing gave a thumbnail is
        // that thumbnail kept.
        picture = item.Thumbnail.isNull() || QFileInfo::exists(entry) ? loadError : item.Thumbnail;
        m_pictures.insert(item.Key, new QImage(picture), 1);
        return picture;
    }
    m_pictures.insert(item.Key, new QImage(picture), std::max<int>(1, int(picture.sizeInBytes() / 1024)));
    return picture;
}

int TImageViewModel::groupOfKey(quint64 groupKey) const {
    for (size_t i = 0; i < m_groups.size(); ++i)
        if (m_groups[i].Key == groupKey)
            return int(i);
    return -1;
}

// Returns {-1, -1} when no item has the key. Group keys are never matched here.
std::pair<int, int> TImageViewModel::locate(quint64 key) const {
    // From the end: the rows a listing or a worker addresses most are the ones just added.
    for (size_t g = m_groups.size(); g-- > 0;) {
        const auto &items = m_groups[g].Items;
        for (size_t r = items.size(); r-- > 0;)
            if (items[r].Key == key)
                return {int(g), int(r)};
    }
    return {-1, -1};
}

QModelIndex TImageViewModel::IndexOfKey(quint64 key) const {
    const auto [g, r] = locate(key);
    // The internal id is the group's key, matching what index() creates for item rows.
    return g < 0 ? QModelIndex() : createIndex(r, 0, quintptr(m_groups[size_t(g)].Key));
}

const TViewItem *TImageViewModel::ItemByKey(quint64 key) const {
    const auto [g, r] = locate(key);
    return g < 0 ? nullptr : &m_groups[size_t(g)].Items[size_t(r)];
}

// Rejects indices from other models and group rows. The row is checked against the current item
// count because a held index can refer to a row that has since been removed.
const TViewItem *TImageViewModel::Item(const QModelIndex &i) const {
    if (!i.isValid() || i.model() != this || i.internalId() == GroupId)
        return nullptr;
    const int g = groupOfKey(i.internalId());
    if (g < 0 || i.row() >= ItemCount(g))
        return nullptr;
    return &m_groups[size_t(g)].Items[size_t(i.row())];
}

// Captions are padded with empty strings up to the column. Example: setting column 2 on an item
// with one caption appends two strings, then overwrites the last one.
void TImageViewModel::SetItemCaption(quint64 key, int column, const QString &text) {
    const auto [g, r] = locate(key);
    if (g < 0 || column < 0)
        return;
    QStringList &captions = m_groups[size_t(g)].Items[size_t(r)].Captions;
    while (captions.size() <= column)
        captions.append(QString());
    captions[column] = text;
    const QModelIndex i = createIndex(r, column, quintptr(m_groups[size_t(g)].Key));
    emit dataChanged(i, i, {Qt::DisplayRole});
}

// Clearing FromMD5Cache makes ItemThumbnail return this picture from now on, so the cached copy
// for the key is dropped.
void TImageViewModel::SetItemThumbnail(quint64 key, const QImage &thumbnail) {
    const auto [g, r] = locate(key);
    if (g < 0)
        return;
    TViewItem &item = m_groups[size_t(g)].Items[size_t(r)];
    item.Thumbnail = thumbnail;
    item.FromMD5Cache = false;
    m_pictures.remove(key);
    const QModelIndex i = createIndex(r, 0, quintptr(m_groups[size_t(g)].Key));
    emit dataChanged(i, i, {Qt::DecorationRole});
}

// The new data can name a different MD5 entry, so the cached picture for the key is dropped and
// reloaded on the next paint.
void TImageViewModel::SetItemData(quint64 key, std::shared_ptr<TImageData> data) {
    const auto [g, r] = locate(key);
    if (g < 0)
        return;
    m_groups[size_t(g)].Items[size_t(r)].Data = std::move(data);
    m_pictures.remove(key);
    const QModelIndex i = createIndex(r, 0, quintptr(m_groups[size_t(g)].Key));
    emit dataChanged(i, i, {ImageDataRole});
}

void TImageViewModel::RemoveItem(quint64 key) {
    const auto [g, r] = locate(key);
    if (g < 0)
        return;
    m_pictures.remove(key);
    beginRemoveRows(index(g, 0), r, r);
    auto &items = m_groups[size_t(g)].Items;
    items.erase(items.begin() + r);
    endRemoveRows();
}

// Returns copies of the shared pointers, so the data stays alive even if the items are removed.
// Items without data are skipped.
std::vector<std::shared_ptr<TImageData>> TImageViewModel::AllImageData() const {
    std::vector<std::shared_ptr<TImageData>> all;
    for (const TViewGroup &g : m_groups)
        for (const TViewItem &i : g.Items)
            if (i.Data)
                all.push_back(i.Data);
    return all;
}

// Top-level rows are groups and carry GroupId. Child rows carry their group's key. Both levels
// check the column against the header count.
QModelIndex TImageViewModel::index(int row, int column, const QModelIndex &parent) const {
    if (row < 0 || column < 0 || column >= columnCount())
        return {};
    if (!parent.isValid())
        return row < GroupCount() ? createIndex(row, column, GroupId) : QModelIndex();
    if (parent.internalId() != GroupId || parent.row() >= GroupCount())
        return {};
    const TViewGroup &g = m_groups[size_t(parent.row())];
    if (row >= int(g.Items.size()))
        return {};
    return createIndex(row, column, quintptr(g.Key));
}

QModelIndex TImageViewModel::parent(const QModelIndex &child) const {
    if (!child.isValid() || child.internalId() == GroupId)
        return {};
    const int g = groupOfKey(child.internalId());
    return g < 0 ? QModelIndex() : createIndex(g, 0, GroupId);
}

// Only column 0 of a group row has children, as a tree view expects.
int TImageViewModel::rowCount(const QModelIndex &parent) const {
    if (!parent.isValid())
        return GroupCount();
    if (parent.internalId() == GroupId && parent.column() == 0)
        return ItemCount(parent.row());
    return 0;
}

int TImageViewModel::columnCount(const QModelIndex &) const { return std::max<int>(1, int(m_headers.size())); }

// Group rows answer display, tag, key and visibility. Item rows are resolved through Item(), so
// stale indices give an empty QVariant.
QVariant TImageViewModel::data(const QModelIndex &index, int role) const {
    if (!index.isValid())
        return {};
    if (index.internalId() == GroupId) {
        if (index.row() >= GroupCount())
            return {};
        const TViewGroup &g = m_groups[size_t(index.row())];
        switch (role) {
        case Qt::DisplayRole: return index.column() == 0 ? QVariant(g.Caption) : QVariant();
        case TagRole: return g.Tag;
        case KeyRole: return g.Key;
        case IsGroupRole: return true;
        case GroupVisibleRole: return g.Visible && m_showGroupMargins;
        default: return {};
        }
    }
    const TViewItem *item = Item(index);
    if (!item)
        return {};
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
        // A column beyond the item's captions shows an empty string. Tooltips repeat the display
        // text.
        return index.column() < item->Captions.size() ? item->Captions[index.column()] : QString();
    case Qt::DecorationRole: {
        if (index.column() != 0)
            return {};
        const QImage picture = ItemThumbnail(*item);
        return picture.isNull() ? QVariant() : QVariant(picture);
    }
    case SmallThumbnailRole: {
        // Made when drawn: a second copy kept per item would cost more than the scaling.
        const QImage picture = m_smallSide > 0 ? ItemThumbnail(*item) : QImage();
        if (picture.isNull())
            return {};
        return picture.scaled(m_smallSide, m_smallSide, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    }
    // A raw pointer, valid only while the item's shared_ptr still holds that data.
    case ImageDataRole: return QVariant::fromValue(static_cast<void *>(item->Data.get()));
    case TagRole: return item->Tag;
    case KeyRole: return item->Key;
    case IsGroupRole: return false;
    default: return {};
    }
}

QVariant TImageViewModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0)
        return {};
    if (role == TagRole)
        return HeaderTag(section);
    if (role != Qt::DisplayRole)
        return {};
    return section < m_headers.size() ? m_headers[section] : QVariant();
}

// Group rows can be neither selected nor dragged, so drags carry items only.
Qt::ItemFlags TImageViewModel::flags(const QModelIndex &index) const {
    if (!index.isValid())
        return Qt::NoItemFlags;
    if (index.internalId() == GroupId)
        return Qt::ItemIsEnabled;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled;
}

QStringList TImageViewModel::mimeTypes() const {
    return {QStringLiteral("application/x-kalvostock-item-keys")};
}

// Only column 0 is counted, so a row selected across several columns adds its key once. Keys are
// written in decimal, one per line. No items gives nullptr.
QMimeData *TImageViewModel::mimeData(const QModelIndexList &indexes) const {
    QStringList keys;
    for (const QModelIndex &i : indexes)
        if (const TViewItem *item = i.column() == 0 ? Item(i) : nullptr)
            keys << QString::number(item->Key);
    if (keys.isEmpty())
        return nullptr;
    auto mime = new QMimeData;
    mime->setData(mimeTypes().first(), keys.join(QLatin1Char('\n')).toLatin1());
    return mime;
}

// headers decides whether group header rows can appear at all. Each group's visibility role
// decides the rest.
TFlatImageViewProxy::TFlatImageViewProxy(QObject *parent, bool headers)
    : QAbstractProxyModel(parent), m_headers(headers) {}

// All rewiring happens inside one reset, and connections to the previous source are removed first.
void TFlatImageViewProxy::setSourceModel(QAbstractItemModel *source) {
    beginResetModel();
    if (sourceModel())
        disconnect(sourceModel(), nullptr, this, nullptr);
    QAbstractProxyModel::setSourceModel(source);
    if (source) {
        // Items appended to a group are the common case while a list fills: forward them as
        // inserts so the view keeps its scroll position and selection.
        connect(source, &QAbstractItemModel::rowsAboutToBeInserted, this,
                [this](const QModelIndex &parent, int first, int last) {
                    if (!parent.isValid())
                        return; // new groups: rows only once they are there (rowsInserted)
                    const int g = parent.row();
                    // Computed from the layout before rebuild. Example: group 1 starts at flat row
                    // 10 with a header, and items from 5 on are inserted at flat row 16.
                    const int at = flatStart(g) + (m_shown[size_t(g)] ? 1 : 0) + first;
                    beginInsertRows({}, at, at + (last - first));
                });
        connect(source, &QAbstractItemModel::rowsInserted, this,
                [this](const QModelIndex &parent, int first, int last) {
                    if (parent.isValid()) {
                        // rebuild runs before endInsertRows so that rowCount already includes the
                        // new rows when views query it.
                        rebuild();
                        endInsertRows();
                        return;
                    }
                    // A new group has no items yet: only its header row, when shown, appears.
                    m_shown.insert(m_shown.begin() + first, size_t(last - first + 1), 0);
                    rebuild();
                    syncHeaders();
                });
        connect(source, &QAbstractItemModel::rowsAboutToBeRemoved, this,
                [this](const QModelIndex &parent, int first, int last) {
                    if (!parent.isValid()) {
                        // The flag carries over to rowsRemoved, which finishes the reset instead
                        // of ending a removal.
                        m_resetting = true; // a whole group: rare, so a reset is fine
                        beginResetModel();
                        return;
                    }
                    const int g = parent.row();
                    const int at = flatStart(g) + (m_shown[size_t(g)] ? 1 : 0) + first;
                    beginRemoveRows({}, at, at + (last - first));
                });
        // Rebuilds the layout before the end notification, whether a reset or a row removal was
        // begun.
        connect(source, &QAbstractItemModel::rowsRemoved, this, [this] {
            if (m_resetting) {
                m_resetting = false;
                m_shown.clear();
                rebuild();
                syncHeadersSilently();
                endResetModel();
                return;
            }
            rebuild();
            endRemoveRows();
        });
        // Column changes are forwarded only for the top level, since the flat list uses the
        // source's top-level column count.
        connect(source, &QAbstractItemModel::columnsAboutToBeInserted, this,
                [this](const QModelIndex &parent, int first, int last) {
                    if (!parent.isValid())
                        beginInsertColumns({}, first, last);
                });
        connect(source, &QAbstractItemModel::columnsInserted, this, [this](const QModelIndex &parent) {
            if (!parent.isValid())
                endInsertColumns();
        });
        connect(source, &QAbstractItemModel::columnsAboutToBeRemoved, this,
                [this](const QModelIndex &parent, int first, int last) {
                    if (!parent.isValid())
                        beginRemoveColumns({}, first, last);
                });
        connect(source, &QAbstractItemModel::columnsRemoved, this, [this](const QModelIndex &parent) {
            if (!parent.isValid())
                endRemoveColumns();
        });
        connect(source, &QAbstractItemModel::modelAboutToBeReset, this, [this] { beginResetModel(); });
        // m_shown is cleared and re-filled from the source inside the reset, so no row
        // notifications are sent.
        connect(source, &QAbstractItemModel::modelReset, this, [this] {
            m_shown.clear();
            rebuild();
            syncHeadersSilently();
            endResetModel();
        });
        connect(source, &QAbstractItemModel::dataChanged, this,
                [this](const QModelIndex &tl, const QModelIndex &br, const QList<int> &roles) {
                    // A change covering group rows that names the visibility role, or names no
                    // roles at all, can add or drop header rows.
                    if (!tl.parent().isValid() && (roles.contains(TImageViewModel::GroupVisibleRole) || roles.isEmpty()))
                        syncHeaders();
                    // Rows are mapped one at a time because neighbouring source rows need not be
                    // neighbours in the flat list. A group without a header maps to nothing and is
                    // skipped.
                    for (int r = tl.row(); r <= br.row(); ++r) {
                        const QModelIndex from = mapFromSource(sourceModel()->index(r, tl.column(), tl.parent()));
                        const QModelIndex to = mapFromSource(sourceModel()->index(r, br.column(), tl.parent()));
                        if (from.isValid() && to.isValid())
                            emit dataChanged(from, to, roles);
                    }
                });
        connect(source, &QAbstractItemModel::headerDataChanged, this, &QAbstractItemModel::headerDataChanged);
    }
    m_shown.clear();
    rebuild();
    syncHeadersSilently();
    endResetModel();
}

bool TFlatImageViewProxy::headerShown(int group) const {
    return m_headers && sourceModel()->data(sourceModel()->index(group, 0), TImageViewModel::GroupVisibleRole).toBool();
}

// A group past the known ones starts at the end of the flat list.
int TFlatImageViewProxy::flatStart(int group) const {
    return group < int(m_groupStart.size()) ? m_groupStart[size_t(group)] : m_rowCount;
}

// resize keeps existing flags and adds new groups as hidden at the end. Example: groups of 3 and 2
// items, the first with a header, give starts {0, 4} and 6 rows.
void TFlatImageViewProxy::rebuild() {
    m_groupStart.clear();
    m_rowCount = 0;
    const QAbstractItemModel *src = sourceModel();
    if (!src) {
        m_shown.clear();
        return;
    }
    const int groups = src->rowCount();
    m_shown.resize(size_t(groups), 0);
    m_groupStart.reserve(size_t(groups));
    for (int g = 0; g < groups; ++g) {
        m_groupStart.push_back(m_rowCount);
        m_rowCount += (m_shown[size_t(g)] ? 1 : 0) + src->rowCount(src->index(g, 0));
    }
}

// For use inside a reset only, since it changes rows without announcing them.
void TFlatImageViewProxy::syncHeadersSilently() {
    for (size_t g = 0; g < m_shown.size(); ++g)
        m_shown[g] = headerShown(int(g)) ? 1 : 0;
    rebuild();
}

// Groups are handled in order, with a rebuild after each change, so a later group's start already
// counts the rows added or removed before it.
void TFlatImageViewProxy::syncHeaders() {
    for (size_t g = 0; g < m_shown.size(); ++g) {
        const bool shown = headerShown(int(g));
        if (bool(m_shown[g]) == shown)
            continue;
        const int at = m_groupStart[g];
        if (shown)
            beginInsertRows({}, at, at);
        else
            beginRemoveRows({}, at, at);
        m_shown[g] = shown ? 1 : 0;
        rebuild();
        if (shown)
            endInsertRows();
        else
            endRemoveRows();
    }
}

// Example: starts {0, 4} with a header on group 0. Row 0 is group 0's header, row 1 is its item 0,
// and row 4 is group 1's item 0. upper_bound picks the last group starting at or before the row.
QModelIndex TFlatImageViewProxy::mapToSource(const QModelIndex &proxyIndex) const {
    if (!proxyIndex.isValid() || !sourceModel() || proxyIndex.row() >= m_rowCount)
        return {};
    // The last group that starts at or before the row holds it (an empty group without a
    // header starts where the next one does).
    const int row = proxyIndex.row();
    const auto after = std::upper_bound(m_groupStart.begin(), m_groupStart.end(), row);
    if (after == m_groupStart.begin())
        return {};
    const int g = int(after - m_groupStart.begin()) - 1;
    const int item = row - m_groupStart[size_t(g)] - (m_shown[size_t(g)] ? 1 : 0);
    // A header row maps to the group's own index at the proxy column.
    const QModelIndex group = sourceModel()->index(g, item < 0 ? proxyIndex.column() : 0);
    return item < 0 ? group : sourceModel()->index(item, proxyIndex.column(), group);
}

// A group row maps only when its header is shown. An item row at or past the next group's start is
// stale and maps to nothing.
QModelIndex TFlatImageViewProxy::mapFromSource(const QModelIndex &sourceIndex) const {
    if (!sourceIndex.isValid() || !sourceModel())
        return {};
    const QModelIndex parent = sourceIndex.parent();
    const int g = parent.isValid() ? parent.row() : sourceIndex.row();
    if (g >= int(m_groupStart.size()))
        return {};
    int row = m_groupStart[size_t(g)];
    const bool header = m_shown[size_t(g)] != 0;
    if (!parent.isValid())
        return header ? createIndex(row, sourceIndex.column()) : QModelIndex();
    row += (header ? 1 : 0) + sourceIndex.row();
    const int end = g + 1 < int(m_groupStart.size()) ? m_groupStart[size_t(g) + 1] : m_rowCount;
    return row < end ? createIndex(row, sourceIndex.column()) : QModelIndex();
}

// A flat list: rows have no parent and no internal id.
QModelIndex TFlatImageViewProxy::index(int row, int column, const QModelIndex &parent) const {
    if (parent.isValid() || row < 0 || row >= m_rowCount || column < 0 || column >= columnCount())
        return {};
    return createIndex(row, column);
}

QModelIndex TFlatImageViewProxy::parent(const QModelIndex &) const { return {}; }

int TFlatImageViewProxy::rowCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : m_rowCount;
}

// Uses the source's top-level column count, the same one SetHeaders announces.
int TFlatImageViewProxy::columnCount(const QModelIndex &parent) const {
    return parent.isValid() || !sourceModel() ? 0 : sourceModel()->columnCount();
}
