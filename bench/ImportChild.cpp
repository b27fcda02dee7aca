// One import in a process of its own, so its CPU time and peak memory can be read from its
// exit: kalvoro_import_child FILE LIBRARY.

#include "audio/Importer.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() != 3)
        return 2;
    kalvoro::LibraryStore store(arguments[2]);
    try {
        kalvoro::Importer::importFile(store, arguments[1]);
    } catch (const std::exception &error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}
