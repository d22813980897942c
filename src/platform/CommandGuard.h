#pragma once
// The command guard: every command handler that the event loop reaches runs through
// GuardCommand, so an exception never crosses Qt's event loop. What escapes a handler goes to the
// installed exception handler (the program log installs its own), the busy cursor is reset, and
// no dialog is shown. A silent abort (EAbort) only stops the command: nothing is logged.
//
// It also keeps commands from starting inside one another: a long command lets events through
// (ProcessMessages) so its Cancel button works, and a click on another command then must not run
// it. While a handler runs, GuardCommand refuses every other handler; the first time the running
// command lets events through, TCommandState announces busy so windows can disable their commands
// (all but Cancel, which is connected without the guard), and when it ends, not busy.
// User-interface thread only.
#include <QObject>
#include <exception>
#include <functional>

using TExceptionHandler = std::function<void(const QObject *sender, const std::exception &e)>;

void SetExceptionHandler(TExceptionHandler handler);
// Runs a command; returns false when it raised or was refused because another command runs.
// A handler that calls another handler calls it directly, not through the guard.
bool GuardCommand(const QObject *sender, const std::function<void()> &command);

// Runs the handler of an event that must be handled even while a command lets events through:
// a selection change during a listing, a button of a modal dialog that a command opened. It is
// never refused; otherwise it acts as GuardCommand (what escapes is logged, the cursor restored,
// a silent abort stays silent), and while it runs other commands are refused. Returns false when
// the handler raised.
bool GuardEvent(const QObject *sender, const std::function<void()> &handler);

// Reports an exception the way the guards do (through the installed handler), for code that must
// catch an error itself because it runs inside a command, such as a wizard's running steps.
void ReportException(const QObject *sender, const std::exception &e);
// Inside a catch block: ends the exception being handled as the guards do (a silent abort stays
// silent, anything else is reported, the busy cursor is reset either way).
void ReportCurrentException(const QObject *sender);

// True while a guarded command (or a TCommandLock holder) runs.
bool IsCommandRunning();
// Calls fn from the event loop once no command runs: at the loop's next turn, or, when a command
// runs then, after it has ended. Calls queued so keep their order; nothing is called once context
// is gone. For work a focus change or a click hands on, which the guard must not refuse.
void CallWhenIdle(QObject *context, std::function<void()> fn);
// Marks a command as running for its lifetime; GuardCommand holds one around each handler.
class TCommandLock {
public:
    TCommandLock();
    ~TCommandLock();
    TCommandLock(const TCommandLock &) = delete;
    TCommandLock &operator=(const TCommandLock &) = delete;
};

// Processes pending events (the platform's ProcessMessages). Inside a running command it first
// announces busy.
void ProcessMessages();

class TCommandState : public QObject {
    Q_OBJECT
public:
    static TCommandState &instance();
    bool Busy() const { return m_busy; }

signals:
    void busyChanged(bool busy);
    // The last running command has ended.
    void idle();

private:
    friend class TCommandLock;
    friend void ProcessMessages();
    TCommandState() = default;
    void setBusy(bool busy);
    bool m_busy = false;
};
