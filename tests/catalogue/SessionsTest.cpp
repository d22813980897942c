/*
 * Tests the catalogue's sessions, keywords and transactions, each test on a fresh TestCatalogue.
 * Each test checks row counts through scalar queries on the test's own connection, and checks what
 * was committed through a separate read-only sqlite3 process. FakeProgress installs itself as the
 * status panel for its lifetime, so DeleteSession's progress calls are logged and can raise a
 * cancel or run a write between steps. addFullImage gives an image rows in every table of
 * ImageTables, and rowCounts reads them back in that order, so the expected strings line up with
 * the table list. A second named connection opened with OpenCatalogueConnection plays another
 * program changing the same file.
 */
#include "CatalogueConnection.h"
#include "Exceptions.h"
#include "SharedHelpers.h"
#include "StockDB.h"
#include "TestSupport.h"

#include <QProcess>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <functional>
#include <gtest/gtest.h>

namespace {
// The status panel, recording the progress calls; it presses Cancel after cancelAfter steps.
class FakeProgress : public IStatusPanel {
public:
    // Registers on construction and unregisters on destruction, so the global panel never outlives
    // the object and each test's panel covers only its own block.
    FakeProgress() { SetStatusPanel(this); }
    ~FakeProgress() override { SetStatusPanel(nullptr); }
    // Only a hide is logged, as "stop". Showing logs nothing itself, but it sets m_visible so that
    // a later SetProgressMax logs "start N".
    void SetStatusVisible(bool v) override {
        m_visible = v;
        if (!v)
            log << QStringLiteral("stop");
    }
    // The maximum is logged only while the panel is visible, so a maximum set before the panel is
    // shown leaves no entry.
    void SetProgressMax(int max) override {
        m_max = max;
        if (m_visible)
            log << QStringLiteral("start %1").arg(max);
    }
    int ProgressMax() const override { return m_max; }
    // Only a forward move counts as a step. Each rise logs "inc", runs onStep and counts
    // cancelAfter down, while a move back or a repeated position is only stored.
    void SetProgressPosition(int p) override {
        if (p > m_position) {
            log << QStringLiteral("inc");
            if (onStep)
                onStep();
            // A cancelAfter of 0 never cancels, because the test requires a positive value before
            // the decrement. With 3, the third rise brings it to 0 and sets the global
            // CancelRequested.
            if (cancelAfter > 0 && --cancelAfter == 0)
                CancelRequested = true;
        }
        m_position = p;
    }
    int ProgressPosition() const override { return m_position; }
    void SetCounterText(const QString &) override {}
    // Entries are kept in call order and joined with commas by the tests, for example "start
    // 3,inc,stop".
    QStringList log;
    int cancelAfter = 0;
    // Runs inside SetProgressPosition at each step, before any cancel is raised, so its writes
    // happen while the deletion is under way.
    std::function<void()> onStep; // what a window event does while the bar moves

private:
    bool m_visible = false;
    int m_max = 1;
    int m_position = 0;
};

// The order is fixed: rowCounts and the survivor strings follow it. IMAGE_KEYWORD is second and
// reads 2 for a whole image, and IMAGE_SESSION is ninth.
const char *const ImageTables[] = {"IMAGES", "IMAGE_KEYWORD", "IMAGE_CATEGORY", "IMAGE_RELEASE", "IMAGE_TRACKING2",
                                   "XMP", "IPTC", "EXIF", "IMAGE_SESSION", "AlterPath"};

// An image with a row in every table that belongs to it, linked to the given sessions.
void addFullImage(TestCatalogue &cat, const QString &md5, const QList<int> &sessions) {
    // The MD5 is part of FullName so that each image's path differs from the others.
    cat.exec(QStringLiteral("insert into IMAGES (MD5, FileName, FullName, FileSize) values (?, 'a.jpg', ?, 10)"),
             {md5, QStringLiteral("/photos/") + md5 + QStringLiteral("/a.jpg")});
    // Goes through AddImageKeywords so that KEYWORDS gets rows as well: a shared "sky" and one
    // named after the MD5. Three images therefore leave four keyword rows, which the first test
    // counts.
    cat.stockDB().AddImageKeywords(md5, {QStringLiteral("sky"), md5});
    cat.exec(QStringLiteral("insert into IMAGE_CATEGORY (MD5, CATEGORY_ID) values (?, 1)"), {md5});
    cat.exec(QStringLiteral("insert into IMAGE_RELEASE (MD5, RELEASE_ID) values (?, 1)"), {md5});
    cat.exec(QStringLiteral("insert into IMAGE_TRACKING2 (IMAGE_ID, MD5) values ('x', ?)"), {md5});
    // XMP and IPTC share a column layout, so one formatted statement serves both; EXIF's tag
    // column is named differently.
    for (const char *t : {"XMP", "IPTC"})
        cat.exec(QStringLiteral("insert into %1 (TAG_ID, MD5, AVALUE) values (1, ?, 'v')").arg(QLatin1String(t)), {md5});
    cat.exec(QStringLiteral("insert into EXIF (EXIFTAG_ID, MD5, AVALUE) values (1, ?, 'v')"), {md5});
    cat.exec(QStringLiteral("insert into AlterPath (MD5, FileName, FullName) values (?, 'b.jpg', ?)"),
             {md5, QStringLiteral("/other/") + md5 + QStringLiteral("/b.jpg")});
    // One link row is added per session given; an empty list leaves the image in no session.
    for (int s : sessions)
        cat.exec(QStringLiteral("insert into IMAGE_SESSION (MD5, session_id) values (?, ?)"), {md5, s});
}

// What another program reading the catalogue sees: only what was committed.
QString committed(TestCatalogue &cat, const QString &sql) {
    // A separate process has its own connection, so it sees only committed data, never the work of
    // a transaction still open on the test's connection.
    QProcess p;
    p.start(QStringLiteral("sqlite3"), {QStringLiteral("-readonly"), cat.dir().file(QStringLiteral("KalvoStockPro.dat")), sql});
    p.waitForFinished(30000);
    // Anything sqlite3 writes to standard error fails the test; the output is trimmed, so a NULL
    // result reads as an empty string.
    const QString err = QString::fromUtf8(p.readAllStandardError()); if (!err.isEmpty()) ADD_FAILURE() << err.toStdString();
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// Gives one count per table in ImageTables order, joined by spaces: "1 2 1 1 1 1 1 1 1 1" for an
// untouched full image.
QString rowCounts(TestCatalogue &cat, const QString &md5) {
    QStringList counts;
    for (const char *t : ImageTables)
        counts << cat.scalar(QStringLiteral("select count(*) from %1 where MD5 = ?").arg(QLatin1String(t)), {md5}).toString();
    return counts.join(QLatin1Char(' '));
}
} // namespace

// Both deletion paths must leave the same survivors: the per-image DeleteFromSession on session a,
// and DeleteSession of session a as a whole.
TEST(Sessions, RowSurvivalAfterDeleteFromSessionAndDeleteSession) {
    // Counts in the order of ImageTables.
    const struct { const char *md5; const char *survivors; } rows[] = {
        {"SHARED", "1 2 1 1 1 1 1 1 1 1"},   // another session still holds it
        {"STATED", "1 2 1 1 1 1 1 1 0 1"},   // it has an agency state
        {"ONLY", "0 0 0 0 0 0 0 0 0 0"},     // held by this session only
    };
    for (bool wholeSession : {false, true}) {
        // Each pass builds a new catalogue, so the second pass never sees the first pass's
        // deletions.
        TestCatalogue cat;
        auto &db = cat.stockDB();
        const int a = db.NewSession(QStringLiteral("A")), b = db.NewSession(QStringLiteral("B"));
        addFullImage(cat, QStringLiteral("SHARED"), {a, b});
        addFullImage(cat, QStringLiteral("STATED"), {a});
        addFullImage(cat, QStringLiteral("ONLY"), {a});
        db.UpdateImageState(1, QStringLiteral("STATED"), 2);
        if (wholeSession) {
            FakeProgress progress;
            db.DeleteSession(a);
            // Session a links three images, yet the progress is expected to run over two steps.
            EXPECT_EQ(progress.log.join(QLatin1Char(',')), QStringLiteral("start 2,inc,inc,stop"));
            // FindSession ignores case, so this lowercase lookup would find "A" if its row
            // remained; -1 shows the session row is gone.
            EXPECT_EQ(db.FindSession(QStringLiteral("a")), -1);
        } else {
            for (const auto &r : rows)
                db.DeleteFromSession(a, QString::fromLatin1(r.md5), QString());
        }
        for (const auto &r : rows)
            EXPECT_EQ(rowCounts(cat, QString::fromLatin1(r.md5)), QString::fromLatin1(r.survivors))
                << r.md5 << (wholeSession ? " DeleteSession" : " DeleteFromSession");
        // Session b still links SHARED, its one image.
        EXPECT_EQ(db.GetSessionImageCount(b), 1);
        // The expected four are "sky", "SHARED", "STATED" and "ONLY", added by addFullImage;
        // unlinked keyword rows stay.
        EXPECT_EQ(cat.scalar(QStringLiteral("select count(*) from KEYWORDS")).toInt(), 4); // keyword rows stay
    }
}

// The cancel comes at the first step, so one image of three goes. The session, its keywords and
// the other two links stay, and the deletion clears CancelRequested again.
TEST(Sessions, CancelAfterTheFirstImageLeavesTheRest) {
    TestCatalogue cat;
    auto &db = cat.stockDB();
    const int a = db.NewSession(QStringLiteral("A"));
    db.AddSessionKeywords(QStringLiteral("sky"), a);
    for (const char *m : {"M1", "M2", "M3"})
        addFullImage(cat, QString::fromLatin1(m), {a});
    FakeProgress progress;
    progress.cancelAfter = 1;
    db.DeleteSession(a);
    EXPECT_EQ(progress.log.join(QLatin1Char(',')), QStringLiteral("start 3,inc,stop"));
    EXPECT_FALSE(CancelRequested);
    EXPECT_EQ(db.FindSession(QStringLiteral("A")), a);
    EXPECT_EQ(db.GetSessionImageCount(a), 2);
    EXPECT_EQ(db.GetSessionKeywords(a), QStringLiteral("sky"));
}

TEST(Sessions, CancelAndErrorsKeepWhatWasDoneCommitted) {
    // The chunks hold 1, 2, 4, ... images. A cancel after the third image or a failure in the
    // third chunk (at M5) both leave M1..M3 deleted, M4..M7 whole and the session in place, as
    // another reader of the catalogue sees it.
    for (const bool fail : {false, true}) {
        TestCatalogue cat;
        auto &db = cat.stockDB();
        const int a = db.NewSession(QStringLiteral("A"));
        // Seven images fill the chunks 1, 2 and 4 exactly, so M5 sits inside the third chunk,
        // which holds M4..M7.
        for (int i = 1; i <= 7; ++i)
            addFullImage(cat, QStringLiteral("M%1").arg(i), {a});
        FakeProgress progress;
        if (fail) {
            // A temp trigger exists only on the test's connection. It aborts the delete of M5's
            // IMAGES row, which makes the whole third chunk fail.
            cat.exec(QStringLiteral("create temp trigger KeepM5 before delete on IMAGES when old.MD5 = 'M5' "
                                    "begin select raise(abort, 'refused'); end"));
            EXPECT_ANY_THROW(db.DeleteSession(a));
        } else {
            progress.cancelAfter = 3;
            db.DeleteSession(a);
        }
        EXPECT_EQ(committed(cat, QStringLiteral("select group_concat(MD5) from (select MD5 from IMAGES order by MD5)")),
                  QStringLiteral("M4,M5,M6,M7"))
            << (fail ? "failure" : "cancel");
        // Eight links remain: two keyword links for each of the four surviving images.
        EXPECT_EQ(committed(cat, QStringLiteral("select count(*) from IMAGE_KEYWORD")), QStringLiteral("8"));
        // NOT INDEXED makes SQLite read the table rows themselves rather than any index.
        EXPECT_EQ(committed(cat, QStringLiteral("select count(*) from SESSIONS not indexed")), QStringLiteral("1"));
        // M5, whose delete the trigger refused in the failure pass, keeps every row in both
        // passes.
        EXPECT_EQ(rowCounts(cat, QStringLiteral("M5")), QStringLiteral("1 2 1 1 1 1 1 1 1 1"));
        // Nothing is left open: the next command commits on its own.
        db.RenameSession(a, QStringLiteral("B"));
        EXPECT_EQ(committed(cat, QStringLiteral("select SESSION_NAME from SESSIONS not indexed")), QStringLiteral("B"));
    }
}

// Delete Session lets events through only with nothing of its own uncommitted: a write an event
// starts commits on its own, as another reader of the catalogue sees at once.
TEST(Sessions, AWriteDuringDeleteSessionIsItsOwn) {
    // Session b is renamed at each step, and the read-only process must see the new name at once.
    // That can hold only if DeleteSession has nothing uncommitted while it reports progress.
    TestCatalogue cat;
    auto &db = cat.stockDB();
    const int a = db.NewSession(QStringLiteral("A")), b = db.NewSession(QStringLiteral("B"));
    for (int i = 1; i <= 7; ++i)
        addFullImage(cat, QStringLiteral("M%1").arg(i), {a});
    FakeProgress progress;
    int steps = 0;
    QStringList seen;
    progress.onStep = [&] {
        const QString name = QStringLiteral("B%1").arg(++steps);
        db.RenameSession(b, name);
        seen << committed(cat, QStringLiteral("select SESSION_NAME from SESSIONS not indexed where id = %1").arg(b));
        EXPECT_EQ(seen.last(), name);
    };
    db.DeleteSession(a);
    // A non-empty list shows onStep ran at least once; the count of 0 below shows the interleaved
    // writes did not stop the deletion of all seven images.
    EXPECT_FALSE(seen.isEmpty());
    EXPECT_EQ(committed(cat, QStringLiteral("select count(*) from IMAGES")), QStringLiteral("0"));
}

TEST(Sessions, AnErrorStopsTheProgressAndLeavesNoImageHalfDeleted) {
    TestCatalogue cat;
    auto &db = cat.stockDB();
    const int a = db.NewSession(QStringLiteral("A"));
    addFullImage(cat, QStringLiteral("M1"), {a});
    // With the table gone, deleting M1 fails at that table, after the tables before it in the
    // deletion were already handled.
    cat.exec(QStringLiteral("drop table IMAGE_TRACKING2"));
    FakeProgress progress;
    EXPECT_ANY_THROW(db.DeleteSession(a));
    // The panel is still hidden ("stop") although DeleteSession throws.
    EXPECT_EQ(progress.log.join(QLatin1Char(',')), QStringLiteral("start 1,inc,stop"));
    // The tables before the failing one were rolled back with it.
    EXPECT_EQ(cat.scalar(QStringLiteral("select count(*) from IMAGE_KEYWORD where MD5 = 'M1'")).toInt(), 2);
    EXPECT_EQ(cat.scalar(QStringLiteral("select count(*) from IMAGE_CATEGORY where MD5 = 'M1'")).toInt(), 1);
    // M1's session link survives the failed deletion, so the image is still counted in session a.
    EXPECT_EQ(db.GetSessionImageCount(a), 1);
}

// In the first call, the empty item and the lone blank are dropped and the blanks around " sea"
// and "sun " are trimmed. That stores five keywords. The second call's case variants, including
// the lowercase umlaut, match rows already stored, so they add neither keywords nor links.
TEST(Keywords, IdentityIgnoresCaseAndSkipsEmptyItems) {
    TestCatalogue cat;
    auto &db = cat.stockDB();
    cat.exec(QStringLiteral("insert into IMAGES (MD5, FileName, FullName, FileSize) values ('M1', 'a', '/a', 1)"));
    // Items as a file holds them: blanks around one are not part of it, a comma inside is.
    db.AddImageKeywords(QStringLiteral("M1"), {QStringLiteral("Sky"), QStringLiteral(" sea"), QString(), QStringLiteral("sun "),
                                               QStringLiteral("\u00c4pfel"), QStringLiteral("it's"), QStringLiteral(" ")});
    db.AddImageKeywords(QStringLiteral("M1"), {QStringLiteral("sky"), QStringLiteral("SEA"), QStringLiteral("\u00e4pfel"),
                                               QStringLiteral("IT'S")});
    db.AddImageKeywords(QStringLiteral("M1"), {QStringLiteral("Smith, John")});
    // AddImageKeywords stores nothing for an MD5 without an IMAGES row, so "never" is not found
    // later.
    db.AddImageKeywords(QStringLiteral("UNKNOWN"), {QStringLiteral("never")});
    TStrArray all;
    db.GetAllKeywords(all);
    // Each keyword keeps the spelling first stored ("Sky", not "sky"), and "Smith, John" stays one
    // item despite its comma.
    EXPECT_EQ(all.join(QLatin1Char('|')), QStringLiteral("\u00c4pfel|it's|sea|Sky|Smith, John|sun"));
    // Six links: the five from the first call plus "Smith, John".
    EXPECT_EQ(cat.scalar(QStringLiteral("select count(*) from IMAGE_KEYWORD where MD5 = 'M1'")).toInt(), 6);
    // FindKeyword trims and ignores case, including for the non-ASCII letter, and answers -1 for
    // an empty text.
    EXPECT_EQ(db.FindKeyword(QStringLiteral(" SKY ")), db.FindKeyword(QStringLiteral("sky")));
    EXPECT_EQ(db.FindKeyword(QStringLiteral("\u00e4PFEL")), db.FindKeyword(QStringLiteral("\u00c4pfel")));
    EXPECT_EQ(db.FindKeyword(QStringLiteral("never")), -1);
    EXPECT_EQ(db.FindKeyword(QString()), -1);

    TImageArray images;
    const int s = db.NewSession(QStringLiteral("S"));
    cat.exec(QStringLiteral("insert into IMAGE_SESSION (MD5, session_id) values ('M1', ?)"), {s});
    db.GetSessionImages(s, images);
    ASSERT_EQ(images.size(), 1u);
    // An image's keywords come back in the order they were linked, each with its stored spelling.
    EXPECT_EQ(images[0]->Keywords.join(QLatin1Char('|')), QStringLiteral("Sky|sea|sun|\u00c4pfel|it's|Smith, John"));

    // Setting the links: what the file no longer carries loses its link, its keyword row stays.
    db.SetImageKeywords(QStringLiteral("M1"), {QStringLiteral("SKY"), QStringLiteral("Smith, John"), QStringLiteral("new")});
    images.clear();
    db.GetSessionImages(s, images);
    QStringList linked = images.at(0)->Keywords;
    linked.sort(Qt::CaseInsensitive);
    EXPECT_EQ(linked.join(QLatin1Char('|')), QStringLiteral("new|Sky|Smith, John"));
    db.GetAllKeywords(all);
    EXPECT_EQ(all.size(), 7);
    // An empty list removes every link of M1, and M1 held the only links in the table.
    db.SetImageKeywords(QStringLiteral("M1"), {});
    EXPECT_EQ(cat.scalar(QStringLiteral("select count(*) from IMAGE_KEYWORD")).toInt(), 0);
    db.SetImageKeywords(QStringLiteral("UNKNOWN"), {QStringLiteral("never")});
    EXPECT_EQ(db.FindKeyword(QStringLiteral("never")), -1);
    // images still holds the second fetch; FilePath is expected to be the directory part of
    // FullName, keeping its trailing slash.
    EXPECT_EQ(images[0]->FilePath, QStringLiteral("/"));
    EXPECT_EQ(images[0]->FullName, QStringLiteral("/a"));
}

TEST(Keywords, SessionKeywordsBelongToTheirSession) {
    TestCatalogue cat;
    auto &db = cat.stockDB();
    const int a = db.NewSession(QStringLiteral("A")), b = db.NewSession(QStringLiteral("B"));
    EXPECT_EQ(db.GetSessionKeywords(a), QString());
    // The comma-separated text is split, trimmed and stripped of empty items, so a gets sun, Sky
    // and beach. The later "SUN" matches the existing "sun" and adds nothing.
    db.AddSessionKeywords(QStringLiteral("sun, Sky ,beach,, "), a);
    db.AddSessionKeywords(QStringLiteral("sky,sea"), b);
    db.AddSessionKeywords(QStringLiteral("SUN"), a);
    // The list comes back sorted without regard to case, joined by commas, in the spelling stored
    // first.
    EXPECT_EQ(db.GetSessionKeywords(a), QStringLiteral("beach,Sky,sun"));
    // Deleting "sky" removes Sky from a only; "unknown" and the trailing empty item change
    // nothing.
    db.DeleteSessionKeywords(QStringLiteral("sky, unknown,"), a);
    EXPECT_EQ(db.GetSessionKeywords(a), QStringLiteral("beach,sun"));
    EXPECT_EQ(db.GetSessionKeywords(b), QStringLiteral("sea,Sky"));
}

// A transaction inside another that fails undoes its own work only; the outer one then commits
// or rolls back the rest whole.
TEST(Transactions, ANestedFailureUndoesItsOwnWorkOnly) {
    for (const bool outerFails : {false, true}) {
        TestCatalogue cat;
        auto &db = cat.stockDB();
        // The inner failure is caught inside the outer work, so only the outer block decides
        // whether "kept" and "also kept" are committed; "undone" must never appear.
        auto attempt = [&] {
            db.InTransaction([&] {
                db.NewSession(QStringLiteral("kept"));
                EXPECT_THROW(db.InTransaction([&] {
                    db.NewSession(QStringLiteral("undone"));
                    throw EDatabaseError(QStringLiteral("a statement failed"));
                }),
                             EDatabaseError);
                db.InTransaction([&] { db.NewSession(QStringLiteral("also kept")); });
                if (outerFails)
                    throw EDatabaseError(QStringLiteral("the outer work failed"));
            });
        };
        if (outerFails)
            EXPECT_THROW(attempt(), EDatabaseError);
        else
            attempt();
        const QString names = QStringLiteral("select group_concat(SESSION_NAME, '|') from SESSIONS not indexed");
        // When the outer work fails nothing is committed, and group_concat over no rows prints
        // nothing, which reads as an empty string.
        EXPECT_EQ(committed(cat, names), outerFails ? QString() : QStringLiteral("kept|also kept"));
        // Nothing is left open: the next command commits on its own.
        db.NewSession(QStringLiteral("next"));
        // "next" is committed on its own after both outcomes, after any rows the outer block
        // committed.
        EXPECT_EQ(committed(cat, names), outerFails ? QStringLiteral("next") : QStringLiteral("kept|also kept|next"));
    }
}

// The catalogue remembers keyword ids, but never past their rows: a keyword renamed or deleted
// on the connection by any statement (also all rows at once), or added in a transaction that
// rolled back, is looked up afresh and the image is linked to a stored row of its text.
TEST(Keywords, RememberedIdsNeverOutliveTheirRows) {
    // The table made again, with another keyword where sky was.
    const QStringList remade = {QStringLiteral("drop table KEYWORDS"),
                                QStringLiteral("create table KEYWORDS (KEYWORD_ID INTEGER PRIMARY KEY AUTOINCREMENT, "
                                               "KEYWORD TEXT COLLATE UNOCASE)"),
                                QStringLiteral("insert into KEYWORDS (KEYWORD) values ('cloud'), ('sky')")};
    // A change made by another connection on the same file, as another program would.
    const auto elsewhere = [](QStringList statements) {
        // The inner block destroys the QSqlDatabase handle before removeDatabase is called, which
        // Qt requires for the connection to be removed cleanly.
        return [statements](TestCatalogue &cat) {
            {
                QSqlDatabase other = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("other"));
                OpenCatalogueConnection(other, cat.dir().file(QStringLiteral("KalvoStockPro.dat")));
                for (const QString &statement : statements) {
                    QSqlQuery q(other);
                    ASSERT_TRUE(q.exec(statement)) << qPrintable(q.lastError().text());
                }
                other.close();
            }
            QSqlDatabase::removeDatabase(QStringLiteral("other"));
        };
    };
    const struct {
        const char *change;
        std::function<void(TestCatalogue &)> apply;
    } changes[] = {
        {"renamed", [](TestCatalogue &cat) { cat.exec(QStringLiteral("update KEYWORDS set KEYWORD = 'cloud' where KEYWORD = 'sky'")); }},
        {"deleted", [](TestCatalogue &cat) { cat.exec(QStringLiteral("delete from KEYWORDS where KEYWORD = 'sky'")); }},
        {"all deleted", [](TestCatalogue &cat) { cat.exec(QStringLiteral("delete from KEYWORDS")); }},
        {"table made again",
         [remade](TestCatalogue &cat) {
             for (const QString &statement : remade)
                 cat.exec(statement);
         }},
        {"added and rolled back",
         [](TestCatalogue &cat) {
             // "sky" is deleted first, so the add inside the transaction creates a new row, and
             // the rollback then takes that row away.
             cat.exec(QStringLiteral("delete from KEYWORDS where KEYWORD = 'sky'"));
             EXPECT_THROW(cat.stockDB().InTransaction([&] {
                 cat.stockDB().AddImageKeywords(QStringLiteral("M1"), {QStringLiteral("sky")});
                 throw EDatabaseError(QStringLiteral("later statement failed"));
             }),
                          EDatabaseError);
         }},
        {"added in a nested transaction that failed",
         [](TestCatalogue &cat) {
             // The failed inner transaction takes back the new "sky" row, while the outer one goes
             // on to commit; the id must not be remembered past that.
             cat.exec(QStringLiteral("delete from KEYWORDS where KEYWORD = 'sky'"));
             cat.stockDB().InTransaction([&] {
                 EXPECT_THROW(cat.stockDB().InTransaction([&] {
                     cat.stockDB().AddImageKeywords(QStringLiteral("M1"), {QStringLiteral("sky")});
                     throw EDatabaseError(QStringLiteral("later statement failed"));
                 }),
                              EDatabaseError);
             });
         }},
        {"renamed by another connection",
         elsewhere({QStringLiteral("update KEYWORDS set KEYWORD = 'cloud' where KEYWORD = 'sky'")})},
        {"deleted by another connection", elsewhere({QStringLiteral("delete from KEYWORDS")})},
        {"table made again by another connection", elsewhere(remade)},
    };
    // The first add remembers sky's id, and clearing the links leaves only the keyword row's fate
    // in play. After the change, a second add must link the image to a row that exists and still
    // reads "sky".
    for (const auto &c : changes) {
        TestCatalogue cat;
        auto &db = cat.stockDB();
        cat.exec(QStringLiteral("insert into IMAGES (MD5, FileName, FullName, FileSize) values ('M1', 'a', '/a', 1)"));
        db.AddImageKeywords(QStringLiteral("M1"), {QStringLiteral("sky")});
        cat.exec(QStringLiteral("delete from IMAGE_KEYWORD"));
        c.apply(cat);
        db.AddImageKeywords(QStringLiteral("M1"), {QStringLiteral("sky")});
        // The left join yields NULL for a link to a vanished id, and "cloud" for one to a renamed
        // row; either would fail the match with "sky".
        EXPECT_EQ(cat.scalar(QStringLiteral("select group_concat(K.KEYWORD) from IMAGE_KEYWORD IK"
                                            " left join KEYWORDS K on K.KEYWORD_ID = IK.KEYWORD_ID"))
                      .toString(),
                  QStringLiteral("sky"))
            << c.change;
        EXPECT_EQ(db.FindKeyword(QStringLiteral("sky")), cat.scalar(QStringLiteral("select KEYWORD_ID from KEYWORDS where KEYWORD = 'sky'")).toInt())
            << c.change;
    }
}

