// Listings at the size of a photographer's archive, through the main window offscreen:
// - a session of 2,000 and one of 20,000 images (thumbnails in the MD5 cache, states at 10
//   agencies) listed on the Images page: the growth per item, the time against reading the
//   20,000 cached thumbnails, and the memory each listed item holds;
// - the same sizes of sessions of missing files, listed through the window as its tests build
//   it (every step of the progress lets events through);
// - in a catalogue of 200,000 images (100 sessions, 5 to 40 keywords each from 30,000, states at
//   10 agencies, the first holding 65 % of the images, every file on a disk that is not plugged
//   in): the first agency's listing, the keyword filter of a keyword of 17 % of the images, and
//   leaving that agency's listing for the next agency's, each with the longest time the window
//   waited between two events; the keyword filter against the sqlite3 shell selecting the same
//   intersection;
// - Delete Session of 10,000 images in catalogues of 200,000 and of 20,000.
// Arguments: the small and the large session (default 2000 20000), the catalogue of the filter
// and of the larger delete (default 200000).
#include "BenchJpegs.h"
#include "BenchSupport.h"
#include "Main.h"
#include "SharedHelpers.h"
#include "uDM.h"
#include "uImageView.h"
#include "uImages.h"

#include <QApplication>
#include <QBuffer>
#include <QThread>
#include <QTimer>
#include <QDir>
#include <QFile>
#include <QImageWriter>
#include <QElapsedTimer>
#include <QListWidget>
#include <QSignalBlocker>
#include <QSqlError>
#include <QSqlQuery>
#include <QTabWidget>
#include <QTreeWidget>
#include <cstdio>
#include <malloc.h>
#include <unistd.h>

namespace {

constexpr int Agencies = 10;

bool run(QSqlQuery &q, const QString &sql) {
    if (q.exec(sql))
        return true;
    std::fprintf(stderr, "%s: %s\n", qPrintable(sql), qPrintable(q.lastError().text()));
    return false;
}

// Images 0 .. count-1 with upper-case hexadecimal digests, on a disk that is not plugged in, a
// state at every other agency and at the first for 65 % of the images (a date on every third), and
// the agencies; everything set-wise, so a large catalogue takes seconds.
bool addImages(QSqlQuery &q, int count) {
    return run(q, QStringLiteral("with recursive n(i) as (select 0 union all select i + 1 from n where i + 1 < %1) "
                                 "insert into IMAGES (MD5, FileName, FullName, FileSize) select printf('%032X', i), "
                                 "printf('IMG_%06d.jpg', i), printf('/archive/disk%d/IMG_%06d.jpg', i % 7, i), "
                                 "1000000 + i from n")
                      .arg(count)) &&
           run(q, QStringLiteral("with recursive a(k) as (select 1 union all select k + 1 from a where k < %1) "
                                 "insert into STOCK (STOCKNAME, ENABLED, ORDER_ID) select 'Agency ' || k, 1, k from a")
                      .arg(Agencies)) &&
           run(q, QStringLiteral("with recursive n(i) as (select 0 union all select i + 1 from n where i + 1 < %1), "
                                 "a(k) as (select 1 union all select k + 1 from a where k < %2) "
                                 "insert into IMAGE_STOCK (MD5, STOCK_ID, STATE_ID, UPLOAD_DATE) "
                                 "select printf('%032X', i), k, 1 + (i + k) % 7, "
                                 "case when i % 3 = 0 then '2023-05-17 10:11:12.345' end from n, a "
                                 "where case when k = 1 then i % 20 < 13 else (i + k) % 2 = 0 end")
                      .arg(count)
                      .arg(Agencies));
}

// The bytes the program's heap holds in use (SQLite's page cache included).
qint64 heapInUse() {
    const struct mallinfo2 m = mallinfo2();
    return qint64(m.uordblks + m.hblkhd);
}

// The heap once the listings replaced meanwhile are freed (they are freed off the window's thread).
qint64 settledHeap() {
    qint64 last = heapInUse();
    for (int stable = 0; stable < 3;) {
        QThread::msleep(50);
        QCoreApplication::processEvents();
        const qint64 now = heapInUse();
        stable = now == last ? stable + 1 : 0;
        last = now;
    }
    return last;
}

// The longest time between two events of the window's loop while a step runs: a timer fires at
// every turn of the loop, also inside the nested turns a listing takes.
class FreezeMeter {
public:
    FreezeMeter() {
        m_timer.setInterval(0);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { tick(); });
    }
    void start() {
        m_longest = 0;
        m_clock.start();
        m_last = 0;
        m_timer.start();
    }
    // The longest so far (a step may end when something shows).
    double longest() {
        tick();
        return m_longest;
    }
    double stop() {
        QCoreApplication::processEvents();
        m_timer.stop();
        return longest();
    }

private:
    void tick() {
        const qint64 now = m_clock.nsecsElapsed();
        m_longest = std::max(m_longest, double(now - m_last) / 1e6);
        m_last = now;
    }
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    double m_longest = 0;
};

