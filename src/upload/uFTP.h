#pragma once
// The upload worker: sends one image to one agency's FTP server on a thread of its own, shows
// its progress in its upload row, logs its steps, keeps the raw dialogue in a log file of its
// own, and records state 3 (pending) and the upload date in the catalogue when it succeeds.
//
// Attempts: a busy server (421), a refused connection or a connection that breaks before the
// data flows ends the attempt, not the upload: the row waits out a growing delay (the
// FTPRetryDelays of section Options, 5, 15 and 45 seconds unless set), shows it, and reads
// "Ready!" again for the queue to start it once more. Only when the delays are used up does the
// row fail, with the cause as its status and the server's reply as its detail.
//
// Threads: created, bound and started on the user-interface thread; Execute runs on the
// worker's thread. Everything beyond the worker's own fields (its row, the program log, the
// catalogue, the end notice that frees its FTPThreadList slot) is a queued call to the
// user-interface thread, addressed by the row's stable key, in the order the worker makes them.
// Stopping: Abort() from any thread; the transfer stops at the next progress callback.
// Lifetime: owned by nobody when free-on-terminate is set (it deletes itself after Ended);
// a worker that never started may simply be deleted. Deleting a running worker aborts and
// joins it.
#include "FtpClient.h"
#include "FtpDialogueLog.h"
#include "FtpProxy.h"
#include "StockDB.h"
#include "UploadRows.h"

#include <QDeadlineTimer>
#include <QList>
#include <QPointer>
#include <QThread>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class QFile;
class QTimer;
class TFtpChecksum;

// What every worker reads of the settings file, the keyring and the program folder. A list of
// workers reads it once for all of them.
struct TFtpWorkerSettings {
    TFtpProxySettings Proxy; // with its password from the keyring
    QList<int> RetryDelays;
    QString LogDir;          // where the dialogue logs go
    static TFtpWorkerSettings Read();
};

class TXFTP : public QThread {
    Q_OBJECT
public:
    // A suspended worker with the proxy settings and retry delays read and the state text
    // "Ready to upload".
    explicit TXFTP(QObject *parent = nullptr);
    explicit TXFTP(const TFtpWorkerSettings &settings, QObject *parent = nullptr);
    ~TXFTP() override;

    // Binding, on the user-interface thread, before the start. AssignItem reads the row's tag
    // (the agency) and data (the image) and sets the row's status. host must outlive the
    // binding call; later updates check that the host's RowContext() still lives.
    void AssignItem(TUploadRowHost &host, TRowKey row);
    // The same with the row's agency already read, so a long list reads each agency (and its
    // passwords) once, not once per row.
    void AssignItem(TUploadRowHost &host, TRowKey row, const TStock &stock);
    void AssignStock(const TStock &stock);
    void SetImageData(const TImageData &image);
    void SetIndex(int index) { ListIndex = index; }
    // When set, the worker deletes itself once it has ended and said so.
    void SetFreeOnTerminate(bool on);

    // Before a start, on the user-interface thread.
    // Milliseconds to wait before each further attempt; their number is the number of retries.
    void SetRetryDelays(const QList<int> &ms) { m_retryDelays = ms; }
    // What the catalogue knows of the agency's side: whose a file of the image's name in the
    // agency's folder is (this image's earlier upload, whole or partial, which a new upload
    // replaces, or another image's, which stays: the file an unfinished upload left is that
    // upload's image's, otherwise the one a finished upload left there), and which commands the
    // server was seen to answer about a file that is there. User-interface thread, before a start.
    void ReadRemoteOwner(TStockDBPro &db);
    // The user chose to send although the server will not say whether a file of the name is
    // there (a file there is replaced). Kept by this worker only; before a start.
    void SetSendIfPresenceUnknown(bool send) { m_sendIfUnknown = send; }
    // The agency's folder the file goes to.
    QString RemoteFolder() const { return Stock.INITIALFOLDER; }
    // A digest of what the agency's login was made of when bound (host, port, user, password,
    // folder): equal digests, unchanged data.
    QByteArray AgencyFingerprint() const { return m_fingerprint; }
    // After the end: the upload failed for a reason only a change of the agency's data mends
    // (the login was refused, the folder is missing).
    bool LastingFailure() const { return m_lastingFailure; }
    // The keyring could not give the agency's password; PasswordProblem() says why.
    bool PasswordMissing() const { return m_passwordMissing; }
    QString PasswordProblem() const { return Stock.PasswordsUnread; }
    // A password the user typed for this run.
    void SetPassword(const QString &password);

    // Starts an attempt when one may start (bound, not running, not waiting out a delay, not
    // ended for good); false otherwise.
    bool StartAttempt();
    bool CanStart() const;
    // Waiting out the delay before the next attempt.
    bool RetryPending() const;
    // Started and its end not yet taken on the window's thread (the thread may be over already,
    // with the row's final status shown).
    bool AttemptRunning() const { return m_attemptRunning; }
    // Ends the wait at once: the row reads "Ready!" and waits for a start.
    void StopRetry();

    // Asks the worker to stop; any thread.
    void Abort();
    bool AbortRequested() const { return m_abort.load(); }

    TRowKey RowKey() const { return m_row; }
    int Index() const { return ListIndex; }
    int StockId() const { return Stock.STOCK_ID; }
    // Where the control connection goes, after binding.
    quint16 Port() const { return m_login.Port; }
    bool ProxySupported() const { return m_login.Supported; }
    QString LogFileName() const { return LogFile->FileName(); }

