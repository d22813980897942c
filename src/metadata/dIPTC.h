#pragma once
// dIPTC: the IPTC-IIM datasets of a JPEG's APP13 sections. TIPTCdata parses them out of the
// sections its TimgData owner found, lets callers find, read, set, merge and remove datasets by
// name, and writes them back: it builds a new APP13 payload (an 8BIM resource block) and has
// the owner rewrite the file around it, without re-encoding the picture.
//
// The block is kept as read: every dataset of every record (the envelope record 1, 2:00, records
// 3 to 9 too) with its bytes and in its order, and every other Photoshop resource. A dataset
// that no call changed is written back byte for byte; the calls below say which datasets they
// touch. The entries (GetTag, FindTag, GetTagValue) are a view of records 2 and 8 as the program
// names them, with all occurrences of a list (2:20 SuppCategory, 2:25 Keywords) in one entry
// whose Data is the comma list as read: each dataset's text cut at commas, quotes removed,
// trimmed, an item equal to an earlier one (case ignored) left out.
//
// Which call does what to a list (2:25 Keywords, 2:20 SuppCategory):
//   APPEND   AddListValues, and SetTagByName of a list (the built-in writer's merge of the
//            keyword box, WriteKeywords): one new dataset per item not present yet, after the
//            existing ones. An item is present when it equals (case ignored) an item an existing
//            dataset reads as, so passing the list as read plus new words appends only those.
//   REMOVE   RemoveListValues(name, items): the datasets whose every item is one of the items
//            (case ignored): "plain" takes "plain" and "Plain", not "Smith, plain". Removing one
//            keyword from a file goes here.
//            RemoveTag(name): every dataset of the name (clearing a file's keywords).
//   REBUILD  SetListValues(name, list): the name's datasets become the list, one per item, in
//            its order, where the first of them stood; an empty list removes them all. This is
//            the call that sets the whole list: the keyword sort and saving a new order. A
//            dataset that reads as exactly one item of the list keeps its bytes.
//   SetTag   of a list entry: unchanged items change nothing; items only added at the end
//            append; items only taken out remove those datasets (as RemoveListValues); any
//            other list rebuilds (as SetListValues).
// Single values: AddOrSetTag and SetTagByName replace the first dataset of the name in place
// (an empty value changes nothing), or add one after the record's last dataset.
//
// A file may hold several IPTC resources (two APP13 sections, or two 0x0404 resources in one,
// each a record set of its own). They stay apart, each in its place: a resource no call changed
// is written back byte for byte, and the calls above change every resource the way the metadata
// tool does (a title set in each, a keyword added to each, removed from each). The entries and
// ListItems read them all, a list held by two resources once. The values name-based calls set
// are cut to their dataset's length (FitIPTCText; Cuts says which). The Photoshop IPTC digest
// (resource 0x0425) is kept as it was, which tells XMP-aware programs that the IPTC changed after
// the XMP, unless the caller changes the XMP in step (SetXMPInStep).

// Values are kept in TTagEntry::Data as the block stores them: Windows-1252 bytes, or UTF-8
// when the block's record 1:90 declares UTF-8 (a declaration the block keeps when written back).
// The name-based operations take and give QString and encode through the block's encoding; a
// value Windows-1252 cannot hold (a Cyrillic keyword) first turns the block into UTF-8: its
// record-2 texts re-encoded, 1:90 declaring UTF-8. DecodeValue/EncodeValue work in the block's
// encoding as it stands, refusing a character it cannot hold, for callers that work on entries
// with GetTag/SetTag.
//
// A TIPTCdata belongs to its TimgData (TimgData::Iptc()) and, like it, to one thread at a time;
// blocks of separate readers share nothing.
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
// A block holds a few hundred datasets at most; a crafted one cannot make the list grow forever.
// A block with more is not read whole, so it is not written either.
inline constexpr size_t MaxDatasets = 20000;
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

