// The panes follow the uploads: when an upload row ends, the Info grid shows what the catalogue
// now holds for the image on show, no drop-down is left showing an older state, and the image
// listed on the Images page stays selected when the page is listed again.
#include "FtpTestServer.h"
#include "FtpTexts.h"
#include "MainWindowFixture.h"
#include "UploadQueue.h"
#include "uFTP.h"
#include "uImageView.h"
#include "uProcessors.h"

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QMenu>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>
#include <QTreeView>
#include <QTreeWidget>

namespace {

class UploadPanesTest : public MainWindowFixture {
protected:
    void SetUp() override {
        MainWindowFixture::SetUp();
        writeIni("[MainWindow]\nState=1\n[Options]\nFTPThreads=3\nFTPRetryDelays=0.1\n");
    }
    int addAgency(quint16 port, const QString &name, const QString &password = QStringLiteral("Secr3t-Pa55word")) {
        TStock s;
        s.STOCKNAME = name;
        s.FTPURL = QStringLiteral("127.0.0.1");
        s.FTPPORT = port;
        s.LOGIN = QStringLiteral("kalvo");
        s.PASSWRD = password;
        s.INITIALFOLDER = QStringLiteral("upload");
        s.ENABLED = true;
        s.FTPENABLED = true;
        m_cat.stockDB().AddStock(s);
        const int id = m_cat.stockDB().FindStock(name);
        // An earlier upload found that the server answers SIZE for a file that is there.
        m_cat.stockDB().RecordFtpAnswer(id, FtpServerOf(s), QStringLiteral("SIZE"));
        return id;
    }
    // A photo in a session of its own, as Add Files leaves it.
    QString sessionPhoto(const QString &name, int *session) {
        QDir().mkpath(m_dir.file(QStringLiteral("photos")));
        const QString path = testfiles::makeJpeg(m_dir.file(QStringLiteral("photos/") + name), 40, 30, Qt::blue);
        *session = m_cat.stockDB().NewSession(QStringLiteral("Shoot"));
        m_cat.stockDB().AddFileToSession(*session, path);
        return path;
    }
    static bool waitFor(const std::function<bool()> &done, int ms, const std::function<void()> &tick = {}) {
        QElapsedTimer t;
        t.start();
        while (!done()) {
            if (t.elapsed() > ms)
                return false;
            if (tick)
                tick();
            QTest::qWait(20);
        }
        return true;
    }
    // The user clicks the image of the listed view.
    static void clickImage(TfrmMain &w, const QString &path) {
        QAbstractItemView *view = w.ActiveListView();
        ASSERT_NE(view, nullptr);
        QCoreApplication::processEvents();
        view->doItemsLayout();
        const QAbstractItemModel *model = view->model();
        for (int r = 0; r < model->rowCount(); ++r) {
            const std::shared_ptr<TImageData> data = w.ItemData(model->index(r, 0));
            if (data && data->FullName == path) {
                view->scrollTo(model->index(r, 0));
                QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(model->index(r, 0)).center());
                return;
            }
        }
        FAIL() << "not listed: " << path.toStdString();
    }
    static QStringList selectedFiles(TfrmMain &w) {
        QStringList files;
        for (const std::shared_ptr<TImageData> &data : w.GetSelectedData())
            files << data->FullName;
        return files;
    }
    static QString gridState(TfrmMain &w) { return w.StockGrid->item(0, 1)->text(); }
};

