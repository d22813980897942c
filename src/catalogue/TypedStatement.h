#pragma once
// A statement the user typed (the console's SQL page). It runs on a connection of its own, on a
// worker thread, while the calling thread waits with its events going on: Cancel and the time
// limit stop it at any moment (sqlite3_interrupt), and it never holds the program's own
// connection. The structure of the catalogue is the program's: a statement that would drop,
// rename or alter one of the schema's tables, indexes, triggers or views, or set the marks the
// program keeps in the file's header, is refused before it runs. A write runs inside a savepoint
// and is committed whole or not at all.
#include "Exceptions.h"

#include <QElapsedTimer>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <atomic>
#include <functional>
#include <memory>

struct sqlite3;
struct sqlite3_stmt;
struct TTypedStatementSeen;

// The statement would change the structure the program relies on; the message names what.
class ETypedStatementRefused : public EDatabaseError {
public:
    using EDatabaseError::EDatabaseError;
    QString className() const override { return QStringLiteral("ETypedStatementRefused"); }
};

// What a statement does to the catalogue, learnt before it runs.
struct TTypedStatementPlan {
    bool Writes = false;  // it changes the catalogue
    QStringList Tables;   // the tables whose rows it writes
    QString Change;       // what it changes besides rows ("creates the table SCRATCH"); empty: rows only
    // It writes another file and leaves the catalogue as it is (VACUUM INTO; Change names the file).
    bool CatalogueUnchanged = false;
    qint64 Rows = -1;     // the rows a trial run changed (and undid); -1 when not counted
};

struct TTypedStatementResult {
    // The statement has result columns (a SELECT, a PRAGMA that reports, ... RETURNING).
    bool HasRows = false;
    QStringList Columns;
    QList<QVariantList> Rows; // at most the cap
    bool MoreRows = false;    // the statement had rows beyond the cap, left unread
    // Rows the statement inserted, changed or deleted (0 for a statement that writes no rows).
    qint64 Changed = 0;
    QStringList Tables;       // the tables whose rows it wrote
};

class TTypedStatement {
public:
    // Called on the calling thread about every 10 ms while the statement works; true stops it.
    using TPoll = std::function<bool()>;

    // Opens a connection of its own on the catalogue file (read-write, never created). Throws
    // EDatabaseError.
    TTypedStatement(const QString &catalogueFile, const QString &sql, int timeLimitMs, TPoll poll);
    ~TTypedStatement();
    TTypedStatement(const TTypedStatement &) = delete;
    TTypedStatement &operator=(const TTypedStatement &) = delete;

    // Prepares the statement and learns what it does; a write that only changes rows is run once
    // and undone, to count them. Throws ETypedStatementRefused for a statement that would change
    // the program's structure (or is more than one statement), EDatabaseError for one SQLite
    // rejects, stops or cannot run for another program's lock.
    TTypedStatementPlan Plan();
    // Runs the planned statement: a read's rows up to rowCap; a write in a savepoint. A
    // statement that leaves a transaction open (BEGIN) has it rolled back and fails.
    TTypedStatementResult Run(int rowCap);

    // The names of the catalogue's own tables, indexes, triggers and views, from the schema the
    // program ships (so a table added to it is protected too).
    static const QStringList &ProgramObjects();

private:
    template <typename F> void offThread(F &&job);
    [[noreturn]] void failed(int code, const QString &text) const;
    void exec(const char *sql);
    static int busyHandler(void *self, int count);
    static int progressHandler(void *self);

    QString m_file;
    QString m_sql;
    int m_timeLimitMs;
    TPoll m_poll;
    sqlite3 *m_db = nullptr;
    sqlite3_stmt *m_statement = nullptr;
    TTypedStatementPlan m_plan;
    bool m_planned = false;
    bool m_outsideTransaction = false; // VACUUM cannot run inside one
    std::unique_ptr<TTypedStatementSeen> m_seen;
    std::atomic<bool> m_stop{false};
    bool m_cancelled = false;
    bool m_expired = false;
};
