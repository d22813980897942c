// The keyword commands on the real window: adding typed keywords to the selected images (through
// the tool and the built-in writer), the prompt, deleting and correcting, one keyword out of one
// file, moving and saving the order, sorting, the clipboard and the spell check; each file read
// back with exiftool and the catalogue's rows checked.
#include "MetadataFixture.h"

#include "FakeInputQuery.h"
#include "FileKeywords.h"
#include "dEXIF.h"
#include "dIPTC.h"

#include <QAction>
#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>

namespace {

using TRecords = std::vector<std::shared_ptr<TImageData>>;

// Fixture for the keyword-command tests: every test builds the main window with metadataWindow(),
// creates JPEGs carrying keywords, catalogues them and adds them to the view, then drives the
// window's actions and reads the results back from the files, the catalogue and the log.
class KeywordCommandsTest : public MetadataFixture {
protected:
    // Images made with keywords, catalogued, in the view; the first n of them selected.
    struct TImages {
        // Parallel lists: index i in paths, records and keys always refers to the same image, in
        // the order the keyword lists were given.
        QStringList paths;
        TRecords records;
        QList<quint64> keys;
    };
    // Builds one image per entry of iptc, each with that IPTC keyword string and the same XMP
    // string, and adds it to the view. It then selects the range from the first image through
    // image selected-1 by a click and a shift-click; for example, selected = 3 clicks keys[0] and
    // shift-clicks keys[2]. If selected is 0, the selection is left as it was. Otherwise selected
    // must not exceed iptc.size(), or keys is indexed out of range.
    TImages images(TfrmMain *w, const QStringList &iptc, const QString &xmp, int selected) {
        TImages made;
        for (int i = 0; i < iptc.size(); ++i) {
            made.paths << image(QStringLiteral("k%1.jpg").arg(m_images), keywordArgs(iptc[i], xmp));
            made.records.push_back(record(made.paths.last()));
            made.keys << add(w, made.records.back());
        }
        if (selected > 0) {
            click(w->Easy, made.keys[0]);
            if (selected > 1)
                click(w->Easy, made.keys[selected - 1], Qt::ShiftModifier);
        }
        return made;
    }
    // Splits on commas only, dropping empty parts but keeping spaces, so expected lists must be
    // written without blanks, e.g. "a,,b" gives {a, b}.
    static QStringList words(const char *text) { return QString::fromUtf8(text).split(QLatin1Char(','), Qt::SkipEmptyParts); }

