// Truncated and mutated camera files: every reader path either reads or refuses, never reads out
// of range (run under the sanitizer build) and never throws anything but the program's errors.
#include "ExifTestFiles.h"
#include "Exceptions.h"
#include "JpegImage.h"
#include "TestSupport.h"
#include "dEXIF.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <random>

namespace {

const QStringList seeds = exiftest::cameraFixtures();

// Everything a caller can do with a file, as the thumbnail builder and the IPTC writer do it.
void exercise(const QString &file, const QString &rewriteTarget)
{
    TimgData reader;
    reader.ReadMetadata(file);
    if (TImageInfo *exif = reader.Exif()) {
        for (const TTagEntry &t : exif->Tags)
            (void)exif->GetNumber(t.Raw, t.ValueType);
        exif->FindTag("Orientation");
        if (reader.ThumbnailPresent()) {
            exif->ReadThumbnailDir();
            try {
                if (auto thumb = reader.ExtractThumbnail())
                    (void)thumb->Width();
            } catch (const EKalvoError &) {
            }
        }
    }
    try {
        if (!reader.IptcPresent())
            reader.NewIPTC();
        reader.SetIPTCSection(QByteArray("Photoshop 3.0\0", 14) + exiftest::iptcBlock("k"));
        TJPEGImage image;
        image.LoadFromFile(file);
        reader.RewriteJpeg(image, rewriteTarget, true);
        TimgData again;
        again.ReadMetadata(rewriteTarget);
    } catch (const EKalvoError &) {
    }
}

} // namespace

TEST(ExifRobustness, TruncatedFiles)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("t.jpg"));
    const QString target = dir.filePath(QStringLiteral("out.jpg"));
    for (const QString &seed : seeds) {
        SCOPED_TRACE(seed.toStdString());
        const QByteArray bytes = testfiles::readAll(testfiles::fixture(seed));
        const qsizetype head = std::min<qsizetype>(bytes.size(), 14000);
        for (qsizetype len = 0; len < head; len += (len < 64 ? 1 : 97)) {
            testfiles::writeAll(file, bytes.left(len));
            exercise(file, target);
        }
    }
}

TEST(ExifRobustness, MutatedFiles)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("m.jpg"));
    const QString target = dir.filePath(QStringLiteral("out.jpg"));
    std::mt19937 random(20260101);
    for (const QString &seed : seeds) {
        SCOPED_TRACE(seed.toStdString());
        const QByteArray bytes = testfiles::readAll(testfiles::fixture(seed));
        const int head = int(std::min<qsizetype>(bytes.size(), 12000));
        for (int round = 0; round < 250; ++round) {
            QByteArray mutated = bytes;
            const int flips = 1 + int(random() % 8);
            for (int i = 0; i < flips; ++i) {
                const int at = int(random() % head);
                switch (random() % 4) {
                case 0: mutated[at] = char(random()); break;
                case 1: mutated[at] = char(0xFF); break;
                case 2: mutated[at] = char(0x00); break;
                default: mutated[at] = char(mutated[at] ^ (1 << (random() % 8))); break;
                }
            }
            testfiles::writeAll(file, mutated);
            exercise(file, target);
        }
    }
}

TEST(ExifRobustness, ThumbnailOffsetOutOfEveryRange)
{
    // An input the EXIF fuzz target found: IFD1 gives the thumbnail offset as -5.7e235, which
    // was converted to an integer before its range was checked. Read as either kind of file,
    // it has no thumbnail (and, under the sanitizers, no report).
    QTemporaryDir dir;
    const QByteArray bytes = testfiles::readAll(testfiles::fixture(QStringLiteral("fuzz/exif-thumbnail-offset-out-of-range.bin")));
    ASSERT_FALSE(bytes.isEmpty());
    for (const QString &name : {QStringLiteral("found.jpg"), QStringLiteral("found.tif")}) {
        SCOPED_TRACE(name.toStdString());
        const QString file = dir.filePath(name);
        testfiles::writeAll(file, bytes);
        TimgData reader;
        reader.ReadMetadata(file);
        if (TImageInfo *exif = reader.Exif())
            exif->ReadThumbnailDir();
        std::unique_ptr<TJPEGImage> thumb;
        EXPECT_NO_THROW(thumb = reader.ExtractThumbnail());
        EXPECT_EQ(thumb, nullptr);
    }
}
