/*
 * Passes each event on to QApplication::notify and hands any escaping exception to
 * ReportCurrentException, returning false.
 */
#include "GuardedApplication.h"

#include "CommandGuard.h"

bool TGuardedApplication::notify(QObject *receiver, QEvent *event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        ReportCurrentException(receiver);
    }
    return false;
}
