// The JPEG head walk: which sections are kept and recognised, and how broken heads end it.
#include "ExifTestFiles.h"
#include "TestSupport.h"
#include "dEXIF.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <tiffio.h>

#include <vector>

using namespace exiftest;

namespace {

// Builds a little-endian APP1 EXIF segment whose IFD0 holds two entries, a make text and
// orientation 6. This is why the rows that find this EXIF expect a tag count of 2, and why
// SectionsKeepLengthAndPayload expects that make and a rotation text back.
QByteArray smallExif()
{
    // Must match the false passed to tiffBlock below: shortE writes its value in this order, and a
    // mismatch would put the orientation's two bytes in the wrong order inside a little-endian
    // block.
    const Order o{false};
    Layout l;
    l.ifd0 = {asciiE(0x010F, "Canon"), shortE(o, 0x0112, {6})};
    return exifApp1(tiffBlock(false, l));
}

// The header holds the payload length plus the two length bytes, so app(0xFE, "note") yields FF FE
// 00 06 followed by the four letters.
QByteArray app(int marker, const char *text) { return segment(marker, QByteArray(text)); }

// One row of WalkTable: the file's bytes, the expected return of ReadMetadata, ErrorText
// afterwards, SectionCount, whether EXIF, IPTC and a comment are present, and the EXIF tag count,
// taken as 0 when Exif() returns null.
struct WalkCase {
    const char *name;
    QByteArray bytes;
    bool result;
    QByteArray errorText;
    int sectionCount;
    bool exif, iptc, comment;
    int tagCount;
};

} // namespace

TEST(ExifSections, WalkTable)
{
    // Only the SOI marker, which no expected section count includes: the first row's five sections
    // are APP0, APP1, APP13, COM and the scan header.
    const QByteArray soi("\xFF\xD8", 2);
    // A scan header with two bytes after it, so the rows that end with it have a scan to reach;
    // SOS itself counts as a section.
    const QByteArray sos = segment(0xDA, QByteArray("\x01\x01\x00\x00\x3F\x00", 6)) + "xx";
    const QByteArray exif = smallExif();
    // The expected counts leave XMP APP1 segments out, so the XMP-only row's 2 is APP0 and SOS. A
    // length below 2, a length past the file's end, or a stray FF at the end still returns true
    // with the sections read before the break. Only a missing SOI or an empty file fails with "Not
    // an EXIF file". An APP1 with the EXIF identifier but an unreadable byte order counts as EXIF
    // with zero tags.
    const std::vector<WalkCase> cases = {
        {"APP0 EXIF APP13 COM", soi + app(0xE0, "JFIF") + exif + photoshopApp13(iptcBlock("kw"))
                                    + app(0xFE, "note") + sos,
         true, "<none>", 5, true, true, true, 2},
        {"XMP before EXIF: EXIF still found", soi + xmpApp1() + exif + sos, true, "<none>", 2, true,
         false, false, 2},
        {"XMP only", soi + app(0xE0, "JFIF") + xmpApp1() + sos, false, "Not an EXIF file", 2, false,
         false, false, 0},
        // The walk goes on to the scan, so a late IPTC block is found (and never lost on a rewrite).
        {"APP13 as fifth section is found", soi + app(0xE0, "J") + app(0xE2, "a") + app(0xE2, "b")
                                                + app(0xE2, "c") + photoshopApp13(iptcBlock("kw")) + sos,
         true, "<none>", 6, false, true, false, 0},
        {"COM as fifth section is found", soi + app(0xE0, "J") + app(0xE2, "a") + app(0xE2, "b")
                                              + app(0xE2, "c") + app(0xFE, "note") + sos,
         true, "<none>", 6, false, false, true, 0},
        {"EXIF as sixth section is dropped", soi + app(0xFE, "c") + app(0xE2, "a") + app(0xE2, "b")
                                                 + app(0xE2, "c") + app(0xE2, "d") + exif + sos,
         true, "<none>", 6, false, false, true, 0},
        {"segment length 0", soi + app(0xFE, "note") + QByteArray("\xFF\xE2\x00\x00", 4) + exif,
         true, "<none>", 2, false, false, true, 0},
        {"segment length 1", soi + app(0xFE, "note") + QByteArray("\xFF\xE2\x00\x01", 4) + exif,
         true, "<none>", 2, false, false, true, 0},
        {"truncated after a section", soi + exif + QByteArray("\xFF", 1), true, "<none>", 1, true,
         false, false, 2},
        {"length past the end", soi + app(0xFE, "note") + QByteArray("\xFF\xE1\x40\x00Exif\0\0", 10),
         true, "<none>", 2, false, false, true, 0},
        {"no SOI", app(0xFE, "note") + sos, false, "Not an EXIF file", 0, false, false, false, 0},
        {"empty file", QByteArray(), false, "Not an EXIF file", 0, false, false, false, 0},
        {"APP1 with a bad byte order", soi + segment(0xE1, QByteArray("Exif\0\0XX\0\x2A", 10)) + sos,
         true, "<none>", 2, true, false, false, 0},
    };
    // One temporary directory serves all rows; each row writes its bytes to the same walk.jpg
    // before reading it.
    QTemporaryDir dir;
    for (const WalkCase &c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = dir.filePath(QStringLiteral("walk.jpg"));
        testfiles::writeAll(file, c.bytes);
        // A fresh reader per row, so section indexes and flags from an earlier row cannot carry
        // into the next.
        TimgData reader;
        EXPECT_EQ(reader.ReadMetadata(file), c.result);
        EXPECT_EQ(reader.ErrorText, c.errorText);
        EXPECT_EQ(reader.SectionCount, c.sectionCount);
        EXPECT_EQ(reader.ExifPresent(), c.exif);
        EXPECT_EQ(reader.IptcPresent(), c.iptc);
        // A negative CommentSection means no COM section was kept.
        EXPECT_EQ(reader.CommentSection >= 0, c.comment);
        // Exif() is null when no EXIF block exists, so the tag count is read only through a
        // non-null pointer.
        EXPECT_EQ(reader.Exif() ? reader.Exif()->TagCount() : 0, c.tagCount);
    }
}

