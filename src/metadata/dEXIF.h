#pragma once
// EXIF/TIFF reading and the JPEG head rewrite.
//
// TimgData walks the marker sections at the head of a JPEG file (or takes the head of a TIFF/NEF
// file as one TIFF block), TImageInfo reads its image file directories (IFD0, EXIF, interop,
// SubIFDs, GPS, IFD1) into TTagEntry lists, and TimgData::RewriteJpeg writes a JPEG back with new
// head sections in front of the file's own compressed data.
//
// Every file is hostile input: all reads go through bounds-checked accessors over the bytes in
// memory; a position outside them reads as absent (0 / empty), never out of range.
//
// 8-bit strings (names, shown values, raw bytes) are QByteArray. Shown texts that the tables
// supply are Windows-1252 (the degree sign of the Orientation texts is the byte 0xB0); use
// ExifText() to turn a shown value into a QString.
//
// Positions inside a reader's Buffer count from 0. For a JPEG the Buffer is the EXIF APP1's Data
// (two length bytes, "Exif\0\0", then the TIFF header at index 8); for a TIFF it is the file's
// first bytes, and every directory and value beyond them is read from the file where it lies
// (TImageInfo::ReadBytes). A TIFF offset o lies at index o + TiffBase.
//
// Any thread: readers share no state, so separate files are read and rewritten on separate
// threads at once; one reader is used by one thread at a time.
#include <QByteArray>
#include <QDateTime>
#include <QIODevice>
#include <QString>

#include <array>
#include <initializer_list>
#include <memory>
#include <set>
#include <utility>
#include <vector>

class TImageInfo;
class TimgData;
class TIPTCdata; // dIPTC: the datasets of the APP13 section
class TJPEGImage;
struct TMakerTable; // msData: a maker's tag table

// A formatting routine of a table row: takes the text FormatValue made, gives the shown text.
using TFormatCallback = QByteArray (*)(const QByteArray &shown);

// One metadata tag (EXIF, GPS, maker note or IPTC).
struct TTagEntry {
    quint32 TableId = 0;      // 0 EXIF/GPS/IPTC tables, 1 maker-note entries
    quint16 ValueType = 0;    // TIFF value type as read (1 BYTE ... 12 DOUBLE)
    quint16 RecordNumber = 0; // IPTC record number; 0 for EXIF
    quint16 TagNumber = 0;    // 0 marks an empty entry, never kept in a list
    QByteArray Name;
    QByteArray Description;
    QByteArray ValueCodes;    // decode list "value:text,value:text"
    QByteArray Data;          // the value as shown
    QByteArray Raw;           // the value's bytes as stored
    quint32 RawOffset = 0;    // index of the raw value in the reader's Buffer
    QByteArray FormatString;
    quint32 Size = 0;         // length of Raw (IPTC: the dataset's maximum size)
    TFormatCallback FormatCallback = nullptr;
};

// One JPEG marker section as kept: Data is the two-byte big-endian length field followed by the
// payload (Data.size() == Size); Marker is the marker's second byte (0xE1 for APP1).
struct tSection {
    QByteArray Data;
    int Marker = 0;
    int Size = 0;
};

// Byte order and the bytes being read, with the bounds-checked readers every format walk uses.
class tEndInd {
public:
    bool BigEndian = false;
    QByteArray Buffer;

    // True when n bytes from pos lie inside Buffer (64-bit, overflow-safe).
    bool Has(qint64 pos, qint64 n) const;
    // Unsigned 16/32-bit value at pos in the order BigEndian says; 0 when it does not fit.
    quint32 ReadWord(qint64 pos) const;
    quint32 ReadLong(qint64 pos) const;
    // Stores value's four bytes at pos..pos+3 of target; nothing when they do not fit.
    void WriteLong(QByteArray &target, qint64 pos, quint32 value) const;

    // The bytes as one unsigned number in this byte order, kept as a signed 32-bit integer
    // (so a LONG of 2^31 or more reads negative); 0 for no bytes. Typed values go through
    // ReadItem, which knows their sign.
    qint32 ReadInteger(const QByteArray &bytes) const;
    // One item of an integer type (or one half of a rational) as the type says: BYTE, SHORT,
    // LONG and RATIONAL unsigned, SBYTE, SSHORT, SLONG and SRATIONAL signed; 0 for no bytes.
    qint64 ReadItem(const QByteArray &item, int type) const;
    // Numeric value of the first item of a raw value; 0 where there is none.
    double GetNumber(const QByteArray &raw, int type) const;
    // The shown value of a numeric entry: items joined by ", " (at most 128), decoded through
    // the decode list, then put through the format. Never throws.
    QByteArray FormatValue(const QByteArray &raw, int type, const QByteArray &valueCodes,
                           const QByteArray &format) const;
    // The shown value of a directory entry of the EXIF/TIFF or GPS tables (row routines, dates,
    // coded texts and the printable cut included).
    QByteArray ShownValue(const TTagEntry &row, const QByteArray &raw, int type) const;
    // A text that starts with an 8-byte character code (UserComment, GPSProcessingMethod,
    // GPSAreaInformation): "ASCII" or an undefined code up to the first NUL, "UNICODE" as UTF-16
    // in this byte order (or the other, when this one gives no plausible text), "JIS" as JIS X
    // 0208 codes (row byte first). Given as UTF-8 (ASCII/undefined: the bytes as stored), trimmed, without control bytes.
    QByteArray DecodeCodedText(const QByteArray &raw) const;
};

