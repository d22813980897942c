/*
 * Tests the program's shared helpers with GoogleTest: parsing, joining, de-duplicating, sorting
 * and length-checking comma-separated keyword lists; the progress bar and cancel flag; the guard
 * that keeps one long command from starting inside another; language-file look-up; the folder
 * dialog; and reading a browser's page source. The progress and guard tests use a recording status
 * panel and a hand-moved clock. Each registers itself in its constructor and unregisters in its
 * destructor, so it must outlive every progress call in its test. Clicks during a long loop are
 * simulated by zero-delay timers, which can only fire when IncProgress lets queued events run.
 */
#include "CommandGuard.h"
#include "Exceptions.h"
#include "SharedHelpers.h"
#include "TestSupport.h"
#include "uLog.h"
#include "WebBrowser.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>

// ---- Keyword lists -------------------------------------------------------------------------
TEST(KeywordLists, WordsCountsAndFields) {
    // Count and words are expected to differ. The count skips empty fields between commas but
    // counts a blank one, as in "a, ,b" giving 3. The word list trims each field and drops the
    // empty ones, so " , " counts 2 but yields no words. A list without a comma comes back
    // untrimmed as its only word.
    const struct { QString list; int count; QStringList words; } cases[] = {
        {QStringLiteral("a,,b"), 2, {QStringLiteral("a"), QStringLiteral("b")}},
        {QStringLiteral(",a,b"), 2, {QStringLiteral("a"), QStringLiteral("b")}},
        {QStringLiteral("a,b,"), 2, {QStringLiteral("a"), QStringLiteral("b")}},
        {QStringLiteral("a, ,b"), 3, {QStringLiteral("a"), QStringLiteral("b")}}, // the blank run counts
        {QStringLiteral(",,a,,b,"), 2, {QStringLiteral("a"), QStringLiteral("b")}},
        {QString(), 0, {}},
        {QStringLiteral(" sky "), 1, {QStringLiteral(" sky ")}}, // no comma: the text as it stands
        {QStringLiteral(" sea , blue sky ,"), 2, {QStringLiteral("sea"), QStringLiteral("blue sky")}},
        {QStringLiteral(" , "), 2, {}},
    };
    // Every case is checked against both functions, and the list is printed on failure so a broken
    // row can be found.
    for (const auto &c : cases) {
        EXPECT_EQ(WordCountCommaSeparated(c.list), c.count) << qPrintable(c.list);
        EXPECT_EQ(WordsToArray(c.list), c.words) << qPrintable(c.list);
    }
    // A list longer than 65,534 characters is still counted whole.
    QStringList many(20000, QStringLiteral("word"));
    // 20,000 four-letter words and 19,999 commas make 99,999 characters, well past 65,534. A count
    // held in 16 bits would come out wrong here.
    EXPECT_EQ(WordCountCommaSeparated(many.join(QLatin1Char(','))), 20000);
}

TEST(KeywordLists, FieldByNumber) {
    // Fields are numbered from 1, and here empty fields keep their place: in "a,,b", #2 is empty
    // and #3 is "b". Number 0, numbers past the end and an empty list all give an empty string. A
    // field next to a comma is trimmed, as in "a " becoming "a", while a lone field keeps its
    // spaces.
    const struct { QString list; int no; QString field; } cases[] = {
        {QStringLiteral(" sky "), 1, QStringLiteral(" sky ")},
        {QStringLiteral("a ,b"), 1, QStringLiteral("a")},
        {QStringLiteral("a ,b"), 2, QStringLiteral("b")},
        {QStringLiteral("a ,b"), 3, QString()},
        {QStringLiteral("a,,b"), 2, QString()},
        {QStringLiteral("a,,b"), 3, QStringLiteral("b")},
        {QStringLiteral("sky"), 2, QString()},
        {QStringLiteral("a,b"), 0, QString()},
        {QString(), 1, QString()},
    };
    for (const auto &c : cases)
        EXPECT_EQ(GetWordNoCommaSeparated(c.list, c.no), c.field) << qPrintable(c.list) << " #" << c.no;
}