// A step of the window measured from its start: the whole of it, when its first item showed,
// and the longest freeze (up to the first item when asked).
struct StepFigures {
    double Ms = 0, FirstItemMs = -1, LongestFreezeMs = 0, FreezeToFirstMs = 0;
    double WindowCpuMs = 0; // what the window's thread itself spent: less subject to the machine's load
};
double threadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}
template <typename F> StepFigures measureStep(TImageViewModel *model, F &&step) {
    StepFigures f;
    FreezeMeter meter;
    QElapsedTimer clock;
    const auto watch = QObject::connect(model, &QAbstractItemModel::rowsInserted, [&](const QModelIndex &parent) {
        if (parent.isValid() && f.FirstItemMs < 0) {
            f.FirstItemMs = double(clock.nsecsElapsed()) / 1e6;
            f.FreezeToFirstMs = meter.longest();
        }
    });
    meter.start();
    clock.start();
    const double cpu = threadCpuMs();
    step();
    QCoreApplication::processEvents();
    f.Ms = double(clock.nsecsElapsed()) / 1e6;
    f.WindowCpuMs = threadCpuMs() - cpu;
    f.LongestFreezeMs = meter.stop();
    QObject::disconnect(watch);
    return f;
}

// The bytes of the model's own rows: each item and the list of its captions (their texts are
// shared with the records and the state names).
qint64 modelRowBytes(const TImageViewModel &model) {
    qint64 bytes = 0;
    for (int g = 0; g < model.GroupCount(); ++g) {
        bytes += qint64(model.Group(g).Items.capacity() * sizeof(TViewItem));
        for (const TViewItem &item : model.Group(g).Items)
            bytes += 16 + qint64(item.Captions.capacity() * sizeof(QString));
    }
    return bytes;
}

qint64 rssKb() {
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLongLong() * (sysconf(_SC_PAGESIZE) / 1024) : 0;
}

QTreeWidgetItem *sessionItem(QTreeWidget *list, const QString &name) {
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        if (list->topLevelItem(i)->text(0) == name)
            return list->topLevelItem(i);
    return nullptr;
}

