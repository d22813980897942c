// Sessions and keywords.
#include "StockDB.h"

#include "CatalogueConnection.h"
#include "CommandGuard.h"
#include "LogCheckpoint.h"
#include "SharedHelpers.h"
#include "uLog.h"

#include <QFileInfo>
#include <QLocale>
#include <algorithm>
#include <chrono>
#include <map>

namespace {
// The items of a keyword list, trimmed; empty items are skipped, never stored.
QStringList splitKeywords(const QString &list) {
    QStringList out;
    for (const QString &item : list.split(QLatin1Char(','))) {
        const QString kw = item.trimmed();
        if (!kw.isEmpty())
            out << kw;
    }
    return out;
}

// Each session's number of links, kept on the connection rather than counted again at every
// refill of the session lists: an archive holds as many links as images. Temporary triggers (the
// connection's own, nothing is stored in the catalogue) follow every statement the connection
// runs on the links, in that statement's transaction, so a rollback takes the counts back with
// the rows. Their statements meet no conflict, whose handling an outer "or replace" would change.
// What another connection commits (the SQL page's own, another program, the sqlite3 shell) the
// triggers do not see: the counts are made again once the catalogue's data version says one did,
// and the version they were made at is kept in the same transaction as they are.
const QStringList KeptSessionCounts = {
    QStringLiteral("create temp table if not exists SESSION_LINKS (session_id integer primary key, CNT integer not null)"),
    QStringLiteral("create temp table if not exists SESSION_LINKS_SEEN (DATA_VERSION integer)"),
    QStringLiteral("create temp trigger if not exists SESSION_LINK_ADDED after insert on IMAGE_SESSION begin"
                   " insert into SESSION_LINKS (session_id, CNT) select new.session_id, 0"
                   " where not exists (select 1 from SESSION_LINKS where session_id = new.session_id);"
                   " update SESSION_LINKS set CNT = CNT + 1 where session_id = new.session_id; end"),
    QStringLiteral("create temp trigger if not exists SESSION_LINK_REMOVED after delete on IMAGE_SESSION begin"
                   " update SESSION_LINKS set CNT = CNT - 1 where session_id = old.session_id; end"),
    QStringLiteral("create temp trigger if not exists SESSION_LINK_MOVED after update of session_id on IMAGE_SESSION"
                   " begin update SESSION_LINKS set CNT = CNT - 1 where session_id = old.session_id;"
                   " insert into SESSION_LINKS (session_id, CNT) select new.session_id, 0"
                   " where not exists (select 1 from SESSION_LINKS where session_id = new.session_id);"
                   " update SESSION_LINKS set CNT = CNT + 1 where session_id = new.session_id; end"),
};
// The kept objects there are on the connection, and the data version now.
const QString KeptSessionCountsState = QStringLiteral(
    "select (select count(*) from temp.sqlite_master where name in ('SESSION_LINKS', 'SESSION_LINKS_SEEN',"
    " 'SESSION_LINK_ADDED', 'SESSION_LINK_REMOVED', 'SESSION_LINK_MOVED')), data_version from pragma_data_version()");

const QString SessionsWithCount = QStringLiteral(
    "select S.id, S.SESSION_NAME, S.CREATION_DATE, coalesce(C.CNT, 0) as CNT from SESSIONS S"
    " left join temp.SESSION_LINKS C on C.session_id = S.id");

// The images that only this session holds. Each is tested on its own through the indexes, so
// the cost follows the session, not the catalogue.
const QString OnlyThisSession = QStringLiteral(
    "select distinct S.MD5 from IMAGE_SESSION S where S.session_id = ?"
    " and exists (select 1 from IMAGES I where I.MD5 = S.MD5)"
    " and not exists (select 1 from IMAGE_SESSION O where O.MD5 = S.MD5 and O.session_id <> ?)");
} // namespace

int TStockDBPro::NewSession(const QString &name) {
    Exec(Query1, QStringLiteral("insert into SESSIONS (SESSION_NAME, CREATION_DATE) values (?, ?)"),
         {name, DateTimeToSql(QDateTime::currentDateTime())});
    return Query1.lastInsertId().toInt();
}

