#include "FtpClient.h"

#include "CurlGlobal.h"
#include "FtpDialogueLog.h"

#include <QElapsedTimer>
#include <QIODevice>
#include <QUrl>

#include <algorithm>
#include <cctype>

#include <curl/curl.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
// A listing larger than this is not a folder of images; stop reading it.
constexpr qsizetype MaxListingBytes = 64 * 1024 * 1024;
// The clean-up delete after an abort must not hold up closing the window for long.
constexpr long CleanupSeconds = 15;
// How long a server may take to say why it broke off a transfer (it closes the data connection
// first, then replies).
constexpr int LateReplyMs = 3000;
// A transfer that stalls this long is dead.
constexpr long StallSeconds = 120;

// The code of a reply line: "451-Error ..." and "451 0.001 seconds" both give 451; 0 for a line
// that starts no reply.
int lineCode(const QByteArray &line) {
    if (line.size() < 3 || !std::isdigit(uchar(line.at(0))) || !std::isdigit(uchar(line.at(1))) ||
        !std::isdigit(uchar(line.at(2))))
        return 0;
    if (line.size() > 3 && line.at(3) != ' ' && line.at(3) != '-')
        return 0;
    return line.left(3).toInt();
}

// Puts the lines of the control connection together into whole replies: a reply of several
// lines runs from "451-..." to the line that starts "451 ".
class TReplyAssembler {
public:
    // True when line completed a reply, which reply() then holds.
    bool feed(QByteArray line) {
        while (line.endsWith('\n') || line.endsWith('\r'))
            line.chop(1);
        const int code = lineCode(line);
        if (m_open) {
            m_lines.append(line);
            if (code != m_open || line.size() < 4 || line.at(3) != ' ')
                return false;
        } else {
            if (!code)
                return false;
            m_lines = {line};
            if (line.size() > 3 && line.at(3) == '-') {
                m_open = code;
                return false;
            }
        }
        m_reply = m_lines.join('\n');
        m_code = code;
        m_open = 0;
        m_lines.clear();
        return true;
    }
    const QByteArray &reply() const { return m_reply; }
    int code() const { return m_code; }

private:
    QByteArrayList m_lines;
    int m_open = 0;
    QByteArray m_reply;
    int m_code = 0;
};

// libcurl's own bookkeeping, which tells a reader of the dialogue log nothing.
bool isCurlChatter(const QByteArray &text) {
    static const char *const prefixes[] = {
        "Found bundle",      "Re-using existing", "Request has same path", "ftp_perform ends",
        "Remembering we are", "Connection #",     "Maxdownload",           "Connect data stream",
        "Entry path is",      "Hostname ",        "Server supports multiplexing",
    };
    for (const char *p : prefixes)
        if (text.startsWith(p))
            return true;
    return false;
}

