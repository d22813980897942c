#include "FtpTestServer.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

FtpTestServer::FtpTestServer(FtpServerOptions options) {
    QStringList args{SourceDir() + QStringLiteral("/tests/upload/ftp_test_server.py"), QStringLiteral("--root"),
                     m_root.path(), QStringLiteral("--checksums"), options.checksums, QStringLiteral("--commands"),
                     m_work.filePath(QStringLiteral("commands.txt"))};
    for (const auto &[user, password] : options.logins)
        args << QStringLiteral("--login") << user << password;
    if (options.refuseDele)
        args << QStringLiteral("--refuse-dele");
    if (options.readOnly)
        args << QStringLiteral("--read-only");
    if (options.throttle > 0)
        args << QStringLiteral("--throttle") << QString::number(options.throttle);
    if (options.httpProxy)
        args << QStringLiteral("--http-proxy");
    if (!options.proxyLogin.first.isEmpty())
        args << QStringLiteral("--proxy-login") << options.proxyLogin.first << options.proxyLogin.second;
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    // A test binary that dies takes its server with it.
    m_process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    m_process.start(QStringLiteral("/usr/bin/python3"), args);
    if (!m_process.waitForStarted(10000))
        return;
    const int lines = options.httpProxy ? 2 : 1;
    QByteArray out;
    while (out.count('\n') < lines && m_process.waitForReadyRead(10000))
        out += m_process.readAllStandardOutput();
    for (const QByteArray &line : out.split('\n')) {
        if (line.startsWith("PORT "))
            m_port = static_cast<quint16>(line.mid(5).trimmed().toUInt());
        else if (line.startsWith("PROXY "))
            m_proxyPort = static_cast<quint16>(line.mid(6).trimmed().toUInt());
    }
}

FtpTestServer::~FtpTestServer() {
    const qint64 pid = m_process.processId();
    if (pid > 0 && m_process.state() != QProcess::NotRunning) {
        ::kill(static_cast<pid_t>(pid), SIGTERM);
        if (!m_process.waitForFinished(5000)) {
            ::kill(static_cast<pid_t>(pid), SIGKILL);
            m_process.waitForFinished(5000);
        }
    }
}

QString FtpTestServer::file(const QString &relative) const { return QDir(m_root.path()).filePath(relative); }

QStringList FtpTestServer::commands() const {
    QFile f(m_work.filePath(QStringLiteral("commands.txt")));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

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
