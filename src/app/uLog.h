#pragma once
// The program log: one line per user action and notable step, in "LogFile.log" in the program
// folder. The file always holds exactly this run's lines. User-interface thread only; workers
// reach it through queued calls.
#include <QFile>
#include <QString>
#include <QStringList>

class QObject;

class TLog {
public:
    // fileName: only its name part counts; the file lies in the program folder.
    TLog(const QString &fileName, bool loadExisting);
    // A log that writes nowhere (before the program's own log exists, and in tests).
    TLog();

    QString FileName;
    bool Timestamps = false;
    bool Active = false;
    bool AutoSave = false;
    bool ExtendedLogging = false;
    QStringList Lines;

    void Add(const QString &text);
    void Save();
    QString GetText() const;
    // The command guard's handler: one line "<message> (<class>); sender: <sender's class>".
    void HandleException(const QObject *sender, const std::exception &e);

    void SetActive(bool v) { Active = v; }
    void SetAutoSave(bool v) { AutoSave = v; }
    void SetTimestamps(bool v) { Timestamps = v; }
    void SetExtendedLogging(bool v) { ExtendedLogging = ExtendedLogging || v; }

private:
    bool appendLine(const QString &line);
    QFile m_file;
    // True while the file on disk holds every line of Lines; after a failed write the next
    // line rewrites the whole file instead of appending.
    bool m_inSync = false;
    // The log is the program's only diagnostic channel: a log that cannot be written is said
    // once on stderr.
    bool m_failureReported = false;
    void reportFailure(const QString &why);
};

// Text read from a file or an error, made fit for the log: control characters other than line
// breaks and tabs are written as \xNN (\uNNNN beyond Latin-1), and a text longer than 2000
// characters is cut there with a note of how much was left out. A damaged file's bytes never
// reach the log as they are.
QString LogSafeText(const QString &text);

// The one program log. Never null: until the program's own log is opened it points to a log
// that writes nowhere.
extern TLog *AppLog;

// The log's lifetime around the main routine: opens "LogFile.log", adds "Application started",
// makes the log the handler of the command guard; at the end adds "Application terminated".
class TAppLogScope {
public:
    TAppLogScope();
    ~TAppLogScope();
    TAppLogScope(const TAppLogScope &) = delete;
    TAppLogScope &operator=(const TAppLogScope &) = delete;

private:
    TLog *m_previous;
    TLog m_log;
};

// "Data/Scripts" in the program folder; set and created by the scripts-folder start-up.
extern QString ScriptsDir;
void CreateScriptsDir();