// One dataset of a block.
struct TIPTCDataset {
    int Record = 0;
    int Dataset = 0;
    QByteArray Data; // the value's bytes
    QByteArray Raw;  // the whole dataset as read (marker, header, value); empty once changed
    bool operator==(const TIPTCDataset &o) const
    {
        return Record == o.Record && Dataset == o.Dataset && Data == o.Data;
    }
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
// is cut short where bytes end, and then has no Raw). False when no whole dataset header stands
// there.
bool ParseIPTCDataset(QByteArrayView bytes, qint64 &pos, TIPTCDataset &dataset);
// Row of the table whose name equals name (case ignored), or -1.
int FindIPTCTableRow(const QByteArray &name);
// The longest start of value that a dataset of maxBytes holds, encoded as UTF-8 (utf8) or as
// Windows-1252, cut between two characters as a reader sees them: never inside a UTF-8
// sequence, a surrogate pair, or a letter and its accents. The value itself when it fits.
// Both writers cut IPTC values by this rule.
QString FitIPTCText(const QString &value, qsizetype maxBytes, bool utf8);
// A value a call that sets datasets by name had to cut to its dataset's length (the table's
// maximum size), which the caller must say where the user acted.
struct TIPTCCut {
    QByteArray Name; // the table's name: "ObjectName", "Keywords"
    QString Value;   // the whole value asked for
    int MaxBytes = 0;
};
// The APP13 payloads a Photoshop block ("Photoshop 3.0" and its resources) is written as: the
// block itself when it fits one segment, else its resources cut into pieces, each behind its
// own "Photoshop 3.0" header, none longer than a segment holds.
std::vector<QByteArray> SplitPhotoshopBlock(const QByteArray &block);

class TIPTCdata {
public:
    explicit TIPTCdata(TimgData *owner);
    virtual ~TIPTCdata() = default;
    TIPTCdata(const TIPTCdata &) = delete;
    TIPTCdata &operator=(const TIPTCdata &) = delete;

    int GetTagCount() const { return int(m_tags.size()); }
    // A smaller count removes the datasets of the entries from count on; a larger one nothing.
    void SetTagCount(int count);
    // A copy of the entry; an empty entry (TagNumber 0) outside 0 .. count - 1.
    TTagEntry GetTag(int index) const;
    // Stores the entry at index (nothing outside 0 .. count - 1): a single value replaces its
    // dataset's value; for a list see the header's comment. Data holds bytes in the block's
    // encoding (EncodeValue).
    void SetTag(int index, const TTagEntry &entry);

    // First entry named so (case ignored), or -1.
    virtual int FindTag(const QByteArray &name) const;
    // Removes the first entry named so, with all its datasets (a whole list); nothing when there
    // is none.
    virtual void RemoveTag(const QByteArray &name);
    // Sets an existing entry's value (an empty value leaves it; a list's value is set whole, as
    // SetListValues does), or adds the table's row of that name with the value. -1 when the name
    // is not in the table. A value Windows-1252 cannot hold turns the block into UTF-8 first.
    virtual int AddOrSetTag(const QByteArray &name, const QString &value);
    // Appends the items of a comma list that are not present yet (adding the entry when
    // missing; an empty list adds an empty entry that writes nothing). The entry's index.
    virtual int AddListValues(const QByteArray &name, const QString &values);
    // List datasets (SuppCategory, Keywords) through AddListValues (appending), the others
    // through AddOrSetTag; -1 when the name is not in the table.
    virtual int SetTagByName(const QByteArray &name, const QString &value);
    virtual QString GetTagValue(const QByteArray &name, const QString &defaultValue = {}) const;
    // Parses the IPTC of fileName, read through a reader of its own (the owner is left as it
    // is); true when at least one entry was found.
    virtual bool ReadFile(const QString &fileName);

    // Removes the datasets of a list whose text equals one of the items (case ignored, as
    // AddListValues tests presence); the number of datasets removed. A list left without
    // datasets is gone.
    int RemoveListValues(const QByteArray &name, const QString &values);
    // Sets the whole list: the name's datasets become one per item, in the list's order (a
    // dataset that reads as exactly that item keeps its bytes), where the first of them stood.
    // An empty list removes them all. The entry's index, -1 when none is left or the name is
    // not a list. Throws EIPTCError as AddOrSetTag does; nothing changes then.
    int SetListValues(const QByteArray &name, const QString &values);

