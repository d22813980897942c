// The directory walk on hostile blocks, IFD1 and the thumbnail, and the derived 35 mm focal length.
#include "ExifTestFiles.h"
#include "Exceptions.h"
#include "JpegImage.h"
#include "TestSupport.h"
#include "dEXIF.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>

using namespace exiftest;

namespace {

// One 12-byte directory entry as the helpers write it; dir() decides how value's bytes are laid
// out in the entry's 4-byte field.
struct RawEntry {
    quint16 tag, type;
    quint32 count, value; // value: the 4-byte field as a number (offset or inline value)
};

// One directory: n, the entries, the next-directory offset.
QByteArray dir(const Order &o, const std::vector<RawEntry> &entries, quint32 next = 0,
               int claimedCount = -1)
{
    // claimedCount lets a case write an entry count that disagrees with the entries actually
    // present, as the n = 0xFFFF case does; at -1 the real number of entries is written.
    QByteArray d = o.u16(claimedCount >= 0 ? quint32(claimedCount) : quint32(entries.size()));
    for (const RawEntry &e : entries) {
        d += o.u16(e.tag) + o.u16(e.type) + o.u32(e.count);
        // A single SHORT goes in the first two bytes of the field with two zero bytes after it;
        // written as u32 under big-endian order it would land in the last two bytes, where a
        // reader of the first two would see 0.
        if (e.type == 3 && e.count == 1)
            d += o.u16(e.value) + o.u16(0);
        else
            d += o.u32(e.value);
    }
    // Each directory is 2 + 12 × entries + 4 bytes, so 18 for one entry and 30 for two, which the
    // offsets in the tests below depend on.
    return d + o.u32(next);
}

QByteArray header(const Order &o, quint32 ifd0)
{
    // Byte-order mark and the magic 42 in that order, then IFD0's offset: 8 bytes, so a directory
    // appended right after starts at offset 8.
    return (o.big ? QByteArray("MM\0\x2A", 4) : QByteArray("II\x2A\0", 4)) + o.u32(ifd0);
}

// Reads a JPEG whose EXIF block is tiff; the reader stays alive for the checks.
std::unique_ptr<TimgData> readExif(const QByteArray &tiff, const QString &dirPath)
{
    // Every call writes the same x.jpg, so each case overwrites the previous one's file.
    const QString file = QDir(dirPath).filePath(QStringLiteral("x.jpg"));
    testfiles::writeAll(file, jpegWithHead({exifApp1(tiff)}));
    auto reader = std::make_unique<TimgData>();
    EXPECT_TRUE(reader->ReadMetadata(file));
    EXPECT_EQ(reader->ErrorText, QByteArray("<none>"));
    return reader;
}

} // namespace

