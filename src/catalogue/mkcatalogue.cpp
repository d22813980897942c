// Creates an empty catalogue with the program's tables, unless the file exists already.
#include "CatalogueConnection.h"
#include "Exceptions.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <cstdio>

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 2) {
        std::fprintf(stderr, "usage: kalvo_mkcatalogue FILE\n");
        return 2;
    }
    if (QFileInfo::exists(args[1]))
        return 0;
    try {
        CreateCatalogue(args[1], CatalogueSchema());
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s\n", qPrintable(exceptionMessage(e)));
        return 1;
    }
    return 0;
}
