#include "dIPTC.h"

#include "JpegImage.h"

#include <QStringDecoder>
#include <QStringEncoder>

namespace {

constexpr QByteArrayView PhotoshopHeader{"Photoshop 3.0\0", 14};
// Record 1:90 value that declares UTF-8 (ISO 2022 "ESC % G").
constexpr QByteArrayView Utf8Declaration{"\x1B%G"};
constexpr char Windows1252[] = "windows-1252";
// Signatures of image resources that readers accept; anything else ends the walk.
constexpr std::array<QByteArrayView, 5> ResourceSignatures{
    QByteArrayView("8BIM"), QByteArrayView("PHUT"), QByteArrayView("AgHg"),
    QByteArrayView("DCSR"), QByteArrayView("MeSa")};
// A block holds a few hundred datasets at most; a crafted one cannot make the list grow forever.
constexpr int MaxDatasets = 20000;
constexpr int MaxResources = 10000;

quint8 byteAt(QByteArrayView b, qint64 i) { return static_cast<quint8>(b[i]); }

bool fits(QByteArrayView b, qint64 pos, qint64 n) {
    return pos >= 0 && n >= 0 && b.size() >= n && pos <= b.size() - n;
}

quint32 be16(QByteArrayView b, qint64 pos) { return (quint32(byteAt(b, pos)) << 8) | byteAt(b, pos + 1); }

quint32 be32(QByteArrayView b, qint64 pos) { return (be16(b, pos) << 16) | be16(b, pos + 2); }

void appendBe16(QByteArray &out, quint32 v) {
    out.append(char((v >> 8) & 0xFF)).append(char(v & 0xFF));
}

void appendBe32(QByteArray &out, quint32 v) {
    appendBe16(out, v >> 16);
    appendBe16(out, v & 0xFFFF);
}

bool isBlankOrControl(QChar c) { return c.unicode() <= 0x20; }

QString trimControls(const QString &s) {
    qsizetype b = 0, e = s.size();
    while (b < e && isBlankOrControl(s[b]))
        ++b;
    while (e > b && isBlankOrControl(s[e - 1]))
        --e;
    return s.mid(b, e - b);
}

QByteArray trimBytes(QByteArrayView s) {
    qsizetype b = 0, e = s.size();
    while (b < e && byteAt(s, b) <= 0x20)
        ++b;
    while (e > b && byteAt(s, e - 1) <= 0x20)
        --e;
    return s.sliced(b, e - b).toByteArray();
}

bool sameText(const QString &a, const QString &b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

TTagEntry rowEntry(const TIPTCTableRow &row) {
    TTagEntry e;
    e.RecordNumber = row.Record;
    e.TagNumber = row.Dataset;
    e.Name = row.Name;
    e.Description = row.Description;
    e.Size = row.MaxSize;
    return e;
}

int findRow(int record, int dataset) {
    for (size_t i = 0; i < IPTCTable.size(); ++i)
        if (IPTCTable[i].Record == record && IPTCTable[i].Dataset == dataset)
            return int(i);
    return -1;
}

QByteArray iptcResource(const QByteArray &data) {
    QByteArray r("8BIM");
    appendBe16(r, iptc::ResourceIPTC);
    appendBe16(r, 0); // empty name, padded to even
    appendBe32(r, quint32(data.size()));
    return r + data;
}

QByteArray emptyUrlResource() {
    QByteArray r("8BIM");
    appendBe16(r, iptc::ResourceURL);
    appendBe16(r, 0);
    appendBe32(r, 0);
    return r;
}

} // namespace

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

QString MergeIPTCLists(const QString &oldList, const QString &newList) {
    QStringList result = SplitIPTCList(oldList);
    for (const QString &raw : SplitIPTCList(newList)) {
        const QString item = trimControls(raw);
        if (item.isEmpty())
            continue;
        const bool present = std::any_of(result.cbegin(), result.cend(),
                                         [&](const QString &r) { return sameText(r, item); });
        if (!present)
            result.append(item);
    }
    return result.join(QLatin1Char(','));
}

QByteArray MakeIPTCDataset(int record, int dataset, const QByteArray &value) {
    if (value.size() > iptc::MaxDatasetSize)
        throw EIPTCError(QStringLiteral("The IPTC value %1:%2 has %3 bytes; a dataset holds at most %4")
                             .arg(record)
                             .arg(dataset)
                             .arg(value.size())
                             .arg(iptc::MaxDatasetSize));
    QByteArray d;
    d.reserve(5 + value.size());
    d.append(char(0x1C)).append(char(record)).append(char(dataset));
    appendBe16(d, quint32(value.size()));
    return d + value;
}

QByteArray MakeIPTCListDatasets(int record, int dataset, const QByteArray &list) {
    QByteArray out;
    QByteArray rest = trimBytes(list);
    while (!rest.isEmpty()) {
        const qsizetype comma = rest.indexOf(',');
        if (comma < 0) {
            out += MakeIPTCDataset(record, dataset, rest);
            break;
        }
        out += MakeIPTCDataset(record, dataset, trimBytes(QByteArrayView(rest).first(comma)));
        rest = trimBytes(QByteArrayView(rest).sliced(comma + 1));
    }
    return out;
}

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
    const qint64 available = std::min<qint64>(length, bytes.size() - data);
    dataset.Data = bytes.sliced(data, available).toByteArray();
    pos = data + length;
    return true;
}

