/*
 * Runs one image's upload to one agency as a QThread worker, one attempt per run of the thread. On
 * the user-interface thread, AssignItem binds a row, the agency's login and the image, and
 * StartAttempt starts run(), which goes through Execute into Upload. Upload connects, logs in,
 * changes folder, finds out whether the name is taken, records the partial upload, stores the file
 * while hashing it, verifies it and hands the catalogue update to SetPendingState. The worker
 * reaches rows, the log and the catalogue only through postToUi (queued) or callOnUi (waiting).
 * AttemptFinished then either schedules a retry from the configured delays, counted down by
 * RetryTick, or emits Ended; m_abort is read by both threads and the client, and m_running keeps
 * attempts from overlapping.
 */
#include "uFTP.h"

#include "Exceptions.h"
#include "FtpChecksum.h"
#include "FtpTexts.h"
#include "IniFile.h"
#include "ProgramDir.h"
#include "SecretStore.h"
#include "uDM.h"
#include "uLog.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <condition_variable>

namespace {
// The numeric state SetPendingState writes to the catalogue, alongside the Pending state text of
// the row.
constexpr int StatePending = 3;

// A file name as the program log shows it: control characters cannot start a false line.
QString printable(QString text) {
    // Each C0 control character and DEL becomes '?', so a name holding a line feed logs as one
    // line with '?' in its place.
    for (QChar &c : text)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            c = QLatin1Char('?');
    return text;
}

QString checksumArgument(const QString &name) {
    // Only a name with a space is sent in double quotes; any other name goes as it is.
    return name.contains(QLatin1Char(' ')) ? QLatin1Char('"') + name + QLatin1Char('"') : name;
}

bool isHex(const QString &text) {
    // An empty reply word is no checksum; letters A to F count in either case, so 3a9f and 3A9F
    // both pass.
    if (text.isEmpty())
        return false;
    for (const QChar c : text)
        if (!c.isDigit() && !(c.toUpper() >= QLatin1Char('A') && c.toUpper() <= QLatin1Char('F')))
            return false;
    return true;
}

// The class of a failed transfer for the log: the local file, the server's refusal or the
// connection.
QString transferErrorClass(const TFtpResult &r, bool localFileFailed) {
    // A local read failure wins over any server reply, and only replies of 400 and up count as the
    // server refusing.
    if (localFileFailed)
        return QStringLiteral("EInOutError");
    if (r.Reply >= 400)
        return QStringLiteral("EFTPReplyError");
    return QStringLiteral("EFTPConnectionError");
}

// Worth another attempt: the server was busy, could not be reached, or the connection broke.
bool transient(const TFtpResult &r) { return r.ServerBusy || r.ConnectFailed || r.ConnectionLost; }

QString transientCause(const TFtpResult &r) {
    // A busy server is named first, even when the connection also failed or broke.
    if (r.ServerBusy)
        return QString(ftptext::ServerBusy);
    return r.ConnectFailed ? QString(ftptext::ConnectionFailed) : QString(ftptext::ConnectionLost);
}
// A refusal that says the file is not there, as the servers word it: ProFTPD's "550 photo.jpg: No
// such file or directory", vsftpd's "550 Could not get file size.", "File not found", "does not
// exist". It counts only from a command the server is known to answer for files that are there:
// vsftpd says the same of a file it cannot read.
bool saysNoSuchFile(const QString &reply) {
    // Lowercased first, so "No Such File" and "no such file" match alike, and a match anywhere in
    // the reply counts.
    const QString text = reply.toLower();
    for (const char *words : {"no such file", "not found", "not exist", "n't exist", "could not get file size"})
        if (text.contains(QLatin1String(words)))
            return true;
    return false;
}

// The commands that ask a server about one file, and the reply each gives for a file that is there.
struct TPresenceCommand {
    // The command word as sent; Present is the reply code meaning the file is there, which
    // RemoteFile and presentReply compare replies with.
    QLatin1StringView Name;
    int Present;
};
// RemoteFile asks in this order and stops at the first command that says the file is there.
constexpr TPresenceCommand PresenceCommands[] = {
    {QLatin1StringView("SIZE"), 213}, {QLatin1StringView("MLST"), 250}, {QLatin1StringView("MDTM"), 213}};

int presentReply(const QString &command) {
    // Gives 0 for a command not in the table, and no reply code equals 0.
    for (const TPresenceCommand &c : PresenceCommands)
        if (command == c.Name)
            return c.Present;
    return 0;
}

// Why a listing tells nothing of the name.
QString listingSays(const TFtpListing &listing, const QString &fileName) {
    // Unread lines are reported first, by count and the first of them, then an empty listing; only
    // a listing read whole that lacks the name says so.
    if (!listing.Unread.isEmpty())
        return QStringLiteral("%1 line(s) not understood, such as \"%2\"")
            .arg(listing.Unread.size())
            .arg(listing.Unread.first());
    if (listing.Entries.empty())
        return QStringLiteral("nothing listed");
    return fileName + QStringLiteral(" not listed");
}

// A server's reply as one text for the row's tooltip; every line of it.
QString replyLines(const QByteArrayList &lines) {
    // Each line is decoded as UTF-8 and joined by line feeds, so a multi-line reply keeps its
    // shape in the tooltip.
    QStringList text;
    for (const QByteArray &line : lines)
        text << QString::fromUtf8(line);
    return text.join(QLatin1Char('\n'));
}
} // namespace

// Trimmed and lowercased, so the same host typed with other case or spaces keys the same
// answering-command records.
QString FtpServerOf(const TStock &stock) { return stock.FTPURL.trimmed().toLower(); }

QList<int> ReadFtpRetryDelays(const QString &iniFileName) {
    const QString text =
        TIniFile(iniFileName).ReadString(QStringLiteral("Options"), QStringLiteral("FTPRetryDelays"), QString());
    QList<int> delays;
    // A comma-separated list of seconds, fractions allowed: "2, 0.5" gives 2000 and 500 ms, and
    // empty parts are skipped. A part that is no number, negative or over an hour drops the whole
    // list for the default 5, 15 and 45 s. The list's length is the number of retries
    // AttemptFinished allows.
    for (const QString &part : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        bool ok = false;
        const double seconds = part.trimmed().toDouble(&ok);
        if (!ok || seconds < 0 || seconds > 3600)
            return {5000, 15000, 45000};
        delays << int(seconds * 1000);
    }
    // An option that is absent or blank also gives the default; "0" alone gives one retry with no
    // wait.
    return text.trimmed().isEmpty() ? QList<int>{5000, 15000, 45000} : delays;
}