// The directories of one file.
class TImageInfo : public tEndInd {
public:
    TImageInfo(TimgData *owner, int buildLevel, bool tiffSource = false);
    virtual ~TImageInfo();
    TImageInfo(const TImageInfo &) = delete;
    TImageInfo &operator=(const TImageInfo &) = delete;

    // Index in Tags of the first entry named so (case ignored), or -1; ThumbTags are not searched.
    virtual int FindTag(const QByteArray &name) const;
    // Data of that entry, or empty.
    virtual QByteArray GetTagValue(const QByteArray &name) const;
    TTagEntry GetTag(int index) const; // an empty entry when index is out of range
    TTagEntry GetTagByName(const QByteArray &name) const;
    double GetTagNumber(const QByteArray &name) const;
    int GetTagInteger(const QByteArray &name) const;
    int TagCount() const { return int(Tags.size()); }
    int ThumbTagCount() const { return int(ThumbTags.size()); }

    // Reads IFD1 into ThumbTags.
    void ReadThumbnailDir();
    // Writes the new size into the EXIF width/height fields (SHORT or LONG, in the file's order).
    void AdjustExifSize(int newHeight, int newWidth);
    int AddTag(const TTagEntry &entry);
    int AddThumbTag(const TTagEntry &entry);
    // Adds the derived FocalLengthin35mmFilm entry when the sensor geometry allows.
    void CalcFocalLength35();

    // Walks one directory at index start of the data; base is the index of the TIFF header that
    // its offsets count from, length the bytes from base that belong to the block. Kind 1 = IFD0,
    // EXIF, interop, SubIFDs; 2 = GPS; 4 = IFD1. False when the directory was not read (out of
    // the data, walked before, too deep).
    bool ReadDirectory(qint64 start, qint64 base, qint64 length, int kind);

    // The n bytes at index pos of the data, cut where the data ends (empty outside it): from
    // Buffer, or for a TIFF through the file while ReadTiffInfo runs, within a budget of
    // MaxTiffMetadata bytes in all (a value beyond the budget reads as absent).
    QByteArray ReadBytes(qint64 pos, qint64 n);
    // Size of the data: Buffer's, or the TIFF file's.
    qint64 DataSize() const;
    static constexpr qint64 MaxTiffMetadata = 16 * 1024 * 1024;

    // Walks a maker note's directory (dirOffset counted from the note's start); value offsets
    // count from origin, an index into the note that may be negative (the TIFF header before it).
    // Entries go to Tags with TableId 1. Buffer and byte order are the same afterwards.
    void ReadMakerDirectory(const QByteArray &note, const TMakerTable &table, qint64 dirOffset,
                            qint64 origin);
    // A text entry (ValueType 2, TableId 1) added by the maker-note decoders; tag is the item's
    // number inside its record (never 0).
    void AddMakerTag(quint16 tag, const QByteArray &caption, const QByteArray &value);

    TimgData *Owner = nullptr;
    std::vector<TTagEntry> Tags;
    std::vector<TTagEntry> ThumbTags;
    int BuildLevel = 255;
    bool TiffSource = false;
    qint64 TiffBase = 8;     // index of the TIFF header in Buffer
    QByteArray ExifVersion;  // raw value of 0x9000
    QByteArray CameraMake;   // shown value of 0x010F (at most 32 bytes)
    QByteArray CameraModel;  // shown value of 0x0110 (at most 40 bytes)
    int Width = 0;
    qint64 WidthPos = 0;
    int WidthType = 0;
    int Height = 0;
    qint64 HeightPos = 0;
    int HeightType = 0;
    qint64 ThumbStart = 0;   // IFD1 offset from IFD0's next-directory field
    qint64 ThumbLength = 0;  // TIFF bytes from IFD1 to the end of the block
    int ThumbCompression = 0;
    QByteArray MakerNote;
    qint64 MakerNotePos = 0;

