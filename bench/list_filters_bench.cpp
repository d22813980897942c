// The keyword filter with three keywords over a catalogue of 20,000 images, and an upload list
// of 1,000 rows, each against the sqlite3 shell returning the same rows. Thumbnails are warm:
// every listed image has its entry in the MD5 cache.
#include "BenchSupport.h"
#include "uDM.h"
#include "uFTP.h"
#include "uImageView.h"
#include "uImages.h"
#include "uProcessors.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QSqlQuery>
#include <algorithm>
#include <cstdio>

namespace {
// The size of the catalogue: images 0 to 19,999, each with its own digest and file name.
constexpr int CatalogueSize = 20000;
// Only images with i % 40 == 1 qualify, and i / 40 < 500 admits 500 of them: i = 1, 41, …, 19,961.
constexpr int UploadImages = 500; // ready at two agencies each: 1,000 rows

// The digest of image i: 32 upper-case hexadecimal digits, zero-padded (i = 255 gives thirty zeros
// then "FF"), the same form the thumbnail cache is keyed by.
QString md5Of(int i) { return QStringLiteral("%1").arg(i, 32, 16, QChar(u'0')).toUpper(); }

// Frees the workers the last upload listing left in FTPThreadList, then empties the list so no
// entry points at a freed worker.
void dropWorkers() {
    for (auto &[key, worker] : FTPThreadList)
        delete worker.data();
    FTPThreadList.clear();
}
} // namespace

