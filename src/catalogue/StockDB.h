#pragma once
// The catalogue object and its records. User-interface thread only: workers reach the catalogue
// through queued calls. Every value reaches SQL as a bound parameter.
#include "MetadataTool.h"

#include <QDateTime>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QStringList>
#include <QMetaType>
#include <QVariant>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <unordered_map>
#include <vector>

class TSecretStore;
struct TFileState;
class TToolReadAhead;
class TLogCheckpoint;
struct sqlite3;

using TStrArray = QStringList;
using TKeywords = QStringList;

// One image's state at one agency (the element of TImageData.StockStates).
struct TStockState {
    int STOCK_ID = 0;
    int STATE_ID = 0;
    QString UPLOAD_COMMENT;
    QDateTime UPLOAD_DATE; // invalid when empty
    QString IMAGE_ID;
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
    // Why the keyring could not give this agency's passwords when it was read (empty when it
    // could); the password fields are then empty though a password may be saved.
    QString PasswordsUnread;
};
using TStockList = std::vector<TStock>;

// A copy of the agency for a list that owns its rows: every field but the four statistics
// figures, which are zero.
TStock CopyStockRecord(const TStock &stock);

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

// One session as the data of an item of the session list view.
struct TSession {
    int id = 0;
    QString SESSION_NAME;
    QDateTime CREATION_DATE;
    int CNT = 0; // images in the session when the list was read
};
// One session as the data of an item of a session combo box.
class CSession {
public:
    int id = 0;
    QString SESSION_NAME;
    QDateTime CREATION_DATE;
    int CNT = 0;
};
using TSessions = std::vector<TSession>;
Q_DECLARE_METATYPE(TSession)
Q_DECLARE_METATYPE(CSession)

// The widgets that the session fill operations fill: a combo box and a list view. The window
// adapts its widgets to these; the catalogue never sees a widget.
class TSessionComboTarget {
public:
    virtual ~TSessionComboTarget() = default;
    virtual void Clear() = 0;
    virtual void AddItem(const QString &text, const CSession &session) = 0;
};
class TSessionListTarget {
public:
    virtual ~TSessionListTarget() = default;
    virtual void Clear() = 0;
    // caption SESSION_NAME, sub-items the image count and the short date, image index 0
    virtual void AddItem(const QString &caption, const QStringList &subItems, int imageIndex,
                         const TSession &data) = 0;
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
    // Runs a group of statements as one transaction; rolls back and rethrows on failure. Inside
    // another it is a savepoint: a failure undoes its own statements only.
    template <typename F> void InTransaction(F &&work);

    // Sessions. Names compare without regard to case.
    int NewSession(const QString &name); // returns the new id
    void RenameSession(int id, const QString &name);
    int FindSession(const QString &name); // -1 when none
    // Deletes the session and the images that only it holds (those with an agency state stay),
    // in chunks of images with the status panel's progress, one step per image; a cancel
    // (CancelRequested) leaves the session with the images not yet done.
    void DeleteSession(int id);
    // Removes one file of an image from a session (every file of it when fullName is empty); the
    // image's rows go with it unless the image is still in a session or has an agency state.
    void DeleteFromSession(int id, const QString &md5, const QString &fullName);
    // The files the session holds as new records, each with its image's keywords; the caller
    // owns them. Two identical files added to it are two records, each with its own path.
    void GetSessionImages(int id, TImageArray &images);
    int GetSessionImageCount(int id);
    QString GetSessionKeywords(int id); // alphabetical, joined by ","

    // Keywords: trimmed, compared without regard to case; empty items of a list are skipped.
    void AddSessionKeywords(const QString &keywords, int sessionId);
    void DeleteSessionKeywords(const QString &keywords, int sessionId);
    // Links each keyword to an image that the catalogue holds, one row per item as it comes
    // (a file's "Smith, John" is one keyword; nothing is split at commas); an unknown image
    // gets none.
    void AddImageKeywords(const QString &md5, const QStringList &keywords);
    // The image's keyword links become exactly the items: the missing ones linked, the links of
    // keywords not among them dropped (the keyword rows stay). An unknown image gets none.
    void SetImageKeywords(const QString &md5, const QStringList &keywords);
    int FindKeyword(const QString &keyword); // -1 when not stored
    void GetAllKeywords(TStrArray &keywords);

