// Keyword editing on many catalogued JPEGs through the main window: adding three typed keywords
// to 200 selected images (the metadata tool writes, the catalogue links and re-keys), against one
// exiftool run adding them to the same files followed by md5sum; and sorting their keywords (the
// built-in one-rewrite writer), against one exiftool run writing the sorted lists. Ratios in one
// run (targets: within 1.5x and 2x).
// Arguments: number of files (default 200), size of each in MB (default 2).
#include "BenchJpegs.h"
#include "BenchSupport.h"
#include "ExifTool.h"
#include "FileKeywords.h"
#include "ImageGridView.h"
#include "Main.h"
#include "uDM.h"
#include "uImageView.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <cstdio>
#include <unistd.h>

using namespace benchjpegs;

int main(int argc, char **argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int count = argc > 1 ? QByteArray(argv[1]).toInt() : 200;
    const qint64 mb = argc > 2 ? QByteArray(argv[2]).toLongLong() : 2;
    QTemporaryDir home;
    if (!SetUpProgramFolder(home.path()))
        return 1;
    BenchCatalogue cat;
    StockDBPro = cat.stockDB.get();

    // The template: a large picture with keywords in IPTC and XMP, as a camera workflow leaves them.
    const QByteArray jpeg =
        KeywordedJpeg(home.filePath(QStringLiteral("template.jpg")), mb << 20, QStringLiteral("sky,beach,sea"));
    if (jpeg.isEmpty())
        return 1;
    const QStringList files = PhotoNames(home.path(), count);
    const QString added = QStringLiteral("wave,cloud,boat");
    const QString sorted = QStringLiteral("beach,boat,cloud,sea,sky,wave");

    int exitCode = 0;
    {
        TfrmMain window;
        window.show();
        QCoreApplication::processEvents();
        // The files afresh, catalogued in a fresh catalogue, listed in Easy and all selected.
        auto prepare = [&](BenchCatalogue &fresh) {
            if (!WriteNumberedCopies(jpeg, files))
                return false;
            StockDBPro = fresh.stockDB.get();
            window.EasyModel->Clear();
            for (const QString &f : files) {
                TViewItem item;
                item.Data = std::make_shared<TImageData>();
                item.Data->FullName = f;
                item.Data->FileName = QFileInfo(f).fileName();
                item.Data->MD5 = FileMD5(f);
                StockDBPro->AddImage(f, item.Data->MD5);
                item.Captions = {item.Data->FileName};
                window.EasyModel->AppendItem(-1, std::move(item));
            }
            QCoreApplication::processEvents();
            window.Easy->selectAll();
            ::sync();
            if (int(window.GetSelectedData().size()) == count)
                return true;
            std::fprintf(stderr, "%d of %d images selected\n", int(window.GetSelectedData().size()), count);
            return false;
        };
        auto add = [&] {
            BenchCatalogue fresh;
            if (!prepare(fresh))
                return -1.0;
            window.edtKeywords->setText(added);
            const double ms = timeMs([&] { window.sbAddClick(); });
            // Counted only when the files took the keywords and the catalogue their new digests.
            const QString last = files.last();
            const bool done = GetKeywordItems(last).contains(QStringLiteral("boat")) &&
                              StockDBPro->GetMD5ByPath(last) == FileMD5(last);
            StockDBPro = cat.stockDB.get();
            return done ? ms : -1.0;
        };
        auto sort = [&] {
            BenchCatalogue fresh;
            if (!prepare(fresh) || ToolMs(QStringLiteral("exiftool"),
                                         QStringList{QStringLiteral("-q"), QStringLiteral("-overwrite_original"),
                                                     QStringLiteral("-sep"), QStringLiteral(","),
                                                     QStringLiteral("-IPTC:Keywords+=") + added,
                                                     QStringLiteral("-XMP:Subject+=") + added} + files) < 0)
                return -1.0;
            ::sync();
            const double ms = timeMs([&] { window.actSortExecute(); });
            StockDBPro = cat.stockDB.get();
            return ms;
        };
        auto addFloor = [&] {
            if (!WriteNumberedCopies(jpeg, files))
                return -1.0;
            const double write = ToolMs(QStringLiteral("exiftool"),
                                       QStringList{QStringLiteral("-q"), QStringLiteral("-overwrite_original"),
                                                   QStringLiteral("-sep"), QStringLiteral(","),
                                                   QStringLiteral("-IPTC:Keywords+=") + added,
                                                   QStringLiteral("-XMP:Subject+=") + added} + files);
            const double sums = ToolMs(QStringLiteral("md5sum"), files);
            return write < 0 || sums < 0 ? -1.0 : write + sums;
        };
        auto sortFloor = [&] {
            if (!WriteNumberedCopies(jpeg, files))
                return -1.0;
            return ToolMs(QStringLiteral("exiftool"),
                         QStringList{QStringLiteral("-q"), QStringLiteral("-overwrite_original"), QStringLiteral("-sep"),
                                     QStringLiteral(","), QStringLiteral("-IPTC:Keywords=") + sorted,
                                     QStringLiteral("-XMP:Subject=") + sorted} + files);
        };
        add(); // warms exiftool and the caches
        const double oursAdd = add(), floorAdd = addFloor();
        const double oursSort = sort(), floorSort = sortFloor();
        ShutdownPersistentExifTool();
        if (oursAdd < 0 || floorAdd < 0 || oursSort < 0 || floorSort < 0) {
            exitCode = 1;
        } else {
            PrintToolRatio("add three keywords (tool, catalogue, re-key) against exiftool + md5sum", count, mb, oursAdd, floorAdd,
                           1.5);
            PrintToolRatio("sort the keywords (built-in writer) against exiftool writing the sorted lists", count, mb, oursSort,
                       floorSort);
        }
        window.close();
    }
    StockDBPro = nullptr;
    return exitCode;
}
