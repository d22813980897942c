/*
 * Keeps one process-wide list of catalogue paths behind a mutex and compares files by device and
 * inode, so a picture reader never opens a catalogue or its companion files under another name.
 * ProtectCatalogueFile adds paths, IsCatalogueFile checks them, and TImageFile::open asks it
 * before opening.
 */
#include "CatalogueFiles.h"

#include <QFileInfo>
#include <QMutex>
#include <QStringList>
#include <sys/stat.h>

namespace {
QMutex registryLock;
QStringList &registry() {
    static QStringList files;
    return files;
}

// stat follows links, so a link reports its target's identity; false when the path cannot be
// examined.
bool identity(const QString &path, dev_t &device, ino_t &inode) {
    struct stat st = {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return false;
    device = st.st_dev;
    inode = st.st_ino;
    return true;
}
} // namespace

void ProtectCatalogueFile(const QString &fileName) {
    // Absolute, so the entry still names the same file if the working directory changes.
    const QString absolute = QFileInfo(fileName).absoluteFilePath();
    const QMutexLocker lock(&registryLock);
    QStringList &files = registry();
    // Catalogues whose files are gone (a closed test folder) are forgotten.
    files.removeIf([](const QString &f) { return !QFileInfo::exists(f); });
    if (!files.contains(absolute))
        files << absolute;
}

bool IsCatalogueFile(const QString &path) {
    dev_t device;
    ino_t inode;
    // A path that cannot be examined is never taken for a catalogue file.
    if (!identity(path, device, inode))
        return false;
    const QMutexLocker lock(&registryLock);
    for (const QString &catalogue : std::as_const(registry()))
        for (const char *suffix : {"", "-wal", "-shm", "-journal"}) {
            dev_t d;
            ino_t i;
            if (identity(catalogue + QLatin1String(suffix), d, i) && d == device && i == inode)
                return true;
        }
    return false;
}

QString CatalogueFileRefusal(const QString &path) {
    return QStringLiteral("%1 is a file of the program's catalogue, which is never read as a picture").arg(path);
}

bool TImageFile::open(OpenMode mode) {
    if (IsCatalogueFile(fileName())) {
        setErrorString(CatalogueFileRefusal(fileName()));
        return false;
    }
    return QFile::open(mode);
}