namespace {
// Records each added caption and sub-item list, and checks that every item has image index 0 and
// data named like its caption.
class ListTarget : public TSessionListTarget {
public:
    // Only items is cleared; subItems keeps growing across fills, so index 0 stays the first item
    // of the first fill.
    void Clear() override { items.clear(); }
    void AddItem(const QString &caption, const QStringList &sub, int image, const TSession &data) override {
        items << caption;
        subItems << sub;
        EXPECT_EQ(image, 0);
        EXPECT_EQ(data.SESSION_NAME, caption);
    }
    QStringList items;
    QList<QStringList> subItems;
};
class ComboTarget : public TSessionComboTarget {
public:
    void Clear() override { items.clear(); }
    // Records each entry as "name:count", for example "Apple's:2".
    void AddItem(const QString &text, const CSession &s) override { items << QStringLiteral("%1:%2").arg(text).arg(s.CNT); }
    QStringList items;
};
} // namespace

// The creation dates are set out of name order, so that name sorting and date sorting give
// different lists.
TEST(Sessions, FillOperationsFollowTheSortCodes) {
    TestCatalogue cat;
    auto &db = cat.stockDB();
    const int b = db.NewSession(QStringLiteral("banana"));
    const int a = db.NewSession(QStringLiteral("Apple's"));
    const int c = db.NewSession(QStringLiteral("cherry"));
    cat.exec(QStringLiteral("update SESSIONS set CREATION_DATE = ? where id = ?"), {QStringLiteral("2020-01-01 00:00:00.000"), b});
    cat.exec(QStringLiteral("update SESSIONS set CREATION_DATE = ? where id = ?"), {QStringLiteral("2022-01-01 00:00:00.000"), a});
    cat.exec(QStringLiteral("update SESSIONS set CREATION_DATE = ? where id = ?"), {QStringLiteral("2021-01-01 00:00:00.000"), c});
    // Session a gets two links, so its count is 2; the MD5s X and Y need no IMAGES row for the
    // count.
    cat.exec(QStringLiteral("insert into IMAGE_SESSION (MD5, session_id) values ('X', ?), ('Y', ?)"), {a, a});
    // 1 sorts by name, ignoring case, and -1 reverses that. 3 sorts by creation date, oldest
    // first, and -3 newest first. 7 and 0 are expected to give the same order as -3.
    const struct { int code; const char *order; } rows[] = {
        {1, "Apple's,banana,cherry"}, {-1, "cherry,banana,Apple's"}, {3, "banana,cherry,Apple's"},
        {-3, "Apple's,cherry,banana"}, {7, "Apple's,cherry,banana"}, {0, "Apple's,cherry,banana"},
    };
    ListTarget list;
    // Leftover text in the target must be gone after the first fill, which shows FillSessionList
    // clears the target before adding.
    list.items << QStringLiteral("stale");
    for (const auto &r : rows) {
        db.FillSessionList(list, r.code);
        EXPECT_EQ(list.items.join(QLatin1Char(',')), QString::fromLatin1(r.order)) << r.code;
    }
    db.FillSessionList(list, 1);
    // This is the first item of the first fill with code 1, Apple's: its link count first, then
    // its creation date in the system locale's short format.
    EXPECT_EQ(list.subItems[0].at(0), QStringLiteral("2"));
    EXPECT_EQ(list.subItems[0].at(1), QLocale::system().toString(QDate(2022, 1, 1), QLocale::ShortFormat));

    ComboTarget combo;
    db.FillSessionCombo(combo);
    // The combo lists newest first, with each session's link count.
    EXPECT_EQ(combo.items.join(QLatin1Char(',')), QStringLiteral("Apple's:2,cherry:0,banana:0"));

    // Same name twice: two sessions; the lookup ignores case and answers the first.
    const int again = db.NewSession(QStringLiteral("BANANA"));
    // NewSession does not merge equal names, so "BANANA" gets its own id.
    EXPECT_NE(again, b);
    EXPECT_EQ(db.FindSession(QStringLiteral("Banana")), b);
    // An apostrophe in the new name, and a lowercase lookup, both still find session b.
    db.RenameSession(b, QStringLiteral("Kiwi's"));
    EXPECT_EQ(db.FindSession(QStringLiteral("kiwi's")), b);
    EXPECT_EQ(db.FindSession(QStringLiteral("none")), -1);
}

