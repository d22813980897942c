#include "MetadataTool.h"
#include "TestSupport.h"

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
