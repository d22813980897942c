// 96-pixel thumbnails of 200 JPEGs of 24 megapixels: our cold run (decode, fit, store in the
// IDB cache) against vipsthumbnail on the same files, and the warm run from the IDB cache
// against the cold run. The files are made once and kept beside the executable.
#include "uImages.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <cstdio>
#include <vector>

namespace {

constexpr int FileCount = 200;
constexpr int Width = 6000, Height = 4000;
// Files from 8 onwards are copies, which keeps generation down to eight large encodes.
constexpr int Distinct = 8; // distinct pictures; the rest are copies under other names

// A photo-like picture: smooth gradients with fine detail, so the JPEG carries a realistic
// amount of entropy-coded data (several megabytes).
QImage makePicture(int seed) {
    QImage img(Width, Height, QImage::Format_RGB32);
    // The generator is seeded from the picture number, so each picture comes out the same on every
    // run.
    QRandomGenerator rng(quint32(seed) + 1);
    for (int y = 0; y < Height; ++y) {
        auto *row = reinterpret_cast<QRgb *>(img.scanLine(y));
        for (int x = 0; x < Width; ++x) {
            const quint32 n = rng.generate();
            // The low five bits give noise from -16 to 15.
            const int noise = int(n & 31) - 16;
            // Red follows the x gradient, shifted by 30 per seed and wrapped by & 255. At x = 3000
            // it is 127 plus 30 times the seed, plus noise.
            const int r = (x * 255 / Width + seed * 30 + noise) & 255;
            // Green adds bits 8 to 11 of the same random number, from 0 to 15, on top of the y
            // gradient and the noise.
            const int g = (y * 255 / Height + noise + int((n >> 8) & 15)) & 255;
            const int b = ((x + y) * 255 / (Width + Height) + noise) & 255;
            row[x] = qRgb(r, g, b);
        }
    }
    return img;
}

QStringList ensureFiles(const QString &dir) {
    QDir().mkpath(dir);
    QStringList files;
    for (int i = 0; i < FileCount; ++i)
        files << QDir(dir).filePath(QStringLiteral("photo%1.jpg").arg(i, 3, 10, QLatin1Char('0')));
    for (int i = 0; i < FileCount; ++i) {
        // Files already present and non-empty are kept, so later runs skip generation.
        if (QFileInfo(files[i]).size() > 0)
            continue;
        if (i < Distinct) {
            std::printf("making %s\n", qPrintable(files[i]));
            std::fflush(stdout);
            if (!makePicture(i).save(files[i], "JPEG", 92))
                qFatal("cannot write %s", qPrintable(files[i]));
        } else if (!QFile::copy(files[i % Distinct], files[i])) {
            qFatal("cannot copy to %s", qPrintable(files[i]));
        }
    }
    return files;
}

void warmPageCache(const QStringList &files) {
    for (const QString &f : files) {
        QFile file(f);
        if (file.open(QIODevice::ReadOnly))
            while (!file.read(1 << 20).isEmpty()) {
            }
    }
}

qint64 coldRun(const QStringList &files) {
    // The IDB folder is deleted before timing, so every thumbnail is decoded and stored anew.
    QDir(DataDir + QStringLiteral("/IDB")).removeRecursively();
    QElapsedTimer t;
    t.start();
    for (const QString &f : files) {
        const QImage thumb = CreateThumbnail(f, ThumbnailSize);
        // The cache entry is keyed by path and file size, the same way the warm run looks it up.
        if (!StoreCachedThumbnail(IDBCacheFile(f, QFileInfo(f).size()), thumb))
            qFatal("cannot store the thumbnail of %s", qPrintable(f));
    }
    return t.nsecsElapsed();
}

qint64 warmRun(const QStringList &files) {
    QElapsedTimer t;
    t.start();
    for (const QString &f : files) {
        // The warm run depends on the cold run just before it having stored every entry; a missing
        // one is fatal.
        const QImage thumb = LoadCachedThumbnail(IDBCacheFile(f, QFileInfo(f).size()));
        if (thumb.isNull())
            qFatal("no cached thumbnail of %s", qPrintable(f));
    }
    return t.nsecsElapsed();
}

qint64 vipsRun(const QStringList &files, const QString &outDir) {
    QDir(outDir).removeRecursively();
    QDir().mkpath(outDir);
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer t;
    t.start();
    p.start(QStringLiteral("vipsthumbnail"),
            QStringList{QStringLiteral("-s"), QStringLiteral("96"), QStringLiteral("-o"), outDir + QStringLiteral("/%s.jpg")} +
                files);
    // The run gets up to 10 minutes; a timeout or a non-zero exit is fatal.
    if (!p.waitForFinished(600000) || p.exitCode() != 0)
        qFatal("vipsthumbnail failed (is libvips-tools installed?)");
    return t.nsecsElapsed();
}

double ms(qint64 ns) { return double(ns) / 1e6; }

} // namespace

int main(int argc, char **argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    // The generated JPEGs sit beside the executable, so they outlive the temporary work folder and
    // are reused.
    const QString dataDir = QCoreApplication::applicationDirPath() + QStringLiteral("/images_bench_data");
    const QStringList files = ensureFiles(dataDir);

    QTemporaryDir work;
    DataDir = work.filePath(QStringLiteral("Data"));
    QDir().mkpath(DataDir + QStringLiteral("/IDB"));
    warmPageCache(files);

    // Best of three for each side, alternating so that neither profits from the other's state.
    qint64 ours = 0, vips = 0, warm = 0;
    // Each round runs cold, then vips, then warm, and keeps each side's minimum over three rounds.
    for (int round = 0; round < 3; ++round) {
        const qint64 o = coldRun(files);
        const qint64 v = vipsRun(files, work.filePath(QStringLiteral("vips")));
        const qint64 w = warmRun(files);
        ours = round == 0 ? o : std::min(ours, o);
        vips = round == 0 ? v : std::min(vips, v);
        warm = round == 0 ? w : std::min(warm, w);
    }

    std::printf("%d JPEGs of %dx%d, 96-pixel thumbnails\n", FileCount, Width, Height);
    std::printf("cold (decode + fit + IDB store): %.0f ms, vipsthumbnail -s 96: %.0f ms\n", ms(ours), ms(vips));
    std::printf("ratio cold/vipsthumbnail: %.2f (target <= 1.00)\n", double(ours) / double(vips));
    std::printf("warm IDB listing: %.1f ms\n", ms(warm));
    // For example, 40 ms warm against 2000 ms cold gives 0.0200, under the 0.10 target.
    std::printf("ratio warm/cold: %.4f (target < 0.10)\n", double(warm) / double(ours));
    return 0;
}