// Each session's count of files is kept, not counted at every refill of the lists: after every
// path that adds, moves or removes a session link it equals the links the catalogue holds, also
// after a rollback, a statement typed on the connection and a change made by another program.
TEST(Sessions, KeptCountsFollowEveryPathThatChangesALink) {
    // Statements of another program, one after the other on its one connection.
    const auto elsewhere = [](const QStringList &statements) {
        // Same pattern as in the keyword test, taking the session ids so that it fits the paths
        // table.
        return [statements](TestCatalogue &cat, int, int) {
            {
                QSqlDatabase other = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("other"));
                OpenCatalogueConnection(other, cat.dir().file(QStringLiteral("KalvoStockPro.dat")));
                for (const QString &statement : statements) {
                    QSqlQuery q(other);
                    ASSERT_TRUE(q.exec(statement)) << qPrintable(q.lastError().text());
                }
                other.close();
            }
            QSqlDatabase::removeDatabase(QStringLiteral("other"));
        };
    };
    // Creates a small non-empty file in the catalogue's directory and returns its full path.
    const auto file = [](TestCatalogue &cat, const char *name) {
        const QString path = cat.dir().file(QString::fromLatin1(name));
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly) && f.write(name) > 0);
        f.close();
        return path;
    };
    const struct {
        const char *path;
        std::function<void(TestCatalogue &, int, int)> apply;
    } paths[] = {
        {"a file registered into a session",
         [&](TestCatalogue &cat, int a, int) {
             TStockDBPro::TFileToRegister f;
             f.FullName = file(cat, "new.jpg");
             f.MD5 = QStringLiteral("NEW");
             cat.stockDB().RegisterFile(a, f);
             // Registering the same file a second time must not add a second link, so the count
             // stays one higher than before.
             cat.stockDB().RegisterFile(a, f); // held already: no second link
         }},
        {"a known image joined to a session", [](TestCatalogue &cat, int, int b) {
             cat.stockDB().AddImageToSession(b, QStringLiteral("M1"), QStringLiteral("/p/copy.jpg"));
             // An MD5 without an IMAGES row is passed too; whatever it does, the kept count must
             // still match the links in the table.
             cat.stockDB().AddImageToSession(b, QStringLiteral("UNKNOWN"), QStringLiteral("/p/u.jpg"));
         }},
        {"one file taken out", [](TestCatalogue &cat, int a, int) {
             cat.stockDB().DeleteFromSession(a, QStringLiteral("M2"), QStringLiteral("/p/M2.jpg"));
         }},
        {"every file of an image taken out", [](TestCatalogue &cat, int a, int) {
             cat.stockDB().DeleteFromSession(a, QStringLiteral("M1"), QString());
         }},
        {"a session deleted", [](TestCatalogue &cat, int a, int) { cat.stockDB().DeleteSession(a); }},
        {"a session deletion cancelled", [](TestCatalogue &cat, int a, int) {
             FakeProgress progress;
             progress.cancelAfter = 1;
             cat.stockDB().DeleteSession(a);
         }},
        {"a session deletion failing part-way", [](TestCatalogue &cat, int a, int) {
             cat.exec(QStringLiteral("create temp trigger KeepM1 before delete on IMAGES when old.MD5 = 'M1' "
                                     "begin select raise(abort, 'refused'); end"));
             FakeProgress progress;
             EXPECT_ANY_THROW(cat.stockDB().DeleteSession(a));
         }},
        {"two records joined, their links to one file made one", [](TestCatalogue &cat, int, int) {
             // Before the merge, session b holds M3 at /p/M2.jpg and M2 at /p/M2.jpg. Once M2
             // becomes M3, those two are the same link and must count once.
             cat.stockDB().ChangeImageMD5(QStringLiteral("M2"), QStringLiteral("M3"), QStringLiteral("/p/M3.jpg"));
         }},
        {"links added in a transaction that rolled back", [](TestCatalogue &cat, int a, int) {
             EXPECT_THROW(cat.stockDB().InTransaction([&] {
                 // Both the added link and the raw delete are undone by the rollback, so the
                 // counts must return to the values from before the transaction.
                 cat.stockDB().AddImageToSession(a, QStringLiteral("M3"), QStringLiteral("/p/other.jpg"));
                 cat.exec(QStringLiteral("delete from IMAGE_SESSION where MD5 = 'M1'"));
                 throw EDatabaseError(QStringLiteral("later statement failed"));
             }),
                          EDatabaseError);
         }},
        {"links removed in a nested transaction that failed", [](TestCatalogue &cat, int a, int) {
             cat.stockDB().InTransaction([&] {
                 // This added link is committed by the outer transaction, while the inner delete
                 // of every link is undone.
                 cat.stockDB().AddImageToSession(a, QStringLiteral("M3"), QStringLiteral("/p/kept.jpg"));
                 EXPECT_THROW(cat.stockDB().InTransaction([&] {
                     cat.exec(QStringLiteral("delete from IMAGE_SESSION"));
                     throw EDatabaseError(QStringLiteral("later statement failed"));
                 }),
                              EDatabaseError);
             });
         }},
        {"statements typed on the connection", [](TestCatalogue &cat, int a, int b) {
             // Moves M1 to b, then doubles every link into a, then replaces link row 1 with an MD5
             // that has no image, then deletes M2's links. Every one of these bypasses the
             // catalogue's own methods.
             cat.exec(QStringLiteral("update IMAGE_SESSION set session_id = ? where MD5 = 'M1'"), {b});
             cat.exec(QStringLiteral("insert into IMAGE_SESSION (MD5, session_id) select MD5, ? from IMAGE_SESSION"), {a});
             cat.exec(QStringLiteral("replace into IMAGE_SESSION (rowid, MD5, session_id) values (1, 'M9', ?)"), {b});
             cat.exec(QStringLiteral("delete from IMAGE_SESSION where MD5 = 'M2'"));
         }},
        {"every link deleted", [](TestCatalogue &cat, int, int) { cat.exec(QStringLiteral("delete from IMAGE_SESSION")); }},
        {"links added by another program", elsewhere({QStringLiteral("insert into IMAGE_SESSION (MD5, session_id) "
                                                                      "select MD5, session_id from IMAGE_SESSION")})},
        {"links deleted by another program", elsewhere({QStringLiteral("delete from IMAGE_SESSION where MD5 = 'M3'")})},
        {"the table made again by another program",
         [elsewhere](TestCatalogue &cat, int a, int b) {
             // Remakes the links table without M1 by way of another connection; the test's own
             // connection then adds M1 back, into b.
             elsewhere({QStringLiteral("alter table IMAGE_SESSION rename to OLD_LINKS"),
                        QStringLiteral("create table IMAGE_SESSION (MD5 TEXT NOT NULL, session_id INTEGER NOT NULL, "
                                       "FullName TEXT)"),
                        QStringLiteral("insert into IMAGE_SESSION select MD5, session_id, FullName from OLD_LINKS "
                                       "where MD5 <> 'M1'")})(cat, a, b);
             cat.exec(QStringLiteral("insert into IMAGE_SESSION (MD5, session_id) values ('M1', ?)"), {b});
         }},
    };
    for (const auto &p : paths) {
        TestCatalogue cat;
        auto &db = cat.stockDB();
        const int a = db.NewSession(QStringLiteral("A")), b = db.NewSession(QStringLiteral("B"));
        for (const char *m : {"M1", "M2", "M3"}) {
            const QString md5 = QString::fromLatin1(m);
            cat.exec(QStringLiteral("insert into IMAGES (MD5, FileName, FullName, FileSize) values (?, ?, ?, 10)"),
                     {md5, md5 + QStringLiteral(".jpg"), QStringLiteral("/p/%1.jpg").arg(md5)});
            db.AddImageToSession(a, md5, QStringLiteral("/p/%1.jpg").arg(md5));
        }
        db.AddImageToSession(b, QStringLiteral("M3"), QStringLiteral("/p/M3.jpg"));
        // b now links M3 at two paths and, below, M2 at one of them; that sets up the merge case.
        db.AddImageToSession(b, QStringLiteral("M3"), QStringLiteral("/p/M2.jpg")); // joined with M2's link below
        db.AddImageToSession(b, QStringLiteral("M2"), QStringLiteral("/p/M2.jpg"));
        db.ListSessions(-3); // the counts are kept from here on
        p.apply(cat, a, b);
        QStringList kept, held;
        for (const TSession &s : db.ListSessions(1)) {
            // kept pairs the kept count CNT with GetSessionImageCount. held repeats the real link
            // count twice. One string compare therefore checks both numbers against the table, for
            // example "A:3/3 B:3/3" after the setup alone.
            kept << QStringLiteral("%1:%2/%3").arg(s.SESSION_NAME).arg(s.CNT).arg(db.GetSessionImageCount(s.id));
            const int links = cat.scalar(QStringLiteral("select count(*) from IMAGE_SESSION where session_id = ?"), {s.id}).toInt();
            held << QStringLiteral("%1:%2/%2").arg(s.SESSION_NAME).arg(links);
        }
        EXPECT_EQ(kept.join(QLatin1Char(' ')).toStdString(), held.join(QLatin1Char(' ')).toStdString()) << p.path;
    }
}