    // Scripted prompt: tests load Answers before a command and read Calls afterwards to see the
    // caption, prompt text and starting value each call was given.
    FakeInputQuery m_prompt;
};

TEST_F(KeywordCommandsTest, AddingTypedKeywordsMergesThemIntoEachImageAndReKeysIt) {
    auto w = metadataWindow();
    const TImages made = images(w.get(), {QStringLiteral("sky,beach"), QStringLiteral("sky,beach"), QStringLiteral("sky,beach")},
                                QStringLiteral("sky,beach"), 3);
    // The digests from before the add are kept so the test can check below that no catalogue rows
    // remain under them.
    QStringList firstMd5s;
    for (const auto &r : made.records)
        firstMd5s << r->MD5;
    // ';' and ',' both separate keywords and spaces around them are dropped. "Sky" matches the
    // existing "sky" ignoring case, so only sea and sun are appended to each file.
    QTest::keyClicks(w->edtKeywords, QStringLiteral("sea; sun , Sky"));
    QTest::keyClick(w->edtKeywords, Qt::Key_Return);

    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(iptcKeywords(made.paths[i]), words("sky,beach,sea,sun"));
        EXPECT_EQ(xmpSubjects(made.paths[i]), words("sky,beach,sea,sun"));
        // Writing changes the file bytes, so the record's MD5 must have been updated to the new
        // file digest, and the IMAGES row must carry the same value.
        EXPECT_EQ(made.records[size_t(i)]->MD5, FileMD5(made.paths[i]));
        EXPECT_EQ(m_cat.scalar(QStringLiteral("select MD5 from IMAGES where FullName = ?"), {made.paths[i]}).toString(),
                  made.records[size_t(i)]->MD5);
        // The catalogue lists keywords alphabetically, unlike the files, which keep their written
        // order.
        EXPECT_EQ(linkedKeywords(made.records[size_t(i)]->MD5), words("beach,sea,sky,sun"));
        EXPECT_TRUE(linkedKeywords(firstMd5s[i]).isEmpty());
    }
    EXPECT_TRUE(w->edtKeywords->text().isEmpty());
    EXPECT_EQ(keywordItems(w.get()), words("sky,beach,sea,sun"));
    // Counts 1 are logged once per command and counts 3 once per image. The logged "Keywords:"
    // line keeps the typed case ("Sky"), and the image index counts from 0, so "Processing 2
    // image." is the third.
    const std::pair<const char *, int> lines[] = {
        {"Adding keywords...", 1}, {"Keywords: sea,sun,Sky", 1}, {"Processing 2 image.", 1},
        {"Existing keywords: sky,beach", 3}, {"Keywords for adding: sky,beach,sea,sun", 3},
        {"Write external way", 3}, {"Adding to database", 3}};
    for (const auto &[line, count] : lines)
        EXPECT_EQ(logLines(QString::fromLatin1(line)).size(), count) << line;
    EXPECT_EQ(logLines(QStringLiteral("Command line is: ")).size(), 3);
    // Each file's lines together and in file order, though the tool has several files at once.
    QStringList steps;
    // Only the three per-file markers are kept. Command lines are cut to their first 15
    // characters, "Command line is", because the rest holds paths that differ per file.
    for (const QString &line : std::as_const(m_log.Lines))
        if (line.startsWith(QLatin1String("Processing ")) || line.startsWith(QLatin1String("Command line is: ")) ||
            line == QLatin1String("Adding to database"))
            steps << line.left(line.startsWith(QLatin1String("Command")) ? 15 : line.size());
    EXPECT_EQ(steps, QStringList({QStringLiteral("Processing 0 image."), QStringLiteral("Command line is"),
                                  QStringLiteral("Adding to database"), QStringLiteral("Processing 1 image."),
                                  QStringLiteral("Command line is"), QStringLiteral("Adding to database"),
                                  QStringLiteral("Processing 2 image."), QStringLiteral("Command line is"),
                                  QStringLiteral("Adding to database")}));

    // A second add, without reloading the view, finds the rows under the new digests.
    QStringList secondMd5s;
    // The records now hold the digests from the first add; this second add must find the catalogue
    // rows through them without reloading the view.
    for (const auto &r : made.records)
        secondMd5s << r->MD5;
    w->edtKeywords->setText(QStringLiteral("cloud"));
    QTest::mouseClick(w->sbAdd, Qt::LeftButton);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(linkedKeywords(made.records[size_t(i)]->MD5), words("beach,cloud,sea,sky,sun"));
        EXPECT_TRUE(linkedKeywords(secondMd5s[i]).isEmpty());
    }
}

TEST_F(KeywordCommandsTest, TheBuiltInWriterAddsToIptcOnlyAndTheRibbonShowsTheMetadataPageFirst) {
    auto w = metadataWindow();
    // Switches to the built-in writer for the rest of this test, which the log confirms as "Write
    // internal way".
    AlternativeMeta = true;
    const TImages made = images(w.get(), {QStringLiteral("sky,beach")}, QStringLiteral("sky,beach"), 1);
    // Starting on the Info page shows that the add command brings the Metadata page forward.
    w->pcRight->setCurrentWidget(w->tsInfo);
    w->edtKeywords->setText(QStringLiteral("sea, Sky"));
    w->actAddKeywords->trigger();
    EXPECT_EQ(w->pcRight->currentWidget(), w->tsMetadata);
    EXPECT_EQ(iptcKeywords(made.paths[0]), words("sky,beach,sea"));
    // The built-in writer touches only IPTC, so the XMP subjects keep their original two values.
    EXPECT_EQ(xmpSubjects(made.paths[0]), words("sky,beach"));
    EXPECT_EQ(logLines(QStringLiteral("Write internal way")).size(), 1);
    EXPECT_EQ(linkedKeywords(made.records[0]->MD5), words("beach,sea,sky"));
}

