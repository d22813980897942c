/*
 * Tests data-module helpers (ChangeExtension, MakeMailToLink, connection-string masking) and the
 * start-up in TdmMain::DataModuleCreate that opens the SQLite catalogue in the program folder.
 * runDataModule installs a fresh TLog as AppLog, creates a TdmMain, runs DataModuleCreate and
 * returns the log lines, the termination request and the failure text, then puts the previous log
 * back. Each test prepares a temporary program folder (missing, damaged or altered catalogue,
 * connection-string file, a lock held elsewhere, an outside write transaction) and checks what the
 * start refuses, logs and leaves on disk.
 */
#include "CatalogueConnection.h"
#include "FileLock.h"
#include "TestSupport.h"
#include "uDM.h"
#include "uLog.h"
#include "uStartup.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <QSqlError>
#include <QSqlQuery>
#include <functional>
#include <gtest/gtest.h>
#include <unistd.h>

TEST(ChangeExtension, ReplacesOnlyTheLastComponentsExtension) {
    // Only the last path component's extension is replaced, whether the separators are '/' or '\'.
    // A name without one gets the extension appended, and ".hidden" counts as all extension,
    // giving ".jpg".
    const struct { const char *in, *ext, *out; } rows[] = {
        {"/photos/a.ai", "jpg", "/photos/a.jpg"},
        {"/photos/a", "jpg", "/photos/a.jpg"},
        {"/my.folder/a", "jpg", "/my.folder/a.jpg"},
        {"C:\\my.folder\\a", "jpg", "C:\\my.folder\\a.jpg"},
        {"a.b.tif", "jpg", "a.b.jpg"},
        {".hidden", "jpg", ".jpg"},
    };
    for (const auto &r : rows)
        EXPECT_EQ(ChangeExtension(QString::fromUtf8(r.in), QString::fromUtf8(r.ext)), QString::fromUtf8(r.out))
            << r.in;
}

TEST(SendMailTo, BreaksBodyLinesWithCrLfAndEscapesWhatWouldBreakTheLink) {
    // Every break form (\r\n, \n\r, \r or \n) becomes %0D%0A. In row two, "a\n\rb\rc\nd\r\n\r\ne"
    // has five breaks: a, b, c, d, an empty line, then e. Spaces become %20, and &, #, %, ? and +
    // are escaped. "é" is sent as its two UTF-8 bytes.
    const struct { const char *subject, *body, *link; } rows[] = {
        {"two words", "a b\r\nc", "mailto:x@y.z?subject=two%20words&body=a%20b%0D%0Ac"},
        {"s", "a\n\rb\rc\nd\r\n\r\ne", "mailto:x@y.z?subject=s&body=a%0D%0Ab%0D%0Ac%0D%0Ad%0D%0A%0D%0Ae"},
        {"a&b", "c#d%e?f+g", "mailto:x@y.z?subject=a%26b&body=c%23d%25e%3Ff%2Bg"},
        {"caf\xc3\xa9", "", "mailto:x@y.z?subject=caf%C3%A9&body="},
    };
    for (const auto &r : rows)
        EXPECT_EQ(MakeMailToLink(QStringLiteral("x@y.z"), QString::fromUtf8(r.subject), QString::fromUtf8(r.body)),
                  QString::fromUtf8(r.link));
}

TEST(ConnectionString, PasswordsAreMasked) {
    // Any key ending in Password, as well as pwd, gets its value replaced by ****, and the other
    // pairs keep their text.
    EXPECT_EQ(MaskConnectionString(QStringLiteral("Data Source=a.dat;Password=secret;User ID=Admin")),
              QStringLiteral("Data Source=a.dat;Password=****;User ID=Admin"));
    EXPECT_EQ(MaskConnectionString(QStringLiteral("Jet OLEDB:Database Password=x;pwd=y")),
              QStringLiteral("Jet OLEDB:Database Password=****;pwd=****"));
    // Key matching ignores case and the blanks around key and value, so " data source = b.dat "
    // yields "b.dat".
    EXPECT_EQ(ConnectionStringValue(QStringLiteral("Provider=x; data source = b.dat ;"),
                                    QStringLiteral("Data Source")),
              QStringLiteral("b.dat"));
}

