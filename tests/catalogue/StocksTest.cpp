/*
 * Checks the stock catalogue layer: adding, listing, updating and looking up stocks, where FTP and
 * HTTP passwords go to a secret store instead of the STOCK table. It also covers what happens when
 * that store always fails, the opposite senses of the listing flags, statistics snapshots, image
 * tracking, categories, and how duplicate or failed statistics rows are handled. Each test builds
 * its own TestCatalogue, and most reach the database through cat.stockDB(). Results are checked
 * both through the API and by querying the tables directly with cat.scalar.
 */
#include "SecretStore.h"
#include "StockDB.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

namespace {
// Login and FTP password hold single and double quotes so any unescaped SQL would break. Only
// name, enabled flag and ORDER_ID vary per call; MODELRELEASENEED and HAS_API stay as TStock
// constructs them.
TStock sampleStock(const QString &name, bool enabled, int order) {
    TStock s;
    s.STOCKNAME = name;
    s.LOGIN = QStringLiteral("user'1");
    s.PASSWRD = QStringLiteral("ftp \"secret\" '");
    s.FTPURL = QStringLiteral("ftp.example.com");
    s.ENABLED = enabled;
    s.FTPENABLED = true;
    s.ACTIVEFTP = true;
    s.URL = QStringLiteral("https://example.com/upload");
    s.HTTPLOGIN = QStringLiteral("web");
    s.HTTPPASSWORD = QStringLiteral("web-secret");
    s.HTTPUPLOAD = true;
    s.INITIALFOLDER = QStringLiteral("/in");
    s.FTPPORT = 2121;
    s.CHECKSKIP = 1;
    s.ORDER_ID = order;
    return s;
}

// A keyring that is not there.
class NoKeyring : public TSecretStore {
public:
    bool WriteSecret(const QString &, const QString &, QString *error) override { return fail(error); }
    std::optional<QString> ReadSecret(const QString &, QString *error) override {
        fail(error);
        return std::nullopt;
    }
    bool DeleteSecret(const QString &, QString *error) override { return fail(error); }

private:
    // Every entry point reports the same message through error, which the tests then look for in
    // the log.
    static bool fail(QString *error) {
        *error = QStringLiteral("no keyring available");
        return false;
    }
};

// Compares the configuration columns one at a time so a mismatch names its field; statistics
// fields such as MONTHBALANCE are not compared.
void expectSameStock(const TStock &a, const TStock &b) {
    EXPECT_EQ(a.STOCK_ID, b.STOCK_ID);
    EXPECT_EQ(a.STOCKNAME, b.STOCKNAME);
    EXPECT_EQ(a.LOGIN, b.LOGIN);
    EXPECT_EQ(a.PASSWRD, b.PASSWRD);
    EXPECT_EQ(a.FTPURL, b.FTPURL);
    EXPECT_EQ(a.ENABLED, b.ENABLED);
    EXPECT_EQ(a.FTPENABLED, b.FTPENABLED);
    EXPECT_EQ(a.ACTIVEFTP, b.ACTIVEFTP);
    EXPECT_EQ(a.URL, b.URL);
    EXPECT_EQ(a.HTTPLOGIN, b.HTTPLOGIN);
    EXPECT_EQ(a.HTTPPASSWORD, b.HTTPPASSWORD);
    EXPECT_EQ(a.HTTPUPLOAD, b.HTTPUPLOAD);
    EXPECT_EQ(a.MODELRELEASENEED, b.MODELRELEASENEED);
    EXPECT_EQ(a.INITIALFOLDER, b.INITIALFOLDER);
    EXPECT_EQ(a.FTPPORT, b.FTPPORT);
    EXPECT_EQ(a.CHECKSKIP, b.CHECKSKIP);
    EXPECT_EQ(a.ORDER_ID, b.ORDER_ID);
    EXPECT_EQ(a.HAS_API, b.HAS_API);
}
} // namespace

