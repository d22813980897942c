// What every list processor shares: the placeholders, the thumbnail dispatch and its builders,
// the rotation test, the state rows and the thumbnail through the MD5 cache.
#include "uProcessors.h"

#include "CommandGuard.h"
#include "SharedHelpers.h"

#include "CatalogueConnection.h"
#include "Exceptions.h"
#include "RawQuery.h"
#include "uImages.h"

#include <QFileInfo>
#include <QSqlRecord>
#include <limits>

#include "JpegImage.h"
#include "dEXIF.h"
#include "uRAW.h"

namespace {
// The placeholders are drawn once for the program: every item that shows one shares its pixels,
// so an archive on an unplugged disk costs no picture per missing file.
struct TPlaceholders {
    QImage Error = LoadErrorPlaceholder(16);
    QImage NotFound = MissingFilePlaceholder();
    QImage Zip = ArchivePlaceholder();
};
const TPlaceholders &placeholders() {
    static const TPlaceholders shared;
    return shared;
}
} // namespace

TThreadProcessor::TThreadProcessor(TStockDBPro &db)
    : DB(db), ErrorBitmap(placeholders().Error), NotFoundBitmap(placeholders().NotFound),
      ZipBitmap(placeholders().Zip), ImagesQuery(db.NewQuery()) {
    ImagesQuery.setForwardOnly(true);
}

TThreadProcessor::~TThreadProcessor() {
    if (m_freeingHeld)
        m_freeingHeld->ReleaseFreeing(m_generation);
}

const QString TThreadProcessor::StateColumns =
    QStringLiteral("STOCK_ID, STATE_ID, UPLOAD_COMMENT, UPLOAD_DATE, IMAGE_ID, MD5");

void TThreadProcessor::SetListView(TImageViewModel *view) { ListView = view; }
void TThreadProcessor::SetImageList(int thumbnailSize) { ThumbnailSize = thumbnailSize > 0 ? thumbnailSize : 96; }
void TThreadProcessor::SetSmallImageList(int smallSize) { SmallThumbnailSize = std::max(0, smallSize); }

bool TThreadProcessor::IsSupportedFile(const QString &FileName) { return ::IsSupportedFile(FileName); }

// ---- Thumbnails ------------------------------------------------------------------------------

QImage TThreadProcessor::MakeThumbnail(const QString &FileName, int Size) {
    if (!QFileInfo::exists(FileName))
        return NotFoundBitmap;
    if (IsJPEGFile(FileName))
        return GetJpegThumbnail(FileName, Size);
    if (IsTIFFFile(FileName))
        return GetTiffThumbnail(FileName, Size);
    if (IsRAWFile(FileName))
        return GetRawThumbnail(FileName, Size);
    if ((IsAIFile(FileName) || IsSVGFile(FileName)) && HasSidecarJpeg(FileName))
        return GetSidecarJpegThumbnail(FileName, Size);
    if (IsZIPFile(FileName))
        return ZipBitmap;
    // Everything else goes through the picture registry, whose failure to load gives the
    // load-error placeholder.
    try {
        const QImage thumb = CreateThumbnail(FileName, Size);
        return IsPlaceholder(thumb) ? ErrorBitmap : thumb;
    } catch (const std::exception &) {
        return {};
    }
}

QImage TThreadProcessor::GetJpegThumbnail(const QString &FileName, int Size) {
    if (!QFileInfo::exists(FileName))
        return NotFoundBitmap;
    QImage thumb;
    try {
        thumb = GetExifThumbnail(FileName, Size);
    } catch (const std::exception &) {
        thumb = {};
    }
    if (!thumb.isNull())
        return thumb;
    return LoadJpegThumbnail(FileName, Size);
}

QImage TThreadProcessor::GetExifThumbnail(const QString &FileName, int Size) {
    TimgData reader(255);
    if (!reader.ReadMetadata(FileName) || !reader.ThumbnailPresent() || !reader.Exif())
        return {};
    reader.Exif()->ReadThumbnailDir();
    std::unique_ptr<TJPEGImage> embedded;
    try {
        embedded = reader.ExtractThumbnail();
    } catch (const std::exception &) {
        return {};
    }
    if (!embedded)
        return {};
    const QImage picture = embedded->ToImage();
    if (picture.isNull())
        return {};
    try {
        return FitThumbnail(picture, Size);
    } catch (const std::exception &) {
        return {};
    }
}

