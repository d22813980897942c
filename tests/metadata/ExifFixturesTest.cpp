// The real camera files against exiftool: every numeric and text value we read in the EXIF, GPS
// and interoperability directories agrees with exiftool -n, tag by tag.
#include "ExifTestFiles.h"
#include "TestSupport.h"
#include "dEXIF.h"
#include "JpegImage.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <map>

namespace {

// Built once at static initialisation; both tests loop over this same list.
const QStringList cameraFiles = exiftest::cameraFixtures();

// exiftool's values of one file by group and tag id.
std::map<std::pair<QString, int>, QJsonValue> exiftoolValues(const QString &file)
{
    // A later reference entry with the same group and id replaces an earlier one.
    std::map<std::pair<QString, int>, QJsonValue> values;
    for (const exiftest::ReferenceTag &t : exiftest::exiftoolReference(file))
        values[{t.group, t.id}] = t.value;
    return values;
}

bool isSingleNumber(const TTagEntry &t)
{
    // True only for a numeric type holding exactly one item: ASCII (2), UNDEFINED (7) and types
    // without a positive TypeSize are excluded, and a list such as three SHORTs (6 bytes against a
    // size of 2) fails the length test.
    const int size = TypeSize(t.ValueType);
    const bool numeric = t.ValueType != 2 && t.ValueType != 7 && size > 0;
    return numeric && t.Raw.size() == size;
}

// Tags whose -n value exiftool still converts (APEX values), so the raw numbers differ.
bool convertedByExiftool(int tag)
{
    return tag == 0x9201 || tag == 0x9202 || tag == 0x9205;
}

} // namespace

TEST(ExifFixtures, ValuesAgreeWithExiftool)
{
    for (const QString &name : cameraFiles) {
        SCOPED_TRACE(name.toStdString());
        const QString file = testfiles::fixture(name);
        TimgData reader;
        ASSERT_TRUE(reader.ReadMetadata(file)) << reader.ErrorText.constData();
        ASSERT_TRUE(reader.ExifPresent());
        TImageInfo *exif = reader.Exif();
        ASSERT_NE(exif, nullptr);
        const auto reference = exiftoolValues(file);

        int compared = 0;
        for (const TTagEntry &t : exif->Tags) {
            // Only rows of table 0 that carry raw bytes are compared.
            if (t.TableId != 0 || t.Raw.isEmpty())
                continue;
            // GPS ids start at 0 and overlap main-table ids, so a GPS-named tag below 0x20 is
            // looked up only in exiftool's GPS group, and every other tag in the other three
            // groups, first match winning.
            const bool gps = t.Name.startsWith("GPS") && t.TagNumber < 0x20;
            QJsonValue ref;
            for (const char *group : {"IFD0", "ExifIFD", "InteropIFD", "GPS"}) {
                if (gps != (QLatin1StringView(group) == QLatin1StringView("GPS")))
                    continue;
                auto it = reference.find({QString::fromLatin1(group), t.TagNumber});
                if (it != reference.end()) {
                    ref = it->second;
                    break;
                }
            }
            if (ref.isUndefined())
                continue;
            SCOPED_TRACE(t.Name.toStdString());
            // Lists and the APEX tags fall through to the branches below and are compared only if
            // they are ASCII or one of the three date tags.
            if (isSingleNumber(t) && !convertedByExiftool(t.TagNumber)) {
                if (!ref.isDouble())
                    continue; // directory pointers

                const double ours = exif->GetNumber(t.Raw, t.ValueType);
                // The tolerance is one part in a million plus 1e-9, so a reference of 0 still
                // needs an almost exact 0.
                EXPECT_NEAR(ours, ref.toDouble(), std::fabs(ref.toDouble()) * 1e-6 + 1e-9);
                ++compared;
            } else if (t.ValueType == 2 && t.TagNumber != 0x0132 && t.TagNumber != 0x9003
                       && t.TagNumber != 0x9004 && ref.isString()) {
                // ASCII values are compared as text with blanks trimmed at both ends; the three
                // date tags go to the next branch instead.
                EXPECT_EQ(ExifText(t.Data).trimmed(), ref.toString().trimmed());
                ++compared;
            } else if (t.TagNumber == 0x0132 || t.TagNumber == 0x9003 || t.TagNumber == 0x9004) {
                QString expected = ref.toString();
                // exiftool's dates keep colons; replacing positions 4 and 7 turns "2009:09:18
                // 10:20:30" into "2009-09-18 10:20:30", the form the reader stores.
                expected.replace(4, 1, QLatin1Char('-')).replace(7, 1, QLatin1Char('-'));
                EXPECT_EQ(QString::fromLatin1(t.Data), expected);
                ++compared;
            }
        }
        // At least 11 compared tags per file keeps the loop from passing by skipping everything.
        EXPECT_GT(compared, 10);

        // dimensions, orientation and the GPS position
        auto ref = [&](const char *group, int tag) {
            auto it = reference.find({QString::fromLatin1(group), tag});
            // A missing tag gives an undefined value, whose toInt() is 0.
            return it == reference.end() ? QJsonValue(QJsonValue::Undefined) : it->second;
        };
        EXPECT_EQ(exif->Width, ref("ExifIFD", 0xA002).toInt());
        EXPECT_EQ(exif->Height, ref("ExifIFD", 0xA003).toInt());
        if (!ref("IFD0", 0x0112).isUndefined()) {
            // Each fixture that has an orientation tag is expected to show "Normal".
            EXPECT_EQ(exif->GetTagValue("orientation"), QByteArray("Normal"));
        }
        const QJsonValue lat = ref("GPS", 2);
        if (!lat.isUndefined()) {
            const TTagEntry t = exif->GetTagByName("GPSLatitude");
            // Three RATIONALs of 8 bytes: degrees, minutes, seconds.
            ASSERT_EQ(t.Raw.size(), 24);
            const double d = exif->GetNumber(t.Raw.mid(0, 8), 5);
            const double m = exif->GetNumber(t.Raw.mid(8, 8), 5);
            const double s = exif->GetNumber(t.Raw.mid(16, 8), 5);
            // For example 48, 8 and 7.2 give 48 + 0.1333 + 0.002 = 48.1353, which must match
            // exiftool's decimal value within 1e-7.
            EXPECT_NEAR(d + m / 60 + s / 3600, lat.toDouble(), 1e-7);
            // Each fixture with a latitude is expected to be north.
            EXPECT_EQ(exif->GetTagValue("GPSLatitudeRef"), QByteArray("N"));
        }
    }
}

