#pragma once
// The input prompt: one line of text with OK and Cancel, wherever the program asks for a name or
// keywords. Callers use ShowInputQuery; a test answers it through TInputQueryOverride.
// User-interface thread only.
#include <QDialog>
#include <QString>

class QLabel;
class QLineEdit;
class QPushButton;

class TfrmInputQuery : public QDialog {
    Q_OBJECT
public:
    explicit TfrmInputQuery(QWidget *parent = nullptr);

    QLabel *lblText = nullptr;
    QLineEdit *edtText = nullptr; // has the focus when the prompt opens
    QPushButton *btnOK = nullptr; // the default button
    QPushButton *btnCancel = nullptr;
};

// Shows the prompt with Caption as its title, Prompt as its label and Value in the edit. On OK,
// Value becomes the text as typed (not trimmed) and the result is true; on Cancel Value is left
// as it was and the result is false.
bool ShowInputQuery(const QString &Caption, const QString &Prompt, QString &Value);
// The same for a password: what is typed shows as dots.
bool ShowPasswordQuery(const QString &Caption, const QString &Prompt, QString &Value);

// What answers ShowInputQuery: the form, or a replacement a test installs.
class IInputQuery {
public:
    virtual ~IInputQuery() = default;
    virtual bool InputQuery(const QString &Caption, const QString &Prompt, QString &Value) = 0;
    virtual bool PasswordQuery(const QString &Caption, const QString &Prompt, QString &Value) {
        return InputQuery(Caption, Prompt, Value);
    }
};

// Installs a replacement for its lifetime (nested overrides restore the previous one). The
// replacement is not owned.
class TInputQueryOverride {
public:
    explicit TInputQueryOverride(IInputQuery &replacement);
    ~TInputQueryOverride();
    TInputQueryOverride(const TInputQueryOverride &) = delete;
    TInputQueryOverride &operator=(const TInputQueryOverride &) = delete;

private:
    IInputQuery *m_previous;
};
