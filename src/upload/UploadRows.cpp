/*
 * Keeps upload rows in a vector in the order they were added and serves them to Qt views as a
 * four-column table. Every access goes by key through a linear search, so a key whose row was
 * removed finds nothing. After AddRow, SetRowText is the only writer of row texts, and it reports
 * each real change to the view and through RowTextChanged.
 */
#include "UploadRows.h"

#include "FtpTexts.h"

TUploadRows::TUploadRows(QObject *parent) : QAbstractTableModel(parent) {}

TRowKey TUploadRows::AddRow(int stockId, std::shared_ptr<const TImageData> data, const QString &stockName) {
    TUploadRow row;
    // Keys come from a counter that starts at 1 and only grows, so a removed row's key is never
    // handed out again.
    row.Key = m_nextKey++;
    row.Tag = stockId;
    // Without image data the caption is empty; the pointer is moved only after the file name has
    // been read from it.
    row.Caption = data ? data->FileName : QString();
    row.Data = std::move(data);
    row.StockName = stockName;
    // The new row's index is the current size, taken before the vector grows, as beginInsertRows
    // needs.
    const int at = static_cast<int>(m_rows.size());
    beginInsertRows({}, at, at);
    m_rows.push_back(std::move(row));
    endInsertRows();
    return m_rows.back().Key;
}

bool TUploadRows::RemoveRow(TRowKey key) {
    const int at = indexOf(key);
    if (at < 0)
        return false;
    beginRemoveRows({}, at, at);
    m_rows.erase(m_rows.begin() + at);
    endRemoveRows();
    return true;
}

void TUploadRows::Clear() {
    beginResetModel();
    m_rows.clear();
    endResetModel();
}

// Linear scan; -1 when the key has no row, which every caller treats as nothing to do.
int TUploadRows::indexOf(TRowKey key) const {
    for (size_t i = 0; i < m_rows.size(); ++i)
        if (m_rows[i].Key == key)
            return static_cast<int>(i);
    return -1;
}

const TUploadRow *TUploadRows::Find(TRowKey key) const {
    const int at = indexOf(key);
    return at < 0 ? nullptr : &m_rows[static_cast<size_t>(at)];
}

QString TUploadRows::Text(TRowKey key, int column) const {
    const TUploadRow *row = Find(key);
    if (!row)
        return {};
    switch (column) {
    case ColFileName: return row->Caption;
    case ColStock: return row->StockName;
    case ColStatus: return row->Status;
    case ColState: return row->State;
    case ColDetail: return row->Detail;
    default: return {};
    }
}

int TUploadRows::RowTag(TRowKey key) const {
    const TUploadRow *row = Find(key);
    return row ? row->Tag : 0;
}

std::shared_ptr<const TImageData> TUploadRows::RowData(TRowKey key) const {
    const TUploadRow *row = Find(key);
    return row ? row->Data : nullptr;
}

void TUploadRows::SetRowText(TRowKey key, int column, const QString &text) {
    const int at = indexOf(key);
    if (at < 0)
        return;
    TUploadRow &row = m_rows[static_cast<size_t>(at)];
    QString *target = nullptr;
    switch (column) {
    case ColFileName: target = &row.Caption; break;
    case ColStock: target = &row.StockName; break;
    case ColStatus: target = &row.Status; break;
    case ColState: target = &row.State; break;
    case ColDetail: target = &row.Detail; break;
    default: return;
    }
    // An unchanged text emits nothing, so repeated worker updates with the same status cost no
    // repaint.
    if (*target == text)
        return;
    *target = text;
    // The detail has no view column (columnCount is 4), so no dataChanged goes out for it; the
    // status tooltip reads it afresh from data().
    if (column == ColDetail) {
        emit RowTextChanged(key, column, text);
        return;
    }
    const QModelIndex cell = index(at, column);
    emit dataChanged(cell, cell, {Qt::DisplayRole});
    emit RowTextChanged(key, column, text);
}

int TUploadRows::rowCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int TUploadRows::columnCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : ColumnCount; }

QVariant TUploadRows::data(const QModelIndex &index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= rowCount())
        return {};
    const TUploadRow &row = m_rows[static_cast<size_t>(index.row())];
    switch (role) {
    case Qt::DisplayRole: return Text(row.Key, index.column());
    // Only the status cell shows the detail as its tooltip, and only when there is one; every
    // other cell's tooltip is its own text.
    case Qt::ToolTipRole:
        if (index.column() == ColStatus && !row.Detail.isEmpty())
            return row.Detail;
        return Text(row.Key, index.column());
    case KeyRole: return QVariant::fromValue(row.Key);
    case TagRole: return row.Tag;
    default: return {};
    }
}

QVariant TUploadRows::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    // Section 4, the detail, has no header and falls to the default case.
    switch (section) {
    case ColFileName: return QStringLiteral("Filename");
    case ColStock: return QStringLiteral("Stock");
    case ColStatus: return QStringLiteral("Progress");
    case ColState: return QStringLiteral("State");
    default: return {};
    }
}
