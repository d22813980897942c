#pragma once
// dIPTC: the IPTC-IIM datasets of a JPEG's APP13 section. TIPTCdata parses them out of the
// section its TimgData owner found, lets callers find, read, set, merge and remove datasets by
// name, and writes them back: it builds a new APP13 payload (an 8BIM resource block) and has
// the owner rewrite the file around it, without re-encoding the picture.
//
// Values are kept in TTagEntry::Data as the block stores them: Windows-1252 bytes, or UTF-8
// when the block's record 1:90 declares UTF-8 (a declaration the block keeps when written back).
// The name-based operations take and give QString and encode through the block's encoding,
// refusing a character it cannot hold; DecodeValue/EncodeValue do the same for callers that
// work on entries with GetTag/SetTag.
//
// User-interface thread only. A TIPTCdata belongs to its TimgData (TimgData::Iptc()).
#include "Exceptions.h"
#include "dEXIF.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <array>
#include <vector>

// A value or block that IPTC cannot hold; nothing was changed or written.
KALVO_DECLARE_ERROR(EIPTCError)

namespace iptc {
// A plain IIM length has 15 bits; the top bit announces the extended form.
inline constexpr qint64 MaxDatasetSize = 0x7FFF;
// A JPEG segment's length field counts itself: 65,535 - 2 bytes of payload.
inline constexpr qint64 MaxPayloadSize = 65533;
inline constexpr quint16 ResourceIPTC = 0x0404;
inline constexpr quint16 ResourceURL = 0x040B;
inline constexpr quint16 ResourceIPTCDigest = 0x0425;
} // namespace iptc

struct TIPTCTableRow {
    quint16 Record;
    quint16 Dataset;
    const char *Name;
    const char *Description;
    quint32 MaxSize; // informative; enforced nowhere
};

// The dataset table: records 2 and 8 as the program names them.
inline constexpr std::array<TIPTCTableRow, 49> IPTCTable{{
    {2, 0, "SKIP", "Record Version", 64},
    {2, 3, "ObjectType", "Object Type Ref", 67},
    {2, 4, "ObjectAttr", "Object Attribute Ref", 67},
    {2, 5, "ObjectName", "Object name", 64},
    {2, 7, "EditStatus", "Edit Status", 64},
    {2, 8, "EditorialUpdate", "Editorial Update", 2},
    {2, 10, "Urgency", "Urgency", 1},
    {2, 12, "SubRef", "Subject Reference", 236},
    {2, 15, "Category", "Category", 3},
    {2, 20, "SuppCategory", "Supplemental category", 32},
    {2, 22, "FixtureID", "Fixture ID", 32},
    {2, 25, "Keywords", "Keywords", 64},
    {2, 26, "ContentLocCode", "Content Location Code", 3},
    {2, 27, "ContentLocName", "Content Location Name", 64},
    {2, 30, "ReleaseDate", "Release Date", 8},
    {2, 35, "ReleaseTime", "Release Time", 11},
    {2, 37, "ExpireDate", "Expiration Date", 8},
    {2, 38, "ExpireTime", "Expiration Time", 11},
    {2, 40, "SpecialInstru", "Special Instructions", 256},
    {2, 42, "ActionAdvised", "Action Advised", 2},
    {2, 45, "RefService", "Reference Service", 10},
    {2, 47, "RefDate", "Reference Date", 8},
    {2, 50, "RefNumber", "Reference Number", 8},
    {2, 55, "DateCreated", "Date created", 8},
    {2, 60, "TimeCreated", "Time created", 11},
    {2, 62, "DigitizeDate", "Digital Creation Date", 8},
    {2, 63, "DigitizeTime", "Digital Creation Time", 11},
    {2, 65, "OriginatingProgram", "Originating Program", 32},
    {2, 70, "ProgramVersion", "Program version", 10},
    {2, 75, "ObjectCycle", "Object Cycle", 1},
    {2, 80, "ByLine", "ByLine", 32},
    {2, 85, "ByLineTitle", "ByLine Title", 32},
    {2, 90, "City", "City", 32},
    {2, 92, "SubLocation", "Sublocation", 32},
    {2, 95, "State", "Province/State", 32},
    {2, 100, "LocationCode", "Country/Primary Location Code", 3},
    {2, 101, "LocationName", "Country/Primary Location Name", 64},
    {2, 103, "TransmissionRef", "Original Transmission Reference", 32},
    {2, 105, "ImageHeadline", "Image headline", 256},
    {2, 110, "ImageCredit", "Image credit", 32},
    {2, 115, "Source", "Source", 32},
    {2, 116, "Copyright", "Copyright Notice", 128},
    {2, 118, "Contact", "Contact", 128},
    {2, 120, "ImageCaption", "Image caption", 2000},
    {2, 122, "ImageCaptionWriter", "Image caption writer", 32},
    {2, 130, "ImageType", "Image type", 2},
    {2, 131, "Orientation", "Image Orientation", 1},
    {2, 135, "LangID", "Language ID", 3},
    {8, 10, "Subfile", "Subfile", 2},
}};