TEST_F(KeywordCommandsTest, ThePromptAsksWhenTheBoxIsEmptyAndValuesReachTheFileExactly) {
    auto w = metadataWindow();
    const TImages made = images(w.get(), {QStringLiteral("sky")}, QStringLiteral("sky"), 1);
    const QByteArray before = testfiles::readAll(made.paths[0]);
    const QString md5 = made.records[0]->MD5;
    // With the box empty, each trigger prompts. The first answer cancels and the second is all
    // blanks. Neither may change the file bytes, the digest or the catalogue.
    m_prompt.Answers = {std::nullopt, QStringLiteral("   ")};
    for (int i = 0; i < 2; ++i) {
        w->actAddKeywords->trigger();
        EXPECT_EQ(testfiles::readAll(made.paths[0]), before);
        EXPECT_TRUE(w->edtKeywords->text().isEmpty());
        EXPECT_EQ(made.records[0]->MD5, md5);
        EXPECT_TRUE(linkedKeywords(md5).isEmpty());
    }
    // Blanks and separators, typed into the box or the prompt, are refused with a message.
    const QString refused = QStringLiteral("Please enter keywords separated by comma.");
    // Only one message came out of the two prompts, so cancelling is silent and only the blank
    // answer is refused.
    EXPECT_EQ(m_dialogs.Messages, QStringList{refused});
    // Separators alone in the box are refused the same way, and no prompt is raised because the
    // box was not empty.
    w->edtKeywords->setText(QStringLiteral(" ; , "));
    QTest::keyClick(w->edtKeywords, Qt::Key_Return);
    EXPECT_EQ(m_dialogs.Messages, (QStringList{refused, refused}));
    EXPECT_EQ(testfiles::readAll(made.paths[0]), before);
    EXPECT_TRUE(linkedKeywords(md5).isEmpty());
    w->edtKeywords->clear();
    // Both recorded calls come from the loop, which confirms that the Return with " ; , " did not
    // prompt.
    ASSERT_EQ(m_prompt.Calls.size(), 2);
    EXPECT_EQ(m_prompt.Calls[0].Caption, QStringLiteral("Input keywords"));
    EXPECT_EQ(m_prompt.Calls[0].Prompt, QStringLiteral("Input keywords separated by comma"));
    EXPECT_TRUE(m_prompt.Calls[0].Value.isEmpty());

    // Quotes, a leading dash and an equals sign must reach both blocks exactly as typed. The
    // existing "sky" stays first.
    m_prompt.Answers = {QStringLiteral("say \"cheese\", -x, a=b")};
    QTest::mouseClick(w->sbAdd, Qt::LeftButton);
    const QStringList expected{QStringLiteral("sky"), QStringLiteral("say \"cheese\""), QStringLiteral("-x"),
                               QStringLiteral("a=b")};
    EXPECT_EQ(iptcKeywords(made.paths[0]), expected);
    EXPECT_EQ(xmpSubjects(made.paths[0]), expected);
}

