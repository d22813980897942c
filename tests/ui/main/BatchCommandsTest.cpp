// The batch metadata commands on the real window: JPEGs made by exiftool in a session of the
// thumbnail view, the ribbon's actions triggered, and the files read back with exiftool.
#include "MetadataFixture.h"

#include "uIPTCImport.h"

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QHash>
#include <QJsonObject>
#include <QJsonDocument>
#include <QJsonArray>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>
#include <QTreeWidget>

namespace {

// Fixture for the ribbon's batch metadata commands: helpers make JPEGs with exiftool, list them in
// the window's view, select a run of them and read back the log, the clipboard and the catalogue's
// IMAGE_STOCK rows.
class BatchCommandsTest : public MetadataFixture {
protected:
    // One listed file: its path on disk, the record the view item holds, and the view key that
    // click uses to pick the item.
    struct TFile {
        QString path;
        // Shared with the view item, so the tests can see the MD5 a command gives the record after
        // it writes the file.
        std::shared_ptr<TImageData> data;
        // Stays 0 until add returns the item's key.
        quint64 key = 0;
    };
    // A JPEG made with the exiftool arguments, catalogued (or not), in the view. Names sort in
    // the order of making, so view order is making order.
    TFile file(TfrmMain *w, const QStringList &args = {}, bool catalogued = true, bool withMd5 = true) {
        // catalogued false leaves the record out of the catalogue; withMd5 false gives a record
        // with no MD5 yet, as for a file first listed from a folder.
        TFile f;
        // The name is two digits from m_images, zero-padded: with m_images at 3 it is "f03.jpg",
        // so up to f99 the names sort in counter order. The ASSERT on f10.jpg in the tool-end test
        // relies on this numbering.
        f.path = image(QStringLiteral("f%1.jpg").arg(m_images, 2, 10, QLatin1Char('0')), args);
        f.data = record(f.path, catalogued, withMd5);
        f.key = add(w, f.data);
        return f;
    }
    // A view item for a file made by hand (missing, damaged, another kind).
    TFile other(TfrmMain *w, const QString &name) {
        // Unlike file, this makes no picture with exiftool and never catalogues the record; the
        // caller writes the content (or leaves the file absent) and advances m_images itself when
        // it builds the name from it.
        TFile f;
        f.path = photo(name);
        f.data = record(f.path, false);
        f.key = add(w, f.data);
        return f;
    }
    // A plain click on the first item, then a Shift+click on the last, selects the whole run
    // between them in view order. So the list must be contiguous in the view, and the assertion
    // catches any extra or missing item.
    static void select(TfrmMain *w, const QList<TFile> &files) {
        click(w->Easy, files.first().key);
        if (files.size() > 1)
            click(w->Easy, files.last().key, Qt::ShiftModifier);
        ASSERT_EQ(w->GetSelectedData().size(), size_t(files.size()));
    }
    // The paste commands read this text; an empty string stands for an empty clipboard.
    static void setClipboard(const QString &text) { QGuiApplication::clipboard()->setText(text); }
    // A Cancel click that arrives once the command lets events through.
    static void queueCancel(TfrmMain *w) { QMetaObject::invokeMethod(w->btnCancel, "click", Qt::QueuedConnection); }
    // Comma-separated expectation lists, empty parts dropped: words("a,b") gives {"a","b"} and
    // words("") gives an empty list.
    static QStringList words(const char *text) { return QString::fromUtf8(text).split(QLatin1Char(','), Qt::SkipEmptyParts); }
    // Adds an enabled agency and returns the id the stock database gives it; the export and import
    // tests use these ids.
    int addAgency(const QString &name) {
        TStock stock;
        stock.STOCKNAME = name;
        stock.ENABLED = true;
        return m_cat.stockDB().AddStockBasic(stock);
    }
    // The state stored for one agency and one image MD5; the import test treats any value above 0
    // as a stored state.
    int stateAt(int agency, const QString &md5) const {
        return m_cat.scalar(QStringLiteral("select STATE_ID from IMAGE_STOCK where STOCK_ID = ? and MD5 = ?"), {agency, md5})
            .toInt();
    }
    // Counts every state row of every agency, so a test can tell that nothing beyond the expected
    // rows was written.
    int stateRows() const { return m_cat.scalar(QStringLiteral("select count(*) from IMAGE_STOCK")).toInt(); }
    // The export and import commands keep their agency states in this IPTC field.
    static QString instructions(const QString &path) {
        return tag(path, QStringLiteral("IPTC"), QStringLiteral("SpecialInstructions"));
    }
    // The last "N of M files written" line.
    QString summary() const {
        // Every command ends with such a line; taking the last one gives the result of the most
        // recent run when one test triggers several.
        const QStringList lines = logLines(QStringLiteral(" files written"));
        return lines.isEmpty() ? QString() : lines.last();
    }
};

// For each of EXIF, IPTC and XMP, a file holding all three groups is cleared of one; the caption
// box of the still-open panel must show the title left over.
TEST_F(BatchCommandsTest, ClearingRemovesOnlyItsGroupAndTheOpenPanelShowsTheResult) {
    auto w = metadataWindow();
    // action is a pointer to member, so one loop triggers a different ribbon action on the same
    // window each time.
    struct Case {
        QAction *TfrmMain::*action;
        const char *logLine;
        const char *gone;
        const char *captionAfter;
    };
    const Case cases[] = {
        {&TfrmMain::actClearXMP, "Clearing XMP...", "XMP", "iptc title"},
        {&TfrmMain::actClearIPTC, "Clearing IPTC...", "IPTC", "xmp title"},
        {&TfrmMain::actClearEXIF, "Clearing EXIF...", "EXIF", "xmp title"},
    };
    // Each group holds one value, so after clearing, the group's absence is seen as its tag
    // missing from the read-back.
    const QStringList args{QStringLiteral("-EXIF:Artist=artist"), QStringLiteral("-IPTC:ObjectName=iptc title"),
                           QStringLiteral("-XMP:Title=xmp title")};
    for (const Case &c : cases) {
        // A new file each round, so each clear starts from all three groups.
        const TFile f = file(w.get(), args);
        select(w.get(), {f});
        // With both titles present the caption shows the XMP one; after clearing XMP it falls back
        // to the IPTC title, while clearing IPTC or EXIF leaves the XMP title.
        ASSERT_EQ(w->edtCaption->text(), QStringLiteral("xmp title"));
        (w.get()->*c.action)->trigger();
        const QJsonObject after = tags(f.path, {QStringLiteral("EXIF:Artist"), QStringLiteral("IPTC:ObjectName"),
                                                QStringLiteral("XMP:Title")});
        const QString gone = QString::fromLatin1(c.gone);
        // Each tag must be present exactly when it is not in the cleared group: for "IPTC", Artist
        // and Title stay and ObjectName goes.
        EXPECT_EQ(after.contains(QStringLiteral("Artist")), gone != QLatin1String("EXIF")) << c.gone;
        EXPECT_EQ(after.contains(QStringLiteral("ObjectName")), gone != QLatin1String("IPTC")) << c.gone;
        EXPECT_EQ(after.contains(QStringLiteral("Title")), gone != QLatin1String("XMP")) << c.gone;
        EXPECT_EQ(w->edtCaption->text(), QString::fromLatin1(c.captionAfter)) << c.gone;
        // One "Clearing..." line for the run so far; the second trigger below is checked only
        // through its summary.
        EXPECT_EQ(logLines(QString::fromLatin1(c.logLine)).size(), 1);
        EXPECT_EQ(summary(), QStringLiteral("1 of 1 files written")) << c.gone;
        // Clearing what is already clean is no error, and no write.
        (w.get()->*c.action)->trigger();
        EXPECT_EQ(summary(), QStringLiteral("0 of 1 files written")) << c.gone;
    }
    EXPECT_TRUE(logLines(QStringLiteral("; sender: ")).isEmpty());
    EXPECT_FALSE(w->pnlStatus->isVisible());
}

// Two commands over the same selection of four: a good file, a missing one, a damaged one and
// another good one. The two good files must be written and each bad one logged on its own.
TEST_F(BatchCommandsTest, BadFilesAreLoggedWithTheToolsMessageAndTheGoodOnesWritten) {
    auto w = metadataWindow();
    struct Case {
        QAction *TfrmMain::*action;
        const char *clipboard;
    };
    // The empty clipboard for the clear case does not matter; the paste case brings a Title line.
    const Case cases[] = {{&TfrmMain::actClearIPTC, ""}, {&TfrmMain::actPasteMetadata, "Title: pasted\n"}};
    for (const Case &c : cases) {
        // Clears the view between rounds so select takes only this round's four items.
        w->EasyModel->Clear();
        const TFile first = file(w.get(), {QStringLiteral("-IPTC:ObjectName=t")});
        // Neither other nor photo is seen to advance m_images here, so the name takes the counter
        // and advances it by hand to keep view order the same as making order: first, missing,
        // damaged, last.
        const TFile missing = other(w.get(), QStringLiteral("f%1-missing.jpg").arg(m_images++, 2, 10, QLatin1Char('0')));
        const TFile damaged = other(w.get(), QStringLiteral("f%1-damaged.jpg").arg(m_images++, 2, 10, QLatin1Char('0')));
        // Overwrites the listed file with 12 bytes that are not a usable picture, so the tool
        // itself reports an error for it.
        testfiles::writeAll(damaged.path, QByteArray("\xff\xd8\xff\xe0garbage", 12));
        const TFile last = file(w.get(), {QStringLiteral("-IPTC:ObjectName=t")});
        select(w.get(), {first, missing, damaged, last});
        // Drops the lines of earlier rounds so the counts below see only this run.
        m_log.Lines.clear();
        setClipboard(QString::fromLatin1(c.clipboard));
        (w.get()->*c.action)->trigger();

        // Clearing IPTC leaves ObjectName empty; pasting "Title: pasted" writes "pasted" to it.
        const QString expected = *c.clipboard ? QStringLiteral("pasted") : QString();
        EXPECT_EQ(tag(first.path, QStringLiteral("IPTC"), QStringLiteral("ObjectName")), expected);
        EXPECT_EQ(tag(last.path, QStringLiteral("IPTC"), QStringLiteral("ObjectName")), expected);
        // The missing file is reported once, by its path, and the message ends in " does not
        // exist".
        ASSERT_EQ(logLines(missing.path).size(), 1) << m_log.Lines.join(u'\n').toStdString();
        EXPECT_TRUE(logLines(missing.path)[0].endsWith(QStringLiteral(" does not exist")));
        ASSERT_GE(logLines(damaged.path).size(), 1);
        // The damaged file may bring several lines, but exactly one of them carries the tool's
        // "Error".
        EXPECT_TRUE(logLines(damaged.path).filter(QStringLiteral("Error")).size() == 1);
        EXPECT_EQ(summary(), QStringLiteral("2 of 4 files written, 2 not written"));
        // Status panel 3 joins the count of files not written with the first failure's log line,
        // here the missing file's.
        EXPECT_EQ(w->StatusPanels[3]->text(),
                  QStringLiteral("2 of 4 files were not written. ") + logLines(missing.path)[0]);
        EXPECT_TRUE(logLines(QStringLiteral("; sender: ")).isEmpty());
    }
}

// The tool works on several files at once while the files it wrote are checked on other threads
// (a TIFF, read back by the tool, in between): each answer and each refusal stays with its own
// file, the others are written and re-keyed, and a link and the file it names are written one
// after the other. Enough files for several rounds of the tool's work. The batch commands, and
// the everyday edits that plan each file's write from what it holds.
TEST_F(BatchCommandsTest, ABatchRefusesOnlyItsBadFilesAndKeepsEachAnswerWithItsFile) {
    // One window for all seven commands; each round rebuilds its own 21 files.
    auto w = metadataWindow();
    // Offered once for the whole test; the keyword box, keyword selector and session-list rounds
    // all add "harbour", and the session round takes item 0 of that list to be it.
    offerKeyword(w.get(), QStringLiteral("harbour"));
    // Each file's IPTC keywords and XMP subjects (and titles), read in one run.
    auto keywordsOf = [](const QStringList &paths) {
        // One exiftool run with -j gives a JSON array, one object per file keyed by SourceFile.
        const QString out = testfiles::exiftool(QStringList{QStringLiteral("-j"), QStringLiteral("-q"), QStringLiteral("-IPTC:Keywords"),
                                                            QStringLiteral("-XMP:Subject"), QStringLiteral("-IPTC:ObjectName"),
                                                            QStringLiteral("-XMP:Title")} +
                                                paths);
        QHash<QString, QStringList> found;
        for (const QJsonValue &v : QJsonDocument::fromJson(out.toUtf8()).array()) {
            const QJsonObject o = v.toObject();
            for (const char *name : {"Keywords", "Subject", "ObjectName", "Title"}) {
                const QJsonValue items = o.value(QLatin1String(name));
                // The tool gives a single value as a scalar and several as an array, and leaves an
                // absent tag out; each case becomes a list, so a file with keywords sky and gull
                // gives "Keywords=sky" and "Keywords=gull".
                const QJsonArray list = items.isArray() ? items.toArray() : items.isUndefined() ? QJsonArray() : QJsonArray{items};
                for (const QJsonValue &item : list)
                    found[o.value(QStringLiteral("SourceFile")).toString()] << QLatin1String(name) + QLatin1Char('=') + item.toVariant().toString();
            }
        }
        // A file with none of the four tags has no entry, and value() below then gives an empty
        // list, which is what the "delete keywords" round expects.
        return found;
    };
    struct Case {
        const char *name;
        std::function<void()> run;
        // What a written file holds afterwards: every file, and the one that alone held "gull".
        QStringList after, afterGull;
    };
    // Builds a run function from an action pointer; w is captured by reference because it outlives
    // every case.
    auto trigger = [&w](QAction *TfrmMain::*action) { return [&w, action] { (w.get()->*action)->trigger(); }; };
    // after is sorted before comparing, so only which values a file holds is checked, not their
    // order.
    const Case cases[] = {
        {"clear IPTC", trigger(&TfrmMain::actClearIPTC), words("Subject=sky"), words("Subject=sky,Subject=gull")},
        {"keyword synchronisation", trigger(&TfrmMain::actSynKeywords), words("Keywords=sky,Keywords=gull,Subject=sky,Subject=gull"),
         words("Keywords=sky,Keywords=gull,Subject=sky,Subject=gull")},
        {"keyword box",
         [&w] {
             w->edtKeywords->setText(QStringLiteral("harbour"));
             QTest::mouseClick(w->sbAdd, Qt::LeftButton);
         },
         words("Keywords=sky,Keywords=harbour,Subject=sky,Subject=harbour"),
         words("Keywords=sky,Keywords=gull,Keywords=harbour,Subject=sky,Subject=gull,Subject=harbour")},
        {"keyword selector", [&w] { toggleFilter(w.get(), QStringLiteral("harbour"), true); },
         words("Keywords=sky,Keywords=harbour,Subject=sky,Subject=harbour"),
         words("Keywords=sky,Keywords=gull,Keywords=harbour,Subject=sky,Subject=gull,Subject=harbour")},
        {"add keywords to images",
         [&w] {
             w->clbSessionKeywords->item(0)->setCheckState(Qt::Checked);
             w->actAddkeywordsToSession->trigger();
         },
         words("Keywords=sky,Keywords=harbour,Subject=sky,Subject=harbour"),
         words("Keywords=sky,Keywords=gull,Keywords=harbour,Subject=sky,Subject=gull,Subject=harbour")},
        {"delete keywords",
         [&w] {
             check(w.get(), {QStringLiteral("sky")});
             w->actDeleteKeywords->trigger();
         },
         {}, words("Keywords=gull,Subject=gull")},
        {"title", [&w] { w->WriteMetadataField(TfrmMain::TMetaField::Title, QStringLiteral("Pier"), w->GetSelectedData()); },
         words("Keywords=sky,Subject=sky,ObjectName=Pier,Title=Pier"),
         words("Keywords=sky,Keywords=gull,Subject=sky,Subject=gull,ObjectName=Pier,Title=Pier")},
    };
    // Each round starts afresh: view cleared, new files, new keywords.
    for (const Case &c : cases) {
        const std::string name = c.name;
        w->EasyModel->Clear();
        // Files in view order; bad holds the paths the command must refuse, pictures those the two
        // exiftool runs below write keywords into.
        QList<TFile> files;
        QStringList bad, pictures;
        // Lists a path that already exists: makes its record, adds it to the view and appends it
        // to files.
        auto listed = [&](const QString &path, bool catalogued) {
            TFile f;
            f.path = path;
            f.data = record(path, catalogued);
            f.key = add(w.get(), f.data);
            files << f;
        };
        // The name prefix from the current counter, advanced by hand after photo and by nothing
        // here after image.
        auto number = [this] { return QStringLiteral("f%1").arg(m_images, 2, 10, QLatin1Char('0')); };
        // Twenty-one iterations give 21 items, because iteration 14 lists two (link and target)
        // and skips 15: index 5 is a TIFF, 7 a text file, 14 the link, 15 its target, 3 and 11 are
        // damaged below, and index 20 is the last picture.
        for (int i = 0; i < 21; ++i) {
            if (i == 7) {
                // No picture at all: the tool refuses it.
                const QString path = photo(number() + QStringLiteral("-text.jpg"));
                ++m_images;
                // Written after photo gives the path, so this file is no picture at all.
                testfiles::writeAll(path, "not a photo");
                listed(path, false);
                bad << path;
            } else if (i == 5) {
                // A TIFF among the JPEGs makes the tool read back a different format in the middle
                // of the batch.
                pictures << testfiles::makeTiff(photo(number() + QStringLiteral(".tif")));
                ++m_images;
                listed(pictures.last(), true);
            } else if (i == 14) {
                // A link to the next file, listed just before it.
                const QString link = photo(number() + QStringLiteral("-link.jpg"));
                ++m_images;
                const QString target = image(number() + QStringLiteral("-target.jpg"));
                // The link is made in the photo folder and points at the target JPEG just made.
                ASSERT_TRUE(QFile::link(target, link));
                // The link is listed uncatalogued; the target, listed next, carries the catalogue
                // record, so the two are next to each other in the selection.
                listed(link, false);
                listed(target, true);
                pictures << target;
                // The target already took the next index, so the loop skips one iteration and the
                // count stays 21.
                ++i;
            } else {
                pictures << image(number() + QStringLiteral(".jpg"));
                listed(pictures.last(), true);
            }
        }
        // Every picture gets "sky" on both sides; the text file and the link are not in pictures,
        // though the link shows the target's new bytes.
        testfiles::exiftool(QStringList{QStringLiteral("-overwrite_original"), QStringLiteral("-q")} +
                            keywordArgs(QStringLiteral("sky"), QStringLiteral("sky")) + pictures);
        // pictures.last() is files[20], files.last(), so that one file alone also holds "gull" and
        // is compared with afterGull.
        testfiles::exiftool({QStringLiteral("-overwrite_original"), QStringLiteral("-q"), QStringLiteral("-IPTC:Keywords+=gull"),
                             QStringLiteral("-XMP:Subject+=gull"), pictures.last()});
        // Damaged: the tool would write them, our readers refuse them.
        for (const int i : {3, 11}) {
            damageJpeg(files[i].path);
            bad << files[i].path;
        }
        // Snapshot of every file's bytes, for the bad files' unchanged check and for the written
        // count.
        QList<QByteArray> before;
        for (TFile &f : files) {
            before << testfiles::readAll(f.path);
            // exiftool and damageJpeg changed the files after their records were made, so a record
            // that has an MD5 takes the file's current hash before the command; uncatalogued
            // records stay without one.
            f.data->MD5 = f.data->MD5.isEmpty() ? QString() : FileMD5(f.path);
        }
        select(w.get(), files);
        m_log.Lines.clear();
        c.run();

        // Bad files are left out of the read-back; the tool would report errors for them.
        QStringList paths;
        for (const TFile &f : files)
            if (!bad.contains(f.path))
                paths << f.path;
        const QHash<QString, QStringList> now = keywordsOf(paths);
        int written = 0;
        for (int i = 0; i < files.size(); ++i) {
            const TFile &f = files[i];
            if (bad.contains(f.path)) {
                EXPECT_EQ(testfiles::readAll(f.path), before[i]) << name << " " << qPrintable(f.path);
                EXPECT_FALSE(logLines(f.path).isEmpty()) << name << " " << qPrintable(f.path);
                continue;
            }
            // sort on both sides makes the check ignore the order of values.
            QStringList held = now.value(f.path);
            held.sort();
            QStringList after = f.path == files.last().path ? c.afterGull : c.after;
            after.sort();
            EXPECT_EQ(held, after) << name << " " << qPrintable(f.path);
            // Every file written took its new identity, the link's item and the catalogue too.
            EXPECT_EQ(f.data->MD5, FileMD5(f.path)) << name << " " << qPrintable(f.path);
            // The catalogue holds the target's path, not the link's, so the path lookup is skipped
            // for the link.
            if (!QFileInfo(f.path).isSymLink()) {
                EXPECT_EQ(StockDBPro->GetMD5ByPath(f.path), f.data->MD5) << name << " " << qPrintable(f.path);
            }
            // A bool counts as 0 or 1; the link and its target read the same bytes, so a change to
            // the target counts twice.
            written += testfiles::readAll(f.path) != before[i];
            // No other file's refusal is told as this one's.
            for (const QString &line : logLines(f.path))
                EXPECT_FALSE(line.contains(QStringLiteral("Cannot")) || line.contains(QStringLiteral("could not")))
                    << name << " " << qPrintable(line);
        }
        // The write went through to the target, and the link itself was not replaced by a plain
        // file.
        EXPECT_TRUE(QFileInfo(files[14].path).isSymLink()) << name;
        // The link and the file it names are one change: the second name finds nothing to do.
        EXPECT_EQ(summary(), QStringLiteral("%1 of 21 files written, 3 not written").arg(written - 1)) << name;
        // No hidden entry may be left in the photo folder after the batch.
        EXPECT_EQ(QDir(photo(QString())).entryList({QStringLiteral(".*")}, QDir::Hidden | QDir::AllEntries | QDir::NoDotAndDotDot),
                  QStringList());
    }
}

// The tool ends in the middle of a batch (killed, say) while groups of files it wrote are being
// committed: the files it finished are written and re-keyed, the one it died on and those sent
// after it stay byte for byte with their records, and the command ends saying why.
TEST_F(BatchCommandsTest, ABatchWhoseToolEndsKeepsWhatItFinishedAndLeavesTheRestUntouched) {
    const ToolStandIn tool(R"py(
    if '-o' in args and any(a.endswith('/f10.jpg') for a in args):
        import os
        os._exit(1))py");
    auto w = metadataWindow();
    QList<TFile> files;
    QList<QByteArray> before;
    QStringList md5s;
    // Sixteen files, each with "sky" on both sides; md5s keeps each record's MD5 from before the
    // command.
    for (int i = 0; i < 16; ++i) {
        files << file(w.get(), keywordArgs(QStringLiteral("sky"), QStringLiteral("sky")));
        before << testfiles::readAll(files.last().path);
        md5s << files.last().data->MD5;
    }
    ASSERT_TRUE(files[10].path.endsWith(QLatin1String("/f10.jpg")));
    select(w.get(), files);
    m_log.Lines.clear();
    w->edtKeywords->setText(QStringLiteral("harbour"));
    QTest::mouseClick(w->sbAdd, Qt::LeftButton);

    for (int i = 0; i < files.size(); ++i) {
        const TFile &f = files[i];
        // Files 0 to 9 come before the one the tool died on: they hold the new keyword and their
        // record and catalogue show the new hash.
        if (i < 10) {
            EXPECT_EQ(iptcKeywords(f.path), words("sky,harbour")) << i;
            EXPECT_EQ(f.data->MD5, FileMD5(f.path)) << i;
            EXPECT_EQ(StockDBPro->GetMD5ByPath(f.path), f.data->MD5) << i;
        } else {
            // From f10 on, the bytes are untouched and the catalogue still has the old MD5.
            EXPECT_EQ(testfiles::readAll(f.path), before[i]) << i;
            EXPECT_EQ(StockDBPro->GetMD5ByPath(f.path), md5s[i]) << i;
        }
    }
    // Only the start is fixed; the rest of the line gives the count not written.
    EXPECT_TRUE(summary().startsWith(QLatin1String("10 of 16 files written, "))) << qPrintable(summary());
    EXPECT_TRUE(w->StatusPanels[3]->text().contains(QLatin1String("Metadata tool ended"))) << qPrintable(w->StatusPanels[3]->text());
    EXPECT_EQ(QDir(photo(QString())).entryList({QStringLiteral(".*")}, QDir::Hidden | QDir::AllEntries | QDir::NoDotAndDotDot),
              QStringList());
}

// Each value is pasted into title, caption and keywords; whatever option, quote, substitution or
// separator it holds must end up as text in the tags and nowhere else.
TEST_F(BatchCommandsTest, PastedValuesReachTheFilesLiterally) {
    auto w = metadataWindow();
    const QString tmp = m_dir.path();
    // Built on the temp folder's path, so anything that acted on a value as a command or option
    // would show up as tmp/moved or tmp/p.
    const QString values[] = {
        QStringLiteral("x\" -Directory=\"%1/moved").arg(tmp),
        QStringLiteral("-Directory=%1/moved").arg(tmp),
        QStringLiteral("$(touch %1/p)").arg(tmp),
        QStringLiteral("it's \"quoted\" `id`"),
        QStringLiteral("a;b"),
    };
    for (const QString &v : values) {
        w->EasyModel->Clear();
        // A fresh file each round, so no earlier value is left in its tags.
        const TFile f = file(w.get());
        select(w.get(), {f});
        // The same value on three lines: ObjectName reaches IPTC ObjectName and XMP Title,
        // Caption-Abstract reaches XMP Description, Keywords both keyword lists.
        setClipboard(QStringLiteral("ObjectName: %1\nCaption-Abstract: %1\nKeywords: %1\n").arg(v));
        w->actPasteMetadata->trigger();
        EXPECT_TRUE(QFileInfo::exists(f.path)) << v.toStdString();
        EXPECT_FALSE(QFileInfo::exists(tmp + QStringLiteral("/moved"))) << v.toStdString();
        EXPECT_FALSE(QFileInfo::exists(tmp + QStringLiteral("/p"))) << v.toStdString();
        EXPECT_EQ(tag(f.path, QStringLiteral("IPTC"), QStringLiteral("ObjectName")), v);
        EXPECT_EQ(tag(f.path, QStringLiteral("XMP"), QStringLiteral("Title")), v);
        EXPECT_EQ(tag(f.path, QStringLiteral("XMP"), QStringLiteral("Description")), v);
        // The keyword text is a list: separators split it.
        const QStringList keywords = v == QLatin1String("a;b") ? words("a,b") : QStringList{v};
        EXPECT_EQ(iptcKeywords(f.path), keywords);
        EXPECT_EQ(xmpSubjects(f.path), keywords);
    }
    // Five rounds make five files: nothing was moved, renamed or added in the photo folder.
    EXPECT_EQ(QDir(photo(QString())).entryList(QDir::Files).size(), 5);
}

TEST_F(BatchCommandsTest, PasteOverridesKeepsKeywordsOnceAndIgnoresUnrelatedText) {
    auto w = metadataWindow();
    const TFile f = file(w.get(), keywordArgs(QStringLiteral("sky"), QStringLiteral("sky,Sea")) +
                                      QStringList{QStringLiteral("-IPTC:CopyrightNotice=old"),
                                                  QStringLiteral("-XMP:Rights=old")});
    select(w.get(), {f});
    // Unrelated text changes no file.
    const QByteArray before = testfiles::readAll(f.path);
    // Text with no "Name: value" line the paste knows leaves the file's bytes as they were.
    setClipboard(QStringLiteral("Dear Sir,\nplease find attached\n"));
    w->actPasteMetadata->trigger();
    EXPECT_EQ(testfiles::readAll(f.path), before);
    EXPECT_EQ(logLines(QStringLiteral("Nothing pasted")).size(), 1);

    // The later line wins; the copyright the text lacks stays; a keyword present stays once.
    setClipboard(QStringLiteral("Title: A\nObjectName: B\nKeywords: SKY, sea, sun\n"));
    w->actPasteMetadata->trigger();
    EXPECT_EQ(tag(f.path, QStringLiteral("IPTC"), QStringLiteral("ObjectName")), QStringLiteral("B"));
    EXPECT_EQ(tag(f.path, QStringLiteral("XMP"), QStringLiteral("Title")), QStringLiteral("B"));
    EXPECT_EQ(tag(f.path, QStringLiteral("IPTC"), QStringLiteral("CopyrightNotice")), QStringLiteral("old"));
    EXPECT_EQ(tag(f.path, QStringLiteral("XMP"), QStringLiteral("Rights")), QStringLiteral("old"));
    // The keyword check ignores case: SKY matches sky, which stays spelt as it was. IPTC gains sea
    // and sun, while XMP already had Sea and gains only sun.
    EXPECT_EQ(iptcKeywords(f.path), words("sky,sea,sun"));
    EXPECT_EQ(xmpSubjects(f.path), words("sky,Sea,sun"));
    EXPECT_EQ(keywordItems(w.get()), words("sky,Sea,sun")); // the panel refreshed
    // Both pastes log their start, the empty one included.
    EXPECT_EQ(logLines(QStringLiteral("Paste metadata...")).size(), 2);
}

// A PNG, a JPEG and another JPEG, with a Cancel click already queued before the paste starts.
TEST_F(BatchCommandsTest, APastePassesOverAPngWithoutAProgressStep) {
    auto w = metadataWindow();
    const QString png = photo(QStringLiteral("a.png"));
    // A real 8 by 8 PNG, so the file is a valid picture of a type other than JPEG.
    QImage picture(8, 8, QImage::Format_RGB32);
    picture.fill(Qt::green);
    ASSERT_TRUE(picture.save(png));
    // other calls photo with the same name and gets the path of the PNG just saved, so nothing is
    // written over it.
    const TFile p = other(w.get(), QStringLiteral("a.png"));
    const TFile a = file(w.get()), b = file(w.get());
    select(w.get(), {p, a, b});
    const QByteArray pngBytes = testfiles::readAll(png), bBytes = testfiles::readAll(b.path);
    setClipboard(QStringLiteral("Title: pasted\n"));
    // Had the PNG taken a step, the Cancel would end the paste before the first JPEG.
    queueCancel(w.get());
    w->actPasteMetadata->trigger();
    // The PNG is passed over unchanged, the first JPEG is written, and the Cancel taken at the
    // first JPEG's step stops the paste before the second.
    EXPECT_EQ(testfiles::readAll(png), pngBytes);
    EXPECT_EQ(tag(a.path, QStringLiteral("XMP"), QStringLiteral("Title")), QStringLiteral("pasted"));
    EXPECT_EQ(testfiles::readAll(b.path), bBytes);
    // The cancel flag is reset once the command ends.
    EXPECT_FALSE(CancelRequested);
}

// Four files, with keywords differing in case and an IPTC side that differs from XMP; every file
// ends with the union on both sides.
TEST_F(BatchCommandsTest, KeywordSynchronisationGivesEveryFileTheUnionOnBothSides) {
    auto w = metadataWindow();
    const TFile f1 = file(w.get(), keywordArgs(QStringLiteral("a,b"), QStringLiteral("a,b")));
    const TFile f2 = file(w.get(), keywordArgs(QStringLiteral("B,c"), QStringLiteral("B,c")));
    const TFile f3 = file(w.get());
    // IPTC and XMP differ: the XMP side already has c.
    const TFile f4 = file(w.get(), keywordArgs(QStringLiteral("a"), QStringLiteral("a,c")));
    select(w.get(), {f1, f2, f3, f4});
    w->actSynKeywords->trigger();
    // Each side keeps its own keywords in order and appends what it lacks from the union a,b,c,
    // ignoring case: f2's "B,c" gains a, f4's XMP "a,c" gains b, and the empty f3 gets all three.
    const std::tuple<QString, const char *, const char *> expected[] = {
        {f1.path, "a,b,c", "a,b,c"}, {f2.path, "B,c,a", "B,c,a"}, {f3.path, "a,b,c", "a,b,c"}, {f4.path, "a,b,c", "a,c,b"}};
    for (const auto &[path, iptc, xmp] : expected) {
        EXPECT_EQ(iptcKeywords(path), words(iptc)) << path.toStdString();
        EXPECT_EQ(xmpSubjects(path), words(xmp)) << path.toStdString();
    }
    // The keyword panel shows the union once, in the first file's spelling.
    EXPECT_EQ(keywordItems(w.get()), words("a,b,c"));
    EXPECT_EQ(logLines(QStringLiteral("Synchronize keywords...")).size(), 1);
    EXPECT_EQ(summary(), QStringLiteral("4 of 4 files written"));

    // Once in step, a second run writes nothing.
    const QByteArray before = testfiles::readAll(f4.path);
    // Both sides now match, so nothing is written: f4's bytes stay and the summary says 0 of 4.
    w->actSynKeywords->trigger();
    EXPECT_EQ(testfiles::readAll(f4.path), before);
    EXPECT_EQ(summary(), QStringLiteral("0 of 4 files written"));
}

// Copies a value to the side that lacks it, and only within one file.
TEST_F(BatchCommandsTest, XmpIptcSynchronisationCopiesOnlyWhatOneSideLacks) {
    auto w = metadataWindow();
    // IPTC k1,k2 and no XMP subjects: the XMP side receives them.
    const TFile keywordsOnly = file(w.get(), keywordArgs(QStringLiteral("k1,k2"), QString()));
    // Both titles set and different: neither is overwritten.
    const TFile twoTitles =
        file(w.get(), {QStringLiteral("-IPTC:ObjectName=iptc"), QStringLiteral("-XMP:Title=xmp")});
    // Both keyword sides already have a value, so they stay apart; only the caption, which lacks
    // an XMP description, is copied.
    const TFile caption = file(w.get(), keywordArgs(QStringLiteral("a"), QStringLiteral("b")) +
                                            QStringList{QStringLiteral("-IPTC:Caption-Abstract=cap")});
    const TFile nothing = file(w.get());
    const QByteArray nothingBefore = testfiles::readAll(nothing.path);
    select(w.get(), {keywordsOnly, twoTitles, caption, nothing});
    w->actXMP_IPTC->trigger();

    EXPECT_EQ(iptcKeywords(keywordsOnly.path), words("k1,k2"));
    EXPECT_EQ(xmpSubjects(keywordsOnly.path), words("k1,k2"));
    EXPECT_EQ(tag(twoTitles.path, QStringLiteral("IPTC"), QStringLiteral("ObjectName")), QStringLiteral("iptc"));
    EXPECT_EQ(tag(twoTitles.path, QStringLiteral("XMP"), QStringLiteral("Title")), QStringLiteral("xmp"));
    EXPECT_EQ(tag(caption.path, QStringLiteral("XMP"), QStringLiteral("Description")), QStringLiteral("cap"));
    EXPECT_EQ(tag(caption.path, QStringLiteral("IPTC"), QStringLiteral("Caption-Abstract")), QStringLiteral("cap"));
    EXPECT_EQ(iptcKeywords(caption.path), words("a"));
    EXPECT_EQ(xmpSubjects(caption.path), words("b"));
    // Nothing of the other files' values reaches a file without any.
    EXPECT_EQ(testfiles::readAll(nothing.path), nothingBefore);
    EXPECT_EQ(logLines(QStringLiteral("Synchronizing XMP and IPTC...")).size(), 1);
    // keywordsOnly and caption were written; twoTitles and nothing had nothing to copy.
    EXPECT_EQ(summary(), QStringLiteral("2 of 4 files written"));
}

// A command changes only the fields it is about: copying a Cyrillic title into a Windows-1252
// IPTC block turns it into UTF-8 with every other value whole, ProgramVersion's eleven characters
// too (its dataset's nominal length is ten).
TEST_F(BatchCommandsTest, XmpIptcSynchronisationKeepsTheFieldsItIsNotAbout) {
    auto w = metadataWindow();
    // -m lets exiftool write the over-long ProgramVersion and the non-ASCII City into the IPTC
    // block.
    const TFile f = file(w.get(), {QStringLiteral("-m"), QStringLiteral("-XMP:Title=Москва"),
                                   QStringLiteral("-IPTC:ProgramVersion=0.9.0-beta3"), QStringLiteral("-IPTC:City=Zürich")});
    select(w.get(), {f});
    w->actXMP_IPTC->trigger();
    // Only the Cyrillic XMP title is missing on the IPTC side, so it alone is copied and the file
    // written.
    EXPECT_EQ(summary(), QStringLiteral("1 of 1 files written"));
    EXPECT_EQ(tag(f.path, QStringLiteral("IPTC"), QStringLiteral("ObjectName")), QStringLiteral("Москва"));
    EXPECT_EQ(tag(f.path, QStringLiteral("IPTC"), QStringLiteral("ProgramVersion")), QStringLiteral("0.9.0-beta3"));
    EXPECT_EQ(tag(f.path, QStringLiteral("IPTC"), QStringLiteral("City")), QStringLiteral("Zürich"));
    // The IPTC block now declares UTF-8, and City and ProgramVersion must still read back whole.
    EXPECT_EQ(tag(f.path, QStringLiteral("IPTC"), QStringLiteral("CodedCharacterSet")), QStringLiteral("UTF8"));
}

TEST_F(BatchCommandsTest, CopyTakesTheFirstSelectedFileOnly) {
    auto w = metadataWindow();
    // Both files have an ObjectName, so the copy shows which file it came from.
    const TFile a = file(w.get(), {QStringLiteral("-IPTC:ObjectName=first"), QStringLiteral("-XMP:Title=first")});
    const TFile b = file(w.get(), {QStringLiteral("-IPTC:ObjectName=second")});
    select(w.get(), {a, b});
    w->actCopyMetadata->trigger();
    const QString copied = QGuiApplication::clipboard()->text();
    EXPECT_TRUE(copied.contains(QStringLiteral("ObjectName: first"))) << copied.toStdString();
    EXPECT_TRUE(copied.contains(QStringLiteral("Title: first")));
    EXPECT_FALSE(copied.contains(QStringLiteral("second")));

    // Pasted onto the second file, the first one's values arrive.
    click(w->Easy, b.key);
    w->actPasteMetadata->trigger();
    EXPECT_EQ(tag(b.path, QStringLiteral("IPTC"), QStringLiteral("ObjectName")), QStringLiteral("first"));

    // The first selected file is gone: nothing of an earlier copy is left to paste.
    ASSERT_TRUE(QFile::remove(a.path));
    select(w.get(), {a, b});
    // Preset text shows that the failed copy empties the clipboard instead of leaving older text
    // there.
    setClipboard(QStringLiteral("Title: earlier"));
    w->actCopyMetadata->trigger();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QString());
    // Both copy runs log their start, the failed one too.
    EXPECT_EQ(logLines(QStringLiteral("Copy metadata...")).size(), 2);
}