TFtpWorkerSettings TFtpWorkerSettings::Read() {
    TFtpWorkerSettings s;
    const QString ini = ProgramPath(QStringLiteral("KalvoStock.ini"));
    s.Proxy = ReadFtpProxySettings(ini);
    // The proxy password comes from the keyring only for an enabled proxy with the catalogue open.
    // When the keyring fails, the reason is logged and the password stays as the settings left it.
    if (s.Proxy.Enabled && StockDBPro) {
        QString error;
        if (const std::optional<QString> p =
                StockDBPro->ReadKeyring(FtpProxySecretKey(), QStringLiteral("FTP proxy password"), &error))
            s.Proxy.Password = *p;
        else
            AppLog->Add(QStringLiteral("FTP proxy password not available: ") + error);
    }
    s.RetryDelays = ReadFtpRetryDelays(ini);
    s.LogDir = GetLogDir();
    return s;
}

TXFTP::TXFTP(QObject *parent) : TXFTP(TFtpWorkerSettings::Read(), parent) {}

TXFTP::TXFTP(const TFtpWorkerSettings &settings, QObject *parent)
    : QThread(parent), LogFile(std::make_unique<TFtpDialogueLog>()), m_proxy(settings.Proxy),
      m_logDir(settings.LogDir), m_retryDelays(settings.RetryDelays), m_retryTimer(new QTimer(this)), m_self(this) {
    // The single-shot timer drives the retry countdown: each timeout calls RetryTick, which rearms
    // it while time is left.
    m_retryTimer->setSingleShot(true);
    connect(m_retryTimer, &QTimer::timeout, this, &TXFTP::RetryTick);
    StateText = QString(ftptext::StateReadyToUpload);
}

TXFTP::~TXFTP() {
    // A running attempt is told to stop first, so wait() does not sit out a whole transfer; taking
    // m_running afterwards blocks until no run() still holds it.
    if (isRunning())
        Abort();
    wait();
    const std::lock_guard<std::mutex> ended(m_running);
}

void TXFTP::run() {
    // Held for the whole attempt, so JoinRun and the destructor can wait for its end.
    const std::lock_guard<std::mutex> running(m_running);
    // The client is made once and kept for later attempts; its abort flag and progress callback
    // point into this object.
    if (!FTP) {
        FTP = std::make_unique<TFtpClient>();
        FTP->SetDialogueLog(LogFile.get());
        FTP->SetAbortFlag(&m_abort);
        FTP->SetProgress([this](qint64 sent, qint64 acknowledged) { FTPWork(sent, acknowledged); });
    }
    FTP->SetLogin(m_login); // the password may have been typed since the last attempt
    Execute();
}

void TXFTP::JoinRun() {
    wait();
    const std::lock_guard<std::mutex> ended(m_running);
}

void TXFTP::SetFreeOnTerminate(bool on) {
    // UniqueConnection keeps a second call with true from connecting deleteLater twice.
    if (on)
        connect(this, &TXFTP::Ended, this, &QObject::deleteLater, Qt::UniqueConnection);
    else
        disconnect(this, &TXFTP::Ended, this, &QObject::deleteLater);
}

void TXFTP::Abort() {
    // The atomic flag is read by the client, by Upload's checks between steps and by callOnUi's
    // wait.
    m_abort.store(true);
    requestInterruption();
}

void TXFTP::AssignItem(TUploadRowHost &host, TRowKey row) {
    TStock stock;
    // Without an open catalogue the stock stays default-built, so AssignStock reports its blank
    // fields.
    if (StockDBPro)
        StockDBPro->GetStock(host.RowTag(row), stock);
    AssignItem(host, row, stock);
}

void TXFTP::AssignItem(TUploadRowHost &host, TRowKey row, const TStock &stock) {
    m_host = &host;
    m_rowContext = host.RowContext();
    m_row = row;
    // Must run before the check below, which reads the status AssignStock sets for blank fields.
    AssignStock(stock);
    const std::shared_ptr<const TImageData> data = host.RowData(row);
    // Without image data nothing more changes: the status AssignStock set stays and no log file is
    // named.
    if (!data)
        return;
    // Status priority: a missing image shows Not found even over a blank field. A found image
    // keeps a blank-field status; otherwise it shows Ready, or Proxy not supported when the login
    // plan is not supported.
    const bool blankField = StatusText == ftptext::UsernameBlank || StatusText == ftptext::PasswordBlank ||
                            StatusText == ftptext::HostBlank;
    SetImageData(*data);
    if (m_imageFound && !blankField)
        SetStatus(m_login.Supported ? QString(ftptext::Ready) : QString(ftptext::ProxyNotSupported));
    else if (!m_imageFound)
        SetStatus(QString(ftptext::NotFound));

    // One dialogue log per image and agency, holding only the latest attempt.
    const QString logName = QDir(m_logDir).filePath(QLatin1Char('(') + QString::number(Stock.STOCK_ID) +
                                                   QStringLiteral(") ") + Image->FileName +
                                                   QStringLiteral(" (Contains password!!!).log"));
    // Removed at binding, so a dialogue from an earlier binding of the same image and agency is
    // gone before the next attempt writes.
    QFile::remove(logName);
    LogFile->SetFileName(logName);
}

void TXFTP::AssignStock(const TStock &stock) {
    Stock = stock;
    // A password the keyring would not give is asked for when the upload starts; it is not blank.
    m_passwordMissing = Stock.PASSWRD.isEmpty() && !Stock.PasswordsUnread.isEmpty();
    // The three checks are independent and each logs its own text, but the status ends as the last
    // one set: a blank username and host shows Host is blank!. Log writes nothing until an image
    // is bound.
    if (Stock.LOGIN.trimmed().isEmpty()) {
        SetStatus(QString(ftptext::UsernameBlank));
        Log(QString(ftptext::UsernameBlank));
    }
    if (Stock.PASSWRD.trimmed().isEmpty() && !m_passwordMissing) {
        SetStatus(QString(ftptext::PasswordBlank));
        Log(QString(ftptext::PasswordBlank));
    }
    if (Stock.FTPURL.trimmed().isEmpty()) {
        SetStatus(QString(ftptext::HostBlank));
        Log(QString(ftptext::HostBlank));
    }
    // The login plan and the log's secrets are built from the same password, so the dialogue log
    // masks whatever password is sent.
    m_login = PlanFtpLogin(Stock.FTPURL, FtpPortOr21(Stock.FTPPORT), Stock.LOGIN, Stock.PASSWRD, m_proxy);
    LogFile->SetSecrets({Stock.PASSWRD, m_proxy.Password});
    m_server = FtpServerOf(Stock);
    // A digest, so the caller keeps no copy of the password.
    QCryptographicHash digest(QCryptographicHash::Sha256);
    // Each field is followed by a NUL byte, so "ab" then "c" and "a" then "bc" hash differently;
    // the port goes in as FtpPortOr21 gives it.
    for (const QString &field : {Stock.FTPURL, QString::number(FtpPortOr21(Stock.FTPPORT)), Stock.LOGIN,
                                 Stock.PASSWRD, Stock.INITIALFOLDER}) {
        digest.addData(field.toUtf8());
        digest.addData(QByteArrayView("\0", 1));
    }
    m_fingerprint = digest.result();
}

