// The moved-image finder: the search of the remembered folders and its dialog.
#include "TestSupport.h"
#include "uImages.h"
#include "uImgDialog.h"
#include "uLog.h"

#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>
#include <sys/time.h>

namespace {

class MovedImageTest : public ::testing::Test {
protected:
    // Creates the named folder and any missing parents under the temporary root, then returns its
    // path; an existing folder is left as it is. A name with a slash nests folders, so "a/sub.jpg"
    // makes a folder that looks like an image name.
    QString folder(const QString &name) {
        const QString path = QDir(m_root.path()).filePath(name);
        QDir().mkpath(path);
        return path;
    }
    // Creates the folder first, then writes the file with one byte of content unless told
    // otherwise. It returns the full path, so the case table can use it as the expected answer
    // while creating the file.
    QString file(const QString &folderName, const QString &name, const QByteArray &content = "x") {
        const QString path = QDir(folder(folderName)).filePath(name);
        testfiles::writeAll(path, content);
        return path;
    }
    // The next dialog is answered by the action, which must close it.
    void expectDialog(std::function<void(TfrmImageDialog &)> action) {
        // The handler is looked up by class name, and the test action gets the dialog itself. The
        // action must press a button that ends the modal loop, or find() would not return.
        m_modals.Expect(QStringLiteral("TfrmImageDialog"),
                        [action](QWidget *w) { action(*qobject_cast<TfrmImageDialog *>(w)); });
    }
    // utimes takes two times, access and modification, so both are set to the same whole second.
    // Tests use this to give a folder a time that says it has not changed since the finder last
    // listed it.
    static void setFolderTime(const QString &path, const QDateTime &time) {
        const struct timeval times[2] = {{time_t(time.toSecsSinceEpoch()), 0}, {time_t(time.toSecsSinceEpoch()), 0}};
        ASSERT_EQ(::utimes(QFile::encodeName(path).constData(), times), 0);
    }
    static void cancel(TfrmImageDialog &d) { QTest::mouseClick(d.btnCancel, Qt::LeftButton); }
    // The "<unset>" start value tells a result that was never written apart from an empty one, so
    // a finder that forgets the out-parameter fails the comparisons.
    QString find(const QString &oldFullName, const QString &md5 = QString()) {
        QString found = QStringLiteral("<unset>");
        m_finder.FindMovedImage(oldFullName, md5, found);
        return found;
    }

