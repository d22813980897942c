// Agencies and image states in the main window: the agency grid with its drop-downs and comment
// cells, the agency list and its listing, the agency commands and the direct upload.
#include "FakeInputQuery.h"
#include "MainWindowFixture.h"
#include "uImageView.h"
#include "uStateManagement.h"
#include "uStockList.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTreeWidget>

namespace {

// The fixture builds agencies, photos and Easy items straight in the catalogue and the model, then
// reads IMAGE_STOCK back with SQL, so each test checks what the window wrote rather than what it
// shows.
class MainAgenciesTest : public MainWindowFixture {
protected:
    void SetUp() override {
        MainWindowFixture::SetUp();
        writeIni("[MainWindow]\nState=1\n"); // not a first run: the Images page shows
    }
    // The returned identifier is the agency's STOCK_ID. Agencies are made enabled so they get a
    // grid row, a drop-down, a direct-upload entry and an Easy column.
    int addAgency(const QString &name, const QString &url = QString()) {
        TStock stock;
        stock.STOCKNAME = name;
        stock.ENABLED = true;
        stock.URL = url;
        return m_cat.stockDB().AddStockBasic(stock);
    }
    // A JPEG below "photos", registered in the catalogue when asked.
    QString photo(const QString &name, bool catalogued) {
        // The photo lands in a subfolder, so the folder is made first.
        QDir().mkpath(m_dir.file(QStringLiteral("photos")));
        // The hue comes from the name's hash, from 0 to 359, so photos of different names usually
        // differ in content and therefore in MD5.
        const QString path = testfiles::makeJpeg(m_dir.file(QStringLiteral("photos/") + name), 40, 30,
                                                 QColor::fromHsv(int(qHash(name) % 360), 200, 200));
        // Only catalogued photos get an IMAGES record. The others are the files the tests expect
        // the window to register itself.
        if (catalogued)
            m_cat.stockDB().AddImage(path, FileMD5(path));
        return path;
    }
    // An item of Easy for the file, as a listing makes it (a folder listing leaves MD5 empty).
    quint64 addItem(TfrmMain &w, const QString &path, TStockStates states = {}) {
        TViewItem item;
        item.Captions = {QFileInfo(path).fileName()};
        item.Data = std::make_shared<TImageData>();
        item.Data->FileName = QFileInfo(path).fileName();
        item.Data->FullName = path;
        item.Data->FilePath = QFileInfo(path).path() + u'/';
        item.Data->FileSize = QFileInfo(path).size();
        // The MD5 is the one the catalogue knows for the path rather than a hash of the file, so
        // an uncatalogued file carries what a listing would give it.
        item.Data->MD5 = m_cat.stockDB().GetMD5ByPath(path);
        item.Data->StockStates = std::move(states);
        // dataOf and IndexOfKey look the item up by the returned key.
        return w.EasyModel->AppendItem(-1, item);
    }
    std::shared_ptr<TImageData> dataOf(TfrmMain &w, quint64 key) const {
        // Gives null when no item has the key.
        const TViewItem *item = w.EasyModel->ItemByKey(key);
        return item ? item->Data : nullptr;
    }
    // Builds one per-agency state in the form the items' StockStates hold.
    static TStockState stateAt(int stockId, int state, const QString &comment = QString()) {
        TStockState s;
        s.STOCK_ID = stockId;
        s.STATE_ID = state;
        s.UPLOAD_COMMENT = comment;
        return s;
    }
    // Finds the image by FullName and its agency record by MD5, so a copy registered under the
    // same MD5 reads the same state.
    int stateIn(const QString &path, int stockId) const {
        return m_cat.scalar(QStringLiteral("select STATE_ID from IMAGE_STOCK S join IMAGES I on I.MD5 = S.MD5"
                                           " where I.FullName = ? and S.STOCK_ID = ?"),
                            {path, stockId})
            .toInt();
    }
    QString commentIn(const QString &path, int stockId) const {
        return m_cat.scalar(QStringLiteral("select UPLOAD_COMMENT from IMAGE_STOCK S join IMAGES I on I.MD5 = S.MD5"
                                           " where I.FullName = ? and S.STOCK_ID = ?"),
                            {path, stockId})
            .toString();
    }
    // Everything the state and comment writes could change.
    QString catalogueStates() const {
        // A snapshot: the row count, then every row's MD5, agency, state and comment in
        // IMAGE_STOCK_ID order, then the image count. For example, one row with state 3 and
        // comment kept at agency 2, and three images, gives "1:<md5>2/3/kept3". Equal snapshots
        // mean no state, comment or image was written.
        return m_cat.scalar(QStringLiteral("select count(*) || ':' || group_concat(MD5 || STOCK_ID || '/' || STATE_ID || '/' ||"
                                           " coalesce(UPLOAD_COMMENT, ''), ';') from (select * from IMAGE_STOCK order by"
                                           " IMAGE_STOCK_ID)"))
                   .toString() +
               m_cat.scalar(QStringLiteral("select count(*) from IMAGES")).toString();
    }
    static QStringList column(const QTableWidget *grid, int c) {
        QStringList texts;
        for (int r = 0; r < grid->rowCount(); ++r)
            texts << (grid->item(r, c) ? grid->item(r, c)->text() : QStringLiteral("<none>"));
        return texts;
    }
    static void clickCell(QTableWidget *grid, int row, int c) {
        // Pending events are run first so the grid is laid out before the cell's rectangle is
        // read.
        QCoreApplication::processEvents();
        const QRect cell = grid->visualRect(grid->model()->index(row, c));
        // The rectangle is in viewport coordinates, so the click goes to the viewport at the
        // cell's centre.
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, cell.center());
    }
    // The comment editor of a row, opened as a double click opens it.
    static QLineEdit *openComment(TfrmMain &w, int row) {
        // Column 2 is the comment column. The current cell is set first so the edit belongs to
        // that row.
        w.StockGrid->setCurrentCell(row, 2);
        w.StockGrid->editItem(w.StockGrid->item(row, 2));
        // The first line edit under the grid is the open editor. The result is null if editing did
        // not start.
        return qobject_cast<QLineEdit *>(w.StockGrid->findChild<QLineEdit *>());
    }
    static void selectAgency(TfrmMain &w, int index) {
        QTreeWidgetItem *item = w.lvAgencies->topLevelItem(index);
        // Selection goes through a mouse click on the item's rectangle, as a user's would.
        QTest::mouseClick(w.lvAgencies->viewport(), Qt::LeftButton, {}, w.lvAgencies->visualItemRect(item).center());
    }
    static QList<int> comboTags(const TfrmMain &w) {
        QList<int> tags;
        // Each drop-down's Tag holds the STOCK_ID of the agency on its row, in row order.
        for (const QComboBox *c : w.StateCombos)
            tags << c->property("Tag").toInt();
        return tags;
    }
};

