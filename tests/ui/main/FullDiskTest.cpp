// The program folder on a disk that fills up while files are added: the user is told, the window
// shows what the catalogue took, the settings survive the close and the catalogue stays sound.
#include "CatalogueConnection.h"
#include "Language.h"
#include "Main.h"
#include "MainWindowFixture.h"
#include "SecretStore.h"

#include <QAction>
#include <QDir>
#include <QSqlQuery>
#include <QTreeWidget>

namespace {

// Runs a query expected to yield one value and returns the first column of its first row as an
// int, or -1 when the query fails or yields no row.
int count(QSqlDatabase &db, const QString &sql) {
    QSqlQuery q(db);
    return q.exec(sql) && q.next() ? q.value(0).toInt() : -1;
}

TEST(FullDisk, AddFolderStopsWithAMessageAndKeepsWhatWasCommitted) {
    // The test needs a disk it can fill on purpose; where none can be had it is skipped, with the
    // disk's own reason.
    SmallDisk disk(3072);
    if (!disk.usable())
        GTEST_SKIP() << qPrintable(disk.why());
    const QString home = disk.path();
    FillProgramDir(home);
    // Both variables are read back at the end and restored, so later tests see the environment as
    // it was.
    const QByteArray previousHome = qgetenv("KALVOSTOCK_HOME"), previousXdg = qgetenv("XDG_DATA_HOME");
    QTemporaryDir xdg, photos;
    // The program's home is the small disk, so the catalogue, the settings and their rewrites all
    // land where space runs out; the data directory goes to a separate temporary folder.
    qputenv("KALVOSTOCK_HOME", home.toLocal8Bit());
    qputenv("XDG_DATA_HOME", xdg.path().toLocal8Bit());
    LanguageDir = home + QStringLiteral("/Language/English");
    LanguageFile = QStringLiteral("KalvoStock.lng");
    TLocalizer::instance().LoadLanguage(LanguageDir, LanguageFile);
    // Fifty small JPEGs, p00.jpg to p49.jpg, each in its own colour so no two files hold the same
    // picture; for i = 3 the colour is 0x030077.
    for (int i = 0; i < 50; ++i)
        testfiles::makeJpeg(photos.filePath(QStringLiteral("p%1.jpg").arg(i, 2, 10, QLatin1Char('0'))), 64, 48,
                            QColor::fromRgb(0x10000 * i + 0x77));
    const QString ini = home + QStringLiteral("/KalvoStock.ini");
    // A known geometry is written first, so a settings file cut short by the full disk would read
    // back as -1 values rather than 60, 60, 900, 600.
    testfiles::writeAll(ini, "[MainWindow]\nState=1\nLeft=60\nTop=60\nWidth=900\nHeight=600\n");
    const QString dat = home + QStringLiteral("/KalvoStockPro.dat");

    RecordingDialogs dialogs;
    TLog log;
    log.SetActive(true);
    // The test's log takes the place of the application log so the disk-full message can be found
    // in it; the exception handler passes uncaught errors to that log.
    TLog *previousLog = AppLog;
    AppLog = &log;
    SetExceptionHandler([](const QObject *sender, const std::exception &e) { AppLog->HandleException(sender, e); });
    // Declared outside the blocks because the catalogue is checked again after it has been closed
    // and reopened.
    int committed = -1;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("fulldisk"));
        OpenCatalogueConnection(db, dat);
        {
            // The window finds the catalogue through StockDBPro, so the pointer is set before the
            // window is built and cleared before stockDB leaves scope.
            TStockDBPro stockDB(db, std::make_shared<TMemorySecretStore>());
            StockDBPro = &stockDB;
            const int id = stockDB.NewSession(QStringLiteral("Shoot"));
            auto w = std::make_unique<TfrmMain>();
            w->show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
            // Add Folder adds to the current session, so the only session is selected first.
            w->lvSessions->setCurrentItem(w->lvSessions->topLevelItem(0));
            // Room for a few images' rows, not for fifty.
            disk.fill(96 * 1024);
            dialogs.Folder = photos.path();
            // Add Folder takes its folder from dialogs.Folder instead of asking the user.
            w->actAddFolder->trigger();

            // Some images were taken and not all fifty, so the disk filled partway through.
            committed = count(db, QStringLiteral("select count(*) from IMAGE_SESSION where session_id = %1").arg(id));
            EXPECT_GT(committed, 0);
            EXPECT_LT(committed, 50);
            // Exactly one message, however many images failed; when this fails the log is printed.
            ASSERT_EQ(dialogs.Messages.size(), 1) << qPrintable(log.Lines.join(u'\n'));
            const QString message = dialogs.Messages.first();
            EXPECT_TRUE(message.contains(QStringLiteral("is full")) && message.contains(home)) << qPrintable(message);
            EXPECT_EQ(log.Lines.filter(message).size(), 1);
            // The window shows what the catalogue took.
            EXPECT_EQ(w->lvSessions->topLevelItem(0)->text(1).toInt(), committed);
            EXPECT_EQ(w->EasyModel->TotalItemCount(), committed);

            // Closing the window writes its settings to the ini file on the full disk.
            w->close();
            // Written whole at close, or left as it was: never cut short.
            const TIniFile settings(ini);
            EXPECT_EQ(QRect(settings.ReadInteger(QStringLiteral("MainWindow"), QStringLiteral("Left"), -1),
                            settings.ReadInteger(QStringLiteral("MainWindow"), QStringLiteral("Top"), -1),
                            settings.ReadInteger(QStringLiteral("MainWindow"), QStringLiteral("Width"), -1),
                            settings.ReadInteger(QStringLiteral("MainWindow"), QStringLiteral("Height"), -1)),
                      QRect(60, 60, 900, 600));
            StockDBPro = nullptr;
        }
        // The connection is closed inside the block so that, by the time removeDatabase runs, no
        // QSqlDatabase object still uses it.
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("fulldisk"));
    // No temporary file of a failed rewrite is left behind.
    EXPECT_TRUE(QDir(home).entryList({QStringLiteral(".*.??????")}, QDir::Files | QDir::Hidden).isEmpty());

    // Space is freed, so reopening runs as it would on a later start with room on the disk.
    disk.unfill();
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("nextstart"));
        OpenCatalogueConnection(db, dat);
        QSqlQuery q(db);
        // SQLite's integrity check returns a single row reading "ok" when the file is sound.
        ASSERT_TRUE(q.exec(QStringLiteral("PRAGMA integrity_check")) && q.next());
        EXPECT_EQ(q.value(0).toString(), QStringLiteral("ok"));
        // Releases the statement before another query runs on the same connection.
        q.finish();
        // All the session rows in the file, not only those of the one session, equal what was
        // counted before the close, so no row was half written.
        EXPECT_EQ(count(db, QStringLiteral("select count(*) from IMAGE_SESSION")), committed);
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("nextstart"));

    // Everything set at the start is put back: handler, log, directories and environment.
    SetExceptionHandler({});
    AppLog = previousLog;
    DataDir.clear();
    AppDataDir.clear();
    qputenv("KALVOSTOCK_HOME", previousHome);
    qputenv("XDG_DATA_HOME", previousXdg);
}

} // namespace
