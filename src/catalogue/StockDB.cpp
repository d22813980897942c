#include "StockDB.h"

#include "CatalogueFiles.h"
#include "LogCheckpoint.h"
#include "CommandGuard.h"
#include "Dialogs.h"
#include "Exceptions.h"
#include "SecretStore.h"
#include "SharedHelpers.h"
#include "uLog.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSqlDriver>
#include <QSqlError>
#include <QStandardPaths>
#include <QThread>
#include <QTimeZone>
#include <memory>
#include <optional>
#include <openssl/evp.h>
// Debian's SQLite has the pre-update hook; its declaration needs this.
#define SQLITE_ENABLE_PREUPDATE_HOOK
#include <sqlite3.h>

namespace {
sqlite3 *rawHandle(const QSqlDatabase &db) {
    const QVariant v = db.isOpen() && db.driver() ? db.driver()->handle() : QVariant();
    if (v.isValid() && qstrcmp(v.typeName(), "sqlite3*") == 0)
        return *static_cast<sqlite3 *const *>(v.constData());
    return nullptr;
}
} // namespace

TStockDBPro::TStockDBPro(const QSqlDatabase &connection, std::shared_ptr<TSecretStore> secrets)
    : Connection(connection), Query1(connection), Query2(connection), m_secrets(std::move(secrets)) {
    if (!m_secrets)
        m_secrets = std::make_shared<TKeychainSecretStore>();
    // A long write commits on the window's thread: the log is copied into the file elsewhere.
    if (sqlite3 *handle = rawHandle(Connection))
        m_logCheckpoint = std::make_unique<TLogCheckpoint>(handle);
}

TStockDBPro::~TStockDBPro() {
    if (m_watched && rawHandle(Connection) == m_watched) {
        sqlite3_preupdate_hook(m_watched, nullptr, nullptr);
        sqlite3_rollback_hook(m_watched, nullptr, nullptr);
    }
}

QString TStockDBPro::QuoteSQL(const QString &text) {
    QString out = text;
    out.replace(QLatin1Char('\''), QStringLiteral("''"));
    return out;
}

namespace {
// SQLite's SQLITE_FULL. A failed commit reaches Qt without the engine's code, only its text.
bool diskFull(const QSqlError &error) {
    return (error.nativeErrorCode().toInt() & 0xff) == SQLITE_FULL ||
           error.databaseText().contains(QString::fromUtf8(sqlite3_errstr(SQLITE_FULL)));
}

[[noreturn]] void fail(const QString &what, const QSqlError &error) {
    const QString message = what + QStringLiteral(": ") + error.text();
    if (diskFull(error))
        throw ECatalogueDiskFull(message);
    throw EDatabaseError(message);
}
} // namespace

namespace {
// Another connection holds the write lock: SQLite's SQLITE_BUSY, as Qt passes it on.
bool busy(const QSqlError &error) { return (error.nativeErrorCode().toInt() & 0xff) == SQLITE_BUSY; }

// The wait for a catalogue another program holds locked. It waits only where the program holds
// nothing of its own on the connection (no transaction, no statement running): the window's events
// go on meanwhile, and whatever they start may use the catalogue. The status panel shows the wait
// with its Cancel button; no other command starts meanwhile.
class TCatalogueWait {
public:
    explicit TCatalogueWait(sqlite3 *handle)
        : m_file(QString::fromUtf8(sqlite3_db_filename(handle, "main"))), m_ownProgress(!ProgressRunning()) {
        // A command that already gave up on the lock (or was cancelled) stops at once.
        if (CancelRequested)
            throw ECatalogueLocked(message(true));
        if (m_ownProgress)
            StartProgress(0);
        ProgressText(GetLangText(QStringLiteral("CatalogueWait"),
                                 QStringLiteral("Waiting for the catalogue: another program is using it")));
        m_clock.start();
    }
    ~TCatalogueWait() {
        if (m_ownProgress)
            Stop();
    }
    TCatalogueWait(const TCatalogueWait &) = delete;
    TCatalogueWait &operator=(const TCatalogueWait &) = delete;