TEST_F(KeywordCommandsTest, DeletingAndCorrectingKeywordsGoThroughTheTool) {
    auto w = metadataWindow();
    // Both images share the XMP list a,b,c,d, while their IPTC lists differ. Only the first
    // image's keywords are shown in the list below.
    const TImages made = images(w.get(), {QStringLiteral("a,b,c,d"), QStringLiteral("b,d,e")}, QStringLiteral("a,b,c,d"), 2);
    const QString md5 = made.records[1]->MD5;
    w->ShowMetadata(made.paths[0], TfrmMain::ReadIPTC(made.paths[0]));
    // The delete command works on the checked keywords, b and d, and applies them to both selected
    // images.
    check(w.get(), {QStringLiteral("b"), QStringLiteral("d")});
    w->actDeleteKeywords->trigger();
    EXPECT_EQ(iptcKeywords(made.paths[0]), words("a,c"));
    EXPECT_EQ(xmpSubjects(made.paths[0]), words("a,c"));
    EXPECT_EQ(iptcKeywords(made.paths[1]), words("e"));
    // Deleting re-keys; the catalogue keeps only what the file still carries.
    EXPECT_EQ(made.records[1]->MD5, FileMD5(made.paths[1]));
    EXPECT_NE(made.records[1]->MD5, md5);
    // The catalogue gets the union of what remains in the file: e from IPTC, and a and c from XMP
    // once b and d were removed there.
    EXPECT_EQ(linkedKeywords(made.records[1]->MD5), words("a,c,e")); // its XMP held a, b, c, d
    EXPECT_EQ(keywordItems(w.get()), words("a,c"));

    // Correcting: "see" becomes "sea" in the file and in the catalogue.
    const TImages see = images(w.get(), {QStringLiteral("see,sky")}, QStringLiteral("see,sky"), 1);
    // Catalogue rows are added by hand so the correction can be checked to carry them over to
    // "sea".
    m_cat.stockDB().AddImageKeywords(see.records[0]->MD5, words("see,sky"));
    ASSERT_EQ(keywordItems(w.get()), words("see,sky"));
    // Here the keyword is only highlighted, not checked, and the edit command takes it from the
    // highlight.
    w->clbKeywords->item(0)->setSelected(true);
    m_prompt.Answers = {QStringLiteral("sea")};
    w->actEditKeyword->trigger();
    ASSERT_EQ(m_prompt.Calls.size(), 1);
    EXPECT_EQ(m_prompt.Calls[0].Caption, QStringLiteral("Edit keyword"));
    EXPECT_EQ(m_prompt.Calls[0].Value, QStringLiteral("see"));
    // Only the set is compared, since these lines make no claim about where the corrected keyword
    // lands in each block.
    for (QStringList inFile : {iptcKeywords(see.paths[0]), xmpSubjects(see.paths[0])}) {
        inFile.sort();
        EXPECT_EQ(inFile, words("sea,sky"));
    }
    EXPECT_EQ(linkedKeywords(see.records[0]->MD5), words("sea,sky"));
}

TEST_F(KeywordCommandsTest, EditKeywordTakesTheCheckedKeywordAndChangesItInEachSelectedImageThatCarriesIt) {
    auto w = metadataWindow();
    // The XMP side holds "sky" alone: only the IPTC block carries "see" in the first two.
    const TImages made = images(w.get(), {QStringLiteral("see,sky"), QStringLiteral("sky,SEE"), QStringLiteral("sky")},
                                QStringLiteral("sky"), 3);
    for (const auto &r : made.records)
        m_cat.stockDB().SetImageKeywords(r->MD5, GetCarriedKeywords(r->FullName));
    const QByteArray untouched = testfiles::readAll(made.paths[2]);
    // Panel 3 of the status bar is where the edit command reports why it could not run.
    QLabel *status = w->StatusPanels[3];

    // Nothing chosen, or more than one checked: the command says what it needs.
    w->RefreshMetadataPanel();
    ASSERT_EQ(keywordItems(w.get()), words("see,sky"));
    w->actEditKeyword->trigger();
    EXPECT_EQ(status->text(), QStringLiteral("Edit Keyword: select the keyword to edit in the keyword list"));
    check(w.get(), {QStringLiteral("see"), QStringLiteral("sky")});
    w->actEditKeyword->trigger();
    EXPECT_EQ(status->text(), QStringLiteral("Edit Keyword: 2 keywords are checked; select the one to edit"));
    // The refusal is also logged, exactly once, and no prompt has been raised yet.
    EXPECT_EQ(logLines(status->text()).size(), 1);
    EXPECT_TRUE(m_prompt.Calls.isEmpty());

    // One checked: that one, in each selected image that carries it, and the prompt says so.
    check(w.get(), {QStringLiteral("see")});
    m_prompt.Answers = {QStringLiteral("sea")};
    w->actEditKeyword->trigger();
    ASSERT_EQ(m_prompt.Calls.size(), 1);
    EXPECT_EQ(m_prompt.Calls[0].Value, QStringLiteral("see"));
    // The count in the prompt is the number of selected images (3), not the number that carry the
    // keyword.
    EXPECT_EQ(m_prompt.Calls[0].Prompt, QStringLiteral("Proofread and correct the keyword\nIt changes in each of the 3 "
                                                       "selected images that carries it."));
    // The tool puts the new keyword where the old one stood.
    EXPECT_EQ(iptcKeywords(made.paths[0]), words("sea,sky"));
    // "SEE" in the second image matches "see" ignoring case and is replaced where it stood, after
    // "sky".
    EXPECT_EQ(iptcKeywords(made.paths[1]), words("sky,sea"));
    EXPECT_EQ(xmpSubjects(made.paths[0]), words("sky"));
    // The third image carries no "see", so its bytes stay the same, and the summary counts 2 of
    // the 3 files written.
    EXPECT_EQ(testfiles::readAll(made.paths[2]), untouched);
    EXPECT_EQ(linkedKeywords(made.records[1]->MD5), words("sea,sky"));
    EXPECT_EQ(keywordItems(w.get()), words("sea,sky"));
    EXPECT_EQ(logLines(QStringLiteral("files written")).last(), QStringLiteral("2 of 3 files written"));

    // A blank correction removes nothing.
    w->clbKeywords->item(1)->setSelected(true);
    m_prompt.Answers = {QStringLiteral("  ")};
    const QByteArray before = testfiles::readAll(made.paths[0]);
    w->actEditKeyword->trigger();
    EXPECT_EQ(status->text(), QStringLiteral("Edit Keyword: a keyword cannot be empty; check it and use Delete "
                                             "Keywords to remove it"));
    EXPECT_EQ(testfiles::readAll(made.paths[0]), before);

    // Away from the Metadata page there is no keyword to take.
    w->pcRight->setCurrentWidget(w->tsInfo);
    // The prompt count stays at 2, showing that no prompt was raised while away from the Metadata
    // page.
    w->actEditKeyword->trigger();
    EXPECT_EQ(status->text(), QStringLiteral("Edit Keyword: show the Metadata page and select the keyword to edit"));
    EXPECT_EQ(m_prompt.Calls.size(), 2);
}