// ---- The listings.
int listings(TfrmMain &window, int small, int large, const QString &home) {
    QSqlQuery q(StockDBPro->NewQuery());
    if (!addImages(q, large))
        return 1;
    const int smallSession = StockDBPro->NewSession(QStringLiteral("Small"));
    const int largeSession = StockDBPro->NewSession(QStringLiteral("Large"));
    StockDBPro->NewSession(QStringLiteral("Empty"));
    if (!run(q, QStringLiteral("insert into IMAGE_SESSION (MD5, session_id) select MD5, %1 from IMAGES "
                               "where FileSize < %2").arg(smallSession).arg(1000000 + small)) ||
        !run(q, QStringLiteral("insert into IMAGE_SESSION (MD5, session_id) select MD5, %1 from IMAGES").arg(largeSession)))
        return 1;

    // The cached thumbnails: 96 x 96 bitmaps as the program writes them, each file its own.
    QStringList entries;
    {
        QList<QByteArray> bitmaps;
        for (int c = 0; c < 64; ++c) {
            QImage picture(96, 96, QImage::Format_RGB32);
            picture.fill(QColor::fromHsv(c * 5, 180, 200));
            QByteArray bytes;
            QBuffer buffer(&bytes);
            buffer.open(QIODevice::WriteOnly);
            QImageWriter(&buffer, "bmp").write(picture);
            bitmaps << bytes;
        }
        QDir().mkpath(GetDataDir() + QStringLiteral("/MD5"));
        for (int i = 0; i < large; ++i) {
            const QString entry = MD5CacheFile(QStringLiteral("%1").arg(i, 32, 16, QLatin1Char('0')).toUpper());
            QFile f(entry);
            if (!f.open(QIODevice::WriteOnly) || f.write(bitmaps[i % 64]) != bitmaps[i % 64].size())
                return 1;
            entries << entry;
        }
    }
    window.RefillSessions();
    window.pc->setCurrentWidget(window.tsFiles);
    window.pcLeft->setCurrentIndex(TfrmMain::pcLeftSessions);
    QCoreApplication::processEvents();

    auto list = [&](const QString &name) {
        QTreeWidgetItem *item = sessionItem(window.lvSessions, name);
        {
            const QSignalBlocker quiet(window.lvSessions);
            window.lvSessions->setCurrentItem(item);
        }
        return timeMs([&] {
            window.RefreshSession();
            QCoreApplication::processEvents(); // the view lays out and paints what it shows
        });
    };
    auto shown = [&] { return window.EasyModel->TotalItemCount(); };

    // Memory first, while the heap has not yet grown to a large listing.
    list(QStringLiteral("Empty"));
    const qint64 before = rssKb();
    list(QStringLiteral("Large"));
    const qint64 after = rssKb();
    if (shown() != large) {
        std::fprintf(stderr, "listed %d images, expected %d\n", shown(), large);
        return 1;
    }
    list(QStringLiteral("Small"));
    const qint64 replaced = rssKb();

    list(QStringLiteral("Large"));
    const double a = bestOf(3, [&] { return list(QStringLiteral("Small")); });
    if (shown() != small) {
        std::fprintf(stderr, "listed %d images, expected %d\n", shown(), small);
        return 1;
    }
    const double b = bestOf(3, [&] { return list(QStringLiteral("Large")); });
    const double r = bestOf(3, [&] {
        return timeMs([&] {
            int read = 0;
            for (const QString &entry : entries)
                read += LoadCachedThumbnail(entry).isNull() ? 0 : 1;
            if (read != large)
                std::fprintf(stderr, "read %d cached thumbnails\n", read);
        });
    });
    // An agency's images (every other image of the catalogue), on stderr: how soon the first
    // item shows and how long the whole listing takes.
    window.LoadAgencies();
    window.pcLeft->setCurrentIndex(TfrmMain::pcLeftAgencies);
    QCoreApplication::processEvents();
    double firstItem = -1;
    QElapsedTimer sinceClick;
    const auto watch = QObject::connect(window.EasyModel, &QAbstractItemModel::rowsInserted,
                                        [&](const QModelIndex &parent) {
                                            if (parent.isValid() && firstItem < 0)
                                                firstItem = double(sinceClick.nsecsElapsed()) / 1e6;
                                        });
    sinceClick.start();
    window.lvAgencies->setCurrentItem(window.lvAgencies->topLevelItem(0));
    QCoreApplication::processEvents();
    const double agency = double(sinceClick.nsecsElapsed()) / 1e6;
    QObject::disconnect(watch);
    std::fprintf(stderr, "  an agency of %d images: the first shown after %.0f ms, all after %.0f ms\n",
                 window.EasyModel->TotalItemCount(), firstItem, agency);

    const double growth = (b / large) / (a / small);
    const double perItemKb = double(after - before) / large;
    const bool ok = growth <= 1.5 && b / r <= 3 && perItemKb <= 12;
    std::printf("listing: %d items %.0f ms, %d items %.0f ms, per-item growth %.2f (target <= 1.5), against reading the "
                "%d cached thumbnails %.2f (target <= 3), memory per item %.1f KB (target <= 12) %s\n",
                small, a, large, b, growth, large, b / r, perItemKb, ok ? "OK" : "SLOW");
    std::fprintf(stderr, "  reading the cached thumbnails %.0f ms; resident memory %lld MB before the %d listing, %lld MB after "
                "it, %lld MB once the %d listing replaced it\n",
                r, (long long)before / 1024, large, (long long)after / 1024, (long long)replaced / 1024, small);
    Q_UNUSED(home);
    return 0;
}

