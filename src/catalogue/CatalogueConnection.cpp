#include "CatalogueConnection.h"

#include "CatalogueFiles.h"
#include "CommandGuard.h"
#include "Exceptions.h"
#include "SharedHelpers.h"
#include "uLog.h"

#include <QCollator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <QUrl>
#include <QUuid>
#include <algorithm>
#include <memory>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unicode/ucol.h>
#include <unistd.h>

const QCollator &NameCollator() {
    thread_local const QCollator collator = [] {
        QCollator c(QLocale(QLocale::English, QLocale::UnitedStates));
        c.setCaseSensitivity(Qt::CaseInsensitive);
        c.setNumericMode(false);
        c.setIgnorePunctuation(false);
        return c;
    }();
    return collator;
}

namespace {
// Names sort as a reader expects ("Äpfel" among the A's), whatever the user's locale: an index
// built with one order must still be valid when the locale changes, so the order is fixed.
// Accents and marks still tell names apart; only letter case does not. Two names are the same
// exactly when they differ in case alone, which the case-folded comparison settles.
int compareNoCase(void *, int len1, const void *s1, int len2, const void *s2) {
    const QString a = QString::fromUtf8(static_cast<const char *>(s1), len1);
    const QString b = QString::fromUtf8(static_cast<const char *>(s2), len2);
    int c = NameCollator().compare(a, b);
    if (c == 0)
        c = a.compare(b, Qt::CaseInsensitive);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

void caseFunction(sqlite3_context *ctx, int argc, sqlite3_value **argv, bool upper) {
    if (argc != 1 || sqlite3_value_type(argv[0]) == SQLITE_NULL) {
        sqlite3_result_null(ctx);
        return;
    }
    const auto *text = reinterpret_cast<const char *>(sqlite3_value_text(argv[0]));
    const QString s = QString::fromUtf8(text, sqlite3_value_bytes(argv[0]));
    const QByteArray out = (upper ? s.toUpper() : s.toLower()).toUtf8();
    sqlite3_result_text(ctx, out.constData(), int(out.size()), SQLITE_TRANSIENT);
}
void ucase(sqlite3_context *ctx, int argc, sqlite3_value **argv) { caseFunction(ctx, argc, argv, true); }
void lcase(sqlite3_context *ctx, int argc, sqlite3_value **argv) { caseFunction(ctx, argc, argv, false); }

sqlite3 *rawHandle(QSqlDatabase &db) {
    const QVariant v = db.driver()->handle();
    if (!v.isValid() || qstrcmp(v.typeName(), "sqlite3*") != 0)
        return nullptr;
    return *static_cast<sqlite3 *const *>(v.constData());
}

QString fail(const QString &fileName, const QString &why) {
    return QStringLiteral("Cannot open catalogue %1: %2").arg(fileName, why);
}

// The schema's statements: each ends with ";" at a line end; comments are whole lines.
QStringList schemaStatements(const QString &schemaSql) {
    QStringList statements;
    QString statement;
    for (const QString &line : schemaSql.split(QLatin1Char('\n'))) {
        if (line.trimmed().startsWith(QLatin1String("--")))
            continue;
        statement += line + QLatin1Char('\n');
        if (line.trimmed().endsWith(QLatin1Char(';'))) {
            statements << statement;
            statement.clear();
        }
    }
    return statements;
}

// A catalogue made by an earlier version lacks the indexes added since; lookups on their columns
// would scan. Creates every index of the schema that is missing, in one transaction. Duplicates
// under a unique index leave that index out and the rest in.
void createMissingIndexes(QSqlDatabase &db) {
    static const QRegularExpression createIndex(QStringLiteral("^\\s*CREATE\\s+(UNIQUE\\s+)?INDEX\\s+"),
                                                QRegularExpression::CaseInsensitiveOption);
    QStringList creates;
    for (const QString &statement : schemaStatements(CatalogueSchema())) {
        const QRegularExpressionMatch m = createIndex.match(statement);
        if (m.hasMatch())
            creates << QStringLiteral("CREATE %1INDEX IF NOT EXISTS ").arg(m.captured(1).toUpper()) +
                           statement.mid(m.capturedEnd());
    }
    if (creates.isEmpty() || !db.transaction())
        return;
    QSqlQuery q(db);
    for (const QString &statement : std::as_const(creates))
        q.exec(statement);
    q.finish();
    db.commit();
}

// The catalogue's version is the row 'version' of CATALOGUE_INFO. Upgrade step N brings a
// catalogue of version N - 1 to version N; an upgrade runs every step above the catalogue's
// version in one transaction, then records the new version in that row (and in user_version,
// where the programs of version 2 read it). A catalogue made from the schema carries the newest
// version already and runs none of them. A new step: append {N, {...}} here, make
// CatalogueVersion() return N, and have the schema's own row say N.
struct UpgradeStep {
    int version;
    QStringList statements;
};
const QList<UpgradeStep> &upgradeSteps() {
    static const QList<UpgradeStep> steps = {
        {2,
         {QStringLiteral("CREATE TABLE CATALOGUE_INFO (NAME TEXT PRIMARY KEY, VALUE TEXT)"),
          // The path a session's link stands for; the links of version 1 stand for their image's.
          QStringLiteral("ALTER TABLE IMAGE_SESSION ADD COLUMN FullName TEXT"),
          QStringLiteral("CREATE TABLE UPLOAD_PARTIAL (STOCK_ID INTEGER NOT NULL, FOLDER TEXT NOT NULL, FILE_NAME "
                         "TEXT NOT NULL, MD5 TEXT NOT NULL, STARTED TEXT, PRIMARY KEY (STOCK_ID, FOLDER, FILE_NAME))")}},
        // Who owns a file at an agency is known by its folder too; the uploads recorded before
        // named no folder, so their files count as no image's (left alone, never replaced).
        {3,
         {QStringLiteral("CREATE TABLE UPLOAD_FILE (STOCK_ID INTEGER NOT NULL, FOLDER TEXT NOT NULL, FILE_NAME TEXT "
                         "NOT NULL, MD5 TEXT NOT NULL, UPLOADED TEXT, PRIMARY KEY (STOCK_ID, FOLDER, FILE_NAME))"),
          QStringLiteral("CREATE TABLE UPLOAD_SERVER_ANSWER (STOCK_ID INTEGER NOT NULL, SERVER TEXT NOT NULL, COMMAND "
                         "TEXT NOT NULL, SEEN TEXT, PRIMARY KEY (STOCK_ID, SERVER, COMMAND))")}},
    };
    return steps;
}

bool busy(const QSqlError &error) {
    const QString code = error.nativeErrorCode();
    return code == QLatin1String("5") || code == QLatin1String("6") ||
           error.databaseText().contains(QLatin1String("database is locked"));
}

QString lockedByAnother() {
    return QStringLiteral("another program holds the catalogue locked; close it and start again");
}

// The first column of the first row of sql, as text; false when the statement fails or has no
// row.
bool firstValue(sqlite3 *h, const char *sql, QString &value) {
    sqlite3_stmt *statement = nullptr;
    if (sqlite3_prepare_v2(h, sql, -1, &statement, nullptr) != SQLITE_OK) {
        sqlite3_finalize(statement);
        return false;
    }
    const bool row = sqlite3_step(statement) == SQLITE_ROW;
    if (row)
        value = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(statement, 0)),
                                  sqlite3_column_bytes(statement, 0));
    sqlite3_finalize(statement);
    return row;
}

