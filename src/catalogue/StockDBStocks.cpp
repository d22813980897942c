// Agencies and their statistics.
#include "StockDB.h"

#include "Exceptions.h"
#include "SecretStore.h"
#include "uLog.h"

#include <QSqlRecord>

namespace {
// Builds the keyring key for one of an agency's two passwords from its ID alone, so the key
// survives a rename. For example, ID 7 with "ftp" gives "stock/7/ftp".
QString secretKey(int stockId, const char *which) {
    return QStringLiteral("stock/%1/%2").arg(stockId).arg(QLatin1String(which));
}

// What the keyring shows for an entry: whose password it is.
QString secretLabel(const QString &stockName, const char *which) {
    // Unlike the key, the label carries the agency's name, so a rename leaves an entry under the
    // old label. settleKeyring and the pending-move rows deal with that. Any which other than
    // "ftp" reads as the web site password.
    return QStringLiteral("%1 password of %2")
        .arg(qstrcmp(which, "ftp") == 0 ? QStringLiteral("FTP") : QStringLiteral("web site"), stockName);
}

// Booleans are stored as the integers 1 and 0.
QVariant yesNo(bool b) { return b ? 1 : 0; }
// Any non-zero value is on, so both 1 and -1 give true. NULL, or text that is not a number,
// converts to 0 and reads as off.
bool isYes(const QVariant &v) { return v.toLongLong() != 0; }

// The columns every agency read fills; HTTPUPLOAD and HAS_API are the caller's choice.
void readStockColumns(const QSqlQuery &q, TStock &s) {
    // Columns are read by name, so the select may carry extra columns, such as the I_ aliases of
    // LatestInfoColumns.
    s.STOCK_ID = q.value(QStringLiteral("STOCK_ID")).toInt();
    s.STOCKNAME = q.value(QStringLiteral("STOCKNAME")).toString();
    s.LOGIN = q.value(QStringLiteral("LOGIN")).toString();
    s.FTPURL = q.value(QStringLiteral("FTPURL")).toString();
    s.ENABLED = isYes(q.value(QStringLiteral("ENABLED")));
    s.FTPENABLED = isYes(q.value(QStringLiteral("FTPENABLED")));
    // A migrated True may read as -1; any non-zero value is on.
    s.ACTIVEFTP = isYes(q.value(QStringLiteral("ACTIVEFTP")));
    s.URL = q.value(QStringLiteral("URL")).toString();
    s.HTTPLOGIN = q.value(QStringLiteral("HTTPLOGIN")).toString();
    s.MODELRELEASENEED = isYes(q.value(QStringLiteral("MODELRELEASENEED")));
    s.INITIALFOLDER = q.value(QStringLiteral("INITIALFOLDER")).toString();
    s.FTPPORT = q.value(QStringLiteral("FTPPORT")).toInt();
    s.CHECKSKIP = q.value(QStringLiteral("CHECKSKIP")).toInt();
    s.ORDER_ID = q.value(QStringLiteral("ORDER_ID")).toInt();
    // Passwords never come from the table. They are cleared here, and readStockPasswords fills
    // them if the caller asks for it.
    s.PASSWRD.clear();
    s.HTTPPASSWORD.clear();
}

// The latest snapshot of each agency, joined to its row so a list is read in one statement.
const QString LatestInfoJoin = QStringLiteral(
    " left join STOCKINFO I on I.rowid = (select rowid from STOCKINFO where STOCK_ID = S.STOCK_ID"
    " order by DATE_REC desc limit 1) ");
// The I_ aliases keep the snapshot's figures apart from same-named columns in S.*. An agency with
// no STOCKINFO row gets NULLs from the left join.
const QString LatestInfoColumns = QStringLiteral(
    "S.*, I.MONTHBALANCE as I_MB, I.TOTALBALANCE as I_TB, I.MONTHDOWNLOADS as I_MD,"
    " I.TOTALDOWNLOADS as I_TD");

// NULLs from an agency without snapshots convert to 0.
void readLatestInfoColumns(const QSqlQuery &q, TStock &s) {
    s.MONTHBALANCE = q.value(QStringLiteral("I_MB")).toDouble();
    s.TOTALBALANCE = q.value(QStringLiteral("I_TB")).toDouble();
    s.MONTHDOWNLOADS = q.value(QStringLiteral("I_MD")).toInt();
    s.TOTALDOWNLOADS = q.value(QStringLiteral("I_TD")).toInt();
}

// The 15 editable columns, in the order of the insert and the update.
QVariantList editableValues(const TStock &s) {
    // The password columns stay empty: passwords go to the keyring.
    return {s.STOCKNAME,      s.LOGIN,         QString(),    s.FTPURL,
            s.HTTPLOGIN,      QString(),       yesNo(s.HTTPUPLOAD), yesNo(s.ENABLED),
            s.ORDER_ID,       yesNo(s.FTPENABLED), s.URL,    s.INITIALFOLDER,
            s.FTPPORT,        s.CHECKSKIP,     yesNo(s.ACTIVEFTP)};
}
} // namespace

