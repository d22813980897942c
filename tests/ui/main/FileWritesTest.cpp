// The frame every writing command shares, on the real window: only regular files are written,
// the log counts the files written, a failed write is shown where the user acted, and the
// built-in writers' commands write several files at once yet record them in file order.
#include "MetadataFixture.h"

#include "FileWrite.h"
#include "OrderedJobs.h"

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>

#include <chrono>
#include <map>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace {

// Fixture over MetadataFixture with helpers for the write tests: the last summary line of the log,
// a range selection of listed files, each file's IPTC keywords read back with exiftool, and the
// MD5 the catalogue holds for a path.
class FileWritesTest : public MetadataFixture {
  protected:
    // The last "N of M files written" line.
    QString summary() const {
        const QStringList lines = logLines(QStringLiteral(" files written"));
        // An empty string when no line holding " files written" is in the log, for example when
        // the log was cleared and no write command has run since.
        return lines.isEmpty() ? QString() : lines.last();
    }
    // A click on the first key and a shift-click on the last select the whole range between them;
    // the assertion fails the test if the selection holds any other number of items.
    static void selectAll(TfrmMain *w, const QList<quint64> &keys) {
        click(w->Easy, keys.first());
        click(w->Easy, keys.last(), Qt::ShiftModifier);
        ASSERT_EQ(w->GetSelectedData().size(), size_t(keys.size()));
    }
    // Each file's IPTC keywords as one exiftool run over them all reads them.
    static QList<QStringList> keywordsOf(const QStringList &paths) {
        // One exiftool run with -j over all the paths gives a JSON array with one object per file;
        // callers index the result by each path's position in the list.
        const QJsonArray files =
            QJsonDocument::fromJson(
                testfiles::exiftool(QStringList{QStringLiteral("-q"), QStringLiteral("-j"),
                                                QStringLiteral("-IPTC:Keywords")} +
                                    paths)
                    .toUtf8())
                .array();
        QList<QStringList> all;
        for (const QJsonValue &file : files) {
            // Exiftool reports one keyword as a plain string and several as an array; a file
            // without keywords has no "Keywords" key and gets an empty list.
            const QJsonValue v = file.toObject().value(QStringLiteral("Keywords"));
            QStringList items;
            if (v.isArray())
                for (const QJsonValue &item : v.toArray())
                    items << item.toVariant().toString();
            else if (!v.isUndefined())
                items << v.toVariant().toString();
            // Every file adds an entry, even an empty one, so the positions of the result stay
            // matched to the positions of the paths.
            all << items;
        }
        return all;
    }
    // Tests compare this with FileMD5 of the file on disk to check that the catalogue row follows
    // a rewrite.
    QString cataloguedMd5(const QString &path) const {
        return m_cat.scalar(QStringLiteral("select MD5 from IMAGES where FullName = ?"), {path}).toString();
    }
};

