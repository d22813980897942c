// A state chosen in the agency grid's drop-down for 1,000 selected catalogued images (the
// window's whole step: identity check, state write, in-memory state and the view's refresh,
// progress) against the sqlite3 shell running the same 1,000 updates on the same catalogue, each
// in its own transaction (write-ahead log, synchronous NORMAL, as the program's connection).
// Usage: agency_states_bench [images]   (default 1000)
#include "BenchJpegs.h"
#include "BenchSupport.h"
#include "ImageGridView.h"
#include "Main.h"
#include "uDM.h"
#include "uImageView.h"

#include <QApplication>
#include <QComboBox>
#include <QSqlQuery>
#include <QTabWidget>
#include <cstdio>

int main(int argc, char **argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // The image count comes from the first argument and is never below 1, so a zero, negative or
    // non-numeric argument (atoi gives 0) runs with one image.
    const int images = argc > 1 ? std::max(1, atoi(argv[1])) : 1000;

    QTemporaryDir home;
    // This has to run before the window is built, because it sets KALVOSTOCK_HOME and
    // XDG_DATA_HOME for this process and writes the settings that mark this as not the first run.
    if (!benchjpegs::SetUpProgramFolder(home.path()))
        return 1;
    // The catalogue uses NOCASE collation so that the sqlite3 shell can later update IMAGE_STOCK
    // in the same file.
    BenchCatalogue cat(true);
    StockDBPro = cat.stockDB.get();

    TStock agency;
    agency.STOCKNAME = QStringLiteral("Agency");
    agency.ENABLED = true;
    const int stockId = StockDBPro->AddStockBasic(agency);
    QStringList md5s;
    StockDBPro->InTransaction([&] {
        QSqlQuery q(cat.db());
        for (int i = 0; i < images; ++i) {
            // The MD5 is i written as 32 uppercase hex digits, so i = 255 gives thirty zeros
            // followed by FF, and every image gets its own key.
            const QString md5 = QStringLiteral("%1").arg(i, 32, 16, QLatin1Char('0')).toUpper();
            // mid(8) cuts off "/photos/", which is 8 characters, so the file name is, for example,
            // "img5.jpg".
            const QString name = QStringLiteral("/photos/img%1.jpg").arg(i);
            TStockDBPro::Exec(q, QStringLiteral("insert into IMAGES (MD5, FileName, FullName, FileSize) values (?, ?, ?, 1000)"),
                              {md5, name.mid(8), name});
            // Every image starts in state 3 at the one agency, so the check below counts only rows
            // that the drop-down changed.
            TStockDBPro::Exec(q, QStringLiteral("insert into IMAGE_STOCK (MD5, STOCK_ID, STATE_ID) values (?, ?, 3)"),
                              {md5, stockId});
            md5s << md5;
        }
    });

    int status = 0;
    {
        // The window lives in its own scope so it is destroyed before StockDBPro is cleared.
        TfrmMain window;
        window.show();
        QCoreApplication::processEvents();
        window.pc->setCurrentWidget(window.tsFiles);
        for (int i = 0; i < images; ++i) {
            TViewItem item;
            item.Data = std::make_shared<TImageData>();
            item.Data->FullName = QStringLiteral("/photos/img%1.jpg").arg(i);
            item.Data->FileName = item.Data->FullName.mid(8);
            item.Data->FileSize = 1000;
            item.Data->MD5 = md5s[i];
            item.Captions = {item.Data->FileName};
            window.EasyModel->AppendItem(-1, std::move(item));
        }
        window.Easy->selectAll();
        QCoreApplication::processEvents();
        // The benchmark stops if the grid did not select every image or the window has no state
        // drop-down.
        if (window.GetSelectedData().size() != size_t(images) || window.StateCombos.empty()) {
            std::fprintf(stderr, "%zu images selected, %zu drop-downs\n", window.GetSelectedData().size(),
                         window.StateCombos.size());
            return 1;
        }
        QComboBox *combo = window.StateCombos.front();
        // Index 1 is expected to write STATE_ID 2, which the count below checks.
        combo->setCurrentIndex(1); // "Ready to upload"
        // Only the handler is timed; the index was already set, so choosing it adds nothing to the
        // time.
        const double ours = timeMs([&] { window.StateComboChange(combo); });
        QSqlQuery count(cat.db());
        count.exec(QStringLiteral("select count(*) from IMAGE_STOCK where STATE_ID = 2"));
        const int changed = count.next() ? count.value(0).toInt() : -1;
        count.finish();
        if (changed != images) {
            std::fprintf(stderr, "%d images in state 2, expected %d\n", changed, images);
            status = 1;
        }

        QByteArray sql = "pragma journal_mode = wal;\npragma synchronous = normal;\n";
        for (const QString &md5 : std::as_const(md5s))
            sql += "begin; update IMAGE_STOCK set STATE_ID = 3 where MD5 = '" + md5.toLatin1() +
                   "' and STOCK_ID = " + QByteArray::number(stockId) + "; commit;\n";
        const double floor = sqliteShellMs(cat.file(), sql);
        // A failed shell run gives a negative floor, and printRatio then prints a ratio of 0.
        if (floor < 0)
            status = 1;
        const QByteArray label = "Drop-down state change, " + QByteArray::number(images) + " selected images";
        printRatio(label.constData(), ours, floor, 1.5);
        window.close();
    }
    StockDBPro = nullptr;
    return status;
}
