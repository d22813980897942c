// Reads of -S -IPTC:all -XMP:all from small JPEGs: the kept exiftool process (the program's road
// through GetDosOutput) against one exiftool process per read, as a ratio in one run.
// Usage: exiftool_bench [reads]   (default 500)
#include "Process.h"
#include "SharedHelpers.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QTemporaryDir>
#include <cstdio>

// The offscreen platform is set before the application object exists, so QGuiApplication starts
// with no display. The images below are drawn and saved under it.
int main(int argc, char **argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    // A non-numeric or zero argument gives 0 from atoi and is raised to 1 read, so "x" runs 1 read
    // and no argument runs 500.
    const int reads = argc > 1 ? std::max(1, std::atoi(argv[1])) : 500;

    QTemporaryDir home;
    // The home, its tools/exiftool link to the system exiftool and KALVOSTOCK_HOME are all in
    // place before ExifToolPath() is first called in the timed loops.
    QDir(home.path()).mkpath(QStringLiteral("tools"));
    QFile::link(QStringLiteral("/usr/bin/exiftool"), home.filePath(QStringLiteral("tools/exiftool")));
    qputenv("KALVOSTOCK_HOME", home.path().toUtf8());

    constexpr int Files = 10;
    QStringList files;
    for (int i = 0; i < Files; ++i) {
        const QString f = home.filePath(QStringLiteral("image %1.jpg").arg(i));
        QImage img(160, 120, QImage::Format_RGB32);
        img.fill(QColor::fromHsv(i * 30, 200, 200));
        img.save(f, "JPEG", 85);
        // Each file gets its own keywords and title in both IPTC and XMP, so the ten outputs
        // differ. -sep "," splits the list into separate keywords, and -overwrite_original leaves
        // no backup copy beside the file.
        RunProgram(QStringLiteral("/usr/bin/exiftool"),
                   {QStringLiteral("-overwrite_original"), QStringLiteral("-sep"), QStringLiteral(","),
                    QStringLiteral("-IPTC:Keywords=sea,sky,beach %1").arg(i), QStringLiteral("-IPTC:ObjectName=Title %1").arg(i),
                    QStringLiteral("-XMP:Subject=sea,sky,beach %1").arg(i), QStringLiteral("-XMP:Title=Title %1").arg(i), f},
                   {}, 60000);
        files << f;
    }
    // Reads cycle over the ten files, so reads 0, 10 and 20 all read image 0.
    auto args = [&](int i) {
        return QStringList{QStringLiteral("-S"), QStringLiteral("-IPTC:all"), QStringLiteral("-XMP:all"), files[i % Files]};
    };

    // The first read starts the kept process; it counts, as it does in the program.
    QString kept, alone;
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < reads; ++i)
        kept = GetDosOutput(files[i % Files], ExifToolPath(), args(i));
    const double keptMs = double(t.nsecsElapsed()) / 1e6;

    t.restart();
    for (int i = 0; i < reads; ++i)
        alone = QString::fromUtf8(RunProgram(ExifToolPath(), args(i), home.path(), 60000).Output);
    const double aloneMs = double(t.nsecsElapsed()) / 1e6;

    if (kept != alone) {
        std::fprintf(stderr, "outputs differ:\n%s\n---\n%s\n", qPrintable(kept), qPrintable(alone));
        return 1;
    }
    // For example, 6000 ms one process per read against 500 ms kept gives 12.0, which prints OK.
    const double ratio = keptMs > 0 ? aloneMs / keptMs : 0;
    std::printf("%d reads -S -IPTC:all -XMP:all: kept process %.0f ms, one process per read %.0f ms, "
                "%.1fx faster (target >= 10x) %s\n",
                reads, keptMs, aloneMs, ratio, ratio >= 10 ? "OK" : "SLOW");
    return 0;
}
