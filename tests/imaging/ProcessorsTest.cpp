#include "uProcessors.h"

#include "SharedHelpers.h"
#include "DngMaker.h"
#include "StockDB.h"
#include "TestSupport.h"
#include "uImages.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlQuery>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

// Records what the listing showed on the status panel.
class RecordingPanel : public IStatusPanel {
public:
    void SetStatusVisible(bool) override {}
    void SetProgressMax(int max) override {
        if (max > 1 || maxSeen == 0)
            maxSeen = max;
        m_max = max;
    }
    int ProgressMax() const override { return m_max; }
    void SetProgressPosition(int position) override {
        m_position = position;
        highest = std::max(highest, position);
    }
    int ProgressPosition() const override { return m_position; }
    void SetCounterText(const QString &) override {}
    int maxSeen = 0;
    int highest = 0;

private:
    int m_max = 0, m_position = 0;
};

class ProcessorsTest : public ::testing::Test {
protected:
    void SetUp() override {
        previousDataDir = DataDir;
        DataDir = cat.dir().file(QStringLiteral("Data"));
        QDir().mkpath(DataDir + QStringLiteral("/IDB"));
        QDir().mkpath(DataDir + QStringLiteral("/MD5"));
        QDir().mkpath(photos());
        SetStatusPanel(&panel);
        CancelRequested = false;
        // Each reading of the clock moves it on by clockStep, a whole interval unless a test
        // says otherwise.
        SetProgressClock([this] { return now += clockStep; });
    }
    void TearDown() override {
        SetProgressClock({});
        SetStatusPanel(nullptr);
        DataDir = previousDataDir;
    }

    QString photos() { return cat.dir().file(QStringLiteral("photos")); }
    QString photo(const QString &name) { return photos() + u'/' + name; }
    int addAgency(const QString &name, bool enabled) {
        cat.exec(QStringLiteral("insert into STOCK (STOCKNAME, ENABLED, ORDER_ID) values (?, ?, 0)"),
                 {name, enabled ? 1 : 0});
        return cat.scalar(QStringLiteral("select max(STOCK_ID) from STOCK")).toInt();
    }
    // A catalogue image; the file is made when it has a JPEG name and make is set.
    QString addImage(const QString &name, bool make = true) {
        const QString path = photo(name);
        if (make) // a colour of its own, so every file has its own MD5
            testfiles::makeJpeg(path, 64, 48, QColor::fromRgb(QRgb(qHash(name) | 0xff000000u)));
        const QString md5 = make ? FileMD5(path) : QStringLiteral("%1").arg(qHash(name), 32, 16, QChar(u'0')).toUpper();
        cat.exec(QStringLiteral("insert into IMAGES (MD5, FileName, FullName, FileSize) values (?, ?, ?, ?)"),
                 {md5, name, path, make ? QFileInfo(path).size() : 0});
        return md5;
    }
    // Catalogue images img0000.jpg, img0001.jpg ... without files, their digests numbered alike.
    void addNumberedImages(int count) {
        cat.exec(QStringLiteral("with recursive n(i) as (select 0 union all select i + 1 from n where i + 1 < %1) "
                                "insert into IMAGES (MD5, FileName, FullName, FileSize) select printf('%032X', i), "
                                "printf('img%04d.jpg', i), ? || printf('/img%04d.jpg', i), 1 from n")
                     .arg(count),
                 {photos()});
    }
    void setState(const QString &md5, int stock, int state) {
        cat.exec(QStringLiteral("insert into IMAGE_STOCK (MD5, STOCK_ID, STATE_ID) values (?, ?, ?)"), {md5, stock, state});
    }
    void addToSession(const QString &md5, int session) {
        cat.exec(QStringLiteral("insert into IMAGE_SESSION (MD5, session_id) values (?, ?)"), {md5, session});
    }
    static QStringList captions(const TImageViewModel &view, int column = 0) {
        QStringList out;
        for (int g = 0; g < view.GroupCount(); ++g)
            for (const TViewItem &i : view.Group(g).Items)
                out << i.Captions.value(column);
        return out;
    }
    static QStringList groupCaptions(const TImageViewModel &view) {
        QStringList out;
        for (int g = 0; g < view.GroupCount(); ++g)
            out << view.Group(g).Caption;
        return out;
    }
    template <class P> void run(P &p, TImageViewModel &view) {
        p.SetListView(&view);
        p.SetImageList(96);
        p.Execute();
    }

    TestCatalogue cat;
    QString previousDataDir;
    RecordingPanel panel;
    std::chrono::steady_clock::time_point now{};
    std::chrono::microseconds clockStep{1000000};
};

} // namespace

TEST_F(ProcessorsTest, FolderListsSupportedFilesOnlyWithReadingAndItemsCaptions) {
    testfiles::makeJpeg(photo(QStringLiteral("a.jpg")));
    testfiles::makeJpeg(photo(QStringLiteral(".d.JPG"))); // dot-files are listed too, in real case
    testfiles::writeAll(photo(QStringLiteral("b.txt")), "text");
    QDir().mkpath(photo(QStringLiteral("c.jpg")));

    TImageViewModel view;
    QStringList seen;
    QObject::connect(&view, &QAbstractItemModel::dataChanged, [&](const QModelIndex &i) {
        if (!i.parent().isValid())
            seen << i.data().toString();
    });
    TFolderProcessor p(cat.stockDB());
    p.SetFolder(photos());
    p.SetSmallImageList(32);
    run(p, view);

    EXPECT_EQ(captions(view), (QStringList{QStringLiteral(".d.JPG"), QStringLiteral("a.jpg")}));
    EXPECT_EQ(groupCaptions(view), QStringList{QStringLiteral("Items (2)")});
    EXPECT_TRUE(seen.contains(QStringLiteral("Reading (1)")));
    EXPECT_TRUE(view.ShowGroupMargins());
    const TViewItem &a = view.Group(0).Items[1];
    EXPECT_EQ(a.Data->FullName, photo(QStringLiteral("a.jpg")));
    EXPECT_EQ(a.Data->FilePath, photos() + u'/');
    EXPECT_EQ(a.Thumbnail.size(), QSize(96, 96));
    const QModelIndex shown = view.index(1, 0, view.index(0, 0));
    EXPECT_EQ(shown.data(TImageViewModel::SmallThumbnailRole).value<QImage>().size(), QSize(32, 32));
    EXPECT_TRUE(QFileInfo::exists(IDBCacheFile(a.Data->FullName, a.Data->FileSize)));
}

TEST_F(ProcessorsTest, FolderSkipsAnUnreadableCacheEntryAndStopsWhenTerminated) {
    for (const char *name : {"a.jpg", "b.jpg", "c.jpg", "d.jpg"})
        testfiles::makeJpeg(photo(QString::fromLatin1(name)));
    const QString b = photo(QStringLiteral("b.jpg"));
    const QString entry = IDBCacheFile(b, QFileInfo(b).size());
    QDir().mkpath(QFileInfo(entry).absolutePath());
    testfiles::writeAll(entry, "not a bitmap");

    TImageViewModel view;
    TFolderProcessor all(cat.stockDB());
    all.SetFolder(photos());
    run(all, view);
    EXPECT_EQ(captions(view), (QStringList{QStringLiteral("a.jpg"), QStringLiteral("c.jpg"), QStringLiteral("d.jpg")}));

    // The folder tree's change asks the running listing to stop while it lets events through.
    TFolderProcessor stopped(cat.stockDB());
    stopped.SetFolder(photos());
    QTimer::singleShot(0, [&] { stopped.Terminate(); });
    run(stopped, view);
    EXPECT_EQ(captions(view), QStringList{QStringLiteral("a.jpg")});
    EXPECT_EQ(groupCaptions(view), QStringList{QStringLiteral("Items (1)")});
}

