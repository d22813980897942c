// JPEG head sections, the EXIF/TIFF directory walk, the thumbnail and the JPEG rewrite.
#include "dEXIF.h"

#include "Exceptions.h"
#include "JpegImage.h"
#include "TextFile.h"
#include "msData.h"

#include <QFile>
#include <QFileInfo>

#include <cmath>

namespace {

constexpr int MaxWalkSections = TimgData::MaxSections - 1;
constexpr qint64 MaxTiffHead = 256000 + 8;
constexpr int MaxDirectoryDepth = 16;

QByteArray exifSignature() { return QByteArray("Exif\0\0", 6); }
QByteArray photoshopSignature() { return QByteArray("Photoshop 3.0\0", 14); }

// The bytes of raw that lie inside buffer from pos on, at most n.
QByteArray slice(const QByteArray &buffer, qint64 pos, qint64 n)
{
    const qint64 size = buffer.size();
    if (pos < 0 || pos >= size || n <= 0)
        return {};
    return buffer.mid(pos, qsizetype(std::min(n, size - pos)));
}

} // namespace

// ---------------------------------------------------------------------------------------------
// TImageInfo

TImageInfo::TImageInfo(TimgData *owner, int buildLevel, bool tiffSource)
    : Owner(owner), BuildLevel(buildLevel), TiffSource(tiffSource), TiffBase(tiffSource ? 0 : 8)
{
}

TImageInfo::~TImageInfo() = default;

int TImageInfo::FindTag(const QByteArray &name) const
{
    for (std::size_t i = 0; i < Tags.size(); ++i)
        if (Tags[i].Name.compare(name, Qt::CaseInsensitive) == 0)
            return int(i);
    return -1;
}

QByteArray TImageInfo::GetTagValue(const QByteArray &name) const
{
    const int i = FindTag(name);
    return i >= 0 ? Tags[i].Data : QByteArray();
}

TTagEntry TImageInfo::GetTag(int index) const
{
    if (index < 0 || index >= TagCount())
        return {};
    return Tags[index];
}

TTagEntry TImageInfo::GetTagByName(const QByteArray &name) const
{
    return GetTag(FindTag(name));
}

double TImageInfo::GetTagNumber(const QByteArray &name) const
{
    const int i = FindTag(name);
    return i >= 0 ? GetNumber(Tags[i].Raw, Tags[i].ValueType) : 0.0;
}

int TImageInfo::GetTagInteger(const QByteArray &name) const
{
    return int(RoundHalfEven(GetTagNumber(name)));
}

int TImageInfo::AddTag(const TTagEntry &entry)
{
    if (entry.TagNumber != 0)
        Tags.push_back(entry);
    return TagCount() - 1;
}

int TImageInfo::AddThumbTag(const TTagEntry &entry)
{
    if (entry.TagNumber != 0)
        ThumbTags.push_back(entry);
    return ThumbTagCount() - 1;
}

bool TImageInfo::enterDirectory(qint64 base, qint64 start)
{
    if (m_depth >= MaxDirectoryDepth)
        return false;
    return m_visitedDirs.insert({base, start}).second;
}

void TImageInfo::ReadExifInfo()
{
    if (!Has(2, 5) || Buffer.mid(2, 5) != QByteArray("Exif\0", 5)) {
        Owner->ErrorText = "Incorrect Exif header";
        return;
    }
    const QByteArray order = Buffer.mid(8, 2);
    if (order == "II")
        BigEndian = false;
    else if (order == "MM")
        BigEndian = true;
    else {
        Owner->ErrorText = "Invalid Exif alignment marker";
        return;
    }
    TiffBase = 8;
    const qint64 ifd0 = ReadLong(TiffBase + 4);
    ReadDirectory(ifd0 == 0 ? TiffBase + 8 : TiffBase + ifd0, TiffBase, Buffer.size() - TiffBase, 1);
    CalcFocalLength35();
}

void TImageInfo::ReadTiffInfo()
{
    TiffBase = 0;
    BigEndian = Buffer.startsWith("MM");
    // IFD0 where the header says it is
    const qint64 ifd0 = ReadLong(4);
    ReadDirectory(ifd0 == 0 ? 8 : ifd0, 0, Buffer.size(), 1);
    CalcFocalLength35();
}

