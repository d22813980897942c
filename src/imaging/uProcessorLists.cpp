// The folder, session and agency lists.
#include "uProcessors.h"

#include "CatalogueConnection.h"
#include "CommandGuard.h"
#include "Exceptions.h"
#include "SharedHelpers.h"
#include "uImages.h"
#include "OrderedJobs.h"
#include "RawQuery.h"

#include <QApplication>
#include <QCollator>
#include <QDir>
#include <QFileInfo>
#include <QSqlQuery>
#include <algorithm>
#include <limits>
#include <numeric>
#include <optional>
#include <unordered_map>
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

namespace {
// A file of a session as its listing orders it: by its name (the catalogue's order of names, as
// "order by FileName collate UNOCASE" gives it), then by its link; Row is its place among the
// session's rows.
struct TSessionEntry {
    QCollatorSortKey Key;
    QString Name;
    qint64 Link;
    size_t Row;
};
bool listedBefore(const TSessionEntry &a, const TSessionEntry &b) {
    if (const int c = a.Key.compare(b.Key))
        return c < 0;
    if (const int c = a.Name.compare(b.Name, Qt::CaseInsensitive))
        return c < 0;
    return a.Link < b.Link;
}

// Pages of entries, each sorted as it comes, taken out in their merged order a page at a time:
// no step sorts the whole session at once.
class TMergedPages {
public:
    void Add(std::vector<TSessionEntry> page) {
        if (page.empty())
            return;
        std::sort(page.begin(), page.end(), listedBefore);
        m_pages.push_back(std::move(page));
        m_next.push_back({m_pages.size() - 1, 0});
        std::push_heap(m_next.begin(), m_next.end(), TLater{m_pages});
    }
    bool Empty() const { return m_next.empty(); }
    // The rows of the next entries, at most count.
    std::vector<size_t> Take(size_t count) {
        std::vector<size_t> rows;
        while (rows.size() < count && !m_next.empty()) {
            std::pop_heap(m_next.begin(), m_next.end(), TLater{m_pages});
            auto &[page, index] = m_next.back();
            rows.push_back(m_pages[page][index].Row);
            if (++index < m_pages[page].size()) {
                std::push_heap(m_next.begin(), m_next.end(), TLater{m_pages});
            } else {
                m_pages[page] = {};
                m_next.pop_back();
            }
        }
        return rows;
    }

private:
    using TCursor = std::pair<size_t, size_t>; // a page and its next entry
    // The heap's order: the entry listed first on top.
    struct TLater {
        const std::vector<std::vector<TSessionEntry>> &Pages;
        bool operator()(const TCursor &a, const TCursor &b) const {
            return listedBefore(Pages[b.first][b.second], Pages[a.first][a.second]);
        }
    };
    std::vector<std::vector<TSessionEntry>> m_pages;
    std::vector<TCursor> m_next; // a heap of each page's next entry
};

// Texts as a JSON array, for a statement's json_each.
QString jsonArray(const std::vector<const QString *> &texts) {
    QString json = QStringLiteral("[");
    for (const QString *text : texts) {
        if (json.size() > 1)
            json += u',';
        json += u'"';
        for (const QChar c : *text) {
            if (c == u'"' || c == u'\\')
                json += u'\\';
            if (c.unicode() < 0x20)
                json += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
            else
                json += c;
        }
        json += u'"';
    }
    return json + u']';
}
} // namespace

