#pragma once
// The migration wizard: imports the catalogue of the program's 1.x generation (a Jet file, or
// an SQLite file with the same tables) into the current catalogue: images with their states,
// comments, upload dates and agency image identifiers, the agencies, sessions per agency and per
// old category, and the statistics. The window (uMigrationWizard.cpp) and its state and steps
// (MigrationSteps.cpp). User-interface thread only.
//
// Reading the older catalogue and the steps run inside the clicks on "..." and Next and let
// events through, so the window stays responsive: Next (reading "Cancel" meanwhile) stops the
// read at once and the run between images, and closing the window stops either before the
// wizard closes. Back is disabled during the run. When the steps end, the wizard stays on its
// last page with the report and a summary line until the user closes it; every report line
// also goes to the program log. A second run on the same older catalogue adds nothing twice.
#include "HttpFetch.h"

#include <QDialog>
#include <QElapsedTimer>
#include <QHash>
#include <QSet>
#include <QSqlRecord>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

class QCheckBox;
class QEventLoop;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTabWidget;
class TMovedImageFinder;
class TOldCatalogue;
class TStockDBPro;
struct TTrackRecord;

// One pair of the old-to-new MD5 map.
struct TMD5 {
    QString OldMD5;
    QString NewMD5;
};

// An agency this migration created.
struct TStockX {
    QString STOCKNAME;
    int OldID = 0;
    int NewID = 0;
    int SessionID = 0; // the agency's session, 0 when sessions per agency are off
};

// An old category met during the category step.
struct TCategoryRec {
    int SessionID = 0;
    QString CATEGORY_ID;
    QString CNAME;
};
using TCategoryArray = std::vector<TCategoryRec>;

// An agency whose picture of an image can be fetched from its web site (a row of the download
// family): the page is the site's address + PagePath + the image identifier + PageSuffix, and
// the picture's address follows Marker in it.
struct TStockImageSource {
    int OldStockID;     // the agency's number in the older catalogue
    const char *Member; // the download member it stands for
    const char *HostKey; // its key in [MigrationHosts] of KalvoStock.ini
    const char *PagePath;
    const char *PageSuffix;
    const char *Marker; // null: the page address is the picture itself
};

class TfrmMigrationWizard : public QDialog {
    Q_OBJECT
public:
    // finder: the run's moved-image finder (its remembered folders locate moved files).
    TfrmMigrationWizard(TStockDBPro &db, TMovedImageFinder &finder, QWidget *parent = nullptr);
    ~TfrmMigrationWizard() override;

    // The older catalogue's tables the wizard reads.
    static const QStringList OldTables;
    // The images the wizard migrates: those with an agency row or in a category.
    static const QString ImagesToMigrate;

    void FormCreate();
    void FormClose();
    // "...": chooses and opens an older catalogue. A file that cannot be opened leaves the
    // catalogue open before (and the page) as they were, and its reason shows in lbOpenStatus.
    void Button1Click();
    void btnNextClick();
    void btnPrevClick();

    // Opens the older catalogue file, as Button1Click does after the file was chosen.
    void OpenDatabase(const QString &fileName);
    // lbStatus's text for a number of images to migrate (two seconds per image).
    static QString EstimateText(int count);
    bool Running() const { return m_running; }
    bool Reading() const { return m_reading; }

    // ---- Steps (MigrationSteps.cpp) -------------------------------------------------------
    void MigrateImages();
    void MigrateCategories();
    void MigrateStockStatistics();
    void MigrateImageStatistics();

    // ---- Operations shared by the steps ---------------------------------------------------
    // The current agency for an old STOCK_ID: one this run created, else one of the same name,
    // else a new one made from the old row; 0 when it cannot be made.
    int MigrateStock(int OldStockID);
    // Whether a checked row of clbStock has exactly that agency name.
    bool StockSelected(const QString &Name) const;
    // Position of a new STOCK_ID in the agency cache, or -1.
    int StockIndex(int NewStockID) const;
    // The new MD5 of the first pair with exactly that old MD5, or an empty text.
    QString NewMD5ByOld(const QString &OldMD5) const;
    bool CategoryKnown(const QString &CategoryID) const;
    int CategorySession(const QString &CategoryID) const; // -1 when unknown