// Everything except the four statistics is kept as it was, including the ID and both passwords.
TStock CopyStockRecord(const TStock &stock) {
    TStock copy = stock;
    copy.MONTHBALANCE = 0;
    copy.TOTALBALANCE = 0;
    copy.MONTHDOWNLOADS = 0;
    copy.TOTALDOWNLOADS = 0;
    return copy;
}

// ---- The keyring ----

TStockDBPro::TKeyringVisit::TKeyringVisit(TStockDBPro &db) : m_db(db) { ++m_db.m_keyringVisits; }

// Visits nest. Only when the outermost one ends are the remembered failure and the cached reads
// dropped, so the next visit asks the keyring afresh.
TStockDBPro::TKeyringVisit::~TKeyringVisit() {
    if (--m_db.m_keyringVisits == 0) {
        m_db.m_keyringFailure.reset();
        m_db.m_keyringRead.clear();
    }
}

// Once a failure is recorded in a visit, later keyring calls in that visit stop here and do not
// ask the keyring again. keyringFailed records nothing outside a visit, so out there this returns
// true.
bool TStockDBPro::keyringOpen(QString *error) const {
    if (!m_keyringFailure)
        return true;
    if (error)
        *error = *m_keyringFailure;
    return false;
}

// Outside a visit nothing is remembered, so each call tries the keyring anew.
void TStockDBPro::keyringFailed(const QString &error) {
    if (m_keyringVisits > 0)
        m_keyringFailure = error;
}

std::optional<QString> TStockDBPro::ReadKeyring(const QString &key, const QString &label, QString *error) {
    // The cache key joins key and label with a newline, so one key under an old and a new label is
    // cached as two entries.
    const QString cached = key + QLatin1Char('\n') + label;
    // The cache is checked before keyringOpen, so a value already read in this visit is still
    // returned after the keyring has failed.
    if (const auto read = m_keyringRead.find(cached); read != m_keyringRead.end())
        return read->second;
    if (!keyringOpen(error))
        return std::nullopt;
    QString why;
    const std::optional<QString> secret = m_secrets->ReadSecret(key, label, &why);
    if (!secret) {
        keyringFailed(why);
        if (error)
            *error = why;
        return std::nullopt;
    }
    // Reads are cached only inside a visit, and the cache goes when the outermost visit ends.
    if (m_keyringVisits > 0)
        m_keyringRead[cached] = *secret;
    return secret;
}

bool TStockDBPro::keyringWrite(const QString &key, const QString &label, const QString &secret, QString *error) {
    if (!keyringOpen(error))
        return false;
    QString why;
    if (!m_secrets->WriteSecret(key, label, secret, &why)) {
        keyringFailed(why);
        if (error)
            *error = why;
        return false;
    }
    // The write updates the cache, so a later read in the same visit sees the new value without
    // asking the keyring.
    if (m_keyringVisits > 0)
        m_keyringRead[key + QLatin1Char('\n') + label] = secret;
    return true;
}