TEST_F(KeywordCommandsTest, AFileTheToolRefusesIsLoggedAndLeftOutOfTheCatalogueAndTheAddGoesOn) {
    auto w = metadataWindow();
    const QString good = image(QStringLiteral("good.jpg")), later = image(QStringLiteral("later.jpg"));
    const QString bad = photo(QStringLiteral("bad.jpg"));
    // Overwriting the photo with plain text gives the metadata tool a file it cannot write.
    testfiles::writeAll(bad, "just text\n");
    TRecords records{record(good), record(bad), record(later)};
    QList<quint64> keys;
    for (const auto &r : records)
        keys << add(w.get(), r);
    click(w->Easy, keys[0]);
    // The broken file sits in the middle of the selected range, so a later file tests that the add
    // continues after a failure.
    click(w->Easy, keys[2], Qt::ShiftModifier);
    w->edtKeywords->setText(QStringLiteral("sea"));
    QTest::mouseClick(w->sbAdd, Qt::LeftButton);

    const QStringList errors = logLines(QStringLiteral("The metadata tool could not write"));
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].contains(bad));
    // The error shown in the status bar is the same text as the logged line.
    EXPECT_EQ(w->StatusPanels[3]->text(), errors[0]);
    EXPECT_EQ(logLines(QStringLiteral("files written")),
              QStringList{QStringLiteral("2 of 3 files written, 1 not written")});
    // No log line contains "; sender: ", so the refusal is reported only in the form checked
    // above.
    EXPECT_TRUE(logLines(QStringLiteral("; sender: ")).isEmpty());
    // The unwritten file gets no catalogue keywords, while the files on either side of it do.
    EXPECT_TRUE(linkedKeywords(records[1]->MD5).isEmpty());
    EXPECT_EQ(iptcKeywords(good), words("sea"));
    EXPECT_EQ(iptcKeywords(later), words("sea"));
    EXPECT_EQ(linkedKeywords(records[2]->MD5), words("sea"));
    EXPECT_TRUE(w->edtKeywords->text().isEmpty());
    // Once the add has finished, the status panel is no longer visible.
    EXPECT_FALSE(w->pnlStatus->isVisible());
}