struct SlistDeleter {
    void operator()(curl_slist *l) const { curl_slist_free_all(l); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

QByteArray encodeSegment(const QString &segment) { return QUrl::toPercentEncoding(segment); }
} // namespace

struct TFtpClient::Request {
    Kind kind = Kind::NoBody;
    QByteArray url;
    QByteArray quote;     // sent after logging in, before changing folder
    QByteArrayList postQuote; // sent in the folder of the URL, in order
    QByteArray capture;   // the command whose replies are wanted
    QByteArrayList *replies = nullptr;
    bool capturing = false;
    QByteArray *sink = nullptr;
    bool sinkFull = false;
    QIODevice *source = nullptr;
    std::function<void(const char *, qint64)> tap;
    qint64 size = 0;
    bool readFailed = false;
    bool abortable = true;
    bool aborted = false;
    bool greeted = false;
    bool transferStarted = false;
    TReplyAssembler replies_;
    QByteArray lastReply; // whole, every line
    bool finalReply = false; // Upload: the server's word after the data
    QByteArray late;         // a reply read after libcurl gave up on the connection
    int lateCode = 0;
    long timeLimit = 0;
    // The sockets of the transfer: the last one opened, and the data connection once the
    // server has opened the file.
    curl_socket_t lastOpened = CURL_SOCKET_BAD;
    curl_socket_t dataSocket = CURL_SOCKET_BAD;
    bool measureAcks = false;
    qint64 sent = 0;
    qint64 acknowledged = -1;
};

struct TFtpCallbacks {
    static int debug(CURL *, curl_infotype type, char *data, size_t size, void *self) {
        auto *client = static_cast<TFtpClient *>(self);
        TFtpClient::Request *r = client->m_request;
        const QByteArray text(data, static_cast<qsizetype>(size));
        switch (type) {
        case CURLINFO_HEADER_OUT:
            if (r) {
                r->capturing = !r->capture.isEmpty() && text.startsWith(r->capture);
                if (r->capturing && r->replies)
                    r->replies->clear();
            }
            if (client->m_log)
                client->m_log->Sent(text);
            break;
        case CURLINFO_HEADER_IN:
            if (r) {
                if (text.startsWith("220"))
                    r->greeted = true;
                for (const QByteArray &line : text.split('\n')) {
                    if (line.trimmed().isEmpty() || !r->replies_.feed(line))
                        continue;
                    r->lastReply = r->replies_.reply();
                    if (r->kind != TFtpClient::Kind::Upload)
                        continue;
                    const int code = r->replies_.code();
                    if (code == 125 || code == 150) {
                        r->transferStarted = true;
                        r->dataSocket = r->lastOpened;
                    } else if (r->transferStarted && code >= 200) {
                        r->finalReply = true;
                    }
                }
                if (r->capturing && r->replies) {
                    QByteArray line = text;
                    while (line.endsWith('\n') || line.endsWith('\r'))
                        line.chop(1);
                    r->replies->append(line);
                }
            }
            if (client->m_log)
                client->m_log->Received(text);
            break;
        case CURLINFO_TEXT:
            if (client->m_log && !isCurlChatter(text))
                client->m_log->Status(text);
            break;
        default:
            break; // file data stays out of the dialogue log
        }
        return 0;
    }

    static int progress(void *self, curl_off_t, curl_off_t, curl_off_t, curl_off_t ulnow) {
        auto *client = static_cast<TFtpClient *>(self);
        TFtpClient::Request *r = client->m_request;
        if (r && r->abortable && client->m_abortFlag && client->m_abortFlag->load()) {
            r->aborted = true;
            return 1;
        }
        if (r && r->kind == TFtpClient::Kind::Upload && client->m_progress) {
            // What the other end has acknowledged: sent, less what still waits in our send queue
            // (unsent or unacknowledged).
            r->sent = static_cast<qint64>(ulnow);
            client->reportProgress(*r);
        }
        return 0;
    }

    static int socketOpened(void *self, curl_socket_t socket, curlsocktype) {
        auto *client = static_cast<TFtpClient *>(self);
        if (client->m_request)
            client->m_request->lastOpened = socket;
        return CURL_SOCKOPT_OK;
    }

    static int socketClosing(void *self, curl_socket_t socket) {
        auto *client = static_cast<TFtpClient *>(self);
        TFtpClient::Request *r = client->m_request;
        if (r && r->kind == TFtpClient::Kind::Upload) {
            if (socket == r->dataSocket) {
                client->drainData(*r);
                r->dataSocket = CURL_SOCKET_BAD;
            } else if (r->transferStarted && !r->finalReply && !r->aborted && !r->readFailed && r->late.isEmpty()) {
                // libcurl gives up on the control connection of a transfer that broke off without
                // reading it; the server's refusal ("451 Failure writing to local file.") is there.
                TReplyAssembler late;
                for (const QByteArray &line : client->lateReply(static_cast<int>(socket)).split('\n'))
                    if (!line.trimmed().isEmpty() && late.feed(line)) {
                        r->late = late.reply();
                        r->lateCode = late.code();
                    }
            }
        }
        return ::close(socket);
    }

    static size_t write(char *data, size_t size, size_t count, void *self) {
        auto *client = static_cast<TFtpClient *>(self);
        TFtpClient::Request *r = client->m_request;
        const size_t n = size * count;
        if (!r || !r->sink)
            return n;
        if (r->sink->size() + static_cast<qsizetype>(n) > MaxListingBytes) {
            r->sinkFull = true;
            return 0;
        }
        r->sink->append(data, static_cast<qsizetype>(n));
        return n;
    }

