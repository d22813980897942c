#pragma once
// Python test servers on 127.0.0.1. Each runs as a child that dies with the test binary and is
// stopped by its process id when its object goes.
#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

class ServerProcess {
public:
    ServerProcess() = default;
    ~ServerProcess();
    ServerProcess(const ServerProcess &) = delete;
    ServerProcess &operator=(const ServerProcess &) = delete;

    // Runs /usr/bin/python3 with script and args and waits (at most 10 s) for `lines` lines of
    // output; false when it did not start.
    bool start(const QString &script, const QStringList &args, int lines);
    // Ends the process at once (SIGKILL) and waits for it.
    void kill();
    // The number after "<key> " on a start-up line ("PORT 4711"), or 0.
    quint16 value(const QByteArray &key) const;

private:
    QProcess m_process;
    QByteArray m_startup;
};

// tests/support/http_test_server.py: pages from a folder, chosen statuses, redirects, streams
// without a length and a server that never answers (see the script).
class HttpTestServer {
public:
    HttpTestServer();
    bool started() const { return m_port != 0; }
    quint16 port() const { return m_port; }
    // "http://127.0.0.1:<port>" + path.
    QString url(const QString &path) const;
    // Puts a page into the folder the server serves as /files/<name>.
    void addFile(const QString &name, const QByteArray &content);
    // Serves content at a path of a site's own ("/pic.mhtml?id=5", "/photo/view/5").
    void addPage(const QString &pathAndQuery, const QByteArray &content);
    // The path of every request received, in order.
    QStringList requests() const;

private:
    QTemporaryDir m_root;
    QTemporaryDir m_work;
    ServerProcess m_process;
    quint16 m_port = 0;
};
