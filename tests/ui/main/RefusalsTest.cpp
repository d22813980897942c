// Refusals on the real window: whatever the program declines to do, or does only in part, is
// said where the user acted (the status bar) in the same words as in the log, and the status
// bar keeps a long text whole in its tooltip.
#include "MetadataFixture.h"

#include "FakeInputQuery.h"
#include "TextFile.h"

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>
#include <QTreeWidget>

#include <sys/stat.h>

namespace {

// Holds the paths made immutable so TearDown can undo them. said() ties each status-bar message to
// a line of the log.
class RefusalsTest : public MetadataFixture {
protected:
    // The attribute has to come off before the base TearDown deletes the folder. chattr's exit
    // code is not checked here.
    void TearDown() override {
        // An immutable file would outlive the test's folder.
        for (const QString &path : std::as_const(m_immutable))
            QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("-i"), path});
        MetadataFixture::TearDown();
    }
    // Makes a file immutable, the way a user protects an original; false where the file system
    // or the user cannot.
    bool makeImmutable(const QString &path) {
        // A nonzero exit from chattr, whether it is missing, the file system lacks the attribute
        // or the user lacks the right, gives false and records nothing. The caller then skips its
        // test.
        if (QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("+i"), path}) != 0)
            return false;
        m_immutable << path;
        return true;
    }
    // The status bar's message, which the log must hold as a line of its own.
    QString said(TfrmMain *w) const {
        // Panel 3 is where refusals appear. EXPECT, not ASSERT, reports a message missing from the
        // log but still returns the text for the caller's own comparison.
        const QString text = w->StatusPanels[3]->text();
        EXPECT_TRUE(m_log.Lines.contains(text)) << "not in the log: " << text.toStdString();
        return text;
    }
    // Clicking makes the item the only selection. A fatal failure in this void helper returns from
    // the helper, and the test goes on.
    void select(TfrmMain *w, quint64 key) {
        click(w->Easy, key);
        ASSERT_EQ(w->GetSelectedData().size(), 1u);
    }
    // Paths whose immutable attribute TearDown must remove.
    QStringList m_immutable;
};

