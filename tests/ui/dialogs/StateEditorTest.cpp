// The image-state editor on a real catalogue, driven through its widgets.
#include "FakeInputQuery.h"
#include "StockDB.h"
#include "TestSupport.h"
#include "uStateManagement.h"

#include <QApplication>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>
#include <gtest/gtest.h>

namespace {

class StateEditorTest : public ::testing::Test {
protected:
    TStockDBPro &db() { return m_cat.stockDB(); }
    QStringList rows(const TfrmStates &form) const {
        QStringList names;
        for (int i = 0; i < form.lvStates->topLevelItemCount(); ++i)
            names << form.lvStates->topLevelItem(i)->text(0);
        return names;
    }
    QStringList stored() {
        TStates states;
        db().GetStateList(states);
        QStringList names;
        for (const TState &s : states)
            names << s.STATE_NAME;
        return names;
    }
    void clickDeleteOn(TfrmStates &form, int row) {
        form.lvStates->setCurrentItem(form.lvStates->topLevelItem(row));
        QTest::mouseClick(form.btnDelete, Qt::LeftButton);
    }
    // An image of the catalogue in a state at an agency.
    void imageInState(const QString &md5, int state) {
        m_cat.exec(QStringLiteral("insert into IMAGES (MD5, FileName, FullName) values (?, ?, ?)"),
                   {md5, md5 + QStringLiteral(".jpg"), QStringLiteral("/photos/") + md5 + QStringLiteral(".jpg")});
        m_cat.exec(QStringLiteral("insert into IMAGE_STOCK (MD5, STOCK_ID, STATE_ID) values (?, 1, ?)"), {md5, state});
    }
    // Opens the in-place editor on a row, types the text and commits it with Enter.
    void renameInPlace(TfrmStates &form, int row, const QString &text) {
        QTreeWidgetItem *item = form.lvStates->topLevelItem(row);
        form.lvStates->setCurrentItem(item);
        form.lvStates->editItem(item, 0);
        auto editor = qobject_cast<QLineEdit *>(form.focusWidget()); // the editor takes the focus
        ASSERT_NE(editor, nullptr);
        editor->setText(text);
        QTest::keyClick(editor, Qt::Key_Return);
    }