    // ---- Statistics (MigrationStatistics.cpp) -----------------------------------------------
    // A money text of the older catalogue ("$1,234.50", "1 234,5", "$1,000") as a number with
    // "." for its decimal point, to be converted in the C locale; "$" and blanks go, and of the
    // "." and "," in it the last is the decimal point when both occur, several of one kind group
    // thousands, and a single one groups them only before exactly three digits after a value.
    static QString NormalizeMoney(const QString &Text);
    // The old STOCK_ID of the first IMAGE_STOCK row with that agency image identifier, or -1.
    int StockIdOfImage(const QString &ImageID);

    // ---- Pictures of images the migration did not find (MigrationDownloads.cpp) ---------------
    // The download family: GetIStockImage, GetShutterstockImage, GetStockXpertImage,
    // GetFotoliaImage, GetBigStockImage and Get123RFImage, each a row here for one routine.
    static const TStockImageSource StockImageSources[6];
    static const TStockImageSource *ImageSourceOf(int OldStockID); // null: no download
    // An identifier that may become a file name and part of an address: [A-Za-z0-9_-]{1,64}.
    static bool ValidImageID(const QString &ImageID);
    // <application data>/KalvoStock/StockImages, one folder below per agency (old STOCK_ID + 1).
    static QString StockImagesFolder();
    // Fetches the picture of Rec.IMAGE_ID from Page into the agency's folder as IMAGE_ID + ".jpg"
    // (through a ".part" file, in place only when complete and a JPEG). False with Error empty
    // when the page shows no picture, with the reason otherwise; Cancel ends it at once.
    bool GetStockImage(const TStockImageSource &Source, const QUrl &Page, const TTrackRecord &Rec,
                       QString &FileName, QString &Error);
    // The limits of the page and picture requests.
    THttpFetchOptions PageFetchOptions, PictureFetchOptions;

    const std::vector<TMD5> &MD5Map() const { return m_md5Map; }
    const std::vector<TStockX> &StockCache() const { return m_stocks; }
    const TOldCatalogue *OldCatalogue() const { return m_old.get(); }

