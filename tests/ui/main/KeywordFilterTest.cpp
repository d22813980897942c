// The keyword filter page on the real window: the list of catalogue keywords, the filter's
// listings on the Images and Browser pages, the keyword selector writing into the selected
// images' files (read back with exiftool), the mode buttons, the session combo, and marks that
// code sets, which must never act as clicks.
#include "MetadataFixture.h"

#include "MainSessionTargets.h"

#include <QComboBox>
#include <QFile>
#include <QListView>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionViewItem>
#include <QTimer>
#include <QTreeWidget>

namespace {

// Fixture for the keyword filter page tests: it catalogues images with linked keywords, opens the
// main window on that page, and gives probes for the filter's marks, the files' bytes, the
// catalogue rows and the count of logged filter clicks.
class KeywordFilterTest : public MetadataFixture {
  protected:
    // An image file's path paired with the catalogue data that record() returned for it; tests
    // pass the data to add() and read its MD5.
    struct TImage {
        QString path;
        std::shared_ptr<TImageData> data;
    };
    // A JPEG whose IPTC keywords and XMP subjects are the list, catalogued with them linked.
    TImage catalogued(const QString &name, const QString &keywords) {
        TImage made;
        made.path = image(name, keywordArgs(keywords, keywords));
        made.data = record(made.path);
        // The list is split on commas for the link rows, so a keyword passed here cannot hold a
        // comma itself; "sea,sky" links the two keywords sea and sky to the file's MD5.
        StockDBPro->AddImageKeywords(made.data->MD5, keywords.split(QLatin1Char(',')));
        return made;
    }
    // Images A (sea, sky), B (sea) and C (sky).
    void threeImages() {
        // The three images cover each case of two keywords: A carries both, B only sea and C only
        // sky, so checking sea lists A and B, and checking sea and sky lists A alone.
        m_a = catalogued(QStringLiteral("A.jpg"), QStringLiteral("sea,sky"));
        m_b = catalogued(QStringLiteral("B.jpg"), QStringLiteral("sea"));
        m_c = catalogued(QStringLiteral("C.jpg"), QStringLiteral("sky"));
    }
    // The window with the keyword filter page in front, as the user opens it.
    std::unique_ptr<TfrmMain> filterWindow() {
        // The window must be active before the tests click its radio buttons and list entries with
        // QTest.
        auto w = openWindow();
        w->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(w.get()));
        // Bringing the keyword filter page to the front is what fills its list, as the first test
        // shows by switching away and back.
        w->pcLeft->setCurrentWidget(w->tsKeyFilter);
        return w;
    }

    // One character per entry in list order, x for checked and - for unchecked, so four entries
    // with the first and third checked read x-x-.
    static QString marks(TfrmMain *w) { return checkMarks(w->clbKeyFilter); }
    // A click on the button's round indicator.
    static void press(QRadioButton *button) {
        // The click goes to the centre of the indicator rect that the style reports, not the
        // widget's centre, so it lands on the round mark and not on empty space beside a short
        // label.
        QStyleOptionButton option;
        option.initFrom(button);
        const QRect indicator =
            button->style()->subElementRect(QStyle::SE_RadioButtonIndicator, &option, button);
        QTest::mouseClick(button, Qt::LeftButton, {}, indicator.center());
    }
    // Both mode helpers switch with a real mouse click, as a user would: in selector mode a toggle
    // writes into the selected files, and in filter mode it lists images.
    static void selectorMode(TfrmMain *w) { press(w->rbKeyworder); }
    static void filterMode(TfrmMain *w) { press(w->rbFilter); }
    // Every file's bytes, to show that nothing was written.
    QList<QByteArray> contents(const QStringList &paths) const {
        // Compared whole before and after a step: equal lists mean that no file's bytes changed.
        QList<QByteArray> all;
        for (const QString &p : paths)
            all << testfiles::readAll(p);
        return all;
    }
    QStringList paths() const { return {m_a.path, m_b.path, m_c.path}; }
    QString linkRows() const {
        // One string of MD5:KEYWORD_ID pairs joined by spaces; the subquery orders the rows before
        // group_concat joins them, and an empty table gives a null value that toString turns into
        // an empty string.
        return m_cat
            .scalar(QStringLiteral("select group_concat(MD5 || ':' || KEYWORD_ID, ' ') from "
                                   "(select * from IMAGE_KEYWORD order by MD5, KEYWORD_ID)"))
            .toString();
    }
    QString imageRows() const {
        // The same form for the IMAGES table: MD5:FullName pairs in file name order.
        return m_cat
            .scalar(QStringLiteral("select group_concat(MD5 || ':' || FullName, ' ') from "
                                   "(select * from IMAGES order by FullName)"))
            .toString();
    }
    // Counts the log lines the window writes for a user's toggle of a filter entry; marks that
    // code sets must leave this count unchanged.
    int clicks() const { return int(logLines(QStringLiteral("Click keyword filter")).size()); }