// The cached thumbnails are read ahead in windows of files: across several windows, with other
// files between the pictures and a damaged cache entry in a later window, every item shows its own
// thumbnail, in order, and the damaged one stays out as before.
TEST_F(ProcessorsTest, FolderReadAheadGivesEachFileItsOwnThumbnail) {
    QStringList names;
    for (int i = 0; i < 150; ++i) {
        const QString name = QStringLiteral("p%1.jpg").arg(i, 3, 10, QLatin1Char('0'));
        testfiles::makeJpeg(photo(name), 64, 48, QColor::fromHsv(i * 2, 255, 255));
        names << name;
        if (i % 40 == 0)
            testfiles::writeAll(photo(QStringLiteral("p%1.txt").arg(i, 3, 10, QLatin1Char('0'))), "notes");
    }
    TImageViewModel view;
    {
        TFolderProcessor first(cat.stockDB());
        first.SetFolder(photos());
        run(first, view); // fills the cache
    }
    const QString damaged = photo(QStringLiteral("p100.jpg"));
    testfiles::writeAll(IDBCacheFile(damaged, QFileInfo(damaged).size()), "not a bitmap");
    names.removeAll(QStringLiteral("p100.jpg"));

    TFolderProcessor again(cat.stockDB());
    again.SetFolder(photos());
    run(again, view);
    ASSERT_EQ(captions(view), names);
    for (const TViewItem &item : view.Group(0).Items)
        EXPECT_EQ(item.Thumbnail, LoadCachedThumbnail(IDBCacheFile(item.Data->FullName, item.Data->FileSize)))
            << item.Data->FileName.toStdString();
    EXPECT_NE(view.Group(0).Items[0].Thumbnail, view.Group(0).Items[1].Thumbnail);
}

// The look-up does not wait for a cached thumbnail: an archive and a picture that cannot be read
// never get one, and a picture gets one only at its first visit.
TEST_F(ProcessorsTest, FolderShowsCatalogueStatesWithOrWithoutACachedThumbnail) {
    const int agency = addAgency(QStringLiteral("Agency A"), true);
    testfiles::writeAll(photo(QStringLiteral("pack.zip")), "PK\x03\x04 not much of an archive");
    testfiles::writeAll(photo(QStringLiteral("broken.png")), "not a picture");
    const QStringList names{QStringLiteral("a.jpg"), QStringLiteral("broken.png"), QStringLiteral("pack.zip")};
    QStringList md5s;
    for (const QString &name : names) {
        if (name.endsWith(QLatin1String(".jpg")))
            addImage(name);
        else
            cat.stockDB().AddImage(photo(name), FileMD5(photo(name)));
        md5s << FileMD5(photo(name));
        setState(md5s.last(), agency, 6);
    }

    for (int visit = 1; visit <= 2; ++visit) {
        TImageViewModel view;
        TFolderProcessor p(cat.stockDB());
        p.SetFolder(photos());
        run(p, view);
        ASSERT_EQ(captions(view), names);
        for (int i = 0; i < int(names.size()); ++i) {
            SCOPED_TRACE(names[i].toStdString() + " visit " + std::to_string(visit));
            const TViewItem &item = view.Group(0).Items[size_t(i)];
            EXPECT_EQ(item.Captions, (QStringList{names[i], QStringLiteral("Accepted")}));
            EXPECT_EQ(item.Data->MD5, md5s[i]);
            ASSERT_EQ(item.Data->StockStates.size(), 1u);
            EXPECT_EQ(item.Data->StockStates[0].STATE_ID, 6);
        }
    }
}

// The folder's records are read at once for the folder itself: a copy registered as a further
// path shows its image's states, and the files of a sub-folder or of a folder whose name starts
// the same way stay out, whatever characters the name holds.
TEST_F(ProcessorsTest, FolderTakesTheRecordsOfItsOwnFilesOnly) {
    const int agency = addAgency(QStringLiteral("A"), true);
    const QString folder = photo(QStringLiteral("odd [1]*?"));
    const auto file = [&](const QString &relative, const QColor &color) {
        QDir().mkpath(QFileInfo(folder + relative).absolutePath());
        return testfiles::makeJpeg(folder + relative, 64, 48, color);
    };
    const QString own = file(QStringLiteral("/x.jpg"), Qt::red);
    const QString copy = folder + QStringLiteral("/copy.jpg");
    ASSERT_TRUE(QFile::copy(own, copy));
    const QString inner = file(QStringLiteral("/in/x.jpg"), Qt::green);
    const QString sibling = file(QStringLiteral("x/y.jpg"), Qt::blue);
    const struct {
        QString path;
        int state;
    } records[] = {{own, 3}, {inner, 5}, {sibling, 6}};
    for (const auto &r : records) {
        cat.stockDB().AddImage(r.path, FileMD5(r.path));
        setState(FileMD5(r.path), agency, r.state);
    }
    cat.stockDB().AddImage(copy, FileMD5(own));

    TImageViewModel view;
    TFolderProcessor p(cat.stockDB());
    p.SetFolder(folder);
    run(p, view);
    ASSERT_EQ(captions(view), (QStringList{QStringLiteral("copy.jpg"), QStringLiteral("x.jpg")}));
    EXPECT_EQ(captions(view, 1), (QStringList{QStringLiteral("Pending"), QStringLiteral("Pending")}));
    for (const TViewItem &item : view.Group(0).Items)
        EXPECT_EQ(item.Data->MD5, FileMD5(own));
}

// A file whose content changed after the catalogue recorded it (a write stopped between the file
// and the catalogue step, another program that keeps the file's size and date) is shown by every
// listing under the digest of what it holds now, with its record's states, and the catalogue
// follows it: the record, its links, and its keyword rows, which become what the file carries.
TEST_F(ProcessorsTest, EveryListingShowsAChangedFileUnderItsRealDigest) {
    const int agency = addAgency(QStringLiteral("A"), true);
    const QString path = photo(QStringLiteral("a.jpg"));
    addImage(QStringLiteral("a.jpg"));
    testfiles::exiftool({QStringLiteral("-overwrite_original"), QStringLiteral("-q"), QStringLiteral("-IPTC:Keywords=sea"),
                         QStringLiteral("-IPTC:ObjectName=round 0"), path});
    const QString first = FileMD5(path);
    cat.exec(QStringLiteral("update IMAGES set MD5 = ?, FileSize = ?"), {first, QFileInfo(path).size()});
    addToSession(first, 7);
    setState(first, agency, 3);
    cat.exec(QStringLiteral("insert into KEYWORDS (KEYWORD) values ('sea')"));
    cat.exec(QStringLiteral("insert into IMAGE_KEYWORD (MD5, KEYWORD_ID) values (?, 1)"), {first});
    ASSERT_TRUE(WriteMD5Sidecar(path, QFileInfo(path).size(), first));

    const std::vector<std::pair<const char *, std::function<std::unique_ptr<TThreadProcessor>()>>> listings = {
        {"folder", [&] { auto p = std::make_unique<TFolderProcessor>(cat.stockDB()); p->SetFolder(photos()); return p; }},
        {"session", [&] { auto p = std::make_unique<TSessionProcessor>(cat.stockDB()); p->SetSessionID(7); return p; }},
        {"agency", [&] { auto p = std::make_unique<TAgencyProcessor>(cat.stockDB()); p->SetStockID(agency); return p; }},
        {"keyword", [&] { auto p = std::make_unique<TKeywordProcessor>(cat.stockDB()); p->SetKeywordIDs({1}); return p; }},
    };
    int round = 0;
    for (const auto &[name, make] : listings) {
        SCOPED_TRACE(name);
        const QString before = cat.scalar(QStringLiteral("select MD5 from IMAGES")).toString();
        const qint64 size = QFileInfo(path).size();
        const QDateTime modified = QFileInfo(path).lastModified();
        // The file step of a write, without its catalogue step: another program's, keeping the
        // file's date (-P), the texts of the same length, so the size stays too.
        ++round;
        testfiles::exiftool({QStringLiteral("-overwrite_original"), QStringLiteral("-q"), QStringLiteral("-P"),
                             QStringLiteral("-IPTC:ObjectName=round %1").arg(round), QStringLiteral("-IPTC:Keywords=sea"),
                             QStringLiteral("-IPTC:Keywords=wave %1").arg(round), path});
        const QString now = FileMD5(path);
        ASSERT_NE(now, before);
        if (round > 1) { // the first round adds a keyword; the others keep size and date
            ASSERT_EQ(QFileInfo(path).size(), size);
            ASSERT_EQ(QFileInfo(path).lastModified(), modified);
        }

        TImageViewModel view;
        std::unique_ptr<TThreadProcessor> p = make();
        run(*p, view);
        ASSERT_EQ(view.TotalItemCount(), 1);
        const TViewItem &item = view.Group(0).Items[0];
        EXPECT_EQ(item.Data->MD5, now);
        EXPECT_EQ(item.Captions.value(1), QStringLiteral("Pending"));
        EXPECT_EQ(cat.scalar(QStringLiteral("select group_concat(MD5) from IMAGES where FullName = ?"), {path}).toString(), now);
        for (const char *table : {"IMAGE_SESSION", "IMAGE_STOCK"})
            EXPECT_EQ(cat.scalar(QStringLiteral("select group_concat(MD5) from %1").arg(QLatin1String(table))).toString(), now)
                << table;
        EXPECT_EQ(cat.scalar(QStringLiteral("select group_concat(KEYWORD, '|') from (select K.KEYWORD from IMAGE_KEYWORD IK"
                                            " join KEYWORDS K on K.KEYWORD_ID = IK.KEYWORD_ID where IK.MD5 = ? order by IK.rowid)"),
                             {now})
                      .toString(),
                  QStringLiteral("sea|wave %1").arg(round));
        EXPECT_EQ(cat.scalar(QStringLiteral("select count(*) from IMAGE_KEYWORD where MD5 <> ?"), {now}).toInt(), 0);
    }
}