TEST_F(MainAgenciesTest, DropDownSetsTheStateOfEverySelectedImageAndRegistersAnUncataloguedOne) {
    addAgency(QStringLiteral("Alpha"));
    // Alpha is row 0 and Beta row 1 of the grid.
    const int beta = addAgency(QStringLiteral("Beta"));
    const QString a = photo(QStringLiteral("a.jpg"), true);
    const QString b = photo(QStringLiteral("b.jpg"), true);
    const QString fresh = photo(QStringLiteral("new.jpg"), false);
    // A copy of a catalogued file, never registered: it becomes one more path of that image.
    const QString copy = m_dir.file(QStringLiteral("photos/copy.jpg"));
    ASSERT_TRUE(QFile::copy(a, copy));
    auto w = openWindow();
    // Only a has a state: Pending, state 3, at Beta with the comment kept. a is made current, so
    // the grid shows its states.
    const quint64 aKey = addItem(*w, a, {stateAt(beta, 3, QStringLiteral("kept"))});
    addItem(*w, b);
    const quint64 freshKey = addItem(*w, fresh);
    addItem(*w, copy);
    // The Info page must show for the grid and its drop-downs to be visible.
    w->pcRight->setCurrentWidget(w->tsInfo);
    w->Easy->setCurrentIndex(w->EasyFlat->mapFromSource(w->EasyModel->IndexOfKey(aKey)));
    EXPECT_EQ(column(w->StockGrid, 1), (QStringList{QStringLiteral("Not ready"), QStringLiteral("Pending")}));
    EXPECT_EQ(column(w->StockGrid, 2), (QStringList{QString(), QStringLiteral("kept")}));

    // Showing states and clicking rows place the drop-downs and write nothing.
    const QString before = catalogueStates();
    // A click on the name column shows no drop-down. The click on row 1's state column shows
    // Beta's drop-down, set to a's current state.
    clickCell(w->StockGrid, 0, 0);
    clickCell(w->StockGrid, 1, 1);
    QComboBox *combo = w->StateCombos.at(1);
    ASSERT_TRUE(combo->isVisible());
    EXPECT_FALSE(w->StateCombos.at(0)->isVisible());
    EXPECT_EQ(combo->currentText(), QStringLiteral("Pending"));
    EXPECT_EQ(catalogueStates(), before);

    // With all four items selected, the drop-down is placed again for the write.
    w->Easy->selectAll();
    clickCell(w->StockGrid, 1, 1);
    combo->setFocus();
    // The programmatic index change is expected to write nothing, since only one "Setting state"
    // line is expected. The Down key then chooses the next entry, state 2.
    combo->setCurrentIndex(0); // the user's arrow key goes down to "Ready to upload"
    QTest::keyClick(combo, Qt::Key_Down);
    // The copy is not in the list, yet it counts: its path gets a's MD5 below.
    for (const QString &path : {a, b, fresh})
        EXPECT_EQ(stateIn(path, beta), 2) << path.toStdString();
    EXPECT_EQ(m_cat.stockDB().GetMD5ByPath(copy), FileMD5(a));
    const QStringList stateLines = logLines(QStringLiteral("Setting state"));
    ASSERT_EQ(stateLines.size(), 1);
    // "4 images" counts a, b, fresh and the copy.
    EXPECT_TRUE(stateLines[0].endsWith(QStringLiteral("Setting state \"Ready to upload\" at Beta for 4 images")))
        << stateLines[0].toStdString();
    const QString md5 = FileMD5(fresh);
    EXPECT_TRUE(m_cat.stockDB().ImageExists(md5));
    EXPECT_EQ(dataOf(*w, freshKey)->MD5, md5);
    // Registering fresh also writes its MD5 sidecar, keyed by the file and its size.
    EXPECT_EQ(ReadMD5Sidecar(MD5SidecarFile(fresh, QFileInfo(fresh).size())), md5);
    // fresh had no states, and its item now holds the new one.
    EXPECT_EQ(dataOf(*w, freshKey)->StockStates.size(), 1u);
    EXPECT_TRUE(combo->isVisible()); // it stays until left
    EXPECT_FALSE(w->pnlStatus->isVisible());

    // Leaving it hides it and shows the new state.
    w->Easy->setFocus();
    EXPECT_FALSE(combo->isVisible());
    // The current item is still a, so the grid now shows Beta's new state for it.
    EXPECT_EQ(column(w->StockGrid, 1), (QStringList{QStringLiteral("Not ready"), QStringLiteral("Ready to upload")}));
}