    // Set by threeImages(); a test that makes its own images leaves them empty.
    TImage m_a, m_b, m_c;
};

TEST_F(KeywordFilterTest, TheListHoldsTheCatalogueKeywordsUncheckedAndActivatingAgainClearsTheMarks) {
    threeImages();
    // B gains Beach and ocean, so the catalogue holds four keywords: these two, sea and sky.
    StockDBPro->AddImageKeywords(m_b.data->MD5, {QStringLiteral("Beach"), QStringLiteral("ocean")});
    auto w = filterWindow();
    TStrArray all;
    StockDBPro->GetAllKeywords(all);
    ASSERT_EQ(all.size(), 4);
    EXPECT_EQ(itemTexts(w->clbKeyFilter), all);
    EXPECT_EQ(marks(w.get()), QStringLiteral("----"));
    for (int i = 0; i < w->clbKeyFilter->count(); ++i)
        EXPECT_TRUE(w->clbKeyFilter->item(i)->flags() & Qt::ItemIsUserCheckable);

    toggleFilter(w.get(), QStringLiteral("sea"));
    toggleFilter(w.get(), QStringLiteral("Beach"));
    EXPECT_EQ(marks(w.get()), QStringLiteral("x-x-"));
    // cloud is linked after the list was filled, so it can appear only if leaving and re-entering
    // the page fills the list again; the refill shows five entries, all unchecked, although sea
    // and Beach were checked before.
    StockDBPro->AddImageKeywords(m_c.data->MD5, {QStringLiteral("cloud")});
    w->pcLeft->setCurrentWidget(w->tsSessions);
    w->pcLeft->setCurrentWidget(w->tsKeyFilter);
    StockDBPro->GetAllKeywords(all);
    EXPECT_EQ(itemTexts(w->clbKeyFilter), all);
    EXPECT_EQ(marks(w.get()), QStringLiteral("-----"));
    // Filling is no click.
    EXPECT_EQ(clicks(), 2);
}