bool TStockDBPro::keyringDelete(const QString &key, const QString &label, QString *error) {
    if (!keyringOpen(error))
        return false;
    QString why;
    if (!m_secrets->DeleteSecret(key, label, &why)) {
        keyringFailed(why);
        if (error)
            *error = why;
        return false;
    }
    // A deleted entry is cached as an empty string, which settleKeyring takes to mean there is
    // nothing to move.
    if (m_keyringVisits > 0)
        m_keyringRead[key + QLatin1Char('\n') + label] = QString();
    return true;
}

// Returns the label the entry was last saved under, or empty when no move is waiting. The row is
// stored in CATALOGUE_INFO under "keyring entry " plus the key. It uses a fresh query, so an open
// Query1 result is left alone.
QString TStockDBPro::pendingMove(const QString &key) {
    QSqlQuery q = NewQuery();
    Exec(q, QStringLiteral("select VALUE from CATALOGUE_INFO where NAME = ?"), {QStringLiteral("keyring entry ") + key});
    return q.next() ? q.value(0).toString() : QString();
}

void TStockDBPro::setPendingMove(const QString &key, const QString &label) {
    // The entry stays where it is until it moves: a second rename keeps the first place.
    Run(QStringLiteral("insert or ignore into CATALOGUE_INFO (NAME, VALUE) values (?, ?)"),
        {QStringLiteral("keyring entry ") + key, label});
}

// Called once the entry is under the current label, or is gone.
void TStockDBPro::clearPendingMove(const QString &key) {
    Run(QStringLiteral("delete from CATALOGUE_INFO where NAME = ?"), {QStringLiteral("keyring entry ") + key});
}

// Finishes keyring work left over from earlier failures, for both passwords of one agency. It
// first writes a password still waiting in m_unsaved, then moves an entry from its old label to
// the current one. Any failure returns at once and leaves the rest for the next call.
void TStockDBPro::settleKeyring(int stockId, const QString &stockName) {
    for (const char *which : {"ftp", "http"}) {
        const QString key = secretKey(stockId, which);
        const QString label = secretLabel(stockName, which);
        QString error;
        // A password the keyring refused earlier in the run.
        if (const auto unsaved = m_unsaved.find(key); unsaved != m_unsaved.end()) {
            // Once the password is no longer kept for the run, there is nothing left to write, so
            // the waiting mark is dropped.
            const auto kept = m_runSecrets.find(key);
            if (kept == m_runSecrets.end()) {
                m_unsaved.erase(unsaved);
            } else if (keyringWrite(key, label, kept->second, &error)) {
                m_unsaved.erase(unsaved);
                AppLog->Add(QStringLiteral("The keyring took the %1 password of %2 that waited for it")
                                .arg(qstrcmp(which, "ftp") == 0 ? QStringLiteral("FTP") : QStringLiteral("web site"),
                                     stockName));
            } else {
                // Returning rather than going on: after a failure, keyringOpen refuses for the
                // rest of the visit anyway.
                return; // the keyring is still shut
            }
        }
        // An entry left under a former name of the agency.
        const QString from = pendingMove(key);
        // No row means no move is waiting for this password.
        if (from.isEmpty())
            continue;
        // When from equals label, the entry already has the current name and only the row is
        // cleared.
        if (from != label) {
            const std::optional<QString> secret = ReadKeyring(key, from, &error);
            if (!secret)
                return;
            // A password kept from this run is newer than the entry: it was written above.
            const bool newer = m_runSecrets.count(key) && !m_unsaved.count(key);
            // Example: the password was changed while the keyring was shut and is then written by
            // the first step above. Because m_unsaved no longer holds it, newer is true, and the
            // old entry is only deleted, not copied over the new one.
            if (!secret->isEmpty() && !newer && !keyringWrite(key, label, *secret, &error))
                return;
            // If the delete fails, the row stays and the next call runs the move again.
            if (!keyringDelete(key, from, &error))
                return;
            // An entry the agency never had (no web site password, say) moved nowhere.
            if (!secret->isEmpty())
                AppLog->Add(QStringLiteral("The keyring entry \"%1\" is \"%2\" now").arg(from, label));
        }
        clearPendingMove(key);
    }
}

