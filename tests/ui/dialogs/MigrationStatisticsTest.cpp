// The migration's statistics steps and the pictures fetched for images it did not find.
#include "IniFile.h"
#include "MigrationTestSupport.h"
#include "TestServers.h"

#include <QCheckBox>
#include <QLocale>
#include <QPlainTextEdit>
#include <QTimer>
#include <clocale>
#include <optional>

namespace {

// Fixture whose XDG_DATA_HOME points at a temporary folder, so pictures the migration stores land
// under m_appData, where stockImage looks for them.
class MigrationStatisticsTest : public MigrationFixture {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_appData.isValid());
        // The old value is kept so TearDown can put it back for the tests that run later in the
        // same process.
        m_previousXdg = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", m_appData.path().toLocal8Bit());
    }
    void TearDown() override { qputenv("XDG_DATA_HOME", m_previousXdg); }

    // The wizard on an older catalogue with only the statistics steps chosen.
    std::unique_ptr<TfrmMigrationWizard> statisticsWizard(const QString &file, bool stocks, bool images) {
        // Both the category and session steps are unchecked, so only the statistics steps chosen
        // by stocks and images run.
        auto wizard = openWizard(file);
        wizard->cbCategory->setChecked(false);
        wizard->cbBySession->setChecked(false);
        wizard->cbStockStat->setChecked(stocks);
        wizard->cbImageStat->setChecked(images);
        return wizard;
    }
    // Agencies made before the run, so the ones the run makes get other numbers than old + 1.
    void addAgencies(int count) {
        // Names run "Existing 1" to "Existing count"; with eight made here, the first agency the
        // run adds gets number 9.
        for (int i = 1; i <= count; ++i) {
            TStock s;
            s.STOCKNAME = QStringLiteral("Existing %1").arg(i);
            m_cat.stockDB().AddStock(s);
        }
    }
    // Returns one string per result row, with its fields joined by '|' and nulls written as
    // <null>, e.g. "9|<null>|0|0|0|0|0|0|0"; a query that fails is reported and gives an empty
    // list.
    QStringList rows(const QString &sql) const {
        QSqlQuery q(m_cat.db());
        EXPECT_TRUE(q.exec(sql)) << sql.toStdString();
        QStringList out;
        while (q.next()) {
            QStringList values;
            for (int i = 0; i < q.record().count(); ++i)
                values << (q.value(i).isNull() ? QStringLiteral("<null>") : q.value(i).toString());
            out << values.join(u'|');
        }
        return out;
    }
    // The download tests pass the old agency number plus one as folder, e.g. old agency 4's
    // pictures are expected in StockImages/5.
    QString stockImage(int folder, const QString &name) const {
        return m_appData.path() + QStringLiteral("/KalvoStock/StockImages/%1/").arg(folder) + name;
    }

    // Temporary folder that stands in for the user's data folder during each test.
    QTemporaryDir m_appData;
    // XDG_DATA_HOME as it was before SetUp.
    QByteArray m_previousXdg;
};

// ---- Money ---------------------------------------------------------------------------------

TEST_F(MigrationStatisticsTest, MoneyTextsReadTheSameWhateverTheLocale) {
    // Each case pairs a money text with the number it must become; nullopt means the normalized
    // text must not parse at all.
    const struct {
        const char *text;
        std::optional<double> value;
    } cases[] = {
        {"$12.50", 12.5},      {"1,234.50", 1234.5},  {"1 234,5", 1234.5}, {"1.234,50", 1234.5},
        {"$1,000", 1000},      {"$10,000", 10000},    {"$1 000.50", 1000.5}, {"$0.125", 0.125},
        {"1\xc2\xa0" "234,5", 1234.5}, {"-$3.20", -3.2}, {"n/a", std::nullopt},
    };
    // The Qt default locale and the C library locale are both process-wide, so they are saved here
    // and restored after the loop.
    const QLocale before;
    const std::string cLocale = std::setlocale(LC_ALL, nullptr);
    // Every case runs under the C locale and under German, where ',' is the decimal separator, so
    // a result that depended on the locale would fail in one of the two rounds.
    for (const QLocale &locale : {QLocale::c(), QLocale(QLocale::German, QLocale::Germany)}) {
        QLocale::setDefault(locale);
        std::setlocale(LC_ALL, locale == QLocale::c() ? "C" : "de_DE.UTF-8");
        for (const auto &c : cases) {
            bool ok = false;
            // The normalized text is always read with the C locale, so NormalizeMoney must turn,
            // for example, "1.234,50" into text that the C locale reads as 1234.5.
            const double value = QLocale::c().toDouble(TfrmMigrationWizard::NormalizeMoney(QString::fromUtf8(c.text)), &ok);
            EXPECT_EQ(ok, c.value.has_value()) << c.text;
            // The value is compared only when a number is both expected and parsed; a mismatch in
            // ok has already been reported on the line above.
            if (c.value && ok) {
                EXPECT_DOUBLE_EQ(value, *c.value) << c.text << " in " << locale.name().toStdString();
            }
        }
    }
    QLocale::setDefault(before);
    std::setlocale(LC_ALL, cLocale.c_str());
}

