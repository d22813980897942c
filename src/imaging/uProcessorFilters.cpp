// The keyword filter's list and the thumbnail maker.
#include "uProcessors.h"

#include "SharedHelpers.h"
#include "uImages.h"

#include <QFileInfo>
#include <QSqlQuery>
#include <algorithm>
#include <limits>

// ---- Filter --------------------------------------------------------------------------------

void TFilterProcessor::Execute() {
    readStockList();
    if (!beginListing())
        return;
    ListView->SetShowGroupMargins(false);
    BeforeSelection();
    const QString md5Sql = MD5SQL();
    const QVariantList values = MD5SQLValues();
    // A common keyword picks a good part of the catalogue, and several keywords ask a test of
    // every candidate: the candidates are read a page at a time as the listing goes (listPages),
    // in the statement's order, each tested as its page is read; nothing counts them all first.
    // Every candidate is a step of the bar, listed or not.
    const qint64 candidates = Candidates();
    StartProgress(int(std::min<qint64>(candidates, std::numeric_limits<int>::max())));
    const QString page = QStringLiteral("select P.PageKey as PageKey, P.MD5 as PageMD5, null as STATE_ID, null as "
                                        "PAGE_STOCK from (%1) P "
                                        "where P.PageKey > ? order by P.PageKey limit ?")
                             .arg(md5Sql);
    // An image whose link the catalogue holds twice is listed once.
    QSet<QString> met;
    met.reserve(qsizetype(std::min<qint64>(candidates, 1 << 20)));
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
    m_rarestCount = counted.isEmpty() ? 0 : counted.first().first;
}

QString TKeywordProcessor::MD5SQL() const {
    if (m_rarestFirst.isEmpty())
        return QStringLiteral("select rowid as PageKey, MD5 from IMAGE_KEYWORD where 0");
    // The rarest keyword's links, in the order its index keeps them; the test of the other
    // keywords is asked of a page's links only (a condition in the result, not in the where).
    QStringList others;
    for (qsizetype i = 1; i < m_rarestFirst.size(); ++i)
        others << QStringLiteral("exists (select 1 from IMAGE_KEYWORD K where K.MD5 = K0.MD5 and K.KEYWORD_ID = ?)");
    const QString md5 = others.isEmpty() ? QStringLiteral("K0.MD5")
                                         : QStringLiteral("case when %1 then K0.MD5 end").arg(others.join(QStringLiteral(" and ")));
    return QStringLiteral("select K0.rowid as PageKey, %1 as MD5 from IMAGE_KEYWORD K0 where K0.KEYWORD_ID = ?").arg(md5);
}

qint64 TKeywordProcessor::Candidates() const { return m_rarestCount; }

QVariantList TKeywordProcessor::MD5SQLValues() const {
    // The other keywords' tests come first in the statement's text, the rarest keyword last.
    QVariantList values;
    for (qsizetype i = 1; i < m_rarestFirst.size(); ++i)
        values.append(m_rarestFirst[i]);
    if (!m_rarestFirst.isEmpty())
        values.append(m_rarestFirst.first());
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