TEST(KeywordLists, JoinRemoveDuplicatesAndSort) {
    // Empty and blank entries are left out of the joined text with no stray commas, but a
    // non-blank entry keeps its surrounding spaces, as with " a ".
    EXPECT_EQ(ArrayToString({QString(), QStringLiteral("b"), QStringLiteral("c")}), QStringLiteral("b,c"));
    EXPECT_EQ(ArrayToString({QStringLiteral("a"), QStringLiteral(" "), QStringLiteral("c")}), QStringLiteral("a,c"));
    EXPECT_EQ(ArrayToString({QStringLiteral(" a "), QStringLiteral("b")}), QStringLiteral(" a ,b"));
    EXPECT_EQ(ArrayToString({}), QString());

    // Duplicates are matched without regard to letter case, and the first spelling met is the one
    // kept, in its original position.
    EXPECT_EQ(RemoveDuplicates(QStringLiteral("Sky,sea,SKY,Sea,sun")), QStringLiteral("Sky,sea,sun"));
    // The expectation holds only if upper-case forms are compared: "straße" upper-cases to
    // "STRASSE", so all three entries match and only the first stays.
    EXPECT_EQ(RemoveDuplicates(QStringLiteral("straße,STRASSE,Straße")), QStringLiteral("straße")); // Unicode upper case
    // Empty fields and blank padding are dropped, the kept words are trimmed, and "A" goes as a
    // duplicate of the earlier "a".
    EXPECT_EQ(RemoveDuplicates(QStringLiteral(",a,,A, b ,")), QStringLiteral("a,b"));

    // The order ignores letter case, as in beach, Ocean, Sea, sky. The tie rows pin the exact
    // order of equal words, so replacing the sort with a stable one would fail the third case:
    // {a,a,A,b} must come out {a,A,a,b}.
    const struct { TStrArray in, out; } sorts[] = {
        {{QStringLiteral("b"), QStringLiteral("A"), QStringLiteral("c"), QStringLiteral("a")},
         {QStringLiteral("A"), QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}},
        {{QStringLiteral("sky"), QStringLiteral("Sea"), QStringLiteral("beach"), QStringLiteral("Ocean")},
         {QStringLiteral("beach"), QStringLiteral("Ocean"), QStringLiteral("Sea"), QStringLiteral("sky")}},
        // Ties come out in the exchange sort's order, which is not always the input's.
        {{QStringLiteral("a"), QStringLiteral("a"), QStringLiteral("A"), QStringLiteral("b")},
         {QStringLiteral("a"), QStringLiteral("A"), QStringLiteral("a"), QStringLiteral("b")}},
        {{QStringLiteral("x"), QStringLiteral("X"), QStringLiteral("x")},
         {QStringLiteral("x"), QStringLiteral("X"), QStringLiteral("x")}},
        {{}, {}},
    };
    for (const auto &c : sorts) {
        TStrArray a = c.in;
        SortStringArray(a);
        EXPECT_EQ(a, c.out) << qPrintable(c.in.join(QLatin1Char(',')));
    }
}

// The limit is counted in bytes of the IPTC encoding, not in characters. Sixty-four é's are 64
// bytes in Windows-1252 and pass. Cyrillic is two bytes each, so 32 letters make 64 bytes and
// pass, while 33 make 66 and are refused. A comma inside one keyword is no reason to refuse it.
TEST(KeywordLists, AKeywordIsRefusedWhenTheIptcBlockCannotHoldItWhole) {
    const struct {
        QString keyword;
        bool refused;
    } cases[] = {
        {QString(64, QLatin1Char('k')), false},
        {QString(65, QLatin1Char('k')), true},
        {QString(10000, QLatin1Char('k')), true},
        // Windows-1252 holds é in one byte; Cyrillic goes to the block as UTF-8, two bytes each.
        {QString(64, QChar(0xE9)), false},
        {QString(32, QChar(0x436)), false},
        {QString(33, QChar(0x436)), true},
        {QStringLiteral("Smith, John"), false},
    };
    for (const auto &c : cases) {
        // A short keyword comes first in each list, so any refusal can only come from the keyword
        // under test.
        const QString why = TooLongKeywords({QStringLiteral("sea"), c.keyword});
        // An empty explanation means the list is accepted; any text means a keyword was refused.
        EXPECT_EQ(!why.isEmpty(), c.refused) << c.keyword.size() << " " << why.toStdString();
        if (c.refused) {
            EXPECT_TRUE(why.contains(QStringLiteral(" bytes long; a keyword holds at most 64 bytes"))) << why.toStdString();
        }
    }
}

