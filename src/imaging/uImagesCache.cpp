// The thumbnail caches below the data folder: "MD5/<digest>" by content, "IDB/<path>.<size>" by
// path and size, with the file's MD5 in "IDB/<path>.<size>.md5".
#include "uImages.h"

#include "Exceptions.h"
#include "FileWrite.h"
#include "KeywordReaders.h"
#include "StockDB.h"
#include "TextFile.h"
#include "uLog.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool isMD5Text(const QString &text) {
    if (text.size() != 32)
        return false;
    for (QChar c : text)
        if (!((c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F')))
            return false;
    return true;
}

QString entryBelowRoot(const QString &folder, const QString &name) {
    const QString root = GetDataDir();
    if (root.isEmpty() || name.isEmpty())
        return {};
    return root + u'/' + folder + name;
}

} // namespace

QString ThumbCacheName(const QString &FullPath, qint64 Size) {
    if (!FullPath.startsWith(u'/'))
        return {};
    QString name;
    name.reserve(FullPath.size() + 21);
    for (QChar c : FullPath)
        if (c != u'/' || !name.endsWith(u'/'))
            name += c;
    // A ".." segment would lead the entry out of the cache folder.
    if (name.contains(QStringLiteral("/../")) || name.endsWith(QStringLiteral("/..")))
        return {};
    return name + u'.' + QString::number(Size);
}

QString MD5CacheName(const QString &FullPath, qint64 Size) {
    const QString name = ThumbCacheName(FullPath, Size);
    return name.isEmpty() ? name : name + QStringLiteral(".md5");
}

QString IDBCacheFile(const QString &FullPath, qint64 Size) {
    return entryBelowRoot(QStringLiteral("IDB"), ThumbCacheName(FullPath, Size));
}

QString MD5SidecarFile(const QString &FullPath, qint64 Size) {
    return entryBelowRoot(QStringLiteral("IDB"), MD5CacheName(FullPath, Size));
}

QString MD5CacheFile(const QString &MD5) {
    if (!isMD5Text(MD5))
        return {};
    return entryBelowRoot(QStringLiteral("MD5/"), MD5);
}

QImage LoadCachedThumbnail(const QString &EntryFile) {
    if (EntryFile.isEmpty() || !QFileInfo(EntryFile).isFile())
        return {};
    QImageReader reader(EntryFile, "bmp");
    reader.setAutoDetectImageFormat(false);
    const QImage picture = reader.read();
    if (picture.isNull())
        return {};
    return picture.format() == QImage::Format_RGB32 ? picture : picture.convertToFormat(QImage::Format_RGB32);
}

bool StoreCachedThumbnail(const QString &EntryFile, const QImage &Thumbnail) {
    if (EntryFile.isEmpty() || Thumbnail.isNull() || IsPlaceholder(Thumbnail))
        return false;
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "bmp");
    if (!writer.write(Thumbnail))
        return false;
    if (!QDir().mkpath(QFileInfo(EntryFile).absolutePath()))
        return false;
    try {
        WriteFileAtomically(EntryFile, bytes);
    } catch (const EKalvoError &) {
        return false;
    }
    return true;
}

QString ReadMD5Sidecar(const QString &SidecarFile) {
    QFile f(SidecarFile);
    if (SidecarFile.isEmpty() || !f.open(QIODevice::ReadOnly))
        return {};
    // The digest line and the stamp line; anything much longer is not a sidecar.
    const QString text = QString::fromLatin1(f.read(4096)).trimmed();
    return text.left(text.indexOf(u'\n')).trimmed();
}

namespace {

// What a sidecar records of the file whose digest it names: its size, modification time and
// change time. Another program can keep a file's size and set its modification time back; the
// change time it cannot set.
QByteArray stampText(const struct stat &file) {
    return QByteArray::number(qint64(file.st_size)) + ' ' + QByteArray::number(qint64(file.st_mtim.tv_sec)) + ' ' +
           QByteArray::number(qint64(file.st_mtim.tv_nsec)) + ' ' + QByteArray::number(qint64(file.st_ctim.tv_sec)) +
           ' ' + QByteArray::number(qint64(file.st_ctim.tv_nsec));
}

bool statRegularFile(const QString &FullPath, struct stat &st) {
    return ::stat(QFile::encodeName(FullPath).constData(), &st) == 0 && S_ISREG(st.st_mode);
}

// The sidecar of a file of that size naming MD5, with the stamp of the file as it was before its
// digest was read (none: the sidecar is trusted only while it is newer than the file).
bool writeSidecar(const QString &FullPath, qint64 Size, const QString &MD5, const struct stat *before) {
    const QString sidecar = MD5SidecarFile(FullPath, Size);
    if (sidecar.isEmpty() || !isMD5Text(MD5))
        return false;
    if (!QDir().mkpath(QFileInfo(sidecar).absolutePath()))
        return false;
    // A cache entry, written for every file the catalogue reads: one cut short by a crash names
    // no digest and is not used, so it goes in place, without the disk sync of a user's file.
    QByteArray text = MD5.toLatin1() + '\n';
    if (before && qint64(before->st_size) == Size)
        text += stampText(*before) + '\n';
    QFile f(sidecar);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(text) != text.size())
        return false;
    f.close();
    return f.error() == QFileDevice::NoError;
}

} // namespace

bool WriteMD5Sidecar(const QString &FullPath, qint64 Size, const QString &MD5) {
    struct stat file {};
    return writeSidecar(FullPath, Size, MD5, statRegularFile(FullPath, file) ? &file : nullptr);
}