// A state goes to what the file holds when it is chosen: a file another program changed since it
// was listed (keeping its date; a copy still holds what it held) is re-keyed first, and the state
// lands on its own record. The copy's record keeps its state and the agency's identifier.
TEST_F(MainAgenciesTest, AStateChosenForAFileChangedSinceItWasListedGoesToWhatItHoldsNow) {
    const int alpha = addAgency(QStringLiteral("Alpha"));
    const QString a = photo(QStringLiteral("a.jpg"), true);
    const QString copy = m_dir.file(QStringLiteral("photos/copy.jpg"));
    ASSERT_TRUE(QFile::copy(a, copy));
    // listed is the content before the change. The copy is registered under it, and Alpha's state
    // 6 and image identifier 123 are set there.
    const QString listed = FileMD5(a);
    m_cat.stockDB().AddImage(copy, listed);
    m_cat.stockDB().UpdateImageState(alpha, listed, 6);
    m_cat.stockDB().SetImageID(alpha, listed, QStringLiteral("123"));
    auto w = openWindow();
    const quint64 key = addItem(*w, a, {stateAt(alpha, 6)});
    // exiftool rewrites the keywords in place and -P keeps the file date, so only the content, and
    // thus the MD5, changes.
    testfiles::exiftool({QStringLiteral("-overwrite_original"), QStringLiteral("-q"), QStringLiteral("-P"),
                         QStringLiteral("-IPTC:Keywords=changed"), a});
    const QString now = FileMD5(a);
    ASSERT_NE(now, listed);

    w->Easy->setCurrentIndex(w->EasyFlat->mapFromSource(w->EasyModel->IndexOfKey(key)));
    // Row 0 is Alpha, the only agency.
    chooseReadyToUpload(*w, 0);

    // The item, and the catalogue path of a, now carry the new MD5. The copy's path keeps the old
    // one.
    EXPECT_EQ(dataOf(*w, key)->MD5, now);
    EXPECT_EQ(m_cat.stockDB().GetMD5ByPath(a), now);
    EXPECT_EQ(m_cat.stockDB().GetMD5ByPath(copy), listed);
    // coalesce turns a missing image identifier into an empty text, so "2/" is state 2 with no
    // identifier.
    EXPECT_EQ(m_cat.scalar(QStringLiteral("select group_concat(STATE_ID || '/' || coalesce(IMAGE_ID, ''))"
                                          " from IMAGE_STOCK where MD5 = ? and STOCK_ID = ?"),
                           {now, alpha})
                  .toString(),
              QStringLiteral("2/"));
    EXPECT_EQ(m_cat.scalar(QStringLiteral("select group_concat(STATE_ID || '/' || coalesce(IMAGE_ID, ''))"
                                          " from IMAGE_STOCK where MD5 = ? and STOCK_ID = ?"),
                           {listed, alpha})
                  .toString(),
              QStringLiteral("6/123"));
    // The record of the changed file has the keywords it carries.
    EXPECT_EQ(m_cat.scalar(QStringLiteral("select group_concat(K.KEYWORD) from IMAGE_KEYWORD IK join KEYWORDS K"
                                          " on K.KEYWORD_ID = IK.KEYWORD_ID where IK.MD5 = ?"),
                           {now})
                  .toString(),
              QStringLiteral("changed"));
}

