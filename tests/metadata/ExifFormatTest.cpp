// How raw values are shown: one table of (type, raw bytes, row) against the shown text.
#include "dEXIF.h"

#include <QLocale>

#include <gtest/gtest.h>

#include <clocale>

namespace {

QByteArray le16(std::initializer_list<int> v)
{
    QByteArray b;
    for (int x : v) {
        b += char(x & 0xFF);
        b += char((x >> 8) & 0xFF);
    }
    return b;
}

QByteArray le32(std::initializer_list<qint64> v)
{
    QByteArray b;
    for (qint64 x : v)
        for (int i = 0; i < 4; ++i)
            b += char((x >> (8 * i)) & 0xFF);
    return b;
}

struct FormatCase {
    const char *name;
    int tag;
    int kind;
    int type;
    QByteArray raw;
    QByteArray shown;
};

} // namespace

TEST(ExifFormat, ShownValues)
{
    QByteArray sixty;
    for (int i = 0; i < 60; ++i)
        sixty += char('A' + i % 26);
    sixty[10] = '\x07';
    QByteArray bytes200, shown128;
    for (int i = 0; i < 200; ++i) {
        bytes200 += char(i);
        if (i < 128)
            shown128 += (i ? ", " : "") + QByteArray::number(i);
    }
    QByteArray floatRaw(4, '\0');
    const float pi = 3.14f;
    std::memcpy(floatRaw.data(), &pi, 4);

    const std::vector<FormatCase> cases = {
        {"Orientation 1", 0x0112, 1, 3, le16({1}), "Normal"},
        {"Orientation 2", 0x0112, 1, 3, le16({2}), ""},
        {"Orientation 3", 0x0112, 1, 3, le16({3}), "Rotated 180\xB0"},
        {"Orientation 6", 0x0112, 1, 3, le16({6}), "CounterClockwise 90\xB0"},
        {"Orientation 8", 0x0112, 1, 3, le16({8}), "Clockwise 90\xB0"},
        {"Photometric 1", 0x0106, 1, 3, le16({1}), "Monochrome"},
        {"Photometric 2 (list mended)", 0x0106, 1, 3, le16({2}), "RGB"},
        {"ASCII of 60 characters", 0x010E, 1, 2, sixty + '\0', MakePrintable(sixty).left(50)},
        {"ASCII ends at its first NUL", 0x0131, 1, 2, QByteArray("GIMP\0\0\0\0", 8), "GIMP"},
        {"BitsPerSample", 0x0102, 1, 3, le16({8, 8, 8}), "8, 8, 8"},
        {"a BYTE list is cut at 50 characters", 0x0102, 1, 1, bytes200, shown128.left(50)},
        {"FLOAT", 0x9203, 1, 11, floatRaw, "-9999.99"},
        {"ExposureTime", 0x829A, 1, 5, le32({1, 125}), "1/125 sec"},
        {"FNumber", 0x829D, 1, 5, le32({28, 10}), "F2.8"},
        {"FocalLength", 0x920A, 1, 5, le32({63, 10}), " 6.30 mm"},
        {"XResolution", 0x011A, 1, 5, le32({72, 1}), "72.00"},
        {"DateTimeOriginal", 0x9003, 1, 2, QByteArray("2009:09:18 10:20:30\0", 20), "2009-09-18 10:20:30"},
        {"all-zero date", 0x9003, 1, 2, QByteArray("0000:00:00 00:00:00\0", 20), "1899-12-30 00:00:00"},
        {"Flash 25", 0x9209, 1, 3, le16({25}), "On, auto mode"},
        {"Flash 0x5F", 0x9209, 1, 3, le16({0x5F}), "On, strobe return, auto mode, red-eye reduction"},
        {"GPS coordinate", 0x0002, 2, 5, le32({48, 1, 812, 100, 0, 1}), "48 Degrees 8 Minutes 7 Seconds"},
        {"GPS time", 0x0007, 2, 5, le32({14, 1, 27, 1, 724, 100}), "14:27:7"},
        {"GPS altitude", 0x0006, 2, 5, le32({1234, 10}), "123.40 Meters"},
        {"GPSDifferential kept", 0x001E, 2, 3, le16({1}), "1"},
        {"ShutterSpeedValue", 0x9201, 1, 10, le32({6906, 1000}), "0.0083 sec (1/120)"},
        {"ShutterSpeedValue 0", 0x9201, 1, 10, le32({0, 1}), "1.0000 sec"},
        {"ShutterSpeedValue x/0", 0x9201, 1, 10, le32({5, 0}), "1.0000 sec"},
        {"ShutterSpeedValue huge", 0x9201, 1, 10, le32({2000000000, 1}), "0.0000 sec"},
        {"ShutterSpeedValue very slow", 0x9201, 1, 10, le32({-2000000000, 1}), " inf sec"},
        {"ApertureValue is APEX", 0x9202, 1, 5, le32({3, 1}), "F2.8"},
        {"MaxApertureValue", 0x9205, 1, 5, le32({4, 1}), "F4.0"},
        {"FNumber x/0", 0x829D, 1, 5, le32({28, 0}), "F0.0"},
        {"Components", 0x9101, 1, 7, QByteArray("\x01\x02\x03\x00", 4), "YCbCr"},
        {"Windows text", 0x9C9B, 1, 1, QByteArray("A\0b\0\0\0", 6), "Ab"},
        {"UserComment", 0x9286, 1, 7, QByteArray("ASCII\0\0\0  hello \0", 17), "hello"},
        {"SRATIONAL", 0x9204, 1, 10, le32({-1, 3}), "-1/3"},
        {"undecoded value", 0xA403, 1, 3, le16({7}), ""},
        {"LONG of 2^31 reads negative", 0x0100, 1, 4, le32({0x80000000LL}), "-2147483648"},
        {"unknown type", 0x0100, 1, 13, QByteArray(4, '\1'), "0"},
    };
    tEndInd order;
    EXPECT_EQ(order.FormatValue(bytes200, 1, {}, {}), shown128); // 128 of 200 items
    for (const FormatCase &c : cases) {
        SCOPED_TRACE(c.name);
        const TTagEntry row = LookupTagRow(c.tag, c.kind);
        ASSERT_NE(row.TagNumber, 0);
        EXPECT_EQ(order.ShownValue(row, c.raw, c.type), c.shown);
    }
}