// The version the catalogue says it has. Version 1 had no CATALOGUE_INFO: whatever user_version
// holds there is the mark of an earlier program's collation, not a version. Version 2 came with
// the table and first kept its number in user_version, which those earlier programs overwrite:
// the table without a 'version' row is version 2. Empty problem and 0 when the catalogue cannot
// be read (the open says why); a problem when the row is not a version number.
struct TStoredVersion {
    int version = 0;
    QString problem;
};
TStoredVersion storedVersion(sqlite3 *h) {
    QString tables, mark;
    if (!firstValue(h, "select count(*) from sqlite_master where type = 'table' and name = 'CATALOGUE_INFO'", tables))
        return {};
    if (tables == QLatin1String("0"))
        return {1, {}};
    if (!firstValue(h, "select VALUE from CATALOGUE_INFO where NAME = 'version'", mark))
        return {2, {}};
    bool ok = false;
    const int version = mark.trimmed().toInt(&ok);
    if (!ok || version < 1)
        return {0, QStringLiteral("it says its version is \"%1\", which is not a catalogue version").arg(LogSafeText(mark))};
    return {version, {}};
}

QString newerCatalogue(int version) {
    return QStringLiteral("it was made by a newer KalvoStock (catalogue version %1; this program knows versions up to %2)")
        .arg(version)
        .arg(CatalogueVersion());
}

