/*
 * Walks a JPEG's head from SOI to SOS into a TJpegHead of marker segments, reads whole image files
 * into one buffer, and loads TJPEGImage objects from files or bytes. WalkJpegHead is the one
 * parser, and JpegHeadLength and both Load methods rest on it. A Load stores the bytes and the
 * head only after the walk succeeds.
 */
#include "JpegImage.h"

#include "CatalogueFiles.h"
#include "Exceptions.h"

#include <QFile>

namespace {

// True when n bytes from pos fit in size, without computing pos + n.
bool fits(qint64 size, qint64 pos, qint64 n)
{
    return pos >= 0 && n >= 0 && size >= n && pos <= size - n;
}

bool isFrameMarker(int m)
{
    // SOF0..SOF15 without DHT (C4), JPG (C8) and DAC (CC)
    return m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC;
}

bool fail(QString *reason, const char *text)
{
    if (reason)
        *reason = QString::fromLatin1(text);
    return false;
}

} // namespace

bool WalkJpegHead(const QByteArray &bytes, TJpegHead &head, QString *reason)
{
    // The head is reset first, so a failed walk leaves no segments from an earlier call.
    head = TJpegHead{};
    const auto *b = reinterpret_cast<const unsigned char *>(bytes.constData());
    const qint64 size = bytes.size();
    if (!fits(size, 0, 2) || b[0] != 0xFF || b[1] != 0xD8)
        return fail(reason, "no start of image");
    qint64 pos = 2;
    while (true) {
        // start is taken before the fill bytes, so Offset..Offset+Length of consecutive segments
        // leave no gap.
        const qint64 start = pos;
        if (!fits(size, pos, 1) || b[pos] != 0xFF)
            return fail(reason, "no marker where a segment should start");
        while (fits(size, pos, 1) && b[pos] == 0xFF)
            ++pos;
        if (!fits(size, pos, 1))
            return fail(reason, "truncated marker");
        const int marker = b[pos++];
        TJpegSegment seg;
        seg.Marker = marker;
        seg.Offset = start;
        // TEM and RSTn have no length field; their Length covers the fill bytes and the two marker
        // bytes, and PayloadSize stays 0.
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            seg.Payload = pos;
            seg.Length = pos - start;
            head.Segments.push_back(seg);
            continue;
        }
        // A second SOI, or an EOI before any SOS, ends the head without a scan.
        if (marker == 0xD8 || marker == 0xD9)
            return fail(reason, "image ends before its scan");
        if (!fits(size, pos, 2))
            return fail(reason, "truncated segment length");
        // Big-endian length that counts its own two bytes: FF E1 00 10 gives 14 payload bytes.
        const qint64 len = (qint64(b[pos]) << 8) | b[pos + 1];
        if (len < 2)
            return fail(reason, "segment length below 2");
        if (!fits(size, pos, len))
            return fail(reason, "segment runs past the end of the file");
        seg.Payload = pos + 2;
        seg.PayloadSize = len - 2;
        seg.Length = pos + len - start;
        // The SOS segment is not added to Segments. ScanStart holds its first byte, fill bytes
        // included, and ScanDataStart the first byte after its header.
        if (marker == 0xDA) {
            head.ScanStart = start;
            head.ScanDataStart = pos + len;
            if (!head.HasFrame)
                return fail(reason, "scan without a frame header");
            return true;
        }
        // Only the first SOFn with enough payload sets the size: payload byte 0 is skipped, then
        // height and width are read as big-endian 16-bit values.
        if (isFrameMarker(marker) && !head.HasFrame && seg.PayloadSize >= 5) {
            head.HasFrame = true;
            head.Height = (b[seg.Payload + 1] << 8) | b[seg.Payload + 2];
            head.Width = (b[seg.Payload + 3] << 8) | b[seg.Payload + 4];
        }
        head.Segments.push_back(seg);
        pos += len;
    }
}

qint64 JpegHeadLength(const QByteArray &bytes)
{
    TJpegHead head;
    // Bytes that are no JPEG give their whole size, so a caller cutting there keeps nothing after
    // the cut.
    return WalkJpegHead(bytes, head) ? head.ScanDataStart : bytes.size();
}

QByteArray ReadImageFile(const QString &fileName)
{
    TImageFile file(fileName);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        throw EFOpenError(QStringLiteral("Cannot open %1: %2").arg(fileName, file.errorString()));
    auto failed = [&] {
        return EInOutError(QStringLiteral("Cannot read %1: %2").arg(fileName, file.errorString()));
    };
    // One buffer of the file's size, filled straight from the file.
    const qint64 size = file.size();
    // The buffer is sized from file.size() at open. If the file shrank meanwhile, a read of 0 ends
    // the loop and the buffer is cut down to what was read.
    QByteArray bytes(size, Qt::Uninitialized);
    qint64 got = 0;
    while (got < size) {
        const qint64 n = file.read(bytes.data() + got, size - got);
        if (n < 0)
            throw failed();
        if (n == 0)
            break;
        got += n;
    }
    bytes.resize(got);
    // Only a full read can mean the file grew, so only then is reading continued.
    if (got == size) {
        // A file that grew meanwhile is read on to its end.
        char more[16 * 1024];
        for (;;) {
            const qint64 n = file.read(more, sizeof more);
            if (n < 0)
                throw failed();
            if (n == 0)
                break;
            bytes.append(more, n);
        }
    }
    return bytes;
}

void TJPEGImage::LoadFromFile(const QString &fileName)
{
    const QByteArray bytes = ReadImageFile(fileName);
    TJpegHead head;
    QString reason;
    if (!WalkJpegHead(bytes, head, &reason))
        throw EInOutError(QStringLiteral("Cannot load %1 as a JPEG: %2").arg(fileName, reason));
    // Assigned only after a successful walk, so a failed load keeps the object's earlier data and
    // head.
    m_data = bytes;
    m_head = head;
}

void TJPEGImage::LoadFromBytes(const QByteArray &bytes)
{
    TJpegHead head;
    QString reason;
    if (!WalkJpegHead(bytes, head, &reason))
        throw EInOutError(QStringLiteral("Cannot load a JPEG picture: %1").arg(reason));
    m_data = bytes;
    m_head = head;
}

QImage TJPEGImage::ToImage() const
{
    return QImage::fromData(m_data, "JPEG");
}
