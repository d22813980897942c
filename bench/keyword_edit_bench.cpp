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
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QListView>
#include <QRandomGenerator>
#include <cmath>
#include <cstdio>
#include <unistd.h>

namespace {

QByteArray makeBigJpeg(qint64 wantedBytes) {
    int side = 512;
    for (;;) {
        QImage img(side, side, QImage::Format_RGB32);
        for (int y = 0; y < side; ++y)
            QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(img.scanLine(y)), side);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        img.save(&buffer, "JPEG", 95);
        if (bytes.size() >= wantedBytes || side >= 8192)
            return bytes;
        side = int(side * std::sqrt(double(wantedBytes) / bytes.size()) * 1.02) + 8;
    }
}

double runMs(const QString &program, const QStringList &args) {
    QProcess p;
    p.setStandardInputFile(QProcess::nullDevice());
    p.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer t;
    t.start();
    p.start(program, args);
    if (!p.waitForStarted() || !p.waitForFinished(-1) || p.exitCode() != 0) {
        std::fprintf(stderr, "%s failed: %s\n", qPrintable(program), p.readAllStandardError().constData());
        return -1;
    }
    return double(t.nsecsElapsed()) / 1e6;
}

// Writes the files afresh from the template, each with an APP15 segment of its own number so
// that no two share a digest.
bool writeFiles(const QByteArray &jpeg, const QStringList &files) {
    for (int i = 0; i < files.size(); ++i) {
        QByteArray bytes = jpeg;
        QByteArray mark("\xFF\xEF\x00\x06", 4);
        for (int shift : {24, 16, 8, 0})
            mark += char(i >> shift);
        bytes.insert(2, mark);
        QFile f(files[i]);
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
            return false;
    }
    ::sync();
    return true;
}

void printRatio(const char *what, int count, qint64 mb, double ours, double floor) {
    const double ratio = ours / floor;
    std::printf("%s, %d JPEGs of %lld MB: %.0f ms, exiftool %.0f ms, ratio %.2f (target <= 2) %s\n", what, count,
                (long long)mb, ours, floor, ratio, ratio <= 2 ? "OK" : "SLOW");
}

} // namespace

int main(int argc, char **argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int count = argc > 1 ? QByteArray(argv[1]).toInt() : 200;
    const qint64 mb = argc > 2 ? QByteArray(argv[2]).toLongLong() : 2;
    QTemporaryDir home;
    qputenv("KALVOSTOCK_HOME", home.path().toUtf8());
    qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral("xdg")).toUtf8());
    QDir(home.path()).mkpath(QStringLiteral("tools"));
    QDir(home.path()).mkpath(QStringLiteral("photos"));
    if (!QFile::link(QStringLiteral("/usr/bin/exiftool"), home.filePath(QStringLiteral("tools/exiftool"))))
        return 1;
    QFile ini(home.filePath(QStringLiteral("KalvoStock.ini")));
    if (!ini.open(QIODevice::WriteOnly) || ini.write("[MainWindow]\nState=1\n") < 0)
        return 1;
    ini.close();
    BenchCatalogue cat;
    StockDBPro = cat.stockDB.get();

    // The template: a large picture with keywords in IPTC and XMP, as a camera workflow leaves them.
    const QString templateFile = home.filePath(QStringLiteral("template.jpg"));
    {
        QFile f(templateFile);
        const QByteArray big = makeBigJpeg(mb << 20);
        if (!f.open(QIODevice::WriteOnly) || f.write(big) != big.size())
            return 1;
    }
    if (runMs(QStringLiteral("exiftool"), {QStringLiteral("-q"), QStringLiteral("-overwrite_original"), QStringLiteral("-sep"),
                                           QStringLiteral(","), QStringLiteral("-IPTC:Keywords=sky,beach,sea"),
                                           QStringLiteral("-XMP:Subject=sky,beach,sea"), templateFile}) < 0)
        return 1;
    QByteArray jpeg;
    {
        QFile f(templateFile);
        if (!f.open(QIODevice::ReadOnly))
            return 1;
        jpeg = f.readAll();
    }
    QStringList files;
    for (int i = 0; i < count; ++i)
        files << home.filePath(QStringLiteral("photos/IMG_%1.jpg").arg(i, 4, 10, QLatin1Char('0')));
    const QString added = QStringLiteral("wave,cloud,boat");
    const QString sorted = QStringLiteral("beach,boat,cloud,sea,sky,wave");

    int exitCode = 0;
    {
        TfrmMain window;
        window.show();
        QCoreApplication::processEvents();
        // The files afresh, catalogued in a fresh catalogue, listed in Easy and all selected.
        auto prepare = [&](BenchCatalogue &fresh) {
            if (!writeFiles(jpeg, files))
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
            if (!prepare(fresh) || runMs(QStringLiteral("exiftool"),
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
            if (!writeFiles(jpeg, files))
                return -1.0;
            const double write = runMs(QStringLiteral("exiftool"),
                                       QStringList{QStringLiteral("-q"), QStringLiteral("-overwrite_original"),
                                                   QStringLiteral("-sep"), QStringLiteral(","),
                                                   QStringLiteral("-IPTC:Keywords+=") + added,
                                                   QStringLiteral("-XMP:Subject+=") + added} + files);
            const double sums = runMs(QStringLiteral("md5sum"), files);
            return write < 0 || sums < 0 ? -1.0 : write + sums;
        };
        auto sortFloor = [&] {
            if (!writeFiles(jpeg, files))
                return -1.0;
            return runMs(QStringLiteral("exiftool"),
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
            printRatio("add three keywords (tool, catalogue, re-key) against exiftool + md5sum", count, mb, oursAdd, floorAdd);
            printRatio("sort the keywords (built-in writer) against exiftool writing the sorted lists", count, mb, oursSort,
                       floorSort);
        }
        window.close();
    }
    StockDBPro = nullptr;
    return exitCode;
}
