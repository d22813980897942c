#pragma once
// The Python test server (ftp_test_server.py on pyftpdlib) as a test sees it: started per case on
// 127.0.0.1 with a free port, stopped by its process id when the object goes.
#include "TestServers.h"

#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <utility>
#include <vector>

struct FtpServerOptions {
    std::vector<std::pair<QString, QString>> logins{{QStringLiteral("kalvo"), QStringLiteral("Secr3t-Pa55word")}};
    QString checksums = QStringLiteral("on"); // on, off, wrong, error, no-xsha1
    bool refuseDele = false;
    bool readOnly = false; // STOR is refused
    int throttle = 0; // bytes per second on data connections
    int writeRate = 0; // a stored file is written this many bytes a second, evenly
    int dataBuffer = 0; // the receive buffer of data connections, fixed (0: the system's, growing)
    bool httpProxy = false; // also a tunnelling HTTP proxy (proxyPort())
    std::pair<QString, QString> proxyLogin; // Basic credentials the proxy demands, if any
    int maxConnections = 0; // control connections at once; the others get 421 at connect
    bool busy = false; // 421 to every connection
    int resetConnections = 0; // the first N connections are reset when they send their user name
    qint64 diskFullAfter = -1; // a stored file takes this many bytes, then 452 (the part stays)
    qint64 dropAfter = -1; // a stored file takes this many bytes, then both connections drop
    QString diskFullReply; // the reply to a full disk, lines separated by "\n" (452 when empty)
    int busyLogins = 0; // the first N logins get ProFTPD's 530 "maximum number of allowed clients"
    bool refuseList = false; // LIST, NLST and MLSD get "550 Not enough privileges."
    QString refuseSize; // when set, SIZE, MLST and MDTM get 550 with this text
    QString missingReply; // the text after 550 for SIZE, MLST and MDTM of a missing file ({name})
    bool uploadOnly = false; // the account may change folder and store, nothing else
    bool emptyListing = false; // listings succeed and show nothing
    QString hide; // listings leave out the names matching this pattern
    QString listingFormat; // unix (when empty), iso, french, day-first, facts
    int sizeOffset = 0; // SIZE of a file that is there answers its size plus this; -1: refused
    QString root; // the folder the accounts see as "/", when not a fresh one
};

// The default options with set's changes, for tables of servers.
template <typename F> FtpServerOptions ServerWith(F set) {
    FtpServerOptions options;
    set(options);
    return options;
}

class FtpTestServer {
public:
    explicit FtpTestServer(FtpServerOptions options = {});
    FtpTestServer(const FtpTestServer &) = delete;
    FtpTestServer &operator=(const FtpTestServer &) = delete;

    bool started() const { return m_port != 0; }
    // Ends the server at once, as a crash or a power cut would: no reply, no clean-up.
    void kill() { m_process.kill(); }
    quint16 port() const { return m_port; }
    quint16 proxyPort() const { return m_proxyPort; }
    // The folder the accounts see as "/".
    QString root() const { return m_rootPath; }
    QString file(const QString &relative) const;
    // Every command line the server (and its proxy) received, in order.
    QStringList commands() const;

private:
    QTemporaryDir m_root;
    QTemporaryDir m_work;
    ServerProcess m_process;
    QString m_rootPath;
    quint16 m_port = 0;
    quint16 m_proxyPort = 0;
};

// A port on 127.0.0.1 where nothing listens.
quint16 ClosedPort();
