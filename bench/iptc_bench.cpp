// Setting the keywords of many large JPEGs through the built-in IPTC writer, several files at once
// as the window's commands write them, against exiftool writing the same keywords to the same
// files, as a ratio in one run (target: at least 1.5). Every file we write is synced before it is
// renamed over the original; exiftool does not sync.
// Arguments: number of files (default 500), size of each in MB (default 10), files written at once
// (default: as the commands write them).
#include "BenchJpegs.h"
#include "OrderedJobs.h"
#include "TextFile.h"
#include "dEXIF.h"
#include "dIPTC.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>
#include <unistd.h>

using namespace benchjpegs;

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? QByteArray(argv[1]).toInt() : 500;
    const qint64 size = (argc > 2 ? QByteArray(argv[2]).toLongLong() : 10) << 20;
    const int writers = argc > 3 ? QByteArray(argv[3]).toInt() : ParallelFileWrites;
    QTemporaryDir dir;
    const QByteArray jpeg = BigJpeg(size);
    QStringList files;
    for (int i = 0; i < count; ++i) {
        const QString path = dir.filePath(QStringLiteral("IMG_%1.jpg").arg(i, 4, 10, QLatin1Char('0')));
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(jpeg) != jpeg.size())
            return 1;
        files.append(path);
    }
    // Both writers start from clean pages: the set-up's own writes are on disk first.
    ::sync();
    const QString keywords = QStringLiteral("sky,cloud,blue,summer,landscape");

    QElapsedTimer t;
    t.start();
    {
        TOrderedJobs<bool> jobs(writers);
        for (const QString &path : files) {
            if (!jobs.HasRoom())
                jobs.TakeNext();
            jobs.Give([path, keywords] {
                TimgData reader(255);
                reader.ReadMetadata(path);
                if (!reader.IptcPresent())
                    reader.NewIPTC();
                TIPTCdata *iptc = reader.Iptc();
                iptc->ParseSegment();
                iptc->SetTagByName("Keywords", keywords);
                iptc->WriteToJpeg(path);
                return true;
            });
        }
        while (!jobs.Empty())
            jobs.TakeNext();
    }
    const double oursSec = t.nsecsElapsed() / 1e9;

    // exiftool at its best: one run over all files.
    QStringList args{QStringLiteral("-q"), QStringLiteral("-overwrite_original"), QStringLiteral("-sep"),
                     QStringLiteral(","), QStringLiteral("-IPTC:Keywords+=") + keywords};
    args += files;
    QProcess p;
    p.setStandardInputFile(QProcess::nullDevice());
    t.restart();
    p.start(QStringLiteral("exiftool"), args);
    p.waitForFinished(-1);
    const double refSec = t.nsecsElapsed() / 1e9;

    // What any writer that replaces a whole file must pay here: reading each file and writing it
    // anew beside itself, renamed over the original.
    t.restart();
    for (const QString &path : files) {
        QFile f(path);
        if (f.open(QIODevice::ReadOnly))
            WriteFileAtomically(path, f.readAll());
    }
    const double copySec = t.nsecsElapsed() / 1e9;

    const double ratio = refSec / oursSec;
    std::printf(
        "IPTC keywords into %d JPEGs of %.1f MB, %d at once: WriteToJpeg %.2f s, exiftool %.2f s, ratio "
        "%.2f (target >= 1.5) %s; plain atomic rewrite of the same files, one at a time %.2f s%s\n",
        count, jpeg.size() / 1048576.0, writers, oursSec, refSec, ratio, ratio >= 1.5 ? "OK" : "SLOW",
        copySec, p.exitCode() == 0 ? "" : "  EXIFTOOL FAILED");
    return p.exitCode() == 0 ? 0 : 1;
}
