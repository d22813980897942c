/*
 * Tests the stock database's state names, state deletion, per-agency image rows and its record of
 * files uploaded to agencies. Each test builds a fresh TestCatalogue and reaches its StockDB
 * through stockDB(). Tests seed rows with raw SQL through exec and read results back through
 * scalar or StockDB's getters. FakeDialogs collects the messages the code would show, and
 * CapturedLog collects log lines.
 */
#include "StockDB.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

namespace {
// Gives the MD5 a minimal IMAGES row, because StockDB gives no state to an MD5 it does not know.
void addImage(TestCatalogue &cat, const QString &md5) {
    cat.exec(QStringLiteral("insert into IMAGES (MD5, FileName, FullName, FileSize) values (?, 'a.jpg', ?, 1)"),
             {md5, QStringLiteral("/p/") + md5});
}
} // namespace

TEST(States, GetStateNameTable) {
    TestCatalogue cat;
    auto &db = cat.stockDB();
    const int n = db.GetStateCount();
    ASSERT_EQ(n, 7);
    // LoadStateNames reloads the cached names so the renamed state 1 shows in the lookups below.
    db.RenameState(1, QStringLiteral("First"));
    db.LoadStateNames();
    // With n = 7, numbers 0 and 1 both read state 1's name. Numbers below 0 and above n read "Not
    // ready".
    const struct { int number; const char *name; } rows[] = {
        {-1, "Not ready"}, {0, "First"}, {1, "First"}, {2, "Ready to upload"},
        {n, "Removed"},    {n + 1, "Not ready"}, {1000, "Not ready"},
    };
    for (const auto &r : rows)
        EXPECT_EQ(db.GetStateName(r.number), QString::fromUtf8(r.name)) << r.number;

    // The new last number is found before any reload: the cache reloads itself once.
    db.AddState(QStringLiteral("It's new"));
    EXPECT_EQ(db.GetStateName(n + 1), QStringLiteral("It's new"));
    EXPECT_EQ(db.GetStateCount(), n + 1);
    // The state numbered n + 1 sits at zero-based index n, and the lower-case search returns -1,
    // so IndexOfState matches case-sensitively.
    EXPECT_EQ(db.IndexOfState(QStringLiteral("It's new")), n);
    EXPECT_EQ(db.IndexOfState(QStringLiteral("it's new")), -1);
    TStates states;
    db.GetStateList(states);
    ASSERT_EQ(int(states.size()), n + 1);
    // The list's last entry carries the number AddState just gave, n + 1.
    EXPECT_EQ(states.back().STATE_ID, n + 1);
}

TEST(States, DeleteStateInUseShowsTheMessageAndDeletesNothing) {
    TestCatalogue cat;
    auto &db = cat.stockDB();
    FakeDialogs dialogs;
    addImage(cat, QStringLiteral("M1"));
    // One image using state 4 is enough to make DeleteState refuse.
    db.UpdateImageState(1, QStringLiteral("M1"), 4);
    db.DeleteState(4);
    EXPECT_EQ(dialogs.Messages, QStringList{QStringLiteral("You can't delete this state because it already used.")});
    // All 7 IMAGE_STATE rows are still there.
    EXPECT_EQ(cat.scalar(QStringLiteral("select count(*) from IMAGE_STATE")).toInt(), 7);
}