TEST_F(MainAgenciesTest, TypedCommentsAreWrittenAndARefusedKeystrokeIsCaughtUpWhenTheEditorCloses) {
    const int alpha = addAgency(QStringLiteral("Alpha"));
    const QString a = photo(QStringLiteral("a.jpg"), true);
    const QString b = photo(QStringLiteral("b.jpg"), false);
    auto w = openWindow();
    // b is not catalogued, and the comment write must register it.
    addItem(*w, a);
    addItem(*w, b);
    w->Easy->selectAll();

    // Both items are selected, and row 0 is Alpha.
    QLineEdit *editor = openComment(*w, 0);
    ASSERT_NE(editor, nullptr);
    QTest::keyClick(editor, Qt::Key_O);
    // Each keystroke is written at once, so the first key already stores "o".
    EXPECT_EQ(commentIn(a, alpha), QStringLiteral("o"));
    {
        const TCommandLock busy; // the previous write still lets events through
        QTest::keyClick(editor, Qt::Key_K);
    }
    EXPECT_EQ(commentIn(a, alpha), QStringLiteral("o"));
    // The commit writes the editor's whole text, catching up the refused K, for every selected
    // image.
    QTest::keyClick(editor, Qt::Key_Return); // the editor commits from the event loop
    // Polls for up to about 2 seconds, 200 waits of 10 ms, until b, the last image, has "ok".
    for (int i = 0; i < 200 && commentIn(b, alpha) != QStringLiteral("ok"); ++i)
        QTest::qWait(10);
    for (const QString &path : {a, b}) {
        EXPECT_EQ(commentIn(path, alpha), QStringLiteral("ok")) << path.toStdString();
        EXPECT_EQ(stateIn(path, alpha), 1) << path.toStdString(); // a comment alone records state 1
    }
    // One agency gives one row, showing the comment of the selection.
    EXPECT_EQ(column(w->StockGrid, 2), QStringList{QStringLiteral("ok")});
    // One line for the edit, not one per keystroke.
    const QStringList logged = logLines(QStringLiteral("Setting comment"));
    // The keystroke writes and the commit together log one line.
    ASSERT_EQ(logged.size(), 1);
    EXPECT_TRUE(logged[0].endsWith(QStringLiteral("Setting comment at Alpha for 2 images"))) << logged[0].toStdString();
}