TEST(ExifFormat, NumbersIgnoreTheLocale)
{
    const QLocale previous;
    QLocale::setDefault(QLocale(QLocale::German));
    const char *old = std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    const QByteArray saved = old ? QByteArray(old) : QByteArray("C");
    tEndInd order;
    EXPECT_EQ(order.ShownValue(LookupTagRow(0x920A, 1), le32({63, 10}), 5), QByteArray(" 6.30 mm"));
    EXPECT_EQ(FormatShutterSpeed("6906/1000"), QByteArray("0.0083 sec (1/120)"));
    std::setlocale(LC_NUMERIC, saved.constData());
    QLocale::setDefault(previous);
}

TEST(ExifFormat, RoutinesAndHelpers)
{
    EXPECT_EQ(RoundHalfEven(2.5), 2);
    EXPECT_EQ(RoundHalfEven(3.5), 4);
    EXPECT_EQ(RoundHalfEven(-2.5), -2);
    EXPECT_EQ(RoundHalfEven(1e300), 0);
    EXPECT_EQ(DecodeField("1:Normal,3:Rotated", " 3 "), QByteArray("Rotated"));
    EXPECT_EQ(DecodeField("1:Normal", "2"), QByteArray());
    EXPECT_DOUBLE_EQ(FractionValue(" 1 1/2 "), 1.5);
    EXPECT_DOUBLE_EQ(FractionValue("7"), 0);
    EXPECT_DOUBLE_EQ(FractionValue("1/0"), 0);
    EXPECT_EQ(ExifDateToDateTime("2009:02:30 10:00:00"), QDateTime(QDate(1899, 12, 30), QTime(0, 0)));
    EXPECT_EQ(ExifDateToDateTime("2009:02"), QDateTime(QDate(1899, 12, 30), QTime(0, 0)));
    EXPECT_EQ(MakePrintable(QByteArray("a\x01\xE9", 3)), QByteArray("a.\xE9", 3));
    EXPECT_EQ(ExifText(QByteArray("Rotated 180\xB0")), QStringLiteral("Rotated 180\u00B0"));
    EXPECT_EQ(FormatFlash("32"), QByteArray("Off, no flash function"));

    tEndInd big;
    big.BigEndian = true;
    EXPECT_EQ(big.ReadInteger(QByteArray("\x01\x02", 2)), 0x0102);
    EXPECT_EQ(big.ReadInteger(QByteArray("\xFF\xFE", 2)), 0xFFFE); // SSHORT reads unsigned
    EXPECT_DOUBLE_EQ(big.GetNumber(QByteArray("\x40\x49\x0f\xdb", 4), 11), double(3.14159274101257324));
}

TEST(ExifFormat, TablesAreWellFormed)
{
    for (int kind : {1, 2}) {
        const int n = kind == 1 ? ExifTableSize() : GpsTableSize();
        for (int i = 0; i < n; ++i) {
            const TTagEntry row = kind == 1 ? ExifTableRow(i) : GpsTableRow(i);
            SCOPED_TRACE(row.Name.toStdString());
            EXPECT_EQ(LookupTagRow(row.TagNumber, kind).Name, row.Name); // unique ids
            EXPECT_FALSE(row.Description.isEmpty());
            // every pair of a decode list is "number:text"
            if (!row.ValueCodes.isEmpty())
                for (const QByteArray &pair : row.ValueCodes.split(',')) {
                    bool ok = false;
                    pair.left(pair.indexOf(':')).toInt(&ok);
                    EXPECT_TRUE(ok && pair.indexOf(':') > 0) << pair.constData();
                }
        }
    }
    EXPECT_EQ(ExifTableSize(), 250);
    EXPECT_EQ(GpsTableSize(), 31);
    EXPECT_EQ(LookupTagRow(0x9999, 1).Name, QByteArray("Unknown"));
    EXPECT_EQ(LookupTagRow(0x9999, 1).TagNumber, 0);
    EXPECT_EQ(LookupTagRow(0x0112, 3).Name, QByteArray("Unknown"));
    EXPECT_EQ(LookupTagRow(0x829A, 1).Description, QByteArray("Exposure Time"));
    EXPECT_EQ(LookupTagRow(0x8827, 1).Description, QByteArray("ISOSpeed Ratings"));
    EXPECT_EQ(LookupTagRow(0x0001, 2).Description, QByteArray("GPSLatitude Ref"));
    EXPECT_EQ(LookupTagRow(0x0213, 1).Description, QByteArray("YCb Cr Positioning"));
    EXPECT_EQ(LookupTagRow(0x829D, 1).Description, QByteArray("FNumber"));
    EXPECT_EQ(LookupTagRow(0xA405, 1).Description, QByteArray("Focal Length in 35mm Film"));
    EXPECT_EQ(FindTableRow("focallengthIN35mmfilm"), FindTableRow("FocalLengthin35mmFilm"));
    EXPECT_EQ(FindTableRow("Unknown"), -1);
}