TEST(Stocks, ListUpdateRoundTripKeepsEveryColumnAndPasswordsStayOutOfTheCatalogue) {
    TestCatalogue cat;
    auto &db = cat.stockDB();
    db.AddStock(sampleStock(QStringLiteral("O'Stock \"A\""), true, 2));
    // sampleStock never sets these two flags, so they are written straight into the table; HAS_API
    // = -1 must still read back as true.
    cat.exec(QStringLiteral("update STOCK set MODELRELEASENEED = 1, HAS_API = -1"));

    TStockList list;
    db.ListStocks(true, list);
    ASSERT_EQ(list.size(), 1u);
    const TStock first = list[0];
    EXPECT_EQ(first.STOCKNAME, QStringLiteral("O'Stock \"A\""));
    EXPECT_EQ(first.PASSWRD, QStringLiteral("ftp \"secret\" '"));
    EXPECT_EQ(first.HTTPPASSWORD, QStringLiteral("web-secret"));
    EXPECT_TRUE(first.ACTIVEFTP && first.HTTPUPLOAD && first.MODELRELEASENEED && first.HAS_API);
    // The passwords came back from the listing, yet no STOCK row holds either one, so they were
    // read from the store.
    EXPECT_EQ(cat.scalar(QStringLiteral("select count(*) from STOCK where PASSWRD <> '' or HTTPPASSWORD <> ''")).toInt(), 0);
    // One stock with both an FTP and an HTTP password gives two store entries.
    EXPECT_EQ(cat.secrets().Secrets().size(), 2u);

    // Updating with exactly what was listed must round-trip every compared column unchanged.
    db.UpdateStock(first);
    db.ListStocks(true, list);
    ASSERT_EQ(list.size(), 1u);
    expectSameStock(list[0], first);

    // Clearing a password removes it from the store.
    TStock changed = first;
    changed.HTTPPASSWORD.clear();
    changed.ACTIVEFTP = false;
    db.UpdateStock(changed);
    db.ListStocks(true, list);
    expectSameStock(list[0], changed);
    // Only the FTP password is left in the store after the HTTP one was cleared.
    EXPECT_EQ(cat.secrets().Secrets().size(), 1u);

    // The lower-case query still finds the stock, so the name match ignores case; an unknown name
    // gives 0.
    EXPECT_EQ(db.FindStock(QStringLiteral("o'stock \"a\"")), first.STOCK_ID);
    EXPECT_EQ(db.FindStock(QStringLiteral("nobody")), 0);
    EXPECT_EQ(db.GetStockName(first.STOCK_ID), first.STOCKNAME);
    // Unknown IDs give an empty name and false from StockExists.
    EXPECT_EQ(db.GetStockName(999), QString());
    EXPECT_TRUE(db.StockExists(first.STOCK_ID));
    EXPECT_FALSE(db.StockExists(999));
}

TEST(Stocks, WithoutAKeyringPasswordsAreLoggedAsUnsavedAndKeptNowhere) {
    TestCatalogue cat;
    CapturedLog log;
    // Built directly on the failing keyring rather than the catalogue's own store.
    TStockDBPro db(cat.db(), std::make_shared<NoKeyring>());
    db.AddStock(sampleStock(QStringLiteral("A"), true, 1));
    db.AddStock(sampleStock(QStringLiteral("B"), true, 2));
    // The log line names the stock and carries the store's error text.
    EXPECT_TRUE(log.contains(QStringLiteral("The FTP password of stock A was not saved: no keyring available")));
    EXPECT_EQ(cat.scalar(QStringLiteral("select count(*) from STOCK where PASSWRD <> '' or HTTPPASSWORD <> ''")).toInt(), 0);
    // Both sample passwords contain the word secret, so no log line may contain it.
    for (const QString &l : log.lines())
        EXPECT_FALSE(l.contains(QStringLiteral("secret"))) << qPrintable(l);

    TStockList list;
    db.ListStocks(true, list);
    ASSERT_EQ(list.size(), 2u);
    // With nothing stored anywhere the listed password is empty.
    EXPECT_TRUE(list[0].PASSWRD.isEmpty());
    int readFailures = 0;
    for (const QString &l : log.lines())
        readFailures += l.contains(QStringLiteral("could not be read"));
    // Exactly one "could not be read" line in the whole log, although two stocks with two
    // passwords each were listed.
    EXPECT_EQ(readFailures, 1);
}

