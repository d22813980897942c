#include "TypedStatement.h"

#include "CatalogueConnection.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <chrono>
#include <cstring>
#include <exception>
#include <sqlite3.h>
#include <thread>

// What the authorizer saw: while the statement was prepared, and while it runs (a table-valued
// pragma prepares its pragma then).
struct TTypedStatementSeen {
    QStringList tables; // rows written
    QString change;     // the first change besides rows
    QString refusal;
    bool transactionControl = false;
};

namespace {
using TSeen = TTypedStatementSeen;

// What SQLite said when a step of the worker failed; turned into the user's error on the calling
// thread, which knows whether the statement was stopped and why.
struct TFailure {
    int code;
    QString text;
};

[[noreturn]] void failWith(sqlite3 *db, int code) {
    throw TFailure{code & 0xff, QString::fromUtf8(sqlite3_errmsg(db))};
}

bool isProgramObject(const char *name) {
    return name && TTypedStatement::ProgramObjects().contains(QString::fromUtf8(name), Qt::CaseInsensitive);
}

bool named(const char *name, std::initializer_list<const char *> names) {
    for (const char *n : names)
        if (name && sqlite3_stricmp(name, n) == 0)
            return true;
    return false;
}

// The header marks the program keeps (its catalogue version) and the file's own layout.
bool isProgramPragma(const char *name) {
    return named(name, {"user_version", "application_id", "schema_version", "writable_schema", "journal_mode",
                        "page_size", "auto_vacuum"});
}

// The pragmas the page runs: those that read, and touch nothing beyond the page's own connection.
// Every other one is refused: a setting of the whole program (hard_heap_limit, soft_heap_limit,
// threads, temp_store_directory) would reach the program's own connection, and one that writes
// (optimize, wal_checkpoint, incremental_vacuum) changes the catalogue unasked.
bool isReadingPragma(const char *name, const char *argument) {
    // Their argument names what they read.
    if (named(name, {"table_info", "table_xinfo", "table_list", "index_info", "index_xinfo", "index_list",
                     "foreign_key_list", "foreign_key_check", "integrity_check", "quick_check"}))
        return true;
    // These read without an argument; with one they set.
    return !argument &&
           named(name, {"application_id", "auto_vacuum", "automatic_index", "busy_timeout", "cache_size",
                        "cache_spill", "cell_size_check", "collation_list", "compile_options", "data_version",
                        "database_list", "defer_foreign_keys", "encoding", "foreign_keys", "freelist_count",
                        "function_list", "journal_mode", "journal_size_limit", "legacy_alter_table", "locking_mode",
                        "max_page_count", "mmap_size", "module_list", "page_count", "page_size", "pragma_list",
                        "query_only", "read_uncommitted", "recursive_triggers", "schema_version", "secure_delete",
                        "synchronous", "temp_store", "trusted_schema", "user_version", "wal_autocheckpoint"});
}

// What the page does not do to one of the catalogue's own objects (or marks): "drop", "rename or
// alter", "add indexes or triggers to", "set", "write to".
QString refusalFor(const QString &name, const char *what) {
    return QStringLiteral("%1 is part of the catalogue's own structure: the SQL page does not %2 it, KalvoStock "
                          "needs it as it is.")
        .arg(name, QLatin1String(what));
}

// Another object under one of the catalogue's own names would hide it.
QString nameTakenRefusal(const QString &name) {
    return QStringLiteral("%1 is the name of part of the catalogue's own structure: the SQL page does not create "
                          "anything else of that name, which would hide KalvoStock's own %1.")
        .arg(name);
}

QString pragmaRefusal(const QString &name) {
    return QStringLiteral("PRAGMA %1 is not run from the SQL page: the page runs only the pragmas that read (such as "
                          "table_info or integrity_check), never one that sets or changes anything, for the catalogue "
                          "or for the whole program.")
        .arg(name);
}

int authorize(void *data, int action, const char *a1, const char *a2, const char *database, const char *) {
    auto &seen = *static_cast<TSeen *>(data);
    const bool main = database && std::strcmp(database, "main") == 0;
    // The catalogue's own names, where they would hide or change its objects; not a database a
    // VACUUM writes (its "vacuum_db") or one attached.
    const bool ours = !database || main || std::strcmp(database, "temp") == 0;
    const auto isOurs = [&](const char *name) { return ours && isProgramObject(name); };
    const auto refuseWith = [&](const QString &text) {
        if (seen.refusal.isEmpty())
            seen.refusal = text;
        return SQLITE_DENY;
    };
    const auto refuse = [&](const char *name, const char *what) {
        return refuseWith(refusalFor(QString::fromUtf8(name), what));
    };
    const auto note = [&](const QString &change) {
        if (seen.change.isEmpty())
            seen.change = change;
        return SQLITE_OK;
    };
    const QString n1 = QString::fromUtf8(a1 ? a1 : ""), n2 = QString::fromUtf8(a2 ? a2 : "");
    switch (action) {
    case SQLITE_INSERT:
    case SQLITE_UPDATE:
    case SQLITE_DELETE:
        // What the catalogue says of itself: its version, the collation of its name indexes.
        if (main && n1.compare(QLatin1String("CATALOGUE_INFO"), Qt::CaseInsensitive) == 0)
            return refuse(a1, "write to");
        if (main && !seen.tables.contains(n1, Qt::CaseInsensitive))
            seen.tables << n1;
        return SQLITE_OK;
    case SQLITE_DROP_TABLE:
    case SQLITE_DROP_VIEW:
    case SQLITE_DROP_TRIGGER:
    case SQLITE_DROP_INDEX:
    case SQLITE_DROP_VTABLE:
        if (isOurs(a1))
            return refuse(a1, "drop");
        return note(QStringLiteral("it drops %1").arg(n1));
    case SQLITE_ALTER_TABLE:
        if (isOurs(a2))
            return refuse(a2, "rename or alter");
        return note(QStringLiteral("it alters the table %1").arg(n2));
    case SQLITE_CREATE_INDEX:
    case SQLITE_CREATE_TRIGGER:
        // An index or a trigger on one of the program's tables changes what its own writes do.
        if (isOurs(a2))
            return refuse(a2, "add indexes or triggers to");
        if (isOurs(a1))
            return refuseWith(nameTakenRefusal(n1));
        return note(QStringLiteral("it creates %1 on the table %2").arg(n1, n2));
    case SQLITE_CREATE_TABLE:
    case SQLITE_CREATE_VIEW:
    case SQLITE_CREATE_VTABLE:
        if (isOurs(a1))
            return refuseWith(nameTakenRefusal(n1));
        return note(QStringLiteral("it creates %1").arg(n1));
    case SQLITE_PRAGMA:
        if (a2 && isProgramPragma(a1))
            return refuseWith(refusalFor(QStringLiteral("PRAGMA ") + n1, "set"));
        if (!isReadingPragma(a1, a2))
            return refuseWith(pragmaRefusal(n1));
        return SQLITE_OK;
    case SQLITE_ANALYZE:
        return note(QStringLiteral("it gathers statistics for the query planner (ANALYZE)"));
    case SQLITE_REINDEX:
        return note(QStringLiteral("it rebuilds indexes (REINDEX)"));
    case SQLITE_TRANSACTION:
    case SQLITE_SAVEPOINT:
        seen.transactionControl = true;
        return SQLITE_OK;
    default:
        return SQLITE_OK;
    }
}

QString leadingKeyword(const QString &sql) {
    QString word;
    for (const QChar c : sql.trimmed()) {
        if (!c.isLetter())
            break;
        word += c.toUpper();
    }
    return word;
}

// Whether sql is a VACUUM INTO; file then names the file it writes, as SQLite will open it
// (relative to the current folder), when its expression can be read.
bool vacuumInto(sqlite3 *db, const QString &sql, QString &file) {
    static const QRegularExpression into(
        QStringLiteral("^\\s*VACUUM(?:\\s+(?:\"[^\"]*\"|\\[[^\\]]*\\]|`[^`]*`|\\w+))?\\s+INTO\\s+(.+?)[\\s;]*$"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch m = into.match(sql);
    if (!m.hasMatch())
        return false;
    const QByteArray select = "SELECT " + m.captured(1).toUtf8();
    sqlite3_stmt *statement = nullptr;
    if (sqlite3_prepare_v2(db, select.constData(), int(select.size()), &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW && sqlite3_column_type(statement, 0) == SQLITE_TEXT) {
        const QString name = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(statement, 0)),
                                               sqlite3_column_bytes(statement, 0));
        file = name.startsWith(QLatin1String("file:")) ? name : QDir::current().absoluteFilePath(name);
    }
    sqlite3_finalize(statement);
    return true;
}

QVariant columnValue(sqlite3_stmt *statement, int column) {
    switch (sqlite3_column_type(statement, column)) {
    case SQLITE_INTEGER:
        return QVariant(qint64(sqlite3_column_int64(statement, column)));
    case SQLITE_FLOAT:
        return QVariant(sqlite3_column_double(statement, column));
    case SQLITE_TEXT:
        return QVariant(QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(statement, column)),
                                          sqlite3_column_bytes(statement, column)));
    case SQLITE_BLOB:
        return QVariant(QByteArray(static_cast<const char *>(sqlite3_column_blob(statement, column)),
                                   sqlite3_column_bytes(statement, column)));
    default:
        return QVariant();
    }
}
} // namespace