// Reads the version before SQLite opens the file for work: a catalogue refused for its version is
// left as it was found, with no "-wal" or "-shm" made beside it. The file is read as immutable
// (no locks, no companion files); a write-ahead log a crashed program left is not read here, and
// the version is checked again once the catalogue is open.
void checkVersionBeforeOpen(const QString &fileName) {
    const QByteArray uri =
        QUrl::fromLocalFile(QFileInfo(fileName).absoluteFilePath()).toString(QUrl::FullyEncoded).toUtf8() +
        "?immutable=1";
    sqlite3 *h = nullptr;
    const int rc = sqlite3_open_v2(uri.constData(), &h, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
    const std::unique_ptr<sqlite3, int (*)(sqlite3 *)> owner(h, sqlite3_close);
    if (rc != SQLITE_OK)
        return; // the open proper says why
    const TStoredVersion stored = storedVersion(h);
    if (!stored.problem.isEmpty())
        throw EDatabaseError(fail(fileName, stored.problem));
    if (stored.version > CatalogueVersion())
        throw EDatabaseError(fail(fileName, newerCatalogue(stored.version)));
}

// Brings an older catalogue to this program's version in one transaction, and refuses one that a
// newer program made rather than write over its version.
void upgradeCatalogue(QSqlDatabase &db, const QString &fileName) {
    const TStoredVersion stored = storedVersion(rawHandle(db));
    if (!stored.problem.isEmpty())
        throw EDatabaseError(fail(fileName, stored.problem));
    if (stored.version == 0)
        throw EDatabaseError(fail(fileName, QStringLiteral("its version cannot be read")));
    const int version = stored.version;
    if (version == CatalogueVersion())
        return;
    if (version > CatalogueVersion())
        throw EDatabaseError(fail(fileName, newerCatalogue(version)));
    QSqlQuery q(db);
    const auto failed = [&](const QSqlError &error, const QString &statement) {
        q.finish();
        db.rollback();
        if (busy(error))
            throw EDatabaseError(fail(fileName, lockedByAnother()));
        throw EDatabaseError(fail(fileName, QStringLiteral("cannot bring it from version %1 to %2: %3 in: %4")
                                                .arg(version)
                                                .arg(CatalogueVersion())
                                                .arg(error.text(), statement)));
    };
    if (!db.transaction())
        failed(db.lastError(), QStringLiteral("BEGIN"));
    for (const UpgradeStep &step : upgradeSteps()) {
        if (step.version <= version)
            continue;
        for (const QString &statement : step.statements)
            if (!q.exec(statement))
                failed(q.lastError(), statement);
    }
    const QString setRow = QStringLiteral("insert or replace into CATALOGUE_INFO (NAME, VALUE) values ('version', '%1')")
                               .arg(CatalogueVersion());
    if (!q.exec(setRow))
        failed(q.lastError(), setRow);
    const QString setVersion = QStringLiteral("PRAGMA user_version = %1").arg(CatalogueVersion());
    if (!q.exec(setVersion))
        failed(q.lastError(), setVersion);
    q.finish();
    if (!db.commit())
        failed(db.lastError(), QStringLiteral("COMMIT"));
    AppLog->Add(QStringLiteral("Catalogue brought from version %1 to %2").arg(version).arg(CatalogueVersion()));
}

// Indexes on names are ordered by the collation of the day they were built: an ICU or Unicode
// upgrade may order names otherwise, and lookups in the old order would miss rows. The catalogue
// keeps the name of the collation its indexes follow; another one rebuilds them.
void rebuildNameIndexes(QSqlDatabase &db) {
    const QString collation = CollationVersion();
    QSqlQuery q(db);
    q.prepare(QStringLiteral("select VALUE from CATALOGUE_INFO where NAME = 'collation'"));
    if (q.exec() && q.next() && q.value(0).toString() == collation)
        return;
    q.finish();
    QString why;
    if (!db.transaction()) {
        why = db.lastError().text();
    } else if (!q.exec(QStringLiteral("REINDEX UNOCASE"))) {
        why = q.lastError().text();
    } else {
        q.prepare(QStringLiteral("insert or replace into CATALOGUE_INFO (NAME, VALUE) values ('collation', ?)"));
        q.addBindValue(collation);
        if (!q.exec())
            why = q.lastError().text();
        else if (!db.commit())
            why = db.lastError().text();
    }
    q.finish();
    if (why.isEmpty()) {
        AppLog->Add(QStringLiteral("Name indexes rebuilt for the collation ") + collation);
        return;
    }
    db.rollback();
    AppLog->Add(QStringLiteral("Name indexes not rebuilt for the collation %1 (%2); the next start tries again")
                    .arg(collation, why));
}
} // namespace