TEST_F(KeywordFilterTest, TheFilterListsTheImagesThatCarryEveryCheckedKeyword) {
    threeImages();
    auto w = filterWindow();
    const QList<QByteArray> before = contents(paths());
    const QStringList none;
    // Each step toggles one entry and names the files the Images page lists afterwards: an image
    // is listed only when it carries every checked keyword, and with nothing checked the list is
    // empty.
    const struct {
        const char *keyword;
        QStringList shown;
    } steps[] = {
        {"sea", {QStringLiteral("A.jpg"), QStringLiteral("B.jpg")}},
        {"sky", {QStringLiteral("A.jpg")}},
        {"sea", {QStringLiteral("A.jpg"), QStringLiteral("C.jpg")}}, // unchecked
        {"sky", none},                                               // the last unchecked
    };
    for (const auto &step : steps) {
        toggleFilter(w.get(), QString::fromLatin1(step.keyword));
        EXPECT_EQ(listed(w->EasyModel), step.shown) << step.keyword << " -> " << marks(w.get()).toStdString();
    }
    // Four toggles make four clicks, and in filter mode no file is written.
    EXPECT_EQ(clicks(), 4);
    EXPECT_EQ(contents(paths()), before);

    // A keyword the catalogue lost after the list was filled picks no image, alone or with others.
    toggleFilter(w.get(), QStringLiteral("sky"));
    EXPECT_EQ(listed(w->EasyModel), (QStringList{QStringLiteral("A.jpg"), QStringLiteral("C.jpg")}));
    // sea leaves the catalogue while its entry stays in the list; checking it with sky lists
    // nothing although A carries both, and unchecking sky, which leaves sea checked alone, still
    // lists nothing.
    m_cat.exec(QStringLiteral("delete from KEYWORDS where KEYWORD = 'sea'"));
    toggleFilter(w.get(), QStringLiteral("sea"));
    EXPECT_EQ(listed(w->EasyModel), none);
    toggleFilter(w.get(), QStringLiteral("sky"));
    EXPECT_EQ(listed(w->EasyModel), none);
}

TEST_F(KeywordFilterTest, TheFilterListsIntoTheImagesPageFromTheGuideAndIntoTheFilmStripOnTheBrowser) {
    threeImages();
    auto w = filterWindow();
    // From the Guide page, listing switches pc to the Images page.
    w->pc->setCurrentWidget(w->tsGuide);
    toggleFilter(w.get(), QStringLiteral("sky"));
    EXPECT_EQ(w->pc->currentWidget(), w->tsFiles);
    EXPECT_EQ(listed(w->EasyModel), (QStringList{QStringLiteral("A.jpg"), QStringLiteral("C.jpg")}));

    // On the Browser page the listing goes into the film strip model and the page stays; Easy
    // keeps A and C from the step before, and sea with sky lists only A in the strip.
    w->pc->setCurrentWidget(w->tsBrowser);
    toggleFilter(w.get(), QStringLiteral("sea"));
    EXPECT_EQ(w->pc->currentWidget(), w->tsBrowser);
    EXPECT_EQ(listed(w->EasyPreviewModel), QStringList{QStringLiteral("A.jpg")});
    EXPECT_EQ(listed(w->EasyModel), (QStringList{QStringLiteral("A.jpg"), QStringLiteral("C.jpg")}));
}

TEST_F(KeywordFilterTest, TheModeButtonsClearTheMarksOrFillTheSessionsWithoutListing) {
    threeImages();
    // Older is backdated so that Newer sorts before it in the combo; Newer is made after the
    // window opened, so selector mode must fill the combo again for it to show.
    const int older = m_cat.stockDB().NewSession(QStringLiteral("Older"));
    m_cat.exec(QStringLiteral("update SESSIONS set CREATION_DATE = '2020-01-01 10:00:00.000' where id = ?"),
               {older});
    auto w = filterWindow();
    // A session made after the window filled its lists.
    const int newer = m_cat.stockDB().NewSession(QStringLiteral("Newer"));
    toggleFilter(w.get(), QStringLiteral("sea"));
    const QStringList shown{QStringLiteral("A.jpg"), QStringLiteral("B.jpg")};
    ASSERT_EQ(listed(w->EasyModel), shown);
    const QList<QByteArray> before = contents(paths());

    // Selector mode keeps the listing and the checked sea entry, enables the session combo and
    // puts Newer first, then Older.
    selectorMode(w.get());
    ASSERT_TRUE(w->rbKeyworder->isChecked());
    EXPECT_TRUE(w->cbSessions->isEnabled());
    ASSERT_EQ(w->cbSessions->count(), 2);
    EXPECT_EQ(w->cbSessions->itemData(0).value<CSession>().id, newer);
    EXPECT_EQ(w->cbSessions->itemData(1).value<CSession>().id, older);
    EXPECT_EQ(listed(w->EasyModel), shown);
    EXPECT_EQ(marks(w.get()), QStringLiteral("x-"));

    // Back in filter mode the combo is disabled and the marks are cleared, yet A and B stay
    // listed; the only click counted is the toggle of sea.
    filterMode(w.get());
    ASSERT_TRUE(w->rbFilter->isChecked());
    EXPECT_FALSE(w->cbSessions->isEnabled());
    EXPECT_EQ(marks(w.get()), QStringLiteral("--"));
    EXPECT_EQ(listed(w->EasyModel), shown);
    EXPECT_EQ(contents(paths()), before);
    EXPECT_EQ(clicks(), 1);
}

