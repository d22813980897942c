// The thumbnail decode of a camera RAW file through the RAW host and our library, against
// `dcraw -h -c` (half size, PPM to standard output) on the same 20-megapixel DNG.
// Prints the ratio dcraw time / host time: 1.0 or more means the host is at least as fast.
#include "DngMaker.h"
#include "uRAW.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <vector>

namespace {
double bestOf(int runs, const std::function<bool()> &work) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        if (!work())
            return -1;
        times.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2]; // the median
}
} // namespace

int main(int argc, char **argv) {
    qputenv("KALVOSTOCK_HOME", QByteArray(KALVO_PROGRAM_DIR));
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QString raw = dir.filePath(QStringLiteral("bench.dng"));
    if (!testfiles::makeDng(raw, 5472, 3648, 1)) { // 20 megapixels
        std::fprintf(stderr, "cannot write %s\n", qPrintable(raw));
        return 1;
    }
    const int runs = 5;
    QSize size;
    const double host = bestOf(runs, [&] {
        const auto bitmap = LoadRawBitmap(raw);
        if (bitmap)
            size = bitmap->size();
        return bitmap.has_value() && !bitmap->isNull();
    });
    const double dcraw = bestOf(runs, [&] {
        QProcess process;
        process.setStandardOutputFile(QProcess::nullDevice());
        process.start(QStringLiteral(KALVO_DCRAW), {QStringLiteral("-h"), QStringLiteral("-c"), raw});
        return process.waitForFinished(120000) && process.exitCode() == 0;
    });
    if (host <= 0 || dcraw <= 0) {
        std::fprintf(stderr, "a run failed (host %.1f ms, dcraw %.1f ms)\n", host, dcraw);
        return 1;
    }
    std::printf("RAW thumbnail of a 5472x3648 DNG (bitmap %dx%d), median of %d runs:\n", size.width(),
                size.height(), runs);
    std::printf("  host + libmsdcraw: %8.1f ms\n  dcraw -h -c:       %8.1f ms\n", host, dcraw);
    std::printf("  ratio dcraw/host:  %8.2f (target >= 1.0)\n", dcraw / host);
    return 0;
}
