/*
 * Fetches one http or https address on a worker thread with libcurl and delivers the outcome as a
 * THttpFetchResult through Finished on the object's own thread. Start first aborts any earlier
 * fetch, then creates a curl multi handle and a thread running run, tagged with a new generation
 * number. run sets up an easy handle whose callbacks feed a TBodySink, drives it with perform and
 * poll until it is done or m_abort is set, turns the curl code and HTTP status into a result, and
 * posts a queued lambda back. That lambda and Abort share m_generation: a result whose generation
 * no longer matches is dropped, and whichever of them runs joins the thread and frees the multi
 * handle.
 */
#include "HttpFetch.h"

#include "CurlGlobal.h"

#include <QFile>
#include <QMetaObject>

#include <algorithm>
#include <curl/curl.h>
#include <memory>

namespace {
// Lets the unique_ptr in run call curl_easy_cleanup on every way out, the early return after an
// abort included.
struct EasyDeleter {
    void operator()(CURL *c) const { curl_easy_cleanup(c); }
};

// Collects the body up to the cap, in memory or in a file; a larger body stops the transfer.
struct TBodySink {
    QByteArray body;
    QFile *file = nullptr;
    qint64 received = 0;
    qint64 max = 0;
    bool tooLarge = false;
    bool writeFailed = false;
    QByteArray location; // the last redirect's target, as the server sent it

    // curl calls this once per header line; a later Location header overwrites an earlier one, so
    // after a chain of redirects the last one is kept. For "Location: /next" plus CRLF, the
    // trimmed line lowercases to "location:" and the stored value is "/next". Returning n accepts
    // the line.
    static size_t header(char *data, size_t size, size_t count, void *self) {
        const size_t n = size * count;
        const QByteArray line = QByteArray(data, qsizetype(n)).trimmed();
        if (line.size() > 9 && line.left(9).toLower() == "location:")
            static_cast<TBodySink *>(self)->location = line.mid(9).trimmed();
        return n;
    }

    // The cap is checked before anything is stored. With max 100 and 90 received, a 20-byte chunk
    // is refused as a whole and tooLarge is set. Returning less than n makes curl end the transfer
    // with a write error.
    static size_t write(char *data, size_t size, size_t count, void *self) {
        auto *sink = static_cast<TBodySink *>(self);
        const size_t n = size * count;
        if (sink->received + qint64(n) > sink->max) {
            sink->tooLarge = true;
            return 0; // CURLE_WRITE_ERROR
        }
        if (sink->file) {
            // A short write to the file counts as a failure, just like no write at all.
            if (sink->file->write(data, qint64(n)) != qint64(n)) {
                sink->writeFailed = true;
                return 0;
            }
        } else {
            sink->body.append(data, qsizetype(n));
        }
        sink->received += qint64(n);
        return n;
    }
};

QString addressForLog(const QUrl &url) { return url.toDisplayString(QUrl::RemoveUserInfo); }
} // namespace

// Registering the type lets Finished carry a THttpFetchResult over queued connections.
THttpFetch::THttpFetch(QObject *parent) : QObject(parent) {
    InitCurlOnce();
    qRegisterMetaType<THttpFetchResult>();
}

THttpFetch::~THttpFetch() { Abort(); }

// Calling Abort first keeps at most one worker and one multi handle alive. m_abort is cleared only
// after that join, so the old worker's stop flag cannot stop the new one.
void THttpFetch::Start(const QUrl &url, const THttpFetchOptions &options) {
    Abort();
    m_abort = false;
    m_multi = curl_multi_init();
    const quint64 generation = ++m_generation;
    m_thread = std::thread([this, url, options, generation] { run(url, options, generation); });
}

// The generation goes up before the join, so a result lambda that is already queued finds a
// mismatch and does nothing. The wakeup ends a poll's wait early so the join returns promptly.
// release runs only after the worker, which uses m_multi, has stopped.
void THttpFetch::Abort() {
    ++m_generation; // a result already on its way is dropped
    if (m_thread.joinable()) {
        m_abort = true;
        curl_multi_wakeup(static_cast<CURLM *>(m_multi));
        m_thread.join();
    }
    release();
}

// Safe to call twice: the handle is nulled after cleanup.
void THttpFetch::release() {
    if (m_multi) {
        curl_multi_cleanup(static_cast<CURLM *>(m_multi));
        m_multi = nullptr;
    }
}