namespace {
// Holds what one start left behind: the captured log lines, whether it asked to end the program,
// and its failure text.
struct DataModuleRun {
    QStringList lines;
    bool terminate;
    QString failure;
};
DataModuleRun runDataModule() {
    TLog log(QStringLiteral("LogFile.log"), false);
    log.SetActive(true);
    TLog *previous = AppLog;
    // Start-up writes to AppLog, so pointing it at this local log captures every line of the run.
    AppLog = &log;
    bool terminate = false;
    QString failure;
    {
        // The module is destroyed inside this block, before AppLog is restored, so anything logged
        // during its destruction still reaches the captured log.
        TdmMain dm;
        dm.DataModuleCreate();
        terminate = dm.TerminateRequested();
        failure = dm.FailureText();
    }
    AppLog = previous;
    return {log.Lines, terminate, failure};
}
// Log lines carry text before the message. The tests therefore match the end of a line, with the
// message's leading blank included.
bool anyEndsWith(const QStringList &lines, const QString &text) {
    for (const QString &l : lines)
        if (l.endsWith(text))
            return true;
    return false;
}
} // namespace

TEST(DataModule, OpensTheCatalogue) {
    // A default TempProgramDir holds a catalogue file, which later tests rename and alter. With
    // false, no catalogue is present.
    TempProgramDir dir;
    const auto run = runDataModule();
    EXPECT_FALSE(run.terminate);
    EXPECT_TRUE(anyEndsWith(run.lines, QStringLiteral(" Database connected")));
    // The version the About box shows too.
    EXPECT_TRUE(anyEndsWith(run.lines, QStringLiteral(" KalvoStock version 2.2.8")));
}

TEST(DataModule, MissingOrCorruptCatalogueFailsAndCreatesNoFile) {
    // nullptr stands for no file at all, and the text stands for a file that is not a database.
    for (const char *content : {static_cast<const char *>(nullptr), "this is not a database, just text"}) {
        TempProgramDir dir(false);
        if (content)
            testfiles::writeAll(dir.file(QStringLiteral("KalvoStockPro.dat")), content);
        const auto run = runDataModule();
        EXPECT_TRUE(run.terminate);
        EXPECT_TRUE(run.lines.last().endsWith(QStringLiteral(" Database connection failed. Terminating.")));
        // The catalogue exists afterwards only when the test wrote it: a failed start does not
        // create an empty catalogue.
        EXPECT_EQ(QFile::exists(dir.file(QStringLiteral("KalvoStockPro.dat"))), content != nullptr);
    }
}

TEST(DataModule, ConnectionStringFileReplacesTheConnectionAndMasksThePassword) {
    TempProgramDir dir;
    // The catalogue is renamed, so the start opens it only by following the connection-string
    // file.
    QFile::rename(dir.file(QStringLiteral("KalvoStockPro.dat")), dir.file(QStringLiteral("other.dat")));
    testfiles::writeAll(dir.file(QStringLiteral("ConnectionString.dat")),
                        "Provider=SQLite;Data Source=other.dat;Password=hunter2\n");
    const auto run = runDataModule();
    EXPECT_FALSE(run.terminate);
    EXPECT_TRUE(anyEndsWith(run.lines, QStringLiteral(" Extended connection string")));
    EXPECT_TRUE(anyEndsWith(run.lines, QStringLiteral(" Database connected")));
    // The password must not appear in any log line, not only in the ConnectionString line.
    for (const QString &l : run.lines)
        EXPECT_FALSE(l.contains(QStringLiteral("hunter2"))) << qPrintable(l);
    EXPECT_TRUE(anyEndsWith(run.lines, QStringLiteral(" ConnectionString: Provider=SQLite;Data Source=other.dat;Password=****")));
}

namespace {
void alter(TempProgramDir &dir, const QString &statement) {
    {
        // A separate named connection keeps this edit apart from any other connection in the
        // process.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("alter"));
        OpenCatalogueConnection(db, dir.file(QStringLiteral("KalvoStockPro.dat")));
        QSqlQuery q(db);
        EXPECT_TRUE(q.exec(statement)) << qPrintable(q.lastError().text());
        // The query is finished and the database closed inside the block, so no handle is alive
        // when removeDatabase runs, which Qt requires to remove a connection cleanly.
        q.finish();
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("alter"));
}
} // namespace

