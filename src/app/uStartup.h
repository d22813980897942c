#pragma once
// Start-up steps of the main routine that need no window.
#include "FileLock.h"
#include "SharedHelpers.h"

#include <QString>
#include <memory>

class QLabel;
class QProgressBar;
class QPushButton;
class QWidget;

struct TLanguageSettings {
    QString Directory; // the language folder
    QString File;      // the language file's name
};
// Section Language of "KalvoStock.ini" in the program folder, with its defaults
// (the program folder's "Language/English", "KalvoStock.lng").
TLanguageSettings ReadLanguageSettings();

// The program's version, as the About box and the log's version line show it.
QString ProgramVersion();

// What a lock file of this program says about it: its process, host and program folder.
QMap<QString, QString> ProgramHolder();

// One program per program folder: two would share the catalogue, rewrite each other's settings
// and log. The lock on "KalvoStock.lock" in the program folder is taken before anything there is
// written, and held while the object lives; the system releases it when the program ends, however
// it ends. A lock that cannot be taken (a folder in its place, no permission, a file system
// without locks) refuses the start too: another program may be running there.
class TProgramFolderLock {
public:
    TProgramFolderLock();
    TProgramFolderLock(const TProgramFolderLock &) = delete;
    TProgramFolderLock &operator=(const TProgramFolderLock &) = delete;
    // Empty when this program may use the folder; else the text to tell the user.
    QString Refusal() const { return m_refusal; }

private:
    TFileLock m_lock;
    QString m_refusal;
};

// What to tell the user when "KalvoStock.ini" exists but cannot be read, or an empty text. The
// program then runs with the defaults and never writes that file (TIniFile keeps it as it is).
QString SettingsProblem();

// Tells the user why the program cannot start or go on: on standard error ("KalvoStock: ...")
// and in an error message box. Writes nothing to the log.
void ShowStartupFailure(const QString &text);
// The same for a problem the program starts with anyway, in a warning box, and in the log.
void ShowStartupWarning(const QString &text);

// The status panel while the program starts, before its main window exists: a small window that
// shows a wait (another program holding the catalogue) with a Cancel button. Installed while the
// object lives; its window is made only when something shows.
class TStartupStatus : public IStatusPanel {
public:
    TStartupStatus();
    ~TStartupStatus() override;
    TStartupStatus(const TStartupStatus &) = delete;
    TStartupStatus &operator=(const TStartupStatus &) = delete;

    void SetStatusVisible(bool visible) override;
    void SetProgressMax(int max) override;
    int ProgressMax() const override { return m_max; }
    void SetProgressPosition(int position) override;
    int ProgressPosition() const override { return m_position; }
    void SetCounterText(const QString &text) override;
    // The window, once something was shown.
    QWidget *Window() const { return m_window.get(); }
    QPushButton *CancelButton() const { return m_cancel; }

private:
    void makeWindow();
    std::unique_ptr<QWidget> m_window;
    QLabel *m_text = nullptr;
    QProgressBar *m_bar = nullptr;
    QPushButton *m_cancel = nullptr;
    int m_max = 1;
    int m_position = 0;
};