// ---- Agency statistics ---------------------------------------------------------------------

TEST_F(MigrationStatisticsTest, AgencyStatisticsGoToTheAgencyTheImageStepUses) {
    // Because eight agencies already exist, the run's Fotolia becomes 9 rather than its old number
    // 4 plus one.
    addAgencies(8);
    // Fotolia's first row has amounts in two formats, the second has 'n/a' as its balance and must
    // be skipped, and the third is empty and must still be stored; the last row belongs to Hidden,
    // which is unchecked below.
    const QString file = oldCatalogue(
        QStringLiteral("old.dat"),
        QStringLiteral("insert into STOCK (STOCK_ID, STOCKNAME) values (4, 'Fotolia'), (1, 'Hidden');"
                       "insert into STOCKINFO values"
                       " (4, '2010-01-01 00:00:00.000', '$1,000', '1 234,5', '3', '10', '5', '4', '1'),"
                       " (4, '2010-02-01 00:00:00.000', 'n/a', '1', '1', '1', '1', '1', '1'),"
                       " (4, '', '', ' ', '', '', '', '', ''),"
                       " (1, '2010-01-01 00:00:00.000', '1', '1', '1', '1', '1', '1', '1');"));
    auto wizard = statisticsWizard(file, true, false);
    // With Hidden unchecked, its statistics row is neither stored nor counted.
    setChecked(*wizard, QStringLiteral("Hidden"), false);
    run(*wizard);
    EXPECT_EQ(m_cat.stockDB().FindStock(QStringLiteral("Fotolia")), 9);
    // "$1,000" must be stored as 1000 and "1 234,5" as 1234.5, and the empty row as a null date
    // with zeros; both rows go to agency 9.
    EXPECT_EQ(rows(QStringLiteral("select STOCK_ID, DATE_REC, MONTHBALANCE, TOTALBALANCE, MONTHDOWNLOADS,"
                                  " TOTALDOWNLOADS, UPLOADS, ACCEPTED, REJECTED from STOCKINFO order by rowid")),
              (QStringList{QStringLiteral("9|2010-01-01 00:00:00.000|1000|1234.5|3|10|5|4|1"),
                           QStringLiteral("9|<null>|0|0|0|0|0|0|0")}));
    // STOCKINFO exists here, so the note for a catalogue without statistics must not be logged.
    EXPECT_FALSE(m_log.contains(QStringLiteral("1.x database")));
    // The row skipped for its amount is said, and counted.
    EXPECT_EQ(m_log.lines().filter(QStringLiteral("Statistics row not read")).join(u'\n').toStdString(),
              std::string("Statistics row not read (agency Fotolia, date 2010-02-01 00:00:00.000): "
                  "MONTHBALANCE 'n/a' is not a valid amount"));
    // Two rows stored and one not read make three of the four rows; Hidden's row is counted in
    // neither.
    EXPECT_TRUE(summary(*wizard).endsWith(QStringLiteral("Statistics rows stored: 2. Statistics rows not read: 1.")))
        << summary(*wizard).toStdString();
}

TEST_F(MigrationStatisticsTest, WithoutAStatisticsTableTheStepEndsAtTheFirstSelectedAgency) {
    // STOCKINFO is dropped, so the step has no table to read.
    const QString file = oldCatalogue(QStringLiteral("old.dat"),
                                      QStringLiteral("drop table STOCKINFO;"
                                                     "insert into STOCK (STOCK_ID, STOCKNAME) values (1, 'A'), (2, 'B');"));
    // With no agency selected the missing table is never noticed, so no note is logged; with B
    // selected the note is logged exactly once.
    for (const bool anySelected : {false, true}) {
        // A fresh capture per round, so the count in the second round does not include lines
        // logged in the first.
        CapturedLog log;
        auto wizard = statisticsWizard(file, true, false);
        setChecked(*wizard, QStringLiteral("A"), false);
        setChecked(*wizard, QStringLiteral("B"), anySelected);
        run(*wizard);
        EXPECT_EQ(log.lines().filter(QStringLiteral("1.x database without statistics info")).size(), anySelected ? 1 : 0);
    }
}

// ---- Image statistics ----------------------------------------------------------------------