void TXFTP::SetPassword(const QString &password) {
    // Rebuilds the plan that run() hands the client at the next attempt, and the secrets the
    // dialogue log hides.
    Stock.PASSWRD = password;
    m_passwordMissing = false;
    m_login = PlanFtpLogin(Stock.FTPURL, FtpPortOr21(Stock.FTPPORT), Stock.LOGIN, Stock.PASSWRD, m_proxy);
    LogFile->SetSecrets({Stock.PASSWRD, m_proxy.Password});
}

void TXFTP::ReadRemoteOwner(TStockDBPro &db) {
    // The commands this server is already known to answer for files, so RemoteFile can trust their
    // no-such-file replies at once.
    m_answering = db.FtpAnswers(Stock.STOCK_ID, m_server);
    if (!Image)
        return;
    // A recorded partial upload at this name decides ownership ahead of the record of a finished
    // one.
    const TStockDBPro::TPartialUpload partial = db.PartialUploadAt(Stock.STOCK_ID, Stock.INITIALFOLDER, Image->FileName);
    if (partial.MD5.isEmpty()) {
        // With no partial record, the name is this image's only if the catalogue's owner MD5
        // equals this image's.
        m_remoteIsThisImage = db.UploadedFileOwner(Stock.STOCK_ID, Stock.INITIALFOLDER, Image->FileName) == Image->MD5;
        m_remotePartialOf.clear();
        return;
    }
    m_remoteIsThisImage = partial.MD5 == Image->MD5;
    // Names whose partial file it is, for the log and the name-taken tooltip: this image's path,
    // the other image's path, or a fixed text when that image is gone.
    m_remotePartialOf = m_remoteIsThisImage         ? Image->FullName
                        : !partial.FullName.isEmpty() ? partial.FullName
                                                      : QStringLiteral("an image no longer in the catalogue");
}

void TXFTP::SetImageData(const TImageData &image) {
    // A missing file leaves FileSize at 0; Upload rereads the size when it opens the file.
    Image = image;
    FileSize = 0;
    const QFileInfo info(Image->FullName);
    m_imageFound = info.exists();
    if (m_imageFound)
        FileSize = info.size();
}

// ---- Attempts, on the user-interface thread ----

bool TXFTP::CanStart() const {
    // An attempt may start only with an image bound, the row not ended, no attempt or thread
    // running and no retry countdown active.
    return Image && !m_ended && !m_attemptRunning && !isRunning() && !m_retryTimer->isActive();
}

bool TXFTP::RetryPending() const { return !m_ended && m_retryTimer->isActive(); }

bool TXFTP::StartAttempt() {
    if (!CanStart())
        return false;
    JoinRun(); // the previous attempt's writes happen before this one's
    // From here until AttemptFinished, CanStart stays false.
    m_attemptRunning = true;
    start();
    return true;
}

void TXFTP::StopRetry() {
    if (!RetryPending())
        return;
    // Only a running countdown is stopped; m_retries is kept, so a later transient failure takes
    // the next delay in the list.
    m_retryTimer->stop();
    setRowText(TUploadRows::ColStatus, QString(ftptext::Ready));
}

void TXFTP::AttemptFinished(const TAttempt &attempt) {
    // Runs on the user-interface thread, posted by Execute after all of the attempt's row updates;
    // JoinRun makes sure the thread has fully ended before anything restarts it.
    JoinRun();
    m_attemptRunning = false;
    // Retries go down the delay list: with 5, 15 and 45 s, the first three transient failures wait
    // 5, 15 and 45 s and the fourth is final. An abort turns any retry into a final Aborted.
    if (attempt.Retry && !m_abort.load() && m_retries < m_retryDelays.size()) {
        const int delay = m_retryDelays.at(m_retries++);
        m_retryCause = attempt.Cause;
        m_retryAt = QDeadlineTimer(delay);
        AppLog->Add(LogPrefix() + attempt.Cause + QStringLiteral(": ") + attempt.Detail);
        // Dividing by 1000.0 keeps fractions, so a 500 ms delay logs as 0.5 s.
        AppLog->Add(LogPrefix() + QStringLiteral("Trying again in %1 s").arg(QString::number(delay / 1000.0)));
        setRowText(TUploadRows::ColDetail, attempt.Detail);
        // Called directly so the countdown shows at once and the timer is armed.
        RetryTick();
        // ServerBusy is emitted on every busy retry and again when busy is the final cause.
        if (attempt.Cause == ftptext::ServerBusy)
            emit ServerBusy(Stock.STOCK_ID);
        return;
    }
    if (attempt.Retry) {
        // No try left (or the upload was stopped): the cause is the row's final word.
        const QString status = m_abort.load() ? QString(ftptext::Aborted) : attempt.Cause;
        AppLog->Add(LogPrefix() + attempt.Cause + QStringLiteral(": ") + attempt.Detail);
        setRowText(TUploadRows::ColStatus, status);
        setRowText(TUploadRows::ColState, QString(ftptext::StateUploadFailed));
        setRowText(TUploadRows::ColDetail, attempt.Detail);
    }
    // An attempt without retry has already written its final row texts from the worker thread;
    // from here CanStart stays false for good.
    m_ended = true;
    if (attempt.Retry && attempt.Cause == ftptext::ServerBusy)
        emit ServerBusy(Stock.STOCK_ID);
    emit Ended(m_row, ListIndex);
}

void TXFTP::RetryTick() {
    const qint64 left = m_retryAt.remainingTime();
    // Once the deadline has passed the timer is not rearmed, so RetryPending turns false and
    // CanStart lets the queue start the next attempt.
    if (left <= 0) {
        // Back in the queue.
        setRowText(TUploadRows::ColStatus, QString(ftptext::Ready));
        return;
    }
    setRowText(TUploadRows::ColStatus, RetryText(m_retryCause, left));
    // Next when the shown number of seconds changes.
    const qint64 step = left % 1000 == 0 ? 1000 : left % 1000;
    m_retryTimer->start(int(std::min(step, left)));
}

