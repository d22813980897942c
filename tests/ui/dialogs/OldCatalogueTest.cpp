// The older-catalogue reader: Jet files through the helper KalvoJetCopy, SQLite files read-only.
#include "Exceptions.h"
#include "OldCatalogue.h"
#include "TestSupport.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSqlQuery>
#include <QTest>
#include <csignal>
#include <gtest/gtest.h>

namespace {

using testfiles::sqliteFile;

// Sets an environment variable while it lives.
class ScopedEnv {
public:
    // Whether the variable was set, and its old value, are taken before it is overwritten. The
    // name is kept only as a pointer, so it must outlive the object; the tests pass string
    // literals.
    ScopedEnv(const char *name, const QByteArray &value)
        : m_name(name), m_had(qEnvironmentVariableIsSet(name)), m_old(qgetenv(name)) {
        qputenv(name, value);
    }
    // A variable that was absent before is removed again rather than left set to its old empty
    // value.
    ~ScopedEnv() {
        if (m_had)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }

private:
    const char *m_name;
    bool m_had;
    QByteArray m_old;
};

// Each row becomes its six values joined by '|'. A NULL value turns into an empty field. Rows stay
// in the order the query returns them, as there is no order by.
QStringList dateTestRows(const TOldCatalogue &old) {
    QSqlQuery q = old.Query(QStringLiteral("select IDCol, DateTimeCol, DateCol, TimeCol, ShortTextCol, LongTextCol"
                                           " from DateTest"));
    QStringList rows;
    while (q.next()) {
        QStringList values;
        for (int i = 0; i < 6; ++i)
            values << q.value(i).toString();
        rows << values.join(u'|');
    }
    return rows;
}

TEST(OldCatalogue, JetTablesAreCopiedWithTheirValuesInFileOrderWhateverTheLocale) {
    TempProgramDir dir; // the helper lies in the program folder
    const QString jet = testfiles::fixture(QStringLiteral("jet/DateTestDatabase.mdb"));
    // The bytes are kept so the test can show that reading never writes to the Jet file.
    const QByteArray before = testfiles::readAll(jet);
    EXPECT_EQ(TOldCatalogue::KindOf(jet), TOldCatalogue::TFileKind::Jet);
    // Dates come from the stored number: libmdb's own text follows the locale ("12/02/21") and
    // is wrong before 1900 and for the year 9999.
    const QStringList expected{
        QStringLiteral("1|2021-12-02 00:00:00.000|2021-12-02 00:00:00.000|2021-12-02 00:00:00.000|Hello|Hello"),
        QStringLiteral("2|9999-01-01 00:00:00.000|9999-01-01 00:00:00.000|9999-01-01 00:00:00.000|Year 1999|Year 9999"),
        QStringLiteral("3|1898-01-01 00:00:00.000|1899-01-01 00:00:00.000|1900-01-01 00:00:00.000|Pre-1900 years|Pre-1900 years"),
        QStringLiteral("4|0632-01-01 00:00:00.000|0633-01-01 00:00:00.000|0634-01-01 00:00:00.000|Pre-1000 years|Pre-1000 years"),
        QStringLiteral("5|2021-12-02 00:00:00.000|2021-12-02 00:00:00.000|2021-12-02 00:00:00.000|Escaped new line \\r\\n in field|Escaped new line \\r\\n in field"),
        QStringLiteral("6|2021-12-02 00:00:00.000|2021-12-02 00:00:00.000|2021-12-02 00:00:00.000|No new line|New line\r\nin field"), // kept as stored
    };
    // Each pass builds a fresh reader under another LC_ALL. ScopedEnv restores the variable at the
    // end of each pass.
    for (const QByteArray &locale : {QByteArray("C.UTF-8"), QByteArray("de_DE.UTF-8")}) {
        const ScopedEnv lcAll("LC_ALL", locale);
        // The false entry lets a missing table pass: HasTable reports it absent, while a missing
        // required table makes the constructor throw, as the SQLite test shows.
        const TOldCatalogue old(jet, {{QStringLiteral("DateTest")}, {QStringLiteral("IMAGE_TRACKING2"), false}});
        EXPECT_TRUE(old.HasTable(QStringLiteral("DateTest")));
        EXPECT_FALSE(old.HasTable(QStringLiteral("IMAGE_TRACKING2")));
        // The rows are compared as one string, so a mismatch prints every row together with the
        // locale.
        EXPECT_EQ(dateTestRows(old).join(u'\n').toStdString(), expected.join(u'\n').toStdString()) << locale.constData();
        // Text compares without letter case, as in the older engine; numbers stay numbers.
        QSqlQuery c = old.Query(QStringLiteral("select IDCol from DateTest where ShortTextCol = ? and IDCol < 10"),
                                {QStringLiteral("HELLO")});
        ASSERT_TRUE(c.next());
        EXPECT_EQ(c.value(0).toInt(), 1);
    }
    // The fixture's bytes are unchanged after both reads.
    EXPECT_EQ(testfiles::readAll(jet), before);
}

TEST(OldCatalogue, SQLiteFileReadsTheSameWayWithoutChangingIt) {
    TempProgramDir dir;
    const QString file = sqliteFile(dir.file(QStringLiteral("KalvoStock.dat")),
                                    QStringLiteral("create table STOCK (STOCK_ID integer primary key, STOCKNAME varchar(50), FTPURL varchar(100), ENABLED bit);"
                                                   "insert into STOCK values (3, 'O''Brien', 'ftp.obrien.example', 1);"
                                                   "insert into STOCK values (1, 'A', 'ftp.a.example', 0);"
                                                   "create table IMAGE_STOCK (MD5 text, STOCK_ID integer, IMAGE_ID text, NOTE text);"
                                                   "insert into IMAGE_STOCK values ('B', 1, '7', null), ('A', 3, '8', '');"));
    const QByteArray before = testfiles::readAll(file);
    // With only read permission, any attempt to write the file or create files beside it would
    // fail.
    QFile::setPermissions(file, QFile::ReadOwner | QFile::ReadGroup);
    {
        // "stock" is given in lower case yet must match the STOCK table.
        const TOldCatalogue old(file, {{QStringLiteral("stock")}, {QStringLiteral("IMAGE_STOCK")}});
        QSqlQuery q = old.Query(QStringLiteral("select STOCK_ID, STOCKNAME from STOCK where STOCKNAME = ?"),
                                {QStringLiteral("o'brien")});
        ASSERT_TRUE(q.next());
        EXPECT_EQ(q.value(0).toInt(), 3);
        EXPECT_EQ(q.value(1).toString(), QStringLiteral("O'Brien"));
        // Identifiers sort as numbers; rows keep the file's order; NULL and empty stay apart.
        QList<int> ids;
        for (QSqlQuery all = old.Query(QStringLiteral("select STOCK_ID from STOCK order by STOCK_ID")); all.next();)
            ids << all.value(0).toInt();
        EXPECT_EQ(ids, (QList<int>{1, 3}));
        QStringList rows;
        // NOTE is null gives 1 for the NULL row and 0 for the empty string. Row order B then A is
        // the insert order.
        for (QSqlQuery all = old.Query(QStringLiteral("select MD5, NOTE is null from IMAGE_STOCK")); all.next();)
            rows << all.value(0).toString() + all.value(1).toString();
        EXPECT_EQ(rows, (QStringList{QStringLiteral("B1"), QStringLiteral("A0")}));
        // The lookups of the migration go through indexes.
        QSqlQuery plan = old.Query(QStringLiteral("explain query plan select * from IMAGE_STOCK where MD5 = ?"),
                                   {QStringLiteral("A")});
        ASSERT_TRUE(plan.next());
        EXPECT_TRUE(plan.value(3).toString().contains(QStringLiteral("INDEX"))) << plan.value(3).toString().toStdString();
    }
    EXPECT_EQ(testfiles::readAll(file), before);
    // No journal or write-ahead files are left beside the catalogue.
    EXPECT_EQ(QDir(dir.path()).entryList({QStringLiteral("KalvoStock.dat*")}, QDir::Files),
              QStringList{QStringLiteral("KalvoStock.dat")});
    try {
        // IMAGES is not in the file and is required, so construction must throw. The message must
        // name both the file and the table.
        TOldCatalogue missing(file, {{QStringLiteral("STOCK")}, {QStringLiteral("IMAGES")}});
        ADD_FAILURE() << "a required table is missing";
    } catch (const EDatabaseError &e) {
        EXPECT_TRUE(e.message().contains(file)) << e.message().toStdString();
        EXPECT_TRUE(e.message().contains(QStringLiteral("IMAGES"))) << e.message().toStdString();
    }
}

TEST(OldCatalogue, AJetReaderThatRunsTooLongIsStoppedAndTheFileRefused) {
    TempProgramDir dir;
    // ToolTimeout of 2 seconds is the limit the message below reports as "longer than 2 s".
    testfiles::writeAll(dir.file(QStringLiteral("KalvoStock.ini")), "[Options]\nToolTimeout=2\n");
    // A reader caught in libmdb's loop on a damaged file: warnings without end on standard error.
    QFile::remove(dir.file(QStringLiteral("KalvoJetCopy")));
    writeScript(dir.file(QStringLiteral("KalvoJetCopy")), "#!/bin/sh\nexec yes 'warning: page 17 does not match' >&2\n");
    // A copy in the program folder is read, so the shared fixture is never exposed.
    const QString jet = testfiles::copyFixture(QStringLiteral("jet/DateTestDatabase.mdb"), dir.path());
    const QByteArray bytes = testfiles::readAll(jet);
    try {
        TOldCatalogue old(jet, {{QStringLiteral("DateTest")}});
        ADD_FAILURE() << "a reader that never ended was waited for";
    } catch (const EDatabaseError &e) {
        EXPECT_TRUE(e.message().contains(jet)) << e.message().toStdString();
        EXPECT_TRUE(e.message().contains(QStringLiteral("longer than 2 s"))) << e.message().toStdString();
    }
    EXPECT_EQ(testfiles::readAll(jet), bytes);
}

// A process that no longer runs (gone, or a zombie nobody reaped).
bool processGone(qint64 pid) {
    // Signal 0 only tests whether the process exists. If the call fails, the process counts as
    // gone.
    if (::kill(pid_t(pid), 0) != 0)
        return true;
    const QByteArray stat = testfiles::readAll(QStringLiteral("/proc/%1/stat").arg(pid));
    // The state letter follows the ") " that closes the command name. The last ')' is taken
    // because the name may contain one. An unreadable stat gives an empty array and counts as
    // gone.
    const qsizetype close = stat.lastIndexOf(')');
    return close < 0 || stat.mid(close + 2, 1) == "Z";
}

// A program killed while it reads a Jet file takes the reader with it; the copy of the file it left
// behind is removed at the next start, while the copy a running read uses stays.
TEST(OldCatalogue, AKilledReadLeavesNoReaderAndItsCopyGoesAtTheNextStart) {
    TempProgramDir dir;
    QTemporaryDir temp;
    const QString pidFile = dir.file(QStringLiteral("reader.pid"));
    QFile::remove(dir.file(QStringLiteral("KalvoJetCopy")));
    // The script writes its own pid, and exec keeps that pid for sleep, so the pid is the
    // reader's.
    writeScript(dir.file(QStringLiteral("KalvoJetCopy")),
                "#!/bin/sh\necho $$ > '" + pidFile.toUtf8() + "'\nexec sleep 60\n");
    const QString jet = testfiles::copyFixture(QStringLiteral("jet/DateTestDatabase.mdb"), dir.path());
    // The work folders are named KalvoStock-jet-* in the private temp folder and sorted by name.
    const auto workFolders = [&] {
        return QDir(temp.path()).entryList({QStringLiteral("KalvoStock-jet-*")}, QDir::Dirs, QDir::Name);
    };

    // A program in the middle of a read, and the reader it runs.
    struct TReading {
        std::unique_ptr<QProcess> program = std::make_unique<QProcess>();
        qint64 reader = 0;
    };
    const auto startReading = [&] {
        TReading r;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // TMPDIR sends the holder's work copies into the test's own temporary folder.
        env.insert(QStringLiteral("TMPDIR"), temp.path());
        r.program->setProcessEnvironment(env);
        r.program->start(QStringLiteral(KALVO_OLD_CATALOGUE_HOLDER), {jet});
        // The test waits up to 20 s for the pid file, then 100 ms more so the echo has finished
        // writing it. An empty file reads as 0 and fails the check below.
        const QDeadlineTimer deadline(20000);
        while (!QFile::exists(pidFile) && !deadline.hasExpired())
            QTest::qWait(20);
        QTest::qWait(100);
        r.reader = testfiles::readAll(pidFile).trimmed().toLongLong();
        // The file is removed so the next start waits for a fresh pid.
        QFile::remove(pidFile);
        return r;
    };

    TReading killed = startReading();
    ASSERT_GT(killed.reader, 0) << "the program never started its reader";
    const QStringList left = workFolders();
    ASSERT_EQ(left.size(), 1);
    const QString stale = QDir(temp.path()).filePath(left[0]);
    EXPECT_TRUE(QFile::exists(stale + QStringLiteral("/snapshot.mdb")));
    ::kill(pid_t(killed.program->processId()), SIGKILL);
    ASSERT_TRUE(killed.program->waitForFinished(10000));
    const QDeadlineTimer deadline(5000);
    while (!processGone(killed.reader) && !deadline.hasExpired())
        QTest::qWait(20);
    EXPECT_TRUE(processGone(killed.reader)) << "the reader outlived the program that ran it";
    // A reader that outlived its program is killed so it does not linger after the test.
    if (!processGone(killed.reader))
        ::kill(pid_t(killed.reader), SIGKILL);

    TReading running = startReading();
    // The stale copy and the running read's copy are both present.
    ASSERT_EQ(workFolders().size(), 2);
    {
        // RemoveStaleCopies finds the work folders through this process's TMPDIR, so it is set to
        // the same folder.
        const ScopedEnv tmp("TMPDIR", temp.path().toLocal8Bit());
        const CapturedLog log;
        TOldCatalogue::RemoveStaleCopies();
        EXPECT_TRUE(log.contains(QStringLiteral("Removed the copy of an older catalogue that a stopped program left: ") +
                                 stale))
            << qPrintable(log.lines().join(QLatin1Char('\n')));
    }
    // Only the running read's copy remains, and it is not the stale one.
    const QStringList after = workFolders();
    ASSERT_EQ(after.size(), 1);
    EXPECT_NE(after[0], left[0]);
    ::kill(pid_t(running.program->processId()), SIGKILL);
    running.program->waitForFinished(10000);
}

} // namespace
