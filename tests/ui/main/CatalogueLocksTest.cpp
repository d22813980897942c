// SQLite's locks on the catalogue are POSIX record locks: closing any other descriptor of the
// catalogue's files drops them, and then another program ending its use of the catalogue deletes
// the live write-ahead log. Every window path that shows or walks the program folder must leave
// the locks in place.
#include "CatalogueConnection.h"
#include "CatalogueFiles.h"
#include "Dialogs.h"
#include "Exceptions.h"
#include "MainWindowFixture.h"
#include "OldCatalogue.h"

#include <QAction>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileDialog>
#include <QElapsedTimer>
#include <QFileSystemModel>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QSqlError>
#include <QSqlQuery>
#include <QTreeView>
#include <QTreeWidget>

namespace {

class CatalogueLocksTest : public MainWindowFixture {
protected:
    void SetUp() override {
        MainWindowFixture::SetUp();
        writeIni("[MainWindow]\nState=1\n");
        // A read makes SQLite open the write-ahead log and its index, and take its locks.
        m_cat.scalar(QStringLiteral("select count(*) from IMAGES"));
        ASSERT_TRUE(locksHeld());
    }

    QString catalogue() const { return m_dir.file(QStringLiteral("KalvoStockPro.dat")); }
    bool locksHeld() const {
        return HoldsRecordLock(catalogue()) && HoldsRecordLock(catalogue() + QStringLiteral("-shm"));
    }

    // Waits until a file model has looked at the catalogue's entry (its type is what Qt reads the
    // file's first bytes for); a model of folders only gets a while to do whatever it does.
    static void waitForTypes(const QFileSystemModel *model, const QString &file) {
        const QDeadlineTimer deadline(model->filter().testFlag(QDir::Files) ? 10000 : 1000);
        while (!deadline.hasExpired()) {
            const QModelIndex index = model->index(file);
            if (index.isValid() && !model->type(index).isEmpty())
                break;
            QTest::qWait(20);
        }
        // The gatherer goes on with the other entries of the folder.
        QTest::qWait(200);
    }