const QStringList &TTypedStatement::ProgramObjects() {
    static const QStringList names = [] {
        QStringList found;
        sqlite3 *memory = nullptr;
        if (sqlite3_open(":memory:", &memory) == SQLITE_OK) {
            RegisterCatalogueFunctions(memory);
            sqlite3_exec(memory, CatalogueSchema().toUtf8().constData(), nullptr, nullptr, nullptr);
            sqlite3_stmt *list = nullptr;
            sqlite3_prepare_v2(memory, "select name from sqlite_master where name not like 'sqlite_autoindex_%'", -1,
                               &list, nullptr);
            while (list && sqlite3_step(list) == SQLITE_ROW)
                found << QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(list, 0)));
            sqlite3_finalize(list);
        }
        sqlite3_close(memory);
        return found;
    }();
    return names;
}

TTypedStatement::TTypedStatement(const QString &catalogueFile, const QString &sql, int timeLimitMs, TPoll poll)
    : m_file(catalogueFile), m_sql(sql), m_timeLimitMs(timeLimitMs), m_poll(std::move(poll)),
      m_seen(std::make_unique<TTypedStatementSeen>()) {
    if (sqlite3_open_v2(QFile::encodeName(catalogueFile).constData(), &m_db, SQLITE_OPEN_READWRITE, nullptr) !=
        SQLITE_OK) {
        const QString why = QString::fromUtf8(sqlite3_errmsg(m_db));
        sqlite3_close(m_db);
        m_db = nullptr;
        throw EDatabaseError(QStringLiteral("Cannot open catalogue %1: %2").arg(catalogueFile, why));
    }
    RegisterCatalogueFunctions(m_db);
    // For every statement of the connection: the page's own, and any a pragma function prepares
    // while it runs.
    sqlite3_set_authorizer(m_db, authorize, m_seen.get());
    sqlite3_busy_handler(m_db, &TTypedStatement::busyHandler, this);
    sqlite3_progress_handler(m_db, 1000, &TTypedStatement::progressHandler, this);
}