    // Lets events through for a moment before the statement is tried again; throws
    // ECatalogueLocked, after saying so on screen, once the time is up or the user cancelled.
    void Pause() {
        const QDeadlineTimer slice(100);
        while (!slice.hasExpired() && !CancelRequested) {
            ProcessMessages();
            QThread::msleep(10);
        }
        const bool cancelled = CancelRequested;
        if (!cancelled && m_clock.elapsed() < ToolTimeLimitMs())
            return;
        const QString text = message(cancelled);
        if (m_ownProgress)
            Stop();
        m_ownProgress = false;
        // The loop around the command stops at its next item.
        CancelRequested = true;
        ClearCancelWhenIdle();
        MessageDlg(text, TMsgDlgType::Error, TMsgDlgBtn::OK);
        throw ECatalogueLocked(text);
    }

private:
    QString message(bool cancelled) const {
        return GetLangText(QStringLiteral("CatalogueLocked"),
                           QStringLiteral("Another program is using the catalogue %1 and does not let KalvoStock "
                                          "write to it. %2 What was saved before stays as it is; close the other "
                                          "program, or wait until it is done, and run the command again."))
            .arg(m_file, cancelled ? QStringLiteral("The command was stopped.")
                                   : QStringLiteral("KalvoStock waited %1 s and stopped the command.")
                                         .arg(ToolTimeLimitMs() / 1000));
    }
    // The flag the wait set stops the command that waited only.
    static void ClearCancelWhenIdle() {
        QObject::connect(
            &TCommandState::instance(), &TCommandState::idle, &TCommandState::instance(),
            [] { CancelRequested = false; }, Qt::SingleShotConnection);
    }

    QString m_file;
    bool m_ownProgress;
    QElapsedTimer m_clock;
    TCommandLock m_commandLock; // no other command starts while events go on
};

sqlite3 *queryHandle(const QSqlQuery &q) {
    const QVariant v = q.driver() ? q.driver()->handle() : QVariant();
    if (v.isValid() && qstrcmp(v.typeName(), "sqlite3*") == 0)
        return *static_cast<sqlite3 *const *>(v.constData());
    return nullptr;
}
} // namespace

void TStockDBPro::Exec(QSqlQuery &q, const QString &sql, const QVariantList &values) {
    q.finish();
    // A statement run again on the same query keeps its prepared form: lookups in loops
    // then cost one step of the engine, not a parse.
    if (q.lastQuery() != sql && !q.prepare(sql))
        fail(sql, q.lastError());
    for (int i = 0; i < values.size(); ++i)
        q.bindValue(i, values.at(i));
    std::optional<TCatalogueWait> wait;
    while (!q.exec()) {
        // Inside a transaction the lock is the program's own already (BEGIN IMMEDIATE): a busy
        // catalogue there is an error like any other.
        sqlite3 *handle = queryHandle(q);
        if (!busy(q.lastError()) || !handle || !sqlite3_get_autocommit(handle))
            fail(sql, q.lastError());
        if (!wait)
            wait.emplace(handle);
        wait->Pause();
    }
}

QSqlQuery TStockDBPro::NewQuery() const { return QSqlQuery(Connection); }

QSqlQuery &TStockDBPro::Statement(const QString &sql) {
    auto it = m_statements.find(sql);
    if (it == m_statements.end())
        it = m_statements.emplace(sql, QSqlQuery(Connection)).first;
    return it->second;
}

void TStockDBPro::Run(const QString &sql, const QVariantList &values) { Exec(Statement(sql), sql, values); }

bool TStockDBPro::Found(const QString &sql, const QVariantList &values) {
    QSqlQuery &q = Statement(sql);
    Exec(q, sql, values);
    const bool found = q.next();
    q.finish();
    return found;
}

