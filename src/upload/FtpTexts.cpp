/*
 * Builds and recognises the row texts whose fixed parts the header declares. Named failures are
 * matched by their fixed opening words and a retry by its fixed middle and ending. Both percent
 * texts share one exact integer rounding.
 */
#include "FtpTexts.h"

#include <algorithm>

QString PercentText(qint64 done, qint64 total) { return QString::number(PercentOf(done, total)) + QStringLiteral(" %"); }

QString SentPercentText(int percent) { return QString::number(percent) + QStringLiteral(" % sent"); }

int PercentOf(qint64 done, qint64 total) {
    // An empty or unknown total counts as all done. For example, 1 of 3 gives 100/3 = 33 remainder
    // 1; twice the remainder is 2, under 3, so the result is 33. 2 of 3 gives 67. A done beyond
    // total is not clamped.
    if (total <= 0)
        return 100;
    if (done <= 0)
        return 0;
    // done * 100 / total, halves to even; 128-bit so any file size is exact.
    const __int128 n = static_cast<__int128>(done) * 100;
    __int128 q = n / total;
    const __int128 r2 = (n % total) * 2;
    if (r2 > total || (r2 == total && (q % 2) != 0))
        ++q;
    return static_cast<int>(q);
}

QString NameTakenText(const QString &fileName, const QString &stockName) {
    return QString(ftptext::NameTakenStart) + fileName + QStringLiteral(" is already at ") + stockName;
}

QString CannotCheckText(const QString &fileName, const QString &stockName) {
    return QString(ftptext::CannotCheckStart) + fileName + QStringLiteral(" is already at ") + stockName;
}

QString DiskFullText(const QString &stockName) { return QString(ftptext::DiskFullStart) + stockName; }

bool IsNamedFailureText(const QString &status) {
    return status.startsWith(ftptext::NameTakenStart) || status.startsWith(ftptext::CannotCheckStart) ||
           status.startsWith(ftptext::DiskFullStart);
}

bool IsCannotCheckText(const QString &status) { return status.startsWith(ftptext::CannotCheckStart); }

QString RetryText(const QString &cause, qint64 msLeft) {
    // Seconds are rounded up: 4001 ms shows 5 s and 1 ms shows 1 s, while zero or negative time
    // shows 0 s.
    return cause + QStringLiteral(", retry in %1 s").arg((std::max<qint64>(msLeft, 0) + 999) / 1000);
}

bool IsRetryText(const QString &status) {
    return status.contains(QLatin1String(", retry in ")) && status.endsWith(QLatin1String(" s"));
}

bool IsSuccessText(const QString &status) {
    return status == ftptext::Success || status == ftptext::SuccessNotVerified;
}