TEST_F(MigrationStatisticsTest, ImageFiguresGoThroughTheMappedAgencyRowByRow) {
    // As in the agency test, these make the run's Fotolia agency 9 instead of 5.
    addAgencies(8);
    const QString a = photo(QStringLiteral("a.jpg"), Qt::red);
    const QString b = photo(QStringLiteral("b.jpg"), Qt::green);
    m_finder.SetSkip();
    // a.jpg and b.jpg are made by photo, but z.jpg is not, so OLDZ is never migrated. The tracking
    // rows cover a complete row, DOWNLOADS 'x', empty VIEWS stored as 0, the quoted identifier
    // it's, Hidden's H1, EARNINGS 'n/a', a text that is not a date, hour 24:30, which is rejected,
    // and hour 24:00, which is stored as the next midnight, 2010-01-10.
    const QString file = oldCatalogue(
        QStringLiteral("old.dat"),
        QStringLiteral("insert into IMAGES values ('%1', 'a.jpg', 'OLDA'), ('%1', 'b.jpg', 'OLDB'), ('%1', 'z.jpg', 'OLDZ');"
                       "insert into IMAGE_STOCK values ('OLDA', 4, 1, null, '', 'F1'), ('OLDB', 4, 1, null, '', 'it''s'),"
                       " ('OLDZ', 4, 1, null, '', 'Z9'), ('OLDA', 5, 1, null, '', 'H1');"
                       "insert into STOCK (STOCK_ID, STOCKNAME) values (4, 'Fotolia'), (5, 'Hidden');"
                       "insert into IMAGE_TRACKING2 values"
                       " ('F1', 'OLDA', '5', '10', 'good', '$1.50', '2010-01-02 00:00:00.000'),"
                       " ('F1', 'OLDA', 'x', '1', '', '', '2010-01-03 00:00:00.000'),"
                       " ('F1', 'OLDA', '7', '', '', '', '2010-01-04 00:00:00.000'),"
                       " ('it''s', 'OLDB', '1', '1', '', '0.5', '2010-01-05 00:00:00.000'),"
                       " ('Z9', 'OLDZ', '1', '1', '', '', '2010-01-06 00:00:00.000'),"
                       " ('Z9', 'OLDZ', '2', '1', '', '', '2010-01-07 00:00:00.000'),"
                       " ('H1', 'OLDA', '2', '1', '', '', '2010-01-08 00:00:00.000'),"
                       " ('it''s', 'OLDB', '1', '1', '', 'n/a', '2010-01-09 00:00:00.000'),"
                       " ('it''s', 'OLDB', '1', '1', '', '', 'not a date'),"
                       " ('it''s', 'OLDB', '2', '2', '', '', '2010-01-09 24:30:00'),"
                       " ('it''s', 'OLDB', '3', '3', '', '', '2010-01-09 24:00:00');")
            .arg(m_photos.path()));
    auto wizard = statisticsWizard(file, false, true);
    setChecked(*wizard, QStringLiteral("Hidden"), false);
    // Pictures are not fetched, so OLDZ stays lost and its rows are reported instead of stored.
    wizard->cbLoad->setChecked(false);
    run(*wizard);
    // Tracking rows must be keyed by the MD5 of the migrated files, not by the old keys OLDA and
    // OLDB.
    const QString mdA = FileMD5(a), mdB = FileMD5(b);
    EXPECT_EQ(rows(QStringLiteral("select IMAGE_ID, MD5, DOWNLOADS, VIEWS, EARNINGS, DATE_REC from IMAGE_TRACKING2 order by rowid")),
              (QStringList{QStringLiteral("F1|%1|5|10|1.5|2010-01-02 00:00:00.000").arg(mdA),
                           QStringLiteral("F1|%1|7|0|0|2010-01-04 00:00:00.000").arg(mdA),
                           QStringLiteral("it's|%1|1|1|0.5|2010-01-05 00:00:00.000").arg(mdB),
                           QStringLiteral("it's|%1|3|3|0|2010-01-10 00:00:00.000").arg(mdB)}));
    // Each row skipped for a value that cannot be read names its image, agency and value (rows come
    // in the order of their dates' texts).
    const QString unread = QStringLiteral("Statistics row not read (image %1, MD5 %2, agency Fotolia): %3");
    // The unread rows are listed in the order of their date texts, so "2010-01-09 24:30:00" comes
    // before "not a date" because '2' sorts before 'n'.
    EXPECT_EQ(m_log.lines().filter(QStringLiteral("Statistics row not read")).join(u'\n').toStdString(),
              (QStringList{unread.arg(QStringLiteral("F1"), QStringLiteral("OLDA"),
                                      QStringLiteral("DOWNLOADS 'x' is not a valid integer value")),
                           unread.arg(QStringLiteral("it's"), QStringLiteral("OLDB"),
                                      QStringLiteral("EARNINGS 'n/a' is not a valid amount")),
                           unread.arg(QStringLiteral("it's"), QStringLiteral("OLDB"),
                                      QStringLiteral("DATE_REC '2010-01-09 24:30:00' is not a valid date")),
                           unread.arg(QStringLiteral("it's"), QStringLiteral("OLDB"),
                                      QStringLiteral("DATE_REC 'not a date' is not a valid date"))})
                  .join(u'\n')
                  .toStdString());
    // Four rows stored and four not read; the two Z9 rows and H1's row are in neither count.
    EXPECT_TRUE(summary(*wizard).endsWith(QStringLiteral("Statistics rows stored: 4. Statistics rows not read: 4.")))
        << summary(*wizard).toStdString();
    // Stored at the agency the image step used (9), not at old + 1 (5).
    EXPECT_EQ(m_cat.scalar(QStringLiteral("select STOCK_ID from IMAGE_STOCK where IMAGE_ID = 'F1'")).toInt(), 9);
    // Each row of an image that was not migrated says so; the unselected agency's row is passed over.
    const QString lost = QStringLiteral("Lost MD5 value OLDZ. File not found. Image ID Z9");
    // Z9 has two tracking rows, so the lost-image line appears twice; H1 belongs to the unchecked
    // Hidden agency and gives no line.
    EXPECT_EQ(reportLines(*wizard).filter(QStringLiteral("Lost MD5 value")), (QStringList{lost, lost}));
    EXPECT_FALSE(m_log.contains(QStringLiteral("1.x database")));
}