// ---- Reaching the user-interface thread ----

void TXFTP::postToUi(std::function<void()> call) {
    // Without an application the call is dropped. On the user-interface thread it runs at once;
    // otherwise it is queued to the application object and runs in order with the other posted
    // calls.
    QCoreApplication *app = QCoreApplication::instance();
    if (!app)
        return;
    if (QThread::currentThread() == app->thread())
        call();
    else
        QMetaObject::invokeMethod(app, std::move(call), Qt::QueuedConnection);
}

void TXFTP::setRowText(int column, const QString &text) {
    if (!m_host)
        return;
    // Host, row and context are captured now, and the context is tested when the call runs, so an
    // update that arrives after the host is gone is dropped.
    postToUi([context = m_rowContext, host = m_host, row = m_row, column, text] {
        if (context)
            host->SetRowText(row, column, text);
    });
}

QString TXFTP::LogPrefix() const {
    // Both names pass through printable, so the prefix stays on one log line.
    return QStringLiteral("[FTP thread ") + printable(Image ? Image->FileName : QString()) + QStringLiteral(" to ") +
           printable(Stock.STOCKNAME) + QStringLiteral("]: ");
}

void TXFTP::Log(const QString &text) {
    // Nothing is logged before an image is bound.
    if (!Image)
        return;
    // A reply of several lines gives a log line for each, so no line of the log starts unprefixed.
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        QString shown = line;
        // A trailing CR is cut, so a CRLF reply leaves no '?' at the end of each line; LogText
        // keeps the last line sent.
        if (shown.endsWith(QLatin1Char('\r')))
            shown.chop(1);
        LogText = LogPrefix() + printable(shown);
        postToUi([line = LogText] { AppLog->Add(line); });
    }
}

void TXFTP::SetStatus(const QString &text) {
    // StatusText keeps the worker's own copy, which AssignItem reads for its blank-field check.
    StatusText = text;
    setRowText(TUploadRows::ColStatus, text);
}

void TXFTP::SetStateText(const QString &text) {
    StateText = text;
    setRowText(TUploadRows::ColState, text);
}

void TXFTP::SetDetail(const QString &text) { setRowText(TUploadRows::ColDetail, text); }

// ---- The upload, on the worker thread ----

void TXFTP::Execute() {
    TAttempt attempt;
    try {
        // An exception from Upload ends the attempt with no retry and Error... See the log. Either
        // way the client is disconnected and the log closed before the result is posted.
        attempt = Upload();
    } catch (const std::exception &e) {
        Log(QStringLiteral("Error: ") + exceptionMessage(e) + QStringLiteral(" (") + exceptionClassName(e) +
            QLatin1Char(')'));
        Fail(QString(ftptext::ErrorSeeLog), exceptionMessage(e));
    } catch (...) {
        Fail(QString(ftptext::ErrorSeeLog));
    }
    FTP->Disconnect();
    LogFile->Close();
    // Posted last, so on the user-interface thread it comes after every row update this attempt
    // posted; self is tested so a deleted worker is not called.
    postToUi([self = m_self, attempt] {
        if (self)
            self->AttemptFinished(attempt);
    });
}

void TXFTP::Fail(const QString &status, const QString &detail) {
    SetStatus(status);
    SetStateText(QString(ftptext::StateUploadFailed));
    // An empty detail leaves the tooltip as it is.
    if (!detail.isEmpty())
        SetDetail(detail);
}

void TXFTP::AbortTransfer(bool transferStarted) {
    // The remote file is deleted only once the transfer had begun, since before that any file
    // under the name was left untouched; a deleted file is also dropped from the catalogue.
    if (transferStarted && Image && FTP->Delete(Image->FileName, false)) {
        Log(QStringLiteral("Deleted"));
        ForgetRemote();
    }
    Log(QStringLiteral("Aborted"));
    Fail(QString(ftptext::Aborted));
}

TXFTP::TAttempt TXFTP::Trouble(const TFtpResult &r, const QString &step, const QString &finalStatus) {
    // A transient result changes no row text here: AttemptFinished shows the countdown or the
    // final cause. Otherwise the failure is final, and only a missing folder marks it lasting.
    if (transient(r))
        return {true, transientCause(r), r.Detail()};
    Log(step + QStringLiteral(": ") + r.Detail());
    Fail(finalStatus, r.Detail());
    m_lastingFailure = finalStatus == ftptext::FolderMissing;
    return {};
}

