// Three 50 MB files uploaded at once by three upload workers to the loopback test server, against
// three "curl -T" runs of the same files at once, as a ratio of throughput. The workers do their
// whole job (presence check, upload, checksum verification, catalogue record); curl only stores.
#include "BenchSupport.h"

#include "UploadRows.h"
#include "uDM.h"
#include "uFTP.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>

#include <csignal>
#include <sys/prctl.h>
#include <vector>

namespace {
constexpr int Files = 3;
constexpr qint64 FileBytes = 50LL * 1024 * 1024;
const QString User = QStringLiteral("bench");
const QString Password = QStringLiteral("bench-Pa55word");

// The test server next to this source: ../tests/upload/ftp_test_server.py.
QString serverScript() {
    // The path is resolved from the directory this source was compiled from, so the script must
    // still be there at run time.
    return QDir(QFileInfo(QStringLiteral(__FILE__)).absolutePath())
        .filePath(QStringLiteral("../tests/upload/ftp_test_server.py"));
}

class Server {
public:
    explicit Server(const QString &root) {
        // The modifier runs in the child before exec. PR_SET_PDEATHSIG has the Linux kernel send
        // the server SIGTERM if this process dies first.
        m_process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
        // BENCH_CHECKSUMS is passed through to --checksums and defaults to "on".
        m_process.start(QStringLiteral("/usr/bin/python3"),
                        {serverScript(), QStringLiteral("--root"), root, QStringLiteral("--login"), User, Password, QStringLiteral("--checksums"), qEnvironmentVariable("BENCH_CHECKSUMS", QStringLiteral("on"))});
        if (!m_process.waitForStarted(10000))
            return;
        QByteArray out;
        // Standard output is read until a newline arrives, waiting up to 10 s per read.
        while (!out.contains('\n') && m_process.waitForReadyRead(10000))
            out += m_process.readAllStandardOutput();
        // A first line of "PORT 2121" gives port 2121. Any other output leaves port 0, which main
        // treats as a failed start.
        if (out.startsWith("PORT "))
            port = static_cast<quint16>(out.mid(5, out.indexOf('\n') - 5).trimmed().toUInt());
    }
    ~Server() {
        // SIGTERM is sent only to a server that started and is still running, and the destructor
        // waits up to 5 s for it to exit.
        if (m_process.processId() > 0 && m_process.state() != QProcess::NotRunning) {
            ::kill(static_cast<pid_t>(m_process.processId()), SIGTERM);
            m_process.waitForFinished(5000);
        }
    }
    quint16 port = 0;

private:
    QProcess m_process;
};

bool writeRandomFile(const QString &path) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    QByteArray chunk(1 << 20, Qt::Uninitialized);
    // The file is written in whole MiB chunks, and 50 MiB is exactly 50 of them.
    for (qint64 left = FileBytes; left > 0; left -= chunk.size()) {
        QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(chunk.data()), chunk.size() / 4);
        // A short write gives false, and main stops with an error.
        if (f.write(chunk) != chunk.size())
            return false;
    }
    return true;
}

// Milliseconds for three curl uploads running at once, or -1.
double curlMs(const QStringList &files, quint16 port) {
    std::vector<std::unique_ptr<QProcess>> runs;
    QElapsedTimer t;
    t.start();
    // All three transfers start before any wait, so they run at once. The timer includes process
    // start-up.
    for (const QString &f : files) {
        auto p = std::make_unique<QProcess>();
        p->start(QStringLiteral("curl"),
                 {QStringLiteral("-sS"), QStringLiteral("--user"), User + QLatin1Char(':') + Password,
                  QStringLiteral("-T"), f,
                  QStringLiteral("ftp://127.0.0.1:%1/curl/%2").arg(port).arg(QFileInfo(f).fileName())});
        runs.push_back(std::move(p));
    }
    for (auto &p : runs) {
        if (!p->waitForFinished(-1) || p->exitCode() != 0) {
            std::fprintf(stderr, "curl: %s\n", p->readAllStandardError().constData());
            return -1;
        }
    }
    return double(t.nsecsElapsed()) / 1e6;
}

