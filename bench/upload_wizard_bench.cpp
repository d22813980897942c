// The upload wizard's "Add Folder" on a folder of camera-size JPEGs, twice in one run, offscreen:
// - the first add (every thumbnail made and stored in the IDB cache) against vipsthumbnail -s 96
//   over the same files;
// - the second add (thumbnails from the cache, every MD5 computed, states read, images
//   registered) against md5sum over the same files.
// Usage: upload_wizard_bench [files]   (default 1000; the pictures are kept beside the program)
#include "BenchJpegs.h"
#include "BenchSupport.h"
#include "Dialogs.h"
#include "Main.h"
#include "uDM.h"
#include "uImageView.h"
#include "uImages.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPushButton>
#include <QRandomGenerator>
#include <cstdio>

namespace {
constexpr int Width = 4000, Height = 3000;
constexpr int Distinct = 8; // distinct pictures; the other files are copies with a tail of their own

// A photo-like picture: gradients with fine noise, so the JPEG holds a camera's amount of data.
QImage makePicture(int seed) {
    QImage img(Width, Height, QImage::Format_RGB32);
    QRandomGenerator rng(quint32(seed) + 1);
    for (int y = 0; y < Height; ++y) {
        auto *row = reinterpret_cast<QRgb *>(img.scanLine(y));
        for (int x = 0; x < Width; ++x) {
            const quint32 n = rng.generate();
            const int noise = int(n & 31) - 16;
            row[x] = qRgb((x * 255 / Width + seed * 30 + noise) & 255, (y * 255 / Height + noise) & 255,
                          ((x + y) * 255 / (Width + Height) + noise) & 255);
        }
    }
    return img;
}

// The files, made once; each has content of its own (bytes after the picture's end), so each
// is an image of its own in the catalogue.
QStringList ensureFiles(const QString &dir, const QString &sourceDir, int count) {
    QDir().mkpath(dir);
    QDir().mkpath(sourceDir);
    QStringList files;
    for (int i = 0; i < count; ++i) {
        const QString file = QDir(dir).filePath(QStringLiteral("photo%1.jpg").arg(i, 4, 10, QLatin1Char('0')));
        files << file;
        if (QFileInfo(file).size() > 0)
            continue;
        const QString source = QDir(sourceDir).filePath(QStringLiteral("source%1.jpg").arg(i % Distinct));
        if (QFileInfo(source).size() == 0) {
            std::printf("making %s\n", qPrintable(source));
            std::fflush(stdout);
            if (!makePicture(i % Distinct).save(source, "JPEG", 90))
                qFatal("cannot write %s", qPrintable(source));
        }
        QFile in(source), out(file);
        if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly) || out.write(in.readAll()) < 0 ||
            out.write(QByteArray::number(i).rightJustified(8, '0')) < 0)
            qFatal("cannot write %s", qPrintable(file));
    }
    return files;
}

void report(const char *what, double ours, const char *tool, double floor, double target) {
    const double ratio = floor > 0 ? ours / floor : 0;
    std::printf("%s: %.0f ms, %s %.0f ms, ratio %.2f (target <= %.1f) %s\n", what, ours, tool, floor, ratio, target,
                ratio <= target ? "OK" : "SLOW");
}
} // namespace

int main(int argc, char **argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int count = argc > 1 ? std::max(1, atoi(argv[1])) : 1000;
    const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/upload_wizard_bench_data");
    const QStringList files = ensureFiles(folder, folder + QStringLiteral("_sources"), count);

    QTemporaryDir home;
    if (!benchjpegs::SetUpProgramFolder(home.path()))
        return 1;
    BenchCatalogue cat;
    StockDBPro = cat.stockDB.get();
    benchjpegs::ToolMs(QStringLiteral("md5sum"), files); // every contender reads from the page cache

    BenchDialogs dialogs;
    dialogs.Folder = folder;
    TDialogsOverride override(dialogs);
    TfrmMain window;
    window.show();
    QCoreApplication::processEvents();
    window.actStartWizard->trigger();

    const double first = timeMs([&] { window.btnFolder->click(); });
    const int firstItems = window.EasyWizModel->TotalItemCount();
    QTemporaryDir vipsOut;
    const QStringList vipsArgs = QStringList{QStringLiteral("-s"), QStringLiteral("96"), QStringLiteral("-o"),
                                             vipsOut.filePath(QStringLiteral("%s.jpg"))} + files;
    double vips = benchjpegs::ToolMs(QStringLiteral("vipsthumbnail"), vipsArgs);
    vips = std::min(vips, benchjpegs::ToolMs(QStringLiteral("vipsthumbnail"), vipsArgs));

    const double second = timeMs([&] { window.btnFolder->click(); });
    const int secondItems = window.EasyWizModel->TotalItemCount() - firstItems;
    double md5 = benchjpegs::ToolMs(QStringLiteral("md5sum"), files);
    md5 = std::min(md5, benchjpegs::ToolMs(QStringLiteral("md5sum"), files));

    const bool complete = firstItems == count && secondItems == count &&
                          cat.stockDB->ImageExists(FileMD5(files.last()));
    if (!complete || vips < 0 || md5 < 0) {
        std::fprintf(stderr, "incomplete run: %d and %d items of %d, vipsthumbnail %.0f, md5sum %.0f\n", firstItems,
                     secondItems, count, vips, md5);
        return 1;
    }
    std::printf("Wizard Add Folder, %d JPEGs of %dx%d\n", count, Width, Height);
    report("first add (thumbnails made)", first, "vipsthumbnail -s 96", vips, 1.5);
    report("second add (cached, MD5s, registration)", second, "md5sum", md5, 2.0);
    return 0;
}