TXFTP::TAttempt TXFTP::Upload() {
    if (!Image)
        return {};
    const QString name = Image->FileName;
    // Rechecked at attempt time, since the file may have gone since binding.
    if (!QFileInfo::exists(Image->FullName)) {
        SetStatus(QString(ftptext::NotFound));
        return {};
    }
    if (!m_login.Supported) {
        Log(QStringLiteral("Proxy type not supported: ") + QString::number(m_proxy.ProxyType));
        SetStatus(QString(ftptext::ProxyNotSupported));
        return {};
    }
    // A CR or LF would end the command early and start another one of the name's choosing.
    if (TFtpClient::HasControlCharacter(name) || TFtpClient::HasControlCharacter(Stock.INITIALFOLDER)) {
        Log(TFtpClient::HasControlCharacter(name) ? QStringLiteral("File name holds a control character")
                                                  : QStringLiteral("Initial folder holds a control character"));
        Fail(QString(ftptext::ErrorSeeLog));
        return {};
    }

    // The connection log is optional: failing to open it is logged and the upload goes on.
    QDir().mkpath(QFileInfo(LogFile->FileName()).absolutePath());
    QString logError;
    if (!LogFile->FileName().isEmpty() && !LogFile->Open(&logError))
        Log(QStringLiteral("Can't create connection log: ") + logError);
    // Per-attempt state, reset because the same object runs every retry.
    m_lastPercent.clear();
    m_transferConfirmed = false;
    m_lastingFailure = false;
    SetStatus(QString(ftptext::Connecting));
    SetDetail(QString());

    Log(Stock.FTPURL);
    Log(Stock.LOGIN);
    bool connected = false;
    // A denied login is told apart from a failed connection, and only the latter may be retried.
    const TFtpResult login = FTP->Connect(&connected);
    if (login.Aborted) {
        AbortTransfer(false);
        return {};
    }
    if (!login && !login.LoginDenied) {
        if (transient(login))
            return {true, transientCause(login), login.Detail()};
        Log(QStringLiteral("Connection failed: ") + login.Detail());
        Fail(QString(ftptext::ConnectionFailed), login.Detail());
        return {};
    }
    Log(QStringLiteral("Connected"));
    if (!login) {
        Log(QStringLiteral("Login failed: ") + login.Detail());
        Fail(QString(ftptext::LoginFailed), login.Detail());
        // Marked lasting, as a missing folder is: the same credentials get the same refusal.
        m_lastingFailure = true;
        return {};
    }
    Log(QStringLiteral("Login done"));
    // Checksum commands are chosen from FEAT before the store, because the digests are fed while
    // the file is sent.
    ChooseChecksums();

    SetStatus(QString(ftptext::PrepareUploading));
    if (!Stock.INITIALFOLDER.isEmpty()) {
        // A missing folder is a final Folder missing; a busy or broken connection is retried
        // through Trouble.
        const TFtpResult cwd = FTP->ChangeDir(Stock.INITIALFOLDER);
        if (cwd.Aborted) {
            AbortTransfer(false);
            return {};
        }
        if (!cwd)
            return Trouble(cwd, QStringLiteral("Can't change to initial folder ") + Stock.INITIALFOLDER,
                           QString(ftptext::FolderMissing));
        Log(QStringLiteral("Initial folder: ") + Stock.INITIALFOLDER);
    }
    SetStatus(QString(ftptext::Starting));

    TFtpResult listing;
    // Gives Present, Absent or Unknown. For Unknown, listing holds either the aborting or
    // transient result or a made-up 550 refusal carrying every answer.
    const Remote before = RemoteFile(name, &listing);
    if (before == Remote::Unknown) {
        if (listing.Aborted) {
            AbortTransfer(false);
            return {};
        }
        if (transient(listing))
            return {true, transientCause(listing), listing.Detail()};
        // What cannot be seen may be another image's: it is left alone unless the user chose.
        const QString unknown = CannotCheckText(name, Stock.STOCKNAME);
        if (!m_sendIfUnknown) {
            Log(unknown + QStringLiteral(", so nothing was sent. The server answered:\n") + listing.Detail());
            Fail(unknown, listing.Detail());
            return {};
        }
        Log(QStringLiteral("Sent as the user chose, replacing any file of that name there: ") + unknown +
            QStringLiteral(". The server answered:\n") + listing.Detail());
    }
    // Only what this upload put there may be removed after a failure.
    bool ours = before != Remote::Present;
    // A file of this image is deleted before sending; another image's is never touched and ends
    // the attempt with the name-taken status. If the delete fails, only the status says so and the
    // store goes on, with ours still false, so a later failure leaves that file alone.
    if (before == Remote::Present) {
        const QString partial = m_remotePartialOf.isEmpty()
                                    ? QString()
                                    : QStringLiteral("the partial file an unfinished upload of %1 left")
                                          .arg(m_remotePartialOf);
        if (!m_remoteIsThisImage) {
            const QString taken = NameTakenText(name, Stock.STOCKNAME);
            const QString whose = partial.isEmpty() ? QString() : QStringLiteral(" (") + partial + QLatin1Char(')');
            Log(taken + whose + QStringLiteral(": it was left as it is"));
            Fail(taken, taken + whose + QStringLiteral(". Rename the file, or delete the other one at the agency."));
            return {};
        }
        if (!partial.isEmpty())
            Log(QStringLiteral("Replacing ") + partial + QStringLiteral(" (this image)"));
        SetStatus(QString(ftptext::DeletePrevious));
        if (FTP->Delete(name)) {
            Log(QStringLiteral("Delete existing ") + name + QStringLiteral(" file"));
            ours = true;
        } else {
            Log(QStringLiteral("Can't delete ") + name + QStringLiteral(" file"));
            SetStatus(QString(ftptext::CantDeleteExisting));
        }
    }
    // An abort noticed here has sent nothing, so nothing is deleted.
    if (m_abort.load()) {
        AbortTransfer(false);
        return {};
    }

    QFile file(Image->FullName);
    const bool opened = file.open(QIODevice::ReadOnly);
    if (opened)
        FileSize = file.size(); // the file may have changed since binding
    else
        Log(QStringLiteral("Cab't open file ") + Image->FullName);

    // From the first byte on, the catalogue knows whose the file there is, so a partial file a
    // crash leaves is this image's to replace and no other's.
    QString recordError;
    // Recording runs on the user-interface thread and is waited for; a file that would not open
    // skips it and fails below as unreadable.
    if (opened && !RecordPartial(&recordError)) {
        if (m_abort.load()) {
            AbortTransfer(false);
            return {};
        }
        Log(QStringLiteral("Not sent: the catalogue could not record the upload: ") + recordError);
        Fail(QString(ftptext::ErrorSeeLog), recordError);
        return {};
    }

    Log(QStringLiteral("Start uploading"));
    SetStatus(QString(ftptext::Start));
    TFtpResult stored;
    if (opened) {
        // Shows 0 % before the first byte. Through an HTTP proxy, acknowledged is -1, which makes
        // FTPWork show the bytes sent instead.
        FTPWork(0, m_login.HttpProxyHost.isEmpty() ? 0 : -1);
        // Every chunk read for sending feeds every checksum, so the digests cover exactly the
        // bytes sent.
        stored = FTP->Store(name, file, FileSize, [this](const char *data, qint64 n) {
            for (const auto &checksum : m_checksums)
                checksum->Add(data, n);
        });
    } else {
        stored.Message = file.errorString();
        stored.LocalReadFailed = true;
    }
    if (stored.Aborted) {
        AbortTransfer(true);
        return {};
    }
    if (!stored) {
        Log(QStringLiteral("Error uploading ") + name);
        Log(QStringLiteral("Error class: ") + transferErrorClass(stored, !opened || stored.LocalReadFailed));
        Log(QStringLiteral("Error message: ") + stored.Message);
        if (stored.Reply >= 400)
            Log(QStringLiteral("Server reply: ") + stored.ReplyText);
        // A file this upload could not clear first is this image's too: its record stays. Where the
        // server would not say what was there, what is there now is this upload's once the server
        // opened the file for it; before that, nothing of it is.
        const bool replaced = before == Remote::Unknown && stored.TransferStarted;
        // Where the partial file is removed, the catalogue forgets the name. Where it stays and
        // the server never opened the file for this upload, only the partial record is dropped;
        // otherwise the catalogue keeps it as this image's.
        if (opened && (ours || replaced) && RemovePartial(name))
            ForgetRemote();
        else if (opened && before == Remote::Unknown && !stored.TransferStarted)
            ForgetRemote(true);
        // Broken before the server took any data: as good as not tried.
        if (transient(stored) && !stored.TransferStarted)
            return {true, transientCause(stored), stored.Detail()};
        // Status priority: a local read failure, then a disk-full reply, then a connection that
        // broke after data went, else a plain refusal; none of these is retried.
        QString status = QString(ftptext::UploadRefused);
        if (stored.LocalReadFailed || !opened)
            status = QString(ftptext::FileUnreadable);
        else if (stored.Reply == 451 || stored.Reply == 452 || stored.Reply == 552)
            status = DiskFullText(Stock.STOCKNAME);
        else if (transient(stored))
            status = transientCause(stored);
        Fail(status, stored.Detail());
        return {};
    }
    // The server confirmed the whole file.
    m_transferConfirmed = true;
    FTPWork(FileSize, FileSize);

    Log(QStringLiteral("Uploaded"));
    // Rewound so VerifyRemote can digest the file again if its size changed during the send.
    file.seek(0);
    Log(QStringLiteral("Verifying..."));
    SetStatus(QString(ftptext::Verifying));
    const TCheck check = VerifyRemote(file);
    bool verified = false;
    switch (check.Outcome) {
    case Check::Matched:
        Log(QStringLiteral("Verified"));
        SetStatus(QString(ftptext::Verified));
        verified = true;
        break;
    case Check::Differs:
        Log(QStringLiteral("Verification failed: the uploaded file differs (") + check.Detail + QLatin1Char(')'));
        // What the agency holds is not the photo: it goes.
        if (FTP->Delete(name, false)) {
            Log(QStringLiteral("Deleted the uploaded file ") + name);
            ForgetRemote();
        }
        Fail(QString(ftptext::NotVerified), QStringLiteral("The file on the server differs from the local file (") +
                                                check.Detail + QLatin1Char(')'));
        return {};
    case Check::NotVerified:
        Log(QStringLiteral("Not verified: ") + check.Detail);
        break;
    }
    file.close();
    // An abort during verification deletes the whole uploaded file, as after a started transfer.
    if (m_abort.load()) {
        AbortTransfer(true);
        return {};
    }
    // A server that offers no checksum cannot be asked; one that offered and did not answer
    // leaves the upload unverified, and the row says so. Either way the tooltip says why.
    SetPendingState(!verified && !m_checksums.empty(), verified ? QString() : check.Detail);
    return {};
}

