// The upload views' queues against the FTP test server: the limit across both views, the
// rebuild, stopping and closing. Timer handlers are called directly; workers run for real.
#include "FakeInputQuery.h"
#include "FtpTestServer.h"
#include "FtpTexts.h"
#include "MainWindowFixture.h"
#include "NoKeyring.h"
#include "UploadQueue.h"
#include "uFTP.h"
#include "uImageView.h"
#include "uProcessors.h"
#include "uStockList.h"

#include <QComboBox>
#include <QDir>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QMenu>
#include <QScopeGuard>
#include <QTableWidget>
#include <QTimer>
#include <QTreeView>
#include <functional>

namespace {

// Login and password that addAgency stores for every agency. The keyring test at the end searches
// the log and every written file for Password's bytes, so it must be a string that no other
// content would contain.
const QString User = QStringLiteral("kalvo");
const QString Password = QStringLiteral("Secr3t-Pa55word");

// Each byte is computed from its index and the seed, so the same size and seed always give the
// same bytes. Different seeds shift every byte, so files of equal size still differ and get
// different MD5 digests.
QByteArray pattern(qsizetype size, int seed) {
    QByteArray b(size, Qt::Uninitialized);
    // Every byte of the uninitialised array is written here, so no uninitialised data is ever
    // compared or sent.
    for (qsizetype i = 0; i < size; ++i)
        b[i] = static_cast<char>((i * 131 + i / 7 + seed * 17) & 0xFF);
    return b;
}

// A server whose data connections send and take that many bytes a second.
FtpServerOptions throttled(int bytesPerSecond) {
    // Only the throttle differs from the default options. With it, transfers last long enough to
    // overlap: 150000 bytes at 200000 a second takes about three quarters of a second per file.
    FtpServerOptions options;
    options.throttle = bytesPerSecond;
    return options;
}

// Flattens the groups in group order. Tests read a row's Key from these pointers right away and
// look rows up again by key later, because the queue may remove a row while events run.
std::vector<const TViewItem *> rowsOf(const TImageViewModel &model) {
    std::vector<const TViewItem *> rows;
    for (int g = 0; g < model.GroupCount(); ++g)
        for (const TViewItem &item : model.Group(g).Items)
            rows.push_back(&item);
    return rows;
}

// "<no row>" is the tests' marker for a row the queue removed from the view. For example, the
// both-views test expects exactly one of its two rows to end this way.
QString status(const TImageViewModel &model, quint64 key) {
    const TViewItem *item = model.ItemByKey(key);
    return item ? item->Captions.value(TUploadRows::ColStatus) : QStringLiteral("<no row>");
}

// Workers whose thread is running now.
int liveWorkers() {
    // Entries with no worker are skipped, so a worker that was deleted or never made does not
    // count against the limit checks.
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
        // QTest::qWait processes events. This is how the workers' queued status updates, and the
        // window's own timers, get to run between ticks.
        QTest::qWait(20);
    }
    return true;
}

// The cases are checked against UploadRowPhase. A final text means Final whatever the worker does.
// "Ready!" depends on the worker stage. A transfer text means Running even once the worker ended.
// That gives 10 final texts times 3 stages, plus 4, plus 9 times 2, plus 1: 53 cases.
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
    // The only case that maps to Waiting: the row is Ready and its worker has not started.
    cases.push_back({QStringLiteral("Ready!"), W::Waiting, Waiting});
    cases.push_back({QStringLiteral("Ready!"), W::Running, Running}); // started, not reported yet
    cases.push_back({QStringLiteral("Ready!"), W::None, Final});      // nothing can start it
    cases.push_back({QStringLiteral("Ready!"), W::Ended, Final});
    // These must match, character for character, the texts the workers post; the table tests the
    // text as the row shows it.
    for (const char *transfer : {"Connecting...", "Prepare uploading...", "Starting...", "Start...",
                                 "Delete previous...", "Can't delete existsing file", "52 %", "Verifying...",
                                 "Verified"}) {
        cases.push_back({QString::fromLatin1(transfer), W::Running, Running});
        cases.push_back({QString::fromLatin1(transfer), W::Ended, Running}); // as the row says
    }
    // After "Success!" the worker still closes its connection: its place is not free yet.
    cases.push_back({QStringLiteral("Success!"), W::Running, Running});
    // A failure prints the status text and the stage as an integer, so the failing case can be
    // found among the 53.
    for (const Case &c : cases)
        EXPECT_EQ(UploadRowPhase(c.status, c.worker), c.phase)
            << c.status.toStdString() << " worker " << int(c.worker);
}

// Adds to the main window fixture the pieces every queue test needs. These are an agency on a
// local test server, catalogued files marked ready, and an ini setting the upload limit. The map
// bytes keeps each file's content by name, so the copy on the server can be compared with it byte
// for byte.
class UploadQueueTest : public MainWindowFixture {
protected:
    // The window is reset before the base class tears down, so the window and its workers go
    // first.
    void TearDown() override {
        window.reset();
        MainWindowFixture::TearDown();
    }

    // Agencies are found again by name, so names must be unique within a test. The tests that add
    // an agency per case delete every STOCK row first.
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
        // The stock ID is not returned by AddStock here; it is read back with FindStock.
        m_cat.stockDB().AddStock(s);
        const int id = m_cat.stockDB().FindStock(name);
        // An earlier upload found that the server answers SIZE for a file that is there.
        m_cat.stockDB().RecordFtpAnswer(id, FtpServerOf(s), QStringLiteral("SIZE"));
        // The returned ID is what UpdateImageState and stateOf take as the agency.
        return id;
    }

    // A file in the catalogue, ready to upload at the agency; its bytes are kept for the check.
    QString addReadyImage(const QString &name, qsizetype size, int stockId) {
        // The mkpath call is repeated for each file; it does nothing once the folder exists.
        const QString folder = m_dir.file(QStringLiteral("photos"));
        QDir().mkpath(folder);
        const QString path = folder + u'/' + name;
        // C++17 evaluates the right side of an assignment first, so the seed is the number of
        // files before this name is added. That is 0 for the first file and 1 for the second.
        // Reusing a name replaces its kept bytes.
        bytes[name] = pattern(size, int(bytes.size()));
        testfiles::writeAll(path, bytes[name]);
        const QString md5 = FileMD5(path);
        m_cat.stockDB().AddImage(path, md5);
        // State 2 is what makes the image listable by Start Uploading. A successful upload turns
        // it into 3, which the tests check with stateOf.
        m_cat.stockDB().UpdateImageState(stockId, md5, 2);
        return md5;
    }

    // The ini is written before makeWindow, so the window is made with this limit. It also gets
    // three short delays between further attempts, so a row can be tried at most four times.
    void makeWindowWithLimit(int limit) {
        // Short waits before further attempts: a busy server costs the test little.
        writeIni(QByteArrayLiteral("[Options]\nFTPThreads=") + QByteArray::number(limit) +
                 QByteArrayLiteral("\nFTPRetryDelays=0.3,0.6,1.2\n"));
        window = makeWindow();
    }

    // Ticks the queue until every row of the view is done (or gone).
    bool runQueue(TImageViewModel &model, const std::function<void()> &tick, int ms = 60000) {
        // An empty view counts as done at once. Rows the queue removes simply drop out of the
        // check. Default deadline: one minute.
        return waitFor(
            [&] {
                for (const TViewItem *row : rowsOf(model))
                    if (!IsFinalUploadStatus(row->Captions.value(TUploadRows::ColStatus)))
                        return false;
                return true;
            },
            ms, tick);
    }
    // The tests read 2 as still ready and 3 as sent (pending at the agency), as the later checks
    // compare.
    int stateOf(const QString &md5, int stock) {
        return m_cat.scalar(QStringLiteral("select STATE_ID from IMAGE_STOCK where MD5 = ? and STOCK_ID = ?"),
                            {md5, stock})
            .toInt();
    }

    QString sessionPhoto(const QString &name);
    std::unique_ptr<TfrmMain> showOnImagesPage(const QString &path);
    static void clickImage(TfrmMain &w, const QString &path);
    static QStringList selectedFiles(TfrmMain &w);
    // Row 0, column 1 of the info grid is the state at the first agency listed for the selected
    // image.
    static QString gridState(TfrmMain &w) { return w.StockGrid->item(0, 1)->text(); }

    // Owned by the fixture so that TearDown, and the tests that make a new window per case, can
    // end a window together with its workers.
    std::unique_ptr<TfrmMain> window;
    std::map<QString, QByteArray> bytes;
};