TEST(Stocks, OppositeSensesOfTheListFlagsAndTheirOrders) {
    TestCatalogue cat;
    auto &db = cat.stockDB();
    db.AddStock(sampleStock(QStringLiteral("Second"), true, 2));   // id 1
    db.AddStock(sampleStock(QStringLiteral("Disabled"), false, 3)); // id 2
    db.AddStock(sampleStock(QStringLiteral("First"), true, 1));    // id 3
    auto names = [](const TStockList &l) {
        QStringList n;
        for (const TStock &s : l)
            n << s.STOCKNAME;
        return n.join(QLatin1Char(','));
    };
    TStockList l;
    // ListStocks(true) lists disabled stocks too, sorted by ORDER_ID: First (1), Second (2),
    // Disabled (3).
    db.ListStocks(true, l);
    EXPECT_EQ(names(l), QStringLiteral("First,Second,Disabled"));
    db.ListStocks(false, l);
    EXPECT_EQ(names(l), QStringLiteral("First,Second"));
    // GetStockList takes the flag the other way round: true keeps enabled stocks only.
    db.GetStockList(true, l);
    EXPECT_EQ(names(l), QStringLiteral("First,Second"));
    db.GetStockList(false, l);
    EXPECT_EQ(names(l), QStringLiteral("First,Second,Disabled"));
    // Sorted by STOCK_ID instead, which follows insertion order here: 1, 2, 3.
    db.GetStockListByID(false, l);
    EXPECT_EQ(names(l), QStringLiteral("Second,Disabled,First"));
    ASSERT_FALSE(l.empty());
    // By default the listing fills in passwords.
    EXPECT_FALSE(l[0].PASSWRD.isEmpty());
    // A listing that needs no passwords leaves the keyring alone.
    db.GetStockList(false, l, false);
    ASSERT_FALSE(l.empty());
    EXPECT_TRUE(l[0].PASSWRD.isEmpty());
    EXPECT_TRUE(l[0].HTTPPASSWORD.isEmpty());
    db.GetStockListByID(false, l, false);
    EXPECT_EQ(names(l), QStringLiteral("Second,Disabled,First"));
    EXPECT_TRUE(l[0].PASSWRD.isEmpty());
    EXPECT_TRUE(l[0].HTTPPASSWORD.isEmpty());

    // ID 1 is "Second", so only "First" is still enabled.
    db.DisableStock(1);
    db.GetStockList(true, l);
    EXPECT_EQ(names(l), QStringLiteral("First"));

    CapturedLog log(true);
    db.GetStockList(false, l);
    // The full listing logs each stock's enabled state with its name and ID.
    EXPECT_TRUE(log.contains(QStringLiteral("Stock Disabled disabled, stock ID 2")));
    EXPECT_TRUE(log.contains(QStringLiteral("Stock First enabled, stock ID 3")));

    // Three stocks already exist, so the basic add returns ID 4.
    const int basic = db.AddStockBasic(sampleStock(QStringLiteral("Basic"), true, 0));
    EXPECT_EQ(basic, 4);
    TStock s;
    s.HTTPUPLOAD = true; // GetStock leaves it to the caller
    db.GetStock(basic, s);
    EXPECT_EQ(s.STOCK_ID, basic);
    // The login set by sampleStock comes back empty.
    EXPECT_EQ(s.LOGIN, QString());
    EXPECT_TRUE(s.HTTPUPLOAD);
    TStock untouched;
    untouched.STOCKNAME = QStringLiteral("keep");
    // An unknown ID leaves every field of the record as it was.
    db.GetStock(999, untouched);
    EXPECT_EQ(untouched.STOCKNAME, QStringLiteral("keep"));
}