TXFTP::Remote TXFTP::RemoteFile(const QString &fileName, TFtpResult *failure) {
    // Aborted or transient results are handed to the caller as they are, so it can abort or retry.
    const auto broken = [failure](const TFtpResult &r) {
        if (failure)
            *failure = r;
        return Remote::Unknown;
    };
    QStringList answers;     // what each question got, for the log and the row's tooltip
    QStringList unconfirmed; // commands whose "no such file" waits for proof that they answer
    for (const TPresenceCommand &command : PresenceCommands) {
        const QString asked(command.Name);
        QByteArrayList replies;
        const TFtpResult r = FTP->AskAboutFile(asked, fileName, &replies);
        if (r.Aborted || transient(r))
            return broken(r);
        const int code = TFtpClient::ReplyCode(replies);
        // Without reply lines, the result's own detail stands in for the log.
        const QString reply = replies.isEmpty() ? r.Detail() : replyLines(replies);
        if (r && code == command.Present) {
            NoteAnswer(asked);
            Log(asked + QStringLiteral(" says ") + fileName + QStringLiteral(" is there: ") + reply);
            return Remote::Present;
        }
        // Only a 550 or 450 worded as no such file counts; any other refusal just goes into
        // answers.
        if (r && (code == 550 || code == 450) && saysNoSuchFile(reply)) {
            if (m_answering.contains(asked))
                return Remote::Absent;
            unconfirmed << asked;
        }
        answers << asked + QStringLiteral(": ") + reply;
    }

    // The name told nothing for sure: the folder's listing.
    QByteArray text;
    // LIST is asked only after every command left the question open.
    const TFtpResult listed = FTP->List(&text);
    if (listed.Aborted || transient(listed))
        return broken(listed);
    if (!listed) {
        answers << QStringLiteral("LIST: ") + listed.Detail();
    } else {
        const TFtpListing listing = TFtpClient::ParseListing(text);
        if (listing.Shows(fileName)) {
            Log(QStringLiteral("The listing shows ") + fileName);
            return Remote::Present;
        }
        // A "no such file" counts from a command that answers for a file the listing shows.
        const auto shown = std::find_if(listing.Entries.cbegin(), listing.Entries.cend(),
                                        [](const TFtpListing::Entry &e) { return e.RegularFile; });
        // For example, SIZE says 550 No such file but is not yet known to answer, so it waits
        // here. The listing shows a.jpg but not the name, and SIZE a.jpg gets 213, so SIZE is
        // recorded as answering and the name is Absent.
        for (const QString &asked : std::as_const(unconfirmed)) {
            if (shown == listing.Entries.cend())
                break;
            QByteArrayList replies;
            const TFtpResult r = FTP->AskAboutFile(asked, shown->Name, &replies);
            if (r.Aborted || transient(r))
                return broken(r);
            if (r && TFtpClient::ReplyCode(replies) == presentReply(asked)) {
                NoteAnswer(asked);
                Log(QStringLiteral("%1 answers for %2, which is there, and says %3 is not there")
                        .arg(asked, shown->Name, fileName));
                return Remote::Absent;
            }
        }
        // Where the server answers none of them, a listing read whole tells.
        if (unconfirmed.isEmpty() && listing.Unread.isEmpty() && !listing.Entries.empty()) {
            Log(QStringLiteral("The listing does not show %1, and every line of it was read").arg(fileName));
            return Remote::Absent;
        }
        answers << QStringLiteral("LIST: ") + listingSays(listing, fileName);
    }
    // A made-up 550 that is neither aborted nor transient and carries every answer, so the caller
    // fails, or goes on as the user chose, with the whole story in the tooltip.
    if (failure) {
        *failure = TFtpResult();
        failure->Ok = false;
        failure->Reply = 550;
        failure->ReplyText = answers.join(QLatin1Char('\n'));
    }
    return Remote::Unknown;
}

void TXFTP::NoteAnswer(const QString &command) {
    // Kept in memory at once, so one attempt records each command once; the catalogue write is
    // posted to the user-interface thread, and its failure is only logged.
    if (m_answering.contains(command))
        return;
    m_answering << command;
    postToUi([stockId = Stock.STOCK_ID, server = m_server, command, prefix = LogPrefix()] {
        try {
            if (StockDBPro)
                StockDBPro->RecordFtpAnswer(stockId, server, command);
        } catch (const std::exception &e) {
            AppLog->Add(prefix + exceptionMessage(e));
        }
    });
}

