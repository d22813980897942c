/*
 * Cuts the picture data of JPEG, TIFF-like and PNG bytes into lists of views into the caller's
 * buffer, and uses those lists to decide whether a rewritten image file may replace the old one.
 * ImageKindOf picks the kind from the first bytes and PictureData hands the bytes to that kind's
 * reader. CheckImageRewrite then compares the old and new piece lists and throws EInOutError to
 * refuse a rewrite. ReplaceImageFile runs a writer into a TFileReplacement, then the check and an
 * optional Verify, and commits only when both pass. The pieces are views, so the byte arrays they
 * were cut from must outlive them.
 */
#include "ImageFileFrame.h"

#include "Exceptions.h"
#include "JpegImage.h"

#include <QFile>
#include <QSet>

#include <cstring>
#include <deque>

namespace {

// True when n bytes from pos lie inside size bytes; comparing pos with size - n avoids the
// overflow that pos + n could hit. With size 10, pos 8 and n 2 pass, pos 8 and n 3 fail, and any
// negative pos or n fails.
bool fits(qint64 size, qint64 pos, qint64 n) { return pos >= 0 && n >= 0 && size >= n && pos <= size - n; }

// Reads byte i as 0..255, so shifts and comparisons with 0xFF work where char is signed.
quint8 byteAt(QByteArrayView b, qint64 i) { return static_cast<quint8>(b[i]); }

// Stores text only when the caller asked for a reason; returning false lets callers write return
// fail(...).
bool fail(QString *reason, const QString &text) {
    if (reason)
        *reason = text;
    return false;
}

// ---- JPEG

bool isMetadataMarker(int marker) {
    // APPn (0xE0..0xEF) and COM (0xFE): the segments a metadata rewrite may change, so they are
    // left out of the compared picture data.
    return (marker >= 0xE0 && marker <= 0xEF) || marker == 0xFE;
}

// Where the image ends: after the EOI marker that closes the last scan, walking the entropy-coded
// data (stuffed FF 00, restart markers, fill bytes) and the segments between scans. The end of the
// bytes when there is no EOI.
qint64 jpegImageEnd(QByteArrayView b, qint64 from) {
    const qint64 size = b.size();
    qint64 p = from;
    // Each pass jumps to the next 0xFF with memchr and classifies the byte after it; entropy-coded
    // bytes without 0xFF are skipped in one step.
    while (p < size) {
        const void *ff = std::memchr(b.data() + p, 0xFF, size_t(size - p));
        if (!ff)
            return size;
        p = static_cast<const char *>(ff) - b.data();
        if (!fits(size, p, 2))
            return size;
        const int m = byteAt(b, p + 1);
        // Stuffed FF 00, TEM and RSTn are two-byte markers with no length, and they belong to the
        // scan data.
        if (m == 0x00 || m == 0x01 || (m >= 0xD0 && m <= 0xD7)) {
            p += 2;
        } else if (m == 0xFF) {
            // A fill byte: advance one, so the next 0xFF is looked at as the start of the marker.
            p += 1;
        } else if (m == 0xD9) {
            return p + 2;
        } else {
            // Any other marker starts a segment between scans with a big-endian length that counts
            // itself. A length below 2 is taken as 2, so the walk always moves forward. For FF C4
            // 00 1F the next look is 0x21 bytes on.
            if (!fits(size, p + 2, 2))
                return size;
            const qint64 length = (qint64(byteAt(b, p + 2)) << 8) | byteAt(b, p + 3);
            p += 2 + std::max<qint64>(length, 2);
        }
    }
    return size;
}

// The JPEG pieces are each head segment that is no APPn, COM or standalone marker, then one piece
// from the SOS marker to the image end. A failure of WalkJpegHead is passed on as the reason.
bool jpegPicture(QByteArrayView b, std::vector<QByteArrayView> &pieces, QString *reason) {
    TJpegHead head;
    QString why;
    // WalkJpegHead reads a QByteArray; this one shares the caller's bytes.
    const QByteArray bytes = QByteArray::fromRawData(b.data(), b.size());
    if (!WalkJpegHead(bytes, head, &why))
        return fail(reason, why);
    for (const TJpegSegment &seg : head.Segments) {
        // A standalone marker (TEM, RSTn) in the head carries nothing of the picture.
        if (seg.Marker == 0x01 || (seg.Marker >= 0xD0 && seg.Marker <= 0xD7))
            continue;
        // Payload - 3 is the marker code, so a piece covers the code, the length and the payload
        // but not the 0xFF or the fill bytes before it. Files that differ only in fill bytes
        // therefore compare equal.
        if (!isMetadataMarker(seg.Marker))
            pieces.push_back(b.sliced(seg.Payload - 3, seg.PayloadSize + 3));
    }
    qint64 sos = head.ScanStart;
    // ScanStart is the first byte of any fill run before SOS; moving to the last 0xFF before the
    // SOS code drops the fill bytes from the piece.
    while (sos + 1 < b.size() && byteAt(b, sos + 1) == 0xFF)
        ++sos; // fill bytes before the SOS marker
    // The scan piece runs through EOI, or to the end of the bytes when there is none; bytes after
    // EOI are not compared.
    pieces.push_back(b.sliced(sos, jpegImageEnd(b, head.ScanDataStart) - sos));
    return true;
}

// ---- TIFF

class TTiffReader {
public:
    // The first byte sets the byte order: 'I' reads little-endian, and anything else reads
    // big-endian.
    explicit TTiffReader(QByteArrayView b) : m_b(b), m_little(b.size() >= 2 && b[0] == 'I') {}
    bool has(qint64 pos, qint64 n) const { return fits(m_b.size(), pos, n); }
    quint32 u16(qint64 pos) const {
        const quint32 a = byteAt(m_b, pos), c = byteAt(m_b, pos + 1);
        return m_little ? a | (c << 8) : (a << 8) | c;
    }
    // Joins two 16-bit halves in file order; little-endian bytes 01 00 02 00 give 0x00020001.
    quint32 u32(qint64 pos) const {
        const quint32 a = u16(pos), c = u16(pos + 2);
        return m_little ? a | (c << 16) : (a << 16) | c;
    }
    // The values of an entry (SHORT, LONG or IFD); false when they lie outside the bytes.
    bool values(qint64 entry, std::vector<quint64> &out) const {
        const quint32 type = u16(entry + 2);
        const qint64 count = u32(entry + 4);
        // Only type 3 (two bytes per value) and types 4 and 13 (four bytes) are read; any other
        // type gives width 0 and false.
        const int width = type == 3 ? 2 : (type == 4 || type == 13) ? 4 : 0;
        // Checking count against size / width first keeps count * width from overflowing and
        // rejects counts that could never fit.
        if (width == 0 || count > m_b.size() / width)
            return false;
        // Up to four bytes of values sit in the entry's value field, and larger ones lie at the
        // offset stored there. Two 2-byte values sit in the entry, while three need the offset.
        const qint64 at = count * width <= 4 ? entry + 8 : qint64(u32(entry + 8));
        if (!has(at, count * width))
            return false;
        out.clear();
        for (qint64 i = 0; i < count; ++i)
            out.push_back(width == 2 ? u16(at + 2 * i) : u32(at + 4 * i));
        return true;
    }

private:
    QByteArrayView m_b;
    bool m_little;
};

// Collects the strips and tiles of every directory reached from the header's first offset,
// following the next-directory chain and the sub-directories listed under tag 330.
bool tiffPicture(QByteArrayView b, std::vector<QByteArrayView> &pieces, QString *reason) {
    if (!fits(b.size(), 0, 8))
        return fail(reason, QStringLiteral("no TIFF header"));
    const TTiffReader r(b);
    // Queue of directory offsets to visit. Offset 0 and offsets already seen are skipped, which
    // ends the chain and stops loops.
    std::deque<qint64> directories{qint64(r.u32(4))};
    QSet<qint64> seen;
    // Caps the number of distinct directories read, so a file listing endless directories cannot
    // keep the walk going.
    constexpr int MaxDirectories = 512;
    while (!directories.empty()) {
        const qint64 at = directories.front();
        directories.pop_front();
        if (at == 0 || seen.contains(at))
            continue;
        if (seen.size() >= MaxDirectories)
            return fail(reason, QStringLiteral("too many image file directories"));
        seen.insert(at);
        if (!r.has(at, 2))
            return fail(reason, QStringLiteral("an image file directory lies outside the file"));
        const qint64 count = r.u16(at);
        // A directory is a 2-byte count, 12 bytes per entry and a 4-byte next-directory offset,
        // and all of it must lie inside the bytes.
        if (!r.has(at + 2, count * 12 + 4))
            return fail(reason, QStringLiteral("an image file directory runs past the end of the file"));
        std::vector<quint64> offsets, lengths, values;
        for (qint64 i = 0; i < count; ++i) {
            const qint64 entry = at + 2 + 12 * i;
            const quint32 tag = r.u16(entry);
            // Tags 273 and 324 give offsets, and tags 279 and 325 the matching sizes; values that
            // lie outside the bytes fail the whole read.
            if (tag == 273 || tag == 324) {
                if (!r.values(entry, offsets))
                    return fail(reason, QStringLiteral("the strip or tile offsets lie outside the file"));
            } else if (tag == 279 || tag == 325) {
                if (!r.values(entry, lengths))
                    return fail(reason, QStringLiteral("the strip or tile sizes lie outside the file"));
            } else if (tag == 330 && r.values(entry, values)) {
                directories.insert(directories.end(), values.begin(), values.end());
            }
        }
        // Each offset needs a size; a directory with neither adds no piece.
        if (offsets.size() != lengths.size())
            return fail(reason, QStringLiteral("the strips or tiles do not match their sizes"));
        for (size_t i = 0; i < offsets.size(); ++i) {
            if (!r.has(qint64(offsets[i]), qint64(lengths[i])))
                return fail(reason, QStringLiteral("picture data lie outside the file"));
            pieces.push_back(b.sliced(qint64(offsets[i]), qint64(lengths[i])));
        }
        // The next-directory offset is queued at the back, after any sub-directories this
        // directory queued.
        directories.push_back(r.u32(at + 2 + count * 12));
    }
    return true;
}

// ---- PNG

constexpr QByteArrayView PngSignature{"\x89PNG\r\n\x1A\n", 8};

// Walks chunks from just after the 8-byte signature, each made of a 4-byte length, a 4-byte type,
// the data and a 4-byte CRC. The walk stops at IEND or at the exact end of the bytes.
bool pngPicture(QByteArrayView b, std::vector<QByteArrayView> &pieces, QString *reason) {
    const qint64 size = b.size();
    for (qint64 p = PngSignature.size();;) {
        if (p == size)
            return true;
        if (!fits(size, p, 12))
            return fail(reason, QStringLiteral("a chunk is cut short"));
        const qint64 length = (qint64(byteAt(b, p)) << 24) | (byteAt(b, p + 1) << 16) | (byteAt(b, p + 2) << 8) |
                              byteAt(b, p + 3);
        // The data and the CRC after it must both fit.
        if (!fits(size, p + 8, length + 4))
            return fail(reason, QStringLiteral("a chunk runs past the end of the file"));
        const QByteArrayView type = b.sliced(p + 4, 4);
        // A kept piece is the chunk type plus its data; the length field and the CRC are left out.
        if (type == "IHDR" || type == "PLTE" || type == "tRNS" || type == "IDAT")
            pieces.push_back(b.sliced(p + 4, length + 4));
        p += 12 + length;
        // Anything after IEND is ignored.
        if (type == "IEND")
            return true;
    }
}

// The bytes that say a file's kind: its first four, and for the container formats whose first
// bytes hold a size (RIFF, ISO media files such as CR3 and HEIF) the name of the kind after it.
QByteArray signatureOf(QByteArrayView b) {
    // In ISO media files bytes 0..3 hold a box size and "ftyp" sits at 4, so the signature is
    // "ftyp" plus the four bytes after it.
    if (b.size() >= 12 && b.sliced(4, 4) == "ftyp")
        return b.sliced(4, 8).toByteArray();
    // For RIFF, bytes 4..7 hold a size, so "RIFF" is joined with bytes 8..11.
    if (b.size() >= 12 && b.startsWith("RIFF"))
        return b.first(4).toByteArray() + b.sliced(8, 4).toByteArray();
    // Data shorter than four bytes give all they have.
    return b.first(std::min<qsizetype>(4, b.size())).toByteArray();
}

QString kindName(TImageKind kind) {
    switch (kind) {
    case TImageKind::Jpeg: return QStringLiteral("JPEG");
    case TImageKind::Tiff: return QStringLiteral("TIFF");
    case TImageKind::Png: return QStringLiteral("PNG");
    case TImageKind::Other: break;
    }
    return QStringLiteral("picture");
}

} // namespace