// Copy and Paste carry each value whole: a keyword holding a comma or a quote stays one keyword,
// a description keeps its line breaks. The clipboard's text keeps the tool's short form for
// other programs; pasted as text alone, it is read in that form.
TEST_F(BatchCommandsTest, CopyAndPasteCarryEachValueWhole) {
    auto w = metadataWindow();
    const QString description = QStringLiteral("line one\nline two");
    // Values the short text form cannot carry as one: a comma, a quote and a non-ASCII letter.
    const QStringList keywords{QStringLiteral("Smith, John"), QStringLiteral("12\" vinyl"), QStringLiteral("Zürich")};
    QStringList args{QStringLiteral("-XMP:Title=Harbour"), QStringLiteral("-XMP:Description=") + description,
                     QStringLiteral("-IPTC:Caption-Abstract=") + description};
    for (const QString &k : keywords)
        args << QStringLiteral("-IPTC:Keywords=") + k << QStringLiteral("-XMP:Subject=") + k;
    // to already has "sky", so the pasted keywords must be appended, not put in place of it.
    const TFile from = file(w.get(), args), to = file(w.get(), keywordArgs(QStringLiteral("sky"), QStringLiteral("sky")));
    select(w.get(), {from});
    w->actCopyMetadata->trigger();
    const QString text = QGuiApplication::clipboard()->text();
    const QStringList lines = text.split(QLatin1Char('\n'));
    EXPECT_TRUE(lines.contains(QStringLiteral("Keywords: Smith, John, 12\" vinyl, Zürich"))) << qPrintable(text);
    // In the text form the line break of the description appears as "." on one line.
    EXPECT_TRUE(lines.contains(QStringLiteral("Description: line one.line two"))) << qPrintable(text);
    EXPECT_TRUE(lines.contains(QStringLiteral("Title: Harbour"))) << qPrintable(text);

    select(w.get(), {to});
    w->actPasteMetadata->trigger();
    EXPECT_EQ(summary(), QStringLiteral("1 of 1 files written"));
    // Pasted from the copy itself, each keyword arrives whole after "sky", commas included, and
    // the description keeps its break, so the copy must carry more than the text read above.
    EXPECT_EQ(iptcKeywords(to.path), QStringList{QStringLiteral("sky")} + keywords);
    EXPECT_EQ(xmpSubjects(to.path), QStringList{QStringLiteral("sky")} + keywords);
    EXPECT_EQ(tag(to.path, QStringLiteral("XMP"), QStringLiteral("Description")), description);
    EXPECT_EQ(tag(to.path, QStringLiteral("IPTC"), QStringLiteral("Caption-Abstract")), description);
    EXPECT_EQ(tag(to.path, QStringLiteral("IPTC"), QStringLiteral("ObjectName")), QStringLiteral("Harbour"));

    // The same text from another program: the short form, its keyword line split as typed text.
    const TFile plain = file(w.get());
    select(w.get(), {plain});
    // Only the text is put back, so the paste reads the short form alone.
    setClipboard(text);
    w->actPasteMetadata->trigger();
    // As typed text, "Smith, John" splits into two keywords, and the description keeps the "." it
    // has in that form.
    EXPECT_EQ(iptcKeywords(plain.path),
              (QStringList{QStringLiteral("Smith"), QStringLiteral("John"), QStringLiteral("12\" vinyl"), QStringLiteral("Zürich")}));
    EXPECT_EQ(tag(plain.path, QStringLiteral("XMP"), QStringLiteral("Description")), QStringLiteral("line one.line two"));
}

