// GetImageStates for 1,000 images at 20 agencies against one sqlite3 shell query that returns
// the same rows.
#include "BenchSupport.h"

#include <QCoreApplication>
#include <QSqlQuery>

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    BenchCatalogue cat;
    TStockDBPro &db = *cat.stockDB;
    // ORDER_ID is Agencies - a, so agency 1 sorts last in the shell's order by.
    constexpr int Images = 1000, Agencies = 20;
    QStringList md5s;
    db.InTransaction([&] {
        QSqlQuery q = db.NewQuery();
        for (int a = 1; a <= Agencies; ++a)
            TStockDBPro::Exec(q, QStringLiteral("insert into STOCK (STOCKNAME, ORDER_ID, ENABLED) values (?, ?, 1)"),
                              {QStringLiteral("Agency %1").arg(a), Agencies - a});
        for (int i = 0; i < Images; ++i) {
            const QString md5 = QStringLiteral("%1").arg(i, 32, 16, QLatin1Char('0')).toUpper();
            md5s << md5;
            TStockDBPro::Exec(q, QStringLiteral("insert into IMAGES (MD5, FileName, FullName, FileSize) values (?, ?, ?, 1)"),
                              {md5, md5, QStringLiteral("/p/") + md5});
            // Only the ten odd-numbered agencies get a row, and their state cycles from 1 to 7;
            // for example, i = 0 and a = 1 give state 2.
            for (int a = 1; a <= Agencies; a += 2)
                TStockDBPro::Exec(q,
                                  QStringLiteral("insert into IMAGE_STOCK (MD5, STOCK_ID, STATE_ID, UPLOAD_COMMENT, UPLOAD_DATE)"
                                                 " values (?, ?, ?, 'c', '2024-01-01 10:00:00.000')"),
                                  {md5, a, 1 + (i + a) % 7});
        }
    });

    size_t rows = 0;
    const double ours = bestOf(3, [&] {
        // rows is reset on each run, so it holds only the last run's total.
        rows = 0;
        return timeMs([&] {
            TStockStates st;
            for (const QString &md5 : md5s) {
                db.GetImageStates(md5, st);
                rows += st.size();
            }
        });
    });
    QByteArray out;
    // The shell's cross join gives one line for each image at each agency, 20,000 in all, with
    // empty state fields where no IMAGE_STOCK row exists. If a run fails, bestOf returns a
    // negative value.
    const double floor = bestOf(3, [&] { return sqliteShellMs(
        cat.file(),
        "select I.MD5, S.STOCK_ID, X.STATE_ID, X.UPLOAD_COMMENT, X.UPLOAD_DATE, X.IMAGE_ID from IMAGES I"
        " cross join STOCK S left join IMAGE_STOCK X on X.MD5 = I.MD5 and X.STOCK_ID = S.STOCK_ID"
        " order by I.MD5, S.ORDER_ID;\n",
        &out); });
    std::printf("GetImageStates rows %zu, shell rows %lld\n", rows, static_cast<long long>(out.count('\n')));
    printRatio("GetImageStates, 1000 images x 20 agencies", ours, floor, 3);
    // The exit code depends only on whether the shell run succeeded.
    return floor > 0 ? 0 : 1;
}
