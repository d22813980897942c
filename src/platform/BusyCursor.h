#pragma once
// The hourglass cursor for the lifetime of the object, also when the work throws.
// User-interface thread only; does nothing without a GUI application.
#include <QApplication>

class TBusyCursor {
public:
    TBusyCursor() {
        if (qobject_cast<QApplication *>(QCoreApplication::instance())) {
            QApplication::setOverrideCursor(Qt::WaitCursor);
            m_set = true;
        }
    }
    ~TBusyCursor() {
        if (m_set)
            QApplication::restoreOverrideCursor();
    }
    TBusyCursor(const TBusyCursor &) = delete;
    TBusyCursor &operator=(const TBusyCursor &) = delete;

private:
    bool m_set = false;
};
