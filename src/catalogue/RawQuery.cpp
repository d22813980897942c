/*
 * Wraps one prepared SQLite statement on the catalogue's own handle. The constructor resolves the
 * handle and compiles the text. Run resets and binds, Next steps until the end, and the accessors
 * read the current row. Every failure goes through fail, which names the statement.
 */
#include "RawQuery.h"

#include "CatalogueConnection.h"
#include "Exceptions.h"

#include <sqlite3.h>

TRawQuery::TRawQuery(QSqlDatabase &db, const QString &sql) : m_db(CatalogueHandle(db)), m_sql(sql) {
    if (!m_db)
        throw EDatabaseError(sql + QStringLiteral(": the catalogue is not open"));
    const QByteArray text = sql.toUtf8();
    if (const int code = sqlite3_prepare_v2(m_db, text.constData(), int(text.size()), &m_statement, nullptr);
        code != SQLITE_OK)
        fail(code);
}

TRawQuery::~TRawQuery() { sqlite3_finalize(m_statement); }

// The low byte is SQLite's primary code, so extended codes of a full disk also give
// ECatalogueDiskFull.
void TRawQuery::fail(int code) const {
    const QString message = m_sql + QStringLiteral(": ") + QString::fromUtf8(sqlite3_errmsg(m_db));
    if ((code & 0xff) == SQLITE_FULL)
        throw ECatalogueDiskFull(message);
    throw EDatabaseError(message);
}

void TRawQuery::Run(const QVariantList &values) {
    // Resetting ends any earlier run, and clearing the bindings leaves as NULL any parameter the
    // list is too short to fill.
    sqlite3_reset(m_statement);
    sqlite3_clear_bindings(m_statement);
    for (int i = 0; i < values.size(); ++i) {
        const QVariant &v = values.at(i);
        int code;
        if (v.isNull()) {
            code = sqlite3_bind_null(m_statement, i + 1);
        } else if (v.typeId() == QMetaType::Int || v.typeId() == QMetaType::LongLong ||
                   v.typeId() == QMetaType::UInt || v.typeId() == QMetaType::Bool) {
            // Bool binds as 0 or 1. Any other type, floating values included, binds below as the
            // text of toString.
            code = sqlite3_bind_int64(m_statement, i + 1, v.toLongLong());
        } else {
            const QByteArray text = v.toString().toUtf8();
            // SQLITE_TRANSIENT makes SQLite copy the bytes, as text is freed when this branch
            // ends.
            code = sqlite3_bind_text(m_statement, i + 1, text.constData(), int(text.size()), SQLITE_TRANSIENT);
        }
        if (code != SQLITE_OK)
            fail(code);
    }
}

bool TRawQuery::Next() {
    const int code = sqlite3_step(m_statement);
    if (code == SQLITE_ROW)
        return true;
    // Resetting at the end or on an error releases the statement's read on the catalogue.
    sqlite3_reset(m_statement);
    if (code != SQLITE_DONE)
        fail(code);
    return false;
}

void TRawQuery::Finish() { sqlite3_reset(m_statement); }

// Names compare ignoring case; the first matching column wins.
int TRawQuery::Column(const char *name) const {
    for (int i = 0, n = sqlite3_column_count(m_statement); i < n; ++i)
        if (qstricmp(sqlite3_column_name(m_statement, i), name) == 0)
            return i;
    return -1;
}

bool TRawQuery::IsNull(int column) const { return sqlite3_column_type(m_statement, column) == SQLITE_NULL; }

qint64 TRawQuery::Int(int column) const { return sqlite3_column_int64(m_statement, column); }

QString TRawQuery::Text(int column) const {
    const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(m_statement, column));
    // The byte count gives the length, so text with embedded zero bytes is kept whole.
    return text ? QString::fromUtf8(text, sqlite3_column_bytes(m_statement, column)) : QString();
}