TEST_F(MigrationStatisticsTest, WithoutATrackingTableTheStepEndsAtOnce) {
    const QString a = photo(QStringLiteral("a.jpg"), Qt::red);
    // IMAGE_TRACKING2 is dropped while the image itself can still be migrated.
    const QString file = oldCatalogue(QStringLiteral("old.dat"),
                                      QStringLiteral("drop table IMAGE_TRACKING2;"
                                                     "insert into IMAGES values ('%1', 'a.jpg', 'OLDA');"
                                                     "insert into IMAGE_STOCK values ('OLDA', 4, 1, null, '', 'F1');"
                                                     "insert into STOCK (STOCK_ID, STOCKNAME) values (4, 'Fotolia');")
                                          .arg(m_photos.path()));
    auto wizard = statisticsWizard(file, false, true);
    run(*wizard);
    // The missing tracking table is noted once, and the IMAGE_STOCK row made by the image step
    // must survive the early end.
    EXPECT_EQ(m_log.lines().filter(QStringLiteral("1.x database without image tracking table")).size(), 1);
    EXPECT_EQ(count(QStringLiteral("IMAGE_STOCK")), 1); // the image step's row stays
}

// ---- Pictures of images that were not migrated ---------------------------------------------

class MigrationDownloadTest : public MigrationStatisticsTest {
protected:
    void SetUp() override {
        // The base fixture's SetUp runs first so XDG_DATA_HOME is already redirected before the
        // server is checked.
        MigrationStatisticsTest::SetUp();
        ASSERT_TRUE(m_server.started());
        // Base address of the local test server; every agency's site in these tests points here.
        m_site = m_server.url(QString());
    }
    // A page of a marker agency showing the picture at address.
    static QByteArray pageWith(const char *marker, const QString &address) {
        // A logo img comes before the marker's div, so a picture lookup that took the first img on
        // the page would fetch /logo.png instead of the photo.
        return QByteArrayLiteral("<html><body><div class=\"header\"><img src=\"/logo.png\"></div><div class=\"") +
               marker + QByteArrayLiteral("\"><a href=\"#\"><img src=\"") + address.toUtf8() +
               QByteArrayLiteral("\" alt=\"photo\"></a></div></body></html>");
    }
    QByteArray jpeg(const QString &name, const QColor &color) const {
        // Writes a 40 by 30 JPEG in the colour given and returns its bytes, so the test can
        // compare them with the stored file.
        return testfiles::readAll(testfiles::makeJpeg(path(name), 40, 30, color));
    }
    // Server requests whose text contains text; used to count page and picture fetches.
    QStringList requestsFor(const QString &text) const { return m_server.requests().filter(text); }

    // Local HTTP server that serves the pages and pictures added by each test and records every
    // request.
    HttpTestServer m_server;
    QString m_site;
};