TEST(ExifDirectory, HostileBlocksReadNothingOutOfRange)
{
    const Order o{false};
    const RawEntry orientation{0x0112, 3, 1, 6};
    // A named TIFF block and how many tags the reader must keep from it.
    struct Case {
        const char *name;
        QByteArray tiff;
        int tags;
    };
    // IFD0 at 8 with the EXIF IFD at 8 + 18 + 12 = 38 when it has two entries
    const std::vector<Case> cases = {
        {"IFD0 offset near 2^32", header(o, 0xFFFFFFF0) + dir(o, {orientation}), 0},
        {"IFD0 offset that wraps in 32 bits", header(o, 0xFFFFFFF8) + dir(o, {orientation}), 0},
        {"IFD0 offset 0 reads at 8", header(o, 0) + dir(o, {orientation}), 1},
        {"value offset near 2^32", header(o, 8) + dir(o, {{0x010F, 2, 10, 0xFFFFFFFC}, orientation}), 2},
        {"count x size beyond 32 bits", header(o, 8) + dir(o, {{0x011A, 5, 0xFFFFFFFF, 8}, orientation}), 2},
        {"n = 0xFFFF", header(o, 8) + dir(o, {orientation}, 0, 0xFFFF), 0},
        {"entries run past the block", header(o, 8) + dir(o, {orientation, orientation}).left(20), 0},
        {"EXIF offset pointing at IFD0", header(o, 8) + dir(o, {orientation, {0x8769, 4, 1, 8}}), 2},
        {"A -> B -> A and B -> B",
         header(o, 8) + dir(o, {orientation, {0x8769, 4, 1, 38}})
             + dir(o, {{0xA005, 4, 1, 8}, {0x8769, 4, 1, 38}, {0xA002, 3, 1, 99}}),
         5},
        {"GPS pointer outside", header(o, 8) + dir(o, {orientation, {0x8825, 4, 1, 0x7FFFFFFF}}), 2},
        {"unknown types are skipped", header(o, 8) + dir(o, {{0x0112, 0, 1, 6}, {0x0112, 99, 1, 6}}), 0},
    };
    QTemporaryDir tmp;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto reader = readExif(c.tiff, tmp.path());
        ASSERT_NE(reader->Exif(), nullptr);
        TImageInfo &exif = *reader->Exif();
        // Wrapped or far IFD0 offsets, a count of 0xFFFF and a truncated entry table must give no
        // tags; a bad value offset or an overflowing count × size keeps both entries; the loop
        // case keeps A's two entries plus B's three, 5, so each directory counts once.
        EXPECT_EQ(exif.TagCount(), c.tags);
        for (const TTagEntry &t : exif.Tags) {
            // Whatever an entry's offset and count claim, its Raw may be no longer than the whole
            // EXIF buffer, and Size must equal Raw's length.
            EXPECT_LE(qint64(t.Raw.size()), qint64(exif.Buffer.size()));
            EXPECT_EQ(t.Size, quint32(t.Raw.size()));
        }
        exif.ReadThumbnailDir(); // whatever the next-directory field says
        // None of these blocks may yield a thumbnail, even after IFD1 has been read.
        EXPECT_EQ(reader->ExtractThumbnail(), nullptr);
    }
}

TEST(ExifDirectory, DeepChainsStop)
{
    // every SubIFD points at a new directory one further on: the walk stops at its depth cap
    const Order o{true};
    // Each directory holds two entries, 30 bytes, so directory i starts at 8 + 30i.
    QByteArray tiff = header(o, 8);
    const int levels = 200;
    for (int i = 0; i < levels; ++i) {
        // For i = 0 this is 38, the next directory; the last one points at 6008, which is the end
        // of the 8 + 200 × 30 = 6008-byte block.
        const quint32 next = quint32(8 + (i + 1) * 30);
        tiff += dir(o, {{0x0112, 3, 1, 1}, {0x014A, 4, 1, next}});
    }
    QTemporaryDir tmp;
    const auto reader = readExif(tiff, tmp.path());
    EXPECT_GT(reader->Exif()->TagCount(), 0);
    // Each level offers two tags, so fewer than 400 means the walk stopped before the bottom, and
    // more than zero means it didn't drop the whole block.
    EXPECT_LT(reader->Exif()->TagCount(), 2 * levels);
}

TEST(ExifDirectory, ThumbnailPresentThresholds)
{
    const Order o{false};
    QTemporaryDir tmp;
    // IFD1 at offset 14 or 22 after an empty IFD0, with a long tail
    for (quint32 at : {14u, 21u, 22u}) {
        SCOPED_TRACE(at);
        // Header plus an empty IFD0 is 8 + 6 = 14 bytes, so IFD1 at 14 follows directly, and the
        // padding below adds 7 zero bytes for 21 and 8 for 22.
        QByteArray tiff = header(o, 8) + dir(o, {}, at);
        tiff += QByteArray(int(at) - tiff.size(), '\0');
        tiff += dir(o, {{0x0103, 3, 1, 6}}) + QByteArray(400, '\0');
        const auto reader = readExif(tiff, tmp.path());
        EXPECT_EQ(reader->Exif()->ThumbStart, at);
        // Only a start beyond 21 counts as a thumbnail, so 21 is the largest start still refused.
        EXPECT_EQ(reader->ThumbnailPresent(), at > 21);
    }
    // the length from IFD1 to the end of the block: 256 is too short, 257 is enough
    for (int tail : {256, 257}) {
        SCOPED_TRACE(tail);
        // Header and empty IFD0 take 14 bytes; 10 zeros put IFD1 at 24, matching the
        // next-directory field.
        QByteArray tiff = header(o, 8) + dir(o, {}, 24) + QByteArray(10, '\0');
        const QByteArray ifd1 = dir(o, {{0x0103, 3, 1, 6}});
        // IFD1 is 18 bytes, so tail − 18 padding ends the block exactly tail bytes after IFD1's
        // start, which ThumbLength must report.
        tiff += ifd1 + QByteArray(tail - int(ifd1.size()), '\0');
        const auto reader = readExif(tiff, tmp.path());
        EXPECT_EQ(reader->Exif()->ThumbLength, tail);
        EXPECT_EQ(reader->ThumbnailPresent(), tail > 256);
    }
}

