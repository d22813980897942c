// Agencies and image states in the main window.
#include "FakeInputQuery.h"
#include "MainWindowFixture.h"
#include "uStateManagement.h"

#include <QAction>
#include <QPushButton>
#include <QTreeWidget>

namespace {

class MainAgenciesTest : public MainWindowFixture {};

TEST_F(MainAgenciesTest, StatusManagementOpensTheStateEditorWhoseButtonsWorkInsideTheCommand) {
    FakeInputQuery prompt;
    prompt.Answers = {QStringLiteral("Sold")};
    auto w = makeWindow();
    ModalAnswerer modals;
    int rowsAfterAdd = 0;
    modals.Expect(QStringLiteral("TfrmStates"), [&](QWidget *modal) {
        auto form = qobject_cast<TfrmStates *>(modal);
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
    EXPECT_FALSE(IsCommandRunning());
}

} // namespace
