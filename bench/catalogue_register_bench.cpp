// Adding 1,000 new small JPEGs to a session as the commands that add many files do (the tool
// reads the next chunk's metadata ahead while a chunk is registered, AddFileToSession each),
// against the floor of md5sum plus one exiftool -S -IPTC:all -XMP:all run over the same files.
// The single-file call, one tool round trip each, is timed for reference.
#include "BenchJpegs.h"
#include "BenchSupport.h"
#include "ExifTool.h"
#include "SharedHelpers.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    constexpr int Files = 1000;
    BenchCatalogue cat;
    // The program folder is the catalogue's: the metadata tool lies in tools/.
    if (!benchjpegs::SetUpProgramFolder(cat.folder()))
        return 1;

    const QString photos = cat.folder() + QStringLiteral("/Photos");
    QDir().mkpath(photos);
    QStringList files;
    for (int i = 0; i < Files; ++i) {
        QImage img(32, 24, QImage::Format_RGB32);
        img.fill(QColor::fromRgb(i % 256, (i / 256) * 40, 128));
        const QString f = photos + QStringLiteral("/img%1.jpg").arg(i, 4, 10, QLatin1Char('0'));
        img.save(f, "JPEG", 80);
        files << f;
    }
    // Every file carries keywords, a title and a description, as a shoot's files do.
    if (benchjpegs::ToolMs(QStringLiteral("exiftool"), {QStringLiteral("-q"), QStringLiteral("-overwrite_original"),
                                           QStringLiteral("-IPTC:Keywords=sky"), QStringLiteral("-IPTC:Keywords=sea"),
                                           QStringLiteral("-XMP-dc:Title=Sunset"),
                                           QStringLiteral("-XMP-dc:Description=A beach"), photos}) < 0) {
        std::fprintf(stderr, "exiftool could not prepare the files\n");
        return 1;
    }

    TStockDBPro &db = *cat.stockDB;
    const int session = db.NewSession(QStringLiteral("Shoot"));
    // The kept tool starts once per run of the program; start it before timing.
    PersistentExifTool(ExifToolPath()).Execute({QStringLiteral("-ver")}, 60000);
    const double ours = timeMs([&] {
        for (qsizetype i = 0; i < files.size(); ++i) {
            db.ReadMetadataAhead(i, files.size(), [&](qsizetype n) { return files[n]; });
            db.AddFileToSession(session, files[i]);
        }
    });
    const int single = db.NewSession(QStringLiteral("One by one"));
    const double oneByOne = timeMs([&] {
        for (const QString &f : files)
            db.AddFileToSession(single, f);
    });
    const double md5sum = benchjpegs::ToolMs(QStringLiteral("md5sum"), files);
    const double exiftool = benchjpegs::ToolMs(QStringLiteral("exiftool"),
                                  QStringList{QStringLiteral("-S"), QStringLiteral("-IPTC:all"), QStringLiteral("-XMP:all")} + files);
    const double floor = md5sum < 0 || exiftool < 0 ? -1 : md5sum + exiftool;
    constexpr double Target = 1.2;
    std::printf("AddFileToSession, %d new JPEGs, read ahead: %.1f ms; md5sum %.1f ms + exiftool %.1f ms = %.1f ms; "
                "ratio %.2f (target <= %g) %s\n",
                Files, ours, md5sum, exiftool, floor, floor > 0 ? ours / floor : 0, Target,
                floor > 0 && ours / floor <= Target ? "OK" : "SLOW");
    std::printf("  (one tool round trip per file, to a second session: %.1f ms, ratio %.2f)\n", oneByOne,
                floor > 0 ? oneByOne / floor : 0);
    ShutdownPersistentExifTool();
    return floor > 0 ? 0 : 1;
}