int FindIPTCTableRow(const QByteArray &name) {
    const QString wanted = QString::fromLatin1(name);
    for (size_t i = 0; i < IPTCTable.size(); ++i)
        if (sameText(QLatin1StringView(IPTCTable[i].Name), wanted))
            return int(i);
    return -1;
}

TIPTCdata::TIPTCdata(TimgData *owner) : m_owner(owner) {}

void TIPTCdata::SetTagCount(int count) { m_tags.resize(size_t(std::max(0, count))); }

TTagEntry TIPTCdata::GetTag(int index) const {
    if (index < 0 || index >= GetTagCount())
        return {};
    return m_tags[size_t(index)];
}

void TIPTCdata::SetTag(int index, const TTagEntry &entry) {
    if (index >= 0 && index < GetTagCount())
        m_tags[size_t(index)] = entry;
}

int TIPTCdata::FindTag(const QByteArray &name) const {
    const QString wanted = QString::fromLatin1(name);
    for (size_t i = 0; i < m_tags.size(); ++i)
        if (sameText(QString::fromLatin1(m_tags[i].Name), wanted))
            return int(i);
    return -1;
}

void TIPTCdata::RemoveTag(const QByteArray &name) {
    const int i = FindTag(name);
    if (i >= 0)
        m_tags.erase(m_tags.begin() + i);
}

int TIPTCdata::AddTag(const TTagEntry &entry) {
    if (entry.TagNumber == 0)
        return -1;
    m_tags.push_back(entry);
    return GetTagCount() - 1;
}

int TIPTCdata::AddOrSetTag(const QByteArray &name, const QString &value) {
    const int i = FindTag(name);
    if (i >= 0) {
        if (!value.isEmpty())
            m_tags[size_t(i)].Data = EncodeValue(value);
        return i;
    }
    const int row = FindIPTCTableRow(name);
    if (row < 0)
        return -1;
    TTagEntry entry = rowEntry(IPTCTable[size_t(row)]);
    entry.Data = EncodeValue(value);
    return AddTag(entry);
}

int TIPTCdata::AddListValues(const QByteArray &name, const QString &values) {
    const int i = FindTag(name);
    if (i < 0)
        return AddOrSetTag(name, MergeIPTCLists(QString(), values));
    if (!values.isEmpty())
        m_tags[size_t(i)].Data =
            EncodeValue(MergeIPTCLists(DecodeValue(m_tags[size_t(i)].Data), values));
    return i;
}

int TIPTCdata::SetTagByName(const QByteArray &name, const QString &value) {
    const int row = FindIPTCTableRow(name);
    if (row < 0)
        return -1;
    if (IsIPTCListDataset(IPTCTable[size_t(row)].Dataset))
        return AddListValues(name, value);
    return AddOrSetTag(name, value);
}

QString TIPTCdata::GetTagValue(const QByteArray &name, const QString &defaultValue) const {
    const int i = FindTag(name);
    return i < 0 ? defaultValue : DecodeValue(m_tags[size_t(i)].Data);
}

