#include "FileKeywords.h"

#include "uImages.h"

#include <QDir>
#include <QFileInfo>

bool ForEachSupportedFile(const QString &Folder, const std::function<bool(const QString &FullName)> &Visit) {
    const QDir dir(Folder);
    // Without QDir::Hidden the dot-entries stay out; without QDir::System so do broken links.
    // An unreadable folder lists nothing.
    const QFileInfoList entries = dir.entryInfoList(QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo &entry : entries) {
        const QString path = dir.filePath(entry.fileName());
        if (entry.isDir()) {
            if (entry.isSymLink())
                continue;
            if (!ForEachSupportedFile(path, Visit))
                return false;
        } else if (IsSupportedFile(entry.fileName())) {
            if (!Visit(path))
                return false;
        }
    }
    return true;
}

int GetFilesCount(const QString &Folder) {
    int count = 0;
    ForEachSupportedFile(Folder, [&count](const QString &) {
        ++count;
        return true;
    });
    return count;
}
