#pragma once
// The external metadata tool kept running: one exiftool process reads its commands from standard
// input (-stay_open True -@ -), so Perl starts once instead of once per file. Each argument goes
// on its own "#[CSTR]" line, so blanks, quotes and line breaks travel intact. Each command ends on
// a marker drawn at random for it (its -execute number, echoed after its status on standard output
// and on standard error): no file's text can hold it, so an answer is never cut short by what a
// file says or handed to another command. The answer is what a run of its own would print, its
// standard output and its standard error (warnings and errors) kept apart.
// User-interface thread only.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <deque>
#include <functional>
#include <memory>

class QProcess;

// The answer to one command sent to the kept process, filled in when the tool's output for it is
// read. Lost when the process ended or was killed before it answered.
struct TToolAnswer {
    enum class TState { Waiting, Done, Lost };
    TState State = TState::Waiting;
    QByteArray Output; // standard output: the answer proper
    QByteArray Errors; // standard error: the tool's warnings and errors
    int ExitStatus = 0;
};

class TExifTool {
public:
    explicit TExifTool(const QString &program);
    ~TExifTool();
    TExifTool(const TExifTool &) = delete;
    TExifTool &operator=(const TExifTool &) = delete;

    QString Program() const { return m_program; }

    // What a command does to its files: a write that reached the tool may have been done even
    // when no answer came, so it is never sent twice.
    enum class TCommandKind { Read, Write };
    // Runs one command. Starts the process on first use, and again when it had ended before the
    // command reached it. A command the tool took and did not answer (it died, or gave no answer
    // within timeoutMs and was killed) is sent once more to a new process only when it is a Read.
    // Throws EKalvoError (ProgramStartFailure) when the tool cannot be started,
    // EProcessTimeout when the command ran out of time (a read: on its second try), EKalvoError
    // when the tool died with it. exitStatus, when given, receives the status a run of its own
    // would end with (0 success, 1 error), errors what it wrote to standard error. Returns its
    // standard output.
    QString Execute(const QStringList &args, int timeoutMs, int *exitStatus = nullptr,
                    TCommandKind kind = TCommandKind::Write, QString *errors = nullptr);
    // Sends a command without waiting for its answer: the tool works on it while the caller goes
    // on (a pipeline through the tool's own process, no thread of ours), and TakeAnswer reads it
    // when it is needed. Commands run in the order they were sent; a command run by Execute
    // meanwhile waits behind it. For reads: a command sent ahead is never sent again. Starts the
    // process when none runs; throws as Execute does when it cannot be started or an argument
    // cannot travel. nullptr when the process ended before it took the command.
    std::shared_ptr<TToolAnswer> SendAhead(const QStringList &args);
    // Waits for the answer of a command sent ahead. False when it was lost: the process ended
    // first, or gave no answer within timeoutMs (it is then killed, and the commands sent after
    // it are lost too; timedOut tells which). meanwhile, when given, is called every few
    // milliseconds while the answer is not in (to let the window's events through); it may run
    // other commands.
    bool TakeAnswer(TToolAnswer &answer, int timeoutMs, bool *timedOut = nullptr,
                    const std::function<void()> &meanwhile = {});
    // Asks the process to end, and kills it when it does not. Commands sent ahead are answered
    // first where the tool finishes them in time.
    void Shutdown();
    // The running process's id, 0 when none runs.
    qint64 ProcessId() const;

    // Whether a command can run in the kept process. Arguments that act on the process itself
    // (-stay_open, -@, -execute, -common_args, -config, -use, -k), read standard input ("-"), or
    // cannot travel through an argument file intact need a run of their own.
    static bool CanShareProcess(const QStringList &args);
    // One argument as a line of the argument file, line end included: the "#[CSTR]" form, or a
    // plain line for an argument with "$" or "@" (which the C-string form would alter). False
    // when neither form carries it exactly.
    static bool ArgumentLine(const QString &arg, QByteArray &line);

private:
    enum class TOutcome { Done, NotSent, Died, TimedOut };
    void start();
    void kill();
    TOutcome runOnce(const QStringList &args, int timeoutMs, TToolAnswer &result);
    // Writes the command to the process; nullptr when it could not.
    std::shared_ptr<TToolAnswer> send(const QStringList &args);
    // Reads the tool's output until the answer is in.
    TOutcome await(TToolAnswer &answer, int timeoutMs, const std::function<void()> &meanwhile = {});
    // Hands the complete answers in the output read so far to their commands, in order.
    void sortAnswers();
    // The commands still waiting are lost.
    void loseWaiting();

    // Reads what the process wrote on both channels so far.
    void receive();

    QString m_program;
    std::unique_ptr<QProcess> m_process;
    // Commands sent whose answer has not been read yet, oldest first, with their markers.
    struct TInFlight {
        QByteArray marker;
        std::shared_ptr<TToolAnswer> answer;
    };
    std::deque<TInFlight> m_inFlight;
    QByteArray m_received;       // standard output read that belongs to no answer yet
    QByteArray m_receivedErrors; // standard error read that belongs to no answer yet
};

// The kept process for the given tool path (ExifToolPath() in the program). It is created on
// first use, replaced when another tool path is asked for, and shut down as the application ends.
TExifTool &PersistentExifTool(const QString &program);
// Shuts the kept process down now (also done at exit).
void ShutdownPersistentExifTool();
