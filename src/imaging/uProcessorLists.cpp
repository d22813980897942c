// The folder, session and agency lists.
#include "uProcessors.h"

#include "CommandGuard.h"
#include "Exceptions.h"
#include "SharedHelpers.h"
#include "uImages.h"
#include "OrderedJobs.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QSqlQuery>
#include <optional>
#include <tuple>

namespace {

// The busy cursor for the lifetime of the object, also when the listing throws.
class TBusyCursor {
public:
    TBusyCursor() {
        if (qobject_cast<QApplication *>(QCoreApplication::instance()))
            QApplication::setOverrideCursor(Qt::WaitCursor), m_set = true;
    }
    ~TBusyCursor() {
        if (m_set)
            QApplication::restoreOverrideCursor();
    }
    TBusyCursor(const TBusyCursor &) = delete;
    TBusyCursor &operator=(const TBusyCursor &) = delete;

private:
    bool m_set = false;
};

} // namespace

// ---- Folder --------------------------------------------------------------------------------

void TFolderProcessor::Execute() {
    readStockList();
    TBusyCursor busy;
    if (!beginListing())
        return;
    ListView->SetShowGroupMargins(true);
    const quint64 listing = ListView->Generation();
    QPointer<TImageViewModel> view = ListView;
    try {
        // Hidden files too; a link to a folder is not a file, so the walk never leaves the folder.
        const QDir dir(Folder);
        const QFileInfoList entries =
            dir.exists() ? dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name)
                         : QFileInfoList();
        if (!entries.isEmpty())
            readCatalogue(dir.absolutePath());
        // The cached thumbnails are read on worker threads, a window of files at a time, while
        // this thread lists the files before them.
        QList<QFileInfo> files;
        for (const QFileInfo &entry : entries)
            if (IsSupportedFile(entry.fileName()))
                files << entry;
        constexpr qsizetype Window = 64;
        constexpr int Readers = 4;
        // Each job gives back the cache file of each picture with what it read there.
        TOrderedJobs<std::vector<std::pair<QString, QImage>>> readAhead(Readers);
        qsizetype windowsGiven = 0;
        auto giveWindows = [&] {
            for (; readAhead.HasRoom() && windowsGiven * Window < files.size(); ++windowsGiven) {
                QStringList cacheFiles;
                for (qsizetype i = windowsGiven * Window; i < std::min(files.size(), (windowsGiven + 1) * Window); ++i)
                    cacheFiles << IDBCacheFile(dir.absoluteFilePath(files[i].fileName()), files[i].size());
                readAhead.Give([cacheFiles] {
                    std::vector<std::pair<QString, QImage>> thumbnails;
                    thumbnails.reserve(size_t(cacheFiles.size()));
                    for (const QString &cacheFile : cacheFiles)
                        thumbnails.emplace_back(cacheFile, LoadCachedThumbnail(cacheFile));
                    return thumbnails;
                });
            }
        };
        std::vector<std::pair<QString, QImage>> window;
        // Events go through as often as the progress panel lets them elsewhere.
        std::optional<std::chrono::steady_clock::time_point> eventsLetThrough;
        for (qsizetype index = 0; index < files.size(); ++index) {
            const QFileInfo &entry = files[index];
            if (!listingCurrent())
                break;
            if (index % Window == 0) {
                giveWindows();
                window = readAhead.TakeNext();
                giveWindows();
            }
            std::tie(m_readAheadEntry, m_readAhead) = std::move(window[size_t(index % Window)]);
            try {
                auto image = std::make_shared<TImageData>();
                image->FileName = entry.fileName();
                image->FilePath = entry.absolutePath();
                if (!image->FilePath.endsWith(u'/'))
                    image->FilePath += u'/';
                image->FullName = dir.absoluteFilePath(entry.fileName());
                image->FileSize = entry.size();
                image->FileDate = entry.lastModified();
                SetImageData(std::move(image));
                AddItem();
            } catch (const std::exception &) {
                // This file stays out of the view; the others are still listed.
            }
            if (!listingCurrent())
                break;
            if (batchDue()) {
                flushItems();
                if (ListView->GroupCount() > 0)
                    ListView->SetGroupCaption(0, QStringLiteral("Reading (%1)").arg(ListView->ItemCount(0)));
            }
            if (const auto now = ProgressNow();
                !eventsLetThrough || now - eventsLetThrough.value() >= ProgressInterval) {
                eventsLetThrough = now;
                ProcessMessages();
            }
        }
        m_readAhead = QImage();
        m_readAheadEntry.clear();
        flushItems();
    } catch (...) {
        m_readAhead = QImage();
        m_readAheadEntry.clear();
        flushItems();
        if (view && view->IsCurrent(listing) && view->GroupCount() > 0)
            view->SetGroupCaption(0, QStringLiteral("Items (%1)").arg(view->ItemCount(0)));
        throw;
    }
    if (view && view->IsCurrent(listing) && view->GroupCount() > 0)
        view->SetGroupCaption(0, QStringLiteral("Items (%1)").arg(view->ItemCount(0)));
}