TEST_F(RefusalsTest, CopyAndPasteThatCannotWorkSayWhyAndAPasteAfterAFailedCopyWritesNothing) {
    auto w = metadataWindow();
    const QString target = image(QStringLiteral("target.jpg"), {QStringLiteral("-XMP:Title=mine")});
    const QString folder = photo(QStringLiteral("folder.jpg"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString bare = image(QStringLiteral("bare.jpg"));
    const QString gone = image(QStringLiteral("gone.jpg"), {QStringLiteral("-XMP:Title=gone")});
    const QString text = photo(QStringLiteral("notes.jpg"));
    testfiles::writeAll(text, "Notes from the shoot\n");
    const quint64 targetKey = add(w.get(), record(target)), folderKey = add(w.get(), record(folder, false)),
                  bareKey = add(w.get(), record(bare)), goneKey = add(w.get(), record(gone)),
                  textKey = add(w.get(), record(text, false));
    ASSERT_TRUE(QFile::remove(gone));
    const QByteArray targetBytes = testfiles::readAll(target);

    struct Case {
        const char *name;
        quint64 copyFrom;
        QString copied; // what Copy says
    };
    const Case cases[] = {
        {"a folder", folderKey, QStringLiteral("Nothing copied: %1 is a folder, not a file").arg(folder)},
        {"a missing file", goneKey, QStringLiteral("Nothing copied: %1 does not exist").arg(gone)},
        {"a file without metadata", bareKey, QStringLiteral("Nothing copied: %1 holds no IPTC or XMP metadata").arg(bare)},
        {"a text file named .jpg", textKey,
         QStringLiteral("Nothing copied: %1 is not a picture: it holds no JPEG image").arg(text)},
    };
    for (const Case &c : cases) {
        // What an earlier Copy left must not be pasted as this file's.
        QGuiApplication::clipboard()->setText(QStringLiteral("Title: earlier\nKeywords: old, older\n"));
        select(w.get(), c.copyFrom);
        w->actCopyMetadata->trigger();
        EXPECT_EQ(said(w.get()), c.copied) << c.name;
        EXPECT_EQ(QGuiApplication::clipboard()->text(), QString()) << c.name;

        select(w.get(), targetKey);
        w->actPasteMetadata->trigger();
        // The paste refuses because the failed Copy emptied the clipboard, whatever it held
        // before.
        EXPECT_EQ(said(w.get()),
                  QStringLiteral("Nothing pasted: the clipboard is empty. Copy the metadata of an image first"))
            << c.name;
        EXPECT_EQ(testfiles::readAll(target), targetBytes) << c.name;
    }

    // Text that names no field.
    QGuiApplication::clipboard()->setText(QStringLiteral("Dear Sir,\nplease find attached\n"));
    w->actPasteMetadata->trigger();
    EXPECT_EQ(said(w.get()),
              QStringLiteral("Nothing pasted: the clipboard holds no title, description, copyright or keywords"));
    EXPECT_EQ(testfiles::readAll(target), targetBytes);

    // Nothing selected: the earlier copy stays, and Copy says what it needs.
    QGuiApplication::clipboard()->setText(QStringLiteral("Title: earlier"));
    // With nothing selected, Copy refuses but leaves the clipboard as it was, unlike a failed Copy
    // of a selected item, which empties it.
    w->Easy->clearSelection();
    w->actCopyMetadata->trigger();
    EXPECT_EQ(said(w.get()), QStringLiteral("Nothing copied: select the image whose metadata you want to copy"));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("Title: earlier"));
    EXPECT_TRUE(logLines(QStringLiteral("; sender: ")).isEmpty());
}

TEST_F(RefusalsTest, AValueCutToFitTheIptcBlockIsSaidAndAKeywordItCannotHoldWholeIsRefused) {
    auto w = metadataWindow();
    const QString file = image(QStringLiteral("a.jpg"), keywordArgs(QStringLiteral("sky"), QStringLiteral("sky")));
    const auto data = record(file);
    StockDBPro->AddImageKeywords(data->MD5, {QStringLiteral("sky")});

    // A value longer than its IPTC dataset holds, a letter of two UTF-8 bytes across the limit:
    // IPTC holds what fits before that letter, XMP keeps the value whole where the command writes
    // XMP, and the user is told. Every command that writes such a value, through both writers.
    const auto longer = [](int bytes) { return QString(bytes - 1, QLatin1Char('t')) + QStringLiteral("\u0142\u00F3d\u017A, a city"); };
    using F = TfrmMain::TMetaField;
    // Writes the field through WriteMetadataField for the one item given. f is captured by value
    // because the closure outlives the call to field().
    const auto field = [&](F f) {
        return [&, f](const std::shared_ptr<TImageData> &item, const QString &value) { w->WriteMetadataField(f, value, {item}); };
    };
    // The value is ignored: for keyword rows the long keyword is already in the file's XMP, and
    // Sort must carry it into IPTC.
    const auto sort = [&](const std::shared_ptr<TImageData> &item, const QString &) {
        select(w.get(), add(w.get(), item));
        w->actSort->trigger();
    };
    const auto saveOrder = [&](const std::shared_ptr<TImageData> &item, const QString &) {
        select(w.get(), add(w.get(), item));
        QTest::mouseClick(w->btnSave, Qt::LeftButton);
    };
    const struct {
        const char *name;
        std::function<void(const std::shared_ptr<TImageData> &, const QString &)> run;
        bool builtIn, tiff;
        int bytes;             // the dataset's length
        const char *iptc, *xmp; // the tags the value goes to (a keyword: the XMP subject holds it before)
        const char *note;      // what the value is in the sentence that says the cut
        bool xmpWhole;
    } commands[] = {
        {"title, the tool's way", field(F::Title), false, false, 64, "ObjectName", "Title", "The title", true},
        {"title, the built-in way", field(F::Title), true, false, 64, "ObjectName", nullptr, "The title", false},
        {"title, the built-in way into a TIFF", field(F::Title), true, true, 64, "ObjectName", nullptr, "The title", false},
        {"description, the tool's way", field(F::Description), false, false, 2000, "Caption-Abstract", "Description",
         "The description", true},
        {"description, the built-in way", field(F::Description), true, false, 2000, "Caption-Abstract", nullptr,
         "The description", false},
        {"copyright, the tool's way", field(F::Copyright), false, false, 128, "CopyrightNotice", "Rights",
         "The copyright notice", true},
        {"copyright, the built-in way", field(F::Copyright), true, false, 128, "CopyrightNotice", nullptr,
         "The copyright notice", false},
        {"Sort Alphabetically", sort, false, false, 64, "Keywords", "Subject", "A keyword", true},
        {"Sort Alphabetically, a TIFF", sort, false, true, 64, "Keywords", "Subject", "A keyword", true},
        {"Save of the keyword order", saveOrder, false, false, 64, "Keywords", "Subject", "A keyword", true},
    };
    // Numbers the files c0, c1 and so on, so each command writes a fresh file.
    int n = 0;
    for (const auto &c : commands) {
        SCOPED_TRACE(c.name);
        // For 64 bytes the value is 63 letters "t" followed by ł, which takes two UTF-8 bytes (64
        // and 65). The limit falls inside that letter, so IPTC keeps only the 63 letters before
        // it.
        const QString value = longer(c.bytes);
        // Keyword rows are told apart by their IPTC tag. For them the file starts with "sky" in
        // both blocks and the long value only as a second XMP subject.
        const bool keyword = QByteArray(c.iptc) == "Keywords";
        // A keyword comes from the file's XMP subjects, beside one IPTC and XMP share.
        const QStringList args = keyword ? QStringList{QStringLiteral("-IPTC:Keywords=sky"), QStringLiteral("-XMP:Subject=sky"),
                                                       QStringLiteral("-XMP:Subject=") + value}
                                         : QStringList{};
        QString path;
        if (c.tiff) {
            // image() makes JPEGs, so a TIFF is made separately and given the same tags with
            // exiftool.
            path = testfiles::makeTiff(photo(QStringLiteral("c%1.tif").arg(n++)));
            if (!args.isEmpty())
                testfiles::exiftool(QStringList{QStringLiteral("-overwrite_original"), QStringLiteral("-q")} + args + QStringList{path});
        } else {
            path = image(QStringLiteral("c%1.jpg").arg(n++), args);
        }
        // AlternativeMeta is set only around the command, so every later step uses the tool again.
        AlternativeMeta = c.builtIn;
        c.run(record(path), value);
        AlternativeMeta = false;
        // For the first row this gives "The title of <path> was cut to 64 bytes in its IPTC block,
        // the most IPTC holds; XMP keeps it whole".
        QString note = QStringLiteral("%1 of %2 was cut to %3 bytes in its IPTC block, the most IPTC holds")
                           .arg(QLatin1String(c.note), path)
                           .arg(c.bytes);
        if (c.xmpWhole)
            note += QStringLiteral("; XMP keeps it whole");
        EXPECT_EQ(said(w.get()), note);
        const QString cut = QString(c.bytes - 1, QLatin1Char('t'));
        if (keyword) {
            EXPECT_EQ(iptcKeywords(path), (QStringList{QStringLiteral("sky"), cut}));
            EXPECT_EQ(xmpSubjects(path), (QStringList{QStringLiteral("sky"), value}));
        } else {
            EXPECT_EQ(tag(path, QStringLiteral("IPTC"), QString::fromLatin1(c.iptc)), cut);
            // Rows with no XMP tag check the XMP Title, which must stay empty because the built-in
            // writer writes only IPTC here.
            EXPECT_EQ(tag(path, QStringLiteral("XMP"), QString::fromLatin1(c.xmp ? c.xmp : "Title")), c.xmp ? value : QString());
        }
    }

    select(w.get(), add(w.get(), data));

    // The states exported into a TIFF's Special Instructions: sixty agencies make a status line
    // longer than the dataset holds, which the tool cuts, and that is said too.
    const auto tiff = record(testfiles::makeTiff(photo(QStringLiteral("states.tif"))));
    select(w.get(), add(w.get(), tiff));
    // Sixty enabled stocks, each holding state 2 for the TIFF, make a status line longer than the
    // 256 bytes of Special Instructions.
    for (int i = 0; i < 60; ++i) {
        TStock stock;
        stock.STOCKNAME = QStringLiteral("Agency %1").arg(i);
        stock.ENABLED = true;
        StockDBPro->UpdateImageState(StockDBPro->AddStockBasic(stock), tiff->MD5, 2);
    }
    w->actExportIPTCData->trigger();
    // The message names the TIFF's FullName, the file that Export wrote.
    EXPECT_EQ(said(w.get()), QStringLiteral("The special instructions of %1 was cut to 256 bytes in its IPTC block, the "
                                            "most IPTC holds")
                                 .arg(tiff->FullName));

    // A typed keyword the block cannot hold whole is written nowhere, by either writer; the box
    // keeps it to be mended.
    const QString huge = QString(10000, QLatin1Char('k'));
    // Both writers must refuse the 10000-byte keyword, and the refusal is the same for each.
    for (bool builtIn : {false, true}) {
        AlternativeMeta = builtIn;
        const QByteArray before = testfiles::readAll(file);
        w->edtKeywords->setText(QStringLiteral("sea, ") + huge);
        QTest::mouseClick(w->sbAdd, Qt::LeftButton);
        AlternativeMeta = false;
        EXPECT_TRUE(said(w.get()).startsWith(QStringLiteral("The keyword \"kkkk"))) << builtIn;
        EXPECT_TRUE(w->StatusPanels[3]->text().contains(QStringLiteral("is 10000 bytes long"))) << builtIn;
        // The file is unchanged, the box still holds the text for the user to mend, and the
        // catalogue still links only "sky".
        EXPECT_EQ(testfiles::readAll(file), before) << builtIn;
        EXPECT_EQ(w->edtKeywords->text(), QStringLiteral("sea, ") + huge) << builtIn;
        EXPECT_EQ(linkedKeywords(data->MD5), QStringList{QStringLiteral("sky")}) << builtIn;
    }

    // A long keyword another program stored (the catalogue knows it) added by the selector: the
    // IPTC block holds it cut, which is said, and the catalogue links it once, whole.
    const QString foreignKeyword = QStringLiteral("an old keyword from another program ") + QString(40, QLatin1Char('o'));
    // The long keyword sits only in this other file's XMP. Its catalogue record is what lets the
    // selector offer it for a.jpg.
    const QString other = image(QStringLiteral("other.jpg"), {QStringLiteral("-XMP-dc:Subject=") + foreignKeyword});
    StockDBPro->AddImageKeywords(record(other)->MD5, {foreignKeyword});
    w->pcLeft->setCurrentWidget(w->tsKeyFilter);
    w->rbKeyworder->click();
    select(w.get(), add(w.get(), data));
    // Checking the keyword in the selector writes it to a.jpg. IPTC gets it cut, and the status
    // bar says so.
    toggleFilter(w.get(), foreignKeyword);
    EXPECT_EQ(said(w.get()), QStringLiteral("A keyword of %1 was cut to 64 bytes in its IPTC block, the most IPTC "
                                            "holds; XMP keeps it whole")
                                 .arg(file));
    // The keyword is 36 characters of text plus 40 letters "o", which makes 76 ASCII bytes. IPTC
    // keeps its first 64, and XMP keeps all 76.
    EXPECT_EQ(iptcKeywords(file), (QStringList{QStringLiteral("sky"), foreignKeyword.left(64)}));
    EXPECT_EQ(xmpSubjects(file), (QStringList{QStringLiteral("sky"), foreignKeyword}));
    EXPECT_EQ(linkedKeywords(data->MD5), (QStringList{foreignKeyword, QStringLiteral("sky")}));
    EXPECT_EQ(filterEntry(w.get(), foreignKeyword)->checkState(), Qt::Checked);
    // Taken out again: from both blocks, the cut IPTC item too, and from the catalogue.
    toggleFilter(w.get(), foreignKeyword);
    EXPECT_EQ(iptcKeywords(file), QStringList{QStringLiteral("sky")});
    EXPECT_EQ(xmpSubjects(file), QStringList{QStringLiteral("sky")});
    EXPECT_EQ(linkedKeywords(data->MD5), QStringList{QStringLiteral("sky")});
    // So does Delete Keywords, with the whole keyword checked in the panel.
    toggleFilter(w.get(), foreignKeyword);
    // (sorted: Sort Alphabetically ran above)
    ASSERT_EQ(keywordItems(w.get()), (QStringList{foreignKeyword, QStringLiteral("sky")}));
    // The panel lists the whole keyword, and Delete Keywords must also remove the cut IPTC item,
    // which no longer matches it.
    check(w.get(), {foreignKeyword});
    w->actDeleteKeywords->trigger();
    EXPECT_EQ(iptcKeywords(file), QStringList{QStringLiteral("sky")});
    EXPECT_EQ(xmpSubjects(file), QStringList{QStringLiteral("sky")});
    EXPECT_EQ(linkedKeywords(data->MD5), QStringList{QStringLiteral("sky")});
    EXPECT_TRUE(logLines(QStringLiteral("; sender: ")).isEmpty());
}

TEST_F(RefusalsTest, AReadOnlyFileIsRefusedInTheSameWordsByEveryWriter) {
    auto w = metadataWindow();
    // Three tags give every command in the table something to rewrite.
    const QString file = image(QStringLiteral("protected.jpg"), {QStringLiteral("-IPTC:ObjectName=Old"),
                                                                 QStringLiteral("-XMP:Title=Old"),
                                                                 QStringLiteral("-IPTC:Keywords=sky")});
    const quint64 key = add(w.get(), record(file));
    // The test is skipped where the file cannot be made immutable, as on some file systems or for
    // a user without the right.
    if (!makeImmutable(file))
        GTEST_SKIP() << "chattr +i is not available here";
    const QByteArray bytes = testfiles::readAll(file);
    // Each writer and command must give exactly these words, so the user reads one reason
    // whichever path wrote.
    const QString refusal = QStringLiteral("Cannot write %1: the file is read-only").arg(file);

    struct Case {
        const char *name;
        bool builtIn;
        std::function<void()> run;
    };
    // Returns a closure per keyword text, so one row's command is built without repeating the
    // typing and the click.
    auto typed = [&w](const char *keywords) {
        return [&w, keywords] {
            w->edtKeywords->setText(QString::fromUtf8(keywords));
            QTest::mouseClick(w->sbAdd, Qt::LeftButton);
        };
    };
    auto title = [&w] { w->WriteMetadataField(TfrmMain::TMetaField::Title, QStringLiteral("New"), w->GetSelectedData()); };
    const Case cases[] = {
        {"title through the tool", false, title},
        {"title through the built-in writer", true, title},
        {"keywords through the tool", false, typed("sea")},
        {"keywords through the built-in writer", true, typed("sea")},
        {"sort", false, [&w] { w->actSort->trigger(); }},
        {"clear XMP", false, [&w] { w->actClearXMP->trigger(); }},
        {"status export", false, [&w] { w->actExportIPTCData->trigger(); }},
    };
    for (const Case &c : cases) {
        select(w.get(), key);
        AlternativeMeta = c.builtIn;
        // Clearing the log and the panel first means said() can only match this row's message and
        // log line.
        m_log.Lines.clear();
        w->StatusPanels[3]->setText(QString());
        c.run();
        AlternativeMeta = false;
        // Besides the wording, the bytes must match, so no writer wrote part of the file before it
        // refused.
        EXPECT_EQ(said(w.get()), refusal) << c.name;
        EXPECT_EQ(testfiles::readAll(file), bytes) << c.name;
    }
}

TEST_F(RefusalsTest, AMissingToolIsNamedWithoutItsArgumentsInTheStatusBarAndTheLog) {
    auto w = metadataWindow();
    const QString file = image(QStringLiteral("a.jpg"));
    select(w.get(), add(w.get(), record(file)));
    // The fixture's exiftool under tools/ is deleted, so the next write cannot find its tool.
    ASSERT_TRUE(QFile::remove(m_dir.file(QStringLiteral("tools/exiftool"))));
    w->edtKeywords->setText(QStringLiteral("a very long keyword list, that, must, not, show"));
    QTest::mouseClick(w->sbAdd, Qt::LeftButton);
    // The message names only the tool and its path, never the keyword list passed to it.
    const QString missing = QStringLiteral("exiftool was not found at ") + m_dir.file(QStringLiteral("tools/exiftool"));
    EXPECT_EQ(w->StatusPanels[3]->text(), missing);
    EXPECT_EQ(logLines(missing).size(), 1);
    // No log line holds both the keyword text and "exiftool", so the command line was not logged.
    EXPECT_TRUE(logLines(QStringLiteral("must, not")).filter(QStringLiteral("exiftool")).isEmpty());
}

TEST_F(RefusalsTest, TheStatusBarShowsALongTextCutInTheMiddleWithTheWholeTextInItsTooltip) {
    auto w = metadataWindow();
    const int width = w->width();
    const QString longText = QStringLiteral("Cannot write /photos/") + QString(400, QLatin1Char('x')) +
                             QStringLiteral("/a.jpg: the file is read-only");
    TStatusPanel *panel = w->StatusPanels[3];
    panel->setText(longText);
    QCoreApplication::processEvents();
    // The window keeps its size; the panel shows the start and the end of the text.
    EXPECT_EQ(w->width(), width);
    // The panel's size hint stays at 300 pixels or less, however long the text.
    EXPECT_LE(panel->sizeHint().width(), 300);
    // ShownText is what the panel draws. It is shorter than the text yet keeps the start and the
    // end.
    const QString shown = panel->ShownText();
    EXPECT_LT(shown.size(), longText.size());
    EXPECT_TRUE(shown.startsWith(QStringLiteral("Cannot write"))) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith(QStringLiteral("read-only"))) << shown.toStdString();
    // text() and the tooltip both keep the whole string; only the drawn text is shortened.
    EXPECT_EQ(panel->toolTip(), longText);
    EXPECT_EQ(panel->text(), longText);

    // A text that fits is drawn whole, and its tooltip is the same text.
    panel->setText(QStringLiteral("short"));
    EXPECT_EQ(panel->ShownText(), QStringLiteral("short"));
    EXPECT_EQ(panel->toolTip(), QStringLiteral("short"));

    // A long word in the middle of the sentence (a keyword, a path) gives way, never the reason.
    const struct {
        // start and reason are what must stay visible. The long run of "k" or "d" between them is
        // what gets shortened.
        QString text, start, reason;
    } cut[] = {
        {QStringLiteral("The keyword \"") + QString(10000, QLatin1Char('k')) +
             QStringLiteral("\" holds a line break; a keyword is one line of text. Nothing was written"),
         QStringLiteral("The keyword"), QStringLiteral(" holds a line break; a keyword is one line of text. Nothing was written")},
        {QStringLiteral("5 of 13 files were not written. /photos/") + QString(300, QLatin1Char('d')) +
             QStringLiteral("/becomesdir.jpg is a folder, not a file"),
         QStringLiteral("5 of 13 files were not written."), QStringLiteral("becomesdir.jpg is a folder, not a file")},
    };
    for (const auto &c : cut) {
        panel->setText(c.text);
        const QString shown = panel->ShownText();
        // The shortened text must fit in the panel's content width as measured in its own font.
        EXPECT_LE(panel->fontMetrics().horizontalAdvance(shown), panel->contentsRect().width()) << shown.toStdString();
        EXPECT_TRUE(shown.startsWith(c.start)) << shown.toStdString();
        EXPECT_TRUE(shown.endsWith(c.reason)) << shown.toStdString();
    }
}

