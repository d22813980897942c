/*
 * Starts the Python FTP test server for one test case, passing each option that differs from its
 * default as a command-line flag, and reads back the port (and the proxy port, when asked) that
 * the process reports. started() is true only when a port came back. The server writes every
 * command it receives to a file in a separate work folder that the FTP accounts cannot see, and
 * commands() reads that file. ClosedPort gives a loopback port with nothing behind it, for refused
 * connections.
 */
#include "FtpTestServer.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

// m_root and m_work are declared before m_rootPath, so both folders already exist when this
// initializer reads m_root.path(); a root given in the options replaces the fresh folder, but the
// fresh folder is still created.
FtpTestServer::FtpTestServer(FtpServerOptions options)
    : m_rootPath(options.root.isEmpty() ? m_root.path() : options.root) {
    QStringList args{QStringLiteral("--root"), m_rootPath, QStringLiteral("--checksums"), options.checksums,
                     QStringLiteral("--commands"), m_work.filePath(QStringLiteral("commands.txt"))};
    // Each account becomes one "--login user password" triple, so several accounts can be served
    // at once.
    for (const auto &[user, password] : options.logins)
        args << QStringLiteral("--login") << user << password;
    if (options.refuseDele)
        args << QStringLiteral("--refuse-dele");
    if (options.readOnly)
        args << QStringLiteral("--read-only");
    // Counts of zero or less leave their flag out. diskFullAfter and dropAfter use -1 for off,
    // because 0 bytes is a real limit.
    if (options.throttle > 0)
        args << QStringLiteral("--throttle") << QString::number(options.throttle);
    if (options.writeRate > 0)
        args << QStringLiteral("--write-rate") << QString::number(options.writeRate);
    if (options.dataBuffer > 0)
        args << QStringLiteral("--data-buffer") << QString::number(options.dataBuffer);
    if (options.httpProxy)
        args << QStringLiteral("--http-proxy");
    if (!options.proxyLogin.first.isEmpty())
        args << QStringLiteral("--proxy-login") << options.proxyLogin.first << options.proxyLogin.second;
    if (options.maxConnections > 0)
        args << QStringLiteral("--max-connections") << QString::number(options.maxConnections);
    if (options.busy)
        args << QStringLiteral("--busy");
    if (options.resetConnections > 0)
        args << QStringLiteral("--reset-connections") << QString::number(options.resetConnections);
    if (options.diskFullAfter >= 0)
        args << QStringLiteral("--disk-full-after") << QString::number(options.diskFullAfter);
    if (options.dropAfter >= 0)
        args << QStringLiteral("--drop-after") << QString::number(options.dropAfter);
    if (!options.diskFullReply.isEmpty())
        args << QStringLiteral("--disk-full-reply") << options.diskFullReply;
    if (options.busyLogins > 0)
        args << QStringLiteral("--busy-logins") << QString::number(options.busyLogins);
    if (options.refuseList)
        args << QStringLiteral("--refuse-list");
    if (!options.refuseSize.isEmpty())
        args << QStringLiteral("--refuse-size") << options.refuseSize;
    if (!options.missingReply.isEmpty())
        args << QStringLiteral("--missing-reply") << options.missingReply;
    if (options.uploadOnly)
        args << QStringLiteral("--upload-only");
    if (options.emptyListing)
        args << QStringLiteral("--empty-listing");
    if (!options.hide.isEmpty())
        args << QStringLiteral("--hide") << options.hide;
    if (!options.listingFormat.isEmpty())
        args << QStringLiteral("--listing-format") << options.listingFormat;
    // Any nonzero offset is passed on, which includes -1, the value that makes SIZE refused.
    if (options.sizeOffset != 0)
        args << QStringLiteral("--size-offset") << QString::number(options.sizeOffset);
    // The last argument is how many values to wait for: two with the HTTP proxy, one without. On
    // failure m_port stays 0, so started() reports false.
    if (!m_process.start(SourceDir() + QStringLiteral("/tests/upload/ftp_test_server.py"), args,
                         options.httpProxy ? 2 : 1))
        return;
    m_port = m_process.value("PORT");
    m_proxyPort = m_process.value("PROXY");
}

QString FtpTestServer::file(const QString &relative) const { return QDir(m_rootPath).filePath(relative); }

// A missing file gives an empty list. Splitting with SkipEmptyParts drops the empty piece after
// the trailing newline.
QStringList FtpTestServer::commands() const {
    QFile f(m_work.filePath(QStringLiteral("commands.txt")));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Binding to port 0 lets the system choose a free port, and getsockname reads it back. The socket
// is closed without ever listening, so a connection to that port is refused. The result is 0 when
// bind or getsockname fails.
quint16 ClosedPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    quint16 port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    ::close(fd); // nothing listened on it: connections are refused
    return port;
}
