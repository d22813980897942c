// Camera maker notes: the real cameras against exiftool, and notes built byte by byte.
#include "ExifTestFiles.h"
#include "TestSupport.h"
#include "dEXIF.h"
#include "msData.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>

using namespace exiftest;

namespace {

using Reference = std::multimap<std::pair<QString, int>, std::pair<QString, QJsonValue>>;

// exiftool's maker-note values by group and tag id, each with its tag name.
Reference makerReference(const QString &file)
{
    // A multimap, because exiftool can report several tags under one group and id, for instance
    // items of different Canon records sharing an item number. Callers walk equal_range and pick
    // by name or value.
    Reference ref;
    for (const ReferenceTag &t : exiftoolReference(file, {QStringLiteral("-MakerNotes:all")}))
        ref.insert({{t.group, t.id}, {t.name, t.value}});
    return ref;
}

// Strips one pair of surrounding double quotes, turns every ", " into a single space and trims, so
// our list "4, 1" compares equal to exiftool's space-separated "4 1". A lone quote character (size
// 1) is left alone.
QString normalised(const QByteArray &shown)
{
    QByteArray s = shown;
    if (s.size() >= 2 && s.startsWith('"') && s.endsWith('"'))
        s = s.mid(1, s.size() - 2);
    s.replace(", ", " ");
    return QString::fromLatin1(s).trimmed();
}

// Does our entry show what exiftool read?
bool agrees(const TTagEntry &t, const QJsonValue &ref)
{
    // Any string exiftool marks as binary or base64 counts as agreement, and so do string values
    // of rational types 5 and 10. Any reference that is neither a string nor a number (array,
    // bool, object) also counts as agreement, so only strings and numbers are really compared.
    const QString ours = normalised(t.Data);
    if (ref.isString()) {
        const QString r = ref.toString();
        if (r.startsWith(QStringLiteral("(Binary")) || r.startsWith(QStringLiteral("base64:")))
            return true;
        if (t.ValueType == 5 || t.ValueType == 10)
            return true; // "undef" and the like for x/0
        return ours == r.trimmed();
    }
    if (!ref.isDouble())
        return true;
    const double r = ref.toDouble();
    // An entry with a code table is compared through the same table: exiftool's number is
    // truncated to an integer, decoded with our ValueCodes, and the result must equal our Data
    // exactly.
    if (!t.ValueCodes.isEmpty())
        return t.Data == DecodeField(t.ValueCodes, QByteArray::number(qint64(r)));
    // Otherwise both sides are compared as numbers with a relative tolerance of 1e-6 plus 1e-9
    // absolute. For example, our "28/10" goes through FractionValue to 2.8, which matches
    // exiftool's 2.8 within 2.8e-6.
    const double v = ours.contains(QLatin1Char('/')) ? FractionValue(ours.toLatin1()) : ours.toDouble();
    return std::fabs(v - r) <= std::fabs(r) * 1e-6 + 1e-9;
}

// exiftool's names of the Canon record items we decode, by record tag and item.
const std::map<std::pair<int, int>, QString> canonItemNames = {
    {{1, 1}, QStringLiteral("MacroMode")},        {{1, 2}, QStringLiteral("SelfTimer")},
    {{1, 3}, QStringLiteral("Quality")},          {{1, 4}, QStringLiteral("CanonFlashMode")},
    {{1, 5}, QStringLiteral("ContinuousDrive")},  {{1, 7}, QStringLiteral("FocusMode")},
    {{1, 10}, QStringLiteral("CanonImageSize")},  {{1, 11}, QStringLiteral("EasyMode")},
    {{1, 13}, QStringLiteral("Contrast")},        {{1, 14}, QStringLiteral("Saturation")},
    {{1, 15}, QStringLiteral("Sharpness")},       {{1, 17}, QStringLiteral("MeteringMode")},
    {{1, 19}, QStringLiteral("AFPoint")},         {{1, 20}, QStringLiteral("CanonExposureMode")},
    {{1, 23}, QStringLiteral("MaxFocalLength")},  {{1, 24}, QStringLiteral("MinFocalLength")},
    {{1, 25}, QStringLiteral("FocalUnits")},      {{1, 29}, QStringLiteral("FlashBits")},
    {{1, 32}, QStringLiteral("FocusContinuous")}, {{4, 7}, QStringLiteral("WhiteBalance")},
    {{4, 9}, QStringLiteral("SequenceNumber")},   {{4, 15}, QStringLiteral("FlashExposureComp")},
    {{4, 19}, QStringLiteral("FocusDistanceUpper")},
};

// Our names for the Canon items whose Data is the record's raw number and not a decoded word. Only
// these are compared numerically with exiftool, the rest only have to exist there.
const std::set<QByteArray> plainCanonItems = {"Self Timer", "Long focal", "Short focal", "Focal Units",
                                              "Flash Details", "Sequence Number", "Distance"};

// Every call writes to the same m.jpg in dir, replacing the last one. The checks are non-fatal, so
// a failed read still returns the reader, and the caller's own checks then report what is missing.
std::unique_ptr<TimgData> readJpeg(const QByteArray &jpeg, const QString &dir)
{
    const QString file = QDir(dir).filePath(QStringLiteral("m.jpg"));
    testfiles::writeAll(file, jpeg);
    auto reader = std::make_unique<TimgData>();
    EXPECT_TRUE(reader->ReadMetadata(file));
    EXPECT_EQ(reader->ErrorText, QByteArray("<none>"));
    return reader;
}

// Maker-note entries are the ones with TableId 1, as the Canon test also asserts for a decoded
// item. They are kept in the reader's order.
std::vector<TTagEntry> makerEntries(const TImageInfo &info)
{
    std::vector<TTagEntry> out;
    for (const TTagEntry &t : info.Tags)
        if (t.TableId == 1)
            out.push_back(t);
    return out;
}

// nth counts matches from zero. Because of &&, nth is only counted down on a name match, so nth 1
// returns the second entry with that name. Returns null when there are fewer matches, and the
// pointer is only valid while entries lives.
const TTagEntry *entryNamed(const std::vector<TTagEntry> &entries, const char *name, int nth = 0)
{
    for (const TTagEntry &t : entries)
        if (t.Name == name && nth-- == 0)
            return &t;
    return nullptr;
}

// A JPEG whose EXIF IFD holds the maker note, with an ExifImageWidth of 640 after it.
QByteArray jpegWithNote(bool big, const QByteArray &make, const QByteArray &note,
                        const QByteArray &exifVersion = "0220")
{
    // IFD0 carries the make under test. The EXIF IFD places the note before a width of 640 and an
    // FNumber of 28/10, so tests can check that reading goes on correctly after the note.
    const Order o{big};
    Layout l;
    l.ifd0 = {asciiE(0x010F, make), asciiE(0x0110, "Model X")};
    l.exif = {undefE(0x9000, exifVersion), undefE(0x927C, note), shortE(o, 0xA002, {640}),
              rationalE(o, 0x829D, {{28, 10}})};
    return jpegWithHead({exifApp1(tiffBlock(big, l))});
}

// A little-endian IFD at its own offset inside a note, with values counted from the note's start
// plus bias.
QByteArray noteDirectory(const Order &o, qint64 dirAt, qint64 bias,
                         const std::vector<Entry> &entries, QByteArray prefix)
{
    // Pads the prefix with zeros up to dirAt, so the prefix must not be longer than dirAt.
    prefix += QByteArray(dirAt - prefix.size(), '\0');
    QByteArray dir = o.u16(quint32(entries.size()));
    QByteArray values;
    // Out-of-line values start after the 2-byte count, 12 bytes per entry and the 4-byte next-IFD
    // link. For example, a directory at 18 with 4 entries gives 18 + 2 + 48 + 4 = 72.
    const qint64 valuesAt = dirAt + 2 + 12 * qint64(entries.size()) + 4;
    for (const Entry &e : entries) {
        dir += o.u16(e.tag) + o.u16(e.type) + o.u32(e.count);
        // Values of up to 4 bytes sit inside the entry, padded with zeros. Larger ones are
        // appended in entry order and get an offset minus bias: bias 10 counts from a TIFF header
        // inside the note, and a negative bias counts from a header placed before the note.
        if (e.value.size() <= 4) {
            dir += e.value + QByteArray(4 - e.value.size(), '\0');
        } else {
            dir += o.u32(quint32(valuesAt + values.size() - bias));
            values += e.value;
        }
    }
    // The next-IFD link is 0, and the values follow it directly, so the last out-of-line value
    // ends at the note's end.
    return prefix + dir + o.u32(0) + values;
}

} // namespace

