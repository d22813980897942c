#include "ProgramDir.h"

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