// ---- Sessions of missing files through the window as its tests build it: each reading of the
// progress clock starts a new interval, so every image is a step that lets events through.
int missingFiles(int small, int large) {
    BenchCatalogue cat;
    StockDBPro = cat.stockDB.get();
    QSqlQuery q(StockDBPro->NewQuery());
    const int smallSession = StockDBPro->NewSession(QStringLiteral("Small"));
    const int largeSession = StockDBPro->NewSession(QStringLiteral("Large"));
    if (!run(q, QStringLiteral("with recursive n(i) as (select 0 union all select i + 1 from n where i + 1 < %1) "
                               "insert into IMAGES (MD5, FileName, FullName, FileSize) select printf('F%031X', i), "
                               "printf('IMG_%06d.jpg', i), printf('/unplugged/IMG_%06d.jpg', i), 1000 + i from n")
                      .arg(large)) ||
        !run(q, QStringLiteral("insert into IMAGE_SESSION (MD5, session_id) select MD5, %1 from IMAGES where FileSize < %2")
                    .arg(smallSession)
                    .arg(1000 + small)) ||
        !run(q, QStringLiteral("insert into IMAGE_SESSION (MD5, session_id) select MD5, %1 from IMAGES").arg(largeSession)))
        return 1;
    SetProgressClock([now = std::chrono::steady_clock::time_point{}]() mutable { return now += std::chrono::seconds(1); });
    double a = 0, b = 0;
    int shownSmall = 0, shownLarge = 0;
    {
        TfrmMain window;
        window.show();
        window.RefillSessions();
        window.pc->setCurrentWidget(window.tsFiles);
        window.pcLeft->setCurrentIndex(TfrmMain::pcLeftSessions);
        QCoreApplication::processEvents();
        auto list = [&](const QString &name) {
            {
                const QSignalBlocker quiet(window.lvSessions);
                window.lvSessions->setCurrentItem(sessionItem(window.lvSessions, name));
            }
            return timeMs([&] {
                window.RefreshSession();
                QCoreApplication::processEvents();
            });
        };
        a = list(QStringLiteral("Small"));
        shownSmall = window.EasyModel->TotalItemCount();
        b = list(QStringLiteral("Large"));
        shownLarge = window.EasyModel->TotalItemCount();
        window.close();
    }
    SetProgressClock({});
    StockDBPro = nullptr;
    if (shownSmall != small || shownLarge != large) {
        std::fprintf(stderr, "listed %d and %d missing files, expected %d and %d\n", shownSmall, shownLarge, small, large);
        return 1;
    }
    std::printf("window listing, %d and %d items of missing files: %.0f ms, %.0f ms, per-item growth %.2f\n", small,
                large, a, b, (b / large) / (a / small));
    return 0;
}

// ---- The keyword filter and Delete Session.

// The session of image i: the first holds images 0 .. 9,999, the other 99 the rest in turn.
const QString SessionOf = QStringLiteral("(case when i < 10000 then 1 else 2 + (1000000 + i) % 99 end)");