// A transaction begun inside another is a savepoint: when it fails, its own work is undone and
// the work around it goes on, to be committed or undone whole.
void TStockDBPro::beginTransaction() {
    if (m_transactionDepth == 0) {
        m_versionsChecked = false;
        // The write lock is taken at the start, where waiting for another program is safe: a
        // transaction that only takes it at its first write could not wait for it there.
        QSqlQuery q(Connection);
        Exec(q, QStringLiteral("BEGIN IMMEDIATE"));
    } else {
        QSqlQuery q(Connection);
        if (!q.exec(QStringLiteral("savepoint Nested%1").arg(m_transactionDepth)))
            fail(QStringLiteral("Cannot start a transaction"), q.lastError());
    }
    ++m_transactionDepth;
}

void TStockDBPro::commitTransaction() {
    if (--m_transactionDepth > 0) {
        QSqlQuery q(Connection);
        if (!q.exec(QStringLiteral("release Nested%1").arg(m_transactionDepth)))
            fail(QStringLiteral("Cannot commit"), q.lastError());
        return;
    }
    if (!Connection.commit()) {
        const QSqlError why = Connection.lastError();
        Connection.rollback();
        fail(QStringLiteral("Cannot commit"), why);
    }
}

void TStockDBPro::rollbackTransaction() {
    if (--m_transactionDepth > 0) {
        // Keywords the savepoint added are gone again; the rollback hook sees only whole rollbacks.
        m_keywordIds.clear();
        QSqlQuery q(Connection);
        q.exec(QStringLiteral("rollback to Nested%1").arg(m_transactionDepth));
        q.exec(QStringLiteral("release Nested%1").arg(m_transactionDepth));
        return;
    }
    Connection.rollback();
}

std::unordered_map<QString, int> &TStockDBPro::keywordIds() {
    // A connection opened anew holds nothing this map knows of.
    sqlite3 *handle = rawHandle(Connection);
    if (handle != m_watched) {
        m_keywordIds.clear();
        m_watched = handle;
        if (handle) {
            // The pre-update hook also sees the rows of a "delete" without "where", which the
            // update hook does not.
            sqlite3_preupdate_hook(handle, &TStockDBPro::keywordRowChanging, this);
            sqlite3_rollback_hook(handle, &TStockDBPro::rolledBack, this);
        }
    }
    // What another connection committed (a typed statement, another program), and any change of
    // the schema (a table dropped and made again), may have changed the rows the map knows; the
    // hooks see neither. Inside a transaction no other connection commits: checked once.
    if (handle && !(m_transactionDepth > 0 && m_versionsChecked)) {
        const QString sql = QStringLiteral("select * from pragma_data_version(), pragma_schema_version()");
        QSqlQuery &q = Statement(sql);
        Exec(q, sql);
        const QPair<qint64, qint64> versions = q.next() ? qMakePair(q.value(0).toLongLong(), q.value(1).toLongLong())
                                                        : qMakePair(qint64(-1), qint64(-1));
        q.finish();
        if (versions != m_catalogueVersions) {
            m_keywordIds.clear();
            m_catalogueVersions = versions;
        }
        m_versionsChecked = m_transactionDepth > 0;
    }
    return m_keywordIds;
}

void TStockDBPro::keywordRowChanging(void *self, sqlite3 *, int op, const char *, const char *table, qint64, qint64) {
    if (op != SQLITE_INSERT && sqlite3_stricmp(table, "KEYWORDS") == 0)
        static_cast<TStockDBPro *>(self)->m_keywordIds.clear();
}

void TStockDBPro::rolledBack(void *self) {
    // Keywords added in the transaction are gone again.
    static_cast<TStockDBPro *>(self)->m_keywordIds.clear();
}

QVariant DateTimeToSql(const QDateTime &dt) {
    if (!dt.isValid())
        return QVariant(QMetaType::fromType<QString>());
    return dt.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
}