// The agency list reads its rows page by page: the record a changed file gets while a copy keeps
// the old one is met again on a later page, and the file is still listed once.
TEST_F(ProcessorsTest, AgencyListsAChangedFileWithACopyOnce) {
    const int agency = addAgency(QStringLiteral("A"), true);
    const QString a = photo(QStringLiteral("a.jpg"));
    const QString original = addImage(QStringLiteral("a.jpg"));
    setState(original, agency, 2);
    ASSERT_TRUE(QFile::copy(a, photo(QStringLiteral("b.jpg"))));
    cat.stockDB().AddImage(photo(QStringLiteral("b.jpg")), original);
    cat.stockDB().InTransaction([&] {
        for (int i = 0; i < 600; ++i) // records of files that are elsewhere
            setState(addImage(QStringLiteral("gone%1.jpg").arg(i), false), agency, 2);
    });
    testfiles::exiftool({QStringLiteral("-overwrite_original"), QStringLiteral("-q"), QStringLiteral("-IPTC:ObjectName=x"), a});

    TImageViewModel view;
    TAgencyProcessor p(cat.stockDB());
    p.SetStockID(agency);
    run(p, view);
    EXPECT_EQ(view.TotalItemCount(), 601);
    EXPECT_EQ(captions(view).count(QStringLiteral("a.jpg")), 1);
    EXPECT_EQ(cat.stockDB().GetMD5ByPath(a), FileMD5(a));
    EXPECT_EQ(cat.stockDB().GetMD5ByPath(photo(QStringLiteral("b.jpg"))), original);
}

TEST_F(ProcessorsTest, FolderWithoutSupportedFilesOrMissingGivesAnEmptyView) {
    testfiles::writeAll(photo(QStringLiteral("b.txt")), "text");
    for (const QString &folder : {photos(), photo(QStringLiteral("missing"))}) {
        TImageViewModel view;
        view.AppendGroup(QStringLiteral("old"));
        TFolderProcessor p(cat.stockDB());
        p.SetFolder(folder);
        run(p, view);
        EXPECT_EQ(view.GroupCount(), 0) << folder.toStdString();
    }
}

TEST_F(ProcessorsTest, SessionListsByNameWithOneStateCaptionPerEnabledAgency) {
    const int a = addAgency(QStringLiteral("A"), true);
    addAgency(QStringLiteral("Off"), false);
    const int b = addAgency(QStringLiteral("B"), true);
    for (const char *name : {"b.jpg", "A.jpg", "c.jpg"})
        addToSession(addImage(QString::fromLatin1(name)), 7);
    const QString md5A = cat.scalar(QStringLiteral("select MD5 from IMAGES where FileName = 'A.jpg'")).toString();
    setState(md5A, b, 3);
    addToSession(addImage(QStringLiteral("other.jpg")), 8);

    TImageViewModel view;
    TSessionProcessor p(cat.stockDB());
    p.SetSessionID(7);
    run(p, view);

    EXPECT_EQ(captions(view), (QStringList{QStringLiteral("A.jpg"), QStringLiteral("b.jpg"), QStringLiteral("c.jpg")}));
    EXPECT_EQ(captions(view, 1), (QStringList{QString(), QString(), QString()}));
    EXPECT_EQ(captions(view, 2), (QStringList{QStringLiteral("Pending"), QString(), QString()}));
    EXPECT_FALSE(view.ShowGroupMargins());
    Q_UNUSED(a);
    const TViewItem &first = view.Group(0).Items[0];
    EXPECT_EQ(first.Data->FilePath, photos() + u'/');
    EXPECT_TRUE(QFileInfo::exists(MD5CacheFile(first.Data->MD5)));
    EXPECT_EQ(panel.maxSeen, 3);
    EXPECT_EQ(panel.highest, 3);
}

TEST_F(ProcessorsTest, SessionPlaceholdersForArchivesAndMissingFilesAreNotCached) {
    const QString zip = addImage(QStringLiteral("x.zip"), false);
    testfiles::writeAll(photo(QStringLiteral("x.zip")), "PK\x03\x04");
    const QString missing = addImage(QStringLiteral("gone.jpg"), false);
    addToSession(zip, 1);
    addToSession(missing, 1);

    TImageViewModel view;
    TSessionProcessor p(cat.stockDB());
    p.SetSessionID(1);
    run(p, view);

    ASSERT_EQ(view.TotalItemCount(), 2);
    for (const TViewItem &item : view.Group(0).Items) {
        EXPECT_TRUE(IsPlaceholder(item.Thumbnail)) << item.Captions[0].toStdString();
        EXPECT_FALSE(QFileInfo::exists(MD5CacheFile(item.Data->MD5))) << item.Captions[0].toStdString();
    }
}