bool TXFTP::RemovePartial(const QString &name) {
    // where is used only in the log message.
    const QString where = Stock.INITIALFOLDER.isEmpty() ? name : Stock.INITIALFOLDER + QLatin1Char('/') + name;
    // The first try may find the connection gone; the second goes over a new one.
    TFtpResult failed;
    // Two tries at most: a transient or aborted check, or a transient delete failure, leads to the
    // second; a delete refused for any other reason ends at once.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (attempt > 0) {
            FTP->Disconnect();
            // A new connection starts in the login folder.
            if (!Stock.INITIALFOLDER.isEmpty()) {
                const TFtpResult cwd = FTP->ChangeDir(Stock.INITIALFOLDER);
                if (!cwd) {
                    failed = cwd;
                    continue;
                }
            }
        }
        TFtpResult listed;
        const Remote remote = RemoteFile(name, &listed);
        // Absent means there is nothing to remove, which counts as success.
        if (remote == Remote::Absent)
            return true;
        if (remote == Remote::Unknown && (transient(listed) || listed.Aborted)) {
            failed = listed;
            continue;
        }
        // There, or a server that will not say: what stands under the name is this upload's.
        const TFtpResult deleted = FTP->Delete(name, false);
        if (deleted) {
            Log(QStringLiteral("Deleted the partial file ") + name);
            return true;
        }
        // With Unknown, a delete that says there is no such file is taken as nothing left.
        if (remote == Remote::Unknown && deleted.Reply >= 450 && deleted.Reply < 600 &&
            saysNoSuchFile(deleted.ReplyText))
            return true;
        failed = deleted;
        if (!transient(deleted))
            break;
    }
    Log(QStringLiteral("The partial file ") + where + QStringLiteral(" remains on ") + Stock.STOCKNAME +
        QStringLiteral(": ") + failed.Detail());
    Log(QStringLiteral("The catalogue keeps it as this image's: the next upload of the image replaces it"));
    // false leaves the catalogue's partial record in place.
    return false;
}

bool TXFTP::callOnUi(std::function<bool()> call) {
    // Shared by both threads through a shared_ptr, so it stays valid whichever side finishes
    // first.
    struct TCall {
        std::mutex m;
        std::condition_variable cv;
        bool done = false, cancelled = false, result = false;
    };
    // No application means nothing can run the call, so the result is false.
    if (!QCoreApplication::instance())
        return false;
    auto state = std::make_shared<TCall>();
    postToUi([state, call = std::move(call)] {
        // Held while the call runs: a worker that gives up does so before or after it, never during.
        const std::lock_guard<std::mutex> lock(state->m);
        if (state->cancelled)
            return;
        try {
            state->result = call();
        } catch (...) {
            // An exception from the call counts as false.
            state->result = false;
        }
        state->done = true;
        state->cv.notify_all();
    });
    // On the user-interface thread, postToUi has already run the call inline before this lock is
    // taken, so the loop ends at once.
    std::unique_lock<std::mutex> lock(state->m);
    // The user-interface thread may itself be waiting for this worker to stop.
    while (!state->done) {
        if (m_abort.load()) {
            state->cancelled = true;
            return false;
        }
        // Waits in 50 ms slices, so an abort is noticed within about 50 ms; cancelling under the
        // lock means the call either already ran or never will.
        state->cv.wait_for(lock, std::chrono::milliseconds(50));
    }
    return state->result;
}

bool TXFTP::RecordPartial(QString *error) {
    // The record holds the agency, folder, name, this image's MD5 and the current time.
    const TStockDBPro::TPartialUpload upload{Stock.STOCK_ID, Stock.INITIALFOLDER, Image->FileName, Image->MD5,
                                             QDateTime::currentDateTime(), QString()};
    // why starts as the reason used when there is no catalogue and is replaced by the exception
    // message if recording throws.
    auto why = std::make_shared<QString>(QStringLiteral("the catalogue is not open"));
    const bool recorded = callOnUi([upload, why] {
        if (!StockDBPro)
            return false;
        try {
            StockDBPro->RecordPartialUpload(upload);
            return true;
        } catch (const std::exception &e) {
            *why = exceptionMessage(e);
            return false;
        }
    });
    if (!recorded && error)
        *error = *why;
    return recorded;
}

void TXFTP::ForgetRemote(bool partialOnly) {
    // Values are captured now, so a later rebinding does not change which record goes; partialOnly
    // drops only the partial-upload record, otherwise the remote-file record is forgotten.
    postToUi([stockId = Stock.STOCK_ID, folder = Stock.INITIALFOLDER, name = Image->FileName, prefix = LogPrefix(),
              partialOnly] {
        try {
            if (!StockDBPro)
                return;
            if (partialOnly)
                StockDBPro->ForgetPartialUpload(stockId, folder, name);
            else
                StockDBPro->ForgetRemoteFile(stockId, folder, name);
        } catch (const std::exception &e) {
            AppLog->Add(prefix + exceptionMessage(e));
        }
    });
}

void TXFTP::ChooseChecksums() {
    // Cleared each attempt; without a FEAT answer none are chosen, and VerifyRemote reports that
    // no checksum command is offered.
    m_checksums.clear();
    QStringList features;
    if (!FTP->Features(&features))
        return;
    // Tried in this order, and m_checksums keeps it, so VerifyRemote asks XSHA1 first. A feature
    // matches by its first word, exactly and case-sensitively, and each candidate is taken at most
    // once.
    for (const char *candidate : {"XSHA1", "XMD5", "XCRC"})
        for (const QString &feature : features)
            if (feature.section(QLatin1Char(' '), 0, 0) == QLatin1String(candidate)) {
                m_checksums.push_back(std::make_unique<TFtpChecksum>(QLatin1String(candidate)));
                break;
            }
}