    static size_t read(char *data, size_t size, size_t count, void *self) {
        auto *client = static_cast<TFtpClient *>(self);
        TFtpClient::Request *r = client->m_request;
        if (!r || !r->source)
            return 0;
        const qint64 n = r->source->read(data, static_cast<qint64>(size * count));
        if (n < 0) {
            r->readFailed = true;
            return CURL_READFUNC_ABORT;
        }
        if (r->tap)
            r->tap(data, n);
        return static_cast<size_t>(n);
    }
};

TFtpClient::TFtpClient() {
    InitCurlOnce();
    m_curl = curl_easy_init();
    m_multi = curl_multi_init();
}

TFtpClient::~TFtpClient() {
    // The multi handle holds the live connection: closing it sends QUIT.
    if (m_multi)
        curl_multi_cleanup(static_cast<CURLM *>(m_multi));
    if (m_curl)
        curl_easy_cleanup(static_cast<CURL *>(m_curl));
}

void TFtpClient::SetTimeouts(long connectSeconds, long replySeconds) {
    m_connectTimeout = connectSeconds;
    m_replyTimeout = replySeconds;
}

bool TFtpClient::HasControlCharacter(const QString &text) {
    for (const QChar c : text)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            return true;
    return false;
}

QByteArray TFtpClient::MakeUrl(const QString &host, quint16 port, const QString &folder, const QString &name) {
    QByteArray hostPart = host.toUtf8();
    if (hostPart.contains(':') && !hostPart.startsWith('['))
        hostPart = '[' + hostPart + ']';
    QByteArray path = "/";
    if (!folder.isEmpty()) {
        const bool absolute = folder.startsWith(QLatin1Char('/'));
        QByteArrayList parts;
        if (absolute)
            parts.append("%2F"); // the first segment names the root itself
        for (const QString &segment : folder.split(QLatin1Char('/'), Qt::SkipEmptyParts))
            parts.append(encodeSegment(segment));
        if (absolute && parts.size() > 1) {
            // "/a/b" is the one directory "%2Fa/b", so a single CWD takes the whole path.
            parts[1] = "%2F" + parts[1];
            parts.removeFirst();
        }
        if (!parts.isEmpty())
            path += parts.join('/') + '/';
    }
    return "ftp://" + hostPart + ':' + QByteArray::number(port) + path + encodeSegment(name);
}

void TFtpClient::resetHandle() {
    CURL *c = static_cast<CURL *>(m_curl);
    curl_easy_reset(c); // keeps the live connection
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "ftp,ftps");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "ftp,ftps");
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_FTP_FILEMETHOD, static_cast<long>(CURLFTPMETHOD_SINGLECWD));
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, m_connectTimeout);
    curl_easy_setopt(c, CURLOPT_SERVER_RESPONSE_TIMEOUT, m_replyTimeout);
    curl_easy_setopt(c, CURLOPT_TCP_KEEPALIVE, 1L);
    const QByteArray user = m_login.User.toUtf8();
    const QByteArray password = m_login.Password.toUtf8();
    curl_easy_setopt(c, CURLOPT_USERNAME, user.constData());
    curl_easy_setopt(c, CURLOPT_PASSWORD, password.constData());
    if (!m_login.Account.isEmpty())
        curl_easy_setopt(c, CURLOPT_FTP_ACCOUNT, m_login.Account.toUtf8().constData());
    if (m_login.HttpProxyHost.isEmpty()) {
        curl_easy_setopt(c, CURLOPT_PROXY, ""); // no proxy from the environment either
    } else {
        curl_easy_setopt(c, CURLOPT_PROXY, m_login.HttpProxyHost.toUtf8().constData());
        curl_easy_setopt(c, CURLOPT_PROXYPORT, static_cast<long>(m_login.HttpProxyPort));
        curl_easy_setopt(c, CURLOPT_PROXYTYPE, static_cast<long>(CURLPROXY_HTTP));
        curl_easy_setopt(c, CURLOPT_HTTPPROXYTUNNEL, 1L);
        if (!m_login.HttpProxyUser.isEmpty()) {
            curl_easy_setopt(c, CURLOPT_PROXYUSERNAME, m_login.HttpProxyUser.toUtf8().constData());
            curl_easy_setopt(c, CURLOPT_PROXYPASSWORD, m_login.HttpProxyPassword.toUtf8().constData());
        }
    }
    curl_easy_setopt(c, CURLOPT_VERBOSE, 1L); // feeds the dialogue log, prints nothing
    curl_easy_setopt(c, CURLOPT_DEBUGFUNCTION, &TFtpCallbacks::debug);
    curl_easy_setopt(c, CURLOPT_DEBUGDATA, this);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &TFtpCallbacks::progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &TFtpCallbacks::write);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(c, CURLOPT_SOCKOPTFUNCTION, &TFtpCallbacks::socketOpened);
    curl_easy_setopt(c, CURLOPT_SOCKOPTDATA, this);
    curl_easy_setopt(c, CURLOPT_CLOSESOCKETFUNCTION, &TFtpCallbacks::socketClosing);
    curl_easy_setopt(c, CURLOPT_CLOSESOCKETDATA, this);
}