TEST_F(BatchCommandsTest, ExportWritesTheCataloguesStatesAndKeepsTheOtherDatasets) {
    // Three agencies; the expected texts below take the first to have id 1 and the third id 3. The
    // second exists only to sit between them.
    const int agency1 = addAgency(QStringLiteral("One"));
    addAgency(QStringLiteral("Two"));
    const int agency3 = addAgency(QStringLiteral("Three"));
    auto w = metadataWindow();
    const QStringList args = keywordArgs(QStringLiteral("sky,sea"), QString()) +
                             QStringList{QStringLiteral("-IPTC:Caption-Abstract=cap"),
                                         QStringLiteral("-IPTC:SpecialInstructions=old text")};
    // Every file starts with keywords, a caption and an older SpecialInstructions text, so the
    // test can see that only that one field is replaced.
    const TFile ready = file(w.get(), args);
    // Listed from a folder for the first time: the record has no MD5 yet.
    const TFile unlisted = file(w.get(), args, true, false);
    const TFile stranger = file(w.get(), args, false);
    // States are keyed by agency and image MD5: ready gets agency 3, state 2.
    m_cat.stockDB().UpdateImageState(agency3, ready.data->MD5, 2);
    // unlisted's record has no MD5, so its states are stored under the file's hash; the export
    // must find them that way.
    m_cat.stockDB().UpdateImageState(agency1, FileMD5(unlisted.path), 6);
    m_cat.stockDB().UpdateImageState(agency3, FileMD5(unlisted.path), 5);
    const QByteArray strangerBefore = testfiles::readAll(stranger.path);
    select(w.get(), {ready, unlisted, stranger});
    w->actExportIPTCData->trigger();

    // The written text is the marker followed by agency:state pairs, comma-separated: "[KS2]3:2",
    // and for unlisted "[KS2]1:6,3:5".
    EXPECT_EQ(instructions(ready.path), QStringLiteral("[KS2]3:2"));
    EXPECT_EQ(instructions(unlisted.path), QStringLiteral("[KS2]1:6,3:5"));
    for (const QString &path : {ready.path, unlisted.path}) {
        EXPECT_EQ(iptcKeywords(path), words("sky,sea"));
        EXPECT_EQ(tag(path, QStringLiteral("IPTC"), QStringLiteral("Caption-Abstract")), QStringLiteral("cap"));
    }
    // The uncatalogued file is left unchanged and logged once.
    EXPECT_EQ(testfiles::readAll(stranger.path), strangerBefore);
    EXPECT_EQ(logLines(stranger.path).size(), 1);
    EXPECT_TRUE(logLines(QStringLiteral("; sender: ")).isEmpty());

    // An image without states gets the bare marker.
    m_cat.exec(QStringLiteral("delete from IMAGE_STOCK"));
    select(w.get(), {ready});
    w->actExportIPTCData->trigger();
    EXPECT_EQ(instructions(ready.path), QStringLiteral("[KS2]"));
}