void TSessionProcessor::Execute() {
    readStockList();
    if (!beginListing())
        return;
    ListView->SetShowGroupMargins(false);
    // One item per file the session holds: the path its link records (the file name its last
    // part), else the image's own; in the order of the file names. A session may hold tens of
    // thousands: its links are read with their images a page at a time, then their state rows
    // a page of images at a time (in the order of their digests, which the state rows' index
    // keeps), events going through between pages; the names are sorted a page at a time and
    // the pages merged as the listing takes them.
    StartProgress(DB.GetSessionImageCount(SessionID));
    std::vector<TImageRow> rows;
    TMergedPages order;
    int withoutImage = 0; // links whose image the catalogue does not hold: steps, not items
    auto eventsLetThrough = ProgressNow();
    // False when the listing is to end: Cancel, or another listing took the view.
    auto betweenPages = [&] {
        if (const auto now = ProgressNow(); now - eventsLetThrough >= ProgressInterval) {
            eventsLetThrough = now;
            ProcessMessages();
        }
        return listingCurrent() && !CancelRequested;
    };
    {
        TRawQuery links(DB.Connection,
                        QStringLiteral("select L.rowid as Link, L.FullName as Path, I.MD5 as MD5, I.FileName as FileName, "
                                       "I.FullName as FullName, I.FileSize as FileSize from IMAGE_SESSION L "
                                       "left join IMAGES I on I.MD5 = L.MD5 where L.session_id = ? and L.rowid > ? "
                                       "order by L.rowid limit ?"));
        const int cLink = links.Column("Link"), cPath = links.Column("Path"), cMD5 = links.Column("MD5"),
                  cName = links.Column("FileName"), cFull = links.Column("FullName"), cSize = links.Column("FileSize");
        const QCollator &collator = NameCollator();
        for (qint64 after = std::numeric_limits<qint64>::min();;) {
            links.Run({SessionID, after, ListingPageRows});
            std::vector<TSessionEntry> page;
            int read = 0;
            while (links.Next()) {
                ++read;
                after = links.Int(cLink);
                if (links.IsNull(cMD5)) {
                    ++withoutImage;
                    continue;
                }
                TImageRow &row = rows.emplace_back();
                row.PageKey = after;
                row.MD5 = links.Text(cMD5);
                row.FileSize = links.Int(cSize);
                if (links.IsNull(cPath)) {
                    row.FullName = links.Text(cFull);
                    row.FileName = links.Text(cName);
                } else {
                    row.FullName = links.Text(cPath);
                    row.FileName = row.FullName.mid(row.FullName.lastIndexOf(u'/') + 1);
                }
                page.push_back({collator.sortKey(row.FileName), row.FileName, after, rows.size() - 1});
            }
            order.Add(std::move(page));
            if (read < ListingPageRows)
                break;
            if (!betweenPages()) {
                Stop();
                return;
            }
        }
    }
    // The state rows of these rows' images, a page at a time in the order of their digests.
    // False when the listing is to end.
    const QString states =
        QStringLiteral("select %1 from IMAGE_STOCK where MD5 in (select value from json_each(?))").arg(StateColumns);
    auto readStates = [&](std::vector<size_t> byDigest) {
        std::sort(byDigest.begin(), byDigest.end(), [&rows](size_t a, size_t b) { return rows[a].MD5 < rows[b].MD5; });
        for (size_t from = 0; from < byDigest.size(); from += ListingPageRows) {
            const size_t to = std::min(byDigest.size(), from + ListingPageRows);
            std::vector<const QString *> md5s;
            for (size_t i = from; i < to; ++i)
                md5s.push_back(&rows[byDigest[i]].MD5);
            readStateRows(states, {jsonArray(md5s)});
            for (size_t i = from; i < to; ++i) {
                TImageRow &row = rows[byDigest[i]];
                // The files of one image follow each other here.
                if (i > from && rows[byDigest[i - 1]].MD5 == row.MD5)
                    row.States = rows[byDigest[i - 1]].States;
                else
                    row.States = takeStates(row.MD5);
            }
            if (to < byDigest.size() && !betweenPages())
                return false;
        }
        return true;
    };
    // Lists the rows; false when the listing is to end.
    auto list = [&](const std::vector<size_t> &page) {
        for (size_t row : page) {
            TImageRow listed = std::exchange(rows[row], {});
            ImageData = imageDataFromRow(listed, std::move(listed.States));
            AddItem();
            if (batchDue())
                flushItems();
            IncProgress(); // lets events through when it shows the count
            if (!listingCurrent() || CancelRequested)
                return false;
        }
        return true;
    };
    // The first page is read and shown on its own, then the states of all the others.
    const std::vector<size_t> first = order.Take(ListingPageRows);
    std::vector<size_t> others;
    if (!order.Empty()) {
        std::vector<bool> isFirst(rows.size());
        for (size_t row : first)
            isFirst[row] = true;
        for (size_t row = 0; row < rows.size(); ++row)
            if (!isFirst[row])
                others.push_back(row);
    }
    bool going = readStates(first) && list(first) && readStates(std::move(others));
    while (going && !order.Empty())
        going = list(order.Take(ListingPageRows));
    for (; withoutImage > 0 && listingCurrent() && !CancelRequested; --withoutImage)
        IncProgress();
    flushItems();
    Stop();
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