void TStockDBPro::RenameSession(int id, const QString &name) {
    Exec(Query1, QStringLiteral("update SESSIONS set SESSION_NAME = ? where id = ?"), {name, id});
}

int TStockDBPro::FindSession(const QString &name) {
    Exec(Query1, QStringLiteral("select id from SESSIONS where SESSION_NAME = ? order by id"), {name});
    const int id = Query1.next() ? Query1.value(0).toInt() : -1;
    Query1.finish();
    return id;
}

void TStockDBPro::deleteFromSession(int id, const QString &md5, const QString &fullName) {
    // The link of that file goes (of every file of the image, when none is named); another link
    // of the image, in any session, or an agency state then keeps the image.
    if (fullName.isEmpty())
        Run(QStringLiteral("delete from IMAGE_SESSION where MD5 = ? and session_id = ?"), {md5, id});
    else
        Run(QStringLiteral("delete from IMAGE_SESSION where MD5 = ? and session_id = ? and %1 = ?").arg(SessionLinkPath),
            {md5, id, fullName});
    const bool keep = Found(QStringLiteral("select 1 where exists (select 1 from IMAGE_SESSION where MD5 = ?)"
                                           " or exists (select 1 from IMAGE_STOCK where MD5 = ?)"),
                            {md5, md5});
    if (keep)
        return;
    for (const char *table : {"IMAGE_KEYWORD", "IMAGE_CATEGORY", "IMAGE_RELEASE", "IMAGE_TRACKING2", "XMP", "IPTC",
                              "EXIF", "IMAGES", "AlterPath"})
        Run(QStringLiteral("delete from %1 where MD5 = ?").arg(QLatin1String(table)), {md5}); // paths die with it
}

void TStockDBPro::DeleteFromSession(int id, const QString &md5, const QString &fullName) {
    InTransaction([&] { deleteFromSession(id, md5, fullName); });
}

void TStockDBPro::deleteSessionImages(int id, const QStringList &md5s) {
    Run(QStringLiteral("delete from temp.DeletedImages"));
    for (const QString &md5 : md5s)
        Run(QStringLiteral("insert or ignore into temp.DeletedImages (MD5) values (?)"), {md5});
    Run(QStringLiteral("delete from IMAGE_SESSION where session_id = ? and MD5 in (select MD5 from temp.DeletedImages)"),
        {id});
    // Another session or an agency state keeps the image: it only loses its link to this one.
    // One index probe per image: the cost follows the chunk, not the tables.
    Run(QStringLiteral("delete from temp.DeletedImages"
                       " where exists (select 1 from IMAGE_SESSION S where S.MD5 = DeletedImages.MD5)"
                       " or exists (select 1 from IMAGE_STOCK T where T.MD5 = DeletedImages.MD5)"));
    for (const char *table : {"IMAGE_KEYWORD", "IMAGE_CATEGORY", "IMAGE_RELEASE", "IMAGE_TRACKING2", "XMP", "IPTC",
                              "EXIF", "IMAGES", "AlterPath"})
        Run(QStringLiteral("delete from %1 where MD5 in (select MD5 from temp.DeletedImages)").arg(QLatin1String(table)));
}