TEST_F(FileWritesTest, AListedFileThatBecameAFolderIsRefusedByEveryCommandAndTheImageInsideKeepsItsBytes) {
    auto w = metadataWindow();
    // One value in each of the EXIF, IPTC and XMP blocks plus the keywords b,a, so every command
    // below has something it could change in both the good file and the image inside the folder.
    const QStringList args =
        QStringList{QStringLiteral("-EXIF:Artist=artist"), QStringLiteral("-IPTC:ObjectName=title"),
                    QStringLiteral("-XMP:Title=title")} +
        keywordArgs(QStringLiteral("b,a"), QStringLiteral("b,a"));
    const QString good = image(QStringLiteral("good.jpg"), args);
    // Only a path is made here; the mkpath below puts a folder at that name, so the listed "file"
    // is a folder.
    const QString folder = photo(QStringLiteral("gone.jpg"));
    // The listed file is gone; a folder of that name holds another image.
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString inner = testfiles::makeJpeg(QDir(folder).filePath(QStringLiteral("inner.jpg")));
    testfiles::exiftool(QStringList{QStringLiteral("-overwrite_original"), QStringLiteral("-q")} + args +
                        QStringList{inner});
    const QByteArray innerBytes = testfiles::readAll(inner);
    const QList<quint64> keys{add(w.get(), record(good)), add(w.get(), record(folder, false))};
    // The catalogue links b and a to the good file's MD5, giving the keyword commands catalogue
    // keywords to work from.
    StockDBPro->AddImageKeywords(FileMD5(good), {QStringLiteral("b"), QStringLiteral("a")});

    struct Case {
        const char *name;
        std::function<void()> run;
    };
    auto trigger = [&](QAction *action) { return [action] { action->trigger(); }; };
    // The built-in writer is chosen only for this one click and switched off again, so every other
    // case runs through the tool.
    auto addTyped = [&](bool builtIn) {
        return [&w, builtIn] {
            AlternativeMeta = builtIn;
            w->edtKeywords->setText(QStringLiteral("sea"));
            QTest::mouseClick(w->sbAdd, Qt::LeftButton);
            AlternativeMeta = false;
        };
    };
    const Case cases[] = {
        {"Clear EXIF", trigger(w->actClearEXIF)},
        {"Clear IPTC", trigger(w->actClearIPTC)},
        {"Clear XMP", trigger(w->actClearXMP)},
        {"Paste",
         [&] {
             QGuiApplication::clipboard()->setText(QStringLiteral("Title: pasted\nKeywords: x, y\n"));
             w->actPasteMetadata->trigger();
         }},
        {"XMP and IPTC synchronisation", trigger(w->actXMP_IPTC)},
        {"keyword synchronisation", trigger(w->actSynKeywords)},
        {"status export", trigger(w->actExportIPTCData)},
        {"add keywords (tool)", addTyped(false)},
        {"add keywords (built-in)", addTyped(true)},
        {"delete keywords",
         [&] {
             check(w.get(), {QStringLiteral("sea")});
             w->actDeleteKeywords->trigger();
         }},
        {"sort", trigger(w->actSort)},
        {"title",
         [&] {
             w->WriteMetadataField(TfrmMain::TMetaField::Title, QStringLiteral("T"), w->GetSelectedData());
         }},
    };
    // Each case reselects both files and clears the log, so its assertions see only its own lines:
    // the inner image unchanged, exactly one folder refusal, and a summary with one file not
    // written.
    for (const Case &c : cases) {
        selectAll(w.get(), keys);
        m_log.Lines.clear();
        c.run();
        EXPECT_EQ(testfiles::readAll(inner), innerBytes) << c.name;
        EXPECT_EQ(logLines(folder + QStringLiteral(" is a folder, not a file")).size(), 1) << c.name;
        // Only the ending is checked, because the good file may already hold what a command would
        // write after earlier cases and so may not count as written.
        EXPECT_TRUE(summary().endsWith(QStringLiteral(" of 2 files written, 1 not written")))
            << c.name << ": " << summary().toStdString();
        EXPECT_TRUE(logLines(QStringLiteral("; sender: ")).isEmpty()) << c.name;
    }
    // Copy reads through the tool, which would print every image of the folder.
    click(w->Easy, keys[1]);
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    m_log.Lines.clear();
    w->actCopyMetadata->trigger();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QString());
    EXPECT_EQ(logLines(folder + QStringLiteral(" is a folder, not a file")).size(), 1);
}