bool TIPTCdata::ReadFile(const QString &fileName) {
    // A reader of its own: the owner's ReadMetadata starts by releasing its dataset list, which
    // is this object.
    Reset();
    TimgData reader(255);
    if (!reader.ReadMetadata(fileName) || !reader.IptcPresent())
        return false;
    ParseIPTCBlock(reader.Sections[size_t(reader.IptcSection)].Data);
    return HasData();
}

void TIPTCdata::ParseSegment() {
    if (!m_owner || !m_owner->IptcPresent()) {
        Reset();
        return;
    }
    ParseIPTCBlock(m_owner->Sections[size_t(m_owner->IptcSection)].Data);
}

void TIPTCdata::Reset() {
    m_tags.clear();
    m_utf8 = false;
    m_resources.clear();
    m_unwalked.clear();
}

void TIPTCdata::ParseIPTCBlock(const QByteArray &section) {
    Reset();
    if (section.size() <= 2)
        return;
    const QByteArrayView payload = QByteArrayView(section).sliced(2);
    if (payload.startsWith(PhotoshopHeader)) {
        parseResources(payload, PhotoshopHeader.size());
        return;
    }
    // A bare IIM block (no image resources): datasets from the first record marker on.
    for (qint64 p = 0; p + 1 < payload.size(); ++p) {
        const quint8 record = byteAt(payload, p + 1);
        if (byteAt(payload, p) == 0x1C && (record == 1 || record == 2 || record == 8)) {
            parseDatasets(payload.sliced(p));
            return;
        }
    }
}

void TIPTCdata::parseResources(QByteArrayView payload, qint64 pos) {
    bool iptcSeen = false;
    for (int n = 0; n < MaxResources && pos < payload.size(); ++n) {
        // Signature, id, Pascal name padded to even, 4-byte size, data padded to even.
        if (!fits(payload, pos, 8))
            break;
        const QByteArrayView signature = payload.sliced(pos, 4);
        if (std::find(ResourceSignatures.begin(), ResourceSignatures.end(), signature) ==
            ResourceSignatures.end())
            break;
        const quint16 id = quint16(be16(payload, pos + 4));
        const qint64 nameField = (1 + qint64(byteAt(payload, pos + 6)) + 1) & ~qint64(1);
        const qint64 sizeAt = pos + 6 + nameField;
        if (!fits(payload, sizeAt, 4))
            break;
        const qint64 size = be32(payload, sizeAt);
        const qint64 data = sizeAt + 4;
        if (size > payload.size() - data)
            break; // damaged: kept below as it stands
        const qint64 end = std::min<qint64>(data + size + (size & 1), payload.size());
        m_resources.push_back({id, payload.sliced(pos, end - pos).toByteArray()});
        if (id == iptc::ResourceIPTC && !iptcSeen) {
            iptcSeen = true;
            parseDatasets(payload.sliced(data, size));
        }
        pos = end;
    }
    if (pos < payload.size())
        m_unwalked = payload.sliced(pos).toByteArray();
}

void TIPTCdata::parseDatasets(QByteArrayView bytes) {
    qint64 pos = 0;
    TIPTCDataset ds;
    for (int n = 0; n < MaxDatasets && ParseIPTCDataset(bytes, pos, ds); ++n) {
        if (ds.Record == 1 && ds.Dataset == 90) {
            m_utf8 = ds.Data == Utf8Declaration;
            continue;
        }
        if (ds.Record != 2 && ds.Record != 8)
            continue;
        const int row = findRow(ds.Record, ds.Dataset);
        if (IsIPTCListDataset(ds.Dataset)) {
            // All occurrences go into one entry; an unknown record-8 list dataset has no name
            // in the table and is dropped.
            if (row >= 0)
                mergeRaw(IPTCTable[size_t(row)].Name, ds.Data);
            continue;
        }
        TTagEntry entry;
        if (row >= 0) {
            entry = rowEntry(IPTCTable[size_t(row)]);
        } else {
            entry.RecordNumber = quint16(ds.Record);
            entry.TagNumber = quint16(ds.Dataset);
            entry.Name = "Custom_" + QByteArray::number(ds.Dataset);
            entry.Description = entry.Name;
            entry.Size = 64;
        }
        entry.Data = ds.Data;
        AddTag(entry);
    }
}