QStringList ReadTextColumn(QSqlDatabase &db, const QString &sql) {
    sqlite3 *h = rawHandle(db);
    if (!h)
        throw EDatabaseError(sql + QStringLiteral(": the catalogue is not open"));
    const QByteArray text = sql.toUtf8();
    sqlite3_stmt *statement = nullptr;
    if (sqlite3_prepare_v2(h, text.constData(), int(text.size()), &statement, nullptr) != SQLITE_OK)
        throw EDatabaseError(sql + QStringLiteral(": ") + QString::fromUtf8(sqlite3_errmsg(h)));
    const std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt *)> owner(statement, sqlite3_finalize);
    QStringList column;
    int step;
    while ((step = sqlite3_step(statement)) == SQLITE_ROW)
        column << QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(statement, 0)),
                                    sqlite3_column_bytes(statement, 0));
    if (step != SQLITE_DONE)
        throw EDatabaseError(sql + QStringLiteral(": ") + QString::fromUtf8(sqlite3_errmsg(h)));
    return column;
}

void RegisterCatalogueFunctions(QSqlDatabase &db) {
    sqlite3 *h = rawHandle(db);
    if (!h)
        throw EDatabaseError(QStringLiteral("The catalogue connection is not an SQLite connection"));
    RegisterCatalogueFunctions(h);
}

void RegisterCatalogueFunctions(sqlite3 *h) {
    sqlite3_create_collation_v2(h, "UNOCASE", SQLITE_UTF8, nullptr, compareNoCase, nullptr);
    sqlite3_create_function_v2(h, "UCASE", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, ucase,
                               nullptr, nullptr, nullptr);
    sqlite3_create_function_v2(h, "LCASE", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, lcase,
                               nullptr, nullptr, nullptr);
}

sqlite3 *CatalogueHandle(QSqlDatabase &db) { return rawHandle(db); }