void TFtpClient::reportProgress(Request &r) {
    // What the other end has acknowledged: sent, less what still waits in our send queue (unsent
    // or unacknowledged).
    int queued = 0;
    if (r.measureAcks && r.dataSocket != CURL_SOCKET_BAD && ::ioctl(r.dataSocket, SIOCOUTQ, &queued) == 0)
        r.acknowledged = std::max<qint64>(r.acknowledged, r.sent - queued);
    if (m_progress)
        m_progress(r.sent, r.measureAcks ? std::max<qint64>(r.acknowledged, 0) : -1);
}

void TFtpClient::drainData(Request &r) {
    // libcurl hands the last of the file to the connection and closes it; the system sends it
    // on for a while. The end of the data goes now, and the progress follows the server's
    // acknowledgements until it has all.
    if (!r.measureAcks || r.aborted || r.readFailed || r.sent < r.size)
        return;
    ::shutdown(r.dataSocket, SHUT_WR);
    QElapsedTimer still;
    still.start();
    qint64 before = r.acknowledged;
    for (;;) {
        int queued = 0;
        if (::ioctl(r.dataSocket, SIOCOUTQ, &queued) != 0 || queued <= 0)
            break;
        reportProgress(r);
        if (m_abortFlag && m_abortFlag->load())
            break;
        if (r.acknowledged != before) {
            before = r.acknowledged;
            still.restart();
        } else if (still.elapsed() > StallSeconds * 1000) {
            break; // libcurl's own wait for the reply times out then
        }
        pollfd p{r.dataSocket, POLLERR | POLLHUP, 0};
        ::poll(&p, 1, 20);
        if (p.revents & (POLLERR | POLLHUP))
            break;
    }
    reportProgress(r);
}

QByteArray TFtpClient::lateReply(int socket) {
    QByteArray received;
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        const qint64 left = LateReplyMs - waited.elapsed();
        pollfd p{socket, POLLIN, 0};
        if (left <= 0 || ::poll(&p, 1, int(left)) <= 0)
            break;
        char buffer[4096];
        const ssize_t n = ::recv(socket, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n <= 0)
            break;
        received.append(buffer, n);
        // Whole lines only: a reply may come in pieces.
        TReplyAssembler replies;
        bool complete = false;
        for (const QByteArray &line : received.left(received.lastIndexOf('\n') + 1).split('\n'))
            if (!line.trimmed().isEmpty() && replies.feed(line))
                complete = true;
        if (complete || received.size() > 64 * 1024)
            break;
    }
    received.truncate(received.lastIndexOf('\n') + 1);
    if (!received.isEmpty() && m_log)
        m_log->Received(received);
    return received;
}

// The step on the multi interface with a short poll: libcurl's own easy loop may sleep up to a
// second before it opens a passive data connection, which costs more than the transfer of a
// typical image on a fast line.
int TFtpClient::run(void *easy) {
    CURLM *m = static_cast<CURLM *>(m_multi);
    CURL *c = static_cast<CURL *>(easy);
    if (curl_multi_add_handle(m, c) != CURLM_OK)
        return CURLE_FAILED_INIT;
    CURLcode code = CURLE_OK;
    int running = 1;
    while (running) {
        if (curl_multi_perform(m, &running) != CURLM_OK) {
            code = CURLE_FAILED_INIT;
            break;
        }
        if (!running)
            break;
        long timeout = -1;
        curl_multi_timeout(m, &timeout);
        const int wait = timeout < 0 || timeout > 20 ? 20 : static_cast<int>(timeout);
        if (wait > 0 && curl_multi_poll(m, nullptr, 0, wait, nullptr) != CURLM_OK) {
            code = CURLE_FAILED_INIT;
            break;
        }
    }
    int left = 0;
    while (CURLMsg *msg = curl_multi_info_read(m, &left))
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == c)
            code = msg->data.result;
    curl_multi_remove_handle(m, c);
    return static_cast<int>(code);
}