TEST(ExifDirectory, ThumbnailExtraction)
{
    // The embedded thumbnail; the checks below expect its width to be 16.
    const QByteArray thumb = jpegWithHead({}, 16, 12);
    QTemporaryDir tmp;
    for (bool big : {false, true}) {
        const Order o{big};
        Layout l;
        l.ifd0 = {shortE(o, 0x0112, {1})};
        l.ifd1 = {shortE(o, 0x0103, {6})};
        l.thumbnail = thumb;
        const auto reader = readExif(tiffBlock(big, l), tmp.path());
        ASSERT_TRUE(reader->ThumbnailPresent());
        EXPECT_EQ(reader->ExtractThumbnail(), nullptr); // compression still unknown
        // Reading IFD1 sets ThumbCompression to 6 from its Compression entry while its entries are
        // counted apart from Tags.
        reader->Exif()->ReadThumbnailDir();
        EXPECT_EQ(reader->Exif()->ThumbCompression, 6);
        EXPECT_EQ(reader->Exif()->FindTag("Compression"), -1); // IFD1 stays out of Tags
        EXPECT_GE(reader->Exif()->ThumbTagCount(), 3);
        const auto image = reader->ExtractThumbnail();
        ASSERT_NE(image, nullptr);
        // Extraction returns the embedded bytes unchanged, and both the header width and the
        // decoded image give 16.
        EXPECT_EQ(image->Data(), thumb);
        EXPECT_EQ(image->Width(), 16);
        EXPECT_EQ(image->ToImage().width(), 16);
    }
    // a thumbnail that starts like a JPEG but has no frame fails to load
    const Order o{false};
    Layout l;
    l.ifd0 = {shortE(o, 0x0112, {1})};
    l.ifd1 = {shortE(o, 0x0103, {6})};
    // Markers and zeros with no frame header, so loading must throw EInOutError instead of
    // returning nullptr.
    l.thumbnail = QByteArray("\xFF\xD8\xFF\xDB\x00\x04\x00\x00", 8) + QByteArray(300, '\0')
                  + QByteArray("\xFF\xD9", 2);
    const auto reader = readExif(tiffBlock(false, l), tmp.path());
    // IFD1 must be read first; otherwise ExtractThumbnail returns nullptr before trying to decode
    // anything.
    reader->Exif()->ReadThumbnailDir();
    EXPECT_THROW(reader->ExtractThumbnail(), EInOutError);
}

