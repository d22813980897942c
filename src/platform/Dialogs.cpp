/*
 * Implements the program's dialogs with Qt widgets and sends every call through Dialogs(), which
 * answers with the override a test installed, else with the one Qt instance. That instance is made
 * on first use and kept for the run. Each file or folder picker is placed by place() and parented
 * to the active window. The Qt instance remembers the folder of the last accepted choice, which
 * StartFolder and PickerStartFolder offer next. TDialogsOverride saves the slot's previous value
 * and puts it back when destroyed, so nested overrides must end in the reverse order of their
 * making.
 */
#include "Dialogs.h"

#include "FileIcons.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QStandardPaths>

namespace {
class TQtDialogs : public IDialogs {
public:
    void ShowMessage(const QString &text) override {
        QMessageBox::information(QApplication::activeWindow(), QApplication::applicationDisplayName(), text);
    }

    TMsgDlgBtn MessageDlg(const QString &text, TMsgDlgType type, TMsgDlgButtons buttons) override {
        // Pairs each of our buttons with Qt's. The same table turns the requested flags into Qt
        // buttons and turns the pressed Qt button back into ours.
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
        // With no mapped flag requested, the box still shows OK. Pressing it then maps back to
        // nothing: buttons None gives an OK box and the answer None.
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
        // exec yields the value of the pressed StandardButton, which is then looked up in the
        // table.
        const auto pressed = static_cast<QMessageBox::StandardButton>(box.exec());
        // A pressed button counts only if it was requested. Otherwise the answer is Cancel when
        // Cancel was offered, else None.
        for (const auto &m : map)
            if (m.qt == pressed && buttons.testFlag(m.ours))
                return m.ours;
        return buttons.testFlag(TMsgDlgBtn::Cancel) ? TMsgDlgBtn::Cancel : TMsgDlgBtn::None;
    }

    bool BrowseForFolder(const QString &title, QString &folder) override {
        QFileDialog dialog(QApplication::activeWindow(), title);
        // Opens at folder when one is given; an empty folder opens at StartFolder.
        place(dialog, folder);
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly);
        // On rejection, folder is left as it was. An accepted choice also becomes the start folder
        // of later pickers.
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return false;
        folder = dialog.selectedFiles().constFirst();
        m_lastFolder = folder;
        return true;
    }

    QStringList OpenFiles(const QString &title, const QString &dir, const QString &filter,
                          bool multiSelect) override {
        QFileDialog dialog(QApplication::activeWindow(), title);
        place(dialog, dir);
        dialog.setFileMode(multiSelect ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
        dialog.setNameFilter(filter);
        // A cancelled picker returns an empty list. An accepted one remembers the folder of the
        // first file picked.
        if (dialog.exec() != QDialog::Accepted)
            return {};
        const QStringList files = dialog.selectedFiles();
        if (!files.isEmpty())
            m_lastFolder = QFileInfo(files.constFirst()).absolutePath();
        return files;
    }

    QString SaveFile(const QString &title, const QString &fileName, const QString &filter) override {
        QFileDialog dialog(QApplication::activeWindow(), title);
        place(dialog, fileName);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        dialog.setNameFilter(filter);
        // The chosen file becomes the result, and its folder becomes the next start folder.
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return {};
        const QString file = dialog.selectedFiles().constFirst();
        m_lastFolder = QFileInfo(file).absolutePath();
        return file;
    }

    // The remembered folder is used only while it still exists as a folder. The pictures location
    // is used only when Qt reports one and it exists. Otherwise the home folder is used.
    QString StartFolder() const {
        if (!m_lastFolder.isEmpty() && QFileInfo(m_lastFolder).isDir())
            return m_lastFolder;
        const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
        if (!pictures.isEmpty() && QFileInfo(pictures).isDir())
            return pictures;
        return QDir::homePath();
    }

private:
    // Qt's own dialog with icons and types by name only: a platform dialog would read the files
    // it lists, the catalogue's too. A picker given no place opens at StartFolder, never in the
    // current folder (the program folder); given a file, in its folder with the file selected.
    void place(QFileDialog &dialog, const QString &place) const {
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        dialog.setIconProvider(NameOnlyFileIcons());
        // Example: "/photos" that is a folder opens there. "/photos/a.jpg", or any path that is
        // not a folder, opens in /photos with a.jpg selected.
        if (place.isEmpty()) {
            dialog.setDirectory(StartFolder());
        } else if (QFileInfo(place).isDir()) {
            dialog.setDirectory(place);
        } else {
            dialog.setDirectory(QFileInfo(place).absolutePath());
            dialog.selectFile(QFileInfo(place).fileName());
        }
    }

    QString m_lastFolder;
};

// The installed override, or null when none is installed; TDialogsOverride writes it through this
// reference.
IDialogs *&overrideSlot() {
    static IDialogs *slot = nullptr;
    return slot;
}

TQtDialogs &qtDialogs() {
    static TQtDialogs dialogs;
    return dialogs;
}
} // namespace

IDialogs &QtDialogs() { return qtDialogs(); }

// Asks the Qt instance even under an override, because only the Qt instance remembers folders.
QString PickerStartFolder() { return qtDialogs().StartFolder(); }

IDialogs &Dialogs() {
    if (IDialogs *o = overrideSlot())
        return *o;
    return QtDialogs();
}

// Saves the current slot before replacing it, so the destructor puts back exactly what was there.
TDialogsOverride::TDialogsOverride(IDialogs &replacement) : m_previous(overrideSlot()) {
    overrideSlot() = &replacement;
}
TDialogsOverride::~TDialogsOverride() { overrideSlot() = m_previous; }

// Both go through Dialogs(), so an installed override answers these calls too.
void ShowMessage(const QString &text) { Dialogs().ShowMessage(text); }
TMsgDlgBtn MessageDlg(const QString &text, TMsgDlgType type, TMsgDlgButtons buttons) {
    return Dialogs().MessageDlg(text, type, buttons);
}