// Datasets whose occurrences are held as one comma list.
constexpr bool IsIPTCListDataset(int dataset) { return dataset == 20 || dataset == 25; }

// One dataset as read from a block.
struct TIPTCDataset {
    int Record = 0;
    int Dataset = 0;
    QByteArray Data;
};

// A comma list as items: cut at commas, trimmed (a text without a comma is taken as it stands),
// double quotes removed, empty items dropped.
QStringList SplitIPTCList(const QString &text);
// oldList's items, then each item of newList not yet present (case ignored), joined by ",".
QString MergeIPTCLists(const QString &oldList, const QString &newList);
// 0x1C, record, dataset, 2-byte big-endian length, value. Throws EIPTCError when the value is
// longer than a plain IIM length can say.
QByteArray MakeIPTCDataset(int record, int dataset, const QByteArray &value);
// One dataset per item of a comma list (empty pieces between commas give empty datasets).
QByteArray MakeIPTCListDatasets(int record, int dataset, const QByteArray &list);
// Reads the dataset whose 0x1C marker stands at pos; on success pos moves past its data (which
// is cut short where bytes end). False when no whole dataset header stands there.
bool ParseIPTCDataset(QByteArrayView bytes, qint64 &pos, TIPTCDataset &dataset);
// Row of the table whose name equals name (case ignored), or -1.
int FindIPTCTableRow(const QByteArray &name);

class TIPTCdata {
public:
    explicit TIPTCdata(TimgData *owner);
    virtual ~TIPTCdata() = default;
    TIPTCdata(const TIPTCdata &) = delete;
    TIPTCdata &operator=(const TIPTCdata &) = delete;

    int GetTagCount() const { return int(m_tags.size()); }
    void SetTagCount(int count);
    // A copy of the entry; an empty entry (TagNumber 0) outside 0 .. count - 1.
    TTagEntry GetTag(int index) const;
    // Overwrites the entry at index; nothing outside 0 .. count - 1.
    void SetTag(int index, const TTagEntry &entry);

    // First entry named so (case ignored), or -1.
    virtual int FindTag(const QByteArray &name) const;
    // Removes the first entry named so; nothing when there is none.
    virtual void RemoveTag(const QByteArray &name);
    // Sets an existing entry's value (an empty value leaves it), or adds the table's row of that
    // name with the value. -1 when the name is not in the table. Throws EIPTCError when the
    // value holds a character the block's encoding cannot store.
    virtual int AddOrSetTag(const QByteArray &name, const QString &value);
    // Merges a comma list into a list entry (adding the entry when missing).
    virtual int AddListValues(const QByteArray &name, const QString &values);
    // List datasets (SuppCategory, Keywords) through AddListValues, the others through
    // AddOrSetTag; -1 when the name is not in the table.
    virtual int SetTagByName(const QByteArray &name, const QString &value);
    virtual QString GetTagValue(const QByteArray &name, const QString &defaultValue = {}) const;
    // Parses the IPTC of fileName, read through a reader of its own (the owner is left as it
    // is); true when at least one entry was found.
    virtual bool ReadFile(const QString &fileName);

    // Parses the owner's APP13 section (empties the list when the owner has none).
    void ParseSegment();
    // Parses an APP13 section as TimgData keeps it: its 2-byte length field, then the payload.
    void ParseIPTCBlock(const QByteArray &section);
    // The APP13 payload for the current entries. Throws EIPTCError when a value or the whole
    // payload is too large for its length field.
    QByteArray BuildIPTCBlock() const;
    // Rewrites fileName (through a temporary file) with the new APP13 block, the picture's
    // compressed data taken unchanged from sourceName (default: fileName). Throws (EIPTCError,
    // EInOutError, EFOpenError) before anything is written when the block or the file is not fit.
    void WriteToJpeg(const QString &fileName, const QString &sourceName = {});

    void Reset();
    bool HasData() const { return !m_tags.empty(); }
    // Appends an entry unless its dataset number is 0; the new index, or -1.
    int AddTag(const TTagEntry &entry);

    // True when the block declared UTF-8 in its record 1:90.
    bool IsUtf8() const { return m_utf8; }
    QString DecodeValue(const QByteArray &value) const;
    // Throws EIPTCError naming the first character the block's encoding cannot store.
    QByteArray EncodeValue(const QString &value) const;

private:
    struct Resource {
        quint16 Id = 0;
        QByteArray Bytes; // the whole resource as the file had it, padding included
    };
    void parseDatasets(QByteArrayView bytes);
    void parseResources(QByteArrayView payload, qint64 pos);
    void mergeRaw(const QByteArray &name, const QByteArray &data);

    TimgData *m_owner = nullptr;
    std::vector<TTagEntry> m_tags;
    bool m_utf8 = false;
    // The 8BIM resources of the parsed block in their order, kept for the write; empty when the
    // block had none (a fresh or bare IIM block).
    std::vector<Resource> m_resources;
    QByteArray m_unwalked; // bytes after the last resource that could be walked
};
