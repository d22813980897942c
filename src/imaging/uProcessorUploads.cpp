// The upload list: rows of images ready to upload, each bound to its upload worker.
#include "uProcessors.h"

#include <algorithm>

#include "uFTP.h"
#include "uImages.h"

std::map<TRowKey, QPointer<TXFTP>> FTPThreadList;

// ---- Rows as the workers reach them ---------------------------------------------------------

TImageViewRowHost::TImageViewRowHost(TImageViewModel &view) : QObject(&view), m_view(view) {}

TImageViewRowHost &TImageViewRowHost::Of(TImageViewModel &view) {
    if (auto *host = view.findChild<TImageViewRowHost *>(QString(), Qt::FindDirectChildrenOnly))
        return *host;
    return *new TImageViewRowHost(view); // owned by the view
}

bool TImageViewRowHost::RowExists(TRowKey key) const { return m_view.ItemByKey(key) != nullptr; }

int TImageViewRowHost::RowTag(TRowKey key) const {
    const TViewItem *item = m_view.ItemByKey(key);
    return item ? int(item->Tag) : 0;
}

std::shared_ptr<const TImageData> TImageViewRowHost::RowData(TRowKey key) const {
    const TViewItem *item = m_view.ItemByKey(key);
    return item ? item->Data : nullptr;
}

void TImageViewRowHost::SetRowText(TRowKey key, int column, const QString &text) {
    if (column == TUploadRows::ColDetail) {
        if (text.isEmpty() || !m_view.ItemByKey(key))
            m_details.remove(key);
        else
            m_details.insert(key, text);
        return;
    }
    m_view.SetItemCaption(key, column, text);
}

TXFTP *BindUploadWorker(TImageViewModel &view, quint64 key, const TStock *stock, const TFtpWorkerSettings *settings) {
    // Deletes itself when it ends; until it starts, its slot holds it.
    auto *worker = settings ? new TXFTP(*settings) : new TXFTP();
    QPointer<TXFTP> self(worker);
    QObject::connect(worker, &TXFTP::Ended, worker, [key, self] {
        const auto slot = FTPThreadList.find(key);
        if (slot != FTPThreadList.end() && slot->second == self)
            FTPThreadList.erase(slot);
    });
    worker->SetFreeOnTerminate(true);
    TImageViewRowHost &host = TImageViewRowHost::Of(view);
    host.SetRowText(key, TUploadRows::ColDetail, QString());
    if (stock)
        worker->AssignItem(host, key, *stock);
    else
        worker->AssignItem(host, key);
    FTPThreadList[key] = self;
    return worker;
}

// ---- The list ------------------------------------------------------------------------------

void TUploadsProcessor::dropRows() {
    // Workers that have started keep their rows; so, with the rebuild flag, do the waiting ones.
    std::vector<quint64> drop;
    for (int g = 0; g < ListView->GroupCount(); ++g)
        for (const TViewItem &item : ListView->Group(g).Items) {
            const auto slot = FTPThreadList.find(item.Key);
            TXFTP *worker = slot == FTPThreadList.end() ? nullptr : slot->second.data();
            const bool started = worker && (worker->isRunning() || worker->isFinished());
            if (started || (Rebuild && (worker || slot == FTPThreadList.end())))
                continue;
            drop.push_back(item.Key);
        }
    for (quint64 key : drop) {
        const auto slot = FTPThreadList.find(key);
        if (slot != FTPThreadList.end()) {
            delete slot->second.data(); // never started: nothing runs on it
            FTPThreadList.erase(slot);
        }
    }
    if (int(drop.size()) == ListView->TotalItemCount())
        ListView->Clear();
    else
        for (quint64 key : drop)
            ListView->RemoveItem(key);
    for (int g = ListView->GroupCount() - 1; g >= 0; --g)
        if (ListView->ItemCount(g) == 0)
            ListView->RemoveGroup(g);
    // Slots of workers that are gone.
    std::erase_if(FTPThreadList, [](const auto &slot) { return slot.second.isNull(); });
}