TEST_F(KeywordFilterTest, TheSelectorWritesTheKeywordIntoTheSelectedFilesAndOutAgain) {
    // The same writes run once through exiftool and once through the built-in writer that
    // AlternativeMeta selects.
    for (const bool alternative : {false, true}) {
        SCOPED_TRACE(alternative ? "built-in writer" : "metadata tool");
        const QString tag = alternative ? QStringLiteral("alt") : QStringLiteral("tool");
        // Each round has its own file name prefix, so the two rounds' files never share a name;
        // the fourth file stays unselected.
        TImage made[] = {catalogued(tag + QStringLiteral("1.jpg"), QStringLiteral("sea")),
                         catalogued(tag + QStringLiteral("2.jpg"), QStringLiteral("sea,sun")),
                         catalogued(tag + QStringLiteral("3.jpg"), QStringLiteral("sky,sea")),
                         catalogued(tag + QStringLiteral("4.jpg"), QStringLiteral("sea"))};
        auto w = filterWindow();
        AlternativeMeta = alternative; // after the window read its options
        selectorMode(w.get());
        QList<quint64> keys;
        for (const TImage &m : made)
            keys << add(w.get(), m.data);
        // Clicking the third image and shift-clicking the first selects the first three and leaves
        // the fourth out.
        click(w->Easy, keys[2]);
        click(w->Easy, keys[0], Qt::ShiftModifier);
        const QString untouchedMd5 = made[3].data->MD5;
        const QByteArray untouched = testfiles::readAll(made[3].path);
        QList<QStringList> subjectsBefore;
        for (const TImage &m : made)
            subjectsBefore << xmpSubjects(m.path);

        // The marks show the current image's keywords: sky is unchecked.
        ASSERT_EQ(filterEntry(w.get(), QStringLiteral("sky"))->checkState(), Qt::Unchecked);
        // Checking sky appends it to each selected file that lacks it and leaves sky,sea as it
        // was, so no keyword is doubled; unchecking drops sky wherever it stands, also first place
        // in the third file.
        const QStringList added[] = {{QStringLiteral("sea"), QStringLiteral("sky")},
                                     {QStringLiteral("sea"), QStringLiteral("sun"), QStringLiteral("sky")},
                                     {QStringLiteral("sky"), QStringLiteral("sea")}};
        const QStringList removed[] = {
            {QStringLiteral("sea")}, {QStringLiteral("sea"), QStringLiteral("sun")}, {QStringLiteral("sea")}};
        // While the files are written, the page's controls take no clicks.
        QList<bool> enabledWhileWriting;
        // The timer fires on the first pass of the event loop, which the test expects to come
        // while the first write runs; it fires only once, so the second toggle checks the same
        // four values.
        QTimer::singleShot(0, w.get(), [&] {
            for (QWidget *control :
                 {static_cast<QWidget *>(w->clbKeyFilter), static_cast<QWidget *>(w->rbFilter),
                  static_cast<QWidget *>(w->rbKeyworder), static_cast<QWidget *>(w->cbSessions)})
                enabledWhileWriting << control->isEnabled();
        });
        // The first toggle of sky checks it and writes it; the second unchecks it and removes it.
        for (const auto *expected : {added, removed}) {
            toggleFilter(w.get(), QStringLiteral("sky"));
            EXPECT_EQ(enabledWhileWriting, (QList<bool>{false, false, false, false}));
            for (int i = 0; i < 3; ++i) {
                EXPECT_EQ(iptcKeywords(made[i].path), expected[i]) << i;
                // The built-in writer leaves the XMP packet as it was.
                EXPECT_EQ(xmpSubjects(made[i].path), alternative ? subjectsBefore[i] : expected[i]) << i;
            }
            EXPECT_EQ(testfiles::readAll(made[3].path), untouched);
        }
        // Each written file's record follows it, with the keywords it carries; the other stays.
        for (int i = 0; i < 3; ++i) {
            // After writing, the file's digest must be the one that both the catalogue row for its
            // path and the shared data carry, and its links must match the keywords the file now
            // holds, sorted with case ignored.
            const QString md5 = FileMD5(made[i].path);
            EXPECT_EQ(m_cat.scalar(QStringLiteral("select MD5 from IMAGES where FullName = ?"), {made[i].path}).toString(), md5);
            EXPECT_EQ(made[i].data->MD5, md5);
            QStringList carried = GetCarriedKeywords(made[i].path);
            carried.sort(Qt::CaseInsensitive);
            EXPECT_EQ(linkedKeywords(md5), carried) << i;
        }
        // The unselected fourth file keeps its first digest in the catalogue.
        EXPECT_EQ(m_cat.scalar(QStringLiteral("select MD5 from IMAGES where FullName = ?"), {made[3].path}).toString(),
                  untouchedMd5);
        // After writing, the status panel is hidden and the page's controls take clicks again;
        // only the two toggles count as clicks.
        EXPECT_FALSE(w->pnlStatus->isVisible());
        EXPECT_EQ(clicks(), 2);
        EXPECT_TRUE(w->clbKeyFilter->isEnabled() && w->rbFilter->isEnabled() && w->cbSessions->isEnabled());
        // The window is closed and the log emptied before the next round, so that round's click
        // count starts from zero.
        w.reset();
        m_log.Lines.clear();
    }
}