// Checks what a kept section stores, on a decodable JPEG whose head is the three given segments.
TEST(ExifSections, SectionsKeepLengthAndPayload)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("a.jfif")); // .jfif reads as JPEG
    const QByteArray exif = smallExif();
    testfiles::writeAll(file, jpegWithHead({app(0xE0, "JFIF"), exif, app(0xFE, "note")}));
    TimgData reader;
    ASSERT_TRUE(reader.ReadMetadata(file));
    // The three given segments plus at least the scan header; the last kept section is SOS because
    // the walk ends there.
    ASSERT_GT(reader.SectionCount, 3); // the head up to SOS
    EXPECT_EQ(reader.Sections[reader.SectionCount - 1].Marker, 0xDA);
    const tSection &s = reader.Sections[reader.ExifSection];
    EXPECT_EQ(s.Marker, 0xE1);
    // Data starts after the FF marker pair and includes the two length bytes, so Size is the
    // segment size minus 2; for the COM segment that is the six bytes 00 06 and the word.
    EXPECT_EQ(s.Data, exif.mid(2));
    EXPECT_EQ(s.Size, exif.size() - 2);
    EXPECT_EQ(reader.Sections[reader.HeaderSection].Marker, 0xE0);
    EXPECT_EQ(reader.Sections[reader.CommentSection].Data, QByteArray("\x00\x06note", 6));
    EXPECT_TRUE(reader.HasMetadata());
    // Orientation 6 from smallExif, shown as this rotation text.
    EXPECT_EQ(reader.Exif()->GetTagValue("ORIENTATION"), QByteArray("CounterClockwise 90\xB0"));
    EXPECT_EQ(reader.Exif()->CameraMake, QByteArray("Canon"));
}

TEST(ExifSections, FileKindsAndMissingFiles)
{
    QTemporaryDir dir;
    TimgData reader;
    // A missing file fails with no error text, unlike every other failure in these tests.
    EXPECT_FALSE(reader.ReadMetadata(dir.filePath(QStringLiteral("missing.jpg"))));
    EXPECT_EQ(reader.ErrorText, QByteArray());

    // These are real JPEG bytes with EXIF, yet the .png name makes ReadMetadata fail, so the file
    // kind follows the extension and not the content.
    const QString png = dir.filePath(QStringLiteral("a.png"));
    testfiles::writeAll(png, QByteArray("\xFF\xD8", 2) + smallExif());
    EXPECT_FALSE(reader.ReadMetadata(png));
    EXPECT_EQ(reader.ErrorText, QByteArray("Not an EXIF file"));

    const QString unreadable = dir.filePath(QStringLiteral("locked.jpg"));
    testfiles::writeAll(unreadable, QByteArray("\xFF\xD8", 2) + smallExif());
    // Clearing every permission makes the file unreadable for ordinary users; the check below runs
    // only when that took effect.
    QFile::setPermissions(unreadable, QFileDevice::Permissions());
    if (!QFileInfo(unreadable).isReadable()) { // root reads everything
        EXPECT_FALSE(reader.ReadMetadata(unreadable));
        EXPECT_EQ(reader.ErrorText, QByteArray("Illegal Exif construction"));
    }
}