    // Image registration. Paths are stored and compared in their real case.
    // Registers a file whose identity the caller computed; a known identity gains the path as
    // a further path. A path has one identity: one recorded for it before is changed to this one
    // as ChangeImageMD5 does for that path.
    void AddImage(const QString &fullName, const QString &md5);
    // Registers the file and adds it to the session; a file new to the session has its IPTC
    // and XMP texts imported through the metadata tool, in the same transaction. Returns the
    // identity, empty when the file does not exist. Throws naming the file when it cannot be
    // read, and when the tool cannot run (the image is then registered and in the session).
    QString AddFileToSession(int sessionId, const QString &fullName);
    // AddFileToSession in its two halves, for a caller that writes in a transaction of its own
    // (the migration's batch). ReadFileToRegister writes nothing: it reads the file's identity
    // and, unless the image is in the session already, its IPTC and XMP texts (read ahead, or
    // through the tool now, which lets events through); the tool's failure is kept, not thrown.
    // RegisterFile only runs statements: registration, link and import, and then throws the
    // tool's failure when the file was new to the session.
    struct TFileToRegister {
        QString FullName;
        QString MD5; // empty: the file does not exist
        std::optional<TToolFile> Tags;
        std::exception_ptr ToolFailure;
    };
    TFileToRegister ReadFileToRegister(int sessionId, const QString &fullName);
    void RegisterFile(int sessionId, const TFileToRegister &file);
    // Adds a file of an image the catalogue already holds to a session without reading it again
    // (the migration joins a file it has just registered to further sessions). An unknown image
    // is left out.
    void AddImageToSession(int sessionId, const QString &md5, const QString &fullName);
    // Asks the metadata tool for the IPTC and XMP texts of files about to be added with
    // AddFileToSession, in one command, without waiting for the answer: the tool reads them
    // while the caller registers other files. AddFileToSession takes what was read for a file
    // still unchanged (size and time) instead of running the tool for it, waiting for the answer
    // when it is not in yet. Never throws: a file the read missed is read on its own later, and
    // its failure is reported there. What the two latest reads hold is kept.
    void PrefetchMetadata(const QStringList &fullNames);
    // The read-ahead of a caller that registers a list of files in order: called before the file
    // at index of count is registered. At the start of each chunk it sends the read of the next
    // chunk (and of this one, at the start of the list), so the tool reads one chunk while the
    // caller registers the one before. fileAt gives the file to read for a position, or an
    // empty text for one left to its own turn.
    void ReadMetadataAhead(qsizetype index, qsizetype count, const std::function<QString(qsizetype)> &fileAt);
    static constexpr qsizetype ReadAheadChunk = 32;
    // Records a further path of an image (one row per path; the image's own path is skipped).
    void RegisterAlterPath(const QString &fullName, const QString &md5);
    // One statement each, stopping at the first hit.
    bool IsKnownFile(const QString &fullName);      // false on any failure
    QString GetMD5ByPath(const QString &fullName);  // empty when unknown or on any failure
    bool ImageExists(const QString &md5);
    // The file at fullName (the image's own path when empty) now holds newMd5, in one
    // transaction. When no other catalogued path still holds the old content, the image takes
    // the new identity in every table. When an image of that identity exists, the two are
    // joined: every session link, keyword, figure and value of both stays, and where both hold a
    // state at an agency the one further along stays and the other is logged. When another
    // catalogued path still holds the old content, the changed file gets a record of its own: the
    // links of the sessions it was added to, and a copy of the old record's states, keywords and
    // values; the old record stays with the other file and its sessions. Either way the path is
    // registered under the new identity only.
    void ChangeImageMD5(const QString &oldMd5, const QString &newMd5, const QString &fullName = QString());
    // Called with each file whose identity the catalogue read, and the file's state from before
    // the read, so the thumbnail cache can keep it.
    void SetDigestReadHook(std::function<void(const QString &fullName, const QString &md5, const TFileState &before)> hook) {
        m_digestRead = std::move(hook);
    }

    // Stored metadata values. Kinds: 1 EXIF, 2 IPTC, 3 XMP. Tag names compare without case.
    // Stores the values of the tool's read of the file (-X: a list's items one by one) for the
    // image.
    void ImportMetadata(const QString &md5, const TToolFile &file);
    void SetMetaValue(int kind, const QString &md5, const QString &value, const QString &tagName);
    int GetTagID(int kind, const QString &tagName); // -1 when unknown or a bad kind
    bool TagExists(int kind, const QString &tagName);

    // All sessions with their image counts, in the order of a sort code: 1/-1 by name,
    // 3/-3 by date (negative descending), anything else newest first.
    TSessions ListSessions(int sortCode);
    void FillSessionCombo(TSessionComboTarget &combo); // newest first
    void FillSessionList(TSessionListTarget &list, int sortCode);
    TSecretStore &Secrets() const { return *m_secrets; }

