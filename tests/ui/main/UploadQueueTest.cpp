// The upload views' queues against the FTP test server: the limit across both views, the
// rebuild, stopping and closing. Timer handlers are called directly; workers run for real.
#include "FtpTestServer.h"
#include "FtpTexts.h"
#include "MainWindowFixture.h"
#include "UploadQueue.h"
#include "uFTP.h"
#include "uImageView.h"
#include "uProcessors.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTimer>
#include <QTreeView>
#include <functional>

namespace {

const QString User = QStringLiteral("kalvo");
const QString Password = QStringLiteral("Secr3t-Pa55word");

QByteArray pattern(qsizetype size, int seed) {
    QByteArray b(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        b[i] = static_cast<char>((i * 131 + i / 7 + seed * 17) & 0xFF);
    return b;
}

// A server whose data connections send and take that many bytes a second.
FtpServerOptions throttled(int bytesPerSecond) {
    FtpServerOptions options;
    options.throttle = bytesPerSecond;
    return options;
}

std::vector<const TViewItem *> rowsOf(const TImageViewModel &model) {
    std::vector<const TViewItem *> rows;
    for (int g = 0; g < model.GroupCount(); ++g)
        for (const TViewItem &item : model.Group(g).Items)
            rows.push_back(&item);
    return rows;
}

QString status(const TImageViewModel &model, quint64 key) {
    const TViewItem *item = model.ItemByKey(key);
    return item ? item->Captions.value(TUploadRows::ColStatus) : QStringLiteral("<no row>");
}

// Workers whose thread is running now.
int liveWorkers() {
    int live = 0;
    for (const auto &[key, worker] : FTPThreadList)
        if (worker && worker->isRunning())
            ++live;
    return live;
}

// Calls tick (when given) and lets events run until done holds or the time is up.
bool waitFor(const std::function<bool()> &done, int ms, const std::function<void()> &tick = {}) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms)
            return false;
        if (tick)
            tick();
        QTest::qWait(20);
    }
    return true;
}

TEST(UploadRowPhaseTest, StatusAndWorkerDecideWhetherARowTakesAPlace) {
    using enum TUploadPhase;
    using W = TWorkerStage;
    struct Case {
        QString status;
        W worker;
        TUploadPhase phase;
    };
    std::vector<Case> cases;
    for (const QLatin1StringView final :
         {ftptext::Success, ftptext::Aborted, ftptext::ConnectionFailed, ftptext::LoginFailed, ftptext::NotFound,
          ftptext::UsernameBlank, ftptext::PasswordBlank, ftptext::HostBlank, ftptext::ErrorSeeLog,
          ftptext::ProxyNotSupported})
        for (W worker : {W::None, W::Waiting, W::Ended})
            cases.push_back({QString(final), worker, Final});
    cases.push_back({QStringLiteral("Ready!"), W::Waiting, Waiting});
    cases.push_back({QStringLiteral("Ready!"), W::Running, Running}); // started, not reported yet
    cases.push_back({QStringLiteral("Ready!"), W::None, Final});      // nothing can start it
    cases.push_back({QStringLiteral("Ready!"), W::Ended, Final});
    for (const char *transfer : {"Connecting...", "Prepare uploading...", "Starting...", "Start...",
                                 "Delete previous...", "Can't delete existsing file", "52 %", "Verifying...",
                                 "Verified"}) {
        cases.push_back({QString::fromLatin1(transfer), W::Running, Running});
        cases.push_back({QString::fromLatin1(transfer), W::Ended, Running}); // as the row says
    }
    // After "Success!" the worker still closes its connection: its place is not free yet.
    cases.push_back({QStringLiteral("Success!"), W::Running, Running});
    for (const Case &c : cases)
        EXPECT_EQ(UploadRowPhase(c.status, c.worker), c.phase)
            << c.status.toStdString() << " worker " << int(c.worker);
}

class UploadQueueTest : public MainWindowFixture {
protected:
    void TearDown() override {
        window.reset();
        MainWindowFixture::TearDown();
    }

