// The metadata panel's title edit on many large catalogued JPEGs, through the metadata tool and
// through the built-in IPTC writer, each against one exiftool run setting the same tags on the
// same files followed by md5sum over them (the floor of writing and re-keying), as ratios in one
// run (targets: within 1.5x through the tool, 2x through the built-in writer).
// Arguments: number of files (default 200), size of each in MB (default 5).
#include "BenchJpegs.h"
#include "BenchSupport.h"
#include "ExifTool.h"
#include "Main.h"
#include "SharedHelpers.h"
#include "uDM.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <cstdio>
#include <unistd.h>

using namespace benchjpegs;

int main(int argc, char **argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int count = argc > 1 ? QByteArray(argv[1]).toInt() : 200;
    const qint64 size = (argc > 2 ? QByteArray(argv[2]).toLongLong() : 5) << 20;
    QTemporaryDir home;
    if (!SetUpProgramFolder(home.path()))
        return 1;
    BenchCatalogue cat; // the window's own, while it is made
    StockDBPro = cat.stockDB.get();

    const QByteArray jpeg = BigJpeg(size);
    const QStringList files = PhotoNames(home.path(), count);
    const QString title = QStringLiteral("Harbour at dawn, boats leaving");

    int exitCode = 0;
    {
        TfrmMain window;
        // Registers the files and gives the records the edit works on.
        auto catalogued = [&] {
            std::vector<std::shared_ptr<TImageData>> items;
            for (const QString &f : files) {
                auto d = std::make_shared<TImageData>();
                d->FullName = f;
                d->FileName = QFileInfo(f).fileName();
                d->MD5 = FileMD5(f);
                StockDBPro->AddImage(f, d->MD5);
                items.push_back(std::move(d));
            }
            ::sync();
            return items;
        };
        auto ours = [&](bool builtIn) {
            if (!WriteNumberedCopies(jpeg, files))
                return -1.0;
            // A fresh catalogue each time: every run re-keys the same images the same way.
            BenchCatalogue fresh;
            StockDBPro = fresh.stockDB.get();
            const auto items = catalogued();
            AlternativeMeta = builtIn;
            const QString before = items.back()->MD5;
            const double ms = timeMs([&] { window.WriteMetadataField(TfrmMain::TMetaField::Title, title, items); });
            // Counted only when the last file was written and re-keyed with its new digest.
            const QString now = FileMD5(files.last());
            const bool done = now != before && items.back()->MD5 == now && StockDBPro->GetMD5ByPath(files.last()) == now;
            StockDBPro = cat.stockDB.get();
            return done ? ms : -1.0;
        };
        auto floor = [&] {
            if (!WriteNumberedCopies(jpeg, files))
                return -1.0;
            const double write = ToolMs(QStringLiteral("exiftool"),
                                       QStringList{QStringLiteral("-q"), QStringLiteral("-overwrite_original"),
                                                   QStringLiteral("-IPTC:ObjectName=") + title,
                                                   QStringLiteral("-XMP:Title=") + title} + files);
            const double sums = ToolMs(QStringLiteral("md5sum"), files);
            return write < 0 || sums < 0 ? -1.0 : write + sums;
        };
        // Once first, so that exiftool and the caches are warm for every measured run.
        ours(false);
        const double tool = ours(false);
        const double floorForTool = floor();
        const double builtIn = ours(true);
        const double floorForBuiltIn = floor();
        AlternativeMeta = false;
        ShutdownPersistentExifTool();
        if (tool < 0 || builtIn < 0 || floorForTool < 0 || floorForBuiltIn < 0) {
            exitCode = 1;
        } else {
            const double toolRatio = tool / floorForTool, builtInRatio = builtIn / floorForBuiltIn;
            std::printf("title of %d JPEGs of %lld MB through the tool: %.0f ms, exiftool + md5sum %.0f ms, "
                        "ratio %.2f (target <= 1.5) %s\n",
                        count, (long long)(size >> 20), tool, floorForTool, toolRatio, toolRatio <= 1.5 ? "OK" : "SLOW");
            std::printf("title of %d JPEGs of %lld MB through the built-in writer: %.0f ms, exiftool + md5sum "
                        "%.0f ms, ratio %.2f (target <= 2) %s\n",
                        count, (long long)(size >> 20), builtIn, floorForBuiltIn, builtInRatio,
                        builtInRatio <= 2 ? "OK" : "SLOW");
        }
    }
    StockDBPro = nullptr;
    return exitCode;
}