// Five files of 150000 bytes go to a throttled server with a limit of 2. The test then checks that
// no more than two transfers ran at once, that two did overlap, and that every file arrived intact
// and was recorded as sent.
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

    // Maxima over the whole run. They are sampled on every change of the upload model and after
    // every round of ticks.
    int maxRunning = 0, maxLive = 0;
    // RunningUploads is the window's own count; liveWorkers counts threads. Both must stay within
    // the limit.
    const auto check = [&] {
        maxRunning = std::max(maxRunning, w.RunningUploads());
        maxLive = std::max(maxLive, liveWorkers());
    };
    // The sample is also taken on every row change, not only once per round, so a brief third
    // transfer between ticks would still be seen.
    QObject::connect(w.FTPModel, &QAbstractItemModel::dataChanged, check);

    // Starting lists the five rows and starts the queue timer. The test ticks the handler itself
    // in addition.
    w.actStartUploading->trigger();
    ASSERT_TRUE(w.FTPTimer->isActive());
    ASSERT_EQ(w.FTPModel->TotalItemCount(), 5);
    // Only "Success!" counts as done here, unlike runQueue, so any other final status keeps the
    // wait going until it times out.
    const auto allDone = [&] {
        for (const TViewItem *row : rowsOf(*w.FTPModel))
            if (row->Captions.value(TUploadRows::ColStatus) != ftptext::Success)
                return false;
        return true;
    };
    // Two ticks before the workers could report: a started "Ready!" row holds its place.
    EXPECT_TRUE(waitFor(allDone, 60000, [&] {
        // The second tick runs before any worker can report. A row the first tick started still
        // reads "Ready!" with its worker Running, and must count as running so that no third
        // transfer starts.
        w.FTPTimerTimer();
        w.FTPTimerTimer();
        check();
    }));
    // These two only hold meaningfully together with the next check: maxLive equal to 2 proves the
    // uploads did overlap, so the limit was actually tested.
    EXPECT_LE(maxRunning, 2);
    EXPECT_LE(maxLive, 2);
    EXPECT_EQ(maxLive, 2) << "the throttled uploads should have overlapped";
    // The last tick found every row done and ended the queue.
    w.FTPTimerTimer();
    EXPECT_FALSE(w.FTPTimer->isActive());

    // Each server copy is compared with the bytes kept when the file was made.
    for (const auto &[name, content] : bytes)
        EXPECT_EQ(testfiles::readAll(server.file(QStringLiteral("upload/") + name)), content) << name.toStdString();
    // After a success the agency state is 3 and an upload date is stored.
    for (const QString &md5 : md5s) {
        EXPECT_EQ(m_cat.scalar(QStringLiteral("select STATE_ID from IMAGE_STOCK where MD5 = ? and STOCK_ID = ?"),
                               {md5, stock}).toInt(), 3);
        EXPECT_FALSE(m_cat.scalar(QStringLiteral("select UPLOAD_DATE from IMAGE_STOCK where MD5 = ? and STOCK_ID = ?"),
                                  {md5, stock}).isNull());
    }
}

// One ready image is listed both on the Uploading page and in the wizard's last step. The limit of
// 3 cannot keep the two rows apart, so only the rule against sending one image twice at once can.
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
    // Both timers also fire on their own during the waits' event processing, besides the direct
    // calls below.
    w.WizTimer->start();

    // Keys are kept instead of pointers because one of the two rows is expected to be removed.
    const quint64 upload = rowsOf(*w.FTPModel)[0]->Key, wiz = rowsOf(*w.EasyWiz4Model)[0]->Key;
    int maxTogether = 0;
    // Counts how many of the two rows are in the Running phase now, judging each by its status
    // text and its worker's stage, just as the queue itself does.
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
    // A row counts as settled once it is gone or shows a final status.
    const auto settled = [&](const TImageViewModel &model, quint64 key) {
        return !model.ItemByKey(key) || IsFinalUploadStatus(status(model, key));
    };
    EXPECT_TRUE(waitFor(
        [&] { return settled(*w.FTPModel, upload) && settled(*w.EasyWiz4Model, wiz); },
        60000,
        [&] {
            // The order of the two handlers flips every round, so each view gets rounds in which
            // it may start first.
            if (wizardFirst)
                w.WizTimerTimer();
            w.FTPTimerTimer();
            if (!wizardFirst)
                w.WizTimerTimer();
            wizardFirst = !wizardFirst;
            check();
        }));
    // At no sample were both rows transferring.
    EXPECT_EQ(maxTogether, 1);
    // The first sent it; the other found it Pending there and was dropped, not sent again.
    const QStringList outcomes{status(*w.FTPModel, upload), status(*w.EasyWiz4Model, wiz)};
    // One row reached Success and the other was removed, as the log line below records.
    EXPECT_EQ(outcomes.count(QString(ftptext::Success)), 1) << outcomes.join(u',').toStdString();
    EXPECT_EQ(outcomes.count(QStringLiteral("<no row>")), 1) << outcomes.join(u',').toStdString();
    // STOR is the FTP store command, so exactly one transfer of the file reached the server.
    EXPECT_EQ(server.commands().count(QStringLiteral("STOR both.jpg")), 1);
    EXPECT_EQ(logLines(QStringLiteral("Upload of both.jpg to Agency dropped: it is Pending there")).size(), 1);
    EXPECT_EQ(testfiles::readAll(server.file(QStringLiteral("upload/both.jpg"))), bytes[QStringLiteral("both.jpg")]);
}

TEST_F(UploadQueueTest, RebuildKeepsWaitingAndRunningRowsReplacesNotFoundAndRestoresTheQueue) {
    // A closed port: no transfer can succeed, and only the rebuild's handling of the rows is
    // tested.
    const int stock = addAgency(ClosedPort());
    addReadyImage(QStringLiteral("waiting.jpg"), 1000, stock);
    addReadyImage(QStringLiteral("sending.jpg"), 1000, stock);
    addReadyImage(QStringLiteral("gone.jpg"), 1000, stock);
    // The file is catalogued as ready and then removed from disk, so its row is listed with the
    // not-found status.
    QFile::remove(m_dir.file(QStringLiteral("photos/gone.jpg")));
    makeWindowWithLimit(3);
    TfrmMain &w = *window;
    // The first rebuild lists the three rows while the queue timer is stopped.
    w.actRebuildUploads->trigger();
    ASSERT_EQ(w.FTPModel->TotalItemCount(), 3);
    std::map<QString, quint64> keys;
    for (const TViewItem *row : rowsOf(*w.FTPModel))
        keys[row->Data->FileName] = row->Key;
    // A row showing a transfer's progress, as its worker reports it.
    w.FTPModel->SetItemCaption(keys[QStringLiteral("sending.jpg")], TUploadRows::ColStatus, QStringLiteral("52 %"));
    // The worker of the not-found row is kept as a QPointer so its deletion can be checked without
    // touching a deleted object.
    ASSERT_EQ(status(*w.FTPModel, keys[QStringLiteral("gone.jpg")]), ftptext::NotFound);
    const QPointer<TXFTP> goneWorker = FTPThreadList.at(keys[QStringLiteral("gone.jpg")]);

    // The second rebuild runs with the timer started and the Files page in front. It must keep the
    // timer running and bring the Uploading page forward.
    w.FTPTimer->start();
    w.pc->setCurrentWidget(w.tsFiles);
    w.actRebuildUploads->trigger();

    EXPECT_TRUE(w.FTPTimer->isActive());
    EXPECT_EQ(w.pc->currentWidget(), w.tsUploading);
    // The waiting row and the row showing progress keep their keys and their statuses. The
    // not-found row is removed, and its worker deleted and taken out of the list.
    EXPECT_EQ(status(*w.FTPModel, keys[QStringLiteral("waiting.jpg")]), ftptext::Ready);
    EXPECT_EQ(status(*w.FTPModel, keys[QStringLiteral("sending.jpg")]), QStringLiteral("52 %"));
    EXPECT_EQ(w.FTPModel->ItemByKey(keys[QStringLiteral("gone.jpg")]), nullptr);
    EXPECT_TRUE(goneWorker.isNull());
    EXPECT_EQ(FTPThreadList.count(keys[QStringLiteral("gone.jpg")]), 0u);
    // The image is still ready there: listed again with a worker of its own.
    ASSERT_EQ(w.FTPModel->TotalItemCount(), 3);
    // The image behind the removed row is still ready, so it is listed again under a new key. That
    // makes three rows and three workers.
    EXPECT_EQ(FTPThreadList.size(), 3u);
}

TEST_F(UploadQueueTest, StopUploadingAbortsTheTransferAndLeavesTheWaitingRowsReady) {
    // At 50000 bytes a second, each 400000-byte file needs about eight seconds. With a limit of 1,
    // the first file is still mid-transfer when the test acts, and the second must wait.
    FtpTestServer server(throttled(50000));
    ASSERT_TRUE(server.started());
    QDir(server.root()).mkpath(QStringLiteral("upload"));
    const int stock = addAgency(server.port());
    addReadyImage(QStringLiteral("first.jpg"), 400000, stock);
    addReadyImage(QStringLiteral("second.jpg"), 400000, stock);
    // A limit of 1 means the second row cannot start while the first is sending.
    makeWindowWithLimit(1);
    TfrmMain &w = *window;
    w.actStartUploading->trigger();
    // The keys are read at once; after this point rows are looked up by key.
    const std::vector<const TViewItem *> rows = rowsOf(*w.FTPModel);
    ASSERT_EQ(rows.size(), 2u);
    const quint64 first = rows[0]->Key, second = rows[1]->Key;
    // The wait ends once the first row shows a percentage other than "0 %", that is, once bytes
    // have moved.
    ASSERT_TRUE(waitFor([&] { return status(*w.FTPModel, first).endsWith(QStringLiteral(" %")) &&
                                     status(*w.FTPModel, first) != QStringLiteral("0 %"); },
                        30000, [&] { w.FTPTimerTimer(); }));

    // Upload Now finds no free place for the second row.
    w.FTPView->setCurrentIndex(w.FTPView->model()->index(1, 0, w.FTPView->model()->index(0, 0)));
    // Index 1 under the first group is the second row. Upload Now finds the one place taken, logs
    // that the row waits, shows one message and leaves the row Ready.
    w.mnuUploadNowClick();
    EXPECT_EQ(logLines(QStringLiteral("Upload now: second.jpg to Agency waits, 1 uploads are running already")).size(), 1);
    EXPECT_EQ(m_dialogs.Messages.size(), 1) << "said where the user acted";
    EXPECT_EQ(status(*w.FTPModel, second), ftptext::Ready);

    // Stopping ends the timer and aborts the running transfer. The first row's worker leaves the
    // list once its end is taken, which is what the wait below looks for.
    w.actStopUploading->trigger();
    EXPECT_FALSE(w.FTPTimer->isActive());
    EXPECT_TRUE(waitFor([&] { return FTPThreadList.count(first) == 0; }, 30000));
    EXPECT_EQ(status(*w.FTPModel, first), ftptext::Aborted);
    EXPECT_EQ(status(*w.FTPModel, second), ftptext::Ready);
    // No file of that name is left on the server after the aborted transfer.
    EXPECT_FALSE(QFile::exists(server.file(QStringLiteral("upload/first.jpg"))));
}

