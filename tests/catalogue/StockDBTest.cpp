#include "StockDB.h"
#include "CatalogueConnection.h"
#include "Exceptions.h"
#include "LogCheckpoint.h"
#include "SecretStore.h"
#include "SharedHelpers.h"
#include "TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTimer>
#include <QSqlQuery>
#include <QThread>
#include <gtest/gtest.h>
#include <cstring>
#include <sqlite3.h>
#include <sys/stat.h>
#include <tuple>

TEST(FileMD5, DigestsAndSizes) {
    QTemporaryDir dir;
    const struct { QByteArray content; const char *md5; } rows[] = {
        {QByteArray(), "D41D8CD98F00B204E9800998ECF8427E"},
        {QByteArray("abc"), "900150983CD24FB0D6963F7D28E17F72"},
        {QByteArray(200000, 'x'), nullptr},
    };
    QString last;
    for (const auto &r : rows) {
        const QString path = dir.filePath(QStringLiteral("f.bin"));
        testfiles::writeAll(path, r.content);
        const QString md5 = FileMD5(path);
        EXPECT_EQ(md5.size(), 32);
        EXPECT_EQ(md5, md5.toUpper());
        if (r.md5) {
            EXPECT_EQ(md5, QString::fromLatin1(r.md5));
        }
        EXPECT_EQ(GetFileSize(path), r.content.size());
        EXPECT_NE(md5, last);
        last = md5;
    }
}

TEST(FileMD5, UnreadableFileRaisesNamingTheFile) {
    const QString missing = QStringLiteral("/nonexistent/kalvo/a.jpg");
    try {
        FileMD5(missing);
        FAIL();
    } catch (const EFOpenError &e) {
        EXPECT_TRUE(e.message().contains(missing));
    }
    EXPECT_THROW(GetFileSize(missing), EFOpenError);
}

TEST(ExtractSiteRoot, CutsBeforeThePath) {
    const struct { const char *in, *out; } rows[] = {
        {"http://www.example.com/upload/index.html", "http://www.example.com"},
        {"https://a.b/c", "https://a.b"},
        {"http://x", "http://x"},
        {"https://example.com", "https://example.com"},
        {"", ""},
    };
    for (const auto &r : rows)
        EXPECT_EQ(ExtractSiteRoot(QString::fromUtf8(r.in)), QString::fromUtf8(r.out)) << r.in;
}

TEST(Catalogue, QuoteRoundTripAndCaseInsensitiveUnicodeNames) {
    TestCatalogue cat;
    EXPECT_EQ(TStockDBPro::QuoteSQL(QStringLiteral("O'Brien's")), QStringLiteral("O''Brien''s"));
    cat.exec(QStringLiteral("insert into KEYWORDS (KEYWORD) values (?)"), {QStringLiteral("O'Brien \"x\" \u00c4pfel")});
    EXPECT_EQ(cat.scalar(QStringLiteral("select KEYWORD from KEYWORDS where KEYWORD = ?"),
                         {QStringLiteral("o'brien \"X\" \u00e4pfel")})
                  .toString(),
              QStringLiteral("O'Brien \"x\" \u00c4pfel"));
    EXPECT_EQ(cat.scalar(QStringLiteral("select UCASE(?)"), {QStringLiteral("\u00e4b")}).toString(),
              QStringLiteral("\u00c4B"));
    EXPECT_EQ(cat.scalar(QStringLiteral("select count(*) from IMAGE_STATE")).toInt(), 7);
}

TEST(Catalogue, StatementsRunAgainRebindTheirValues) {
    TestCatalogue cat;
    cat.exec(QStringLiteral("insert into KEYWORDS (KEYWORD) values ('a'), ('b')"));
    QSqlQuery q(cat.db());
    const QString sql = QStringLiteral("select KEYWORD_ID from KEYWORDS where KEYWORD = ?");
    // A text run once without values, then as a statement with values.
    ASSERT_TRUE(q.exec(QStringLiteral("select KEYWORD_ID from KEYWORDS where KEYWORD = 'b'")));
    for (const auto &[kw, id] : {std::pair{"a", 1}, std::pair{"b", 2}, std::pair{"a", 1}, std::pair{"c", 0}}) {
        TStockDBPro::Exec(q, sql, {QString::fromLatin1(kw)});
        EXPECT_EQ(q.next() ? q.value(0).toInt() : 0, id) << kw;
    }
    EXPECT_THROW(TStockDBPro::Exec(q, QStringLiteral("select * from NO_TABLE")), EDatabaseError);
    EXPECT_THROW(TStockDBPro::Exec(q, QStringLiteral("select * from NO_TABLE")), EDatabaseError);
    TStockDBPro::Exec(q, sql, {QStringLiteral("b")});
    EXPECT_TRUE(q.next());
}

