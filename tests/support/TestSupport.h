#pragma once
// What every test uses: a fresh program folder with an empty catalogue, small image files
// built on the spot, the real exiftool, and the shared camera fixtures.
#include "Dialogs.h"

#include <QByteArray>
#include <QColor>
#include <QDeadlineTimer>
#include <QPointer>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>
#include <functional>
#include <memory>

class TStockDBPro;
class TMemorySecretStore;
class TLog;

// The platform every test runs the windows on, for QT_QPA_PLATFORM: offscreen, with one screen of
// 1920 by 1080 (the offscreen default is 800 by 800, smaller than the window's first-run size).
QString OffscreenPlatform();

// The program folder the build assembled (build/KalvoStock) and the source tree.
QString BuiltProgramDir();
QString SourceDir();

// Fills an existing folder as TempProgramDir fills its own (without naming it in KALVOSTOCK_HOME).
void FillProgramDir(const QString &path, bool withCatalogue = true);

// A fresh temporary program folder, named by KALVOSTOCK_HOME while it lives: an empty catalogue
// "KalvoStockPro.dat", the English language file, "tools/exiftool" and "tools/dcraw", "Data/", and
// the RAW library "libmsdcraw.so" and the Jet reader "KalvoJetCopy" when the build made them.
class TempProgramDir {
public:
    explicit TempProgramDir(bool withCatalogue = true);
    ~TempProgramDir();
    QString path() const { return m_dir.path(); }
    QString file(const QString &relative) const; // absolute path below the folder

private:
    QTemporaryDir m_dir;
    QByteArray m_previousHome;
    bool m_hadHome;
};

// A program folder with the catalogue open on its own connection and a TStockDBPro on it.
class TestCatalogue {
public:
    TestCatalogue();
    ~TestCatalogue();
    TempProgramDir &dir() { return m_dir; }
    QSqlDatabase db() const;
    TStockDBPro &stockDB() { return *m_stockDB; }
    // The catalogue keeps its passwords here rather than in the desktop keyring.
    TMemorySecretStore &secrets() { return *m_secrets; }
    // Runs a statement and returns the first column of the first row (or an invalid QVariant).
    QVariant scalar(const QString &sql, const QVariantList &values = {}) const;
    void exec(const QString &sql, const QVariantList &values = {}) const;

private:
    TempProgramDir m_dir;
    QString m_connectionName;
    std::shared_ptr<TMemorySecretStore> m_secrets;
    std::unique_ptr<TStockDBPro> m_stockDB;
};

// Points AppLog at an active in-memory log while it lives; lines() are what was logged.
class CapturedLog {
public:
    explicit CapturedLog(bool extended = false);
    ~CapturedLog();
    QStringList lines() const;
    bool contains(const QString &text) const; // some line contains the text

private:
    std::unique_ptr<TLog> m_log;
    TLog *m_previous;
};


// Dialogs that answer without a screen, installed for the object's lifetime: every message is
// recorded as it would be shown, and answers come from the fields (a message box with no
// queued answer gets its first button).
class FakeDialogs : public IDialogs {
public:
    FakeDialogs();
    QStringList Messages;            // ShowMessage and MessageDlg texts, in order
    QList<TMsgDlgBtn> Answers;       // taken one per MessageDlg
    QString Folder;                  // BrowseForFolder's choice; empty: cancelled
    QStringList FilesToOpen;         // OpenFiles' choice; empty: cancelled
    QString FileToSave;              // SaveFile's choice; empty: cancelled
    QStringList Titles;              // titles of the pickers, in order
    QStringList Dirs;                // OpenFiles' starting folders, in order
    QStringList Filters;             // OpenFiles' filters, in order

    void ShowMessage(const QString &text) override;
    TMsgDlgBtn MessageDlg(const QString &text, TMsgDlgType type, TMsgDlgButtons buttons) override;
    bool BrowseForFolder(const QString &title, QString &folder) override;
    QStringList OpenFiles(const QString &title, const QString &dir, const QString &filter,
                          bool multiSelect) override;
    QString SaveFile(const QString &title, const QString &fileName, const QString &filter) override;

private:
    TDialogsOverride m_override;
};

