/*
 * Checks how TUploadsProcessor turns catalogue rows into an image view model and into the global
 * FTPThreadList of TXFTP workers, whose keys must match the view's row keys. The fixture points
 * the DataDir and StockDBPro globals at a temporary catalogue, and its helpers add agencies,
 * images and IMAGE_STOCK rows before list() runs one processor. The tests cover listing again,
 * rebuild mode, a proxy read from the settings file, a worker left running across a listing, and a
 * worker's Ended signal clearing its slot. TearDown deletes whatever workers are left and restores
 * both globals.
 */
#include "uProcessors.h"

#include "StockDB.h"
#include "IniFile.h"
#include "TestSupport.h"
#include "uDM.h"
#include "uFTP.h"
#include "uImages.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSemaphore>
#include <set>
#include <gtest/gtest.h>

namespace {

// A worker that runs until the test lets it finish, then reports success on its row.
class HeldWorker : public TXFTP {
public:
    // Starts with no permits, so run() blocks in acquire() until the test calls release(), which
    // keeps the worker running during the second listing.
    QSemaphore release;

protected:
    void run() override {
        release.acquire();
        // The test pumps events until this text shows as the row's third caption.
        SetStatus(QStringLiteral("Success!"));
    }
};

class UploadListTest : public ::testing::Test {
protected:
    // DataDir and its MD5 and Log folders exist before any processor runs, and the old value is
    // kept so TearDown can put it back.
    void SetUp() override {
        previousDataDir = DataDir;
        DataDir = cat.dir().file(QStringLiteral("Data"));
        QDir().mkpath(DataDir + QStringLiteral("/MD5"));
        QDir().mkpath(DataDir + QStringLiteral("/Log"));
        QDir().mkpath(cat.dir().file(QStringLiteral("photos")));
        previousStockDB = StockDBPro;
        // The processor is given this catalogue's stock database directly, and code that reads the
        // global sees the same agencies.
        StockDBPro = &cat.stockDB();
    }
    void TearDown() override {
        for (auto &[key, worker] : FTPThreadList)
            delete worker.data(); // none of them was started
        // FTPThreadList is global and outlives each test, so it is emptied here after its workers
        // are freed.
        FTPThreadList.clear();
        StockDBPro = previousStockDB;
        DataDir = previousDataDir;
    }
    // Returns the ID that FindStock gives for the name, which the tests use as STOCK_ID.
    int addAgency(const QString &name, bool enabled) {
        TStock stock;
        stock.STOCKNAME = name;
        stock.ENABLED = enabled;
        stock.LOGIN = QStringLiteral("me");
        stock.PASSWRD = QStringLiteral("secret");
        stock.FTPURL = QStringLiteral("ftp.example");
        cat.stockDB().AddStock(stock);
        return cat.stockDB().FindStock(name);
    }
    // The colour comes from the name's hash with alpha forced to opaque, so different names
    // usually give different files and different MD5 values; the MD5 it returns is what
    // IMAGE_STOCK rows refer to.
    QString addImage(const QString &name) {
        const QString path = cat.dir().file(QStringLiteral("photos/") + name);
        testfiles::makeJpeg(path, 64, 48, QColor::fromRgb(QRgb(qHash(name) | 0xff000000u)));
        const QString md5 = FileMD5(path);
        cat.exec(QStringLiteral("insert into IMAGES (MD5, FileName, FullName, FileSize) values (?, ?, ?, 1)"),
                 {md5, name, path});
        return md5;
    }
    // Nothing stops a second identical row, which the first test relies on.
    void setState(const QString &md5, int stock, int state) {
        cat.exec(QStringLiteral("insert into IMAGE_STOCK (MD5, STOCK_ID, STATE_ID) values (?, ?, ?)"), {md5, stock, state});
    }
    // A new processor runs each time, so only the view and FTPThreadList carry over between
    // listings; 96 is the thumbnail size checked later as 96x96.
    void list(TImageViewModel &view, bool rebuild = false) {
        TUploadsProcessor p(cat.stockDB());
        p.SetListView(&view);
        p.SetImageList(96);
        p.SetRebuild(rebuild);
        p.Execute();
    }
    // The pointers point into the view, so tests take them again after every listing.
    static std::vector<const TViewItem *> rows(const TImageViewModel &view) {
        std::vector<const TViewItem *> out;
        for (int g = 0; g < view.GroupCount(); ++g)
            for (const TViewItem &i : view.Group(g).Items)
                out.push_back(&i);
        return out;
    }
    // Every row must have a non-null worker under its key that reports that key from RowKey(), and
    // no worker may have a key without a row.
    static void expectListMatchesRows(const TImageViewModel &view) {
        std::set<TRowKey> keys;
        for (const TViewItem *row : rows(view))
            keys.insert(row->Key);
        std::set<TRowKey> workerKeys;
        for (const auto &[key, worker] : FTPThreadList) {
            EXPECT_FALSE(worker.isNull());
            if (worker) {
                EXPECT_EQ(worker->RowKey(), key);
            }
            workerKeys.insert(key);
        }
        EXPECT_EQ(workerKeys, keys);
    }

