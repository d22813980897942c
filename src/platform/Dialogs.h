#pragma once
// Every message box, dialog and file picker of the program is reached through IDialogs, so no
// layer below the windows includes a widget header and tests answer dialogs without a screen.
// The program uses the Qt implementation; a test installs its own with TDialogsOverride.
// User-interface thread only.
#include <QFlags>
#include <QString>
#include <QStringList>
#include <memory>

enum class TMsgDlgType { Warning, Error, Information, Confirmation, Custom };

enum class TMsgDlgBtn {
    None = 0,
    Yes = 0x1,
    No = 0x2,
    OK = 0x4,
    Cancel = 0x8,
    Abort = 0x10,
    Retry = 0x20,
    Ignore = 0x40,
    NoToAll = 0x80,
    YesToAll = 0x100,
};
Q_DECLARE_FLAGS(TMsgDlgButtons, TMsgDlgBtn)
Q_DECLARE_OPERATORS_FOR_FLAGS(TMsgDlgButtons)

class IDialogs {
public:
    virtual ~IDialogs() = default;

    // A plain message box with an OK button, titled with the application's name.
    virtual void ShowMessage(const QString &text) = 0;
    // A message box of a kind with the given buttons; the answer is the button pressed, or
    // Cancel (else None) when the box was closed without one.
    virtual TMsgDlgBtn MessageDlg(const QString &text, TMsgDlgType type, TMsgDlgButtons buttons) = 0;
    // A folder picker, opening at folder when it is given; true and folder set when one was
    // chosen, folder unchanged otherwise.
    virtual bool BrowseForFolder(const QString &title, QString &folder) = 0;
    // File pickers. filter in Qt's form ("Images (*.jpg *.tif);;All files (*)"). An empty
    // result means cancelled.
    virtual QStringList OpenFiles(const QString &title, const QString &dir, const QString &filter,
                                  bool multiSelect) = 0;
    virtual QString SaveFile(const QString &title, const QString &fileName, const QString &filter) = 0;
};

// The dialogs in force: the override a test installed, else the Qt dialogs.
IDialogs &Dialogs();
// The Qt dialogs themselves, whatever override is installed.
IDialogs &QtDialogs();
// Where the Qt file pickers open when the caller names no folder: the folder last chosen in
// one of them during this run, else the user's pictures folder, else the home folder.
QString PickerStartFolder();

// Installs a replacement for its lifetime (nested overrides restore the previous one). The
// replacement is not owned.
class TDialogsOverride {
public:
    explicit TDialogsOverride(IDialogs &replacement);
    ~TDialogsOverride();
    TDialogsOverride(const TDialogsOverride &) = delete;
    TDialogsOverride &operator=(const TDialogsOverride &) = delete;

private:
    IDialogs *m_previous;
};

// Convenience forms of the common calls on Dialogs().
void ShowMessage(const QString &text);
TMsgDlgBtn MessageDlg(const QString &text, TMsgDlgType type, TMsgDlgButtons buttons);