// An archive on a disk that is not plugged in: each file is looked at once and nothing is made
// for it; a view shows the thumbnail cached from when the disk was there, or the missing-file
// placeholder, and the records share the texts they have in common.
TEST_F(ProcessorsTest, AnAgencyOfMissingFilesShowsWhatTheCacheHoldsAndMakesNothing) {
    const int agency = addAgency(QStringLiteral("A"), true);
    const int other = addAgency(QStringLiteral("B"), true);
    const QString cached = addImage(QStringLiteral("cached.jpg"), false);
    const QString folder = addImage(QStringLiteral("folder.jpg"), false);
    const QString none = addImage(QStringLiteral("none.jpg"), false);
    for (const QString &md5 : {cached, folder, none}) {
        setState(md5, agency, 6);
        setState(md5, other, 3);
    }
    QImage red(96, 96, QImage::Format_RGB32);
    red.fill(Qt::red);
    ASSERT_TRUE(StoreCachedThumbnail(MD5CacheFile(cached), red));
    ASSERT_TRUE(QDir().mkpath(MD5CacheFile(folder))); // an entry that is no picture

    TImageViewModel view;
    TAgencyProcessor p(cat.stockDB());
    p.SetStockID(agency);
    run(p, view);
    ASSERT_EQ(view.TotalItemCount(), 3);
    const auto &items = view.Group(0).Items;
    auto drawn = [&](int row) { return view.index(row, 0, view.index(0, 0)).data(Qt::DecorationRole).value<QImage>(); };
    for (int row = 0; row < 3; ++row) {
        const TViewItem &item = items[size_t(row)];
        const std::string name = item.Captions[0].toStdString();
        EXPECT_TRUE(item.FromMD5Cache) << name;
        EXPECT_EQ(item.Thumbnail.cacheKey(), items[0].Thumbnail.cacheKey()) << name; // one placeholder for all
        const QImage picture = drawn(row);
        if (item.Data->MD5 == cached) {
            EXPECT_EQ(picture.pixelColor(10, 10), QColor(Qt::red));
        } else if (item.Data->MD5 == folder) {
            EXPECT_TRUE(IsPlaceholder(picture)) << name;
            EXPECT_NE(picture.cacheKey(), item.Thumbnail.cacheKey()) << name; // the load-error one
        } else {
            EXPECT_EQ(picture.cacheKey(), item.Thumbnail.cacheKey()) << name; // the missing-file one
            EXPECT_FALSE(QFileInfo::exists(MD5CacheFile(none)));
        }
        EXPECT_EQ(item.Data->FilePath, photos() + u'/');
        EXPECT_EQ(item.Data->FilePath.constData(), items[0].Data->FilePath.constData()) << name;
        ASSERT_EQ(item.Data->StockStates.size(), 2u) << name;
    }
}

// The listings that read their pages straight from SQLite give each image the same state rows,
// field by field and in the same order, as the session listing reads through Qt SQL, whatever
// another program wrote there.
TEST_F(ProcessorsTest, PagedListingsCarryEveryStateFieldAsTheCatalogueHoldsIt) {
    const int agency = addAgency(QStringLiteral("A"), true);
    const int other = addAgency(QStringLiteral("B"), true);
    const int disabled = addAgency(QStringLiteral("C"), false);
    cat.exec(QStringLiteral("insert into KEYWORDS (KEYWORD) values ('harbour')"));
    QStringList md5s;
    for (int i = 0; i < 3; ++i) {
        md5s << addImage(QStringLiteral("img%1.jpg").arg(i), false);
        addToSession(md5s.last(), 1);
        cat.exec(QStringLiteral("insert into IMAGE_KEYWORD (MD5, KEYWORD_ID) values (?, 1)"), {md5s.last()});
    }
    auto state = [&](const QString &md5, int stock, const QVariant &stateId, const QVariant &comment,
                     const QVariant &date, const QVariant &imageId) {
        cat.exec(QStringLiteral("insert into IMAGE_STOCK (MD5, STOCK_ID, STATE_ID, UPLOAD_COMMENT, UPLOAD_DATE, IMAGE_ID) "
                                "values (?, ?, ?, ?, ?, ?)"),
                 {md5, stock, stateId, comment, date, imageId});
    };
    const QVariant none(QMetaType(QMetaType::QString));
    state(md5s[0], other, 3, QStringLiteral("Café, \"Nordlicht\"\n北海道 ; a,b"), QStringLiteral("2023-05-17 10:11:12.345"),
          QStringLiteral("ID 12, 34"));
    state(md5s[0], agency, 6, none, none, none);
    state(md5s[0], agency, 2, QString(), QStringLiteral("not a date"), QString()); // a second row there
    state(md5s[0], disabled, none, QStringLiteral(" "), QStringLiteral("2024-02-29 23:59:59.999"), QStringLiteral("x"));
    state(md5s[1], agency, 5, QStringLiteral("rejected: noise"), none, QStringLiteral("987"));
    state(md5s[2], agency, 6, none, none, none);

    auto statesByName = [](const TImageViewModel &view) {
        std::map<QString, TStockStates> byName;
        for (int g = 0; g < view.GroupCount(); ++g)
            for (const TViewItem &item : view.Group(g).Items)
                byName[item.Data->FileName] = item.Data->StockStates;
        return byName;
    };
    TImageViewModel sessionView;
    TSessionProcessor session(cat.stockDB());
    session.SetSessionID(1);
    run(session, sessionView);
    const auto expected = statesByName(sessionView);
    ASSERT_EQ(expected.size(), 3u);
    ASSERT_EQ(expected.at(QStringLiteral("img0.jpg")).size(), 4u);

    TImageViewModel agencyView, filterView;
    TAgencyProcessor byAgency(cat.stockDB());
    byAgency.SetStockID(agency);
    run(byAgency, agencyView);
    TKeywordProcessor byKeyword(cat.stockDB());
    byKeyword.SetKeywordIDs({1});
    run(byKeyword, filterView);
    for (const TImageViewModel *view : {&agencyView, &filterView}) {
        const auto listed = statesByName(*view);
        ASSERT_EQ(listed.size(), 3u);
        for (const auto &[name, states] : expected) {
            const TStockStates &got = listed.at(name);
            ASSERT_EQ(got.size(), states.size()) << name.toStdString();
            for (size_t i = 0; i < states.size(); ++i) {
                const std::string where = name.toStdString() + " #" + std::to_string(i);
                EXPECT_EQ(got[i].STOCK_ID, states[i].STOCK_ID) << where;
                EXPECT_EQ(got[i].STATE_ID, states[i].STATE_ID) << where;
                EXPECT_EQ(got[i].UPLOAD_COMMENT, states[i].UPLOAD_COMMENT) << where;
                EXPECT_EQ(got[i].UPLOAD_DATE, states[i].UPLOAD_DATE) << where;
                EXPECT_EQ(got[i].IMAGE_ID, states[i].IMAGE_ID) << where;
            }
        }
    }
    const TStockStates &first = expected.at(QStringLiteral("img0.jpg"));
    const auto written = std::find_if(first.begin(), first.end(), [other](const TStockState &s) { return s.STOCK_ID == other; });
    ASSERT_NE(written, first.end());
    EXPECT_EQ(written->UPLOAD_COMMENT, QStringLiteral("Café, \"Nordlicht\"\n北海道 ; a,b"));
    EXPECT_EQ(written->IMAGE_ID, QStringLiteral("ID 12, 34"));
}

TEST_F(ProcessorsTest, AgencyGroupsByStateNameAndHidesTheCheckedStates) {
    const int agency = addAgency(QStringLiteral("A"), true);
    const int other = addAgency(QStringLiteral("B"), true);
    const int states[] = {2, 3, 5, 6, 6};
    for (int i = 0; i < 5; ++i) {
        const QString md5 = addImage(QStringLiteral("p%1.jpg").arg(i));
        setState(md5, agency, states[i]);
        setState(md5, other, 1);
    }
    struct Case {
        bool pending, ready, rejected, accepted;
        QStringList groups;
        int steps;
    };
    const Case cases[] = {
        {false, false, false, false,
         {QStringLiteral("Ready to upload (1)"), QStringLiteral("Pending (1)"), QStringLiteral("Rejected (1)"),
          QStringLiteral("Accepted (2)")},
         5},
        {true, false, false, false,
         {QStringLiteral("Ready to upload (1)"), QStringLiteral("Rejected (1)"), QStringLiteral("Accepted (2)")},
         4},
        {false, true, false, false,
         {QStringLiteral("Pending (1)"), QStringLiteral("Rejected (1)"), QStringLiteral("Accepted (2)")},
         4},
        {false, false, true, false,
         {QStringLiteral("Ready to upload (1)"), QStringLiteral("Pending (1)"), QStringLiteral("Accepted (2)")},
         4},
        {false, false, false, true,
         {QStringLiteral("Ready to upload (1)"), QStringLiteral("Pending (1)"), QStringLiteral("Rejected (1)")},
         3},
    };
    for (const Case &c : cases) {
        panel = RecordingPanel();
        TImageViewModel view;
        TAgencyProcessor p(cat.stockDB());
        p.SetStockID(agency);
        p.SetHidePending(c.pending);
        p.SetHideReady(c.ready);
        p.SetHideRejected(c.rejected);
        p.SetHideAccepted(c.accepted);
        run(p, view);
        QStringList groups = groupCaptions(view);
        groups.sort();
        QStringList expected = c.groups;
        expected.sort();
        EXPECT_EQ(groups, expected);
        EXPECT_TRUE(view.ShowGroupMargins());
        // Hidden images count no step: the bar stops short of its end.
        EXPECT_EQ(panel.maxSeen, 5);
        EXPECT_EQ(panel.highest, c.steps);
        const TViewItem &item = view.Group(0).Items[0];
        EXPECT_EQ(item.Data->StockStates.size(), 2u);
        EXPECT_EQ(item.Captions.value(2), QStringLiteral("Not ready"));
    }
}