// A catalogue of count images as an archive has them: 5 to 40 keywords each from 30,000, those of
// a session from its own few hundred (a shoot's images share their words), the filter's keywords
// on every 4th, 7th and 11th image, "harbour" on every 100th and "boat" on 17 of every 100; 100
// sessions, every 10th image of the first also in another session and every 5th with agency
// states; states as above.
bool buildArchive(BenchCatalogue &cat, int count) {
    QSqlQuery q(cat.db());
    return run(q, QStringLiteral("begin")) && addImages(q, count) &&
           run(q, QStringLiteral("with recursive k(j) as (select 1 union all select j + 1 from k where j < 30000) "
                                 "insert into KEYWORDS (KEYWORD_ID, KEYWORD) select j, 'keyword ' || j from k")) &&
           run(q, QStringLiteral("insert into KEYWORDS (KEYWORD) values ('sea'), ('sky'), ('sun'), ('harbour'), "
                                 "('boat')")) &&
           run(q, QStringLiteral("with recursive n(i) as (select 0 union all select i + 1 from n where i + 1 < %1), "
                                 "w(k) as (select 0 union all select k + 1 from w where k < 39) "
                                 "insert into IMAGE_KEYWORD (MD5, KEYWORD_ID) select printf('%032X', i), "
                                 "1 + (%2 * 300 + (i * 7919 + k * 104729) % 300) % 30000 from n, w "
                                 "where k < 5 + (i * 13) % 36")
                      .arg(count)
                      .arg(SessionOf)) &&
           run(q, QStringLiteral("with recursive n(i) as (select 0 union all select i + 1 from n where i + 1 < %1) "
                                 "insert into IMAGE_KEYWORD (MD5, KEYWORD_ID) "
                                 "select printf('%032X', i), 30001 from n where i % 4 = 0 union all "
                                 "select printf('%032X', i), 30002 from n where i % 7 = 0 union all "
                                 "select printf('%032X', i), 30003 from n where i % 11 = 0 union all "
                                 "select printf('%032X', i), 30004 from n where i % 100 = 0 union all "
                                 "select printf('%032X', i), 30005 from n where i % 100 < 17")
                      .arg(count)) &&
           run(q, QStringLiteral("with recursive s(j) as (select 1 union all select j + 1 from s where j < 100) "
                                 "insert into SESSIONS (id, SESSION_NAME, CREATION_DATE) "
                                 "select j, 'Session ' || j, '2024-01-01 00:00:00.000' from s")) &&
           run(q, QStringLiteral("insert into IMAGE_SESSION (MD5, session_id) select printf('%032X', i), %1 from "
                                 "(select FileSize - 1000000 as i from IMAGES)")
                      .arg(SessionOf)) &&
           run(q, QStringLiteral("insert into IMAGE_SESSION (MD5, session_id) select MD5, 2 from IMAGES "
                                 "where FileSize < 1010000 and FileSize % 10 = 0")) &&
           run(q, QStringLiteral("delete from IMAGE_STOCK where MD5 in (select MD5 from IMAGES where "
                                 "FileSize < 1010000 and FileSize % 5 <> 0)")) &&
           run(q, QStringLiteral("commit")) &&
           // The catalogue at rest: the build's log of several hundred MB, which the program never
           // writes in one go, is not left for the timed commands to cut back.
           run(q, QStringLiteral("pragma wal_checkpoint(truncate)"));
}

QListWidgetItem *entry(QListWidget *list, const QString &text) {
    for (int i = 0; i < list->count(); ++i)
        if (list->item(i)->text() == text)
            return list->item(i);
    return nullptr;
}