TEST_F(BatchCommandsTest, ImportReadsTheOlderStatusTexts) {
    // ids[i] is the agency the import test calls index i.
    const int ids[] = {addAgency(QStringLiteral("One")), addAgency(QStringLiteral("Two")), addAgency(QStringLiteral("Three"))};
    auto w = metadataWindow();
    // No selection: a message, no dialog.
    {
        // Expects no modal; Unexpected lists any that opens anyway.
        ModalAnswerer none;
        w->actImportIPTCData->trigger();
        EXPECT_EQ(m_dialogs.Messages, QStringList{QStringLiteral("Please select files for import")});
        EXPECT_TRUE(none.Unexpected.isEmpty());
    }

    struct Case {
        const char *value;
        bool asIs;
        bool withMd5;
        std::vector<std::pair<int, int>> states; // agency index, state
    };
    // Results of each case: the first "[KalvoStock]0:2,5:6" keeps 0:2 on the first agency and
    // drops 5:6; the newer "[KS2]" text imports nothing; text before the marker is ignored and a
    // space also parts the pairs, even for a record with no MD5.
    const Case cases[] = {
        {"[KalvoStock]0:2,5:6", true, true, {{0, 2}}},
        {"[KS2]1:2,2:6", true, true, {}},
        {"Do not crop [KalvoStock]0:2 2:5", true, false, {{0, 2}, {2, 5}}},
        // The mapping: a fake row, then the older agency 0 beside the second current agency;
        // the older agency 1 stands beside no row.
        {"[KalvoStock]0:3,1:4,x:2", false, true, {{1, 3}}},
    };
    for (const Case &c : cases) {
        // Each case starts from an empty state table and view.
        m_cat.exec(QStringLiteral("delete from IMAGE_STOCK"));
        w->EasyModel->Clear();
        const TFile f = file(w.get(), {QStringLiteral("-IPTC:SpecialInstructions=") + QString::fromLatin1(c.value)}, true,
                             c.withMd5);
        select(w.get(), {f});
        ModalAnswerer modals;
        // Answers the import dialog by class name: either Import as is, or with rows put into the
        // From list, then OK.
        modals.Expect(QStringLiteral("TfrmIPTCImport"), [&c](QWidget *modal) {
            auto form = qobject_cast<TfrmIPTCImport *>(modal);
            if (c.asIs) {
                form->rbImportAsIs->setChecked(true);
            } else {
                // Each row is a name and an older agency number. Traced by the case above: 0:3
                // goes to the second agency (index 1), 1:4 is dropped and "x:2" has no number.
                new QTreeWidgetItem(form->lvFrom, {QStringLiteral("Fake row"), QStringLiteral("-1")});
                new QTreeWidgetItem(form->lvFrom, {QStringLiteral("Old Zero"), QStringLiteral("0")});
                new QTreeWidgetItem(form->lvFrom, {QStringLiteral("Old Five"), QStringLiteral("5")});
                new QTreeWidgetItem(form->lvFrom, {QStringLiteral("Old One"), QStringLiteral("1")});
            }
            QTest::mouseClick(form->btnOK, Qt::LeftButton);
        });
        w->actImportIPTCData->trigger();
        EXPECT_TRUE(modals.AllAnswered());
        // States are looked up by the file's current hash, which also covers the case whose record
        // has no MD5.
        const QString md5 = FileMD5(f.path);
        std::vector<std::pair<int, int>> got;
        // Gathers the agency index and state of each agency with a stored state, in id order.
        for (int i = 0; i < 3; ++i)
            if (stateAt(ids[i], md5) > 0)
                got.emplace_back(i, stateAt(ids[i], md5));
        EXPECT_EQ(got, c.states) << c.value;
        // No rows beyond the expected ones, on any agency.
        EXPECT_EQ(stateRows(), int(c.states.size())) << c.value;
    }
    EXPECT_TRUE(logLines(QStringLiteral("; sender: ")).isEmpty());

    // Cancel in the dialog imports nothing; an uncatalogued file is passed over with a log line.
    m_cat.exec(QStringLiteral("delete from IMAGE_STOCK"));
    w->EasyModel->Clear();
    const TFile f = file(w.get(), {QStringLiteral("-IPTC:SpecialInstructions=[KalvoStock]0:2")});
    // Same text as f, but uncatalogued.
    const TFile stranger = file(w.get(), {QStringLiteral("-IPTC:SpecialInstructions=[KalvoStock]0:2")}, false);
    select(w.get(), {f, stranger});
    // The first run cancels the dialog and writes no row; the second accepts and writes one row,
    // for f only.
    for (const bool ok : {false, true}) {
        ModalAnswerer modals;
        modals.Expect(QStringLiteral("TfrmIPTCImport"), [ok](QWidget *modal) {
            auto form = qobject_cast<TfrmIPTCImport *>(modal);
            form->rbImportAsIs->setChecked(true);
            QTest::mouseClick(ok ? form->btnOK : form->btnCancel, Qt::LeftButton);
        });
        w->actImportIPTCData->trigger();
        EXPECT_TRUE(modals.AllAnswered());
        EXPECT_EQ(stateRows(), ok ? 1 : 0);
    }
    // The uncatalogued file is logged once: the cancelled run never reached it.
    EXPECT_EQ(logLines(stranger.path).size(), 1);
}

