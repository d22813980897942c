// Every command that writes photos, on every kind of path a photo is reached by, on the real
// window: a link (its photo is written, the link stays), two hard links listed together (each
// name written, one after the other, each a file of its own afterwards), a read-only photo (refused
// by every writer in the same words, and left read-only), a damaged JPEG that exiftool
// would write (refused by our own readers, left byte for byte) and a TIFF (written through the
// tool, also by the commands that write JPEGs with the built-in writers). The files are read back
// with exiftool and stat. Another program changing the photo while it is written keeps its change,
// and the write is refused.
#include "MetadataFixture.h"

#include "FileWrite.h"
#include "MainSessionTargets.h"
#include "OtherWriter.h"
#include "StockDB.h"
#include "TextFile.h"
#include "uImages.h"

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>
#include <QRadioButton>
#include <QSet>
#include <QToolButton>
#include <QTreeWidget>

#include <optional>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// The last two: another program changes the photo while the write is under way, in place or by
// putting another file in its place (it must keep its change, and the write be refused).
enum class TPathKind { Link, HardLinks, ReadOnly, Damaged, Tiff, ChangedWhileWritten, ReplacedWhileWritten, ReplacedWhileRead };

struct TCommand {
    const char *name;
    bool builtIn; // written by the built-in writers (a JPEG): a read-only file is refused
    std::function<void(TfrmMain *)> run;
    // Whether a file's tags (exiftool -j) show the command's change.
    std::function<bool(const QJsonObject &)> changed;
    // A JPEG with the keyword "boat" listed after the case's files (the keyword synchronisation
    // needs another file's keywords to hand on).
    bool neighbour = false;
};


// The keyword "harbour" typed into the keyword box and added, by the tool or the built-in writer.
std::function<void(TfrmMain *)> typed(bool builtIn) {
    return [builtIn](TfrmMain *w) {
        AlternativeMeta = builtIn;
        w->edtKeywords->setText(QStringLiteral("harbour"));
        QTest::mouseClick(w->sbAdd, Qt::LeftButton);
        AlternativeMeta = false;
    };
}

struct stat statOf(const QString &path) {
    struct stat st = {};
    ::lstat(QFile::encodeName(path).constData(), &st);
    return st;
}

class WriteFrameTest : public MetadataFixture, public ::testing::WithParamInterface<TPathKind> {
protected:
    static QStringList items(const QJsonObject &tags, const char *name) { return listOf(tags.value(QLatin1String(name))); }
    static QString value(const QJsonObject &tags, const char *name) {
        return tags.value(QLatin1String(name)).toVariant().toString();
    }
    static QJsonObject tagsOf(const QString &path) {
        return tags(path, {QStringLiteral("IPTC:Keywords"), QStringLiteral("IPTC:ObjectName"),
                           QStringLiteral("IPTC:SpecialInstructions"), QStringLiteral("XMP:Subject"),
                           QStringLiteral("XMP:Title")});
    }
    QString summary() const {
        const QStringList lines = logLines(QStringLiteral(" files written"));
        return lines.isEmpty() ? QString() : lines.last();
    }
};