void TStockDBPro::DeleteSession(int id) {
    // The images are read before anything is deleted: the deletes must not disturb the walk.
    QStringList md5s;
    Exec(Query1, OnlyThisSession, {id, id});
    while (Query1.next())
        md5s << Query1.value(0).toString();
    Query1.finish();
    Exec(Query1, QStringLiteral("create temp table if not exists DeletedImages (MD5 text primary key)"));

    // The images go in chunks of set-wise deletes, far quicker than image by image; Cancel is
    // still answered between chunks, and the chunks grow from a single image, so an early cancel
    // leaves nearly everything. Every commit writes again each page of the keyword index the
    // chunk touched, so the chunks share a transaction, committed only before the progress lets
    // events through (no write they start lands in it), at a cancel and at the end. Each chunk is
    // a transaction of its own within it (a savepoint): a failing one is undone whole, those
    // before it are kept.
    // From a few dozen images on, a chunk grows only while it takes a few milliseconds, and
    // shrinks when it takes longer: the window waits for a whole chunk (and the commit after it)
    // before events go through.
    constexpr qsizetype LargestChunk = 256, TimedChunk = 32;
    constexpr std::chrono::milliseconds ChunkTime{8};
    StartProgress(int(md5s.size()));
    bool open = false;
    auto commit = [&] {
        if (open) {
            open = false;
            commitTransaction();
        }
    };
    try {
        qsizetype chunk = 1, next = 1;
        for (qsizetype done = 0; done < md5s.size(); done += chunk, chunk = next) {
            if (CancelRequested) {
                commit();
                Stop();
                return;
            }
            if (!open) {
                beginTransaction();
                open = true;
            }
            const QStringList part = md5s.mid(done, chunk);
            const auto began = std::chrono::steady_clock::now();
            try {
                InTransaction([&] { deleteSessionImages(id, part); });
            } catch (...) {
                try {
                    commit();
                } catch (...) {
                    // The chunks before it go with it; the session is whole again.
                }
                IncProgress();
                throw;
            }
            const auto took = std::chrono::steady_clock::now() - began;
            if (chunk < TimedChunk || took < ChunkTime)
                next = std::min(chunk * 2, LargestChunk);
            else if (took > 2 * ChunkTime)
                next = std::max(chunk / 2, TimedChunk);
            if (ProgressDue(part.size())) {
                commit();
                letLogCatchUp();
            }
            for (qsizetype i = 0; i < part.size(); ++i)
                IncProgress();
        }
        commit();
    } catch (...) {
        if (open)
            rollbackTransaction();
        Stop();
        throw;
    }
    Stop();

    InTransaction([&] {
        Run(QStringLiteral("delete from IMAGE_SESSION where session_id = ?"), {id});
        Run(QStringLiteral("delete from SESSION_KEYWORD where SESSION_ID = ?"), {id});
        Run(QStringLiteral("delete from SESSIONS where id = ?"), {id});
    });
}

void TStockDBPro::letLogCatchUp() {
    if (m_logCheckpoint)
        m_logCheckpoint->WaitCopied([] { ProcessMessages(); });
}

void TStockDBPro::GetSessionImages(int id, TImageArray &images) {
    images.clear();
    std::multimap<QString, TImageData *> byMd5;
    // One record per file the session holds: the path of its link, else the image's own.
    Exec(Query1,
         QStringLiteral("select I.MD5, I.FileName, coalesce(L.FullName, I.FullName), I.FileSize, L.FullName is null"
                        " from IMAGE_SESSION L join IMAGES I on I.MD5 = L.MD5 where L.session_id = ?"),
         {id});
    while (Query1.next()) {
        auto img = std::make_unique<TImageData>();
        img->MD5 = Query1.value(0).toString();
        img->FullName = Query1.value(2).toString();
        img->FileSize = Query1.value(3).toLongLong();
        const qsizetype slash = img->FullName.lastIndexOf(QLatin1Char('/'));
        img->FileName = Query1.value(4).toBool() ? Query1.value(1).toString() : img->FullName.mid(slash + 1);
        img->FilePath = slash < 0 ? QString() : img->FullName.left(slash + 1);
        byMd5.emplace(img->MD5, img.get());
        images.push_back(std::move(img));
    }
    Query1.finish();
    // All keywords of the session's images in one read, in the order they were linked.
    Exec(Query2,
         QStringLiteral("select IK.MD5, K.KEYWORD from IMAGE_KEYWORD IK join KEYWORDS K on K.KEYWORD_ID = IK.KEYWORD_ID"
                        " where IK.MD5 in (select MD5 from IMAGE_SESSION where session_id = ?) order by IK.rowid"),
         {id});
    while (Query2.next()) {
        const auto [first, last] = byMd5.equal_range(Query2.value(0).toString());
        for (auto it = first; it != last; ++it)
            it->second->Keywords << Query2.value(1).toString();
    }
    Query2.finish();
}