TEST_F(ProcessorsTest, AgencyCancelLeavesGroupsWithoutCounts) {
    const int agency = addAgency(QStringLiteral("A"), true);
    for (int i = 0; i < 4; ++i)
        setState(addImage(QStringLiteral("p%1.jpg").arg(i)), agency, 6);
    TImageViewModel view;
    TAgencyProcessor p(cat.stockDB());
    p.SetStockID(agency);
    QTimer::singleShot(0, [] { CancelRequested = true; });
    run(p, view);
    EXPECT_EQ(groupCaptions(view), QStringList{QStringLiteral("Accepted")});
    EXPECT_LT(view.TotalItemCount(), 4);
    EXPECT_FALSE(CancelRequested);
}

TEST_F(ProcessorsTest, AnAgencyOfManyPagesListsEachImageOnceWithAllItsStates) {
    constexpr int Count = 1234; // a few pages of rows
    const int agency = addAgency(QStringLiteral("A"), true);
    const int other = addAgency(QStringLiteral("B"), true);
    addNumberedImages(Count);
    // Rows of both agencies interleaved, a repeated row in the same state and one in another, and
    // a state of an image the catalogue no longer holds.
    cat.exec(QStringLiteral("insert into IMAGE_STOCK (MD5, STOCK_ID, STATE_ID) select MD5, S.id, "
                            "case when S.id = ? and IMAGES.rowid % 2 = 0 then 6 else 2 end from IMAGES, "
                            "(select ? as id union all select ?) S order by IMAGES.rowid, S.id"),
             {agency, agency, other});
    cat.exec(
        QStringLiteral("insert into IMAGE_STOCK (MD5, STOCK_ID, STATE_ID) values (printf('%032X', 7), ?, 6), "
                       "(printf('%032X', 4), ?, 6)"),
        {agency, agency});
    cat.exec(QStringLiteral("insert into IMAGE_STOCK (MD5, STOCK_ID, STATE_ID) values ('GONE', ?, 6)"),
             {agency});

    TImageViewModel view;
    TAgencyProcessor p(cat.stockDB());
    p.SetStockID(agency);
    run(p, view);
    EXPECT_EQ(groupCaptions(view),
              (QStringList{QStringLiteral("Ready to upload (617)"), QStringLiteral("Accepted (618)")}));
    QStringList names = captions(view);
    EXPECT_EQ(names.size(), Count + 1); // img0004 in both its states
    names.removeDuplicates();
    EXPECT_EQ(names.size(), Count);
    for (int g = 0; g < view.GroupCount(); ++g)
        for (const TViewItem &item : view.Group(g).Items)
            ASSERT_EQ(item.Data->StockStates.size(),
                      item.Data->FileName == QStringLiteral("img0007.jpg") ||
                              item.Data->FileName == QStringLiteral("img0004.jpg")
                          ? 3u
                          : 2u)
                << item.Data->FileName.toStdString();
}

TEST_F(ProcessorsTest, ASecondListingIntoTheSameViewLeavesOnlyItsItems) {
    for (int i = 0; i < 5; ++i)
        addToSession(addImage(QStringLiteral("first%1.jpg").arg(i)), 1);
    for (int i = 0; i < 2; ++i)
        addToSession(addImage(QStringLiteral("second%1.jpg").arg(i)), 2);

    TImageViewModel view;
    bool nestedRan = false;
    // A command handled while the first listing lets events through lists another session.
    QTimer::singleShot(0, [&] {
        TSessionProcessor second(cat.stockDB());
        second.SetSessionID(2);
        run(second, view);
        nestedRan = true;
    });
    TSessionProcessor first(cat.stockDB());
    first.SetSessionID(1);
    run(first, view);

    ASSERT_TRUE(nestedRan);
    EXPECT_EQ(captions(view), (QStringList{QStringLiteral("second0.jpg"), QStringLiteral("second1.jpg")}));
}

TEST_F(ProcessorsTest, ALongListingReachesTheViewInBatchesAndStopsWithWhatItListed) {
    constexpr int Count = 3000;
    const int agency = addAgency(QStringLiteral("A"), true);
    addNumberedImages(Count);
    cat.exec(QStringLiteral("insert into IMAGE_SESSION (MD5, session_id) select MD5, 1 from IMAGES"));
    cat.exec(QStringLiteral("insert into IMAGE_STOCK (MD5, STOCK_ID, STATE_ID) select MD5, ?, 6 from IMAGES "
                            "where rowid % 3 = 1"),
             {agency});
    for (int i = 0; i < 2; ++i)
        addToSession(addImage(QStringLiteral("other%1.jpg").arg(i), false), 2);
    QStringList expected;
    for (int i = 0; i < Count; ++i)
        expected << QStringLiteral("img%1.jpg").arg(i, 4, 10, QLatin1Char('0'));
    clockStep = std::chrono::microseconds(100);

    // Whenever the view first holds 1,000 items, something is posted for the loop's next pass
    // through the events.
    auto atThousand = [](TImageViewModel &view, std::function<void()> posted) {
        auto done = std::make_shared<bool>(false);
        QObject::connect(&view, &QAbstractItemModel::rowsInserted, [&view, posted, done] {
            if (!*done && view.TotalItemCount() >= 1000) {
                *done = true;
                QTimer::singleShot(0, posted);
            }
        });
    };

    // Every image once, in order, with its states, in far fewer inserts than images; the
    // missing files all share one placeholder picture.
    TImageViewModel view;
    int inserts = 0;
    QObject::connect(&view, &QAbstractItemModel::rowsInserted,
                     [&](const QModelIndex &parent) { inserts += parent.isValid() ? 1 : 0; });
    TSessionProcessor all(cat.stockDB());
    all.SetSessionID(1);
    run(all, view);
    EXPECT_EQ(captions(view), expected);
    const QStringList states = captions(view, 1);
    for (int i : {0, 1, 2, 2997, 2998, 2999})
        EXPECT_EQ(states.value(i), i % 3 == 0 ? QStringLiteral("Accepted") : QString()) << i;
    EXPECT_GT(inserts, 1);
    EXPECT_LT(inserts, Count / 20);
    for (const TViewItem &item : view.Group(0).Items) {
        ASSERT_TRUE(IsPlaceholder(item.Thumbnail));
        ASSERT_EQ(item.Thumbnail.cacheKey(), view.Group(0).Items[0].Thumbnail.cacheKey());
    }

    // Cancel midway keeps every image handled so far, also those not yet handed to the view.
    TImageViewModel cancelled;
    atThousand(cancelled, [] { CancelRequested = true; });
    panel = RecordingPanel();
    TSessionProcessor stopped(cat.stockDB());
    stopped.SetSessionID(1);
    run(stopped, cancelled);
    const QStringList kept = captions(cancelled);
    EXPECT_GE(kept.size(), 1000);
    EXPECT_LT(kept.size(), Count);
    EXPECT_EQ(kept, expected.mid(0, kept.size()));
    EXPECT_EQ(panel.highest, kept.size());

    // Another session chosen midway: the view ends with that session's images only.
    TImageViewModel replaced;
    atThousand(replaced, [&] {
        TSessionProcessor second(cat.stockDB());
        second.SetSessionID(2);
        run(second, replaced);
    });
    TSessionProcessor first(cat.stockDB());
    first.SetSessionID(1);
    run(first, replaced);
    EXPECT_EQ(captions(replaced), (QStringList{QStringLiteral("other0.jpg"), QStringLiteral("other1.jpg")}));
}