TEST(ExifDirectory, FocalLength35)
{
    const Order o{false};
    // Focal length 6.3 mm, a 2048 × 1536 image and a per-unit resolution of 9031; withY adds the
    // second resolution 9094 and with35 a stored 35 mm value of 35.
    auto layout = [&](bool withY, bool with35) {
        Layout l;
        l.ifd0 = {shortE(o, 0x0128, {2})};
        l.exif = {rationalE(o, 0x920A, {{63, 10}}), shortE(o, 0xA002, {2048}), shortE(o, 0xA003, {1536}),
                  rationalE(o, 0xA20E, {{9031, 1}}), shortE(o, 0xA210, {2})};
        if (withY)
            l.exif.push_back(rationalE(o, 0xA20F, {{9094, 1}}));
        if (with35)
            l.exif.push_back(shortE(o, 0xA405, {35}));
        return tiffBlock(false, l);
    };
    QTemporaryDir tmp;
    {
        const auto reader = readExif(layout(true, false), tmp.path());
        const TImageInfo &exif = *reader->Exif();
        const int i = exif.FindTag("FocalLengthIn35mmFilm");
        // The derived entry is appended after every entry read from the file.
        ASSERT_EQ(i, exif.TagCount() - 1); // after every entry of the file
        // Sensor size in mm is pixels × 25.4 / resolution: w ≈ 5.760 and h ≈ 4.290, so the
        // diagonal is ≈ 7.182.
        const double w = 2048 * 25.4 / 9031, h = 1536 * 25.4 / 9094;
        // 43.26661531 is √(36² + 24²), the diagonal of a 36 × 24 mm frame; 6.3 × 43.2666 / 7.182 ≈
        // 37.95.
        const double f35 = 6.3 * 43.26661531 / std::sqrt(w * w + h * h);
        // Data holds the number already formatted with %5.2f, here "37.95", and FormatString adds
        // the unit when shown.
        EXPECT_EQ(exif.Tags[i].Data, FormatFloat("%5.2f", f35));
        EXPECT_EQ(exif.Tags[i].FormatString, QByteArray("%s mm"));
        EXPECT_EQ(exif.Tags[i].ValueType, 10);
        EXPECT_EQ(exif.Tags[i].Description, QByteArray("Focal Length in 35mm Film"));
        EXPECT_NEAR(f35, 37.95, 0.05);
    }
    {
        const auto reader = readExif(layout(true, true), tmp.path());
        const TImageInfo &exif = *reader->Exif();
        // A stored value is kept and shown as "35.00 mm", and the count below proves no second
        // 0xA405 entry is derived; the name's case differs from the table's, and the lookup
        // ignores it.
        EXPECT_EQ(exif.GetTagValue("FocalLengthin35mmFilm"), QByteArray("35.00 mm"));
        int n = 0;
        for (const TTagEntry &t : exif.Tags)
            n += t.TagNumber == 0xA405;
        EXPECT_EQ(n, 1);
    }
    {
        const auto reader = readExif(layout(false, false), tmp.path());
        // Without the Y resolution nothing is derived.
        EXPECT_EQ(reader->Exif()->FindTag("FocalLengthin35mmFilm"), -1);
    }
}

TEST(ExifDirectory, TagQueries)
{
    const Order o{true};
    Layout l;
    l.ifd0 = {asciiE(0x010F, "NIKON CORPORATION"), shortE(o, 0x0112, {8})};
    l.exif = {asciiE(0x9003, "2009:09:18 10:20:30"), undefE(0x9000, "0220")};
    QTemporaryDir tmp;
    const auto reader = readExif(tiffBlock(true, l), tmp.path());
    const TImageInfo &exif = *reader->Exif();
    // sub-directory entries come before their parent's later entries
    ASSERT_EQ(exif.TagCount(), 5);
    EXPECT_EQ(exif.Tags[0].Name, QByteArray("Make"));
    EXPECT_EQ(exif.Tags[2].Name, QByteArray("DateTimeOriginal"));
    // The ExifOffset entry follows the two entries of the directory it points to.
    EXPECT_EQ(exif.Tags[4].Name, QByteArray("ExifOffset"));
    // Name lookups ignore case.
    EXPECT_EQ(exif.FindTag("orientation"), 1);
    EXPECT_EQ(exif.GetTagValue("ORIENTATION"), QByteArray("Clockwise 90\xB0"));
    EXPECT_EQ(exif.GetTagInteger("Orientation"), 8);
    // A missing name or an out-of-range index gives an entry with TagNumber 0 rather than failing,
    // and GetTagNumber gives 0.
    EXPECT_EQ(exif.GetTagByName("nothing").TagNumber, 0);
    EXPECT_EQ(exif.GetTag(99).TagNumber, 0);
    EXPECT_EQ(exif.GetTagNumber("nothing"), 0);
    // ExifVersion and CameraMake are filled from their tags during the read.
    EXPECT_EQ(exif.ExifVersion, QByteArray("0220"));
    EXPECT_EQ(exif.CameraMake, QByteArray("NIKON CORPORATION"));
    EXPECT_EQ(exif.Tags[0].Description, QByteArray("Make"));
    EXPECT_EQ(exif.Tags[0].TableId, 0u);
}