TEST_F(UploadQueueTest, ClosingTheWindowMidUploadEndsEveryWorker) {
    // The same slow transfer as in the stop test, ended this time by closing the window.
    FtpTestServer server(throttled(50000));
    ASSERT_TRUE(server.started());
    QDir(server.root()).mkpath(QStringLiteral("upload"));
    const int stock = addAgency(server.port());
    addReadyImage(QStringLiteral("long.jpg"), 400000, stock);
    addReadyImage(QStringLiteral("later.jpg"), 400000, stock);
    makeWindowWithLimit(1);
    // The window is shown so that close() goes through a real close of a visible window.
    window->show();
    TfrmMain &w = *window;
    w.actStartUploading->trigger();
    // QPointers to both workers are collected before the close, so their deletion can be checked
    // afterwards.
    std::vector<QPointer<TXFTP>> workers;
    for (const auto &[key, worker] : FTPThreadList)
        workers.push_back(worker);
    ASSERT_EQ(workers.size(), 2u);
    // With a limit of 1, exactly one thread runs: the long transfer is under way and the other row
    // waits.
    ASSERT_TRUE(waitFor([&] { return liveWorkers() == 1; }, 30000, [&] { w.FTPTimerTimer(); }));

    // Closing the window stops the timer, empties the worker list, deletes both workers and logs
    // the running one as aborted.
    w.close();
    EXPECT_FALSE(w.FTPTimer->isActive());
    EXPECT_TRUE(FTPThreadList.empty());
    for (const QPointer<TXFTP> &worker : workers)
        EXPECT_TRUE(worker.isNull());
    EXPECT_FALSE(logLines(QStringLiteral("[FTP thread long.jpg to Agency]: Aborted")).isEmpty());
    window.reset();
    QTest::qWait(50); // nothing of the workers is left to arrive
}


TEST_F(UploadQueueTest, AServerThatTakesOneConnectionAtATimeGetsEveryRowWithinTheRetries) {
    // The server takes a single connection at a time, while the limit of 3 lets the queue try
    // three. Further connections are refused until the queue learns the agency's own limit.
    FtpServerOptions options;
    options.maxConnections = 1;
    FtpTestServer server(options);
    ASSERT_TRUE(server.started());
    QDir(server.root()).mkpath(QStringLiteral("upload"));
    const int stock = addAgency(server.port());
    QStringList md5s;
    for (int i = 0; i < 5; ++i)
        md5s << addReadyImage(QStringLiteral("img%1.jpg").arg(i), 20000, stock);
    // Each of the 5 files is 20000 bytes.
    makeWindowWithLimit(3);
    TfrmMain &w = *window;

    w.actStartUploading->trigger();
    ASSERT_EQ(w.FTPModel->TotalItemCount(), 5);
    // Every row must end in Success within the retries that the three delays allow.
    EXPECT_TRUE(runQueue(*w.FTPModel, [&] { w.FTPTimerTimer(); }));
    for (const TViewItem *row : rowsOf(*w.FTPModel))
        EXPECT_EQ(row->Captions.value(TUploadRows::ColStatus), ftptext::Success) << row->Data->FileName.toStdString();
    // A retry line proves the server refused at least one connection. Without it, the test would
    // not have exercised the per-agency limit at all.
    EXPECT_FALSE(logLines(QStringLiteral("Trying again in")).isEmpty()) << "the limit was never met";
    // Once told, the queue sends the agency one file at a time: rows do not use up their tries
    // knocking at once.
    EXPECT_FALSE(logLines(QStringLiteral("The server of Agency is busy: it gets at most ")).isEmpty());
    // Each file arrived once, with its own bytes.
    for (const auto &[name, content] : bytes) {
        EXPECT_EQ(testfiles::readAll(server.file(QStringLiteral("upload/") + name)), content) << name.toStdString();
        EXPECT_EQ(server.commands().count(QStringLiteral("STOR ") + name), 1) << name.toStdString();
    }
    // Each image is recorded as sent at the agency.
    for (const QString &md5 : md5s)
        EXPECT_EQ(stateOf(md5, stock), 3);
}

TEST_F(UploadQueueTest, AServerDownForGoodFailsEachRowWithItsReplyAndUploadNowTriesAgain) {
    // A server that always answers busy, so every attempt of every row is refused.
    FtpServerOptions options;
    options.busy = true;
    FtpTestServer busy(options);
    ASSERT_TRUE(busy.started());
    const int stock = addAgency(busy.port());
    const QString md5 = addReadyImage(QStringLiteral("first.jpg"), 5000, stock);
    addReadyImage(QStringLiteral("second.jpg"), 5000, stock);
    makeWindowWithLimit(3);
    TfrmMain &w = *window;
    // Before anything is listed, Stop is disabled. Upload Now in the view's context menu is
    // disabled too.
    EXPECT_FALSE(w.actStopUploading->isEnabled()) << "nothing to stop in an empty list";
    QAction *uploadNow = w.FTPMenu->findChild<QAction *>(QStringLiteral("mnuUploadNow"));
    ASSERT_NE(uploadNow, nullptr);
    // Emitting the context-menu signal runs the code that sets the menu's actions up. The menu is
    // closed again right after.
    emit w.FTPView->customContextMenuRequested(QPoint(1, 1));
    EXPECT_FALSE(uploadNow->isEnabled());
    w.FTPMenu->close();

    // Once rows are listed, both Stop and Upload Now are enabled.
    w.actStartUploading->trigger();
    EXPECT_TRUE(w.actStopUploading->isEnabled());
    emit w.FTPView->customContextMenuRequested(QPoint(1, 1));
    EXPECT_TRUE(uploadNow->isEnabled());
    w.FTPMenu->close();
    // While it waits, the row says for what and for how long.
    QStringList waits;
    // The lambda takes only the first changed index. The status cell is the one that changes while
    // a row waits.
    QObject::connect(w.FTPModel, &QAbstractItemModel::dataChanged, [&](const QModelIndex &cell) {
        const QString text = cell.data().toString();
        if (IsRetryText(text))
            waits << text;
    });
    // The queue is ticked until every row has given up.
    EXPECT_TRUE(runQueue(*w.FTPModel, [&] { w.FTPTimerTimer(); }));
    // One of the waits is announced with this exact text.
    EXPECT_TRUE(waits.contains(QStringLiteral("Server busy, retry in 1 s")));
    const QAbstractItemModel *view = w.FTPView->model();
    const QModelIndex group = view->index(0, 0);
    // The rows are read through the view's own model, as the user sees them.
    for (int r = 0; r < view->rowCount(group); ++r) {
        const QModelIndex cell = view->index(r, TUploadRows::ColStatus, group);
        const QString name = view->index(r, 0, group).data().toString();
        // Each row shows the busy status, with the server's 421 reply as its tooltip.
        EXPECT_EQ(cell.data().toString(), ftptext::ServerBusy);
        EXPECT_EQ(cell.data(Qt::ToolTipRole).toString(),
                  QStringLiteral("421 Too many connections. Service temporarily unavailable."));
        // Each row was tried four times: a first attempt plus one for each of the three delays.
        // That gives three "Trying again" lines and four busy replies.
        EXPECT_EQ(logLines(QStringLiteral("[FTP thread %1 to Agency]: Trying again in").arg(name)).size(), 3);
        EXPECT_EQ(logLines(QStringLiteral("[FTP thread %1 to Agency]: Server busy: 421 Too many").arg(name)).size(), 4);
    }
    // A failed upload leaves the image ready at the agency.
    EXPECT_EQ(stateOf(md5, stock), 2);

    // The agency is reachable again: Upload Now sends a failed row at once.
    FtpTestServer up;
    // A default server now stands in for the agency. The STOCK update points every agency at it;
    // here there is only one.
    ASSERT_TRUE(up.started());
    QDir(up.root()).mkpath(QStringLiteral("upload"));
    m_cat.exec(QStringLiteral("update STOCK set FTPPORT = ?"), {up.port()});
    // Key of the first row. Upload Now is chosen for that row only.
    const quint64 first = rowsOf(*w.FTPModel)[0]->Key;
    w.FTPView->setCurrentIndex(w.FTPView->model()->index(0, 0, group));
    // Upload Now starts the chosen row at once, without a tick. The other row keeps its busy
    // status.
    w.mnuUploadNowClick();
    EXPECT_TRUE(waitFor([&] { return status(*w.FTPModel, first) == ftptext::Success; }, 30000));
    EXPECT_EQ(testfiles::readAll(up.file(QStringLiteral("upload/first.jpg"))), bytes[QStringLiteral("first.jpg")]);
    EXPECT_EQ(stateOf(md5, stock), 3);
    EXPECT_EQ(status(*w.FTPModel, rowsOf(*w.FTPModel)[1]->Key), ftptext::ServerBusy);
}

