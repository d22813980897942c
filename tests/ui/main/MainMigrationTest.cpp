// The migration wizard opened from the main window.
#include "MainWindowFixture.h"
#include "uMigrationWizard.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QMenu>
#include <QTableWidget>
#include <QPushButton>
#include <QTreeWidget>

namespace {

// The fixture is used as it stands.
class MainMigrationTest : public MainWindowFixture {};

// Returns the first-column text of each top-level item, in list order.
QStringList captions(const QTreeWidget *list) {
    QStringList rows;
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        rows << list->topLevelItem(i)->text(0);
    return rows;
}

TEST_F(MainMigrationTest, TheListsShowTheRunsSessionsAndAgenciesAlsoAfterARunThatFailed) {
    // The photo sits where the older catalogue's IMAGES row says a.jpg lives.
    const QString photo = testfiles::makeJpeg(m_dir.file(QStringLiteral("a.jpg")));
    // The older catalogue has no CATEGORY table: the category step fails after the image step
    // made the agency.
    m_dialogs.FilesToOpen = {testfiles::sqliteFile(
        m_dir.file(QStringLiteral("KalvoStock.dat")),
        QStringLiteral("create table IMAGES (FilePath text, FileName text, MD5 text);"
                       "create table IMAGE_STOCK (MD5 text, STOCK_ID integer, STATE_ID integer, UPLOAD_DATE text,"
                       " UPLOAD_COMMENT text, IMAGE_ID text);"
                       "create table IMAGE_CATEGORY (MD5 text, CATEGORY_ID text);"
                       "create table STOCK (STOCK_ID integer, STOCKNAME text, FTPURL text, URL text, ENABLED bit,"
                       " FTPENABLED bit);"
                       "insert into IMAGES values ('%1', 'a.jpg', 'OLDA');"
                       "insert into IMAGE_STOCK values ('OLDA', 0, 1, null, 'old comment', '77');"
                       "insert into STOCK values (0, 'Alpha', '', '', 1, 1);"
                       "insert into IMAGE_CATEGORY values ('OLDA', '1');")
            .arg(m_dir.path()))};
    // The window is made without opening a page, so the session and agency lists start empty.
    auto w = makeWindow();
    ASSERT_TRUE(captions(w->lvSessions).isEmpty());
    ASSERT_EQ(w->lvAgencies->topLevelItemCount(), 0);
    ModalAnswerer modals;
    modals.Expect(QStringLiteral("TfrmMigrationWizard"), [](QWidget *modal) {
        auto wizard = qobject_cast<TfrmMigrationWizard *>(modal);
        QTest::mouseClick(wizard->Button1, Qt::LeftButton);
        // The category step is turned on and the by-session step off before the run.
        wizard->cbCategory->setChecked(true);
        wizard->cbBySession->setChecked(false);
        QTest::mouseClick(wizard->btnNext, Qt::LeftButton); // runs and fails
        EXPECT_TRUE(wizard->isVisible()); // the report stays
        QTest::mouseClick(wizard->btnNext, Qt::LeftButton); // "Finish"
    });
    w->actMigrationWizard->trigger();
    EXPECT_TRUE(modals.AllAnswered());
    EXPECT_TRUE(modals.Unexpected.isEmpty()) << modals.Unexpected.join(u',').toStdString();
    EXPECT_EQ(logLines(QStringLiteral("Migration wizard")).size(), 1);
    // The failed step logs exactly one error line, and it names the CATEGORY table.
    ASSERT_EQ(logLines(QStringLiteral("; sender: ")).size(), 1);
    EXPECT_TRUE(logLines(QStringLiteral("; sender: "))[0].contains(QStringLiteral("CATEGORY")));
    // Newest first.
    EXPECT_EQ(captions(w->lvSessions), (QStringList{QStringLiteral("Categorized Images"), QStringLiteral("Migrated Images")}));
    // Both session lists and the session drop-down show the two sessions the run made, though it
    // failed.
    EXPECT_EQ(captions(w->lvSessions2), captions(w->lvSessions));
    EXPECT_EQ(w->cbSessions->count(), 2);
    // The agency the run made is listed, has its row in the Info grid and its direct upload.
    EXPECT_EQ(captions(w->lvAgencies), QStringList{QStringLiteral("Alpha")});
    ASSERT_EQ(w->StockGrid->rowCount(), 1);
    EXPECT_EQ(w->StockGrid->item(0, 0)->text(), QStringLiteral("Alpha"));
    ASSERT_EQ(w->mnuUpload->actions().size(), 1);
    EXPECT_EQ(w->mnuUpload->actions()[0]->text(), QStringLiteral("Alpha"));
    // The wizard's command has ended after the dialog closed.
    EXPECT_FALSE(IsCommandRunning());
}

} // namespace
