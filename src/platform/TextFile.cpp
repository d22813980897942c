/*
 * Reads and writes the program's text files. Reading decodes the bytes with DecodeText and splits
 * them with SplitLines. Writing joins the lines with LF and hands the bytes to
 * WriteFileAtomically, which fills a temporary file beside the target, flushes it, then renames it
 * over the target. The remaining functions check a file before it is written: whether it is
 * read-only, and whether it is a regular file.
 */
#include "TextFile.h"

#include "Exceptions.h"
#include "FileWrite.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

QString DecodeText(const QByteArray &bytes) {
    // The whole buffer is decoded at once. Any invalid byte sets hasError, and then the entire
    // text is decoded again as Windows-1252.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(bytes);
    if (!utf8.hasError())
        return text;
    QStringDecoder cp1252("windows-1252");
    if (cp1252.isValid())
        return cp1252.decode(bytes);
    // Reached only when no Windows-1252 decoder is available. Latin-1 maps each byte to one
    // character.
    return QString::fromLatin1(bytes);
}

QStringList SplitLines(const QString &text) {
    QStringList lines = text.split(QLatin1Char('\n'));
    for (QString &line : lines)
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
    // Example: "a\r\nb\n" splits into "a\r", "b", ""; the CR is chopped and the final empty part
    // dropped, giving "a", "b". Only one trailing empty line goes, and an empty text gives no
    // lines.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

QStringList ReadTextLines(const QString &fileName) {
    QFile f(fileName);
    if (!f.open(QIODevice::ReadOnly))
        throw EFOpenError(QStringLiteral("Cannot open file \"%1\". %2").arg(fileName, f.errorString()));
    return SplitLines(DecodeText(f.readAll()));
}

void WriteTextLines(const QString &fileName, const QStringList &lines) {
    QByteArray bytes;
    for (const QString &line : lines) {
        bytes += line.toUtf8();
        bytes += '\n';
    }
    WriteFileAtomically(fileName, bytes);
}


void WriteFileAtomically(const QString &fileName, const QByteArray &bytes) {
    WriteFileAtomically(fileName, QByteArrayView(bytes), QByteArrayView());
}

void WriteFileAtomically(const QString &fileName, QByteArrayView head, QByteArrayView rest) {
    // Written by hand rather than through QSaveFile: on a full disk Qt 6.4's QSaveFile reports
    // success for a temporary file it could not fill and renames it over the original.
    const QFileInfo info(fileName);
    // A link keeps pointing where it did: the file it names is replaced.
    const QString target = info.exists() ? info.canonicalFilePath() : info.absoluteFilePath();
    const QFileInfo targetInfo(target);
    const auto fail = [&fileName](int error) {
        return EInOutError(QStringLiteral("Cannot write \"%1\": %2").arg(fileName, QString::fromLocal8Bit(std::strerror(error))));
    };
    // The temporary file is hidden (dot prefix) in the target's own folder, so the rename stays
    // within one file system.
    QByteArray temporary = QFile::encodeName(targetInfo.absolutePath() + QStringLiteral("/.") +
                                             targetInfo.fileName() + QStringLiteral(".XXXXXX"));
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        throw fail(errno);
    const QByteArray native = QFile::encodeName(target);
    const auto abandon = [&](int error) {
        ::close(fd);
        ::unlink(temporary.constData());
        return fail(error);
    };
    struct stat st = {};
    // mkostemp creates the file with mode 0600, so without this fchmod the replaced file would
    // lose its permission bits. A new file gets NewFileMode().
    const mode_t mode = ::stat(native.constData(), &st) == 0 ? (st.st_mode & 07777) : NewFileMode();
    if (::fchmod(fd, mode) != 0)
        throw abandon(errno);
    if (const int error = WriteAll(fd, head, rest))
        throw abandon(error);
    // The data is on the disk before the name points at it: a crash leaves the old file or the new.
    if (::fdatasync(fd) != 0)
        throw abandon(errno);
    // close can report a delayed write error, so it is checked before the rename exposes the new
    // content.
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(temporary.constData());
        throw fail(error);
    }
    if (::rename(temporary.constData(), native.constData()) != 0) {
        const int error = errno;
        ::unlink(temporary.constData());
        throw fail(error);
    }
}

bool IsReadOnlyFile(const QString &fileName) {
    const QFileInfo info(fileName);
    if (!info.exists())
        return false;
    const QFile::Permissions anyWrite = QFile::WriteOwner | QFile::WriteGroup | QFile::WriteOther;
    // isWritable covers this user's access. The bit check also refuses a file with no write bit at
    // all, which could still count as writable for the superuser.
    return !info.isWritable() || !(info.permissions() & anyWrite);
}

QString ReadOnlyFileMessage(const QString &fileName) {
    return QStringLiteral("Cannot write %1: the file is read-only").arg(fileName);
}

void RequireWritableFile(const QString &fileName) {
    if (IsReadOnlyFile(fileName))
        throw EInOutError(ReadOnlyFileMessage(fileName));
}

void RequireRegularFile(const QString &fileName) {
    const QFileInfo info(fileName);
    if (info.isFile())
        return;
    // The link check comes before the missing check because exists follows links, so a dangling
    // link would otherwise read as "does not exist".
    const QString what = info.isDir()                         ? QStringLiteral("is a folder, not a file")
                         : info.isSymLink() && !info.exists() ? QStringLiteral("is a link to nothing")
                         : !info.exists()                     ? QStringLiteral("does not exist")
                                                              : QStringLiteral("is not a regular file");
    throw EInOutError(fileName + QLatin1Char(' ') + what);
}