TEST_F(UploadQueueTest, AFileWrittenAfterListingIsSentOnceUnderItsCurrentIdentity) {
    // A server with default options.
    FtpTestServer server;
    ASSERT_TRUE(server.started());
    QDir(server.root()).mkpath(QStringLiteral("upload"));
    const int stock = addAgency(server.port());
    // Both images are catalogued and listed; then both files change on disk.
    const QString rekeyed = addReadyImage(QStringLiteral("rekeyed.jpg"), 5000, stock);
    const QString behind = addReadyImage(QStringLiteral("behind.jpg"), 5000, stock);
    makeWindowWithLimit(3);
    TfrmMain &w = *window;
    // The rows are listed, with their digests as they were at listing time.
    w.actRebuildUploads->trigger();
    ASSERT_EQ(w.FTPModel->TotalItemCount(), 2);

    // One file written by a command that re-keys its record, one by another program.
    for (const QString &name : {QStringLiteral("rekeyed.jpg"), QStringLiteral("behind.jpg")}) {
        // Appending to the kept bytes changes each file's digest. The server copy must then match
        // the new content.
        bytes[name] += QByteArrayLiteral("written later");
        testfiles::writeAll(m_dir.file(QStringLiteral("photos/") + name), bytes[name]);
    }
    const QString rekeyedNow = FileMD5(m_dir.file(QStringLiteral("photos/rekeyed.jpg")));
    const QString behindNow = FileMD5(m_dir.file(QStringLiteral("photos/behind.jpg")));
    // Only the file called rekeyed has its record moved to the new digest. The one called behind
    // keeps its old digest in the catalogue.
    m_cat.stockDB().ChangeImageMD5(rekeyed, rekeyedNow);

    // Starting must not list the rekeyed image a second time under its new digest.
    w.actStartUploading->trigger();
    EXPECT_EQ(w.FTPModel->TotalItemCount(), 2) << "a listed file is not listed again under its new digest";
    // Both rows must succeed, each with one STOR and the bytes the file has now.
    EXPECT_TRUE(runQueue(*w.FTPModel, [&] { w.FTPTimerTimer(); }));
    for (const TViewItem *row : rowsOf(*w.FTPModel))
        EXPECT_EQ(row->Captions.value(TUploadRows::ColStatus), ftptext::Success) << row->Data->FileName.toStdString();
    for (const QString &name : {QStringLiteral("rekeyed.jpg"), QStringLiteral("behind.jpg")}) {
        EXPECT_EQ(server.commands().count(QStringLiteral("STOR ") + name), 1) << name.toStdString();
        EXPECT_EQ(testfiles::readAll(server.file(QStringLiteral("upload/") + name)), bytes[name]);
    }
    // Both images end as state 3 under their current digests. The old digests are left with no
    // IMAGE_STOCK rows at all.
    EXPECT_EQ(stateOf(rekeyedNow, stock), 3);
    EXPECT_EQ(stateOf(behindNow, stock), 3);
    EXPECT_EQ(m_cat.scalar(QStringLiteral("select count(*) from IMAGE_STOCK where MD5 in (?, ?)"), {rekeyed, behind})
                  .toInt(),
              0);
}

TEST_F(UploadQueueTest, RowsTheWizardSentAreDroppedFromTheUploadingPage) {
    // A server with default options.
    FtpTestServer server;
    ASSERT_TRUE(server.started());
    QDir(server.root()).mkpath(QStringLiteral("upload"));
    const int stock = addAgency(server.port());
    addReadyImage(QStringLiteral("a.jpg"), 5000, stock);
    addReadyImage(QStringLiteral("b.jpg"), 5000, stock);
    makeWindowWithLimit(3);
    TfrmMain &w = *window;
    // Rebuild only lists the rows on the Uploading page; it does not start them.
    w.actRebuildUploads->trigger(); // listed on the Uploading page, not started
    ASSERT_EQ(w.FTPModel->TotalItemCount(), 2);

    // The wizard lists the same two ready images in its own view.
    TUploadsProcessor wizard(m_cat.stockDB());
    wizard.SetListView(w.EasyWiz4Model);
    wizard.SetImageList(96);
    wizard.Execute();
    w.WizTimer->start();
    // The wizard's queue is ticked until both of its rows end; then its timer is stopped so it
    // does no more.
    EXPECT_TRUE(runQueue(*w.EasyWiz4Model, [&] { w.WizTimerTimer(); }));
    w.WizTimer->stop();

    // By now both images are pending at the agency. Start Uploading must drop the Uploading page's
    // rows rather than send them again.
    w.actStartUploading->trigger();
    EXPECT_TRUE(waitFor([&] { return w.FTPModel->TotalItemCount() == 0; }, 10000, [&] { w.FTPTimerTimer(); }));
    EXPECT_EQ(server.commands().count(QStringLiteral("STOR a.jpg")), 1);
    EXPECT_EQ(server.commands().count(QStringLiteral("STOR b.jpg")), 1);
    // Each dropped row logs one line, so the count is 2.
    EXPECT_EQ(logLines(QStringLiteral("dropped: it is Pending there, no longer Ready to upload")).size(), 2);
}

// A server that will not show its folder (a refused listing, an empty one, a hidden file): another
// image's file of the same name stays byte for byte, and the row says why nothing was sent.
TEST_F(UploadQueueTest, AFileTheServerWillNotShowIsNeverOverwritten) {
    // Status and tooltip shared by the three cases in which SIZE reports the file as there.
    const char *const taken = "Another image named photo.jpg is already at Agency";
    const char *const takenTooltip =
        "Another image named photo.jpg is already at Agency. Rename the file, or delete the other one at the agency.";
    // Each case's server options come from ServerWith, with only the named fields changed.
    const struct {
        const char *name;
        FtpServerOptions server;
        const char *status;
        const char *tooltip;
        const char *logLine;
    } cases[] = {
        {"listing and SIZE refused", ServerWith([](auto &o) {
             o.refuseList = true;
             o.refuseSize = QStringLiteral("Not enough privileges.");
         }),
         "Cannot check whether photo.jpg is already at Agency",
         "SIZE: 550 Not enough privileges.\nMLST: 550 Not enough privileges.\nMDTM: 550 Not enough privileges.\n"
         "LIST: 550 Not enough privileges.",
         "[FTP thread photo.jpg to Agency]: Cannot check whether photo.jpg is already at Agency, so nothing was sent."},
        {"listing refused, SIZE answered", ServerWith([](auto &o) { o.refuseList = true; }), taken, takenTooltip,
         "[FTP thread photo.jpg to Agency]: SIZE says photo.jpg is there: 213 "},
        // ProFTPD with LIST denied answers with an empty listing; vsftpd's hide_file leaves the
        // file out of it.
        {"empty listing", ServerWith([](auto &o) { o.emptyListing = true; }), taken, takenTooltip,
         "[FTP thread photo.jpg to Agency]: SIZE says photo.jpg is there: 213 "},
        {"hidden file", ServerWith([](auto &o) { o.hide = QStringLiteral("*.jpg"); }), taken, takenTooltip,
         "[FTP thread photo.jpg to Agency]: SIZE says photo.jpg is there: 213 "},
    };
    // Each case gets its own server and agency, and its own window, which is reset at the end of
    // the case. That way no worker of one case reaches the next case's server.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        FtpTestServer server(c.server);
        ASSERT_TRUE(server.started());
        QDir(server.root()).mkpath(QStringLiteral("upload"));
        // The file already on the server is 7000 bytes made with a seed the catalogued files do
        // not use. Its bytes differ from the image's 5000, so any overwrite would show.
        const QByteArray theirs = pattern(7000, 99);
        testfiles::writeAll(server.file(QStringLiteral("upload/photo.jpg")), theirs);
        // The STOCK table is emptied so that addAgency finds this case's agency by its name.
        m_cat.exec(QStringLiteral("delete from STOCK"));
        const int stock = addAgency(server.port());
        const QString md5 = addReadyImage(QStringLiteral("photo.jpg"), 5000, stock);
        // The ini is rewritten and a new window is made for each case.
        makeWindowWithLimit(3);
        TfrmMain &w = *window;
        w.actStartUploading->trigger();
        ASSERT_EQ(w.FTPModel->TotalItemCount(), 1);
        // The row must reach a final status even though nothing is sent.
        EXPECT_TRUE(runQueue(*w.FTPModel, [&] { w.FTPTimerTimer(); }));
        const QAbstractItemModel *view = w.FTPView->model();
        // Row 0 of group 0 in the view's model is the only row.
        const QModelIndex cell = view->index(0, TUploadRows::ColStatus, view->index(0, 0));
        EXPECT_EQ(cell.data().toString(), QLatin1String(c.status));
        EXPECT_EQ(cell.data(Qt::ToolTipRole).toString(), QLatin1String(c.tooltip));
        // The State column shows the upload failure.
        EXPECT_EQ(view->index(0, TUploadRows::ColState, view->index(0, 0)).data().toString(), ftptext::StateUploadFailed);
        EXPECT_FALSE(logLines(QLatin1String(c.logLine)).isEmpty()) << m_log.Lines.join(u'\n').toStdString();
        // The other image's file is unchanged. The server received no STOR and no DELE, and the
        // image is still ready.
        EXPECT_EQ(testfiles::readAll(server.file(QStringLiteral("upload/photo.jpg"))), theirs);
        EXPECT_EQ(server.commands().filter(QStringLiteral("STOR")).size(), 0);
        EXPECT_EQ(server.commands().filter(QStringLiteral("DELE")).size(), 0);
        EXPECT_EQ(stateOf(md5, stock), 2);
        window.reset();
    }
}