TEST_F(KeywordFilterTest, WithNothingSelectedTheSelectorWritesNothingAndOnTheBrowserItWritesItsSelection) {
    threeImages();
    auto w = filterWindow();
    selectorMode(w.get());
    const quint64 a = add(w.get(), m_a.data);
    add(w.get(), m_b.data);
    // A and B are in Easy but neither is selected, so neither toggle below writes any file,
    // although both count as clicks.
    const QList<QByteArray> before = contents(paths());
    toggleFilter(w.get(), QStringLiteral("sky"));
    toggleFilter(w.get(), QStringLiteral("sea"));
    EXPECT_EQ(contents(paths()), before);
    EXPECT_EQ(clicks(), 2);

    // A selection in Easy does not count on the Browser page, and the film strip's does.
    click(w->Easy, a);
    w->pc->setCurrentWidget(w->tsBrowser);
    // C is put into the film strip directly through its model.
    TViewItem item;
    item.Captions = {m_c.data->FileName};
    item.Data = m_c.data;
    const quint64 c = w->EasyPreviewModel->AppendItem(-1, item);
    const QList<QByteArray> still = contents(paths());
    // Clicking A set the marks to A's keywords, so sea is checked; unchecking it while only Easy
    // has a selection writes nothing on the Browser page.
    ASSERT_EQ(filterEntry(w.get(), QStringLiteral("sea"))->checkState(), Qt::Checked);
    toggleFilter(w.get(), QStringLiteral("sea"));
    EXPECT_EQ(contents(paths()), still);

    // With Easy's selection cleared and C chosen in the strip, checking sea writes it after sky
    // into both of C's blocks, while A stays the same byte for byte.
    w->Easy->clearSelection();
    click(w->EasyPreview, c);
    ASSERT_EQ(w->GetSelectedData().size(), 1u);
    toggleFilter(w.get(), QStringLiteral("sea"));
    ASSERT_EQ(filterEntry(w.get(), QStringLiteral("sea"))->checkState(), Qt::Checked);
    EXPECT_EQ(iptcKeywords(m_c.path), (QStringList{QStringLiteral("sky"), QStringLiteral("sea")}));
    EXPECT_EQ(xmpSubjects(m_c.path), (QStringList{QStringLiteral("sky"), QStringLiteral("sea")}));
    EXPECT_EQ(testfiles::readAll(m_a.path), still[0]);
}

