#include "MetadataTool.h"
#include "SharedHelpers.h"
#include "TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <gtest/gtest.h>

namespace {
QString iptc(const QString &file, const char *tag) {
    return testfiles::exiftool({QStringLiteral("-s3"), QStringLiteral("-sep"), QStringLiteral("|"),
                                QStringLiteral("-IPTC:") + QString::fromLatin1(tag), file})
        .trimmed();
}
} // namespace

TEST(MetadataTool, ATextWindows1252CannotHoldTurnsTheIptcBlockIntoUtf8WithItsValuesIntact) {
    TempProgramDir dir(false);
    CapturedLog log;
    // Windows-1252 bytes, as the tool writes them by default.
    const QString file = testfiles::makeJpegWith(
        dir.file(QStringLiteral("a.jpg")),
        {QStringLiteral("-IPTC:Keywords=Zürich"), QStringLiteral("-IPTC:Keywords=Smith, John"),
         QStringLiteral("-IPTC:ObjectName=Café")});
    // A Latin text leaves the block's encoding alone.
    RunMetadataToolWrite(file, {QStringLiteral("-IPTC:Caption-Abstract=Côte"), file});
    EXPECT_TRUE(iptc(file, "CodedCharacterSet").isEmpty());

    RunMetadataToolWrite(file, {QStringLiteral("-IPTC:Keywords+=Москва"), QStringLiteral("-XMP:Subject+=Москва"), file});
    EXPECT_EQ(iptc(file, "Keywords"), QStringLiteral("Zürich|Smith, John|Москва"));
    EXPECT_EQ(iptc(file, "ObjectName"), QStringLiteral("Café"));
    EXPECT_EQ(iptc(file, "Caption-Abstract"), QStringLiteral("Côte"));
    EXPECT_EQ(iptc(file, "CodedCharacterSet"), QStringLiteral("UTF8"));
    EXPECT_FALSE(log.contains(QStringLiteral("could not be encoded")));

    // A file without IPTC gets a UTF-8 block with the value.
    const QString plain = testfiles::makeJpeg(dir.file(QStringLiteral("b.jpg")));
    RunMetadataToolWrite(plain, {QStringLiteral("-IPTC:ObjectName=Ωmega"), plain});
    EXPECT_EQ(iptc(plain, "ObjectName"), QStringLiteral("Ωmega"));
}

// One read of many files comes back whole, each file under its own name: the tool's count of
// files read, written to standard error part-way through the XML, must not cut it short.
TEST(MetadataTool, AReadOfManyFilesGivesEveryFileItsOwnTags) {
    TempProgramDir dir(false);
    QDir().mkpath(dir.file(QStringLiteral("photos")));
    QStringList files;
    for (int i = 0; i < 60; ++i)
        files << testfiles::makeJpeg(dir.file(QStringLiteral("photos/p%1.jpg").arg(i)));
    testfiles::exiftool({QStringLiteral("-overwrite_original"), QStringLiteral("-q"), QStringLiteral("-IPTC:Keywords<FileName"),
                         QStringLiteral("-XMP-dc:Title=A \"long\" title, to make the XML long"), dir.file(QStringLiteral("photos"))});
    const std::vector<TToolFile> read = ParseToolXml(
        GetDosOutput(files.first(), ExifToolPath(), ToolXmlReadArgs({QStringLiteral("IPTC:all"), QStringLiteral("XMP:all")}, files)));
    ASSERT_EQ(read.size(), size_t(files.size()));
    for (size_t i = 0; i < read.size(); ++i) {
        EXPECT_EQ(read[i].FileName, files[qsizetype(i)]);
        EXPECT_EQ(read[i].Items(QStringLiteral("Keywords")), QStringList{QFileInfo(files[qsizetype(i)]).fileName()});
    }
}