void TImageInfo::ReadDirectory(qint64 start, qint64 base, qint64 length, int kind)
{
    if (!enterDirectory(base, start))
        return;
    struct DepthGuard {
        int &depth;
        explicit DepthGuard(int &d) : depth(d) { ++depth; }
        ~DepthGuard() { --depth; }
    } guard(m_depth);

    const qint64 end = std::min<qint64>(base + std::max<qint64>(length, 0), Buffer.size());
    if (!Has(start, 2)) {
        Owner->ErrorText = "Illegally sized directory";
        return;
    }
    const qint64 n = ReadWord(start);
    const qint64 entriesEnd = start + 2 + 12 * n;
    if (entriesEnd > end) {
        Owner->ErrorText = "Illegally sized directory";
        return;
    }
    if (kind == 1 && ThumbStart == 0 && !TiffSource) {
        // IFD1 is bounded by the end of the TIFF block
        ThumbStart = ReadLong(entriesEnd);
        ThumbLength = (Buffer.size() - TiffBase) - ThumbStart;
    }

    for (qint64 i = 0; i < n; ++i) {
        const qint64 e = start + 2 + 12 * i;
        const int tag = int(ReadWord(e));
        const int type = int(ReadWord(e + 2));
        const qint64 count = ReadLong(e + 4);
        const qint64 bytes = count * TypeSize(type); // at most 2^32 * 8: no overflow in 64 bits
        if (bytes == 0)
            continue;
        const qint64 valuePos = bytes <= 4 ? e + 8 : qint64(ReadLong(e + 8)) + base;

        TTagEntry entry = LookupTagRow(tag, kind);
        const bool acts = tag == 0x0100 || tag == 0xA002 || tag == 0x0101 || tag == 0xA003
                          || tag == 0x0103 || tag == 0x8769 || tag == 0xA005 || tag == 0x014A
                          || tag == 0x8825 || tag == 0x927C;
        if (entry.TagNumber == 0 && !acts)
            continue;
        entry.Raw = slice(Buffer, valuePos, bytes);
        entry.Size = quint32(entry.Raw.size());
        entry.RawOffset = quint32(std::max<qint64>(valuePos, 0));
        entry.ValueType = quint16(type);
        entry.Data = ShownValue(entry, entry.Raw, type);

        switch (tag) {
        case 0x0100: case 0xA002:
            if (kind != 4) {
                Width = int(RoundHalfEven(GetNumber(entry.Raw, type)));
                WidthPos = e + 8;
                WidthType = type;
            }
            break;
        case 0x0101: case 0xA003:
            if (kind != 4) {
                Height = int(RoundHalfEven(GetNumber(entry.Raw, type)));
                HeightPos = e + 8;
                HeightType = type;
            }
            break;
        case 0x0103:
            if (kind == 4)
                ThumbCompression = int(RoundHalfEven(GetNumber(entry.Raw, type)));
            break;
        case 0x010F:
            if (kind != 2)
                CameraMake = entry.Data.left(32);
            break;
        case 0x0110:
            if (kind != 2)
                CameraModel = entry.Data.left(40);
            break;
        case 0x9000:
            ExifVersion = entry.Raw.left(6);
            break;
        case 0x8769: case 0xA005: case 0x014A: case 0x8825:
            if (kind == 1) {
                const qint64 sub = qint64(ReadLong(valuePos)) + base;
                try {
                    ReadDirectory(sub, base, length, tag == 0x8825 ? 2 : 1);
                } catch (...) {
                    // a broken sub-directory leaves the rest of its parent readable
                }
            }
            break;
        case 0x927C:
            if (kind == 1) {
                MakerNote = entry.Raw;
                MakerNotePos = valuePos;
                try {
                    TmsInfo(TiffSource, this).ReadMakerNote();
                } catch (...) {
                    // a maker note never spoils the EXIF entries
                }
            }
            break;
        }

        if (kind == 4)
            AddThumbTag(entry);
        else
            AddTag(entry);
    }
}

void TImageInfo::ReadThumbnailDir()
{
    if (ThumbStart <= 0)
        return;
    ReadDirectory(TiffBase + ThumbStart, TiffBase, Buffer.size() - TiffBase, 4);
}

void TImageInfo::AdjustExifSize(int newHeight, int newWidth)
{
    if (Height <= 0 || Width <= 0 || !Owner || Owner->ExifSection < 0)
        return;
    if (Height == newHeight && Width == newWidth)
        return;
    QByteArray &data = Owner->Sections[Owner->ExifSection].Data;
    auto patch = [&](qint64 pos, int type, int value) {
        if (type == 3) {
            if (pos < 0 || pos > qint64(data.size()) - 2)
                return;
            const quint32 v = quint32(value) & 0xFFFF;
            data[pos] = char(BigEndian ? v >> 8 : v & 0xFF);
            data[pos + 1] = char(BigEndian ? v & 0xFF : v >> 8);
        } else if (type == 4) {
            WriteLong(data, pos, quint32(value));
        }
    };
    patch(HeightPos, HeightType, newHeight);
    patch(WidthPos, WidthType, newWidth);
    Buffer = data;
    Height = newHeight;
    Width = newWidth;
}

