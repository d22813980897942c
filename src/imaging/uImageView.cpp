#include "uImageView.h"

TImageViewModel::TImageViewModel(QObject *parent) : QAbstractItemModel(parent) {}

quint64 TImageViewModel::BeginListing() {
    Clear();
    return ++m_generation;
}

void TImageViewModel::Clear() {
    if (m_groups.empty())
        return;
    beginResetModel();
    m_groups.clear();
    endResetModel();
}

void TImageViewModel::SetHeaders(const QStringList &headers) {
    const int before = columnCount();
    const int after = std::max<int>(1, int(headers.size()));
    if (after != before) {
        beginResetModel();
        m_headers = headers;
        endResetModel();
    } else {
        m_headers = headers;
        emit headerDataChanged(Qt::Horizontal, 0, after - 1);
    }
}

void TImageViewModel::SetShowGroupMargins(bool show) {
    if (show == m_showGroupMargins)
        return;
    m_showGroupMargins = show;
    if (!m_groups.empty())
        emit dataChanged(index(0, 0), index(GroupCount() - 1, 0), {GroupVisibleRole});
}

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

int TImageViewModel::AppendGroup(const QString &caption, qint64 tag) {
    const int row = GroupCount();
    beginInsertRows({}, row, row);
    TViewGroup g;
    g.Caption = caption;
    g.Tag = tag;
    g.Key = m_nextKey++;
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
    if (group < 0 || group >= GroupCount())
        return;
    m_groups[size_t(group)].Visible = visible;
    const QModelIndex i = index(group, 0);
    emit dataChanged(i, i, {GroupVisibleRole});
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

quint64 TImageViewModel::AppendItem(int group, TViewItem item) {
    if (group < 0 || group >= GroupCount())
        group = GroupCount() > 0 ? 0 : AppendGroup(QString());
    TViewGroup &g = m_groups[size_t(group)];
    const int row = int(g.Items.size());
    beginInsertRows(index(group, 0), row, row);
    item.Key = m_nextKey++;
    const quint64 key = item.Key;
    g.Items.push_back(std::move(item));
    endInsertRows();
    return key;
}

int TImageViewModel::groupOfKey(quint64 groupKey) const {
    for (size_t i = 0; i < m_groups.size(); ++i)
        if (m_groups[i].Key == groupKey)
            return int(i);
    return -1;
}

std::pair<int, int> TImageViewModel::locate(quint64 key) const {
    for (size_t g = 0; g < m_groups.size(); ++g) {
        const auto &items = m_groups[g].Items;
        for (size_t r = 0; r < items.size(); ++r)
            if (items[r].Key == key)
                return {int(g), int(r)};
    }
    return {-1, -1};
}

QModelIndex TImageViewModel::IndexOfKey(quint64 key) const {
    const auto [g, r] = locate(key);
    return g < 0 ? QModelIndex() : createIndex(r, 0, quintptr(m_groups[size_t(g)].Key));
}

const TViewItem *TImageViewModel::ItemByKey(quint64 key) const {
    const auto [g, r] = locate(key);
    return g < 0 ? nullptr : &m_groups[size_t(g)].Items[size_t(r)];
}

const TViewItem *TImageViewModel::Item(const QModelIndex &i) const {
    if (!i.isValid() || i.model() != this || i.internalId() == GroupId)
        return nullptr;
    const int g = groupOfKey(i.internalId());
    if (g < 0 || i.row() >= ItemCount(g))
        return nullptr;
    return &m_groups[size_t(g)].Items[size_t(i.row())];
}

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

void TImageViewModel::SetItemThumbnail(quint64 key, const QImage &thumbnail) {
    const auto [g, r] = locate(key);
    if (g < 0)
        return;
    m_groups[size_t(g)].Items[size_t(r)].Thumbnail = thumbnail;
    const QModelIndex i = createIndex(r, 0, quintptr(m_groups[size_t(g)].Key));
    emit dataChanged(i, i, {Qt::DecorationRole});
}

void TImageViewModel::SetItemData(quint64 key, std::shared_ptr<TImageData> data) {
    const auto [g, r] = locate(key);
    if (g < 0)
        return;
    m_groups[size_t(g)].Items[size_t(r)].Data = std::move(data);
    const QModelIndex i = createIndex(r, 0, quintptr(m_groups[size_t(g)].Key));
    emit dataChanged(i, i, {ImageDataRole});
}

void TImageViewModel::RemoveItem(quint64 key) {
    const auto [g, r] = locate(key);
    if (g < 0)
        return;
    beginRemoveRows(index(g, 0), r, r);
    auto &items = m_groups[size_t(g)].Items;
    items.erase(items.begin() + r);
    endRemoveRows();
}

std::vector<std::shared_ptr<TImageData>> TImageViewModel::AllImageData() const {
    std::vector<std::shared_ptr<TImageData>> all;
    for (const TViewGroup &g : m_groups)
        for (const TViewItem &i : g.Items)
            if (i.Data)
                all.push_back(i.Data);
    return all;
}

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

int TImageViewModel::rowCount(const QModelIndex &parent) const {
    if (!parent.isValid())
        return GroupCount();
    if (parent.internalId() == GroupId && parent.column() == 0)
        return ItemCount(parent.row());
    return 0;
}

int TImageViewModel::columnCount(const QModelIndex &) const { return std::max<int>(1, int(m_headers.size())); }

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
        return index.column() < item->Captions.size() ? item->Captions[index.column()] : QString();
    case Qt::DecorationRole: return index.column() == 0 && !item->Thumbnail.isNull() ? QVariant(item->Thumbnail) : QVariant();
    case SmallThumbnailRole: return item->SmallThumbnail.isNull() ? QVariant() : QVariant(item->SmallThumbnail);
    case ImageDataRole: return QVariant::fromValue(static_cast<void *>(item->Data.get()));
    case TagRole: return item->Tag;
    case KeyRole: return item->Key;
    case IsGroupRole: return false;
    default: return {};
    }
}

QVariant TImageViewModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    return section < m_headers.size() ? m_headers[section] : QVariant();
}

Qt::ItemFlags TImageViewModel::flags(const QModelIndex &index) const {
    if (!index.isValid())
        return Qt::NoItemFlags;
    if (index.internalId() == GroupId)
        return Qt::ItemIsEnabled;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled;
}
