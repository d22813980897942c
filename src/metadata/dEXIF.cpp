// JPEG head sections, the EXIF/TIFF directory walk, the thumbnail and the JPEG rewrite.
#include "dEXIF.h"

#include "CatalogueFiles.h"
#include "Exceptions.h"
#include "ImageFileFrame.h"
#include "JpegImage.h"
#include "TextFile.h"
#include "dIPTC.h"
#include "msData.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <climits>

namespace {

// One section slot stays free after the walk, so SetIPTCSection can still add an IPTC section to a
// head that filled every other slot.
constexpr int MaxWalkSections = TimgData::MaxSections - 1;
// The first bytes of a TIFF are read at once (the header, and for most files IFD0 and its
// values); directories and values beyond them are read where they lie.
constexpr qint64 TiffHead = 64 * 1024;
// Nesting limit for ReadDirectory: enterDirectory refuses a directory once this many are open on
// the call stack.
constexpr int MaxDirectoryDepth = 16;
// A JPEG segment's 16-bit length counts its own two bytes, so this is the most payload one segment
// holds.
constexpr qint64 MaxSegmentPayload = 0xFFFF - 2;

QByteArray exifSignature() { return QByteArray("Exif\0\0", 6); }
QByteArray photoshopSignature() { return QByteArray("Photoshop 3.0\0", 14); }

// The bytes of raw that lie inside buffer from pos on, at most n.
QByteArray slice(const QByteArray &buffer, qint64 pos, qint64 n)
{
    // Clamps the request to the buffer: with 100 bytes, pos 90 and n 20 give the last 10. A
    // negative or past-the-end pos, or an n of 0 or less, gives empty.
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

// First tag whose name matches ignoring case, by linear search; -1 when none does.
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

// An index out of range gives a default TTagEntry, so GetTagByName on a missing name returns an
// empty entry.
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
    qint64 v = 0;
    // A value outside int's range, or a missing tag (number 0.0), gives 0.
    return NumberInRange(GetTagNumber(name), INT_MIN, INT_MAX, v) ? int(v) : 0;
}

// An entry with TagNumber 0 is dropped. The return is then the index of the previous last tag, or
// -1 when there is none.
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

// Depth is checked first, then the (base, start) pair must be new to m_visitedDirs, so a directory
// reached twice, as in a loop of offsets, is refused the second time.
bool TImageInfo::enterDirectory(qint64 base, qint64 start)
{
    if (m_depth >= MaxDirectoryDepth)
        return false;
    return m_visitedDirs.insert({base, start}).second;
}

void TImageInfo::ReadExifInfo()
{
    // In an EXIF APP1 section Buffer starts with the two length bytes and then the EXIF signature,
    // so the TIFF header starts at offset 8, which is TiffBase.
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
    // The IFD0 offset is relative to the TIFF header, and 0 is taken as the directory right after
    // the 8-byte header. The length passed is what remains of Buffer after TiffBase.
    const qint64 ifd0 = ReadLong(TiffBase + 4);
    ReadDirectory(ifd0 == 0 ? TiffBase + 8 : TiffBase + ifd0, TiffBase, Buffer.size() - TiffBase, 1);
    CalcFocalLength35();
}

bool TImageInfo::ReadTiffInfo(QIODevice &file)
{
    // m_file points at the device only during this call. The guard clears it on return or throw,
    // so later ReadBytes calls read the buffer alone.
    struct FileGuard {
        QIODevice *&file;
        FileGuard(QIODevice *&f, QIODevice &device) : file(f) { file = &device; }
        ~FileGuard() { file = nullptr; }
    } guard(m_file, file);
    m_fileSize = file.size();
    // Reads from the device beyond Buffer are charged to this budget: what MaxTiffMetadata allows
    // beyond the head already read.
    m_budget = std::max<qint64>(MaxTiffMetadata - Buffer.size(), 0);
    TiffBase = 0;
    BigEndian = Buffer.startsWith("MM");
    // IFD0 where the header says it is
    const qint64 ifd0 = ReadLong(4);
    // For a TIFF source offsets count from the file start (base 0), and a directory may lie
    // anywhere up to the file's size.
    const bool read = ReadDirectory(ifd0 == 0 ? 8 : ifd0, 0, m_fileSize, 1);
    if (read)
        CalcFocalLength35();
    return read;
}

qint64 TImageInfo::DataSize() const
{
    // While a device is open the data reach the larger of the file size and the buffer size;
    // without one, only the buffer counts.
    return m_file ? std::max<qint64>(m_fileSize, Buffer.size()) : Buffer.size();
}

QByteArray TImageInfo::ReadBytes(qint64 pos, qint64 n)
{
    const qint64 size = DataSize();
    if (pos < 0 || pos >= size || n <= 0)
        return {};
    n = std::min(n, size - pos);
    // Served from Buffer when the whole range lies in it; a range that crosses Buffer's end is
    // read whole from the device. With a 65536-byte Buffer, 12 bytes at 65530 come from the file
    // and cost 12 of the budget. Without a device the range is cut at Buffer's end.
    if (pos + n <= Buffer.size() || !m_file)
        return slice(Buffer, pos, n);
    // A read larger than the remaining budget, or a failed seek, gives empty bytes, which callers
    // treat as absent.
    if (n > m_budget || !m_file->seek(pos))
        return {};
    const QByteArray bytes = m_file->read(n);
    m_budget -= n;
    return bytes;
}

// Reads the directory at start, whose offsets are relative to base and whose data end at base +
// length or at the data's end. Kind 1 comes from the EXIF or TIFF entry points and most
// sub-directories, 2 from tag 0x8825 and 4 from ReadThumbnailDir. False when the directory is
// refused or does not fit.
bool TImageInfo::ReadDirectory(qint64 start, qint64 base, qint64 length, int kind)
{
    if (!enterDirectory(base, start))
        return false;
    // m_depth counts the directories open on the stack for enterDirectory; the guard undoes the
    // increment on every exit, throws from sub-directories included.
    struct DepthGuard {
        int &depth;
        explicit DepthGuard(int &d) : depth(d) { ++depth; }
        ~DepthGuard() { --depth; }
    } guard(m_depth);

    const qint64 end = std::min<qint64>(base + std::max<qint64>(length, 0), DataSize());
    // The count is read alone first, so the table's size is known before the table is read.
    const QByteArray countField = start + 2 <= end ? ReadBytes(start, 2) : QByteArray();
    if (countField.size() < 2) {
        Owner->ErrorText = "Illegally sized directory";
        return false;
    }
    // The directory's own bytes (entries and next-directory field) in one read; values that do
    // not fit in their entry come from where they lie.
    tEndInd dir;
    dir.BigEndian = BigEndian;
    dir.Buffer = countField;
    const qint64 n = dir.ReadWord(0);
    // Each entry is 12 bytes: with n = 10 and start 8 the entries end at 130, which must not pass
    // end.
    const qint64 entriesEnd = start + 2 + 12 * n;
    if (entriesEnd > end) {
        Owner->ErrorText = "Illegally sized directory";
        return false;
    }
    // The next-directory field may be missing; only the entries must have been read.
    dir.Buffer = ReadBytes(start, 2 + 12 * n + 4);
    if (dir.Buffer.size() < 2 + 12 * n) {
        Owner->ErrorText = "Illegally sized directory";
        return false;
    }
    // For EXIF data, the next-directory field of the first kind-1 directory read gives ThumbStart,
    // and ThumbLength runs from there to the end of the TIFF data.
    if (kind == 1 && ThumbStart == 0 && !TiffSource) {
        // IFD1 is bounded by the end of the TIFF block
        ThumbStart = dir.ReadLong(2 + 12 * n);
        ThumbLength = (DataSize() - TiffBase) - ThumbStart;
    }

    for (qint64 i = 0; i < n; ++i) {
        const qint64 local = 2 + 12 * i; // the entry in dir
        const qint64 e = start + local;   // ... and in the data
        const int tag = int(dir.ReadWord(local));
        const int type = int(dir.ReadWord(local + 2));
        const qint64 count = dir.ReadLong(local + 4);
        const qint64 bytes = count * TypeSize(type); // at most 2^32 * 8: no overflow in 64 bits
        // A zero count, or a type TypeSize gives 0 for, leaves nothing to read, and the entry is
        // skipped.
        if (bytes == 0)
            continue;
        const bool inEntry = bytes <= 4;
        // Values over four bytes lie at an offset relative to base; e + 8 is the value field
        // itself in the data.
        const qint64 valuePos = inEntry ? e + 8 : qint64(dir.ReadLong(local + 8)) + base;

        TTagEntry entry = LookupTagRow(tag, kind);
        // The tags acted on below are read even without a table row; AddTag and AddThumbTag then
        // drop them, because their TagNumber stays 0.
        const bool acts = tag == 0x0100 || tag == 0xA002 || tag == 0x0101 || tag == 0xA003
                          || tag == 0x0103 || tag == 0x8769 || tag == 0xA005 || tag == 0x014A
                          || tag == 0x8825 || tag == 0x927C;
        if (entry.TagNumber == 0 && !acts)
            continue;
        entry.Raw = inEntry ? dir.Buffer.mid(local + 8, bytes) : ReadBytes(valuePos, bytes);
        entry.Size = quint32(entry.Raw.size());
        // The stored offset is clamped to 32 bits.
        entry.RawOffset = quint32(std::clamp<qint64>(valuePos, 0, 0xFFFFFFFF));
        entry.ValueType = quint16(type);
        entry.Data = ShownValue(entry, entry.Raw, type);

        // Sizes and codes out of an int's range count as absent.
        qint64 number = 0;
        const bool isInt = NumberInRange(GetNumber(entry.Raw, type), INT_MIN, INT_MAX, number);
        switch (tag) {
        case 0x0100: case 0xA002:
            if (kind != 4) {
                Width = isInt ? int(number) : 0;
                // Position of the entry's value field in the data, which AdjustExifSize patches.
                // Kind 4 is left out, so the thumbnail's size never overwrites the picture's.
                WidthPos = e + 8;
                WidthType = type;
            }
            break;
        case 0x0101: case 0xA003:
            if (kind != 4) {
                Height = isInt ? int(number) : 0;
                HeightPos = e + 8;
                HeightType = type;
            }
            break;
        case 0x0103:
            if (kind == 4)
                ThumbCompression = isInt ? int(number) : 0;
            break;
        // Make and model from kind-2 directories are ignored, and the text is cut to 32 and 40
        // characters.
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
        // Sub-directories are followed only from kind-1 directories, with the parent's base and
        // length. 0x8825 opens a kind-2 directory and the others open kind 1.
        case 0x8769: case 0xA005: case 0x014A: case 0x8825:
            if (kind == 1) {
                // the first offset, wherever the value lies
                const QByteArray field = inEntry ? dir.Buffer.mid(local + 8, 4) : entry.Raw.left(4);
                if (field.size() == 4) {
                    tEndInd pointer;
                    pointer.BigEndian = BigEndian;
                    pointer.Buffer = field;
                    const qint64 sub = qint64(pointer.ReadLong(0)) + base;
                    try {
                        ReadDirectory(sub, base, length, tag == 0x8825 ? 2 : 1);
                    } catch (...) {
                        // a broken sub-directory leaves the rest of its parent readable
                    }
                }
            }
            break;
        case 0x927C:
            if (kind == 1) {
                // MakerNote and its position are set before TmsInfo reads them through this
                // object.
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

        // Entries of the thumbnail directory go to ThumbTags, and all others go to Tags.
        if (kind == 4)
            AddThumbTag(entry);
        else
            AddTag(entry);
    }
    return true;
}

void TImageInfo::ReadThumbnailDir()
{
    // Does nothing when no IFD1 offset was found; ThumbStart is relative to TiffBase.
    if (ThumbStart <= 0)
        return;
    ReadDirectory(TiffBase + ThumbStart, TiffBase, DataSize() - TiffBase, 4);
}

void TImageInfo::AdjustExifSize(int newHeight, int newWidth)
{
    // Needs known dimensions, an owner and an EXIF section; unchanged dimensions leave the bytes
    // untouched.
    if (Height <= 0 || Width <= 0 || !Owner || Owner->ExifSection < 0)
        return;
    if (Height == newHeight && Width == newWidth)
        return;
    QByteArray &data = Owner->Sections[Owner->ExifSection].Data;
    // Writes in the section's byte order. A type 3 value takes the low 16 bits, so 1200 big-endian
    // becomes 04 B0, type 4 goes through WriteLong, and other types are left alone.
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
    // Buffer is refreshed from the patched section, so later reads through this object see the new
    // size.
    Buffer = data;
    Height = newHeight;
    Width = newWidth;
}

void TImageInfo::CalcFocalLength35()
{
    // An existing 35 mm value is kept; a value is computed only when missing.
    if (FindTag("FocalLengthin35mmFilm") >= 0)
        return;
    int unit = GetTagInteger("FocalPlaneResolutionUnit");
    if (unit <= 0)
        unit = GetTagInteger("ResolutionUnit");
    // Unit 2 gives 25.4 mm per unit and 3 gives 10 mm; any other unit stops the calculation.
    const double mmPerUnit = unit == 2 ? 25.4 : unit == 3 ? 10.0 : 0.0;
    const double f = GetTagNumber("FocalLength");
    if (mmPerUnit == 0 || f == 0)
        return;
    const int x = GetTagInteger("FocalPlaneXResolution");
    const int y = GetTagInteger("FocalPlaneYResolution");
    // Sensor size in mm is pixels over resolution. With 4000×3000 px at 4000 per inch, width 25.4
    // and height 19.05 give a diagonal of 31.75 and a factor of about 1.363, so 10 mm shows as
    // 13.63.
    const double width = x > 0 ? Width * mmPerUnit / x : 0.0;
    const double height = y > 0 ? Height * mmPerUnit / y : 0.0;
    // Written as !(width * height > 0), so a zero or NaN product stops the calculation too.
    if (!(width * height > 0))
        return;
    const double factor = 43.26661531 / std::sqrt(width * width + height * height);
    TTagEntry entry = ExifTableRow(FindTableRow("FocalLengthIn35mmFilm"));
    entry.Data = FormatFloat("%5.2f", f * factor);
    // The computed tag carries only its formatted text, with no raw bytes.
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
    // Every slot is cleared and every index set to -1, so one TimgData can be reused for another
    // file.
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
    m_walkReachedScan = false;
    m_photoshopSeen = 0;
    m_originalIptc.clear();
    m_iptcSegments.clear();
    m_readError.clear();
}

bool TimgData::ReadMetadata(const QString &fileName)
{
    reset();
    m_fileName = fileName;
    const QFileInfo info(fileName);
    // A missing or non-regular file fails with ErrorText left as reset cleared it.
    if (!info.exists() || !info.isFile())
        return false;
    ErrorText = "Not an EXIF file";
    const QString ext = info.suffix().toLower();
    try {
        bool ok = false;
        // The reader is chosen by the file extension alone, and other extensions fail at once.
        if (ext == u"jpg" || ext == u"jpeg" || ext == u"jpe" || ext == u"jfif")
            ok = readJpegSections(fileName);
        else if (ext == u"tif" || ext == u"tiff" || ext == u"nef")
            ok = readTiff(fileName);
        else
            return false;
        if (!ok) {
            ErrorText = m_readError.isEmpty() ? QByteArray("Not an EXIF file") : m_readError;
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
    TImageFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        throw EFOpenError(QStringLiteral("Cannot open %1: %2").arg(fileName, file.errorString()));
    try {
        const QByteArray soi = file.read(2);
        if (soi.size() != 2 || uchar(soi[0]) != 0xFF || uchar(soi[1]) != 0xD8)
            return false;
        bool frameSeen = false;
        while (SectionCount < MaxWalkSections) {
            char c = 0;
            // Fill bytes before a marker are skipped, and the byte after them is taken as the
            // marker code.
            bool got = file.getChar(&c);
            while (got && uchar(c) == 0xFF)
                got = file.getChar(&c);
            if (!got)
                break; // the file ends inside the head
            const int marker = uchar(c);
            // Each slot keeps the marker, Size (the length field's value) and Data (the two length
            // bytes, then the payload), so a whole section has Data.size() equal to Size.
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
            // The walk ends at SOS or EOI, and the head counts as rewritable only when an SOS
            // follows a frame header. A break before this point leaves m_jpegWalkOk false unless
            // the slot limit was reached.
            if (marker == 0xD9 || marker == 0xDA) {
                m_jpegWalkOk = marker == 0xDA && frameSeen;
                m_walkReachedScan = marker == 0xDA;
                break;
            }
            if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC)
                frameSeen = true;
            switch (marker) {
            case 0xE0:
                // The first APP0 is the JFIF header; a later one (a JFXX extension) is the
                // file's own and stays where it stands.
                if (HeaderSection < 0)
                    HeaderSection = slotIndex;
                break;
            // Only an EXIF APP1 among the first five sections counts. The EXIF reader gets its own
            // copy of the section bytes, and TimgData's Buffer and byte order follow it.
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
                    // Any other APP1 gives its slot back, so the next section reuses it.
                    --SectionCount;
                }
                break;
            case 0xED:
                // Every "Photoshop 3.0" APP13 belongs to the IPTC block (editors continue one
                // resource block over several); a bare APP13 is taken only while there is none.
                if (slot.Data.mid(2, 14) == photoshopSignature()) {
                    // The first Photoshop APP13 fixes IptcSection, and later ones only join
                    // m_iptcSegments.
                    if (m_photoshopSeen++ == 0) {
                        IptcSection = slotIndex;
                        m_iptcSegments.clear();
                    }
                    m_iptcSegments.push_back(slot);
                } else if (IptcSection < 0 && slot.Data.size() > 2 && uchar(slot.Data[2]) == 0x1C) {
                    // A bare IIM block is nothing but datasets. Other programs' APP13 segments
                    // ("Adobe_CM") are theirs: never read as IPTC, never replaced.
                    IptcSection = slotIndex;
                    m_iptcSegments = {slot};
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
    // A bare IIM segment's bytes are kept, so BuildJpeg can find that same segment in the source
    // by content.
    if (m_photoshopSeen == 0 && IptcSection >= 0)
        m_originalIptc = Sections[IptcSection].Data;
    return HasMetadata();
}

bool TimgData::readTiff(const QString &fileName)
{
    // TiffMode is true only while readTiff runs; the guard resets it on return or throw.
    struct ModeGuard {
        bool &mode;
        explicit ModeGuard(bool &m) : mode(m) { mode = true; }
        ~ModeGuard() { mode = false; }
    } guard(TiffMode);
    TImageFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        throw EFOpenError(QStringLiteral("Cannot open %1: %2").arg(fileName, file.errorString()));
    // Only the first TiffHead bytes are held in memory; ReadTiffInfo reads beyond them from the
    // open file.
    const QByteArray head = file.read(TiffHead);
    if (!head.startsWith("II") && !head.startsWith("MM"))
        return false;
    // The whole head becomes the one section, which is also the EXIF section, and its TImageInfo
    // gets TiffBase 0 as a TIFF source.
    Sections[0] = tSection{head, 0, int(head.size())};
    SectionCount = 1;
    ExifSection = 0;
    m_exif = std::make_unique<TImageInfo>(this, BuildLevel, true);
    m_exif->Buffer = head;
    Buffer = head;
    const bool read = m_exif->ReadTiffInfo(file);
    BigEndian = m_exif->BigEndian;
    if (!read) {
        // a TIFF whose IFD0 cannot be read is no success with no tags
        m_readError = ErrorText.isEmpty() || ErrorText == "Not an EXIF file"
                          ? QByteArray("Illegally sized directory")
                          : ErrorText;
        return false;
    }
    return true;
}

bool TimgData::ThumbnailPresent() const
{
    // Needs an IFD1 offset past 21 and more than 256 bytes from there to the end of the TIFF data.
    return ExifSection >= 0 && m_exif && m_exif->ThumbStart > 21 && m_exif->ThumbLength > 256;
}

std::unique_ptr<TJPEGImage> TimgData::ExtractThumbnail() const
{
    // Only thumbnails with compression 6 are extracted, and only from the EXIF buffer.
    if (!ThumbnailPresent() || m_exif->ThumbCompression != 6)
        return nullptr;
    const QByteArray &buf = m_exif->Buffer;
    const qint64 base = m_exif->TiffBase;

    // Where IFD1 says the thumbnail is, when that holds a JPEG
    QByteArray bytes;
    qint64 offset = -1, length = -1;
    for (const TTagEntry &t : m_exif->ThumbTags) {
        // a number outside an offset's range counts as absent, never converted
        qint64 v = 0;
        if (!NumberInRange(m_exif->GetNumber(t.Raw, t.ValueType), 0, 0xFFFFFFFF, v))
            continue;
        // Tag 0x0201 gives the offset from the TIFF header and 0x0202 the length; a later
        // duplicate wins.
        if (t.TagNumber == 0x0201)
            offset = v;
        else if (t.TagNumber == 0x0202)
            length = v;
    }
    // The stated range must lie in the buffer and start with SOI, or the tags are not used.
    if (offset > 0 && length > 4 && m_exif->Has(base + offset, length)
        && buf.mid(base + offset, 2) == QByteArray("\xFF\xD8", 2))
        bytes = buf.mid(base + offset, length);

    if (bytes.isEmpty()) {
        // otherwise search the JPEG's start after IFD1
        const qint64 from = base + m_exif->ThumbStart;
        if (from >= buf.size())
            return nullptr;
        // Searches from IFD1 on for SOI followed by a DQT or DHT marker. The first EOI after it
        // ends the thumbnail, or the buffer's end does when there is none.
        qint64 start = buf.indexOf(QByteArray("\xFF\xD8\xFF\xDB", 4), from);
        if (start < 0)
            start = buf.indexOf(QByteArray("\xFF\xD8\xFF\xC4", 4), from);
        if (start < 0)
            return nullptr;
        const qint64 eoi = buf.indexOf(QByteArray("\xFF\xD9", 2), start);
        bytes = eoi < 0 ? buf.mid(start) : buf.mid(start, eoi + 2 - start);
    }
    auto image = std::make_unique<TJPEGImage>();
    // A thumbnail that is no JPEG makes LoadFromBytes throw EInOutError.
    image->LoadFromBytes(bytes);
    return image;
}

void TimgData::SetIPTCSection(const QByteArray &block)
{
    const std::vector<QByteArray> payloads = SplitPhotoshopBlock(block);
    // The size is checked before any state changes, so a refusal leaves the sections as they were.
    if (payloads.front().size() > MaxSegmentPayload)
        throw EInOutError(QStringLiteral("The IPTC block of %1 bytes does not fit in one APP13 section")
                              .arg(block.size()));
    // Without an IPTC section a new slot is taken at the end; a walk that filled its slots still
    // leaves one free.
    if (IptcSection < 0) {
        if (SectionCount >= MaxSections)
            throw EInOutError(QStringLiteral("No room for an IPTC section"));
        IptcSection = SectionCount++;
    }
    m_iptcSegments.clear();
    for (const QByteArray &payload : payloads) {
        tSection s;
        s.Size = int(payload.size()) + 2;
        // Each segment's Data is the length (payload + 2, big-endian) then the payload: 100
        // payload bytes give 00 66 and a Size of 102.
        s.Data = QByteArray(1, char(s.Size >> 8)) + QByteArray(1, char(s.Size & 0xFF)) + payload;
        s.Marker = 0xED;
        m_iptcSegments.push_back(s);
    }
    // Sections holds only the first segment, and BuildJpeg writes the whole m_iptcSegments list.
    Sections[IptcSection] = m_iptcSegments.front();
}

void TimgData::NewIPTC()
{
    // Sets an empty block, then drops the parsed IPTC object.
    SetIPTCSection(QByteArray());
    m_iptc.reset();
}

void WriteImageFile(const QString &fileName, const QByteArray &bytes)
{
    // The whole file goes out as head, with an empty rest.
    WriteImageFile(fileName, QByteArrayView(bytes), QByteArrayView());
}

void WriteImageFile(const QString &fileName, QByteArrayView head, QByteArrayView rest)
{
    // The new file is written as head then rest, and ReplaceImageFile checks it against the target
    // before committing.
    ReplaceImageFile(
        fileName, [&](const QString &, const QString &newFile) { WriteNewFile(fileName, newFile, head, rest); },
        TReadOnlyFile::Refuse);
}

void TimgData::RewriteJpeg(const TJPEGImage &image, const QString &fileName, bool adjustSize)
{
    // Only the head is rebuilt; the scan goes out from the buffer it was read into.
    const qint64 cut = JpegHeadLength(image.Data());
    TJPEGImage head;
    // The head image holds only the bytes up to the cut, so BuildJpeg ends its output with the SOS
    // segment and the scan goes out as rest.
    if (cut < image.Data().size())
        head.LoadFromBytes(image.Data().first(cut));
    WriteImageFile(fileName, BuildJpeg(cut < image.Data().size() ? head : image, fileName, adjustSize),
                   QByteArrayView(image.Data()).sliced(cut));
}

QByteArray TimgData::BuildJpeg(const TJPEGImage &image, const QString &fileName, bool adjustSize)
{
    // Refuses unless the section walk reached a scan after a frame, or filled its slots, and
    // refuses while in TIFF mode.
    if (!m_jpegWalkOk || TiffMode)
        throw EInOutError(QStringLiteral("Cannot rewrite %1: its JPEG head could not be read").arg(fileName));
    TJpegHead head;
    QString reason;
    if (!WalkJpegHead(image.Data(), head, &reason))
        throw EInOutError(QStringLiteral("Cannot rewrite %1: not a JPEG image (%2)").arg(fileName, reason));
    // The size is patched before the sections are checked and written, so the written EXIF carries
    // the new size.
    if (adjustSize && m_exif)
        m_exif->AdjustExifSize(image.Height(), image.Width());

    auto sectionOk = [](const tSection &s) {
        // A section is whole when its Size fits a 16-bit length of at least 2 and Data holds
        // exactly Size bytes.
        return s.Size >= 2 && s.Size <= 0xFFFF && s.Data.size() == s.Size;
    };
    bool sectionsOk = true;
    for (int ref : {HeaderSection, ExifSection, CommentSection})
        sectionsOk = sectionsOk && (ref < 0 || sectionOk(Sections[ref]));
    if (IptcSection >= 0)
        for (const tSection &s : m_iptcSegments)
            sectionsOk = sectionsOk && sectionOk(s) && s.Marker == 0xED;
    if (!sectionsOk)
        throw EInOutError(QStringLiteral("Cannot rewrite %1: a metadata section is damaged").arg(fileName));

    const QByteArray &src = image.Data();
    // Every Photoshop APP13 of the source is replaced below; one the walk never reached would
    // take the user's captions and keywords with it.
    if (!m_walkReachedScan) {
        // When the walk stopped at its slot limit, Photoshop APP13s past it were never read; more
        // of them in the source than were seen refuses the rewrite.
        int photoshopInSource = 0;
        for (const TJpegSegment &seg : head.Segments)
            if (seg.Marker == 0xED &&
                QByteArrayView(src).sliced(seg.Payload, seg.PayloadSize).startsWith(photoshopSignature()))
                ++photoshopInSource;
        if (photoshopInSource > m_photoshopSeen)
            throw EInOutError(QStringLiteral("Cannot rewrite %1: its IPTC block lies beyond the sections read")
                                  .arg(fileName));
    }
    // The new file is built once, by appending from the source: never a copy of a part of it.
    qint64 ours = 18;
    for (int ref : {HeaderSection, ExifSection, CommentSection})
        if (ref >= 0)
            ours += 2 + Sections[ref].Data.size();
    if (IptcSection >= 0)
        for (const tSection &s : m_iptcSegments)
            ours += 2 + s.Data.size();
    QByteArray out;
    // Room for the source plus, for each section written, two marker bytes and its Data, with 18
    // bytes for the default APP0.
    out.reserve(src.size() + ours);
    out += "\xFF\xD8";
    // Each section goes out as 0xFF, its marker and Data, which already begins with the length
    // field.
    auto put = [&out](const tSection &s) {
        out += char(0xFF);
        out += char(s.Marker);
        out += s.Data;
    };
    auto payloadOf = [&src](const TJpegSegment &seg) {
        return QByteArrayView(src).sliced(seg.Payload, seg.PayloadSize);
    };
    auto dataOf = [&src](const TJpegSegment &seg) {
        return QByteArrayView(src).sliced(seg.Payload - 2, seg.PayloadSize + 2);
    };
    // copy starts at the segment's Offset, so fill bytes before its marker are kept.
    auto copy = [&out, &src](const TJpegSegment &seg) {
        out += QByteArrayView(src).sliced(seg.Offset, seg.Length);
    };
    auto isExif = [&](const TJpegSegment &seg) {
        return ExifSection >= 0 && seg.Marker == 0xE1 && payloadOf(seg).startsWith(exifSignature());
    };
    auto isIptc = [&](const TJpegSegment &seg) {
        // An APP13 counts as IPTC when it carries the Photoshop signature, or when it is byte for
        // byte the bare IIM segment read from this file.
        return seg.Marker == 0xED && (payloadOf(seg).startsWith(photoshopSignature()) ||
                                      (!m_originalIptc.isEmpty() && dataOf(seg) == m_originalIptc));
    };
    auto isHeader = [&](const TJpegSegment &seg) {
        // Header and comment match a source segment only while the section's bytes are still those
        // of that segment.
        return HeaderSection >= 0 && seg.Marker == 0xE0 && dataOf(seg) == Sections[HeaderSection].Data;
    };
    auto isComment = [&](const TJpegSegment &seg) {
        return CommentSection >= 0 && seg.Marker == 0xFE && dataOf(seg) == Sections[CommentSection].Data;
    };
    auto inSource = [&](const auto &test) { return std::any_of(head.Segments.begin(), head.Segments.end(), test); };
    // Each flag says whether the source holds a segment that the matching section will replace in
    // place.
    const bool exifInSource = inSource(isExif), iptcInSource = inSource(isIptc);
    const bool headerInSource = inSource(isHeader), commentInSource = inSource(isComment);

    // Our sections take the places of the source's own, every other section stays where it
    // stands: a JFXX extension right after its JFIF header, a program's own APP13 too. A section
    // the source lacks goes in front: the APP0 first, the EXIF after the leading APP0s, the IPTC
    // after the EXIF (or the leading APP0s), the comment after the IPTC.
    bool headerDone = false, exifDone = false, iptcDone = false, commentDone = false;
    // Writes every IPTC segment once, then the comment when the source has none to replace.
    auto putIptc = [&] {
        if (IptcSection >= 0 && !iptcDone)
            for (const tSection &s : m_iptcSegments)
                put(s);
        iptcDone = true;
        if (CommentSection >= 0 && !commentInSource && !commentDone) {
            put(Sections[CommentSection]);
            commentDone = true;
        }
    };
    // A header the source lacks goes first; with neither a header nor an EXIF section, a fixed
    // APP0 is written instead.
    if (HeaderSection >= 0 && !headerInSource) {
        put(Sections[HeaderSection]);
        headerDone = true;
    } else if (HeaderSection < 0 && ExifSection < 0) {
        out += QByteArray("\xFF\xE0\x00\x10JFIF\x00\x01\x02\x01\x01\x2C\x01\x2C\x00\x00", 18);
    }
    bool leading = true;
    // Runs once, at the first segment that is no leading APP0 or after the loop, and inserts there
    // the sections the source lacks.
    auto endLeading = [&] {
        if (!leading)
            return;
        leading = false;
        if (ExifSection >= 0 && !exifInSource) {
            put(Sections[ExifSection]);
            exifDone = true;
        }
        // The IPTC goes here only when no source EXIF or IPTC segment will bring it in later.
        if (!exifInSource && !iptcInSource)
            putIptc();
    };
    for (const TJpegSegment &seg : head.Segments) {
        // Leading APP0s keep their order, and the one equal to the header section is written from
        // Sections.
        if (seg.Marker == 0xE0 && leading) {
            if (isHeader(seg) && !headerDone) {
                put(Sections[HeaderSection]);
                headerDone = true;
            } else {
                copy(seg);
            }
            continue;
        }
        endLeading();
        if (isExif(seg)) {
            // One EXIF section: a second one in the source goes.
            if (!exifDone) {
                put(Sections[ExifSection]);
                exifDone = true;
                // Without a source IPTC segment, the IPTC block follows the EXIF section at once.
                if (!iptcInSource)
                    putIptc();
            }
        } else if (isIptc(seg)) {
            // Every APP13 of the IPTC block is replaced by the new block where its first stood.
            if (!iptcDone)
                putIptc();
        } else if (isHeader(seg) && !headerDone) {
            put(Sections[HeaderSection]);
            headerDone = true;
        } else if (isComment(seg) && !commentDone) {
            put(Sections[CommentSection]);
            commentDone = true;
        } else {
            // Every other segment is copied as it stands, a second matching header or comment
            // included.
            copy(seg);
        }
    }
    endLeading();
    // IPTC not yet written goes at the end of the head, before the scan.
    if (!iptcDone)
        putIptc();
    // From ScanStart on the source goes out unchanged: the SOS with its fill bytes and everything
    // after it.
    out += QByteArrayView(src).sliced(head.ScanStart);
    return out;
}
