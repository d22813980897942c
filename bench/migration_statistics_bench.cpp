// The migration wizard's image statistics step: 100,000 IMAGE_TRACKING2 rows of 2,000 migrated
// images at three agencies, against the sqlite3 shell inserting the same rows into a copy of the
// same catalogue, one autocommit statement per row (write-ahead log, synchronous NORMAL).
#include "BenchJpegs.h"
#include "BenchSupport.h"
#include "ExifTool.h"
#include "SharedHelpers.h"
#include "uImgDialog.h"
#include "uMigrationWizard.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QSqlError>
#include <QSqlQuery>

namespace {
// 100,000 / 2,000 gives each image 50 tracking rows.
constexpr int Images = 2000, Agencies = 3, Rows = 100000;

// The agency index, then the image, e.g. agency 2 and image 15 give "2-15"; the same string is
// written to IMAGE_STOCK and IMAGE_TRACKING2 so the two tables match up.
QString imageId(int image, int agency) { return QStringLiteral("%1-%2").arg(agency).arg(image); }

// Binds values to the ? marks in list order; returns false if either prepare or exec fails.
bool exec(QSqlQuery &q, const QString &sql, const QVariantList &values = {}) {
    if (!q.prepare(sql))
        return false;
    for (const QVariant &v : values)
        q.addBindValue(v);
    return q.exec();
}

// The older catalogue: every image at three agencies, and the tracking rows spread over them.
bool makeOldCatalogue(const QString &file, const QString &folder, const QStringList &names) {
    // As in the image benchmark: once ok is false, every later exec is skipped.
    bool ok = true;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("old"));
        db.setDatabaseName(file);
        ok = db.open();
        QSqlQuery q(db);
        // "begin" is last, so only the image, link and tracking inserts share the transaction that
        // the commit below closes.
        for (const char *sql :
             {"create table IMAGES (FilePath text, FileName text, MD5 text)",
              "create table IMAGE_STOCK (MD5 text, STOCK_ID integer, STATE_ID integer, UPLOAD_DATE text,"
              " UPLOAD_COMMENT text, IMAGE_ID text)",
              "create table IMAGE_CATEGORY (MD5 text, CATEGORY_ID integer)",
              "create table STOCK (STOCK_ID integer, STOCKNAME text, FTPURL text, URL text, LOGIN text,"
              " PASSWRD text, HTTPLOGIN text, HTTPUPLOAD text, INITIALFOLDER text, ENABLED bit, FTPENABLED bit)",
              "create table IMAGE_TRACKING2 (IMAGE_ID text, MD5 text, DOWNLOADS text, VIEWS text, RATING text,"
              " EARNINGS text, DATE_REC datetime)",
              "insert into STOCK (STOCK_ID, STOCKNAME) values (1, 'Alpha'), (3, 'Beta'), (4, 'Gamma')", "begin"})
            ok = ok && q.exec(QString::fromLatin1(sql));
        // The old stock ids are 1, 3 and 4, not 0 to 2; imageId uses the index a, not these ids.
        const int oldIds[Agencies] = {1, 3, 4};
        for (int i = 0; i < names.size(); ++i) {
            ok = ok && exec(q, QStringLiteral("insert into IMAGES values (?, ?, ?)"),
                            {folder, names[i], QStringLiteral("OLD%1").arg(i)});
            for (int a = 0; a < Agencies; ++a)
                ok = ok && exec(q, QStringLiteral("insert into IMAGE_STOCK values (?, ?, 1, null, '', ?)"),
                                {QStringLiteral("OLD%1").arg(i), oldIds[a], imageId(i, a)});
        }
        // Rows go in blocks of 2,000, one image each, with agencies taking turns per block: r =
        // 4005 is image 5 at agency 2, id "2-5", downloads 10, views 66, earnings "$5.05", dated
        // 2008-01-01 plus 4005 * 600 s. Of the 50 blocks, agencies 0 and 1 get 17 each and agency
        // 2 gets 16.
        for (int r = 0; r < Rows; ++r) {
            const int image = r % Images, agency = (r / Images) % Agencies;
            ok = ok && exec(q, QStringLiteral("insert into IMAGE_TRACKING2 values (?, ?, ?, ?, '', ?, ?)"),
                            {imageId(image, agency), QStringLiteral("OLD%1").arg(image), QString::number(r % 17),
                             QString::number(r % 101), QStringLiteral("$%1.%2").arg(r % 50).arg(r % 100, 2, 10, QLatin1Char('0')),
                             QDateTime(QDate(2008, 1, 1), QTime()).addSecs(qint64(r) * 600).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"))});
        }
        ok = ok && q.exec(QStringLiteral("commit"));
        if (!ok)
            std::fprintf(stderr, "old catalogue: %s\n", qPrintable(q.lastError().text()));
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("old"));
    return ok;
}
} // namespace