TEST_F(KeywordFilterTest, MarksThatCodeSetsWriteNoFileAndListNothing) {
    threeImages();
    auto w = filterWindow();
    selectorMode(w.get());
    const quint64 a = add(w.get(), m_a.data), c = add(w.get(), m_c.data);
    const QList<QByteArray> before = contents(paths());

    // The selection handler sets the marks to the shown image's keywords.
    click(w->Easy, a);
    // A carries sea and sky, so both entries are checked; C carries only sky, so the first entry,
    // sea, is unchecked.
    EXPECT_EQ(marks(w.get()), QStringLiteral("xx"));
    click(w->Easy, c);
    EXPECT_EQ(marks(w.get()), QStringLiteral("-x"));
    // Filling again and the filter button clear them.
    w->LoadKeywordFilter();
    click(w->Easy, a);
    EXPECT_EQ(marks(w.get()), QStringLiteral("xx"));
    filterMode(w.get());
    EXPECT_EQ(marks(w.get()), QStringLiteral("--"));
    // Taken after filter mode cleared the marks: it must still be the two images added, so no mark
    // that code set listed anything.
    const int listedOnImages = w->EasyModel->TotalItemCount();

    // The film strip's selection sets them as well.
    selectorMode(w.get());
    w->pc->setCurrentWidget(w->tsBrowser);
    // A and C are put into the strip directly, each with its file name as caption.
    quint64 strip[2];
    for (int i = 0; i < 2; ++i) {
        TViewItem item;
        item.Captions = {(i ? m_c : m_a).data->FileName};
        item.Data = (i ? m_c : m_a).data;
        strip[i] = w->EasyPreviewModel->AppendItem(-1, item);
    }
    click(w->EasyPreview, strip[0]);
    EXPECT_EQ(marks(w.get()), QStringLiteral("xx"));
    click(w->EasyPreview, strip[1]);
    EXPECT_EQ(marks(w.get()), QStringLiteral("-x"));

    // None of the marks set by a selection wrote a file or counted as a click.
    EXPECT_EQ(contents(paths()), before);
    EXPECT_EQ(clicks(), 0);
    EXPECT_EQ(listedOnImages, 2);
}