    // ---- A list as items: one item per dataset, its text exactly as stored, so another
    // program's "Smith, John" or 12" vinyl is one keyword. Presence compares whole items with
    // letter case ignored. These calls touch only the list's datasets (and the block's encoding,
    // as AddOrSetTag says); a dataset they keep keeps its bytes. They throw EIPTCError as AddOrSetTag does (nothing changes then), and answer
    // -1 / nothing for a name that is no list.
    //
    // The list's items in their order; empty datasets are no items.
    QStringList ListItems(const QByteArray &name) const;
    // Appends one dataset per item not present yet (nor earlier in items), after the list's
    // last dataset; the number of datasets added.
    int AddListItems(const QByteArray &name, const QStringList &items);
    // Removes every dataset whose text equals one of the items (cs decides letter case); the
    // number removed.
    int RemoveListItems(const QByteArray &name, const QStringList &items, Qt::CaseSensitivity cs);
    // The list becomes exactly the items, in their order (repeats too), where its first
    // dataset stood; no items removes the list. True when anything changed.
    bool SetListItems(const QByteArray &name, const QStringList &items);

    // Parses the owner's APP13 sections (empties the list when the owner has none).
    void ParseSegment();
    // Parses one APP13 section as TimgData keeps it: its 2-byte length field, then the payload.
    void ParseIPTCBlock(const QByteArray &section);
    // Parses APP13 sections: the resources of every "Photoshop 3.0" section joined in their
    // order into one block (a resource may run on into the next section), the datasets of every
    // IPTC resource in it read; without such sections, the first one as a bare IIM block.
    void ParseIPTCSegments(const std::vector<QByteArray> &sections);
    // The APP13 payload for the current datasets ("Photoshop 3.0", then the file's resources in
    // their order with one IPTC resource where the first stood; a new block has the IPTC
    // resource and an empty URL resource). It may be longer than one segment holds
    // (SplitPhotoshopBlock). Throws EIPTCError when a value is too long for its length field, or
    // when the file's resources could not be read (IsDamaged): writing them would lose some.
    QByteArray BuildIPTCBlock() const;
    // Rewrites fileName (through a temporary file) with the new APP13 sections, the picture's
    // compressed data taken unchanged from sourceName (default: fileName). Throws (EIPTCError,
    // EInOutError, EFOpenError) before anything is written when the block or the file is not fit.
    void WriteToJpeg(const QString &fileName, const QString &sourceName = {});
    // The bytes WriteToJpeg writes: the new APP13 sections with the head this block's owner read
    // from fileName, around the compressed data of source (the file's bytes, as they are or as a
    // caller already changed them in memory). Throws as WriteToJpeg; nothing is written.
    QByteArray WriteToBytes(const QString &fileName, const QByteArray &source);

    void Reset();
    bool HasData() const { return !m_tags.empty(); }
    // Adds an entry's value as it stands as new datasets of the first IPTC resource (one per item
    // for a list) unless its dataset number is 0; the index of the entry that holds them, or -1.
    int AddTag(const TTagEntry &entry);

