// Cost of a log line late in a long run against early in it: 100,000 lines, the time per line of
// the last 5,000 against the first 5,000, as a ratio (target: within 2x).
#include "ProgramDir.h"
#include "uLog.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <cstdio>

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    qputenv("KALVOSTOCK_HOME", dir.path().toLocal8Bit());
    TLog log(QStringLiteral("LogFile.log"), false);
    log.SetActive(true);
    log.SetAutoSave(true);
    const int total = 100000, window = 5000;
    QElapsedTimer t;
    double first = 0, last = 0;
    t.start();
    for (int i = 0; i < total; ++i) {
        if (i == window)
            first = t.nsecsElapsed() / double(window);
        if (i == total - window)
            t.restart();
        log.Add(QStringLiteral("Added keyword \"sky\" to /photos/session %1/IMG_%2.jpg").arg(i / 100).arg(i));
    }
    last = t.nsecsElapsed() / double(window);
    std::printf("log line: %.2f us at 5,000 lines, %.2f us at 100,000 lines, ratio %.2f (target <= 2.0)\n",
                first / 1000, last / 1000, last / first);
    return 0;
}
