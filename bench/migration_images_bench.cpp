// The migration wizard's image and category steps over 1,000 small JPEGs, each at two agencies
// and in one category, with a session per agency (five sessions per image), against the floor
// of md5sum plus one exiftool -S -IPTC:all -XMP:all run over the same files.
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
#include <QPushButton>
#include <QSqlError>
#include <QSqlQuery>

namespace {
// The older catalogue: every image at agencies 0 and 1 and in one of ten categories.
bool makeOldCatalogue(const QString &file, const QString &folder, const QStringList &names) {
    // Each later step runs as ok && ..., so after the first failure no further statement executes,
    // and the error printed at the end is the one left on q.
    bool ok = true;
    {
        // A named connection leaves the default one alone; the inner block destroys db and q
        // before removeDatabase at the end, since Qt warns when a connection is removed while
        // still in use.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("old"));
        db.setDatabaseName(file);
        ok = db.open();
        QSqlQuery q(db);
        // "begin" comes last in the list, so the tables and the two STOCK rows are autocommitted
        // while all the category, image and link inserts below share one transaction, closed by
        // the commit further down.
        for (const char *sql :
             {"create table IMAGES (FilePath text, FileName text, MD5 text)",
              "create table IMAGE_STOCK (MD5 text, STOCK_ID integer, STATE_ID integer, UPLOAD_DATE text,"
              " UPLOAD_COMMENT text, IMAGE_ID text)",
              "create table IMAGE_CATEGORY (MD5 text, CATEGORY_ID integer)",
              "create table CATEGORY (CATEGORY_ID integer, CNAME text)",
              "create table STOCK (STOCK_ID integer, STOCKNAME text, FTPURL text, URL text, LOGIN text,"
              " PASSWRD text, HTTPLOGIN text, HTTPUPLOAD text, INITIALFOLDER text, ENABLED bit, FTPENABLED bit)",
              "insert into STOCK values (0, 'Alpha', 'ftp.a', 'http://a', '', '', '', '', '', 1, 1),"
              " (1, 'Beta', 'ftp.b', 'http://b', '', '', '', '', '', 1, 1)",
              "begin"})
            ok = ok && q.exec(QString::fromLatin1(sql));
        // Categories 0 to 9; each image later takes category i % 10, so image 23 lands in category
        // 3 and each category holds 100 of the 1,000 images.
        for (int c = 0; c < 10; ++c)
            ok = ok && q.exec(QStringLiteral("insert into CATEGORY values (%1, 'Category %1')").arg(c));
        for (int i = 0; i < names.size(); ++i) {
            // The stored digest is "OLD" plus the index, for example "OLD42"; it is what ties an
            // image's IMAGE_STOCK and IMAGE_CATEGORY rows to its IMAGES row.
            const QString md5 = QStringLiteral("OLD%1").arg(i);
            ok = ok && q.prepare(QStringLiteral("insert into IMAGES values (?, ?, ?)"));
            // addBindValue fills the ? marks in order: folder, then file name, then digest.
            q.addBindValue(folder);
            q.addBindValue(names[i]);
            q.addBindValue(md5);
            ok = ok && q.exec();
            // One link per agency, at stock ids 0 and 1 to match the STOCK rows, each with state
            // 1, the same upload date and comment, and image id 100000 + i, so img0007.jpg gets
            // 100007 at both.
            for (int stock : {0, 1}) {
                ok = ok && q.prepare(QStringLiteral("insert into IMAGE_STOCK values (?, ?, 1, '2009-05-01 10:20:30.000', 'ok', ?)"));
                q.addBindValue(md5);
                q.addBindValue(stock);
                q.addBindValue(QString::number(100000 + i));
                ok = ok && q.exec();
            }
            ok = ok && q.prepare(QStringLiteral("insert into IMAGE_CATEGORY values (?, ?)"));
            q.addBindValue(md5);
            q.addBindValue(i % 10);
            ok = ok && q.exec();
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
    // An existing platform setting is kept; otherwise offscreen lets the wizard's widgets be
    // created without a display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    constexpr int Files = 1000;
    constexpr double Target = 1.4;
    BenchCatalogue cat;
    if (!benchjpegs::SetUpProgramFolder(cat.folder()))
        return 1;

    const QString photos = cat.folder() + QStringLiteral("/Photos");
    QDir().mkpath(photos);
    QStringList names, files;
    for (int i = 0; i < Files; ++i) {
        QImage img(32, 24, QImage::Format_RGB32);
        // The fill varies with i, e.g. i = 300 gives red 44 and green 40, but it repeats, so the
        // bit squares below are what keep files apart.
        img.fill(QColor::fromRgb(i % 256, (i / 256) * 40, 128));
        // The number in black and white squares, so no two files are alike.
        for (int bit = 0; bit < 10; ++bit)
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 3; ++x)
                    img.setPixel(bit * 3 + x, y + 8, (i >> bit) & 1 ? 0xffffffu : 0xff000000u);
        // Four zero-padded digits, so names run img0000.jpg to img0999.jpg.
        names << QStringLiteral("img%1.jpg").arg(i, 4, 10, QLatin1Char('0'));
        files << photos + u'/' + names.last();
        img.save(files.last(), "JPEG", 80);
    }
    // A single exiftool run over the whole folder gives each file the same keywords, title and
    // description for the migration to read; a negative time means the tool failed.
    if (benchjpegs::ToolMs(QStringLiteral("exiftool"), {QStringLiteral("-q"), QStringLiteral("-overwrite_original"),
                                           QStringLiteral("-IPTC:Keywords=sky"), QStringLiteral("-IPTC:Keywords=sea"),
                                           QStringLiteral("-XMP-dc:Title=Sunset"),
                                           QStringLiteral("-XMP-dc:Description=A beach"), photos}) < 0) {
        std::fprintf(stderr, "exiftool could not prepare the files\n");
        return 1;
    }
    const QString old = cat.folder() + QStringLiteral("/KalvoStock.dat");
    if (!makeOldCatalogue(old, photos, names))
        return 1;

    // One -ver call, allowed 60,000 ms, so that starting exiftool happens before the timed step.
    PersistentExifTool(ExifToolPath()).Execute({QStringLiteral("-ver")}, 60000);
    TMovedImageFinder finder;
    TfrmMigrationWizard wizard(*cat.stockDB, finder);
    wizard.OpenDatabase(old);
    // Only sessions and categories are checked, so the timed Next click covers the image and
    // category steps and skips both statistics steps.
    wizard.cbBySession->setChecked(true);
    wizard.cbCategory->setChecked(true);
    wizard.cbStockStat->setChecked(false);
    wizard.cbImageStat->setChecked(false);
    const double ours = timeMs([&] { wizard.btnNext->click(); });
    QSqlQuery check(cat.db());
    // Counts all session links and the distinct sessions they point to.
    check.exec(QStringLiteral("select count(*), count(distinct session_id) from IMAGE_SESSION"));
    check.next();
    const int links = check.value(0).toInt(), sessions = check.value(1).toInt();
    check.finish();

    const double md5sum = benchjpegs::ToolMs(QStringLiteral("md5sum"), files);
    const double exiftool = benchjpegs::ToolMs(QStringLiteral("exiftool"),
                                  QStringList{QStringLiteral("-S"), QStringLiteral("-IPTC:all"), QStringLiteral("-XMP:all")} + files);
    // -1 when either tool failed; the print then shows ratio 0 and SLOW instead of dividing.
    const double floor = md5sum < 0 || exiftool < 0 ? -1 : md5sum + exiftool;
    std::printf("Migration image and category steps, %d JPEGs (%d session links in %d sessions): %.1f ms;"
                " md5sum %.1f ms + exiftool %.1f ms = %.1f ms; ratio %.2f (target <= %g) %s\n",
                Files, links, sessions, ours, md5sum, exiftool, floor, floor > 0 ? ours / floor : 0, Target,
                floor > 0 && ours / floor <= Target ? "OK" : "SLOW");
    ShutdownPersistentExifTool();
    // Success needs a measured floor and exactly 5 * Files = 5,000 session links.
    return floor > 0 && links == 5 * Files ? 0 : 1;
}