TEST_F(MainAgenciesTest, ACommentThatCannotBeWrittenLeavesTheStatusPanelHidden) {
    const int alpha = addAgency(QStringLiteral("Alpha"));
    auto w = openWindow();
    addItem(*w, m_dir.file(QStringLiteral("photos/gone.jpg"))); // no file: its MD5 cannot be computed
    w->Easy->selectAll();
    QLineEdit *editor = openComment(*w, 0);
    ASSERT_NE(editor, nullptr);
    // The keystroke starts a write that fails on the missing file. It logs one line naming the
    // file, writes no record, shows no status panel and ends the command.
    QTest::keyClick(editor, Qt::Key_X);
    EXPECT_FALSE(w->pnlStatus->isVisible());
    EXPECT_EQ(logLines(QStringLiteral("gone.jpg")).size(), 1);
    EXPECT_EQ(m_cat.scalar(QStringLiteral("select count(*) from IMAGE_STOCK where STOCK_ID = ?"), {alpha}).toInt(), 0);
    EXPECT_FALSE(IsCommandRunning());
}

TEST_F(MainAgenciesTest, GridShowsNotReadyWithoutAStateTheFirstNameForStateZeroAndNothingWithoutASelection) {
    // The item below has state 0 at Alpha. The grid shows state 0 under the name of state 1, so
    // renaming state 1 makes that visible as Draft.
    m_cat.exec(QStringLiteral("update IMAGE_STATE set STATE_NAME = 'Draft' where STATE_ID = 1"));
    const int alpha = addAgency(QStringLiteral("Alpha"));
    addAgency(QStringLiteral("Beta"));
    auto w = openWindow();
    w->pcRight->setCurrentWidget(w->tsInfo);
    const quint64 key = addItem(*w, photo(QStringLiteral("a.jpg"), true), {stateAt(alpha, 0, QStringLiteral("note"))});
    w->Easy->setCurrentIndex(w->EasyFlat->mapFromSource(w->EasyModel->IndexOfKey(key)));
    // Beta has no state for the item, so it shows Not ready.
    EXPECT_EQ(column(w->StockGrid, 1), (QStringList{QStringLiteral("Draft"), QStringLiteral("Not ready")}));
    EXPECT_EQ(column(w->StockGrid, 2), (QStringList{QStringLiteral("note"), QString()}));
    // Without a selection both columns are emptied, not removed: each row keeps an empty item.
    w->Easy->clearSelection();
    EXPECT_EQ(column(w->StockGrid, 1), (QStringList{QString(), QString()}));
    EXPECT_EQ(column(w->StockGrid, 2), (QStringList{QString(), QString()}));
}

TEST_F(MainAgenciesTest, StateCellsAreDrawnWithTheIconOfTheirState) {
    addAgency(QStringLiteral("Alpha"));
    addAgency(QStringLiteral("Beta"));
    auto w = openWindow();
    // Index 3 is read below, so the list must hold at least that many icons.
    ASSERT_GE(w->GridImages.size(), 6);
    // Row 0 gets the name of state 5 and is expected to be drawn with icon 3. Row 1 gets the name
    // of state 1 and is expected to have no icon.
    w->StockGrid->item(0, 1)->setText(m_cat.stockDB().GetStateName(5));
    w->StockGrid->item(1, 1)->setText(m_cat.stockDB().GetStateName(1));
    const QImage grid = w->StockGrid->viewport()->grab().toImage();
    const QImage rejected = w->GridImages.at(3).pixmap(18, 18).toImage();
    const auto pixelIn = [&](int row, int x, int y) {
        const QRect cell = w->StockGrid->visualRect(w->StockGrid->model()->index(row, 1));
        // The offset of 1 steps inside the cell's border. Pixel (9, 9) sits near the middle of the
        // 18 by 18 icon.
        return grid.pixelColor(cell.left() + 1 + x, cell.top() + 1 + y);
    };
    EXPECT_EQ(pixelIn(0, 9, 9), rejected.pixelColor(9, 9));
    // The icon's sampled pixel is pure red, so the match above cannot be two background pixels
    // agreeing.
    EXPECT_EQ(rejected.pixelColor(9, 9), QColor(255, 0, 0));
    EXPECT_EQ(pixelIn(1, 9, 9), w->StockGrid->palette().color(QPalette::Base));
}

