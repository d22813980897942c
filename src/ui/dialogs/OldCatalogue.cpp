#include "OldCatalogue.h"

#include "Exceptions.h"
#include "StockDB.h"

#include <QDate>
#include <QFile>
#include <QSqlError>
#include <QSqlRecord>
#include <QTime>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>

#include <mdbtools.h>

namespace {

// A column of a table as the copy declares it: its name and its SQLite type affinity.
struct TOldColumn {
    QString Name;
    QString Affinity; // INTEGER, REAL, TEXT or BLOB
};

// Receives the tables a reader finds, one after the other.
class TTableSink {
public:
    virtual ~TTableSink() = default;
    virtual void Begin(const QString &table, const std::vector<TOldColumn> &columns) = 0;
    virtual void Row(const QVariantList &values) = 0;
};

QString quoteIdentifier(const QString &name) {
    QString q = name;
    q.replace(u'"', QStringLiteral("\"\""));
    return u'"' + q + u'"';
}

[[noreturn]] void fail(const QString &fileName, const QString &why) {
    throw EDatabaseError(QStringLiteral("Cannot open the older catalogue \"%1\": %2").arg(fileName, why));
}

// ---- Jet files through libmdb ---------------------------------------------------------------

// A Jet date: days since 1899-12-30, the fraction the time of day (also for days before it).
QVariant jetDateText(double days) {
    if (!std::isfinite(days) || std::fabs(days) > 3.0e6)
        return QVariant(QMetaType::fromType<QString>());
    const double whole = std::trunc(days);
    qint64 ms = std::llround(std::fabs(days - whole) * 86400000.0);
    QDate date = QDate(1899, 12, 30).addDays(qint64(whole));
    if (ms >= 86400000) {
        ms -= 86400000;
        date = date.addDays(1);
    }
    const QTime time = QTime::fromMSecsSinceStartOfDay(int(ms));
    return date.toString(QStringLiteral("yyyy-MM-dd")) + u' ' + time.toString(QStringLiteral("HH:mm:ss.zzz"));
}

QString jetAffinity(int colType) {
    switch (colType) {
    case MDB_BOOL:
    case MDB_BYTE:
    case MDB_INT:
    case MDB_LONGINT:
        return QStringLiteral("INTEGER");
    case MDB_MONEY:
    case MDB_FLOAT:
    case MDB_DOUBLE:
    case MDB_NUMERIC:
        return QStringLiteral("REAL");
    case MDB_DATETIME:
    case MDB_TEXT:
    case MDB_MEMO:
    case MDB_REPID:
        return QStringLiteral("TEXT");
    default: // binary, OLE objects and attachments are not read
        return QStringLiteral("BLOB");
    }
}

struct TMdbClose {
    void operator()(MdbHandle *h) const { mdb_close(h); }
};
struct TMdbFreeTable {
    void operator()(MdbTableDef *t) const { mdb_free_tabledef(t); }
};

// Large enough for the memo columns of an older catalogue (comments, keyword lists).
constexpr size_t JetBindSize = 256 * 1024;

void readJetTables(const QString &fileName, const std::vector<TOldTableRequest> &tables, TTableSink &sink,
                   QStringList &missing) {
    const QByteArray path = QFile::encodeName(fileName);
    // Opened read-only; the older program's share-deny modes have no meaning here.
    std::unique_ptr<MdbHandle, TMdbClose> mdb(mdb_open(path.constData(), MDB_NOFLAGS));
    if (!mdb)
        fail(fileName, QStringLiteral("not a readable Jet database"));
    mdb_set_bind_size(mdb.get(), JetBindSize);
    mdb_set_boolean_fmt_numbers(mdb.get());
    if (!mdb_read_catalog(mdb.get(), MDB_TABLE))
        fail(fileName, QStringLiteral("its table list cannot be read"));

    for (const TOldTableRequest &request : tables) {
        QByteArray name = request.Name.toUtf8();
        std::unique_ptr<MdbTableDef, TMdbFreeTable> table(mdb_read_table_by_name(mdb.get(), name.data(), MDB_TABLE));
        if (!table) {
            missing << request.Name;
            continue;
        }
        if (!mdb_read_columns(table.get()) || mdb_rewind_table(table.get()) != 0)
            fail(fileName, QStringLiteral("table %1 cannot be read").arg(request.Name));
        const unsigned count = table->num_cols;
        std::vector<TOldColumn> columns;
        std::vector<MdbColumn *> mdbColumns;
        std::vector<std::vector<char>> buffers(count, std::vector<char>(JetBindSize + 1, '\0'));
        std::vector<int> lengths(count, 0);
        for (unsigned i = 0; i < count; ++i) {
            auto col = static_cast<MdbColumn *>(g_ptr_array_index(table->columns, i));
            mdbColumns.push_back(col);
            columns.push_back({QString::fromUtf8(col->name), jetAffinity(col->col_type)});
            mdb_bind_column(table.get(), int(i) + 1, buffers[i].data(), &lengths[i]);
        }
        sink.Begin(request.Name, columns);
        QVariantList values;
        while (mdb_fetch_row(table.get())) {
            values.clear();
            for (unsigned i = 0; i < count; ++i) {
                const MdbColumn *col = mdbColumns[i];
                const int length = std::clamp(lengths[i], 0, int(JetBindSize));
                const QString text = QString::fromUtf8(buffers[i].data(), length);
                const QString &affinity = columns[i].Affinity;
                if (col->col_type == MDB_DATETIME) {
                    // Converted here from the stored number: libmdb's text is wrong outside
                    // 1900 to 9998.
                    double days = 0;
                    const bool present = col->cur_value_len == 8 && col->cur_value_start >= 0 &&
                                         size_t(col->cur_value_start) + 8 <= size_t(mdb->fmt->pg_size);
                    if (present)
                        std::memcpy(&days, mdb->pg_buf + col->cur_value_start, 8);
                    values << (present ? jetDateText(days) : QVariant(QMetaType::fromType<QString>()));
                } else if (affinity == u"BLOB") {
                    values << QVariant(QMetaType::fromType<QByteArray>());
                } else if (length == 0 && col->col_type != MDB_TEXT && col->col_type != MDB_MEMO) {
                    values << QVariant(QMetaType::fromType<QString>()); // empty: the value is null
                } else if (affinity == u"INTEGER") {
                    bool ok = false;
                    const qlonglong v = text.toLongLong(&ok);
                    values << (ok ? QVariant(v) : QVariant(text));
                } else if (affinity == u"REAL") {
                    bool ok = false;
                    const double v = text.toDouble(&ok);
                    values << (ok ? QVariant(v) : QVariant(text));
                } else {
                    values << text;
                }
            }
            sink.Row(values);
        }
    }
}

// ---- SQLite files ---------------------------------------------------------------------------

// SQLite's own rule for the affinity of a declared type.
QString sqliteAffinity(const QString &declared) {
    const QString t = declared.toUpper();
    if (t.contains(u"INT"))
        return QStringLiteral("INTEGER");
    if (t.contains(u"CHAR") || t.contains(u"CLOB") || t.contains(u"TEXT"))
        return QStringLiteral("TEXT");
    if (t.isEmpty() || t.contains(u"BLOB"))
        return QStringLiteral("BLOB");
    if (t.contains(u"REAL") || t.contains(u"FLOA") || t.contains(u"DOUB"))
        return QStringLiteral("REAL");
    return QStringLiteral("NUMERIC");
}

std::atomic<int> connectionCounter{0};

void readSQLiteTables(const QString &fileName, const std::vector<TOldTableRequest> &tables, TTableSink &sink,
                      QStringList &missing) {
    // Removed last, also when reading fails, once every handle on the connection is gone.
    struct TRemoveConnection {
        QString name;
        ~TRemoveConnection() { QSqlDatabase::removeDatabase(name); }
    } connection{QStringLiteral("KalvoOldCatalogueFile%1").arg(++connectionCounter)};
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection.name);
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        db.setDatabaseName(fileName);
        if (!db.open())
            fail(fileName, db.lastError().text());
        for (const TOldTableRequest &request : tables) {
            QSqlQuery q(db);
            if (!q.prepare(QStringLiteral("select name from sqlite_master where type = 'table' and name = ? collate nocase")))
                fail(fileName, q.lastError().text());
            q.addBindValue(request.Name);
            if (!q.exec())
                fail(fileName, q.lastError().text());
            if (!q.next()) {
                missing << request.Name;
                continue;
            }
            const QString stored = q.value(0).toString();
            q.finish();
            std::vector<TOldColumn> columns;
            if (!q.exec(QStringLiteral("pragma table_info(") + quoteIdentifier(stored) + u')'))
                fail(fileName, q.lastError().text());
            while (q.next())
                columns.push_back({q.value(1).toString(), sqliteAffinity(q.value(2).toString())});
            q.finish();
            sink.Begin(request.Name, columns);
            if (!q.exec(QStringLiteral("select * from ") + quoteIdentifier(stored)))
                fail(fileName, q.lastError().text());
            QVariantList values;
            while (q.next()) {
                values.clear();
                for (int i = 0; i < int(columns.size()); ++i)
                    values << q.value(i);
                sink.Row(values);
            }
            if (q.lastError().isValid())
                fail(fileName, q.lastError().text());
        }
        db.close();
    }
}

