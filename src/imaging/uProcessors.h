#pragma once
// The list processors: each fills one image view (a TImageViewModel) with one item per image of
// a folder, a session or an agency, with the image's state names at the enabled agencies as
// further captions and a thumbnail from the caches.
//
// A processor lives for one listing: the window creates it, gives it its inputs, calls Execute
// on the user-interface thread and deletes it. Execute lets pending events run as it goes, so a
// command started meanwhile may begin a new listing into the same view; the running one then
// stops adding (the view's listing generation moved on), and two listings never mix.
//
// Items reach the view in batches, one insert about every ListingBatchInterval, so the views lay
// themselves out once per batch rather than once per image; the first image is shown at once.
#include "StockDB.h"
#include "UploadRows.h"
#include "uImageView.h"

#include <QHash>
#include <QImage>
#include <QPointer>
#include <QSet>
#include <QSqlQuery>
#include <QString>
#include <chrono>
#include <map>
#include <functional>
#include <memory>
#include <optional>

class TXFTP;
struct TFtpWorkerSettings;

inline constexpr std::chrono::milliseconds ListingBatchInterval{50};
// The rows a paged listing reads at a time.
inline constexpr int ListingPageRows = 500;

class TThreadProcessor {
public:
    explicit TThreadProcessor(TStockDBPro &db);
    virtual ~TThreadProcessor();
    TThreadProcessor(const TThreadProcessor &) = delete;
    TThreadProcessor &operator=(const TThreadProcessor &) = delete;

    void SetListView(TImageViewModel *view);
    // The side of the square thumbnails the items get.
    void SetImageList(int thumbnailSize);
    // The side of the small copies; 0 makes none.
    void SetSmallImageList(int smallSize);

    virtual void Execute() = 0;
    // Asks a running Execute to stop after the image it is handling.
    void Terminate() { m_terminated = true; }
    bool Terminated() const { return m_terminated; }

    // The thumbnail of any file at Size: a placeholder copy for a missing file, an archive or a
    // picture the registry cannot load; null when a picture was loaded but could not be fitted.
    // JPEG, TIFF and sidecar reading and decoding errors are thrown.
    QImage MakeThumbnail(const QString &FileName, int Size);
    // Clockwise degrees that turn the picture upright (0, 90, 180 or 270).
    static int GetRotation(const QString &FileName);
    static bool IsSupportedFile(const QString &FileName);

    QImage GetJpegThumbnail(const QString &FileName, int Size);
    QImage GetExifThumbnail(const QString &FileName, int Size);
    QImage GetTiffThumbnail(const QString &FileName, int Size);
    QImage GetRawThumbnail(const QString &FileName, int Size);
    QImage GetSidecarJpegThumbnail(const QString &FileName, int Size);

protected:
    // The image rows of a listing, read before it starts.
    struct TImageRow {
        QString FileName;
        QString FullName;
        qint64 FileSize = 0;
        QString MD5;
        int StateId = 0;   // the agency list's state of the row
        int StockId = 0;   // the upload list's agency of the row
        // A page of an agency's state rows: the image has an earlier row there in the same state.
        bool RepeatsState = false;
        qint64 PageKey = 0; // a paged listing's order (column PageKey)
        // The image's state rows, when the listing read them with the row (listPages).
        TStockStates States;
    };

