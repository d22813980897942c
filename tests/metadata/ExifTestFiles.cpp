/*
 * Builds test inputs byte by byte. Order writes 16- and 32-bit integers in either byte order, and
 * the entry helpers turn values into directory entries. tiffBlock lays out IFD0, the EXIF and GPS
 * sub-directories and IFD1 first, puts every value over four bytes after them, and patches the
 * pointer entries once the offsets are known. segment and its wrappers frame payloads as JPEG
 * marker segments, and jpegWithHead uses the head walker to put such segments in place of the head
 * of a JPEG that Qt encoded. exiftoolReference runs exiftool on a file and turns its JSON into one
 * ReferenceTag per tag that carries an id.
 */
#include "ExifTestFiles.h"

#include "JpegImage.h"
#include "TestSupport.h"

#include <QBuffer>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace exiftest {

// Only the low 16 bits are kept; big-endian puts the high byte first, so 0x0112 becomes 01 12, and
// little-endian gives 12 01.
QByteArray Order::u16(quint32 v) const
{
    QByteArray b(2, '\0');
    b[big ? 0 : 1] = char((v >> 8) & 0xFF);
    b[big ? 1 : 0] = char(v & 0xFF);
    return b;
}

// Byte i counts from the least significant end. Little-endian stores it at index i and big-endian
// at 3 - i, so 8 becomes 08 00 00 00 or 00 00 00 08.
QByteArray Order::u32(quint32 v) const
{
    QByteArray b(4, '\0');
    for (int i = 0; i < 4; ++i)
        b[big ? 3 - i : i] = char((v >> (8 * i)) & 0xFF);
    return b;
}

// Type 3, with one 16-bit value per item; up to two values fit in the entry's four bytes, and more
// go to the value area.
Entry shortE(const Order &o, quint16 tag, std::initializer_list<quint32> v)
{
    Entry e{tag, 3, quint32(v.size()), {}};
    for (quint32 x : v)
        e.value += o.u16(x);
    return e;
}

// tiffBlock creates its pointer entries with 0 here and overwrites the value once the offsets are
// known.
Entry longE(const Order &o, quint16 tag, quint32 v)
{
    return Entry{tag, 4, 1, o.u32(v)};
}

// Each pair is written numerator first, eight bytes per item, so a rational value never fits
// inline.
Entry rationalE(const Order &o, quint16 tag, std::initializer_list<std::pair<quint32, quint32>> v,
                quint16 type)
{
    Entry e{tag, type, quint32(v.size()), {}};
    for (auto [n, d] : v)
        e.value += o.u32(n) + o.u32(d);
    return e;
}

// The count includes the added NUL: a five-letter text has count 6 and goes to the value area,
// while three letters or fewer stay inline.
Entry asciiE(quint16 tag, const QByteArray &text)
{
    QByteArray v = text;
    v += '\0';
    return Entry{tag, 2, quint32(v.size()), v};
}

Entry undefE(quint16 tag, const QByteArray &bytes)
{
    return Entry{tag, 7, quint32(bytes.size()), bytes};
}

namespace {

// The count field, 12 bytes per entry and the next-directory offset: four entries take 54 bytes.
qint64 dirSize(std::size_t n) { return 2 + 12 * qint64(n) + 4; }

// Only values longer than four bytes take room, each rounded up to an even size the same way
// putDirectory advances, so a 5-byte value takes 6.
qint64 valuesSize(const std::vector<Entry> &entries)
{
    qint64 s = 0;
    for (const Entry &e : entries)
        if (e.value.size() > 4)
            s += e.value.size() + (e.value.size() & 1);
    return s;
}

// Writes one directory at its offset with its big values at valueOffset.
void putDirectory(QByteArray &out, const Order &o, qint64 at, const std::vector<Entry> &entries,
                  qint64 &valueOffset, quint32 next)
{
    // Each entry is tag, type and count, then either the value padded to four bytes or the offset
    // of the value in the shared area.
    QByteArray dir = o.u16(quint32(entries.size()));
    for (const Entry &e : entries) {
        dir += o.u16(e.tag) + o.u16(e.type) + o.u32(e.count);
        if (e.value.size() <= 4) {
            dir += e.value + QByteArray(4 - e.value.size(), '\0');
        } else {
            dir += o.u32(quint32(valueOffset));
            out.replace(valueOffset, e.value.size(), e.value);
            // valueOffset is shared across calls, so the values of later directories follow those
            // of earlier ones; an odd size leaves one zero byte from the pre-sized buffer.
            valueOffset += e.value.size() + (e.value.size() & 1);
        }
    }
    dir += o.u32(next);
    // out was sized to the final total, so replace overwrites bytes in place instead of growing
    // the block.
    out.replace(at, dir.size(), dir);
}

} // namespace