int main(int argc, char **argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    BenchCatalogue cat(true);
    if (!benchjpegs::SetUpProgramFolder(cat.folder()))
        return 1;

    const QString photos = cat.folder() + QStringLiteral("/Photos");
    QDir().mkpath(photos);
    QStringList names;
    // Eleven bits reach 2047, so each of the 2,000 images has its own pixel row.
    for (int i = 0; i < Images; ++i) {
        QImage img(16, 16, QImage::Format_RGB32);
        img.fill(Qt::gray);
        for (int bit = 0; bit < 11; ++bit) // the number in black and white pixels: no two alike
            img.setPixel(bit, 0, (i >> bit) & 1 ? 0xffffffffu : 0xff000000u);
        names << QStringLiteral("img%1.jpg").arg(i, 4, 10, QLatin1Char('0'));
        img.save(photos + u'/' + names.last(), "JPEG", 90);
    }
    const QString old = cat.folder() + QStringLiteral("/KalvoStock.dat");
    if (!makeOldCatalogue(old, photos, names))
        return 1;

    // An exiftool start before timing, allowed 60,000 ms.
    PersistentExifTool(ExifToolPath()).Execute({QStringLiteral("-ver")}, 60000);
    TMovedImageFinder finder;
    TfrmMigrationWizard wizard(*cat.stockDB, finder);
    wizard.OpenDatabase(old);
    // All boxes are cleared because the steps are called directly below.
    wizard.cbBySession->setChecked(false);
    wizard.cbCategory->setChecked(false);
    wizard.cbStockStat->setChecked(false);
    wizard.cbImageStat->setChecked(false);
    // The image step first (not timed), then the figures alone, on the same wizard.
    wizard.MigrateImages();
    {
        QSqlQuery q(cat.db());
        // Truncating the write-ahead log moves the migrated images into the main file; without it,
        // the file copy below could lack rows that are still only in the log.
        q.exec(QStringLiteral("pragma wal_checkpoint(truncate)"));
    }
    // The floor's copy of the catalogue as it stands now, and its statements.
    const QString copy = cat.folder() + QStringLiteral("/copy.dat");
    // Copied before the timed step, so the shell inserts into the same catalogue the wizard starts
    // from.
    QFile::copy(cat.file(), copy);
    QByteArray sql = "pragma journal_mode = wal;\npragma synchronous = normal;\n";
    {
        QSqlQuery q(cat.db());
        // Maps each migrated IMAGE_ID to its new MD5, so the shell's rows carry the digests the
        // wizard's rows would.
        q.exec(QStringLiteral("select IMAGE_ID, STOCK_ID, MD5 from IMAGE_STOCK"));
        QHash<QString, QString> md5Of;
        while (q.next())
            md5Of.insert(q.value(0).toString(), q.value(2).toString());
        // Same row formula as the old catalogue. Earnings go in as bare numbers such as 5.05, not
        // "$5.05". With no begin in the script, each statement commits on its own.
        for (int r = 0; r < Rows; ++r) {
            const int image = r % Images, agency = (r / Images) % Agencies;
            sql += QStringLiteral("insert into IMAGE_TRACKING2 (IMAGE_ID, DATE_REC, DOWNLOADS, VIEWS, EARNINGS, MD5)"
                                  " values ('%1', '%2', %3, %4, %5.%6, '%7');\n")
                       .arg(imageId(image, agency),
                            QDateTime(QDate(2008, 1, 1), QTime()).addSecs(qint64(r) * 600).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")))
                       .arg(r % 17)
                       .arg(r % 101)
                       .arg(r % 50)
                       .arg(r % 100, 2, 10, QLatin1Char('0'))
                       .arg(md5Of.value(imageId(image, agency)))
                       .toUtf8();
        }
    }

    // Only the statistics step is timed; the image step already ran above.
    const double ours = timeMs([&] { wizard.MigrateImageStatistics(); });
    QSqlQuery check(cat.db());
    check.exec(QStringLiteral("select count(*) from IMAGE_TRACKING2"));
    check.next();
    const int stored = check.value(0).toInt();
    check.finish();
    // Runs the whole script against the copy with the sqlite3 shell and times it.
    const double floor = sqliteShellMs(copy, sql);
    const QByteArray what = QStringLiteral("Image statistics step, %1 rows of %2 images at %3 agencies (%4 stored)")
                                .arg(Rows)
                                .arg(Images)
                                .arg(Agencies)
                                .arg(stored)
                                .toUtf8();
    printRatio(what.constData(), ours, floor, 5);
    ShutdownPersistentExifTool();
    // The exit code is 0 only when the table holds exactly 100,000 rows and the shell run gave a
    // positive time.
    return stored == Rows && floor > 0 ? 0 : 1;
}