TEST_F(MigrationDownloadTest, EachAgencyPageLeadsToItsPictureOncePerImage) {
    // Indexed by old agency number: agency 0's address returns the picture itself and agency 2 has
    // no page, so both have nullptr where the others have a marker class.
    const char *markers[] = {nullptr, "thumb_image_container", nullptr, "boxcontent-1", "content_zoom", "photo-detail",
                             "imagedetails_left"};
    // Page address for each old agency, in the same order as markers; agency 2's is empty.
    const QString pages[] = {QStringLiteral("/file_thumbview_approve/img0"), QStringLiteral("/pic.mhtml?id=img1"), {},
                             QStringLiteral("/browse_image/view/img3"), QStringLiteral("/id/img4"),
                             QStringLiteral("/photo/view/img5"), QStringLiteral("/photo_img6.html")};
    QString sql = QStringLiteral("insert into STOCK (STOCK_ID, STOCKNAME, URL) values");
    QMap<int, QByteArray> pictures;
    // Builds a single multi-row insert, with a comma before every row except the first.
    for (int old = 0; old <= 6; ++old) {
        sql += QStringLiteral("%1 (%2, 'Agency %2', '%3/home/index.html')")
                   .arg(old ? QStringLiteral(",") : QString())
                   .arg(old)
                   .arg(m_site);
        // Hue old * 50 (0, 50, up to 300) gives each agency a different picture, so a file stored
        // under the wrong agency would not match.
        const QByteArray picture = jpeg(QStringLiteral("p%1.jpg").arg(old), QColor::fromHsv(old * 50, 200, 200));
        pictures.insert(old, picture);
        // Agency 0's page address serves the JPEG bytes directly instead of an HTML page.
        if (old == 0) {
            m_server.addPage(pages[0], picture);
        } else if (old != 2) {
            // The picture is served under /files/ and linked from a page that carries the agency's
            // marker; agency 2 gets neither, so its picture cannot be found.
            m_server.addFile(QStringLiteral("p%1.jpg").arg(old), picture);
            m_server.addPage(pages[old], pageWith(markers[old], m_server.url(QStringLiteral("/files/p%1.jpg").arg(old))));
        }
    }
    sql += QStringLiteral(";");
    // Old agency 1's site is named in the settings; the others come from their addresses.
    TIniFile ini(m_cat.dir().file(QStringLiteral("KalvoStock.ini")));
    ini.WriteString(QStringLiteral("MigrationHosts"), QStringLiteral("Shutterstock"), m_site);
    ini.UpdateFile();
    for (int old = 0; old <= 6; ++old) {
        // One old image per agency, keyed OLDn with identifier imgn; agency 4 gets thirty tracking
        // rows dated 2011-01-01 to 2011-01-30, the others one each.
        sql += QStringLiteral("insert into IMAGE_STOCK values ('OLD%1', %1, 1, null, '', 'img%1');").arg(old);
        // Agency 4's image has thirty rows of figures.
        for (int row = 0; row < (old == 4 ? 30 : 1); ++row)
            sql += QStringLiteral("insert into IMAGE_TRACKING2 values ('img%1', 'OLD%1', '%2', '1', '', '', '2011-01-%3 00:00:00.000');")
                       .arg(old)
                       .arg(row + 1)
                       .arg(row + 1, 2, 10, QLatin1Char('0'));
    }
    // The IMAGES table gets no rows, so no image is migrated and only a download can bring one
    // back.
    auto wizard = statisticsWizard(oldCatalogue(QStringLiteral("old.dat"), sql), false, true);
    wizard->cbLoad->setChecked(true);
    run(*wizard);
    for (int old = 0; old <= 6; ++old) {
        SCOPED_TRACE(old);
        // The picture is named after its identifier, in folder old + 1, e.g. agency 4's at
        // StockImages/5/img4.jpg.
        const QString stored = stockImage(old + 1, QStringLiteral("img%1.jpg").arg(old));
        if (old == 2) {
            // Agency 2 has no page, so no file may appear for it.
            EXPECT_FALSE(QFile::exists(stored));
            continue;
        }
        ASSERT_TRUE(QFile::exists(stored));
        EXPECT_EQ(testfiles::readAll(stored), pictures[old]);
        const QString md5 = FileMD5(stored);
        const int agency = m_cat.stockDB().FindStock(QStringLiteral("Agency %1").arg(old));
        EXPECT_EQ(sessionImages(QStringLiteral("Agency %1").arg(old)), QStringList{md5});
        // Each downloaded image gets one IMAGE_STOCK row at its new agency, with STATE_ID 6 and
        // its old identifier.
        EXPECT_EQ(rows(QStringLiteral("select STOCK_ID, STATE_ID, IMAGE_ID from IMAGE_STOCK where MD5 = '%1'").arg(md5)),
                  QStringList{QStringLiteral("%1|6|img%2").arg(agency).arg(old)});
        // All tracking rows of an image, thirty for agency 4, are stored against the MD5 of the
        // downloaded file.
        EXPECT_EQ(m_cat.scalar(QStringLiteral("select count(*) from IMAGE_TRACKING2 where MD5 = ?"), {md5}).toInt(),
                  old == 4 ? 30 : 1);
        // The wizard maps the old key to the new MD5 once the picture is stored.
        EXPECT_EQ(wizard->NewMD5ByOld(QStringLiteral("OLD%1").arg(old)), md5);
    }
    // Thirty rows, one page and one picture; agency 2 has no download at all.
    EXPECT_EQ(requestsFor(QStringLiteral("img4")).size(), 1);
    EXPECT_EQ(requestsFor(QStringLiteral("p4.jpg")).size(), 1);
    EXPECT_TRUE(requestsFor(QStringLiteral("img2")).isEmpty());
    // Only agency 2's image is reported lost.
    EXPECT_EQ(reportLines(*wizard), QStringList{QStringLiteral("Lost MD5 value OLD2. File not found. Image ID img2")});
    // No *.part file is left in agency 4's folder after its download.
    EXPECT_TRUE(QDir(stockImage(5, QString())).entryList({QStringLiteral("*.part")}, QDir::Files).isEmpty());
}

