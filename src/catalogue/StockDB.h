#pragma once
// The catalogue object and its records. User-interface thread only: workers reach the catalogue
// through queued calls. Every value reaches SQL as a bound parameter.
#include <QDateTime>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <memory>
#include <optional>
#include <vector>

class TSecretStore;

using TStrArray = QStringList;
using TKeywords = QStringList;

// One image's state at one agency (the element of TImageData.StockStates).
struct TStockState {
    int STOCK_ID = 0;
    int STATE_ID = 0;
    QString UPLOAD_COMMENT;
    QDateTime UPLOAD_DATE; // invalid when empty
    QString IMAGE_ID;
    QString MD5; // filled by the list processors, not by GetImageStates
};
using TStockStates = std::vector<TStockState>;

// One agency with its latest statistics. The two passwords travel in the record but are kept in
// the keyring, never in the catalogue.
struct TStock {
    int STOCK_ID = 0; // negative: not saved yet (agency editor)
    QString STOCKNAME;
    QString LOGIN;
    QString PASSWRD;
    QString FTPURL;
    bool ENABLED = false;
    bool FTPENABLED = false;
    bool ACTIVEFTP = false;
    QString URL;
    QString HTTPLOGIN;
    QString HTTPPASSWORD;
    bool HTTPUPLOAD = false;
    bool MODELRELEASENEED = false;
    QString INITIALFOLDER;
    int FTPPORT = 21;
    double MONTHBALANCE = 0;
    double TOTALBALANCE = 0;
    int MONTHDOWNLOADS = 0;
    int TOTALDOWNLOADS = 0;
    int CHECKSKIP = 0;
    int ORDER_ID = 0;
    bool HAS_API = false;
};
using TStockList = std::vector<TStock>;

// One image state; states are numbered by position from 1, and the identifier is that number.
struct TState {
    int STATE_ID = 0;
    QString STATE_NAME;
};
using TStates = std::vector<TState>;

struct TStockCategory {
    int CategoryID = 0;
    QString CategoryName;
};
using TStockCategoryList = std::vector<TStockCategory>;

// One statistics snapshot of an agency.
struct TStockInfo {
    int STOCK_ID = 0;
    QDateTime DATE_REC;
    double MONTHBALANCE = 0;
    double TOTALBALANCE = 0;
    int MONTHDOWNLOADS = 0;
    int TOTALDOWNLOADS = 0;
    int UPLOADS = 0;
    int ACCEPTED = 0;
    int REJECTED = 0;
};

// The figures of one image at one agency on one date (filled by the migration).
struct TTrackRecord {
    int STOCK_ID = 0;
    QString IMAGE_ID;
    QString MD5;
    int DOWNLOADS = 0;
    int VIEWS = 0;
    QString RATING;
    double EARNINGS = 0;
    QDateTime DATE_REC;
};

// One image as the data of an item of any image view.
class TImageData {
public:
    QString FileName;  // without its folder
    QString FilePath;  // the folder, with its trailing "/"
    QString FullName;  // the full path, in its real case
    TKeywords Keywords;
    TStockStates StockStates;
    qint64 FileSize = 0;
    QDateTime FileDate; // only the folder view fills it
    QString MD5;        // empty until computed
};
using TImageArray = std::vector<std::unique_ptr<TImageData>>;

// What the catalogue asks of the window; the window implements it, tests replace it.
class TCatalogueMessages {
public:
    virtual ~TCatalogueMessages() = default;
    virtual void ShowMessage(const QString &text) = 0;
};

class TStockDBPro {
public:
    // Without a store of its own the catalogue keeps passwords in the desktop keyring.
    explicit TStockDBPro(const QSqlDatabase &connection,
                         std::shared_ptr<TSecretStore> secrets = nullptr);
    ~TStockDBPro();
    TStockDBPro(const TStockDBPro &) = delete;
    TStockDBPro &operator=(const TStockDBPro &) = delete;

    QSqlDatabase Connection;
    QSqlQuery Query1;
    QSqlQuery Query2;
    TStrArray StateNames;

    // Doubles every single quote. Statements bind their values; this serves the texts the
    // program still shows or compares as SQL literals.
    static QString QuoteSQL(const QString &text);

