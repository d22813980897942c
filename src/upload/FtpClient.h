#pragma once
// The FTP transport of one upload worker, on libcurl: one easy handle whose control connection
// is reused across the steps (log in, change folder, list, delete, store, checksum). Passive
// mode, binary transfers, explicit user and password, protocols limited to ftp and ftps.
// Created on the user-interface thread, then used by one worker thread only.
#include "FtpProxy.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

class QIODevice;
class TFtpDialogueLog;

// A folder's listing as read: the entries whose lines have a form known here, and the lines
// that have none (a localised date, a bare name, damage). Only a listing read whole tells what
// a folder does not hold.
struct TFtpListing {
    struct Entry {
        QString Name;
        bool RegularFile = false; // not a folder, a link or the folder itself
    };
    std::vector<Entry> Entries;
    QStringList Unread;
    bool Shows(const QString &name) const;
    QStringList Names() const;
};

// The outcome of one step.
struct TFtpResult {
    bool Ok = false;
    int Code = 0;      // the libcurl result code
    long Reply = 0;    // the last FTP reply code
    QString Message;   // libcurl's description of the failure
    // The server's last reply, every line of it as it sent it ("452 Insufficient ..."); the lines
    // of a multi-line reply are joined by "\n".
    QString ReplyText;
    bool Aborted = false;   // stopped by the abort flag
    bool LocalReadFailed = false; // the file being sent could not be read
    bool ConnectFailed = false;  // no connection to the server could be made (refused, unreachable)
    bool ConnectionLost = false; // the connection broke: reset, closed, silent or garbled
    bool LoginDenied = false;    // the server refused the user name or password
    bool ServerBusy = false;     // 421, or a login refused because the server has too many clients
    bool TransferStarted = false; // Store: the server opened the file for the data (125/150)
    explicit operator bool() const { return Ok; }
    // The server's refusal when it refused (a 4xx or 5xx reply), else libcurl's description.
    QString Detail() const { return Reply >= 400 || Message.isEmpty() ? ReplyText : Message; }
};

class TFtpClient {
public:
    TFtpClient();
    ~TFtpClient();
    TFtpClient(const TFtpClient &) = delete;
    TFtpClient &operator=(const TFtpClient &) = delete;

    void SetLogin(const TFtpLogin &login) { m_login = login; }
    const TFtpLogin &Login() const { return m_login; }
    // Not owned; may be null.
    void SetDialogueLog(TFtpDialogueLog *log) { m_log = log; }
    // Checked during every step: when set, the step stops with Aborted. Not owned.
    void SetAbortFlag(const std::atomic<bool> *flag) { m_abortFlag = flag; }
    // During Store, on the worker thread: the bytes handed to the connection so far, and of
    // them the bytes the receiving end has acknowledged (-1 when that cannot be known).
    void SetProgress(std::function<void(qint64 sent, qint64 acknowledged)> progress) {
        m_progress = std::move(progress);
    }
    // Seconds to wait for a connection and for each server reply.
    void SetTimeouts(long connectSeconds, long replySeconds);

    // Connects and logs in. *connected tells whether the server greeted us at all, so a
    // refused login can be told from a failed connection.
    TFtpResult Connect(bool *connected);
    // Makes folder the folder of the later steps: relative to the login folder, or absolute
    // when it starts with "/". Sends the change at once, so a missing folder fails here.
    TFtpResult ChangeDir(const QString &folder);
    // The current folder's detailed listing (LIST).
    TFtpResult List(QByteArray *listing);
    // DELE of a file in the current folder. abortable false: runs even when the abort flag is
    // set (the clean-up after an abort), under a short time limit.
    TFtpResult Delete(const QString &name, bool abortable = true);
    // STOR of size bytes from source under name in the current folder (a new file). tap, when
    // given, sees every block as it is read for sending.
    TFtpResult Store(const QString &name, QIODevice &source, qint64 size,
                     std::function<void(const char *, qint64)> tap = {});
    // The server's FEAT lines, trimmed and upper-cased (" XSHA1" gives "XSHA1").
    TFtpResult Features(QStringList *features);
    // A command about a file of the current folder; *replies gets the server's reply lines.
    // With tolerateRefusal a refusal of the command is no failure of the step (the caller reads
    // the reply), and the control connection stays open.
    TFtpResult FileCommand(const QString &command, QByteArrayList *replies, bool tolerateRefusal = false);
    // SIZE or MDTM of a file of the current folder, in binary mode; *replies gets the server's
    // reply lines. A refusal is an answer, not a failure of the step.
    TFtpResult AskAboutFile(const QString &command, const QString &name, QByteArrayList *replies);
    // Ends the control connection (QUIT).
    void Disconnect();

    // True when text holds a character no FTP command may carry (CR, LF, NUL, other controls).
    static bool HasControlCharacter(const QString &text);
    // A LIST reply read line by line: Unix lines with English month names (month or day first)
    // or ISO dates, DOS lines and fact lines (MLSD's form). Any other line is unread.
    static TFtpListing ParseListing(const QByteArray &listing);
    // Whether a login refusal (530) says the server is full rather than the account wrong:
    // "Sorry, the maximum number of allowed clients (1) are already connected.", "Too many users".
    static bool IsBusyRefusal(const QString &replyText);
    // The reply code of the last reply among lines (0 when none).
    static int ReplyCode(const QByteArrayList &lines);
    // The URL of name in folder on host:port, every path segment percent-encoded.
    static QByteArray MakeUrl(const QString &host, quint16 port, const QString &folder, const QString &name);

private:
    enum class Kind { NoBody, Listing, Upload };
    struct Request;
    TFtpResult perform(Request &request);
    int run(void *easy); // a CURLcode
    void resetHandle();

    friend struct TFtpCallbacks; // libcurl's callbacks, in the implementation
    // The reply a server sent on the control connection that libcurl is closing unread (a
    // refusal after a transfer broke off); empty when none came in time.
    QByteArray lateReply(int socket);
    void reportProgress(Request &request);
    void drainData(Request &request);

    void *m_curl = nullptr;  // the easy handle of every step
    void *m_multi = nullptr; // drives it and keeps the control connection between steps
    TFtpLogin m_login;
    QString m_folder;
    TFtpDialogueLog *m_log = nullptr;
    const std::atomic<bool> *m_abortFlag = nullptr;
    std::function<void(qint64, qint64)> m_progress;
    long m_connectTimeout = 30;
    long m_replyTimeout = 60;

    // State of the step in progress (worker thread only).
    Request *m_request = nullptr;
};