TImageKind ImageKindOf(QByteArrayView b) {
    // JPEG means SOI followed by the 0xFF of the next marker.
    if (b.size() >= 3 && byteAt(b, 0) == 0xFF && byteAt(b, 1) == 0xD8 && byteAt(b, 2) == 0xFF)
        return TImageKind::Jpeg;
    if (b.startsWith(PngSignature))
        return TImageKind::Png;
    if (b.size() >= 4 && (b.startsWith("II") || b.startsWith("MM"))) {
        const TTiffReader r(b);
        // The magic number of TIFF, and of the RAW files built like one (ORF, RW2).
        const quint32 magic = r.u16(2);
        if (magic == 42 || magic == 0x4F52 || magic == 0x5352 || magic == 0x55)
            return TImageKind::Tiff;
    }
    return TImageKind::Other;
}

TImageKind ImageKindOfFile(const QString &fileName) {
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return TImageKind::Other;
    // Eight bytes cover the longest signature tested, PNG's; a file that cannot be opened counts
    // as Other.
    return ImageKindOf(file.read(8));
}

bool PictureData(TImageKind kind, QByteArrayView bytes, std::vector<QByteArrayView> &pieces, QString *reason) {
    // pieces is cleared first, so after a failure it holds only what the reader pushed before
    // failing.
    pieces.clear();
    switch (kind) {
    case TImageKind::Jpeg: return jpegPicture(bytes, pieces, reason);
    case TImageKind::Tiff: return tiffPicture(bytes, pieces, reason);
    case TImageKind::Png: return pngPicture(bytes, pieces, reason);
    case TImageKind::Other: break;
    }
    return fail(reason, QStringLiteral("no picture the program can read"));
}

