/*
 * Starts Python server scripts as children of the test process and reads what they print at
 * start-up. HttpTestServer builds on ServerProcess: its constructor starts the script on a
 * temporary root folder and a request log in a second temporary folder, then waits for one line
 * and takes the port from "PORT <n>". addFile and addPage write into the root folder while the
 * server runs, and requests() reads the log the script writes. The port stays 0 when start-up
 * fails, so callers check started() before use. Ending the object stops the child with SIGTERM,
 * then SIGKILL if it has not ended 5 seconds later.
 */
#include "TestServers.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QUrl>

#include <csignal>
#include <sys/prctl.h>

// Asks the server to end with SIGTERM first, so it can close its sockets and files; SIGKILL
// follows only if it is still running after 5 seconds.
ServerProcess::~ServerProcess() {
    const qint64 pid = m_process.processId();
    // processId() is 0 when no process was started, so an object whose start() failed or never ran
    // sends no signal.
    if (pid > 0 && m_process.state() != QProcess::NotRunning) {
        ::kill(static_cast<pid_t>(pid), SIGTERM);
        if (!m_process.waitForFinished(5000)) {
            ::kill(static_cast<pid_t>(pid), SIGKILL);
            m_process.waitForFinished(5000);
        }
    }
}

void ServerProcess::kill() {
    const qint64 pid = m_process.processId();
    if (pid > 0 && m_process.state() != QProcess::NotRunning) {
        ::kill(static_cast<pid_t>(pid), SIGKILL);
        m_process.waitForFinished(5000);
    }
}

bool ServerProcess::start(const QString &script, const QStringList &args, int lines) {
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    // A test binary that dies takes its server with it.
    m_process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    // The script is the first argument to python3, and the caller's arguments follow it.
    m_process.start(QStringLiteral("/usr/bin/python3"), QStringList{script} + args);
    if (!m_process.waitForStarted(10000))
        return false;
    // Gathers standard output until it holds `lines` newlines, or until no output arrives for 10
    // seconds or the process ends. With lines = 1, reading stops after "PORT 4711\n".
    while (m_startup.count('\n') < lines && m_process.waitForReadyRead(10000))
        m_startup += m_process.readAllStandardOutput();
    // Counts only complete lines: a final line without its newline does not count toward `lines`.
    return m_startup.count('\n') >= lines;
}

quint16 ServerProcess::value(const QByteArray &key) const {
    // The first line that starts with the key and a blank wins. "PORT 4711" with key "PORT" gives
    // mid(5) = "4711", so 4711; text that is not a number gives 0.
    for (const QByteArray &line : m_startup.split('\n'))
        if (line.startsWith(key + ' '))
            return static_cast<quint16>(line.mid(key.size() + 1).trimmed().toUInt());
    return 0;
}

HttpTestServer::HttpTestServer() {
    // A proxy named in the environment must not see the test's requests.
    qputenv("no_proxy", "127.0.0.1");
    qputenv("NO_PROXY", "127.0.0.1");
    // Both variables keep the server off any proxy named in the environment, since some clients
    // read only one spelling. The port is read only after a successful start, so a failed start
    // leaves m_port at 0.
    if (m_process.start(SourceDir() + QStringLiteral("/tests/support/http_test_server.py"),
                        {QStringLiteral("--root"), m_root.path(), QStringLiteral("--requests"),
                         m_work.filePath(QStringLiteral("requests.txt"))},
                        1))
        m_port = m_process.value("PORT");
}

QString HttpTestServer::url(const QString &path) const {
    return QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(path);
}

void HttpTestServer::addFile(const QString &name, const QByteArray &content) {
    testfiles::writeAll(QDir(m_root.path()).filePath(name), content);
}

void HttpTestServer::addPage(const QString &pathAndQuery, const QByteArray &content) {
    // The whole path and query becomes one file name: "/pic.mhtml?id=5" is stored as
    // "site_%2Fpic.mhtml%3Fid%3D5", since '/', '?' and '=' are percent-encoded and '.' is not.
    testfiles::writeAll(QDir(m_root.path()).filePath(QStringLiteral("site_") +
                                                     QString::fromLatin1(QUrl::toPercentEncoding(pathAndQuery))),
                        content);
}

QStringList HttpTestServer::requests() const {
    QFile f(m_work.filePath(QStringLiteral("requests.txt")));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    // Gives an empty list when the script has not written the file yet. SkipEmptyParts drops the
    // empty entry after the last newline.
    return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}
