#pragma once
// The application object with the program-wide net under every handler: an exception that escapes
// whatever the event loop called (a handler without the command guard, a timer, a widget's own
// event code) ends as the guard's one report and the loop goes on, never as a crash.
#include <QApplication>

class TGuardedApplication : public QApplication {
public:
    TGuardedApplication(int &argc, char **argv) : QApplication(argc, argv) {}
    bool notify(QObject *receiver, QEvent *event) override;
};
