#pragma once
// The rows of an upload view: one image to one agency each. A row is addressed by a key that
// stays the same for its whole life and is never given to another row, so a worker that ends
// after its row was removed writes nowhere instead of into somebody else's row.
// User-interface thread only; workers reach rows through queued calls (see uFTP.h).
#include "StockDB.h"

#include <QAbstractTableModel>
#include <QString>
#include <memory>
#include <vector>

using TRowKey = quint64;

// One row. Columns: 0 the file name, 1 the agency's name, 2 the worker's status text, 3 its
// state text.
struct TUploadRow {
    TRowKey Key = 0;
    int Tag = 0;                              // the agency's STOCK_ID
    std::shared_ptr<const TImageData> Data;   // the image; may be empty
    QString Caption;                          // column 0
    QString StockName;                        // column 1
    QString Status;                           // column 2
    QString State;                            // column 3
    QString Detail;                           // what lies behind the status (the tooltip)
};

// What a worker needs of the view its row lives in. The upload view's model implements it.
class TUploadRowHost {
public:
    virtual ~TUploadRowHost() = default;
    // An object on the user-interface thread that lives exactly as long as the host; queued
    // row updates are dropped once it is gone.
    virtual QObject *RowContext() = 0;
    virtual bool RowExists(TRowKey key) const = 0;
    virtual int RowTag(TRowKey key) const = 0;
    virtual std::shared_ptr<const TImageData> RowData(TRowKey key) const = 0;
    // Sets column 2 or 3 (or any other, or the detail) of the row; a key without a row is ignored.
    virtual void SetRowText(TRowKey key, int column, const QString &text) = 0;
};

// A plain table of upload rows, usable as the model of a report view.
class TUploadRows : public QAbstractTableModel, public TUploadRowHost {
    Q_OBJECT
public:
    // ColDetail is no column of the view: it is the status's tooltip (the server's reply).
    enum Column { ColFileName = 0, ColStock = 1, ColStatus = 2, ColState = 3, ColumnCount = 4, ColDetail = 4 };
    enum Role { KeyRole = Qt::UserRole + 1, TagRole };

    explicit TUploadRows(QObject *parent = nullptr);

    // Appends a row and returns its new key. The caption is the image's file name.
    TRowKey AddRow(int stockId, std::shared_ptr<const TImageData> data, const QString &stockName);
    bool RemoveRow(TRowKey key);
    void Clear();
    const TUploadRow *Find(TRowKey key) const;
    const std::vector<TUploadRow> &Rows() const { return m_rows; }
    // The text of one column of a row; empty when there is no such row.
    QString Text(TRowKey key, int column) const;

    // TUploadRowHost
    QObject *RowContext() override { return this; }
    bool RowExists(TRowKey key) const override { return Find(key) != nullptr; }
    int RowTag(TRowKey key) const override;
    std::shared_ptr<const TImageData> RowData(TRowKey key) const override;
    void SetRowText(TRowKey key, int column, const QString &text) override;

    // QAbstractTableModel
    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

signals:
    // A row's column changed; carries the key, never a pointer.
    void RowTextChanged(TRowKey key, int column, const QString &text);

private:
    int indexOf(TRowKey key) const;
    std::vector<TUploadRow> m_rows;
    TRowKey m_nextKey = 1;
};
