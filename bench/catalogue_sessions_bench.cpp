// DeleteSession of a 1,000-image session (in chunks of one transaction each), and AddImageKeywords
// of 50 keywords on each of 1,000 images (with the statements it runs per call), each against the
// same row changes made by the sqlite3 shell in one transaction.
#include "BenchSupport.h"

#include <QCoreApplication>
#include <QSqlQuery>
#include <algorithm>

namespace {
constexpr int Images = 1000, KeywordsPerImage = 50;

QString md5Of(int i) { return QStringLiteral("%1").arg(i, 32, 16, QLatin1Char('0')).toUpper(); }

// A session of Images images, each with a few keywords and stored values.
int fillSession(TStockDBPro &db) {
    const int session = db.NewSession(QStringLiteral("Shoot"));
    db.InTransaction([&] {
        QSqlQuery q = db.NewQuery();
        for (int k = 1; k <= 5; ++k)
            TStockDBPro::Exec(q, QStringLiteral("insert into KEYWORDS (KEYWORD) values (?)"), {QStringLiteral("kw%1").arg(k)});
        for (int i = 0; i < Images; ++i) {
            const QString md5 = md5Of(i);
            TStockDBPro::Exec(q, QStringLiteral("insert into IMAGES (MD5, FileName, FullName, FileSize) values (?, 'a.jpg', ?, 1)"),
                              {md5, QStringLiteral("/p/") + md5});
            TStockDBPro::Exec(q, QStringLiteral("insert into IMAGE_SESSION (MD5, session_id) values (?, ?)"), {md5, session});
            for (int k = 1; k <= 5; ++k)
                TStockDBPro::Exec(q, QStringLiteral("insert into IMAGE_KEYWORD (MD5, KEYWORD_ID) values (?, ?)"), {md5, k});
            TStockDBPro::Exec(q, QStringLiteral("insert into IPTC (TAG_ID, MD5, AVALUE) values (1, ?, 'v')"), {md5});
            TStockDBPro::Exec(q, QStringLiteral("insert into XMP (TAG_ID, MD5, AVALUE) values (1, ?, 'v')"), {md5});
        }
    });
    return session;
}

void addImages(TStockDBPro &db) {
    db.InTransaction([&] {
        QSqlQuery q = db.NewQuery();
        for (int i = 0; i < Images; ++i)
            TStockDBPro::Exec(q, QStringLiteral("insert into IMAGES (MD5, FileName, FullName, FileSize) values (?, 'a.jpg', ?, 1)"),
                              {md5Of(i), QStringLiteral("/p/") + md5Of(i)});
    });
}
} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    int status = 0;
    {
        BenchCatalogue ours, shell(true);
        const int session = fillSession(*ours.stockDB);
        fillSession(*shell.stockDB);
        const double ms = timeMs([&] { ours.stockDB->DeleteSession(session); });
        // The same deletes, image by image, in one transaction; and, for reference, as one
        // set-wise delete per table.
        const QByteArray tables[] = {"IMAGE_KEYWORD", "IMAGE_CATEGORY", "IMAGE_RELEASE", "IMAGE_TRACKING2", "XMP",
                                     "IPTC", "EXIF", "AlterPath", "IMAGE_SESSION", "IMAGES"};
        const QByteArray tail = "delete from IMAGE_SESSION where session_id = 1;\ndelete from SESSION_KEYWORD where SESSION_ID = 1;\n"
                                "delete from SESSIONS where id = 1;\ncommit;\n";
        QByteArray perImage = "begin;\n";
        for (int i = 0; i < Images; ++i)
            for (const QByteArray &t : tables)
                perImage += "delete from " + t + " where MD5 = '" + md5Of(i).toLatin1() + "';\n";
        perImage += tail;
        QByteArray setWise = "begin;\n";
        for (const QByteArray &t : tables)
            if (t != "IMAGE_SESSION")
                setWise += "delete from " + t + " where MD5 in (select MD5 from IMAGE_SESSION where session_id = 1);\n";
        setWise += tail;
        const double floor = sqliteShellMs(shell.file(), perImage);
        BenchCatalogue shell2(true);
        fillSession(*shell2.stockDB);
        const double setFloor = sqliteShellMs(shell2.file(), setWise);
        // Chunks of images, one transaction each, against the shell's set-wise deletes.
        printRatio("DeleteSession, 1000 images, against set-wise deletes", ms, setFloor, 3);
        std::printf("  (row-by-row deletes in the shell: %.1f ms, ratio %.2f)\n", floor, floor > 0 ? ms / floor : 0);
        if (floor < 0 || setFloor < 0)
            status = 1;
    }
    {
        BenchCatalogue ours, shell(true);
        addImages(*ours.stockDB);
        addImages(*shell.stockDB);
        QStringList kws;
        for (int k = 0; k < KeywordsPerImage; ++k)
            kws << QStringLiteral("keyword %1").arg(k);
        const QStringList &list = kws;
        // As a command or a batch of registrations calls it: one transaction per chunk of images.
        constexpr int Chunk = 50;
        auto command = [&](TStockDBPro &db) {
            for (int from = 0; from < Images; from += Chunk)
                db.InTransaction([&] {
                    for (int i = from; i < std::min(from + Chunk, Images); ++i)
                        db.AddImageKeywords(md5Of(i), list);
                });
        };
        const double ms = timeMs([&] { command(*ours.stockDB); });
        // The statements the same calls run, counted on a catalogue of their own (untimed).
        long long statements = 0;
        {
            BenchCatalogue counted;
            addImages(*counted.stockDB);
            const StatementCounter counter(counted.db());
            command(*counted.stockDB);
            statements = counter.Count();
        }
        // For reference: each call committing on its own.
        BenchCatalogue single;
        addImages(*single.stockDB);
        const double singleMs = timeMs([&] {
            for (int i = 0; i < Images; ++i)
                single.stockDB->AddImageKeywords(md5Of(i), list);
        });
        QByteArray sql = "begin;\n";
        for (const QString &k : kws)
            sql += "insert into KEYWORDS (KEYWORD) values ('" + k.toUtf8() + "');\n";
        for (int i = 0; i < Images; ++i)
            for (int k = 1; k <= KeywordsPerImage; ++k)
                sql += "insert into IMAGE_KEYWORD (MD5, KEYWORD_ID) values ('" + md5Of(i).toLatin1() + "', " +
                       QByteArray::number(k) + ");\n";
        sql += "commit;\n";
        const double floor = sqliteShellMs(shell.file(), sql);
        std::printf("image keyword rows: %s\n",
                    qPrintable(QString::number([&] {
                        QSqlQuery q(ours.db());
                        q.exec(QStringLiteral("select count(*) from IMAGE_KEYWORD"));
                        return q.next() ? q.value(0).toInt() : -1;
                    }())));
        printRatio("AddImageKeywords, 50 keywords x 1000 images, a transaction per 50 images", ms, floor, 2);
        std::printf("  %.1f catalogue statements per call (the shell: 50 per image)\n", double(statements) / Images);
        std::printf("  (a transaction per call: %.1f ms, ratio %.2f)\n", singleMs, floor > 0 ? singleMs / floor : 0);
        if (floor < 0)
            status = 1;
    }
    return status;
}