// Reads each camera file and checks its maker entries one by one against exiftool's, looked up by
// that camera's exiftool group and the entry's tag number.
TEST(MakerNotes, CameraFilesAgreeWithExiftool)
{
    const std::vector<std::pair<QString, QString>> files = {
        {QStringLiteral("camera/Canon_DIGITAL_IXUS_400.jpg"), QStringLiteral("Canon")},
        {QStringLiteral("camera/Fujifilm_FinePix_E500.jpg"), QStringLiteral("FujiFilm")},
        {QStringLiteral("camera/Nikon_COOLPIX_P1.jpg"), QStringLiteral("Nikon")},
        {QStringLiteral("camera/Nikon_COOLPIX_P6000_gps.jpg"), QStringLiteral("Nikon")},
        {QStringLiteral("camera/Olympus_C960Z.jpg"), QStringLiteral("Olympus")},
        {QStringLiteral("camera/Sanyo_VPC-G250.jpg"), QStringLiteral("Sanyo")},
    };
    for (const auto &[name, group] : files) {
        SCOPED_TRACE(name.toStdString());
        const QString file = testfiles::fixture(name);
        TimgData reader;
        ASSERT_TRUE(reader.ReadMetadata(file));
        const Reference ref = makerReference(file);
        const auto entries = makerEntries(*reader.Exif());
        ASSERT_GE(entries.size(), 3u);
        int compared = 0;
        for (const TTagEntry &t : entries) {
            SCOPED_TRACE(t.Name.toStdString());
            // Undefined-type entries and the raw ExposureInfo lists are not compared.
            if (t.ValueType == 7 || t.Name == "ExposureInfo1" || t.Name == "ExposureInfo2")
                continue;
            // Items decoded from a Canon record are ASCII-typed entries without quotes, while text
            // read from the note itself comes in double quotes (as OwnerName shows).
            if (group == QStringLiteral("Canon") && t.ValueType == 2 && !t.Data.startsWith('"')) {
                // an item of a decoded Canon record
                const int record = t.TagNumber >= 0x0F00 ? 15 : (t.Name == "White balance" || t.Name == "Sequence Number" || t.Name == "OpticalZoom Step" || t.Name == "AF point" || t.Name == "Flash bias" || t.Name == "Distance") ? 4 : 1;
                const auto item = canonItemNames.find({record, t.TagNumber});
                if (item == canonItemNames.end())
                    continue;
                // exiftool keys a record item by its item index, so the range can hold
                // same-numbered items from other records. Only the one with the expected name and
                // a numeric value is used.
                auto [from, to] = ref.equal_range({group, t.TagNumber});
                bool found = false;
                for (auto it = from; it != to; ++it) {
                    if (it->second.first != item->second || !it->second.second.isDouble())
                        continue;
                    found = true;
                    double r = it->second.second.toDouble();
                    // exiftool divides the focal lengths by the focal units. Multiplying by 32
                    // undoes this for units of 32, as in the IXUS file: 22.21875 × 32 = 711.
                    if (item->second.endsWith(QStringLiteral("FocalLength")))
                        r *= 32; // exiftool divides by the focal units
                    if (item->second == QStringLiteral("FocusDistanceUpper"))
                        r *= 100;
                    // plain items are exiftool's number; decoded ones exist only for known values
                    if (plainCanonItems.count(t.Name)) {
                        // lround avoids an off-by-one from floating-point error, and trimmed drops
                        // the leading space our raw numbers carry (" 711").
                        EXPECT_EQ(t.Data.trimmed(), QByteArray::number(qint64(std::lround(r))));
                    }
                    ++compared;
                }
                // Every decoded item in the table must have a numeric counterpart at exiftool,
                // even when its text is not compared.
                EXPECT_TRUE(found) << item->second.toStdString();
                continue;
            }
            // Tags exiftool does not report are skipped and not counted. For the rest, it is
            // enough for any one of exiftool's values under that key to agree.
            auto [from, to] = ref.equal_range({group, t.TagNumber});
            if (from == to)
                continue;
            bool ok = false;
            for (auto it = from; it != to && !ok; ++it)
                ok = agrees(t, it->second.second);
            EXPECT_TRUE(ok) << t.Data.constData();
            ++compared;
        }
        // At least three comparisons per file, so a file whose entries were all skipped cannot
        // pass.
        EXPECT_GE(compared, 3);
    }
}

