/*
 * Reads, edits and rebuilds IPTC IIM metadata found either in image-resource sections or in a bare
 * IIM block. Every dataset lives in one ordered list, m_datasets, and each one is tagged with the
 * block (IPTC resource) it came from. Parsing joins the sections, walks the resources and splits
 * each IPTC resource into datasets. It also records, per block, whether record 1:90 declares UTF-8
 * and keeps a snapshot of what was parsed. refresh then derives the entry view m_tags, and
 * m_tagDatasets maps each entry back to dataset indices, so every change to m_datasets ends in
 * refresh before any entry index is used again. Writing rebuilds only the blocks that changed and
 * copies every other resource byte for byte.
 */
#include "dIPTC.h"

#include "JpegImage.h"

#include <QCryptographicHash>
#include <QSet>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QTextBoundaryFinder>

#include <algorithm>

namespace {

// The size is given explicitly so the view keeps the terminating zero byte; all 14 bytes are
// matched and stripped when sections are joined.
constexpr QByteArrayView PhotoshopHeader{"Photoshop 3.0\0", 14};
// Record 1:90 value that declares UTF-8 (ISO 2022 "ESC % G").
constexpr QByteArrayView Utf8Declaration{"\x1B%G"};
// Codec name for every block that record 1:90 does not declare as UTF-8; each encode or decode
// call builds its own encoder or decoder from it.
constexpr char Windows1252[] = "windows-1252";
// Signatures of image resources that readers accept; anything else ends the walk.
constexpr std::array<QByteArrayView, 5> ResourceSignatures{
    QByteArrayView("8BIM"), QByteArrayView("PHUT"), QByteArrayView("AgHg"),
    QByteArrayView("DCSR"), QByteArrayView("MeSa")};
// Upper bound on resources walked in parseResources; a stream that reaches it is marked damaged,
// so it can never be written back.
constexpr int MaxResources = 10000;

// Casts to unsigned so bytes of 0x80 and above neither sign-extend in the shifts below nor compare
// as negative.
quint8 byteAt(QByteArrayView b, qint64 i) { return static_cast<quint8>(b[i]); }

// True when n bytes starting at pos lie inside b; the test is written as pos <= size - n so
// nothing can overflow. With a size of 10 and n of 4, pos 6 fits and pos 7 does not.
bool fits(QByteArrayView b, qint64 pos, qint64 n) {
    return pos >= 0 && n >= 0 && b.size() >= n && pos <= b.size() - n;
}

// Big-endian 16-bit read; the bytes 0x01 0x02 give 258. The caller checks the bounds with fits.
quint32 be16(QByteArrayView b, qint64 pos) { return (quint32(byteAt(b, pos)) << 8) | byteAt(b, pos + 1); }

quint32 be32(QByteArrayView b, qint64 pos) { return (be16(b, pos) << 16) | be16(b, pos + 2); }

// Writes only the low 16 bits, high byte first; appendBe32 calls it twice to build a 4-byte
// big-endian value.
void appendBe16(QByteArray &out, quint32 v) {
    out.append(char((v >> 8) & 0xFF)).append(char(v & 0xFF));
}

void appendBe32(QByteArray &out, quint32 v) {
    appendBe16(out, v >> 16);
    appendBe16(out, v & 0xFFFF);
}

// Counts space and every code unit below it as blank, so tabs, newlines and NUL are trimmed while
// other Unicode spaces are not.
bool isBlankOrControl(QChar c) { return c.unicode() <= 0x20; }

// Strips blank and control code units from both ends only; " \tab\n" becomes "ab" and "a b" stays
// whole.
QString trimControls(const QString &s) {
    qsizetype b = 0, e = s.size();
    while (b < e && isBlankOrControl(s[b]))
        ++b;
    while (e > b && isBlankOrControl(s[e - 1]))
        --e;
    return s.mid(b, e - b);
}

// Byte counterpart of trimControls, used on raw list bytes before they are cut at commas; it
// returns a copy.
QByteArray trimBytes(QByteArrayView s) {
    qsizetype b = 0, e = s.size();
    while (b < e && byteAt(s, b) <= 0x20)
        ++b;
    while (e > b && byteAt(s, e - 1) <= 0x20)
        --e;
    return s.sliced(b, e - b).toByteArray();
}

// Case-insensitive name comparison shared by the table lookup and the entry lookup.
bool sameText(const QString &a, const QString &b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

// Case-folded key, so "Paris" and "PARIS" count as one item in the QSets that remove duplicates.
QString foldKey(const QString &s) { return s.toCaseFolded(); }

// A list's text as items: SplitIPTCList, each item trimmed, empty ones dropped.
QStringList listItems(const QString &text) {
    QStringList items;
    // SplitIPTCList trims only when it cuts at commas, so trimming again here also covers a single
    // piece and one whose quotes left blanks at its ends.
    for (const QString &piece : SplitIPTCList(text)) {
        const QString item = trimControls(piece);
        if (!item.isEmpty())
            items.append(item);
    }
    return items;
}

// Keeps the first spelling of each item and the order of first appearance; ["a", "A", "b"] gives
// ["a", "b"].
QStringList withoutDuplicates(const QStringList &items) {
    QStringList out;
    QSet<QString> seen;
    for (const QString &item : items)
        if (!seen.contains(foldKey(item))) {
            seen.insert(foldKey(item));
            out.append(item);
        }
    return out;
}

// The pieces a list's bytes are written as: cut at commas, trimmed; an empty piece between two
// commas stays, a last piece without a comma is taken as it stands.
QList<QByteArray> listPieces(const QByteArray &list) {
    QList<QByteArray> pieces;
    QByteArray rest = trimBytes(list);
    while (!rest.isEmpty()) {
        const qsizetype comma = rest.indexOf(',');
        // Traced on "a, ,b": the pieces are "a", then "" from between the commas, then "b". A
        // trailing comma adds nothing, because the rest trims to empty: "a," gives ["a"].
        if (comma < 0) {
            pieces.append(rest);
            break;
        }
        pieces.append(trimBytes(QByteArrayView(rest).first(comma)));
        rest = trimBytes(QByteArrayView(rest).sliced(comma + 1));
    }
    return pieces;
}

// Copies the table row's identity and size limit; Data stays empty, and refresh fills it from the
// datasets.
TTagEntry rowEntry(const TIPTCTableRow &row) {
    TTagEntry e;
    e.RecordNumber = row.Record;
    e.TagNumber = row.Dataset;
    e.Name = row.Name;
    e.Description = row.Description;
    e.Size = row.MaxSize;
    return e;
}

// Linear search of the table by record and dataset number; it returns -1 when no row has both.
int findRow(int record, int dataset) {
    for (size_t i = 0; i < IPTCTable.size(); ++i)
        if (IPTCTable[i].Record == record && IPTCTable[i].Dataset == dataset)
            return int(i);
    return -1;
}

// Resource layout: signature, id, two zero bytes (empty Pascal name plus its pad) and a 4-byte
// size. The data is not padded here, because resourceData already returns an even length.
QByteArray iptcResource(const QByteArray &data) {
    QByteArray r("8BIM");
    appendBe16(r, iptc::ResourceIPTC);
    appendBe16(r, 0); // empty name, padded to even
    appendBe32(r, quint32(data.size()));
    return r + data;
}

// A resource with an empty name and zero data bytes, appended after a newly created IPTC resource.
QByteArray emptyUrlResource() {
    QByteArray r("8BIM");
    appendBe16(r, iptc::ResourceURL);
    appendBe16(r, 0);
    appendBe32(r, 0);
    return r;
}

} // namespace

// Without a comma the whole text is one untrimmed piece; with commas each piece is trimmed. Double
// quotes are then removed everywhere and empty pieces dropped. Traced on `a, "b",,`: the split
// gives a, "b", "" and "", quote removal turns "b" into b, and the result is ["a", "b"].
QStringList SplitIPTCList(const QString &text) {
    QStringList pieces;
    if (!text.contains(QLatin1Char(',')))
        pieces.append(text);
    else
        for (const QString &p : text.split(QLatin1Char(',')))
            pieces.append(trimControls(p));
    QStringList items;
    for (QString p : pieces) {
        p.remove(QLatin1Char('"'));
        if (!p.isEmpty())
            items.append(p);
    }
    return items;
}

// Old items stay exactly as SplitIPTCList returns them, duplicates included; new items are trimmed
// and added only when their case-folded form is not yet present. An old list "a,b" and a new list
// "B, c" give "a,b,c".
QString MergeIPTCLists(const QString &oldList, const QString &newList) {
    QStringList result = SplitIPTCList(oldList);
    QSet<QString> present;
    for (const QString &r : result)
        present.insert(foldKey(r));
    for (const QString &item : listItems(newList))
        if (!present.contains(foldKey(item))) {
            present.insert(foldKey(item));
            result.append(item);
        }
    return result.join(QLatin1Char(','));
}

// Writes only the short form: the 0x1C marker, the record, the dataset and a 2-byte length. A
// value too large for the limit throws before anything is built.
QByteArray MakeIPTCDataset(int record, int dataset, const QByteArray &value) {
    if (value.size() > iptc::MaxDatasetSize)
        throw EIPTCError(QStringLiteral("The IPTC value %1:%2 has %3 bytes; a dataset holds at most %4")
                             .arg(record)
                             .arg(dataset)
                             .arg(value.size())
                             .arg(iptc::MaxDatasetSize));
    QByteArray d;
    // Five header bytes plus the value.
    d.reserve(5 + value.size());
    d.append(char(0x1C)).append(char(record)).append(char(dataset));
    appendBe16(d, quint32(value.size()));
    return d + value;
}

// One dataset per piece from listPieces. An empty list yields no bytes, and "a,,b" yields an empty
// middle dataset.
QByteArray MakeIPTCListDatasets(int record, int dataset, const QByteArray &list) {
    QByteArray out;
    for (const QByteArray &piece : listPieces(list))
        out += MakeIPTCDataset(record, dataset, piece);
    return out;
}

// Returns false at the end of the bytes, at any byte that is not the 0x1C marker, and on an
// extended length of 0 or more than 4 bytes. On success it fills dataset and moves pos past the
// declared length.
bool ParseIPTCDataset(QByteArrayView bytes, qint64 &pos, TIPTCDataset &dataset) {
    if (!fits(bytes, pos, 5) || byteAt(bytes, pos) != 0x1C)
        return false;
    qint64 length = be16(bytes, pos + 3);
    qint64 data = pos + 5;
    if (length & 0x8000) {
        // Extended form: the low bits count the bytes of the real length.
        const qint64 n = length & 0x7FFF;
        if (n < 1 || n > 4 || !fits(bytes, data, n))
            return false;
        length = 0;
        for (qint64 i = 0; i < n; ++i)
            length = (length << 8) | byteAt(bytes, data + i);
        data += n;
    }
    dataset.Record = byteAt(bytes, pos + 1);
    dataset.Dataset = byteAt(bytes, pos + 2);
    // A length that runs past the end keeps only the bytes that exist.
    const qint64 available = std::min<qint64>(length, bytes.size() - data);
    dataset.Data = bytes.sliced(data, available).toByteArray();
    // A dataset cut short by the end of its block is written again with its true length.
    dataset.Raw = available == length ? bytes.sliced(pos, data + length - pos).toByteArray() : QByteArray();
    // pos may now lie past the end; the next call's fits check then fails and ends the walk.
    pos = data + length;
    return true;
}

// The name is read as Latin-1 and matched without case; the first matching row wins.
int FindIPTCTableRow(const QByteArray &name) {
    const QString wanted = QString::fromLatin1(name);
    for (size_t i = 0; i < IPTCTable.size(); ++i)
        if (sameText(QLatin1StringView(IPTCTable[i].Name), wanted))
            return int(i);
    return -1;
}

// A block that fits in one payload, or that lacks the header, is returned whole. Otherwise the
// body after the header is cut into chunks, each prefixed with the header again. With a payload
// limit of 100, a 250-byte block has a 236-byte body and gives payloads of 100, 100 and 78 bytes.
// ParseIPTCSegments joins such payloads back together.
std::vector<QByteArray> SplitPhotoshopBlock(const QByteArray &block) {
    if (block.size() <= iptc::MaxPayloadSize || !block.startsWith(PhotoshopHeader))
        return {block};
    std::vector<QByteArray> payloads;
    const qint64 chunk = iptc::MaxPayloadSize - PhotoshopHeader.size();
    for (qint64 at = PhotoshopHeader.size(); at < block.size(); at += chunk)
        payloads.push_back(PhotoshopHeader.toByteArray() + block.mid(at, qsizetype(chunk)));
    return payloads;
}

// Returns the value unchanged when it fits; otherwise it returns the longest prefix of whole
// graphemes that fits. In UTF-8 with a limit of 5, "abcdé" needs 6 bytes, so the loop stops at é
// and returns "abcd".
QString FitIPTCText(const QString &value, qsizetype maxBytes, bool utf8) {
    // Windows-1252 stores one byte for each character it holds.
    const auto bytes = [utf8](QStringView s) { return utf8 ? s.toUtf8().size() : s.size(); };
    if (bytes(value) <= maxBytes)
        return value;
    // Cut between two characters as a reader sees them: never inside a UTF-8 sequence, a
    // surrogate pair, or a letter and its accents.
    QTextBoundaryFinder boundaries(QTextBoundaryFinder::Grapheme, value);
    qsizetype fit = 0, used = 0;
    // toNextBoundary returns -1 after the last boundary, which ends the loop. If the first
    // grapheme alone is too large, fit stays 0 and the result is empty.
    for (qsizetype at = boundaries.toNextBoundary(); at > 0; at = boundaries.toNextBoundary()) {
        used += bytes(QStringView(value).sliced(fit, at - fit));
        if (used > maxBytes)
            break;
        fit = at;
    }
    return value.first(fit);
}

// Reset leaves one empty block, so block 0 exists for AddTag, encode and decode before anything is
// read.
TIPTCdata::TIPTCdata(TimgData *owner) : m_owner(owner) { Reset(); }

// ---- the entries: a view of the datasets ----

QStringList TIPTCdata::itemsOf(const Stored &s) const { return listItems(decode(s.Set.Data, s.Block)); }

// Only record-2 entries of a list dataset number count as lists; index must already be a valid
// entry.
bool TIPTCdata::isListEntry(int index) const {
    const TTagEntry &e = m_tags[size_t(index)];
    return e.RecordNumber == 2 && IsIPTCListDataset(e.TagNumber);
}

// Rebuilds m_tags and m_tagDatasets from scratch. Record-1 datasets and dataset 0 get no entry.
// All datasets of one list, across every block and including empty markers, share one entry at the
// place of the first. Every other dataset gets an entry of its own, even when a number repeats.
void TIPTCdata::refresh() {
    m_tags.clear();
    m_tagDatasets.clear();
    std::array<int, IPTCTable.size()> listEntry;
    listEntry.fill(-1);
    for (size_t i = 0; i < m_datasets.size(); ++i) {
        const TIPTCDataset &d = m_datasets[i].Set;
        // Only records 2 and 8 show as entries; the version dataset (number 0) never does.
        if ((d.Record != 2 && d.Record != 8) || d.Dataset == 0)
            continue;
        const int row = findRow(d.Record, d.Dataset);
        if (IsIPTCListDataset(d.Dataset)) {
            // All occurrences go into one entry; an unknown record-8 list dataset has no name
            // in the table and stays out of the view.
            if (row < 0)
                continue;
            // listEntry maps a table row to its entry index, with -1 until that list first
            // appears.
            int &entry = listEntry[size_t(row)];
            if (entry < 0) {
                entry = GetTagCount();
                m_tags.push_back(rowEntry(IPTCTable[size_t(row)]));
                m_tagDatasets.emplace_back();
            }
            m_tagDatasets[size_t(entry)].push_back(i);
            continue;
        }
        // An empty marker stands only for an empty list, so outside the list branch it reads as
        // nothing.
        if (m_datasets[i].EmptyList)
            continue;
        TTagEntry entry;
        if (row >= 0) {
            entry = rowEntry(IPTCTable[size_t(row)]);
        } else {
            entry.RecordNumber = quint16(d.Record);
            entry.TagNumber = quint16(d.Dataset);
            // A dataset missing from the table shows under a name built from its number, with a
            // size limit of 64.
            entry.Name = "Custom_" + QByteArray::number(d.Dataset);
            entry.Description = entry.Name;
            entry.Size = 64;
        }
        entry.Data = d.Data;
        m_tags.push_back(entry);
        m_tagDatasets.push_back({i});
    }
    // A list reads as its items in order, each once (case ignored).
    for (size_t t = 0; t < m_tags.size(); ++t) {
        if (!isListEntry(int(t)))
            continue;
        QStringList items;
        QSet<QString> seen;
        for (size_t i : m_tagDatasets[t]) {
            if (m_datasets[i].EmptyList)
                continue;
            for (const QString &item : itemsOf(m_datasets[i]))
                if (!seen.contains(foldKey(item))) {
                    seen.insert(foldKey(item));
                    items.append(item);
                }
        }
        // Example: block 0 holding "a,b" and "c" and block 1 holding "A" read as "a,b,c". The
        // joined text is then stored in the entry's bytes.
        const QString text = items.join(QLatin1Char(','));
        if (IsUtf8()) {
            m_tags[t].Data = text.toUtf8();
        } else {
            QStringEncoder encoder(Windows1252); // the read form only: never written
            m_tags[t].Data = encoder.encode(text);
        }
    }
}

// Linear search of every entry's dataset indices; it returns -1 for a dataset that has no entry,
// such as one in record 1.
int TIPTCdata::entryOfDataset(size_t dataset) const {
    for (size_t t = 0; t < m_tagDatasets.size(); ++t)
        if (std::find(m_tagDatasets[t].begin(), m_tagDatasets[t].end(), dataset) != m_tagDatasets[t].end())
            return int(t);
    return -1;
}

// Relies on m_datasets being grouped by block in ascending order. The new place is right after the
// block's last dataset of the same record, else before its first dataset of a higher record, else
// at the end of the block. For a block holding 1:90, 2:05 and 2:25, record 2 goes at index 3 and
// record 1 at index 1.
size_t TIPTCdata::insertionPoint(int record, size_t block) const {
    size_t end = 0; // right after the block's datasets
    // The scan stops at the first dataset of a later block, so end is one past this block's last
    // dataset.
    for (size_t i = 0; i < m_datasets.size() && m_datasets[i].Block <= block; ++i)
        end = i + 1;
    for (size_t i = end; i > 0 && m_datasets[i - 1].Block == block; --i)
        if (m_datasets[i - 1].Set.Record == record)
            return i;
    for (size_t i = 0; i < end; ++i)
        if (m_datasets[i].Block == block && m_datasets[i].Set.Record > record)
            return i;
    return end;
}

// Skips empty markers, so only a real dataset is found; it returns m_datasets.size() when the
// block has none.
size_t TIPTCdata::firstOf(int record, int dataset, size_t block) const {
    for (size_t i = 0; i < m_datasets.size(); ++i)
        if (m_datasets[i].Block == block && !m_datasets[i].EmptyList && m_datasets[i].Set.Record == record &&
            m_datasets[i].Set.Dataset == dataset)
            return i;
    return m_datasets.size();
}

// Keeps the first count entries and erases every dataset of the rest. A negative count, or one
// that is not below the current count, changes nothing.
void TIPTCdata::SetTagCount(int count) {
    if (count < 0 || count >= GetTagCount())
        return;
    std::vector<size_t> gone;
    for (size_t t = size_t(count); t < m_tagDatasets.size(); ++t)
        gone.insert(gone.end(), m_tagDatasets[t].begin(), m_tagDatasets[t].end());
    // Erasing from the highest index down keeps the lower indices still to be erased valid.
    std::sort(gone.begin(), gone.end(), std::greater<>());
    for (size_t i : gone)
        m_datasets.erase(m_datasets.begin() + qsizetype(i));
    refresh();
}

// An index out of range gives a default-constructed entry instead of failing.
TTagEntry TIPTCdata::GetTag(int index) const {
    if (index < 0 || index >= GetTagCount())
        return {};
    return m_tags[size_t(index)];
}

// When record and number match, a list entry is reconciled item by item and any other entry gets
// the new bytes as given, without re-encoding. When they differ, the entry's datasets are replaced
// by the new entry's datasets at the first one's place in the same block.
void TIPTCdata::SetTag(int index, const TTagEntry &entry) {
    if (index < 0 || index >= GetTagCount())
        return;
    const TTagEntry &current = m_tags[size_t(index)];
    if (entry.RecordNumber == current.RecordNumber && entry.TagNumber == current.TagNumber) {
        if (entry.Data == current.Data)
            return;
        if (isListEntry(index)) {
            reconcileList(index, listItems(DecodeValue(entry.Data)));
            return;
        }
        // An entry that is not a list has exactly one dataset. Clearing Raw makes resourceData
        // build it again with the new length.
        TIPTCDataset &d = m_datasets[m_tagDatasets[size_t(index)].front()].Set;
        d.Data = entry.Data;
        d.Raw.clear();
        refresh();
        return;
    }
    // Another dataset in this entry's place.
    if (entry.TagNumber == 0)
        return;
    // A copy, because the erase below and refresh would change the entry's own index list.
    std::vector<size_t> old = m_tagDatasets[size_t(index)];
    const size_t at = old.front();
    // Built before the erase, while m_datasets[at] still names the block.
    const std::vector<Stored> fresh = storedOf(entry, m_datasets[at].Block);
    std::sort(old.begin(), old.end(), std::greater<>());
    for (size_t i : old)
        m_datasets.erase(m_datasets.begin() + qsizetype(i));
    // Indices are ascending, so at is the lowest one erased; every erased index is at or after it,
    // and at still marks the old place.
    m_datasets.insert(m_datasets.begin() + qsizetype(at), fresh.begin(), fresh.end());
    refresh();
}

// Same case-insensitive match as the table lookup, but over the current entries, so generated
// names such as Custom_ names are found too.
int TIPTCdata::FindTag(const QByteArray &name) const {
    const QString wanted = QString::fromLatin1(name);
    for (size_t i = 0; i < m_tags.size(); ++i)
        if (sameText(QString::fromLatin1(m_tags[i].Name), wanted))
            return int(i);
    return -1;
}

// Erases every dataset of the entry in every block, from the highest index down; an unknown name
// does nothing.
void TIPTCdata::RemoveTag(const QByteArray &name) {
    const int i = FindTag(name);
    if (i < 0)
        return;
    std::vector<size_t> gone = m_tagDatasets[size_t(i)];
    std::sort(gone.begin(), gone.end(), std::greater<>());
    for (size_t d : gone)
        m_datasets.erase(m_datasets.begin() + qsizetype(d));
    refresh();
}

// A list entry's bytes are cut into one dataset per piece; a list with no pieces becomes one empty
// marker so the entry still shows. Raw stays empty, so every new dataset is encoded when written.
std::vector<TIPTCdata::Stored> TIPTCdata::storedOf(const TTagEntry &entry, size_t block) {
    std::vector<Stored> fresh;
    if (entry.RecordNumber == 2 && IsIPTCListDataset(entry.TagNumber)) {
        for (const QByteArray &piece : listPieces(entry.Data))
            fresh.push_back({{entry.RecordNumber, entry.TagNumber, piece, {}}, false, block});
        if (fresh.empty())
            fresh.push_back({{entry.RecordNumber, entry.TagNumber, {}, {}}, true, block});
    } else {
        fresh.push_back({{entry.RecordNumber, entry.TagNumber, entry.Data, {}}, false, block});
    }
    return fresh;
}

// Always adds to block 0 at the record's insertion point, with the entry's bytes as given. It
// returns the entry of the first new dataset, or -1 when that dataset has no entry (record 1, for
// example).
int TIPTCdata::AddTag(const TTagEntry &entry) {
    if (entry.TagNumber == 0)
        return -1;
    const std::vector<Stored> fresh = storedOf(entry, 0);
    const size_t at = insertionPoint(entry.RecordNumber, 0);
    m_datasets.insert(m_datasets.begin() + qsizetype(at), fresh.begin(), fresh.end());
    refresh();
    return entryOfDataset(at);
}

// makeRoomFor runs first because it may switch blocks to UTF-8 and call refresh, which would make
// any entry index found earlier stale.
int TIPTCdata::AddOrSetTag(const QByteArray &name, const QString &value) {
    makeRoomFor({value});
    const int i = FindTag(name);
    // An empty value leaves an existing entry as it is.
    if (i >= 0 && value.isEmpty())
        return i;
    // An existing list is replaced by the value's items, not appended to.
    if (i >= 0 && isListEntry(i))
        return SetListValues(m_tags[size_t(i)].Name, value);
    // For an existing entry the row may be -1 (a number missing from the table); such a value is
    // then neither cut nor added to blocks that lack it.
    const int row = i >= 0 ? findRow(m_tags[size_t(i)].RecordNumber, m_tags[size_t(i)].TagNumber) : FindIPTCTableRow(name);
    if (i < 0 && (row < 0 || IPTCTable[size_t(row)].Dataset == 0))
        return -1;
    const int record = i >= 0 ? m_tags[size_t(i)].RecordNumber : IPTCTable[size_t(row)].Record;
    const int number = i >= 0 ? m_tags[size_t(i)].TagNumber : IPTCTable[size_t(row)].Dataset;
    if (i < 0 && IsIPTCListDataset(number))
        return appendItems(row, listItems(value));
    // Every IPTC resource of the file takes the value, as the metadata tool writes it: in place of
    // its first dataset of the name, or after its last dataset of the record. Everything is
    // encoded before anything changes.
    std::vector<QByteArray> bytes;
    // Encoding every block first means an error throws before any dataset has changed.
    for (size_t b = 0; b < m_blocks.size(); ++b)
        bytes.push_back(encodeFor(value, row, b));
    bool changed = false;
    // Blocks are visited from last to first, so an insertion never shifts the datasets of a block
    // still to be visited.
    for (size_t b = m_blocks.size(); b-- > 0;) {
        const size_t at = firstOf(record, number, b);
        if (at < m_datasets.size()) {
            TIPTCDataset &d = m_datasets[at].Set;
            if (d.Data != bytes[b]) {
                d.Data = bytes[b];
                d.Raw.clear();
                changed = true;
            }
        } else if (row >= 0) {
            m_datasets.insert(m_datasets.begin() + qsizetype(insertionPoint(record, b)),
                              Stored{{record, number, bytes[b], {}}, false, b});
            changed = true;
        }
    }
    if (changed)
        refresh();
    // A new value is looked up by its table name, because refresh has renumbered the entries.
    return i >= 0 ? i : FindTag(IPTCTable[size_t(row)].Name);
}

// Adds items to a list. For a single-value name the items are merged into the current text, so
// "a,b" plus "b,c" becomes "a,b,c". A name missing from the table gives -1.
int TIPTCdata::AddListValues(const QByteArray &name, const QString &values) {
    makeRoomFor({values});
    const int i = FindTag(name);
    if (i >= 0 && !isListEntry(i)) {
        // A single value takes the list's items as one text.
        if (values.isEmpty())
            return i;
        return AddOrSetTag(name, MergeIPTCLists(GetTagValue(name), values));
    }
    const int row = FindIPTCTableRow(name);
    if (row < 0)
        return -1;
    // A single-value name that is not yet present takes the items trimmed, without duplicates and
    // joined by commas.
    if (!IsIPTCListDataset(IPTCTable[size_t(row)].Dataset))
        return AddOrSetTag(name, MergeIPTCLists(QString(), values));
    return appendItems(row, listItems(values));
}

// Returns the index after the block's last dataset of this row, empty markers included; if the
// block has none, it returns the record's insertion point.
size_t TIPTCdata::afterList(int row, size_t block) const {
    const TIPTCTableRow &r = IPTCTable[size_t(row)];
    size_t last = m_datasets.size();
    for (size_t i = 0; i < m_datasets.size(); ++i)
        if (m_datasets[i].Block == block && m_datasets[i].Set.Record == r.Record && m_datasets[i].Set.Dataset == r.Dataset)
            last = i;
    return last < m_datasets.size() ? last + 1 : insertionPoint(r.Record, block);
}

// Each item becomes one dataset in every block, encoded and cut for that block. Once real items
// exist, the list's empty markers are dropped.
void TIPTCdata::appendToEveryBlock(int row, const QStringList &items) {
    const TIPTCTableRow &r = IPTCTable[size_t(row)];
    // Everything encoded before anything changes.
    std::vector<std::vector<Stored>> added(m_blocks.size());
    for (size_t b = 0; b < m_blocks.size(); ++b)
        for (const QString &item : items)
            added[b].push_back({{r.Record, r.Dataset, encodeFor(item, row, b), {}}, false, b});
    // Visited from the last block down, so earlier blocks' indices stay valid.
    for (size_t b = m_blocks.size(); b-- > 0;) {
        const size_t at = afterList(row, b);
        m_datasets.insert(m_datasets.begin() + qsizetype(at), added[b].begin(), added[b].end());
    }
    std::erase_if(m_datasets, [&](const Stored &s) {
        return s.EmptyList && s.Set.Record == r.Record && s.Set.Dataset == r.Dataset;
    });
    refresh();
}

// An item counts as present when any block holds it; every item that no block holds is added to
// every block. With "a" in block 0, "b" in block 1 and items [A, c], only c is added, and to both
// blocks.
int TIPTCdata::appendItems(int row, const QStringList &items) {
    const TIPTCTableRow &r = IPTCTable[size_t(row)];
    auto mine = [&](const Stored &s) { return s.Set.Record == r.Record && s.Set.Dataset == r.Dataset; };
    // What any IPTC resource of the file holds is present; what none holds is added to each, as
    // the metadata tool adds an item.
    QSet<QString> present;
    // any records that the list exists at all, even as a lone empty marker.
    bool any = false;
    for (const Stored &s : m_datasets) {
        if (!mine(s))
            continue;
        any = true;
        if (!s.EmptyList)
            for (const QString &item : itemsOf(s))
                present.insert(foldKey(item));
    }
    QStringList added;
    for (const QString &item : items) {
        if (present.contains(foldKey(item)))
            continue;
        present.insert(foldKey(item));
        added << item;
    }
    // With nothing new and no dataset of the list, an empty marker in block 0 makes the list show
    // as an empty entry.
    if (added.isEmpty()) {
        if (!any) {
            // an empty entry, as a list without items reads
            const size_t at = insertionPoint(r.Record, 0);
            m_datasets.insert(m_datasets.begin() + qsizetype(at), Stored{{r.Record, r.Dataset, {}, {}}, true, 0});
            refresh();
        }
        return FindTag(r.Name);
    }
    appendToEveryBlock(row, added);
    return FindTag(r.Name);
}

// A list name adds the value's items and keeps the existing ones; any other name sets the value.
// Both return the entry index, or -1.
int TIPTCdata::SetTagByName(const QByteArray &name, const QString &value) {
    const int row = FindIPTCTableRow(name);
    if (row < 0)
        return -1;
    if (IsIPTCListDataset(IPTCTable[size_t(row)].Dataset))
        return AddListValues(name, value);
    return AddOrSetTag(name, value);
}

// Returns how many datasets were removed; a missing name or a single-value name gives 0.
int TIPTCdata::RemoveListValues(const QByteArray &name, const QString &values) {
    const int i = FindTag(name);
    if (i < 0 || !isListEntry(i))
        return 0;
    return removeMatching(findRow(m_tags[size_t(i)].RecordNumber, m_tags[size_t(i)].TagNumber),
                          listItems(values));
}

// Removes datasets whose every item is in the given set, in all blocks. With keys {a, b}, a
// dataset "a, b" goes and "a, c" stays. If no real dataset of the list remains, its empty markers
// go too, so the entry disappears.
int TIPTCdata::removeMatching(int row, const QStringList &items) {
    const TIPTCTableRow &r = IPTCTable[size_t(row)];
    QSet<QString> keys;
    for (const QString &item : items)
        keys.insert(foldKey(item));
    // A dataset goes when every item it reads as is one of them ("a, b" only with both).
    auto matches = [&](const Stored &s) {
        if (s.EmptyList || s.Set.Record != r.Record || s.Set.Dataset != r.Dataset)
            return false;
        const QStringList own = itemsOf(s);
        return !own.isEmpty() && std::all_of(own.begin(), own.end(),
                                             [&](const QString &o) { return keys.contains(foldKey(o)); });
    };
    // The count covers only datasets removed for matching, not markers dropped afterwards.
    const qsizetype before = qsizetype(m_datasets.size());
    std::erase_if(m_datasets, matches);
    const int removed = int(before - qsizetype(m_datasets.size()));
    // a list left without datasets is gone, its empty entry too
    const bool anyLeft = std::any_of(m_datasets.begin(), m_datasets.end(), [&](const Stored &s) {
        return !s.EmptyList && s.Set.Record == r.Record && s.Set.Dataset == r.Dataset;
    });
    if (!anyLeft)
        std::erase_if(m_datasets, [&](const Stored &s) {
            return s.Set.Record == r.Record && s.Set.Dataset == r.Dataset;
        });
    refresh();
    return removed;
}

// Replaces a list with the value's items, duplicates removed. A name that is not a list gives -1,
// as does an empty result, which removes the list.
int TIPTCdata::SetListValues(const QByteArray &name, const QString &values) {
    makeRoomFor({values});
    const int row = FindIPTCTableRow(name);
    if (row < 0 || !IsIPTCListDataset(IPTCTable[size_t(row)].Dataset))
        return -1;
    return replaceList(row, withoutDuplicates(listItems(values)));
}

// mine lists each block's datasets of the row in ascending order, markers included. For each item
// the first unused real dataset that reads as that item is reused, keeping its Raw bytes;
// otherwise a new one is encoded. With a block holding "a" and "b" and items [b, c], the "b"
// dataset is kept and a new "c" follows it, both starting where "a" stood.
int TIPTCdata::replaceList(int row, const QStringList &items, bool wholeItems) {
    const TIPTCTableRow &r = IPTCTable[size_t(row)];
    // Each IPTC resource's list becomes the items, where its list began (else after its record's
    // last dataset). A dataset of the resource that reads as exactly an item keeps its bytes.
    // Everything encoded before anything changes.
    std::vector<std::vector<size_t>> mine(m_blocks.size());
    // Blocks are numbered from 0 up to m_blocks.size() - 1, so each dataset's Block indexes mine
    // directly.
    for (size_t i = 0; i < m_datasets.size(); ++i)
        if (m_datasets[i].Set.Record == r.Record && m_datasets[i].Set.Dataset == r.Dataset)
            mine[m_datasets[i].Block].push_back(i);
    std::vector<std::vector<Stored>> fresh(m_blocks.size());
    for (size_t b = 0; b < m_blocks.size(); ++b) {
        // used stops one old dataset from being reused for two equal items.
        std::vector<bool> used(mine[b].size(), false);
        for (const QString &item : items) {
            size_t reuse = mine[b].size();
            for (size_t k = 0; k < mine[b].size() && reuse == mine[b].size(); ++k) {
                const Stored &s = m_datasets[mine[b][k]];
                if (!used[k] && !s.EmptyList &&
                    (wholeItems ? decode(s.Set.Data, b) == item : itemsOf(s) == QStringList{item}))
                    reuse = k;
            }
            if (reuse < mine[b].size()) {
                used[reuse] = true;
                fresh[b].push_back(m_datasets[mine[b][reuse]]);
            } else {
                fresh[b].push_back({{r.Record, r.Dataset, encodeFor(item, row, b), {}}, false, b});
            }
        }
    }
    // From the last block down, erasing each block's old indices from the highest; every erased
    // index is at or after at, so at remains the list's old start.
    for (size_t b = m_blocks.size(); b-- > 0;) {
        const size_t at = mine[b].empty() ? insertionPoint(r.Record, b) : mine[b].front();
        for (auto it = mine[b].rbegin(); it != mine[b].rend(); ++it)
            m_datasets.erase(m_datasets.begin() + qsizetype(*it));
        m_datasets.insert(m_datasets.begin() + qsizetype(at), fresh[b].begin(), fresh[b].end());
    }
    refresh();
    return items.isEmpty() ? -1 : FindTag(r.Name);
}

// If the items equal the current ones, nothing changes; if they only add to the end, the tail is
// appended. If they only take items out and no dataset loses just part of its items, the matching
// datasets are removed. Anything else rebuilds the list.
int TIPTCdata::reconcileList(int index, const QStringList &items) {
    const TTagEntry &entry = m_tags[size_t(index)];
    const int row = findRow(entry.RecordNumber, entry.TagNumber);
    const QStringList old = listItems(DecodeValue(entry.Data));
    // Compared exactly, so a change of case alone goes on to the rebuild.
    if (items == old)
        return index;
    // Example: old [a, b] and new [a, b, c] append only c.
    if (items.size() > old.size() && items.mid(0, old.size()) == old)
        return appendItems(row, items.mid(old.size()));
    // Only items taken out: the datasets that read as nothing but those go; a dataset that
    // would keep some of its items needs the list rebuilt.
    qsizetype k = 0;
    QSet<QString> removed;
    for (const QString &o : old) {
        if (k < items.size() && items[k] == o)
            ++k;
        else
            removed.insert(foldKey(o));
    }
    // k reaching the end means the new items are the old ones in order, minus some. Old [a, b, c]
    // and new [a, c] give removed {b}; a dataset "b" goes, but one holding "b,c" forces the
    // rebuild.
    if (k == items.size()) {
        bool partial = false;
        for (size_t i : m_tagDatasets[size_t(index)]) {
            if (m_datasets[i].EmptyList)
                continue;
            const QStringList own = itemsOf(m_datasets[i]);
            const auto gone = std::count_if(own.begin(), own.end(),
                                            [&](const QString &o) { return removed.contains(foldKey(o)); });
            partial = partial || (gone > 0 && gone < own.size());
        }
        if (!partial) {
            removeMatching(row, QStringList(removed.begin(), removed.end()));
            return FindTag(IPTCTable[size_t(row)].Name);
        }
    }
    // The rebuild keeps the bytes of every dataset that still reads as exactly one item.
    return replaceList(row, withoutDuplicates(items));
}

// ---- a list as items ----

int TIPTCdata::listRow(const QByteArray &name) const {
    // -1 both for unknown names and for names whose dataset is not a list.
    const int row = FindIPTCTableRow(name);
    return row >= 0 && IsIPTCListDataset(IPTCTable[size_t(row)].Dataset) ? row : -1;
}

// Real datasets of the row only; empty markers never count as items.
bool TIPTCdata::isListDataset(const Stored &s, int row) const {
    const TIPTCTableRow &r = IPTCTable[size_t(row)];
    return !s.EmptyList && s.Set.Record == r.Record && s.Set.Dataset == r.Dataset;
}

// Each dataset is one item, decoded whole in its block's encoding and not cut at commas. Block 0
// contributes all of its items, duplicates included. A later block adds only items absent, with
// exact case, from the list as it stood before that block. Block 0 [a, b] and block 1 [b, c] give
// [a, b, c].
QStringList TIPTCdata::ListItems(const QByteArray &name) const {
    const int row = listRow(name);
    QStringList items;
    if (row < 0)
        return items;
    // A later IPTC resource adds what the earlier ones do not hold: the same list in two of them
    // is one list.
    for (size_t b = 0; b < m_blocks.size(); ++b) {
        // Taken before the block is read, so duplicates inside a later block are all kept.
        const QStringList before = items;
        for (const Stored &s : m_datasets)
            if (s.Block == b && isListDataset(s, row) && !s.Set.Data.isEmpty()) {
                const QString item = decode(s.Set.Data, b);
                if (b == 0 || !before.contains(item))
                    items << item;
            }
    }
    return items;
}

// Items are taken whole. Empty items, and items already present or repeated ignoring case, are
// skipped; the return is the number added to every block.
int TIPTCdata::AddListItems(const QByteArray &name, const QStringList &items) {
    makeRoomFor(items);
    const int row = listRow(name);
    if (row < 0)
        return 0;
    QStringList present = ListItems(name), added;
    for (const QString &item : items) {
        if (item.isEmpty() || present.contains(item, Qt::CaseInsensitive))
            continue;
        present << item;
        added << item;
    }
    if (added.isEmpty())
        return 0;
    appendToEveryBlock(row, added);
    return int(added.size());
}

// Removes, in every block, each dataset whose whole decoded text is one of the items under cs; the
// return is the number of datasets removed.
int TIPTCdata::RemoveListItems(const QByteArray &name, const QStringList &items, Qt::CaseSensitivity cs) {
    const int row = listRow(name);
    if (row < 0)
        return 0;
    const qsizetype before = qsizetype(m_datasets.size());
    std::erase_if(m_datasets, [&](const Stored &s) {
        return isListDataset(s, row) && items.contains(decode(s.Set.Data, s.Block), cs);
    });
    const int removed = int(before - qsizetype(m_datasets.size()));
    if (removed > 0)
        refresh();
    return removed;
}

// Whole-item matching: a dataset is reused only if its entire decoded text equals an item.
// Duplicates are kept, and only empty items are dropped.
bool TIPTCdata::SetListItems(const QByteArray &name, const QStringList &items) {
    makeRoomFor(items);
    const int row = listRow(name);
    if (row < 0)
        return false;
    QStringList kept;
    for (const QString &item : items)
        if (!item.isEmpty())
            kept << item;
    const std::vector<TIPTCDataset> before = Datasets();
    replaceList(row, kept, true);
    // Reports a change only if the dataset list differs under TIPTCDataset's equality.
    return Datasets() != before;
}

// Returns defaultValue when no entry has the name.
QString TIPTCdata::GetTagValue(const QByteArray &name, const QString &defaultValue) const {
    const int i = FindTag(name);
    if (i < 0)
        return defaultValue;
    // A single value in the encoding of the resource that holds it; a list as it reads.
    const size_t block = isListEntry(i) ? 0 : m_datasets[m_tagDatasets[size_t(i)].front()].Block;
    // A list's bytes were built by refresh in block 0's form, so they decode as block 0.
    return decode(m_tags[size_t(i)].Data, block);
}

// Datasets of every block in stored order, empty markers left out.
std::vector<TIPTCDataset> TIPTCdata::Datasets() const {
    std::vector<TIPTCDataset> out;
    for (const Stored &s : m_datasets)
        if (!s.EmptyList)
            out.push_back(s.Set);
    return out;
}

// Same as Datasets but only for one block index.
std::vector<TIPTCDataset> TIPTCdata::ResourceDatasets(int resource) const {
    std::vector<TIPTCDataset> out;
    for (const Stored &s : m_datasets)
        if (!s.EmptyList && s.Block == size_t(resource))
            out.push_back(s.Set);
    return out;
}

// ---- reading ----

bool TIPTCdata::ReadFile(const QString &fileName) {
    // A reader of its own: the owner's ReadMetadata starts by releasing its dataset list, which
    // is this object.
    Reset();
    // reader is local, so the owner's state is left untouched; if it fails or holds no IPTC, the
    // object stays empty after Reset.
    TimgData reader(255);
    if (!reader.ReadMetadata(fileName) || !reader.IptcPresent())
        return false;
    std::vector<QByteArray> sections;
    for (const tSection &s : reader.IptcSegments())
        sections.push_back(s.Data);
    ParseIPTCSegments(sections);
    return HasData();
}

// Parses the owner's IPTC sections again; with no owner or no IPTC present, it ends empty.
void TIPTCdata::ParseSegment() {
    if (!m_owner || !m_owner->IptcPresent()) {
        Reset();
        return;
    }
    std::vector<QByteArray> sections;
    for (const tSection &s : m_owner->IptcSegments())
        sections.push_back(s.Data);
    ParseIPTCSegments(sections);
}

// Also clears the damage flag, the digest state and the recorded cuts, so no state from an earlier
// file survives a new parse.
void TIPTCdata::Reset() {
    m_datasets.clear();
    m_tags.clear();
    m_tagDatasets.clear();
    // One empty block without a resource, the place where a new IPTC resource goes.
    m_blocks.assign(1, Block{});
    m_damaged = false;
    m_resources.clear();
    m_digestCurrent = false;
    m_cuts.clear();
}

void TIPTCdata::ParseIPTCBlock(const QByteArray &section) { ParseIPTCSegments({section}); }

// The first two bytes of each section are skipped. Sections that start with the header are joined,
// with the header stripped, into one resource stream, so a resource cut across sections by
// SplitPhotoshopBlock is read whole. When any section has the header, the others are ignored.
void TIPTCdata::ParseIPTCSegments(const std::vector<QByteArray> &sections) {
    Reset();
    QByteArray joined;
    bool photoshop = false;
    for (const QByteArray &section : sections) {
        // A section of two bytes or less has no payload.
        if (section.size() <= 2)
            continue;
        const QByteArrayView payload = QByteArrayView(section).sliced(2);
        if (payload.startsWith(PhotoshopHeader)) {
            joined += payload.sliced(PhotoshopHeader.size());
            photoshop = true;
        }
    }
    // parseResources adds one block per IPTC resource it finds; a stream without one still gets an
    // empty block.
    if (photoshop) {
        m_blocks.clear();
        parseResources(joined);
        if (m_blocks.empty())
            m_blocks.push_back({}); // where a new IPTC resource goes
    } else if (!sections.empty() && sections.front().size() > 2) {
        // A bare IIM block (no image resources): datasets from the first record marker on.
        const QByteArrayView payload = QByteArrayView(sections.front()).sliced(2);
        // Only the first section is used, starting at the first marker byte followed by record 1,
        // 2 or 8.
        for (qint64 p = 0; p + 1 < payload.size(); ++p) {
            const quint8 record = byteAt(payload, p + 1);
            if (byteAt(payload, p) == 0x1C && (record == 1 || record == 2 || record == 8)) {
                parseDatasets(payload.sliced(p), 0);
                break;
            }
        }
    }
    // Each block's encoding comes from its own 1:90. Parsed is the snapshot that blockChanged
    // compares against.
    for (size_t b = 0; b < m_blocks.size(); ++b) {
        const size_t declaration = firstOf(1, 90, b);
        m_blocks[b].Utf8 = declaration < m_datasets.size() && m_datasets[declaration].Set.Data == Utf8Declaration;
        m_blocks[b].Parsed = ResourceDatasets(int(b));
    }
    // The digest stands for the first IPTC resource's data, as Photoshop and the metadata tool
    // compute it.
    const auto digest = std::find_if(m_resources.begin(), m_resources.end(),
                                     [](const Resource &r) { return r.Id == iptc::ResourceIPTCDigest; });
    // The digest is current when its resource's data equals the MD5 of the first block's IPTC
    // resource data; with no such resource, it stays false.
    if (digest != m_resources.end() && m_blocks.front().Resource >= 0) {
        const Resource &first = m_resources[size_t(m_blocks.front().Resource)];
        m_digestCurrent = digest->data() == QCryptographicHash::hash(first.data(), QCryptographicHash::Md5);
    }
    refresh();
}

// Walks resources until the end of the stream; any signature outside the list, a truncated header
// or too many resources marks the stream damaged and stops. Each resource is kept with its bytes,
// the offset of its data and its size, and each IPTC resource becomes a new block whose datasets
// are parsed.
void TIPTCdata::parseResources(QByteArrayView block) {
    qint64 pos = 0;
    for (int n = 0; pos < block.size(); ++n) {
        // Zero bytes between resources are skipped without counting toward MaxResources.
        if (byteAt(block, pos) == 0) {
            ++pos; // padding between resource blocks written apart
            continue;
        }
        // Signature, id, Pascal name padded to even, 4-byte size, data padded to even.
        if (n >= MaxResources || !fits(block, pos, 8)) {
            m_damaged = true;
            return;
        }
        const QByteArrayView signature = block.sliced(pos, 4);
        if (std::find(ResourceSignatures.begin(), ResourceSignatures.end(), signature) ==
            ResourceSignatures.end()) {
            m_damaged = true;
            return;
        }
        const quint16 id = quint16(be16(block, pos + 4));
        // The Pascal name takes one length byte plus the name, padded to even: length 0 gives 2,
        // length 3 gives 4 and length 4 gives 6.
        const qint64 nameField = (1 + qint64(byteAt(block, pos + 6)) + 1) & ~qint64(1);
        const qint64 sizeAt = pos + 6 + nameField;
        if (!fits(block, sizeAt, 4)) {
            m_damaged = true;
            return;
        }
        const qint64 size = be32(block, sizeAt);
        const qint64 data = sizeAt + 4;
        // Checked before slicing, because size comes from the file and may exceed what is left.
        if (size > block.size() - data) {
            // A resource that runs past the block: what there is of the IPTC shows, nothing is
            // written.
            m_damaged = true;
            if (id == iptc::ResourceIPTC) {
                m_blocks.push_back({});
                parseDatasets(block.sliced(data), m_blocks.size() - 1);
            }
            return;
        }
        // The end includes the pad byte after odd-sized data, but is clamped when the stream ends
        // before it.
        const qint64 end = std::min<qint64>(data + size + (size & 1), block.size());
        // DataAt is the data's offset inside Bytes; withData relies on the size field sitting just
        // before it.
        m_resources.push_back({id, block.sliced(pos, end - pos).toByteArray(), data - pos, size});
        if (id == iptc::ResourceIPTC) {
            // The block remembers the index of its resource; Parsed and Utf8 are filled after
            // parsing.
            m_blocks.push_back({qint64(m_resources.size()) - 1, {}, false});
            parseDatasets(block.sliced(data, size), m_blocks.size() - 1);
        }
        pos = end;
    }
}

// Stops at the first byte that is not a dataset marker or at a bad length. The cap counts datasets
// from every block together.
void TIPTCdata::parseDatasets(QByteArrayView bytes, size_t block) {
    qint64 pos = 0;
    TIPTCDataset ds;
    while (ParseIPTCDataset(bytes, pos, ds)) {
        // Hitting the cap marks damage, so BuildIPTCBlock refuses to write an incomplete copy.
        if (m_datasets.size() == iptc::MaxDatasets) {
            m_damaged = true; // more than we keep: a rewrite would lose the rest
            return;
        }
        m_datasets.push_back({ds, false, block});
    }
}

// ---- writing ----

QByteArray TIPTCdata::resourceData(size_t block) const {
    std::vector<const Stored *> sets;
    for (const Stored &s : m_datasets)
        if (s.Block == block && !s.EmptyList)
            sets.push_back(&s);
    // The file's own 2:00 stays; a resource without one gets 2:00 = 4 before its record-2
    // datasets.
    const bool hasVersion =
        std::any_of(sets.begin(), sets.end(), [](const Stored *s) { return s->Set.Record == 2 && s->Set.Dataset == 0; });
    // size + 1 is never reached by the loop, so a block that has its own 2:00 gets none added.
    size_t versionAt = sets.size() + 1;
    if (!hasVersion) {
        versionAt = sets.size();
        for (size_t i = 0; i < sets.size(); ++i)
            if (sets[i]->Set.Record >= 2) {
                versionAt = i;
                break;
            }
    }
    QByteArray data;
    // Looping up to sets.size() inclusive lets the version go at the end when no dataset of record
    // 2 or above exists. For 1:90 and 2:05 the output is 1:90, 2:00, 2:05.
    for (size_t i = 0; i <= sets.size(); ++i) {
        if (i == versionAt)
            data += MakeIPTCDataset(2, 0, QByteArray("\x00\x04", 2));
        if (i == sets.size())
            break;
        const TIPTCDataset &d = sets[i]->Set;
        data += d.Raw.isEmpty() ? MakeIPTCDataset(d.Record, d.Dataset, d.Data) : d.Raw;
    }
    // The odd byte is padded here because the resource data must have an even length.
    if (data.size() & 1)
        data.append('\0');
    return data;
}

// A block without a resource is always new. Otherwise any difference from the parse snapshot, Raw
// included, counts as a change.
bool TIPTCdata::blockChanged(size_t block) const {
    const Block &b = m_blocks[block];
    if (b.Resource < 0)
        return true;
    const std::vector<TIPTCDataset> now = ResourceDatasets(int(block));
    return now.size() != b.Parsed.size() ||
           !std::equal(now.begin(), now.end(), b.Parsed.begin(),
                       [](const TIPTCDataset &x, const TIPTCDataset &y) { return x == y && x.Raw == y.Raw; });
}

// Throws before building anything when parsing found damage or the result would hold more datasets
// than a read keeps.
QByteArray TIPTCdata::BuildIPTCBlock() const {
    if (m_damaged)
        throw EIPTCError(QStringLiteral("The Photoshop resources of this IPTC block cannot all be read; "
                                        "writing it would lose some of them"));
    // An IPTC resource no call changed goes back as the file had it, byte for byte; a changed one
    // may gain a 2:00.
    std::vector<bool> changed(m_blocks.size());
    // Every changed block lacking 2:00 gains one in resourceData, so it is counted here.
    size_t written = 0;
    for (size_t b = 0; b < m_blocks.size(); ++b) {
        changed[b] = blockChanged(b);
        written += changed[b] && firstOf(2, 0, b) == m_datasets.size() ? 1 : 0;
    }
    for (const Stored &s : m_datasets)
        written += s.EmptyList ? 0 : 1;
    if (written > iptc::MaxDatasets)
        throw EIPTCError(QStringLiteral("The IPTC block would hold %1 datasets; at most %2 are read back")
                             .arg(written)
                             .arg(iptc::MaxDatasets));
    std::vector<QByteArray> data(m_blocks.size());
    for (size_t b = 0; b < m_blocks.size(); ++b)
        if (changed[b])
            data[b] = resourceData(b);
    // The result starts with the 14-byte header, which also fixes where an inserted resource goes
    // below.
    QByteArray block = PhotoshopHeader.toByteArray();
    // With no resources read (a bare IIM block or nothing), the output is block 0's resource
    // followed by an empty URL resource.
    if (m_resources.empty()) {
        block += iptcResource(data.front()) + emptyUrlResource();
        return block;
    }
    // The file's resources stay as they were, in their order, each IPTC resource with its own
    // datasets. The IPTC digest is kept as it was unless it was current and the caller changes
    // the XMP in step (SetXMPInStep): then it follows the first resource's new data.
    const bool digestFollows = m_xmpInStep && m_digestCurrent && changed.front();
    // Each resource keeps its place: a changed IPTC resource takes its new data, the digest may be
    // recomputed, and every other resource is copied as read.
    for (size_t i = 0; i < m_resources.size(); ++i) {
        const Resource &r = m_resources[i];
        const auto owner = std::find_if(m_blocks.begin(), m_blocks.end(), [&](const Block &b) { return b.Resource == qint64(i); });
        if (owner != m_blocks.end() && changed[size_t(owner - m_blocks.begin())])
            block += r.withData(data[size_t(owner - m_blocks.begin())]);
        else if (r.Id == iptc::ResourceIPTCDigest && digestFollows)
            block += r.withData(QCryptographicHash::hash(data.front(), QCryptographicHash::Md5));
        else
            block += r.Bytes;
    }
    // When the first block has no resource yet, its new IPTC resource goes right after the header,
    // ahead of the file's others.
    if (m_blocks.front().Resource < 0)
        block.insert(PhotoshopHeader.size(), iptcResource(data.front()));
    return block;
}

// Reads sourceName, or fileName when it is empty; only the bytes before the cut go through
// WriteToBytes, and the rest is written unchanged after them.
void TIPTCdata::WriteToJpeg(const QString &fileName, const QString &sourceName) {
    TJPEGImage image;
    image.LoadFromFile(sourceName.isEmpty() ? fileName : sourceName);
    // Only the head is rebuilt; the scan goes out from the buffer it was read into.
    const QByteArray &source = image.Data();
    const qint64 cut = JpegHeadLength(source);
    WriteImageFile(fileName, WriteToBytes(fileName, source.first(cut)), QByteArrayView(source).sliced(cut));
}

// Requires an owner and a readable block; either failure throws before anything changes.
QByteArray TIPTCdata::WriteToBytes(const QString &fileName, const QByteArray &source) {
    if (!m_owner)
        throw EIPTCError(QStringLiteral("Cannot write IPTC into \"%1\": no file was read").arg(fileName));
    if (m_damaged)
        throw EIPTCError(QStringLiteral("Cannot write IPTC into \"%1\": its Photoshop block cannot be "
                                        "read, and rewriting it would lose data")
                             .arg(fileName));
    // Built before the source is loaded, so a build error leaves the owner's section untouched.
    const QByteArray block = BuildIPTCBlock();
    TJPEGImage image;
    try {
        // A load failure is thrown again with the target file name added.
        image.LoadFromBytes(source);
    } catch (const EInOutError &e) {
        throw EInOutError(QStringLiteral("Cannot write IPTC into %1: %2").arg(fileName, e.message()));
    }
    // The owner takes the new block, then builds the JPEG bytes from the loaded image.
    m_owner->SetIPTCSection(block);
    return m_owner->BuildJpeg(image, fileName, true);
}

// A UTF-8 block decodes as UTF-8 and any other as Windows-1252.
QString TIPTCdata::decode(const QByteArray &value, size_t block) const {
    if (m_blocks[block].Utf8)
        return QString::fromUtf8(value);
    QStringDecoder decoder(Windows1252);
    return decoder.decode(value);
}

QString TIPTCdata::DecodeValue(const QByteArray &value) const { return decode(value, 0); }

// Cuts the text to the row's size limit for this block's encoding, records each distinct cut once
// by name and full value, then encodes. Rows of -1 or dataset 0 are never cut.
QByteArray TIPTCdata::encodeFor(const QString &value, int row, size_t block) {
    QString text = value;
    // A value longer than its dataset holds is cut, as the metadata tool cuts it, but between two
    // characters; the caller says so (Cuts).
    if (row >= 0 && IPTCTable[size_t(row)].Dataset != 0) {
        text = FitIPTCText(value, IPTCTable[size_t(row)].MaxSize, m_blocks[block].Utf8);
        const QByteArray name(IPTCTable[size_t(row)].Name);
        // The check keeps m_cuts from growing when the same value is encoded for several blocks.
        if (text != value && std::none_of(m_cuts.begin(), m_cuts.end(), [&](const TIPTCCut &c) { return c.Name == name && c.Value == value; }))
            m_cuts.push_back({name, value, int(IPTCTable[size_t(row)].MaxSize)});
    }
    // An encoding error is thrown again with the field's description and, when known, the owner's
    // file name.
    try {
        return encode(text, block);
    } catch (const EIPTCError &e) {
        // The user must learn which file and which field refused the text, not only the letter.
        const QString field =
            row >= 0 ? QString::fromLatin1(IPTCTable[size_t(row)].Description) : QStringLiteral("value");
        const QString file = m_owner ? m_owner->FileName() : QString();
        throw EIPTCError(
            file.isEmpty()
                ? QStringLiteral("The IPTC %1 cannot be written: %2").arg(field, e.message())
                : QStringLiteral("The IPTC %1 of %2 cannot be written: %3").arg(field, file, e.message()));
    }
}

namespace {
// True when a round trip through Windows-1252 gives the same text back; an empty list of values
// passes the all_of check above.
bool fitsWindows1252(const QString &value) {
    QStringEncoder encoder(Windows1252);
    const QByteArray bytes = encoder.encode(value);
    QStringDecoder decoder(Windows1252);
    return !encoder.hasError() && QString(decoder.decode(bytes)) == value;
}

// Record-2 datasets that hold numbers or binary data rather than text.
bool isBinaryDataset(int dataset) { return dataset == 0 || dataset == 125 || (dataset >= 200 && dataset <= 202); }
} // namespace

// If every value fits Windows-1252, nothing changes. Otherwise each block that is not UTF-8
// becomes UTF-8: its record-2 text datasets are decoded as Windows-1252 and stored as UTF-8, and
// its 1:90 is set or inserted. Callers run it before looking up entries, because refresh renumbers
// them.
void TIPTCdata::makeRoomFor(const QStringList &values) {
    if (std::all_of(values.begin(), values.end(), fitsWindows1252))
        return;
    // Every IPTC resource takes the value: each turns UTF-8, as the metadata tool's writes turn
    // it: its texts re-encoded whole, and its record 1:90 declaring it, so other programs read
    // every value right.
    QStringDecoder decoder(Windows1252);
    bool changed = false;
    for (size_t b = 0; b < m_blocks.size(); ++b) {
        if (m_blocks[b].Utf8)
            continue;
        // Raw is cleared only when the bytes changed, so a pure ASCII dataset keeps its original
        // bytes.
        for (Stored &s : m_datasets) {
            if (s.Block != b || s.EmptyList || s.Set.Record != 2 || isBinaryDataset(s.Set.Dataset))
                continue;
            // Binary record-2 datasets were skipped above, since re-encoding them would alter
            // numbers.
            const QByteArray utf8 = QString(decoder.decode(s.Set.Data)).toUtf8();
            if (utf8 != s.Set.Data) {
                s.Set.Data = utf8;
                s.Set.Raw.clear();
            }
        }
        // An existing 1:90 with any other value is overwritten; a missing one goes at record 1's
        // insertion point.
        const size_t declaration = firstOf(1, 90, b);
        if (declaration < m_datasets.size()) {
            m_datasets[declaration].Set.Data = Utf8Declaration.toByteArray();
            m_datasets[declaration].Set.Raw.clear();
        } else {
            m_datasets.insert(m_datasets.begin() + qsizetype(insertionPoint(1, b)),
                              Stored{{1, 90, Utf8Declaration.toByteArray(), {}}, false, b});
        }
        m_blocks[b].Utf8 = true;
        changed = true;
    }
    if (changed)
        refresh();
}

QByteArray TIPTCdata::EncodeValue(const QString &value) const { return encode(value, 0); }

// A UTF-8 block always encodes. Otherwise the bytes are returned only if they decode back to the
// value; on failure, the first character that fails alone is reported with its code point in hex,
// padded to four digits, so "ł" reads U+0142.
QByteArray TIPTCdata::encode(const QString &value, size_t block) const {
    if (m_blocks[block].Utf8)
        return value.toUtf8();
    QStringEncoder encoder(Windows1252);
    const QByteArray bytes = encoder.encode(value);
    // The encoder puts "?" where it has no byte; a round trip shows which character it was.
    QStringDecoder decoder(Windows1252);
    const QString back = decoder.decode(bytes);
    if (!encoder.hasError() && back == value)
        return bytes;
    // A surrogate pair is tested as one character, so the reported code point is the full one.
    for (qsizetype i = 0; i < value.size(); ++i) {
        // A high surrogate at the very end is tested alone.
        const qsizetype n = value[i].isHighSurrogate() && i + 1 < value.size() ? 2 : 1;
        QStringEncoder one(Windows1252);
        QStringDecoder oneBack(Windows1252);
        const QString piece = value.mid(i, n);
        const QByteArray b = one.encode(piece);
        if (one.hasError() || QString(oneBack.decode(b)) != piece)
            throw EIPTCError(QStringLiteral("the character \"%1\" (U+%2) cannot be stored in an "
                                            "IPTC block written as Windows-1252")
                                 .arg(piece)
                                 .arg(QString::number(piece.toUcs4().value(0), 16)
                                          .toUpper()
                                          .rightJustified(4, QLatin1Char('0'))));
        i += n - 1;
    }
    // Reached only when every character passes alone but the whole text fails the round trip.
    throw EIPTCError(QStringLiteral("the text \"%1\" cannot be stored in an IPTC block written as "
                                    "Windows-1252").arg(value));
}

// Keeps the resource's signature, id and name (every byte before the 4-byte size), then writes the
// new size and data with a pad byte for odd sizes. For an empty name DataAt is 12, so the first 8
// bytes are kept.
QByteArray TIPTCdata::Resource::withData(const QByteArray &data) const {
    QByteArray r = Bytes.first(DataAt - 4);
    appendBe32(r, quint32(data.size()));
    r += data;
    if (data.size() & 1)
        r.append('\0');
    return r;
}