void TImageInfo::CalcFocalLength35()
{
    if (FindTag("FocalLengthin35mmFilm") >= 0)
        return;
    int unit = GetTagInteger("FocalPlaneResolutionUnit");
    if (unit <= 0)
        unit = GetTagInteger("ResolutionUnit");
    const double mmPerUnit = unit == 2 ? 25.4 : unit == 3 ? 10.0 : 0.0;
    const double f = GetTagNumber("FocalLength");
    if (mmPerUnit == 0 || f == 0)
        return;
    const int x = GetTagInteger("FocalPlaneXResolution");
    const int y = GetTagInteger("FocalPlaneYResolution");
    const double width = x > 0 ? Width * mmPerUnit / x : 0.0;
    const double height = y > 0 ? Height * mmPerUnit / y : 0.0;
    if (!(width * height > 0))
        return;
    const double factor = 43.26661531 / std::sqrt(width * width + height * height);
    TTagEntry entry = ExifTableRow(FindTableRow("FocalLengthIn35mmFilm"));
    entry.Data = FormatFloat("%5.2f", f * factor);
    entry.Raw.clear();
    entry.Size = 0;
    entry.FormatString = "%s mm";
    entry.ValueType = 10;
    AddTag(entry);
}

// ---------------------------------------------------------------------------------------------
// TimgData

TimgData::TimgData(int buildLevel) : BuildLevel(buildLevel) {}

TimgData::~TimgData() = default;

void TimgData::reset()
{
    for (tSection &s : Sections)
        s = tSection{};
    SectionCount = 0;
    ExifSection = IptcSection = CommentSection = HeaderSection = -1;
    ErrorText.clear();
    m_exif.reset();
    m_iptc.reset();
    BigEndian = false;
    Buffer.clear();
    m_jpegWalkOk = false;
    m_originalIptc.clear();
}

bool TimgData::ReadMetadata(const QString &fileName)
{
    reset();
    const QFileInfo info(fileName);
    if (!info.exists() || !info.isFile())
        return false;
    ErrorText = "Not an EXIF file";
    const QString ext = info.suffix().toLower();
    try {
        bool ok = false;
        if (ext == u"jpg" || ext == u"jpeg" || ext == u"jpe" || ext == u"jfif")
            ok = readJpegSections(fileName);
        else if (ext == u"tif" || ext == u"tiff" || ext == u"nef")
            ok = readTiff(fileName);
        else
            return false;
        if (!ok) {
            ErrorText = "Not an EXIF file";
            return false;
        }
        ErrorText = "<none>";
        return true;
    } catch (...) {
        ErrorText = "Illegal Exif construction";
        return false;
    }
}

bool TimgData::readJpegSections(const QString &fileName)
{
    TiffMode = false;
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        throw EFOpenError(QStringLiteral("Cannot open %1: %2").arg(fileName, file.errorString()));
    try {
        const QByteArray soi = file.read(2);
        if (soi.size() != 2 || uchar(soi[0]) != 0xFF || uchar(soi[1]) != 0xD8)
            return false;
        bool frameSeen = false;
        while (SectionCount < MaxWalkSections) {
            char c = 0;
            bool got = file.getChar(&c);
            while (got && uchar(c) == 0xFF)
                got = file.getChar(&c);
            if (!got)
                break; // the file ends inside the head
            const int marker = uchar(c);
            tSection &slot = Sections[SectionCount++];
            slot = tSection{};
            slot.Marker = marker;
            const QByteArray lengthBytes = file.read(2);
            slot.Data = lengthBytes;
            if (lengthBytes.size() < 2)
                break;
            const int length = (uchar(lengthBytes[0]) << 8) | uchar(lengthBytes[1]);
            slot.Size = length;
            if (length < 2)
                break; // a length field below 2 ends the walk, keeping what was read
            slot.Data += file.read(length - 2);
            if (slot.Data.size() < length)
                break; // truncated section

            const int slotIndex = SectionCount - 1;
            if (marker == 0xD9 || marker == 0xDA) {
                m_jpegWalkOk = marker == 0xDA && frameSeen;
                break;
            }
            if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC)
                frameSeen = true;
            switch (marker) {
            case 0xE0:
                HeaderSection = slotIndex;
                break;
            case 0xE1:
                // the EXIF section is the APP1 that says so; others (XMP) are not kept
                if (SectionCount <= 5 && ExifSection < 0 && slot.Data.mid(2, 6) == exifSignature()) {
                    ExifSection = slotIndex;
                    m_exif = std::make_unique<TImageInfo>(this, BuildLevel);
                    m_exif->Buffer = slot.Data;
                    Buffer = slot.Data;
                    m_exif->ReadExifInfo();
                    BigEndian = m_exif->BigEndian;
                } else {
                    --SectionCount;
                }
                break;
            case 0xED:
                if (IptcSection < 0) {
                    IptcSection = slotIndex;
                    m_originalIptc = slot.Data;
                }
                break;
            case 0xFE:
                CommentSection = slotIndex;
                break;
            default:
                break;
            }
            if (SectionCount == MaxWalkSections)
                m_jpegWalkOk = true; // a long but sound head
        }
    } catch (const EKalvoError &) {
        return false;
    }
    return HasMetadata();
}