void TUploadsProcessor::Execute() {
    // The keyring is asked once for the whole list: a locked one raises one prompt.
    const TStockDBPro::TKeyringVisit keyring(DB);
    readStockList(true); // the workers log in with these
    m_workerSettings = std::make_shared<const TFtpWorkerSettings>(TFtpWorkerSettings::Read());
    m_stockNames.clear();
    for (const TStock &stock : Stocks)
        m_stockNames.insert(stock.STOCK_ID, stock.STOCKNAME);
    if (!beginListing(false))
        return;
    dropRows();
    m_pairs.clear();
    m_files.clear();
    m_thumbnails.clear();
    for (int g = 0; g < ListView->GroupCount(); ++g)
        for (const TViewItem &item : ListView->Group(g).Items)
            if (item.Data) {
                m_pairs.insert({int(item.Tag), item.Data->MD5});
                m_files.insert({int(item.Tag), item.Data->FullName});
            }
    ListView->SetShowGroupMargins(true);

    // Both reads find the ready rows through the agency index, never by a walk of every state row;
    // only the images listed need their states.
    const QString ready = QStringLiteral("IMAGE_STOCK.STATE_ID = 2 and IMAGE_STOCK.STOCK_ID in "
                                         "(select STOCK_ID from STOCK where ENABLED <> 0)");
    const std::vector<TImageRow> rows = readImageRows(
        QStringLiteral("select distinct IMAGES.MD5 as MD5, IMAGES.FileName as FileName, "
                       "IMAGES.FullName as FullName, IMAGES.FileSize as FileSize, IMAGE_STOCK.STOCK_ID as STOCK_ID "
                       "from IMAGE_STOCK join IMAGES on IMAGES.MD5 = IMAGE_STOCK.MD5 where %1")
            .arg(ready),
        {});
    readStateRows(QStringLiteral("select %1 from IMAGE_STOCK as STATES where STATES.MD5 in "
                                 "(select MD5 from IMAGE_STOCK where %2) order by STATES.MD5")
                      .arg(StateColumns, ready),
                  {});
    listRows(rows, [this](const TImageRow &row) { AddItem(row.StockId); });
}

void TUploadsProcessor::AddItem(int stockId) {
    if (!listingCurrent() || !ImageData)
        return;
    // A row kept from before may show the file under the digest it had then.
    const QPair<int, QString> pair{stockId, ImageData->MD5}, file{stockId, ImageData->FullName};
    if (m_pairs.contains(pair) || m_files.contains(file))
        return;
    m_pairs.insert(pair);
    m_files.insert(file);

    const auto known = m_stockNames.constFind(stockId);
    const QString name = known != m_stockNames.constEnd() ? *known : DB.GetStockName(stockId);
    int group = ListView->FindGroup(name);
    if (group < 0)
        group = ListView->AppendGroup(name, stockId);
    ListView->SetGroupVisible(group, true);

    TViewItem item;
    item.Captions = {ImageData->FileName, name};
    item.Tag = stockId;
    item.Data = ImageData;
    // An image ready at several agencies shows the same picture in each row; a cached one is read
    // when a row is drawn.
    auto picture = m_thumbnails.constFind(ImageData->MD5);
    if (picture == m_thumbnails.constEnd())
        picture = m_thumbnails.insert(ImageData->MD5, md5CacheItemThumbnail(*ImageData, false));
    item.Thumbnail = picture->Picture;
    item.FromMD5Cache = picture->FromMD5Cache;
    const quint64 key = ListView->AppendItem(group, std::move(item));

    const auto stock = std::find_if(Stocks.cbegin(), Stocks.cend(),
                                    [stockId](const TStock &s) { return s.STOCK_ID == stockId; });
    TXFTP *worker =
        BindUploadWorker(*ListView, key, stock != Stocks.cend() ? &*stock : nullptr, m_workerSettings.get());
    worker->SetIndex(m_nextIndex++);
}