TEST_F(MainAgenciesTest, StatusManagementGetsTheGridIconsAndADeletedStateLeavesTheDropDowns) {
    addAgency(QStringLiteral("Alpha"));
    // Sold becomes the eighth state, so the single drop-down lists 8 entries.
    m_cat.stockDB().AddState(QStringLiteral("Sold"));
    auto w = makeWindow();
    ASSERT_EQ(w->StateCombos.size(), 1u);
    EXPECT_EQ(w->StateCombos[0]->count(), 8);
    ModalAnswerer modals;
    bool rejectedHasIcon = false;
    modals.Expect(QStringLiteral("TfrmStates"), [&](QWidget *modal) {
        auto form = qobject_cast<TfrmStates *>(modal);
        // Item 4 is checked for an icon, so the dialog got the grid's icons. Item 7, Sold, is then
        // deleted and the dialog confirmed.
        rejectedHasIcon = !form->lvStates->topLevelItem(4)->icon(0).isNull();
        form->lvStates->setCurrentItem(form->lvStates->topLevelItem(7));
        QTest::mouseClick(form->btnDelete, Qt::LeftButton);
        QTest::mouseClick(form->btnOK, Qt::LeftButton);
    });
    w->actStatusManagement->trigger();
    EXPECT_TRUE(modals.AllAnswered());
    EXPECT_TRUE(rejectedHasIcon);
    // The drop-down is rebuilt from the states left after the deletion.
    EXPECT_EQ(w->StateCombos[0]->count(), 7);
    EXPECT_EQ(w->StateCombos[0]->findText(QStringLiteral("Sold")), -1);
    EXPECT_EQ(logLines(QStringLiteral("Status management")).size(), 1);
}

TEST_F(MainAgenciesTest, HidingTheMiddleAgencyRebuildsRowsDropDownsMenuAndReportColumnsFromOneList) {
    const int a = addAgency(QStringLiteral("A"));
    const int b = addAgency(QStringLiteral("B"));
    const int c = addAgency(QStringLiteral("C"));
    auto w = openWindow();
    // The report is opened first, so its grid also has to follow the hidden agency.
    w->actReport->trigger();
    w->pcLeft->setCurrentWidget(w->tsAgencies);
    // Index 1 in the agency list is B.
    selectAgency(*w, 1);
    ASSERT_TRUE(w->actHideAgency->isEnabled());
    w->actHideAgency->trigger();
    // Hiding clears ENABLED and keeps the agency's record.
    EXPECT_EQ(m_cat.scalar(QStringLiteral("select ENABLED from STOCK where STOCK_ID = ?"), {b}).toInt(), 0);

    EXPECT_EQ(column(w->StockGrid, 0), (QStringList{QStringLiteral("A"), QStringLiteral("C")}));
    EXPECT_EQ(column(w->SalesGrid, 0), (QStringList{QStringLiteral("A"), QStringLiteral("C")}));
    EXPECT_EQ(comboTags(*w), (QList<int>{a, c}));
    QList<int> menu;
    for (const QAction *item : w->mnuUpload->actions())
        menu << item->data().toInt();
    EXPECT_EQ(menu, (QList<int>{a, c}));
    // Easy has FileName, then one column per shown agency in the same order.
    EXPECT_EQ(w->EasyModel->Headers(), (QStringList{QStringLiteral("FileName"), QStringLiteral("A"), QStringLiteral("C")}));
    EXPECT_EQ(w->lvAgencies->topLevelItemCount(), 2);

    w->pcLeft->setCurrentWidget(w->tsSessions);
    const QString path = photo(QStringLiteral("a.jpg"), true);
    addItem(*w, path);
    w->Easy->selectAll();
    // Row 1 is now C, and the comment must reach C and not B. This shows the rebuilt rows and
    // agency identifiers stay aligned.
    QLineEdit *editor = openComment(*w, 1);
    ASSERT_NE(editor, nullptr);
    QTest::keyClick(editor, Qt::Key_Z);
    EXPECT_EQ(commentIn(path, c), QStringLiteral("z"));
    EXPECT_EQ(commentIn(path, b), QString());
}

