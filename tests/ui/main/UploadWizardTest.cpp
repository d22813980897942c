// The upload wizard's four steps through its buttons, and the upload views' group order.
#include "FileKeywords.h"
#include "FtpTestServer.h"
#include "FtpTexts.h"
#include "MainWindowFixture.h"
#include "UploadQueue.h"
#include "uImageView.h"
#include "uFTP.h"
#include "uProcessors.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QListWidget>
#include <QListView>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyle>
#include <QTableWidget>
#include <QTabWidget>
#include <QTimer>
#include <QTreeView>

namespace {

class UploadWizardTest : public MainWindowFixture {
protected:
    void TearDown() override {
        window.reset();
        MainWindowFixture::TearDown();
    }

    // Builds a JPEG under the temporary folder's "photos" subfolder and creates any missing parent
    // folders first, so nested names work; "../picked/c.jpg", for instance, lands in a sibling
    // "picked" folder that a scan of "photos" never reaches. The colour argument lets callers make
    // pictures that differ in content.
    QString photo(const QString &relative, QColor colour = Qt::darkGreen) {
        const QString path = m_dir.file(QStringLiteral("photos/") + relative);
        QDir().mkpath(QFileInfo(path).absolutePath());
        return testfiles::makeJpeg(path, 120, 80, colour);
    }

    // Registers an FTP agency on the loopback address at the given port, with upload folder
    // "upload", and returns the id found again by name. Tests that never upload pass ClosedPort()
    // as the port.
    int addAgency(quint16 port, const QString &name) {
        TStock s;
        s.STOCKNAME = name;
        s.FTPURL = QStringLiteral("127.0.0.1");
        s.FTPPORT = port;
        s.LOGIN = QStringLiteral("kalvo");
        s.PASSWRD = QStringLiteral("Secr3t-Pa55word");
        s.INITIALFOLDER = QStringLiteral("upload");
        s.ENABLED = true;
        s.FTPENABLED = true;
        m_cat.stockDB().AddStock(s);
        const int id = m_cat.stockDB().FindStock(name);
        // An earlier upload found that the server answers SIZE for a file that is there.
        m_cat.stockDB().RecordFtpAnswer(id, FtpServerOf(s), QStringLiteral("SIZE"));
        return id;
    }

    // Replaces any earlier window with a fresh one, starts the wizard through its action and
    // checks that the wizard tab shows its first step. The returned reference is owned by the
    // window field and lives until the next call or TearDown.
    TfrmMain &openWizard() {
        window = makeWindow();
        window->actStartWizard->trigger();
        EXPECT_EQ(window->pc->currentWidget(), window->tsWizard);
        EXPECT_EQ(window->pcWizard->currentIndex(), 0);
        return *window;
    }

    // The dialog stub hands these paths to the window when the Files button asks for files to
    // open.
    void addFiles(const QStringList &files) {
        m_dialogs.FilesToOpen = files;
        window->btnFiles->click();
    }

    // Flattens a step's model group by group, then item by item, keeping the shared records so
    // tests can compare identity through get() as well as content.
    static std::vector<std::shared_ptr<TImageData>> records(const TImageViewModel &model) {
        std::vector<std::shared_ptr<TImageData>> out;
        for (int g = 0; g < model.GroupCount(); ++g)
            for (const TViewItem &item : model.Group(g).Items)
                out.push_back(item.Data);
        return out;
    }
    static QStringList names(const TImageViewModel &model) {
        QStringList out;
        for (const auto &data : records(model))
            out << data->FileName;
        return out;
    }
    // Maps each selected row back to its record through the window's ItemData, in the selection
    // model's row order.
    QStringList selectedNames(QAbstractItemView *view) {
        QStringList out;
        for (const QModelIndex &row : view->selectionModel()->selectedRows())
            out << window->ItemData(row)->FileName;
        return out;
    }