// A catalogue the program cannot work with ends the start with a reason that names the file and
// what is wrong, and the log carries it as readable text, whatever bytes the files hold.
TEST(DataModule, ACatalogueThatCannotServeIsRefusedWithItsReason) {
    const struct {
        const char *name;
        std::function<void(TempProgramDir &)> prepare;
        const char *reason;
    } cases[] = {
        {"missing", [](TempProgramDir &d) { QFile::remove(d.file(QStringLiteral("KalvoStockPro.dat"))); },
         "KalvoStockPro.dat: no such file"},
        {"not a database",
         [](TempProgramDir &d) {
             // Binary bytes repeated to a few kilobytes test that the reason stays readable
             // whatever the file holds.
             testfiles::writeAll(d.file(QStringLiteral("KalvoStockPro.dat")), QByteArray("\x00\x01\x1b[31m\xff\xfe", 7).repeated(600));
         },
         "KalvoStockPro.dat: file is not a database"},
        {"without a table", [](TempProgramDir &d) { alter(d, QStringLiteral("DROP TABLE IMAGE_STATE")); },
         "KalvoStockPro.dat: not a catalogue: missing table IMAGE_STATE"},
        {"without a column",
         [](TempProgramDir &d) { alter(d, QStringLiteral("ALTER TABLE IMAGE_STOCK DROP COLUMN UPLOAD_DATE")); },
         "KalvoStockPro.dat: not a catalogue: missing column IMAGE_STOCK.UPLOAD_DATE"},
        // A connection string file holding binary bytes.
        {"binary connection string",
         [](TempProgramDir &d) {
             // Binary bytes with no key/value pairs leave no data source to open.
             testfiles::writeAll(d.file(QStringLiteral("ConnectionString.dat")), QByteArray("\x00\x07\x1b[2J\x7f", 7).repeated(1000));
         },
         "The connection string names no data source"},
        // Four kilobytes over thirteen lines: one line in the log, cut to a few hundred characters.
        {"damaged connection string",
         [](TempProgramDir &d) {
             testfiles::writeAll(d.file(QStringLiteral("ConnectionString.dat")),
                                 QByteArray("Provider=SQLite;Mode=\x01\x1b[2J;").repeated(10).append("\r\n").repeated(13));
         },
         "The connection string names no data source"},
        {"a folder where the catalogue should be",
         [](TempProgramDir &d) {
             QFile::remove(d.file(QStringLiteral("KalvoStockPro.dat")));
             // A folder takes the catalogue's name, with content inside so it is not empty.
             QDir().mkpath(d.file(QStringLiteral("KalvoStockPro.dat/photos")));
         },
         "KalvoStockPro.dat: it is a folder, not a catalogue file"},
        {"without IMAGES", [](TempProgramDir &d) { alter(d, QStringLiteral("DROP TABLE IMAGES")); },
         "KalvoStockPro.dat: not a catalogue: missing table IMAGES"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh folder with a good catalogue before its damage is applied.
        TempProgramDir dir;
        c.prepare(dir);
        const auto run = runDataModule();
        EXPECT_TRUE(run.terminate);
        EXPECT_TRUE(run.failure.contains(QString::fromUtf8(c.reason))) << qPrintable(run.failure);
        // The reason is a line of its own, just before the line that ends the start.
        ASSERT_GE(run.lines.size(), 2);
        // The failure text is logged on the line just before the termination line.
        EXPECT_TRUE(run.lines[run.lines.size() - 2].endsWith(QLatin1Char(' ') + run.failure));
        EXPECT_TRUE(run.lines.last().endsWith(QStringLiteral(" Database connection failed. Terminating.")));
        // No log line may carry a control character other than a newline, so bytes from the files
        // cannot reach the log raw.
        for (const QString &line : run.lines)
            for (const QChar ch : line)
                EXPECT_TRUE(ch == u'\n' || ch.category() != QChar::Other_Control) << qPrintable(line.left(80));
        // The connection string is logged exactly once, as a single line under 500 characters,
        // even when the file spans many lines.
        const QStringList connection = run.lines.filter(QStringLiteral(" ConnectionString: "));
        ASSERT_EQ(connection.size(), 1);
        EXPECT_FALSE(connection[0].contains(u'\n')) << qPrintable(connection[0]);
        EXPECT_LT(connection[0].size(), 500) << qPrintable(connection[0]);
    }
}

// One program per catalogue file: a catalogue another KalvoStock uses is refused with that one's
// folder named, whatever name this program reaches it by (a link, a hard link in another folder),
// before SQLite opens it there; the lock goes with the program that held it.
TEST(DataModule, ACatalogueInUseByAnotherProgramIsRefusedWithItsFolderNamed) {
    for (const bool hardLink : {false, true}) {
        SCOPED_TRACE(hardLink ? "hard link" : "symbolic link");
        TempProgramDir dir;
        QTemporaryDir elsewhere;
        const QString catalogue = dir.file(QStringLiteral("KalvoStockPro.dat"));
        const QString real = elsewhere.filePath(QStringLiteral("real.dat"));
        // The catalogue moves to another folder, and the program folder keeps only a link to it,
        // so the two names reach one file.
        ASSERT_TRUE(QFile::rename(catalogue, real));
        if (hardLink)
            ASSERT_EQ(::link(QFile::encodeName(real).constData(), QFile::encodeName(catalogue).constData()), 0);
        else
            ASSERT_TRUE(QFile::link(real, catalogue));
        {
            // The lock is tied to the file itself, so it is found through either kind of link. Its
            // fields are what the refusal message must quote.
            const TFileIdentityLock other(real, {{QStringLiteral("process"), QStringLiteral("4242")},
                                                 {QStringLiteral("host"), QStringLiteral("studio")},
                                                 {QStringLiteral("folder"), QStringLiteral("/opt/other-kalvo")},
                                                 {QStringLiteral("catalogue"), real}});
            ASSERT_TRUE(other.Held()) << qPrintable(other.Problem());
            const auto run = runDataModule();
            EXPECT_TRUE(run.terminate);
            EXPECT_TRUE(run.failure.contains(QStringLiteral("another KalvoStock (process 4242 on studio) is using it, "
                                                            "started from the program folder /opt/other-kalvo")) &&
                        run.failure.contains(QStringLiteral("That program opened this same file as %1.").arg(real)))
                << qPrintable(run.failure);
            EXPECT_TRUE(run.lines.filter(QStringLiteral("Database connected")).isEmpty());
            // SQLite never opened the file under this program's name.
            EXPECT_FALSE(QFile::exists(catalogue + QStringLiteral("-wal")));
            EXPECT_FALSE(QFile::exists(catalogue + QStringLiteral("-shm")));
        }
        // The lock was released when its scope ended, so a second start under the same link
        // succeeds.
        const auto run = runDataModule();
        EXPECT_FALSE(run.terminate) << qPrintable(run.failure);
    }
}

// Another program holds the catalogue's write lock while the program starts and the name indexes
// are to be rebuilt: the wait is on screen in its own small window from the first moment, and its
// Cancel ends the wait; the catalogue opens, and the log says what was left for the next start.
TEST(DataModule, AWaitForAnotherProgramsLockAtStartIsOnScreenAndCanBeCancelled) {
    TempProgramDir dir;
    const QString catalogue = dir.file(QStringLiteral("KalvoStockPro.dat"));
    testfiles::run(QStringLiteral("sqlite3"),
                   {catalogue, QStringLiteral("insert or replace into CATALOGUE_INFO values ('collation', 'ICU 1, Qt 5')")});
    QProcess outside;
    outside.start(QStringLiteral("sqlite3"), {catalogue});
    // BEGIN IMMEDIATE takes SQLite's write lock at once. The SELECT then prints "held" to signal
    // that the lock is in place.
    outside.write("BEGIN IMMEDIATE;\nselect 'held';\n");
    // The loop waits until the lock is confirmed, and gives up after 5 s with no output.
    while (!outside.readAllStandardOutput().contains("held") && outside.waitForReadyRead(5000)) {
    }
    bool shown = false;
    QString said;
    {
        const TStartupStatus status;
        // The timer fires during runDataModule, so the start's wait must keep events flowing. It
        // records what the window shows and then presses Cancel.
        QTimer::singleShot(700, [&] {
            shown = status.Window() && status.Window()->isVisible();
            if (const auto label = status.Window() ? status.Window()->findChild<QLabel *>() : nullptr)
                said = label->text();
            if (status.CancelButton())
                QTest::mouseClick(status.CancelButton(), Qt::LeftButton);
        });
        QElapsedTimer clock;
        clock.start();
        const auto run = runDataModule();
        // The Cancel must end the wait well before four seconds.
        EXPECT_LT(clock.elapsed(), 4000);
        EXPECT_FALSE(run.terminate) << qPrintable(run.failure);
        EXPECT_TRUE(anyEndsWith(run.lines, QStringLiteral(" Waiting for the catalogue: another program is using it")));
        EXPECT_FALSE(run.lines.filter(QStringLiteral("Name indexes not rebuilt")).isEmpty());
        // The status window is hidden once the start has finished.
        EXPECT_FALSE(status.Window() && status.Window()->isVisible());
    }
    EXPECT_TRUE(shown);
    EXPECT_EQ(said, QStringLiteral("Waiting for the catalogue: another program is using it"));
    // Closing sqlite3's input lets it exit, which ends its transaction and releases the lock.
    outside.closeWriteChannel();
    outside.waitForFinished(5000);
}