// Writes each chosen password under the agency's current name, or deletes the entry when the
// password is empty. It returns one message per failure. A non-empty previousName that differs
// from the name marks a rename whose old entries should go.
QStringList TStockDBPro::SaveStockPasswords(const TStock &stock, bool ftp, bool http, const QString &previousName) {
    const TKeyringVisit visit(*this);
    QStringList failures;
    // The array holds references to the fields of stock and lives only for this call.
    const struct {
        bool save;
        const char *which;
        const QString &secret;
        const char *what;
    } secrets[] = {{ftp, "ftp", stock.PASSWRD, "FTP"}, {http, "http", stock.HTTPPASSWORD, "web site"}};
    for (const auto &s : secrets) {
        if (!s.save)
            continue;
        QString error;
        const QString key = secretKey(stock.STOCK_ID, s.which);
        const QString label = secretLabel(stock.STOCKNAME, s.which);
        const bool renamed = !previousName.isEmpty() && previousName != stock.STOCKNAME;
        // An empty password means it was cleared, so the entry is removed rather than stored
        // empty.
        const bool ok = s.secret.isEmpty() ? keyringDelete(key, label, &error)
                                           : keyringWrite(key, label, s.secret, &error);
        if (ok) {
            // Once the password is on disk, the run copy and the waiting mark are no longer
            // needed.
            m_runSecrets.erase(key);
            m_unsaved.erase(key);
            // Whatever stood under an earlier name is outdated now.
            QStringList outdated;
            if (renamed)
                outdated << secretLabel(previousName, s.which);
            // A move waiting from an earlier failed rename may name yet another old label. Both
            // labels are removed, each once.
            if (const QString from = pendingMove(key); !from.isEmpty() && !outdated.contains(from))
                outdated << from;
            bool cleared = true;
            for (const QString &old : outdated) {
                // Deleting under the current label would remove the entry just written.
                if (old == label)
                    continue;
                QString oldError;
                if (!keyringDelete(key, old, &oldError)) {
                    cleared = false;
                    AppLog->Add(QStringLiteral("The keyring entry \"%1\" was not removed: %2").arg(old, oldError));
                }
            }
            // If any old entry could not be removed, the row stays and the old label remains
            // recorded.
            if (cleared)
                clearPendingMove(key);
            continue;
        }
        // Not on disk, not lost: this run still uploads with it, and it is written once the
        // keyring takes it.
        if (s.secret.isEmpty()) {
            // A failed delete is not retried later. The run copy is dropped as well, so this run
            // no longer uses the old password.
            m_runSecrets.erase(key);
            m_unsaved.erase(key);
            failures << QStringLiteral("The %1 password of %2 could not be removed from the keyring because %3.")
                            .arg(QLatin1String(s.what), stock.STOCKNAME, error);
        } else {
            // The password is kept in memory for this run and marked for settleKeyring to write
            // later.
            m_runSecrets[key] = s.secret;
            m_unsaved.insert(key);
            // The entry under the former name goes when the keyring opens.
            if (renamed)
                setPendingMove(key, secretLabel(previousName, s.which));
            failures << QStringLiteral("The %1 password of %2 could not be saved because %3. KalvoStock keeps it "
                                       "until you close the program and saves it when the keyring takes it; "
                                       "otherwise it asks for it again after a restart.")
                            .arg(QLatin1String(s.what), stock.STOCKNAME, error);
        }
        // Every failure message is also written to the log.
        AppLog->Add(failures.last());
    }
    return failures;
}

// Renames the keyring entries of the chosen passwords after the agency's name changed, without
// asking for the passwords again. It returns nothing when there is nothing to move or the move
// finished, and one message otherwise.
QStringList TStockDBPro::MoveStockPasswords(const TStock &stock, const QString &previousName, bool ftp, bool http) {
    if (previousName.isEmpty() || previousName == stock.STOCKNAME || (!ftp && !http))
        return {};
    const TKeyringVisit visit(*this);
    for (const auto &[which, move] : {std::pair{"ftp", ftp}, std::pair{"http", http}}) {
        const QString key = secretKey(stock.STOCK_ID, which);
        // An entry waiting from an earlier rename is still under the name it was saved with.
        if (move && pendingMove(key).isEmpty())
            setPendingMove(key, secretLabel(previousName, which));
    }
    // settleKeyring tries the move at once. If it fails, the rows remain for a later
    // readStockPasswords or save.
    settleKeyring(stock.STOCK_ID, stock.STOCKNAME);
    QString error;
    // The visit is still alive here, so keyringOpen can still report the failure recorded during
    // settleKeyring.
    if (keyringOpen(&error))
        return {};
    const QString waiting = QStringLiteral("The saved passwords of %1 keep its former name %2 in the keyring for now "
                                           "because %3. KalvoStock renames them when the keyring opens.")
                                .arg(stock.STOCKNAME, previousName, error);
    AppLog->Add(waiting);
    return {waiting};
}

