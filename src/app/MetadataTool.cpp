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
    const TDosResult result = GetDosResult(FileName, ExifToolPath(), Args);
    for (const QString &line : SplitLines(result.Output))
        if (line.trimmed().startsWith(QLatin1String("Warning")))
            AppLog->Add(line.trimmed());
    QString error = MetadataToolError(result.Output);
    // A failure the tool did not explain in its output is still a failure.
    if (error.isEmpty() && result.ExitCode != 0)
        error = QStringLiteral("it ended with exit status %1").arg(result.ExitCode);
    if (!error.isEmpty())
        throw EMetadataToolError(QStringLiteral("The metadata tool could not write %1: %2").arg(FileName, error));
    return result.Output;
}