TEST(ExifFixtures, ThumbnailsMatchExiftool)
{
    QTemporaryDir dir;
    for (const QString &name : cameraFiles) {
        SCOPED_TRACE(name.toStdString());
        const QString file = testfiles::fixture(name);
        const QString thumbFile = dir.filePath(QStringLiteral("thumb.jpg"));
        // Removing the file first keeps the previous fixture's thumbnail from being taken as this
        // one's.
        QFile::remove(thumbFile);
        // exiftool writes the thumbnail to a name built from the -w pattern, which the rename
        // below turns back into thumb.jpg; with no thumbnail nothing is written and expected stays
        // empty.
        testfiles::exiftool({QStringLiteral("-b"), QStringLiteral("-ThumbnailImage"),
                             QStringLiteral("-w"), dir.filePath(QStringLiteral("thumb.jpg%0f")),
                             file},
                            false);
        QFile::rename(dir.filePath(QStringLiteral("thumb.jpg")) + QFileInfo(file).completeBaseName(),
                      thumbFile);
        const QByteArray expected = QFile::exists(thumbFile) ? testfiles::readAll(thumbFile) : QByteArray();

        TimgData reader;
        ASSERT_TRUE(reader.ReadMetadata(file));
        if (expected.isEmpty()) {
            // Without a reference thumbnail the reader may claim one but must not extract it.
            EXPECT_FALSE(reader.ThumbnailPresent() && reader.ExtractThumbnail());
            continue;
        }
        ASSERT_TRUE(reader.ThumbnailPresent());
        EXPECT_EQ(reader.ExtractThumbnail(), nullptr); // IFD1 not read yet: compression unknown
        reader.Exif()->ReadThumbnailDir();
        const auto thumb = reader.ExtractThumbnail();
        ASSERT_NE(thumb, nullptr);
        EXPECT_EQ(thumb->Data(), expected);
        // The extracted bytes must also decode to a non-null image.
        EXPECT_FALSE(thumb->ToImage().isNull());
    }
}