    // Every dataset of the block in its order, of every record (for checks and tests).
    std::vector<TIPTCDataset> Datasets() const;
    // The IPTC resources of the block (one for a file without any), and the datasets of one.
    int ResourceCount() const { return int(m_blocks.size()); }
    std::vector<TIPTCDataset> ResourceDatasets(int resource) const;
    // True when the Photoshop resources could not all be read; such a block is not written.
    bool IsDamaged() const { return m_damaged; }
    // True when the (first) IPTC resource declared UTF-8 in its record 1:90.
    bool IsUtf8() const { return m_blocks.front().Utf8; }
    // In the (first) IPTC resource's encoding.
    QString DecodeValue(const QByteArray &value) const;
    // Throws EIPTCError naming the first character the encoding cannot store.
    QByteArray EncodeValue(const QString &value) const;
    // The values name-based calls cut since the last parse, each once.
    const std::vector<TIPTCCut> &Cuts() const { return m_cuts; }
    // The caller writes the same change into the file's XMP packet: an IPTC digest that matched
    // the IPTC before is made to match it after, so XMP-aware programs go on trusting the XMP.
    void SetXMPInStep(bool inStep) { m_xmpInStep = inStep; }

private:
    struct Resource {
        quint16 Id = 0;
        QByteArray Bytes; // the whole resource as the file had it, padding included
        qint64 DataAt = 0; // where its data starts in Bytes
        qint64 Size = 0;   // its data's size as the resource says
        QByteArrayView data() const { return QByteArrayView(Bytes).sliced(DataAt, Size); }
        // The resource with other data: its signature, id and name as they were.
        QByteArray withData(const QByteArray &data) const;
    };
    // A dataset of the block, or the place of an empty list entry (writes nothing), with the IPTC
    // resource it belongs to (an index into m_blocks). The datasets stand in resource order.
    struct Stored {
        TIPTCDataset Set;
        bool EmptyList = false;
        size_t Block = 0;
    };
    // One IPTC resource.
    struct Block {
        qint64 Resource = -1; // its index in m_resources; -1 for one the file lacks (written new)
        std::vector<TIPTCDataset> Parsed; // its datasets as read: unchanged, it is written as read
        bool Utf8 = false;                // its record 1:90 declares UTF-8
    };
    void parseResources(QByteArrayView block);
    void parseDatasets(QByteArrayView bytes, size_t block);
    void refresh(); // the entries from the datasets
    QStringList itemsOf(const Stored &s) const; // a dataset's text as list items
    bool isListEntry(int index) const;
    // Where a new dataset of a record goes in an IPTC resource: after the record's last one, else
    // before the first dataset of a later record, else at the resource's end.
    size_t insertionPoint(int record, size_t block) const;
    // The first dataset of the resource with these numbers, or m_datasets.size().
    size_t firstOf(int record, int dataset, size_t block) const;
    // Right after the resource's last dataset of a list (else insertionPoint).
    size_t afterList(int row, size_t block) const;
    std::vector<Stored> storedOf(const TTagEntry &entry, size_t block);
    int entryOfDataset(size_t dataset) const;
    int appendItems(int row, const QStringList &items);
    // Appends the items, encoded, after the list's last dataset in every IPTC resource.
    void appendToEveryBlock(int row, const QStringList &items);
    // wholeItems: a kept dataset holds exactly the item (else: reads as just that item).
    int replaceList(int row, const QStringList &items, bool wholeItems = false);
    int removeMatching(int row, const QStringList &items);
    int reconcileList(int index, const QStringList &items);
    int listRow(const QByteArray &name) const; // the table row of a list's name, or -1
    bool isListDataset(const Stored &s, int row) const;
    // Turns the Windows-1252 resources into UTF-8 when one of the values needs it (see above).
    void makeRoomFor(const QStringList &values);
    QString decode(const QByteArray &value, size_t block) const;
    QByteArray encode(const QString &value, size_t block) const;
    // The value cut to the row's dataset (noted in m_cuts) and encoded for the resource; its
    // refusal names the field and the file.
    QByteArray encodeFor(const QString &value, int row, size_t block);
    // The data a changed IPTC resource is written with.
    QByteArray resourceData(size_t block) const;
    bool blockChanged(size_t block) const;

    TimgData *m_owner = nullptr;
    std::vector<Stored> m_datasets;
    std::vector<TTagEntry> m_tags;
    std::vector<std::vector<size_t>> m_tagDatasets; // the datasets of each entry, in order
    std::vector<Block> m_blocks; // never empty
    bool m_damaged = false;
    bool m_digestCurrent = false; // the file's IPTC digest matched its first IPTC resource
    bool m_xmpInStep = false;
    std::vector<TIPTCCut> m_cuts;
    // The resources of the parsed block in their order, kept for the write; empty when the block
    // had none (a fresh or bare IIM block).
    std::vector<Resource> m_resources;
};