TEST_F(MainAgenciesTest, AgencyListingFollowsTheStateBoxesAndListsAgainAfterAReloadOrAReturnToThePage) {
    const int alpha = addAgency(QStringLiteral("Alpha"));
    // Three photos at Alpha, in states 2, 3 and 6.
    for (int state : {2, 3, 6}) {
        const QString path = photo(QStringLiteral("s%1.jpg").arg(state), true);
        m_cat.stockDB().UpdateImageState(alpha, FileMD5(path), state);
    }
    auto w = openWindow();
    w->pcLeft->setCurrentWidget(w->tsAgencies);
    selectAgency(*w, 0);
    // With every state box in its starting position, all three are listed.
    EXPECT_EQ(w->EasyModel->TotalItemCount(), 3);
    EXPECT_EQ(logLines(QStringLiteral("Select agency")).size(), 1);

    // The click at x = 8 lands on the box's indicator. Unchecking Pending, state 3, drops that
    // image from the listing.
    QTest::mouseClick(w->cbPending, Qt::LeftButton, {}, QPoint(8, w->cbPending->height() / 2));
    ASSERT_FALSE(w->cbPending->isChecked());
    EXPECT_EQ(w->EasyModel->TotalItemCount(), 2);
    for (const auto &data : w->EasyModel->AllImageData())
        EXPECT_NE(data->StockStates.at(0).STATE_ID, 3);

    // The same agency again does not list again; after a reload or a return to the page it does.
    w->lvAgencies->clearSelection();
    selectAgency(*w, 0);
    EXPECT_EQ(logLines(QStringLiteral("Select agency")).size(), 2);
    // After LoadAgencies rebuilds the list, selecting the agency lists it again.
    w->LoadAgencies();
    selectAgency(*w, 0);
    EXPECT_EQ(logLines(QStringLiteral("Select agency")).size(), 3);
    // Leaving the page and returning lists the selected agency again. The Pending box stays
    // unchecked, so 2 images remain.
    w->pcLeft->setCurrentWidget(w->tsSessions);
    w->pcLeft->setCurrentWidget(w->tsAgencies);
    EXPECT_EQ(logLines(QStringLiteral("Select agency")).size(), 4);
    EXPECT_EQ(w->EasyModel->TotalItemCount(), 2);
}

TEST_F(MainAgenciesTest, DirectUploadRegistersAnUncataloguedFileAndSetsStateTwo) {
    addAgency(QStringLiteral("Alpha"));
    const int beta = addAgency(QStringLiteral("Beta"));
    const QString fresh = photo(QStringLiteral("new.jpg"), false);
    const QString known = photo(QStringLiteral("known.jpg"), true);
    auto w = openWindow();
    addItem(*w, fresh);
    addItem(*w, known);
    w->Easy->selectAll();
    // There is one direct-upload entry per enabled agency, in list order, so index 1 is Beta.
    ASSERT_EQ(w->mnuUpload->actions().size(), 2);
    QAction *item = w->mnuUpload->actions().at(1);
    EXPECT_EQ(item->text(), QStringLiteral("Beta"));
    // Triggering sets state 2 at Beta for both selected files. It registers fresh, writing its
    // sidecar, and switches to the uploading page.
    item->trigger();
    EXPECT_EQ(stateIn(fresh, beta), 2);
    EXPECT_EQ(stateIn(known, beta), 2);
    EXPECT_EQ(ReadMD5Sidecar(MD5SidecarFile(fresh, QFileInfo(fresh).size())), FileMD5(fresh));
    EXPECT_EQ(w->pc->currentWidget(), w->tsUploading);
    EXPECT_EQ(logLines(QStringLiteral("Start uploading")).size(), 1);
}