QByteArray tiffBlock(bool bigEndian, const Layout &layout)
{
    const Order o{bigEndian};
    std::vector<Entry> ifd0 = layout.ifd0, ifd1 = layout.ifd1;
    // Pointer entries are appended after the caller's entries and are not sorted in by tag.
    if (!layout.exif.empty())
        ifd0.push_back(longE(o, 0x8769, 0));
    if (!layout.gps.empty())
        ifd0.push_back(longE(o, 0x8825, 0));
    if (!layout.thumbnail.isEmpty()) {
        ifd1.push_back(longE(o, 0x0201, 0));
        ifd1.push_back(longE(o, 0x0202, quint32(layout.thumbnail.size())));
    }
    // Directories follow each other from offset 8, with the value area after the last one. For
    // smallExif's two IFD0 entries, IFD0 takes 30 bytes, so values start at 38, and the six-byte
    // make text brings the total to 44.
    const qint64 ifd0At = 8;
    const qint64 exifAt = ifd0At + dirSize(ifd0.size());
    const qint64 gpsAt = exifAt + (layout.exif.empty() ? 0 : dirSize(layout.exif.size()));
    const qint64 ifd1At = gpsAt + (layout.gps.empty() ? 0 : dirSize(layout.gps.size()));
    const qint64 valuesAt = ifd1At + (ifd1.empty() ? 0 : dirSize(ifd1.size()));
    const qint64 total = valuesAt + valuesSize(ifd0) + valuesSize(layout.exif)
                         + valuesSize(layout.gps) + valuesSize(ifd1);
    // The thumbnail is appended after all values, so its offset is the total.
    const qint64 thumbAt = total;
    // The offsets are known now; the pointer values must be set before putDirectory writes the
    // entries.
    for (Entry &e : ifd0) {
        if (e.tag == 0x8769)
            e.value = o.u32(quint32(exifAt));
        if (e.tag == 0x8825)
            e.value = o.u32(quint32(gpsAt));
    }
    for (Entry &e : ifd1)
        if (e.tag == 0x0201)
            e.value = o.u32(quint32(thumbAt));

    QByteArray out(total, '\0');
    out.replace(0, 4, bigEndian ? QByteArray("MM\0\x2A", 4) : QByteArray("II\x2A\0", 4));
    out.replace(4, 4, o.u32(quint32(ifd0At)));
    qint64 valueOffset = valuesAt;
    // IFD0's next offset links IFD1 when there is one; otherwise 0 ends the chain.
    putDirectory(out, o, ifd0At, ifd0, valueOffset, ifd1.empty() ? 0 : quint32(ifd1At));
    // Values are placed in the order IFD0, EXIF, GPS, IFD1. The sum in total does not depend on
    // that order, but each directory's value offsets do.
    if (!layout.exif.empty())
        putDirectory(out, o, exifAt, layout.exif, valueOffset, 0);
    if (!layout.gps.empty())
        putDirectory(out, o, gpsAt, layout.gps, valueOffset, 0);
    if (!ifd1.empty())
        putDirectory(out, o, ifd1At, ifd1, valueOffset, 0);
    out += layout.thumbnail;
    return out;
}

QByteArray segment(int marker, const QByteArray &payload)
{
    // The length counts its own two bytes but not the marker pair, and is written high byte first.
    const int len = int(payload.size()) + 2;
    QByteArray s;
    s += char(0xFF);
    s += char(marker);
    s += char(len >> 8);
    s += char(len & 0xFF);
    return s + payload;
}

QByteArray exifApp1(const QByteArray &tiff)
{
    // The six-byte identifier comes before the TIFF header. Offsets in tiffBlock's output count
    // from its own start, so the block goes in unchanged.
    return segment(0xE1, QByteArray("Exif\0\0", 6) + tiff);
}

QByteArray xmpApp1(const QByteArray &packetText)
{
    // The identifier is 29 bytes, including its NUL.
    return segment(0xE1, QByteArray("http://ns.adobe.com/xap/1.0/\0", 29) + packetText);
}