// Kept only in memory. readStockPasswords and settleKeyring use it in place of the keyring.
void TStockDBPro::KeepFtpPasswordForRun(int stockId, const QString &password) {
    m_runSecrets[secretKey(stockId, "ftp")] = password;
}

// Returns nullopt when nothing is kept. A kept empty string comes back as an empty string.
std::optional<QString> TStockDBPro::FtpPasswordForRun(int stockId) const {
    const auto kept = m_runSecrets.find(secretKey(stockId, "ftp"));
    return kept == m_runSecrets.end() ? std::nullopt : std::optional<QString>(kept->second);
}

// The waiting mark goes as well, so the password is neither used nor written later.
void TStockDBPro::ForgetFtpPasswordForRun(int stockId) {
    m_runSecrets.erase(secretKey(stockId, "ftp"));
    m_unsaved.erase(secretKey(stockId, "ftp"));
}

// Fills both passwords, preferring a run copy over the keyring. On a failed read the password is
// empty and PasswordsUnread holds the error; if both reads fail, the second error wins. The shared
// reported flag limits a whole list to one log line.
void TStockDBPro::readStockPasswords(TStock &stock, bool *reported) {
    const TKeyringVisit visit(*this);
    stock.PasswordsUnread.clear();
    // Settling first moves an entry waiting under an old label, so the read under the current
    // label finds it.
    settleKeyring(stock.STOCK_ID, stock.STOCKNAME);
    for (auto [which, target] : {std::pair{"ftp", &stock.PASSWRD}, std::pair{"http", &stock.HTTPPASSWORD}}) {
        const QString key = secretKey(stock.STOCK_ID, which);
        if (const auto kept = m_runSecrets.find(key); kept != m_runSecrets.end()) {
            *target = kept->second;
            continue;
        }
        QString error;
        const std::optional<QString> secret = ReadKeyring(key, secretLabel(stock.STOCKNAME, which), &error);
        if (secret) {
            *target = *secret;
        } else {
            target->clear();
            stock.PasswordsUnread = error;
            // One line per list, not one per agency, when the keyring is missing or locked.
            if (!*reported)
                AppLog->Add(QStringLiteral("Stock passwords could not be read: %1").arg(error));
            *reported = true;
        }
    }
}