TEST(MakerNotes, CanonFocalLengthsSitWhereCanonWritesThem)
{
    TimgData reader;
    ASSERT_TRUE(reader.ReadMetadata(testfiles::fixture(QStringLiteral("camera/Canon_DIGITAL_IXUS_400.jpg"))));
    const auto entries = makerEntries(*reader.Exif());
    // exiftool: MaxFocalLength 22.21875 and MinFocalLength 7.40625 in units of 1/32 mm
    ASSERT_NE(entryNamed(entries, "Long focal"), nullptr);
    // Raw record numbers keep the leading space they are shown with: 711 / 32 and 237 / 32 give
    // the lengths in the comment above.
    EXPECT_EQ(entryNamed(entries, "Long focal")->Data, QByteArray(" 711"));
    EXPECT_EQ(entryNamed(entries, "Short focal")->Data, QByteArray(" 237"));
    EXPECT_EQ(entryNamed(entries, "Focal Units")->Data, QByteArray(" 32"));
    EXPECT_EQ(entryNamed(entries, "Macro mode")->Data, QByteArray("Normal"));
    // Text from the note is shown in double quotes.
    EXPECT_EQ(entryNamed(entries, "OwnerName")->Data, QByteArray("\"Jean-Pierre Grignon\""));
    // the record keeps the plain list of its numbers
    EXPECT_TRUE(entryNamed(entries, "ExposureInfo1")->Data.startsWith("92, 2, 0, 3, 1"));
}