    // Opens a real Qt picker through call, lets it list the program folder and cancels it.
    void cancelPicker(const std::function<void()> &call) {
        ModalAnswerer answerer;
        const QString dat = catalogue();
        answerer.Expect(QStringLiteral("QFileDialog"), [dat](QWidget *modal) {
            auto dialog = static_cast<QFileDialog *>(modal);
            dialog->setViewMode(QFileDialog::Detail);
            waitForTypes(dialog->findChild<QFileSystemModel *>(), dat);
            dialog->reject();
        });
        call();
        EXPECT_TRUE(answerer.AllAnswered());
    }
};

class CatalogueLocksPathTest;
struct WindowPath {
    const char *name;
    void (*act)(CatalogueLocksPathTest &test, TfrmMain &w);
};
void PrintTo(const WindowPath &path, std::ostream *os) { *os << path.name; }

class CatalogueLocksPathTest : public CatalogueLocksTest, public ::testing::WithParamInterface<WindowPath> {
public:
    using CatalogueLocksTest::cancelPicker;
    using CatalogueLocksTest::catalogue;
    using CatalogueLocksTest::waitForTypes;
    QString home() const { return m_dir.path(); }
    void answerFolder(const QString &folder) { m_dialogs.Folder = folder; }
};

TEST_P(CatalogueLocksPathTest, LocksHoldAfterThePath) {
    auto w = openWindow();
    // A picture's name on a link to the catalogue: still never read.
    ASSERT_TRUE(QFile::link(catalogue(), m_dir.file(QStringLiteral("Data/shot.jpg"))));
    m_cat.stockDB().NewSession(QStringLiteral("Shoot"));
    w->FillSessionLists();
    GetParam().act(*this, *w);
    EXPECT_TRUE(locksHeld());
    // Nothing of the program folder was taken for a picture.
    EXPECT_EQ(m_cat.scalar(QStringLiteral("select count(*) from IMAGE_SESSION")).toInt(), 0);
}

const WindowPath windowPaths[] = {
    {"FilesPickerOnTheProgramFolder",
     [](CatalogueLocksPathTest &t, TfrmMain &) {
         t.cancelPicker([&] { QtDialogs().OpenFiles(QStringLiteral("Add files"), t.home(), QString(), true); });
     }},
    {"FolderPickerOnTheProgramFolder",
     [](CatalogueLocksPathTest &t, TfrmMain &) {
         t.cancelPicker([&] {
             QString folder = t.home();
             QtDialogs().BrowseForFolder(QStringLiteral("Select folder"), folder);
         });
     }},
    {"SavePickerOnTheCatalogue",
     [](CatalogueLocksPathTest &t, TfrmMain &) {
         t.cancelPicker([&] { QtDialogs().SaveFile(QStringLiteral("Save"), t.catalogue(), QString()); });
     }},
    {"FilesTreeShowingTheProgramFolder",
     [](CatalogueLocksPathTest &t, TfrmMain &w) {
         w.pcLeft->setCurrentWidget(w.tsFileTree);
         const QModelIndex folder = w.FilesTreeModel->index(t.home());
         w.FilesTree->setCurrentIndex(folder);
         w.FilesTree->expand(folder);
         CatalogueLocksPathTest::waitForTypes(w.FilesTreeModel, t.catalogue());
     }},
    {"AddFolderOfTheProgramFolder",
     [](CatalogueLocksPathTest &t, TfrmMain &w) {
         w.lvSessions->setCurrentItem(w.lvSessions->topLevelItem(0));
         t.answerFolder(t.home());
         w.actAddFolder->trigger();
     }},
};
INSTANTIATE_TEST_SUITE_P(WindowPaths, CatalogueLocksPathTest, ::testing::ValuesIn(windowPaths),
                         [](const ::testing::TestParamInfo<WindowPath> &info) { return std::string(info.param.name); });

// With the locks held, an outside reader leaves the write-ahead log in place, and what the
// program commits afterwards is what every reader of the catalogue sees.
TEST_F(CatalogueLocksTest, OutsideReaderLeavesTheWriteAheadLogAndSeesLaterCommits) {
    cancelPicker([&] { QtDialogs().OpenFiles(QString(), m_dir.path(), QString(), true); });
    testfiles::run(QStringLiteral("sqlite3"), {catalogue(), QStringLiteral("select count(*) from IMAGES")});
    EXPECT_TRUE(QFile::exists(catalogue() + QStringLiteral("-wal")));
    m_cat.stockDB().NewSession(QStringLiteral("After the dialog"));
    const QString seen = testfiles::run(
        QStringLiteral("sqlite3"), {QStringLiteral("-readonly"), catalogue(), QStringLiteral("select SESSION_NAME from SESSIONS")});
    EXPECT_TRUE(seen.contains(QStringLiteral("After the dialog"))) << qPrintable(seen);
}

TEST(CatalogueFiles, TheCatalogueAndItsCompanionsAreRefusedUnderAnyName) {
    TestCatalogue cat;
    cat.scalar(QStringLiteral("select count(*) from IMAGES"));
    const QString dat = cat.dir().file(QStringLiteral("KalvoStockPro.dat"));
    const QString link = cat.dir().file(QStringLiteral("photo.jpg"));
    ASSERT_TRUE(QFile::link(dat + QStringLiteral("-wal"), link));
    for (const QString &path : {dat, dat + QStringLiteral("-wal"), dat + QStringLiteral("-shm"), link}) {
        EXPECT_TRUE(IsCatalogueFile(path)) << qPrintable(path);
        TImageFile file(path);
        EXPECT_FALSE(file.open(QIODevice::ReadOnly)) << qPrintable(path);
        EXPECT_TRUE(file.errorString().contains(QStringLiteral("catalogue"))) << qPrintable(file.errorString());
    }
    const QString picture = testfiles::makeJpeg(cat.dir().file(QStringLiteral("a.jpg")));
    EXPECT_FALSE(IsCatalogueFile(picture));
    EXPECT_TRUE(TImageFile(picture).open(QIODevice::ReadOnly));
    EXPECT_THROW(FileMD5(link), EFOpenError);
    // Nor is it read as an older catalogue to migrate.
    try {
        TOldCatalogue old(dat, {});
        ADD_FAILURE() << "the catalogue in use was opened as an older one";
    } catch (const EDatabaseError &e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("the catalogue KalvoStock is using"))) << qPrintable(e.message());
    }
    EXPECT_TRUE(HoldsRecordLock(dat));
}