// Control characters in typed keyword text (a line break, a tab, a carriage return, an escape, as
// pasted from elsewhere): refused where the user typed them, in one wording, before any block is
// written; the file, its catalogue keywords and the session's keywords stay as they were.
TEST_F(RefusalsTest, AKeywordTypedWithControlCharactersIsRefusedBeforeAnythingIsWritten) {
    // The cases set prompt.Answers before an action that asks the user for text.
    FakeInputQuery prompt;
    const QString file = image(QStringLiteral("a.jpg"), keywordArgs(QStringLiteral("sky"), QStringLiteral("sky")));
    const auto data = record(file);
    StockDBPro->SetImageKeywords(data->MD5, {QStringLiteral("sky")});
    const int session = StockDBPro->NewSession(QStringLiteral("Shoot"));
    StockDBPro->AddImageToSession(session, data->MD5, file);
    auto w = metadataWindow();
    const quint64 key = add(w.get(), data);
    // The text holds a line feed, a tab, a carriage return and an escape, with ordinary text
    // between them.
    const QString typed = QStringLiteral("ctl1\nctl2\tTAB\rCR\x1b[31mESC");
    // Each control character appears as its Unicode control picture: U+240A for the line feed,
    // U+2409 for the tab, U+240D for the carriage return and U+241B for the escape. The reason
    // names the line break.
    const QString refusal = QStringLiteral("The keyword \"ctl1\u240Actl2\u2409TAB\u240DCR\u241B[31mESC\" holds a line break; "
                                           "a keyword is one line of text. Nothing was written");
    // The Paste Metadata row holds only a tab, so its reason names the tab and its keyword is
    // "tab\there".
    const QString tab = QStringLiteral("The keyword \"tab\u2409here\" holds a tab; a keyword is one line of text. Nothing "
                                       "was written");
    // Pressing Return in the box is a separate way to add keywords, tried with each writer.
    auto box = [&](bool builtIn) {
        return [&, builtIn] {
            AlternativeMeta = builtIn;
            w->edtKeywords->setText(QStringLiteral("sea, ") + typed);
            QTest::keyClick(w->edtKeywords, Qt::Key_Return);
            AlternativeMeta = false;
        };
    };
    struct Case {
        const char *name;
        std::function<void()> run;
        QString said;
    };
    const Case cases[] = {
        {"keyword box, the tool", box(false), refusal},
        {"keyword box, the built-in writer", box(true), refusal},
        {"the prompt of an empty box",
         [&] {
             w->edtKeywords->clear();
             // With the box empty, Add asks for the keywords, and the prompt returns the typed
             // text.
             prompt.Answers = {typed};
             QTest::mouseClick(w->sbAdd, Qt::LeftButton);
         },
         refusal},
        {"Paste Keywords, then Add",
         [&] {
             QGuiApplication::clipboard()->setText(typed);
             w->actPasteKeywords->trigger();
             QTest::mouseClick(w->sbAdd, Qt::LeftButton);
         },
         refusal},
        {"Edit Keyword",
         [&] {
             w->clbKeywords->item(0)->setSelected(true);
             prompt.Answers = {typed};
             w->actEditKeyword->trigger();
         },
         refusal},
        {"Paste Metadata",
         [&] {
             QGuiApplication::clipboard()->setText(QStringLiteral("Keywords: sea, tab\there\n"));
             w->actPasteMetadata->trigger();
         },
         tab},
        {"session keywords",
         [&] {
             prompt.Answers = {typed};
             w->actAddSessionKeywords->trigger();
         },
         refusal},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Session keywords go to the session chosen (which lists it), the others to the image.
        if (QByteArrayView(c.name) == "session keywords") {
            w->pcLeft->setCurrentWidget(w->tsSessions);
            ASSERT_GT(w->lvSessions->topLevelItemCount(), 0);
            w->lvSessions->setCurrentItem(w->lvSessions->topLevelItem(0));
        } else {
            select(w.get(), key);
        }
        const QByteArray before = testfiles::readAll(file);
        m_log.Lines.clear();
        w->StatusPanels[3]->setText(QString());
        c.run();
        EXPECT_EQ(said(w.get()), c.said);
        EXPECT_EQ(testfiles::readAll(file), before);
        EXPECT_EQ(linkedKeywords(data->MD5), QStringList{QStringLiteral("sky")});
        // The session's keywords must stay as they were, with no row in SESSION_KEYWORD.
        EXPECT_EQ(m_cat.scalar(QStringLiteral("select count(*) from SESSION_KEYWORD")).toInt(), 0);
    }
}