TFtpResult TFtpClient::perform(Request &request) {
    TFtpResult result;
    if (!m_multi)
        m_multi = curl_multi_init();
    if (!m_curl || !m_multi) {
        result.Message = QStringLiteral("libcurl could not be initialised");
        return result;
    }
    CURL *c = static_cast<CURL *>(m_curl);
    resetHandle();
    curl_easy_setopt(c, CURLOPT_URL, request.url.constData());
    Slist quote, postQuote;
    if (!request.quote.isEmpty()) {
        quote.reset(curl_slist_append(nullptr, request.quote.constData()));
        curl_easy_setopt(c, CURLOPT_QUOTE, quote.get());
    }
    if (!request.postQuote.isEmpty()) {
        curl_slist *list = nullptr;
        for (const QByteArray &command : request.postQuote)
            list = curl_slist_append(list, command.constData());
        postQuote.reset(list);
        curl_easy_setopt(c, CURLOPT_POSTQUOTE, postQuote.get());
    }
    switch (request.kind) {
    case Kind::NoBody:
        curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
        break;
    case Kind::Listing:
        break;
    case Kind::Upload:
        curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(c, CURLOPT_READFUNCTION, &TFtpCallbacks::read);
        curl_easy_setopt(c, CURLOPT_READDATA, this);
        curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(request.size));
        // Larger blocks than libcurl's 64 KiB: fewer reads and sends per image.
        curl_easy_setopt(c, CURLOPT_UPLOAD_BUFFERSIZE, 2048L * 1024);
        // A transfer that stalls for two minutes is dead.
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, StallSeconds);
        // Through a proxy the acknowledgements are the proxy's, not the server's.
        request.measureAcks = m_login.HttpProxyHost.isEmpty();
        break;
    }
    if (request.timeLimit > 0)
        curl_easy_setopt(c, CURLOPT_TIMEOUT, request.timeLimit);
    char errorBuffer[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorBuffer);

    m_request = &request;
    const auto code = static_cast<CURLcode>(run(c));
    m_request = nullptr;
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, static_cast<char *>(nullptr));
    curl_easy_setopt(c, CURLOPT_QUOTE, static_cast<curl_slist *>(nullptr));
    curl_easy_setopt(c, CURLOPT_POSTQUOTE, static_cast<curl_slist *>(nullptr));

    long reply = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &reply);
    QByteArray replyText = request.lastReply;
    if (!request.late.isEmpty()) {
        reply = request.lateCode;
        replyText = request.late;
    }
    result.Ok = code == CURLE_OK;
    result.Code = static_cast<int>(code);
    result.Reply = reply;
    result.Aborted = request.aborted;
    result.ReplyText = QString::fromUtf8(replyText);
    result.TransferStarted = request.transferStarted;
    if (!result.Ok) {
        result.Message = QString::fromUtf8(errorBuffer[0] ? errorBuffer : curl_easy_strerror(code)).trimmed();
        result.LocalReadFailed = request.readFailed;
        if (request.readFailed && request.source)
            result.Message = QStringLiteral("Cannot read the local file: ") + request.source->errorString();
        switch (code) {
        case CURLE_COULDNT_CONNECT:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            result.ConnectFailed = true;
            break;
        case CURLE_LOGIN_DENIED:
            result.LoginDenied = true;
            break;
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
        case CURLE_GOT_NOTHING:
        case CURLE_PARTIAL_FILE:
        case CURLE_OPERATION_TIMEDOUT:
        case CURLE_FTP_ACCEPT_FAILED:
        case CURLE_FTP_ACCEPT_TIMEOUT:
        case CURLE_FTP_CANT_GET_HOST:
        case CURLE_FTP_WEIRD_PASV_REPLY:
        case CURLE_WEIRD_SERVER_REPLY:
            result.ConnectionLost = !request.aborted && !request.readFailed;
            break;
        default:
            // A transfer the server ended without a reply of its own.
            result.ConnectionLost = code == CURLE_UPLOAD_FAILED && reply < 400 && !request.readFailed;
            break;
        }
        // The server said why it ended the transfer ("451 Failure writing to local file."): its
        // word, not a lost connection.
        const bool serverEnded = code == CURLE_PARTIAL_FILE || !request.late.isEmpty();
        if (serverEnded && reply >= 400 && reply != 421)
            result.ConnectionLost = false;
        if (reply == 530)
            result.LoginDenied = true;
        result.ServerBusy = reply == 421 || (reply == 530 && IsBusyRefusal(result.ReplyText));
        if (result.ServerBusy)
            result.LoginDenied = false;
    }
    return result;
}

