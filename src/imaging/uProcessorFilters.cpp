// The keyword filter's list and the thumbnail maker.
#include "uProcessors.h"

#include "SharedHelpers.h"
#include "uImages.h"

#include <QFileInfo>
#include <QSqlQuery>
#include <algorithm>

// ---- Filter --------------------------------------------------------------------------------

void TFilterProcessor::Execute() {
    readStockList();
    if (!beginListing())
        return;
    ListView->SetShowGroupMargins(false);
    BeforeSelection();
    const QString md5Sql = MD5SQL();
    const QVariantList values = MD5SQLValues();
    // A common keyword picks a good part of the catalogue: its images are read a page at a time
    // as the listing goes (listPages), in the statement's order.
    QSqlQuery count = DB.NewQuery();
    TStockDBPro::Exec(count, QStringLiteral("select count(*) from (%1)").arg(md5Sql), values);
    const int images = count.next() ? count.value(0).toInt() : 0;
    StartProgress(images);
    count.finish();
    const QString page = QStringLiteral("select P.PageKey as PageKey, P.MD5 as PageMD5, null as STATE_ID, null as "
                                        "PAGE_STOCK from (%1) P "
                                        "where P.PageKey > ? order by P.PageKey limit ?")
                             .arg(md5Sql);
    // An image whose link the catalogue holds twice is listed once.
    QSet<QString> met;
    met.reserve(images);
    listPages(
        page, values,
        [this, &met](const TImageRow &row) {
            if (ReKeyedTo.value(row.MD5) == row.FullName)
                return false;
            const qsizetype before = met.size();
            met.insert(row.MD5);
            return met.size() > before;
        },
        [this](const TImageRow &) { AddItem(); });
    flushItems();
    Stop();
}

void TFilterProcessor::AddItem() { addFilteredItem(); }

void TFilterProcessor::addFilteredItem() {
    if (!listingCurrent() || !ImageData)
        return;
    const bool present = refreshIdentity(*ImageData);
    queueItem(ListView->GroupCount() - 1, makeItem(ImageData, md5CacheItemThumbnail(*ImageData, false, present)));
}

// ---- Keywords ------------------------------------------------------------------------------

void TKeywordProcessor::SetKeywordIDs(const QList<int> &ids) {
    KeywordIDs.clear();
    for (int id : ids)
        if (!KeywordIDs.contains(id))
            KeywordIDs.append(id);
}

void TKeywordProcessor::BeforeSelection() {
    // Each keyword's number of images is one count over its index entries.
    QList<std::pair<qint64, int>> counted;
    QSqlQuery &q = ImagesQuery;
    for (int id : KeywordIDs) {
        TStockDBPro::Exec(q, QStringLiteral("select count(*) from IMAGE_KEYWORD where KEYWORD_ID = ?"), {id});
        counted.append({q.next() ? q.value(0).toLongLong() : 0, id});
        q.finish();
    }
    std::stable_sort(counted.begin(), counted.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    m_rarestFirst.clear();
    for (const auto &c : counted)
        m_rarestFirst.append(c.second);
}

QString TKeywordProcessor::MD5SQL() const {
    if (m_rarestFirst.isEmpty())
        return QStringLiteral("select rowid as PageKey, MD5 from IMAGE_KEYWORD where 0");
    // In the order of the rarest keyword's links, which its index keeps.
    QString sql = QStringLiteral("select K0.rowid as PageKey, K0.MD5 as MD5 from IMAGE_KEYWORD K0 where K0.KEYWORD_ID = ?");
    for (qsizetype i = 1; i < m_rarestFirst.size(); ++i)
        sql += QStringLiteral(
            " and exists (select 1 from IMAGE_KEYWORD K where K.MD5 = K0.MD5 and K.KEYWORD_ID = ?)");
    return sql;
}

QVariantList TKeywordProcessor::MD5SQLValues() const {
    QVariantList values;
    for (int id : m_rarestFirst)
        values.append(id);
    return values;
}

void TKeywordProcessor::AddItem() {
    if (KeywordIDs.isEmpty())
        return;
    addFilteredItem();
}

// ---- Thumbnail maker -----------------------------------------------------------------------

void TThumbnailsMaker::Execute() {
    m_md5.clear();
    if (!IsSupportedFile(FileName) || !QFileInfo(FileName).isFile())
        return;
    m_md5 = m_knownMd5.isEmpty() ? FileMD5(FileName) : m_knownMd5;
    const QString entry = MD5CacheFile(m_md5);
    if (entry.isEmpty() || QFileInfo::exists(entry))
        return; // an existing entry is never replaced
    const QImage thumb = MakeThumbnail(FileName, 96);
    if (!thumb.isNull() && QFileInfo::exists(FileName))
        StoreCachedThumbnail(entry, thumb);
}