TEST_F(MigrationDownloadTest, IdentifiersWhosePicturesAreOneImageKeepTheirFiguresOnIt) {
    // f1 and f2 bring the same picture; f3's picture is a migrated image with its own identifier.
    const QString a = photo(QStringLiteral("a.jpg"), Qt::red);
    // f1 and f2 both link to same.jpg, while f3 links to a file with the bytes of the migrated
    // photo a.jpg.
    m_server.addFile(QStringLiteral("same.jpg"), jpeg(QStringLiteral("same.jpg"), Qt::green));
    m_server.addFile(QStringLiteral("a.jpg"), testfiles::readAll(a));
    for (const char *id : {"f1", "f2"})
        m_server.addPage(QStringLiteral("/id/") + QLatin1String(id),
                         pageWith("content_zoom", m_server.url(QStringLiteral("/files/same.jpg"))));
    m_server.addPage(QStringLiteral("/id/f3"), pageWith("content_zoom", m_server.url(QStringLiteral("/files/a.jpg"))));
    const QString file = oldCatalogue(
        QStringLiteral("old.dat"),
        QStringLiteral("insert into STOCK (STOCK_ID, STOCKNAME, URL) values (4, 'Fotolia', '%1');"
                       "insert into IMAGES values ('%2', 'a.jpg', 'OLDA');"
                       "insert into IMAGE_STOCK values ('OLDA', 4, 1, null, '', 'A0'), ('OLD1', 4, 1, null, '', 'f1'),"
                       " ('OLD2', 4, 1, null, '', 'f2'), ('OLD3', 4, 1, null, '', 'f3');"
                       "insert into IMAGE_TRACKING2 values ('f1', 'OLD1', '1', '1', '', '', '2011-01-01 00:00:00.000'),"
                       " ('f2', 'OLD2', '2', '1', '', '', '2011-01-02 00:00:00.000'),"
                       " ('f1', 'OLD1', '3', '1', '', '', '2011-01-03 00:00:00.000'),"
                       " ('f2', 'OLD2', '4', '1', '', '', '2011-01-04 00:00:00.000'),"
                       " ('f3', 'OLD3', '5', '1', '', '', '2011-01-05 00:00:00.000'),"
                       " ('A0', 'OLDA', '6', '1', '', '', '2011-01-06 00:00:00.000');")
            .arg(m_site, m_photos.path()));
    auto wizard = statisticsWizard(file, false, true);
    wizard->cbLoad->setChecked(true);
    run(*wizard);
    // The shared picture is stored under f1's name, the first of the two identifiers.
    const QString same = FileMD5(stockImage(5, QStringLiteral("f1.jpg"))), mdA = FileMD5(a);
    const int fotolia = m_cat.stockDB().FindStock(QStringLiteral("Fotolia"));
    // One record each, the first identifier's; the migrated image keeps its own and its state.
    EXPECT_EQ(count(QStringLiteral("IMAGES")), 2);
    // Ordering by the boolean puts the migrated image first; it keeps STATE_ID 2 and A0, while the
    // downloaded record takes state 6 and f1.
    EXPECT_EQ(rows(QStringLiteral("select MD5, STOCK_ID, STATE_ID, IMAGE_ID from IMAGE_STOCK order by MD5 = '%1'").arg(same)),
              (QStringList{QStringLiteral("%1|%2|2|A0").arg(mdA).arg(fotolia), QStringLiteral("%1|%2|6|f1").arg(same).arg(fotolia)}));
    // Every identifier's figures are stored, on the image its picture is.
    EXPECT_EQ(rows(QStringLiteral("select IMAGE_ID, MD5, DOWNLOADS from IMAGE_TRACKING2 order by DOWNLOADS")),
              (QStringList{QStringLiteral("f1|%1|1").arg(same), QStringLiteral("f2|%1|2").arg(same),
                           QStringLiteral("f1|%1|3").arg(same), QStringLiteral("f2|%1|4").arg(same),
                           QStringLiteral("f3|%1|5").arg(mdA), QStringLiteral("A0|%1|6").arg(mdA)}));
    // Each identifier that turned out to be an already stored picture gives one line naming both
    // identifiers.
    EXPECT_EQ(reportLines(*wizard).filter(QStringLiteral("bring the same picture")),
              (QStringList{QStringLiteral("Image IDs f1 and f2 bring the same picture: one image keeps the statistics of both"),
                           QStringLiteral("Image IDs A0 and f3 bring the same picture: one image keeps the statistics of both")}));
}