bool TFtpClient::IsBusyRefusal(const QString &replyText) {
    const QString text = replyText.toLower();
    if (text.contains(QLatin1String("too many")))
        return true;
    if (!text.contains(QLatin1String("maximum")))
        return false;
    for (const char *who : {"client", "connection", "user", "session", "login"})
        if (text.contains(QLatin1String(who)))
            return true;
    return false;
}

int TFtpClient::ReplyCode(const QByteArrayList &lines) {
    for (auto line = lines.crbegin(); line != lines.crend(); ++line)
        if (const int code = lineCode(*line))
            return code;
    return 0;
}

TFtpResult TFtpClient::Connect(bool *connected) {
    Request r;
    r.url = MakeUrl(m_login.Host, m_login.Port, QString(), QString());
    m_folder.clear();
    TFtpResult result = perform(r);
    if (connected)
        *connected = r.greeted;
    // Silence before the greeting is a server that cannot be reached.
    if (!result.Ok && !r.greeted && result.ConnectionLost && result.Reply == 0) {
        result.ConnectionLost = false;
        result.ConnectFailed = true;
    }
    return result;
}

TFtpResult TFtpClient::ChangeDir(const QString &folder) {
    Request r;
    r.url = MakeUrl(m_login.Host, m_login.Port, folder, QString());
    const TFtpResult result = perform(r);
    if (result.Ok)
        m_folder = folder;
    return result;
}

TFtpResult TFtpClient::List(QByteArray *listing) {
    Request r;
    r.kind = Kind::Listing;
    r.url = MakeUrl(m_login.Host, m_login.Port, m_folder, QString());
    QByteArray sink;
    r.sink = &sink;
    TFtpResult result = perform(r);
    if (r.sinkFull) {
        result.Ok = false;
        result.Message = QStringLiteral("The folder listing is too large");
    }
    if (listing)
        *listing = result.Ok ? sink : QByteArray();
    return result;
}

TFtpResult TFtpClient::Delete(const QString &name, bool abortable) {
    Request r;
    r.url = MakeUrl(m_login.Host, m_login.Port, m_folder, QString());
    r.postQuote = {"DELE " + name.toUtf8()};
    r.abortable = abortable;
    if (!abortable)
        r.timeLimit = CleanupSeconds;
    return perform(r);
}

TFtpResult TFtpClient::Store(const QString &name, QIODevice &source, qint64 size,
                              std::function<void(const char *, qint64)> tap) {
    Request r;
    r.kind = Kind::Upload;
    r.url = MakeUrl(m_login.Host, m_login.Port, m_folder, name);
    r.source = &source;
    r.tap = std::move(tap);
    r.size = size;
    return perform(r);
}

TFtpResult TFtpClient::Features(QStringList *features) {
    Request r;
    r.url = MakeUrl(m_login.Host, m_login.Port, m_folder, QString());
    r.quote = "FEAT";
    r.capture = "FEAT";
    QByteArrayList replies;
    r.replies = &replies;
    const TFtpResult result = perform(r);
    if (features) {
        features->clear();
        for (const QByteArray &line : replies) {
            // Feature lines start with a blank; the first and last carry the 211 code.
            if (line.startsWith(' '))
                features->append(QString::fromUtf8(line).trimmed().toUpper());
        }
    }
    return result;
}

