// The agency mapping dialog and the older-catalogue reader under it.
#include "Exceptions.h"
#include "OldCatalogue.h"
#include "SecretStore.h"
#include "StockDB.h"
#include "TestSupport.h"
#include "uIPTCImport.h"
#include "uLog.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTest>
#include <QTreeWidget>
#include <gtest/gtest.h>

namespace {

// A secret store that counts its reads.
class CountingSecretStore : public TSecretStore {
public:
    // Counts each ReadSecret call, so a test can show that nothing was read from the store.
    int Reads = 0;
    bool WriteSecret(const QString &key, const QString &label, const QString &secret, QString *error) override {
        return m_store.WriteSecret(key, label, secret, error);
    }
    std::optional<QString> ReadSecret(const QString &key, const QString &label, QString *error) override {
        ++Reads;
        return m_store.ReadSecret(key, label, error);
    }
    bool DeleteSecret(const QString &key, const QString &label, QString *error) override {
        return m_store.DeleteSecret(key, label, error);
    }

private:
    TMemorySecretStore m_store;
};

using testfiles::sqliteFile;

// Writes each top-level row as "<name>:<id>" and joins the rows with commas, e.g. "A:1,O'Brien:3",
// so a whole list can be compared as one string.
QString rowsOf(const QTreeWidget *list) {
    QStringList rows;
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        rows << list->topLevelItem(i)->text(0) + u':' + list->topLevelItem(i)->text(TfrmIPTCImport::IdColumn);
    return rows.join(u',');
}

// Rows are inserted with ids 3 then 1, so a list that shows "A:1,O'Brien:3" proves sorting by id.
// The quote doubled in O''Brien checks that the name is read back with a single quote.
const QString OldStockSql = QStringLiteral(
    "create table STOCK (STOCK_ID integer primary key, STOCKNAME varchar(50), FTPURL varchar(100), ENABLED bit);"
    "insert into STOCK values (3, 'O''Brien', 'ftp.obrien.example', 1);"
    "insert into STOCK values (1, 'A', 'ftp.a.example', 0);");

// Members are built in declaration order: the temporary folder, then the catalogue, then the
// dialogs, which are installed for each test.
class IPTCImportTest : public ::testing::Test {
protected:
    QString path(const QString &name) const { return QDir(m_files.path()).filePath(name); }
    QTemporaryDir m_files;
    TestCatalogue m_cat;
    FakeDialogs m_dialogs;
};

TEST_F(IPTCImportTest, RightListHoldsEveryAgencyByIdWithoutTheKeyring) {
    auto secrets = std::make_shared<CountingSecretStore>();
    TStockDBPro db(m_cat.db(), secrets);
    // ORDER_ID values 1, 2, 0 differ from insertion order, and one agency is disabled. The
    // expected right-hand list therefore shows the order and completeness of the listing.
    for (const auto &[name, enabled, order] : {std::tuple{"Zeta", true, 1}, std::tuple{"Hidden", false, 2},
                                               std::tuple{"Alpha", true, 0}}) {
        TStock s;
        s.STOCKNAME = QString::fromLatin1(name);
        s.ENABLED = enabled;
        s.ORDER_ID = order;
        s.PASSWRD = QStringLiteral("secret");
        db.AddStock(s);
    }
    TfrmIPTCImport form(db);
    // Every agency has a password, yet no read reaches the store: filling the list must not touch
    // it.
    EXPECT_EQ(secrets->Reads, 0);
    // The agencies appear by id, disabled "Hidden" included, and not by ORDER_ID, since Alpha with
    // order 0 comes last.
    EXPECT_EQ(rowsOf(form.lvTo), QStringLiteral("Zeta:1,Hidden:2,Alpha:3"));
    EXPECT_EQ(form.lvFrom->topLevelItemCount(), 0);
    EXPECT_TRUE(form.rbImportUseDB->isChecked());
    EXPECT_FALSE(form.rbImportAsIs->isChecked());
    EXPECT_EQ(form.windowTitle(), QStringLiteral("IPTC data Import"));
    EXPECT_TRUE(form.btnOK->isDefault());
}

TEST_F(IPTCImportTest, OpenListsTheOlderCatalogueAgenciesById) {
    // The dialogs hand the file to the form's open button.
    m_dialogs.FilesToOpen = {sqliteFile(path(QStringLiteral("KalvoStock.dat")), OldStockSql)};
    TfrmIPTCImport form(m_cat.stockDB());
    QTest::mouseClick(form.btnOpen, Qt::LeftButton);
    EXPECT_EQ(rowsOf(form.lvFrom), QStringLiteral("A:1,O'Brien:3"));
    ASSERT_EQ(m_dialogs.Filters.size(), 1);
    EXPECT_EQ(m_dialogs.Filters[0], QStringLiteral("Database files (*.dat)"));
    // The file picker starts at a file of that name in the home folder.
    EXPECT_EQ(m_dialogs.Dirs[0], QDir::home().filePath(QStringLiteral("KalvoStock.dat")));
    // Cancelled: the list stays.
    m_dialogs.FilesToOpen.clear();
    QTest::mouseClick(form.btnOpen, Qt::LeftButton);
    EXPECT_EQ(rowsOf(form.lvFrom), QStringLiteral("A:1,O'Brien:3"));
}

// Each case must add exactly one log line naming the file, show a message that ends that log line,
// and leave the left list as it was.
TEST_F(IPTCImportTest, AFileThatCannotBeReadIsSaidInTheDialogAndTheLogAndKeepsTheList) {
    TAppLogScope log;
    const struct {
        const char *name;
        QString file;
    } cases[] = {
        {"Jet file without STOCK", testfiles::fixture(QStringLiteral("jet/DateTestDatabase.mdb"))},
        {"SQLite file without STOCK", sqliteFile(path(QStringLiteral("other.dat")), QStringLiteral("create table IMAGES (MD5 text);"))},
        {"text file", [&] { testfiles::writeAll(path(QStringLiteral("notes.dat")), "STOCK_ID;STOCKNAME\n1;A\n"); return path(QStringLiteral("notes.dat")); }()},
        {"empty file", [&] { testfiles::writeAll(path(QStringLiteral("empty.dat")), ""); return path(QStringLiteral("empty.dat")); }()},
        {"missing file", path(QStringLiteral("gone.dat"))},
        {"truncated Jet file", [&] {
             testfiles::writeAll(path(QStringLiteral("cut.dat")),
                                 testfiles::readAll(testfiles::fixture(QStringLiteral("jet/DateTestDatabase.mdb"))).left(100));
             return path(QStringLiteral("cut.dat"));
         }()},
    };
    // The connection names before the form exists, to check that failed reads leave no extra
    // connection open.
    const QStringList connections = QSqlDatabase::connectionNames();
    TfrmIPTCImport form(m_cat.stockDB());
    // A fake row first, so that "keeps the list" can be seen: each failed open must leave "Fake
    // row:-1" in place.
    QTest::mouseClick(form.btnFake, Qt::LeftButton);
    for (const auto &c : cases) {
        m_dialogs.FilesToOpen = {c.file};
        const qsizetype before = AppLog->Lines.size();
        QTest::mouseClick(form.btnOpen, Qt::LeftButton);
        // ASSERT stops the loop on the first case that does not log exactly one line, since the
        // checks below read that line.
        ASSERT_EQ(AppLog->Lines.size(), before + 1) << c.name;
        EXPECT_TRUE(AppLog->Lines.last().contains(c.file)) << c.name << ": " << AppLog->Lines.last().toStdString();
        ASSERT_FALSE(m_dialogs.Messages.isEmpty()) << c.name;
        // The message shown is the tail of the log line, so the dialog and the log report the same
        // reason.
        EXPECT_TRUE(AppLog->Lines.last().endsWith(m_dialogs.Messages.last())) << c.name;
        EXPECT_EQ(rowsOf(form.lvFrom), QStringLiteral("Fake row:-1")) << c.name;
    }
    EXPECT_EQ(QSqlDatabase::connectionNames(), connections); // nothing left open
}

TEST_F(IPTCImportTest, UpDownFakeAndDeleteActOnTheLeftList) {
    m_dialogs.FilesToOpen = {sqliteFile(path(QStringLiteral("KalvoStock.dat")),
                                        QStringLiteral("create table STOCK (STOCK_ID integer, STOCKNAME text);"
                                                       "insert into STOCK values (0, 'A'), (1, 'B'), (2, 'C');"))};
    TfrmIPTCImport form(m_cat.stockDB());
    QTest::mouseClick(form.btnOpen, Qt::LeftButton);
    ASSERT_EQ(rowsOf(form.lvFrom), QStringLiteral("A:0,B:1,C:2"));
    const QString right = rowsOf(form.lvTo);
    const struct {
        QList<int> select; // empty: no button needs a selection
        // A pointer to member lets each step name which of the form's buttons to click.
        QPushButton *TfrmIPTCImport::*button;
        QString rows;
        int selected; // the row selected afterwards, -1 for none
    } steps[] = {
        {{0}, &TfrmIPTCImport::btnUp, QStringLiteral("A:0,B:1,C:2"), 0},
        {{2}, &TfrmIPTCImport::btnDown, QStringLiteral("A:0,B:1,C:2"), 2},
        {{0}, &TfrmIPTCImport::btnDown, QStringLiteral("B:1,A:0,C:2"), 1},
        {{}, &TfrmIPTCImport::btnFake, QStringLiteral("B:1,A:0,C:2,Fake row:-1"), -1},
        {{3}, &TfrmIPTCImport::btnUp, QStringLiteral("B:1,A:0,Fake row:-1,C:2"), 2},
        {{2}, &TfrmIPTCImport::btnUp, QStringLiteral("B:1,Fake row:-1,A:0,C:2"), 1},
        {{1}, &TfrmIPTCImport::btnDown, QStringLiteral("B:1,A:0,Fake row:-1,C:2"), 2},
        {{2}, &TfrmIPTCImport::btnDelete, QStringLiteral("B:1,A:0,C:2"), -1},
        {{0, 2}, &TfrmIPTCImport::btnDelete, QStringLiteral("A:0"), -1},
        {{}, &TfrmIPTCImport::btnDown, QStringLiteral("A:0"), -1},
    };
    int n = 0;
    for (const auto &s : steps) {
        ++n;
        // The selection is cleared before each step, so only the rows the step names are selected
        // when its button is clicked.
        form.lvFrom->clearSelection();
        for (int row : s.select)
            form.lvFrom->topLevelItem(row)->setSelected(true);
        QTest::mouseClick(form.*s.button, Qt::LeftButton);
        EXPECT_EQ(rowsOf(form.lvFrom), s.rows) << "step " << n;
        const QList<QTreeWidgetItem *> selected = form.lvFrom->selectedItems();
        // A step with selected = -1 does not check the selection afterwards.
        if (s.selected >= 0) {
            ASSERT_EQ(selected.size(), 1) << "step " << n;
            EXPECT_EQ(form.lvFrom->indexOfTopLevelItem(selected.first()), s.selected) << "step " << n;
        }
    }
    // The right-hand list was read before any step and must be the same after every click on the
    // left list's buttons.
    EXPECT_EQ(rowsOf(form.lvTo), right); // the right list never changes
}

} // namespace