// editableValues writes the table's password columns empty. The passwords go to the keyring only
// after the insert, because the keyring key needs the new ID.
int TStockDBPro::AddStock(const TStock &stock, bool withPasswords) {
    Exec(Query1,
         QStringLiteral("insert into STOCK (STOCKNAME, LOGIN, PASSWRD, FTPURL, HTTPLOGIN, HTTPPASSWORD,"
                        " HTTPUPLOAD, ENABLED, ORDER_ID, FTPENABLED, URL, INITIALFOLDER, FTPPORT,"
                        " CHECKSKIP, ACTIVEFTP) values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
         editableValues(stock));
    TStock saved = stock;
    // The new ID is taken from the insert just run on Query1.
    saved.STOCK_ID = Query1.lastInsertId().toInt();
    if (withPasswords)
        SaveStockPasswords(saved);
    return saved.STOCK_ID;
}

void TStockDBPro::UpdateStock(const TStock &stock, bool withPasswords) {
    QVariantList values = editableValues(stock);
    // STOCK_ID binds the sixteenth placeholder, the one in the where clause.
    values << stock.STOCK_ID;
    Exec(Query1,
         QStringLiteral("update STOCK set STOCKNAME = ?, LOGIN = ?, PASSWRD = ?, FTPURL = ?,"
                        " HTTPLOGIN = ?, HTTPPASSWORD = ?, HTTPUPLOAD = ?, ENABLED = ?, ORDER_ID = ?,"
                        " FTPENABLED = ?, URL = ?, INITIALFOLDER = ?, FTPPORT = ?, CHECKSKIP = ?,"
                        " ACTIVEFTP = ? where STOCK_ID = ?"),
         values);
    // As in AddStock, the returned password messages are discarded here and only logged.
    if (withPasswords)
        SaveStockPasswords(stock);
}

// Only six columns are set; the rest take the table's defaults. No passwords are saved.
int TStockDBPro::AddStockBasic(const TStock &stock) {
    Exec(Query1,
         QStringLiteral("insert into STOCK (STOCKNAME, FTPURL, ENABLED, FTPENABLED, URL, INITIALFOLDER)"
                        " values (?, ?, ?, ?, ?, ?)"),
         {stock.STOCKNAME, stock.FTPURL, yesNo(stock.ENABLED), yesNo(stock.FTPENABLED), stock.URL,
          stock.INITIALFOLDER});
    return Query1.lastInsertId().toInt();
}

void TStockDBPro::DisableStock(int stockId) {
    // Sets ENABLED to 0 and deletes nothing: the agency's rows and keyring entries stay.
    Exec(Query1, QStringLiteral("update STOCK set ENABLED = 0 where STOCK_ID = ?"), {stockId});
}

// where and order are concatenated into the SQL, not bound. where must be empty or start with a
// space, as the callers below pass it.
void TStockDBPro::listStocks(const QString &where, const QString &order, bool withHasApi, bool logEach,
                             bool withPasswords, TStockList &list) {
    list.clear();
    Exec(Query1, QStringLiteral("select ") + LatestInfoColumns + QStringLiteral(" from STOCK S") +
                     LatestInfoJoin + where + QStringLiteral(" order by ") + order);
    while (Query1.next()) {
        TStock s;
        readStockColumns(Query1, s);
        s.HTTPUPLOAD = isYes(Query1.value(QStringLiteral("HTTPUPLOAD")));
        if (withHasApi)
            s.HAS_API = isYes(Query1.value(QStringLiteral("HAS_API")));
        readLatestInfoColumns(Query1, s);
        list.push_back(std::move(s));
    }
    // Every row is read and Query1 finished before any keyring work, which may run statements of
    // its own on the catalogue.
    Query1.finish();
    bool reported = false;
    // One visit spans the whole list. A locked keyring is asked once, later agencies stop at
    // keyringOpen, and cached reads are shared.
    const TKeyringVisit visit(*this);
    for (TStock &s : list) {
        if (withPasswords)
            readStockPasswords(s, &reported);
        if (logEach && AppLog->ExtendedLogging)
            AppLog->Add(QStringLiteral("Stock %1 %2, stock ID %3")
                            .arg(s.STOCKNAME, s.ENABLED ? QStringLiteral("enabled") : QStringLiteral("disabled"))
                            .arg(s.STOCK_ID));
    }
}

void TStockDBPro::ListStocks(bool all, TStockList &list) {
    // Reads HAS_API and never logs each agency. all=false keeps only the enabled agencies.
    listStocks(all ? QString() : QStringLiteral(" where S.ENABLED <> 0"), QStringLiteral("S.ORDER_ID, S.STOCK_ID"),
               true, false, true, list);
}

void TStockDBPro::GetStockList(bool enabledOnly, TStockList &list, bool withPasswords) {
    // Unlike ListStocks, this leaves HAS_API unread and logs each agency when extended logging is
    // on.
    listStocks(enabledOnly ? QStringLiteral(" where S.ENABLED <> 0") : QString(),
               QStringLiteral("S.ORDER_ID, S.STOCK_ID"), false, true, withPasswords, list);
}

void TStockDBPro::GetStockListByID(bool enabledOnly, TStockList &list, bool withPasswords) {
    // The same as GetStockList, except the list is ordered by ID alone, ignoring ORDER_ID.
    listStocks(enabledOnly ? QStringLiteral(" where S.ENABLED <> 0") : QString(), QStringLiteral("S.STOCK_ID"),
               false, true, withPasswords, list);
}

void TStockDBPro::GetStock(int stockId, TStock &stock) {
    Exec(Query1,
         QStringLiteral("select ") + LatestInfoColumns + QStringLiteral(" from STOCK S") + LatestInfoJoin +
             QStringLiteral(" where S.STOCK_ID = ?"),
         {stockId});
    // With no such row, stock is left as it was, including its ID and passwords.
    if (!Query1.next())
        return;
    readStockColumns(Query1, stock);
    readLatestInfoColumns(Query1, stock);
    Query1.finish();
    bool reported = false;
    // Passwords are always read here, and a failure gets its own log line.
    readStockPasswords(stock, &reported);
}

QString TStockDBPro::GetStockName(int stockId) {
    Exec(Query1, QStringLiteral("select STOCKNAME from STOCK where STOCK_ID = ?"), {stockId});
    // Returns an empty name when there is no such ID.
    return Query1.next() ? Query1.value(0).toString() : QString();
}

// Returns the lowest ID when names repeat, and 0 when there is no match.
int TStockDBPro::FindStock(const QString &name) {
    Exec(Query1, QStringLiteral("select STOCK_ID from STOCK where STOCKNAME = ? order by STOCK_ID"), {name});
    return Query1.next() ? Query1.value(0).toInt() : 0;
}

bool TStockDBPro::StockExists(int stockId) {
    Exec(Query1, QStringLiteral("select 1 from STOCK where STOCK_ID = ?"), {stockId});
    return Query1.next();
}

void TStockDBPro::GetStockCategories(int stockId, TStockCategoryList &list) {
    // The list is emptied first, so an agency without categories gives an empty list.
    list.clear();
    Exec(Query1,
         QStringLiteral("select CategoryID, CategoryName from STOCK_CATEGORY where StockID = ? order by CategoryName"),
         {stockId});
    while (Query1.next())
        list.push_back({Query1.value(0).toInt(), Query1.value(1).toString()});
}

void TStockDBPro::GetLatestStockInfo(int stockId, TStockInfo &info) {
    // The defaults go in first (the current time and zeros), so a missing row or a failed read
    // still gives a filled record.
    info.DATE_REC = QDateTime::currentDateTime();
    info.MONTHBALANCE = info.TOTALBALANCE = 0;
    info.MONTHDOWNLOADS = info.TOTALDOWNLOADS = info.UPLOADS = info.ACCEPTED = info.REJECTED = 0;
    try {
        QSqlQuery q = NewQuery();
        Exec(q,
             QStringLiteral("select DATE_REC, MONTHBALANCE, TOTALBALANCE, MONTHDOWNLOADS, TOTALDOWNLOADS,"
                            " UPLOADS, ACCEPTED, REJECTED from STOCKINFO where STOCK_ID = ?"
                            " order by DATE_REC desc limit 1"),
             {stockId});
        if (q.next()) {
            const QDateTime date = SqlToDateTime(q.value(0));
            // A stored date that does not parse keeps the current time.
            if (date.isValid())
                info.DATE_REC = date;
            info.MONTHBALANCE = q.value(1).toDouble();
            info.TOTALBALANCE = q.value(2).toDouble();
            info.MONTHDOWNLOADS = q.value(3).toInt();
            info.TOTALDOWNLOADS = q.value(4).toInt();
            info.UPLOADS = q.value(5).toInt();
            info.ACCEPTED = q.value(6).toInt();
            info.REJECTED = q.value(7).toInt();
        }
    } catch (const std::exception &) {
        // Statistics are a display aid: a failed read leaves the record as far as it was filled.
    }
    // Set after the try, so the ID is set even when the read failed.
    info.STOCK_ID = stockId;
}

// A statistics row equal in every column to a stored one is not stored again, so a migration
// run twice, or run again after a cancel, adds nothing twice. NULL equals NULL ("is").
bool TStockDBPro::UpdateStockInfo(const TStockInfo &info) {
    try {
        const QString sql = QStringLiteral(
            "with r(STOCK_ID, DATE_REC, MONTHBALANCE, TOTALBALANCE, MONTHDOWNLOADS, TOTALDOWNLOADS, UPLOADS,"
            " ACCEPTED, REJECTED) as (values (?, ?, ?, ?, ?, ?, ?, ?, ?))"
            " insert into STOCKINFO (STOCK_ID, DATE_REC, MONTHBALANCE, TOTALBALANCE, MONTHDOWNLOADS,"
            " TOTALDOWNLOADS, UPLOADS, ACCEPTED, REJECTED) select * from r where not exists (select 1 from"
            " STOCKINFO s where s.STOCK_ID = r.STOCK_ID and s.DATE_REC is r.DATE_REC and s.MONTHBALANCE is"
            " r.MONTHBALANCE and s.TOTALBALANCE is r.TOTALBALANCE and s.MONTHDOWNLOADS is r.MONTHDOWNLOADS and"
            " s.TOTALDOWNLOADS is r.TOTALDOWNLOADS and s.UPLOADS is r.UPLOADS and s.ACCEPTED is r.ACCEPTED and"
            " s.REJECTED is r.REJECTED)");
        // The prepared statement is reused across calls, as for the figures below.
        QSqlQuery &q = Statement(sql);
        Exec(q, sql,
             {info.STOCK_ID, DateTimeToSql(info.DATE_REC), info.MONTHBALANCE, info.TOTALBALANCE,
              info.MONTHDOWNLOADS, info.TOTALDOWNLOADS, info.UPLOADS, info.ACCEPTED, info.REJECTED});
        // Returns false both for a row that was already stored and for a failure.
        return q.numRowsAffected() > 0;
    } catch (const EKalvoError &e) {
        AppLog->Add(e.message());
        return false;
    }
}

// Both run once per row of figures (the migration brings them by the hundred thousand): each
// keeps its prepared statement.
QString TStockDBPro::GetMD5ByImageID(int stockId, const QString &imageId) {
    const QString sql =
        QStringLiteral("select MD5 from IMAGE_STOCK where IMAGE_ID = ? and STOCK_ID = ? order by IMAGE_STOCK_ID");
    // Exec gets both the reused query and its SQL text.
    QSqlQuery &q = Statement(sql);
    Exec(q, sql, {imageId, stockId});
    // When several rows match, the lowest IMAGE_STOCK_ID wins. No match gives an empty MD5.
    const QString md5 = q.next() ? q.value(0).toString() : QString();
    // finish frees the reused statement's result before the next call executes it again.
    q.finish();
    return md5;
}

bool TStockDBPro::AddTracking(const TTrackRecord &rec) {
    const QString md5 = GetMD5ByImageID(rec.STOCK_ID, rec.IMAGE_ID);
    // An image with no known MD5 is not tracked, and the call returns false.
    return !md5.isEmpty() && AddImageTracking(md5, rec);
}

bool TStockDBPro::AddImageTracking(const QString &md5, const TTrackRecord &rec) {
    // Equal rows once, as for the agencies' statistics; the MD5 index finds the image's rows.
    const QString sql = QStringLiteral(
        "with r(IMAGE_ID, DATE_REC, DOWNLOADS, VIEWS, EARNINGS, MD5) as (values (?, ?, ?, ?, ?, ?))"
        " insert into IMAGE_TRACKING2 (IMAGE_ID, DATE_REC, DOWNLOADS, VIEWS, EARNINGS, MD5) select * from r"
        " where not exists (select 1 from IMAGE_TRACKING2 t where t.MD5 = r.MD5 and t.IMAGE_ID is r.IMAGE_ID and"
        " t.DATE_REC is r.DATE_REC and t.DOWNLOADS is r.DOWNLOADS and t.VIEWS is r.VIEWS and t.EARNINGS is"
        " r.EARNINGS)");
    QSqlQuery &q = Statement(sql);
    Exec(q, sql, {rec.IMAGE_ID, DateTimeToSql(rec.DATE_REC), rec.DOWNLOADS, rec.VIEWS, rec.EARNINGS, md5});
    // Returns false when an equal row is already stored.
    return q.numRowsAffected() > 0;
}
