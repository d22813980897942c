#pragma once
// A JPEG file kept as its stored bytes: the head walked for its size, the data written out
// unchanged by the metadata rewrite, decoded only when a picture is wanted.
#include <QByteArray>
#include <QImage>
#include <QString>

#include <vector>

// One marker segment of a JPEG head. Offset..Offset+Length covers the segment with any fill
// bytes before its marker, so consecutive segments cover the head without a gap.
struct TJpegSegment {
    int Marker = 0;       // second marker byte (0xE1 for APP1)
    qint64 Offset = 0;    // first byte of the segment (fill bytes included)
    qint64 Length = 0;    // bytes up to the end of its payload
    qint64 Payload = 0;   // index of the payload (after the length field)
    qint64 PayloadSize = 0;
};

struct TJpegHead {
    std::vector<TJpegSegment> Segments; // between SOI and SOS
    qint64 ScanStart = -1;               // index of the SOS segment
    qint64 ScanDataStart = -1;           // index of the entropy-coded data after the SOS segment
    bool HasFrame = false;               // a SOFn came before SOS
    int Width = 0;
    int Height = 0;
};

// Walks the head of a JPEG held in bytes: SOI, marker segments, a SOFn, up to SOS. False with a
// reason when the bytes are not such a JPEG; never reads outside bytes.
bool WalkJpegHead(const QByteArray &bytes, TJpegHead &head, QString *reason = nullptr);

// How much of a JPEG the metadata writers change: the bytes up to its scan data (the SOS segment
// included); what follows is written out as it was read. All of bytes when they are no JPEG, so
// the writers see them whole and refuse them as they always did.
qint64 JpegHeadLength(const QByteArray &bytes);

// The whole file read into one buffer of its size, straight from the file (no read buffer in
// between). Throws EFOpenError when it cannot be opened, EInOutError when a read fails.
QByteArray ReadImageFile(const QString &fileName);

class TJPEGImage {
public:
    // Throws EFOpenError when the file cannot be read, EInOutError when it is not a JPEG.
    void LoadFromFile(const QString &fileName);
    // Throws EInOutError when bytes are not a JPEG.
    void LoadFromBytes(const QByteArray &bytes);

    int Width() const { return m_head.Width; }
    int Height() const { return m_head.Height; }
    bool Empty() const { return m_data.isEmpty(); }
    const QByteArray &Data() const { return m_data; }
    const TJpegHead &Head() const { return m_head; }
    // The decoded picture (null when the decoder refuses the data).
    QImage ToImage() const;

private:
    QByteArray m_data;
    TJpegHead m_head;
};