// An upload-only account shows nothing of its folder: each new file's row says so, and Upload Now
// asks, once for the agency in the run; only a Yes sends, and the answer is not kept for the next
// run.
TEST_F(UploadQueueTest, UploadNowAsksBeforeSendingWhereTheServerShowsNothing) {
    // An upload-only account refuses SIZE, MLST, MDTM and LIST. The queue therefore cannot check
    // any file, and each row ends saying so.
    FtpServerOptions options;
    options.uploadOnly = true;
    FtpTestServer server(options);
    ASSERT_TRUE(server.started());
    QDir(server.root()).mkpath(QStringLiteral("upload"));
    const int stock = addAgency(server.port());
    std::map<QString, QString> md5;
    for (const QString &name : {QStringLiteral("new1.jpg"), QStringLiteral("new2.jpg")})
        md5[name] = addReadyImage(name, 5000, stock);
    makeWindowWithLimit(3);
    TfrmMain &w = *window;
    // Starting lists the two new files; both end with the cannot-check status.
    w.actStartUploading->trigger();
    // Every row ended, and its end taken.
    EXPECT_TRUE(runQueue(*w.FTPModel, [&] { w.FTPTimerTimer(); }));
    // A final status can arrive before the queue has taken the worker's end. The test waits for
    // that too, so that Upload Now below finds free places.
    EXPECT_TRUE(waitFor([&] { return w.RunningUploads() == 0; }, 10000));
    const QAbstractItemModel *view = w.FTPView->model();
    const QModelIndex group = view->index(0, 0);
    // Group 0 holds the agency's two rows.
    ASSERT_EQ(view->rowCount(group), 2);
    const auto cell = [&](int row, int column) { return view->index(row, column, group); };
    for (int r = 0; r < 2; ++r) {
        const QString name = cell(r, 0).data().toString();
        EXPECT_EQ(cell(r, TUploadRows::ColStatus).data().toString(), CannotCheckText(name, QStringLiteral("Agency")));
        EXPECT_EQ(cell(r, TUploadRows::ColStatus).data(Qt::ToolTipRole).toString(),
                  QStringLiteral("SIZE: 550 Not enough privileges.\nMLST: 550 Not enough privileges.\nMDTM: 550 Not "
                                 "enough privileges.\nLIST: 550 Not enough privileges."));
    }
    const QString first = cell(0, 0).data().toString(), second = cell(1, 0).data().toString();
    // Keys are read from the view's key role, so that rows can be looked up in the model later.
    const quint64 firstKey = cell(0, 0).data(TImageViewModel::KeyRole).toULongLong();
    const quint64 secondKey = cell(1, 0).data(TImageViewModel::KeyRole).toULongLong();
    // The confirmation text, with the file name filled in.
    const QString question = QStringLiteral("Agency's server does not show whether %1 is there. Send it anyway? A file "
                                            "of that name there would be replaced.");

    // No: nothing is sent, and the row stays as it was.
    m_dialogs.Messages.clear();
    // Answers are given in order, one per dialog. Here the only answer is No.
    m_dialogs.Answers = {TMsgDlgBtn::No};
    w.FTPView->setCurrentIndex(cell(0, 0));
    w.mnuUploadNowClick();
    EXPECT_EQ(m_dialogs.Messages, QStringList{question.arg(first)});
    EXPECT_EQ(m_dialogs.Types.value(0), TMsgDlgType::Confirmation);
    // The pause gives a wrongly started transfer time to reach the server before the checks that
    // nothing was sent.
    QTest::qWait(300);
    EXPECT_EQ(status(*w.FTPModel, firstKey), CannotCheckText(first, QStringLiteral("Agency")));
    EXPECT_FALSE(QFile::exists(server.file(QStringLiteral("upload/") + first)));
    EXPECT_EQ(server.commands().filter(QStringLiteral("STOR")).size(), 0);
    EXPECT_EQ(logLines(QStringLiteral("Upload now: %1 to Agency not sent").arg(first)).size(), 1);

    // Yes: asked again, and sent; the tooltip says why it could not be verified.
    m_dialogs.Answers = {TMsgDlgBtn::Yes};
    // No is not remembered, so the same row asks again. The Yes sends it.
    w.mnuUploadNowClick();
    EXPECT_EQ(m_dialogs.Messages.size(), 2);
    // Done once the row's status is final and its worker no longer runs.
    EXPECT_TRUE(waitFor([&] { return IsFinalUploadStatus(status(*w.FTPModel, firstKey)) &&
                                     UploadWorkerStage(firstKey) != TWorkerStage::Running; },
                        30000));
    // The file arrived, but the server could not confirm it. The row says so, and its tooltip
    // names what was missing.
    EXPECT_EQ(cell(0, TUploadRows::ColStatus).data().toString(), ftptext::SuccessNotVerified);
    EXPECT_EQ(cell(0, TUploadRows::ColState).data().toString(), ftptext::StatePending);
    EXPECT_EQ(cell(0, TUploadRows::ColStatus).data(Qt::ToolTipRole).toString(),
              QStringLiteral("Not verified: the server answered none of XSHA1, XMD5, XCRC; the server did not give the "
                             "file's size either"));
    EXPECT_EQ(testfiles::readAll(server.file(QStringLiteral("upload/") + first)), bytes[first]);
    EXPECT_EQ(stateOf(md5[first], stock), 3);

    // The agency's next file goes without a second question.
    w.FTPView->setCurrentIndex(cell(1, 0));
    // The Yes is kept for the agency for the rest of the run, so the second file goes with no new
    // question. The message count stays at 2.
    w.mnuUploadNowClick();
    EXPECT_EQ(m_dialogs.Messages.size(), 2);
    EXPECT_TRUE(waitFor([&] { return IsSuccessText(status(*w.FTPModel, secondKey)); }, 30000));
    EXPECT_EQ(testfiles::readAll(server.file(QStringLiteral("upload/") + second)), bytes[second]);
    EXPECT_EQ(stateOf(md5[second], stock), 3);

    // A new run asks again.
    window.reset();
    // The window was reset, ending the run. A new file is listed in a new window.
    const QString third = QStringLiteral("new3.jpg");
    md5[third] = addReadyImage(third, 5000, stock);
    makeWindowWithLimit(3);
    TfrmMain &again = *window;
    again.actStartUploading->trigger();
    EXPECT_TRUE(runQueue(*again.FTPModel, [&] { again.FTPTimerTimer(); }));
    EXPECT_TRUE(waitFor([&] { return again.RunningUploads() == 0; }, 10000));
    const QAbstractItemModel *rows = again.FTPView->model();
    ASSERT_EQ(rows->rowCount(rows->index(0, 0)), 1);
    m_dialogs.Answers = {TMsgDlgBtn::No};
    again.FTPView->setCurrentIndex(rows->index(0, 0, rows->index(0, 0)));
    again.mnuUploadNowClick();
    // The new run asks again. The third message names the new file, and the No leaves the file
    // unsent.
    EXPECT_EQ(m_dialogs.Messages.size(), 3);
    EXPECT_EQ(m_dialogs.Messages.last(), question.arg(third));
    EXPECT_FALSE(QFile::exists(server.file(QStringLiteral("upload/") + third)));
}

// A prompt lets events run: a row whose list was ended meanwhile is not started, and its worker
// is not reached after it was deleted.
TEST_F(UploadQueueTest, ARowGoneWhileItsPasswordIsAskedForIsNotStarted) {
    // A server with default options.
    FtpTestServer server;
    ASSERT_TRUE(server.started());
    QDir(server.root()).mkpath(QStringLiteral("upload"));
    const int stock = addAgency(server.port());
    addReadyImage(QStringLiteral("asked.jpg"), 5000, stock);
    // A catalogue over the same database with no keyring, so the agency's password cannot be read
    // and must be asked for.
    TStockDBPro run(m_cat.db(), std::make_shared<NoKeyringStore>());
    StockDBPro = &run;
    // StockDBPro is restored by the scope guard even when an ASSERT returns early.
    const auto restore = qScopeGuard([this] { StockDBPro = &m_cat.stockDB(); });
    // While the prompt is open, the user ends the wizard's run; then types the password.
    class TPromptMeanwhile : public FakeInputQuery {
    public:
        // Runs when the prompt opens and before its answer is given, standing for what the user
        // does while the dialog is open.
        std::function<void()> Meanwhile;
        // The action runs first; the base class then answers with the next queued answer.
        bool PasswordQuery(const QString &caption, const QString &prompt, QString &value) override {
            if (Meanwhile)
                Meanwhile();
            return FakeInputQuery::PasswordQuery(caption, prompt, value);
        }
    } prompt;
    // The single queued answer is the agency's password.
    prompt.Answers = {Password};
    makeWindowWithLimit(3);
    TfrmMain &w = *window;
    // The wizard is started so that the Finish button's handler has a run to end.
    w.actStartWizard->trigger();
    TUploadsProcessor wizard(run);
    wizard.SetListView(w.EasyWiz4Model);
    wizard.SetImageList(96);
    wizard.Execute();
    ASSERT_EQ(w.EasyWiz4Model->TotalItemCount(), 1);
    const quint64 row = w.EasyWiz4Model->Group(0).Items[0].Key;
    // A QPointer, so that the test can check the worker's deletion without touching a deleted
    // object.
    const QPointer<TXFTP> worker = FTPThreadList.at(row);
    // Set only after Execute, so that nothing done while listing triggers Finish.
    prompt.Meanwhile = [&w] { w.btnFinishClick(); };
    const QAbstractItemModel *rows = w.EasyWiz4->model();

    // StartUpload asks for the password; meanwhile Finish removes the row and deletes its worker.
    // It must then return false without reaching the worker.
    EXPECT_FALSE(w.StartUpload(rows->index(0, 0, rows->index(0, 0))));
    EXPECT_EQ(prompt.Calls.size(), 1);
    EXPECT_EQ(w.EasyWiz4Model->ItemByKey(row), nullptr);
    EXPECT_TRUE(worker.isNull());
    EXPECT_EQ(FTPThreadList.count(row), 0u);
    // The pause gives a wrongly started transfer time to reach the server before the checks.
    QTest::qWait(200);
    EXPECT_TRUE(server.commands().filter(QStringLiteral("STOR")).isEmpty());
    // No error is logged, which would show up if the deleted worker were reached.
    EXPECT_TRUE(logLines(QStringLiteral("Error")).isEmpty()) << m_log.Lines.join(u'\n').toStdString();
}