TEST(Catalogue, ATextColumnReadStraightFromSQLite) {
    TestCatalogue cat;
    cat.exec(QStringLiteral("insert into KEYWORDS (KEYWORD) values (?), (NULL), (?)"),
             {QStringLiteral("\u00c4pfel \U0001F34E"), QStringLiteral("it's")});
    QSqlDatabase db = cat.db();
    EXPECT_EQ(ReadTextColumn(db, QStringLiteral("select KEYWORD from KEYWORDS order by KEYWORD_ID")),
              (QStringList{QStringLiteral("\u00c4pfel \U0001F34E"), QString(), QStringLiteral("it's")}));
    EXPECT_THROW(ReadTextColumn(db, QStringLiteral("select * from NO_TABLE")), EDatabaseError);
    EXPECT_THROW(ReadTextColumn(db, QStringLiteral("select abs(-9223372036854775807 - 1)")), EDatabaseError);
}

TEST(Catalogue, NamesSortAsReadersExpectAndDifferOnlyInCase) {
    TestCatalogue cat;
    for (const char *name : {"Zebra", "\xc3\x84pfel", "banane", "Apfel", "apfel2"})
        cat.exec(QStringLiteral("insert into KEYWORDS (KEYWORD) values (?)"), {QString::fromUtf8(name)});
    QSqlQuery q(cat.db());
    TStockDBPro::Exec(q, QStringLiteral("select KEYWORD from KEYWORDS order by KEYWORD"));
    QStringList order;
    while (q.next())
        order << q.value(0).toString();
    EXPECT_EQ(order, (QStringList{QStringLiteral("Apfel"), QStringLiteral("\u00c4pfel"), QStringLiteral("apfel2"),
                                  QStringLiteral("banane"), QStringLiteral("Zebra")}));
    // A catalogue opened once has its name indexes rebuilt for this collation.
    EXPECT_EQ(cat.scalar(QStringLiteral("select VALUE from CATALOGUE_INFO where NAME = 'collation'")).toString(),
              CollationVersion());
    // Accents tell names apart; case does not.
    EXPECT_EQ(cat.scalar(QStringLiteral("select count(*) from KEYWORDS where KEYWORD = ?"), {QStringLiteral("APFEL")})
                  .toInt(),
              1);
    EXPECT_EQ(cat.scalar(QStringLiteral("select count(*) from KEYWORDS where KEYWORD = ?"),
                         {QStringLiteral("\u00e4PFEL")})
                  .toInt(),
              1);
}

namespace {
// Another collation's order of names, as an earlier ICU might have had it.
int reversedOrder(void *, int len1, const void *s1, int len2, const void *s2) {
    const int c = std::memcmp(s1, s2, size_t(std::min(len1, len2)));
    return c != 0 ? -c : len2 - len1;
}
} // namespace

