// The JPEG rewrite: new head sections in front of the source's own sections and scan, nothing
// duplicated or lost, the file replaced atomically, and only sound JPEGs touched.
#include "ExifTestFiles.h"
#include "Exceptions.h"
#include "JpegImage.h"
#include "TestSupport.h"
#include "dEXIF.h"
#include "dIPTC.h"
#include "uXMP.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace exiftest;

namespace {

// Builds an EXIF APP1 in the chosen byte order. It has two IFD0 entries and, in the EXIF sub-IFD,
// a width of 100 and a height of 75. sizeType 3 stores both as TIFF SHORT; any other value stores
// them as LONG.
QByteArray exifWithSize(bool big, int sizeType)
{
    const Order o{big};
    Layout l;
    l.ifd0 = {asciiE(0x010F, "Canon"), shortE(o, 0x0112, {1})};
    if (sizeType == 3)
        l.exif = {shortE(o, 0xA002, {100}), shortE(o, 0xA003, {75})};
    else
        l.exif = {longE(o, 0xA002, 100), longE(o, 0xA003, 75)};
    return exifApp1(tiffBlock(big, l));
}

QStringList validationWarnings(const QString &file)
{
    const QString out = testfiles::exiftool({QStringLiteral("-validate"), QStringLiteral("-warning"),
                                             QStringLiteral("-a"), QStringLiteral("-s"), file},
                                            false);
    // Keeps only exiftool's warning lines and drops those starting with "Validate". The tests
    // tolerate warnings a source already had and fail only on new ones.
    QStringList lines;
    for (const QString &line : out.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        if (!line.startsWith(QStringLiteral("Validate")))
            lines << line.trimmed();
    return lines;
}

int count(const QList<int> &markers, int marker) { return int(markers.count(marker)); }

// Reads file, gives it a new IPTC block and rewrites it in place.
void rewriteWithKeyword(const QString &file, const QByteArray &keyword, bool adjustSize = true)
{
    TimgData reader;
    reader.ReadMetadata(file);
    // A file without IPTC first gets a new empty section, so SetIPTCSection has a section to fill.
    if (!reader.IptcPresent())
        reader.NewIPTC();
    reader.SetIPTCSection(QByteArray("Photoshop 3.0\0", 14) + iptcBlock(keyword));
    TJPEGImage image;
    // The image is loaded from the same file, and RewriteJpeg takes its picture segments from it.
    // With adjustSize true, the EXIF size is set to the picture's size, as
    // WidthPatchInBothTypesAndOrders checks.
    image.LoadFromFile(file);
    reader.RewriteJpeg(image, file, adjustSize);
}

} // namespace

TEST(JpegRewrite, HeadOrdersGiveNoDuplicates)
{
    struct Case {
        const char *name;
        QList<QByteArray> head;
    };
    // A JFIF APP0 head segment shared by several cases.
    const QByteArray app0 = segment(0xE0, QByteArray("JFIF\0\x01\x01\x01\0\x48\0\x48\0\0", 14));
    // An APP2 segment; one case repeats it three times to check that repeats are kept, not merged.
    const QByteArray icc = segment(0xE2, QByteArray("MPF\0", 4) + QByteArray(8, 'x'));
    // The cases vary the head order, and the last one holds two IPTC APP13 blocks with a comment
    // between them; each case must come out with exactly one APP13.
    const std::vector<Case> cases = {
        {"EXIF XMP APP13", {exifWithSize(false, 3), xmpApp1(), photoshopApp13(iptcBlock("old"))}},
        {"APP0 APP13 EXIF", {app0, photoshopApp13(iptcBlock("old")), exifWithSize(true, 4)}},
        {"APP0 APP2 x3 APP13", {app0, icc, icc, icc, photoshopApp13(iptcBlock("old"))}},
        {"plain JFIF", {app0}},
        {"two APP13", {app0, photoshopApp13(iptcBlock("a")), segment(0xFE, "c"),
                       photoshopApp13(iptcBlock("b"))}},
    };
    QTemporaryDir dir;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = dir.filePath(QStringLiteral("r.jpg"));
        const QByteArray source = jpegWithHead(c.head);
        testfiles::writeAll(file, source);
        const QStringList warningsBefore = validationWarnings(file);
        const QList<int> before = headMarkers(source);

        rewriteWithKeyword(file, "newword");

        const QByteArray result = testfiles::readAll(file);
        const QList<int> after = headMarkers(result);
        ASSERT_FALSE(after.isEmpty());
        EXPECT_EQ(count(after, 0xED), 1);
        EXPECT_EQ(count(after, 0xE1), count(before, 0xE1)); // EXIF and XMP once each
        const bool hadExif = source.contains(QByteArray("Exif\0\0", 6));
        // An existing APP0 count is kept. With none, no APP0 is added when the file carries EXIF,
        // otherwise one default JFIF APP0 is added. For example, "EXIF XMP APP13" has no APP0 but
        // has EXIF, so 0; "plain JFIF" keeps its 1.
        EXPECT_EQ(count(after, 0xE0), count(before, 0xE0) > 0 ? count(before, 0xE0) : hadExif ? 0 : 1);
        EXPECT_EQ(count(after, 0xE2), count(before, 0xE2));
        EXPECT_EQ(count(after, 0xFE), count(before, 0xFE));
        // Everything from the first image segment on must be untouched.
        EXPECT_EQ(fromFirstImageSegment(result), fromFirstImageSegment(source));
        // The head must start with APP0, or with the EXIF APP1 when the source had EXIF and no
        // APP0.
        EXPECT_EQ(after.first(), hadExif && count(before, 0xE0) == 0 ? 0xE1 : 0xE0);

        const QStringList warningsAfter = validationWarnings(file);
        for (const QString &w : warningsAfter)
            EXPECT_TRUE(warningsBefore.contains(w)) << w.toStdString();
        const QString keywords = testfiles::exiftool({QStringLiteral("-s3"),
                                                      QStringLiteral("-IPTC:Keywords"), file});
        EXPECT_EQ(keywords.trimmed(), QStringLiteral("newword"));
    }
}