QImage TThreadProcessor::GetTiffThumbnail(const QString &FileName, int Size) {
    const QImage picture = LoadTIFFBitmap(FileName);
    try {
        return FitThumbnail(picture, Size);
    } catch (const EConvertError &) {
        throw; // an empty picture
    } catch (const std::exception &) {
        return {};
    }
}

QImage TThreadProcessor::GetRawThumbnail(const QString &FileName, int Size) {
    QImage picture;
    try {
        picture = LoadRawBitmapCopy(FileName);
    } catch (const std::exception &) {
        return {};
    }
    // A decoder that gave nothing makes the fit throw to the caller.
    return FitThumbnail(picture, Size);
}

QImage TThreadProcessor::GetSidecarJpegThumbnail(const QString &FileName, int Size) {
    return GetJpegThumbnail(SidecarJpegName(FileName), Size);
}

int TThreadProcessor::GetRotation(const QString &FileName) {
    int rotation = 0;
    {
        TimgData reader(255);
        if (reader.ReadMetadata(FileName) && reader.ExifPresent() && reader.Exif() &&
            reader.Exif()->FindTag("Orientation") >= 0) {
            switch (reader.Exif()->GetTagInteger("Orientation")) {
            case 1: return 0; // upright: the RAW decoder is not asked
            case 3: rotation = 180; break;
            case 6: rotation = 90; break;
            case 8: rotation = 270; break;
            default: rotation = 0; break;
            }
        }
    }
    if (IsRAWFile(FileName)) {
        TRawInfoBlock info{};
        GetRawInfo(FileName, info); // a failed request reports rotation 0
        rotation = info.Rotation;
    }
    return rotation;
}

// ---- Listing -------------------------------------------------------------------------------

bool TThreadProcessor::beginListing(bool clear) {
    if (!ListView)
        return false;
    if (m_freeingHeld && m_freeingHeld != ListView)
        m_freeingHeld->ReleaseFreeing(m_generation);
    m_generation = ListView->BeginListing(clear);
    m_freeingHeld = ListView;
    ListView->HoldFreeing(m_generation);
    ListView->SetSmallThumbnailSize(SmallThumbnailSize);
    m_batch.clear();
    ReKeyedTo.clear();
    m_handed = 0;
    m_batchedOnce = false;
    FitCatalogueCache(DB.Connection);
    return true;
}

void TThreadProcessor::queueItem(int group, TViewItem item) {
    if (group < 0 || group >= ListView->GroupCount())
        group = ListView->GroupCount() > 0 ? 0 : ListView->AppendGroup(QString());
    auto held =
        std::find_if(m_batch.begin(), m_batch.end(), [group](const auto &g) { return g.first == group; });
    if (held == m_batch.end())
        held = m_batch.insert(m_batch.end(), {group, {}});
    held->second.push_back(std::move(item));
}

bool TThreadProcessor::batchDue() const {
    if (!m_batchedOnce)
        return true;
    // Each batch makes the view lay out everything it holds (a fraction of a microsecond per
    // item): on a long list the batches come less often, so the layouts stay a small part of the
    // listing however long it gets.
    const auto interval = std::max<std::chrono::microseconds>(ListingBatchInterval,
                                                              std::chrono::microseconds(m_handed * 5 / 2));
    return ProgressNow() - m_batchStarted >= interval;
}

void TThreadProcessor::flushItems() {
    auto batch = std::exchange(m_batch, {});
    for (const auto &group : batch)
        m_handed += qsizetype(group.second.size());
    m_batchedOnce = true;
    m_batchStarted = ProgressNow();
    // A listing asked to stop keeps what it has handled; one whose view moved on adds nothing.
    if (!ListView || !ListView->IsCurrent(m_generation))
        return;
    for (auto &[group, items] : batch)
        ListView->AppendItems(group, std::move(items));
}

bool TThreadProcessor::listingCurrent() const {
    return !m_terminated && ListView && ListView->IsCurrent(m_generation);
}

void TThreadProcessor::readStockList(bool withPasswords) {
    Stocks.clear();
    DB.GetStockList(true, Stocks, withPasswords);
}

