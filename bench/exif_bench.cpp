// Reading EXIF and the embedded thumbnail of 1,000 camera JPEGs in one process, against exiv2 -pa
// and exiftool -fast, each run once over the same files. Targets: at least as fast as exiv2, at
// least 50x faster than exiftool.
#include "JpegImage.h"
#include "dEXIF.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdio>

namespace {

QString fixturesDir()
{
    // the source tree is this file's folder's parent; ../shared lies beside it
    const QString root = QFileInfo(QString::fromUtf8(__FILE__)).absolutePath() + QStringLiteral("/..");
    for (const char *rel : {"/../shared/fixtures/camera", "/../../shared/fixtures/camera"}) {
        const QString d = QDir::cleanPath(root + QLatin1String(rel));
        if (QFileInfo::exists(d))
            return d;
    }
    return {};
}

// Seconds one run of a tool takes over the files, or -1 when it cannot run.
double runTool(const QString &program, QStringList args, const QStringList &files)
{
    if (QStandardPaths::findExecutable(program).isEmpty())
        return -1;
    args += files;
    QProcess p;
    p.setStandardOutputFile(QProcess::nullDevice());
    p.setStandardErrorFile(QProcess::nullDevice());
    QElapsedTimer t;
    t.start();
    p.start(program, args);
    if (!p.waitForFinished(600000))
        return -1;
    return t.nsecsElapsed() / 1e9;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QDir source(fixturesDir());
    const QStringList seeds = source.entryList({QStringLiteral("*.jpg")}, QDir::Files, QDir::Name);
    if (seeds.isEmpty()) {
        std::printf("exif: no camera fixtures found\n");
        return 1;
    }
    QTemporaryDir dir;
    QStringList files;
    for (int i = 0; i < 1000; ++i) {
        const QString target = dir.filePath(QStringLiteral("img%1.jpg").arg(i, 4, 10, QLatin1Char('0')));
        QFile::copy(source.filePath(seeds[i % seeds.size()]), target);
        files << target;
    }

    int thumbnails = 0;
    auto readAll = [&] {
        thumbnails = 0;
        for (const QString &f : files) {
            TimgData reader(255);
            if (!reader.ReadMetadata(f))
                continue;
            if (reader.ThumbnailPresent()) {
                reader.Exif()->ReadThumbnailDir();
                try {
                    if (auto thumb = reader.ExtractThumbnail())
                        thumbnails += thumb->Width() > 0;
                } catch (...) {
                }
            }
        }
    };
    readAll(); // warm the file cache, as the tools below find it warm
    QElapsedTimer t;
    t.start();
    readAll();
    const double ours = t.nsecsElapsed() / 1e9;

    const double exiv2 = runTool(QStringLiteral("exiv2"), {QStringLiteral("-pa")}, files);
    const double exiftool = runTool(QStringLiteral("exiftool"), {QStringLiteral("-fast")}, files);
    std::printf("exif: 1000 files (%d thumbnails) in %.3f s\n", thumbnails, ours);
    if (exiv2 > 0)
        std::printf("exif: exiv2 -pa %.3f s, ratio %.1f (target >= 1.0)\n", exiv2, exiv2 / ours);
    else
        std::printf("exif: exiv2 not available\n");
    if (exiftool > 0)
        std::printf("exif: exiftool -fast %.3f s, ratio %.1f (target >= 50.0)\n", exiftool, exiftool / ours);
    else
        std::printf("exif: exiftool not available\n");
    return 0;
}