// Name indexes built under another collation (an ICU or Qt upgrade since) are out of order for
// this one: lookups would miss names. Opening the catalogue rebuilds them, once.
TEST(Catalogue, NameIndexesBuiltUnderAnotherCollationAreRebuiltOnOpen) {
    TempProgramDir dir;
    const QString file = dir.file(QStringLiteral("KalvoStockPro.dat"));
    {
        sqlite3 *h = nullptr;
        ASSERT_EQ(sqlite3_open(QFile::encodeName(file).constData(), &h), SQLITE_OK);
        sqlite3_create_collation_v2(h, "UNOCASE", SQLITE_UTF8, nullptr, reversedOrder, nullptr);
        ASSERT_EQ(sqlite3_exec(h,
                               "insert into KEYWORDS (KEYWORD) values ('beach'), ('Alps'), ('zoo'), ('cat'), ('Moon');"
                               "insert into CATALOGUE_INFO values ('collation', 'ICU collator 1.0.0.0, Qt 5.0');",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(h);
    }
    const auto open = [&](QStringList &log) {
        CapturedLog captured;
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("collation"));
        OpenCatalogueConnection(db, file);
        QSqlQuery q(db);
        q.exec(QStringLiteral("PRAGMA integrity_check"));
        const QString check = q.next() ? q.value(0).toString() : QString();
        q.exec(QStringLiteral("select count(*) from KEYWORDS where KEYWORD = 'CAT'"));
        const int found = q.next() ? q.value(0).toInt() : -1;
        q.exec(QStringLiteral("select VALUE from CATALOGUE_INFO where NAME = 'collation'"));
        const QString marker = q.next() ? q.value(0).toString() : QString();
        q.finish();
        db.close();
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("collation"));
        log = captured.lines();
        return std::make_tuple(check.toStdString(), found, marker.toStdString());
    };
    QStringList log;
    const std::string collation = CollationVersion().toStdString();
    EXPECT_EQ(open(log), std::make_tuple(std::string("ok"), 1, collation));
    EXPECT_EQ(log.filter(QStringLiteral("Name indexes rebuilt for the collation ") + CollationVersion()).size(), 1);
    EXPECT_EQ(open(log), std::make_tuple(std::string("ok"), 1, collation));
    EXPECT_TRUE(log.filter(QStringLiteral("rebuilt")).isEmpty());
}

// A catalogue that cannot be written is refused before SQLite opens it, so no write-ahead log is
// left beside it. A file or folder without write bits counts as read-only for root too.
TEST(Catalogue, ReadOnlyCatalogueOrFolderIsRefusedBeforeSQLiteTouchesIt) {
    const struct {
        const char *name;
        mode_t fileMode, folderMode;
        const char *problem;
    } cases[] = {
        {"writable", 0644, 0755, ""},
        {"file without write bits", 0444, 0755, "the file cannot be written"},
        {"folder without write bits", 0644, 0555, "its folder cannot be written"},
    };
    for (const auto &c : cases) {
        TempProgramDir dir;
        const QString file = dir.file(QStringLiteral("KalvoStockPro.dat"));
        ::chmod(QFile::encodeName(file).constData(), c.fileMode);
        ::chmod(QFile::encodeName(dir.path()).constData(), c.folderMode);
        EXPECT_EQ(CatalogueWriteProblem(file), QString::fromUtf8(c.problem)) << c.name;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("readonly"));
            try {
                OpenCatalogueConnection(db, file);
                EXPECT_STREQ(c.problem, "") << c.name;
            } catch (const EDatabaseError &e) {
                EXPECT_TRUE(*c.problem && e.message().contains(QString::fromUtf8(c.problem)))
                    << c.name << ": " << qPrintable(e.message());
            }
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("readonly"));
        EXPECT_FALSE(QFile::exists(file + QStringLiteral("-wal"))) << c.name;
        EXPECT_FALSE(QFile::exists(file + QStringLiteral("-shm"))) << c.name;
        ::chmod(QFile::encodeName(dir.path()).constData(), 0755);
    }
}