TEST(JpegRewrite, ExifFirstWhenThereIsNoApp0AndDefaultJfifWithoutEither)
{
    QTemporaryDir dir;
    const QString withExif = dir.filePath(QStringLiteral("e.jpg"));
    testfiles::writeAll(withExif, jpegWithHead({exifWithSize(false, 3), xmpApp1()}));
    rewriteWithKeyword(withExif, "k");
    // EXIF first, then the new APP13, then the XMP APP1: the new block goes in front of the
    // source's remaining sections.
    EXPECT_EQ(headMarkers(testfiles::readAll(withExif)).mid(0, 3), (QList<int>{0xE1, 0xED, 0xE1}));

    const QString bare = dir.filePath(QStringLiteral("b.jpg"));
    testfiles::writeAll(bare, jpegWithHead({}));
    rewriteWithKeyword(bare, "k");
    const QByteArray out = testfiles::readAll(bare);
    // A bare JPEG gets a fixed default JFIF APP0, compared byte for byte, followed by the new
    // APP13.
    EXPECT_EQ(out.mid(0, 20), QByteArray("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01\x02\x01\x01\x2C\x01\x2C\x00\x00", 20));
    EXPECT_EQ(headMarkers(out).mid(0, 2), (QList<int>{0xE0, 0xED}));
}