// The image is chosen on the Images page, given "Ready to upload" with the drop-down and sent with
// the direct upload; whatever the row's end, the grid shows the catalogue's state, and back on the
// Images page the image is still selected.
TEST_F(UploadPanesTest, TheInfoGridFollowsEveryUploadsEndAndTheSelectionStays) {
    const struct {
        const char *name;
        bool rightPassword;
        const char *status;
        const char *state; // at the agency afterwards
    } cases[] = {{"sent", true, "Success!", "Pending"}, {"login refused", false, "Login failed", "Ready to upload"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        FtpTestServer server;
        ASSERT_TRUE(server.started());
        QDir(server.root()).mkpath(QStringLiteral("upload"));
        m_cat.exec(QStringLiteral("delete from STOCK"));
        m_cat.exec(QStringLiteral("delete from IMAGE_STOCK"));
        addAgency(server.port(), QStringLiteral("Agency"),
                  c.rightPassword ? QStringLiteral("Secr3t-Pa55word") : QStringLiteral("wrong"));
        int session = 0;
        const QString file = sessionPhoto(QString::fromLatin1(c.name) + QStringLiteral(".jpg"), &session);
        auto w = openWindow();
        w->pcLeft->setCurrentWidget(w->tsSessions);
        w->lvSessions->setCurrentItem(w->lvSessions->topLevelItem(0));
        w->pc->setCurrentWidget(w->tsFiles);
        w->pcRight->setCurrentWidget(w->tsInfo);
        clickImage(*w, file);
        ASSERT_EQ(selectedFiles(*w), QStringList{file});
        EXPECT_EQ(gridState(*w), QStringLiteral("Not ready"));
        chooseReadyToUpload(*w, 0);
        QComboBox *dropDown = w->StateCombos.at(0);
        ASSERT_TRUE(dropDown->isVisible());
        ASSERT_EQ(dropDown->currentText(), QStringLiteral("Ready to upload"));

        w->mnuUpload->actions().at(0)->trigger();
        ASSERT_EQ(w->pc->currentWidget(), w->tsUploading);
        ASSERT_EQ(w->FTPModel->TotalItemCount(), 1);
        const quint64 row = w->FTPModel->Group(0).Items[0].Key;
        EXPECT_TRUE(waitFor(
            [&] {
                const TViewItem *item = w->FTPModel->ItemByKey(row);
                return item && item->Captions.value(TUploadRows::ColStatus) == QLatin1String(c.status) &&
                       UploadWorkerStage(row) != TWorkerStage::Running;
            },
            30000, [&] { w->FTPTimerTimer(); }));
        // Nothing is selected on the Uploading page: no drop-down shows an older state there.
        EXPECT_FALSE(dropDown->isVisible());

        // Back on the Images page, listed again: the image stays selected and the grid shows
        // what the catalogue holds.
        w->pc->setCurrentWidget(w->tsFiles);
        EXPECT_EQ(selectedFiles(*w), QStringList{file});
        EXPECT_EQ(gridState(*w), QLatin1String(c.state));
        EXPECT_FALSE(dropDown->isVisible());
        ASSERT_EQ(w->GetSelectedData().size(), 1u);
        const TStockStates &held = w->GetSelectedData().front()->StockStates;
        ASSERT_EQ(held.size(), 1u);
        EXPECT_EQ(m_cat.stockDB().GetStateName(held[0].STATE_ID), QLatin1String(c.state));
    }
}

// A drop-down left open on the grid while the image's upload ends shows the new state.
TEST_F(UploadPanesTest, AnOpenDropDownShowsTheStateAnUploadRecorded) {
    FtpTestServer server;
    ASSERT_TRUE(server.started());
    QDir(server.root()).mkpath(QStringLiteral("upload"));
    const int stock = addAgency(server.port(), QStringLiteral("Agency"));
    int session = 0;
    const QString file = sessionPhoto(QStringLiteral("open.jpg"), &session);
    m_cat.stockDB().UpdateImageState(stock, FileMD5(file), 2);
    auto w = openWindow();
    w->pcLeft->setCurrentWidget(w->tsSessions);
    w->lvSessions->setCurrentItem(w->lvSessions->topLevelItem(0));
    w->pc->setCurrentWidget(w->tsFiles);
    w->pcRight->setCurrentWidget(w->tsInfo);
    clickImage(*w, file);
    ASSERT_EQ(gridState(*w), QStringLiteral("Ready to upload"));
    QCoreApplication::processEvents();
    QTest::mouseClick(w->StockGrid->viewport(), Qt::LeftButton, {},
                      w->StockGrid->visualRect(w->StockGrid->model()->index(0, 1)).center());
    QComboBox *dropDown = w->StateCombos.at(0);
    ASSERT_TRUE(dropDown->isVisible());

    // The upload page's queue sends it while the Images page stays in front.
    w->actRebuildUploadsExecute();
    w->pc->setCurrentWidget(w->tsFiles);
    clickImage(*w, file);
    QTest::mouseClick(w->StockGrid->viewport(), Qt::LeftButton, {},
                      w->StockGrid->visualRect(w->StockGrid->model()->index(0, 1)).center());
    ASSERT_TRUE(dropDown->isVisible());
    ASSERT_EQ(dropDown->currentText(), QStringLiteral("Ready to upload"));
    const quint64 row = w->FTPModel->Group(0).Items[0].Key;
    EXPECT_TRUE(waitFor([&] { return IsSuccessText(w->FTPModel->ItemByKey(row)->Captions.value(TUploadRows::ColStatus)); },
                        30000, [&] { w->FTPTimerTimer(); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(gridState(*w), QStringLiteral("Pending"));
    EXPECT_TRUE(dropDown->isVisible());
    EXPECT_EQ(dropDown->currentText(), QStringLiteral("Pending"));
    EXPECT_EQ(m_cat.scalar(QStringLiteral("select STATE_ID from IMAGE_STOCK where STOCK_ID = ?"), {stock}).toInt(), 3)
        << "showing the state wrote nothing";
}

} // namespace