// ---- The in-memory copy ---------------------------------------------------------------------

class TCopySink final : public TTableSink {
public:
    TCopySink(QSqlDatabase db, QString fileName) : m_db(std::move(db)), m_fileName(std::move(fileName)) {}

    void Begin(const QString &table, const std::vector<TOldColumn> &columns) override {
        if (columns.empty())
            fail(m_fileName, QStringLiteral("table %1 has no columns").arg(table));
        QStringList defs, marks;
        for (const TOldColumn &c : columns) {
            // Every column compares text without letter case, as the older engine did.
            defs << quoteIdentifier(c.Name) + u' ' + c.Affinity + QStringLiteral(" collate nocase");
            marks << QStringLiteral("?");
        }
        QSqlQuery create(m_db);
        if (!create.exec(QStringLiteral("create table ") + quoteIdentifier(table) + QStringLiteral(" (") +
                         defs.join(QStringLiteral(", ")) + u')'))
            fail(m_fileName, QStringLiteral("table %1: %2").arg(table, create.lastError().text()));
        m_insert = QSqlQuery(m_db);
        if (!m_insert.prepare(QStringLiteral("insert into ") + quoteIdentifier(table) + QStringLiteral(" values (") +
                              marks.join(QStringLiteral(", ")) + u')'))
            fail(m_fileName, QStringLiteral("table %1: %2").arg(table, m_insert.lastError().text()));
        m_table = table;
    }