    // The keyring, asked at most once while a visit lasts: a keyring that refuses (locked, or
    // not there) refuses every later call of the visit with the same reason, unasked, so a
    // locked keyring raises one unlock prompt, not one per password. Reads are kept for the
    // visit. A visit opens with each agency read and wherever a caller reads or writes many
    // (an upload listing, the agency editor's save); visits nest.
    class TKeyringVisit {
    public:
        explicit TKeyringVisit(TStockDBPro &db);
        ~TKeyringVisit();
        TKeyringVisit(const TKeyringVisit &) = delete;
        TKeyringVisit &operator=(const TKeyringVisit &) = delete;

    private:
        TStockDBPro &m_db;
    };
    // A secret from the keyring under the visit's rule; nothing on failure, with *error.
    std::optional<QString> ReadKeyring(const QString &key, const QString &label, QString *error);

    // Agencies. Passwords are read from and written to the secret store; a password that
    // cannot be saved is logged and kept nowhere. AddStock returns the new STOCK_ID. Without
    // withPasswords the keyring is left alone: a caller that writes several rows in one
    // transaction saves the passwords with SaveStockPasswords once the rows are committed.
    int AddStock(const TStock &stock, bool withPasswords = true);
    void UpdateStock(const TStock &stock, bool withPasswords = true);
    // Writes the FTP and/or the web password of the agency (an empty one removes the key). The
    // keyring entries carry the agency's name: after a rename (previousName) the entries under
    // the old name go. A password the keyring refuses is kept in memory for this run instead,
    // and written as soon as the keyring takes it. Returns the messages it logged for passwords
    // that could not be saved.
    QStringList SaveStockPasswords(const TStock &stock, bool ftp = true, bool http = true,
                                   const QString &previousName = QString());
    // The agency was renamed from previousName: its keyring entries follow the new name (they
    // carry the name). Entries the keyring cannot move now (locked) are moved as soon as it
    // opens, in this run or a later one: the catalogue keeps where they are until then. Returns
    // the message it logged when they wait.
    QStringList MoveStockPasswords(const TStock &stock, const QString &previousName, bool ftp = true,
                                   bool http = true);
    // A password the user typed because the keyring could not give it: kept in memory for this
    // run only, and read back in place of the keyring's until the program ends.
    void KeepFtpPasswordForRun(int stockId, const QString &password);
    // The FTP password kept in memory for this run, if any.
    std::optional<QString> FtpPasswordForRun(int stockId) const;
    // Drops it (the server refused it).
    void ForgetFtpPasswordForRun(int stockId);
    int AddStockBasic(const TStock &stock); // returns the new STOCK_ID
    void DisableStock(int stockId);
    // Note the opposite senses: ListStocks(true) lists all, GetStockList(true) the enabled only.
    void ListStocks(bool all, TStockList &list);
    // withPasswords false leaves the password fields empty and the keyring untouched: the image
    // listings need only the agencies' names and identifiers.
    void GetStockList(bool enabledOnly, TStockList &list, bool withPasswords = true);
    void GetStockListByID(bool enabledOnly, TStockList &list, bool withPasswords = true);
    // Leaves the record unchanged when there is no such agency; HTTPUPLOAD and HAS_API keep
    // the caller's values.
    void GetStock(int stockId, TStock &stock);
    QString GetStockName(int stockId);
    int FindStock(const QString &name); // 0 when none
    bool StockExists(int stockId);
    void GetStockCategories(int stockId, TStockCategoryList &list);

    // Statistics.
    void GetLatestStockInfo(int stockId, TStockInfo &info); // never throws
    // The statistics stores return whether they stored a row: one equal in every column to a
    // stored row is not stored again.
    bool UpdateStockInfo(const TStockInfo &info); // logs a failure, never throws
    // Stores the figures for the image the catalogue links to rec.IMAGE_ID at rec.STOCK_ID
    // (rec.MD5 is not used); nothing when there is none.
    bool AddTracking(const TTrackRecord &rec);
    // Stores the figures for that image, whatever identifier it has at the agency.
    bool AddImageTracking(const QString &md5, const TTrackRecord &rec);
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
    // the user is told in a message box (Dialogs()).
    void DeleteState(int state);