TEST_F(FileWritesTest, ARefusedWriteIsShownInTheStatusBarAndTheFieldBoxAndMarkShowWhatTheFileHolds) {
    auto w = metadataWindow();
    AlternativeMeta = true; // after the window read its options: the built-in writer refuses
    const QString titled = image(QStringLiteral("titled.jpg"), {QStringLiteral("-IPTC:ObjectName=Old")});
    const QString keyworded =
        image(QStringLiteral("keyworded.jpg"), keywordArgs(QStringLiteral("sky"), QString()));
    const QString marked = image(QStringLiteral("marked.jpg"), keywordArgs(QStringLiteral("sea"), QString()));
    const auto titledItem = record(titled), keywordedItem = record(keyworded), markedItem = record(marked);
    StockDBPro->AddImageKeywords(markedItem->MD5, {QStringLiteral("sea"), QStringLiteral("sky")});
    const quint64 titledKey = add(w.get(), titledItem), keywordedKey = add(w.get(), keywordedItem);
    // Both files are made read-only before their bytes are taken, and those bytes are what each
    // refusal must leave.
    const QFile::Permissions readOnly = QFile::ReadOwner | QFile::ReadGroup;
    QFile::setPermissions(titled, readOnly);
    QFile::setPermissions(marked, readOnly);
    const QByteArray titledBytes = testfiles::readAll(titled),
                     markedBytes = testfiles::readAll(marked);
    QLabel *status = w->StatusPanels[3];

    // The title field: a read-only file. The write runs once the focus has left the field.
    click(w->Easy, titledKey);
    // Processing events lets the focus change be handled before the typing starts.
    w->edtCaption->setFocus(Qt::MouseFocusReason);
    QCoreApplication::processEvents();
    // Ctrl+A selects the current title, so the typed text replaces "Old" instead of being added to
    // it.
    QTest::keyClick(w->edtCaption, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(w->edtCaption, QStringLiteral("New"));
    // Moving the focus away from the field is what starts the title write.
    w->Easy->setFocus(Qt::MouseFocusReason);
    ASSERT_TRUE(QTest::qWaitFor([&] { return status->text().contains(QStringLiteral("read-only")); }, 30000));
    EXPECT_TRUE(status->text().contains(titled)) << status->text().toStdString();
    // After the refusal the field shows the title the file still holds, not the typed one.
    EXPECT_EQ(w->edtCaption->text(), QStringLiteral("Old"));
    EXPECT_EQ(testfiles::readAll(titled), titledBytes);

    // The keyword box: a damaged JPEG the built-in writer refuses; the message names the file.
    damageJpeg(keyworded);
    const QByteArray damagedBytes = testfiles::readAll(keyworded);
    click(w->Easy, keywordedKey);
    w->edtKeywords->setText(QStringLiteral("sea"));
    QTest::mouseClick(w->sbAdd, Qt::LeftButton);
    EXPECT_TRUE(status->text().contains(keyworded)) << status->text().toStdString();
    // The edit box is emptied even though the write failed, and the keyword list still shows only
    // what the file holds.
    EXPECT_EQ(w->edtKeywords->text(), QString());
    EXPECT_EQ(keywordItems(w.get()), QStringList{QStringLiteral("sky")});
    EXPECT_EQ(testfiles::readAll(keyworded), damagedBytes);

    // The keyword selector: a read-only file; the mark the click set goes back.
    w->pcLeft->setCurrentWidget(w->tsKeyFilter);
    w->rbKeyworder->click();
    click(w->Easy, add(w.get(), markedItem));
    // The catalogue links both sea and sky to this file, yet sky starts unchecked: the marks
    // follow the file's own keywords, which hold only sea.
    ASSERT_EQ(filterEntry(w.get(), QStringLiteral("sky"))->checkState(), Qt::Unchecked);
    m_log.Lines.clear();
    // Checking sky asks for a write to the read-only file; the mark must fall back to unchecked
    // while sea stays checked.
    toggleFilter(w.get(), QStringLiteral("sky"), true);
    EXPECT_EQ(logLines(QStringLiteral("Click keyword filter")).size(), 1);
    EXPECT_EQ(filterEntry(w.get(), QStringLiteral("sky"))->checkState(), Qt::Unchecked);
    EXPECT_EQ(filterEntry(w.get(), QStringLiteral("sea"))->checkState(), Qt::Checked);
    EXPECT_TRUE(status->text().contains(marked)) << status->text().toStdString();
    EXPECT_TRUE(status->text().contains(QStringLiteral("read-only"))) << status->text().toStdString();
    EXPECT_EQ(testfiles::readAll(marked), markedBytes);
    EXPECT_TRUE(logLines(QStringLiteral("; sender: ")).isEmpty());
}

TEST_F(FileWritesTest, TheBuiltInWritersWriteFiftyFilesAtOnceAndRecordEachInFileOrder) {
    auto w = metadataWindow();
    QStringList paths;
    // Names p00 to p49 sort in creation order, and hues 0, 7, … 343 (49 × 7) stay below 360, so
    // every image differs and has its own MD5.
    for (int i = 0; i < 50; ++i)
        paths << testfiles::makeJpeg(photo(QStringLiteral("p%1.jpg").arg(i, 2, 10, QLatin1Char('0'))), 64, 48,
                                     QColor::fromHsv(i * 7, 200, 200));
    // One exiftool run gives all fifty files the keyword zeta before any are listed.
    testfiles::exiftool(QStringList{QStringLiteral("-overwrite_original"), QStringLiteral("-q"),
                                    QStringLiteral("-IPTC:Keywords=zeta")} +
                        paths);
    std::vector<std::shared_ptr<TImageData>> records;
    QList<quint64> keys;
    for (const QString &path : paths) {
        records.push_back(record(path));
        keys << add(w.get(), records.back());
    }
    // The seventeenth index is made read-only, so exactly one file of the fifty is refused.
    const int refused = 17;
    QFile::setPermissions(paths[refused], QFile::ReadOwner | QFile::ReadGroup);
    const QByteArray refusedBytes = testfiles::readAll(paths[refused]);
    const QString refusedMd5 = records[size_t(refused)]->MD5;
    selectAll(w.get(), keys);

    // Keywords added through the built-in writer, then sorted: both write in parallel.
    AlternativeMeta = true;
    m_log.Lines.clear();
    w->edtKeywords->setText(QStringLiteral("alpha"));
    QTest::mouseClick(w->sbAdd, Qt::LeftButton);
    EXPECT_EQ(summary(), QStringLiteral("49 of 50 files written, 1 not written"));
    // The files' own log lines come in file order, the refused file's too.
    QStringList order;
    // The expected lines are "Processing 0 image." through "Processing 49 image." in order,
    // although the files are written in parallel.
    for (int i = 0; i < 50; ++i)
        order << QStringLiteral("Processing %1 image.").arg(i);
    EXPECT_EQ(logLines(QStringLiteral("Processing ")), order);
    EXPECT_EQ(logLines(QStringLiteral("Cannot write %1: the file is read-only").arg(paths[refused])).size(), 1);
    w->actSort->trigger();
    EXPECT_EQ(summary(), QStringLiteral("49 of 50 files written, 1 not written"));

    const QList<QStringList> stored = keywordsOf(paths);
    ASSERT_EQ(stored.size(), 50);
    // Each written file's record and catalogue row must hold the new MD5 and be linked to alpha
    // and zeta; the refused file keeps no linked keywords, its bytes and its old MD5.
    for (int i = 0; i < 50; ++i) {
        const QString md5 = FileMD5(paths[i]);
        EXPECT_EQ(records[size_t(i)]->MD5, md5) << i;
        EXPECT_EQ(cataloguedMd5(paths[i]), md5) << i;
        EXPECT_EQ(linkedKeywords(md5), i == refused
                                           ? QStringList()
                                           : (QStringList{QStringLiteral("alpha"), QStringLiteral("zeta")}))
            << i;
        if (i != refused) {
            // After the sort the keywords read back as alpha then zeta.
            EXPECT_EQ(stored[i], (QStringList{QStringLiteral("alpha"), QStringLiteral("zeta")})) << i;
        }
    }
    EXPECT_EQ(testfiles::readAll(paths[refused]), refusedBytes);
    EXPECT_EQ(records[size_t(refused)]->MD5, refusedMd5);

    // Cancel stops handing out files: those already handed out are finished and counted.
    QList<QByteArray> before;
    for (const QString &path : paths)
        before << testfiles::readAll(path);
    m_log.Lines.clear();
    w->edtKeywords->setText(QStringLiteral("beta"));
    // The queued click runs only once the event loop turns, that is while the add command below is
    // already handing out files.
    QMetaObject::invokeMethod(w->btnCancel, "click", Qt::QueuedConnection);
    QTest::mouseClick(w->sbAdd, Qt::LeftButton);
    int changed = 0;
    for (int i = 0; i < 50; ++i)
        changed += testfiles::readAll(paths[i]) != before[i];
    // Cancelling after the start lets at least one file finish, and no more than one parallel
    // batch can have been handed out before the cancel is seen.
    EXPECT_GT(changed, 0);
    EXPECT_LE(changed, ParallelFileWrites);
    EXPECT_EQ(summary(), QStringLiteral("%1 of 50 files written (cancelled)").arg(changed));
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(records[size_t(i)]->MD5, FileMD5(paths[i])) << i;
    // The progress panel is hidden again once the cancelled command ends.
    EXPECT_FALSE(w->pnlStatus->isVisible());
}

// A file listed twice, or under two names (a link and the file it names, two hard links), is
// never written by two jobs at once, even by a command that writes several files at once.
TEST_F(FileWritesTest, TwoNamesOfOneFileAreNeverWrittenAtOnce) {
    auto w = metadataWindow();
    const QString a = image(QStringLiteral("a.jpg")), b = image(QStringLiteral("b.jpg")), c = image(QStringLiteral("c.jpg"));
    const QString link = photo(QStringLiteral("link.jpg")), hard = photo(QStringLiteral("hard.jpg"));
    ASSERT_TRUE(QFile::link(b, link));
    // POSIX link makes a hard link and returns 0 on success; hard.jpg and c.jpg then share a
    // device and inode.
    ASSERT_EQ(::link(QFile::encodeName(c).constData(), QFile::encodeName(hard).constData()), 0);
    std::vector<std::shared_ptr<TImageData>> items;
    // Seven items in which three pairs name one file: a listed twice, the symlink with b, and the
    // hard link with c.
    for (const QString &path : {a, a, link, b, image(QStringLiteral("d.jpg")), c, hard})
        items.push_back(record(path, false));

    std::mutex lock;
    std::map<std::pair<quint64, quint64>, int> running;
    int overlaps = 0;
    TfrmMain::TWriteCommand command;
    command.Parallel = true;
    // The plan keys each job by the device and inode of its item, so every name of one file gets
    // the same key.
    command.Plan = [&](TImageData &item, size_t) -> TfrmMain::TFileJob {
        const TFileIdentity file = FileIdentity(item.FullName);
        const std::pair<quint64, quint64> key{file.Device, file.Inode};
        return [&, key](const TWriteLog &) {
            {
                const std::lock_guard<std::mutex> hold(lock);
                // Under the lock, a job that finds another job already running on its key counts
                // an overlap.
                overlaps += ++running[key] > 1;
            }
            // The sleep keeps each job running long enough for jobs on the same file to overlap if
            // they were started together.
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
            const std::lock_guard<std::mutex> hold(lock);
            --running[key];
            // A default TFileWrite counts as not written, which the summary below shows as 0 of 7.
            return TfrmMain::TFileWrite{};
        };
    };
    EXPECT_FALSE(w->WriteFiles(items, command));
    EXPECT_EQ(overlaps, 0);
    EXPECT_EQ(summary(), QStringLiteral("0 of 7 files written"));
}

TEST_F(FileWritesTest, AfterSelectAllTheRefusalAndWhatTheFirstImageNowHoldsAreShown) {
    auto w = metadataWindow();
    const QString first = image(QStringLiteral("a.jpg"), {QStringLiteral("-IPTC:ObjectName=Old")});
    const QString folder = photo(QStringLiteral("b.jpg"));
    ASSERT_TRUE(QDir().mkpath(folder));
    // The folder sits between two images, so the refusal falls in the middle of the selection.
    const QList<quint64> keys{add(w.get(), record(first)), add(w.get(), record(folder, false)),
                              add(w.get(), record(image(QStringLiteral("c.jpg"))))};
    click(w->Easy, keys[0]);
    // Select All takes the group's heading row too; the panel shows the first image.
    QTest::keyClick(w->Easy, Qt::Key_A, Qt::ControlModifier);
    // The panel shows the first image's title before the command runs.
    ASSERT_EQ(w->edtCaption->text(), QStringLiteral("Old"));
    w->actClearIPTC->trigger();
    // After the clear, the panel shows what the first image now holds (no title), and the status
    // panel shows the folder's refusal and nothing else.
    EXPECT_EQ(w->edtCaption->text(), QString());
    EXPECT_EQ(w->StatusPanels[3]->text(), folder + QStringLiteral(" is a folder, not a file"));
}

} // namespace