// Returns false when nothing changed, so no replacement is made. Otherwise it returns true or
// throws through refuse, which builds the EInOutError naming the file.
bool CheckImageRewrite(const QString &fileName, const QByteArray &oldBytes, const QByteArray &newBytes) {
    if (oldBytes == newBytes)
        return false;
    const TImageKind kind = ImageKindOf(oldBytes);
    const auto refuse = [&fileName](const QString &why) {
        return EInOutError(QStringLiteral("Cannot rewrite %1: %2; the file is left as it was").arg(fileName, why));
    };
    // A file of a known kind must stay that kind.
    if (kind != TImageKind::Other && ImageKindOf(newBytes) != kind)
        throw refuse(QStringLiteral("the new file would not be a %1 file").arg(kindName(kind)));
    if (kind == TImageKind::Other) {
        // No reader of ours for this kind: it must at least keep its signature.
        if (ImageKindOf(newBytes) != kind || signatureOf(newBytes) != signatureOf(oldBytes))
            throw refuse(QStringLiteral("the new file would be of another kind"));
        return true;
    }
    std::vector<QByteArrayView> before, after;
    QString why;
    // The old file goes through the same reader first; a file the readers cannot parse is refused,
    // not rewritten.
    if (!PictureData(kind, oldBytes, before, &why))
        throw refuse(QStringLiteral("it is not a %1 file the program can read (%2)").arg(kindName(kind), why));
    if (!PictureData(kind, newBytes, after, &why))
        throw refuse(QStringLiteral("the new file would be a damaged %1 file (%2)").arg(kindName(kind), why));
    // The vector comparison checks the piece count and then each piece's bytes. Any added, dropped
    // or changed picture piece refuses the rewrite, while where the pieces lie in the file does
    // not matter.
    if (before != after)
        throw refuse(QStringLiteral("the picture data would change"));
    return true;
}

bool PrepareImageReplacement(const QString &fileName, TFileReplacement &replacement, const TVerifyImage &Verify) {
    // The check runs in the replacement's prepare step and reads both the current target and the
    // new file from disk. Verify runs only after the check passed and refuses by throwing.
    return replacement.Prepare([&](const QString &target, const QString &newFile) {
        const QByteArray newBytes = ReadImageFile(newFile);
        if (!CheckImageRewrite(fileName, ReadImageFile(target), newBytes))
            return false;
        if (Verify)
            Verify(newFile, newBytes);
        return true;
    });
}

bool ReplaceImageFile(const QString &fileName,
                      const std::function<void(const QString &target, const QString &newFile)> &Write,
                      TReadOnlyFile readOnly, const TVerifyImage &Verify) {
    TFileReplacement replacement(fileName, readOnly);
    // Write must leave the new content at NewFile before the check reads it.
    Write(replacement.Target(), replacement.NewFile());
    if (!PrepareImageReplacement(fileName, replacement, Verify))
        return false;
    // Reached only when the check and Verify passed; a throw from either skips the commit.
    CommitReplacement(replacement);
    return true;
}