// A session of several pages is read a page at a time and listed in the order the catalogue
// sorts its file names (the last part of the path a link records, else the image's name): case
// and accents as the catalogue's collation has them, files of one image each listed, links
// without an image passed over. A Cancel while the names are read lists nothing.
TEST_F(ProcessorsTest, ASessionOfManyPagesIsListedByNameAsTheCatalogueSortsThem) {
    constexpr int Count = 1300; // three pages of links
    const int agency = addAgency(QStringLiteral("A"), true);
    const QStringList stems = {QStringLiteral("Äpfel"), QStringLiteral("apfel"), QStringLiteral("Apfel"),
                               QStringLiteral("zebra"), QStringLiteral("Éclair"), QStringLiteral("eclair"),
                               QStringLiteral("b"), QStringLiteral("B"), QStringLiteral("Ω"), QStringLiteral("_x")};
    cat.exec(QStringLiteral("create temp table STEMS (i integer primary key, stem text)"));
    for (int i = 0; i < stems.size(); ++i)
        cat.exec(QStringLiteral("insert into STEMS values (?, ?)"), {i, stems[i]});
    // Image i: a stem and a number in no order the links follow; every third link records a path
    // of its own, named otherwise; every 50th image has a second file in the session; every
    // 97th link's image is gone.
    cat.exec(QStringLiteral("with recursive n(i) as (select 0 union all select i + 1 from n where i + 1 < %1) "
                            "insert into IMAGES (MD5, FileName, FullName, FileSize) select printf('%032X', i), "
                            "(select stem from STEMS where STEMS.i = (i * 7) % 10) || printf('%04d.jpg', (i * 7919) % %1), "
                            "printf('/gone/img%04d.jpg', i), 1 from n")
                 .arg(Count));
    cat.exec(QStringLiteral("insert into IMAGE_SESSION (MD5, session_id, FullName) select MD5, 1, case when rowid % 3 = 0 "
                            "then printf('/elsewhere/%s/L%s', rowid, FileName) end from IMAGES order by FileName desc"));
    cat.exec(QStringLiteral("insert into IMAGE_SESSION (MD5, session_id, FullName) select MD5, 1, '/copies/' || FileName "
                            "from IMAGES where rowid % 50 = 0"));
    cat.exec(QStringLiteral("delete from IMAGES where rowid % 97 = 0"));
    cat.exec(QStringLiteral("insert into IMAGE_STOCK (MD5, STOCK_ID, STATE_ID) select MD5, ?, 6 from IMAGES where rowid % 5 = 0"),
             {agency});
    // A digest another program wrote, with a quotation mark, a backslash and a line break.
    const QString odd = QStringLiteral("odd\"digest\\\n");
    cat.exec(QStringLiteral("insert into IMAGES (MD5, FileName, FullName, FileSize) values (?, 'odd.jpg', '/gone/odd.jpg', 1)"),
             {odd});
    cat.exec(QStringLiteral("insert into IMAGE_SESSION (MD5, session_id) values (?, 1)"), {odd});
    setState(odd, agency, 6);
    const int links = cat.scalar(QStringLiteral("select count(*) from IMAGE_SESSION")).toInt();
    QStringList expected, accepted;
    {
        QSqlQuery q(cat.db());
        ASSERT_TRUE(q.exec(QStringLiteral(
            "select case when L.FullName is null then I.FileName else replace(L.FullName, rtrim(L.FullName, "
            "replace(L.FullName, '/', '')), '') end as N, exists (select 1 from IMAGE_STOCK S where S.MD5 = L.MD5) "
            "from IMAGE_SESSION L join IMAGES I on I.MD5 = L.MD5 order by N collate UNOCASE, L.rowid")));
        while (q.next()) {
            expected << q.value(0).toString();
            accepted << (q.value(1).toBool() ? QStringLiteral("Accepted") : QString());
        }
    }
    ASSERT_GT(links, 2 * ListingPageRows);
    ASSERT_LT(expected.size(), links);

    TImageViewModel view;
    TSessionProcessor p(cat.stockDB());
    p.SetSessionID(1);
    run(p, view);
    EXPECT_EQ(captions(view), expected);
    EXPECT_EQ(captions(view, 1), accepted);
    EXPECT_EQ(panel.maxSeen, links);
    EXPECT_EQ(panel.highest, links);

    TImageViewModel cancelled;
    QTimer::singleShot(0, [] { CancelRequested = true; });
    TSessionProcessor stopped(cat.stockDB());
    stopped.SetSessionID(1);
    run(stopped, cancelled);
    EXPECT_EQ(cancelled.TotalItemCount(), 0);
    EXPECT_FALSE(CancelRequested);
}

TEST_F(ProcessorsTest, RotationFollowsTheExifOrientation) {
    struct Row {
        int orientation;
        int rotation;
    };
    const Row rows[] = {{1, 0}, {3, 180}, {6, 90}, {8, 270}};
    for (const Row &r : rows) {
        const QString path = testfiles::makeJpegWith(photo(QStringLiteral("o%1.jpg").arg(r.orientation)),
                                                     {QStringLiteral("-Orientation#=%1").arg(r.orientation)});
        EXPECT_EQ(TThreadProcessor::GetRotation(path), r.rotation) << r.orientation;
    }
    EXPECT_EQ(TThreadProcessor::GetRotation(testfiles::makeJpeg(photo(QStringLiteral("plain.jpg")))), 0);
    // A RAW file takes its decoder's rotation, unless its EXIF block says it is upright.
    for (const Row &r : rows) {
        const QString dng = photo(QStringLiteral("o%1.dng").arg(r.orientation));
        ASSERT_TRUE(testfiles::makeDng(dng, 64, 48, r.orientation));
        EXPECT_EQ(TThreadProcessor::GetRotation(dng), r.rotation) << r.orientation;
    }
    const QString nef = photo(QStringLiteral("upright.nef"));
    ASSERT_TRUE(testfiles::makeDng(nef, 64, 48, 1));
    EXPECT_EQ(TThreadProcessor::GetRotation(nef), 0);
    TFolderProcessor p(cat.stockDB());
    const QImage raw = p.MakeThumbnail(nef, 96);
    EXPECT_EQ(raw.size(), QSize(96, 96));
    EXPECT_FALSE(IsPlaceholder(raw));
}