TEST(JpegRewrite, AnIptcWriteKeepsOtherProgramsSegmentsWhereTheyStood)
{
    const QByteArray jfif = segment(0xE0, QByteArray("JFIF\0\x01\x01\x01\0\x48\0\x48\0\0", 14));
    const QByteArray jfxx = segment(0xE0, QByteArray("JFXX\0\x13", 6));
    // Not an IIM block: another program's APP13, whatever bytes follow its name.
    const QByteArray adobeCm = segment(0xED, QByteArray("Adobe_CM\0\x01\x1C\x02\x19\x00\x01x", 15));
    const QByteArray icc = segment(0xE2, QByteArray("ICC_PROFILE\0\x01\x01", 14));
    struct Case {
        const char *name;
        QList<QByteArray> head;
        QList<QByteArray> after; // the head after the write; "IPTC" stands for the new block
    };
    const QByteArray iptc("IPTC");
    // In every case the new block goes right after the leading APP0 segments. An old IPTC APP13 is
    // dropped, while other APP2 and non-IPTC APP13 segments keep their order.
    const std::vector<Case> cases = {
        {"JFIF then JFXX", {jfif, jfxx, icc}, {jfif, jfxx, iptc, icc}},
        {"Adobe_CM APP13", {jfif, adobeCm, icc}, {jfif, iptc, adobeCm, icc}},
        {"Adobe_CM after the IPTC", {jfif, photoshopApp13(iptcBlock("old")), adobeCm}, {jfif, iptc, adobeCm}},
    };
    QTemporaryDir dir;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = dir.filePath(QStringLiteral("s.jpg"));
        const QByteArray source = jpegWithHead(c.head);
        testfiles::writeAll(file, source);
        TimgData reader;
        reader.ReadMetadata(file);
        if (!reader.IptcPresent())
            reader.NewIPTC();
        reader.Iptc()->ParseSegment();
        // A keyword with a comma in it must come back from exiftool as the one value.
        reader.Iptc()->SetListItems("Keywords", {QStringLiteral("Smith, John")});
        reader.Iptc()->WriteToJpeg(file);

        const QByteArray result = testfiles::readAll(file);
        QByteArray expected("\xFF\xD8", 2);
        for (const QByteArray &s : c.after)
            expected += s == iptc ? QByteArray() : s;
        // Byte for byte, with the new block cut out where it stands.
        const qsizetype at = result.indexOf(QByteArray("Photoshop 3.0", 13)) - 4;
        ASSERT_GE(at, 2);
        ASSERT_EQ(result.mid(at, 2), QByteArray("\xFF\xED", 2));
        // The length field counts itself but not the 2-byte marker, so 2 is added. For example, a
        // field of 0x0020 means a 34-byte segment.
        const qsizetype length = ((uchar(result[at + 2]) << 8) | uchar(result[at + 3])) + 2;
        QByteArray withoutIptc = result;
        withoutIptc.remove(at, length);
        // Only the head is compared here; the scan is compared on the next line.
        EXPECT_EQ(withoutIptc.left(expected.size()), expected);
        EXPECT_EQ(fromFirstImageSegment(result), fromFirstImageSegment(source));
        // Starts at 2 for the SOI marker and adds the segments expected in front of the new block;
        // the total must equal where the block was found.
        qsizetype before = 2;
        for (const QByteArray &s : c.after) {
            if (s == iptc)
                break;
            before += s.size();
        }
        EXPECT_EQ(at, before);
        EXPECT_EQ(testfiles::exiftool({QStringLiteral("-s3"), QStringLiteral("-IPTC:Keywords"), file}).trimmed(),
                  QStringLiteral("Smith, John"));
    }
}