// An agency renamed in the editor: its finished rows and its group on the Uploading page take the
// new name, and rows listed later join the same group.
TEST_F(UploadQueueTest, FinishedRowsFollowAnAgencysNewName) {
    // A server with default options.
    FtpTestServer server;
    ASSERT_TRUE(server.started());
    QDir(server.root()).mkpath(QStringLiteral("upload"));
    // The agency is first named Old.
    const int stock = addAgency(server.port(), QStringLiteral("Old"));
    addReadyImage(QStringLiteral("sent.jpg"), 5000, stock);
    makeWindowWithLimit(3);
    TfrmMain &w = *window;
    w.actStartUploading->trigger();
    // The row finishes before the rename, so its group and its Stock column are rewritten after
    // the fact.
    EXPECT_TRUE(runQueue(*w.FTPModel, [&] { w.FTPTimerTimer(); }));
    ModalAnswerer modals;
    // Answers the agency editor when it opens modally. It selects the first agency, types the new
    // name, leaves the name field and presses OK.
    modals.Expect(QStringLiteral("TfrmStockList"), [](QWidget *modal) {
        auto form = qobject_cast<TfrmStockList *>(modal);
        form->lvEnabled->setCurrentItem(form->lvEnabled->topLevelItem(0));
        form->edtName->setText(QStringLiteral("New"));
        // edtNameExit is called directly, as leaving the field would; the new name is taken in
        // there.
        form->edtNameExit();
        QTest::mouseClick(form->btnOK, Qt::LeftButton);
    });
    // Editing the agency opens the modal editor, which the answerer handles.
    w.actEditAgency->trigger();
    ASSERT_TRUE(modals.AllAnswered());
    ASSERT_EQ(m_cat.stockDB().GetStockName(stock), QStringLiteral("New"));
    const QAbstractItemModel *view = w.FTPView->model();
    ASSERT_EQ(view->rowCount(), 1);
    // One group remains, now named New. The row shows New in its Stock column and keeps its
    // Success status.
    EXPECT_EQ(view->index(0, 0).data().toString(), QStringLiteral("New"));
    EXPECT_EQ(view->index(0, TUploadRows::ColStock, view->index(0, 0)).data().toString(), QStringLiteral("New"));
    EXPECT_EQ(view->index(0, TUploadRows::ColStatus, view->index(0, 0)).data().toString(), ftptext::Success);

    // A rebuild lists a new image under the same group.
    w.FTPTimer->stop();
    // The timer is stopped first, so that the rebuild only lists the new image.
    addReadyImage(QStringLiteral("later.jpg"), 5000, stock);
    w.actRebuildUploadsExecute();
    // The new row joins the renamed group instead of making a second one.
    ASSERT_EQ(view->rowCount(), 1);
    EXPECT_EQ(view->index(0, 0).data().toString(), QStringLiteral("New"));
}

// The State column shows its words whole in whatever font the desktop gives the window, also one
// that comes after the window was made.
TEST_F(UploadQueueTest, TheStateColumnShowsItsWordsWhole) {
    // No server: only the view's column widths are checked.
    makeWindowWithLimit(3);
    TfrmMain &w = *window;
    // 0 means the window's own font; 18 and 30 are set after the window was made.
    for (const int points : {0, 18, 30}) {
        SCOPED_TRACE(points);
        if (points) {
            QFont font = w.font();
            font.setPointSize(points);
            w.setFont(font);
        }
        // Showing the window and processing events lets the font change reach both views before
        // the widths are read.
        w.show();
        QCoreApplication::processEvents();
        // Both the Uploading view and the wizard's view are checked.
        for (QTreeView *view : {w.FTPView, w.EasyWiz4}) {
            const QFontMetrics metrics(view->font());
            // Room for the focus frame on both sides of the text. Each side takes the style's
            // margin plus one pixel.
            const int margins = 2 * (view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1);
            for (const QLatin1StringView text : {ftptext::StateReadyToUpload, ftptext::StatePending, ftptext::StateUploadFailed})
                EXPECT_GE(view->columnWidth(TUploadRows::ColState), metrics.horizontalAdvance(QString(text)) + margins)
                    << view->objectName().toStdString() << " " << QString(text).toStdString();
            // The Status column must fit the longest success text the test checks.
            EXPECT_GE(view->columnWidth(TUploadRows::ColStatus),
                      metrics.horizontalAdvance(QString(ftptext::SuccessNotVerified)) + margins);
        }
    }
}

// Two files of one name for one agency are never sent at once: the second finds the first's.
TEST_F(UploadQueueTest, TwoFilesOfOneNameAreNotSentAtOnce) {
    // Transfers are throttled so the two files would overlap if both were sent.
    FtpTestServer server(throttled(200000));
    ASSERT_TRUE(server.started());
    QDir(server.root()).mkpath(QStringLiteral("upload"));
    const int stock = addAgency(server.port());
    // Same name, same size, different folder and seed: two images with different digests that
    // would land on one server file.
    const QString first = addReadyImage(QStringLiteral("photo.jpg"), 150000, stock);
    const QString other = m_dir.file(QStringLiteral("other/photo.jpg"));
    QDir().mkpath(QFileInfo(other).absolutePath());
    testfiles::writeAll(other, pattern(150000, 7));
    // The second image is catalogued and marked ready by hand, without addReadyImage, so its bytes
    // are not in the map.
    const QString second = FileMD5(other);
    m_cat.stockDB().AddImage(other, second);
    m_cat.stockDB().UpdateImageState(stock, second, 2);
    // The limit of 3 would let both run; only the same-name rule can keep them apart.
    makeWindowWithLimit(3);
    TfrmMain &w = *window;
    w.actStartUploading->trigger();
    ASSERT_EQ(w.FTPModel->TotalItemCount(), 2);
    int maxLive = 0;
    // The live count is sampled after every tick.
    EXPECT_TRUE(runQueue(*w.FTPModel, [&] {
        w.FTPTimerTimer();
        maxLive = std::max(maxLive, liveWorkers());
    }));
    EXPECT_EQ(maxLive, 1);
    // Worked: one image sent (3) and one still ready (2) give 5. Two sent would give 6.
    EXPECT_EQ(stateOf(first, stock) + stateOf(second, stock), 5) << "one sent (3), one still ready (2)";
}