    // Supplies the temporary folder, the stock database and exec() for SQL.
    TestCatalogue cat;
    QString previousDataDir;
    TStockDBPro *previousStockDB = nullptr;
};

} // namespace

TEST_F(UploadListTest, OneRowAndWorkerPerImageAndEnabledAgencyInStateTwo) {
    const int a = addAgency(QStringLiteral("Alpha"), true);
    const int b = addAgency(QStringLiteral("Beta"), true);
    const int off = addAgency(QStringLiteral("Off"), false);
    const QString x = addImage(QStringLiteral("x.jpg"));
    const QString y = addImage(QStringLiteral("y.jpg"));
    setState(x, a, 2);
    setState(x, a, 2); // a duplicate catalogue row
    setState(x, b, 2);
    setState(x, off, 2);
    setState(y, a, 3); // pending: not listed
    setState(y, b, 2);
    const QString z = addImage(QStringLiteral("z.jpg"));
    setState(z, off, 2); // ready only where uploads are off: not listed
    setState(z, a, 6);

    TImageViewModel view;
    list(view);
    const auto all = rows(view);
    // Rows expected: x at Alpha, x at Beta and y at Beta; the duplicate x/Alpha row gives no
    // second row, and Off, state 3 and state 6 give none.
    ASSERT_EQ(all.size(), 3u);
    // Each row carries every state of its image, at agencies that are off or not ready too.
    using States = std::multiset<std::pair<int, int>>;
    for (const TViewItem *row : all) {
        States states;
        for (const TStockState &s : row->Data->StockStates)
            states.insert({s.STOCK_ID, s.STATE_ID});
        // The duplicate (a, 2) appears twice in the multiset, so StockStates keeps every catalogue
        // row of the image as it is.
        const States expected =
            row->Data->MD5 == x ? States{{a, 2}, {a, 2}, {b, 2}, {off, 2}} : States{{a, 3}, {b, 2}};
        EXPECT_EQ(states, expected) << row->Data->FileName.toStdString();
    }
    // One group per agency: its Tag is the agency ID and its caption the agency name, copied onto
    // each of its rows.
    ASSERT_EQ(view.GroupCount(), 2);
    for (int g = 0; g < view.GroupCount(); ++g) {
        const TViewGroup &group = view.Group(g);
        EXPECT_EQ(group.Tag, group.Caption == QStringLiteral("Alpha") ? a : b);
        for (const TViewItem &row : group.Items) {
            EXPECT_EQ(row.Tag, group.Tag);
            EXPECT_EQ(row.Captions.value(1), group.Caption);
            EXPECT_EQ(row.Captions.value(0), row.Data->FileName);
            EXPECT_EQ(row.Captions.value(2), QStringLiteral("Ready!")); // set by the worker's binding
            EXPECT_EQ(view.ItemThumbnail(row).size(), QSize(96, 96));
        }
    }
    // Alpha holds only x because y is in state 3 there; Beta holds x and y.
    EXPECT_EQ(view.ItemCount(view.FindGroup(QStringLiteral("Alpha"))), 1);
    EXPECT_EQ(view.ItemCount(view.FindGroup(QStringLiteral("Beta"))), 2);
    EXPECT_TRUE(view.ShowGroupMargins());
    expectListMatchesRows(view);

    // Listed again: the waiting rows and their workers are replaced, not doubled.
    list(view);
    EXPECT_EQ(rows(view).size(), 3u);
    expectListMatchesRows(view);

    // Nothing ready any more: the view and the list end empty.
    cat.exec(QStringLiteral("update IMAGE_STOCK set STATE_ID = 3"));
    list(view);
    // A listing with nothing ready also removes every group and every worker.
    EXPECT_EQ(view.GroupCount(), 0);
    EXPECT_TRUE(FTPThreadList.empty());
}

// The settings file is read once for the whole list; each of its workers holds what it says.
TEST_F(UploadListTest, EveryListedWorkerHoldsTheProxyOfTheSettingsFile) {
    {
        TIniFile ini(cat.dir().file(QStringLiteral("KalvoStock.ini")));
        ini.WriteBool(QStringLiteral("FTPProxy"), QStringLiteral("Enabled"), true);
        // The expected status below shows the processor reads these values from this file.
        ini.WriteInteger(QStringLiteral("FTPProxy"), QStringLiteral("ProxyType"), 1); // a kind we cannot speak
        ini.WriteString(QStringLiteral("FTPProxy"), QStringLiteral("Login"), QStringLiteral("pu"));
    }
    const int a = addAgency(QStringLiteral("Alpha"), true);
    const int b = addAgency(QStringLiteral("Beta"), true);
    for (const char *name : {"p.jpg", "q.jpg"}) {
        const QString md5 = addImage(QString::fromLatin1(name));
        setState(md5, a, 2);
        setState(md5, b, 2);
    }
    TImageViewModel view;
    list(view);
    // Two images at two enabled agencies in state 2 give four rows.
    ASSERT_EQ(rows(view).size(), 4u);
    for (const TViewItem *row : rows(view)) {
        // Every row reports this instead of "Ready!", and every worker says the proxy is not
        // supported.
        EXPECT_EQ(row->Captions.value(2), QStringLiteral("Proxy not supported!"));
        const TXFTP *worker = FTPThreadList.at(row->Key).data();
        ASSERT_TRUE(worker);
        EXPECT_FALSE(worker->ProxySupported());
    }
}

