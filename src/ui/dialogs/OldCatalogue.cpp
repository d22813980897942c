#include "OldCatalogue.h"

#include "CatalogueFiles.h"
#include "Exceptions.h"
#include "FileLock.h"
#include "Process.h"
#include "ProgramDir.h"
#include "SharedHelpers.h"
#include "StockDB.h"
#include "uLog.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlRecord>
#include <atomic>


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

// ---- Jet files through the helper ------------------------------------------------------------

constexpr char JetWorkPrefix[] = "KalvoStock-jet";

// The Jet file's tables, copied by the helper KalvoJetCopy (libmdb) into an SQLite file in a
// private temporary folder, which is then read like any SQLite catalogue. libmdb loops for ever
// on some damaged files, some growing by hundreds of MB a second: in a process of its own with a
// time limit and an address-space cap, that costs a wait, never the program or the machine's
// memory. The helper reads a copy of the file taken first, so the older program's file is never
// held open for long and never written.
void readJetTables(const QString &fileName, const std::vector<TOldTableRequest> &tables, TTableSink &sink,
                   QStringList &missing, const TOldCatalogue::TReadPoll &poll) {
    const QString helper = ProgramPath(QStringLiteral("KalvoJetCopy"));
    if (!QFileInfo(helper).isExecutable())
        fail(fileName, QStringLiteral("the Jet reader %1 is missing").arg(helper));
    // Removed with its copies however the read ends; a folder left by a killed program goes at the
    // next start.
    const TLockedTempDir work{QLatin1String(JetWorkPrefix)};
    if (!work.IsValid())
        fail(fileName, QStringLiteral("no temporary folder: %1").arg(work.ErrorString()));
    const QString snapshot = work.FilePath(QStringLiteral("snapshot.mdb"));
    const QString copy = work.FilePath(QStringLiteral("copy.sqlite"));
    {
        QFile source(fileName);
        if (!source.copy(snapshot))
            fail(fileName, source.errorString());
    }
    QStringList args{snapshot, copy};
    for (const TOldTableRequest &t : tables)
        args << t.Name;
    TRunLimits limits;
    limits.TimeoutMs = ToolTimeLimitMs();
    limits.OutputCap = 64 * 1024;
    limits.DiscardErrorOutput = true;
    limits.AddressSpaceLimit = TOldCatalogue::ReaderMemoryLimit;
    if (poll) {
        limits.Poll = poll;
    } else {
        // The window repaints while the helper reads; no click can start anything meanwhile.
        limits.Poll = [] {
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
            return false;
        };
    }
    TProcessResult result;
    try {
        result = RunProgram(helper, args, work.Path(), limits);
    } catch (const EProcessTimeout &) {
        fail(fileName, QStringLiteral("reading it took longer than %1 s").arg(limits.TimeoutMs / 1000));
    }
    if (result.Cancelled)
        fail(fileName, QStringLiteral("reading it was cancelled"));
    if (result.Crashed || result.ExitCode != 0) {
        // A reader that failed after taking most of its allowance ran into the cap (an allocation
        // refused, whichever way the library then ends).
        if (result.PeakAddressSpace >= TOldCatalogue::ReaderMemoryLimit / 2)
            fail(fileName, QStringLiteral("reading it needed more than %1 MB of memory; the file is damaged")
                               .arg(TOldCatalogue::ReaderMemoryLimit >> 20));
        const QString why = QString::fromUtf8(result.Output).trimmed();
        fail(fileName, why.isEmpty() ? QStringLiteral("not a readable Jet database") : why);
    }
    readSQLiteTables(copy, tables, sink, missing);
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
        // The steps look rows up by these columns, one lookup per image or row.
        for (const TOldColumn &c : columns)
            for (const char *key : {"MD5", "IMAGE_ID", "STOCK_ID", "CATEGORY_ID"})
                if (c.Name.compare(QLatin1String(key), Qt::CaseInsensitive) == 0)
                    m_indexes << QStringLiteral("create index %1 on %2 (%3)")
                                     .arg(quoteIdentifier(QStringLiteral("IX%1_%2").arg(m_indexes.size()).arg(c.Name)),
                                          quoteIdentifier(table), quoteIdentifier(c.Name));
    }

    // Indexes are built once the rows are in.
    void CreateIndexes() {
        m_insert = QSqlQuery();
        QSqlQuery q(m_db);
        for (const QString &sql : std::as_const(m_indexes))
            if (!q.exec(sql))
                fail(m_fileName, q.lastError().text());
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
    QStringList m_indexes;
};

} // namespace

void TOldCatalogue::RemoveStaleCopies() {
    for (const QString &folder : TLockedTempDir::RemoveStale(QLatin1String(JetWorkPrefix)))
        AppLog->Add(QStringLiteral("Removed the copy of an older catalogue that a stopped program left: ") + folder);
}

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

TOldCatalogue::TOldCatalogue(const QString &FileName, const std::vector<TOldTableRequest> &Tables,
                             const TReadPoll &Poll)
    : m_fileName(FileName), m_connectionName(QStringLiteral("KalvoOldCatalogue%1").arg(++connectionCounter)) {
    // Reading it here would drop the locks SQLite holds on it.
    if (IsCatalogueFile(FileName))
        fail(FileName, QStringLiteral("it is the catalogue KalvoStock is using"));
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
                readJetTables(FileName, Tables, sink, missing, Poll);
            else
                readSQLiteTables(FileName, Tables, sink, missing);
            sink.CreateIndexes();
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
    // Rows are read once, in order: none is kept behind the reader (a table may be large).
    q.setForwardOnly(true);
    TStockDBPro::Exec(q, Sql, Values);
    return q;
}