QString CatalogueFileName(QSqlDatabase &db) {
    sqlite3 *h = rawHandle(db);
    const char *name = h ? sqlite3_db_filename(h, "main") : nullptr;
    return name ? QString::fromUtf8(name) : QString();
}

void FitCatalogueCache(QSqlDatabase &db) {
    sqlite3 *h = rawHandle(db);
    const char *name = h ? sqlite3_db_filename(h, "main") : nullptr;
    if (!name || !*name)
        return;
    // A listing reads a good part of the catalogue in one go: with SQLite's 2 MB page cache most
    // of its pages would come from the file again at every listing. A quarter of the catalogue
    // may stay (the cache fills only as pages are read), at least the default, at most 256 MB.
    struct stat st = {};
    const qint64 size = ::stat(name, &st) == 0 ? qint64(st.st_size) : 0;
    const qint64 cacheKb = std::clamp<qint64>(size / 4 / 1024, 2048, 256 * 1024);
    // Setting the size the cache has already keeps its pages.
    sqlite3_exec(h, QByteArray("PRAGMA cache_size = -" + QByteArray::number(cacheKb)).constData(), nullptr, nullptr,
                 nullptr);
}

namespace {
// Writable by this user, and not marked read-only by its mode.
bool writable(const QString &path, int accessMode) {
    const QByteArray native = QFile::encodeName(path);
    struct stat st = {};
    if (::stat(native.constData(), &st) != 0)
        return false;
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
        return false;
    return ::access(native.constData(), accessMode) == 0;
}
} // namespace

QString CatalogueWriteProblem(const QString &fileName) {
    const QFileInfo info(fileName);
    if (!writable(info.absoluteFilePath(), W_OK))
        return QStringLiteral("the file cannot be written");
    if (!writable(info.absolutePath(), W_OK | X_OK))
        return QStringLiteral("its folder cannot be written");
    return {};
}

void CheckCatalogueFile(const QString &fileName) {
    if (const QFileInfo info(fileName); !info.isFile())
        throw EDatabaseError(fail(fileName, info.isDir()   ? QStringLiteral("it is a folder, not a catalogue file")
                                            : info.exists() ? QStringLiteral("it is not a regular file")
                                                            : QStringLiteral("no such file")));
    if (const QString problem = CatalogueWriteProblem(fileName); !problem.isEmpty())
        throw EDatabaseError(fail(fileName, problem));
}

namespace {
// How long opening the catalogue waits for another program's lock before it gives up.
constexpr int OpeningWaitMs = 5000;

// A wait for another program's lock while the catalogue opens (its upgrade, its name indexes): on
// screen from its first moment, with the status panel's Cancel, and in the log. SQLite's own
// timeout would wait unseen. A wait given up (or cancelled) is not begun again in this open.
class TOpeningWait {
public:
    explicit TOpeningWait(sqlite3 *handle) : m_handle(handle) {
        if (m_handle)
            sqlite3_busy_handler(m_handle, &TOpeningWait::busy, this);
    }
    ~TOpeningWait() {
        if (m_handle)
            sqlite3_busy_handler(m_handle, nullptr, nullptr);
        if (m_ownProgress)
            Stop();
    }
    TOpeningWait(const TOpeningWait &) = delete;
    TOpeningWait &operator=(const TOpeningWait &) = delete;

private:
    static int busy(void *self, int) { return static_cast<TOpeningWait *>(self)->pause() ? 1 : 0; }
    bool pause() {
        if (!m_clock.isValid()) {
            m_clock.start();
            const QString text = GetLangText(QStringLiteral("CatalogueOpenWait"),
                                             QStringLiteral("Waiting for the catalogue: another program is using it"));
            AppLog->Add(text);
            m_ownProgress = !ProgressRunning();
            if (m_ownProgress)
                StartProgress(0);
            ProgressText(text);
        }
        ProcessMessages();
        if (CancelRequested || m_clock.elapsed() >= OpeningWaitMs)
            return false;
        QThread::msleep(20);
        return true;
    }

