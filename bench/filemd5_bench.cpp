// FileMD5 throughput against md5sum on the same 512 MB file, as a ratio in one run.
#include "StockDB.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <cstdio>

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    // The argument is a size in MiB shifted into bytes: 512 becomes 536870912. A non-numeric
    // argument gives 0 and an empty file.
    const qint64 size = (argc > 1 ? QByteArray(argv[1]).toLongLong() : 512) << 20;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("big.bin"));
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly))
            return 1;
        QByteArray block(1 << 20, Qt::Uninitialized);
        for (qint64 done = 0; done < size; done += block.size()) {
            // fillRange counts 32-bit words, so a block of 1 MiB takes 262144 of them.
            QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(block.data()), block.size() / 4);
            f.write(block);
        }
    }
    // Warm the page cache once so both readers see the same conditions.
    FileMD5(path);

    QElapsedTimer t;
    t.start();
    const QString ours = FileMD5(path);
    const double oursSec = t.nsecsElapsed() / 1e9;

    QProcess p;
    t.restart();
    p.start(QStringLiteral("md5sum"), {path});
    p.waitForFinished(-1);
    const double refSec = t.nsecsElapsed() / 1e9;
    // md5sum prints 32 hex digits before the file name. Uppercasing them means the equality test
    // expects FileMD5 in uppercase hex.
    const QString ref = QString::fromLatin1(p.readAllStandardOutput().left(32)).toUpper();

    const double mb = double(size) / (1 << 20);
    // The ratio is md5sum's time over ours, so a value above 1 means FileMD5 was faster.
    std::printf("FileMD5: %.1f MB/s, md5sum: %.1f MB/s, ratio %.2f (target >= 0.90)%s\n", mb / oursSec,
                mb / refSec, refSec / oursSec, ours == ref ? "" : "  DIGESTS DIFFER");
    // Differing digests make the run fail even when the speed target is met.
    return ours == ref ? 0 : 1;
}