    // Any thread: the line goes to the program log as "[FTP thread <file> to <agency>]: <text>"
    // (nothing while no image is bound); the texts go to columns 2 and 3 of the row, the detail
    // (the server's reply behind a status) to the row's tooltip.
    void Log(const QString &text);
    void SetStatus(const QString &text);
    void SetStateText(const QString &text);
    void SetDetail(const QString &text);

signals:
    // The worker has ended for good, after all its row updates and log lines; emitted on the
    // user-interface thread. Its slot in FTPThreadList may be cleared now.
    void Ended(TRowKey row, int listIndex);
    // The agency's server turned this attempt away as busy (421); user-interface thread.
    void ServerBusy(int stockId);
    // The catalogue holds the image as Pending at the agency now; user-interface thread.
    void Recorded(int stockId, const QString &md5);

protected:
    void run() override;

private:
    enum class Check { Matched, Differs, NotVerified };
    enum class Remote { Absent, Present, Unknown };
    // How an upload that was not verified by a checksum ended its check.
    struct TCheck {
        Check Outcome = Check::NotVerified;
        QString Detail; // the difference, or why nothing could be compared
    };
    // How an attempt ended: done (for good, whatever the outcome), or to be tried again after
    // a delay, failing with the cause when no try is left.
    struct TAttempt {
        bool Retry = false;
        QString Cause;
        QString Detail;
    };

    void Execute();
    TAttempt Upload();
    // A step that failed: a retry when the server was busy or the connection could not be made
    // or broke, else the final status given. Logs the step and the reply.
    TAttempt Trouble(const TFtpResult &r, const QString &step, const QString &finalStatus);
    // Whether a file of the name is in the current folder, asked of the name itself first (SIZE,
    // MLST, MDTM): an answer for the file means present whatever a listing shows, and "no such
    // file" means absent from a command the server answers for files that are there. Only where
    // those commands tell nothing does the listing decide, and it proves absence only when every
    // line of it was read. Anything else is unknown, with *failure saying what each question got
    // (or the step's failure when the connection broke).
    Remote RemoteFile(const QString &fileName, TFtpResult *failure = nullptr);
    // The server answered command about a file that is there: its "no such file" counts from
    // now on, in this attempt and, through the catalogue, in later ones.
    void NoteAnswer(const QString &command);
    // True when no part of the upload is left on the server.
    bool RemovePartial(const QString &name);
    // The catalogue's record of a file this upload is about to store (before the first byte),
    // and its end once the file there is whole or gone. RecordPartial waits for the
    // user-interface thread; false when the record could not be made or the upload was stopped.
    bool RecordPartial(QString *error);
    // No file of this upload is left there: the catalogue forgets it, whole or partial (or only
    // the record of the partial file it was about to store).
    void ForgetRemote(bool partialOnly = false);
    // Runs call on the user-interface thread and waits for its answer; gives up, and the call
    // does not run, when the worker is asked to stop first.
    bool callOnUi(std::function<bool()> call);
    void FTPWork(qint64 sent, qint64 acknowledged = -1);
    void ChooseChecksums();
    TCheck VerifyRemote(QFile &file);
    // unverified: the row says "Success (not verified)"; why: what kept the checksum from being
    // compared, for the log and the row's tooltip (empty when it matched).
    void SetPendingState(bool unverified, const QString &why);
    void Fail(const QString &status, const QString &detail = QString());
    void AbortTransfer(bool transferStarted);
    // On the user-interface thread, once an attempt's thread is done.
    void AttemptFinished(const TAttempt &attempt);
    void RetryTick();
    void JoinRun();
    QString LogPrefix() const;
    void postToUi(std::function<void()> call);
    void setRowText(int column, const QString &text);

    TStock Stock;
    std::optional<TImageData> Image;
    // Made when the first attempt starts: a waiting worker holds no connection handles.
    std::unique_ptr<TFtpClient> FTP;
    QString StatusText;
    QString StateText;
    qint64 FileSize = 0;
    QString LogText;
    int ListIndex = -1;
    std::unique_ptr<TFtpDialogueLog> LogFile;

    TUploadRowHost *m_host = nullptr;
    QPointer<QObject> m_rowContext;
    TRowKey m_row = 0;
    TFtpProxySettings m_proxy;
    QString m_logDir;
    bool m_imageFound = false;
    TFtpLogin m_login;
    QString m_lastPercent;
    bool m_transferConfirmed = false;
    // The checksums the server offers, strongest first, fed while sending.
    std::vector<std::unique_ptr<TFtpChecksum>> m_checksums;
    std::atomic<bool> m_abort{false};
    bool m_remoteIsThisImage = false;
    QString m_remotePartialOf;
    bool m_sendIfUnknown = false;
    QString m_server; // the host, as the catalogue records what the server answers
    QStringList m_answering; // commands whose "no such file" counts
    bool m_passwordMissing = false;
    bool m_lastingFailure = false;
    QByteArray m_fingerprint;

    // User-interface thread only.
    QList<int> m_retryDelays;
    int m_retries = 0;
    bool m_attemptRunning = false;
    bool m_ended = false;
    QString m_retryCause;
    QDeadlineTimer m_retryAt;
    QTimer *m_retryTimer = nullptr;

    // Held while Execute runs: the destructor and a new attempt take it, so the end of the run
    // visibly happens before the transport is reused or torn down (QThread's own join is
    // invisible to sanitizers).
    std::mutex m_running;
    QPointer<TXFTP> m_self;
};

// The agency's FTP server as the catalogue records what it answers: its host, whatever the port.
QString FtpServerOf(const TStock &stock);

// The retry delays of section Options of the settings file (FTPRetryDelays, seconds separated
// by commas, fractions allowed), in milliseconds; 5, 15 and 45 seconds when unset.
QList<int> ReadFtpRetryDelays(const QString &iniFileName);