// The first agency's listing, leaving it for the second agency's, and the keyword filter of
// "boat", in the window over the archive.
int archiveListings(TfrmMain &window, int archive) {
    window.pc->setCurrentWidget(window.tsFiles);
    window.LoadAgencies();
    window.pcLeft->setCurrentIndex(TfrmMain::pcLeftAgencies);
    QCoreApplication::processEvents();
    auto agency = [&](int row) {
        return measureStep(window.EasyModel,
                           [&] { window.lvAgencies->setCurrentItem(window.lvAgencies->topLevelItem(row)); });
    };
    // Once to read the catalogue's pages into its cache and grow the heap to a listing's size,
    // then left for the second agency, then listed again from an empty view.
    agency(0);
    const int first = window.EasyModel->TotalItemCount();
    const StepFigures leaving = agency(1);
    const int second = window.EasyModel->TotalItemCount();
    window.EasyModel->Clear();
    const qint64 before = settledHeap();
    const StepFigures listed = agency(0);
    const int n = window.EasyModel->TotalItemCount();
    const qint64 after = heapInUse();
    const double perItemKb = n > 0 ? double(after - before - modelRowBytes(*window.EasyModel)) / n / 1024 : 0;
    std::printf("agency listing at %d: %d images %.0f ms, first item %.0f ms, longest freeze %.0f ms, %.2f KB per item\n",
                archive, n, listed.Ms, listed.FirstItemMs, listed.LongestFreezeMs, perItemKb);

    // The filter page empties the view; a keyword checked lists its images.
    window.pcLeft->setCurrentIndex(TfrmMain::pcLeftKeyFilter);
    QCoreApplication::processEvents();
    QListWidgetItem *boat = nullptr;
    {
        const QSignalBlocker quiet(window.clbKeyFilter);
        for (int i = 0; i < window.clbKeyFilter->count(); ++i) {
            const bool checked = window.clbKeyFilter->item(i)->text() == QStringLiteral("boat");
            window.clbKeyFilter->item(i)->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
            if (checked)
                boat = window.clbKeyFilter->item(i);
        }
    }
    const StepFigures filtered = measureStep(window.EasyModel, [&] { window.clbKeyFilterClickCheck(boat); });
    std::printf("filter of one keyword at %d: %d shown %.0f ms, first item %.0f ms, longest freeze %.0f ms\n", archive,
                window.EasyModel->TotalItemCount(), filtered.Ms, filtered.FirstItemMs, filtered.LongestFreezeMs);
    std::printf("replacing a listing of %d items: longest freeze %.0f ms\n", first, leaving.FreezeToFirstMs);
    std::fprintf(stderr, "  the second agency: %d images %.0f ms, longest freeze %.0f ms\n", second, leaving.Ms,
                 leaving.LongestFreezeMs);
    std::fprintf(stderr, "  the window's own time: agency listing %.0f ms, filter %.0f ms\n", listed.WindowCpuMs,
                 filtered.WindowCpuMs);
    QSqlQuery q(StockDBPro->NewQuery());
    const int held = q.exec(QStringLiteral("select count(distinct MD5) from IMAGE_STOCK where STOCK_ID = 1")) && q.next()
                         ? q.value(0).toInt()
                         : -1;
    q.finish();
    const bool shaped = n == held && window.EasyModel->TotalItemCount() == archive * 17 / 100;
    if (!shaped)
        std::fprintf(stderr, "listed %d agency images and %d filtered, expected %d and %d\n", n,
                     window.EasyModel->TotalItemCount(), held, archive * 17 / 100);
    return shaped ? 0 : 1;
}

