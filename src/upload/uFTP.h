#pragma once
// The upload worker: sends one image to one agency's FTP server on a thread of its own, shows
// its progress in its upload row, logs its steps, keeps the raw dialogue in a log file of its
// own, and records state 3 (pending) and the upload date in the catalogue when it succeeds.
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

#include <QPointer>
#include <QThread>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

class QFile;
class TFtpChecksum;

class TXFTP : public QThread {
    Q_OBJECT
public:
    // A suspended worker with the proxy settings read and the state text "Ready to upload".
    explicit TXFTP(QObject *parent = nullptr);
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
    void LoadProxySettings();
    // When set, the worker deletes itself once it has ended and said so.
    void SetFreeOnTerminate(bool on);

    // Asks the worker to stop; any thread.
    void Abort();
    bool AbortRequested() const { return m_abort.load(); }

    TRowKey RowKey() const { return m_row; }
    int Index() const { return ListIndex; }
    // Where the control connection goes, after binding.
    quint16 Port() const { return m_login.Port; }
    bool ProxySupported() const { return m_login.Supported; }
    QString LogFileName() const { return LogFile->FileName(); }

    // Any thread: the line goes to the program log as "[FTP thread <file>]: <text>" (nothing
    // while no image is bound); the texts go to columns 2 and 3 of the row.
    void Log(const QString &text);
    void SetStatus(const QString &text);
    void SetStateText(const QString &text);

signals:
    // The worker has ended, after all its row updates and log lines; emitted on the
    // user-interface thread. Its slot in FTPThreadList may be cleared now.
    void Ended(TRowKey row, int listIndex);

protected:
    void run() override;

private:
    enum class Check { Matched, Differs, NotVerified };

    void Execute();
    bool Upload();
    bool RemoteFileExists(const QString &fileName);
    void FTPWork(qint64 workCount);
    void ChooseChecksum();
    Check VerifyRemote(QFile &file);
    void SetPendingState();
    void Fail(const QString &status);
    void AbortTransfer(bool transferStarted);
    void postToUi(std::function<void()> call);
    void setRowText(int column, const QString &text);

    TStock Stock;
    std::optional<TImageData> Image;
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
    TFtpLogin m_login;
    QString m_lastPercent;
    std::unique_ptr<TFtpChecksum> m_checksum; // the one the server offers, fed while sending
    std::atomic<bool> m_abort{false};
    // Held while Execute runs: the destructor takes it, so the end of the run visibly happens
    // before the transport is torn down (QThread's own join is invisible to sanitizers).
    std::mutex m_running;
    QPointer<TXFTP> m_self;
};
