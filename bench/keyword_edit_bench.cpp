// Keyword editing on many catalogued JPEGs through the main window: adding three typed keywords
// to 200 selected images (the metadata tool writes, the catalogue links and re-keys), against one
// exiftool run adding them to the same files followed by md5sum; and sorting their keywords (the
// built-in one-rewrite writer), against one exiftool run writing the sorted lists. Ratios in one
// run (target: within 2x each).
// Arguments: number of files (default 200), size of each in MB (default 2).
#include "BenchSupport.h"
#include "ExifTool.h"
#include "Main.h"
#include "uDM.h"
#include "uImageView.h"

#include <QApplication>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QListView>
#include <cstdio>
#include <unistd.h>

int main(int argc, char **argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int count = argc > 1 ? QByteArray(argv[1]).toInt() : 200;
    const qint64 mb = argc > 2 ? QByteArray(argv[2]).toLongLong() : 2;
    QTemporaryDir home;
    if (!benchfiles::makeWindowHome(home))
        return 1;
    BenchCatalogue cat;
    StockDBPro = cat.stockDB.get();

    const QByteArray jpeg = benchfiles::keywordedJpeg(home.filePath(QStringLiteral("template.jpg")), mb << 20);
    if (jpeg.isEmpty())
        return 1;
    const QStringList files = benchfiles::photoPaths(home, count);
    const QString added = QStringLiteral("wave,cloud,boat");
    const QString sorted = QStringLiteral("beach,boat,cloud,sea,sky,wave");

    int exitCode = 0;
    {
        TfrmMain window;
        window.show();
        QCoreApplication::processEvents();
        // The files afresh, catalogued in a fresh catalogue, listed in Easy and all selected.
        auto prepare = [&](BenchCatalogue &fresh) {
            if (!benchfiles::writeNumberedCopies(jpeg, files))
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
            StockDBPro = cat.stockDB.get();
            return ms;
        };
        auto sort = [&] {
            BenchCatalogue fresh;
            if (!prepare(fresh) || benchfiles::programMs(QStringLiteral("exiftool"),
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
            if (!benchfiles::writeNumberedCopies(jpeg, files))
                return -1.0;
            const double write = benchfiles::programMs(QStringLiteral("exiftool"),
                                       QStringList{QStringLiteral("-q"), QStringLiteral("-overwrite_original"),
                                                   QStringLiteral("-sep"), QStringLiteral(","),
                                                   QStringLiteral("-IPTC:Keywords+=") + added,
                                                   QStringLiteral("-XMP:Subject+=") + added} + files);
            const double sums = benchfiles::programMs(QStringLiteral("md5sum"), files);
            return write < 0 || sums < 0 ? -1.0 : write + sums;
        };
        auto sortFloor = [&] {
            if (!benchfiles::writeNumberedCopies(jpeg, files))
                return -1.0;
            return benchfiles::programMs(QStringLiteral("exiftool"),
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
            benchfiles::printToolRatio("add three keywords (tool, catalogue, re-key) against exiftool + md5sum", count, mb, oursAdd, floorAdd);
            benchfiles::printToolRatio("sort the keywords (built-in writer) against exiftool writing the sorted lists", count, mb, oursSort,
                       floorSort);
        }
        window.close();
    }
    StockDBPro = nullptr;
    return exitCode;
}