    // A new listing into the view: empties it unless told not to; false when there is no view.
    bool beginListing(bool clear = true);
    // The view still shows this processor's listing and nobody asked it to stop.
    bool listingCurrent() const;
    // The enabled agencies; their passwords only where the listing binds upload workers.
    void readStockList(bool withPasswords = false);
    // Reads every state row of a statement, grouped by image; the statement selects StateColumns.
    void readStateRows(const QString &sql, const QVariantList &values);
    static const QString StateColumns;
    TStockStates statesOf(const QString &md5) const;
    // The same, taken out of what readStateRows read.
    TStockStates takeStates(const QString &md5) { return m_states.take(md5); }
    // The state rows of one image, in the order the catalogue keeps them.
    TStockStates imageStates(const QString &md5);
    // Before an image is shown: a file that changed since the catalogue recorded it is shown
    // under the identity it has now, with the states recorded there (CurrentCatalogueMD5).
    // Whether the file is there, from the one look taken at it.
    bool refreshIdentity(TImageData &image);
    // identity -> path of the files re-keyed in refreshIdentity during this listing: a listing that
    // reads its rows as it goes meets the records they made, and has shown those files already.
    QHash<QString, QString> ReKeyedTo;
    std::vector<TImageRow> readImageRows(const QString &sql, const QVariantList &values);
    std::shared_ptr<TImageData> imageDataFromRow(const TImageRow &row) const; // states from readStateRows
    std::shared_ptr<TImageData> imageDataFromRow(const TImageRow &row, TStockStates states) const;
    // Lists the rows with progress: each row becomes ImageData and goes to addItem; the listing
    // ends early when another listing takes the view or Cancel is pressed.
    void listRows(const std::vector<TImageRow> &rows, const std::function<void(const TImageRow &)> &addItem);
    // Lists a statement's rows a page at a time as the listing goes, so the first items show at
    // once and only a page of rows is held: pageSql selects each image's digest (PageMD5),
    // STATE_ID (an agency's state of the row, else null) and PAGE_STOCK (below) with a distinct,
    // ascending PageKey, ordered by it, and takes, after values, the last page's key and the
    // page's length. Each page is read with its images' own columns and state rows; a digest
    // without an image is passed over. PAGE_STOCK is null, or for a page of an agency's state
    // rows (PageKey their IMAGE_STOCK_ID) the agency: a row that repeats its image's state there
    // is marked (RepeatsState). A row that wanted refuses is passed over without a step of the
    // bar; a row without an image takes its step all the same; the others become ImageData and
    // go to addItem. False when Cancel stopped it
    // (CancelRequested still set); true when it ended or another listing took the view.
    bool listPages(const QString &pageSql, const QVariantList &values,
                   const std::function<bool(const TImageRow &)> &wanted,
                   const std::function<void(const TImageRow &)> &addItem);

    // The thumbnail through the MD5 cache as an item holds it (the session list also gets the
    // archive placeholder and the rotation): an entry that exists (or was just written) is read
    // when the item is drawn; only a picture that could not be cached stays in memory. Never
    // throws: every failure gives the load-error placeholder. A file known not to
    // be there (present false) costs nothing more: its entry, if any, is read when the item is
    // drawn, the missing-file placeholder shows otherwise, and no thumbnail is tried.
    struct TItemThumbnail {
        QImage Picture;
        bool FromMD5Cache = false;
    };
    TItemThumbnail md5CacheItemThumbnail(const TImageData &image, bool sessionSteps,
                                         std::optional<bool> present = std::nullopt);
    // An item for the image with its captions (file name, then the state name at each enabled
    // agency where the image has a row) and its thumbnail.
    TViewItem makeItem(std::shared_ptr<TImageData> image, const QImage &thumbnail) const;
    TViewItem makeItem(std::shared_ptr<TImageData> image, const TItemThumbnail &thumbnail) const;

    // Holds an item for the next batch (group as AppendItem takes it).
    void queueItem(int group, TViewItem item);
    // A batch is due: the first item at once, then every ListingBatchInterval, less often once
    // the view holds tens of thousands of items.
    bool batchDue() const;
    // Hands the held items to the view, unless another listing has taken it meanwhile.
    void flushItems();