void TFolderProcessor::AddItem() {
    if (!listingCurrent() || !ImageData)
        return;
    TImageData &image = *ImageData;
    const QString entry = IDBCacheFile(image.FullName, image.FileSize);
    QImage thumb = entry == m_readAheadEntry ? std::exchange(m_readAhead, QImage()) : LoadCachedThumbnail(entry);
    m_readAheadEntry.clear();
    const bool cached = !thumb.isNull();
    if (!cached && !entry.isEmpty() && QFileInfo::exists(entry))
        throw EInOutError(QStringLiteral("Cannot read the cached thumbnail \"%1\"").arg(entry));
    if (!cached) {
        try {
            thumb = MakeThumbnail(image.FullName, ThumbnailSize);
        } catch (const std::exception &) {
            thumb = {};
        }
        StoreCachedThumbnail(entry, thumb); // placeholders are never stored
    }
    // Whatever the cache holds: an archive or a picture that cannot be read has no cached
    // thumbnail, and still has its states.
    const QString recorded = m_recorded.value(image.FullName);
    if (!recorded.isEmpty()) {
        image.MD5 = CurrentCatalogueMD5(DB, image.FullName, recorded);
        image.StockStates = image.MD5 == recorded ? statesOf(recorded) : imageStates(image.MD5);
    }
    queueItem(-1, makeItem(ImageData, thumb));
}

void TFolderProcessor::readCatalogue(const QString &folder) {
    // The paths below the folder sort from "<folder>/" up to "<folder>0" ('/' + 1); those with a
    // further "/" are in its sub-folders. One statement for the paths, one for their states,
    // however many files the folder holds.
    QString prefix = folder;
    if (!prefix.endsWith(u'/'))
        prefix += u'/';
    QString end = prefix;
    end.back() = QChar(u'/' + 1);
    QString deeper;
    for (QChar c : prefix)
        deeper += c == u'*' || c == u'?' || c == u'[' ? QStringLiteral("[") + c + u']' : QString(c);
    deeper += QStringLiteral("*/*");
    const QString within = QStringLiteral("FullName >= ? and FullName < ? and FullName not glob ?");
    const QString paths = QStringLiteral("select FullName, MD5, 1 as Own from IMAGES where %1 union all "
                                         "select FullName, MD5, 0 from AlterPath where %1")
                              .arg(within);
    const QVariantList values{prefix, end, deeper, prefix, end, deeper};
    m_recorded.clear();
    TStockDBPro::Exec(ImagesQuery, paths, values);
    // A path has one identity; were there two, its image's own path wins, as in GetMD5ByPath.
    while (ImagesQuery.next())
        if (ImagesQuery.value(2).toInt() != 0 || !m_recorded.contains(ImagesQuery.value(0).toString()))
            m_recorded.insert(ImagesQuery.value(0).toString(), ImagesQuery.value(1).toString());
    ImagesQuery.finish();
    readStateRows(
        QStringLiteral("select %1 from IMAGE_STOCK where MD5 in (select MD5 from (%2))").arg(StateColumns, paths),
        values);
}