    // Runs a statement with bound values on a query; throws EDatabaseError with the statement's
    // text and the engine's message on failure. Positional "?" placeholders.
    static void Exec(QSqlQuery &q, const QString &sql, const QVariantList &values = {});
    // A new query on the catalogue connection, for calls nested in loops over the shared ones.
    QSqlQuery NewQuery() const;
    // Runs a group of statements as one transaction; rolls back and rethrows on failure.
    template <typename F> void InTransaction(F &&work);

    // Where messages for the user go; without one they go to the program log. Not owned.
    void SetMessages(TCatalogueMessages *messages) { m_messages = messages; }
    TSecretStore &Secrets() const { return *m_secrets; }

    // Agencies. Passwords are read from and written to the secret store; a password that
    // cannot be saved is logged and kept nowhere.
    void AddStock(const TStock &stock);
    void UpdateStock(const TStock &stock);
    int AddStockBasic(const TStock &stock); // returns the new STOCK_ID
    void DisableStock(int stockId);
    // Note the opposite senses: ListStocks(true) lists all, GetStockList(true) the enabled only.
    void ListStocks(bool all, TStockList &list);
    void GetStockList(bool enabledOnly, TStockList &list);
    void GetStockListByID(bool enabledOnly, TStockList &list);
    // Leaves the record unchanged when there is no such agency; HTTPUPLOAD and HAS_API keep
    // the caller's values.
    void GetStock(int stockId, TStock &stock);
    QString GetStockName(int stockId);
    int FindStock(const QString &name); // 0 when none
    bool StockExists(int stockId);
    void GetStockCategories(int stockId, TStockCategoryList &list);

    // Statistics.
    void GetLatestStockInfo(int stockId, TStockInfo &info); // never throws
    void UpdateStockInfo(const TStockInfo &info);           // logs a failure, never throws
    void AddTracking(const TTrackRecord &rec);
    QString GetMD5ByImageID(int stockId, const QString &imageId);

    // The state-name cache: position n - 1 holds state n.
    void LoadStateNames();
    int GetStateCount();
    int IndexOfState(const QString &name); // exact, letter case included; -1 when absent
    void GetStateList(TStates &states);
    QString GetStateName(int state); // "Not ready" outside the list; 0 gives the first name
    void AddState(const QString &name);
    void RenameState(int state, const QString &name);
    // Deletes a state no image uses and renumbers the later ones; a state in use is kept and
    // the user is told.
    void DeleteState(int state);

    // States of images.
    void GetImageStates(const QString &md5, TStockStates &states);
    void UpdateImageState(int stockId, const QString &md5, int state);
    void UpdateImageComment(const QString &md5, const QString &comment, int stockId);
    void SetImageID(int stockId, const QString &md5, const QString &imageId);
    void SetUploadDate(int stockId, const QString &md5, const QDateTime &date);
    void SetUploadDateNow(int stockId, const QString &md5);

private:
    void listStocks(const QString &where, const QString &order, bool withHasApi, bool logEach,
                    TStockList &list);
    void readStockPasswords(TStock &stock, bool *reported);
    void saveStockPasswords(const TStock &stock);
    void showMessage(const QString &text);
    std::shared_ptr<TSecretStore> m_secrets;
    TCatalogueMessages *m_messages = nullptr;

    void beginTransaction();
    void commitTransaction();
    void rollbackTransaction();
    int m_transactionDepth = 0;
};

template <typename F> void TStockDBPro::InTransaction(F &&work) {
    beginTransaction();
    try {
        work();
    } catch (...) {
        rollbackTransaction();
        throw;
    }
    commitTransaction();
}

// Date-times as the catalogue stores them: ISO 8601 local time text, so "order by" sorts.
QVariant DateTimeToSql(const QDateTime &dt);
QDateTime SqlToDateTime(const QVariant &v);

// The image identity: MD5 of the whole file as 32 upper-case hex digits. Throws EFOpenError
// naming the file when it cannot be read.
QString FileMD5(const QString &fileName);
// The file's size in bytes; throws EFOpenError naming the file when it cannot be opened.
qint64 GetFileSize(const QString &fileName);
// The user's application-data folder (XDG data home); throws when there is none.
QString GetAppDataFolder();
// The address cut before the first "/" at or after its 9th character.
QString ExtractSiteRoot(const QString &address);