    TStockDBPro &DB;
    QPointer<TImageViewModel> ListView;
    int ThumbnailSize = 96;
    int SmallThumbnailSize = 0;
    QImage ErrorBitmap;
    QImage NotFoundBitmap;
    QImage ZipBitmap;
    QSqlQuery ImagesQuery;
    TStockList Stocks;
    std::shared_ptr<TImageData> ImageData;

private:
    QHash<QString, TStockStates> m_states;
    static constexpr size_t RecentFolders = 16;
    mutable std::vector<QString> m_folders; // the folders of the records made last, latest first
    quint64 m_generation = 0;
    QPointer<TImageViewModel> m_freeingHeld; // the view whose replaced listings wait for this one
    bool m_terminated = false;
    std::vector<std::pair<int, std::vector<TViewItem>>> m_batch; // by group, in the order met
    qsizetype m_handed = 0; // items handed to the view by this listing
    std::chrono::steady_clock::time_point m_batchStarted;
    bool m_batchedOnce = false;
};

// The supported files of one folder, thumbnails from the path-and-size cache; no progress
// panel, stops on Terminate.
class TFolderProcessor : public TThreadProcessor {
public:
    using TThreadProcessor::TThreadProcessor;
    void SetFolder(const QString &folder) { Folder = folder; }
    void SetImageData(std::shared_ptr<TImageData> data) { ImageData = std::move(data); }
    void Execute() override;
    void AddItem();

private:
    // The identities and state rows the catalogue records for the folder's own files, read once.
    void readCatalogue(const QString &folder);
    QString Folder;
    QHash<QString, QString> m_recorded; // path -> identity
    // The cached thumbnail read ahead for the next AddItem, with the cache file it came from.
    QString m_readAheadEntry;
    QImage m_readAhead;
};

// The images of one session, by file name; stops on CancelRequested.
class TSessionProcessor : public TThreadProcessor {
public:
    using TThreadProcessor::TThreadProcessor;
    void SetSessionID(int id) { SessionID = id; }
    void SetImageData(std::shared_ptr<TImageData> data) { ImageData = std::move(data); }
    void Execute() override;
    void AddItem();

private:
    int SessionID = 0;
};

// The images of one agency, one group per state name; stops on CancelRequested.
class TAgencyProcessor : public TThreadProcessor {
public:
    using TThreadProcessor::TThreadProcessor;
    void SetStockID(int id) { StockID = id; }
    void SetHidePending(bool hide) { HidePending = hide; }
    void SetHideReady(bool hide) { HideReady = hide; }
    void SetHideRejected(bool hide) { HideRejected = hide; }
    void SetHideAccepted(bool hide) { HideAccepted = hide; }
    void SetImageData(std::shared_ptr<TImageData> data) { ImageData = std::move(data); }
    void Execute() override;
    // In the group of the state of the agency's row it lists (an image in two states there is
    // listed in both).
    void AddItem(int state);

private:
    int StockID = 0;
    bool HidePending = false;
    bool HideReady = false;
    bool HideRejected = false;
    bool HideAccepted = false;
};

// The catalogue images that a selection of image identities picks, one group, thumbnails from
// the MD5 cache; stops on CancelRequested. Only its descendants say which images they select.
class TFilterProcessor : public TThreadProcessor {
public:
    using TThreadProcessor::TThreadProcessor;
    void SetImageData(std::shared_ptr<TImageData> data) { ImageData = std::move(data); }
    void Execute() override;
    virtual void AddItem();

protected:
    // A statement that yields the candidates, each with a PageKey (a distinct integer that orders
    // them) and the digest (column MD5) of the image to list, null for a candidate passed over;
    // with its bound values. The listing reads it a page at a time.
    virtual QString MD5SQL() const = 0;
    virtual QVariantList MD5SQLValues() const = 0;
    // How many candidates the statement yields: the bar's length.
    virtual qint64 Candidates() const = 0;
    // Runs before the statements are built.
    virtual void BeforeSelection() {}
    void addFilteredItem();
};

