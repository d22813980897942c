/*
 * Builds the plain-text parts of a support request: the operating system line, the processor line,
 * and the mail body that embeds both. Each function only formats the facts it is given.
 * SupportRequestBody takes the two lines already built, so callers format them first.
 */
#include "SupportText.h"

#include "uStartup.h"

#include <QStringList>

QString SupportOsText(const TOsFacts &os) {
    // Unknown facts give an empty line, which the body then shows as a bare "OS Version: ".
    if (!os.Known)
        return QString();
    return os.ProductName + QStringLiteral(" ver ") + os.Release + QStringLiteral(" Build ") + os.Version +
           QStringLiteral(" Platform ID: ") + os.SystemName;
}

namespace {
QString levelText(int level) {
    static const char *const names[] = {"80386",     "80486",     "Pentium",   "Pentium 2",
                                        "Pentium 3", "Pentium 4", "Pentium 5", "Pentium 6"};
    // Levels 3 to 10 index the table from 0: level 6 gives " Intel Pentium 2 processor level",
    // while level 11 falls through to " level 11".
    if (level >= 3 && level <= 10)
        return QStringLiteral(" Intel ") + QLatin1String(names[level - 3]) + QStringLiteral(" processor level");
    return QStringLiteral(" level ") + QString::number(level);
}
} // namespace

// Integer division: a 4096-byte page shows as "4", and any page under 1024 bytes as "0".
QString SupportProcessorText(const TProcessorFacts &cpu) {
    // The page size in kilobytes, as its label says.
    return QStringLiteral("Architecture:") + cpu.Architecture + QStringLiteral(", ") +
           QString::number(cpu.PageSize / 1024) + QStringLiteral(" Kb page size, ") + QStringLiteral(" OEMID:") +
           cpu.Vendor + QStringLiteral(", ") + QStringLiteral("Active Mask:") + QString::number(cpu.ActiveMask) +
           QStringLiteral(", ") + QString::number(cpu.Processors) + QStringLiteral(" processors, ") +
           QStringLiteral("Type:") + cpu.Model + QStringLiteral(", ") + QStringLiteral("Revision:") + cpu.Stepping +
           levelText(cpu.Family);
}

QString SupportRequestBody(const QString &osText, const QString &processorText) {
    const QStringList lines = {
        QStringLiteral("Hello, I have Kalvo Stock ") + ProgramVersion() +
            QStringLiteral(" and I would like to report the following issue."),
        QString(),
        QStringLiteral("Description: "),
        QString(),
        QStringLiteral("Steps to reproduce: "),
        QString(),
        QString(53, QLatin1Char('=')),
        QStringLiteral("OS Version: ") + osText,
        QStringLiteral("Processor: ") + processorText,
    };
    // No CR LF follows the last line, the processor line.
    return lines.join(QStringLiteral("\r\n"));
}