    int addAgency(quint16 port, const QString &name = QStringLiteral("Agency")) {
        TStock s;
        s.STOCKNAME = name;
        s.FTPURL = QStringLiteral("127.0.0.1");
        s.FTPPORT = port;
        s.LOGIN = User;
        s.PASSWRD = Password;
        s.INITIALFOLDER = QStringLiteral("upload");
        s.ENABLED = true;
        s.FTPENABLED = true;
        m_cat.stockDB().AddStock(s);
        return m_cat.stockDB().FindStock(name);
    }

    // A file in the catalogue, ready to upload at the agency; its bytes are kept for the check.
    QString addReadyImage(const QString &name, qsizetype size, int stockId) {
        const QString folder = m_dir.file(QStringLiteral("photos"));
        QDir().mkpath(folder);
        const QString path = folder + u'/' + name;
        bytes[name] = pattern(size, int(bytes.size()));
        testfiles::writeAll(path, bytes[name]);
        const QString md5 = FileMD5(path);
        m_cat.stockDB().AddImage(path, md5);
        m_cat.stockDB().UpdateImageState(stockId, md5, 2);
        return md5;
    }

    void makeWindowWithLimit(int limit) {
        writeIni(QByteArrayLiteral("[Options]\nFTPThreads=") + QByteArray::number(limit) + '\n');
        window = makeWindow();
    }

    std::unique_ptr<TfrmMain> window;
    std::map<QString, QByteArray> bytes;
};

TEST_F(UploadQueueTest, NeverMoreThanTheLimitAndEveryImageArrives) {
    FtpTestServer server(throttled(200000));
    ASSERT_TRUE(server.started());
    QDir(server.root()).mkpath(QStringLiteral("upload"));
    const int stock = addAgency(server.port());
    QStringList md5s;
    for (int i = 0; i < 5; ++i)
        md5s << addReadyImage(QStringLiteral("img%1.jpg").arg(i), 150000, stock);
    makeWindowWithLimit(2);
    TfrmMain &w = *window;

    int maxRunning = 0, maxLive = 0;
    const auto check = [&] {
        maxRunning = std::max(maxRunning, w.RunningUploads());
        maxLive = std::max(maxLive, liveWorkers());
    };
    QObject::connect(w.FTPModel, &QAbstractItemModel::dataChanged, check);

    w.actStartUploading->trigger();
    ASSERT_TRUE(w.FTPTimer->isActive());
    ASSERT_EQ(w.FTPModel->TotalItemCount(), 5);
    const auto allDone = [&] {
        for (const TViewItem *row : rowsOf(*w.FTPModel))
            if (row->Captions.value(TUploadRows::ColStatus) != ftptext::Success)
                return false;
        return true;
    };
    // Two ticks before the workers could report: a started "Ready!" row holds its place.
    EXPECT_TRUE(waitFor(allDone, 60000, [&] {
        w.FTPTimerTimer();
        w.FTPTimerTimer();
        check();
    }));
    EXPECT_LE(maxRunning, 2);
    EXPECT_LE(maxLive, 2);
    EXPECT_EQ(maxLive, 2) << "the throttled uploads should have overlapped";
    // The last tick found every row done and ended the queue.
    w.FTPTimerTimer();
    EXPECT_FALSE(w.FTPTimer->isActive());

    for (const auto &[name, content] : bytes)
        EXPECT_EQ(testfiles::readAll(server.file(QStringLiteral("upload/") + name)), content) << name.toStdString();
    for (const QString &md5 : md5s) {
        EXPECT_EQ(m_cat.scalar(QStringLiteral("select STATE_ID from IMAGE_STOCK where MD5 = ? and STOCK_ID = ?"),
                               {md5, stock}).toInt(), 3);
        EXPECT_FALSE(m_cat.scalar(QStringLiteral("select UPLOAD_DATE from IMAGE_STOCK where MD5 = ? and STOCK_ID = ?"),
                                  {md5, stock}).isNull());
    }
}

