// The lock on a file's own identity, on a catalogue that SQLite works on: every name of the file
// meets it, and it leaves SQLite's own locks, in this process and in others, as they are.
#include "CatalogueConnection.h"
#include "FileLock.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {
const QMap<QString, QString> First = {{QStringLiteral("folder"), QStringLiteral("/opt/first")},
                                      {QStringLiteral("process"), QStringLiteral("11")}};

QString runSqlite3(const QString &file, const QString &sql) {
    QProcess p;
    p.start(QStringLiteral("sqlite3"), {file, sql});
    p.waitForFinished(10000);
    return QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError()).trimmed();
}
} // namespace

TEST(FileIdentityLock, EveryNameMeetsItAndSQLitesLocksStayAsTheyAre) {
    TempProgramDir dir;
    QTemporaryDir elsewhere;
    const QString file = dir.file(QStringLiteral("KalvoStockPro.dat"));
    const QString hardLink = elsewhere.filePath(QStringLiteral("other name.dat"));
    const QString symLink = elsewhere.filePath(QStringLiteral("link.dat"));
    ASSERT_EQ(::link(QFile::encodeName(file).constData(), QFile::encodeName(hardLink).constData()), 0);
    ASSERT_TRUE(QFile::link(file, symLink));
    {
        const TFileIdentityLock held(file, First);
        ASSERT_TRUE(held.Held()) << qPrintable(held.Problem());
        EXPECT_TRUE(held.Locks(hardLink));
        for (const QString &name : {file, hardLink, symLink}) {
            const TFileIdentityLock second(name, {});
            EXPECT_FALSE(second.Held()) << qPrintable(name);
            EXPECT_TRUE(second.Taken()) << qPrintable(name);
            EXPECT_EQ(second.Holder(), First) << qPrintable(name);
        }
        // SQLite works on the file under the lock, here and in another process, and keeps its own
        // locks: the identity lock's byte is none of SQLite's.
        const QString name = QStringLiteral("identity-lock");
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            OpenCatalogueConnection(db, file);
            QSqlQuery q(db);
            ASSERT_TRUE(q.exec(QStringLiteral("select count(*) from IMAGES")) && q.next());
            q.finish();
            EXPECT_TRUE(HoldsRecordLock(file));
            EXPECT_TRUE(HoldsRecordLock(file + QStringLiteral("-shm")));
            EXPECT_EQ(runSqlite3(file, QStringLiteral("insert into IMAGES (MD5) values ('A1'); "
                                                        "select count(*) from IMAGES;")),
                      QStringLiteral("1"));
            EXPECT_TRUE(HoldsRecordLock(file));
            ASSERT_TRUE(q.exec(QStringLiteral("select count(*) from IMAGES")) && q.next());
            EXPECT_EQ(q.value(0).toInt(), 1);
            q.finish();
            db.close();
        }
        QSqlDatabase::removeDatabase(name);
    }
    // Released with the object: any name takes it again.
    const TFileIdentityLock again(hardLink, {});
    EXPECT_TRUE(again.Held()) << qPrintable(again.Problem());
}

// A lock that cannot be taken says why in words, with the system's reason.
TEST(FileLock, ALockThatCannotBeTakenSaysWhy) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("KalvoStock.lock"));
    ASSERT_TRUE(QDir().mkpath(path));
    const TFileLock folder(path, First);
    EXPECT_FALSE(folder.Held());
    EXPECT_FALSE(folder.Taken());
    EXPECT_TRUE(folder.Problem().startsWith(QStringLiteral("a folder is in its place"))) << qPrintable(folder.Problem());
    const TFileIdentityLock identity(path, First);
    EXPECT_FALSE(identity.Held());
    EXPECT_FALSE(identity.Taken());
    EXPECT_FALSE(identity.Problem().isEmpty());
}