    sqlite3 *m_handle;
    QElapsedTimer m_clock;
    bool m_ownProgress = false;
};

// A catalogue refused once open is closed as it was found: the "-wal" and "-shm" this connection
// made go with it (the last connection removes them); ones that were there before stay, with no
// checkpoint written into the file.
void closeRefused(QSqlDatabase &db, bool companionsExisted) {
    if (sqlite3 *h = rawHandle(db); h && companionsExisted)
        sqlite3_db_config(h, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    db.close();
}
} // namespace

void OpenCatalogueConnection(QSqlDatabase &db, const QString &fileName) {
    // Checked before SQLite touches the folder, so a refused catalogue leaves no -wal or -shm.
    CheckCatalogueFile(fileName);
    checkVersionBeforeOpen(fileName);
    ProtectCatalogueFile(fileName);
    const QString absolute = QFileInfo(fileName).absoluteFilePath();
    const bool companionsExisted = QFileInfo::exists(absolute + QStringLiteral("-wal")) ||
                                   QFileInfo::exists(absolute + QStringLiteral("-shm"));
    db.close();
    db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_URI"));
    db.setDatabaseName(QUrl::fromLocalFile(absolute).toString(QUrl::FullyEncoded) + QStringLiteral("?mode=rw"));
    if (!db.open())
        throw EDatabaseError(fail(fileName, db.lastError().text()));
    try {
        // SQLite falls back to read-only where the system refuses writing (a read-only mount);
        // checked before the first read opens the write-ahead log.
        if (sqlite3 *h = rawHandle(db); h && sqlite3_db_readonly(h, "main") == 1)
            throw EDatabaseError(fail(fileName, QStringLiteral("the catalogue opens read-only")));
        RegisterCatalogueFunctions(db);
        {
            const TOpeningWait wait(rawHandle(db));
            // SQLite opens any file lazily; reading the schema tells a catalogue from anything else.
            QSqlQuery q(db);
            if (!q.exec(QStringLiteral("select count(*) from sqlite_master where name = 'IMAGES'")) || !q.next() ||
                q.value(0).toInt() != 1)
                throw EDatabaseError(fail(fileName, q.lastError().isValid()
                                                        ? q.lastError().text()
                                                        : QStringLiteral("not a catalogue: missing table IMAGES")));
            q.finish();
            q.exec(QStringLiteral("PRAGMA foreign_keys = OFF"));
            // With the write-ahead log a commit needs no sync of its own: the catalogue stays whole
            // through a crash, and per-image transactions cost microseconds, not a disk flush each.
            q.exec(QStringLiteral("PRAGMA synchronous = NORMAL"));
            // Fewer checkpoints: each one syncs the file, and a keyword edit of many images commits
            // per image.
            q.exec(QStringLiteral("PRAGMA wal_autocheckpoint = 10000"));
            q.exec(QStringLiteral("PRAGMA journal_size_limit = 67108864"));
            FitCatalogueCache(db);
            upgradeCatalogue(db, fileName);
            // The program reads every table at once: a catalogue that lacks one ends here, not
            // half-way through building the window, and gets no indexes.
            if (const QString problem = CatalogueSchemaProblem(db); !problem.isEmpty())
                throw EDatabaseError(fail(fileName, problem));
            rebuildNameIndexes(db);
            createMissingIndexes(db);
        }
    } catch (...) {
        closeRefused(db, companionsExisted);
        throw;
    }
    // From now on a statement waits only a moment for another program's lock inside SQLite, where
    // the window cannot repaint: the catalogue object waits longer between statements, with the
    // progress and Cancel (TStockDBPro::Exec).
    if (sqlite3 *h = rawHandle(db))
        sqlite3_busy_timeout(h, 250);
}

void CreateCatalogue(const QString &fileName, const QString &schemaSql) {
    const QString name = QStringLiteral("create-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(fileName);
        if (!db.open())
            throw EDatabaseError(fail(fileName, db.lastError().text()));
        RegisterCatalogueFunctions(db);
        for (const QString &statement : schemaStatements(schemaSql)) {
            QSqlQuery q(db);
            if (!q.exec(statement)) {
                const QString why = q.lastError().text();
                db.close();
                throw EDatabaseError(fail(fileName, why + QStringLiteral(" in: ") + statement));
            }
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
}

QString CollationVersion() {
    // The ICU collator that QCollator uses for the locale of compareNoCase, and Qt's own case
    // folding, which settles what ICU calls equal.
    UErrorCode status = U_ZERO_ERROR;
    UCollator *collator = ucol_open("en_US", &status);
    QString icu = QStringLiteral("unknown");
    if (U_SUCCESS(status) && collator) {
        UVersionInfo version;
        ucol_getVersion(collator, version);
        icu = QStringLiteral("%1.%2.%3.%4").arg(version[0]).arg(version[1]).arg(version[2]).arg(version[3]);
    }
    if (collator)
        ucol_close(collator);
    return QStringLiteral("ICU collator %1, Qt %2").arg(icu, QString::fromLatin1(qVersion()));
}

int CatalogueVersion() { return 3; }

QString CatalogueSchemaProblem(QSqlDatabase &db) {
    // The tables and columns of the schema, read from an in-memory database made by it.
    static const QList<QPair<QString, QStringList>> expected = [] {
        QList<QPair<QString, QStringList>> tables;
        sqlite3 *memory = nullptr;
        if (sqlite3_open(":memory:", &memory) != SQLITE_OK) {
            sqlite3_close(memory);
            return tables;
        }
        sqlite3_create_collation_v2(memory, "UNOCASE", SQLITE_UTF8, nullptr, compareNoCase, nullptr);
        static const QRegularExpression createTable(QStringLiteral("^\\s*CREATE\\s+TABLE\\s"),
                                                    QRegularExpression::CaseInsensitiveOption);
        for (const QString &statement : schemaStatements(CatalogueSchema()))
            if (createTable.match(statement).hasMatch())
                sqlite3_exec(memory, statement.toUtf8().constData(), nullptr, nullptr, nullptr);
        sqlite3_stmt *list = nullptr;
        sqlite3_prepare_v2(memory, "select m.name, p.name from sqlite_master m, pragma_table_info(m.name) p "
                                   "where m.type = 'table' and m.name not like 'sqlite_%' order by m.rowid, p.cid",
                           -1, &list, nullptr);
        while (list && sqlite3_step(list) == SQLITE_ROW) {
            const QString table = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(list, 0)));
            const QString column = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(list, 1)));
            if (tables.isEmpty() || tables.last().first != table)
                tables.append({table, {}});
            tables.last().second << column;
        }
        sqlite3_finalize(list);
        sqlite3_close(memory);
        return tables;
    }();
    QSqlQuery q(db);
    for (const auto &[table, columns] : expected) {
        if (!q.prepare(QStringLiteral("select name from pragma_table_info(?)")))
            return q.lastError().text();
        q.addBindValue(table);
        if (!q.exec())
            return q.lastError().text();
        QStringList present;
        while (q.next())
            present << q.value(0).toString().toUpper();
        q.finish();
        if (present.isEmpty())
            return QStringLiteral("not a catalogue: missing table ") + table;
        for (const QString &column : columns)
            if (!present.contains(column.toUpper()))
                return QStringLiteral("not a catalogue: missing column %1.%2").arg(table, column);
    }
    return {};
}

QString CatalogueSchema() {
    QFile f(QStringLiteral(":/catalogue/schema.sql"));
    if (!f.open(QIODevice::ReadOnly))
        throw EDatabaseError(QStringLiteral("The catalogue schema is missing from the program"));
    return QString::fromUtf8(f.readAll());
}