    std::unique_ptr<TfrmMain> window;
};

// Covers a missing file, a picked file outside the folder, a subfolder, a hidden file, a corrupt
// JPEG, a non-picture file and a symlink loop.
TEST_F(UploadWizardTest, StepOneAddsEachReadableFileOnce) {
    const QString root = m_dir.file(QStringLiteral("photos"));
    photo(QStringLiteral("a.jpg"));
    photo(QStringLiteral("sub/b.jpg"));
    photo(QStringLiteral(".hidden.jpg"));
    testfiles::writeAll(root + QStringLiteral("/bad.jpg"), QByteArrayLiteral("not a picture at all"));
    testfiles::writeAll(root + QStringLiteral("/notes.txt"), QByteArrayLiteral("text"));
    // The "loop" link points back at the photos folder itself, so a folder scan that followed it
    // would meet a.jpg and b.jpg again.
    ASSERT_TRUE(QFile::link(root, root + QStringLiteral("/loop")));
    const QString picked = photo(QStringLiteral("../picked/c.jpg"));
    TfrmMain &w = openWizard();
    EXPECT_FALSE(w.btnNext->isEnabled());

    // missing.jpg is never created; it is only logged, and c.jpg alone is listed.
    addFiles({m_dir.file(QStringLiteral("missing.jpg")), picked});
    EXPECT_EQ(names(*w.EasyWizModel), QStringList{QStringLiteral("c.jpg")});
    EXPECT_TRUE(w.btnNext->isEnabled());

    m_dialogs.Folder = root;
    w.btnFolder->click();
    // Folder results follow the earlier pick: a.jpg from the root, then b.jpg from "sub". The
    // hidden file, bad.jpg, notes.txt and anything reached through "loop" are left out.
    EXPECT_EQ(names(*w.EasyWizModel),
              (QStringList{QStringLiteral("c.jpg"), QStringLiteral("a.jpg"), QStringLiteral("b.jpg")}));
    EXPECT_FALSE(w.pnlStatus->isVisibleTo(&w));
    // Exactly one line for bad.jpg, even though the loop link makes the folder reachable a second
    // time.
    EXPECT_EQ(logLines(QStringLiteral("bad.jpg")).size(), 1);
    EXPECT_EQ(logLines(QStringLiteral("Wizard: no file ")).size(), 1);
    // Index 1 is a.jpg, because c.jpg was added first; FilePath keeps its trailing separator.
    const auto first = records(*w.EasyWizModel)[1];
    EXPECT_EQ(first->FullName, root + QStringLiteral("/a.jpg"));
    EXPECT_EQ(first->FilePath, root + u'/');

    // Delete takes the selected items; with none left, Next is off again.
    w.EasyWiz->selectAll();
    w.btnDelete->click();
    EXPECT_EQ(w.EasyWizModel->TotalItemCount(), 0);
    EXPECT_FALSE(w.btnNext->isEnabled());
}

// tagged.jpg has two keywords; bare.jpg has only an XMP title; bare2.jpg has no metadata at all.
TEST_F(UploadWizardTest, StepTwoSelectsNamesAndShowsTheFilesWithoutKeywordsAndStays) {
    const QString tagged = photo(QStringLiteral("tagged.jpg"));
    WriteKeywords({QStringLiteral("sky"), QStringLiteral("sea")}, tagged);
    const QString bare = m_dir.file(QStringLiteral("photos/bare.jpg"));
    testfiles::makeJpegWith(bare, {QStringLiteral("-XMP-dc:Title=Bare title")});
    const QString bare2 = photo(QStringLiteral("bare2.jpg"), Qt::blue);
    TfrmMain &w = openWizard();
    addFiles({tagged, bare, bare2});
    w.btnNext->click();
    ASSERT_EQ(w.pcWizard->currentIndex(), 1);
    EXPECT_EQ(w.pcRight->currentWidget(), w.tsMetadata);
    // Step 2 shows step 1's records, not copies of them.
    EXPECT_EQ(records(*w.EasyWiz2Model)[0].get(), records(*w.EasyWizModel)[0].get());
    // The panel shows the tagged file, as the user left it.
    w.EasyWiz2->setCurrentIndex(w.EasyWiz2->model()->index(0, 0));
    // tagged.jpg was given keywords but no title, so the caption box stays empty while its keyword
    // list holds both words.
    ASSERT_EQ(w.edtCaption->text(), QString());
    ASSERT_EQ(w.clbKeywords->count(), 2);

    // With files lacking keywords, Next stays on step 2 (index 1), selects those files and shows
    // the first one's metadata.
    w.btnNext2->click();
    EXPECT_EQ(w.pcWizard->currentIndex(), 1);
    // The log names the step the wizard stays on.
    EXPECT_EQ(m_log.Lines.filter(QStringLiteral("Wizard: ")).last(),
              QStringLiteral("Wizard: keywords step (2 of the images have no keywords)"));
    EXPECT_TRUE(logLines(QStringLiteral("Wizard: states step")).isEmpty());
    EXPECT_EQ(selectedNames(w.EasyWiz2), (QStringList{QStringLiteral("bare.jpg"), QStringLiteral("bare2.jpg")}));
    EXPECT_EQ(m_dialogs.Messages, QStringList{QStringLiteral("These images have no keywords: bare.jpg, bare2.jpg")});
    // The panel now shows bare.jpg, the first selected file, with the title read from its XMP
    // data.
    EXPECT_EQ(w.edtCaption->text(), QStringLiteral("Bare title"));
    EXPECT_EQ(w.clbKeywords->count(), 0);
    // Step 3's model is filled only when the wizard moves on, so it is still empty here.
    EXPECT_EQ(w.EasyWiz3Model->TotalItemCount(), 0);

    // Many such files are counted, not named.
    QStringList more;
    // Five more bare files plus bare.jpg and bare2.jpg make seven without keywords, and with seven
    // the message gives a count instead of names.
    for (int i = 0; i < 5; ++i)
        more << photo(QStringLiteral("more%1.jpg").arg(i), QColor::fromHsv(i * 50, 200, 200));
    // Files can only be added on step 1, so the test goes back, adds them and moves forward again.
    w.btnBack2->click();
    addFiles(more);
    w.btnNext->click();
    // Cleared so the comparison below sees only the message from this Next.
    m_dialogs.Messages.clear();
    w.btnNext2->click();
    EXPECT_EQ(m_dialogs.Messages, QStringList{QStringLiteral("7 of the listed images have no keywords")});
    EXPECT_EQ(selectedNames(w.EasyWiz2).size(), 7);
    // bare.jpg is still the first selected file, so its title stays in the caption box.
    EXPECT_EQ(w.edtCaption->text(), QStringLiteral("Bare title"));
}

// Runs a real FTP transfer against a local test server whose root holds the "upload" folder named
// as the agency's initial folder.
TEST_F(UploadWizardTest, StepThreeWaitsForAReadyStateThenStepFourUploads) {
    FtpTestServer server;
    ASSERT_TRUE(server.started());
    QDir(server.root()).mkpath(QStringLiteral("upload"));
    const int stock = addAgency(server.port(), QStringLiteral("Agency"));
    const QString file = photo(QStringLiteral("Ready Shot.jpg"));
    WriteKeywords({QStringLiteral("tree")}, file);
    TfrmMain &w = openWizard();
    addFiles({file});
    w.btnNext->click();
    w.btnNext2->click();
    ASSERT_EQ(w.pcWizard->currentIndex(), 2);
    EXPECT_EQ(w.pcRight->currentWidget(), w.tsInfo);

    // The file is not in state 2 at any agency, so the wizard stays on step 3 (index 2) and
    // selects it.
    w.btnNext3->click();
    EXPECT_EQ(w.pcWizard->currentIndex(), 2);
    EXPECT_EQ(m_log.Lines.filter(QStringLiteral("Wizard: ")).last(),
              QStringLiteral("Wizard: states step (1 of the images are ready to upload at no agency)"));
    EXPECT_EQ(selectedNames(w.EasyWiz3), QStringList{QStringLiteral("Ready Shot.jpg")});
    EXPECT_EQ(m_dialogs.Messages.value(0), QStringLiteral("You should assign `Ready to upload` state for selected files"));

    // What the agency grid does when the user picks "Ready to upload" there.
    const std::shared_ptr<TImageData> data = records(*w.EasyWiz3Model)[0];
    EXPECT_EQ(data->MD5, FileMD5(file));
    // State 2 is what the grid shows as "Ready to upload"; the row is keyed by agency id and file
    // MD5.
    m_cat.stockDB().UpdateImageState(stock, data->MD5, 2);
    w.btnNext3->click();
    ASSERT_EQ(w.pcWizard->currentIndex(), 3);
    ASSERT_EQ(w.EasyWiz4Model->TotalItemCount(), 1);
    // The status lambda looks the row up by key on each call, so it always reads the current
    // caption in column 2.
    const quint64 row = w.EasyWiz4Model->Group(0).Items[0].Key;
    const auto status = [&] { return w.EasyWiz4Model->ItemByKey(row)->Captions.value(2); };
    EXPECT_EQ(status(), ftptext::Ready);
    // The row chosen, the Info grid shows its state at the agency.
    const QAbstractItemModel *rows = w.EasyWiz4->model();
    // The view is a tree: top rows are groups, so the first image is child 0 of group row 0.
    w.EasyWiz4->setCurrentIndex(rows->index(0, 0, rows->index(0, 0)));
    const auto gridState = [&] { return w.StockGrid->item(0, 1)->text(); };
    EXPECT_EQ(gridState(), QStringLiteral("Ready to upload"));

    w.btnUpload->click();
    // The timer is driven by hand below; qWait lets queued events and the worker's signals be
    // delivered between ticks.
    EXPECT_TRUE(w.WizTimer->isActive());
    QElapsedTimer t;
    t.start();
    // Until the row's worker has ended: a row still closing its connection stays in its list.
    while ((status() != ftptext::Success || UploadWorkerStage(row) == TWorkerStage::Running) && t.elapsed() < 30000) {
        w.WizTimerTimer();
        QTest::qWait(20);
    }
    EXPECT_EQ(status(), ftptext::Success);
    EXPECT_EQ(testfiles::readAll(server.file(QStringLiteral("upload/Ready Shot.jpg"))), testfiles::readAll(file));
    // A finished upload moves the catalogue state to 3, which the grid shows as "Pending".
    EXPECT_EQ(m_cat.scalar(QStringLiteral("select STATE_ID from IMAGE_STOCK where MD5 = ? and STOCK_ID = ?"),
                           {data->MD5, stock}).toInt(), 3);
    // The grid and the earlier steps' records follow the catalogue without a new selection.
    EXPECT_EQ(gridState(), QStringLiteral("Pending"));
    ASSERT_EQ(data->StockStates.size(), 1u);
    EXPECT_EQ(data->StockStates[0].STATE_ID, 3);

    EXPECT_EQ(w.pnlWiz4->text(),
              QStringLiteral("Push Upload button for start uploading and waiting for uploading process finished"));
    // Pause, Resume, Pause: the third click leaves the run paused, so Finish must both stop the
    // timer and set the button text back.
    w.btnPause->click();
    EXPECT_FALSE(w.WizTimer->isActive());
    EXPECT_EQ(w.btnPause->text(), QStringLiteral("Resume"));
    w.btnPause->click();
    EXPECT_TRUE(w.WizTimer->isActive());
    EXPECT_EQ(w.btnPause->text(), QStringLiteral("Pause"));
    w.btnPause->click();
    // Finish ends the run: the queue, the lists, the buttons and the page.
    w.btnFinish->click();
    EXPECT_FALSE(w.WizTimer->isActive());
    EXPECT_EQ(w.btnPause->text(), QStringLiteral("Pause"));
    for (const TImageViewModel *step : {w.EasyWizModel, w.EasyWiz2Model, w.EasyWiz3Model, w.EasyWiz4Model})
        EXPECT_EQ(step->TotalItemCount(), 0);
    EXPECT_FALSE(w.pc->isTabVisible(w.pc->indexOf(w.tsWizard)));
    EXPECT_NE(w.pc->currentWidget(), w.tsWizard);
    EXPECT_EQ(w.pcWizard->currentIndex(), 0);
    // The full log of the run, in order: one line per Next, and the states-step note between the
    // two "states step" entries because step 3 was left only on the second try.
    EXPECT_EQ(m_log.Lines.filter(QStringLiteral("Wizard: ")),
              (QStringList{QStringLiteral("Wizard: add files"), QStringLiteral("Wizard: keywords step"),
                           QStringLiteral("Wizard: states step"),
                           QStringLiteral("Wizard: states step (1 of the images are ready to upload at no agency)"),
                           QStringLiteral("Wizard: upload step"), QStringLiteral("Wizard: upload"),
                           QStringLiteral("Wizard: pause"), QStringLiteral("Wizard: resume"),
                           QStringLiteral("Wizard: pause"), QStringLiteral("Wizard: finish")}));

    // A new run starts on an empty first step.
    w.actStartWizard->trigger();
    EXPECT_EQ(w.pcWizard->currentIndex(), 0);
    for (const TImageViewModel *step : {w.EasyWizModel, w.EasyWiz2Model, w.EasyWiz3Model, w.EasyWiz4Model})
        EXPECT_EQ(step->TotalItemCount(), 0);
    EXPECT_FALSE(w.btnNext->isEnabled());
}

// Five repeats are logged: the second a in the first call, a again, the link that resolves to a,
// and a and b met again by the folder scan.
TEST_F(UploadWizardTest, AFileIsListedOnceHoweverOftenItIsAdded) {
    const QString a = photo(QStringLiteral("a.jpg"));
    const QString b = photo(QStringLiteral("b.jpg"), Qt::red);
    const QString link = m_dir.file(QStringLiteral("link to a.jpg"));
    ASSERT_TRUE(QFile::link(a, link));
    // An identical copy is a file of its own.
    const QString copy = m_dir.file(QStringLiteral("copy/a.jpg"));
    QDir().mkpath(QFileInfo(copy).absolutePath());
    ASSERT_TRUE(QFile::copy(a, copy));
    TfrmMain &w = openWizard();
    addFiles({a, a});
    addFiles({a, link, b});
    m_dialogs.Folder = m_dir.file(QStringLiteral("photos"));
    w.btnFolder->click();
    addFiles({copy});
    EXPECT_EQ(names(*w.EasyWizModel), (QStringList{QStringLiteral("a.jpg"), QStringLiteral("b.jpg"), QStringLiteral("a.jpg")}));
    EXPECT_EQ(records(*w.EasyWizModel)[2]->FullName, copy);
    EXPECT_EQ(logLines(QStringLiteral("is listed already")).size(), 5);
}

// Both agencies sit on closed ports; nothing is uploaded, and only the stored states are read.
TEST_F(UploadWizardTest, StepThreeShowsTheStoredStatesAndPassesAnImageAlreadyReady) {
    const QString ready = photo(QStringLiteral("Ready.JPG"));
    const QString pending = photo(QStringLiteral("pending.jpg"), Qt::red);
    WriteKeywords({QStringLiteral("tree")}, ready);
    WriteKeywords({QStringLiteral("sea")}, pending);
    const int first = addAgency(ClosedPort(), QStringLiteral("First"));
    const int second = addAgency(ClosedPort(), QStringLiteral("Second"));
    // States the catalogue holds from before: the files are seen by the wizard for the first time.
    const QString readyMd5 = FileMD5(ready), pendingMd5 = FileMD5(pending);
    m_cat.stockDB().AddImage(ready, readyMd5);
    m_cat.stockDB().AddImage(pending, pendingMd5);
    // Ready.JPG is ready at Second only; pending.jpg is in state 3 at both agencies.
    m_cat.stockDB().UpdateImageState(second, readyMd5, 2);
    m_cat.stockDB().UpdateImageState(first, pendingMd5, 3);
    m_cat.stockDB().UpdateImageState(second, pendingMd5, 3);
    m_cat.stockDB().UpdateImageComment(pendingMd5, QStringLiteral("sent"), first);
    TfrmMain &w = openWizard();
    addFiles({ready, pending});
    const auto added = records(*w.EasyWizModel);
    ASSERT_EQ(added.size(), 2u);
    EXPECT_EQ(added[0]->MD5, readyMd5);
    w.btnNext->click();
    w.btnNext2->click();
    ASSERT_EQ(w.pcWizard->currentIndex(), 2);

    // The grid shows each image's states as stored.
    const auto grid = [&](const QString &name) {
        const QAbstractItemModel *model = w.EasyWiz3->model();
        for (int row = 0; row < model->rowCount(); ++row)
            if (w.ItemData(model->index(row, 0))->FileName == name)
                w.EasyWiz3->setCurrentIndex(model->index(row, 0));
        QStringList states;
        for (int row = 0; row < w.StockGrid->rowCount(); ++row)
            states << w.StockGrid->item(row, 1)->text();
        return states;
    };
    // Rows follow agency order First, Second; an agency with no stored state for the image reads
    // "Not ready".
    EXPECT_EQ(grid(QStringLiteral("Ready.JPG")), (QStringList{QStringLiteral("Not ready"), QStringLiteral("Ready to upload")}));
    EXPECT_EQ(grid(QStringLiteral("pending.jpg")), (QStringList{QStringLiteral("Pending"), QStringLiteral("Pending")}));

    // Ready somewhere is ready: only the image ready nowhere keeps the wizard on its step.
    w.btnNext3->click();
    EXPECT_EQ(w.pcWizard->currentIndex(), 2);
    EXPECT_EQ(selectedNames(w.EasyWiz3), QStringList{QStringLiteral("pending.jpg")});
    // Once pending.jpg is ready at First, Next reaches step 4 (index 3).
    m_cat.stockDB().UpdateImageState(first, pendingMd5, 2);
    w.btnNext3->click();
    EXPECT_EQ(w.pcWizard->currentIndex(), 3);
}

// The catalogue first holds the file under its old MD5, in state 2 at one agency; each later
// keyword write changes the file's content and therefore its MD5.
TEST_F(UploadWizardTest, AFileChangedElsewhereKeepsItsRecordAndStatesInTheWizard) {
    const QString path = photo(QStringLiteral("changed.jpg"));
    const int agency = addAgency(ClosedPort(), QStringLiteral("Agency"));
    const QString oldMd5 = FileMD5(path);
    m_cat.stockDB().AddImage(path, oldMd5);
    m_cat.stockDB().UpdateImageState(agency, oldMd5, 2);
    const auto stored = [&] { return m_cat.stockDB().GetMD5ByPath(path); };
    const auto shownState = [&](TfrmMain &w) {
        const auto images = records(*w.EasyWizModel);
        EXPECT_EQ(images.size(), 1u);
        // Gives -1 when there is no record or no state, so a failure shows as a mismatch instead
        // of an out-of-range read.
        return images.empty() || images[0]->StockStates.empty() ? -1 : images[0]->StockStates[0].STATE_ID;
    };

    // Changed by another program before the wizard sees it, and again between steps 1 and 3.
    WriteKeywords({QStringLiteral("tree")}, path);
    TfrmMain &w = openWizard();
    addFiles({path});
    // Adding the file stores its new MD5 under the same path and keeps state 2 that was recorded
    // under the old one.
    EXPECT_EQ(stored(), FileMD5(path));
    EXPECT_EQ(shownState(w), 2);

    // Changed again after step 1: reaching step 3 refreshes both the stored MD5 and the record's
    // MD5, and the state is still 2.
    WriteKeywords({QStringLiteral("sea")}, path);
    w.btnNext->click();
    w.btnNext2->click();
    ASSERT_EQ(w.pcWizard->currentIndex(), 2);
    EXPECT_EQ(stored(), FileMD5(path));
    EXPECT_EQ(records(*w.EasyWizModel)[0]->MD5, FileMD5(path));
    EXPECT_EQ(shownState(w), 2);
}

TEST_F(UploadWizardTest, TheInfoGridAndTheUploadViewsShowTheirTextsWhole) {
    addAgency(ClosedPort(), QStringLiteral("Agency"));
    window = openWindow();
    window->pcRight->setCurrentWidget(window->tsInfo);
    // Gives the event loop time to show the Info page before column widths are read.
    QTest::qWait(50);
    // What a cell needs before it elides: the text and the style's margin on each side.
    const QTableWidget *grid = window->StockGrid;
    // One focus-frame margin plus one pixel on each side of the text is needed before the cell
    // elides.
    const int margin = grid->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, grid) + 1;
    EXPECT_GE(grid->columnWidth(1), grid->fontMetrics().horizontalAdvance(QStringLiteral("Ready to upload")) + 2 * margin);
    const QFontMetrics view = window->FTPView->fontMetrics();
    // The upload view's status and state columns must exceed their longest texts by more than 16
    // pixels.
    EXPECT_GT(window->FTPView->columnWidth(2), view.horizontalAdvance(QStringLiteral("Success (not verified)")) + 16);
    EXPECT_GT(window->FTPView->columnWidth(3), view.horizontalAdvance(QStringLiteral("Ready to upload")) + 16);
}