// ---- Another program holding the catalogue's write lock ---------------------------------------

// An sqlite3 process that holds the catalogue's write lock (BEGIN IMMEDIATE) until released.
class OutsideWriter {
public:
    explicit OutsideWriter(const QString &catalogue) {
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(QStringLiteral("sqlite3"), {catalogue});
        m_process.write("begin immediate;\nselect 'held';\n");
        const QDeadlineTimer deadline(10000);
        while (!m_output.contains("held") && !deadline.hasExpired() && m_process.waitForReadyRead(100))
            m_output += m_process.readAll();
        m_held = m_output.contains("held");
    }
    ~OutsideWriter() { Release(); }
    bool Held() const { return m_held; }
    void Release() {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.write("commit;\n.quit\n");
        m_process.closeWriteChannel();
        m_process.waitForFinished(10000);
    }

private:
    QProcess m_process;
    QByteArray m_output;
    bool m_held = false;
};

// A command that writes the catalogue, and what it leaves there when it has run.
struct WritingCommand {
    const char *name;
    void (*run)(class CatalogueBusyTest &test, TfrmMain &w);
    int sessions; // SESSIONS rows once it ran
    int links;    // IMAGE_SESSION rows once it ran
};
void PrintTo(const WritingCommand &c, std::ostream *os) { *os << c.name; }

class CatalogueBusyTest : public MainWindowFixture, public ::testing::WithParamInterface<WritingCommand> {
public:
    void SetUp() override {
        MainWindowFixture::SetUp();
        writeIni("[MainWindow]\nState=1\n");
        m_cat.stockDB().NewSession(QStringLiteral("Shoot"));
        QDir().mkpath(m_dir.file(QStringLiteral("photos")));
        for (int i = 0; i < 12; ++i)
            testfiles::makeJpeg(m_dir.file(QStringLiteral("photos/p%1.jpg").arg(i)), 32, 24, QColor::fromHsv(i * 30, 200, 200));
    }
    void addFolder(TfrmMain &w) {
        w.lvSessions->setCurrentItem(w.lvSessions->topLevelItem(0));
        m_dialogs.Folder = m_dir.file(QStringLiteral("photos"));
        w.actAddFolder->trigger();
    }
    QString catalogue() const { return m_dir.file(QStringLiteral("KalvoStockPro.dat")); }
    // Counted on a connection of its own, as another program sees the catalogue.
    int rowsSeenElsewhere(const QString &table) const {
        int count = -1;
        {
            QSqlDatabase other = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("busy-check"));
            other.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
            other.setDatabaseName(catalogue());
            EXPECT_TRUE(other.open());
            RegisterCatalogueFunctions(other);
            QSqlQuery q(other);
            if (q.exec(QStringLiteral("select count(*) from ") + table) && q.next())
                count = q.value(0).toInt();
            EXPECT_GE(count, 0) << qPrintable(q.lastError().text());
        }
        QSqlDatabase::removeDatabase(QStringLiteral("busy-check"));
        return count;
    }
    // Every image the session holds is registered, and every registered image is in it.
    void expectNothingHalfDone() const {
        EXPECT_EQ(rowsSeenElsewhere(QStringLiteral("IMAGES")),
                  rowsSeenElsewhere(QStringLiteral("IMAGE_SESSION where MD5 in (select MD5 from IMAGES)")));
        EXPECT_EQ(rowsSeenElsewhere(QStringLiteral("IMAGE_SESSION")), rowsSeenElsewhere(QStringLiteral("IMAGES")));
    }
    QStringList lockMessages() const {
        return m_dialogs.Messages.filter(QStringLiteral("Another program is using the catalogue ") + catalogue());
    }
};