TTypedStatement::~TTypedStatement() {
    sqlite3_finalize(m_statement);
    if (m_db && !sqlite3_get_autocommit(m_db))
        sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(m_db);
}

int TTypedStatement::busyHandler(void *self, int) {
    // Another program holds the catalogue: wait until it lets go, or until the statement is
    // stopped (Cancel, the time limit).
    if (static_cast<TTypedStatement *>(self)->m_stop)
        return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return 1;
}

int TTypedStatement::progressHandler(void *self) { return static_cast<TTypedStatement *>(self)->m_stop ? 1 : 0; }

template <typename F> void TTypedStatement::offThread(F &&job) {
    m_stop = false;
    m_cancelled = m_expired = false;
    QElapsedTimer clock;
    clock.start();
    std::exception_ptr failure;
    std::atomic<bool> done{false};
    std::thread worker([&] {
        try {
            job();
        } catch (...) {
            failure = std::current_exception();
        }
        done = true;
    });
    while (!done) {
        if (!m_stop) {
            const bool cancel = m_poll && m_poll();
            if (cancel || clock.elapsed() >= m_timeLimitMs) {
                (cancel ? m_cancelled : m_expired) = true;
                m_stop = true;
                sqlite3_interrupt(m_db); // safe from this thread: the connection stays open
            }
        }
        if (!done)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    worker.join();
    if (!failure)
        return;
    try {
        std::rethrow_exception(failure);
    } catch (const TFailure &f) {
        failed(f.code, f.text);
    }
}

void TTypedStatement::failed(int code, const QString &text) const {
    // Refused while it ran: a pragma function prepares its pragma only then.
    if (!m_seen->refusal.isEmpty())
        throw ETypedStatementRefused(m_seen->refusal);
    if (code == SQLITE_BUSY)
        throw ECatalogueLocked(QStringLiteral("Another program is using the catalogue %1: the statement waited %2 s "
                                              "for it and did not run.")
                                   .arg(m_file)
                                   .arg(m_cancelled ? 0 : m_timeLimitMs / 1000));
    if (m_expired)
        throw EDatabaseError(QStringLiteral("Statement stopped after %1 s: %2").arg(m_timeLimitMs / 1000).arg(text));
    if (m_cancelled)
        throw EDatabaseError(QStringLiteral("Statement stopped (Cancel): %1").arg(text));
    throw EDatabaseError(text);
}

void TTypedStatement::exec(const char *sql) {
    if (const int rc = sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr); rc != SQLITE_OK)
        failWith(m_db, rc);
}