QByteArray iptcBlock(const QByteArray &keyword)
{
    // Each dataset is 1C, record, number and a two-byte big-endian length, so a two-letter keyword
    // yields 1C 02 19 00 02 and its letters, 7 bytes in all.
    QByteArray iim;
    iim += QByteArray("\x1C\x01\x5A\x00\x03\x1B\x25\x47", 8); // 1:90 UTF-8
    iim += QByteArray("\x1C\x02\x00\x00\x02\x00\x04", 7);     // 2:00 record version
    iim += QByteArray("\x1C\x02\x19", 3);
    iim += char(keyword.size() >> 8);
    iim += char(keyword.size() & 0xFF);
    iim += keyword;
    // Resource signature, id 0x0404, an empty name padded to two bytes, then a four-byte
    // big-endian size; data of odd size gets a zero pad byte. For "kw" the datasets take 8 + 7 + 7
    // = 22 bytes, so there is no pad.
    QByteArray block = QByteArray("8BIM\x04\x04\0\0", 8);
    block += char((iim.size() >> 24) & 0xFF);
    block += char((iim.size() >> 16) & 0xFF);
    block += char((iim.size() >> 8) & 0xFF);
    block += char(iim.size() & 0xFF);
    block += iim;
    if (iim.size() & 1)
        block += '\0';
    return block;
}

QByteArray photoshopApp13(const QByteArray &block)
{
    return segment(0xED, QByteArray("Photoshop 3.0\0", 14) + block);
}

QByteArray jpegWithHead(const QList<QByteArray> &segments, int width, int height)
{
    // Qt encodes a plain image at quality 80. Only its bytes from the first segment that is
    // neither APPn nor COM are kept, so the caller's segments take the place of Qt's own head.
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::darkGreen);
    QByteArray encoded;
    QBuffer buffer(&encoded);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 80);
    QByteArray out("\xFF\xD8", 2);
    for (const QByteArray &s : segments)
        out += s;
    // If the walk of Qt's output fails, fromFirstImageSegment returns nothing and the result is
    // just SOI and the given segments.
    return out + fromFirstImageSegment(encoded);
}

QList<int> headMarkers(const QByteArray &jpeg)
{
    TJpegHead head;
    QList<int> markers;
    // A head the walker rejects gives an empty list.
    if (!WalkJpegHead(jpeg, head))
        return markers;
    for (const TJpegSegment &s : head.Segments)
        markers.append(s.Marker);
    return markers;
}

QByteArray fromFirstImageSegment(const QByteArray &jpeg)
{
    TJpegHead head;
    if (!WalkJpegHead(jpeg, head))
        return {};
    for (const TJpegSegment &s : head.Segments)
        if (!((s.Marker >= 0xE0 && s.Marker <= 0xEF) || s.Marker == 0xFE))
            return jpeg.mid(s.Offset);
    // When every head segment is APPn or COM, the bytes start at ScanStart.
    return jpeg.mid(head.ScanStart);
}

QStringList cameraFixtures()
{
    return {
        QStringLiteral("camera/Canon_DIGITAL_IXUS_400.jpg"),
        QStringLiteral("camera/Fujifilm_FinePix_E500.jpg"),
        QStringLiteral("camera/Nikon_COOLPIX_P1.jpg"),
        QStringLiteral("camera/Nikon_COOLPIX_P6000_gps.jpg"),
        QStringLiteral("camera/Olympus_C960Z.jpg"),
        QStringLiteral("camera/Sanyo_VPC-G250.jpg"),
    };
}

std::vector<ReferenceTag> exiftoolReference(const QString &file, const QStringList &extra)
{
    // -j asks for JSON, -n for numeric values, -a keeps duplicate tags, -G1 prefixes each name
    // with its group and -D adds tag ids; with -D each value is an object holding id and val.
    const QString json = testfiles::exiftool(QStringList{QStringLiteral("-j"), QStringLiteral("-n"),
                                                         QStringLiteral("-a"), QStringLiteral("-G1"),
                                                         QStringLiteral("-D")}
                                             + extra + QStringList{file});
    std::vector<ReferenceTag> tags;
    // Only the first file's object is read.
    const QJsonObject obj = QJsonDocument::fromJson(json.toUtf8()).array().at(0).toObject();
    for (auto it = obj.begin(); it != obj.end(); ++it) {
        const QJsonObject v = it.value().toObject();
        // Entries without an id, such as the plain SourceFile string, are skipped.
        if (!v.contains(QStringLiteral("id")))
            continue;
        // A key such as IFD0:Make splits at the colon into group and name.
        tags.push_back({it.key().section(QLatin1Char(':'), 0, 0), v.value(QStringLiteral("id")).toInt(),
                        it.key().section(QLatin1Char(':'), 1), v.value(QStringLiteral("val"))});
    }
    return tags;
}

} // namespace exiftest