TEST(Stocks, StatisticsLatestSnapshotTrackingAndCategories) {
    TestCatalogue cat;
    auto &db = cat.stockDB();
    db.AddStock(sampleStock(QStringLiteral("A"), true, 1));

    TStockInfo info;
    // A non-zero value shows that GetLatestStockInfo overwrites the record when no snapshot
    // exists.
    info.MONTHBALANCE = 99;
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    db.GetLatestStockInfo(1, info);
    // With no snapshot the date is set to about now; the one-second margin allows for the clock
    // moving during the call.
    EXPECT_GE(info.DATE_REC, before);
    EXPECT_EQ(info.MONTHBALANCE, 0);
    EXPECT_EQ(info.TOTALDOWNLOADS, 0);
    EXPECT_EQ(info.STOCK_ID, 1);

    const QDateTime older(QDate(2020, 1, 1), QTime(10, 0));
    const QDateTime newer(QDate(2021, 6, 1), QTime(9, 30));
    db.UpdateStockInfo({1, newer, 12.5, 100.25, 3, 40, 50, 45, 5});
    // The older snapshot is stored after the newer one, so "latest" must mean by DATE_REC, not by
    // insert order.
    db.UpdateStockInfo({1, older, 1, 2, 3, 4, 5, 6, 7});
    db.GetLatestStockInfo(1, info);
    EXPECT_EQ(info.DATE_REC, newer);
    EXPECT_DOUBLE_EQ(info.TOTALBALANCE, 100.25);
    EXPECT_EQ(info.REJECTED, 5);
    TStockList l;
    db.GetStockList(true, l);
    ASSERT_EQ(l.size(), 1u);
    // GetStockList copies the latest snapshot's figures onto each stock.
    EXPECT_DOUBLE_EQ(l[0].MONTHBALANCE, 12.5);
    EXPECT_EQ(l[0].TOTALDOWNLOADS, 40);

    cat.exec(QStringLiteral("insert into IMAGES (MD5, FileName, FullName, FileSize) values ('M1', 'a', '/a', 1)"));
    // The image ID contains a quote, and its lookup is scoped to stock 1; stock 2 finds nothing.
    db.SetImageID(1, QStringLiteral("M1"), QStringLiteral("id'7"));
    EXPECT_EQ(db.GetMD5ByImageID(1, QStringLiteral("id'7")), QStringLiteral("M1"));
    EXPECT_EQ(db.GetMD5ByImageID(2, QStringLiteral("id'7")), QString());
    TTrackRecord rec;
    rec.STOCK_ID = 1;
    rec.IMAGE_ID = QStringLiteral("id'7");
    // The record's own MD5 is not used; the stored row gets M1, resolved through the image ID.
    rec.MD5 = QStringLiteral("IGNORED");
    rec.DOWNLOADS = 4;
    rec.EARNINGS = 1.5;
    rec.DATE_REC = newer;
    db.AddTracking(rec);
    // An image ID with no mapping adds no row, so the table still has one.
    rec.IMAGE_ID = QStringLiteral("unknown");
    db.AddTracking(rec);
    EXPECT_EQ(cat.scalar(QStringLiteral("select count(*) from IMAGE_TRACKING2 where MD5 = 'M1' and DOWNLOADS = 4")).toInt(), 1);
    EXPECT_EQ(cat.scalar(QStringLiteral("select count(*) from IMAGE_TRACKING2")).toInt(), 1);

    // The row for stock 2 must not appear; stock 1's rows come back as Animals (ID 3) before sky
    // (ID 5).
    cat.exec(QStringLiteral("insert into STOCK_CATEGORY (StockID, CategoryID, CategoryName) values (1, 5, 'sky'), (1, 3, 'Animals'), (2, 1, 'x')"));
    TStockCategoryList cats;
    db.GetStockCategories(1, cats);
    ASSERT_EQ(cats.size(), 2u);
    EXPECT_EQ(cats[0].CategoryName, QStringLiteral("Animals"));
    EXPECT_EQ(cats[1].CategoryID, 5);
}

