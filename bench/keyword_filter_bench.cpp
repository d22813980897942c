// The keyword filter page through the main window: checking a keyword in selector mode with 200
// selected 2 MB JPEGs (it goes into each file's IPTC and XMP), against one exiftool run adding
// it to the same files (target: within 1.5x); and filling the page's list from a catalogue of
// 20,000 keywords, against the sqlite3 shell selecting them (target: within 5x). Ratios in one
// run.
// Arguments: number of files (default 200), size of each in MB (default 2), number of keywords
// (default 20000).
#include "BenchJpegs.h"
#include "BenchSupport.h"
#include "ExifTool.h"
#include "FileKeywords.h"
#include "ImageGridView.h"
#include "Main.h"
#include "uDM.h"
#include "uImageView.h"

#include <QApplication>
#include <QListWidget>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSqlQuery>
#include <QTabWidget>
#include <cstdio>
#include <unistd.h>

using namespace benchjpegs;

namespace {

bool addKeywords(BenchCatalogue &cat, int count) {
    QSqlDatabase db = cat.db();
    if (!db.transaction())
        return false;
    QSqlQuery q(db);
    q.prepare(QStringLiteral("insert into KEYWORDS (KEYWORD) values (?)"));
    for (int i = 0; i < count; ++i) {
        q.addBindValue(QStringLiteral("keyword %1").arg(i, 5, 10, QLatin1Char('0')));
        if (!q.exec())
            return false;
    }
    q.addBindValue(QStringLiteral("wave"));
    return q.exec() && db.commit();
}

QListWidgetItem *entry(QListWidget *list, const QString &text) {
    for (int i = 0; i < list->count(); ++i)
        if (list->item(i)->text() == text)
            return list->item(i);
    return nullptr;
}

} // namespace

int main(int argc, char **argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int count = argc > 1 ? QByteArray(argv[1]).toInt() : 200;
    const qint64 mb = argc > 2 ? QByteArray(argv[2]).toLongLong() : 2;
    const int keywords = argc > 3 ? QByteArray(argv[3]).toInt() : 20000;
    QTemporaryDir home;
    if (!SetUpProgramFolder(home.path()))
        return 1;
    BenchCatalogue cat(true);
    if (!addKeywords(cat, keywords)) {
        std::fprintf(stderr, "cannot fill the keywords\n");
        return 1;
    }
    StockDBPro = cat.stockDB.get();

    const QByteArray jpeg =
        KeywordedJpeg(home.filePath(QStringLiteral("template.jpg")), mb << 20, QStringLiteral("sky,beach,sea"));
    if (jpeg.isEmpty())
        return 1;
    const QStringList files = PhotoNames(home.path(), count);
    const QString keyword = QStringLiteral("wave");

    int exitCode = 0;
    {
        TfrmMain window;
        window.show();
        QCoreApplication::processEvents();
        window.pcLeft->setCurrentWidget(window.tsKeyFilter);
        QCoreApplication::processEvents();

        // Filling: the list made and laid out, as the page shows it.
        const double fill = bestOf(5, [&] {
            return timeMs([&] {
                window.LoadKeywordFilter();
                QCoreApplication::processEvents();
            });
        });
        const double fillFloor = bestOf(5, [&] {
            return sqliteShellMs(cat.file(), "select KEYWORD from KEYWORDS order by KEYWORD, KEYWORD_ID;\n");
        });
        if (window.clbKeyFilter->count() != keywords + 1) {
            std::fprintf(stderr, "the list holds %d entries\n", window.clbKeyFilter->count());
            exitCode = 1;
        }

        // Selector: the files afresh, all selected in Easy, the keyword's mark set as a click does.
        window.rbKeyworder->click();
        QListWidgetItem *item = entry(window.clbKeyFilter, keyword);
        auto check = [&] {
            if (!item || !WriteNumberedCopies(jpeg, files))
                return -1.0;
            window.EasyModel->Clear();
            for (const QString &f : files) {
                TViewItem view;
                view.Data = std::make_shared<TImageData>();
                view.Data->FullName = f;
                view.Data->FileName = QFileInfo(f).fileName();
                view.Captions = {view.Data->FileName};
                window.EasyModel->AppendItem(-1, std::move(view));
            }
            QCoreApplication::processEvents();
            window.Easy->selectAll();
            QCoreApplication::processEvents();
            if (int(window.GetSelectedData().size()) != count)
                return -1.0;
            {
                const QSignalBlocker quiet(window.clbKeyFilter);
                item->setCheckState(Qt::Unchecked);
            }
            ::sync();
            const double ms = timeMs([&] { item->setCheckState(Qt::Checked); });
            return GetKeywordItems(files.last()).contains(keyword) ? ms : -1.0;
        };
        auto checkFloor = [&] {
            if (!WriteNumberedCopies(jpeg, files))
                return -1.0;
            return ToolMs(QStringLiteral("exiftool"),
                                         QStringList{QStringLiteral("-q"),
                                                     QStringLiteral("-overwrite_original"),
                                                     QStringLiteral("-IPTC:Keywords+=") + keyword,
                                                     QStringLiteral("-XMP:Subject+=") + keyword} +
                                             files);
        };
        check(); // warms exiftool and the caches
        const double ours = check(), floor = checkFloor();
        ShutdownPersistentExifTool();
        if (ours < 0 || floor < 0 || fill < 0 || fillFloor < 0) {
            exitCode = 1;
        } else {
            PrintToolRatio("selector: check a keyword on the selected images against one exiftool run", count, mb, ours,
                           floor, 1.5);
            char what[96];
            std::snprintf(what, sizeof what, "fill the keyword list from %d keywords", keywords + 1);
            printRatio(what, fill, fillFloor, 5);
        }
        window.close();
    }
    StockDBPro = nullptr;
    return exitCode;
}