TEST_F(UploadWizardTest, UploadViewGroupsStandInAgencyOrder) {
    int stocks[3];
    for (int i = 0; i < 3; ++i)
        stocks[i] = addAgency(ClosedPort(), QStringLiteral("Agency %1").arg(i));
    window = makeWindow();
    // Makes a distinct picture ready (state 2) at agency stocks[i].
    const auto ready = [&](int i) {
        const QString file = photo(QStringLiteral("img%1.jpg").arg(i), QColor::fromHsv(i * 90, 200, 200));
        const QString md5 = FileMD5(file);
        m_cat.stockDB().AddImage(file, md5);
        m_cat.stockDB().UpdateImageState(stocks[i], md5, 2);
    };
    // The last agency's row is listed first; a rebuild keeps it and adds the others after it.
    ready(2);
    window->actRebuildUploads->trigger();
    ready(0);
    ready(1);
    window->actRebuildUploads->trigger();
    ASSERT_EQ(window->FTPModel->GroupCount(), 3);
    QList<qint64> listed, shown;
    // Model groups keep the order they were created in, while the view's top rows come out in
    // agency order; TagRole gives each row's agency id.
    for (int g = 0; g < 3; ++g)
        listed << window->FTPModel->Group(g).Tag;
    const QAbstractItemModel *view = window->FTPView->model();
    for (int g = 0; g < view->rowCount(); ++g)
        shown << view->index(g, 0).data(TImageViewModel::TagRole).toLongLong();
    ASSERT_EQ(listed.first(), stocks[2]);
    EXPECT_EQ(shown, (QList<qint64>{stocks[0], stocks[1], stocks[2]}));
}

} // namespace