namespace {
// The state rows of a statement whose columns are those of IMAGE_STOCK (some may be missing),
// read straight from SQLite: a listing's statement yields a row per image and agency.
void readStates(QSqlDatabase &db, const QString &sql, const QVariantList &values,
                const std::function<void(TStockState &&, const QString &md5)> &take) {
    TRawQuery q(db, sql);
    const int cStock = q.Column("STOCK_ID"), cState = q.Column("STATE_ID"), cComment = q.Column("UPLOAD_COMMENT"),
              cDate = q.Column("UPLOAD_DATE"), cImageId = q.Column("IMAGE_ID"), cMD5 = q.Column("MD5");
    q.Run(values);
    while (q.Next()) {
        TStockState s;
        s.STOCK_ID = cStock >= 0 ? int(q.Int(cStock)) : 0;
        s.STATE_ID = cState >= 0 ? int(q.Int(cState)) : 0;
        if (cComment >= 0)
            s.UPLOAD_COMMENT = q.Text(cComment);
        if (cDate >= 0 && !q.IsNull(cDate))
            s.UPLOAD_DATE = SqlToDateTime(q.Text(cDate));
        if (cImageId >= 0)
            s.IMAGE_ID = q.Text(cImageId);
        take(std::move(s), cMD5 >= 0 ? q.Text(cMD5) : QString());
    }
}
} // namespace

void TThreadProcessor::readStateRows(const QString &sql, const QVariantList &values) {
    m_states.clear();
    readStates(DB.Connection, sql, values, [this](TStockState &&s, const QString &md5) { m_states[md5].push_back(std::move(s)); });
}

TStockStates TThreadProcessor::imageStates(const QString &md5) {
    TStockStates states;
    readStates(DB.Connection, QStringLiteral("select %1 from IMAGE_STOCK where MD5 = ?").arg(StateColumns), {md5},
               [&states](TStockState &&s, const QString &) { states.push_back(std::move(s)); });
    return states;
}

bool TThreadProcessor::refreshIdentity(TImageData &image) {
    bool present = false;
    const QString md5 = CurrentCatalogueMD5(DB, image.FullName, image.MD5, &present);
    if (md5 == image.MD5)
        return present;
    ReKeyedTo.insert(md5, image.FullName);
    image.MD5 = md5;
    image.FileSize = QFileInfo(image.FullName).size();
    image.StockStates = imageStates(md5);
    return present;
}

TStockStates TThreadProcessor::statesOf(const QString &md5) const { return m_states.value(md5); }

void TThreadProcessor::listRows(const std::vector<TImageRow> &rows,
                                const std::function<void(const TImageRow &)> &addItem) {
    StartProgress(int(rows.size()));
    for (const TImageRow &row : rows) {
        if (!listingCurrent())
            break;
        ImageData = imageDataFromRow(row);
        addItem(row);
        if (batchDue())
            flushItems();
        IncProgress(); // lets events through when it shows the count
        if (CancelRequested)
            break;
    }
    flushItems();
    Stop();
}