TEST_P(WriteFrameTest, EveryWritingCommandGoesThroughTheFrame) {
    const TPathKind kind = GetParam();
    auto w = metadataWindow();
    offerKeyword(w.get(), QStringLiteral("harbour"));

    // The photo every case starts from: keywords sky and apple in IPTC, sky in XMP, an XMP title.
    const QStringList meta{QStringLiteral("-sep"), QStringLiteral(","), QStringLiteral("-IPTC:Keywords=sky,apple"),
                           QStringLiteral("-XMP:Subject=sky"), QStringLiteral("-XMP:Title=Harbour")};
    const QString model = kind == TPathKind::Tiff ? testfiles::makeTiff(photo(QStringLiteral("model.tif"))) : image(QStringLiteral("model.jpg"));
    testfiles::exiftool(QStringList{QStringLiteral("-overwrite_original"), QStringLiteral("-q")} + meta + QStringList{model});

    auto trigger = [](QAction *TfrmMain::*action) { return [action](TfrmMain *w) { (w->*action)->trigger(); }; };
    auto title = [](bool builtIn) {
        return [builtIn](TfrmMain *w) {
            AlternativeMeta = builtIn;
            w->WriteMetadataField(TfrmMain::TMetaField::Title, QStringLiteral("Pier"), w->GetSelectedData());
            AlternativeMeta = false;
        };
    };
    auto hasHarbour = [](const QJsonObject &t) { return items(t, "Keywords").contains(QStringLiteral("harbour")); };
    auto titled = [](const QJsonObject &t) { return value(t, "ObjectName") == QLatin1String("Pier"); };
    const TCommand commands[] = {
        {"keyword box (tool)", false, typed(false), hasHarbour},
        {"keyword box (built-in)", true, typed(true), hasHarbour},
        {"title (tool)", false, title(false), titled},
        {"title (built-in)", true, title(true), titled},
        {"sort", true, trigger(&TfrmMain::actSort),
         [](const QJsonObject &t) { return items(t, "Keywords") == QStringList{QStringLiteral("apple"), QStringLiteral("sky")}; }},
        {"keyword selector",
         false,
         [](TfrmMain *w) { toggleFilter(w, QStringLiteral("harbour"), true); },
         hasHarbour},
        {"add keywords to images",
         false,
         [](TfrmMain *w) {
             w->clbSessionKeywords->item(0)->setCheckState(Qt::Checked);
             w->actAddkeywordsToSession->trigger();
         },
         hasHarbour},
        {"delete keywords",
         false,
         [](TfrmMain *w) {
             check(w, {QStringLiteral("sky")});
             w->actDeleteKeywords->trigger();
         },
         [](const QJsonObject &t) { return !items(t, "Keywords").contains(QStringLiteral("sky")); }},
        {"clear IPTC", false, trigger(&TfrmMain::actClearIPTC), [](const QJsonObject &t) { return items(t, "Keywords").isEmpty(); }},
        {"paste",
         false,
         [](TfrmMain *w) {
             QGuiApplication::clipboard()->setText(QStringLiteral("Title: Pier\n"));
             w->actPasteMetadata->trigger();
         },
         [](const QJsonObject &t) { return value(t, "Title") == QLatin1String("Pier"); }},
        {"XMP and IPTC synchronisation", false, trigger(&TfrmMain::actXMP_IPTC),
         [](const QJsonObject &t) { return value(t, "ObjectName") == QLatin1String("Harbour"); }},
        {"keyword synchronisation", false, trigger(&TfrmMain::actSynKeywords),
         [](const QJsonObject &t) { return items(t, "Keywords").contains(QStringLiteral("boat")); }, true},
        {"status export", true, trigger(&TfrmMain::actExportIPTCData),
         [](const QJsonObject &t) { return value(t, "SpecialInstructions").startsWith(QLatin1String("[KS2]")); }},
    };

    int n = 0;
    for (const TCommand &c : commands) {
        SCOPED_TRACE(c.name);
        const QString folder = photo(QStringLiteral("case%1").arg(n++));
        QDir().mkpath(folder + QStringLiteral("/lib"));
        const QString ext = kind == TPathKind::Tiff ? QStringLiteral(".tif") : QStringLiteral(".jpg");
        QStringList listed, written; // the names the view lists, the files a write changes
        switch (kind) {
        case TPathKind::Link:
            written << folder + QStringLiteral("/lib/target.jpg");
            listed << folder + QStringLiteral("/link.jpg");
            QFile::copy(model, written[0]);
            ASSERT_TRUE(QFile::link(QStringLiteral("lib/target.jpg"), listed[0]));
            break;
        case TPathKind::HardLinks:
            listed << folder + QStringLiteral("/a.jpg") << folder + QStringLiteral("/b.jpg");
            written = listed;
            QFile::copy(model, listed[0]);
            ASSERT_EQ(::link(QFile::encodeName(listed[0]).constData(), QFile::encodeName(listed[1]).constData()), 0);
            break;
        case TPathKind::ReadOnly:
        case TPathKind::Damaged:
        case TPathKind::Tiff:
        case TPathKind::ChangedWhileWritten:
        case TPathKind::ReplacedWhileWritten:
        case TPathKind::ReplacedWhileRead:
            listed << folder + QStringLiteral("/p") + ext;
            written = listed;
            QFile::copy(model, listed[0]);
            if (kind == TPathKind::Damaged)
                damageJpeg(listed[0]);
            if (kind == TPathKind::ReadOnly)
                ::chmod(QFile::encodeName(listed[0]).constData(), 0444);
            break;
        }
        QList<QByteArray> before;
        for (const QString &file : written)
            before << testfiles::readAll(file);

        w->EasyModel->Clear();
        QList<quint64> keys;
        for (const QString &file : listed)
            keys << add(w.get(), record(file));
        if (c.neighbour)
            keys << add(w.get(), record(image(QStringLiteral("case%1/neighbour.jpg").arg(n - 1), keywordArgs(QStringLiteral("boat"), QString()))));
        click(w->Easy, keys.first());
        if (keys.size() > 1)
            click(w->Easy, keys.last(), Qt::ShiftModifier);
        m_log.Lines.clear();
        const bool changed = kind == TPathKind::ChangedWhileWritten || kind == TPathKind::ReplacedWhileWritten ||
                             kind == TPathKind::ReplacedWhileRead;
        std::optional<TOtherWriter> other;
        if (changed) {
            other.emplace(written,
                          kind == TPathKind::ReplacedWhileRead ? TOtherWriter::TMoment::WhileRead
                                                               : TOtherWriter::TMoment::WhileWritten,
                          kind == TPathKind::ChangedWhileWritten ? TOtherWriter::TChange::Append
                                                                 : TOtherWriter::TChange::Replace);
            if (!other->Available())
                GTEST_SKIP() << "the file system cannot be watched here";
        }
        c.run(w.get());
        QList<QByteArray> otherLeft;
        if (other) {
            for (const QString &file : written)
                otherLeft << other->Left(file);
            EXPECT_EQ(other->Changed().size(), written.size());
            other.reset();
        }

        const bool refused = kind == TPathKind::Damaged || kind == TPathKind::ReadOnly || changed;
        EXPECT_EQ(summary().contains(QStringLiteral("not written")), refused) << qPrintable(summary());
        EXPECT_TRUE(logLines(QStringLiteral("; sender: ")).isEmpty());
        for (int i = 0; i < written.size(); ++i) {
            const QString &file = written[i];
            if (changed) {
                // The other program's file, byte for byte.
                EXPECT_EQ(testfiles::readAll(file), otherLeft[i]) << qPrintable(file);
                EXPECT_EQ(w->StatusPanels[3]->text(), ChangedFileMessage(file));
            } else if (refused) {
                EXPECT_EQ(testfiles::readAll(file), before[i]) << qPrintable(file);
            } else {
                EXPECT_TRUE(c.changed(tagsOf(file))) << qPrintable(file);
            }
        }
        if (kind == TPathKind::Link) {
            EXPECT_TRUE(QFileInfo(listed[0]).isSymLink());
            EXPECT_EQ(QFileInfo(listed[0]).canonicalFilePath(), QFileInfo(written[0]).canonicalFilePath());
        }
        if (kind == TPathKind::HardLinks) {
            EXPECT_NE(statOf(written[0]).st_ino, statOf(written[1]).st_ino);
        }
        if (kind == TPathKind::ReadOnly) {
            EXPECT_EQ(statOf(written[0]).st_mode & 0777, 0444u);
            EXPECT_EQ(w->StatusPanels[3]->text(), ReadOnlyFileMessage(written[0]));
        }
        // Nothing of the frame is left beside the photos.
        EXPECT_EQ(QDir(folder).entryList({QStringLiteral(".*")}, QDir::Hidden | QDir::AllEntries | QDir::NoDotAndDotDot),
                  QStringList());
    }
}