int main(int argc, char **argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir home;
    // The program's home and its data folder both live in the temporary folder; the MD5 folder
    // must exist before cached thumbnails are stored in it.
    qputenv("KALVOSTOCK_HOME", home.path().toUtf8());
    BenchCatalogue cat;
    StockDBPro = cat.stockDB.get();
    DataDir = home.filePath(QStringLiteral("Data"));
    QDir().mkpath(DataDir + QStringLiteral("/MD5"));
    QDir().mkpath(DataDir + QStringLiteral("/Log"));

    // Three enabled agencies; the IMAGE_STOCK rows below refer to them as STOCK_ID 1, 2 and 3.
    for (const char *name : {"Alpha", "Beta", "Gamma"}) {
        TStock stock;
        stock.STOCKNAME = QString::fromLatin1(name);
        stock.ENABLED = true;
        stock.LOGIN = QStringLiteral("me");
        stock.PASSWRD = QStringLiteral("secret");
        stock.FTPURL = QStringLiteral("ftp.example");
        cat.stockDB->AddStock(stock);
    }
    QImage thumb(96, 96, QImage::Format_RGB32);
    thumb.fill(Qt::darkCyan);
    int carriers = 0;
    QSqlQuery q(cat.db());
    cat.stockDB->InTransaction([&] {
        // Inserted in this order, so the filter's IDs 1, 2 and 3 are sky, sea and sun, and tree is
        // 4.
        TStockDBPro::Exec(q, QStringLiteral("insert into KEYWORDS (KEYWORD) values ('sky'), ('sea'), ('sun'), ('tree')"));
        for (int i = 0; i < CatalogueSize; ++i) {
            const QString md5 = md5Of(i);
            TStockDBPro::Exec(q, QStringLiteral("insert into IMAGES (MD5, FileName, FullName, FileSize) values (?, ?, ?, 1)"),
                              {md5, QStringLiteral("img%1.jpg").arg(i), QStringLiteral("/photos/img%1.jpg").arg(i)});
            // One image in 40 carries all three keywords, many others one or two of them.
            QList<int> keywords{4};
            // Every image carries keyword 4, so each one has at least one IMAGE_KEYWORD row. The
            // first test wins: image 280 (a multiple of 40 and of 7) gets all three.
            if (i % 40 == 0)
                keywords << 1 << 2 << 3;
            else if (i % 7 == 0)
                keywords << 1 << 2;
            else if (i % 5 == 0)
                keywords << 3;
            for (int k : keywords)
                TStockDBPro::Exec(q, QStringLiteral("insert into IMAGE_KEYWORD (MD5, KEYWORD_ID) values (?, ?)"), {md5, k});
            // A ready image has state 2 at agencies 1 and 2, which gives the 1,000 upload rows.
            // Every other image has 6 and 3, and agency 3 always has 6.
            const bool ready = i % 40 == 1 && i / 40 < UploadImages;
            TStockDBPro::Exec(q, QStringLiteral("insert into IMAGE_STOCK (MD5, STOCK_ID, STATE_ID) values (?, 1, ?), (?, 2, ?), (?, 3, 6)"),
                              {md5, ready ? 2 : 6, md5, ready ? 2 : 3, md5});
            // Each carrier (i % 40 == 0, 500 of them) is counted for the check below and gets a
            // cached thumbnail, so the filter's listing reads warm entries.
            if (i % 40 == 0) {
                ++carriers;
                StoreCachedThumbnail(MD5CacheFile(md5), thumb);
            }
            // Ready images are cached as well, so the upload list is warm too.
            if (ready)
                StoreCachedThumbnail(MD5CacheFile(md5), thumb);
        }
    });

    TImageViewModel view;
    auto keywordList = [&] {
        TKeywordProcessor p(*cat.stockDB);
        p.SetListView(&view);
        p.SetImageList(96);
        // Only images holding all three of sky, sea and sun are listed, which are exactly the
        // carriers.
        p.SetKeywordIDs({1, 2, 3});
        p.Execute();
    };
    keywordList();
    // The untimed first run checks the result, so a wrong listing is never timed as a fast one.
    if (view.TotalItemCount() != carriers) {
        std::fprintf(stderr, "keyword filter listed %d images, expected %d\n", view.TotalItemCount(), carriers);
        return 1;
    }
    const double oursKeywords = bestOf(3, [&] { return timeMs(keywordList); });
    const double shellKeywords = bestOf(3, [&] {
        // The first statement returns the same intersection the filter lists, the second the
        // agency states of the images holding any of the three keywords.
        return sqliteShellMs(cat.file(),
                             "select * from IMAGES where MD5 in (select MD5 from IMAGE_KEYWORD where KEYWORD_ID in "
                             "(1, 2, 3) group by MD5 having count(distinct KEYWORD_ID) = 3);\n"
                             "select * from IMAGE_STOCK where MD5 in (select MD5 from IMAGE_KEYWORD where KEYWORD_ID "
                             "in (1, 2, 3)) order by MD5;\n");
    });
    char what[160];
    std::snprintf(what, sizeof what, "keyword filter, 3 keywords, %d of %d images", carriers, CatalogueSize);
    printRatio(what, oursKeywords, shellKeywords, 5);

    TImageViewModel uploads;
    // Each listing drops the rows of the one before and their waiting workers.
    auto uploadList = [&] {
        TUploadsProcessor p(*cat.stockDB);
        p.SetListView(&uploads);
        p.SetImageList(96);
        p.Execute();
    };
    uploadList();
    // One row and one waiting worker per ready image and agency: 2 × 500 = 1,000 of each.
    if (uploads.TotalItemCount() != 2 * UploadImages || FTPThreadList.size() != size_t(2 * UploadImages)) {
        std::fprintf(stderr, "upload list has %d rows, expected %d\n", uploads.TotalItemCount(), 2 * UploadImages);
        return 1;
    }
    const double oursUploads = bestOf(3, [&] { return timeMs(uploadList); });
    const double shellUploads = bestOf(3, [&] {
        return sqliteShellMs(cat.file(),
                             "select distinct IMAGES.*, IMAGE_STOCK.STOCK_ID from IMAGES, IMAGE_STOCK where "
                             "IMAGES.MD5 = IMAGE_STOCK.MD5 and IMAGE_STOCK.STATE_ID = 2 and IMAGE_STOCK.STOCK_ID in "
                             "(select STOCK_ID from STOCK where ENABLED <> 0);\n"
                             "select * from IMAGE_STOCK where MD5 in (select distinct MD5 from IMAGE_STOCK where "
                             "STATE_ID = 2) order by MD5;\n");
    });
    printRatio("upload list, 1000 rows with their workers", oursUploads, shellUploads, 3);
    // How much of that the workers' own creation and binding take, bound as the list binds them:
    // the agencies (with their passwords) and the settings read once for all rows.
    const double binding = bestOf(3, [&] {
        // The row keys are gathered before the clock starts and the workers are deleted after it
        // stops, so only reading the agencies and settings, creating and binding are timed.
        std::vector<TXFTP *> workers;
        std::vector<TRowKey> keys;
        for (int g = 0; g < uploads.GroupCount(); ++g)
            for (const TViewItem &row : uploads.Group(g).Items)
                keys.push_back(row.Key);
        const double ms = timeMs([&] {
            TStockList agencies;
            cat.stockDB->GetStockList(true, agencies, true);
            const TFtpWorkerSettings settings = TFtpWorkerSettings::Read();
            TImageViewRowHost &host = TImageViewRowHost::Of(uploads);
            for (TRowKey key : keys) {
                // A row's tag is its agency's STOCK_ID, which picks the agency the worker is bound
                // to.
                const int tag = host.RowTag(key);
                const auto stock = std::find_if(agencies.cbegin(), agencies.cend(),
                                                [tag](const TStock &s) { return s.STOCK_ID == tag; });
                workers.push_back(new TXFTP(settings));
                workers.back()->AssignItem(host, key, *stock);
            }
        });
        for (TXFTP *w : workers)
            delete w;
        return ms;
    });
    std::printf("  of which creating and binding the 1000 workers: %.1f ms\n", binding);
    // Frees the 1,000 workers of the last upload listing before the catalogue goes away.
    dropWorkers();
    // Cleared before the catalogue it points into is destroyed at the end of main.
    StockDBPro = nullptr;
    return 0;
}