TEST(MakerNotes, UnknownMakesReadNothing)
{
    QTemporaryDir dir;
    const Order o{false};
    // A bare directory at the note's start, with no header. Its one entry is tag 1 with two
    // shorts, small enough to sit inside the entry.
    const QByteArray note = noteDirectory(o, 0, 0, {shortE(o, 0x0001, {4, 1})}, {});
    // SONY and an empty make are not recognised, and "Ni" shows that a prefix of a known make is
    // not enough. In every case the EXIF entries after the note and the MakerNote tag itself are
    // still read.
    for (const char *make : {"SONY", "", "Ni"}) {
        SCOPED_TRACE(make);
        const auto reader = readJpeg(jpegWithNote(false, make, note), dir.path());
        EXPECT_TRUE(makerEntries(*reader->Exif()).empty());
        EXPECT_EQ(reader->Exif()->Width, 640);
        EXPECT_EQ(reader->Exif()->FindTag("MakerNote") >= 0, true);
    }
    // a Nikon make in mixed case is recognised
    const auto reader = readJpeg(jpegWithNote(false, "Nikon Corporation", note, "0200"), dir.path());
    ASSERT_EQ(makerEntries(*reader->Exif()).size(), 1u);
    EXPECT_EQ(makerEntries(*reader->Exif())[0].Name, QByteArray("FamilyID"));
    EXPECT_EQ(makerEntries(*reader->Exif())[0].Data, QByteArray("4, 1"));
}

TEST(MakerNotes, FujiNoteInABigEndianFile)
{
    const Order le{false};
    // The note starts with 12 bytes: the maker name and the little-endian offset 12 of its
    // directory. Values are counted from the note's start and stay little-endian even though the
    // file is big-endian.
    const QByteArray note = noteDirectory(le, 12, 0,
                                          {asciiE(0x1000, "FINE   "), shortE(le, 0x1001, {3}),
                                           shortE(le, 0x1020, {1}), shortE(le, 0x1021, {7})},
                                          QByteArray("FUJIFILM\x0C\0\0\0", 12));
    QTemporaryDir dir;
    const auto reader = readJpeg(jpegWithNote(true, "FUJIFILM", note), dir.path());
    TImageInfo &exif = *reader->Exif();
    const auto entries = makerEntries(exif);
    ASSERT_NE(entryNamed(entries, "Quality"), nullptr);
    EXPECT_EQ(entryNamed(entries, "Quality")->Data, QByteArray("\"FINE   \""));
    // 0x1001 = 3 decodes to Normal and 0x1020 = 1 to On. A value outside a decoded tag's list
    // produces no entry at all, not a raw number.
    EXPECT_EQ(entryNamed(entries, "Sharpness")->Data, QByteArray("Normal"));
    EXPECT_EQ(entryNamed(entries, "Macro")->Data, QByteArray("On"));
    EXPECT_EQ(entryNamed(entries, "Focusmode"), nullptr); // 7 is not in its list
    // the EXIF entries after the note are read big-endian again
    EXPECT_TRUE(exif.BigEndian);
    EXPECT_EQ(exif.Width, 640);
    EXPECT_EQ(exif.GetTagValue("FNumber"), QByteArray("F2.8"));
}

