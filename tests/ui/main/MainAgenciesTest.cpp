// Agencies and image states in the main window.
#include "CommandGuard.h"
#include "FakeInputQuery.h"
#include "Main.h"
#include "MainTestEnvironment.h"
#include "StockDB.h"
#include "TestSupport.h"
#include "uLog.h"
#include "uStateManagement.h"

#include <QAction>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>
#include <gtest/gtest.h>

namespace {

class MainAgenciesTest : public ::testing::Test {
protected:
    TestCatalogue m_cat;
    MainTestEnvironment m_env{m_cat};
    FakeDialogs m_dialogs;
};

TEST_F(MainAgenciesTest, StatusManagementOpensTheStateEditorWhoseButtonsWorkInsideTheCommand) {
    TAppLogScope log;
    FakeInputQuery prompt;
    prompt.Answers = {QStringLiteral("Sold")};
    TfrmMain w;
    ModalAnswerer modals;
    int rowsAfterAdd = 0;
    modals.Expect(QStringLiteral("TfrmStates"), [&](QWidget *modal) {
        auto form = qobject_cast<TfrmStates *>(modal);
        QTest::mouseClick(form->btnAdd, Qt::LeftButton);
        rowsAfterAdd = form->lvStates->topLevelItemCount();
        QTest::mouseClick(form->btnOK, Qt::LeftButton);
    });
    w.actStatusManagement->trigger();
    EXPECT_TRUE(modals.AllAnswered());
    EXPECT_TRUE(modals.Unexpected.isEmpty()) << modals.Unexpected.join(u',').toStdString();
    EXPECT_EQ(rowsAfterAdd, 8);
    EXPECT_EQ(m_cat.stockDB().GetStateName(8), QStringLiteral("Sold"));
    EXPECT_EQ(AppLog->Lines.filter(QStringLiteral("Status management")).size(), 1);
    EXPECT_FALSE(IsCommandRunning());
}

} // namespace
