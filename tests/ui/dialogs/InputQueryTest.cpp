// The input prompt, driven through its real form.
#include "Language.h"
#include "TestSupport.h"
#include "uInputQuery.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>
#include <optional>

namespace {

// Snapshot of what the prompt showed when it opened, filled by answerPrompt before anything is
// typed, so the test can check it after ShowInputQuery has returned.
struct Shown {
    QString caption, prompt, edit, okText;
    bool editHasFocus = false, okIsDefault = false;
};

// Answers the next prompt: records what it shows, types the text when one is given, and leaves
// with Enter (the default button) or Cancel.
void answerPrompt(ModalAnswerer &answerer, Shown &shown, std::optional<QString> typed, bool ok) {
    // shown is captured by reference, so it must outlive the ShowInputQuery call that opens the
    // form; typed and ok are captured by value, so the lambda does not depend on the caller's
    // arguments.
    answerer.Expect(QStringLiteral("TfrmInputQuery"), [&shown, typed, ok](QWidget *w) {
        auto form = qobject_cast<TfrmInputQuery *>(w);
        // Taken before setText, so edit holds the initial value the caller passed in and not the
        // typed text.
        shown = {form->windowTitle(), form->lblText->text(), form->edtText->text(), form->btnOK->text(),
                 form->focusWidget() == form->edtText, form->btnOK->isDefault()};
        // nullopt leaves the field untouched, while an empty QString still clears it, which is
        // what the "OK empty" case needs.
        if (typed)
            form->edtText->setText(*typed);
        // Return is pressed in the edit box rather than clicking OK, so a pass also shows that OK
        // is the default button.
        if (ok)
            QTest::keyClick(form->edtText, Qt::Key_Return);
        else
            QTest::mouseClick(form->btnCancel, Qt::LeftButton);
    });
}

// Each case gives the starting value, the optional typed text, whether the prompt is left with OK,
// and the expected return and final value; "OK untrimmed" keeps the spaces around "a", and Cancel
// must give back "keep" even though "changed" was typed.
TEST(InputQuery, AnswersAsTypedOrLeavesTheValue) {
    const struct {
        const char *name;
        QString initial;
        std::optional<QString> typed;
        bool ok;
        bool result;
        QString value;
    } cases[] = {
        {"OK unchanged", QStringLiteral("New agency"), std::nullopt, true, true, QStringLiteral("New agency")},
        {"OK untrimmed", QString(), QStringLiteral("  a  "), true, true, QStringLiteral("  a  ")},
        {"OK empty", QStringLiteral("x"), QString(), true, true, QString()},
        {"Cancel", QStringLiteral("keep"), QStringLiteral("changed"), false, false, QStringLiteral("keep")},
    };
    for (const auto &c : cases) {
        // A fresh answerer and snapshot for each case, so a prompt that never opened or an extra
        // one is reported against that case alone.
        ModalAnswerer answerer;
        Shown shown;
        answerPrompt(answerer, shown, c.typed, c.ok);
        // value is both the text the prompt starts with and the place its answer is written.
        QString value = c.initial;
        EXPECT_EQ(ShowInputQuery(QStringLiteral("Add new agency"), QStringLiteral("Enter agency name"), value), c.result)
            << c.name;
        EXPECT_EQ(value, c.value) << c.name;
        EXPECT_TRUE(answerer.AllAnswered()) << c.name;
        EXPECT_TRUE(answerer.Unexpected.isEmpty()) << c.name;
        EXPECT_EQ(shown.caption, QStringLiteral("Add new agency")) << c.name;
        EXPECT_EQ(shown.prompt, QStringLiteral("Enter agency name")) << c.name;
        EXPECT_EQ(shown.edit, c.initial) << c.name;
        EXPECT_TRUE(shown.editHasFocus) << c.name;
        EXPECT_TRUE(shown.okIsDefault) << c.name;
    }
}

// The language file translates the form's own caption, label and OK button; the caller's caption
// and prompt must still be shown, while the button takes the file's text.
TEST(InputQuery, CallersCaptionAndPromptSurviveTheLanguageFile) {
    TempProgramDir dir(false);
    testfiles::writeAll(dir.file(QStringLiteral("Language/English/Test.lng")),
                        "[TfrmInputQuery]\nCaption=Eingabe\nlblText.Caption=Text eingeben\nbtnOK.Caption=Jawohl\n");
    TLocalizer &localizer = TLocalizer::instance();
    ASSERT_TRUE(localizer.LoadLanguage(dir.file(QStringLiteral("Language/English")), QStringLiteral("Test.lng")));
    localizer.EnableAutoTranslate();
    ModalAnswerer answerer;
    Shown shown;
    answerPrompt(answerer, shown, std::nullopt, true);
    QString value = QStringLiteral("Sky");
    EXPECT_TRUE(ShowInputQuery(QStringLiteral("Edit keyword"), QStringLiteral("Proofread and correct the keyword"), value));
    // Switches away from Test.lng before the checks; shown already holds what the form displayed
    // while the translation was active.
    localizer.LoadLanguage(dir.path(), QStringLiteral("none.lng"));
    EXPECT_EQ(shown.caption, QStringLiteral("Edit keyword"));
    EXPECT_EQ(shown.prompt, QStringLiteral("Proofread and correct the keyword"));
    EXPECT_EQ(shown.edit, QStringLiteral("Sky"));
    EXPECT_EQ(shown.okText, QStringLiteral("Jawohl")); // the form itself is translated
}

} // namespace