// Several files refused, each for a reason of its own: the status bar says how many and the first,
// its tooltip lists each file with its reason, as the log does; the files written are written.
TEST_F(RefusalsTest, EveryRefusedFileIsListedWithItsReason) {
    auto w = metadataWindow();
    const QString good = image(QStringLiteral("good.jpg"));
    const QString folder = photo(QStringLiteral("folder.jpg"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString missing = image(QStringLiteral("missing.jpg"));
    const QString readOnly = image(QStringLiteral("readonly.jpg"));
    // Mode 0444 makes the file read-only without chattr, so this test runs everywhere.
    ASSERT_EQ(::chmod(QFile::encodeName(readOnly).constData(), 0444), 0);
    const QString text = photo(QStringLiteral("notes.jpg"));
    testfiles::writeAll(text, "Notes from the shoot\n");
    const QString last = image(QStringLiteral("last.jpg"));
    // The order matters: the tooltip lines are expected in this order, following the selection.
    const QStringList files{good, folder, missing, readOnly, text, last};
    QList<quint64> keys;
    for (const QString &file : files)
        keys << add(w.get(), record(file, QFileInfo(file).isFile() && file != text));
    ASSERT_TRUE(QFile::remove(missing));

    struct Case {
        const char *name;
        std::function<void()> run;
    };
    const Case cases[] = {
        {"keyword box, the tool",
         [&] {
             w->edtKeywords->setText(QStringLiteral("sea"));
             QTest::mouseClick(w->sbAdd, Qt::LeftButton);
         }},
        {"keyword box, the built-in writer",
         [&] {
             AlternativeMeta = true;
             w->edtKeywords->setText(QStringLiteral("harbour"));
             QTest::mouseClick(w->sbAdd, Qt::LeftButton);
             AlternativeMeta = false;
         }},
        {"clear IPTC, in a batch", [&] { w->actClearIPTC->trigger(); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        testfiles::exiftool({QStringLiteral("-overwrite_original"), QStringLiteral("-q"), QStringLiteral("-IPTC:Keywords=old"),
                             good, last});
        click(w->Easy, keys.first());
        // A shift-click from the first item to the last selects all six files.
        click(w->Easy, keys.last(), Qt::ShiftModifier);
        ASSERT_EQ(w->GetSelectedData().size(), size_t(files.size()));
        m_log.Lines.clear();
        c.run();
        const QStringList refused{folder, missing, readOnly, text};
        const QString shown = w->StatusPanels[3]->text();
        // Four files are refused (the folder, the missing file, the read-only file and the text
        // file) and two are written, which gives "4 of 6".
        EXPECT_TRUE(shown.startsWith(QStringLiteral("4 of 6 files were not written. "))) << shown.toStdString();
        const QStringList tip = w->StatusPanels[3]->toolTip().split(QLatin1Char('\n'));
        // There is one tooltip line per refused file, in selection order, and each line also
        // appears in the log.
        ASSERT_EQ(tip.size(), refused.size()) << w->StatusPanels[3]->toolTip().toStdString();
        for (int i = 0; i < refused.size(); ++i) {
            EXPECT_TRUE(tip[i].contains(refused[i])) << tip[i].toStdString();
            EXPECT_TRUE(m_log.Lines.contains(tip[i])) << tip[i].toStdString();
        }
        EXPECT_TRUE(tip[0].endsWith(QStringLiteral("is a folder, not a file"))) << tip[0].toStdString();
        EXPECT_TRUE(tip[1].endsWith(QStringLiteral("does not exist"))) << tip[1].toStdString();
        // The read-only line is exactly the text ReadOnlyFileMessage builds for that path.
        EXPECT_EQ(tip[2], ReadOnlyFileMessage(readOnly));
        // After the count, the status bar shows the first refused file's line.
        EXPECT_TRUE(shown.endsWith(tip[0])) << shown.toStdString();
        EXPECT_NE(iptcKeywords(good), QStringList{QStringLiteral("old")});
        EXPECT_NE(iptcKeywords(last), QStringList{QStringLiteral("old")});
    }
}

} // namespace