bool TimgData::readTiff(const QString &fileName)
{
    struct ModeGuard {
        bool &mode;
        explicit ModeGuard(bool &m) : mode(m) { mode = true; }
        ~ModeGuard() { mode = false; }
    } guard(TiffMode);
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        throw EFOpenError(QStringLiteral("Cannot open %1: %2").arg(fileName, file.errorString()));
    const QByteArray head = file.read(MaxTiffHead);
    if (!head.startsWith("II") && !head.startsWith("MM"))
        return false;
    Sections[0] = tSection{head, 0, int(std::min<qint64>(head.size(), 0x7FFFFFFF))};
    SectionCount = 1;
    ExifSection = 0;
    m_exif = std::make_unique<TImageInfo>(this, BuildLevel, true);
    m_exif->Buffer = head;
    Buffer = head;
    m_exif->ReadTiffInfo();
    BigEndian = m_exif->BigEndian;
    return true;
}

bool TimgData::ThumbnailPresent() const
{
    return ExifSection >= 0 && m_exif && m_exif->ThumbStart > 21 && m_exif->ThumbLength > 256;
}

std::unique_ptr<TJPEGImage> TimgData::ExtractThumbnail() const
{
    if (!ThumbnailPresent() || m_exif->ThumbCompression != 6)
        return nullptr;
    const QByteArray &buf = m_exif->Buffer;
    const qint64 base = m_exif->TiffBase;

    // Where IFD1 says the thumbnail is, when that holds a JPEG
    QByteArray bytes;
    qint64 offset = -1, length = -1;
    for (const TTagEntry &t : m_exif->ThumbTags) {
        if (t.TagNumber == 0x0201)
            offset = qint64(m_exif->GetNumber(t.Raw, t.ValueType)) & 0xFFFFFFFF;
        else if (t.TagNumber == 0x0202)
            length = qint64(m_exif->GetNumber(t.Raw, t.ValueType)) & 0xFFFFFFFF;
    }
    if (offset > 0 && length > 4 && m_exif->Has(base + offset, length)
        && buf.mid(base + offset, 2) == QByteArray("\xFF\xD8", 2))
        bytes = buf.mid(base + offset, length);

    if (bytes.isEmpty()) {
        // otherwise search the JPEG's start after IFD1
        const qint64 from = base + m_exif->ThumbStart;
        if (from >= buf.size())
            return nullptr;
        qint64 start = buf.indexOf(QByteArray("\xFF\xD8\xFF\xDB", 4), from);
        if (start < 0)
            start = buf.indexOf(QByteArray("\xFF\xD8\xFF\xC4", 4), from);
        if (start < 0)
            return nullptr;
        const qint64 eoi = buf.indexOf(QByteArray("\xFF\xD9", 2), start);
        bytes = eoi < 0 ? buf.mid(start) : buf.mid(start, eoi + 2 - start);
    }
    auto image = std::make_unique<TJPEGImage>();
    image->LoadFromBytes(bytes);
    return image;
}