TTypedStatementPlan TTypedStatement::Plan() {
    TSeen seen;
    bool more = false;
    offThread([&] {
        const QByteArray text = m_sql.toUtf8();
        const char *tail = nullptr;
        *m_seen = {};
        const int rc = sqlite3_prepare_v2(m_db, text.constData(), int(text.size()), &m_statement, &tail);
        seen = *m_seen;
        if (rc != SQLITE_OK) {
            if (!seen.refusal.isEmpty())
                return;
            failWith(m_db, rc);
        }
        // Whatever follows the statement must be blanks and comments only.
        sqlite3_stmt *next = nullptr;
        const int nextRc = sqlite3_prepare_v2(m_db, tail, -1, &next, nullptr);
        more = nextRc != SQLITE_OK || next;
        sqlite3_finalize(next);
    });
    if (!seen.refusal.isEmpty())
        throw ETypedStatementRefused(seen.refusal);
    if (more)
        throw ETypedStatementRefused(QStringLiteral("The SQL page runs one statement at a time."));
    if (!m_statement)
        throw ETypedStatementRefused(QStringLiteral("There is no statement to run."));
    m_plan = {};
    m_plan.Writes = !sqlite3_stmt_readonly(m_statement) && !seen.transactionControl;
    if (m_plan.Writes) {
        m_plan.Tables = seen.tables;
        m_plan.Change = seen.change;
        const QString keyword = leadingKeyword(m_sql);
        m_outsideTransaction = keyword == QLatin1String("VACUUM");
        if (m_outsideTransaction) {
            QString target;
            bool into = false;
            offThread([&] { into = vacuumInto(m_db, m_sql, target); });
            *m_seen = {};
            m_plan.CatalogueUnchanged = into;
            if (!into)
                m_plan.Change = QStringLiteral("it rebuilds the whole catalogue file (VACUUM)");
            else if (target.isEmpty())
                m_plan.Change = QStringLiteral("it writes a copy of it to another file (VACUUM INTO)");
            else
                m_plan.Change = QStringLiteral("it writes a copy of it to the file %1 (VACUUM INTO)").arg(target);
        } else if (m_plan.Change.isEmpty() && m_plan.Tables.isEmpty())
            m_plan.Change = QStringLiteral("it writes to the catalogue (%1)").arg(keyword);
    }
    // Rows only: a trial run, undone, says how many.
    if (m_plan.Writes && m_plan.Change.isEmpty()) {
        offThread([&] {
            exec("BEGIN IMMEDIATE");
            const sqlite3_int64 before = sqlite3_total_changes64(m_db);
            int rc;
            while ((rc = sqlite3_step(m_statement)) == SQLITE_ROW) {
            }
            const sqlite3_int64 after = sqlite3_total_changes64(m_db);
            sqlite3_reset(m_statement);
            sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
            if (rc != SQLITE_DONE)
                failWith(m_db, rc);
            m_plan.Rows = after - before;
        });
    }
    m_planned = true;
    return m_plan;
}

TTypedStatementResult TTypedStatement::Run(int rowCap) {
    if (!m_planned)
        Plan();
    TTypedStatementResult result;
    result.Tables = m_plan.Tables;
    const bool inSavepoint = m_plan.Writes && !m_outsideTransaction;
    bool leftOpen = false;
    offThread([&] {
        if (inSavepoint)
            exec("BEGIN IMMEDIATE; SAVEPOINT typed_statement");
        const sqlite3_int64 before = sqlite3_total_changes64(m_db);
        const int columns = sqlite3_column_count(m_statement);
        result.HasRows = columns > 0;
        for (int c = 0; c < columns; ++c)
            result.Columns << QString::fromUtf8(sqlite3_column_name(m_statement, c));
        int rc;
        while ((rc = sqlite3_step(m_statement)) == SQLITE_ROW) {
            if (result.Rows.size() >= rowCap) {
                // A write goes on to its end; a read's rows beyond the cap stay unread.
                result.MoreRows = true;
                if (!m_plan.Writes)
                    break;
                continue;
            }
            QVariantList row;
            row.reserve(columns);
            for (int c = 0; c < columns; ++c)
                row << columnValue(m_statement, c);
            result.Rows << std::move(row);
        }
        if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
            const TFailure failure{rc & 0xff, QString::fromUtf8(sqlite3_errmsg(m_db))};
            sqlite3_reset(m_statement);
            if (!sqlite3_get_autocommit(m_db))
                sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
            throw failure;
        }
        sqlite3_reset(m_statement);
        if (inSavepoint)
            exec("RELEASE typed_statement; COMMIT");
        result.Changed = sqlite3_total_changes64(m_db) - before;
        if (!sqlite3_get_autocommit(m_db)) {
            leftOpen = true;
            sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
        }
    });
    if (leftOpen)
        throw EDatabaseError(QStringLiteral("A transaction cannot stay open from the SQL page: it was rolled back"));
    return result;
}