TEST(JpegRewrite, WidthPatchInBothTypesAndOrders)
{
    QTemporaryDir dir;
    for (bool big : {false, true}) {
        for (int type : {3, 4}) {
            SCOPED_TRACE(std::to_string(big) + " " + std::to_string(type));
            const QString file = dir.filePath(QStringLiteral("w.jpg"));
            // The picture is 40 by 30 while the EXIF says 100 by 75. After the rewrite, both
            // readers see 40 and 30, and the entry type stays as it was (SHORT or LONG).
            testfiles::writeAll(file, jpegWithHead({exifWithSize(big, type)}, 40, 30));
            rewriteWithKeyword(file, "k");
            TimgData reader;
            ASSERT_TRUE(reader.ReadMetadata(file));
            EXPECT_EQ(reader.Exif()->Width, 40);
            EXPECT_EQ(reader.Exif()->Height, 30);
            EXPECT_EQ(reader.Exif()->WidthType, type);
            const QString sizes = testfiles::exiftool({QStringLiteral("-s3"), QStringLiteral("-n"),
                                                       QStringLiteral("-ExifIFD:ExifImageWidth"),
                                                       QStringLiteral("-ExifIFD:ExifImageHeight"), file});
            EXPECT_EQ(sizes.split(QLatin1Char('\n'), Qt::SkipEmptyParts),
                      (QStringList{QStringLiteral("40"), QStringLiteral("30")}));
        }
    }
    // without the flag the EXIF size stays
    const QString file = dir.filePath(QStringLiteral("n.jpg"));
    testfiles::writeAll(file, jpegWithHead({exifWithSize(false, 3)}, 40, 30));
    rewriteWithKeyword(file, "k", false);
    TimgData reader;
    ASSERT_TRUE(reader.ReadMetadata(file));
    // With adjustSize false, the EXIF width stays 100 even though the picture is 40 wide.
    EXPECT_EQ(reader.Exif()->Width, 100);
}

TEST(JpegRewrite, CameraFilesKeepEverythingElse)
{
    QTemporaryDir dir;
    const QString file = testfiles::copyFixture(QStringLiteral("camera/Canon_DIGITAL_IXUS_400.jpg"), dir.path());
    const QByteArray source = testfiles::readAll(file);
    // A mode without group write or other access. The replacement file must end up with the same
    // mode.
    QFile::setPermissions(file, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup);
    const QStringList warningsBefore = validationWarnings(file);
    rewriteWithKeyword(file, "camera");
    const QByteArray result = testfiles::readAll(file);
    EXPECT_EQ(fromFirstImageSegment(result), fromFirstImageSegment(source));
    // Qt also reports the user flags because the test's own user owns the file.
    EXPECT_EQ(QFile::permissions(file),
              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
                  | QFileDevice::ReadUser | QFileDevice::WriteUser);
    for (const QString &w : validationWarnings(file))
        EXPECT_TRUE(warningsBefore.contains(w)) << w.toStdString();
    TimgData reader;
    ASSERT_TRUE(reader.ReadMetadata(file));
    EXPECT_TRUE(reader.IptcPresent());
    EXPECT_EQ(reader.Exif()->CameraModel, QByteArray("Canon DIGITAL IXUS 400"));
    // the XMP APP1 is still there
    EXPECT_EQ(headMarkers(result).count(0xE1), headMarkers(source).count(0xE1));
}

