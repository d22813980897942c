// Listing a folder of 2,000 JPEGs whose thumbnails are already in the IDB cache, with a
// catalogue of 20,000 images (the folder's files among them, each with an agency state), against
// the floor of reading the same 2,000 cached bitmap files in one loop. Also prints how many
// catalogue statements the listing runs per file.
#include "BenchSupport.h"
#include "uImageView.h"
#include "uImages.h"
#include "uProcessors.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QSqlQuery>
#include <cstdio>

namespace {
constexpr int FileCount = 2000;
constexpr int CatalogueSize = 20000;
// The listing may take at most twice as long as reading the cached bitmaps alone.
constexpr double Target = 2;
} // namespace

int main(int argc, char **argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    BenchCatalogue cat;
    QTemporaryDir work;
    // The global DataDir is pointed into the temporary folder, with its IDB and MD5 subfolders,
    // before any thumbnail or sidecar is written.
    DataDir = work.filePath(QStringLiteral("Data"));
    QDir().mkpath(DataDir + QStringLiteral("/IDB"));
    QDir().mkpath(DataDir + QStringLiteral("/MD5"));
    const QString folder = work.filePath(QStringLiteral("photos"));
    QDir().mkpath(folder);

    QSqlQuery q(cat.db());
    // Three enabled stocks are created. The IMAGE_STOCK rows below refer to them as STOCK_ID 1 to
    // 3.
    TStockDBPro::Exec(q, QStringLiteral("insert into STOCK (STOCKNAME, ENABLED) values ('A', 1), ('B', 1), ('C', 1)"));
    cat.stockDB->InTransaction([&] {
        for (int i = 0; i < CatalogueSize; ++i) {
            // Rows outside the folder get a zero-padded counter as MD5, so every row is unique: i
            // = 7 gives 31 zeros and a 7.
            QString md5 = QStringLiteral("%1").arg(i, 32, 10, QChar(u'0'));
            const QString name = QStringLiteral("img%1.jpg").arg(i, 5, 10, QChar(u'0'));
            QString path = work.filePath(QStringLiteral("elsewhere/") + name);
            qint64 size = 1;
            // Only the first 2000 rows are real files in the folder. The rest point into
            // elsewhere/, which is never created, and keep size 1.
            if (i < FileCount) {
                path = folder + u'/' + name;
                QImage img(160, 120, QImage::Format_RGB32);
                img.fill(QColor::fromHsv(i % 360, 200, 200));
                // The hue repeats every 360 files, so the text chunk is what makes each file's
                // bytes and MD5 differ.
                img.setText(QStringLiteral("n"), QString::number(i)); // each file its own content
                img.save(path, "JPEG", 80);
                md5 = FileMD5(path);
                size = QFileInfo(path).size();
                // The catalogue read each file when it registered it.
                WriteMD5Sidecar(path, size, md5);
            }
            TStockDBPro::Exec(q, QStringLiteral("insert into IMAGES (MD5, FileName, FullName, FileSize) values (?, ?, ?, ?)"),
                              {md5, name, path, size});
            // Stocks cycle 1 to 3 and states 1 to 7, so neighbouring files differ in both.
            TStockDBPro::Exec(q, QStringLiteral("insert into IMAGE_STOCK (MD5, STOCK_ID, STATE_ID) values (?, ?, ?)"),
                              {md5, 1 + i % 3, 1 + i % 7});
        }
    });

    TImageViewModel view;
    auto list = [&] {
        // Each call builds a fresh processor over the same view model, so every timed listing
        // starts from the same state.
        TFolderProcessor p(*cat.stockDB);
        p.SetListView(&view);
        p.SetFolder(folder);
        p.SetImageList(96);
        p.SetSmallImageList(32);
        p.Execute();
    };
    // This untimed first listing creates the IDB entries that the timed listings and the floor
    // then read.
    list(); // fills the IDB cache
    if (view.TotalItemCount() != FileCount) {
        std::fprintf(stderr, "listed %d files, expected %d\n", view.TotalItemCount(), FileCount);
        return 1;
    }

    // Cache file names are computed from path and size ahead of time, so the floor loop does
    // nothing but load bitmaps.
    QStringList entries;
    for (const QFileInfo &f : QDir(folder).entryInfoList(QDir::Files, QDir::Name))
        entries << IDBCacheFile(f.absoluteFilePath(), f.size());

    long long statements = 0;
    {
        // The counter lives only for this one listing, so the count covers exactly one pass over
        // the folder.
        const StatementCounter counter(cat.db());
        list();
        statements = counter.Count();
    }
    const double ours = bestOf(3, [&] { return timeMs(list); });
    const double floor = bestOf(3, [&] {
        return timeMs([&] {
            int loaded = 0;
            for (const QString &e : entries)
                loaded += LoadCachedThumbnail(e).isNull() ? 0 : 1;
            // A shortfall is only reported; it does not fail the run.
            if (loaded != FileCount)
                std::fprintf(stderr, "read %d cached thumbnails\n", loaded);
        });
    });
    // For example, a listing of 150 ms against a floor of 100 ms gives 1.5, which is within the
    // target of 2.
    const double ratio = floor > 0 ? ours / floor : 0;
    std::printf("folder of %d cached JPEGs, catalogue of %d: %.1f ms, reading the cached bitmaps %.1f ms, "
                "ratio %.2f (target <= %.0f) %s; %lld catalogue statements, %.3f per file\n",
                FileCount, CatalogueSize, ours, floor, ratio, Target, ratio <= Target ? "OK" : "SLOW", statements,
                double(statements) / FileCount);
    return 0;
}
