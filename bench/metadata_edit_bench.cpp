// The metadata panel's title edit on many large catalogued JPEGs, through the metadata tool and
// through the built-in IPTC writer, each against one exiftool run setting the same tags on the
// same files followed by md5sum over them (the floor of writing and re-keying), as ratios in one
// run (target: within 2x).
// Arguments: number of files (default 200), size of each in MB (default 5).
#include "BenchSupport.h"
#include "ExifTool.h"
#include "Main.h"
#include "SharedHelpers.h"
#include "uDM.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QRandomGenerator>
#include <cmath>
#include <cstdio>
#include <unistd.h>

namespace {

// A JPEG of about the wanted size: noise compresses badly, so its size follows its area.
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

// Writes the files afresh, each with an APP15 segment of its own number so that no two share a
// digest (the catalogue would take them for one image).
bool writeFiles(const QByteArray &jpeg, const QStringList &files) {
    for (int i = 0; i < files.size(); ++i) {
        QByteArray bytes = jpeg;
        QByteArray mark("\xFF\xEF\x00\x06", 4);
        mark += char(i >> 24);
        mark += char(i >> 16);
        mark += char(i >> 8);
        mark += char(i);
        bytes.insert(2, mark);
        QFile f(files[i]);
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
            return false;
    }
    ::sync();
    return true;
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

} // namespace

int main(int argc, char **argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int count = argc > 1 ? QByteArray(argv[1]).toInt() : 200;
    const qint64 size = (argc > 2 ? QByteArray(argv[2]).toLongLong() : 5) << 20;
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
    BenchCatalogue cat; // the window's own, while it is made
    StockDBPro = cat.stockDB.get();

    const QByteArray jpeg = makeBigJpeg(size);
    QStringList files;
    for (int i = 0; i < count; ++i)
        files << home.filePath(QStringLiteral("photos/IMG_%1.jpg").arg(i, 4, 10, QLatin1Char('0')));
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
            if (!writeFiles(jpeg, files))
                return -1.0;
            // A fresh catalogue each time: every run re-keys the same images the same way.
            BenchCatalogue fresh;
            StockDBPro = fresh.stockDB.get();
            const auto items = catalogued();
            AlternativeMeta = builtIn;
            const double ms = timeMs([&] { window.WriteMetadataField(TfrmMain::TMetaField::Title, title, items); });
            StockDBPro = cat.stockDB.get();
            return ms;
        };
        auto floor = [&] {
            if (!writeFiles(jpeg, files))
                return -1.0;
            const double write = runMs(QStringLiteral("exiftool"),
                                       QStringList{QStringLiteral("-q"), QStringLiteral("-overwrite_original"),
                                                   QStringLiteral("-IPTC:ObjectName=") + title,
                                                   QStringLiteral("-XMP:Title=") + title} + files);
            const double sums = runMs(QStringLiteral("md5sum"), files);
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
                        "ratio %.2f (target <= 2) %s\n",
                        count, (long long)(size >> 20), tool, floorForTool, toolRatio, toolRatio <= 2 ? "OK" : "SLOW");
            std::printf("title of %d JPEGs of %lld MB through the built-in writer: %.0f ms, exiftool + md5sum "
                        "%.0f ms, ratio %.2f (target <= 2) %s\n",
                        count, (long long)(size >> 20), builtIn, floorForBuiltIn, builtInRatio,
                        builtInRatio <= 2 ? "OK" : "SLOW");
        }
    }
    StockDBPro = nullptr;
    return exitCode;
}