TEST_F(UploadListTest, ARunningWorkerKeepsItsRowAndReportsOnIt) {
    const int a = addAgency(QStringLiteral("Alpha"), true);
    const QString x = addImage(QStringLiteral("x.jpg"));
    const QString y = addImage(QStringLiteral("y.jpg"));
    setState(x, a, 2);
    setState(y, a, 2);

    TImageViewModel view;
    list(view);
    ASSERT_EQ(rows(view).size(), 2u);
    // The queue starts the worker of x's row (here one that waits until told to finish).
    TRowKey running = 0;
    for (const TViewItem *row : rows(view))
        if (row->Data->MD5 == x)
            running = row->Key;
    // A zero key means x's row was not found.
    ASSERT_NE(running, 0u);
    // TearDown frees workers by hand, so the listed worker is deleted here before its slot goes to
    // HeldWorker.
    delete FTPThreadList[running].data();
    auto *worker = new HeldWorker;
    // Binds the worker to the view's row with this key, which is where its SetStatus lands.
    worker->AssignItem(TImageViewRowHost::Of(view), running);
    FTPThreadList[running] = worker;
    worker->start();

    list(view); // a second listing while it runs
    const auto after = rows(view);
    ASSERT_EQ(after.size(), 2u);
    EXPECT_NE(view.ItemByKey(running), nullptr);
    // The relisting neither replaced nor deleted the running worker.
    EXPECT_EQ(FTPThreadList[running].data(), worker);
    expectListMatchesRows(view);

    worker->release.release();
    // Even after run() returns, the status may not yet be on the row, so the loop below pumps
    // events for up to 5 seconds.
    ASSERT_TRUE(worker->wait(10000));
    QElapsedTimer t;
    t.start();
    while (view.ItemByKey(running)->Captions.value(2) != QStringLiteral("Success!") && t.elapsed() < 5000)
        QCoreApplication::processEvents();
    EXPECT_EQ(view.ItemByKey(running)->Captions.value(2), QStringLiteral("Success!"));
    // The other row is still "Ready!", so the report reached only the running worker's row.
    for (const TViewItem *row : rows(view))
        if (row->Key != running) {
            EXPECT_EQ(row->Captions.value(2), QStringLiteral("Ready!"));
        }
}

TEST_F(UploadListTest, RebuildKeepsWaitingRowsAndAddsOnlyMissingPairs) {
    const int a = addAgency(QStringLiteral("Alpha"), true);
    const QString x = addImage(QStringLiteral("x.jpg"));
    setState(x, a, 2);
    TImageViewModel view;
    list(view);
    ASSERT_EQ(rows(view).size(), 1u);
    const TRowKey kept = rows(view)[0]->Key;
    // The key and worker pointer are kept to check identity after the rebuild.
    const TXFTP *keptWorker = FTPThreadList[kept].data();

    const QString y = addImage(QStringLiteral("y.jpg"));
    setState(y, a, 2);
    // Rebuild mode: y's pair is added next to the waiting x row.
    list(view, true);
    ASSERT_EQ(rows(view).size(), 2u);
    EXPECT_NE(view.ItemByKey(kept), nullptr);
    // The same worker object survives, not a new one under the old key.
    EXPECT_EQ(FTPThreadList[kept].data(), keptWorker);
    expectListMatchesRows(view);
}

TEST_F(UploadListTest, AnEndingWorkerClearsOnlyItsOwnSlot) {
    const int a = addAgency(QStringLiteral("Alpha"), true);
    setState(addImage(QStringLiteral("x.jpg")), a, 2);
    setState(addImage(QStringLiteral("y.jpg")), a, 2);
    TImageViewModel view;
    list(view);
    ASSERT_EQ(FTPThreadList.size(), 2u);
    const TRowKey first = FTPThreadList.begin()->first;
    const TRowKey second = std::next(FTPThreadList.begin())->first;

    // A worker whose slot went to another worker leaves that slot alone.
    TXFTP *stale = FTPThreadList[first].data();
    // Never started; TearDown deletes it with the rest.
    auto *replacement = new TXFTP;
    FTPThreadList[first] = replacement;
    // The slot still holds the replacement afterwards, so Ended only clears a slot that holds the
    // worker sending it.
    emit stale->Ended(first, 0);
    EXPECT_EQ(FTPThreadList[first].data(), replacement);

    TXFTP *own = FTPThreadList[second].data();
    emit own->Ended(second, 1);
    // The slot is gone as soon as emit returns, so Ended is handled during the emit.
    EXPECT_EQ(FTPThreadList.count(second), 0u);
    // Runs the deferred deletions now, before TearDown walks FTPThreadList.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); // both free themselves
}