// Builds a TIFF whose header points past an empty decoy directory at offset 8 to the real IFD0 at
// the end, so the tags can only be found by following the header's offset.
TEST(ExifSections, TiffReadsIfd0WhereTheHeaderSays)
{
    QTemporaryDir dir;
    for (bool big : {false, true}) {
        const Order o{big};
        Layout l;
        l.ifd0 = {shortE(o, 0x0100, {640}), shortE(o, 0x0101, {480}), asciiE(0x010F, "NIKON"),
                  shortE(o, 0x0112, {3})};
        // IFD0 has four entries, so its directory is 2 + 12*4 + 4 = 54 bytes at offset 8; the make
        // text lies in the value area after it, at an offset the copied directory keeps, since
        // those bytes do not move.
        QByteArray tiff = tiffBlock(big, l);
        // move IFD0 away from offset 8: a decoy directory at 8, the real one at the end
        const QByteArray realDir = tiff.mid(8, 2 + 12 * 4 + 4);
        // The copy goes at the block's current end, and the IFD0 offset in header bytes 4 to 7 is
        // rewritten to point there.
        const quint32 realAt = quint32(tiff.size());
        tiff += realDir;
        tiff.replace(4, 4, o.u32(realAt));
        // Setting the entry count at offset 8 to zero leaves the old directory with no entries.
        tiff.replace(8, 2, o.u16(0)); // the decoy has no entries
        // Both the .nef name and the upper-case .TIF lead to TIFF reading, which TiffSource
        // confirms.
        const QString file = dir.filePath(big ? QStringLiteral("a.nef") : QStringLiteral("a.TIF"));
        testfiles::writeAll(file, tiff);
        TimgData reader;
        ASSERT_TRUE(reader.ReadMetadata(file));
        ASSERT_TRUE(reader.ExifPresent());
        // TiffMode stays false while the EXIF reader reports a TIFF source; the test holds both.
        EXPECT_FALSE(reader.TiffMode);
        EXPECT_TRUE(reader.Exif()->TiffSource);
        EXPECT_EQ(reader.Exif()->Width, 640);
        EXPECT_EQ(reader.Exif()->Height, 480);
        EXPECT_EQ(reader.Exif()->GetTagValue("Orientation"), QByteArray("Rotated 180\xB0"));
        // No IFD1 was written, so no thumbnail can be found.
        EXPECT_FALSE(reader.ThumbnailPresent());
    }
    const QString notTiff = dir.filePath(QStringLiteral("b.tif"));
    // A header with neither II nor MM is refused as "Not an EXIF file".
    testfiles::writeAll(notTiff, QByteArray("XX\x2A\0", 4));
    TimgData reader;
    EXPECT_FALSE(reader.ReadMetadata(notTiff));
    EXPECT_EQ(reader.ErrorText, QByteArray("Not an EXIF file"));
}

namespace {

// A TIFF as libtiff writes it: the pixels first, IFD0 and its values after them.
void writeLibtiff(const QString &path, bool bigEndian, int width, int height)
{
    // The mode letters b and l choose big- or little-endian byte order for libtiff's output.
    TIFF *tif = TIFFOpen(path.toLocal8Bit().constData(), bigEndian ? "wb" : "wl");
    ASSERT_NE(tif, nullptr);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(height));
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, uint16_t(3));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, uint16_t(8));
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, uint16_t(PHOTOMETRIC_RGB));
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, uint16_t(PLANARCONFIG_CONTIG));
    TIFFSetField(tif, TIFFTAG_COMPRESSION, uint16_t(COMPRESSION_NONE));
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, uint32_t(16));
    TIFFSetField(tif, TIFFTAG_ORIENTATION, uint16_t(ORIENTATION_RIGHTTOP));
    TIFFSetField(tif, TIFFTAG_MAKE, "TiffMaker");
    TIFFSetField(tif, TIFFTAG_MODEL, "Model One");
    // The text is longer than four bytes, so libtiff stores it in the value area and the entry
    // only points at it.
    TIFFSetField(tif, TIFFTAG_IMAGEDESCRIPTION, "A description well beyond four bytes");
    // 640 pixels at 3 bytes make a 1920-byte row, and 560 rows give 1,075,200 bytes of pixels,
    // written before libtiff writes IFD0; the megabyte check below relies on this.
    std::vector<unsigned char> row(size_t(width) * 3);
    for (int y = 0; y < height; ++y) {
        std::fill(row.begin(), row.end(), static_cast<unsigned char>(y));
        // TIFFWriteScanline returns 1 on success; each row is filled with its own index.
        ASSERT_EQ(TIFFWriteScanline(tif, row.data(), uint32_t(y), 0), 1);
    }
    TIFFClose(tif);
}

} // namespace

