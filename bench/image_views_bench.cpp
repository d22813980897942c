// Select JPEG files on the main window's thumbnail view with 20,000 items (every other one a
// JPEG), then GetSelectedItems, against the floor of applying the same rows as one precomputed
// selection and reading them back through Qt.
#include "BenchSupport.h"
#include "ImageGridView.h"
#include "Main.h"
#include "uDM.h"
#include "uImageView.h"
#include "uImages.h"

#include <QApplication>
#include <QItemSelectionModel>
#include <QTemporaryDir>
#include <cstdio>

namespace {
constexpr int ItemCount = 20000;
}

int main(int argc, char **argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir home;
    qputenv("KALVOSTOCK_HOME", home.path().toUtf8());
    qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral("xdg")).toUtf8());
    BenchCatalogue cat;
    StockDBPro = cat.stockDB.get();
    // Settings present: the window opens on the Images page.
    QFile ini(home.filePath(QStringLiteral("KalvoStock.ini")));
    if (!ini.open(QIODevice::WriteOnly) || ini.write("[MainWindow]\nState=1\n") < 0)
        return 1;
    ini.close();

    int exitCode = 0;
    {
        TfrmMain window;
        window.show();
        QCoreApplication::processEvents();
        const int group = window.EasyModel->AppendGroup(QStringLiteral("Items"));
        for (int i = 0; i < ItemCount; ++i) {
            TViewItem item;
            const QString name = QStringLiteral("img%1.%2").arg(i).arg(i % 2 ? QStringLiteral("tif") : QStringLiteral("jpg"));
            item.Captions = {name};
            item.Data = std::make_shared<TImageData>();
            item.Data->FileName = name;
            item.Data->FullName = QStringLiteral("/photos/") + name;
            window.EasyModel->AppendItem(group, std::move(item));
        }
        QCoreApplication::processEvents();
        QItemSelectionModel *selection = window.Easy->selectionModel();
        QAbstractItemModel *rows = window.Easy->model();

        // The floor: the same rows as one selection made beforehand (whole rows), applied and read
        // back. selectedRows() tests each row against every range: the plain list instead.
        auto precomputed = [&](bool (*isKind)(const QString &)) {
            QItemSelection rowsOfKind;
            for (int r = 0; r < rows->rowCount(); ++r)
                if (isKind(rows->index(r, 0).data().toString()))
                    rowsOfKind.append(QItemSelectionRange(rows->index(r, 0), rows->index(r, rows->columnCount() - 1)));
            return rowsOfKind;
        };
        const QItemSelection jpegs = precomputed(IsJPEGFile), tiffs = precomputed(IsTIFFFile);
        qsizetype floorRows = 0, ourRows = 0;
        auto applyAndRead = [&](const QItemSelection &chosen) {
            selection->select(chosen, QItemSelectionModel::ClearAndSelect);
            floorRows = 0;
            for (const QModelIndex &index : selection->selectedIndexes())
                floorRows += index.column() == 0 ? 1 : 0;
        };
        const double floor = bestOf(5, [&] {
            selection->clearSelection();
            return timeMs([&] { applyAndRead(jpegs); });
        });
        const double ours = bestOf(5, [&] {
            selection->clearSelection();
            return timeMs([&] {
                window.acSelectJPEGExecute();
                ourRows = window.GetSelectedItems().size();
            });
        });
        // From every TIFF selected to every JPEG: thousands of ranges on both sides.
        const double floorSwap = bestOf(3, [&] {
            selection->select(tiffs, QItemSelectionModel::ClearAndSelect);
            return timeMs([&] { applyAndRead(jpegs); });
        });
        const double oursSwap = bestOf(3, [&] {
            selection->select(tiffs, QItemSelectionModel::ClearAndSelect);
            return timeMs([&] {
                window.acSelectJPEGExecute();
                ourRows = window.GetSelectedItems().size();
            });
        });
        if (ourRows != ItemCount / 2 || floorRows != ItemCount / 2) {
            std::fprintf(stderr, "selected %lld rows (floor %lld), expected %d\n", (long long)ourRows,
                         (long long)floorRows, ItemCount / 2);
            exitCode = 1;
        }
        const double ratio = floor > 0 ? ours / floor : 0;
        std::printf("select JPEG files and read the selection, %d items: %.1f ms, precomputed selection %.1f ms, "
                    "ratio %.2f (target <= 3) %s\n",
                    ItemCount, ours, floor, ratio, ratio <= 3 ? "OK" : "SLOW");
        std::printf("  the same over every TIFF selected: %.1f ms, precomputed selection %.1f ms, ratio %.2f\n", oursSwap,
                    floorSwap, floorSwap > 0 ? oursSwap / floorSwap : 0);
        window.close();
    }
    StockDBPro = nullptr;
    return exitCode;
}