// The catalogue images that carry every one of a set of keywords (the keyword filter).
class TKeywordProcessor : public TFilterProcessor {
public:
    using TFilterProcessor::TFilterProcessor;
    void SetKeywordIDs(const QList<int> &ids);
    void AddItem() override;

protected:
    // The images that carry every keyword: the rarest keyword's links are the candidates, and
    // those whose image lacks one of the others are passed over, so the cost follows that
    // keyword, not all images of any of them.
    QString MD5SQL() const override;
    QVariantList MD5SQLValues() const override;
    qint64 Candidates() const override;
    void BeforeSelection() override;

private:
    QList<int> KeywordIDs; // distinct, in the caller's order
    QList<int> m_rarestFirst;
    qint64 m_rarestCount = 0; // the rarest keyword's links
};

// Makes sure one image has its thumbnail in the MD5 cache; lists nothing.
class TThumbnailsMaker : public TThreadProcessor {
public:
    using TThreadProcessor::TThreadProcessor;
    void SetFileName(const QString &fileName) { FileName = fileName; }
    // The file's MD5 when the caller has just computed it, so the file is not read for it again.
    void SetKnownMD5(const QString &md5) { m_knownMd5 = md5; }
    // The file's MD5 once Execute computed it; empty for a missing or unsupported file.
    QString MD5() const { return m_md5; }
    void Execute() override;

private:
    QString FileName;
    QString m_knownMd5;
    QString m_md5;
};

// The upload workers of the upload views, by the key of the row each is bound to. Filled by the
// upload list, read by the upload queues; a worker's slot is cleared when the worker ends. A
// worker deletes itself when it ends, so a slot may also hold a null pointer for a moment.
// User-interface thread only.
extern std::map<TRowKey, QPointer<TXFTP>> FTPThreadList;

// The rows of an image view as an upload worker reaches them: column 2 the status, 3 the state
// text, and the detail behind the status (the view's tooltip). One per view, a child of it, so
// it lives exactly as long as the view.
class TImageViewRowHost : public QObject, public TUploadRowHost {
    Q_OBJECT
public:
    static TImageViewRowHost &Of(TImageViewModel &view);

    QObject *RowContext() override { return this; }
    bool RowExists(TRowKey key) const override;
    int RowTag(TRowKey key) const override;
    std::shared_ptr<const TImageData> RowData(TRowKey key) const override;
    void SetRowText(TRowKey key, int column, const QString &text) override;
    QString Detail(TRowKey key) const { return m_details.value(key); }

private:
    explicit TImageViewRowHost(TImageViewModel &view);
    TImageViewModel &m_view;
    QHash<TRowKey, QString> m_details;
};

// A new upload worker bound to a row of an upload view (the agency read from the catalogue
// unless given; the settings read unless given), in FTPThreadList under the row's key, deleting
// itself when it ends.
TXFTP *BindUploadWorker(TImageViewModel &view, quint64 key, const TStock *stock = nullptr,
                        const TFtpWorkerSettings *settings = nullptr);

// One row per image and enabled agency where the image is ready to upload (state 2), grouped
// by agency, each with its upload worker waiting in FTPThreadList.
//
// A listing never takes a row from a worker that has started: such rows stay (with their
// workers) until the workers end. Without the rebuild flag every other row goes, and with it
// the workers that never started; with the flag the rows still in the view stay as they are.
// Either way an image and agency pair that the view holds is not added again.
class TUploadsProcessor : public TThreadProcessor {
public:
    using TThreadProcessor::TThreadProcessor;
    void SetRebuild(bool rebuild) { Rebuild = rebuild; }
    void SetImageData(std::shared_ptr<TImageData> data) { ImageData = std::move(data); }
    void Execute() override;
    void AddItem(int stockId);

private:
    void dropRows();
    bool Rebuild = false;
    QSet<QPair<int, QString>> m_pairs; // (STOCK_ID, MD5) of the rows in the view
    QSet<QPair<int, QString>> m_files; // (STOCK_ID, FullName): one row sends a file to an agency
    QHash<int, QString> m_stockNames;  // the enabled agencies, read once per listing
    QHash<QString, TItemThumbnail> m_thumbnails; // by MD5, for this listing
    std::shared_ptr<const TFtpWorkerSettings> m_workerSettings; // read once per listing
    int m_nextIndex = 0;
};