    TestCatalogue m_cat;
    FakeDialogs m_dialogs;
};

QIcon colourIcon(QColor colour) {
    QPixmap p(18, 18);
    p.fill(colour);
    return QIcon(p);
}

TEST_F(StateEditorTest, RowsInIdOrderWithTheCallersIconsFromTheSecondRow) {
    db().AddState(QStringLiteral("Sold"));
    const QList<QColor> colours{Qt::red, Qt::green, Qt::blue, Qt::cyan, Qt::magenta, Qt::yellow, Qt::gray};
    QList<QIcon> icons;
    for (const QColor &c : colours)
        icons << colourIcon(c);
    TfrmStates form(db(), icons);
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Status Management"));
    EXPECT_EQ(rows(form), stored());
    ASSERT_EQ(form.lvStates->topLevelItemCount(), 8);
    EXPECT_TRUE(form.lvStates->topLevelItem(0)->icon(0).isNull());
    for (int row = 1; row < 8; ++row) {
        const QIcon icon = form.lvStates->topLevelItem(row)->icon(0);
        ASSERT_FALSE(icon.isNull()) << row;
        EXPECT_EQ(icon.pixmap(18, 18).toImage().pixelColor(9, 9), colours[row - 1]) << row;
        EXPECT_EQ(TfrmStates::StateOf(form.lvStates->topLevelItem(row)), row + 1);
    }
    // Fewer icons than states: the rows beyond show none.
    TfrmStates few(db(), icons.mid(0, 2));
    EXPECT_FALSE(few.lvStates->topLevelItem(2)->icon(0).isNull());
    EXPECT_TRUE(few.lvStates->topLevelItem(3)->icon(0).isNull());
}

TEST_F(StateEditorTest, TheFirstSevenStatesAreNeverDeleted) {
    TfrmStates form(db(), {});
    const QStringList before = stored();
    for (int row = 0; row < 7; ++row) {
        m_dialogs.Messages.clear();
        clickDeleteOn(form, row);
        EXPECT_EQ(m_dialogs.Messages, QStringList{QStringLiteral("You can't delete this state")}) << row;
        EXPECT_EQ(stored(), before) << row;
    }
    // Without a selection nothing happens.
    m_dialogs.Messages.clear();
    form.lvStates->clearSelection();
    QTest::mouseClick(form.btnDelete, Qt::LeftButton);
    EXPECT_TRUE(m_dialogs.Messages.isEmpty());
}

TEST_F(StateEditorTest, DeletingKeepsEveryImagesStateName) {
    for (const char *name : {"Sold", "Archived", "Printed"})
        db().AddState(QString::fromLatin1(name)); // states 8, 9, 10
    const QString used = QStringLiteral("00000000000000000000000000000001");
    const QString later = QStringLiteral("00000000000000000000000000000002");
    imageInState(used, 8);
    imageInState(later, 10);
    TfrmStates form(db(), {});

    // A state in use: the catalogue's message, nothing deleted, the list refilled.
    clickDeleteOn(form, 7);
    EXPECT_EQ(m_dialogs.Messages, QStringList{QStringLiteral("You can't delete this state because it already used.")});
    EXPECT_EQ(stored().size(), 10);
    EXPECT_EQ(rows(form), stored());

    // An unused state between used ones: the images keep their states' names.
    m_dialogs.Messages.clear();
    clickDeleteOn(form, 8);
    EXPECT_TRUE(m_dialogs.Messages.isEmpty());
    EXPECT_FALSE(stored().contains(QStringLiteral("Archived")));
    EXPECT_EQ(rows(form), stored());
    EXPECT_EQ(db().StateNames, stored()); // the name cache was reloaded
    for (const auto &[md5, name] : {std::pair{used, QStringLiteral("Sold")}, std::pair{later, QStringLiteral("Printed")}}) {
        const int state = m_cat.scalar(QStringLiteral("select STATE_ID from IMAGE_STOCK where MD5 = ?"), {md5}).toInt();
        EXPECT_EQ(db().GetStateName(state), name);
    }
    EXPECT_EQ(TfrmStates::StateOf(form.lvStates->topLevelItem(8)), 9);
    EXPECT_EQ(form.lvStates->topLevelItem(8)->text(0), QStringLiteral("Printed"));
}

TEST_F(StateEditorTest, AddTakesTheAnswerAsTyped) {
    FakeInputQuery prompt;
    prompt.Answers = {QString(), std::nullopt, QStringLiteral(" Sold ")};
    TfrmStates form(db(), {});
    for (int i = 0; i < 3; ++i)
        QTest::mouseClick(form.btnAdd, Qt::LeftButton);
    ASSERT_EQ(prompt.Calls.size(), 3);
    EXPECT_EQ(prompt.Calls[0].Caption, QStringLiteral("Add new state"));
    EXPECT_EQ(prompt.Calls[0].Prompt, QStringLiteral("Enter state name"));
    EXPECT_EQ(prompt.Calls[0].Value, QString());
    // An empty answer adds an empty-named state; a cancelled prompt adds nothing.
    const QStringList names = stored();
    ASSERT_EQ(names.size(), 9);
    EXPECT_EQ(names[7], QString());
    EXPECT_EQ(names[8], QStringLiteral(" Sold "));
    EXPECT_EQ(rows(form), names);
    EXPECT_EQ(db().StateNames, names);
}

TEST_F(StateEditorTest, RenameInPlaceStoresOnlyWhatTheEditorCommits) {
    // Every write to the state names is counted; a fill must write nothing.
    m_cat.exec(QStringLiteral("create temp table renames (STATE_ID integer)"));
    m_cat.exec(QStringLiteral("create temp trigger count_renames after update on IMAGE_STATE"
                              " begin insert into renames values (new.STATE_ID); end"));
    auto renames = [&] { return m_cat.scalar(QStringLiteral("select count(*) from renames")).toInt(); };
    db().AddState(QStringLiteral("Sold"));
    TfrmStates form(db(), {});
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    form.LoadStates();
    EXPECT_EQ(renames(), 0);

    // The editor commits from a queued call, and the list is refilled after it.
    constexpr int MarkRole = Qt::UserRole + 100; // only the rows of the current fill carry it
    form.lvStates->topLevelItem(7)->setData(0, MarkRole, true);
    renameInPlace(form, 7, QStringLiteral("Sold out "));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !form.lvStates->topLevelItem(7)->data(0, MarkRole).isValid(); }, 5000));
    EXPECT_EQ(stored().at(7), QStringLiteral("Sold out "));
    EXPECT_EQ(db().StateNames.at(7), QStringLiteral("Sold out "));
    EXPECT_EQ(renames(), 1);
    EXPECT_EQ(rows(form), stored());

    // A blank name is not stored; the row shows it until the list is filled again.
    renameInPlace(form, 7, QStringLiteral("   "));
    EXPECT_TRUE(QTest::qWaitFor([&] { return form.lvStates->topLevelItem(7)->text(0) == QStringLiteral("   "); }, 5000));
    QCoreApplication::processEvents();
    EXPECT_EQ(renames(), 1);
    EXPECT_EQ(stored().at(7), QStringLiteral("Sold out "));
    EXPECT_EQ(form.lvStates->topLevelItem(7)->text(0), QStringLiteral("   "));
    form.LoadStates();
    EXPECT_EQ(form.lvStates->topLevelItem(7)->text(0), QStringLiteral("Sold out "));
    EXPECT_EQ(renames(), 1);
}

} // namespace
