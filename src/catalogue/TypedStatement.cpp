#include "TypedStatement.h"

#include "CatalogueConnection.h"
#include "Exceptions.h"

#include <QElapsedTimer>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <sqlite3.h>

namespace {
// While it lives, every statement on the handle is interrupted once the time is up.
class TTimeLimit {
public:
    TTimeLimit(sqlite3 *handle, int ms) : m_handle(handle), m_ms(ms) {
        m_timer.start();
        // Checked every few thousand virtual machine steps: cheap, and well under a millisecond.
        sqlite3_progress_handler(m_handle, 4000, &TTimeLimit::check, this);
    }
    ~TTimeLimit() { sqlite3_progress_handler(m_handle, 0, nullptr, nullptr); }
    TTimeLimit(const TTimeLimit &) = delete;
    TTimeLimit &operator=(const TTimeLimit &) = delete;
    bool Expired() const { return m_expired; }

private:
    static int check(void *self) {
        auto limit = static_cast<TTimeLimit *>(self);
        limit->m_expired = limit->m_expired || limit->m_timer.hasExpired(limit->m_ms);
        return limit->m_expired ? 1 : 0;
    }
    sqlite3 *m_handle;
    int m_ms;
    QElapsedTimer m_timer;
    bool m_expired = false;
};
} // namespace

TTypedStatementResult RunTypedStatement(QSqlDatabase &db, const QString &sql, int rowCap, int timeLimitMs) {
    sqlite3 *handle = CatalogueHandle(db);
    if (!handle)
        throw EDatabaseError(QStringLiteral("The catalogue is not open"));
    TTypedStatementResult result;
    {
        const TTimeLimit limit(handle, timeLimitMs);
        const auto failed = [&](const QSqlQuery &query) {
            if (limit.Expired())
                return EDatabaseError(QStringLiteral("Statement stopped after %1 s: %2")
                                          .arg(timeLimitMs / 1000)
                                          .arg(query.lastError().text()));
            return EDatabaseError(query.lastError().text());
        };
        const sqlite3_int64 changesBefore = sqlite3_total_changes64(handle);
        QSqlQuery query(db);
        query.setForwardOnly(true);
        if (!query.exec(sql))
            throw failed(query);
        const QSqlRecord record = query.record();
        result.HasRows = query.isSelect() || !record.isEmpty();
        if (result.HasRows) {
            for (int c = 0; c < record.count(); ++c)
                result.Columns << record.fieldName(c);
            while (query.next()) {
                if (result.Rows.size() >= rowCap) {
                    result.MoreRows = true;
                    break;
                }
                QVariantList row;
                row.reserve(record.count());
                for (int c = 0; c < record.count(); ++c)
                    row << query.value(c);
                result.Rows << std::move(row);
            }
            if (query.lastError().isValid())
                throw failed(query);
        }
        query.finish();
        result.Changed = sqlite3_total_changes64(handle) - changesBefore;
    }
    if (!sqlite3_get_autocommit(handle)) {
        QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
        throw EDatabaseError(QStringLiteral("A transaction cannot stay open from the SQL page: it was rolled back"));
    }
    return result;
}