std::string kindName(const ::testing::TestParamInfo<TPathKind> &info) {
    static const char *const names[] = {"Link",     "HardLinks",           "ReadOnly",
                                        "DamagedJpeg", "Tiff",             "ChangedWhileWritten",
                                        "ReplacedWhileWritten", "ReplacedWhileRead"};
    return names[int(info.param)];
}

INSTANTIATE_TEST_SUITE_P(PathKinds, WriteFrameTest,
                         ::testing::Values(TPathKind::Link, TPathKind::HardLinks, TPathKind::ReadOnly, TPathKind::Damaged,
                                           TPathKind::Tiff, TPathKind::ChangedWhileWritten,
                                           TPathKind::ReplacedWhileWritten, TPathKind::ReplacedWhileRead),
                         kindName);

} // namespace

namespace {

// A batch whose photos another program appends to right after KalvoStock renamed each new file
// over its photo: the catalogue, the items and the MD5 sidecars must name what each file holds
// then. The photos are copies of one picture that differ only in their XMP title, so a write that
// clears XMP would make them one image if the digest its check took were trusted.
class WrittenStampTest : public MetadataFixture {};

TEST_F(WrittenStampTest, ACatalogueStampNamesWhatTheFileHoldsAfterAnotherProgramChangedItRightAfterTheRename) {
    auto w = metadataWindow();
    const QString model = image(QStringLiteral("model.jpg"));
    struct TCommand {
        const char *name;
        std::function<void(TfrmMain *)> run;
    };
    const TCommand commands[] = {
        {"clear XMP", [](TfrmMain *w) { w->actClearXMP->trigger(); }},
        {"XMP and IPTC synchronisation", [](TfrmMain *w) { w->actXMP_IPTC->trigger(); }},
        {"keyword box (tool)", typed(false)},
        {"keyword box (built-in)", typed(true)},
        {"status export", [](TfrmMain *w) { w->actExportIPTCData->trigger(); }},
    };
    int n = 0;
    for (const TCommand &c : commands) {
        SCOPED_TRACE(c.name);
        const QString folder = photo(QStringLiteral("batch%1").arg(n++));
        ASSERT_TRUE(QDir().mkpath(folder));
        QStringList files;
        w->EasyModel->Clear();
        QList<quint64> keys;
        for (int i = 0; i < 10; ++i) {
            const QString file = folder + QStringLiteral("/p%1.jpg").arg(i);
            ASSERT_TRUE(QFile::copy(model, file));
            testfiles::exiftool({QStringLiteral("-overwrite_original"), QStringLiteral("-q"),
                                 QStringLiteral("-XMP:Title=title %1").arg(i), file});
            files << file;
            keys << add(w.get(), record(file));
        }
        click(w->Easy, keys.first());
        click(w->Easy, keys.last(), Qt::ShiftModifier);
        ASSERT_EQ(w->GetSelectedData().size(), 10u);

        std::optional<TOtherWriter> other(std::in_place, files, TOtherWriter::TMoment::AfterRename,
                                          TOtherWriter::TChange::Append);
        if (!other->Available())
            GTEST_SKIP() << "the file system cannot be watched here";
        c.run(w.get());
        EXPECT_EQ(other->Changed().size(), files.size());
        other.reset();

        QSet<QString> digests;
        const std::vector<std::shared_ptr<TImageData>> items = w->GetSelectedData();
        for (int i = 0; i < files.size(); ++i) {
            const QString &file = files[i];
            const QString held = FileMD5(file);
            digests << held;
            EXPECT_EQ(StockDBPro->GetMD5ByPath(file), held) << qPrintable(file);
            EXPECT_EQ(items[size_t(i)]->MD5, held) << qPrintable(file);
            EXPECT_EQ(CachedFileMD5(file), held) << qPrintable(file);
        }
        // No record joins files that differ.
        EXPECT_EQ(digests.size(), files.size());
    }
}

// A file written whose keywords cannot be read right after the rename (a scanner holds every
// open of the new file): the file counts as written, the catalogue that did not follow it is said
// where the user acted and in the log, and its record stays as it was, not taken as current, until
// the next listing follows the file.
TEST_F(WrittenStampTest, ACatalogueThatCouldNotFollowAWrittenFileIsSaidAndFollowsItAtTheNextListing) {
    auto w = metadataWindow();
    struct TCommand {
        const char *name;
        std::function<void(TfrmMain *)> run;
        QStringList linked; // the record's keywords once it follows the file
    };
    const TCommand commands[] = {
        {"clear IPTC, in a batch", [](TfrmMain *w) { w->actClearIPTC->trigger(); }, {QStringLiteral("sky")}},
        {"keyword box (tool)",
         [](TfrmMain *w) {
             w->edtKeywords->setText(QStringLiteral("sea"));
             QTest::mouseClick(w->sbAdd, Qt::LeftButton);
         },
         {QStringLiteral("sea"), QStringLiteral("sky")}},
        {"status export (built-in)", [](TfrmMain *w) { w->actExportIPTCData->trigger(); }, {QStringLiteral("sky")}},
    };
    int n = 0;
    for (const TCommand &c : commands) {
        SCOPED_TRACE(c.name);
        const QString folder = photo(QStringLiteral("scanned%1").arg(n++));
        ASSERT_TRUE(QDir().mkpath(folder));
        const QString file = folder + QStringLiteral("/p.jpg");
        ASSERT_TRUE(QFile::copy(image(QStringLiteral("m%1.jpg").arg(n), keywordArgs(QStringLiteral("sky"), QStringLiteral("sky"))),
                                file));
        const auto data = record(file);
        const QString before = data->MD5;
        StockDBPro->SetImageKeywords(before, {QStringLiteral("sky")});
        w->EasyModel->Clear();
        click(w->Easy, add(w.get(), data));
        m_log.Lines.clear();

        std::optional<TOtherWriter> scanner(std::in_place, QStringList{file}, TOtherWriter::TMoment::AfterRename,
                                            TOtherWriter::TChange::DenyReads);
        if (!scanner->Available())
            GTEST_SKIP() << "the file system cannot be watched here";
        c.run(w.get());
        EXPECT_EQ(scanner->Changed().size(), 1);
        EXPECT_EQ(logLines(QStringLiteral(" files written")), QStringList{QStringLiteral("1 of 1 files written")});
        const QString said = w->StatusPanels[3]->text();
        EXPECT_TRUE(said.startsWith(QStringLiteral("The catalogue could not follow the change of %1 (").arg(file)))
            << said.toStdString();
        EXPECT_TRUE(said.endsWith(QStringLiteral("); it tries again when the file is next listed"))) << said.toStdString();
        EXPECT_EQ(logLines(said).size(), 1);
        EXPECT_EQ(StockDBPro->GetMD5ByPath(file), before);
        EXPECT_EQ(data->MD5, before);
        EXPECT_EQ(linkedKeywords(before), QStringList{QStringLiteral("sky")});
        // A listing's look while the file still cannot be read leaves the record as it is too.
        EXPECT_EQ(CurrentCatalogueMD5(*StockDBPro, file, before), before);
        EXPECT_EQ(StockDBPro->GetMD5ByPath(file), before);
        scanner.reset();

        // The next listing's look at the file follows it.
        const QString now = FileMD5(file);
        EXPECT_NE(now, before);
        EXPECT_EQ(CurrentCatalogueMD5(*StockDBPro, file, before), now);
        EXPECT_EQ(StockDBPro->GetMD5ByPath(file), now);
        EXPECT_EQ(linkedKeywords(now), c.linked);
    }
}

} // namespace