TEST_F(MigrationDownloadTest, AFailedDownloadStaysWithItsRowAndLeavesNoPartialFile) {
    // Fotolia's good row must keep migrating in every case, whatever happens to Shutterstock's bad
    // row.
    const QByteArray good = jpeg(QStringLiteral("good.jpg"), Qt::green);
    m_server.addFile(QStringLiteral("good.jpg"), good);
    m_server.addPage(QStringLiteral("/id/good"), pageWith("content_zoom", m_server.url(QStringLiteral("/files/good.jpg"))));
    // 4 bytes plus 200 KiB gives 204804 bytes, over the 102400-byte cap set further down.
    QByteArray big = QByteArrayLiteral("\xFF\xD8\xFF\xE0") + QByteArray(200 * 1024, 'x');
    m_server.addFile(QStringLiteral("big.jpg"), big);
    m_server.addFile(QStringLiteral("page.html"), "<html>not a picture</html>");
    // A file already sits where bad's picture would be stored (folder 2, old agency 1 plus one); a
    // failed fetch must leave it as it is.
    const QByteArray earlier = jpeg(QStringLiteral("earlier.jpg"), Qt::blue);
    const QString earlierFile = stockImage(2, QStringLiteral("bad.jpg"));
    QDir().mkpath(QFileInfo(earlierFile).path());
    testfiles::writeAll(earlierFile, earlier);
    const QString redirect = m_server.url(QStringLiteral("/redirect?to="));
    const struct {
        const char *name;
        QString imageId;
        QByteArray page; // empty: none (404)
        const char *reason; // in the memo line; null: no line
    } cases[] = {
        {"page not found", QStringLiteral("bad"), {}, "404"},
        {"redirect to file://", QStringLiteral("bad"), pageWith("thumb_image_container", redirect + QStringLiteral("file%3A%2F%2F%2Fetc%2Fhostname")), "file:///etc/hostname is not an http or https address"},
        {"redirect to ftp://", QStringLiteral("bad"), pageWith("thumb_image_container", redirect + QStringLiteral("ftp%3A%2F%2F127.0.0.1%2Fx")), "ftp://127.0.0.1/x is not an http or https address"},
        {"redirect loop", QStringLiteral("bad"), pageWith("thumb_image_container", m_server.url(QStringLiteral("/loop"))), "redirect"},
        {"src of file://", QStringLiteral("bad"), pageWith("thumb_image_container", QStringLiteral("file:///etc/hostname")), "not an http or https address"},
        {"stalled picture", QStringLiteral("bad"), pageWith("thumb_image_container", m_server.url(QStringLiteral("/stall"))), "too slow"},
        {"picture over the cap, with its length", QStringLiteral("bad"), pageWith("thumb_image_container", m_server.url(QStringLiteral("/files/big.jpg"))), "The picture at"},
        {"picture over the cap, without a length", QStringLiteral("bad"), pageWith("thumb_image_container", m_server.url(QStringLiteral("/stream/300000"))), "The picture at"},
        {"HTML as the picture", QStringLiteral("bad"), pageWith("thumb_image_container", m_server.url(QStringLiteral("/files/page.html"))), "not a JPEG picture"},
        {"no marker", QStringLiteral("bad"), QByteArrayLiteral("<html><img src=\"http://127.0.0.1/x.jpg\"></html>"), nullptr},
        {"identifier leading out of the folder", QStringLiteral("../../evil"), {}, "not a valid image identifier"},
    };
    // The round number gives each case its own catalogue file and the good row a DOWNLOADS value
    // of its own, so the check below finds only this round's row.
    int round = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ++round;
        // An empty page is not added, so the server answers the page request with 404.
        if (!c.page.isEmpty())
            m_server.addPage(QStringLiteral("/pic.mhtml?id=") + c.imageId, c.page);
        // Requests made so far, so only this round's are searched for the identifier below.
        const QStringList before = m_server.requests();
        // Both agencies share m_site; the bad identifier has its quotes doubled so it can sit
        // inside the SQL text.
        const QString file = oldCatalogue(
            QStringLiteral("old%1.dat").arg(round),
            QStringLiteral("insert into STOCK (STOCK_ID, STOCKNAME, URL) values (1, 'Shutterstock', '%1'), (4, 'Fotolia', '%1');"
                           "insert into IMAGE_STOCK values ('OLDBAD', 1, 1, null, '', '%2'), ('OLDGOOD', 4, 1, null, '', 'good');"
                           "insert into IMAGE_TRACKING2 values ('%2', 'OLDBAD', '1', '1', '', '', '2011-01-01 00:00:00.000'),"
                           " ('good', 'OLDGOOD', '%3', '1', '', '', '2011-01-02 00:00:00.000');")
                .arg(m_site, QString(c.imageId).replace(u'\'', QStringLiteral("''")))
                .arg(round));
        auto wizard = statisticsWizard(file, false, true);
        wizard->cbLoad->setChecked(true);
        // Caps each picture at 100 KiB and sets the low-speed time to 1000 ms, so the large and
        // stalled cases fail quickly.
        wizard->PictureFetchOptions.MaxBytes = 100 * 1024;
        wizard->PictureFetchOptions.LowSpeedTimeMs = 1000;
        run(*wizard);
        const QStringList memo = reportLines(*wizard);
        // A failure gives exactly one memo line, starting with the identifier and containing the
        // reason in any case; a page without a marker gives no line at all.
        if (c.reason) {
            ASSERT_EQ(memo.size(), 1) << memo.join(u'\n').toStdString();
            EXPECT_TRUE(memo[0].startsWith(QStringLiteral("Can't load image ") + c.imageId + QStringLiteral(": ")));
            EXPECT_TRUE(memo[0].contains(QLatin1String(c.reason), Qt::CaseInsensitive)) << memo[0].toStdString();
        } else {
            EXPECT_TRUE(memo.isEmpty()) << memo.join(u'\n').toStdString();
        }
        // The next row still migrates.
        EXPECT_EQ(m_cat.scalar(QStringLiteral("select count(*) from IMAGE_TRACKING2 where IMAGE_ID = 'good' and DOWNLOADS = ?"), {round}).toInt(), 1);
        // The earlier file must keep its bytes, and the folder must hold nothing but bad.jpg, so
        // no partial or replacement file is left.
        EXPECT_EQ(testfiles::readAll(earlierFile), earlier);
        EXPECT_EQ(QDir(stockImage(2, QString())).entryList(QDir::Files), QStringList{QStringLiteral("bad.jpg")});
        // None of the bad row's figures may be stored.
        EXPECT_EQ(m_cat.scalar(QStringLiteral("select count(*) from IMAGE_TRACKING2 where IMAGE_ID <> 'good'")).toInt(), 0);
        // An identifier with '/' must be refused before any request carrying it is sent.
        if (c.imageId.contains(u'/')) {
            EXPECT_EQ(m_server.requests().mid(before.size()).filter(QStringLiteral("evil")).size(), 0);
        }
    }
    // The identifier must not have led to a file outside the picture folders.
    EXPECT_FALSE(QFile::exists(m_appData.path() + QStringLiteral("/KalvoStock/evil.jpg")));
    EXPECT_FALSE(m_log.contains(QStringLiteral("1.x database")));
}

