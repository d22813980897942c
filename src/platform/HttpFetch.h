#pragma once
// One HTTP(S) fetch on a thread of its own (libcurl), so the window never waits for a web server.
// The result reaches the owner's thread through a queued call and is announced there by Finished.
// Only http and https are spoken, also on redirects; certificates are checked; the transfer has
// a connect limit, an overall limit and a size cap. Abort (and the destructor) stop a running
// fetch at once and join its thread; nothing is announced after that.
// Create, start, abort and destroy on one thread (the user-interface thread).
#include <QByteArray>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QUrl>

#include <atomic>
#include <thread>

struct THttpFetchOptions {
    int ConnectTimeoutMs = 10000;
    int TotalTimeoutMs = 30000;        // 0: no overall limit (see the low-speed limit)
    qint64 MaxBytes = 2 * 1024 * 1024; // a larger body fails the fetch, counted as bytes arrive
    bool FollowRedirects = true;       // off: a redirect answer fails the fetch with its status
    int MaxRedirects = 5;
    // The fetch fails when fewer than LowSpeedBytesPerSecond arrive for LowSpeedTimeMs (both set).
    int LowSpeedBytesPerSecond = 0;
    int LowSpeedTimeMs = 0;
    // Non-empty: the body is written into this file (created or emptied) instead of Body. The
    // file is the caller's: it stays, complete or not, whatever the outcome.
    QString OutputFile;
    // What the body is, in messages: "The page at ... is larger than ...".
    QString BodyName = QStringLiteral("page");
};

struct THttpFetchResult {
    QUrl Url;          // what was asked for
    QUrl FinalUrl;     // where the body came from, after redirects
    bool Ok = false;
    int HttpStatus = 0; // 0 when no response came
    QByteArray Body;   // the body on success (empty when it went into OutputFile)
    qint64 Bytes = 0;  // body bytes received
    QString Error;     // why it failed, for the log (no user information of the address)
};
Q_DECLARE_METATYPE(THttpFetchResult)

class THttpFetch : public QObject {
    Q_OBJECT
public:
    explicit THttpFetch(QObject *parent = nullptr);
    ~THttpFetch() override;
    THttpFetch(const THttpFetch &) = delete;
    THttpFetch &operator=(const THttpFetch &) = delete;

    // Starts fetching url with GET; a fetch still running is aborted first.
    void Start(const QUrl &url, const THttpFetchOptions &options = {});
    // Stops a running fetch and joins its thread; Finished is not emitted for it.
    void Abort();
    bool Running() const { return m_thread.joinable(); }

signals:
    // On the owner's thread, once per started fetch that was not aborted.
    void Finished(const THttpFetchResult &result);

private:
    void run(QUrl url, THttpFetchOptions options, quint64 generation);
    void release();

    std::thread m_thread;
    void *m_multi = nullptr; // CURLM, kept here so Abort can wake the thread's wait
    std::atomic<bool> m_abort{false};
    quint64 m_generation = 0;
};