bool TThreadProcessor::listPages(const QString &pageSql, const QVariantList &values,
                                 const std::function<bool(const TImageRow &)> &wanted,
                                 const std::function<void(const TImageRow &)> &addItem) {
    // The page's images each with its state rows, one result row per state (one with empty state
    // columns for an image without any); read straight from SQLite, where Qt SQL would spend more
    // on each value than the engine does. The image's columns come from its own table's row here,
    // not through the page: SQLite copies a page's texts into every result row of the join, which
    // costs more than the rest of the row. The join walks the images in the page's order and each
    // image's states in the catalogue's (its index), so no sort is asked for: sorting the page's
    // rows again costs more than reading them. Should the engine ever walk otherwise, the page is
    // read again sorted.
    const QString join =
        QStringLiteral("select P.PageKey as PageKey, P.STATE_ID as STATE_ID, P.PAGE_STOCK as PAGE_STOCK, "
                       "I.MD5 as MD5, I.FileName as FileName, I.FullName as FullName, I.FileSize as FileSize, "
                       "A.STOCK_ID as S_STOCK, A.STATE_ID as S_STATE, "
                       "A.UPLOAD_COMMENT as S_COMMENT, A.UPLOAD_DATE as S_DATE, A.IMAGE_ID as S_IMAGE, "
                       "A.IMAGE_STOCK_ID as S_ROW from (%1) P left join IMAGES I on I.MD5 = P.PageMD5 "
                       "left join IMAGE_STOCK A on A.MD5 = I.MD5")
            .arg(pageSql);
    TRawQuery walked(DB.Connection, join);
    std::optional<TRawQuery> sorted;
    std::vector<TImageRow> rows;
    std::vector<TStockState> states; // the current image's, given to it whole when it is read
    struct TPageEnd {
        qint64 LastKey = 0;
        int Keys = 0; // the page's rows, those without an image included
        int WithoutImage = 0;
    } end;
    // Reads a page; false when its rows did not come in order.
    auto read = [&](TRawQuery &page, const QVariantList &bound) {
        const int cKey = page.Column("PageKey"), cMD5 = page.Column("MD5"), cName = page.Column("FileName"),
                  cFull = page.Column("FullName"), cSize = page.Column("FileSize"),
                  cState = page.Column("STATE_ID"), cStock = page.Column("S_STOCK"),
                  cRowState = page.Column("S_STATE"), cComment = page.Column("S_COMMENT"),
                  cDate = page.Column("S_DATE"), cImageId = page.Column("S_IMAGE"), cRow = page.Column("S_ROW"),
                  cPageStock = page.Column("PAGE_STOCK");
        bool stateNull = true;            // the page row's own state
        std::optional<qint64> pageStock; // and agency
        rows.clear();
        states.clear();
        end = {};
        auto closeRow = [&] {
            if (!rows.empty() && !states.empty()) {
                rows.back().States.assign(std::make_move_iterator(states.begin()), std::make_move_iterator(states.end()));
                states.clear();
            }
        };
        page.Run(bound);
        std::pair<int, qint64> last{0, 0}; // the last state's agency and row
        while (page.Next()) {
            const qint64 key = page.Int(cKey);
            if (end.Keys == 0 || end.LastKey != key) {
                if (end.Keys > 0 && end.LastKey > key) {
                    page.Finish();
                    return false;
                }
                closeRow();
                end.LastKey = key;
                ++end.Keys;
                last = {std::numeric_limits<int>::min(), 0};
                if (page.IsNull(cMD5)) {
                    ++end.WithoutImage; // a link whose image the catalogue does not hold, or one passed over
                    continue;
                }
                TImageRow &r = rows.emplace_back();
                r.PageKey = key;
                r.MD5 = page.Text(cMD5);
                r.FileName = page.Text(cName);
                r.FullName = page.Text(cFull);
                r.FileSize = page.Int(cSize);
                stateNull = page.IsNull(cState);
                pageStock = page.IsNull(cPageStock) ? std::nullopt : std::optional<qint64>(page.Int(cPageStock));
                if (!stateNull)
                    r.StateId = int(page.Int(cState));
            }
            if (page.IsNull(cStock))
                continue;
            const std::pair<int, qint64> at{int(page.Int(cStock)), page.Int(cRow)};
            if (at < last) {
                page.Finish();
                return false;
            }
            last = at;
            TStockState &s = states.emplace_back();
            s.STOCK_ID = at.first;
            s.STATE_ID = int(page.Int(cRowState));
            // An image's rows at an agency in one state are one item, shown at the first of them.
            if (pageStock && at.second < key && at.first == *pageStock &&
                (page.IsNull(cRowState) ? stateNull : !stateNull && s.STATE_ID == rows.back().StateId))
                rows.back().RepeatsState = true;
            s.UPLOAD_COMMENT = page.Text(cComment);
            if (!page.IsNull(cDate))
                s.UPLOAD_DATE = SqlToDateTime(page.Text(cDate));
            s.IMAGE_ID = page.Text(cImageId);
        }
        closeRow();
        return true;
    };
    for (qint64 after = std::numeric_limits<qint64>::min();;) {
        const QVariantList bound = values + QVariantList{after, ListingPageRows};
        if (!read(walked, bound)) {
            if (!sorted)
                sorted.emplace(DB.Connection, join + QStringLiteral(" order by P.PageKey, A.STOCK_ID, A.IMAGE_STOCK_ID"));
            read(*sorted, bound);
        }
        if (end.Keys == 0)
            return true;
        after = end.LastKey;
        for (TImageRow &row : rows) {
            if (!listingCurrent())
                return true;
            if (!wanted(row))
                continue;
            ImageData = imageDataFromRow(row, std::move(row.States));
            addItem(row);
            if (batchDue())
                flushItems();
            IncProgress(); // lets events through when it shows the count
            if (CancelRequested)
                return false;
        }
        // Rows without an image are steps too: a run of pages of them lets events through.
        for (int i = 0; i < end.WithoutImage; ++i) {
            IncProgress();
            if (CancelRequested)
                return false;
        }
        if (end.Keys < ListingPageRows)
            return true;
    }
}