namespace {
int digits(const QString &s, qsizetype from, qsizetype n, bool *ok) {
    int v = 0;
    for (qsizetype i = from; i < from + n; ++i) {
        const char16_t c = s.at(i).unicode();
        if (c < u'0' || c > u'9') {
            *ok = false;
            return 0;
        }
        v = v * 10 + (c - u'0');
    }
    return v;
}
} // namespace

QDateTime SqlToDateTime(const QVariant &v) {
    if (v.isNull())
        return {};
    const QString s = v.toString();
    // The stored form is read by hand in the system's zone: the generic parser asks the C
    // library for the local offset (a stat of the zone file) several times per value, which
    // dominates reading a list of upload dates.
    if (s.size() == 23 && s.at(4) == u'-' && s.at(7) == u'-' && s.at(10) == u' ' && s.at(13) == u':' &&
        s.at(16) == u':' && s.at(19) == u'.') {
        bool ok = true;
        const QDate date(digits(s, 0, 4, &ok), digits(s, 5, 2, &ok), digits(s, 8, 2, &ok));
        const QTime time(digits(s, 11, 2, &ok), digits(s, 14, 2, &ok), digits(s, 17, 2, &ok), digits(s, 20, 3, &ok));
        if (ok && date.isValid() && time.isValid()) {
            static const QTimeZone systemZone = QTimeZone::systemTimeZone();
            if (systemZone.isValid())
                return QDateTime(date, time, systemZone);
            return QDateTime(date, time);
        }
    }
    QDateTime dt = QDateTime::fromString(s, QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    if (!dt.isValid())
        dt = QDateTime::fromString(s, Qt::ISODateWithMs);
    return dt;
}

namespace {

// The catalogue's form of an MD5: 32 upper-case hex digits.
class TMd5 {
public:
    TMd5() : m_ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free) {
        // OpenSSL's MD5 keeps up with md5sum on large originals.
        if (!m_ctx || EVP_DigestInit_ex(m_ctx.get(), EVP_md5(), nullptr) != 1)
            throw EKalvoError(QStringLiteral("MD5 is not available"));
    }
    void add(QByteArrayView bytes) { EVP_DigestUpdate(m_ctx.get(), bytes.data(), size_t(bytes.size())); }
    QString hex() {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int len = 0;
        EVP_DigestFinal_ex(m_ctx.get(), digest, &len);
        return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(digest), int(len)).toHex().toUpper());
    }

private:
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX *)> m_ctx;
};

} // namespace

QString FileMD5(const QString &fileName) {
    TImageFile f(fileName);
    if (!f.open(QIODevice::ReadOnly))
        throw EFOpenError(QStringLiteral("Cannot open file \"%1\". %2").arg(fileName, f.errorString()));
    TMd5 md5;
    QByteArray block(1 << 20, Qt::Uninitialized);
    for (;;) {
        const qint64 n = f.read(block.data(), block.size());
        if (n < 0)
            throw EInOutError(QStringLiteral("Cannot read \"%1\": %2").arg(fileName, f.errorString()));
        if (n == 0)
            break;
        md5.add(QByteArrayView(block.constData(), n));
    }
    return md5.hex();
}

QString BytesMD5(QByteArrayView bytes) {
    TMd5 md5;
    md5.add(bytes);
    return md5.hex();
}

qint64 GetFileSize(const QString &fileName) {
    // Asked of the file system: opening the file only to learn its size is not needed.
    const QFileInfo info(fileName);
    if (!info.isFile())
        throw EFOpenError(QStringLiteral("Cannot open file \"%1\". No such file").arg(fileName));
    if (!info.isReadable())
        throw EFOpenError(QStringLiteral("Cannot open file \"%1\". Permission denied").arg(fileName));
    return info.size();
}

QString GetAppDataFolder() {
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (dir.isEmpty())
        throw EKalvoError(QStringLiteral("SHGetPathFromIDList failed : invalid pidl"));
    return dir;
}

QString ExtractSiteRoot(const QString &address) {
    const qsizetype slash = address.indexOf(QLatin1Char('/'), 8);
    return slash < 0 ? address : address.left(slash);
}