void TStockDBPro::keepSessionCounts() {
    QSqlQuery &state = Statement(KeptSessionCountsState);
    Exec(state, KeptSessionCountsState);
    const bool kept = state.next() && state.value(0).toInt() == 5;
    const qint64 version = state.value(1).toLongLong();
    state.finish();
    if (kept) {
        const QString seen = QStringLiteral("select DATA_VERSION from temp.SESSION_LINKS_SEEN");
        QSqlQuery &q = Statement(seen);
        Exec(q, seen);
        const bool current = q.next() && q.value(0).toLongLong() == version;
        q.finish();
        if (current)
            return;
    }
    // Links a REPLACE deletes to make room for a row fire the delete trigger only so.
    Run(QStringLiteral("pragma recursive_triggers = on"));
    InTransaction([&] {
        for (const QString &statement : KeptSessionCounts)
            Run(statement);
        Run(QStringLiteral("delete from temp.SESSION_LINKS"));
        Run(QStringLiteral("insert into temp.SESSION_LINKS (session_id, CNT)"
                           " select session_id, count(*) from IMAGE_SESSION group by session_id"));
        // Read after the count, in its transaction: the version of what was counted.
        Run(QStringLiteral("delete from temp.SESSION_LINKS_SEEN"));
        Run(QStringLiteral("insert into temp.SESSION_LINKS_SEEN (DATA_VERSION) select data_version from pragma_data_version()"));
    });
}

int TStockDBPro::GetSessionImageCount(int id) {
    keepSessionCounts();
    Exec(Query1, QStringLiteral("select coalesce((select CNT from temp.SESSION_LINKS where session_id = ?), 0)"), {id});
    const int n = Query1.next() ? Query1.value(0).toInt() : 0;
    Query1.finish();
    return n;
}

QString TStockDBPro::GetSessionKeywords(int id) {
    QStringList kws;
    Exec(Query1,
         QStringLiteral("select K.KEYWORD from SESSION_KEYWORD SK join KEYWORDS K on K.KEYWORD_ID = SK.KEYWORD_ID"
                        " where SK.SESSION_ID = ? order by K.KEYWORD, K.KEYWORD_ID"),
         {id});
    while (Query1.next())
        kws << Query1.value(0).toString();
    Query1.finish();
    return kws.join(QLatin1Char(','));
}

int TStockDBPro::FindKeyword(const QString &keyword) {
    const QString kw = keyword.trimmed();
    std::unordered_map<QString, int> &known = keywordIds();
    if (const auto it = known.find(kw); it != known.end())
        return it->second;
    const QString sql = QStringLiteral("select KEYWORD_ID from KEYWORDS where KEYWORD = ? order by KEYWORD_ID");
    QSqlQuery &q = Statement(sql);
    Exec(q, sql, {kw});
    const int id = q.next() ? q.value(0).toInt() : -1;
    q.finish();
    // Only a stored keyword is remembered: one looked for in vain may be added later.
    if (id >= 0)
        known.emplace(kw, id);
    return id;
}

int TStockDBPro::findOrAddKeyword(const QString &keyword) {
    const int found = FindKeyword(keyword);
    if (found >= 0)
        return found;
    const QString kw = keyword.trimmed();
    const QString sql = QStringLiteral("insert into KEYWORDS (KEYWORD) values (?)");
    QSqlQuery &q = Statement(sql);
    Exec(q, sql, {kw});
    const int id = q.lastInsertId().toInt();
    keywordIds().emplace(kw, id);
    return id;
}

void TStockDBPro::LinkSessionKeyword(const QString &keyword, int sessionId) {
    const int kid = findOrAddKeyword(keyword);
    Run(QStringLiteral("insert into SESSION_KEYWORD (SESSION_ID, KEYWORD_ID) select ?, ? where not exists"
                       " (select 1 from SESSION_KEYWORD where SESSION_ID = ? and KEYWORD_ID = ?)"),
        {sessionId, kid, sessionId, kid});
}

void TStockDBPro::AddSessionKeywords(const QString &keywords, int sessionId) {
    const QStringList items = splitKeywords(keywords);
    InTransaction([&] {
        for (const QString &kw : items)
            LinkSessionKeyword(kw, sessionId);
    });
}

void TStockDBPro::DeleteSessionKeywords(const QString &keywords, int sessionId) {
    const QStringList items = splitKeywords(keywords);
    InTransaction([&] {
        for (const QString &kw : items) {
            const int kid = FindKeyword(kw);
            if (kid >= 0)
                Run(QStringLiteral("delete from SESSION_KEYWORD where KEYWORD_ID = ? and SESSION_ID = ?"),
                    {kid, sessionId});
        }
    });
}