    // Reads the EXIF APP1 held in Buffer ("Exif\0\0", byte order, IFD0), or a TIFF file whose
    // head Buffer holds (IFD0 at the header's offset, every directory and value read from file
    // where it lies). ReadTiffInfo is false when IFD0 cannot be read. ReadMetadata calls them.
    void ReadExifInfo();
    bool ReadTiffInfo(QIODevice &file);

private:
    bool enterDirectory(qint64 base, qint64 start);
    QIODevice *m_file = nullptr; // the TIFF file while ReadTiffInfo runs
    qint64 m_fileSize = 0;
    qint64 m_budget = 0;         // bytes the TIFF walk may still read
    std::set<std::pair<qint64, qint64>> m_visitedDirs; // (base, start) of each walked directory
    int m_depth = 0;
};

// The metadata of one file.
class TimgData : public tEndInd {
public:
    static constexpr int MaxSections = 129; // the walk fills 128; one more for an added APP13

    explicit TimgData(int buildLevel = 255);
    ~TimgData();
    TimgData(const TimgData &) = delete;
    TimgData &operator=(const TimgData &) = delete;

    // Resets the reader and reads a JPEG (.jpg .jpeg .jpe .jfif) or TIFF (.tif .tiff .nef) file.
    // False with ErrorText for a missing file, another kind, or a file without metadata.
    bool ReadMetadata(const QString &fileName);

    // The file ReadMetadata read last (for messages).
    const QString &FileName() const { return m_fileName; }

    bool ExifPresent() const { return ExifSection >= 0; }
    bool ThumbnailPresent() const;
    bool IptcPresent() const { return IptcSection >= 0; }
    bool HasMetadata() const { return ExifSection >= 0 || CommentSection >= 0 || IptcSection >= 0; }

    // The embedded EXIF thumbnail (after Exif()->ReadThumbnailDir()), owned by the caller, or
    // null. Throws EInOutError when the bytes found do not load as a JPEG.
    std::unique_ptr<TJPEGImage> ExtractThumbnail() const;

    // For a file without IPTC: an empty APP13 section, so Iptc() gives a fresh dataset list.
    void NewIPTC();
    // Makes the APP13 section hold block ("Photoshop 3.0" and an 8BIM resource block). A block
    // too large for one segment is split over as many APP13 sections as it needs, each with its
    // own "Photoshop 3.0" header; any other block must fit one (EInOutError otherwise).
    void SetIPTCSection(const QByteArray &block);
    // The APP13 sections that make up the IPTC block, in file order: every "Photoshop 3.0"
    // APP13 of the head (editors continue one resource block over several), or the first APP13
    // when none is such; after SetIPTCSection, the sections it made. IptcSection is the first.
    const std::vector<tSection> &IptcSegments() const { return m_iptcSegments; }
    // Writes fileName anew: SOI, APP0 (the file's, or a default JFIF when there is neither APP0 nor
    // EXIF), EXIF, IPTC and COM sections of this reader, then every other section of image's own
    // head in its order, then image's compressed data unchanged. image is the JPEG as loaded from
    // the source (which may be fileName itself); adjustSize makes the EXIF width and height
    // follow image's. The file is replaced atomically, keeping its permissions. Throws EInOutError
    // (file untouched) when this reader's walk or image's head is not a sound JPEG, or the file is
    // not writable, or the write fails.
    void RewriteJpeg(const TJPEGImage &image, const QString &fileName, bool adjustSize);
    // The bytes RewriteJpeg writes, built in memory (fileName names the file in messages); the
    // same checks except the file's own. Nothing is written.
    QByteArray BuildJpeg(const TJPEGImage &image, const QString &fileName, bool adjustSize);

    // The EXIF/TIFF directories, or null until a directory block was found.
    TImageInfo *Exif() const { return m_exif.get(); }

    // The dataset list of the APP13 section (dIPTC), made on first use with this reader as owner;
    // null when there is no APP13 section. Include dIPTC.h where you call it.
    template <class T = TIPTCdata>
    T *Iptc()
    {
        if (IptcSection < 0)
            return nullptr;
        if (!m_iptc)
            m_iptc = IptcHolder(new T(this), [](TIPTCdata *p) { delete static_cast<T *>(p); });
        return static_cast<T *>(m_iptc.get());
    }

    std::array<tSection, MaxSections> Sections;
    int SectionCount = 0;
    // Slot indices into Sections, -1 for none.
    int ExifSection = -1;
    int IptcSection = -1;
    int CommentSection = -1;
    int HeaderSection = -1;
    int BuildLevel = 255;
    bool TiffMode = false;
    QByteArray ErrorText;

private:
    bool readJpegSections(const QString &fileName);
    bool readTiff(const QString &fileName);
    void reset();