std::vector<TThreadProcessor::TImageRow> TThreadProcessor::readImageRows(const QString &sql,
                                                                         const QVariantList &values) {
    std::vector<TImageRow> rows;
    // Straight from SQLite: a listing reads thousands of rows.
    TRawQuery q(DB.Connection, sql);
    const int cName = q.Column("FileName"), cFull = q.Column("FullName"), cSize = q.Column("FileSize"),
              cMD5 = q.Column("MD5"), cState = q.Column("STATE_ID"), cStock = q.Column("STOCK_ID"),
              cPage = q.Column("PageKey");
    q.Run(values);
    while (q.Next()) {
        TImageRow &r = rows.emplace_back();
        if (cName >= 0)
            r.FileName = q.Text(cName);
        if (cFull >= 0)
            r.FullName = q.Text(cFull);
        if (cSize >= 0)
            r.FileSize = q.Int(cSize);
        if (cMD5 >= 0)
            r.MD5 = q.Text(cMD5);
        if (cState >= 0)
            r.StateId = int(q.Int(cState));
        if (cStock >= 0)
            r.StockId = int(q.Int(cStock));
        if (cPage >= 0)
            r.PageKey = q.Int(cPage);
    }
    return rows;
}

std::shared_ptr<TImageData> TThreadProcessor::imageDataFromRow(const TImageRow &row) const {
    return imageDataFromRow(row, statesOf(row.MD5));
}

std::shared_ptr<TImageData> TThreadProcessor::imageDataFromRow(const TImageRow &row, TStockStates states) const {
    auto image = std::make_shared<TImageData>();
    image->FileName = row.FileName;
    image->FullName = row.FullName;
    // A listing holds hundreds of thousands of records: the files of a folder share the text of
    // its path (the folders met last are kept: an agency's images come a few folders at a time),
    // and an image's state rows the text of its digest.
    const qsizetype slash = row.FullName.lastIndexOf(u'/');
    const QStringView folder = slash >= 0 ? QStringView(row.FullName).left(slash + 1) : QStringView();
    auto known = std::find_if(m_folders.begin(), m_folders.end(), [folder](const QString &f) { return f == folder; });
    if (known == m_folders.end()) {
        if (m_folders.size() == RecentFolders)
            m_folders.pop_back();
        known = m_folders.insert(m_folders.begin(), folder.toString());
    }
    image->FilePath = *known;
    image->FileSize = row.FileSize;
    image->MD5 = row.MD5;
    image->StockStates = std::move(states);
    image->StockStates.shrink_to_fit(); // it stays as long as the item
    return image;
}

TThreadProcessor::TItemThumbnail TThreadProcessor::md5CacheItemThumbnail(const TImageData &image,
                                                                         bool sessionSteps,
                                                                         std::optional<bool> present) {
    if (sessionSteps && IsZIPFile(image.FileName))
        return {ZipBitmap};
    // An entry is not read here: the item reads it when drawn (and shows the load-error
    // placeholder then if it does not read as a picture).
    // An archive on a disk that is not plugged in: most of its files are not there.
    if (present == false)
        return {NotFoundBitmap, true};
    const QString entry = MD5CacheFile(image.MD5);
    if (!entry.isEmpty()) {
        const QFileInfo cached(entry); // one look: the second question is answered from it
        if (cached.isFile())
            return {{}, true};
        if (cached.exists())
            return {ErrorBitmap};
    }
    try {
        QImage thumb = MakeThumbnail(image.FullName, ThumbnailSize);
        if (!thumb.isNull() && QFileInfo::exists(image.FullName)) {
            if (sessionSteps && !IsPlaceholder(thumb)) {
                const int rotation = GetRotation(image.FullName);
                if (rotation == 90 || rotation == 180 || rotation == 270)
                    RotateBitmap(thumb, Qt::white, rotation);
            }
            if (StoreCachedThumbnail(entry, thumb)) // refuses placeholders
                return {{}, true};
        }
        return {thumb};
    } catch (const std::exception &) {
        return {ErrorBitmap};
    }
}

TViewItem TThreadProcessor::makeItem(std::shared_ptr<TImageData> image,
                                     const TItemThumbnail &thumbnail) const {
    TViewItem item = makeItem(std::move(image), thumbnail.Picture);
    item.FromMD5Cache = thumbnail.FromMD5Cache;
    return item;
}

TViewItem TThreadProcessor::makeItem(std::shared_ptr<TImageData> image, const QImage &thumbnail) const {
    TViewItem item;
    item.Captions.reserve(qsizetype(Stocks.size()) + 1);
    item.Captions.append(image->FileName);
    for (const TStock &stock : Stocks) {
        QString caption;
        for (const TStockState &s : image->StockStates)
            if (s.STOCK_ID == stock.STOCK_ID) {
                caption = DB.GetStateName(s.STATE_ID);
                break;
            }
        item.Captions.append(caption);
    }
    item.Thumbnail = thumbnail;
    item.Data = std::move(image);
    return item;
}