TEST_F(MigrationDownloadTest, AnAgencySiteThatIsNotHttpHasNoDownload) {
    m_server.addPage(QStringLiteral("/id/f1"), pageWith("content_zoom", m_server.url(QStringLiteral("/files/f1.jpg"))));
    TIniFile ini(m_cat.dir().file(QStringLiteral("KalvoStock.ini")));
    // Fotolia's site in the settings is an ftp address, while its catalogue URL still points at
    // the test server.
    ini.WriteString(QStringLiteral("MigrationHosts"), QStringLiteral("Fotolia"), QStringLiteral("ftp://127.0.0.1"));
    ini.UpdateFile();
    const QString file = oldCatalogue(
        QStringLiteral("old.dat"),
        QStringLiteral("insert into STOCK (STOCK_ID, STOCKNAME, URL) values (4, 'Fotolia', '%1');"
                       "insert into IMAGE_STOCK values ('OLDF', 4, 1, null, '', 'f1');"
                       "insert into IMAGE_TRACKING2 values ('f1', 'OLDF', '1', '1', '', '', '2011-01-01 00:00:00.000');")
            .arg(m_site));
    auto wizard = statisticsWizard(file, false, true);
    wizard->cbLoad->setChecked(true);
    run(*wizard);
    // The image is reported lost instead of fetched.
    EXPECT_EQ(reportLines(*wizard), QStringList{QStringLiteral("Lost MD5 value OLDF. File not found. Image ID f1")});
    // No request reaches the server, not even for the page, so the settings address is used in
    // place of the catalogue's URL.
    EXPECT_TRUE(m_server.requests().isEmpty());
}

TEST_F(MigrationDownloadTest, CancelDuringAStalledRequestEndsTheRunAtOnce) {
    m_server.addPage(QStringLiteral("/pic.mhtml?id=slow"), pageWith("thumb_image_container", m_server.url(QStringLiteral("/stall"))));
    const QString file = oldCatalogue(
        QStringLiteral("old.dat"),
        QStringLiteral("insert into STOCK (STOCK_ID, STOCKNAME, URL) values (1, 'Shutterstock', '%1');"
                       "insert into IMAGE_STOCK values ('OLDS', 1, 1, null, '', 'slow');"
                       "insert into IMAGE_TRACKING2 values ('slow', 'OLDS', '1', '1', '', '', '2011-01-01 00:00:00.000');")
            .arg(m_site));
    auto wizard = statisticsWizard(file, false, true);
    wizard->cbLoad->setChecked(true);
    // Polls every 20 ms until the server has seen the request to /stall, then presses Cancel once,
    // so the cancel falls inside a request that is hanging.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!requestsFor(QStringLiteral("/stall")).isEmpty()) {
            poll.stop();
            QTest::mouseClick(wizard->btnNext, Qt::LeftButton); // "Cancel"
        }
    });
    poll.start(20);
    QElapsedTimer clock;
    clock.start();
    run(*wizard);
    // run must return within 10 seconds of starting, well before a hanging request would otherwise
    // finish.
    EXPECT_LT(clock.elapsed(), 10000);
    EXPECT_FALSE(wizard->Running());
    EXPECT_TRUE(m_log.contains(QStringLiteral("Migration cancelled")));
    // Nothing may be stored for the cancelled image, not even a partial file.
    EXPECT_TRUE(QDir(stockImage(2, QString())).entryList(QDir::Files).isEmpty());
    // The only report line is the cancellation, with no lost or failed image lines.
    EXPECT_EQ(reportLines(*wizard), QStringList{QStringLiteral("Migration cancelled")});
}

} // namespace