TXFTP::TCheck TXFTP::VerifyRemote(QFile &file) {
    const QString name = Image->FileName;
    // What the server holds under the name, by its size first: a short file is no photo.
    qint64 remoteSize = -1;
    QByteArrayList sized;
    // The size is the last word of the last reply line, so 213 1048576 gives 1048576; any other
    // reply leaves it unknown.
    if (FTP->AskAboutFile(QStringLiteral("SIZE"), name, &sized) && TFtpClient::ReplyCode(sized) == 213) {
        NoteAnswer(QStringLiteral("SIZE"));
        bool ok = false;
        remoteSize = QString::fromUtf8(sized.last()).trimmed().section(QLatin1Char(' '), -1).toLongLong(&ok);
        if (!ok)
            remoteSize = -1;
    }
    // A size mismatch alone is enough for Differs, without any checksum.
    if (remoteSize >= 0 && remoteSize != FileSize)
        return {Check::Differs, QStringLiteral("SIZE %1, here %2 bytes").arg(remoteSize).arg(FileSize)};
    const QString sizes = remoteSize >= 0 ? QStringLiteral("; only the sizes could be compared, and they match")
                                          : QStringLiteral("; the server did not give the file's size either");
    if (m_checksums.empty())
        return {Check::NotVerified, QStringLiteral("the server offers no checksum command (XSHA1, XMD5, XCRC)") + sizes};
    // Digests whose byte count is not FileSize are rebuilt from the file in 1 MiB reads, with
    // fresh checksums of the same commands.
    if (m_checksums.front()->Count() != FileSize) {
        // The file changed size while it was sent: digest what it holds now.
        for (auto &checksum : m_checksums)
            checksum = std::make_unique<TFtpChecksum>(checksum->Command());
        file.seek(0);
        QByteArray chunk;
        while (!(chunk = file.read(1 << 20)).isEmpty())
            for (const auto &checksum : m_checksums)
                checksum->Add(chunk.constData(), chunk.size());
    }

    // Each offered command in turn: a server may announce one it will not answer.
    QStringList refused;
    // The first command that answers with a 2xx reply ending in hex decides Matched or Differs; a
    // refusal moves on to the next, and a lost connection ends the check unverified.
    for (const auto &checksum : m_checksums) {
        const QString command = checksum->Command();
        QByteArrayList replies;
        const TFtpResult r = FTP->FileCommand(command + QLatin1Char(' ') + checksumArgument(name), &replies);
        const QString reply = replies.isEmpty() ? QString() : QString::fromUtf8(replies.last()).trimmed();
        const QString remote = reply.section(QLatin1Char(' '), -1);
        if (!r || !reply.startsWith(QLatin1Char('2')) || !isHex(remote)) {
            Log(command + QStringLiteral(" failed: ") + (reply.isEmpty() ? r.Detail() : reply));
            refused << command;
            if (r.ConnectionLost)
                return {Check::NotVerified,
                        QStringLiteral("the connection was lost while asking %1").arg(command) + sizes};
            continue;
        }
        if (checksum->Matches(remote))
            return {Check::Matched, QString()};
        return {Check::Differs, command + QStringLiteral(" ") + remote + QStringLiteral(", here ") + checksum->Hex()};
    }
    return {Check::NotVerified, QStringLiteral("the server answered none of ") + refused.join(QStringLiteral(", ")) + sizes};
}

void TXFTP::FTPWork(qint64 sent, qint64 acknowledged) {
    // 100 % only once the server has confirmed the file; an empty file shows nothing before.
    if (!m_transferConfirmed && FileSize <= 0)
        return;
    // What the server has taken: the bytes it acknowledged. Where that cannot be known (through
    // a proxy), the bytes sent, and the row says so.
    const bool measured = acknowledged >= 0 || m_transferConfirmed;
    // For example, 995 of 1000 acknowledged is 99.5 %, which rounds half to even to 100 but is
    // shown as 99 % until the server confirms the file; through a proxy, 570 of 1000 sent shows 57
    // % sent.
    const int percent = PercentOf(measured ? std::max<qint64>(acknowledged, 0) : sent, FileSize);
    const int shown = m_transferConfirmed ? 100 : std::min(percent, 99);
    const QString text = measured ? PercentText(shown, 100) : SentPercentText(shown);
    if (text == m_lastPercent)
        return; // one row update per whole percent
    m_lastPercent = text;
    SetStatus(text);
}

void TXFTP::SetPendingState(bool unverified, const QString &why) {
    // The catalogue belongs to the user-interface thread: the whole record step runs there, and
    // the row reads "Success!" only once the catalogue holds the new state.
    const QString success = unverified ? QString(ftptext::SuccessNotVerified) : QString(ftptext::Success);
    // Everything is captured by value, because the queued call runs later on the user-interface
    // thread.
    postToUi([prefix = LogPrefix(), stockId = Stock.STOCK_ID, stockName = Stock.STOCKNAME, md5 = Image->MD5,
              name = Image->FileName, folder = Stock.INITIALFOLDER, context = m_rowContext, host = m_host,
              row = m_row, success, self = m_self,
              detail = why.isEmpty() ? QString() : QStringLiteral("Not verified: ") + why] {
        const auto setRow = [&](int column, const QString &text) {
            if (host && context)
                host->SetRowText(row, column, text);
        };
        AppLog->Add(prefix + QStringLiteral("Set pending state"));
        try {
            if (!StockDBPro)
                throw EDatabaseError(QStringLiteral("Cannot record the upload: the catalogue is not open"));
            // The file there is whole now, and this image's.
            StockDBPro->InTransaction([&] {
                StockDBPro->ForgetPartialUpload(stockId, folder, name);
                StockDBPro->RecordUploadedFile(stockId, folder, name, md5);
            });
            // When there is no catalogue record to mark, the row shows Not recorded, no upload
            // date is set and Recorded is not emitted.
            if (!StockDBPro->UpdateImageState(stockId, md5, StatePending)) {
                const QString why = QStringLiteral("%1 reached %2, but the catalogue holds no record of it to mark "
                                                   "as Pending: its state was not changed")
                                        .arg(name, stockName);
                AppLog->Add(prefix + why);
                setRow(TUploadRows::ColStatus, QString(ftptext::NotRecorded));
                setRow(TUploadRows::ColDetail, why);
                return;
            }
            StockDBPro->SetUploadDateNow(stockId, md5);
        } catch (const std::exception &e) {
            // Any catalogue error turns the row into a failure, even though the file reached the
            // agency.
            AppLog->Add(prefix + exceptionMessage(e) + QStringLiteral(" (") + exceptionClassName(e) +
                        QLatin1Char(')'));
            setRow(TUploadRows::ColStatus, QString(ftptext::ErrorSeeLog));
            setRow(TUploadRows::ColState, QString(ftptext::StateUploadFailed));
            setRow(TUploadRows::ColDetail, exceptionMessage(e));
            return;
        }
        AppLog->Add(prefix + QStringLiteral("State updated"));
        setRow(TUploadRows::ColStatus, success);
        setRow(TUploadRows::ColState, QString(ftptext::StatePending));
        if (!detail.isEmpty())
            setRow(TUploadRows::ColDetail, detail);
        // Recorded is emitted only when every catalogue step succeeded.
        if (self)
            emit self->Recorded(stockId, md5);
    });
    // The worker's own texts take success at once, before the posted step has run.
    StatusText = success;
    StateText = QString(ftptext::StatePending);
}