void TIPTCdata::mergeRaw(const QByteArray &name, const QByteArray &data) {
    // Parsing never throws: a list the encoding cannot round-trip keeps its bytes as they were.
    try {
        AddListValues(name, DecodeValue(data));
    } catch (const EIPTCError &) {
        const int i = FindTag(name);
        if (i < 0) {
            TTagEntry entry = rowEntry(IPTCTable[size_t(FindIPTCTableRow(name))]);
            entry.Data = data;
            AddTag(entry);
        } else if (!data.isEmpty()) {
            m_tags[size_t(i)].Data += ',' + data;
        }
    }
}

QByteArray TIPTCdata::BuildIPTCBlock() const {
    QByteArray datasets;
    for (const TTagEntry &e : m_tags) {
        if (e.RecordNumber == 2 && IsIPTCListDataset(e.TagNumber))
            datasets += MakeIPTCListDatasets(e.RecordNumber, e.TagNumber, e.Data);
        else
            datasets += MakeIPTCDataset(e.RecordNumber, e.TagNumber, e.Data);
    }
    QByteArray data;
    if (m_utf8)
        data += MakeIPTCDataset(1, 90, Utf8Declaration.toByteArray());
    data += MakeIPTCDataset(2, 0, QByteArray("\x00\x02", 2));
    data += datasets;
    if (data.size() & 1)
        data.append('\0');

    QByteArray block = PhotoshopHeader.toByteArray();
    if (m_resources.empty()) {
        block += iptcResource(data) + emptyUrlResource();
    } else {
        // The file's other resources stay as they were, in their order; the IPTC digest would
        // no longer match and goes.
        bool placed = false;
        for (const Resource &r : m_resources) {
            if (r.Id == iptc::ResourceIPTC && !placed) {
                block += iptcResource(data);
                placed = true;
            } else if (r.Id != iptc::ResourceIPTCDigest) {
                block += r.Bytes;
            }
        }
        if (!placed)
            block.insert(PhotoshopHeader.size(), iptcResource(data));
        block += m_unwalked;
    }
    if (block.size() > iptc::MaxPayloadSize)
        throw EIPTCError(QStringLiteral("The IPTC block needs %1 bytes; a JPEG segment holds at most %2")
                             .arg(block.size())
                             .arg(iptc::MaxPayloadSize));
    return block;
}

void TIPTCdata::WriteToJpeg(const QString &fileName, const QString &sourceName) {
    if (!m_owner)
        throw EIPTCError(QStringLiteral("Cannot write IPTC into \"%1\": no file was read").arg(fileName));
    const QByteArray block = BuildIPTCBlock();
    TJPEGImage image;
    image.LoadFromFile(sourceName.isEmpty() ? fileName : sourceName);
    m_owner->SetIPTCSection(block);
    m_owner->RewriteJpeg(image, fileName, true);
}

QString TIPTCdata::DecodeValue(const QByteArray &value) const {
    if (m_utf8)
        return QString::fromUtf8(value);
    QStringDecoder decoder(Windows1252);
    return decoder.decode(value);
}

QByteArray TIPTCdata::EncodeValue(const QString &value) const {
    if (m_utf8)
        return value.toUtf8();
    QStringEncoder encoder(Windows1252);
    const QByteArray bytes = encoder.encode(value);
    // The encoder puts "?" where it has no byte; a round trip shows which character it was.
    QStringDecoder decoder(Windows1252);
    const QString back = decoder.decode(bytes);
    if (!encoder.hasError() && back == value)
        return bytes;
    for (qsizetype i = 0; i < value.size(); ++i) {
        const qsizetype n = value[i].isHighSurrogate() && i + 1 < value.size() ? 2 : 1;
        QStringEncoder one(Windows1252);
        QStringDecoder oneBack(Windows1252);
        const QString piece = value.mid(i, n);
        const QByteArray b = one.encode(piece);
        if (one.hasError() || QString(oneBack.decode(b)) != piece)
            throw EIPTCError(QStringLiteral("The character \"%1\" (U+%2) cannot be stored in an "
                                            "IPTC block written as Windows-1252")
                                 .arg(piece)
                                 .arg(QString::number(piece.toUcs4().value(0), 16)
                                          .toUpper()
                                          .rightJustified(4, QLatin1Char('0'))));
        i += n - 1;
    }
    throw EIPTCError(QStringLiteral("The text \"%1\" cannot be stored in an IPTC block written as "
                                    "Windows-1252").arg(value));
}