TEST_F(MainAgenciesTest, AddAndEditOpenTheEditorAndOnlyOkSaves) {
    addAgency(QStringLiteral("Alpha"));
    FakeInputQuery prompt;
    // The two answers are taken in order by the name prompts of the two dialogs.
    prompt.Answers = {QStringLiteral("Fresh"), QStringLiteral("Dropped")};
    auto w = makeWindow();
    ModalAnswerer modals;
    modals.Expect(QStringLiteral("TfrmStockList"), [](QWidget *modal) {
        QTest::mouseClick(qobject_cast<TfrmStockList *>(modal)->btnOK, Qt::LeftButton);
    });
    w->actAddAgency->trigger();
    // In the edit dialog an agency is added and the dialog cancelled, so Dropped must not be
    // saved.
    modals.Expect(QStringLiteral("TfrmStockList"), [](QWidget *modal) {
        auto form = qobject_cast<TfrmStockList *>(modal);
        QTest::mouseClick(form->btnAdd, Qt::LeftButton);
        QTest::mouseClick(form->btnCancel, Qt::LeftButton);
    });
    w->actEditAgency->trigger();
    EXPECT_TRUE(modals.AllAnswered());
    EXPECT_TRUE(modals.Unexpected.isEmpty());
    // Only the agency from the confirmed add command is saved beside Alpha.
    EXPECT_EQ(column(w->StockGrid, 0), (QStringList{QStringLiteral("Alpha"), QStringLiteral("Fresh")}));
    EXPECT_EQ(m_cat.scalar(QStringLiteral("select count(*) from STOCK")).toInt(), 2);
    EXPECT_EQ(logLines(QStringLiteral("Adding new agency...")).size(), 1);
    EXPECT_EQ(logLines(QStringLiteral("Editing agency data...")).size(), 1);
}

TEST_F(MainAgenciesTest, SignUpOpensOnlyAWebAddressOfTheSelectedAgency) {
    addAgency(QStringLiteral("Web"), QStringLiteral("https://join.example.com/signup"));
    // A file address must not be opened, only logged.
    addAgency(QStringLiteral("Local"), QStringLiteral("file:///etc/passwd"));
    auto w = openWindow();
    w->pcLeft->setCurrentWidget(w->tsAgencies);
    // Sign up is off until an agency is selected.
    EXPECT_FALSE(w->actSignUp->isEnabled());
    selectAgency(*w, 0);
    w->actSignUp->trigger();
    selectAgency(*w, 1);
    w->actSignUp->trigger();
    // The fake records every opened address, so only the web one may appear.
    EXPECT_EQ(m_urls.Urls, QList<QUrl>{QUrl(QStringLiteral("https://join.example.com/signup"))});
    EXPECT_EQ(logLines(QStringLiteral("Address not opened (not an http or https address): file:///etc/passwd")).size(), 1);
}

TEST_F(MainAgenciesTest, StatusManagementOpensTheStateEditorWhoseButtonsWorkInsideTheCommand) {
    FakeInputQuery prompt;
    prompt.Answers = {QStringLiteral("Sold")};
    auto w = makeWindow();
    ModalAnswerer modals;
    int rowsAfterAdd = 0;
    modals.Expect(QStringLiteral("TfrmStates"), [&](QWidget *modal) {
        auto form = qobject_cast<TfrmStates *>(modal);
        // The add button asks for a name and gets Sold. It is added next to the 7 states the
        // catalogue starts with, giving 8 rows and the identifier 8.
        QTest::mouseClick(form->btnAdd, Qt::LeftButton);
        rowsAfterAdd = form->lvStates->topLevelItemCount();
        QTest::mouseClick(form->btnOK, Qt::LeftButton);
    });
    w->actStatusManagement->trigger();
    EXPECT_TRUE(modals.AllAnswered());
    EXPECT_TRUE(modals.Unexpected.isEmpty()) << modals.Unexpected.join(u',').toStdString();
    EXPECT_EQ(rowsAfterAdd, 8);
    EXPECT_EQ(m_cat.stockDB().GetStateName(8), QStringLiteral("Sold"));
    EXPECT_EQ(logLines(QStringLiteral("Status management")).size(), 1);
    // The command has ended after the dialog closed.
    EXPECT_FALSE(IsCommandRunning());
}

} // namespace
