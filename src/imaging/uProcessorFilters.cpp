// The keyword filter's list and the thumbnail maker.
#include "uProcessors.h"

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
    const std::vector<TImageRow> rows =
        readImageRows(QStringLiteral("select * from IMAGES where MD5 in (%1)").arg(md5Sql), values);
    readStateRows(QStringLiteral("select %1 from IMAGE_STOCK where MD5 in (%2)").arg(StateColumns, md5Sql),
                  values);
    listRows(rows, [this](const TImageRow &) { AddItem(); });
}

void TFilterProcessor::AddItem() { addFilteredItem(); }

void TFilterProcessor::addFilteredItem() {
    if (!listingCurrent() || !ImageData)
        return;
    queueItem(ListView->GroupCount() - 1, makeItem(ImageData, md5CacheItemThumbnail(*ImageData, false)));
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
    QSqlQuery &q = StatesQuery;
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
        return QStringLiteral("select MD5 from IMAGE_KEYWORD where 0");
    QString sql = QStringLiteral("select K0.MD5 from IMAGE_KEYWORD K0 where K0.KEYWORD_ID = ?");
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
