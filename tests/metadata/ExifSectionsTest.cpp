// The JPEG head walk: which sections are kept and recognised, and how broken heads end it.
#include "ExifTestFiles.h"
#include "TestSupport.h"
#include "dEXIF.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace exiftest;

namespace {

QByteArray smallExif()
{
    const Order o{false};
    Layout l;
    l.ifd0 = {asciiE(0x010F, "Canon"), shortE(o, 0x0112, {6})};
    return exifApp1(tiffBlock(false, l));
}

QByteArray app(int marker, const char *text) { return segment(marker, QByteArray(text)); }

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
    const QByteArray soi("\xFF\xD8", 2);
    const QByteArray sos = segment(0xDA, QByteArray("\x01\x01\x00\x00\x3F\x00", 6)) + "xx";
    const QByteArray exif = smallExif();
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
    QTemporaryDir dir;
    for (const WalkCase &c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = dir.filePath(QStringLiteral("walk.jpg"));
        testfiles::writeAll(file, c.bytes);
        TimgData reader;
        EXPECT_EQ(reader.ReadMetadata(file), c.result);
        EXPECT_EQ(reader.ErrorText, c.errorText);
        EXPECT_EQ(reader.SectionCount, c.sectionCount);
        EXPECT_EQ(reader.ExifPresent(), c.exif);
        EXPECT_EQ(reader.IptcPresent(), c.iptc);
        EXPECT_EQ(reader.CommentSection >= 0, c.comment);
        EXPECT_EQ(reader.Exif() ? reader.Exif()->TagCount() : 0, c.tagCount);
    }
}

TEST(ExifSections, SectionsKeepLengthAndPayload)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("a.jfif")); // .jfif reads as JPEG
    const QByteArray exif = smallExif();
    testfiles::writeAll(file, jpegWithHead({app(0xE0, "JFIF"), exif, app(0xFE, "note")}));
    TimgData reader;
    ASSERT_TRUE(reader.ReadMetadata(file));
    ASSERT_GT(reader.SectionCount, 3); // the head up to SOS
    EXPECT_EQ(reader.Sections[reader.SectionCount - 1].Marker, 0xDA);
    const tSection &s = reader.Sections[reader.ExifSection];
    EXPECT_EQ(s.Marker, 0xE1);
    EXPECT_EQ(s.Data, exif.mid(2));
    EXPECT_EQ(s.Size, exif.size() - 2);
    EXPECT_EQ(reader.Sections[reader.HeaderSection].Marker, 0xE0);
    EXPECT_EQ(reader.Sections[reader.CommentSection].Data, QByteArray("\x00\x06note", 6));
    EXPECT_TRUE(reader.HasMetadata());
    EXPECT_EQ(reader.Exif()->GetTagValue("ORIENTATION"), QByteArray("CounterClockwise 90\xB0"));
    EXPECT_EQ(reader.Exif()->CameraMake, QByteArray("Canon"));
}

TEST(ExifSections, FileKindsAndMissingFiles)
{
    QTemporaryDir dir;
    TimgData reader;
    EXPECT_FALSE(reader.ReadMetadata(dir.filePath(QStringLiteral("missing.jpg"))));
    EXPECT_EQ(reader.ErrorText, QByteArray());

    const QString png = dir.filePath(QStringLiteral("a.png"));
    testfiles::writeAll(png, QByteArray("\xFF\xD8", 2) + smallExif());
    EXPECT_FALSE(reader.ReadMetadata(png));
    EXPECT_EQ(reader.ErrorText, QByteArray("Not an EXIF file"));

    const QString unreadable = dir.filePath(QStringLiteral("locked.jpg"));
    testfiles::writeAll(unreadable, QByteArray("\xFF\xD8", 2) + smallExif());
    QFile::setPermissions(unreadable, QFileDevice::Permissions());
    if (!QFileInfo(unreadable).isReadable()) { // root reads everything
        EXPECT_FALSE(reader.ReadMetadata(unreadable));
        EXPECT_EQ(reader.ErrorText, QByteArray("Illegal Exif construction"));
    }
}

TEST(ExifSections, TiffReadsIfd0WhereTheHeaderSays)
{
    QTemporaryDir dir;
    for (bool big : {false, true}) {
        const Order o{big};
        Layout l;
        l.ifd0 = {shortE(o, 0x0100, {640}), shortE(o, 0x0101, {480}), asciiE(0x010F, "NIKON"),
                  shortE(o, 0x0112, {3})};
        QByteArray tiff = tiffBlock(big, l);
        // move IFD0 away from offset 8: a decoy directory at 8, the real one at the end
        const QByteArray realDir = tiff.mid(8, 2 + 12 * 4 + 4);
        const quint32 realAt = quint32(tiff.size());
        tiff += realDir;
        tiff.replace(4, 4, o.u32(realAt));
        tiff.replace(8, 2, o.u16(0)); // the decoy has no entries
        const QString file = dir.filePath(big ? QStringLiteral("a.nef") : QStringLiteral("a.TIF"));
        testfiles::writeAll(file, tiff);
        TimgData reader;
        ASSERT_TRUE(reader.ReadMetadata(file));
        ASSERT_TRUE(reader.ExifPresent());
        EXPECT_FALSE(reader.TiffMode);
        EXPECT_TRUE(reader.Exif()->TiffSource);
        EXPECT_EQ(reader.Exif()->Width, 640);
        EXPECT_EQ(reader.Exif()->Height, 480);
        EXPECT_EQ(reader.Exif()->GetTagValue("Orientation"), QByteArray("Rotated 180\xB0"));
        EXPECT_FALSE(reader.ThumbnailPresent());
    }
    const QString notTiff = dir.filePath(QStringLiteral("b.tif"));
    testfiles::writeAll(notTiff, QByteArray("XX\x2A\0", 4));
    TimgData reader;
    EXPECT_FALSE(reader.ReadMetadata(notTiff));
    EXPECT_EQ(reader.ErrorText, QByteArray("Not an EXIF file"));
}
