#include "Dialogs.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

TEST(Dialogs, OverridesNestAndRestore) {
    FakeDialogs outer;
    {
        FakeDialogs inner;
        inner.Answers << TMsgDlgBtn::No;
        EXPECT_EQ(MessageDlg(QStringLiteral("Delete?"), TMsgDlgType::Confirmation, TMsgDlgBtn::Yes | TMsgDlgBtn::No),
                  TMsgDlgBtn::No);
        ShowMessage(QStringLiteral("done"));
        EXPECT_EQ(inner.Messages, (QStringList{QStringLiteral("Delete?"), QStringLiteral("done")}));
    }
    ShowMessage(QStringLiteral("after"));
    EXPECT_EQ(outer.Messages, QStringList{QStringLiteral("after")});
    EXPECT_EQ(&Dialogs(), &outer);
}