TEST_F(KeywordFilterTest, ChoosingASessionListsItOnTheImagesPageAndKeepsTheSessionListsSelection) {
    threeImages();
    // First is backdated, so in the combo, newest first, it is the second entry; A belongs to
    // First, and B and C to Second.
    const int first = m_cat.stockDB().NewSession(QStringLiteral("First"));
    m_cat.exec(QStringLiteral("update SESSIONS set CREATION_DATE = '2020-01-01 10:00:00.000' where id = ?"),
               {first});
    const int second = m_cat.stockDB().NewSession(QStringLiteral("Second"));
    for (const auto &[session, image] :
         {std::pair{first, &m_a}, std::pair{second, &m_b}, std::pair{second, &m_c}})
        m_cat.exec(QStringLiteral("insert into IMAGE_SESSION (MD5, session_id) values (?, ?)"),
                   {image->data->MD5, session});
    auto w = openWindow();
    w->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w.get()));
    // The user picks the first session in the session list, which lists it.
    for (int i = 0; i < w->lvSessions->topLevelItemCount(); ++i) {
        TSession s;
        if (TSessionListWidget::SessionOf(w->lvSessions->topLevelItem(i), s) && s.id == first)
            w->lvSessions->setCurrentItem(w->lvSessions->topLevelItem(i));
    }
    ASSERT_EQ(listed(w->EasyModel), QStringList{QStringLiteral("A.jpg")});
    // Kept to show later that choosing from the combo leaves the session list's selection alone.
    QTreeWidgetItem *chosen = w->lvSessions->currentItem();

    w->pcLeft->setCurrentWidget(w->tsKeyFilter);
    selectorMode(w.get());
    EXPECT_EQ(w->EasyModel->TotalItemCount(), 0);
    // Starting from the Guide page shows that choosing a session switches pc to the Images page.
    w->pc->setCurrentWidget(w->tsGuide);
    // "First" is the older, second in the combo: one step down chooses it; then back up.
    w->cbSessions->setFocus();
    // The arrow keys change the combo's current entry, which chooses a session as a user would.
    QTest::keyClick(w->cbSessions, Qt::Key_Down);
    EXPECT_EQ(w->pc->currentWidget(), w->tsFiles);
    EXPECT_EQ(listed(w->EasyModel), QStringList{QStringLiteral("A.jpg")});
    QTest::keyClick(w->cbSessions, Qt::Key_Up);
    EXPECT_EQ(listed(w->EasyModel), (QStringList{QStringLiteral("B.jpg"), QStringLiteral("C.jpg")}));
    // Choosing from the combo clears the remembered last item and leaves the session list's
    // selection on First.
    EXPECT_FALSE(w->LastSelectedItem.isValid());
    ASSERT_EQ(w->lvSessions->selectedItems().size(), 1);
    EXPECT_EQ(w->lvSessions->selectedItems().first(), chosen);

    // Refilling the combo lists nothing.
    w->EasyModel->Clear();
    selectorMode(w.get());
    EXPECT_EQ(w->EasyModel->TotalItemCount(), 0);
}

TEST_F(KeywordFilterTest, TheSelectorWithoutTheToolLogsOneLineAndLeavesTheWindowFree) {
    threeImages();
    auto w = filterWindow();
    selectorMode(w.get());
    const quint64 a = add(w.get(), m_a.data);
    add(w.get(), m_b.data);
    click(w->Easy, a);
    // Ctrl-clicking C adds it to A, so A and C are selected and B is not.
    click(w->Easy, add(w.get(), m_c.data), Qt::ControlModifier);
    ASSERT_EQ(w->GetSelectedData().size(), 2u);
    const QList<QByteArray> before = contents(paths());
    // With the tool file removed, no write through exiftool can start.
    ASSERT_TRUE(QFile::remove(m_dir.file(QStringLiteral("tools/exiftool"))));

    // Nothing was written: the mark goes back at once.
    toggleFilter(w.get(), QStringLiteral("sea"), true);
    EXPECT_EQ(filterEntry(w.get(), QStringLiteral("sea"))->checkState(), Qt::Unchecked);
    // The error names the full tool path; it is logged once and shown in the fourth status panel,
    // while the progress panel stays hidden, no command is left running and the list still takes
    // clicks.
    const QString missing = QStringLiteral("exiftool was not found at ") + m_dir.file(QStringLiteral("tools/exiftool"));
    const QStringList errors = logLines(missing);
    ASSERT_EQ(errors.size(), 1);
    EXPECT_EQ(w->StatusPanels[3]->text(), missing);
    EXPECT_FALSE(w->pnlStatus->isVisible());
    EXPECT_FALSE(IsCommandRunning());
    EXPECT_TRUE(w->clbKeyFilter->isEnabled());
    EXPECT_EQ(contents(paths()), before);

    // The next command runs.
    filterMode(w.get());
    EXPECT_EQ(marks(w.get()), QStringLiteral("--"));
}

} // namespace