TFtpResult TFtpClient::FileCommand(const QString &command, QByteArrayList *replies, bool tolerateRefusal) {
    Request r;
    r.url = MakeUrl(m_login.Host, m_login.Port, m_folder, QString());
    r.capture = command.toUtf8();
    // libcurl goes on after a refused command marked so, and keeps the connection.
    r.postQuote = {tolerateRefusal ? '*' + r.capture : r.capture};
    QByteArrayList captured;
    r.replies = &captured;
    const TFtpResult result = perform(r);
    if (replies)
        *replies = captured;
    return result;
}

TFtpResult TFtpClient::AskAboutFile(const QString &command, const QString &name, QByteArrayList *replies) {
    Request r;
    r.url = MakeUrl(m_login.Host, m_login.Port, m_folder, QString());
    r.capture = (command + QLatin1Char(' ') + name).toUtf8();
    // Servers answer SIZE of a file in binary mode only; a refusal is the answer.
    r.postQuote = {"TYPE I", '*' + r.capture};
    QByteArrayList captured;
    r.replies = &captured;
    const TFtpResult result = perform(r);
    if (replies)
        *replies = captured;
    return result;
}

void TFtpClient::Disconnect() {
    // Closing the multi handle sends QUIT on a live control connection. A later step makes a
    // new one on its own thread.
    if (m_multi)
        curl_multi_cleanup(static_cast<CURLM *>(m_multi));
    m_multi = nullptr;
    m_folder.clear();
}

bool TFtpListing::Shows(const QString &name) const {
    return std::any_of(Entries.cbegin(), Entries.cend(), [&name](const Entry &e) { return e.Name == name; });
}

QStringList TFtpListing::Names() const {
    QStringList names;
    for (const Entry &e : Entries)
        names << e.Name;
    return names;
}