    // States of images.
    void GetImageStates(const QString &md5, TStockStates &states);
    // False when no row was changed or added (an image the catalogue does not hold).
    bool UpdateImageState(int stockId, const QString &md5, int state);
    void UpdateImageComment(const QString &md5, const QString &comment, int stockId);
    void SetImageID(int stockId, const QString &md5, const QString &imageId);
    void SetUploadDate(int stockId, const QString &md5, const QDateTime &date);
    void SetUploadDateNow(int stockId, const QString &md5);
    // The files uploads left whole at an agency, by agency, remote folder (the agency's initial
    // folder) and file name: the image each one is. A file of that name in that folder is that
    // image's; the record goes once the file is known to be gone.
    void RecordUploadedFile(int stockId, const QString &folder, const QString &fileName, const QString &md5);
    // The image whose file that is; empty when the catalogue knows of none.
    QString UploadedFileOwner(int stockId, const QString &folder, const QString &fileName);
    // No file of ours is left under the name there: its records, whole or partial, go.
    void ForgetRemoteFile(int stockId, const QString &folder, const QString &fileName);
    // The commands (SIZE, MLST, MDTM) an agency's server (its host) was seen to answer about
    // a file that is there: only from such a command does "no such file" free a name.
    void RecordFtpAnswer(int stockId, const QString &server, const QString &command);
    QStringList FtpAnswers(int stockId, const QString &server);