TEST_F(BatchCommandsTest, CancelEndsEachBatchAndTheLogCountsTheFilesChanged) {
    // One agency, so the import's "[KalvoStock]0:2" lands on it as-is.
    const int agency = addAgency(QStringLiteral("One"));
    auto w = metadataWindow();
    struct Case {
        QAction *TfrmMain::*action;
        // One file after the other stops after the first; the keyword synchronisation writes
        // nothing once its read is cancelled; the export writes three at once, all handed out
        // before the first came back.
        int changed;
    };
    // changed is how many of the three files differ on disk after the cancelled run.
    const Case cases[] = {{&TfrmMain::actClearIPTC, 1},      {&TfrmMain::actXMP_IPTC, 1},
                          {&TfrmMain::actPasteMetadata, 1},  {&TfrmMain::actSynKeywords, 0},
                          {&TfrmMain::actExportIPTCData, 3}, {&TfrmMain::actImportIPTCData, 0}};
    for (const Case &c : cases) {
        w->EasyModel->Clear();
        m_cat.exec(QStringLiteral("delete from IMAGE_STOCK"));
        QList<TFile> files;
        QList<QByteArray> before;
        // Each file has one IPTC keyword and no XMP ones, plus an older status text, so every
        // command finds something to change or import.
        for (const char *keyword : {"a", "b", "c"}) {
            files << file(w.get(), keywordArgs(QString::fromLatin1(keyword), QString()) +
                                       QStringList{QStringLiteral("-IPTC:SpecialInstructions=[KalvoStock]0:2")});
            before << testfiles::readAll(files.last().path);
        }
        select(w.get(), files);
        // Set for every round; only the paste reads it.
        setClipboard(QStringLiteral("Title: pasted\n"));
        ModalAnswerer modals;
        // Registered in every round, but only the import opens this dialog, and nothing here
        // checks that it was answered.
        modals.Expect(QStringLiteral("TfrmIPTCImport"), [](QWidget *modal) {
            auto form = qobject_cast<TfrmIPTCImport *>(modal);
            form->rbImportAsIs->setChecked(true);
            QTest::mouseClick(form->btnOK, Qt::LeftButton);
        });
        m_log.Lines.clear();
        // The Cancel click waits until the command first lets events through.
        queueCancel(w.get());
        (w.get()->*c.action)->trigger();
        // The action's object name labels failure messages.
        const std::string name = (w.get()->*c.action)->objectName().toStdString();
        int changed = 0;
        for (int i = 0; i < 3; ++i)
            changed += testfiles::readAll(files[i].path) != before[i];
        EXPECT_EQ(changed, c.changed) << name;
        // The import was cancelled after its first file: one state row, on that file's MD5.
        if (c.action == &TfrmMain::actImportIPTCData) {
            // The import writes the catalogue, not the files.
            EXPECT_EQ(stateAt(agency, files[0].data->MD5), 2);
            EXPECT_EQ(stateRows(), 1);
        } else {
            // A cancelled run still ends with the summary, marked "(cancelled)", counting the
            // files that did change.
            EXPECT_EQ(summary(), QStringLiteral("%1 of 3 files written (cancelled)").arg(changed)) << name;
            // Every file written took its new identity.
            for (const TFile &f : files)
                EXPECT_EQ(f.data->MD5, FileMD5(f.path)) << name;
        }
        // The cancel flag is reset and the status panel hidden after every command, however it
        // ended.
        EXPECT_FALSE(CancelRequested);
        EXPECT_FALSE(w->pnlStatus->isVisible());
    }
}

} // namespace
