#include "FtpTexts.h"

QString PercentText(qint64 done, qint64 total) { return QString::number(PercentOf(done, total)) + QStringLiteral(" %"); }

int PercentOf(qint64 done, qint64 total) {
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