TEST_F(UploadQueueTest, TheSameImageInBothViewsIsNeverSentTwiceAtOnce) {
    FtpTestServer server(throttled(200000));
    ASSERT_TRUE(server.started());
    QDir(server.root()).mkpath(QStringLiteral("upload"));
    const int stock = addAgency(server.port());
    addReadyImage(QStringLiteral("both.jpg"), 200000, stock);
    makeWindowWithLimit(3);
    TfrmMain &w = *window;

    w.actStartUploading->trigger();
    // The wizard's last step lists the same ready image.
    TUploadsProcessor wizard(m_cat.stockDB());
    wizard.SetListView(w.EasyWiz4Model);
    wizard.SetImageList(96);
    wizard.Execute();
    ASSERT_EQ(w.FTPModel->TotalItemCount(), 1);
    ASSERT_EQ(w.EasyWiz4Model->TotalItemCount(), 1);
    w.WizTimer->start();

    const quint64 upload = rowsOf(*w.FTPModel)[0]->Key, wiz = rowsOf(*w.EasyWiz4Model)[0]->Key;
    int maxTogether = 0;
    const auto check = [&] {
        int together = 0;
        for (auto [model, key] : {std::pair{w.FTPModel, upload}, std::pair{w.EasyWiz4Model, wiz}})
            if (const TViewItem *row = model->ItemByKey(key);
                row && UploadRowPhase(row->Captions.value(TUploadRows::ColStatus), UploadWorkerStage(key)) ==
                           TUploadPhase::Running)
                ++together;
        maxTogether = std::max(maxTogether, together);
    };
    QObject::connect(w.FTPModel, &QAbstractItemModel::dataChanged, check);
    QObject::connect(w.EasyWiz4Model, &QAbstractItemModel::dataChanged, check);
    // Both queues tick, in both orders; the one that did not start waits for the other to end.
    bool wizardFirst = false;
    EXPECT_TRUE(waitFor(
        [&] {
            return IsFinalUploadStatus(status(*w.FTPModel, upload)) && IsFinalUploadStatus(status(*w.EasyWiz4Model, wiz));
        },
        60000,
        [&] {
            if (wizardFirst)
                w.WizTimerTimer();
            w.FTPTimerTimer();
            if (!wizardFirst)
                w.WizTimerTimer();
            wizardFirst = !wizardFirst;
            check();
        }));
    EXPECT_EQ(maxTogether, 1);
    EXPECT_EQ(status(*w.FTPModel, upload), ftptext::Success);
    EXPECT_EQ(status(*w.EasyWiz4Model, wiz), ftptext::Success);
    EXPECT_EQ(testfiles::readAll(server.file(QStringLiteral("upload/both.jpg"))), bytes[QStringLiteral("both.jpg")]);
}

TEST_F(UploadQueueTest, RebuildKeepsWaitingAndRunningRowsReplacesNotFoundAndRestoresTheQueue) {
    const int stock = addAgency(ClosedPort());
    addReadyImage(QStringLiteral("waiting.jpg"), 1000, stock);
    addReadyImage(QStringLiteral("sending.jpg"), 1000, stock);
    addReadyImage(QStringLiteral("gone.jpg"), 1000, stock);
    QFile::remove(m_dir.file(QStringLiteral("photos/gone.jpg")));
    makeWindowWithLimit(3);
    TfrmMain &w = *window;
    w.actRebuildUploads->trigger();
    ASSERT_EQ(w.FTPModel->TotalItemCount(), 3);
    std::map<QString, quint64> keys;
    for (const TViewItem *row : rowsOf(*w.FTPModel))
        keys[row->Data->FileName] = row->Key;
    // A row showing a transfer's progress, as its worker reports it.
    w.FTPModel->SetItemCaption(keys[QStringLiteral("sending.jpg")], TUploadRows::ColStatus, QStringLiteral("52 %"));
    ASSERT_EQ(status(*w.FTPModel, keys[QStringLiteral("gone.jpg")]), ftptext::NotFound);
    const QPointer<TXFTP> goneWorker = FTPThreadList.at(keys[QStringLiteral("gone.jpg")]);

    w.FTPTimer->start();
    w.pc->setCurrentWidget(w.tsFiles);
    w.actRebuildUploads->trigger();

    EXPECT_TRUE(w.FTPTimer->isActive());
    EXPECT_EQ(w.pc->currentWidget(), w.tsUploading);
    EXPECT_EQ(status(*w.FTPModel, keys[QStringLiteral("waiting.jpg")]), ftptext::Ready);
    EXPECT_EQ(status(*w.FTPModel, keys[QStringLiteral("sending.jpg")]), QStringLiteral("52 %"));
    EXPECT_EQ(w.FTPModel->ItemByKey(keys[QStringLiteral("gone.jpg")]), nullptr);
    EXPECT_TRUE(goneWorker.isNull());
    EXPECT_EQ(FTPThreadList.count(keys[QStringLiteral("gone.jpg")]), 0u);
    // The image is still ready there: listed again with a worker of its own.
    ASSERT_EQ(w.FTPModel->TotalItemCount(), 3);
    EXPECT_EQ(FTPThreadList.size(), 3u);
}