    void Row(const QVariantList &values) override {
        for (int i = 0; i < values.size(); ++i)
            m_insert.bindValue(i, values.at(i));
        if (!m_insert.exec())
            fail(m_fileName, QStringLiteral("table %1: %2").arg(m_table, m_insert.lastError().text()));
    }

private:
    QSqlDatabase m_db;
    QString m_fileName;
    QString m_table;
    QSqlQuery m_insert;
};

} // namespace

TOldCatalogue::TFileKind TOldCatalogue::KindOf(const QString &FileName) {
    QFile f(FileName);
    if (!f.open(QIODevice::ReadOnly))
        return TFileKind::Unknown;
    const QByteArray head = f.read(20);
    if (head.startsWith(QByteArrayLiteral("SQLite format 3\0")))
        return TFileKind::SQLite;
    if (head.mid(4, 15) == QByteArrayLiteral("Standard Jet DB"))
        return TFileKind::Jet;
    return TFileKind::Unknown;
}

TOldCatalogue::TOldCatalogue(const QString &FileName, const std::vector<TOldTableRequest> &Tables)
    : m_fileName(FileName), m_connectionName(QStringLiteral("KalvoOldCatalogue%1").arg(++connectionCounter)) {
    {
        QFile f(FileName);
        if (!f.open(QIODevice::ReadOnly))
            fail(FileName, f.errorString());
    }
    const TFileKind kind = KindOf(FileName);
    if (kind == TFileKind::Unknown)
        fail(FileName, QStringLiteral("neither a Jet nor an SQLite database"));

    try {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connectionName);
        db.setDatabaseName(QStringLiteral(":memory:"));
        if (!db.open())
            fail(FileName, db.lastError().text());
        db.transaction();
        QStringList missing;
        {
            TCopySink sink(db, FileName);
            if (kind == TFileKind::Jet)
                readJetTables(FileName, Tables, sink, missing);
            else
                readSQLiteTables(FileName, Tables, sink, missing);
        }
        db.commit();
        for (const TOldTableRequest &t : Tables) {
            if (!missing.contains(t.Name))
                m_tables << t.Name;
            else if (t.Required)
                fail(FileName, QStringLiteral("it has no table %1").arg(t.Name));
        }
    } catch (...) {
        QSqlDatabase::database(m_connectionName, false).close();
        QSqlDatabase::removeDatabase(m_connectionName);
        throw;
    }
}

TOldCatalogue::~TOldCatalogue() {
    QSqlDatabase::database(m_connectionName, false).close();
    QSqlDatabase::removeDatabase(m_connectionName);
}

bool TOldCatalogue::HasTable(const QString &Name) const { return m_tables.contains(Name, Qt::CaseInsensitive); }

QSqlQuery TOldCatalogue::Query(const QString &Sql, const QVariantList &Values) const {
    QSqlQuery q(QSqlDatabase::database(m_connectionName, false));
    TStockDBPro::Exec(q, Sql, Values);
    return q;
}