TEST(MakerNotes, CanonRecords)
{
    const Order o{false};
    std::initializer_list<quint32> settings = {66, 1, 0, 3, 1, 0, 0, 4, 0, 0, 0, 0, 0, 65535};
    // This first note is built only so it can be found inside the TIFF block. Its offsets are
    // counted from the note and are wrong for Canon.
    const QByteArray note = noteDirectory(
        o, 0, 0,
        {shortE(o, 0x0001, settings), shortE(o, 0x000F, {8, 0x0101, 0x0100, 0x1000, 0x0F01, 0x0E00})},
        {});
    // Canon value offsets count from the TIFF header: place the note's values by hand
    QTemporaryDir dir;
    // the note's big values sit right after it, so make offsets relative to the TIFF header by
    // reading where the builder put the note
    Layout l;
    l.ifd0 = {asciiE(0x010F, "Canon"), asciiE(0x0110, "Canon EOS")};
    l.exif = {undefE(0x927C, note)};
    QByteArray tiff = tiffBlock(false, l);
    // indexOf assumes the note's bytes occur only once in the block.
    const qint64 noteAt = tiff.indexOf(note);
    ASSERT_GT(noteAt, 0);
    // The rebuilt note has the same size, because only the offsets change. Its bias of -noteAt
    // adds the note's position, so values are counted from the TIFF header and the rest of the
    // block stays in place.
    tiff.replace(noteAt, note.size(), noteDirectory(o, 0, -noteAt, {shortE(o, 0x0001, settings),
                                                                    shortE(o, 0x000F, {8, 0x0101, 0x0100, 0x1000, 0x0F01, 0x0E00})},
                                                    {}));
    const auto reader = readJpeg(jpegWithHead({exifApp1(tiff)}), dir.path());
    const auto entries = makerEntries(*reader->Exif());
    ASSERT_NE(entryNamed(entries, "Macro mode"), nullptr);
    // Item 1 holds 1 and shows Macro. The decoded item carries ASCII type 2 and the maker table
    // id.
    EXPECT_EQ(entryNamed(entries, "Macro mode")->Data, QByteArray("Macro"));
    EXPECT_EQ(entryNamed(entries, "Macro mode")->ValueType, 2);
    EXPECT_EQ(entryNamed(entries, "Macro mode")->TableId, 1u);
    // Item 13 holds 65535 and shows Low.
    EXPECT_EQ(entryNamed(entries, "Contrast")->Data, QByteArray("Low"));
    EXPECT_EQ(entryNamed(entries, "Compression Rate")->Data, QByteArray("Basic"));
    EXPECT_EQ(entryNamed(entries, "ExposureInfo1")->Data,
              QByteArray("66, 1, 0, 3, 1, 0, 0, 4, 0, 0, 0, 0, 0, 65535"));
    // past the end of the list a decoded item shows "0", a plain one nothing
    EXPECT_EQ(entryNamed(entries, "Metering Mode")->Data, QByteArray("0"));
    EXPECT_EQ(entryNamed(entries, "Long focal"), nullptr);
    // custom functions: 0x0101 and 0x0100 both name Noise Reduction; 0x1000 is passed over
    ASSERT_NE(entryNamed(entries, "Noise Reduction", 1), nullptr);
    EXPECT_EQ(entryNamed(entries, "Noise Reduction", 0)->Data, QByteArray(" On"));
    EXPECT_EQ(entryNamed(entries, "Noise Reduction", 1)->Data, QByteArray(" Off"));
    EXPECT_EQ(entryNamed(entries, "Shutter Release w/o CF Card")->Data, QByteArray("Disable"));
    EXPECT_EQ(entryNamed(entries, "Superimposed Display")->Data, QByteArray(" On")); // the last item
    // The list's first number (66) becomes no item: no entry has tag number 0.
    for (const TTagEntry &t : entries)
        EXPECT_NE(t.TagNumber, 0);
}