// An IPTC keyword that is the first 64 characters of an XMP subject is taken as that subject cut
// short, and only the whole subject is carried. A cut one stored twice still gives one entry. A
// last character replaced by U+FFFD, as left by a cut through a multi-byte character, also
// matches. A shorter prefix, or one not ending at the limit, is a keyword of its own. XMP subjects
// equal to an IPTC keyword apart from case are not added again.
TEST(KeywordLists, AKeywordTheIptcBlockHoldsCutIsOneWithItsWholeXmpSubject) {
    // 30 characters of text plus 70 x's make a 100-character ASCII keyword, so its first 64
    // characters are exactly what the IPTC block kept.
    const QString whole = QStringLiteral("a keyword that goes on and on ") + QString(70, QLatin1Char('x'));
    const QString cut = whole.left(64);
    const struct {
        const char *name;
        QStringList iptc, xmp, carried;
    } cases[] = {
        {"cut", {cut, QStringLiteral("sky")}, {whole, QStringLiteral("sky")}, {whole, QStringLiteral("sky")}},
        {"cut twice", {cut, cut}, {whole}, {whole}},
        {"cut through a character", {cut.left(63) + QChar(0xFFFD)}, {whole}, {whole}},
        {"a shorter keyword is no cut", {QStringLiteral("sunset")}, {QStringLiteral("sunset beach")},
         {QStringLiteral("sunset"), QStringLiteral("sunset beach")}},
        {"a start that is not at the limit", {whole.left(50)}, {whole}, {whole.left(50), whole}},
        {"letter cases stay as stored", {QStringLiteral("plain"), QStringLiteral("Plain")}, {QStringLiteral("PLAIN")},
         {QStringLiteral("plain"), QStringLiteral("Plain")}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(MergeCarriedKeywords(c.iptc, c.xmp), c.carried) << c.name;
}

// ---- Progress and cancel -------------------------------------------------------------------
namespace {
// Records every value the progress code sets so the tests can read it back. Touches counts
// position updates, which is how the redraw rate is measured. The destructor unregisters the panel
// so later code never reaches a destroyed object.
class FakeStatusPanel : public IStatusPanel {
public:
    FakeStatusPanel() { SetStatusPanel(this); }
    ~FakeStatusPanel() override { SetStatusPanel(nullptr); }
    bool Visible = false;
    // Start values match what Stop is expected to restore. A test that reads them after Stop
    // therefore sees them only if Stop actually reset them after StartProgress changed them.
    int Max = 1, Position = 0;
    QString Counter;
    void SetStatusVisible(bool v) override { Visible = v; }
    void SetProgressMax(int m) override { Max = m; }
    int ProgressMax() const override { return Max; }
    void SetProgressPosition(int p) override { Position = p; ++Touches; }
    int ProgressPosition() const override { return Position; }
    void SetCounterText(const QString &t) override { Counter = t; }
    int Touches = 0;
};

// A clock the test moves by hand.
class ManualClock {
public:
    // Progress code reads time through the installed function, so elapsed time moves only when a
    // test advances Now. Now starts at the clock's zero point, and the destructor installs an
    // empty function.
    ManualClock() { SetProgressClock([this] { return Now; }); }
    ~ManualClock() { SetProgressClock({}); }
    std::chrono::steady_clock::time_point Now{};
};
} // namespace

TEST(Progress, RemainingTimeText) {
    // The expectations follow remaining = elapsed × (max − position) / position, in seconds. For
    // example, 80 × 6 / 4 = 120 s shows as "2 min", 80 × 2 / 8 = 20 shows as "20 sec", and 59 × 9
    // / 1 = 531 s truncates to "8 min". Full progress or no elapsed time gives "0 sec", and a zero
    // maximum gives the position alone.
    const struct { int position, max; qint64 elapsed; QString text; } cases[] = {
        {4, 10, 80, QStringLiteral("4 (2 min)")},   // 120 s left
        {8, 10, 80, QStringLiteral("8 (20 sec)")},
        {1, 10, 59, QStringLiteral("1 (8 min)")},   // 531 s, truncated
        {10, 10, 80, QStringLiteral("10 (0 sec)")},
        {3, 10, 0, QStringLiteral("3 (0 sec)")},
        {0, 0, 80, QStringLiteral("0")},            // a maximum of 0: nothing to estimate
    };
    for (const auto &c : cases)
        EXPECT_EQ(RemainingTimeText(c.position, c.max, c.elapsed), c.text) << c.position << "/" << c.max;
}

TEST(Progress, StartIncStopDriveThePanelAndTheCancelFlag) {
    FakeStatusPanel panel;
    StartProgress(2);
    EXPECT_TRUE(panel.Visible);
    EXPECT_EQ(panel.Max, 2);
    // The override cursor may be null. It is mapped to an arrow so a missing busy cursor fails the
    // check instead of crashing.
    EXPECT_EQ(QGuiApplication::overrideCursor() ? QGuiApplication::overrideCursor()->shape() : Qt::ArrowCursor,
              Qt::BusyCursor);
    // The Cancel button is clicked while the loop lets events through.
    QTimer::singleShot(0, [] { CancelRequested = true; });
    IncProgress();
    EXPECT_TRUE(CancelRequested);
    EXPECT_EQ(panel.Position, 1);
    EXPECT_TRUE(panel.Counter.startsWith(QStringLiteral("1 (")));
    IncProgress();
    // A third increment on a maximum of 2 must not push the position past the bar's range.
    IncProgress(); // stays within the bar's range
    EXPECT_EQ(panel.Position, 2);

    // Stop hides the panel, restores its default range and position, clears the cancel flag and
    // removes the busy cursor, so the next command starts clean.
    Stop();
    EXPECT_FALSE(panel.Visible);
    EXPECT_EQ(panel.Max, 1);
    EXPECT_EQ(panel.Position, 0);
    EXPECT_FALSE(CancelRequested);
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);

    // With a zero maximum, increments leave the position at 0 and the counter shows only "0", with
    // no time estimate.
    StartProgress(0);
    IncProgress();
    EXPECT_EQ(panel.Position, 0);
    EXPECT_EQ(panel.Counter, QStringLiteral("0"));
    Stop();
}

// Each item moves the clock 1 ms, so 10,000 items span 10 s. The bar is touched on the first item,
// about once per 30 ms after that, and on the last, which keeps the count between 10000/31 = 322
// and 10000/30 + 2 = 335.
TEST(Progress, ALongLoopTouchesTheBarOncePerIntervalAndEndsOnItsLastCount) {
    FakeStatusPanel panel;
    ManualClock clock;
    int eventRuns = 0;
    StartProgress(10000);
    for (int i = 0; i < 10000; ++i) {
        clock.Now += std::chrono::milliseconds(1);
        // A posted event that arrives between redraws is not lost. The count reaching 10,000 shows
        // that every event, including the one posted before the last item, has run by the end of
        // the loop.
        QTimer::singleShot(0, [&] { ++eventRuns; });
        IncProgress();
    }
    // The first item, one per 30 ms of the 10 s, and the last.
    EXPECT_GE(panel.Touches, 10000 / 31);
    EXPECT_LE(panel.Touches, 10000 / 30 + 2);
    EXPECT_EQ(eventRuns, 10000); // every posted event ran, in the same few passes
    // The last item always reaches the bar, even when fewer than 30 ms have passed since the
    // previous update.
    EXPECT_EQ(panel.Position, 10000);
    EXPECT_TRUE(panel.Counter.startsWith(QStringLiteral("10000 (")));
    Stop();
    EXPECT_EQ(panel.Position, 0);
}

// The click is posted at item 5000. Since events get a pass at least every 30 ms of clock, the
// loop must see the flag within 30 more items.
TEST(Progress, CancelMidLoopStopsWithinOneInterval) {
    FakeStatusPanel panel;
    ManualClock clock;
    StartProgress(10000);
    int stoppedAt = -1;
    for (int i = 0; i < 10000; ++i) {
        clock.Now += std::chrono::milliseconds(1);
        if (i == 5000) // the click arrives while the loop runs
            QTimer::singleShot(0, [] { CancelRequested = true; });
        IncProgress();
        if (CancelRequested) {
            stoppedAt = i;
            break;
        }
    }
    // Stop runs before the assertions because a failing ASSERT returns early. Without it, the
    // cancel flag and the panel registration would carry over into later tests.
    Stop();
    ASSERT_GE(stoppedAt, 5000);
    EXPECT_LE(stoppedAt - 5000, 30);
    EXPECT_FALSE(CancelRequested);
}

// ---- The long-command guard ----------------------------------------------------------------
TEST(CommandGuard, NoCommandStartsInsideARunningOne) {
    // Every busyChanged emission is recorded in order, so the test can tell how many times the
    // windows' commands were switched.
    QList<bool> busy;
    auto connection = QObject::connect(&TCommandState::instance(), &TCommandState::busyChanged,
                                       [&](bool b) { busy << b; });
    bool innerRan = false, innerAccepted = true;
    EXPECT_TRUE(GuardCommand(nullptr, [&] {
        StartProgress(1);
        // A click on another command arrives while the long command lets events through.
        QTimer::singleShot(0, [&] { innerAccepted = GuardCommand(nullptr, [&] { innerRan = true; }); });
        IncProgress();
        Stop();
    }));
    EXPECT_FALSE(innerRan);
    EXPECT_FALSE(innerAccepted);
    // One switch to busy and one back. The busy state is signalled only because the long command
    // let events through.
    EXPECT_EQ(busy, (QList<bool>{true, false}));
    EXPECT_FALSE(IsCommandRunning());

    // A short command that never lets events through does not flip the windows' commands.
    busy.clear();
    // A command that never processes events ends before anything could be clicked, so no busy
    // signal is sent.
    EXPECT_TRUE(GuardCommand(nullptr, [] {}));
    EXPECT_TRUE(busy.isEmpty());
    // A command that raises ends its busy state too.
    EXPECT_FALSE(GuardCommand(nullptr, [] {
        ProcessMessages();
        throw EKalvoError(QStringLiteral("boom"));
    }));
    EXPECT_EQ(busy, (QList<bool>{true, false}));
    EXPECT_FALSE(IsCommandRunning());
    // The command state is a single instance that outlives the test, and the lambda holds a
    // reference to the local list. The connection must go before the list does.
    QObject::disconnect(connection);
}

TEST(CommandGuard, EventHandlersRunInsideACommandAndKeepOthersOut) {
    TempProgramDir dir(false);
    TAppLogScope scope;
    bool eventRan = false, commandDuringEvent = true;
    EXPECT_TRUE(GuardCommand(nullptr, [&] {
        StartProgress(1);
        // A selection change arrives while the listing lets events through: it runs, and a
        // command clicked from inside it is still refused.
        QTimer::singleShot(0, [&] {
            // An event handler runs even while a command is running. A command started from inside
            // the handler is still refused, so commandDuringEvent turns false.
            GuardEvent(nullptr, [&] {
                eventRan = true;
                commandDuringEvent = GuardCommand(nullptr, [] {});
            });
        });
        IncProgress();
        Stop();
    }));
    EXPECT_TRUE(eventRan);
    EXPECT_FALSE(commandDuringEvent);

    // What escapes an event handler is one log line, as for a command.
    const qsizetype before = AppLog->Lines.size();
    EXPECT_FALSE(GuardEvent(nullptr, [] { throw EInOutError(QStringLiteral("Cannot read /a.jpg")); }));
    ASSERT_EQ(AppLog->Lines.size(), before + 1);
    EXPECT_TRUE(AppLog->Lines.last().contains(QStringLiteral("Cannot read /a.jpg (EInOutError)")));
    EXPECT_FALSE(GuardEvent(nullptr, [] { throw EAbort(QStringLiteral("Operation aborted")); }));
    EXPECT_EQ(AppLog->Lines.size(), before + 1);
    EXPECT_FALSE(IsCommandRunning());
}

// ---- Message texts -------------------------------------------------------------------------
TEST(LangText, EveryFailureGivesTheDefaultAndValuesKeepTheirCommas) {
    TempProgramDir dir(false);
    const QString def = QStringLiteral("default, with comma");
    // Before any settings file names a language, a known key gives its stored text and an unknown
    // key gives the default passed in.
    EXPECT_EQ(GetLangText(QStringLiteral("ExtLogging"), def), QStringLiteral("Extended logging started."));
    EXPECT_EQ(GetLangText(QStringLiteral("NoSuchKey"), def), def);
    QString out;
    // The overload with an output parameter fills out the same way the returning form does.
    GetLangText(QStringLiteral("DelState"), def, out);
    EXPECT_EQ(out, QStringLiteral("You can't delete this state"));

    QDir(dir.path()).mkpath(QStringLiteral("Language/Other"));
    testfiles::writeAll(dir.file(QStringLiteral("Language/Other/Other.lng")),
                        "[Dialogs]\nNoKeywords=Keine, keine \"Stichwörter\"; gar keine\n");
    // The settings file points the look-up at the new directory and file. Texts come only from the
    // [Dialogs] section, and the value keeps its commas, quotes and semicolon exactly.
    testfiles::writeAll(dir.file(QStringLiteral("KalvoStock.ini")),
                        "[Language]\nDirectory=" + dir.file(QStringLiteral("Language/Other")).toUtf8() +
                            "\nFile=Other.lng\n");
    EXPECT_EQ(GetLangText(QStringLiteral("NoKeywords"), def),
              QStringLiteral("Keine, keine \"Stichwörter\"; gar keine"));
    // A key missing from the chosen language falls back to the caller's default, not to the text
    // shown before that language was chosen.
    EXPECT_EQ(GetLangText(QStringLiteral("ExtLogging"), def), def); // not in this language

    // The file changes on disk: the new text is read.
    testfiles::writeAll(dir.file(QStringLiteral("Language/Other/Other.lng")), "[Dialogs]\nNoKeywords=Nichts\n");
    EXPECT_EQ(GetLangText(QStringLiteral("NoKeywords"), def), QStringLiteral("Nichts"));

    // Missing section, missing file, unreadable settings.
    testfiles::writeAll(dir.file(QStringLiteral("Language/Other/Other.lng")), "[Captions]\nNoKeywords=x\n");
    EXPECT_EQ(GetLangText(QStringLiteral("NoKeywords"), def), def);
    QFile::remove(dir.file(QStringLiteral("Language/Other/Other.lng")));
    EXPECT_EQ(GetLangText(QStringLiteral("NoKeywords"), def), def);
    // When the settings file cannot be used, the look-up behaves as if no language had been chosen
    // and returns the same text as at the start.
    testfiles::writeAll(dir.file(QStringLiteral("KalvoStock.ini")), QByteArray("\xff\xfe\x00garbage", 10));
    EXPECT_EQ(GetLangText(QStringLiteral("ExtLogging"), def), QStringLiteral("Extended logging started."));
}

// ---- Folders and web pages -----------------------------------------------------------------
TEST(BrowseForFolder, ChoiceOrCancel) {
    FakeDialogs dialogs;
    QString folder = QStringLiteral("/kept");
    // Before a folder is set on the dialogs object, the dialog counts as cancelled: the call
    // returns false and the caller's folder keeps its value.
    EXPECT_FALSE(BrowseForFolder(folder, QStringLiteral("Select folder")));
    EXPECT_EQ(folder, QStringLiteral("/kept"));
    dialogs.Folder = QStringLiteral("/photos/2024");
    EXPECT_TRUE(BrowseForFolder(folder, QStringLiteral("Select folder")));
    EXPECT_EQ(folder, QStringLiteral("/photos/2024"));
    // Both calls, the cancelled one included, showed the caller's title.
    EXPECT_EQ(dialogs.Titles, (QStringList{QStringLiteral("Select folder"), QStringLiteral("Select folder")}));
}

TEST(BrowserHTML, TheRawTextOfTheLoadedPage) {
    QTemporaryDir dir;
    const QByteArray page = "<html><head><meta charset=\"utf-8\"></head>\n<body><p>News \xc3\xbc <b>bold</b></p>"
                            "<img src=\"missing.png\"></body></html>\n";
    const QString file = dir.filePath(QStringLiteral("news.html"));
    testfiles::writeAll(file, page);
    TWebBrowser browser;
    // Before anything is loaded, and for a null browser, the result is empty rather than an error.
    EXPECT_EQ(GetBrowserHTML(&browser), QString());
    EXPECT_EQ(GetBrowserHTML(nullptr), QString());
    browser.setSource(QUrl::fromLocalFile(file));
    // The page comes back exactly as its file holds it, decoded as UTF-8, including the image tag
    // whose file is missing. It is not a rendered or rewritten form of the page.
    EXPECT_EQ(GetBrowserHTML(&browser), QString::fromUtf8(page));

    const QByteArray latin = "<html><head><meta charset=\"windows-1252\"></head><body>caf\xe9</body></html>";
    // The source is decoded by the charset its meta tag declares, which is what turns the final
    // byte into the character in the expected text.
    browser.SetDocumentSource(latin);
    EXPECT_EQ(GetBrowserHTML(&browser), QStringLiteral("<html><head><meta charset=\"windows-1252\"></head><body>café</body></html>"));
}