TEST_F(KeywordCommandsTest, RemovingOneKeywordWithTheBuiltInWriter) {
    AlternativeMeta = true;
    const QString path = image(QStringLiteral("r.jpg"), keywordArgs(QStringLiteral("sky,sea,sun"), QStringLiteral("sky,sea,sun")));
    // Without a window, the built-in writer removes "Sea" from IPTC by matching it against "sea"
    // ignoring case. The XMP side keeps all three keywords.
    TfrmMain::RemoveKeywordFromFile(path, QStringLiteral("Sea"));
    EXPECT_EQ(iptcKeywords(path), words("sky,sun"));
    EXPECT_EQ(xmpSubjects(path), words("sky,sea,sun"));

    // This image has an IPTC keyword but no XMP subjects, so removing its only keyword leaves an
    // IPTC block with no keyword left in it.
    const QString only = image(QStringLiteral("only.jpg"), keywordArgs(QStringLiteral("sky"), QString()));
    TfrmMain::RemoveKeywordFromFile(only, QStringLiteral("SKY"));
    TimgData reader(255);
    reader.ReadMetadata(only);
    // The IPTC block must survive, and none of its datasets may be record 2, dataset 25, the IPTC
    // keyword dataset.
    ASSERT_TRUE(reader.IptcPresent());
    reader.Iptc()->ParseSegment();
    for (const TIPTCDataset &d : reader.Iptc()->Datasets())
        EXPECT_FALSE(d.Record == 2 && d.Dataset == 25);

    // Through the tool, both halves.
    AlternativeMeta = false;
    // The tool path removes the keyword from both IPTC and XMP.
    TfrmMain::RemoveKeywordFromFile(path, QStringLiteral("sun"));
    EXPECT_EQ(iptcKeywords(path), words("sky"));
    EXPECT_EQ(xmpSubjects(path), words("sky,sea"));
}

TEST_F(KeywordCommandsTest, MovedKeywordsTravelWithTheirMarksAndSaveWritesTheOrder) {
    auto w = metadataWindow();
    const TImages made = images(w.get(), {QStringLiteral("a,b,c,d")}, QStringLiteral("a,b,c,d"), 1);
    check(w.get(), {QStringLiteral("b"), QStringLiteral("c")});
    // The checked pair b,c moves together above a, and the check marks move with their keywords.
    w->actMoveUp->trigger();
    EXPECT_EQ(keywordItems(w.get()), words("b,c,a,d"));
    EXPECT_EQ(checkMarks(w.get()), QStringLiteral("xx--"));
    // Panel3 appears after a move and is hidden again by Save below, which is when the new order
    // reaches the file.
    EXPECT_TRUE(w->Panel3->isVisible());
    w->actMoveDown->trigger();
    // Each Move down shifts the checked block one place, so two steps take b,c from the top to the
    // end.
    w->actMoveDown->trigger();
    EXPECT_EQ(keywordItems(w.get()), words("a,d,b,c"));
    EXPECT_EQ(checkMarks(w.get()), QStringLiteral("--xx"));
    QTest::mouseClick(w->btnSave, Qt::LeftButton);
    EXPECT_FALSE(w->Panel3->isVisible());
    EXPECT_EQ(iptcKeywords(made.paths[0]), words("a,d,b,c"));
    EXPECT_EQ(xmpSubjects(made.paths[0]), words("a,d,b,c"));
}

