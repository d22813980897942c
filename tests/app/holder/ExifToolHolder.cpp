// Starts the kept metadata tool (argument 1) the way the program does, prints its process id and
// waits to be killed: the stand-in for a program that is killed while the tool runs.
#include "ExifTool.h"

#include <QCoreApplication>
#include <cstdio>
#include <unistd.h>

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    if (argc < 2)
        return 2;
    TExifTool &tool = PersistentExifTool(QString::fromLocal8Bit(argv[1]));
    tool.Execute({QStringLiteral("-ver")}, 60000);
    std::printf("%lld\n", static_cast<long long>(tool.ProcessId()));
    std::fflush(stdout);
    for (;;)
        ::pause();
}
