// SQLite's locks on the catalogue are POSIX record locks: closing any other descriptor of the
// catalogue's files drops them, and then another program ending its use of the catalogue deletes
// the live write-ahead log. Every window path that shows or walks the program folder must leave
// the locks in place.
#include "CatalogueFiles.h"
#include "Dialogs.h"
#include "Exceptions.h"
#include "MainWindowFixture.h"
#include "OldCatalogue.h"

#include <QAction>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileDialog>
#include <QFileSystemModel>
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

} // namespace
