#pragma once
// The input prompt answered without a screen, for the tests of windows and dialogs that ask for a
// line of text (link kalvo_ui_dialogs). Installed for the object's lifetime.
#include "uInputQuery.h"

#include <QList>
#include <QString>
#include <optional>

class FakeInputQuery : public IInputQuery {
public:
    struct TCall {
        QString Caption, Prompt, Value; // the value the prompt opened with
        bool Masked = false;            // a password prompt
    };
    QList<TCall> Calls;
    // Taken one per prompt: a text is typed and confirmed, nullopt cancels. With none left the
    // prompt is cancelled.
    QList<std::optional<QString>> Answers;

    bool InputQuery(const QString &Caption, const QString &Prompt, QString &Value) override {
        Calls.append({Caption, Prompt, Value});
        if (Answers.isEmpty())
            return false;
        const std::optional<QString> answer = Answers.takeFirst();
        if (!answer)
            return false;
        Value = *answer;
        return true;
    }
    bool PasswordQuery(const QString &Caption, const QString &Prompt, QString &Value) override {
        const bool answered = InputQuery(Caption, Prompt, Value);
        Calls.last().Masked = true;
        return answered;
    }

private:
    TInputQueryOverride m_override{*this};
};
