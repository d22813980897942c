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
#include <vector>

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

class TStockDBPro {
public:
    explicit TStockDBPro(const QSqlDatabase &connection);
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

private:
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
