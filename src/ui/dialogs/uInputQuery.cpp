/*
 * Builds the one-line input form and routes ShowInputQuery and ShowPasswordQuery to whatever
 * answers them. Each call goes to the replacement currently installed through TInputQueryOverride,
 * or else to a static TFormInputQuery that builds a fresh modal form per call. That form is filled
 * from the caller's values and copies the text back only on OK. The installed replacement is held
 * as a single static pointer, and each override saves the previous pointer and restores it when
 * destroyed.
 */
#include "uInputQuery.h"

#include "Language.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

TfrmInputQuery::TfrmInputQuery(QWidget *parent) : QDialog(parent) {
    setObjectName(QStringLiteral("frmInputQuery"));
    lblText = new QLabel(this);
    lblText->setObjectName(QStringLiteral("lblText"));
    edtText = new QLineEdit(this);
    edtText->setObjectName(QStringLiteral("edtText"));
    edtText->setMinimumWidth(320);
    // Makes the label's mnemonic, if the prompt has one, move the focus to the edit.
    lblText->setBuddy(edtText);
    btnOK = new QPushButton(QStringLiteral("OK"), this);
    btnOK->setObjectName(QStringLiteral("btnOK"));
    btnOK->setDefault(true);
    btnCancel = new QPushButton(QStringLiteral("Cancel"), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);

    auto buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(btnOK);
    buttons->addWidget(btnCancel);
    auto layout = new QVBoxLayout(this);
    layout->addWidget(lblText);
    layout->addWidget(edtText);
    layout->addLayout(buttons);
    setSizeGripEnabled(false);
    edtText->setFocus();
    // Translated now, so the caption and prompt each call sets are not replaced when it shows.
    TLocalizer::instance().TranslateNow(this);
}

namespace {
class TFormInputQuery final : public IInputQuery {
public:
    bool InputQuery(const QString &Caption, const QString &Prompt, QString &Value) override {
        return ask(Caption, Prompt, Value, QLineEdit::Normal);
    }
    bool PasswordQuery(const QString &Caption, const QString &Prompt, QString &Value) override {
        return ask(Caption, Prompt, Value, QLineEdit::Password);
    }

private:
    // A new form each call, so nothing typed before carries over; its parent is the active window,
    // or none.
    static bool ask(const QString &Caption, const QString &Prompt, QString &Value, QLineEdit::EchoMode echo) {
        TfrmInputQuery form(QApplication::activeWindow());
        form.setWindowTitle(Caption);
        form.lblText->setText(Prompt);
        // Word wrap is on only for password prompts, as their text may be long.
        form.lblText->setWordWrap(echo == QLineEdit::Password); // that prompt says why it asks
        form.edtText->setEchoMode(echo);
        form.edtText->setText(Value);
        // On Cancel, Value is not touched.
        if (form.exec() != QDialog::Accepted)
            return false;
        Value = form.edtText->text();
        return true;
    }
};

// Returns a reference so callers can both read and replace the installed pointer.
IInputQuery *&overrideSlot() {
    static IInputQuery *slot = nullptr;
    return slot;
}
} // namespace

bool ShowInputQuery(const QString &Caption, const QString &Prompt, QString &Value) {
    if (IInputQuery *o = overrideSlot())
        return o->InputQuery(Caption, Prompt, Value);
    // The form object holds no state; the static only avoids making one per call.
    static TFormInputQuery form;
    return form.InputQuery(Caption, Prompt, Value);
}

bool ShowPasswordQuery(const QString &Caption, const QString &Prompt, QString &Value) {
    if (IInputQuery *o = overrideSlot())
        return o->PasswordQuery(Caption, Prompt, Value);
    static TFormInputQuery form;
    return form.PasswordQuery(Caption, Prompt, Value);
}

// The previous pointer is saved before the new one is installed. Overrides must end in reverse
// order: destroying an outer one first would put back a replacement whose override is already
// gone.
TInputQueryOverride::TInputQueryOverride(IInputQuery &replacement) : m_previous(overrideSlot()) {
    overrideSlot() = &replacement;
}
TInputQueryOverride::~TInputQueryOverride() { overrideSlot() = m_previous; }
