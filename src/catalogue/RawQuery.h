#pragma once
// A statement read straight from SQLite on the catalogue connection, for the long reads where Qt
// SQL's per-row cost outweighs the query itself (the pages of a listing). Prepared once, run as
// often as needed with its values bound afresh; a run that has read its last row, or is run
// again, or ends with the object, holds no read open on the catalogue. User-interface thread
// only, like the connection.
#include <QSqlDatabase>
#include <QString>
#include <QVariantList>

struct sqlite3;
struct sqlite3_stmt;

class TRawQuery {
public:
    // Throws EDatabaseError naming the statement when the connection is not open or the
    // statement does not compile.
    TRawQuery(QSqlDatabase &db, const QString &sql);
    ~TRawQuery();
    TRawQuery(const TRawQuery &) = delete;
    TRawQuery &operator=(const TRawQuery &) = delete;

    // Starts a run with these values (null, integers, or anything else as text).
    void Run(const QVariantList &values);
    // The next row; false at the end. Throws EDatabaseError with SQLite's reason (ECatalogueDiskFull
    // for a full disk).
    bool Next();
    // Ends the run before its last row.
    void Finish();

    // The result column of that name, or -1.
    int Column(const char *name) const;
    bool IsNull(int column) const;
    qint64 Int(int column) const;
    // Text as UTF-8 from SQLite; a null value gives a null QString.
    QString Text(int column) const;

private:
    [[noreturn]] void fail(int code) const;
    sqlite3 *m_db = nullptr;
    sqlite3_stmt *m_statement = nullptr;
    QString m_sql;
};
