#include "TextFile.h"

#include "Exceptions.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>

QString DecodeText(const QByteArray &bytes) {
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(bytes);
    if (!utf8.hasError())
        return text;
    QStringDecoder cp1252("windows-1252");
    if (cp1252.isValid())
        return cp1252.decode(bytes);
    return QString::fromLatin1(bytes);
}

QStringList SplitLines(const QString &text) {
    QStringList lines = text.split(QLatin1Char('\n'));
    for (QString &line : lines)
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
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
    // QSaveFile writes a temporary file beside the target and renames it over the original;
    // it keeps the original's permissions.
    QSaveFile f(fileName);
    f.setDirectWriteFallback(false);
    if (!f.open(QIODevice::WriteOnly))
        throw EInOutError(QStringLiteral("Cannot write \"%1\": %2").arg(fileName, f.errorString()));
    if (f.write(bytes) != bytes.size()) {
        const QString why = f.errorString();
        f.cancelWriting();
        throw EInOutError(QStringLiteral("Cannot write \"%1\": %2").arg(fileName, why));
    }
    if (!f.commit())
        throw EInOutError(QStringLiteral("Cannot write \"%1\": %2").arg(fileName, f.errorString()));
}

bool IsReadOnlyFile(const QString &fileName) {
    const QFileInfo info(fileName);
    if (!info.exists())
        return false;
    const QFile::Permissions anyWrite = QFile::WriteOwner | QFile::WriteGroup | QFile::WriteOther;
    return !info.isWritable() || !(info.permissions() & anyWrite);
}

void RequireRegularFile(const QString &fileName) {
    const QFileInfo info(fileName);
    if (info.isFile())
        return;
    const QString what = info.isDir()                         ? QStringLiteral("is a folder, not a file")
                         : info.isSymLink() && !info.exists() ? QStringLiteral("is a link to nothing")
                         : !info.exists()                     ? QStringLiteral("does not exist")
                                                              : QStringLiteral("is not a regular file");
    throw EInOutError(fileName + QLatin1Char(' ') + what);
}
