/*
 * Runs commands and event handlers under a nesting counter and passes anything they throw to the
 * installed handler. TCommandLock raises the depth, and the outermost one clears the busy state
 * and emits idle on release, which CallWhenIdle waits for. ProcessMessages marks the state busy
 * while events run inside a command.
 */
#include "CommandGuard.h"

#include "Exceptions.h"

#include <QApplication>
#include <QObject>
#include <QTimer>

namespace {
TExceptionHandler &handlerSlot() {
    static TExceptionHandler handler;
    return handler;
}
int &runningDepth() {
    static int depth = 0;
    return depth;
}

// Pops every stacked override cursor, so a failed command leaves no hourglass behind.
void restoreCursor() {
    if (qobject_cast<QApplication *>(QCoreApplication::instance()))
        while (QApplication::overrideCursor())
            QApplication::restoreOverrideCursor();
}
} // namespace

void SetExceptionHandler(TExceptionHandler handler) { handlerSlot() = std::move(handler); }

namespace {
bool runGuarded(const QObject *sender, const std::function<void()> &handler) {
    try {
        // The lock sits inside the try, so unwinding releases it, and may emit idle, before the
        // exception is reported.
        TCommandLock lock;
        handler();
        return true;
    } catch (...) {
        ReportCurrentException(sender);
    }
    return false;
}
} // namespace

// Only valid inside a catch block: the bare throw rethrows the exception being handled and would
// terminate the program outside one.
void ReportCurrentException(const QObject *sender) {
    try {
        throw;
    } catch (const EAbort &) {
        restoreCursor(); // silent: the command stops, nothing is logged
    } catch (const std::exception &e) {
        restoreCursor();
        ReportException(sender, e);
    } catch (...) {
        restoreCursor();
        ReportException(sender, std::runtime_error("Unknown exception"));
    }
}

void ReportException(const QObject *sender, const std::exception &e) {
    // Exceptions from the handler itself are swallowed, so reporting never throws out of a catch
    // block.
    try {
        if (handlerSlot())
            handlerSlot()(sender, e);
    } catch (...) {
    }
}

bool GuardCommand(const QObject *sender, const std::function<void()> &command) {
    // A second command while one runs is refused with false; GuardEvent runs nested regardless.
    if (IsCommandRunning())
        return false;
    return runGuarded(sender, command);
}

bool GuardEvent(const QObject *sender, const std::function<void()> &handler) { return runGuarded(sender, handler); }

bool IsCommandRunning() { return runningDepth() > 0; }

TCommandLock::TCommandLock() { ++runningDepth(); }
TCommandLock::~TCommandLock() {
    // Only the outermost lock clears busy and signals idle.
    if (--runningDepth() == 0) {
        TCommandState::instance().setBusy(false);
        emit TCommandState::instance().idle();
    }
}

void CallWhenIdle(QObject *context, std::function<void()> fn) {
    // The zero-delay timer defers fn to the event loop; if a command is running then, it waits for
    // idle and schedules itself again, since another command may start before that deferred call.
    QTimer::singleShot(0, context, [context, fn = std::move(fn)]() mutable {
        if (!IsCommandRunning()) {
            fn();
            return;
        }
        QObject::connect(
            &TCommandState::instance(), &TCommandState::idle, context,
            [context, fn = std::move(fn)]() mutable { CallWhenIdle(context, std::move(fn)); },
            Qt::SingleShotConnection);
    });
}

TCommandState &TCommandState::instance() {
    static TCommandState state;
    return state;
}

void TCommandState::setBusy(bool busy) {
    if (m_busy == busy)
        return;
    m_busy = busy;
    emit busyChanged(busy);
}

void ProcessMessages() {
    if (IsCommandRunning())
        TCommandState::instance().setBusy(true);
    QCoreApplication::processEvents();
}