// Acts on modal dialogs while it lives, from a zero-time timer, so no test waits for a click: each
// modal widget that opens goes to the next expected action if it is of that class; one that
// nothing expects is rejected, and so is one still open 10 seconds after its action.
class ModalAnswerer {
public:
    ModalAnswerer();
    ~ModalAnswerer();
    ModalAnswerer(const ModalAnswerer &) = delete;
    ModalAnswerer &operator=(const ModalAnswerer &) = delete;
    // The action must close the modal (a button click, accept() or reject()).
    void Expect(const QString &className, std::function<void(QWidget *modal)> action);
    QStringList Answered;   // class names of the modals acted on, in order
    QStringList Unexpected; // class names of the modals rejected, in order
    bool AllAnswered() const { return m_expected.isEmpty(); }

private:
    void poll();
    QList<QPair<QString, std::function<void(QWidget *)>>> m_expected;
    std::unique_ptr<QTimer> m_timer;
    QPointer<QWidget> m_current;
    QDeadlineTimer m_currentDeadline;
};

// Whether this process holds a POSIX record lock on the file (SQLite's locks), read from
// /proc/locks, which opens none of the file's descriptors: closing one would drop the locks.
bool HoldsRecordLock(const QString &path);

// A small file system of its own (tmpfs of the given size) mounted on a temporary folder while the
// object lives. Mounting needs the superuser: where it is refused, usable() is false and why()
// says so, and the test skips.
class SmallDisk {
public:
    explicit SmallDisk(int kibibytes);
    ~SmallDisk();
    SmallDisk(const SmallDisk &) = delete;
    SmallDisk &operator=(const SmallDisk &) = delete;
    bool usable() const { return m_mounted; }
    QString why() const { return m_why; }
    QString path() const { return m_dir.path(); }
    // Fills the free space with a file "filler" until no byte more fits, then gives back room
    // bytes of it.
    void fill(qint64 room = 0) const;
    // Frees the space fill() took.
    void unfill() const;

private:
    QTemporaryDir m_dir;
    bool m_mounted = false;
    QString m_why;
};

// A small executable shell script at path (for fake tools); returns path.
QString writeScript(const QString &path, const QByteArray &body);

// The kept metadata tool's stand-in, in place of the program folder's tools/exiftool while the
// object lives: the real exiftool behind the -stay_open protocol, with hook (Python statements,
// indented by four blanks) run on each command's list `args` first: it may change args, or
// `return (stdout, stderr, status)` in place of running the tool.
class ToolStandIn {
public:
    explicit ToolStandIn(const QByteArray &hook);
    ~ToolStandIn();
    ToolStandIn(const ToolStandIn &) = delete;
    ToolStandIn &operator=(const ToolStandIn &) = delete;
};

namespace testfiles {
// Absolute path of a file below ../shared/fixtures of the source tree.
QString fixture(const QString &relative);
// Copies a fixture into dir and returns the copy's path (writable).
QString copyFixture(const QString &relative, const QString &dir);
// A baseline JPEG of the given size and colour, through Qt.
QString makeJpeg(const QString &path, int width = 64, int height = 48, QColor color = Qt::red);
// A TIFF (RGB, uncompressed) through Qt's TIFF plugin.
QString makeTiff(const QString &path, int width = 64, int height = 48, QColor color = Qt::blue);
// Runs a program with the arguments (no shell); returns stdout+stderr, fails the test on a
// non-zero exit when mustSucceed.
QString run(const QString &program, const QStringList &args, bool mustSucceed = true);
// The same for the real exiftool.
QString exiftool(const QStringList &args, bool mustSucceed = true);
// A JPEG with metadata written by exiftool, e.g. {"-IPTC:Keywords=sky", "-XMP-dc:Title=t"}.
QString makeJpegWith(const QString &path, const QStringList &exiftoolArgs);
// An SQLite file made by the sqlite3 program from SQL text (statements separated by ";").
QString sqliteFile(const QString &path, const QString &sql);
QByteArray readAll(const QString &path);
void writeAll(const QString &path, const QByteArray &bytes);
} // namespace testfiles
