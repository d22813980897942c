// The keyword filter's list and the thumbnail maker.
#include "uProcessors.h"

#include "uImages.h"

#include <QFileInfo>

namespace {
QString placeholders(qsizetype n) {
    QStringList marks(n, QStringLiteral("?"));
    return marks.join(QStringLiteral(", "));
}
} // namespace

// ---- Filter --------------------------------------------------------------------------------

void TFilterProcessor::Execute() {
    readStockList();
    if (!beginListing())
        return;
    ListView->SetShowGroupMargins(false);
    const QString md5Sql = MD5SQL();
    const QVariantList values = MD5SQLValues();
    const std::vector<TImageRow> rows =
        readImageRows(QStringLiteral("select * from IMAGES where MD5 in (%1)").arg(md5Sql), values);
    readStateRows(QStringLiteral("select * from IMAGE_STOCK where MD5 in (%1) order by MD5").arg(md5Sql), values);
    BeforeListing();
    // Progress counts also the images the keyword test leaves out.
    listRows(rows, [this](const TImageRow &) { AddItem(); });
}

void TFilterProcessor::AddItem() { addFilteredItem(); }

void TFilterProcessor::addFilteredItem() {
    if (!listingCurrent() || !ImageData)
        return;
    refreshIdentity(*ImageData);
    const QImage thumb = md5CacheThumbnail(*ImageData, false);
    ListView->AppendItem(ListView->GroupCount() - 1, makeItem(ImageData, thumb));
}

// ---- Keywords ------------------------------------------------------------------------------

void TKeywordProcessor::SetKeywordIDs(const QList<int> &ids) {
    KeywordIDs.clear();
    for (int id : ids)
        if (!KeywordIDs.contains(id))
            KeywordIDs.append(id);
}

QString TKeywordProcessor::MD5SQL() const {
    return QStringLiteral("select distinct MD5 from IMAGE_KEYWORD where KEYWORD_ID in (%1)")
        .arg(placeholders(KeywordIDs.size()));
}

QVariantList TKeywordProcessor::MD5SQLValues() const {
    QVariantList values;
    for (int id : KeywordIDs)
        values.append(id);
    return values;
}

void TKeywordProcessor::BeforeListing() {
    // The keyword test of every image at once: those that carry each of the keywords.
    m_carriers.clear();
    if (KeywordIDs.isEmpty())
        return;
    QVariantList values = MD5SQLValues();
    values.append(int(KeywordIDs.size()));
    QSqlQuery &q = StatesQuery;
    TStockDBPro::Exec(q,
                      QStringLiteral("select MD5 from IMAGE_KEYWORD where KEYWORD_ID in (%1) group by MD5 "
                                     "having count(distinct KEYWORD_ID) = ?")
                          .arg(placeholders(KeywordIDs.size())),
                      values);
    while (q.next())
        m_carriers.insert(q.value(0).toString());
    q.finish();
}

void TKeywordProcessor::AddItem() {
    if (KeywordIDs.isEmpty() || !ImageData || !m_carriers.contains(ImageData->MD5))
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