TEST(States, DeletingAnUnusedMiddleStateKeepsEveryImagesStateName) {
    TestCatalogue cat;
    auto &db = cat.stockDB();
    FakeDialogs dialogs;
    db.AddState(QStringLiteral("Eight"));
    db.AddState(QStringLiteral("Nine"));
    const QStringList md5s = {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C"), QStringLiteral("D")};
    // Images A to D get states 2, 7, 9 and 3, so state 8 stays unused but lies below a used state.
    const int states[] = {2, 7, 9, 3};
    for (int i = 0; i < md5s.size(); ++i) {
        addImage(cat, md5s[i]);
        db.UpdateImageState(1, md5s[i], states[i]);
    }
    auto nameOf = [&](const QString &md5) {
        TStockStates st;
        // GetImageStates returns one entry per STOCK row, so a stock is added only if the table is
        // empty, and at(0) is that stock.
        cat.exec(QStringLiteral("insert into STOCK (STOCK_ID, STOCKNAME) select 1, 'S' where not exists (select 1 from STOCK)"));
        db.GetImageStates(md5, st);
        return db.GetStateName(st.at(0).STATE_ID);
    };
    QStringList before;
    for (const QString &m : md5s)
        before << nameOf(m);
    EXPECT_EQ(before.join(QLatin1Char(',')), QStringLiteral("Ready to upload,Removed,Nine,Pending"));

    db.DeleteState(8);
    db.LoadStateNames();
    EXPECT_TRUE(dialogs.Messages.isEmpty());
    QStringList after;
    for (const QString &m : md5s)
        after << nameOf(m);
    EXPECT_EQ(after, before);
    // After state 8 is deleted the numbers close up to 1..8, yet image C still reads "Nine", so
    // image rows follow the renumbering.
    EXPECT_EQ(cat.scalar(QStringLiteral("select group_concat(STATE_ID) from (select STATE_ID from IMAGE_STATE order by STATE_ID)")).toString(),
              QStringLiteral("1,2,3,4,5,6,7,8"));
    // A new state takes the next number after the renumbering.
    db.AddState(QStringLiteral("Ten"));
    // After the renumbering the highest number is 8, so "Ten" gets 9.
    EXPECT_EQ(db.GetStateName(9), QStringLiteral("Ten"));
}

TEST(ImageStates, RowsAreMadeOnlyWhereTheyShouldBe) {
    TestCatalogue cat;
    auto &db = cat.stockDB();
    // Stock 2 has the lower ORDER_ID and is disabled, yet it comes first below, so entries follow
    // ORDER_ID and include disabled stocks.
    cat.exec(QStringLiteral("insert into STOCK (STOCK_ID, STOCKNAME, ORDER_ID, ENABLED) values (1, 'B', 2, 1), (2, 'A', 1, 0)"));
    addImage(cat, QStringLiteral("M1"));
    auto rows = [&] { return cat.scalar(QStringLiteral("select count(*) from IMAGE_STOCK")).toInt(); };

    TStockStates st;
    db.GetImageStates(QStringLiteral("M1"), st);
    ASSERT_EQ(st.size(), 2u);
    EXPECT_EQ(st[0].STOCK_ID, 2);
    // With no IMAGE_STOCK row the entry falls back to state 0, no comment and an invalid date.
    EXPECT_EQ(st[0].STATE_ID, 0);
    EXPECT_TRUE(st[0].UPLOAD_COMMENT.isEmpty());
    EXPECT_FALSE(st[0].UPLOAD_DATE.isValid());

    // Blanks create no row; an unknown image gets no state.
    db.UpdateImageComment(QStringLiteral("M1"), QStringLiteral("   "), 1);
    db.UpdateImageState(1, QStringLiteral("UNKNOWN"), 2);
    db.SetUploadDateNow(1, QStringLiteral("M1"));
    db.SetImageID(1, QStringLiteral("UNKNOWN"), QStringLiteral("x"));
    // SetUploadDateNow on a known image also made no row.
    EXPECT_EQ(rows(), 0);

    // The comment is stored trimmed, and the new row starts at state 1.
    db.UpdateImageComment(QStringLiteral("M1"), QStringLiteral("  it's fine "), 1);
    db.GetImageStates(QStringLiteral("M1"), st);
    // Index 1 is stock 1, because it sorts after stock 2.
    EXPECT_EQ(st[1].STATE_ID, 1);
    EXPECT_EQ(st[1].UPLOAD_COMMENT, QStringLiteral("it's fine"));
    db.UpdateImageComment(QStringLiteral("M1"), QStringLiteral(" "), 1);
    db.GetImageStates(QStringLiteral("M1"), st);
    // A blank comment on an existing row clears the comment to a null string.
    EXPECT_EQ(st[1].UPLOAD_COMMENT, QString());

    {
        CapturedLog log(true);
        db.UpdateImageState(1, QStringLiteral("M1"), 3);
        EXPECT_TRUE(log.contains(QStringLiteral("Updated image state for M1. New state is 3")));
    }
    // Changing the state alone leaves UPLOAD_DATE null.
    EXPECT_TRUE(cat.scalar(QStringLiteral("select UPLOAD_DATE from IMAGE_STOCK")).isNull());
    // The 5 milliseconds check that the date survives storage to the millisecond.
    const QDateTime when(QDate(2024, 2, 29), QTime(23, 59, 58, 5));
    db.SetUploadDate(1, QStringLiteral("M1"), when);
    db.SetImageID(1, QStringLiteral("M1"), QStringLiteral("AG-1"));
    db.GetImageStates(QStringLiteral("M1"), st);
    EXPECT_EQ(st[1].STATE_ID, 3);
    EXPECT_EQ(st[1].UPLOAD_DATE, when);
    EXPECT_EQ(st[1].IMAGE_ID, QStringLiteral("AG-1"));
    // Every update to stock 1 went into the same single row.
    EXPECT_EQ(rows(), 1);

    // The agency identifier alone makes a row at the second agency.
    db.SetImageID(2, QStringLiteral("M1"), QStringLiteral("AG-2"));
    EXPECT_EQ(rows(), 2);
}

// The file an upload left at an agency is known by agency, folder and name: after the agency's
// folder changes and changes back, a file of the name in the other folder is no image's, and
// each folder's file stays the image's that went there.
TEST(UploadedFiles, OwnerIsKnownByAgencyFolderAndName) {
    TestCatalogue cat;
    auto &db = cat.stockDB();
    const QString name = QStringLiteral("photo.jpg");
    // The three records share a file name and differ only in agency or folder.
    db.RecordUploadedFile(1, QStringLiteral("in"), name, QStringLiteral("AAAA"));
    db.RecordUploadedFile(1, QStringLiteral("other"), name, QStringLiteral("BBBB"));
    db.RecordUploadedFile(2, QStringLiteral("in"), name, QStringLiteral("CCCC"));
    const struct {
        int stock;
        const char *folder, *owner;
    } rows[] = {{1, "in", "AAAA"}, {1, "other", "BBBB"}, {2, "in", "CCCC"}, {1, "", ""}, {2, "other", ""}, {3, "in", ""}};
    for (const auto &r : rows)
        EXPECT_EQ(db.UploadedFileOwner(r.stock, QString::fromLatin1(r.folder), name), QLatin1String(r.owner))
            << r.stock << r.folder;
    // A newer upload there replaces the record; a file known gone leaves none, partial or whole.
    db.RecordUploadedFile(1, QStringLiteral("in"), name, QStringLiteral("DDDD"));
    EXPECT_EQ(db.UploadedFileOwner(1, QStringLiteral("in"), name), QStringLiteral("DDDD"));
    // The partial record repeats the same agency, folder and name, so the ForgetRemoteFile call on
    // the next line must clear it together with the whole-upload record.
    db.RecordPartialUpload({1, QStringLiteral("in"), name, QStringLiteral("DDDD"), QDateTime(), QString()});
    db.ForgetRemoteFile(1, QStringLiteral("in"), name);
    EXPECT_EQ(db.UploadedFileOwner(1, QStringLiteral("in"), name), QString());
    // With nothing recorded, PartialUploadAt returns a record whose MD5 is empty.
    EXPECT_TRUE(db.PartialUploadAt(1, QStringLiteral("in"), name).MD5.isEmpty());
    EXPECT_EQ(db.UploadedFileOwner(1, QStringLiteral("other"), name), QStringLiteral("BBBB"));

    // What each agency's server was seen to answer, by server.
    db.RecordFtpAnswer(1, QStringLiteral("ftp.a.example"), QStringLiteral("SIZE"));
    // The repeated SIZE answer is kept once.
    db.RecordFtpAnswer(1, QStringLiteral("ftp.a.example"), QStringLiteral("SIZE"));
    db.RecordFtpAnswer(1, QStringLiteral("ftp.a.example"), QStringLiteral("MDTM"));
    // MDTM comes back before SIZE, each only once.
    EXPECT_EQ(db.FtpAnswers(1, QStringLiteral("ftp.a.example")), (QStringList{QStringLiteral("MDTM"), QStringLiteral("SIZE")}));
    EXPECT_TRUE(db.FtpAnswers(1, QStringLiteral("ftp.b.example")).isEmpty());
    // Answers are kept per agency and server, so neither another server nor another agency shares
    // them.
    EXPECT_TRUE(db.FtpAnswers(2, QStringLiteral("ftp.a.example")).isEmpty());
}
