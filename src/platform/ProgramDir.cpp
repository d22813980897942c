/*
 * Finds the program folder, either from KALVOSTOCK_HOME or from the running executable's path, and
 * builds paths below it. SettleProgramDir makes the variable absolute once, at start, so that
 * ProgramDir and ProgramPath, which read it on every call, keep naming one folder after the
 * current folder changes.
 */
#include "ProgramDir.h"

#include "Exceptions.h"

#include <QDir>
#include <QFileInfo>

QString ProgramDir() {
    const QByteArray home = qgetenv("KALVOSTOCK_HOME");
    if (!home.isEmpty())
        return QDir::cleanPath(QString::fromLocal8Bit(home));
    return QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/self/exe"))).absolutePath();
}

QString ProgramPath(const QString &relative) {
    return QDir::cleanPath(ProgramDir() + QLatin1Char('/') + relative);
}

QString SettleProgramDir() {
    const QByteArray home = qgetenv("KALVOSTOCK_HOME");
    if (home.isEmpty())
        return {};
    // Example: with KALVOSTOCK_HOME "data" and current folder /opt/k, this gives /opt/k/data. An
    // absolute value is only cleaned.
    const QString absolute = QDir::cleanPath(QDir::current().absoluteFilePath(QString::fromLocal8Bit(home)));
    const QFileInfo info(absolute);
    if (!info.exists())
        return QStringLiteral("the program folder %1 (KALVOSTOCK_HOME) does not exist").arg(absolute);
    if (!info.isDir())
        return QStringLiteral("the program folder %1 (KALVOSTOCK_HOME) is not a folder").arg(absolute);
    // The variable is rewritten only for a usable folder; on either refusal it keeps its old text.
    qputenv("KALVOSTOCK_HOME", absolute.toLocal8Bit());
    return {};
}

QString PathInFolder(const QString &folder, const QString &name) {
    if (folder.isEmpty() || !QDir::isAbsolutePath(folder))
        throw EInOutError(QStringLiteral("Path refused: %1 lies in a folder that is not set (\"%2\")")
                              .arg(name, folder));
    return QDir::cleanPath(folder + QLatin1Char('/') + name);
}