// ---- Session -------------------------------------------------------------------------------

void TSessionProcessor::Execute() {
    readStockList();
    if (!beginListing())
        return;
    ListView->SetShowGroupMargins(false);
    const QString members = QStringLiteral("select MD5 from IMAGE_SESSION where session_id = ?");
    // One item per file the session holds: the path its link records (the file name its last
    // part), else the image's own.
    const std::vector<TImageRow> rows = readImageRows(
        QStringLiteral("select I.MD5 as MD5, I.FileSize as FileSize, coalesce(L.FullName, I.FullName) as FullName,"
                       " case when L.FullName is null then I.FileName"
                       " else replace(L.FullName, rtrim(L.FullName, replace(L.FullName, '/', '')), '') end as FileName"
                       " from IMAGE_SESSION L join IMAGES I on I.MD5 = L.MD5 where L.session_id = ?"
                       " order by FileName collate UNOCASE"),
        {SessionID});
    readStateRows(QStringLiteral("select %1 from IMAGE_STOCK where MD5 in (%2)").arg(StateColumns, members),
                  {SessionID});
    listRows(rows, [this](const TImageRow &) { AddItem(); });
}

void TSessionProcessor::AddItem() {
    if (!listingCurrent() || !ImageData)
        return;
    const bool present = refreshIdentity(*ImageData);
    queueItem(-1, makeItem(ImageData, md5CacheItemThumbnail(*ImageData, true, present)));
}

// ---- Agency --------------------------------------------------------------------------------

void TAgencyProcessor::Execute() {
    readStockList();
    if (!beginListing())
        return;
    ListView->SetShowGroupMargins(true);
    // An agency may hold most of the catalogue: its rows are read a page at a time as the listing
    // goes (listPages). The bar's length is the agency's row count.
    QSqlQuery count = DB.NewQuery();
    TStockDBPro::Exec(count, QStringLiteral("select count(*) from IMAGE_STOCK where STOCK_ID = ?"),
                      {StockID});
    StartProgress(count.next() ? count.value(0).toInt() : 0);
    count.finish();
    // In IMAGE_STOCK_ID order (the +STOCK_ID keeps that order's index in use); an image's
    // repeated row with the same state counts once (RepeatsState).
    const QString page =
        QStringLiteral("select S.IMAGE_STOCK_ID as PageKey, S.MD5 as PageMD5, S.STATE_ID as STATE_ID, S.STOCK_ID as "
                       "PAGE_STOCK from IMAGE_STOCK S where +S.STOCK_ID = ? and S.IMAGE_STOCK_ID > ? "
                       "order by S.IMAGE_STOCK_ID limit ?");
    const bool whole = listPages(
        page, {StockID},
        [this](const TImageRow &row) {
            return !(row.RepeatsState || (row.StateId == 2 && HideReady) || (row.StateId == 3 && HidePending) ||
                     (row.StateId == 5 && HideRejected) || (row.StateId == 6 && HideAccepted) ||
                     ReKeyedTo.value(row.MD5) == row.FullName);
        },
        [this](const TImageRow &row) { AddItem(row.StateId); });
    flushItems();
    // Cancelled: the groups keep their captions without counts.
    if (whole && listingCurrent())
        for (int g = 0; g < ListView->GroupCount(); ++g)
            ListView->SetGroupCaption(
                g, QStringLiteral("%1 (%2)").arg(ListView->Group(g).Caption).arg(ListView->ItemCount(g)));
    Stop();
}

void TAgencyProcessor::AddItem(int state) {
    if (!listingCurrent() || !ImageData)
        return;
    const bool present = refreshIdentity(*ImageData);
    const QString name = DB.GetStateName(state);
    int group = ListView->FindGroup(name);
    if (group < 0)
        group = ListView->AppendGroup(name);
    if (!ListView->Group(group).Visible)
        ListView->SetGroupVisible(group, true);
    queueItem(group, makeItem(ImageData, md5CacheItemThumbnail(*ImageData, false, present)));
}