// The lock is released while the command waits: the command shows that it waits, then does all
// its work, and says nothing is wrong.
TEST_P(CatalogueBusyTest, ACommandWaitsForALockThatIsReleased) {
    auto w = openWindow();
    OutsideWriter writer(catalogue());
    ASSERT_TRUE(writer.Held());
    bool shownWaiting = false;
    QTimer::singleShot(1200, w.get(), [&] {
        shownWaiting = w->pnlStatus->isVisible() && w->lblCounter->text().startsWith(QStringLiteral("Waiting for the catalogue")) &&
                       w->btnCancel->isEnabled() && !w->actNewSession->isEnabled();
        writer.Release();
    });
    GetParam().run(*this, *w);
    EXPECT_TRUE(shownWaiting);
    EXPECT_TRUE(lockMessages().isEmpty()) << qPrintable(m_dialogs.Messages.join(u'\n'));
    EXPECT_TRUE(logLines(QStringLiteral("ECatalogueLocked")).isEmpty());
    EXPECT_EQ(rowsSeenElsewhere(QStringLiteral("SESSIONS")), GetParam().sessions);
    EXPECT_EQ(rowsSeenElsewhere(QStringLiteral("IMAGE_SESSION")), GetParam().links);
    EXPECT_FALSE(w->pnlStatus->isVisible());
    EXPECT_TRUE(w->actNewSession->isEnabled());
}

// A lock that outlasts the wait, or a Cancel: the user is told where he acted, the log says the
// same, nothing is half done, and the command runs once the other program lets go.
TEST_P(CatalogueBusyTest, ALockThatOutlastsTheWaitIsSaidAndTheCommandRunsAgain) {
    writeIni("[MainWindow]\nState=1\n[Options]\nToolTimeout=1\n");
    auto w = openWindow();
    for (const bool cancel : {false, true}) {
        SCOPED_TRACE(cancel ? "cancelled" : "waited");
        m_dialogs.Messages.clear();
        m_log.Lines.clear();
        OutsideWriter writer(catalogue());
        ASSERT_TRUE(writer.Held());
        if (cancel) {
            writeIni("[MainWindow]\nState=1\n[Options]\nToolTimeout=60\n");
            QTimer::singleShot(600, w.get(), [&] { QTest::mouseClick(w->btnCancel, Qt::LeftButton); });
        }
        QElapsedTimer t;
        t.start();
        GetParam().run(*this, *w);
        EXPECT_LT(t.elapsed(), 10000);
        const QStringList said = lockMessages();
        ASSERT_EQ(said.size(), 1) << qPrintable(m_dialogs.Messages.join(u'\n'));
        EXPECT_TRUE(said[0].contains(cancel ? QStringLiteral("The command was stopped.")
                                            : QStringLiteral("KalvoStock waited 1 s and stopped the command.")))
            << qPrintable(said[0]);
        const QStringList logged = logLines(QStringLiteral("(ECatalogueLocked)"));
        ASSERT_EQ(logged.size(), 1) << qPrintable(m_log.Lines.join(u'\n'));
        EXPECT_TRUE(logged[0].contains(said[0])) << qPrintable(logged[0]);
        writer.Release();
        EXPECT_EQ(rowsSeenElsewhere(QStringLiteral("SESSIONS")), 1);
        expectNothingHalfDone();
        EXPECT_FALSE(w->pnlStatus->isVisible());
        EXPECT_FALSE(CancelRequested);
        writeIni("[MainWindow]\nState=1\n[Options]\nToolTimeout=1\n");
    }
    m_dialogs.Messages.clear();
    GetParam().run(*this, *w);
    EXPECT_TRUE(lockMessages().isEmpty());
    EXPECT_EQ(rowsSeenElsewhere(QStringLiteral("SESSIONS")), GetParam().sessions);
    EXPECT_EQ(rowsSeenElsewhere(QStringLiteral("IMAGE_SESSION")), GetParam().links);
}

const WritingCommand writingCommands[] = {
    {"NewSession", [](CatalogueBusyTest &, TfrmMain &w) { w.actNewSession->trigger(); }, 2, 0},
    {"AddFolder", [](CatalogueBusyTest &t, TfrmMain &w) { t.addFolder(w); }, 1, 12},
};
INSTANTIATE_TEST_SUITE_P(Commands, CatalogueBusyTest, ::testing::ValuesIn(writingCommands),
                         [](const ::testing::TestParamInfo<WritingCommand> &info) { return std::string(info.param.name); });

} // namespace
