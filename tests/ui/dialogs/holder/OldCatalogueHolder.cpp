// Reads the older catalogue named by argument 1 the way the migration does (the Jet reader of the
// program folder KALVOSTOCK_HOME) and waits to be killed: the stand-in for a program killed while
// it reads one.
#include "OldCatalogue.h"

#include <QCoreApplication>

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    if (argc < 2)
        return 2;
    try {
        const TOldCatalogue old(QString::fromLocal8Bit(argv[1]), {{QStringLiteral("DateTest")}}, [] { return false; });
    } catch (...) {
        return 1;
    }
    return 0;
}