// A catalogue made before an index joined the schema gets it when opened, so the lookups on its
// columns stop scanning. A table the older catalogue lacks does not stop the other indexes.
TEST(Catalogue, OpeningAnOlderCatalogueCreatesTheIndexesItLacks) {
    TempProgramDir dir(false);
    const QString file = dir.file(QStringLiteral("KalvoStockPro.dat"));
    QStringList older;
    for (const QString &line : CatalogueSchema().split(QLatin1Char('\n')))
        if (!line.startsWith(QLatin1String("CREATE INDEX IMAGE_STOCK_IMAGE_ID")) &&
            !line.startsWith(QLatin1String("CREATE INDEX IMAGES_FullName")) &&
            !line.startsWith(QLatin1String("CREATE INDEX IMAGE_RELEASE_MD5")))
            older << line;
    // Rows that a unique index would refuse leave that index out and the others in.
    older << QStringLiteral("DROP INDEX IMAGES_MD5;") << QStringLiteral("INSERT INTO IMAGES (MD5) VALUES ('A'), ('A');");
    CreateCatalogue(file, older.join(QLatin1Char('\n')));

    const QString name = QStringLiteral("older");
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        OpenCatalogueConnection(db, file);
        QSqlQuery q(db);
        const auto indexed = [&](const char *index) {
            q.exec(QStringLiteral("select count(*) from sqlite_master where type = 'index' and name = '%1'")
                       .arg(QLatin1String(index)));
            return q.next() && q.value(0).toInt() == 1;
        };
        EXPECT_TRUE(indexed("IMAGE_STOCK_IMAGE_ID"));
        EXPECT_TRUE(indexed("IMAGES_FullName"));
        EXPECT_TRUE(indexed("IMAGE_RELEASE_MD5"));
        EXPECT_FALSE(indexed("IMAGES_MD5"));
        ASSERT_TRUE(q.exec(QStringLiteral("explain query plan select MD5 from IMAGE_STOCK "
                                          "where IMAGE_ID = '17' and STOCK_ID = 3 order by IMAGE_STOCK_ID")));
        QString plan;
        while (q.next())
            plan += q.value(3).toString() + QLatin1Char('\n');
        EXPECT_TRUE(plan.contains(QLatin1String("IMAGE_STOCK_IMAGE_ID"))) << qPrintable(plan);
        q.finish();
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
}