TEST(MakerNotes, NikonNotesAtTheirEdges)
{
    // newer layout: "Nikon" 00 02 10 00 00, its own TIFF header at 10 (little-endian here, in a
    // big-endian file), the directory at 18, offsets counted from 10
    const Order le{false};
    // The 18-byte header described above. The directory follows it directly at offset 18.
    const QByteArray head = QByteArray("Nikon\0\x02\x10\0\0II\x2A\0\x08\0\0\0", 18);
    // Two shorts fit inside their entry, while the ASCII values and the four rationals (32 bytes)
    // go out of line, counted from offset 10.
    const QByteArray note = noteDirectory(le, 18, 10,
                                          {shortE(le, 0x0002, {0, 100}), asciiE(0x008D, "MODE2"),
                                           rationalE(le, 0x0084, {{180, 10}, {550, 10}, {35, 10}, {56, 10}}),
                                           asciiE(0x0003, "COLOR")},
                                          head);
    // The last value ending exactly at the note's end checks that a value touching the end is
    // still read.
    ASSERT_TRUE(note.endsWith(QByteArray("COLOR\0", 6))); // the last value ends at the note's end
    QTemporaryDir dir;
    {
        const auto reader = readJpeg(jpegWithNote(true, "NIKON CORPORATION", note, "0220"), dir.path());
        const auto entries = makerEntries(*reader->Exif());
        ASSERT_EQ(entries.size(), 4u);
        EXPECT_EQ(entryNamed(entries, "ISOSpeed")->Data, QByteArray("0, 100"));
        EXPECT_EQ(entryNamed(entries, "ColorMode", 0)->Data, QByteArray("Mode 2 (Adobe RGB)"));
        // The rationals 180/10, 550/10, 35/10 and 56/10 become the focal range and the aperture
        // range.
        EXPECT_EQ(entryNamed(entries, "LensInformation")->Data, QByteArray("18.0-55.0(mm)  F3.5-F5.6"));
        EXPECT_EQ(entryNamed(entries, "ColorMode", 1)->Data, QByteArray("\"COLOR\""));
        EXPECT_EQ(reader->Exif()->Width, 640);
        EXPECT_TRUE(reader->Exif()->BigEndian);
    }
    {
        // the same note cut inside its entry table: what lies inside is read, nothing beyond
        const QByteArray cut = note.left(18 + 2 + 12 * 2 + 5);
        const auto reader = readJpeg(jpegWithNote(false, "NIKON", cut, "0220"), dir.path());
        const auto entries = makerEntries(*reader->Exif());
        EXPECT_EQ(entries.size(), 2u);
        EXPECT_EQ(reader->Exif()->Width, 640);
    }
    {
        // shorter than its header
        const auto reader = readJpeg(jpegWithNote(false, "NIKON", note.left(12), "0220"), dir.path());
        EXPECT_TRUE(makerEntries(*reader->Exif()).empty());
        EXPECT_EQ(reader->Exif()->Width, 640);
    }
}

TEST(MakerNotes, ListHelpers)
{
    // Without the separator, TextBefore returns the whole text and TextAfter returns nothing.
    EXPECT_EQ(TextBefore("a, b, c", ", "), QByteArray("a"));
    EXPECT_EQ(TextBefore("abc", ", "), QByteArray("abc"));
    EXPECT_EQ(TextAfter("a, b, c", ", "), QByteArray("b, c"));
    EXPECT_EQ(TextAfter("abc", ", "), QByteArray());
    // NthItem counts from 1, and an index past the last item gives an empty result.
    EXPECT_EQ(NthItem("a, b, c", 3, ", "), QByteArray("c"));
    EXPECT_EQ(NthItem("a,b", 2, ","), QByteArray("b"));
    EXPECT_EQ(NthItem("a,b", 5, ","), QByteArray());
    // CountItems counts separators, not items: three items give 2, and empty text gives 0.
    EXPECT_EQ(CountItems("a,b,c", ","), 2);
    EXPECT_EQ(CountItems("", ","), 0);
}