    // Removed with all its contents when the fixture is destroyed, so every test starts with an
    // empty root.
    QTemporaryDir m_root;
    TMovedImageFinder m_finder;
    FakeDialogs m_dialogs;
    ModalAnswerer m_modals;
};

// The expected values are built by file() while the table is filled, so a and b each already hold
// an IMG_1.JPG with different content before the loop runs.
TEST_F(MovedImageTest, RememberedFoldersAreSearchedInOrderByName) {
    const QString a = folder(QStringLiteral("a")), b = folder(QStringLiteral("b")), c = folder(QStringLiteral("c"));
    const struct {
        const char *name;
        QStringList folders;
        QString oldName;
        QString expected;
    } cases[] = {
        // The first folder wins, even with other content; the content is never compared.
        {"first of two", {a, b}, QStringLiteral("/old/photos/IMG_1.JPG"), file(QStringLiteral("a"), QStringLiteral("IMG_1.JPG"), "first")},
        {"order counts", {b, a}, QStringLiteral("/old/photos/IMG_1.JPG"), file(QStringLiteral("b"), QStringLiteral("IMG_1.JPG"), "second")},
        // An older catalogue's Windows path, stored in lower case.
        {"windows path, other case", {c}, QStringLiteral("C:\\Photos\\IMG_2.JPG"), file(QStringLiteral("c"), QStringLiteral("img_2.jpg"))},
        // In each folder the exact name comes first, then one that differs in case only.
        {"exact before case", {c, a}, QStringLiteral("c:\\photos\\IMG_3.jpg"), file(QStringLiteral("c"), QStringLiteral("IMG_3.jpg"))},
        {"case in an earlier folder", {c, a}, QStringLiteral("/x/Img_4.Jpg"), file(QStringLiteral("c"), QStringLiteral("IMG_4.JPG"))},
        {"folder without it", {b, c}, QStringLiteral("d:\\shots\\IMG_5.JPG"), file(QStringLiteral("c"), QStringLiteral("IMG_5.JPG"))},
    };
    // These files differ from the wanted names only in letter case. Case 4 must still pick the
    // exact c/IMG_3.jpg over c/img_3.jpg. Case 5 must pick c/IMG_4.JPG, because folder c comes
    // before a, which holds img_4.jpg.
    file(QStringLiteral("a"), QStringLiteral("img_4.jpg"));
    file(QStringLiteral("a"), QStringLiteral("img_3.JPG"));
    file(QStringLiteral("c"), QStringLiteral("img_3.jpg"));
    // For case 3 the expected answer means the name is taken after the last backslash, so
    // "C:\Photos\IMG_2.JPG" becomes IMG_2.JPG and matches img_2.jpg without regard to case.
    // SetFolders replaces the whole list for each case.
    for (const auto &c : cases) {
        m_finder.SetFolders(c.folders);
        EXPECT_EQ(find(c.oldName), c.expected) << c.name;
    }
    // Every case was settled by the remembered folders, so no dialog was shown and none was waited
    // for.
    EXPECT_TRUE(m_modals.Unexpected.isEmpty()); // found without asking
    EXPECT_TRUE(m_modals.Answered.isEmpty());
}

TEST_F(MovedImageTest, AFolderIsListedAgainOnlyWhenItChanged) {
    const QString a = folder(QStringLiteral("a"));
    m_finder.SetFolders({a});
    // An empty folder gives an empty result, not an error.
    EXPECT_EQ(m_finder.Search(QStringLiteral("PIC.JPG")), QString());
    const QString added = file(QStringLiteral("a"), QStringLiteral("pic.jpg"));
    // Creating the file changes the folder's time, so the folder is listed again and the
    // lower-case file is found.
    EXPECT_EQ(m_finder.Search(QStringLiteral("PIC.JPG")), added);
    // The rename changes only the letter case, and the search has to report the new spelling.
    ASSERT_TRUE(QFile::rename(added, QDir(a).filePath(QStringLiteral("Pic.jpg"))));
    EXPECT_EQ(m_finder.Search(QStringLiteral("PIC.JPG")), QDir(a).filePath(QStringLiteral("Pic.jpg")));
    // A folder whose time says it has not changed is not read again.
    setFolderTime(a, QDateTime::currentDateTime().addSecs(-3600));
    // Pic.jpg is still found with the folder's time set back.
    EXPECT_EQ(m_finder.Search(QStringLiteral("PIC.JPG")), QDir(a).filePath(QStringLiteral("Pic.jpg")));
    file(QStringLiteral("a"), QStringLiteral("new.jpg"));
    // new.jpg is added, but the folder's time is set back to the same hour-old value. The folder
    // therefore looks unchanged, and a search by case finds nothing.
    setFolderTime(a, QDateTime::currentDateTime().addSecs(-3600));
    EXPECT_EQ(m_finder.Search(QStringLiteral("NEW.JPG")), QString());
    EXPECT_EQ(m_finder.Search(QStringLiteral("new.jpg")), QDir(a).filePath(QStringLiteral("new.jpg"))); // exact: no listing
    // Half an hour ago differs from the hour-old time seen before, so the folder counts as changed
    // and is listed again.
    setFolderTime(a, QDateTime::currentDateTime().addSecs(-1800));
    EXPECT_EQ(m_finder.Search(QStringLiteral("NEW.JPG")), QDir(a).filePath(QStringLiteral("new.jpg")));
    // A folder is not a file, and a missing folder holds nothing.
    folder(QStringLiteral("a/sub.jpg"));
    // The folder named sub.jpg matches by name but is not returned.
    EXPECT_EQ(m_finder.Search(QStringLiteral("SUB.JPG")), QString());
    // The only remembered folder does not exist; Search gives an empty result instead of failing.
    m_finder.SetFolders({QDir(m_root.path()).filePath(QStringLiteral("gone"))});
    EXPECT_EQ(m_finder.Search(QStringLiteral("Pic.jpg")), QString());
}

TEST_F(MovedImageTest, DialogShowsTheImageAndTakesTheTypedName) {
    TempProgramDir program;
    // DataDir must point into the program folder before MD5CacheFile is called, so the thumbnail
    // is stored where the dialog looks for it. It is cleared at the end of the test.
    DataDir = program.file(QStringLiteral("Data"));
    // Thirty-two upper-case hexadecimal digits, the form the test treats as a valid digest.
    const QString md5 = QStringLiteral("0123456789ABCDEF0123456789ABCDEF");
    QImage cached(96, 96, QImage::Format_RGB32);
    cached.fill(Qt::darkGreen);
    ASSERT_TRUE(StoreCachedThumbnail(MD5CacheFile(md5), cached));
    const QString remembered = folder(QStringLiteral("remembered"));
    m_finder.SetFolders({remembered});

    // The values are copied while the dialog is open, because it no longer exists once find()
    // returns.
    struct {
        QString title, oldPath, fileName, folders;
        bool oldReadOnly = false, hasPreview = false;
    } shown;
    // item(0) needs at least one listed folder; here it is the one remembered folder.
    auto look = [&shown](TfrmImageDialog &d) {
        shown = {d.windowTitle(), d.edtOldPath->text(), d.lbFileName->text(), d.lbFolders->item(0)->text(),
                 d.edtOldPath->isReadOnly(), !d.Image1->pixmap().isNull()};
    };
    expectDialog([&](TfrmImageDialog &d) {
        look(d);
        // The typed path names no existing file, and it is returned exactly as typed.
        d.edtNewPath->setText(QStringLiteral("/typed/not checked.jpg"));
        QTest::mouseClick(d.btnOK, Qt::LeftButton);
    });
    EXPECT_EQ(find(QStringLiteral("C:\\Photos\\IMG_7.JPG"), md5), QStringLiteral("/typed/not checked.jpg"));
    EXPECT_EQ(shown.title, QStringLiteral("Image Dialog"));
    EXPECT_EQ(shown.oldPath, QStringLiteral("C:\\Photos\\IMG_7.JPG"));
    EXPECT_EQ(shown.fileName, QStringLiteral("IMG_7.JPG"));
    EXPECT_EQ(shown.folders, remembered);
    EXPECT_TRUE(shown.oldReadOnly);
    EXPECT_TRUE(shown.hasPreview);

    // A value that is not a digest names no cache file, whatever it holds.
    for (const QString &odd : {QStringLiteral("../MD5/0123456789ABCDEF0123456789ABCDEF"),
                               QStringLiteral("0123456789abcdef0123456789abcdef")}) {
        // Neither value leads to the stored thumbnail: one is a relative path, the other the
        // lower-case form of the digest.
        expectDialog([&](TfrmImageDialog &d) {
            look(d);
            QTest::mouseClick(d.btnOK, Qt::LeftButton); // OK with nothing entered
        });
        // OK with an empty new path gives an empty result.
        EXPECT_EQ(find(QStringLiteral("/old/IMG_8.JPG"), odd), QString());
        EXPECT_FALSE(shown.hasPreview) << odd.toStdString();
    }
    EXPECT_TRUE(m_modals.Unexpected.isEmpty());
    DataDir.clear();
}

TEST_F(MovedImageTest, SkipWithCancelAsksNoMoreForTheRun) {
    // With Skip checked, Cancel also discards the typed path.
    expectDialog([](TfrmImageDialog &d) {
        d.cbSkip->setChecked(true);
        d.edtNewPath->setText(QStringLiteral("/ignored.jpg"));
        cancel(d);
    });
    EXPECT_EQ(find(QStringLiteral("/old/a.jpg")), QString());
    EXPECT_TRUE(m_finder.Skip());
    // These calls must not show a dialog: only one answer is recorded and no unexpected dialog
    // appears.
    EXPECT_EQ(find(QStringLiteral("/old/b.jpg")), QString());
    EXPECT_EQ(find(QStringLiteral("/old/c.jpg")), QString());
    EXPECT_EQ(m_modals.Answered.size(), 1);
    EXPECT_TRUE(m_modals.Unexpected.isEmpty());
    // Remembered folders are still searched.
    m_finder.SetFolders({folder(QStringLiteral("f"))});
    EXPECT_EQ(find(QStringLiteral("/old/d.jpg")), file(QStringLiteral("f"), QStringLiteral("d.jpg")));
}

TEST_F(MovedImageTest, FoldersAddedOrRemovedInTheDialogCountFromTheNextImage) {
    const QString f = folder(QStringLiteral("found here"));
    const QString a = file(QStringLiteral("found here"), QStringLiteral("a.jpg"));
    const QString b = file(QStringLiteral("found here"), QStringLiteral("b.jpg"));
    // The folder picker will answer with this folder when Add is pressed.
    m_dialogs.Folder = f;
    expectDialog([](TfrmImageDialog &d) {
        QTest::mouseClick(d.btnAdd, Qt::LeftButton);
        cancel(d);
    });
    // Not searched for the image the dialog asked about, searched for the next one.
    EXPECT_EQ(find(QStringLiteral("/old/a.jpg")), QString());
    EXPECT_EQ(m_dialogs.Titles, QStringList{QStringLiteral("Select folder")});
    EXPECT_EQ(m_finder.Folders(), QStringList{f});
    // b.jpg comes from the added folder without a dialog; the answer count of 3 below includes
    // only the two dialogs this test answers and the final one.
    EXPECT_EQ(find(QStringLiteral("/old/b.jpg")), b);

    // Remove takes the folder out of the search too.
    int listed = -1;
    expectDialog([&listed](TfrmImageDialog &d) {
        // Remove acts on the selected row, so the row is selected first.
        d.lbFolders->setCurrentRow(0);
        QTest::mouseClick(d.btnRemove, Qt::LeftButton);
        listed = d.lbFolders->count();
        cancel(d);
    });
    EXPECT_EQ(find(QStringLiteral("/old/missing.jpg")), QString());
    EXPECT_EQ(listed, 0);
    EXPECT_TRUE(m_finder.Folders().isEmpty());
    // The static cancel helper converts to the std::function the answerer expects.
    expectDialog(cancel);
    // a.jpg is in the removed folder, so it is no longer found and the dialog is shown again.
    EXPECT_EQ(find(QStringLiteral("/old/a.jpg")), QString());
    EXPECT_EQ(m_modals.Answered.size(), 3);
    EXPECT_TRUE(m_modals.Unexpected.isEmpty());
    (void)a;
}

TEST_F(MovedImageTest, BrowseFillsThePathEvenWhenThePictureCannotBeShown) {
    TempProgramDir program(false);
    TAppLogScope log;
    const QString broken = file(QStringLiteral("pics"), QStringLiteral("broken.jpg"), "not a JPEG at all");
    const QString good = testfiles::makeJpeg(QDir(folder(QStringLiteral("good"))).filePath(QStringLiteral("g.jpg")));
    qsizetype linesBefore = 0, linesAfterBroken = 0, linesAfterGood = 0;
    QString pathAfterBroken;
    bool previewAfterBroken = true, previewAfterGood = false;
    expectDialog([&](TfrmImageDialog &d) {
        // The log is counted inside the dialog so each browse can be checked for exactly how many
        // lines it adds.
        linesBefore = AppLog->Lines.size();
        m_dialogs.FilesToOpen = {broken};
        // The file cannot be decoded, yet its path still goes into the new-path field. One log
        // line naming the file is expected and no preview is shown.
        QTest::mouseClick(d.btnBrowse, Qt::LeftButton);
        linesAfterBroken = AppLog->Lines.size();
        pathAfterBroken = d.edtNewPath->text();
        previewAfterBroken = !d.Image1->pixmap().isNull();
        m_dialogs.FilesToOpen = {good};
        // The valid JPEG shows a preview and adds no log line. OK then returns this second choice.
        QTest::mouseClick(d.btnBrowse, Qt::LeftButton);
        linesAfterGood = AppLog->Lines.size();
        previewAfterGood = !d.Image1->pixmap().isNull();
        QTest::mouseClick(d.btnOK, Qt::LeftButton);
    });
    EXPECT_EQ(find(QStringLiteral("/old/x.jpg")), good);
    EXPECT_EQ(pathAfterBroken, broken);
    EXPECT_FALSE(previewAfterBroken);
    ASSERT_EQ(linesAfterBroken, linesBefore + 1);
    EXPECT_TRUE(AppLog->Lines.at(linesBefore).contains(broken)) << AppLog->Lines.at(linesBefore).toStdString();
    EXPECT_EQ(linesAfterGood, linesAfterBroken);
    EXPECT_TRUE(previewAfterGood);
    // The first browse starts in the home folder, the next in the folder of the last picture.
    ASSERT_EQ(m_dialogs.Dirs.size(), 2);
    // The first open dialog starts in the home folder. The second starts in the folder of the
    // broken file, because the last browse set it even though that picture failed.
    EXPECT_EQ(m_dialogs.Dirs[0], QDir::homePath());
    EXPECT_EQ(m_dialogs.Dirs[1], QFileInfo(broken).absolutePath());
    EXPECT_EQ(m_finder.LastBrowseFolder(), QFileInfo(good).absolutePath());
    // A single filter string must list JPEG and NEF patterns and end with the catch-all entry.
    EXPECT_TRUE(m_dialogs.Filters[0].contains(QStringLiteral("*.jpg")));
    EXPECT_TRUE(m_dialogs.Filters[0].contains(QStringLiteral("*.nef")));
    EXPECT_TRUE(m_dialogs.Filters[0].endsWith(QStringLiteral(";;All files (*)")));
}

} // namespace