namespace {
int bytewiseOrder(void *, int len1, const void *s1, int len2, const void *s2) {
    const int c = std::memcmp(s1, s2, size_t(std::min(len1, len2)));
    return c != 0 ? c : len1 - len2;
}

// A raw connection that knows the catalogue's collation by name, as an outside tool would need.
sqlite3 *openRaw(const QString &file) {
    sqlite3 *h = nullptr;
    if (sqlite3_open(QFile::encodeName(file).constData(), &h) != SQLITE_OK) {
        sqlite3_close(h);
        return nullptr;
    }
    sqlite3_create_collation_v2(h, "UNOCASE", SQLITE_UTF8, nullptr, bytewiseOrder, nullptr);
    return h;
}

// A catalogue file as the program of catalogue version 1 made it, with user_version set as
// that program left it.
void writeVersion1Catalogue(const QString &file, int userVersion) {
    QFile schema(SourceDir() + QStringLiteral("/tests/catalogue/catalogue-version1.sql"));
    ASSERT_TRUE(schema.open(QIODevice::ReadOnly));
    CreateCatalogue(file, QString::fromUtf8(schema.readAll()));
    sqlite3 *h = openRaw(file);
    ASSERT_NE(h, nullptr);
    const QByteArray sql = QStringLiteral("insert into SESSIONS (SESSION_NAME) values ('Harbour');"
                                          "insert into IMAGES (MD5, FullName) values ('A1', '/p/a.jpg');"
                                          "insert into IMAGE_SESSION (MD5, session_id) values ('A1', 1);"
                                          "PRAGMA user_version = %1;")
                               .arg(userVersion)
                               .toUtf8();
    EXPECT_EQ(sqlite3_exec(h, sql.constData(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(h);
}

int userVersionOf(const QString &file) {
    sqlite3 *h = nullptr;
    int version = -999;
    if (sqlite3_open_v2(QFile::encodeName(file).constData(), &h, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt *st = nullptr;
        if (sqlite3_prepare_v2(h, "PRAGMA user_version", -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
            version = sqlite3_column_int(st, 0);
        sqlite3_finalize(st);
    }
    sqlite3_close(h);
    return version;
}

// Opens the catalogue as the program does; the text of the refusal, or "" when it opened with
// every table and column the program reads.
QString openLikeTheProgram(const QString &file) {
    const QString name = QStringLiteral("versions");
    QString outcome;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        try {
            OpenCatalogueConnection(db, file);
            outcome = CatalogueSchemaProblem(db);
        } catch (const EDatabaseError &e) {
            outcome = e.message();
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return outcome;
}

// Another program holding the catalogue's write lock until the object goes.
class OutsideWriteLock {
public:
    explicit OutsideWriteLock(const QString &file) {
        m_sqlite.start(QStringLiteral("sqlite3"), {file});
        m_sqlite.write("BEGIN IMMEDIATE;\nselect 'held';\n");
        while (!m_sqlite.readAllStandardOutput().contains("held") && m_sqlite.waitForReadyRead(5000)) {
        }
    }
    ~OutsideWriteLock() {
        m_sqlite.closeWriteChannel();
        m_sqlite.waitForFinished(5000);
    }

private:
    QProcess m_sqlite;
};

// The files beside a catalogue with their bytes: a refused catalogue leaves them as they were.
QMap<QString, QByteArray> folderListing(const QString &folder) {
    QMap<QString, QByteArray> files;
    for (const QFileInfo &info : QDir(folder).entryInfoList(QDir::Files | QDir::Hidden))
        files.insert(info.fileName(), testfiles::readAll(info.filePath()));
    return files;
}

int userVersionAndRow(const QString &file, QString &row) {
    sqlite3 *h = openRaw(file);
    sqlite3_stmt *st = nullptr;
    row = QStringLiteral("<none>");
    if (h && sqlite3_prepare_v2(h, "select VALUE from CATALOGUE_INFO where NAME = 'version'", -1, &st, nullptr) ==
                 SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW)
        row = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, 0)));
    sqlite3_finalize(st);
    sqlite3_close(h);
    return userVersionOf(file);
}
} // namespace

// The catalogue's version is its own CATALOGUE_INFO row. Earlier programs kept their collation's
// mark in user_version and overwrite it in any catalogue they open: whatever it holds, a catalogue
// without CATALOGUE_INFO is brought up from version 1 with its rows, and a current one opens as it
// is. A newer program's catalogue, or one whose version cannot be read, is refused with its real
// version named and left as it was found, with no "-wal" or "-shm" made beside it.
TEST(Catalogue, TheVersionIsTheCataloguesOwnAndARefusedOneIsLeftAsFound) {
    enum Kind { Older, Current, CurrentWithoutRow, Newer, BadRow };
    const struct {
        Kind kind;
        int userVersion;
        const char *refusal; // "" when the catalogue opens
    } cases[] = {
        {Older, 0, ""},
        {Older, 1, ""},
        {Older, 7, ""},
        {Older, -5, ""},
        {Older, 1583921657, ""}, // the collation mark of an earlier program
        {Current, 1, ""},
        {Current, 123456789, ""},
        {CurrentWithoutRow, 123456789, ""},
        {CurrentWithoutRow, 2, ""},
        {Newer, 2, "made by a newer KalvoStock (catalogue version 4; this program knows versions up to 3)"},
        {Newer, 123456789, "made by a newer KalvoStock (catalogue version 4;"},
        {BadRow, 3, "it says its version is \"2b\", which is not a catalogue version"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << c.kind << ", user_version " << c.userVersion);
        TempProgramDir dir(false);
        const QString file = dir.file(QStringLiteral("KalvoStockPro.dat"));
        if (c.kind == Older) {
            writeVersion1Catalogue(file, c.userVersion);
        } else {
            CreateCatalogue(file, CatalogueSchema());
            const char *row = c.kind == Newer ? "update CATALOGUE_INFO set VALUE = '4' where NAME = 'version';"
                              : c.kind == BadRow ? "update CATALOGUE_INFO set VALUE = '2b' where NAME = 'version';"
                              : c.kind == CurrentWithoutRow ? "delete from CATALOGUE_INFO where NAME = 'version';"
                                                                "drop table UPLOAD_FILE; drop table UPLOAD_SERVER_ANSWER;"
                                                            : "";
            sqlite3 *h = openRaw(file);
            ASSERT_NE(h, nullptr);
            const QByteArray sql = row + QStringLiteral("PRAGMA user_version = %1;").arg(c.userVersion).toUtf8();
            EXPECT_EQ(sqlite3_exec(h, sql.constData(), nullptr, nullptr, nullptr), SQLITE_OK);
            sqlite3_close(h);
        }
        const auto before = folderListing(dir.path());
        CapturedLog log;
        const QString outcome = openLikeTheProgram(file);
        QString row;
        if (*c.refusal) {
            EXPECT_TRUE(outcome.contains(QString::fromUtf8(c.refusal))) << qPrintable(outcome);
            EXPECT_EQ(folderListing(dir.path()), before);
            continue;
        }
        EXPECT_EQ(outcome, QString());
        const int userVersion = userVersionAndRow(file, row);
        if (c.kind == Older) {
            EXPECT_TRUE(log.contains(QStringLiteral("Catalogue brought from version 1 to %1").arg(CatalogueVersion())));
            EXPECT_EQ(row, QString::number(CatalogueVersion()));
            EXPECT_EQ(userVersion, CatalogueVersion());
            sqlite3 *h = openRaw(file);
            ASSERT_NE(h, nullptr);
            sqlite3_stmt *st = nullptr;
            ASSERT_EQ(sqlite3_prepare_v2(h,
                                         "select count(*) from SESSIONS s join IMAGE_SESSION l on l.session_id = s.id "
                                         "join IMAGES i on i.MD5 = l.MD5 where s.SESSION_NAME = 'Harbour'",
                                         -1, &st, nullptr),
                      SQLITE_OK);
            ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
            EXPECT_EQ(sqlite3_column_int(st, 0), 1);
            sqlite3_finalize(st);
            sqlite3_close(h);
        } else if (c.kind == CurrentWithoutRow) {
            // The tables of version 2, which had no row yet: brought up from there.
            EXPECT_TRUE(log.contains(QStringLiteral("Catalogue brought from version 2 to %1").arg(CatalogueVersion())));
            EXPECT_EQ(row, QString::number(CatalogueVersion()));
        } else {
            // Nothing to bring up: the catalogue keeps what it says of itself.
            EXPECT_FALSE(log.contains(QStringLiteral("Catalogue brought")));
            EXPECT_EQ(userVersion, c.userVersion);
        }
    }
}

// A catalogue of version 2 knew its uploads' files by agency and name only: brought to this
// version it keeps its unfinished uploads and knows no finished file's owner, so none is replaced.
TEST(Catalogue, AVersion2CatalogueGainsTheRecordsOfFilesByFolder) {
    TempProgramDir dir(false);
    const QString file = dir.file(QStringLiteral("KalvoStockPro.dat"));
    CreateCatalogue(file, CatalogueSchema());
    {
        sqlite3 *h = openRaw(file);
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(sqlite3_exec(h,
                               "drop table UPLOAD_FILE; drop table UPLOAD_SERVER_ANSWER;"
                               "delete from CATALOGUE_INFO where NAME = 'version';"
                               "insert into UPLOAD_PARTIAL values (1, 'in', 'a.jpg', 'A1', null);"
                               "PRAGMA user_version = 2;",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(h);
    }
    CapturedLog log;
    EXPECT_EQ(openLikeTheProgram(file), QString());
    EXPECT_EQ(userVersionOf(file), CatalogueVersion());
    EXPECT_TRUE(log.contains(QStringLiteral("Catalogue brought from version 2 to %1").arg(CatalogueVersion())));
    const QString name = QStringLiteral("v2");
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        OpenCatalogueConnection(db, file);
        TStockDBPro stock(db, std::make_shared<TMemorySecretStore>());
        EXPECT_EQ(stock.PartialUploadAt(1, QStringLiteral("in"), QStringLiteral("a.jpg")).MD5, QStringLiteral("A1"));
        EXPECT_EQ(stock.UploadedFileOwner(1, QStringLiteral("in"), QStringLiteral("a.jpg")), QString());
        stock.RecordUploadedFile(1, QStringLiteral("in"), QStringLiteral("a.jpg"), QStringLiteral("A1"));
        EXPECT_EQ(stock.UploadedFileOwner(1, QStringLiteral("in"), QStringLiteral("a.jpg")), QStringLiteral("A1"));
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
}

// The session links of an older catalogue record no path: brought to this version, each still
// stands for its image's own file, listed and counted as before; the file added again is held
// already, and Delete From Session takes it out.
TEST(Catalogue, OlderSessionsReadAsBeforeOnceBroughtUp) {
    TempProgramDir dir(false);
    const QString file = dir.file(QStringLiteral("KalvoStockPro.dat"));
    writeVersion1Catalogue(file, 1);
    QDir().mkpath(dir.file(QStringLiteral("p")));
    const QString photo = testfiles::makeJpeg(dir.file(QStringLiteral("p/a.jpg")));
    const QString md5 = FileMD5(photo);
    {
        sqlite3 *h = openRaw(file);
        ASSERT_NE(h, nullptr);
        const QByteArray sql = QStringLiteral("insert into SESSIONS (SESSION_NAME) values ('Shoot');"
                                              "insert into IMAGES (MD5, FileName, FullName, FileSize) values ('%1', 'a.jpg', '%2', %3);"
                                              "insert into IMAGE_SESSION (MD5, session_id) values ('%1', 2);")
                                   .arg(md5, photo)
                                   .arg(QFileInfo(photo).size())
                                   .toUtf8();
        EXPECT_EQ(sqlite3_exec(h, sql.constData(), nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(h);
    }
    const QString name = QStringLiteral("older-sessions");
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        OpenCatalogueConnection(db, file);
        EXPECT_EQ(CatalogueSchemaProblem(db), QString());
        TStockDBPro stock(db, std::make_shared<TMemorySecretStore>());
        TImageArray images;
        stock.GetSessionImages(2, images);
        ASSERT_EQ(images.size(), 1u);
        EXPECT_EQ(images[0]->FullName, photo);
        EXPECT_EQ(images[0]->FileName, QStringLiteral("a.jpg"));
        EXPECT_EQ(images[0]->MD5, md5);
        QStringList counts;
        for (const TSession &s : stock.ListSessions(1))
            counts << s.SESSION_NAME + u'=' + QString::number(s.CNT);
        EXPECT_EQ(counts, (QStringList{QStringLiteral("Harbour=1"), QStringLiteral("Shoot=1")}));
        EXPECT_EQ(stock.AddFileToSession(2, photo), md5);
        EXPECT_EQ(stock.GetSessionImageCount(2), 1);
        stock.DeleteFromSession(2, md5, photo);
        EXPECT_EQ(stock.GetSessionImageCount(2), 0);
        EXPECT_EQ(stock.GetSessionImageCount(1), 1);
    }
    QSqlDatabase::removeDatabase(name);
}

namespace {
// The status panel as the user would see it: when it was first shown and what it said.
class WatchedStatus : public IStatusPanel {
public:
    WatchedStatus() {
        SetStatusPanel(this);
        m_clock.start();
    }
    ~WatchedStatus() override { SetStatusPanel(nullptr); }
    void SetStatusVisible(bool visible) override {
        if (visible && shownAfterMs < 0)
            shownAfterMs = m_clock.elapsed();
        visibleNow = visible;
    }
    void SetProgressMax(int) override {}
    int ProgressMax() const override { return 0; }
    void SetProgressPosition(int) override {}
    int ProgressPosition() const override { return 0; }
    void SetCounterText(const QString &text) override {
        if (!text.isEmpty())
            said = text;
    }
    qint64 shownAfterMs = -1;
    bool visibleNow = false;
    QString said;

private:
    QElapsedTimer m_clock;
};
} // namespace

// Another program's write lock at start: the wait is on screen (with Cancel) and in the log from
// its first moment. An older catalogue is not half brought up, the refusal says who holds it, and
// its folder is left as it was; a current one opens, and the name indexes it could not rebuild are
// said in the log and rebuilt at a later start.
TEST(Catalogue, ALockHeldByAnotherProgramAtStartIsSaid) {
    const QString waiting = QStringLiteral("Waiting for the catalogue: another program is using it");
    TempProgramDir dir(false);
    const QString older = dir.file(QStringLiteral("older.dat"));
    writeVersion1Catalogue(older, 0);
    {
        OutsideWriteLock lock(older);
        const auto before = folderListing(dir.path());
        WatchedStatus status;
        CapturedLog log;
        EXPECT_TRUE(openLikeTheProgram(older).contains(QStringLiteral("another program holds the catalogue")));
        EXPECT_GE(status.shownAfterMs, 0);
        EXPECT_LT(status.shownAfterMs, 1000);
        EXPECT_EQ(status.said, waiting);
        EXPECT_FALSE(status.visibleNow);
        EXPECT_TRUE(log.contains(waiting));
        EXPECT_EQ(folderListing(dir.path()), before);
    }
    EXPECT_EQ(userVersionOf(older), 0);

    const QString current = dir.file(QStringLiteral("current.dat"));
    CreateCatalogue(current, CatalogueSchema());
    {
        sqlite3 *h = nullptr;
        ASSERT_EQ(sqlite3_open(QFile::encodeName(current).constData(), &h), SQLITE_OK);
        sqlite3_exec(h, "insert into CATALOGUE_INFO values ('collation', 'ICU collator 1.0.0.0, Qt 5.0')", nullptr,
                     nullptr, nullptr);
        sqlite3_close(h);
    }
    {
        CapturedLog log;
        OutsideWriteLock lock(current);
        WatchedStatus status;
        // Cancel ends the wait at once.
        QTimer::singleShot(300, [] { CancelRequested = true; });
        QElapsedTimer clock;
        clock.start();
        EXPECT_EQ(openLikeTheProgram(current), QString());
        EXPECT_LT(clock.elapsed(), 3000);
        EXPECT_LT(status.shownAfterMs, 1000);
        EXPECT_FALSE(CancelRequested);
        EXPECT_TRUE(log.contains(QStringLiteral("Name indexes not rebuilt for the collation ") + CollationVersion()));
    }
    CapturedLog log;
    EXPECT_EQ(openLikeTheProgram(current), QString());
    EXPECT_TRUE(log.contains(QStringLiteral("Name indexes rebuilt for the collation ") + CollationVersion()));
}


// A long write's log is copied into the catalogue file by a connection of its own, not by the
// commit that finds the log long; a writer that lets the copy catch up finds all of it in the
// file; the connection gets SQLite's own copying back afterwards.
TEST(Catalogue, TheLogOfALongWriteIsCopiedIntoTheFileElsewhere) {
    TempProgramDir dir;
    const QString file = dir.file(QStringLiteral("KalvoStockPro.dat"));
    const auto fileSize = [&file] { return QFileInfo(file).size(); };
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("long write"));
        OpenCatalogueConnection(db, file);
        QSqlQuery q(db);
        ASSERT_TRUE(q.exec(QStringLiteral("pragma wal_autocheckpoint")) && q.next());
        const int setting = q.value(0).toInt();
        q.finish();
        const qint64 before = fileSize();
        // 2000 rows of about 1.7 KB: some 850 pages of the log a commit.
        int commits = 0;
        const auto commit = [&] {
            ASSERT_TRUE(q.exec(QStringLiteral("with recursive n(i) as (select 1 union all select i + 1 from n where i < 2000) "
                                              "insert into IMAGES (MD5, FileName, FullName, FileSize) select "
                                              "printf('M%1-%d', i), hex(randomblob(800)), '/p', 1 from n")
                                   .arg(commits++)));
        };
        const qint64 written = 2000 * 1600;
        {
            TLogCheckpoint checkpoint(CatalogueHandle(db));
            int calls = 0;
            const auto count = [&calls] { ++calls; };
            while (commits * 850 < TLogCheckpoint::CopyPages + 1000)
                commit();
            checkpoint.WaitCopied(count); // a log this short is not waited for
            EXPECT_EQ(calls, 0);
            for (int waited = 0; waited < 1000 && fileSize() < before + commits * written; ++waited)
                QThread::msleep(10);
            EXPECT_GE(fileSize(), before + commits * written);
            while (commits * 850 < TLogCheckpoint::CatchUpPages + 1000)
                commit();
            checkpoint.WaitCopied(count);
            EXPECT_GE(fileSize(), before + commits * written);
        }
        ASSERT_TRUE(q.exec(QStringLiteral("pragma wal_autocheckpoint")) && q.next());
        EXPECT_EQ(q.value(0).toInt(), setting);
        q.finish();
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("long write"));
}