// Milliseconds for three upload workers running at once, or -1.
double workersMs(const QStringList &files, quint16 port, BenchCatalogue &cat, int run) {
    TStock s;
    s.STOCKNAME = QStringLiteral("Bench %1").arg(run);
    s.FTPURL = QStringLiteral("127.0.0.1");
    s.FTPPORT = port;
    s.LOGIN = User;
    s.PASSWRD = Password;
    // Runs 0 to 4 each get their own folder, made empty in main, so the presence check never finds
    // an earlier upload.
    s.INITIALFOLDER = QStringLiteral("workers%1").arg(run); // each run to an empty folder
    s.ENABLED = s.FTPENABLED = true;
    cat.stockDB->AddStock(s);
    // The stock is found again by its name, which stays unique because the name carries the run
    // number.
    const int stock = cat.stockDB->FindStock(s.STOCKNAME);
    // An agency uploaded to before: its server is known to answer SIZE for a file that is there.
    cat.stockDB->RecordFtpAnswer(stock, FtpServerOf(s), QStringLiteral("SIZE"));

    TUploadRows rows;
    std::vector<std::unique_ptr<TXFTP>> workers;
    std::vector<TRowKey> keys;
    for (const QString &f : files) {
        auto image = std::make_shared<TImageData>();
        image->FileName = QFileInfo(f).fileName();
        image->FullName = f;
        image->MD5 = FileMD5(f);
        // In the catalogue and ready there, as the queue sends them: the record step is part of the job.
        if (run == 0)
            cat.stockDB->AddImage(f, image->MD5);
        cat.stockDB->UpdateImageState(stock, image->MD5, 2);
        keys.push_back(rows.AddRow(stock, image, s.STOCKNAME));
        workers.push_back(std::make_unique<TXFTP>());
        // Each worker gets its row and the remote owner before start(), because nothing is handed
        // to it afterwards.
        workers.back()->AssignItem(rows, keys.back());
        workers.back()->ReadRemoteOwner(*cat.stockDB);
    }
    int ended = 0;
    for (auto &w : workers)
        QObject::connect(w.get(), &TXFTP::Ended, &rows, [&ended](TRowKey, int) { ++ended; });
    QElapsedTimer t;
    t.start();
    for (auto &w : workers)
        w->start();
    while (ended < Files)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    // The time is taken at the last Ended signal, before wait(), so thread shutdown is not
    // counted.
    const double ms = double(t.nsecsElapsed()) / 1e6;
    for (auto &w : workers)
        w->wait();
    for (TRowKey k : keys)
        if (rows.Text(k, TUploadRows::ColStatus) != QLatin1String("Success!")) {
            std::fprintf(stderr, "worker ended with %s\n", qPrintable(rows.Text(k, TUploadRows::ColStatus)));
            return -1;
        }
    return ms;
}
} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    BenchCatalogue cat;
    qputenv("KALVOSTOCK_HOME", cat.folder().toLocal8Bit());
    // The global catalogue pointer is set here and cleared before cat is destroyed at the end of
    // main.
    StockDBPro = cat.stockDB.get();

    QTemporaryDir files, root;
    QStringList paths;
    for (int i = 0; i < Files; ++i) {
        paths << files.filePath(QStringLiteral("image%1.jpg").arg(i));
        if (!writeRandomFile(paths.back())) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(paths.back()));
            return 1;
        }
    }
    QDir(root.path()).mkpath(QStringLiteral("curl"));
    // One folder is made for each of the five runs in the loop below.
    for (int run = 0; run < 5; ++run)
        QDir(root.path()).mkpath(QStringLiteral("workers%1").arg(run));
    Server server(root.path());
    if (!server.port) {
        std::fprintf(stderr, "the test server did not start (%s)\n", qPrintable(serverScript()));
        return 1;
    }
    // Warm the page cache and the server once, then measure each side alternately.
    curlMs(paths, server.port);
    double curlBest = -1, oursBest = -1;
    for (int run = 0; run < 5; ++run) {
        const double c = curlMs(paths, server.port);
        const double o = workersMs(paths, server.port, cat, run);
        if (c < 0 || o < 0)
            return 1;
        // The best of five runs is kept on each side. The first run seeds the minimum because -1
        // marks no value yet.
        curlBest = curlBest < 0 ? c : std::min(curlBest, c);
        oursBest = oursBest < 0 ? o : std::min(oursBest, o);
    }
    // Three files of 50 MiB make 150 MB in total.
    const double mb = double(Files * FileBytes) / (1024.0 * 1024.0);
    const double oursRate = mb / (oursBest / 1000.0), curlRate = mb / (curlBest / 1000.0);
    // For example, 150 MB in 2000 ms by the workers against curl's 1600 ms gives 75 against 93.75
    // MB/s, a ratio of 0.80, which prints OK.
    const double ratio = oursRate / curlRate;
    std::printf("ftp upload, %d x 50 MB at once: workers %.1f MB/s (%.0f ms), curl -T %.1f MB/s (%.0f ms), "
                "throughput ratio %.2f (target >= 0.80) %s\n",
                Files, oursRate, oursBest, curlRate, curlBest, ratio, ratio >= 0.8 ? "OK" : "SLOW");
    StockDBPro = nullptr;
    return 0;
}