    using IptcHolder = std::unique_ptr<TIPTCdata, void (*)(TIPTCdata *)>;
    std::unique_ptr<TImageInfo> m_exif;
    IptcHolder m_iptc{nullptr, nullptr};
    bool m_jpegWalkOk = false;   // the section walk read a sound JPEG head
    bool m_walkReachedScan = false; // ... and every section of it, up to the scan
    int m_photoshopSeen = 0;     // "Photoshop 3.0" APP13 sections the walk read
    QByteArray m_originalIptc;   // a bare (non-Photoshop) APP13 taken as IPTC, to drop it in a rewrite
    std::vector<tSection> m_iptcSegments;
    QByteArray m_readError;      // why a TIFF could not be read
    QString m_fileName;
};

// Replaces an image file's content with new bytes through the frame of every image write
// (ImageFileFrame.h: a link's target written, a new file beside it checked by our own readers,
// owner, mode and attributes kept, synced, renamed over it). Throws EInOutError naming the file,
// which is then untouched, when it is no regular file (RequireRegularFile), is read-only (this
// writer changes no permission), the new bytes fail the check or the write fails.
void WriteImageFile(const QString &fileName, const QByteArray &bytes);
// The same for a JPEG whose head a writer changed (see JpegHeadLength): the new head, then the rest
// of the buffer the file was read into, written from there.
void WriteImageFile(const QString &fileName, QByteArrayView head, QByteArrayView rest);

// ---- tag tables and value formatting ----

// TIFF value type sizes: 1 BYTE 1, 2 ASCII 1, 3 SHORT 2, 4 LONG 4, 5 RATIONAL 8, 6 SBYTE 1,
// 7 UNDEFINED 1, 8 SSHORT 2, 9 SLONG 4, 10 SRATIONAL 8, 11 FLOAT 4, 12 DOUBLE 8; others 0.
int TypeSize(int type);

// The row of the EXIF/TIFF table (kinds 1 and 4) or the GPS table (kind 2) for a tag, or the
// "Unknown" row (TagNumber 0).
TTagEntry LookupTagRow(int tag, int kind);
// Index of the EXIF/TIFF row named so (case ignored), or -1.
int FindTableRow(const QByteArray &name);
// The row at an index FindTableRow gave.
TTagEntry ExifTableRow(int index);
int ExifTableSize(); // rows before the "Unknown" sentinel
int GpsTableSize();
TTagEntry GpsTableRow(int index);

// Text for a value from a decode list "v:text,v:text": the text after ",value:" up to the next
// comma, or empty.
QByteArray DecodeField(const QByteArray &valueCodes, const QByteArray &value);
// The first 50 characters, each below 32 shown as ".".
QByteArray MakePrintable(const QByteArray &text);
// "yyyy:mm:dd hh:nn:ss" as a date-time; 1899-12-30 00:00:00 when it is not a valid date.
QDateTime ExifDateToDateTime(const QByteArray &text);
// A fraction text "w n/d" or "n/d" as a number; 0 without "/" or with denominator 0.
double FractionValue(const QByteArray &text);

// Fixed-format numbers, independent of the locale: a printf-like format with one %[w][.p]f.
QByteArray FormatFloat(const QByteArray &format, double value);
QByteArray FormatFloats(const QByteArray &format, std::initializer_list<double> values);
// Rounds to the nearest integer, halves to the even one; 0 for values that do not fit.
qint64 RoundHalfEven(double value);
// A number read from a file as an integer of [lo, hi] (rounded half to even); false, with out
// untouched, when it is not finite or lies outside the range: such a value counts as absent.
bool NumberInRange(double value, qint64 lo, qint64 hi, qint64 &out);

// Row routines (public so that tests and the maker notes can use them).
QByteArray FormatComponents(const QByteArray &shown);
QByteArray FormatShutterSpeed(const QByteArray &shown);
QByteArray FormatAperture(const QByteArray &shown);
QByteArray FormatFlash(const QByteArray &shown);
// Not a routine of the shown text: ShownValue gives it the raw bytes of the Windows text tags
// (XPTitle ... XPSubject), UTF-16LE up to the first NUL unit, and it gives them as UTF-8.
QByteArray FormatWindowsText(const QByteArray &raw);
QByteArray FormatGpsCoordinate(const QByteArray &shown);
QByteArray FormatGpsTime(const QByteArray &shown);
QByteArray FormatGpsAltitude(const QByteArray &shown);

// A shown value as text: UTF-8 when valid, else Windows-1252.
QString ExifText(const QByteArray &shown);