int filterAndDelete(int archive) {
    BenchCatalogue big(true), small(true);
    if (!buildArchive(big, archive) || !buildArchive(small, 20000))
        return 1;

    int status = 0;
    {
        StockDBPro = big.stockDB.get();
        TfrmMain window;
        window.show();
        window.pc->setCurrentWidget(window.tsFiles);
        status = archiveListings(window, archive);
        window.pcLeft->setCurrentIndex(TfrmMain::pcLeftKeyFilter);
        QCoreApplication::processEvents();
        window.LoadKeywordFilter();
        auto filter = [&](const QStringList &words) {
            {
                const QSignalBlocker quiet(window.clbKeyFilter);
                for (int i = 0; i < window.clbKeyFilter->count(); ++i)
                    window.clbKeyFilter->item(i)->setCheckState(words.contains(window.clbKeyFilter->item(i)->text())
                                                                    ? Qt::Checked
                                                                    : Qt::Unchecked);
            }
            return timeMs([&] {
                window.clbKeyFilterClickCheck(entry(window.clbKeyFilter, words.last()));
                QCoreApplication::processEvents();
            });
        };
        const QStringList three{QStringLiteral("sea"), QStringLiteral("sky"), QStringLiteral("sun")};
        const QStringList one{QStringLiteral("harbour")};
        const double c = bestOf(3, [&] { return filter(three); });
        const int n = window.EasyModel->TotalItemCount();
        const double d = bestOf(3, [&] { return filter(one); });
        const int m = window.EasyModel->TotalItemCount();
        window.close();
        StockDBPro = nullptr;

        QByteArray out;
        const double s = bestOf(3, [&] {
            return sqliteShellMs(big.file(),
                                 "select * from IMAGES where MD5 in (select MD5 from IMAGE_KEYWORD where KEYWORD_ID in "
                                 "(30001, 30002, 30003) group by MD5 having count(distinct KEYWORD_ID) = 3);\n",
                                 &out);
        });
        const int shellRows = int(out.count('\n'));
        if (n != shellRows || n != archive / 308 + 1 || m != archive / 100) {
            std::fprintf(stderr, "the filter showed %d and %d images, the shell %d\n", n, m, shellRows);
            status = 1;
        }
        const double ratio = s > 0 ? c / s : 0;
        std::printf("keyword filter at %d: 3 keywords %.0f ms for %d shown, 1 keyword %.0f ms for %d shown, against the "
                    "sqlite3 shell's intersection %.2f (target <= 5) %s\n",
                    archive, c, n, d, m, ratio, ratio <= 5 ? "OK" : "SLOW");
        std::fprintf(stderr, "  the sqlite3 shell's intersection %.1f ms\n", s);
    }

    // Delete Session: session 1 of each catalogue, 10,000 images of which 2,000 keep their agency
    // states and 1,000 another session.
    auto deleteSession = [](BenchCatalogue &cat, int *left) {
        const double ms = timeMs([&] { cat.stockDB->DeleteSession(1); });
        QSqlQuery q(cat.db());
        // Shown, not counted: the pages it changed reach the catalogue file at a later commit's
        // checkpoint, which any write pays in turn.
        const double checkpoint = timeMs([&] { q.exec(QStringLiteral("pragma wal_checkpoint(passive)")); });
        std::fprintf(stderr, "  delete session: %.0f ms, the checkpoint after it %.0f ms\n", ms, checkpoint);
        q.exec(QStringLiteral("select count(*) from IMAGES where FileSize < 1010000"));
        *left = q.next() ? q.value(0).toInt() : -1;
        return ms;
    };
    int leftBig = 0, leftSmall = 0;
    const double e = deleteSession(big, &leftBig);
    const double f = deleteSession(small, &leftSmall);
    // Kept: every 5th image (states) and every 10th (another session), which overlap.
    if (leftBig != 2000 || leftSmall != 2000) {
        std::fprintf(stderr, "Delete Session kept %d and %d images, expected 2000\n", leftBig, leftSmall);
        status = 1;
    }
    const double h = f > 0 ? e / f : 0;
    std::printf("delete session of 10000 in %d: %.0f ms, at 20000: %.0f ms, growth %.2f (target <= 1.5) %s\n", archive, e,
                f, h, h <= 1.5 ? "OK" : "SLOW");
    return status;
}

} // namespace

int main(int argc, char **argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int small = argc > 1 ? std::max(1, atoi(argv[1])) : 2000;
    const int large = argc > 2 ? std::max(small, atoi(argv[2])) : 20000;
    const int archive = argc > 3 ? std::max(20000, atoi(argv[3])) : 200000;

    QTemporaryDir home;
    if (!benchjpegs::SetUpProgramFolder(home.path()))
        return 1;
    int status = 0;
    {
        BenchCatalogue cat;
        StockDBPro = cat.stockDB.get();
        TfrmMain window;
        window.show();
        QCoreApplication::processEvents();
        status = listings(window, small, large, home.path());
        window.close();
        StockDBPro = nullptr;
    }
    if (status == 0)
        status = missingFiles(small, large);
    if (status == 0)
        status = filterAndDelete(archive);
    return status;
}