bool WriteMD5Sidecar(const QString &FullPath, const QString &MD5, const TFileState &ReadFrom) {
    struct stat file {};
    if (!ReadFrom.Valid || !statRegularFile(FullPath, file) || !(FileStateOf(file) == ReadFrom))
        return false;
    return writeSidecar(FullPath, file.st_size, MD5, &file);
}

QString WrittenFileMD5(const QString &FullPath, const QString &MD5, const TFileState &Written) {
    if (!MD5.isEmpty() && WriteMD5Sidecar(FullPath, MD5, Written))
        return MD5;
    return ReadFileMD5(FullPath);
}

namespace {

bool later(const struct timespec &a, const struct timespec &b) {
    return a.tv_sec > b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec > b.tv_nsec);
}

// The digest a sidecar names, while the file is still as the sidecar recorded it; else empty.
// Read for every catalogued file a folder lists, so it costs one open, one stat and one read.
QString freshSidecarMD5(const QString &sidecar, const struct stat &file) {
    if (sidecar.isEmpty())
        return {};
    struct TDescriptor {
        int fd;
        ~TDescriptor() {
            if (fd >= 0)
                ::close(fd);
        }
    } const entry{::open(QFile::encodeName(sidecar).constData(), O_RDONLY | O_CLOEXEC)};
    struct stat st {};
    if (entry.fd < 0 || ::fstat(entry.fd, &st) != 0)
        return {};
    char text[160];
    const ssize_t n = ::read(entry.fd, text, sizeof text);
    if (n <= 0)
        return {};
    const QList<QByteArray> lines = QByteArray(text, n).trimmed().split('\n');
    const QString md5 = QString::fromLatin1(lines.first().trimmed());
    if (!isMD5Text(md5))
        return {};
    if (lines.size() > 1)
        return lines[1].trimmed() == stampText(file) ? md5 : QString();
    // A sidecar of an earlier version records no stamp: only one written after the file's last
    // change, by either clock, can still name its content.
    return later(st.st_mtim, file.st_mtim) && later(st.st_mtim, file.st_ctim) ? md5 : QString();
}

QString cachedFileMD5(const QString &FullPath, const struct stat &file) {
    QString md5 = freshSidecarMD5(MD5SidecarFile(FullPath, file.st_size), file);
    if (md5.isEmpty()) {
        md5 = FileMD5(FullPath);
        writeSidecar(FullPath, file.st_size, md5, &file);
    }
    return md5;
}

} // namespace

QString ReadFileMD5(const QString &FullPath) {
    struct stat file {};
    if (!statRegularFile(FullPath, file))
        return FileMD5(FullPath); // throws for what is not a readable file
    const QString md5 = FileMD5(FullPath);
    writeSidecar(FullPath, file.st_size, md5, &file);
    return md5;
}

QString CachedFileMD5(const QString &FullPath) {
    struct stat file {};
    if (!statRegularFile(FullPath, file))
        return FileMD5(FullPath); // throws for what is not a readable file
    return cachedFileMD5(FullPath, file);
}

void ReKeyFile(TStockDBPro &DB, const QString &FullPath, const QString &RecordedMD5, const QString &NewMD5) {
    if (RecordedMD5.isEmpty() || NewMD5.isEmpty())
        return;
    // The keywords are read before the transaction: the tool may let events through.
    QStringList carried;
    std::exception_ptr readFailure;
    try {
        carried = GetCarriedKeywords(FullPath);
    } catch (...) {
        readFailure = std::current_exception();
    }
    // Keyword rows that are not the file's would be taken as current: nothing follows.
    if (readFailure)
        std::rethrow_exception(readFailure);
    DB.InTransaction([&] {
        DB.ChangeImageMD5(RecordedMD5, NewMD5, FullPath);
        DB.SetImageKeywords(NewMD5, carried);
    });
}

QString CurrentCatalogueMD5(TStockDBPro &DB, const QString &FullPath, const QString &RecordedMD5, bool *present) {
    struct stat file {};
    const bool regular = (present || !RecordedMD5.isEmpty()) && statRegularFile(FullPath, file);
    if (present)
        *present = regular;
    if (RecordedMD5.isEmpty() || !regular)
        return RecordedMD5;
    QString md5;
    try {
        md5 = cachedFileMD5(FullPath, file);
    } catch (const EKalvoError &) {
        return RecordedMD5;
    }
    if (md5 == RecordedMD5)
        return md5;
    try {
        ReKeyFile(DB, FullPath, RecordedMD5, md5);
    } catch (const EDatabaseError &) {
        throw;
    } catch (const EKalvoError &e) {
        // The record stays as it was, and is looked at again next time.
        AppLog->Add(CatalogueNotFollowedMessage(FullPath, e.message()));
        return RecordedMD5;
    }
    return md5;
}

QString CatalogueNotFollowedMessage(const QString &FullPath, const QString &Reason) {
    return QStringLiteral("The catalogue could not follow the change of %1 (%2); it tries again when the file is next "
                          "listed")
        .arg(FullPath, Reason);
}

QString CatalogueCurrentFile(TStockDBPro &DB, const QString &FullPath) {
    const QString recorded = DB.GetMD5ByPath(FullPath);
    const QString current = recorded.isEmpty() ? CachedFileMD5(FullPath) : CurrentCatalogueMD5(DB, FullPath, recorded);
    // A copy of an image the catalogue knows becomes one more path of it.
    if (recorded.isEmpty() || !DB.ImageExists(current))
        DB.AddImage(FullPath, current);
    return current;
}