TEST(JpegRewrite, RefusesWhatIsNotASoundJpeg)
{
    QTemporaryDir dir;
    // the head's walk failed: a section runs past the end of the file
    const QString broken = dir.filePath(QStringLiteral("broken.jpg"));
    // A comment segment, then an APP1 whose length field is far larger than the bytes left in the
    // file.
    const QByteArray brokenBytes = QByteArray("\xFF\xD8", 2) + segment(0xFE, "c")
                                   + QByteArray("\xFF\xE1\x30\x00Exif\0\0", 10);
    testfiles::writeAll(broken, brokenBytes);
    TimgData reader;
    reader.ReadMetadata(broken);
    reader.NewIPTC();
    TJPEGImage image;
    // The image fails to load as well, so RewriteJpeg gets an unloaded image and must throw
    // without writing.
    EXPECT_THROW(image.LoadFromFile(broken), EInOutError);
    EXPECT_THROW(reader.RewriteJpeg(image, broken, true), EInOutError);
    EXPECT_EQ(testfiles::readAll(broken), brokenBytes);

    // a sound head but an image without a frame before its scan
    const QString noFrame = dir.filePath(QStringLiteral("noframe.jpg"));
    // A scan segment follows the comment directly, with no frame segment before it.
    const QByteArray noFrameBytes = QByteArray("\xFF\xD8", 2) + segment(0xFE, "c")
                                    + segment(0xDA, QByteArray(6, '\0')) + "data";
    testfiles::writeAll(noFrame, noFrameBytes);
    TimgData reader2;
    reader2.ReadMetadata(noFrame);
    reader2.NewIPTC();
    EXPECT_THROW(reader2.RewriteJpeg(image, noFrame, true), EInOutError);
    EXPECT_EQ(testfiles::readAll(noFrame), noFrameBytes);

    // a TIFF is never rewritten as a JPEG
    const QString tiff = testfiles::makeTiff(dir.filePath(QStringLiteral("t.tif")));
    const QByteArray tiffBytes = testfiles::readAll(tiff);
    TimgData reader3;
    reader3.ReadMetadata(tiff);
    TJPEGImage good;
    good.LoadFromBytes(jpegWithHead({}));
    // The image itself is sound; the refusal comes from the destination being a TIFF, and the
    // TIFF's bytes must stay unchanged.
    EXPECT_THROW(reader3.RewriteJpeg(good, tiff, true), EInOutError);
    EXPECT_EQ(testfiles::readAll(tiff), tiffBytes);

    // a read-only file is refused (root may write anything, so only checked for other users)
    const QString locked = dir.filePath(QStringLiteral("locked.jpg"));
    testfiles::writeAll(locked, jpegWithHead({segment(0xFE, "c")}));
    QFile::setPermissions(locked, QFileDevice::ReadOwner);
    // The check runs only when the mode really stops this user from writing.
    if (!QFileInfo(locked).isWritable()) {
        TimgData reader4;
        reader4.ReadMetadata(locked);
        reader4.NewIPTC();
        TJPEGImage lockedImage;
        lockedImage.LoadFromFile(locked);
        EXPECT_THROW(reader4.RewriteJpeg(lockedImage, locked, true), EInOutError);
    }

    // an IPTC block too large for one APP13
    EXPECT_THROW(reader.SetIPTCSection(QByteArray(70000, 'x')), EInOutError);
}

TEST(JpegRewrite, NewIptcGivesAnEmptySection)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("n.jpg"));
    testfiles::writeAll(file, jpegWithHead({segment(0xFE, "c")}));
    TimgData reader;
    ASSERT_TRUE(reader.ReadMetadata(file));
    EXPECT_FALSE(reader.IptcPresent());
    reader.NewIPTC();
    ASSERT_TRUE(reader.IptcPresent());
    // The stored data holds just the section's own length field; its value of 2 counts only the
    // field itself, so the payload is empty.
    EXPECT_EQ(reader.Sections[reader.IptcSection].Data, QByteArray("\x00\x02", 2));
    EXPECT_EQ(reader.Sections[reader.IptcSection].Marker, 0xED);
    EXPECT_EQ(reader.Sections[reader.IptcSection].Size, 2);
}

TEST(JpegRewrite, LateIptcBlockKeepsItsDatasets)
{
    // Many APP2 profile segments before the IPTC block, as some editors write them.
    QList<QByteArray> head{segment(0xE0, QByteArray("JFIF\0\x01\x01\x01\0\x48\0\x48\0\0", 14))};
    for (int i = 0; i < 30; ++i)
        head << segment(0xE2, QByteArray("ICC_PROFILE\0", 12) + QByteArray(40, char('a' + i % 26)));
    head << photoshopApp13(iptcBlock("old"));
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("late.jpg"));
    testfiles::writeAll(file, jpegWithHead(head));
    TimgData reader;
    reader.ReadMetadata(file);
    ASSERT_TRUE(reader.IptcPresent());
    // Data starts with the length field, so mid(2) is compared with the segment minus its marker
    // and length field (mid(4)).
    EXPECT_EQ(reader.Sections[reader.IptcSection].Data.mid(2), photoshopApp13(iptcBlock("old")).mid(4));

    // A block past everything the walk reads is refused rather than dropped.
    QList<QByteArray> longHead{head.first()};
    // MaxSections + 5 segments put the APP13 past every section the reader walks. The rewrite must
    // throw rather than write a file without that block, and the file must stay as it was.
    for (int i = 0; i < TimgData::MaxSections + 5; ++i)
        longHead << segment(0xE2, QByteArray("ICC_PROFILE\0", 12) + QByteArray(8, 'x'));
    longHead << photoshopApp13(iptcBlock("old"));
    const QByteArray original = jpegWithHead(longHead);
    testfiles::writeAll(file, original);
    EXPECT_THROW(rewriteWithKeyword(file, "new"), EInOutError);
    EXPECT_EQ(testfiles::readAll(file), original);
}