void TimgData::SetIPTCSection(const QByteArray &block)
{
    if (block.size() > 0xFFFF - 2)
        throw EInOutError(QStringLiteral("The IPTC block of %1 bytes does not fit in one APP13 section")
                              .arg(block.size()));
    if (IptcSection < 0) {
        if (SectionCount >= MaxSections)
            throw EInOutError(QStringLiteral("No room for an IPTC section"));
        IptcSection = SectionCount++;
    }
    tSection &s = Sections[IptcSection];
    const int size = int(block.size()) + 2;
    s.Data = QByteArray(1, char(size >> 8)) + QByteArray(1, char(size & 0xFF)) + block;
    s.Size = size;
    s.Marker = 0xED;
}

void TimgData::NewIPTC()
{
    SetIPTCSection(QByteArray());
    m_iptc.reset();
}

void TimgData::RewriteJpeg(const TJPEGImage &image, const QString &fileName, bool adjustSize)
{
    if (!m_jpegWalkOk || TiffMode)
        throw EInOutError(QStringLiteral("Cannot rewrite %1: its JPEG head could not be read").arg(fileName));
    TJpegHead head;
    QString reason;
    if (!WalkJpegHead(image.Data(), head, &reason))
        throw EInOutError(QStringLiteral("Cannot rewrite %1: not a JPEG image (%2)").arg(fileName, reason));
    const QFileInfo info(fileName);
    if (info.exists() && !info.isWritable())
        throw EInOutError(QStringLiteral("Cannot rewrite %1: the file is read-only").arg(fileName));

    if (adjustSize && m_exif)
        m_exif->AdjustExifSize(image.Height(), image.Width());

    auto sectionOk = [](const tSection &s) {
        return s.Size >= 2 && s.Size <= 0xFFFF && s.Data.size() == s.Size;
    };
    for (int ref : {HeaderSection, ExifSection, IptcSection, CommentSection})
        if (ref >= 0 && !sectionOk(Sections[ref]))
            throw EInOutError(QStringLiteral("Cannot rewrite %1: a metadata section is damaged").arg(fileName));

    const QByteArray &src = image.Data();
    // Every Photoshop APP13 of the source is replaced below; one the walk never reached would
    // take the user's captions and keywords with it.
    if (m_originalIptc.isEmpty())
        for (const TJpegSegment &seg : head.Segments)
            if (seg.Marker == 0xED && src.mid(seg.Payload, 14) == photoshopSignature())
                throw EInOutError(QStringLiteral("Cannot rewrite %1: its IPTC block lies beyond the sections read")
                                      .arg(fileName));
    QByteArray out;
    out.reserve(src.size() + 4096);
    out += "\xFF\xD8";
    auto put = [&out](const tSection &s) {
        out += char(0xFF);
        out += char(s.Marker);
        out += s.Data;
    };
    if (HeaderSection >= 0)
        put(Sections[HeaderSection]);
    else if (ExifSection < 0)
        out += QByteArray("\xFF\xE0\x00\x10JFIF\x00\x01\x02\x01\x01\x2C\x01\x2C\x00\x00", 18);
    if (ExifSection >= 0)
        put(Sections[ExifSection]);
    if (IptcSection >= 0)
        put(Sections[IptcSection]);
    if (CommentSection >= 0)
        put(Sections[CommentSection]);

    // Every other section of the source head, in its order; the ones written above are dropped
    // wherever they stand, so nothing appears twice.
    bool app0Dropped = false, comDropped = false, iptcDropped = false;
    for (const TJpegSegment &seg : head.Segments) {
        const QByteArray payload = src.mid(seg.Payload, qsizetype(seg.PayloadSize));
        const QByteArray data = src.mid(seg.Payload - 2, qsizetype(seg.PayloadSize + 2));
        bool drop = false;
        if (seg.Marker == 0xE1 && ExifSection >= 0 && payload.startsWith(exifSignature()))
            drop = true;
        else if (seg.Marker == 0xED
                 && (payload.startsWith(photoshopSignature())
                     || (!iptcDropped && !m_originalIptc.isEmpty() && data == m_originalIptc))) {
            drop = true;
            iptcDropped = iptcDropped || data == m_originalIptc;
        } else if (seg.Marker == 0xE0 && HeaderSection >= 0 && !app0Dropped
                   && data == Sections[HeaderSection].Data)
            drop = app0Dropped = true;
        else if (seg.Marker == 0xFE && CommentSection >= 0 && !comDropped
                 && data == Sections[CommentSection].Data)
            drop = comDropped = true;
        if (!drop)
            out += src.mid(seg.Offset, qsizetype(seg.Length));
    }
    out += src.mid(head.ScanStart);
    WriteFileAtomically(fileName, out);
}