QString TStockDBPro::keywordIdList(const QStringList &keywords) {
    // Each keyword once, in the order given: the links keep the order the file lists them in.
    QList<int> ids;
    for (const QString &kw : keywords) {
        if (kw.trimmed().isEmpty())
            continue;
        const int id = findOrAddKeyword(kw);
        if (!ids.contains(id))
            ids << id;
    }
    QString list = QStringLiteral("[");
    for (qsizetype i = 0; i < ids.size(); ++i)
        list += (i ? QStringLiteral(",") : QString()) + QString::number(ids[i]);
    return list + QLatin1Char(']');
}

void TStockDBPro::linkKeywords(const QString &md5, const QString &idList) {
    // One statement for the whole list: the links the image lacks, in the list's order.
    Run(QStringLiteral("insert into IMAGE_KEYWORD (MD5, KEYWORD_ID) select ?, K.value from json_each(?) K"
                       " where not exists (select 1 from IMAGE_KEYWORD where MD5 = ? and KEYWORD_ID = K.value)"
                       " order by K.key"),
        {md5, idList, md5});
}

void TStockDBPro::AddImageKeywords(const QString &md5, const QStringList &keywords) {
    if (std::all_of(keywords.begin(), keywords.end(), [](const QString &kw) { return kw.trimmed().isEmpty(); }))
        return;
    InTransaction([&] {
        // An unknown image gets no links, and no new keywords either.
        if (!ImageExists(md5))
            return;
        linkKeywords(md5, keywordIdList(keywords));
    });
}

void TStockDBPro::SetImageKeywords(const QString &md5, const QStringList &keywords) {
    InTransaction([&] {
        if (!ImageExists(md5))
            return;
        const QString ids = keywordIdList(keywords);
        linkKeywords(md5, ids);
        Run(QStringLiteral("delete from IMAGE_KEYWORD where MD5 = ? and KEYWORD_ID not in (select value from json_each(?))"),
            {md5, ids});
    });
}

void TStockDBPro::GetAllKeywords(TStrArray &keywords) {
    // A catalogue may hold tens of thousands of keywords, all listed each time the keyword
    // filter opens.
    keywords = ReadTextColumn(Connection, QStringLiteral("select KEYWORD from KEYWORDS order by KEYWORD, KEYWORD_ID"));
}

TSessions TStockDBPro::ListSessions(int sortCode) {
    QString order;
    switch (sortCode) {
    case -1: order = QStringLiteral("S.SESSION_NAME desc, S.id desc"); break;
    case 1: order = QStringLiteral("S.SESSION_NAME, S.id"); break;
    case 3: order = QStringLiteral("S.CREATION_DATE, S.id"); break;
    default: order = QStringLiteral("S.CREATION_DATE desc, S.id desc"); break;
    }
    TSessions sessions;
    keepSessionCounts();
    Exec(Query1, SessionsWithCount + QStringLiteral(" order by ") + order);
    while (Query1.next())
        sessions.push_back({Query1.value(0).toInt(), Query1.value(1).toString(), SqlToDateTime(Query1.value(2)),
                            Query1.value(3).toInt()});
    Query1.finish();
    return sessions;
}

void TStockDBPro::FillSessionCombo(TSessionComboTarget &combo) {
    combo.Clear();
    for (const TSession &s : ListSessions(-3)) {
        CSession c;
        c.id = s.id;
        c.SESSION_NAME = s.SESSION_NAME;
        c.CREATION_DATE = s.CREATION_DATE;
        c.CNT = s.CNT;
        combo.AddItem(s.SESSION_NAME, c);
    }
}

void TStockDBPro::FillSessionList(TSessionListTarget &list, int sortCode) {
    list.Clear();
    const QLocale locale = QLocale::system();
    for (const TSession &s : ListSessions(sortCode))
        list.AddItem(s.SESSION_NAME,
                     {QString::number(s.CNT), locale.toString(s.CREATION_DATE.date(), QLocale::ShortFormat)}, 0, s);
}