TEST_F(KeywordCommandsTest, SortWritesEachImageSortedAndTheListStaysSorted) {
    auto w = metadataWindow();
    const TImages made = images(w.get(), {QStringLiteral("b,A,c"), QStringLiteral("z,y")}, QStringLiteral("b,A,c"), 2);
    w->actSort->trigger();
    // The sort ignores case: "A" comes before "b".
    EXPECT_EQ(iptcKeywords(made.paths[0]), words("A,b,c"));
    EXPECT_EQ(xmpSubjects(made.paths[0]), words("A,b,c"));
    // Every keyword either block carries, sorted into both (this file's XMP held A, b, c).
    EXPECT_EQ(iptcKeywords(made.paths[1]), words("A,b,c,y,z"));
    EXPECT_EQ(xmpSubjects(made.paths[1]), words("A,b,c,y,z"));
    // The list shows the first selected image's keywords, already sorted.
    EXPECT_EQ(keywordItems(w.get()), words("A,b,c"));

    // Later fillings come sorted, and Move up still moves.
    const TImages later = images(w.get(), {QStringLiteral("q,p")}, QString(), 1);
    // Keywords of images added after the sort appear sorted as well (q,p shows as p,q).
    EXPECT_EQ(keywordItems(w.get()), words("p,q"));
    check(w.get(), {QStringLiteral("q")});
    // Moving keywords still works while sorting is on, and it overrides the sorted order.
    w->actMoveUp->trigger();
    EXPECT_EQ(keywordItems(w.get()), words("q,p"));

    // A TIFF in the selection, with keywords in both blocks: the metadata tool sorts them, and
    // the picture stays as it was.
    const QString tiff = testfiles::makeTiff(photo(QStringLiteral("t.tif")));
    testfiles::exiftool({QStringLiteral("-overwrite_original"), QStringLiteral("-q"), QStringLiteral("-sep"),
                         QStringLiteral(","), QStringLiteral("-XMP:Subject=b,a"), QStringLiteral("-IPTC:Keywords=c"), tiff});
    const quint64 tiffKey = add(w.get(), record(tiff, false));
    click(w->Easy, tiffKey);
    // The log is cleared so that only this sort's summary line is counted.
    m_log.Lines.clear();
    w->edtKeywords->setText(QString());
    w->actSort->trigger();
    // The TIFF is the only selected image, so the summary counts one file. Its IPTC c and XMP b,a
    // merge into a,b,c in both blocks.
    EXPECT_EQ(logLines(QStringLiteral("files written")), QStringList{QStringLiteral("1 of 1 files written")});
    EXPECT_EQ(iptcKeywords(tiff), words("a,b,c"));
    EXPECT_EQ(xmpSubjects(tiff), words("a,b,c"));
    EXPECT_FALSE(w->pnlStatus->isVisible());
    Q_UNUSED(later);
}

TEST_F(KeywordCommandsTest, ClipboardMarksAndSpellCheck) {
    auto w = metadataWindow();
    images(w.get(), {QStringLiteral("a,b,c")}, QString(), 1);
    check(w.get(), {QStringLiteral("a"), QStringLiteral("c")});
    // The checked keywords are copied, joined by a comma and a space.
    w->actCopyKeywords->trigger();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("a, c"));
    w->actPasteKeywords->trigger();
    EXPECT_EQ(w->edtKeywords->text(), QStringLiteral("a, c"));
    // Inverting the marks on a,c leaves only b checked.
    w->actInvertSelection->trigger();
    EXPECT_EQ(checkMarks(w.get()), QStringLiteral("-x-"));
    w->actSelectAll->trigger();
    EXPECT_EQ(checkMarks(w.get()), QStringLiteral("xxx"));
    w->actDeselectAll->trigger();
    EXPECT_EQ(checkMarks(w.get()), QStringLiteral("---"));

    // The list is replaced with two entries that differ only in case, plus one non-ASCII entry.
    w->ShowKeywordList({QStringLiteral("Sky"), QStringLiteral("sky"), QStringLiteral("Łódź")});
    // No word list: the marks stay.
    w->clbKeywords->item(1)->setCheckState(Qt::Checked);
    // With no word list on disk, the check leaves the existing marks as they are.
    w->actCheckKeywords->trigger();
    EXPECT_EQ(checkMarks(w.get()), QStringLiteral("-x-"));
    // A list in UTF-8 with CR LF line ends.
    QDir().mkpath(m_dir.file(QStringLiteral("dict")));
    // The list is written under m_dir, where the check command looks for it. The byte string is
    // stored exactly as written.
    testfiles::writeAll(m_dir.file(QStringLiteral("dict/en_US.dict")), "sea\r\nsky\r\n\xC5\x81\xC3\xB3\x64\xC5\xBA\r\n");
    w->actCheckKeywords->trigger();
    // The check replaces the earlier mark on item 1. Afterwards only "Sky", the one entry not
    // spelled exactly as in the list, is marked.
    EXPECT_EQ(checkMarks(w.get()), QStringLiteral("x--"));
}

} // namespace