TEST(ExifSections, TiffDirectoriesAreReadWhereTheyLie)
{
    QTemporaryDir dir;
    for (bool big : {false, true}) {
        SCOPED_TRACE(big ? "MM" : "II");
        const QString file = dir.filePath(QStringLiteral("late.tif"));
        writeLibtiff(file, big, 640, 560);
        // Only the 8-byte header is read here, to take the IFD0 offset in the file's byte order
        // through tEndInd.
        const QByteArray head = testfiles::readAll(file).left(8);
        tEndInd order;
        order.BigEndian = big;
        order.Buffer = head;
        // Confirms that the file puts IFD0 after the pixels before the reader is asked for it.
        ASSERT_GT(order.ReadLong(4), 1000000u); // IFD0 after a megabyte of pixels

        TimgData reader;
        ASSERT_TRUE(reader.ReadMetadata(file)) << reader.ErrorText.constData();
        const TImageInfo &exif = *reader.Exif();
        EXPECT_EQ(exif.GetTagValue("Make"), QByteArray("TiffMaker"));
        EXPECT_EQ(exif.GetTagValue("Model"), QByteArray("Model One"));
        EXPECT_EQ(exif.GetTagValue("ImageDescription"), QByteArray("A description well beyond four bytes"));
        EXPECT_EQ(exif.GetTagValue("Orientation"), QByteArray("CounterClockwise 90\xB0"));
        EXPECT_EQ(exif.Width, 640);
        EXPECT_EQ(exif.Height, 560);
        EXPECT_EQ(exif.CameraMake, QByteArray("TiffMaker"));
        // The EXIF reader's buffer stays within 64 KiB, far below the 1,075,200 pixel bytes, so
        // the directories and values were read without the strips.
        EXPECT_LE(exif.Buffer.size(), 64 * 1024); // the pixels were not read
    }

    // An IFD0 that cannot be read is a failure, not a success without tags.
    for (const QByteArray &bytes : {QByteArray("II\x2A\0\xF0\xFF\xFF\x7F", 8) + QByteArray(100, '\0'),
                                    QByteArray("MM\0\x2A\0\0\0\x08", 8), QByteArray("II\x2A\0\x08\0\0", 7),
                                    QByteArray("II\x2A\0\x08\0\0\0\x40\0", 10)}) {
        // Four headers: an IFD0 offset of 0x7FFFFFF0 in a 108-byte file, a big-endian offset of 8
        // in a file that ends at 8, a file cut inside the offset field, and a directory at 8 that
        // declares 64 entries with nothing after its count. Each must fail with the same
        // directory-size error.
        const QString file = dir.filePath(QStringLiteral("bad.tif"));
        testfiles::writeAll(file, bytes);
        TimgData reader;
        EXPECT_FALSE(reader.ReadMetadata(file));
        EXPECT_EQ(reader.ErrorText, QByteArray("Illegally sized directory"));
    }

    // A value larger than the metadata budget counts as absent; the rest reads.
    const exiftest::Order o{false};
    // A count 1024 bytes over the budget for one value.
    const quint32 huge = quint32(TImageInfo::MaxTiffMetadata + 1024);
    // IFD0 at 8 with two entries ends at 8 + 2 + 24 + 4 = 38, where the huge ASCII value starts;
    // the orientation SHORT of 3 sits inline, and the next offset is 0.
    QByteArray tiff = QByteArray("II\x2A\0", 4) + o.u32(8) + o.u16(2) + o.u16(0x010E) + o.u16(2) + o.u32(huge)
                      + o.u32(38) + o.u16(0x0112) + o.u16(3) + o.u32(1) + o.u16(3) + o.u16(0) + o.u32(0);
    // The huge value really is in the file, so only the budget, and not a short file, can make it
    // absent.
    tiff += QByteArray(qsizetype(huge), 'd');
    const QString file = dir.filePath(QStringLiteral("budget.tif"));
    testfiles::writeAll(file, tiff);
    TimgData reader;
    ASSERT_TRUE(reader.ReadMetadata(file));
    EXPECT_EQ(reader.Exif()->GetTagValue("Orientation"), QByteArray("Rotated 180\xB0"));
    // The oversized value reads as an empty Raw, while the orientation beside it still reads.
    EXPECT_EQ(reader.Exif()->GetTagByName("ImageDescription").Raw, QByteArray());
}