// A refused login or a missing folder is not tried again, by this row or its agency's others,
// until the agency's data change or the user chooses Upload Now.
TEST_F(UploadQueueTest, ALastingFailureWaitsForTheAgencysDataToChange) {
    // The two lasting failures, each made by changing the agency's stored data.
    enum class Mend { Password, Folder };
    const struct {
        const char *name;
        Mend mend;
        const char *status;
    } cases[] = {{"wrong password", Mend::Password, "Login failed"}, {"missing folder", Mend::Folder, "Folder missing"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        FtpTestServer server;
        ASSERT_TRUE(server.started());
        QDir(server.root()).mkpath(QStringLiteral("upload"));
        // Each case starts from an empty STOCK table and its own server.
        m_cat.exec(QStringLiteral("delete from STOCK"));
        const int stock = addAgency(server.port());
        TStock agency;
        m_cat.stockDB().GetStock(stock, agency);
        if (c.mend == Mend::Password)
            agency.PASSWRD = QStringLiteral("wrong");
        else
            agency.INITIALFOLDER = QStringLiteral("nowhere");
        // The bad password or folder is stored before the window is made.
        m_cat.stockDB().UpdateStock(agency);
        // Names are the case's number followed by the row index, so the cases use different files.
        // For example, the folder case makes 10.jpg, 11.jpg and 12.jpg.
        for (int i = 0; i < 3; ++i)
            addReadyImage(QStringLiteral("%1%2.jpg").arg(int(c.mend)).arg(i), 3000, stock);
        // A limit of 1 makes the rows go one after another, so each later row learns of the first
        // one's failure.
        makeWindowWithLimit(1);
        TfrmMain &w = *window;
        w.actStartUploading->trigger();
        EXPECT_TRUE(runQueue(*w.FTPModel, [&] { w.FTPTimerTimer(); }));
        // Each PASS command on the server is one login attempt.
        const auto logins = [&] { return server.commands().filter(QStringLiteral("PASS ")).size(); };
        // Only the first row logged in. The two others were given its status and tooltip, and each
        // logged that it was not tried.
        EXPECT_EQ(logins(), 1) << "the agency's other rows do not knock again";
        const QAbstractItemModel *view = w.FTPView->model();
        const QModelIndex group = view->index(0, 0);
        ASSERT_EQ(view->rowCount(group), 3);
        const QString firstTooltip = view->index(0, TUploadRows::ColStatus, group).data(Qt::ToolTipRole).toString();
        for (int r = 0; r < 3; ++r) {
            EXPECT_EQ(view->index(r, TUploadRows::ColStatus, group).data().toString(), QLatin1String(c.status));
            EXPECT_EQ(view->index(r, TUploadRows::ColStatus, group).data(Qt::ToolTipRole).toString(), firstTooltip);
        }
        EXPECT_EQ(logLines(QStringLiteral("not tried: %1 before, and the agency's data have not changed since")
                               .arg(QLatin1String(c.status)))
                      .size(),
                  2);

        // Listed again: still not tried.
        w.actStartUploading->trigger();
        // Listing again with unchanged data still makes no new login.
        EXPECT_TRUE(runQueue(*w.FTPModel, [&] { w.FTPTimerTimer(); }));
        EXPECT_EQ(logins(), 1);

        // Upload Now tries the chosen row, whatever the others did.
        w.FTPView->setCurrentIndex(view->index(0, 0, view->index(0, 0)));
        // Upload Now on the first row logs in once more, despite the lasting failure.
        w.mnuUploadNowClick();
        EXPECT_TRUE(runQueue(*w.FTPModel, [&] { w.FTPTimerTimer(); }));
        EXPECT_EQ(logins(), 2);

        // Mended data: every row goes.
        if (c.mend == Mend::Password)
            agency.PASSWRD = Password;
        else
            agency.INITIALFOLDER = QStringLiteral("upload");
        // Storing the mended data lets every row be tried again on the next start.
        m_cat.stockDB().UpdateStock(agency);
        w.actStartUploading->trigger();
        EXPECT_TRUE(runQueue(*w.FTPModel, [&] { w.FTPTimerTimer(); }));
        for (const TViewItem *row : rowsOf(*w.FTPModel))
            EXPECT_EQ(row->Captions.value(TUploadRows::ColStatus), ftptext::Success) << row->Data->FileName.toStdString();
        // All three files arrive, one STOR each.
        EXPECT_EQ(server.commands().filter(QStringLiteral("STOR ")).size(), 3);
        // The window goes before the next case, together with its workers.
        window.reset();
    }
}

// An attempt whose thread is over and whose row already reads its final status still holds its
// place until its end is taken: the agency's next row waits to learn of a lasting failure.
TEST_F(UploadQueueTest, AnAttemptHoldsItsPlaceUntilItsEndIsTaken) {
    // A server with default options.
    FtpTestServer server;
    ASSERT_TRUE(server.started());
    QDir(server.root()).mkpath(QStringLiteral("upload"));
    const int stock = addAgency(server.port());
    TStock agency;
    m_cat.stockDB().GetStock(stock, agency);
    // A folder that does not exist on the server makes the first attempt end with a lasting
    // failure.
    agency.INITIALFOLDER = QStringLiteral("nowhere");
    m_cat.stockDB().UpdateStock(agency);
    for (int i = 0; i < 2; ++i)
        addReadyImage(QStringLiteral("held%1.jpg").arg(i), 3000, stock);
    // A limit of 1 lets one row at a time start.
    makeWindowWithLimit(1);
    TfrmMain &w = *window;
    w.actStartUploading->trigger();
    // The timer is stopped, so every tick from here comes from the test.
    w.FTPTimer->stop(); // the test ticks
    // This first tick starts one row.
    w.FTPTimerTimer();
    TXFTP *first = nullptr;
    TRowKey firstKey = 0;
    // The running attempt is found among the workers.
    for (const auto &[key, worker] : FTPThreadList)
        if (worker && worker->AttemptRunning()) {
            first = worker.data();
            firstKey = key;
        }
    ASSERT_NE(first, nullptr);
    // The thread is waited for until it has finished. Its end has not yet been taken by the
    // window.
    first->wait();
    // What the thread's posted status does before its end arrives.
    w.FTPModel->SetItemCaption(firstKey, TUploadRows::ColStatus, QString(ftptext::FolderMissing));
    // The row reads final and its thread is over, yet RunningUploads still counts it.
    EXPECT_EQ(w.RunningUploads(), 1);
    // This tick takes the first row's end. The second row is not started, so no worker is live
    // afterwards.
    w.FTPTimerTimer();
    EXPECT_EQ(liveWorkers(), 0);
    // One login in all: the second row learned of the lasting failure and never logged in.
    EXPECT_TRUE(runQueue(*w.FTPModel, [&] { w.FTPTimerTimer(); }));
    EXPECT_EQ(server.commands().filter(QStringLiteral("PASS ")).size(), 1);
}

TEST_F(UploadQueueTest, TheUnfinishedUploadsAnEarlierRunLeftAreNamedAtTheStart) {
    // No server is needed; only the message at start-up is checked.
    const int stock = addAgency(ClosedPort());
    const QString md5 = addReadyImage(QStringLiteral("huge1.jpg"), 3000, stock);
    // Records an unfinished transfer of the image into the upload folder, as an earlier run would
    // have left it.
    m_cat.stockDB().RecordPartialUpload({stock, QStringLiteral("upload"), QStringLiteral("huge1.jpg"), md5,
                                         QDateTime(QDate(2024, 5, 6), QTime(7, 8)), QString()});
    // The message is logged when the window is made, naming the catalogued path, the start time
    // and the partial file on the server.
    makeWindowWithLimit(3);
    EXPECT_EQ(logLines(QStringLiteral("An upload of %1 to Agency that began 2024-05-06 07:08 did not finish: the "
                                      "partial file upload/huge1.jpg may be there. The next upload of this image "
                                      "replaces it; no other image's will.")
                           .arg(m_dir.file(QStringLiteral("photos/huge1.jpg"))))
                  .size(),
              1);
}

// Without a keyring, or with one that stays locked: each agency's password is asked for once in
// the run, the reason is said, a row without one says why, and the password reaches no file.
TEST_F(UploadQueueTest, WithoutAKeyringTheTypedPasswordServesTheRunAndReachesNoFile) {
    // Redirects HOME and XDG_CONFIG_HOME to a temporary folder. Files the program or a desktop
    // service writes then land where the end of the test can search them.
    QTemporaryDir home;
    const QByteArray previousHome = qgetenv("HOME"), previousConfig = qgetenv("XDG_CONFIG_HOME");
    qputenv("HOME", home.path().toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/.config")).toLocal8Bit());
    // The scope guard restores both variables and the catalogue pointer, even when an ASSERT
    // returns early.
    const auto restore = qScopeGuard([&] {
        qputenv("HOME", previousHome);
        qputenv("XDG_CONFIG_HOME", previousConfig);
        StockDBPro = &m_cat.stockDB();
    });
    FtpTestServer server;
    ASSERT_TRUE(server.started());
    QDir(server.root()).mkpath(QStringLiteral("upload"));
    // The agencies and their passwords as an earlier run kept them.
    const int a = addAgency(server.port(), QStringLiteral("A"));
    // Two agencies on one server, with two files for A and one for B.
    const int b = addAgency(server.port(), QStringLiteral("B"));
    addReadyImage(QStringLiteral("a1.jpg"), 5000, a);
    addReadyImage(QStringLiteral("a2.jpg"), 5000, a);
    addReadyImage(QStringLiteral("b1.jpg"), 5000, b);
    // A locked keyring holding copies of the secrets the catalogue stored for both agencies.
    auto locked = std::make_shared<LockedKeyringStore>();
    for (const auto &[key, secret] : m_cat.secrets().Secrets())
        locked->Entries.WriteSecret(key, m_cat.secrets().Labels().at(key), secret, nullptr);
    const struct {
        const char *name;
        std::shared_ptr<TSecretStore> store;
        QString reason;
    } cases[] = {{"no keyring", std::make_shared<NoKeyringStore>(),
                  QStringLiteral("no keyring service is running on this computer")},
                 {"locked keyring", locked, QStringLiteral("the keyring is locked")}};
    // Each case resets the log, sets every image back to ready and removes the server copies, so
    // that its results stand alone.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        m_log.Lines.clear();
        m_cat.exec(QStringLiteral("update IMAGE_STOCK set STATE_ID = 2"));
        for (const QString &name : {QStringLiteral("a1.jpg"), QStringLiteral("a2.jpg"), QStringLiteral("b1.jpg")})
            QFile::remove(server.file(QStringLiteral("upload/") + name));
        // The catalogue for this case reads passwords from the case's store.
        TStockDBPro run(m_cat.db(), c.store);
        StockDBPro = &run;
        FakeInputQuery prompt;
        // Answers in order: A's password, then a cancelled prompt for B, then B's password for
        // Upload Now.
        prompt.Answers = {Password, std::nullopt, Password};
        // A limit of 1 makes the prompts come one agency at a time.
        makeWindowWithLimit(1);
        TfrmMain &w = *window;

        // Starting fails to read the passwords once for the whole list and logs the reason once.
        w.actStartUploading->trigger();
        for (const TViewItem *row : rowsOf(*w.FTPModel))
            EXPECT_EQ(row->Captions.value(TUploadRows::ColStatus), ftptext::Ready) << "not blank: unread";
        EXPECT_EQ(logLines(QStringLiteral("Stock passwords could not be read: ") + c.reason).size(), 1);
        if (c.store == locked) {
            EXPECT_EQ(locked->Prompts, 1) << "one unlock prompt for the whole list";
        }
        // A's two rows succeed with the single typed password; B's row ends with no password.
        EXPECT_TRUE(runQueue(*w.FTPModel, [&] { w.FTPTimerTimer(); }));
        std::map<QString, QString> outcome;
        for (const TViewItem *row : rowsOf(*w.FTPModel))
            outcome[row->Data->FileName] = row->Captions.value(TUploadRows::ColStatus);
        EXPECT_EQ(outcome, (std::map<QString, QString>{{QStringLiteral("a1.jpg"), QStringLiteral("Success!")},
                                                       {QStringLiteral("a2.jpg"), QStringLiteral("Success!")},
                                                       {QStringLiteral("b1.jpg"), QStringLiteral("No password")}}));
        // Asked once for each agency, masked, saying why.
        EXPECT_EQ(prompt.Calls.size(), 2);
        // Each prompt hides what is typed and gives the reason the keyring could not be used.
        for (const FakeInputQuery::TCall &call : prompt.Calls) {
            EXPECT_TRUE(call.Masked);
            EXPECT_TRUE(call.Prompt.contains(QStringLiteral("because ") + c.reason));
        }
        // The row without a password says why, and so does the log.
        const QAbstractItemModel *view = w.FTPView->model();
        // Group 1 is B's group.
        const QModelIndex groupB = view->index(1, 0);
        EXPECT_EQ(view->index(0, TUploadRows::ColStatus, groupB).data(Qt::ToolTipRole).toString(),
                  QStringLiteral("KalvoStock cannot read the FTP password of B because %1, and none was typed. "
                                 "Choose Upload Now to type it.")
                      .arg(c.reason));
        EXPECT_EQ(logLines(QStringLiteral("Upload of b1.jpg to B: no password, because %1 and none was typed")
                               .arg(c.reason))
                      .size(),
                  1);

        // Upload Now on the row without a password asks again.
        w.FTPView->setCurrentIndex(view->index(0, 0, groupB));
        // The key is read so that the row can be followed after Upload Now.
        const quint64 keyB = view->index(0, 0, groupB).data(TImageViewModel::KeyRole).toULongLong();
        // Upload Now on B's row asks a third time and sends with the answer.
        w.mnuUploadNowClick();
        EXPECT_EQ(prompt.Calls.size(), 3);
        EXPECT_TRUE(waitFor([&] { return status(*w.FTPModel, keyB) == ftptext::Success; }, 30000));

        // The window and the case's catalogue go before the next case.
        window.reset();
        StockDBPro = &m_cat.stockDB();
    }
    // Kept in memory only: no file the program or a desktop service wrote holds it.
    EXPECT_TRUE(logLines(Password).isEmpty());
    // Hidden and system files in every subfolder of the test folder, the temporary home and the
    // fixture's folder are searched.
    for (const QString &root : {m_dir.path(), home.path(), m_xdg.path()}) {
        QDirIterator files(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            const QString file = files.next();
            EXPECT_FALSE(testfiles::readAll(file).contains(Password.toUtf8())) << file.toStdString();
        }
    }
}

// ---- The panes after an upload's end.

// A photo in a session of its own, as Add Files leaves it.
QString UploadQueueTest::sessionPhoto(const QString &name) {
    // Each call makes a JPEG in photos and puts it in a session of its own.
    QDir().mkpath(m_dir.file(QStringLiteral("photos")));
    const QString path = testfiles::makeJpeg(m_dir.file(QStringLiteral("photos/") + name), 40, 30, Qt::blue);
    m_cat.stockDB().AddFileToSession(m_cat.stockDB().NewSession(QStringLiteral("Shoot")), path);
    return path;
}

// The window shown, the session listed on the Images page, the Info tab in front and the photo
// clicked.
std::unique_ptr<TfrmMain> UploadQueueTest::showOnImagesPage(const QString &path) {
    // Retries come quickly here. The limit of 3 never holds a single upload back.
    writeIni("[MainWindow]\nState=1\n[Options]\nFTPThreads=3\nFTPRetryDelays=0.1\n");
    // The window is opened with this ini, then switched to the session list, the Files page and
    // the Info tab.
    auto w = openWindow();
    w->pcLeft->setCurrentWidget(w->tsSessions);
    w->lvSessions->setCurrentItem(w->lvSessions->topLevelItem(0));
    w->pc->setCurrentWidget(w->tsFiles);
    w->pcRight->setCurrentWidget(w->tsInfo);
    clickImage(*w, path);
    return w;
}

void UploadQueueTest::clickImage(TfrmMain &w, const QString &path) {
    QAbstractItemView *view = w.ActiveListView();
    // Events and the layout run first, so that the visual rectangle is current.
    QCoreApplication::processEvents();
    view->doItemsLayout();
    const QAbstractItemModel *model = view->model();
    // Every row showing the path is scrolled into view and clicked.
    for (int r = 0; r < model->rowCount(); ++r) {
        const std::shared_ptr<TImageData> data = w.ItemData(model->index(r, 0));
        if (data && data->FullName == path) {
            view->scrollTo(model->index(r, 0));
            QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(model->index(r, 0)).center());
        }
    }
}