TEST(Stocks, AStatisticsRowEqualToAStoredOneIsNotStoredAgain) {
    TestCatalogue cat;
    auto &db = cat.stockDB();
    cat.exec(QStringLiteral("insert into IMAGES (MD5, FileName, FullName, FileSize) values ('M1', 'a', '/a', 1), ('M2', 'b', '/b', 1)"));
    db.SetImageID(1, QStringLiteral("M1"), QStringLiteral("7"));
    const QDateTime day(QDate(2010, 1, 2), QTime(3, 4, 5));
    // No date is NULL, and NULL equals NULL here.
    for (const QDateTime &date : {day, QDateTime()}) {
        SCOPED_TRACE(date.isValid() ? "dated" : "undated");
        const TStockInfo info{1, date, 1.5, 2.25, 3, 4, 5, 6, 7};
        // true means a row was stored; the identical second call stores nothing and returns false.
        EXPECT_TRUE(db.UpdateStockInfo(info));
        EXPECT_FALSE(db.UpdateStockInfo(info));
        TStockInfo other = info;
        other.REJECTED = 8;
        EXPECT_TRUE(db.UpdateStockInfo(other)); // one column differs
        TTrackRecord rec;
        rec.STOCK_ID = 1;
        rec.IMAGE_ID = QStringLiteral("7");
        rec.DOWNLOADS = 2;
        rec.EARNINGS = 0.5;
        rec.DATE_REC = date;
        EXPECT_TRUE(db.AddTracking(rec));
        EXPECT_FALSE(db.AddTracking(rec));
        // Image ID 7 maps to M1, so naming M1 directly is the row already stored.
        EXPECT_FALSE(db.AddImageTracking(QStringLiteral("M1"), rec)); // the same row by the image
        EXPECT_TRUE(db.AddImageTracking(QStringLiteral("M2"), rec));  // another image's
        rec.VIEWS = 1;
        // A differing VIEWS value makes the row new again.
        EXPECT_TRUE(db.AddTracking(rec));
    }
    // Per date: the first info and the one with REJECTED = 8, so 2 × 2 = 4.
    EXPECT_EQ(cat.scalar(QStringLiteral("select count(*) from STOCKINFO")).toInt(), 4);
    // Per date: the first AddTracking, the M2 row and the row with VIEWS = 1, so 3 × 2 = 6.
    EXPECT_EQ(cat.scalar(QStringLiteral("select count(*) from IMAGE_TRACKING2")).toInt(), 6);
    EXPECT_EQ(cat.scalar(QStringLiteral("select count(*) from IMAGE_TRACKING2 where MD5 = 'M2'")).toInt(), 2);
}

TEST(Stocks, FailedSnapshotIsLoggedNotRaised) {
    TestCatalogue cat;
    CapturedLog log;
    // Without the table every statistics query fails.
    cat.exec(QStringLiteral("drop table STOCKINFO"));
    EXPECT_NO_THROW(cat.stockDB().UpdateStockInfo({1, QDateTime::currentDateTime(), 0, 0, 0, 0, 0, 0, 0}));
    // The failure is logged with the failing SQL text instead of being thrown.
    EXPECT_TRUE(log.contains(QStringLiteral("insert into STOCKINFO")));
    TStockInfo info;
    EXPECT_NO_THROW(cat.stockDB().GetLatestStockInfo(1, info));
    // Even when the query fails, the stock ID is still filled in.
    EXPECT_EQ(info.STOCK_ID, 1);
}
