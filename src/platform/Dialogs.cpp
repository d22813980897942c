#include "Dialogs.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>

namespace {
class TQtDialogs : public IDialogs {
public:
    void ShowMessage(const QString &text) override {
        QMessageBox::information(QApplication::activeWindow(), QApplication::applicationDisplayName(), text);
    }

    TMsgDlgBtn MessageDlg(const QString &text, TMsgDlgType type, TMsgDlgButtons buttons) override {
        static constexpr struct { TMsgDlgBtn ours; QMessageBox::StandardButton qt; } map[] = {
            {TMsgDlgBtn::Yes, QMessageBox::Yes},       {TMsgDlgBtn::No, QMessageBox::No},
            {TMsgDlgBtn::OK, QMessageBox::Ok},         {TMsgDlgBtn::Cancel, QMessageBox::Cancel},
            {TMsgDlgBtn::Abort, QMessageBox::Abort},   {TMsgDlgBtn::Retry, QMessageBox::Retry},
            {TMsgDlgBtn::Ignore, QMessageBox::Ignore},
            {TMsgDlgBtn::NoToAll, QMessageBox::NoToAll}, {TMsgDlgBtn::YesToAll, QMessageBox::YesToAll},
        };
        QMessageBox::StandardButtons qtButtons;
        for (const auto &m : map)
            if (buttons.testFlag(m.ours))
                qtButtons |= m.qt;
        if (!qtButtons)
            qtButtons = QMessageBox::Ok;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        switch (type) {
        case TMsgDlgType::Warning: icon = QMessageBox::Warning; break;
        case TMsgDlgType::Error: icon = QMessageBox::Critical; break;
        case TMsgDlgType::Information: icon = QMessageBox::Information; break;
        case TMsgDlgType::Confirmation: icon = QMessageBox::Question; break;
        case TMsgDlgType::Custom: break;
        }
        QMessageBox box(icon, QApplication::applicationDisplayName(), text, qtButtons,
                        QApplication::activeWindow());
        const auto pressed = static_cast<QMessageBox::StandardButton>(box.exec());
        for (const auto &m : map)
            if (m.qt == pressed && buttons.testFlag(m.ours))
                return m.ours;
        return buttons.testFlag(TMsgDlgBtn::Cancel) ? TMsgDlgBtn::Cancel : TMsgDlgBtn::None;
    }

    bool BrowseForFolder(const QString &title, QString &folder) override {
        const QString chosen = QFileDialog::getExistingDirectory(QApplication::activeWindow(), title);
        if (chosen.isEmpty())
            return false;
        folder = chosen;
        return true;
    }

    QStringList OpenFiles(const QString &title, const QString &dir, const QString &filter,
                          bool multiSelect) override {
        if (multiSelect)
            return QFileDialog::getOpenFileNames(QApplication::activeWindow(), title, dir, filter);
        const QString one = QFileDialog::getOpenFileName(QApplication::activeWindow(), title, dir, filter);
        return one.isEmpty() ? QStringList() : QStringList{one};
    }

    QString SaveFile(const QString &title, const QString &fileName, const QString &filter) override {
        return QFileDialog::getSaveFileName(QApplication::activeWindow(), title, fileName, filter);
    }
};

IDialogs *&overrideSlot() {
    static IDialogs *slot = nullptr;
    return slot;
}
} // namespace

IDialogs &Dialogs() {
    if (IDialogs *o = overrideSlot())
        return *o;
    static TQtDialogs qtDialogs;
    return qtDialogs;
}

TDialogsOverride::TDialogsOverride(IDialogs &replacement) : m_previous(overrideSlot()) {
    overrideSlot() = &replacement;
}
TDialogsOverride::~TDialogsOverride() { overrideSlot() = m_previous; }

void ShowMessage(const QString &text) { Dialogs().ShowMessage(text); }
TMsgDlgBtn MessageDlg(const QString &text, TMsgDlgType type, TMsgDlgButtons buttons) {
    return Dialogs().MessageDlg(text, type, buttons);
}