// The full names of the images the window reports as selected.
QStringList UploadQueueTest::selectedFiles(TfrmMain &w) {
    QStringList files;
    for (const std::shared_ptr<TImageData> &data : w.GetSelectedData())
        files << data->FullName;
    return files;
}

// The image is chosen on the Images page, given "Ready to upload" with the drop-down and sent with
// the direct upload; whatever the row's end, the grid shows the catalogue's state, and back on the
// Images page the image is still selected.
TEST_F(UploadQueueTest, TheInfoGridFollowsEveryUploadsEndAndTheSelectionStays) {
    // One case with the right password, one with a refused login. Each names the final row status
    // and the state the catalogue should then hold.
    const struct {
        const char *name;
        bool rightPassword;
        const char *status;
        const char *state; // at the agency afterwards
    } cases[] = {{"sent", true, "Success!", "Pending"}, {"login refused", false, "Login failed", "Ready to upload"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        FtpTestServer server;
        ASSERT_TRUE(server.started());
        QDir(server.root()).mkpath(QStringLiteral("upload"));
        // Both tables are emptied, so the grid lists only this case's agency.
        m_cat.exec(QStringLiteral("delete from STOCK"));
        m_cat.exec(QStringLiteral("delete from IMAGE_STOCK"));
        const int stock = addAgency(server.port());
        // A wrong login makes the server refuse the upload.
        if (!c.rightPassword)
            m_cat.exec(QStringLiteral("update STOCK set LOGIN = 'nobody' where STOCK_ID = ?"), {stock});
        // Each case uses a photo named after the case, in a new session.
        const QString file = sessionPhoto(QString::fromLatin1(c.name) + QStringLiteral(".jpg"));
        auto w = showOnImagesPage(file);
        // Before the upload, the photo is the only selection and its state is Not ready.
        ASSERT_EQ(selectedFiles(*w), QStringList{file});
        EXPECT_EQ(gridState(*w), QStringLiteral("Not ready"));
        // The drop-down sets the state to Ready to upload. The drop-down is then open on grid row
        // 0.
        chooseReadyToUpload(*w, 0);
        QComboBox *dropDown = w->StateCombos.at(0);
        ASSERT_TRUE(dropDown->isVisible());
        ASSERT_EQ(dropDown->currentText(), QStringLiteral("Ready to upload"));

        // The first action of the upload menu sends the selected image directly and switches to
        // the Uploading page.
        w->mnuUpload->actions().at(0)->trigger();
        ASSERT_EQ(w->pc->currentWidget(), w->tsUploading);
        ASSERT_EQ(w->FTPModel->TotalItemCount(), 1);
        const quint64 row = w->FTPModel->Group(0).Items[0].Key;
        // Done once the row shows the expected status and its worker no longer runs.
        EXPECT_TRUE(waitFor(
            [&] {
                const TViewItem *item = w->FTPModel->ItemByKey(row);
                return item && item->Captions.value(TUploadRows::ColStatus) == QLatin1String(c.status) &&
                       UploadWorkerStage(row) != TWorkerStage::Running;
            },
            30000, [&] { w->FTPTimerTimer(); }));
        // Nothing is selected on the Uploading page: no drop-down shows an older state there.
        EXPECT_FALSE(dropDown->isVisible());

        // Back on the Images page, listed again: the image stays selected and the grid shows
        // what the catalogue holds.
        w->pc->setCurrentWidget(w->tsFiles);
        // The photo is still the only selection. The grid, and the states the selected data hold,
        // match the catalogue.
        EXPECT_EQ(selectedFiles(*w), QStringList{file});
        EXPECT_EQ(gridState(*w), QLatin1String(c.state));
        EXPECT_FALSE(dropDown->isVisible());
        ASSERT_EQ(w->GetSelectedData().size(), 1u);
        const TStockStates &held = w->GetSelectedData().front()->StockStates;
        ASSERT_EQ(held.size(), 1u);
        EXPECT_EQ(m_cat.stockDB().GetStateName(held[0].STATE_ID), QLatin1String(c.state));
    }
}

// A drop-down left open on the grid while the image's upload ends shows the new state.
TEST_F(UploadQueueTest, AnOpenDropDownShowsTheStateAnUploadRecorded) {
    // A server with default options.
    FtpTestServer server;
    ASSERT_TRUE(server.started());
    QDir(server.root()).mkpath(QStringLiteral("upload"));
    const int stock = addAgency(server.port());
    const QString file = sessionPhoto(QStringLiteral("open.jpg"));
    // The photo is marked ready before the window opens, so the grid shows Ready to upload at
    // once.
    m_cat.stockDB().UpdateImageState(stock, FileMD5(file), 2);
    auto w = showOnImagesPage(file);
    ASSERT_EQ(gridState(*w), QStringLiteral("Ready to upload"));
    QCoreApplication::processEvents();
    // A click on the state cell of row 0 opens the drop-down.
    QTest::mouseClick(w->StockGrid->viewport(), Qt::LeftButton, {},
                      w->StockGrid->visualRect(w->StockGrid->model()->index(0, 1)).center());
    QComboBox *dropDown = w->StateCombos.at(0);
    ASSERT_TRUE(dropDown->isVisible());

    // The upload page's queue sends it while the Images page stays in front.
    w->actRebuildUploadsExecute();
    // The rebuild brought the Uploading page forward. The Images page is put back in front and the
    // drop-down reopened.
    w->pc->setCurrentWidget(w->tsFiles);
    clickImage(*w, file);
    QTest::mouseClick(w->StockGrid->viewport(), Qt::LeftButton, {},
                      w->StockGrid->visualRect(w->StockGrid->model()->index(0, 1)).center());
    ASSERT_TRUE(dropDown->isVisible());
    ASSERT_EQ(dropDown->currentText(), QStringLiteral("Ready to upload"));
    const quint64 row = w->FTPModel->Group(0).Items[0].Key;
    // The queue is ticked until the row reads a success text.
    EXPECT_TRUE(waitFor([&] { return IsSuccessText(w->FTPModel->ItemByKey(row)->Captions.value(TUploadRows::ColStatus)); },
                        30000, [&] { w->FTPTimerTimer(); }));
    // Events let the ended upload reach the grid and the open drop-down, which must both show
    // Pending.
    QCoreApplication::processEvents();
    EXPECT_EQ(gridState(*w), QStringLiteral("Pending"));
    EXPECT_TRUE(dropDown->isVisible());
    EXPECT_EQ(dropDown->currentText(), QStringLiteral("Pending"));
    // The stored state is the one the upload wrote.
    EXPECT_EQ(m_cat.scalar(QStringLiteral("select STATE_ID from IMAGE_STOCK where STOCK_ID = ?"), {stock}).toInt(), 3)
        << "showing the state wrote nothing";
}

} // namespace
