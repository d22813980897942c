#pragma once
// The command guard: every command handler of a window runs through GuardCommand, so an
// exception never crosses Qt's event loop. What escapes a handler goes to the installed
// exception handler (the program log installs its own), the busy cursor is reset, and no
// dialog is shown.
#include <functional>
#include <exception>

class QObject;

using TExceptionHandler = std::function<void(const QObject *sender, const std::exception &e)>;

void SetExceptionHandler(TExceptionHandler handler);
// Runs a command; returns false when it raised.
bool GuardCommand(const QObject *sender, const std::function<void()> &command);

// While a long command processes events, no other command may start. A handler that finds
// IsCommandRunning() set returns at once; a long command holds a TCommandLock.
bool IsCommandRunning();
class TCommandLock {
public:
    TCommandLock();
    ~TCommandLock();
    TCommandLock(const TCommandLock &) = delete;
    TCommandLock &operator=(const TCommandLock &) = delete;
};
