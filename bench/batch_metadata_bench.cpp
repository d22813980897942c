// The batch metadata commands on many large JPEGs with ten keywords each, through the window's
// handlers and the kept metadata tool: "Clear IPTC Data" against one exiftool run clearing the
// IPTC of the same files, and "Synchronize Keywords" (one file holds a keyword the others lack)
// against one exiftool run reading the keywords of every file plus one run adding that keyword to
// both sides of the others. Ratios in one run (target: within 1.3x each).
// Arguments: number of files (default 500), size of each in KB (default 1024).
#include "BenchJpegs.h"
#include "BenchSupport.h"
#include "ExifTool.h"
#include "ImageGridView.h"
#include "Main.h"
#include "uDM.h"
#include "uImageView.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>

using namespace benchjpegs;

namespace {

const QString Exiftool = QStringLiteral("exiftool");
const QString Keywords = QStringLiteral("sky,sea,beach,sun,sand,wave,cloud,boat,summer,blue");
const QString Extra = QStringLiteral("holiday");

void printRatio(const char *what, int count, qint64 kb, double ours, double floor) {
    const double ratio = ours / floor;
    std::printf("%s, %d JPEGs of %lld KB: %.0f ms, exiftool %.0f ms, ratio %.2f (target <= 1.3) %s\n", what, count,
                (long long)kb, ours, floor, ratio, ratio <= 1.3 ? "OK" : "SLOW");
}

} // namespace

int main(int argc, char **argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int count = argc > 1 ? QByteArray(argv[1]).toInt() : 500;
    const qint64 kb = argc > 2 ? QByteArray(argv[2]).toLongLong() : 1024;
    QTemporaryDir home;
    if (!SetUpProgramFolder(home.path()))
        return 1;
    BenchCatalogue cat;
    StockDBPro = cat.stockDB.get();

    // The template: ten keywords on each side, as a keywording workflow leaves them.
    const QByteArray jpeg = KeywordedJpeg(home.filePath(QStringLiteral("template.jpg")), kb << 10, Keywords);
    if (jpeg.isEmpty())
        return 1;
    const QStringList files = PhotoNames(home.path(), count);
    // The files afresh; the first one with the keyword the others lack.
    auto writeFiles = [&] {
        return WriteNumberedCopies(jpeg, files) &&
               ToolMs(Exiftool, {QStringLiteral("-q"), QStringLiteral("-overwrite_original"),
                                 QStringLiteral("-IPTC:Keywords+=") + Extra, QStringLiteral("-XMP:Subject+=") + Extra,
                                 files.first()}) >= 0;
    };

    int exitCode = 0;
    {
        TfrmMain window;
        window.show();
        QCoreApplication::processEvents();
        // The files listed in Easy and all selected.
        auto prepare = [&] {
            if (!writeFiles())
                return false;
            window.EasyModel->Clear();
            for (const QString &f : files) {
                TViewItem item;
                item.Data = std::make_shared<TImageData>();
                item.Data->FullName = f;
                item.Data->FileName = QFileInfo(f).fileName();
                item.Captions = {item.Data->FileName};
                window.EasyModel->AppendItem(-1, std::move(item));
            }
            QCoreApplication::processEvents();
            window.Easy->selectAll();
            ::sync();
            return int(window.GetSelectedData().size()) == count;
        };
        auto ours = [&](void (TfrmMain::*command)()) {
            if (!prepare())
                return -1.0;
            return timeMs([&] { (window.*command)(); });
        };
        auto clearFloor = [&] {
            if (!writeFiles())
                return -1.0;
            return ToolMs(Exiftool, QStringList{QStringLiteral("-q"), QStringLiteral("-overwrite_original"),
                                                QStringLiteral("-IPTC:all=")} + files);
        };
        auto syncFloor = [&] {
            if (!writeFiles())
                return -1.0;
            const double read = ToolMs(Exiftool, QStringList{QStringLiteral("-S"), QStringLiteral("-IPTC:Keywords"),
                                                             QStringLiteral("-XMP:Subject")} + files);
            const double write =
                ToolMs(Exiftool, QStringList{QStringLiteral("-q"), QStringLiteral("-overwrite_original"),
                                             QStringLiteral("-IPTC:Keywords+=") + Extra,
                                             QStringLiteral("-XMP:Subject+=") + Extra} + files.mid(1));
            return read < 0 || write < 0 ? -1.0 : read + write;
        };
        ours(&TfrmMain::actClearIPTCExecute); // warms the kept tool and the caches
        const double oursClear = ours(&TfrmMain::actClearIPTCExecute), floorClear = clearFloor();
        const double oursSync = ours(&TfrmMain::actSynKeywordsExecute);
        // The last file must have received the keyword on both sides.
        const QString last = GetDosOutput(files.last(), ExifToolPath(),
                                          {QStringLiteral("-S"), QStringLiteral("-IPTC:Keywords"),
                                           QStringLiteral("-XMP:Subject"), files.last()});
        const double floorSync = syncFloor();
        ShutdownPersistentExifTool();
        if (oursClear < 0 || floorClear < 0 || oursSync < 0 || floorSync < 0 || last.count(Extra) != 2) {
            std::fprintf(stderr, "a run failed\n%s\n", qPrintable(last));
            exitCode = 1;
        } else {
            printRatio("Clear IPTC Data against exiftool -IPTC:all=", count, kb, oursClear, floorClear);
            printRatio("Synchronize Keywords against exiftool reading all and adding one keyword", count, kb, oursSync,
                       floorSync);
        }
        window.close();
    }
    StockDBPro = nullptr;
    return exitCode;
}