    // ---- Components, by their design names (also their objectName).
    QTabWidget *PageControl = nullptr;
    QWidget *Step1 = nullptr, *Step2 = nullptr;
    QLabel *lbSelectDatabase = nullptr;
    QLineEdit *edtDatabase = nullptr;
    QPushButton *Button1 = nullptr;
    QLabel *lbOpenStatus = nullptr; // below the name box: the read going on, or why a file was refused
    QLabel *lbStatus = nullptr;
    QLabel *lbSelect = nullptr;
    QListWidget *clbStock = nullptr;
    QCheckBox *cbBySession = nullptr, *cbCategory = nullptr, *cbStockStat = nullptr, *cbSecurity = nullptr,
              *cbImageStat = nullptr, *cbLoad = nullptr;
    QLabel *lbProc = nullptr;
    QProgressBar *ProgressBar = nullptr;
    QLabel *lbComment = nullptr;
    QPlainTextEdit *Memo = nullptr;
    QPushButton *btnPrev = nullptr, *btnNext = nullptr;

public slots:
    // Closing while the steps run asks them to stop; the wizard closes once they have.
    void done(int result) override;

private:
    // A line of the report.
    void memo(const QString &line);
    // The recorded file of an old image row: FilePath and FileName joined.
    static QString OldPath(const QSqlRecord &image);
    // At the start of each chunk of rows, sends the tool the read of the next chunk's metadata.
    void ReadAhead(const std::vector<QSqlRecord> &images, size_t index);
    // The file of an old image row, found again where it moved (asked once per run); empty
    // when it is skipped.
    QString LocateFile(const QSqlRecord &image);
    // The session of that name (letter case aside), made when there is none: a second run puts
    // its images into the sessions the first one made.
    int SessionNamed(const QString &name);
    // Adds the file to a session: registered (hashed, metadata imported) the first time in the
    // run, only linked afterwards. Returns its MD5, empty when the file is gone.
    QString AddToSession(int sessionId, const QString &fileName);
    // The same for the image walks: the file is read now, and its rows are written with the
    // deferred writes (Defer), so a batch of images is registered in one transaction. Writes
    // deferred after it may use the image.
    QString AddToSessionInBatch(int sessionId, const QString &fileName);
    void RecordMD5(size_t position, const QString &oldMd5, const QString &newMd5);
    // Advances the progress bar and lets events through (every few milliseconds only when
    // throttled); false once the run is to stop (the deferred writes are then done).
    bool Step(bool throttled = false);
    // Catalogue writes that need no event processing are gathered and done together, one
    // transaction for a batch of images or rows; a step flushes them before it ends, stops or
    // fails. A write that fails ends the batch: the writes before it stay, the error goes on.
    void Defer(std::function<void()> write, size_t batch = DeferredImages);
    void FlushWrites();
    static constexpr size_t DeferredImages = 50, DeferredRows = 1000;
    // The agency an older agency's statistics go to: the one the image step used (a selected
    // agency as MigrateStock makes it, another only when the catalogue has it); 0: none.
    int StatisticsAgency(int OldStockID);
    // The older catalogue's name of an agency ("none" when it has no such row).
    QString OldStockName(int OldStockID);
    // Counts and logs a statistics row that is skipped because a value cannot be read; row names
    // it (its image and agency).
    void statisticsRowNotRead(const QString &row, const std::exception &e);
    // The agency's site for downloads, "http(s)://host[:port]"; empty when it has none.
    QString SiteRoot(const TStockImageSource &Source, int OldStockID);
    // One request on the fetch's thread, waited for with events let through.
    THttpFetchResult Fetch(const QUrl &url, const THttpFetchOptions &options);
    // The new MD5 of an image fetched for a tracking row (asked for once per run), or empty.
    QString FetchAbsentImage(const TStockImageSource &Source, const QString &Site, int Agency,
                             const QString &ImageID, const QString &OldMD5);
    void runSteps();
    // Forgets what the last run learnt, so each run starts as the first did.
    void resetRun();
    // The report's last line: what the run did.
    QString SummaryText() const;

    TStockDBPro &m_db;
    TMovedImageFinder &m_finder;
    std::unique_ptr<TOldCatalogue> m_old;

    std::vector<TMD5> m_md5Map;
    QHash<QString, QString> m_md5Index; // the first new MD5 of each old one
    std::vector<TStockX> m_stocks;
    TCategoryArray m_categories;
    QHash<QString, QString> m_located;    // old path: the file used for it, empty when skipped
    QHash<QString, QString> m_registered; // file registered in this run: its MD5
    QSet<QString> m_failedStocks;         // old agency names reported as not migrated
    std::vector<std::function<void()>> m_pending;
    QHash<QString, int> m_stockOfImage;   // IMAGE_ID: old STOCK_ID
    QHash<int, int> m_statisticsAgency;   // old STOCK_ID: current agency
    QHash<int, QString> m_siteRoots;      // old STOCK_ID: download site
    QHash<QString, QString> m_fetched;    // "old STOCK_ID/IMAGE_ID" asked for: its MD5 or empty
    // "agency/IMAGE_ID" of a fetched picture that another identifier's image already is: the
    // image its figures go to.
    QHash<QString, QString> m_sharedPicture;
    QSet<QString> m_skipped; // old paths of images not migrated
    QSet<QString> m_lost;    // old MD5s whose figures found no image
    int m_statisticsRows = 0; // rows the statistics steps stored
    int m_statisticsUnread = 0; // rows they skipped for a value they could not read
    QEventLoop *m_waitLoop = nullptr;     // the wait for a request, ended by Cancel
    QElapsedTimer m_lastEvents;

    bool m_running = false;
    bool m_cancel = false;
    bool m_reading = false;     // an older catalogue is being read
    bool m_readCancel = false;  // and is to stop
    bool m_finished = false;
    int m_closeResult = -1; // a close asked for during the run
};