TEST_F(ProcessorsTest, SessionThumbnailsAreCachedTurnedUpright) {
    // Red above blue; turned by 180 degrees blue comes on top, by 90 or 270 red is on one side.
    struct Row {
        int orientation;
        QRgb top;
    };
    const Row rows[] = {{1, qRgb(255, 0, 0)}, {3, qRgb(0, 0, 255)}, {6, qRgb(255, 255, 255)}, {8, qRgb(255, 255, 255)}};
    for (const Row &r : rows) {
        const QString name = QStringLiteral("turn%1.jpg").arg(r.orientation);
        QImage img(80, 80, QImage::Format_RGB32);
        img.fill(Qt::blue);
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 80; ++x)
                img.setPixel(x, y, qRgb(255, 0, 0));
        ASSERT_TRUE(img.save(photo(name), "JPEG", 95));
        testfiles::exiftool({QStringLiteral("-overwrite_original"), QStringLiteral("-Orientation#=%1").arg(r.orientation),
                             photo(name)});
        const QString md5 = FileMD5(photo(name));
        cat.exec(QStringLiteral("insert into IMAGES (MD5, FileName, FullName, FileSize) values (?, ?, ?, 1)"),
                 {md5, name, photo(name)});
        addToSession(md5, 30 + r.orientation);
        TImageViewModel view;
        TSessionProcessor p(cat.stockDB());
        p.SetSessionID(30 + r.orientation);
        run(p, view);
        const QImage cached = LoadCachedThumbnail(MD5CacheFile(md5));
        ASSERT_FALSE(cached.isNull()) << r.orientation;
        const QColor top = cached.pixelColor(48, 20), left = cached.pixelColor(20, 48), right = cached.pixelColor(76, 48);
        if (r.orientation == 1 || r.orientation == 3) {
            EXPECT_GT(qRed(r.top) ? top.red() : top.blue(), 200) << r.orientation;
        } else {
            // 6 turns clockwise: the red top goes to the right; 8 turns it to the left.
            const QColor red = r.orientation == 6 ? right : left, blue = r.orientation == 6 ? left : right;
            EXPECT_GT(red.red(), 200) << r.orientation;
            EXPECT_GT(blue.blue(), 200) << r.orientation;
        }
    }
}

TEST_F(ProcessorsTest, ThumbnailDispatchGivesPlaceholdersForMissingArchivesAndUnreadableFiles) {
    TFolderProcessor p(cat.stockDB());
    EXPECT_TRUE(IsPlaceholder(p.MakeThumbnail(photo(QStringLiteral("none.jpg")), 96)));
    testfiles::writeAll(photo(QStringLiteral("a.zip")), "PK");
    EXPECT_TRUE(IsPlaceholder(p.MakeThumbnail(photo(QStringLiteral("a.zip")), 96)));
    testfiles::writeAll(photo(QStringLiteral("bad.png")), "not a png");
    EXPECT_TRUE(IsPlaceholder(p.MakeThumbnail(photo(QStringLiteral("bad.png")), 96)));
    testfiles::writeAll(photo(QStringLiteral("bad.jpg")), "not a jpeg");
    EXPECT_ANY_THROW(p.MakeThumbnail(photo(QStringLiteral("bad.jpg")), 96));
    const QImage good = p.MakeThumbnail(testfiles::makeJpeg(photo(QStringLiteral("good.jpg")), 200, 100), 96);
    EXPECT_EQ(good.size(), QSize(96, 96));
    EXPECT_FALSE(IsPlaceholder(good));
    // A camera JPEG gives its embedded EXIF thumbnail, fitted.
    const QString camera = testfiles::copyFixture(QStringLiteral("camera/Canon_DIGITAL_IXUS_400.jpg"), photos());
    const QImage exif = p.GetExifThumbnail(camera, 96);
    EXPECT_EQ(exif.size(), QSize(96, 96));
    EXPECT_TRUE(p.GetExifThumbnail(photo(QStringLiteral("good.jpg")), 96).isNull());
}

TEST_F(ProcessorsTest, KeywordFilterWalksOnlyTheImagesWithEveryKeyword) {
    cat.exec(QStringLiteral("insert into KEYWORDS (KEYWORD) values ('sky'), ('sea'), ('sun')"));
    const QString a = addImage(QStringLiteral("a.jpg")), b = addImage(QStringLiteral("b.jpg")),
                  c = addImage(QStringLiteral("c.jpg"));
    addImage(QStringLiteral("d.jpg"));
    const std::pair<QString, int> links[] = {{a, 1}, {a, 2}, {a, 3}, {b, 1}, {c, 2}};
    for (const auto &[md5, id] : links)
        cat.exec(QStringLiteral("insert into IMAGE_KEYWORD (MD5, KEYWORD_ID) values (?, ?)"), {md5, id});
    setState(a, addAgency(QStringLiteral("A"), true), 2);

    TImageViewModel view;
    TKeywordProcessor p(cat.stockDB());
    p.SetKeywordIDs({1, 2, 1});
    run(p, view);
    EXPECT_EQ(captions(view), QStringList{QStringLiteral("a.jpg")});
    EXPECT_EQ(captions(view, 1), QStringList{QStringLiteral("Ready to upload")});
    EXPECT_FALSE(view.ShowGroupMargins());
    EXPECT_TRUE(QFileInfo::exists(MD5CacheFile(a)));
    // The candidates are the links of the rarest keyword (sky, the first of the two as rare):
    // b is tested and passed over with its step of the bar; c is never read.
    EXPECT_EQ(panel.maxSeen, 2);
    EXPECT_EQ(panel.highest, 2);

    // An unknown keyword (-1) is carried by no image.
    TKeywordProcessor unknown(cat.stockDB());
    unknown.SetKeywordIDs({2, -1});
    run(unknown, view);
    EXPECT_EQ(view.TotalItemCount(), 0);

    TKeywordProcessor none(cat.stockDB());
    none.SetKeywordIDs({});
    run(none, view);
    EXPECT_EQ(view.TotalItemCount(), 0);
}