    // Files uploads began to store at an agency and did not finish, by agency, remote folder (the
    // agency's initial folder) and file name. An upload records itself before it sends, and the
    // record goes once the file there is whole or gone; what is left names a partial file.
    struct TPartialUpload {
        int STOCK_ID = 0;
        QString FOLDER;
        QString FILE_NAME;
        QString MD5;
        QDateTime STARTED;
        QString FullName; // read only: the image's file, when the catalogue holds the image
    };
    void RecordPartialUpload(const TPartialUpload &upload);
    void ForgetPartialUpload(int stockId, const QString &folder, const QString &fileName);
    // The unfinished upload that left the file of that name there; MD5 empty when none did.
    TPartialUpload PartialUploadAt(int stockId, const QString &folder, const QString &fileName);
    std::vector<TPartialUpload> PartialUploads();

private:
    void listStocks(const QString &where, const QString &order, bool withHasApi, bool logEach, bool withPasswords,
                    TStockList &list);
    void readStockPasswords(TStock &stock, bool *reported);
    // Passwords the keyring refused, by secret key: this run's memory only.
    std::map<QString, QString> m_runSecrets;
    // Of those, the ones to write once the keyring takes them.
    std::set<QString> m_unsaved;
    bool keyringWrite(const QString &key, const QString &label, const QString &secret, QString *error);
    bool keyringDelete(const QString &key, const QString &label, QString *error);
    // Whether a call may reach the keyring now; when not, *error is the visit's failure.
    bool keyringOpen(QString *error) const;
    void keyringFailed(const QString &error);
    // Writes what waits for the keyring: passwords kept in memory, and entries under a former
    // name of their agency. The agency's name gives the label.
    void settleKeyring(int stockId, const QString &stockName);
    // The entries left under a former name of their agency (kept in CATALOGUE_INFO as
    // "keyring entry <key>" = the label they are under).
    QString pendingMove(const QString &key);
    void setPendingMove(const QString &key, const QString &label);
    void clearPendingMove(const QString &key);
    int m_keyringVisits = 0;
    std::optional<QString> m_keyringFailure;
    std::map<QString, QString> m_keyringRead;
    void LinkSessionKeyword(const QString &keyword, int sessionId);
    int findOrAddKeyword(const QString &keyword);
    // The identifiers of the keywords (made where new), each once, as a JSON array for a
    // statement's json_each.
    QString keywordIdList(const QStringList &keywords);
    void linkKeywords(const QString &md5, const QString &idList);
    void deleteFromSession(int id, const QString &md5, const QString &fullName);
    void deleteSessionImages(int id, const QStringList &md5s);
    // Makes sure the connection keeps each session's link count (temp.SESSION_LINKS) and that
    // the counts are those of the catalogue as it is now.
    void keepSessionCounts();
    // Between the transactions of a long write: when the log is long, lets events through until
    // its copy into the file has caught up, so that the log starts again from its beginning.
    void letLogCatchUp();
    void insertImage(const QString &fullName, const QString &md5);
    // The file a session link stands for, as an expression over a row of IMAGE_SESSION.
    static const QString SessionLinkPath;
    // Session links: each stands for one file, the path it records (a link without one, from an
    // earlier version, for its image's own path). A session holds a file once.
    bool sessionHolds(int sessionId, const QString &md5, const QString &fullName);
    bool linkToSession(int sessionId, const QString &md5, const QString &fullName); // false: held already
    // Gives the image's links without a path the image's own path, before that can change.
    void pinSessionPaths(const QString &md5);
    // True when the path had another identity, which its record left for md5 (changeImageMD5).
    bool registerPath(const QString &fullName, const QString &md5);
    void registerAlterPath(const QString &fullName, const QString &md5);
    QString pathMD5(const QString &fullName); // throws
    QString imagePath(const QString &md5);    // the image's own path, empty when none
    // A catalogued path of the image other than fullName whose file still holds its content.
    QString otherHolder(const QString &md5, const QString &fullName);
    // Where a record joins another (moveImage onto an existing identity) and both hold a state at
    // an agency: the row further along stays, the other goes with one log line naming both.
    void joinStates(const QString &oldMd5, const QString &newMd5, const QString &changedPath);
    void moveImage(const QString &oldMd5, const QString &newMd5, const QString &changedPath);
    void copyImage(const QString &oldMd5, const QString &newMd5, const QString &fullName, const QString &holder);
    void changeImageMD5(const QString &oldMd5, const QString &newMd5, const QString &fullName);
    // keywordsWhole: the image's keyword rows become the read's keywords (a re-keyed file);
    // otherwise they are added to those it has.
    void importMetadata(const QString &md5, const TToolFile &file, bool keywordsWhole);
    std::function<void(const QString &, const QString &, const TFileState &)> m_digestRead;
    // The tool's reads sent ahead by PrefetchMetadata, oldest first: the files each asked for,
    // by full name, with their size and time then, and their texts once the answer is in.
    struct TPrefetched {
        TToolFile tags;
        qint64 size = -1;
        QDateTime modified;
    };
    struct TReadAhead {
        std::unique_ptr<TToolReadAhead> request; // until its answer is taken
        std::unordered_map<QString, TPrefetched> files;
    };
    std::deque<TReadAhead> m_readAhead;
    // What was read ahead for the file, when it is still the same; taken out of the store.
    std::optional<TToolFile> takePrefetched(const QString &fullName);
    // Keyword identifiers by the keyword as stored or looked up (trimmed, letter case kept), kept
    // while the connection lives. Any statement on the connection that deletes or changes a
    // keyword row, and every rollback, empties the map (SQLite's hooks on the connection), and so
    // does a commit of another connection or a change of the schema (the catalogue's data and
    // schema versions).
    std::unordered_map<QString, int> &keywordIds();
    std::unordered_map<QString, int> m_keywordIds;
    sqlite3 *m_watched = nullptr; // the connection whose hooks empty the map
    QPair<qint64, qint64> m_catalogueVersions{-1, -1}; // data and schema version the map holds for
    bool m_versionsChecked = false;                    // in the transaction that runs
    static void keywordRowChanging(void *self, sqlite3 *, int op, const char *, const char *table, qint64, qint64);
    static void rolledBack(void *self);
    // A query kept prepared for one statement text, for statements run in loops.
    QSqlQuery &Statement(const QString &sql);
    void Run(const QString &sql, const QVariantList &values = {});
    bool Found(const QString &sql, const QVariantList &values = {});
    std::shared_ptr<TSecretStore> m_secrets;
    std::unordered_map<QString, QSqlQuery> m_statements;
    std::unique_ptr<TLogCheckpoint> m_logCheckpoint;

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

// The name and the value of a "Name: value" line of the metadata tool's short output: the text
// before the first ":" upper-cased and trimmed, and the text after it trimmed; both empty for a
// line without ":".
QString ExtractTagName(const QString &line);
QString ExtractTagValue(const QString &line);

// Date-times as the catalogue stores them: ISO 8601 local time text, so "order by" sorts.
QVariant DateTimeToSql(const QDateTime &dt);
QDateTime SqlToDateTime(const QVariant &v);

// The image identity: MD5 of the whole file as 32 upper-case hex digits. Throws EFOpenError
// naming the file when it cannot be read.
QString FileMD5(const QString &fileName);
// The same identity of a file's content already read whole. Any thread.
QString BytesMD5(QByteArrayView bytes);
// The file's size in bytes; throws EFOpenError naming the file when it cannot be opened.
qint64 GetFileSize(const QString &fileName);
// The user's application-data folder (XDG data home); throws when there is none.
QString GetAppDataFolder();
// The address cut before the first "/" at or after its 9th character.
QString ExtractSiteRoot(const QString &address);
