// The agency list editor on a real catalogue and an in-memory keyring, driven through its widgets.
#include "FakeInputQuery.h"
#include "NoKeyring.h"
#include "SecretStore.h"
#include "StockDB.h"
#include "TestSupport.h"
#include "UrlCapture.h"
#include "uStockList.h"

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QClipboard>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>
#include <gtest/gtest.h>

namespace {

// The base colour both FTP password boxes must show while their texts disagree. It is compared
// exactly, so it has to stay equal to the colour the form paints.
const QColor Mismatch(241, 143, 151);

// Each test gets a fresh catalogue, fake dialogs that collect messages instead of showing them,
// and a captured log. m_order gives each agency from addStock the next ORDER_ID, so agencies list
// in the order they were added.
class StockListTest : public ::testing::Test {
protected:
    TStockDBPro &db() { return m_cat.stockDB(); }
    int addStock(const QString &name, const std::function<void(TStock &)> &change = {}) {
        TStock s;
        s.STOCKNAME = name;
        s.ENABLED = true;
        s.FTPENABLED = true;
        s.URL = QStringLiteral("https://www.") + name.toLower() + QStringLiteral(".example/upload/files");
        s.FTPPORT = 21;
        // Post-increment, so the agencies start at positions 0, 1, 2 in call order. The Up/Down
        // test relies on these starting positions.
        s.ORDER_ID = m_order++;
        if (change)
            change(s);
        return db().AddStock(s);
    }
    // Reads through the catalogue rather than the form, so an assertion sees only what a save has
    // committed.
    TStock stored(int id) {
        TStock s;
        db().GetStock(id, s);
        return s;
    }
    // Shown and active, so the focus moves between controls as it does for a user.
    void showActive(TfrmStockList &form) {
        form.show();
        form.activateWindow();
        // An ASSERT inside a void helper returns from the helper only, and the test goes on.
        // Without an active window, setFocus would not move the focus, and the stores that happen
        // on leaving an edit would never run.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    }
    // A real click at the row's centre runs the form's own selection handling, which fills the
    // property controls for that agency.
    void select(TfrmStockList &form, int row) {
        QTreeWidgetItem *item = form.lvEnabled->topLevelItem(row);
        ASSERT_NE(item, nullptr);
        QTest::mouseClick(form.lvEnabled->viewport(), Qt::LeftButton, {}, form.lvEnabled->visualItemRect(item).center());
        ASSERT_TRUE(item->isSelected());
    }
    // Replaces the edit's text as typed, then moves the focus to another control.
    void typeInto(QLineEdit *edit, const QString &text, QWidget *next) {
        edit->setFocus();
        // Selecting all first makes the keystrokes replace the old text instead of adding to it.
        edit->selectAll();
        // An empty text cannot be typed, so Delete removes the selected text instead.
        if (text.isEmpty())
            QTest::keyClick(edit, Qt::Key_Delete);
        else
            QTest::keyClicks(edit, text);
        // Leaving the edit is what makes the form take its value, so the caller picks which
        // control the focus moves to next.
        next->setFocus();
    }
    // Reads column 0 of each top-level row, in display order.
    QStringList names(const TfrmStockList &form) const {
        QStringList list;
        for (int i = 0; i < form.lvEnabled->topLevelItemCount(); ++i)
            list << form.lvEnabled->topLevelItem(i)->text(0);
        return list;
    }
    // Counts rows straight from the STOCK table, so it shows what a save inserted, whatever the
    // form still holds.
    int stockRows() const { return m_cat.scalar(QStringLiteral("select count(*) from STOCK")).toInt(); }

    TestCatalogue m_cat;
    FakeDialogs m_dialogs;
    CapturedLog m_log;
    int m_order = 0;
};

TEST_F(StockListTest, AddedAgencyDeletedInTheSameRunLeavesNoTraceAndACatalogueOneIsOnlyDisabled) {
    const int alpha = addStock(QStringLiteral("Alpha"));
    FakeInputQuery prompt;
    prompt.Answers = {QStringLiteral("Temp")};
    TfrmStockList form(db());
    // AddAgency takes the first queued answer. The prompt opens prefilled with "New agency", which
    // the next lines check.
    form.AddAgency();
    ASSERT_EQ(prompt.Calls.size(), 1);
    EXPECT_EQ(prompt.Calls[0].Caption, QStringLiteral("Add new agency"));
    EXPECT_EQ(prompt.Calls[0].Value, QStringLiteral("New agency"));
    // "Temp" joins the list after Alpha without being selected, as the list check below confirms.
    showActive(form);
    ASSERT_EQ(names(form), (QStringList{QStringLiteral("Alpha"), QStringLiteral("Temp")}));
    EXPECT_TRUE(form.lvEnabled->selectedItems().isEmpty()); // the new row is not selected

    // Temp was added in this run and never saved, so Delete drops the row with no message.
    select(form, 1);
    QTest::mouseClick(form.btnDelete, Qt::LeftButton);
    EXPECT_EQ(names(form), QStringList{QStringLiteral("Alpha")});
    EXPECT_TRUE(m_dialogs.Messages.isEmpty());

    // Alpha is in the catalogue, so Delete only disables it. Its status column and the hide
    // button's caption change to match.
    select(form, 0);
    QTest::mouseClick(form.btnDelete, Qt::LeftButton);
    EXPECT_EQ(m_dialogs.Messages,
              QStringList{QStringLiteral("You can't delete this stock agency. The stock is disabled.")});
    EXPECT_EQ(form.lvEnabled->topLevelItem(0)->text(1), QStringLiteral("Disabled"));
    EXPECT_EQ(form.btnHide->text(), QStringLiteral("Activate"));

    // After the save, Temp never reached STOCK, and Alpha is stored disabled instead of deleted.
    form.SaveAgencies();
    EXPECT_EQ(stockRows(), 1);
    EXPECT_FALSE(stored(alpha).ENABLED);
}

TEST_F(StockListTest, UpAndDownStopAtTheEndsAndTheSaveNumbersTheRowsInTheirOrder) {
    const int a = addStock(QStringLiteral("A"));
    const int b = addStock(QStringLiteral("B"));
    const int c = addStock(QStringLiteral("C"));
    TfrmStockList form(db());
    showActive(form);
    select(form, 0);
    // Up on the first row and Down on the last must change nothing, as the name check below shows.
    QTest::mouseClick(form.btnUp, Qt::LeftButton);
    select(form, 2);
    QTest::mouseClick(form.btnDown, Qt::LeftButton);
    EXPECT_EQ(names(form), (QStringList{QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")}));
    QTest::mouseClick(form.btnUp, Qt::LeftButton); // C stays selected as it moves
    QTest::mouseClick(form.btnUp, Qt::LeftButton);
    EXPECT_EQ(names(form), (QStringList{QStringLiteral("C"), QStringLiteral("A"), QStringLiteral("B")}));
    EXPECT_EQ(form.lvEnabled->selectedItems().value(0), form.lvEnabled->topLevelItem(0));
    EXPECT_EQ(form.edtName->text(), QStringLiteral("C"));
    // The save renumbers ORDER_ID from the rows' positions (C 0, A 1, B 2). It ignores the 0, 1, 2
    // that addStock gave A, B and C.
    form.SaveAgencies();
    EXPECT_EQ(stored(c).ORDER_ID, 0);
    EXPECT_EQ(stored(a).ORDER_ID, 1);
    EXPECT_EQ(stored(b).ORDER_ID, 2);
}

TEST_F(StockListTest, PortTakesWholeNumbersOnlyAndAnEmptyEditStores21) {
    const int id = addStock(QStringLiteral("A"), [](TStock &s) { s.FTPPORT = 2121; });
    TfrmStockList form(db());
    showActive(form);
    select(form, 0);
    // Pasting replaces the whole text at once, so the edit's validator sees each whole value. It
    // must reject text, a number that is too large, zero and a negative number.
    for (const QString &pasted : {QStringLiteral("abc"), QStringLiteral("70000"), QStringLiteral("0"), QStringLiteral("-5")}) {
        QGuiApplication::clipboard()->setText(pasted);
        form.edtPort->setFocus();
        form.edtPort->selectAll();
        form.edtPort->paste();
        // After each rejected paste the edit still shows the stored port.
        EXPECT_EQ(form.edtPort->text(), QStringLiteral("2121")) << pasted.toStdString();
    }
    // Leaving the edit puts 990 into the form's copy of the row at once, before any save.
    typeInto(form.edtPort, QStringLiteral("990"), form.edtName);
    EXPECT_EQ(form.Rows()[0].Stock.FTPPORT, 990);
    // An emptied port edit is saved as 21, not as 0.
    typeInto(form.edtPort, QString(), form.edtName);
    form.SaveAgencies();
    EXPECT_EQ(stored(id).FTPPORT, 21);
}

TEST_F(StockListTest, AddedNamesKeepTheirBlanksAndABlankNameAddsNothing) {
    FakeInputQuery prompt;
    // A name with surrounding blanks is kept as typed. An all-blank answer and a cancelled prompt
    // (nullopt) both add nothing.
    prompt.Answers = {QStringLiteral("  Spaced  "), QStringLiteral("   "), std::nullopt};
    TfrmStockList form(db());
    for (int i = 0; i < 3; ++i)
        QTest::mouseClick(form.btnAdd, Qt::LeftButton);
    EXPECT_EQ(names(form), QStringList{QStringLiteral("  Spaced  ")});
    const TStock &added = form.Rows()[0].Stock;
    // A row not yet in the catalogue has a negative STOCK_ID. The save replaces it with the
    // catalogue's id, which the end of the test checks.
    EXPECT_LT(added.STOCK_ID, 0);
    EXPECT_TRUE(added.ENABLED);
    EXPECT_TRUE(added.FTPENABLED);
    EXPECT_EQ(added.FTPPORT, 21);
    // New agencies are enabled, with FTP on, port 21 and CHECKSKIP 0.
    EXPECT_EQ(added.CHECKSKIP, 0);
    form.SaveAgencies();
    EXPECT_EQ(m_cat.scalar(QStringLiteral("select STOCKNAME from STOCK")).toString(), QStringLiteral("  Spaced  "));
    EXPECT_GT(form.Rows()[0].Stock.STOCK_ID, 0); // a second save updates it
}

TEST_F(StockListTest, WithoutASelectionButtonsAndBoxesChangeNothing) {
    addStock(QStringLiteral("A"));
    addStock(QStringLiteral("B"), [](TStock &s) { s.ENABLED = false; });
    TfrmStockList form(db());
    showActive(form);
    // Each of these acts on the selected agency. With nothing selected, all of them must be
    // ignored.
    for (QAbstractButton *b : std::initializer_list<QAbstractButton *>{form.btnHide, form.btnDelete, form.btnUp, form.btnDown,
                                                                        form.cbFTP, form.cbActiveFTP, form.cbCheckUploading})
        QTest::mouseClick(b, Qt::LeftButton);
    EXPECT_EQ(names(form), (QStringList{QStringLiteral("A"), QStringLiteral("B")}));
    EXPECT_TRUE(m_dialogs.Messages.isEmpty());
    // Every flag is unchanged. B staying disabled shows the hide button did nothing either.
    for (const auto &row : form.Rows()) {
        EXPECT_TRUE(row.Stock.FTPENABLED);
        EXPECT_FALSE(row.Stock.ACTIVEFTP);
        EXPECT_EQ(row.Stock.CHECKSKIP, 0);
    }
    EXPECT_TRUE(form.Rows()[0].Stock.ENABLED);
    EXPECT_FALSE(form.Rows()[1].Stock.ENABLED);
}

TEST_F(StockListTest, PropertiesTakeTypingOnlyWhileAnAgencyIsSelected) {
    FakeInputQuery prompt;
    prompt.Answers = {QStringLiteral("Fresh")};
    TfrmStockList form(db());
    form.AddAgency();
    showActive(form);
    ASSERT_EQ(names(form), QStringList{QStringLiteral("Fresh")});
    // A new form has no selection, so the properties group is disabled, and keys sent to its edits
    // leave them empty.
    EXPECT_FALSE(form.gbProperties->isEnabled());
    QTest::keyClicks(form.edtFTPHost, QStringLiteral("lost.example"));
    EXPECT_TRUE(form.edtFTPHost->text().isEmpty());

    select(form, 0);
    EXPECT_TRUE(form.gbProperties->isEnabled());
    EXPECT_EQ(form.edtName->text(), QStringLiteral("Fresh"));
    typeInto(form.edtFTPHost, QStringLiteral("ftp.example"), form.edtName);
    EXPECT_EQ(form.Rows()[0].Stock.FTPURL, QStringLiteral("ftp.example"));
    // Deleting the only row, which was never saved, empties the list. With nothing selected, the
    // group is disabled again.
    QTest::mouseClick(form.btnDelete, Qt::LeftButton);
    EXPECT_TRUE(form.Rows().empty());
    EXPECT_FALSE(form.gbProperties->isEnabled());
}

TEST_F(StockListTest, ClickingThroughEveryAgencyKeepsTheirFlagsAndTheBoxesWriteOnClick) {
    struct Flags {
        bool enabled, ftp, active;
        int checkSkip;
    };
    // Three agencies with different flag mixes, including CHECKSKIP 1, which the upload box shows
    // inverted.
    const std::vector<Flags> rows = {{true, true, false, 0}, {false, false, true, 1}, {true, false, true, 1}};
    std::vector<int> ids;
    for (size_t i = 0; i < rows.size(); ++i)
        ids.push_back(addStock(QStringLiteral("S%1").arg(i), [&](TStock &s) {
            s.ENABLED = rows[i].enabled;
            s.FTPENABLED = rows[i].ftp;
            s.ACTIVEFTP = rows[i].active;
            s.CHECKSKIP = rows[i].checkSkip;
        }));
    TfrmStockList form(db());
    showActive(form);
    // Selecting a row fills the boxes. Moving on must not write what was shown back into the
    // previous row. The second pass would show a row that the first pass changed.
    for (int pass = 0; pass < 2; ++pass)
        for (int i = 0; i < int(rows.size()); ++i) {
            select(form, i);
            // The upload check box is checked exactly when CHECKSKIP is not 1. Example: S1 and S2
            // (CHECKSKIP 1) show it unchecked.
            EXPECT_EQ(form.cbCheckUploading->isChecked(), rows[size_t(i)].checkSkip != 1);
            EXPECT_EQ(form.btnHide->text(), rows[size_t(i)].enabled ? QStringLiteral("Hide") : QStringLiteral("Activate"));
        }
    // Clicking through the rows without changing anything must leave every stored flag as it was.
    form.SaveAgencies();
    for (size_t i = 0; i < rows.size(); ++i) {
        const TStock s = stored(ids[i]);
        EXPECT_EQ(s.ENABLED, rows[i].enabled) << i;
        EXPECT_EQ(s.FTPENABLED, rows[i].ftp) << i;
        EXPECT_EQ(s.ACTIVEFTP, rows[i].active) << i;
        EXPECT_EQ(s.CHECKSKIP, rows[i].checkSkip) << i;
    }

    // S1 starts disabled, FTP off, active FTP on, CHECKSKIP 1. Each click flips one value, so the
    // save stores FTP on, active off, CHECKSKIP 0 and enabled.
    select(form, 1);
    QTest::mouseClick(form.cbFTP, Qt::LeftButton);
    QTest::mouseClick(form.cbActiveFTP, Qt::LeftButton);
    QTest::mouseClick(form.cbCheckUploading, Qt::LeftButton);
    QTest::mouseClick(form.btnHide, Qt::LeftButton);
    form.SaveAgencies();
    const TStock s = stored(ids[1]);
    EXPECT_TRUE(s.FTPENABLED);
    EXPECT_FALSE(s.ACTIVEFTP);
    EXPECT_EQ(s.CHECKSKIP, 0);
    EXPECT_TRUE(s.ENABLED);
}

TEST_F(StockListTest, ANameTypedAndConfirmedWithEnterIsStored) {
    const int id = addStock(QStringLiteral("Old"));
    TfrmStockList form(db());
    showActive(form);
    select(form, 0);
    form.edtName->setFocus();
    form.edtName->selectAll();
    QTest::keyClicks(form.edtName, QStringLiteral("Renamed"));
    // Return in the name edit accepts the dialog. The typed name must still reach the row, which
    // the save then stores.
    QTest::keyClick(form.edtName, Qt::Key_Return);
    EXPECT_EQ(form.result(), QDialog::Accepted);
    form.SaveAgencies();
    EXPECT_EQ(stored(id).STOCKNAME, QStringLiteral("Renamed"));
}

TEST_F(StockListTest, MismatchedFtpPasswordsAreMarkedAndStopTheStoreBeforeLoginPortAndSitePassword) {
    const int id = addStock(QStringLiteral("A"), [](TStock &s) {
        s.PASSWRD = QStringLiteral("old");
        s.HTTPLOGIN = QStringLiteral("web");
        s.FTPPORT = 2121;
        s.HTTPPASSWORD = QStringLiteral("site");
    });
    TfrmStockList form(db());
    showActive(form);
    select(form, 0);
    // Selecting the agency fills the first password box from the stored secret.
    ASSERT_EQ(form.edtFTPPassword1->text(), QStringLiteral("old"));

    // Both boxes get the mismatch colour while their texts differ. No message appears while the
    // focus only moves between the pair and the login.
    typeInto(form.edtFTPPassword1, QStringLiteral("one"), form.edtFTPPAssword2);
    typeInto(form.edtFTPPAssword2, QStringLiteral("two"), form.edtLogin);
    EXPECT_EQ(form.edtFTPPassword1->palette().color(QPalette::Base), Mismatch);
    EXPECT_EQ(form.edtFTPPAssword2->palette().color(QPalette::Base), Mismatch);
    EXPECT_TRUE(m_dialogs.Messages.isEmpty());

    // Leaving the login edit while the pair disagrees shows the mismatch message, and the login is
    // not taken.
    typeInto(form.edtLogin, QStringLiteral("newweb"), form.edtPort);
    EXPECT_EQ(m_dialogs.Messages, QStringList{QStringLiteral("FTP passwords mismatch")});
    // The port is not taken either. The held row keeps every old value, including the untouched
    // site password.
    typeInto(form.edtPort, QStringLiteral("99"), form.edtName);
    const TStock &held = form.Rows()[0].Stock;
    EXPECT_EQ(held.PASSWRD, QStringLiteral("old"));
    EXPECT_EQ(held.HTTPLOGIN, QStringLiteral("web"));
    EXPECT_EQ(held.FTPPORT, 2121);
    EXPECT_EQ(held.HTTPPASSWORD, QStringLiteral("site"));

    // Once the pair agrees it is stored, and the rest with it.
    typeInto(form.edtFTPPAssword2, QStringLiteral("one"), form.edtFTPPassword1);
    form.edtName->setFocus();
    // Once the pair agrees, the box gets the application's default base colour back.
    EXPECT_EQ(form.edtFTPPassword1->palette().color(QPalette::Base), QApplication::palette(form.edtFTPPassword1).color(QPalette::Base));
    // The login and port still in their edits are stored together with the agreed password.
    form.SaveAgencies();
    const TStock s = stored(id);
    EXPECT_EQ(s.PASSWRD, QStringLiteral("one"));
    EXPECT_EQ(s.HTTPLOGIN, QStringLiteral("newweb"));
    EXPECT_EQ(s.FTPPORT, 99);
    // Passwords live in the keyring under "stock/<id>/ftp" and "stock/<id>/http". The site
    // password is rewritten unchanged.
    EXPECT_EQ(m_cat.secrets().Secrets().at(QStringLiteral("stock/%1/ftp").arg(id)), QStringLiteral("one"));
    EXPECT_EQ(m_cat.secrets().Secrets().at(QStringLiteral("stock/%1/http").arg(id)), QStringLiteral("site"));
    // Both password columns of STOCK stay null or empty. Concatenating them with coalesce checks
    // both in one query.
    EXPECT_EQ(m_cat.scalar(QStringLiteral("select coalesce(PASSWRD, '') || coalesce(HTTPPASSWORD, '') from STOCK")).toString(),
              QString());
}

// A keyring that cannot be read (locked, prompt dismissed) but records what is done to it.
class UnreadableStore final : public TSecretStore {
public:
    // Writes and deletes succeed and record the key, so a test can tell whether the editor touched
    // any entry. Reads always fail.
    bool WriteSecret(const QString &key, const QString &, const QString &, QString *) override {
        Changed << key;
        return true;
    }
    // Every read fails with an error text that the editor is expected to quote in its explanation.
    std::optional<QString> ReadSecret(const QString &, const QString &, QString *error) override {
        *error = QStringLiteral("the keyring is locked");
        return std::nullopt;
    }
    bool DeleteSecret(const QString &key, const QString &, QString *) override {
        Changed << key;
        return true;
    }
    // Keys in the order the editor wrote or deleted them.
    QStringList Changed;
};

// A keyring that takes nothing (no keyring service running).
class RefusingStore final : public TSecretStore {
public:
    // Every write fails with an error text that the editor puts into its message after "because".
    bool WriteSecret(const QString &, const QString &, const QString &, QString *error) override {
        *error = QStringLiteral("no keyring service is running on this computer");
        return false;
    }
    // Reads succeed with an empty password, so the form opens without a keyring warning.
    std::optional<QString> ReadSecret(const QString &, const QString &, QString *) override { return QString(); }
    bool DeleteSecret(const QString &, const QString &, QString *) override { return true; }
};

TEST_F(StockListTest, APasswordTheKeyringRefusesIsNamedInAMessageAndTheRowIsStillSaved) {
    const int id = addStock(QStringLiteral("A"));
    // A second catalogue object over the same database, using the refusing keyring. The form edits
    // through it.
    TStockDBPro refusing(m_cat.db(), std::make_shared<RefusingStore>());
    TfrmStockList form(refusing);
    showActive(form);
    select(form, 0);
    typeInto(form.edtFTPHost, QStringLiteral("ftp.a.example"), form.edtFTPPassword1);
    typeInto(form.edtFTPPassword1, QStringLiteral("pw"), form.edtFTPPAssword2);
    typeInto(form.edtFTPPAssword2, QStringLiteral("pw"), form.edtName);
    form.SaveAgencies();
    // The message names the agency and quotes the keyring's error text. It is both shown and
    // logged.
    const QString why = QStringLiteral("The FTP password of A could not be saved because no keyring service is "
                                       "running on this computer. KalvoStock keeps it until you close the program "
                                       "and saves it when the keyring takes it; otherwise it asks for it again "
                                       "after a restart.");
    EXPECT_EQ(m_dialogs.Messages, QStringList{why});
    EXPECT_TRUE(m_log.contains(why));
    // The row itself is saved even though its password was refused.
    EXPECT_EQ(stored(id).FTPURL, QStringLiteral("ftp.a.example"));
    // This run uploads with it; the editor shows it again.
    TStock again;
    // The same object returns the password it kept in memory, so this run can still use it.
    refusing.GetStock(id, again);
    EXPECT_EQ(again.PASSWRD, QStringLiteral("pw"));
}

TEST_F(StockListTest, PasswordsReachTheKeyringOnlyWhenChangedAndOnlyAfterTheRowsAreCommitted) {
    const int a = addStock(QStringLiteral("A"), [](TStock &s) { s.PASSWRD = QStringLiteral("kept"); });
    const int b = addStock(QStringLiteral("B"));
    {
        // Unreadable keyring: empty fields, and a rename touches no key.
        auto store = std::make_shared<UnreadableStore>();
        // Reading fails for this object, so every password box starts empty.
        TStockDBPro locked(m_cat.db(), store);
        TfrmStockList form(locked);
        showActive(form);
        select(form, 0);
        EXPECT_TRUE(form.edtFTPPassword1->text().isEmpty());
        // The empty boxes are explained.
        EXPECT_TRUE(form.lblKeyring->isVisibleTo(&form));
        EXPECT_TRUE(form.lblKeyring->text().contains(QStringLiteral("because the keyring is locked")));
        // Only the name changes. The save must neither write nor delete a key, so the empty boxes
        // cannot wipe the stored password.
        typeInto(form.edtName, QStringLiteral("A2"), form.edtURL);
        form.SaveAgencies();
        EXPECT_TRUE(store->Changed.isEmpty()) << store->Changed.join(u',').toStdString();
        EXPECT_EQ(stored(a).STOCKNAME, QStringLiteral("A2"));
        // The read failure is logged with the keyring's error text.
        EXPECT_TRUE(m_log.contains(QStringLiteral("Stock passwords could not be read: the keyring is locked")));
    }
    // A save that fails at its second statement keeps no row and writes no key.
    m_cat.exec(QStringLiteral("create trigger boom before update on STOCK when new.STOCKNAME = 'Boom'"
                              " begin select raise(abort, 'boom'); end"));
    FakeInputQuery prompt;
    // The new agency "New" becomes the third row.
    prompt.Answers = {QStringLiteral("New")};
    TfrmStockList form(db());
    form.AddAgency();
    showActive(form);
    select(form, 0);
    typeInto(form.edtName, QStringLiteral("A3"), form.edtFTPPassword1);
    typeInto(form.edtFTPPassword1, QStringLiteral("fresh"), form.edtFTPPAssword2);
    typeInto(form.edtFTPPAssword2, QStringLiteral("fresh"), form.edtName);
    // Row 2 is the unsaved agency. Its password would be a brand-new key.
    select(form, 2);
    typeInto(form.edtFTPPassword1, QStringLiteral("np"), form.edtFTPPAssword2);
    typeInto(form.edtFTPPAssword2, QStringLiteral("np"), form.edtName);
    select(form, 1);
    // The trigger aborts the UPDATE of B, which comes after A's, so the save fails at its second
    // statement.
    typeInto(form.edtName, QStringLiteral("Boom"), form.edtURL);
    // A snapshot of the keyring, to show the failed save wrote no entry.
    const auto before = m_cat.secrets().Secrets();
    // The save throws. A keeps its previous name, B is unchanged, New is not inserted, and the
    // keyring is unchanged.
    EXPECT_ANY_THROW(form.SaveAgencies());
    EXPECT_EQ(stored(a).STOCKNAME, QStringLiteral("A2"));
    EXPECT_EQ(stored(b).STOCKNAME, QStringLiteral("B"));
    EXPECT_EQ(stockRows(), 2);
    EXPECT_EQ(m_cat.secrets().Secrets(), before);
}

TEST_F(StockListTest, ARenamedAgencysKeyringEntriesCarryItsNewName) {
    const int id = addStock(QStringLiteral("Old"), [](TStock &s) {
        s.PASSWRD = QStringLiteral("ftp-pw");
        s.HTTPPASSWORD = QStringLiteral("web-pw");
    });
    const QString ftpKey = QStringLiteral("stock/%1/ftp").arg(id);
    // AddStock labels the keyring entry with the agency's name.
    ASSERT_EQ(m_cat.secrets().Labels().at(ftpKey), QStringLiteral("FTP password of Old"));
    TfrmStockList form(db());
    showActive(form);
    // The keyring can be read, so the explanation label stays hidden.
    EXPECT_FALSE(form.lblKeyring->isVisibleTo(&form));
    select(form, 0);
    typeInto(form.edtName, QStringLiteral("New"), form.edtURL);
    // The save relabels both entries with the new name and keeps their secrets.
    form.SaveAgencies();
    EXPECT_EQ(m_cat.secrets().Labels().at(ftpKey), QStringLiteral("FTP password of New"));
    EXPECT_EQ(m_cat.secrets().Labels().at(QStringLiteral("stock/%1/http").arg(id)),
              QStringLiteral("web site password of New"));
    EXPECT_EQ(stored(id).PASSWRD, QStringLiteral("ftp-pw"));
    EXPECT_EQ(stored(id).HTTPPASSWORD, QStringLiteral("web-pw"));
}

// A locked keyring: the editor asks it once for the whole opening, says why its boxes are empty,
// and a rename loses no password: the entries take the new name when the keyring opens, in this
// run or the next. The log names only the entries there were.
TEST_F(StockListTest, ALockedKeyringIsAskedOnceAndARenameWaitsForItToOpen) {
    auto keyring = std::make_shared<LockedKeyringStore>();
    // Left unlocked while the agencies are added, so their passwords reach the keyring.
    keyring->Locked = false;
    TStockDBPro first(m_cat.db(), keyring);
    TStock agency;
    agency.STOCKNAME = QStringLiteral("Old");
    agency.PASSWRD = QStringLiteral("ftp-pw");
    agency.HTTPPASSWORD = QStringLiteral("web-pw");
    // All three agencies share one TStock with only the name changed. Its site password is cleared
    // just before Third.
    for (const char *name : {"Old", "Second", "Third"}) {
        agency.STOCKNAME = QString::fromLatin1(name);
        // The third has an FTP password only.
        if (qstrcmp(name, "Third") == 0)
            agency.HTTPPASSWORD.clear();
        first.AddStock(agency);
    }
    const int id = first.FindStock(QStringLiteral("Old"));
    const int third = first.FindStock(QStringLiteral("Third"));
    // Locked before the form opens, so loading the passwords meets a locked keyring.
    keyring->Locked = true;
    {
        TfrmStockList form(first);
        showActive(form);
        EXPECT_EQ(keyring->Prompts, 1) << "one unlock prompt for three agencies";
        EXPECT_TRUE(form.lblKeyring->isVisibleTo(&form));
        EXPECT_TRUE(form.lblKeyring->text().contains(QStringLiteral("because the keyring is locked")));
        select(form, 0);
        EXPECT_TRUE(form.edtFTPPassword1->text().isEmpty());
        // Old becomes New, and Third becomes "Third renamed", while the keyring is locked.
        typeInto(form.edtName, QStringLiteral("New"), form.edtURL);
        select(form, 2);
        typeInto(form.edtName, QStringLiteral("Third renamed"), form.edtURL);
        form.SaveAgencies();
        EXPECT_EQ(keyring->Prompts, 1) << "the save does not ask again";
    }
    const QString waiting = QStringLiteral("The saved passwords of New keep its former name Old in the keyring for now "
                                           "because the keyring is locked. KalvoStock renames them when the keyring "
                                           "opens.");
    const QString waitingThird = QStringLiteral("The saved passwords of Third renamed keep its former name Third in the "
                                                "keyring for now because the keyring is locked. KalvoStock renames them "
                                                "when the keyring opens.");
    // One message for the whole save, with the two notices joined by a newline in row order.
    EXPECT_EQ(m_dialogs.Messages, (QStringList{waiting + u'\n' + waitingThird}));
    EXPECT_TRUE(m_log.contains(waiting));
    const QString ftpKey = QStringLiteral("stock/%1/ftp").arg(id);
    // While the keyring stays locked, the entry keeps its old label.
    EXPECT_EQ(keyring->Entries.Labels().at(ftpKey), QStringLiteral("FTP password of Old"));

    // The program closed; the keyring opens in the next run.
    TStockDBPro next(m_cat.db(), keyring);
    // Unlocked for a new catalogue object, as in the next run. Its first GetStock carries out the
    // waiting renames.
    keyring->Locked = false;
    TStock renamed;
    next.GetStock(id, renamed);
    EXPECT_EQ(renamed.PASSWRD, QStringLiteral("ftp-pw"));
    EXPECT_EQ(renamed.HTTPPASSWORD, QStringLiteral("web-pw"));
    EXPECT_EQ(keyring->Entries.Labels().at(ftpKey), QStringLiteral("FTP password of New"));
    EXPECT_EQ(keyring->Entries.Labels().at(QStringLiteral("stock/%1/http").arg(id)),
              QStringLiteral("web site password of New"));
    EXPECT_TRUE(m_log.contains(QStringLiteral("The keyring entry \"FTP password of Old\" is \"FTP password of New\" now")));
    TStock renamedThird;
    next.GetStock(third, renamedThird);
    // Once both renames have run, no CATALOGUE_INFO row whose name starts with "keyring" is left.
    EXPECT_EQ(m_cat.scalar(QStringLiteral("select count(*) from CATALOGUE_INFO where NAME like 'keyring%'")).toInt(), 0);
    EXPECT_EQ(renamedThird.PASSWRD, QStringLiteral("ftp-pw"));
    EXPECT_TRUE(
        m_log.contains(QStringLiteral("The keyring entry \"FTP password of Third\" is \"FTP password of Third renamed\" now")));
    // Third never had a site password, so only its FTP entry is renamed and logged.
    EXPECT_FALSE(m_log.contains(QStringLiteral("\"web site password of Third\""))) << "it never had one";
}

// A password typed while the keyring is locked serves the run and reaches the keyring once it
// opens, under the agency's new name; the entry under the old name goes.
TEST_F(StockListTest, APasswordTypedWhileTheKeyringIsLockedIsSavedWhenItOpens) {
    auto keyring = std::make_shared<LockedKeyringStore>();
    keyring->Locked = false;
    TStockDBPro db(m_cat.db(), keyring);
    TStock agency;
    agency.STOCKNAME = QStringLiteral("Old");
    agency.PASSWRD = QStringLiteral("stale");
    const int id = db.AddStock(agency);
    // Locked before the form opens, so the typed password cannot reach the keyring during the
    // save.
    keyring->Locked = true;
    {
        TfrmStockList form(db);
        showActive(form);
        select(form, 0);
        // A rename and a new password together, both while the keyring is locked.
        typeInto(form.edtName, QStringLiteral("New"), form.edtFTPPassword1);
        typeInto(form.edtFTPPassword1, QStringLiteral("fresh"), form.edtFTPPAssword2);
        typeInto(form.edtFTPPAssword2, QStringLiteral("fresh"), form.edtName);
        form.SaveAgencies();
    }
    TStock now;
    db.GetStock(id, now);
    // This object serves the typed password from memory while the keyring is still locked.
    EXPECT_EQ(now.PASSWRD, QStringLiteral("fresh")) << "this run uploads with it";
    keyring->Locked = false;
    // The first read after unlocking writes the waiting password under a label with the agency's
    // new name.
    db.GetStock(id, now);
    const QString ftpKey = QStringLiteral("stock/%1/ftp").arg(id);
    EXPECT_EQ(keyring->Entries.Secrets().at(ftpKey), QStringLiteral("fresh"));
    EXPECT_EQ(keyring->Entries.Labels().at(ftpKey), QStringLiteral("FTP password of New"));
    // A new object reads the password back from the keyring itself.
    TStockDBPro restarted(m_cat.db(), keyring);
    restarted.GetStock(id, now);
    EXPECT_EQ(now.PASSWRD, QStringLiteral("fresh"));
    EXPECT_TRUE(m_log.contains(QStringLiteral("The keyring took the FTP password of New that waited for it")));
}

TEST_F(StockListTest, ATypedAddressIsKeptAndOnlyWebAddressesOpen) {
    const int id = addStock(QStringLiteral("A"));
    TfrmStockList form(db());
    showActive(form);
    select(form, 0);
    // The edit shows only the scheme and host of the stored address.
    EXPECT_EQ(form.edtURL->text(), QStringLiteral("https://www.a.example"));
    // The site root shown and left alone keeps the full address.
    typeInto(form.edtName, QStringLiteral("A"), form.edtURL);
    form.edtName->setFocus();
    EXPECT_EQ(form.Rows()[0].Stock.URL, QStringLiteral("https://www.a.example/upload/files"));

    struct Case {
        QString typed;
        bool opens;
    };
    // Only the https address opens. The other three are stored but not opened, and a log line says
    // so.
    const Case cases[] = {{QStringLiteral("https://join.example.com/signup"), true},
                          {QStringLiteral("file:///etc/passwd"), false},
                          {QStringLiteral("javascript:alert(1)"), false},
                          {QStringLiteral("/usr/bin/xterm"), false}};
    for (const Case &c : cases) {
        // A new capture for each case, so its count covers only this case's click.
        UrlCapture urls;
        form.edtURL->setFocus();
        form.edtURL->selectAll();
        QTest::keyClicks(form.edtURL, c.typed);
        QTest::mouseClick(form.btnOpen, Qt::LeftButton); // leaving the edit stores the address
        // Clicking Open moves the focus out of the edit, so the typed address is stored even when
        // it does not open.
        EXPECT_EQ(form.Rows()[0].Stock.URL, c.typed);
        EXPECT_EQ(urls.Urls.size(), c.opens ? 1 : 0) << c.typed.toStdString();
        if (!c.opens) {
            EXPECT_TRUE(m_log.contains(QStringLiteral("Address not opened"))) << c.typed.toStdString();
        }
    }
    form.edtURL->setFocus();
    form.edtURL->selectAll();
    QTest::keyClicks(form.edtURL, QStringLiteral("https://join.example.com/signup"));
    form.edtName->setFocus();
    // The last typed address is what the catalogue keeps.
    form.SaveAgencies();
    EXPECT_EQ(stored(id).URL, QStringLiteral("https://join.example.com/signup"));
}

} // namespace