TEST_F(UploadQueueTest, StopUploadingAbortsTheTransferAndLeavesTheWaitingRowsReady) {
    FtpTestServer server(throttled(50000));
    ASSERT_TRUE(server.started());
    QDir(server.root()).mkpath(QStringLiteral("upload"));
    const int stock = addAgency(server.port());
    addReadyImage(QStringLiteral("first.jpg"), 400000, stock);
    addReadyImage(QStringLiteral("second.jpg"), 400000, stock);
    makeWindowWithLimit(1);
    TfrmMain &w = *window;
    w.actStartUploading->trigger();
    const std::vector<const TViewItem *> rows = rowsOf(*w.FTPModel);
    ASSERT_EQ(rows.size(), 2u);
    const quint64 first = rows[0]->Key, second = rows[1]->Key;
    ASSERT_TRUE(waitFor([&] { return status(*w.FTPModel, first).endsWith(QStringLiteral(" %")) &&
                                     status(*w.FTPModel, first) != QStringLiteral("0 %"); },
                        30000, [&] { w.FTPTimerTimer(); }));

    // Upload Now finds no free place for the second row.
    w.FTPView->setCurrentIndex(w.FTPView->model()->index(1, 0, w.FTPView->model()->index(0, 0)));
    w.mnuUploadNowClick();
    EXPECT_EQ(logLines(QStringLiteral("Upload now: 1 uploads are running already")).size(), 1);
    EXPECT_EQ(status(*w.FTPModel, second), ftptext::Ready);

    w.actStopUploading->trigger();
    EXPECT_FALSE(w.FTPTimer->isActive());
    EXPECT_TRUE(waitFor([&] { return FTPThreadList.count(first) == 0; }, 30000));
    EXPECT_EQ(status(*w.FTPModel, first), ftptext::Aborted);
    EXPECT_EQ(status(*w.FTPModel, second), ftptext::Ready);
    EXPECT_FALSE(QFile::exists(server.file(QStringLiteral("upload/first.jpg"))));
}

TEST_F(UploadQueueTest, ClosingTheWindowMidUploadEndsEveryWorker) {
    FtpTestServer server(throttled(50000));
    ASSERT_TRUE(server.started());
    QDir(server.root()).mkpath(QStringLiteral("upload"));
    const int stock = addAgency(server.port());
    addReadyImage(QStringLiteral("long.jpg"), 400000, stock);
    addReadyImage(QStringLiteral("later.jpg"), 400000, stock);
    makeWindowWithLimit(1);
    window->show();
    TfrmMain &w = *window;
    w.actStartUploading->trigger();
    std::vector<QPointer<TXFTP>> workers;
    for (const auto &[key, worker] : FTPThreadList)
        workers.push_back(worker);
    ASSERT_EQ(workers.size(), 2u);
    ASSERT_TRUE(waitFor([&] { return liveWorkers() == 1; }, 30000, [&] { w.FTPTimerTimer(); }));

    w.close();
    EXPECT_FALSE(w.FTPTimer->isActive());
    EXPECT_TRUE(FTPThreadList.empty());
    for (const QPointer<TXFTP> &worker : workers)
        EXPECT_TRUE(worker.isNull());
    EXPECT_FALSE(logLines(QStringLiteral("[FTP thread long.jpg]: Aborted")).isEmpty());
    window.reset();
    QTest::qWait(50); // nothing of the workers is left to arrive
}

} // namespace
