#include "FtpClient.h"

#include "CurlGlobal.h"
#include "FtpDialogueLog.h"

#include <QIODevice>
#include <QUrl>

#include <cctype>

#include <curl/curl.h>

namespace {
// A listing larger than this is not a folder of images; stop reading it.
constexpr qsizetype MaxListingBytes = 64 * 1024 * 1024;
// The clean-up delete after an abort must not hold up closing the window for long.
constexpr long CleanupSeconds = 15;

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
    QByteArray postQuote; // sent in the folder of the URL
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
    QByteArray lastReply;
    long timeLimit = 0;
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
                for (QByteArray line : text.split('\n')) {
                    line = line.trimmed();
                    // The final line of a reply: three digits and a blank.
                    if (line.size() >= 4 && line.at(3) == ' ' && std::isdigit(uchar(line.at(0))) &&
                        std::isdigit(uchar(line.at(1))) && std::isdigit(uchar(line.at(2)))) {
                        r->lastReply = line;
                        if (r->kind == TFtpClient::Kind::Upload && (line.startsWith("125") || line.startsWith("150")))
                            r->transferStarted = true;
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
        if (r && r->kind == TFtpClient::Kind::Upload && client->m_progress)
            client->m_progress(static_cast<qint64>(ulnow));
        return 0;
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
        postQuote.reset(curl_slist_append(nullptr, request.postQuote.constData()));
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
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, 120L);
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
    result.Ok = code == CURLE_OK;
    result.Code = static_cast<int>(code);
    result.Reply = reply;
    result.Aborted = request.aborted;
    result.ReplyText = QString::fromUtf8(request.lastReply);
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
        if (reply == 530)
            result.LoginDenied = true;
    }
    return result;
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
    r.postQuote = "DELE " + name.toUtf8();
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

TFtpResult TFtpClient::FileCommand(const QString &command, QByteArrayList *replies) {
    Request r;
    r.url = MakeUrl(m_login.Host, m_login.Port, m_folder, QString());
    r.postQuote = command.toUtf8();
    r.capture = r.postQuote;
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

QStringList TFtpClient::ParseListing(const QByteArray &listing) {
    static const char *const months[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                         "jul", "aug", "sep", "oct", "nov", "dec"};
    const auto isMonth = [](const QByteArray &t) {
        if (t.size() != 3)
            return false;
        for (const char *m : months)
            if (qstrnicmp(t.constData(), m, 3) == 0)
                return true;
        return false;
    };
    const auto allDigits = [](const QByteArray &t, int min, int max) {
        if (t.size() < min || t.size() > max)
            return false;
        for (char ch : t)
            if (ch < '0' || ch > '9')
                return false;
        return true;
    };
    const auto isTimeOrYear = [&](const QByteArray &t) {
        if (allDigits(t, 4, 4))
            return true;
        const qsizetype colon = t.indexOf(':');
        return colon > 0 && allDigits(t.left(colon), 1, 2) && allDigits(t.mid(colon + 1), 2, 2);
    };

    QStringList names;
    for (QByteArray line : listing.split('\n')) {
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.trimmed().isEmpty() || line.startsWith("total "))
            continue;
        // Tokens with their positions, for cutting the name with its inner blanks intact.
        struct Token { qsizetype begin, end; };
        std::vector<Token> tokens;
        for (qsizetype i = 0; i < line.size();) {
            while (i < line.size() && line.at(i) == ' ')
                ++i;
            const qsizetype begin = i;
            while (i < line.size() && line.at(i) != ' ')
                ++i;
            if (i > begin)
                tokens.push_back({begin, i});
        }
        const auto token = [&](size_t k) { return line.mid(tokens[k].begin, tokens[k].end - tokens[k].begin); };

        QByteArray name;
        bool found = false;
        // Unix: ... <month> <day> <time|year> <name>
        for (size_t k = 3; !found && k + 3 < tokens.size(); ++k) {
            if (isMonth(token(k)) && allDigits(token(k + 1), 1, 2) && isTimeOrYear(token(k + 2))) {
                name = line.mid(tokens[k + 2].end + 1);
                if (line.startsWith('l')) {
                    const qsizetype arrow = name.indexOf(" -> ");
                    if (arrow >= 0)
                        name.truncate(arrow);
                }
                found = true;
            }
        }
        // DOS: <date> <time> <DIR>|<size> <name>
        if (!found && tokens.size() >= 4 && token(0).count('-') == 2 && token(1).contains(':')) {
            name = line.mid(tokens[2].end + 1);
            while (name.startsWith(' '))
                name.remove(0, 1);
            found = true;
        }
        if (!found)
            name = line.trimmed();
        if (!name.isEmpty())
            names.append(QString::fromUtf8(name));
    }
    return names;
}
