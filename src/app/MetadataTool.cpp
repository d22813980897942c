#include "MetadataTool.h"

#include "SharedHelpers.h"
#include "TextFile.h"
#include "uLog.h"

QString MetadataToolError(const QString &Output) {
    const QStringList lines = SplitLines(Output);
    for (const QString &line : lines)
        if (line.trimmed().startsWith(QLatin1String("Error")))
            return line.trimmed();
    for (const QString &line : lines)
        if (line.contains(QLatin1String("weren't updated due to errors")))
            return line.trimmed();
    return {};
}

QString RunMetadataToolWrite(const QString &FileName, const QStringList &Args) {
    const QString output = GetDosOutput(FileName, ExifToolPath(), Args);
    for (const QString &line : SplitLines(output))
        if (line.trimmed().startsWith(QLatin1String("Warning")))
            AppLog->Add(line.trimmed());
    const QString error = MetadataToolError(output);
    if (!error.isEmpty())
        throw EMetadataToolError(QStringLiteral("The metadata tool could not write %1: %2").arg(FileName, error));
    return output;
}