// Runs on the worker thread. It ends either by returning silently when aborted or by posting
// exactly one result.
void THttpFetch::run(QUrl url, THttpFetchOptions options, quint64 generation) {
    THttpFetchResult result;
    result.Url = url;
    TBodySink sink;
    sink.max = options.MaxBytes;
    char errorText[CURL_ERROR_SIZE] = {};

    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    CURLM *multi = static_cast<CURLM *>(m_multi);
    CURLcode code = CURLE_FAILED_INIT;
    // Filled only when curl refused a redirect target because of its scheme; used for the error
    // text.
    QUrl refused; // a redirect's address of another scheme
    QFile output;
    if (!options.OutputFile.isEmpty()) {
        output.setFileName(options.OutputFile);
        // If the output file cannot be opened, the error is recorded and the transfer below is
        // skipped.
        if (!output.open(QIODevice::WriteOnly | QIODevice::Truncate))
            result.Error = QStringLiteral("Cannot write %1: %2").arg(options.OutputFile, output.errorString());
        else
            sink.file = &output;
    }
    // When this setup is skipped, code stays CURLE_FAILED_INIT; the error chain below reports the
    // open failure first when there is one.
    if (easy && multi && result.Error.isEmpty()) {
        CURL *c = easy.get();
        const QByteArray address = url.toEncoded();
        curl_easy_setopt(c, CURLOPT_URL, address.constData());
        // Restricting both the first request and redirects to these schemes makes a redirect
        // elsewhere fail with CURLE_UNSUPPORTED_PROTOCOL, which is worded separately below.
        curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, options.FollowRedirects && options.MaxRedirects > 0 ? 1L : 0L);
        curl_easy_setopt(c, CURLOPT_MAXREDIRS, long(options.MaxRedirects));
        curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
        curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, long(options.ConnectTimeoutMs));
        curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, long(options.TotalTimeoutMs));
        // Lets curl refuse early from a declared length; the write callback still caps the bytes
        // that actually arrive.
        curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(options.MaxBytes));
        if (options.LowSpeedBytesPerSecond > 0 && options.LowSpeedTimeMs > 0) {
            curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, long(options.LowSpeedBytesPerSecond));
            // Rounded up to whole seconds, at least 1: 1500 ms gives (1500+999)/1000 = 2 s, and 1
            // ms gives 1 s.
            curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, long(std::max(1, (options.LowSpeedTimeMs + 999) / 1000)));
        }
        curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(c, CURLOPT_USERAGENT, "KalvoStock");
        curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &TBodySink::write);
        curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
        curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &TBodySink::header);
        curl_easy_setopt(c, CURLOPT_HEADERDATA, &sink);
        curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorText);
        curl_multi_add_handle(multi, c);
        int running = 1;
        // Each turn polls for at most 1000 ms, so m_abort is seen within a second even without a
        // wakeup.
        while (running && !m_abort) {
            if (curl_multi_perform(multi, &running) != CURLM_OK)
                break;
            if (running)
                curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
        }
        int left = 0;
        // Only the done message for this easy handle sets code.
        while (CURLMsg *msg = curl_multi_info_read(multi, &left))
            if (msg->msg == CURLMSG_DONE && msg->easy_handle == c)
                code = msg->data.result;
        // Stays 0 when no response arrived.
        long status = 0;
        curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
        result.HttpStatus = int(status);
        char *effective = nullptr;
        if (curl_easy_getinfo(c, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective)
            result.FinalUrl = QUrl::fromEncoded(QByteArray(effective));
        // A redirect to another scheme: the address refused is where it led.
        if (code == CURLE_UNSUPPORTED_PROTOCOL && !sink.location.isEmpty())
            refused = (result.FinalUrl.isValid() ? result.FinalUrl : url).resolved(QUrl::fromEncoded(sink.location));
        curl_multi_remove_handle(multi, c);
    }
    // Abort is waiting in join; the output file is left as it is.
    if (m_abort)
        return; // nobody waits for this result

    // Closed here so its data is flushed before the result is reported.
    output.close();
    result.Bytes = sink.received;
    const QString where = addressForLog(result.FinalUrl.isValid() ? result.FinalUrl : url);
    // The first matching case wins. A 404 that arrives with CURLE_OK becomes "HTTP status 404 from
    // ...". When the body went to a file, Body stays empty even on success.
    if (!result.Error.isEmpty()) {
        // the output file could not be made
    } else if (code == CURLE_OK && result.HttpStatus >= 200 && result.HttpStatus < 300) {
        result.Ok = true;
        result.Body = std::move(sink.body);
    } else if (sink.writeFailed) {
        result.Error = QStringLiteral("Cannot write %1: %2").arg(options.OutputFile, output.errorString());
    } else if (code == CURLE_OK) {
        result.Error = QStringLiteral("HTTP status %1 from %2").arg(result.HttpStatus).arg(where);
    } else if (sink.tooLarge || code == CURLE_FILESIZE_EXCEEDED) {
        result.Error = QStringLiteral("The %1 at %2 is larger than %3 bytes").arg(options.BodyName, where).arg(options.MaxBytes);
    } else if (code == CURLE_UNSUPPORTED_PROTOCOL) {
        // curl's own words name a "protocol" the user never chose: say what was refused.
        result.Error = QStringLiteral("%1 is not an http or https address")
                           .arg(addressForLog(refused.isValid() && !refused.isEmpty() ? refused : url));
    } else {
        // curl's error buffer is more specific than the generic text for the code, so it is used
        // when filled.
        const QString detail = errorText[0] ? QString::fromUtf8(errorText) : QString::fromUtf8(curl_easy_strerror(code));
        result.Error = detail + QStringLiteral(" (") + where + QLatin1Char(')');
    }

    // Posted to this object: destroying it drops the call, and Abort makes it a no-op.
    QMetaObject::invokeMethod(
        this,
        [this, generation, result] {
            // Runs on the object's thread. A stale generation means the fetch was aborted or
            // replaced. Joining here waits for the worker, which returns right after posting,
            // before release frees the multi handle.
            if (generation != m_generation)
                return;
            if (m_thread.joinable())
                m_thread.join();
            release();
            emit Finished(result);
        },
        Qt::QueuedConnection);
}