namespace {
bool allDigits(QByteArrayView t, qsizetype min, qsizetype max) {
    if (t.size() < min || t.size() > max)
        return false;
    return std::all_of(t.begin(), t.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
}

// English month names only: a localised name is no month this reader can vouch for.
bool isMonth(QByteArrayView t) {
    static const char *const months[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                         "jul", "aug", "sep", "oct", "nov", "dec"};
    if (t.size() != 3)
        return false;
    return std::any_of(std::begin(months), std::end(months),
                       [&t](const char *m) { return qstrnicmp(t.data(), m, 3) == 0; });
}

// "18:20" or "2025".
bool isTimeOrYear(QByteArrayView t) {
    if (allDigits(t, 4, 4))
        return true;
    const qsizetype colon = t.indexOf(':');
    return colon > 0 && allDigits(t.first(colon), 1, 2) && allDigits(t.sliced(colon + 1), 2, 2);
}

// "2024-12-12".
bool isIsoDate(QByteArrayView t) {
    return t.size() == 10 && t[4] == '-' && t[7] == '-' && allDigits(t.first(4), 4, 4) &&
           allDigits(t.sliced(5, 2), 2, 2) && allDigits(t.sliced(8, 2), 2, 2);
}

// "18:20", "18:20:05" or "18:20:05.123456789".
bool isIsoTime(QByteArrayView t) {
    if (t.size() < 5 || t[2] != ':' || !allDigits(t.first(2), 2, 2) || !allDigits(t.sliced(3, 2), 2, 2))
        return false;
    if (t.size() == 5)
        return true;
    if (t[5] != ':' || t.size() < 8 || !allDigits(t.sliced(6, 2), 2, 2))
        return false;
    return t.size() == 8 || (t[8] == '.' && allDigits(t.sliced(9), 1, 9));
}

// "+0100".
bool isZone(QByteArrayView t) { return t.size() == 5 && (t[0] == '+' || t[0] == '-') && allDigits(t.sliced(1), 4, 4); }

// "-rw-r--r--", "drwxr-xr-x+", "lrwxrwxrwx".
bool isUnixMode(QByteArrayView t) {
    if (t.size() == 11 && (t[10] == '+' || t[10] == '@' || t[10] == '.'))
        t.chop(1);
    if (t.size() != 10 || !QByteArrayView("-dlbcps").contains(t[0]))
        return false;
    return std::all_of(t.begin() + 1, t.end(), [](char ch) { return QByteArrayView("-rwxsStTlL").contains(ch); });
}

struct TToken {
    qsizetype begin, end;
};

std::vector<TToken> tokensOf(const QByteArray &line) {
    std::vector<TToken> tokens;
    for (qsizetype i = 0; i < line.size();) {
        while (i < line.size() && line.at(i) == ' ')
            ++i;
        const qsizetype begin = i;
        while (i < line.size() && line.at(i) != ' ')
            ++i;
        if (i > begin)
            tokens.push_back({begin, i});
    }
    return tokens;
}

// The date of a Unix line starts at token k and ends before the token returned (0: no date
// there). The size stands right before it.
size_t unixDateEnd(const QByteArray &line, const std::vector<TToken> &tokens, size_t k) {
    const auto token = [&](size_t i) {
        return QByteArrayView(line).sliced(tokens[i].begin, tokens[i].end - tokens[i].begin);
    };
    if (k < 3 || !allDigits(token(k - 1), 1, 20))
        return 0;
    if (k + 3 < tokens.size() && isMonth(token(k)) && allDigits(token(k + 1), 1, 2) && isTimeOrYear(token(k + 2)))
        return k + 3;
    if (k + 3 < tokens.size() && allDigits(token(k), 1, 2) && isMonth(token(k + 1)) && isTimeOrYear(token(k + 2)))
        return k + 3;
    if (k + 2 < tokens.size() && isIsoDate(token(k)) && isIsoTime(token(k + 1)))
        return k + 3 < tokens.size() && isZone(token(k + 2)) ? k + 3 : k + 2;
    return 0;
}
} // namespace

TFtpListing TFtpClient::ParseListing(const QByteArray &listing) {
    TFtpListing result;
    for (QByteArray line : listing.split('\n')) {
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.trimmed().isEmpty())
            continue;
        const std::vector<TToken> tokens = tokensOf(line);
        const auto token = [&](size_t k) {
            return QByteArrayView(line).sliced(tokens[k].begin, tokens[k].end - tokens[k].begin);
        };
        if (tokens.size() == 2 && token(0) == "total" && allDigits(token(1), 1, 20))
            continue;

        TFtpListing::Entry entry;
        bool read = false;
        // Facts: "type=file;size=1234;modify=20241212182000; sunset.jpg".
        const qsizetype factsEnd = line.indexOf("; ");
        if (factsEnd > 0 && !line.startsWith(' ') && line.left(factsEnd).contains('=')) {
            read = true;
            for (const QByteArray &fact : line.left(factsEnd).split(';')) {
                const qsizetype equals = fact.indexOf('=');
                if (equals <= 0) {
                    read = false;
                    break;
                }
                if (fact.left(equals).compare("type", Qt::CaseInsensitive) == 0)
                    entry.RegularFile = fact.mid(equals + 1).compare("file", Qt::CaseInsensitive) == 0;
            }
            entry.Name = QString::fromUtf8(line.mid(factsEnd + 2));
        }
        // Unix: <mode> <links> [<owner> [<group>]] <size> <date> <name>
        if (!read && !tokens.empty() && isUnixMode(token(0))) {
            for (size_t k = 3; !read && k < tokens.size(); ++k)
                if (const size_t end = unixDateEnd(line, tokens, k)) {
                    QByteArray name = line.mid(tokens[end - 1].end + 1);
                    if (line.startsWith('l')) {
                        const qsizetype arrow = name.indexOf(" -> ");
                        if (arrow >= 0)
                            name.truncate(arrow);
                    }
                    entry.Name = QString::fromUtf8(name);
                    entry.RegularFile = line.startsWith('-');
                    read = true;
                }
        }
        // DOS: <date> <time> <DIR>|<size> <name>
        if (!read && tokens.size() >= 4 && token(0).size() >= 8 && token(0)[2] == '-' && token(0)[5] == '-' &&
            token(1).contains(':') && (token(2) == "<DIR>" || allDigits(token(2), 1, 20))) {
            QByteArray name = line.mid(tokens[2].end + 1);
            while (name.startsWith(' '))
                name.remove(0, 1);
            entry.Name = QString::fromUtf8(name);
            entry.RegularFile = token(2) != "<DIR>";
            read = true;
        }
        if (read && !entry.Name.isEmpty())
            result.Entries.push_back(std::move(entry));
        else
            result.Unread << QString::fromUtf8(line);
    }
    return result;
}
