// The main window's session commands on a real catalogue, offscreen:
// - Add Folder of 2,000 small JPEGs in 20 sub-folders (walk, registration, metadata import and
//   refill; the session's listing that follows is timed apart) against md5sum plus one exiftool
//   run reading -S -IPTC:all -XMP:all of the same files;
// - Rebuild Thumbnails of that session with an empty MD5 cache against md5sum plus vipsthumbnail
//   -s 96 over the same files.
// Usage: session_commands_bench [folders] [files per folder]   (default 20 100)
#include "BenchJpegs.h"
#include "BenchSupport.h"
#include "Dialogs.h"
#include "Main.h"
#include "MainSessionTargets.h"
#include "uDM.h"
#include "uImageView.h"
#include "uImages.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QImage>
#include <QTabWidget>
#include <QTreeWidget>
#include <cstdio>

namespace {
int imagesIn(int sessionId) {
    return StockDBPro->GetSessionImageCount(sessionId);
}
} // namespace

int main(int argc, char **argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int folders = argc > 1 ? std::max(1, atoi(argv[1])) : 20;
    const int perFolder = argc > 2 ? std::max(1, atoi(argv[2])) : 100;
    constexpr double AddFolderTarget = 1.2;

    QTemporaryDir home;
    if (!benchjpegs::SetUpProgramFolder(home.path()))
        return 1;
    BenchCatalogue cat;
    StockDBPro = cat.stockDB.get();

    // Small JPEGs, each of its own colour, with keywords and a title as a camera import has them.
    const QString photos = home.filePath(QStringLiteral("photos"));
    QStringList files;
    for (int f = 0; f < folders; ++f) {
        const QString folder = QStringLiteral("%1/d%2").arg(photos).arg(f, 2, 10, QLatin1Char('0'));
        QDir().mkpath(folder);
        for (int i = 0; i < perFolder; ++i) {
            QImage picture(320, 240, QImage::Format_RGB32);
            picture.fill(QColor::fromRgb(quint32(f * 7919 + i * 104729) & 0xffffff));
            const QString file = QStringLiteral("%1/img%2.jpg").arg(folder).arg(i, 4, 10, QLatin1Char('0'));
            if (!picture.save(file, "JPEG", 85))
                return 1;
            files << file;
        }
    }
    if (benchjpegs::ToolMs(QStringLiteral("/usr/bin/exiftool"),
              {QStringLiteral("-q"), QStringLiteral("-overwrite_original"), QStringLiteral("-r"),
               QStringLiteral("-IPTC:Keywords=sea"), QStringLiteral("-IPTC:Keywords=sky"),
               QStringLiteral("-XMP:Subject=sea"), QStringLiteral("-XMP:Title=Beach"), photos}) < 0)
        return 1;
    // The files are in the page cache for every contender alike.
    benchjpegs::ToolMs(QStringLiteral("md5sum"), files);

    int status = 0;
    {
        BenchDialogs dialogs;
        TDialogsOverride override(dialogs);
        TfrmMain window;
        window.show();
        QCoreApplication::processEvents();
        const int session = StockDBPro->NewSession(QStringLiteral("Bench"));
        window.RefillSessions();
        window.lvSessions->setCurrentItem(window.lvSessions->topLevelItem(0));
        QCoreApplication::processEvents();

        // ---- Add Folder. The command's own work (walk, registration, metadata import, refill)
        // is timed on a page that lists nothing; the listing that follows on the Images page,
        // which makes every thumbnail, is timed on its own.
        dialogs.Folder = photos;
        window.pc->setCurrentWidget(window.tsUploading);
        const double ours = timeMs([&] { window.actAddFolder->trigger(); });
        window.pc->setCurrentWidget(window.tsFiles);
        const double listing = timeMs([&] { window.RefreshSession(); });
        const double md5 = benchjpegs::ToolMs(QStringLiteral("md5sum"), files);
        const double tool = benchjpegs::ToolMs(QStringLiteral("/usr/bin/exiftool"),
                                  QStringList{QStringLiteral("-S"), QStringLiteral("-IPTC:all"), QStringLiteral("-XMP:all")} + files);
        const double floor = md5 + tool;
        const double ratio = floor > 0 ? ours / floor : 0;
        std::printf("Add Folder, %lld JPEGs in %d folders: %.0f ms, md5sum + exiftool %.0f ms (%.0f + %.0f), "
                    "ratio %.2f (target <= %g) %s\n",
                    (long long)files.size(), folders, ours, floor, md5, tool, ratio, AddFolderTarget,
                    ratio <= AddFolderTarget ? "OK" : "SLOW");
        std::printf("  then the session listed on the Images page, its thumbnails made: %.0f ms\n", listing);
        if (imagesIn(session) != files.size() || window.EasyModel->TotalItemCount() != files.size()) {
            std::fprintf(stderr, "session holds %d images, the view %d items; expected %lld\n", imagesIn(session),
                         window.EasyModel->TotalItemCount(), (long long)files.size());
            status = 1;
        }
        if (md5 < 0 || tool < 0)
            status = 1;

        // ---- Rebuild Thumbnails, with an empty MD5 cache.
        QDir(GetDataDir() + QStringLiteral("/MD5")).removeRecursively();
        const double oursRebuild = timeMs([&] { window.actRebuildThumbnails->trigger(); });
        QTemporaryDir thumbs;
        const double md5Again = benchjpegs::ToolMs(QStringLiteral("md5sum"), files);
        const double vips = benchjpegs::ToolMs(QStringLiteral("vipsthumbnail"),
                                  QStringList{QStringLiteral("-s"), QStringLiteral("96"), QStringLiteral("-o"),
                                              thumbs.filePath(QStringLiteral("%s.jpg"))} + files);
        const double floorRebuild = md5Again + vips;
        const double ratioRebuild = floorRebuild > 0 ? oursRebuild / floorRebuild : 0;
        std::printf("Rebuild Thumbnails, %lld JPEGs, empty cache: %.0f ms, md5sum + vipsthumbnail %.0f ms "
                    "(%.0f + %.0f), ratio %.2f (target <= 1.5) %s\n",
                    (long long)files.size(), oursRebuild, floorRebuild, md5Again, vips, ratioRebuild,
                    ratioRebuild <= 1.5 ? "OK" : "SLOW");
        int entries = 0;
        for (QDirIterator it(GetDataDir() + QStringLiteral("/MD5"), QDir::Files, QDirIterator::Subdirectories); it.hasNext(); it.next())
            ++entries;
        if (entries != files.size()) {
            std::fprintf(stderr, "the MD5 cache holds %d entries, expected %lld\n", entries, (long long)files.size());
            status = 1;
        }
        if (md5Again < 0 || vips < 0)
            status = 1;
        window.close();
    }
    StockDBPro = nullptr;
    return status;
}