TEST(JpegRewrite, FileWritersWriteWhatTheWholeFileBuildGives)
{
    // The writers rebuild only the head and write the scan from the buffer it was read into; the
    // file must be byte for byte what building from the whole file gives. Camera files, fill
    // bytes before the SOS marker, and bytes after the end of the image.
    QTemporaryDir dir;
    QList<QPair<QString, QByteArray>> sources;
    for (const QString &name : cameraFixtures())
        sources.append({name, testfiles::readAll(testfiles::fixture(name))});
    QByteArray filled = jpegWithHead({xmpApp1()});
    // Three 0xFF fill bytes before the SOS marker.
    filled.insert(filled.indexOf(QByteArray("\xFF\xDA", 2)), QByteArray(3, '\xFF'));
    sources.append({QStringLiteral("fill bytes"), filled});
    // Bytes after the end-of-image marker, which the writers must carry over unchanged.
    sources.append({QStringLiteral("trailer"), jpegWithHead({}) + QByteArray("after the end\xFF\xD9", 15)});

    enum Writer { Iptc, Rewrite, Xmp };
    for (const auto &[name, source] : sources) {
        for (Writer writer : {Iptc, Rewrite, Xmp}) {
            SCOPED_TRACE(name.toStdString() + " writer " + std::to_string(writer));
            const QString file = dir.filePath(QStringLiteral("w.jpg"));
            testfiles::writeAll(file, source);
            QByteArray expected;
            if (writer == Xmp) {
                TXMPManager xmp;
                xmp.LoadFromFile(file);
                // Sources the XMP manager cannot load are skipped for this writer.
                if (!xmp.Loaded())
                    continue;
                xmp.AddKeyword(QStringLiteral("Zürich, \"12\""));
                // The expected bytes are built from the whole source in memory before Save writes
                // the file.
                expected = xmp.SaveToBytes(source);
                xmp.Save();
            } else {
                TimgData reader;
                if (!reader.ReadMetadata(file))
                    continue; // the section reader takes no fill bytes; only the XMP writer runs
                if (!reader.IptcPresent())
                    reader.NewIPTC();
                TIPTCdata *iptc = reader.Iptc();
                iptc->ParseSegment();
                iptc->SetListItems("Keywords", {QStringLiteral("Smith, John"), QStringLiteral("sea")});
                if (writer == Iptc) {
                    // WriteToBytes builds from the whole source; WriteToJpeg then writes the file,
                    // which must match it byte for byte.
                    expected = iptc->WriteToBytes(file, source);
                    iptc->WriteToJpeg(file);
                } else {
                    TJPEGImage image;
                    image.LoadFromBytes(source);
                    // BuildJpeg gives the bytes from the whole image, with the same adjustSize
                    // flag that RewriteJpeg then uses to write the file.
                    expected = reader.BuildJpeg(image, file, true);
                    reader.RewriteJpeg(image, file, true);
                }
            }
            EXPECT_EQ(testfiles::readAll(file), expected);
            // Everything past the source's head, including any trailer, must end the written file
            // unchanged.
            EXPECT_TRUE(testfiles::readAll(file).endsWith(source.mid(JpegHeadLength(source))));
        }
    }
}