// A keyword of a good part of the catalogue: its images come a page at a time, each once with
// all its states, the first while later pages are still unread, and Cancel stops the walk.
TEST_F(ProcessorsTest, AKeywordFilterOfManyPagesStreamsEachImageOnceAndStopsOnCancel) {
    constexpr int Count = 1234;
    const int agency = addAgency(QStringLiteral("A"), true);
    const int other = addAgency(QStringLiteral("B"), true);
    addNumberedImages(Count);
    cat.exec(QStringLiteral("insert into KEYWORDS (KEYWORD) values ('harbour'), ('boat')"));
    // Every image carries "harbour", every third "boat" too; one link is held twice. Between the
    // first 600 images' links and the others, more than a page of links names images the
    // catalogue does not hold: the listing goes on past them.
    cat.exec(QStringLiteral("insert into IMAGE_KEYWORD (MD5, KEYWORD_ID) select MD5, 1 from IMAGES where rowid <= 600 "
                            "order by rowid"));
    cat.exec(QStringLiteral("with recursive n(i) as (select 0 union all select i + 1 from n where i < 1099) "
                            "insert into IMAGE_KEYWORD (MD5, KEYWORD_ID) select printf('F%031X', i), 1 from n"));
    cat.exec(QStringLiteral("insert into IMAGE_KEYWORD (MD5, KEYWORD_ID) select MD5, 1 from IMAGES where rowid > 600 "
                            "order by rowid"));
    cat.exec(QStringLiteral("insert into IMAGE_KEYWORD (MD5, KEYWORD_ID) select MD5, 2 from IMAGES where rowid % 3 = 0"));
    cat.exec(QStringLiteral("insert into IMAGE_KEYWORD (MD5, KEYWORD_ID) values (printf('%032X', 7), 1)"));
    cat.exec(QStringLiteral("insert into IMAGE_STOCK (MD5, STOCK_ID, STATE_ID) select MD5, ?, 6 from IMAGES"), {agency});
    cat.exec(QStringLiteral("insert into IMAGE_STOCK (MD5, STOCK_ID, STATE_ID) select MD5, ?, 3 from IMAGES "
                            "where rowid % 2 = 0"),
             {other});
    clockStep = std::chrono::microseconds(100);
    QStringList expected;
    for (int i = 0; i < Count; ++i)
        expected << QStringLiteral("img%1.jpg").arg(i, 4, 10, QLatin1Char('0'));

    TImageViewModel view;
    int inserts = 0, shownBeforeTheEnd = 0;
    QObject::connect(&view, &QAbstractItemModel::rowsInserted, [&](const QModelIndex &parent) {
        if (!parent.isValid())
            return;
        ++inserts;
        if (panel.highest < Count)
            shownBeforeTheEnd = view.TotalItemCount();
    });
    TKeywordProcessor harbour(cat.stockDB());
    harbour.SetKeywordIDs({1});
    run(harbour, view);
    EXPECT_EQ(captions(view), expected);
    EXPECT_GT(shownBeforeTheEnd, 0);
    EXPECT_GT(inserts, 1);
    EXPECT_LT(inserts, Count / 20);
    for (const TViewItem &item : view.Group(0).Items) {
        const bool even = (item.Data->FileName.mid(3, 4).toInt() + 1) % 2 == 0;
        ASSERT_EQ(item.Data->StockStates.size(), even ? 2u : 1u) << item.Data->FileName.toStdString();
        ASSERT_EQ(item.Captions.value(2), even ? QStringLiteral("Pending") : QString());
    }
    // The bar counts the links; those without an image take their steps too, the repeated one
    // none.
    EXPECT_EQ(panel.maxSeen, Count + 1 + 1100);
    EXPECT_GT(panel.highest, Count);

    // The next listing into the view: the records of the one it replaces are freed once it is
    // over, not while it runs.
    const std::weak_ptr<TImageData> replaced = view.Group(0).Items[5].Data;
    bool keptWhileListing = true;
    {
        const auto watch = QObject::connect(&view, &QAbstractItemModel::rowsInserted,
                                            [&] { keptWhileListing = keptWhileListing && !replaced.expired(); });
        TKeywordProcessor two(cat.stockDB());
        two.SetKeywordIDs({1, 2});
        run(two, view);
        QObject::disconnect(watch);
        EXPECT_EQ(view.TotalItemCount(), Count / 3);
    }
    EXPECT_TRUE(keptWhileListing);
    EXPECT_TRUE(QTest::qWaitFor([&] { return replaced.expired(); }));

    // Cancel once a thousand show: what was handled stays, in order, and no more comes.
    TImageViewModel cancelled;
    auto done = std::make_shared<bool>(false);
    QObject::connect(&cancelled, &QAbstractItemModel::rowsInserted, [&cancelled, done] {
        if (!*done && cancelled.TotalItemCount() >= 1000) {
            *done = true;
            QTimer::singleShot(0, [] { CancelRequested = true; });
        }
    });
    panel = RecordingPanel();
    TKeywordProcessor stopped(cat.stockDB());
    stopped.SetKeywordIDs({1});
    run(stopped, cancelled);
    const QStringList kept = captions(cancelled);
    EXPECT_GE(kept.size(), 1000);
    EXPECT_LT(kept.size(), Count);
    EXPECT_EQ(kept, expected.mid(0, kept.size()));
    EXPECT_FALSE(CancelRequested);
}

// Whatever keywords are checked, the filter lists exactly the images that carry all of them,
// each once: links held twice, links of images the catalogue no longer holds, the same keyword
// checked twice, an unknown one. A filter that finds nothing in pages of candidates still
// answers Cancel.
TEST_F(ProcessorsTest, AKeywordFilterListsExactlyTheIntersection) {
    constexpr int Count = 3000;
    addNumberedImages(Count);
    cat.exec(QStringLiteral("insert into KEYWORDS (KEYWORD_ID, KEYWORD) values (1, 'k1'), (2, 'k2'), (3, 'k3'), "
                            "(4, 'k4')"));
    // k1 on every 2nd image, k2 every 3rd, k3 every 5th, k4 on those after the 5th: k3 and k4
    // never meet. Some links twice, and links of images that are gone.
    cat.exec(QStringLiteral("insert into IMAGE_KEYWORD (MD5, KEYWORD_ID) select MD5, K.id from IMAGES, "
                            "(select 1 as id, 2 as m, 0 as r union all select 2, 3, 0 union all select 3, 5, 0 "
                            "union all select 4, 5, 1) K where (IMAGES.rowid - 1) % K.m = K.r order by IMAGES.rowid, K.id"));
    cat.exec(QStringLiteral("insert into IMAGE_KEYWORD (MD5, KEYWORD_ID) select MD5, KEYWORD_ID from IMAGE_KEYWORD "
                            "where rowid % 37 = 0"));
    cat.exec(QStringLiteral("with recursive n(i) as (select 0 union all select i + 1 from n where i < 599) "
                            "insert into IMAGE_KEYWORD (MD5, KEYWORD_ID) select printf('G%031X', i), 1 + i % 3 from n"));
    const auto carriedByAll = [&](const QList<int> &ids) {
        QStringList names;
        QStringList list;
        for (int id : ids)
            list << QString::number(id);
        list.removeDuplicates();
        QSqlQuery q(cat.db());
        EXPECT_TRUE(q.exec(QStringLiteral("select FileName from IMAGES where MD5 in (select MD5 from IMAGE_KEYWORD "
                                          "where KEYWORD_ID in (%1) group by MD5 having count(distinct KEYWORD_ID) = %2) "
                                          "order by FileName")
                               .arg(list.join(QLatin1Char(',')))
                               .arg(list.size())));
        while (q.next())
            names << q.value(0).toString();
        return names;
    };
    const QList<int> checked[] = {{1}, {1, 2}, {2, 1}, {1, 2, 3}, {3, 1, 2, 3}, {3, 4}, {1, -1}, {4}};
    for (const QList<int> &ids : checked) {
        TImageViewModel view;
        TKeywordProcessor p(cat.stockDB());
        p.SetKeywordIDs(ids);
        run(p, view);
        QStringList shown = captions(view);
        shown.sort();
        const QStringList expected = carriedByAll(ids);
        EXPECT_EQ(shown, expected) << QDebug::toString(ids).toStdString();
        const bool none = ids == QList<int>{3, 4} || ids == QList<int>{1, -1};
        EXPECT_EQ(none, expected.isEmpty());
    }

    // k3 and k4 never meet: more than a page of k3's links, none listed, Cancel stops the walk.
    panel = RecordingPanel();
    TImageViewModel view;
    TKeywordProcessor p(cat.stockDB());
    p.SetKeywordIDs({3, 4});
    int events = 0;
    QTimer ticks;
    QObject::connect(&ticks, &QTimer::timeout, [&] {
        if (++events == 3)
            CancelRequested = true;
    });
    ticks.start(0);
    run(p, view);
    ticks.stop();
    EXPECT_GE(events, 3);
    EXPECT_EQ(view.TotalItemCount(), 0);
    EXPECT_LT(panel.highest, panel.maxSeen);
    EXPECT_GT(panel.maxSeen, ListingPageRows);
    EXPECT_FALSE(CancelRequested);
}

TEST_F(ProcessorsTest, ThumbnailMakerFillsOnlyMissingEntries) {
    const QString jpeg = testfiles::makeJpeg(photo(QStringLiteral("a.jpg")), 120, 80);
    TThumbnailsMaker maker(cat.stockDB());
    maker.SetFileName(jpeg);
    maker.Execute();
    const QString md5 = FileMD5(jpeg);
    EXPECT_EQ(maker.MD5(), md5);
    const QString entry = MD5CacheFile(md5);
    EXPECT_EQ(LoadCachedThumbnail(entry).size(), QSize(96, 96));

    testfiles::writeAll(entry, "kept"); // whatever the entry shows, it is never replaced
    maker.Execute();
    EXPECT_EQ(testfiles::readAll(entry), QByteArray("kept"));

    for (const QString &other : {testfiles::makeJpeg(photo(QStringLiteral("notes.txt"))), photo(QStringLiteral("gone.jpg"))}) {
        TThumbnailsMaker m(cat.stockDB());
        m.SetFileName(other);
        m.Execute();
        EXPECT_TRUE(m.MD5().isEmpty()) << other.toStdString();
    }
    EXPECT_EQ(QDir(DataDir + QStringLiteral("/MD5")).entryList(QDir::Files).size(), 1);
}
