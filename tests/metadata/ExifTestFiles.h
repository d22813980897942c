#pragma once
// Small EXIF/TIFF blocks and JPEG heads built byte by byte for the EXIF reader's tests.
#include <QByteArray>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>

#include <vector>

namespace exiftest {

struct Entry {
    quint16 tag = 0;
    quint16 type = 0;
    quint32 count = 0;
    QByteArray value; // the value's bytes in the block's byte order
};

struct Order {
    bool big = false;
    QByteArray u16(quint32 v) const;
    QByteArray u32(quint32 v) const;
};

Entry shortE(const Order &o, quint16 tag, std::initializer_list<quint32> v);
Entry longE(const Order &o, quint16 tag, quint32 v);
Entry rationalE(const Order &o, quint16 tag, std::initializer_list<std::pair<quint32, quint32>> v,
                quint16 type = 5);
Entry asciiE(quint16 tag, const QByteArray &text); // NUL added
Entry undefE(quint16 tag, const QByteArray &bytes);

struct Layout {
    std::vector<Entry> ifd0, exif, gps, ifd1;
    QByteArray thumbnail; // placed after IFD1 and pointed at by 0x0201/0x0202
};

// A TIFF block: header, IFD0 at 8 (with 0x8769/0x8825 pointers added for non-empty EXIF/GPS),
// the sub-directories, IFD1 as IFD0's next directory, then the value area.
QByteArray tiffBlock(bool bigEndian, const Layout &layout);

QByteArray segment(int marker, const QByteArray &payload); // FF marker length payload
QByteArray exifApp1(const QByteArray &tiff);
QByteArray xmpApp1(const QByteArray &packetText = "<x:xmpmeta xmlns:x='adobe:ns:meta/'/>");
QByteArray iptcBlock(const QByteArray &keyword); // an 8BIM 0x0404 resource with 2:25
QByteArray photoshopApp13(const QByteArray &block);
// A decodable JPEG (made with Qt) whose head is replaced by SOI + the given segments.
QByteArray jpegWithHead(const QList<QByteArray> &segments, int width = 32, int height = 24);
// Marker of each segment of a JPEG head, up to SOS.
QList<int> headMarkers(const QByteArray &jpeg);
// The bytes from the first segment that is neither APPn nor COM to the end.
QByteArray fromFirstImageSegment(const QByteArray &jpeg);

// The real camera files of the shared fixtures, as paths below the fixtures folder.
QStringList cameraFixtures();

// One tag as exiftool -j -n -a -G1 -D reads it.
struct ReferenceTag {
    QString group; // e.g. "IFD0", "ExifIFD", "Canon"
    int id = 0;
    QString name;
    QJsonValue value;
};
// exiftool's reading of a file (every tag with an id); extra arguments narrow it, e.g.
// "-MakerNotes:all".
std::vector<ReferenceTag> exiftoolReference(const QString &file, const QStringList &extra = {});

} // namespace exiftest
