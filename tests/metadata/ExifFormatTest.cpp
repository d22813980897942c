// How raw values are shown: one table of (type, raw bytes, row) against the shown text.
#include "TestSupport.h"
#include "dEXIF.h"

#include <QLocale>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <climits>
#include <clocale>
#include <cmath>

namespace {

// Each value becomes two bytes, low byte first; only its low 16 bits are kept.
QByteArray le16(std::initializer_list<int> v)
{
    QByteArray b;
    for (int x : v) {
        b += char(x & 0xFF);
        b += char((x >> 8) & 0xFF);
    }
    return b;
}

// qint64 lets both 0xFFFFFFFF and negatives be passed; the low 32 bits are written low byte first,
// so -1 becomes four 0xFF bytes.
QByteArray le32(std::initializer_list<qint64> v)
{
    QByteArray b;
    for (qint64 x : v)
        for (int i = 0; i < 4; ++i)
            b += char((x >> (8 * i)) & 0xFF);
    return b;
}

// One QChar is one UTF-16 code unit, so a character outside the BMP would come out as its two
// surrogate units.
QByteArray utf16le(const QString &text)
{
    QByteArray b;
    for (QChar c : text)
        b += char(c.unicode() & 0xFF) + QByteArray(1, char(c.unicode() >> 8));
    return b;
}

QByteArray utf16be(const QString &text)
{
    QByteArray b;
    for (QChar c : text)
        b += char(c.unicode() >> 8) + QByteArray(1, char(c.unicode() & 0xFF));
    return b;
}

// Tag and kind pick the table row (1 main, 2 GPS), type is the EXIF type code of raw, and shown is
// the text ShownValue must produce.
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
    // Sixty letters cycling A to Z with a control byte at index 10, so the expected text is its
    // printable form cut to 50 characters.
    QByteArray sixty;
    for (int i = 0; i < 60; ++i)
        sixty += char('A' + i % 26);
    sixty[10] = '\x07';
    QByteArray bytes200, shown128;
    // bytes200 holds 0 to 199 and shown128 lists the first 128 of them as "0, 1, …, 127".
    for (int i = 0; i < 200; ++i) {
        bytes200 += char(i);
        if (i < 128)
            shown128 += (i ? ", " : "") + QByteArray::number(i);
    }
    QByteArray floatRaw(4, '\0');
    const float pi = 3.14f;
    std::memcpy(floatRaw.data(), &pi, 4);

    // Worked GPS cases: 812/100 minutes is 8.12, shown as 8 minutes and 0.12 × 60 = 7.2 seconds,
    // cut to 7; the time's 724/100 seconds is likewise shown as 7; 1234/10 is 123.40 with two
    // decimals.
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
        {"Windows text is UTF-16LE up to its NUL", 0x9C9C, 1, 1,
         utf16le(QStringLiteral("Z\u00FCrich, \u041C\u043E\u0441\u043A\u0432\u0430")) + QByteArray(2, '\0') + "xx",
         QStringLiteral("Z\u00FCrich, \u041C\u043E\u0441\u043A\u0432\u0430").toUtf8()},
        {"Windows text beyond 64 characters", 0x9C9E, 1, 1, utf16le(QString(100, QLatin1Char('k'))),
         QByteArray(100, 'k')},
        {"SRATIONAL", 0x9204, 1, 10, le32({-1, 3}), "-1/3"},
        {"RATIONAL stays unsigned", 0x9206, 1, 5, le32({0xFFFFFFFFLL, 1}), "4294967295/1"},
        {"undecoded value", 0xA403, 1, 3, le16({7}), ""},
        {"LONG of 2^31 stays unsigned", 0x0100, 1, 4, le32({0x80000000LL}), "2147483648"},
        {"SHORT of 2^16 - 1 stays unsigned", 0x0100, 1, 3, le16({0xFFFF}), "65535"},
        {"SSHORT is signed", 0x0100, 1, 8, le16({0xFFFE}), "-2"},
        {"SLONG is signed", 0x0100, 1, 9, le32({0xFFFFFFFBLL}), "-5"},
        {"SBYTE is signed", 0x0100, 1, 6, QByteArray(1, '\x80'), "-128"},
        {"unknown type", 0x0100, 1, 13, QByteArray(4, '\1'), "0"},
    };
    // APEX cases: 6906/1000 gives 2^−6.906 ≈ 1/120 ≈ 0.0083 s; 0 and x/0 give 2^0 = 1 s; an
    // ApertureValue of 3 gives √2³ ≈ 2.83, shown F2.8, and a MaxApertureValue of 4 gives F4.0.
    tEndInd order;
    // Called directly with empty row arguments, FormatValue lists only the first 128 items.
    EXPECT_EQ(order.FormatValue(bytes200, 1, {}, {}), shown128); // 128 of 200 items
    for (const FormatCase &c : cases) {
        SCOPED_TRACE(c.name);
        const TTagEntry row = LookupTagRow(c.tag, c.kind);
        // A TagNumber of 0 means the lookup fell back to the Unknown row, so each case must name a
        // real row.
        ASSERT_NE(row.TagNumber, 0);
        // The raw values are little-endian, and a default-constructed tEndInd reads them correctly
        // only in that order.
        EXPECT_EQ(order.ShownValue(row, c.raw, c.type), c.shown);
    }
}

TEST(ExifFormat, CodedTexts)
{
    const QString world = QStringLiteral("Z\u00FCrich, \u041C\u043E\u0441\u043A\u0432\u0430");
    // Each raw value is an 8-byte character-code prefix followed by text, read as type 7 under the
    // given block byte order.
    struct Case {
        const char *name;
        int tag, kind;
        bool bigEndian;
        QByteArray raw;
        QString shown;
    };
    // Text ends at its first NUL or NUL unit, so filler or junk after it is dropped, and a value
    // shorter than its 8-byte code shows nothing.
    const std::vector<Case> cases = {
        {"ASCII with a phone's filler after it", 0x9286, 1, false,
         QByteArray("ASCII\0\0\0Nice day\0", 17) + QByteArray(3000, '\xFF'), QStringLiteral("Nice day")},
        {"ASCII with blanks in its code", 0x9286, 1, false, QByteArray("ASCII   x"), QStringLiteral("x")},
        {"UNICODE in a little-endian block", 0x9286, 1, false, QByteArray("UNICODE\0", 8) + utf16le(world), world},
        {"UNICODE in a big-endian block", 0x9286, 1, true, QByteArray("UNICODE\0", 8) + utf16be(world), world},
        {"UNICODE little-endian in a big-endian block", 0x9286, 1, true,
         QByteArray("UNICODE\0", 8) + utf16le(QStringLiteral("Hello there")), QStringLiteral("Hello there")},
        {"UNICODE big-endian in a little-endian block", 0x9286, 1, false,
         QByteArray("UNICODE\0", 8) + utf16be(QStringLiteral("Hello there")), QStringLiteral("Hello there")},
        {"UNICODE with a byte-order mark", 0x9286, 1, false,
         QByteArray("UNICODE\0\xFE\xFF", 10) + utf16be(world), world},
        {"UNICODE up to its NUL unit", 0x9286, 1, false,
         QByteArray("UNICODE\0", 8) + utf16le(QStringLiteral("ab")) + QByteArray(2, '\0') + utf16le(QStringLiteral("junk")),
         QStringLiteral("ab")},
        {"undefined code", 0x9286, 1, false, QByteArray(8, '\0') + QByteArray("hello\0junk", 10), QStringLiteral("hello")},
        {"JIS", 0x9286, 1, true, QByteArray("JIS\0\0\0\0\0\x46\x7C\x4B\x5C", 12), QStringLiteral("\u65E5\u672C")},
        {"JIS in a little-endian block", 0x9286, 1, false, QByteArray("JIS\0\0\0\0\0\x46\x7C\x4B\x5C\0\0", 14),
         QStringLiteral("\u65E5\u672C")},
        {"JIS stored cell byte first", 0x9286, 1, false, QByteArray("JIS\0\0\0\0\0\x7C\x46\x5C\x4B\x41\0", 14),
         QStringLiteral("\u65E5\u672CA")},
        {"no control characters", 0x9286, 1, false, QByteArray("ASCII\0\0\0 a\x01" "b\nc\t", 14),
         QStringLiteral("a?b c")},
        {"shorter than its code", 0x9286, 1, false, QByteArray("ASC"), QString()},
        {"GPSProcessingMethod", 0x001B, 2, false, QByteArray("ASCII\0\0\0HYBRID-FIX", 18), QStringLiteral("HYBRID-FIX")},
        {"GPSAreaInformation", 0x001C, 2, true, QByteArray("UNICODE\0", 8) + utf16be(world), world},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        tEndInd order;
        // The block order alone doesn't decide UNICODE text: the cases require little-endian text
        // in a big-endian block and the reverse to decode too, and a leading FE FF mark to be
        // dropped.
        order.BigEndian = c.bigEndian;
        const QByteArray shown = order.ShownValue(LookupTagRow(c.tag, c.kind), c.raw, 7);
        EXPECT_EQ(QString::fromUtf8(shown), c.shown);
        // Each byte of the UTF-8 result is at least 0x20; bytes of multibyte characters are above
        // 0x7F, so only control characters are rejected, and the "no control characters" case
        // shows them turned into '?' or a blank.
        for (char ch : shown)
            EXPECT_GE(static_cast<unsigned char>(ch), 0x20);
    }
}

TEST(ExifFormat, ValuesWrittenByExiftool)
{
    const QString text = QStringLiteral("Z\u00FCrich, \u041C\u043E\u0441\u043A\u0432\u0430");
    QTemporaryDir dir;
    for (const char *order : {"II", "MM"}) {
        SCOPED_TRACE(order);
        // The file is written with these exiftool assignments in the named byte order, once for II
        // and once for MM.
        const QString file = testfiles::makeJpegWith(
            dir.filePath(QStringLiteral("e.jpg")),
            {QStringLiteral("-ExifByteOrder=") + QLatin1StringView(order), QStringLiteral("-EXIF:UserComment=") + text,
             QStringLiteral("-EXIF:XPComment=") + text, QStringLiteral("-GPS:GPSProcessingMethod=HYBRID-FIX"),
             QStringLiteral("-EXIF:SubjectDistance=4294967295"), QStringLiteral("-EXIF:ExposureCompensation=-0.3333333")});
        TimgData reader;
        ASSERT_TRUE(reader.ReadMetadata(file));
        const TImageInfo &exif = *reader.Exif();
        EXPECT_EQ(exif.BigEndian, QByteArrayView(order) == "MM");
        // XPComment is read under the name Comments, GPSProcessingMethod under GPSProcessingMode
        // and ExposureCompensation under ExposureBiasValue, the names in the reader's table.
        EXPECT_EQ(ExifText(exif.GetTagValue("UserComment")), text);
        EXPECT_EQ(ExifText(exif.GetTagValue("Comments")), text);
        EXPECT_EQ(exif.GetTagValue("GPSProcessingMode"), QByteArray("HYBRID-FIX"));
        // 4294967295 is the largest 32-bit unsigned value, so the rational must be read unsigned.
        EXPECT_EQ(exif.GetTagNumber("SubjectDistance"), 4294967295.0);
        // -0.3333333 is stored as a signed rational and read back as about -0.333.
        EXPECT_NEAR(exif.GetTagNumber("ExposureBiasValue"), -0.333, 1e-3);
    }
}

TEST(ExifFormat, NumbersIgnoreTheLocale)
{
    const QLocale previous;
    QLocale::setDefault(QLocale(QLocale::German));
    // Both Qt's default locale and the C library's LC_NUMERIC are switched, since a comma decimal
    // separator from either would turn " 6.30" into " 6,30".
    const char *old = std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    // setlocale's string may be overwritten by the next setlocale call, so it is copied now; a
    // null return falls back to restoring "C".
    const QByteArray saved = old ? QByteArray(old) : QByteArray("C");
    tEndInd order;
    EXPECT_EQ(order.ShownValue(LookupTagRow(0x920A, 1), le32({63, 10}), 5), QByteArray(" 6.30 mm"));
    EXPECT_EQ(FormatShutterSpeed("6906/1000"), QByteArray("0.0083 sec (1/120)"));
    // Both locales are restored so later tests in the same process run under the old settings.
    std::setlocale(LC_NUMERIC, saved.constData());
    QLocale::setDefault(previous);
}

TEST(ExifFormat, RoutinesAndHelpers)
{
    // Halves go to the even neighbour: 2.5 → 2, 3.5 → 4, -2.5 → -2; a value far beyond int range
    // gives 0.
    EXPECT_EQ(RoundHalfEven(2.5), 2);
    EXPECT_EQ(RoundHalfEven(3.5), 4);
    EXPECT_EQ(RoundHalfEven(-2.5), -2);
    EXPECT_EQ(RoundHalfEven(1e300), 0);
    // The key is trimmed before matching, and a key with no pair gives an empty result.
    EXPECT_EQ(DecodeField("1:Normal,3:Rotated", " 3 "), QByteArray("Rotated"));
    EXPECT_EQ(DecodeField("1:Normal", "2"), QByteArray());
    // " 1 1/2 " is a whole part plus a fraction, 1 + 0.5; a number with no slash and a zero
    // denominator both give 0.
    EXPECT_DOUBLE_EQ(FractionValue(" 1 1/2 "), 1.5);
    EXPECT_DOUBLE_EQ(FractionValue("7"), 0);
    EXPECT_DOUBLE_EQ(FractionValue("1/0"), 0);
    // An impossible date and a truncated one both fall back to 1899-12-30 00:00, the same value
    // the all-zero date shows above.
    EXPECT_EQ(ExifDateToDateTime("2009:02:30 10:00:00"), QDateTime(QDate(1899, 12, 30), QTime(0, 0)));
    EXPECT_EQ(ExifDateToDateTime("2009:02"), QDateTime(QDate(1899, 12, 30), QTime(0, 0)));
    // Control bytes become '.', while bytes above 0x7F such as 0xE9 are kept.
    EXPECT_EQ(MakePrintable(QByteArray("a\x01\xE9", 3)), QByteArray("a.\xE9", 3));
    // A lone 0xB0 byte maps to U+00B0, while the UTF-8 texts in the cases above pass through
    // ExifText unchanged.
    EXPECT_EQ(ExifText(QByteArray("Rotated 180\xB0")), QStringLiteral("Rotated 180\u00B0"));
    EXPECT_EQ(FormatFlash("32"), QByteArray("Off, no flash function"));

    tEndInd big;
    big.BigEndian = true;
    EXPECT_EQ(big.ReadInteger(QByteArray("\x01\x02", 2)), 0x0102);
    EXPECT_EQ(big.ReadInteger(QByteArray("\xFF\xFE", 2)), 0xFFFE); // the raw bytes, unsigned
    // The four bytes are read as a big-endian IEEE single and widened to double, giving exactly
    // the 3.14159274101257324 written here.
    EXPECT_DOUBLE_EQ(big.GetNumber(QByteArray("\x40\x49\x0f\xdb", 4), 11), double(3.14159274101257324));
    // numbers by their type's sign; the first item of a list
    EXPECT_EQ(big.GetNumber(QByteArray("\xFF\xFF\xFF\xFF\0\0\0\x01", 8), 5), 4294967295.0);
    // The same bytes as SRATIONAL are -1/3.
    EXPECT_NEAR(big.GetNumber(QByteArray("\xFF\xFF\xFF\xFF\0\0\0\x03", 8), 10), -0.3333, 1e-4);
    // Type 8 reads the first of the two SSHORTs, -2; as type 3 the same bytes give 65534.
    EXPECT_EQ(big.GetNumber(QByteArray("\xFF\xFE\0\x08", 4), 8), -2.0);
    EXPECT_EQ(big.GetNumber(QByteArray("\xFF\xFE\0\x08", 4), 3), 65534.0);
    // 0x80000000 is 2^31 as an unsigned LONG and -2^31 as an SLONG.
    EXPECT_EQ(big.GetNumber(QByteArray("\x80\0\0\0", 4), 4), 2147483648.0);
    EXPECT_EQ(big.GetNumber(QByteArray("\x80\0\0\0", 4), 9), -2147483648.0);

    // a number counts only inside its target's range
    qint64 v = 7;
    // On success v receives the value; on any failure it must keep its earlier 7.
    EXPECT_TRUE(NumberInRange(4294967295.0, 0, 0xFFFFFFFF, v));
    EXPECT_EQ(v, 4294967295);
    // Each bad value lies outside [0, 2^32 − 1] or is NaN or infinity, and each must be refused
    // without touching v.
    for (double bad : {-5.7e235, 4294967296.0, -1.0, std::nan(""), HUGE_VAL}) {
        v = 7;
        EXPECT_FALSE(NumberInRange(bad, 0, 0xFFFFFFFF, v)) << bad;
        EXPECT_EQ(v, 7);
    }
    EXPECT_TRUE(NumberInRange(-2147483648.0, INT_MIN, INT_MAX, v));
    EXPECT_FALSE(NumberInRange(2147483648.0, INT_MIN, INT_MAX, v));
    // 9.3e18 exceeds LLONG_MAX, about 9.22e18, so even the widest target refuses it.
    EXPECT_FALSE(NumberInRange(9.3e18, LLONG_MIN, LLONG_MAX, v));
}

TEST(ExifFormat, TablesAreWellFormed)
{
    // Kind 1 is the main table and kind 2 the GPS table; another kind, like 3 below, finds no row.
    for (int kind : {1, 2}) {
        const int n = kind == 1 ? ExifTableSize() : GpsTableSize();
        for (int i = 0; i < n; ++i) {
            const TTagEntry row = kind == 1 ? ExifTableRow(i) : GpsTableRow(i);
            SCOPED_TRACE(row.Name.toStdString());
            // Looking a row's id back up must give that row's own name, so two rows of one table
            // sharing an id would fail here.
            EXPECT_EQ(LookupTagRow(row.TagNumber, kind).Name, row.Name); // unique ids
            EXPECT_FALSE(row.Description.isEmpty());
            // every pair of a decode list is "number:text"
            if (!row.ValueCodes.isEmpty())
                for (const QByteArray &pair : row.ValueCodes.split(',')) {
                    bool ok = false;
                    pair.left(pair.indexOf(':')).toInt(&ok);
                    // Each comma-separated piece needs an integer before a colon at position above
                    // 0.
                    EXPECT_TRUE(ok && pair.indexOf(':') > 0) << pair.constData();
                }
        }
    }
    EXPECT_EQ(ExifTableSize(), 250);
    EXPECT_EQ(GpsTableSize(), 31);
    // An unknown id gives a row named Unknown with TagNumber 0, which the ShownValues loop asserts
    // against.
    EXPECT_EQ(LookupTagRow(0x9999, 1).Name, QByteArray("Unknown"));
    EXPECT_EQ(LookupTagRow(0x9999, 1).TagNumber, 0);
    EXPECT_EQ(LookupTagRow(0x0112, 3).Name, QByteArray("Unknown"));
    // In these expected descriptions a space appears only where a capital follows a lowercase
    // letter, so ISO, GPS, YCb and FNumber stay joined, while 0xA405 has its own wording.
    EXPECT_EQ(LookupTagRow(0x829A, 1).Description, QByteArray("Exposure Time"));
    EXPECT_EQ(LookupTagRow(0x8827, 1).Description, QByteArray("ISOSpeed Ratings"));
    EXPECT_EQ(LookupTagRow(0x0001, 2).Description, QByteArray("GPSLatitude Ref"));
    EXPECT_EQ(LookupTagRow(0x0213, 1).Description, QByteArray("YCb Cr Positioning"));
    EXPECT_EQ(LookupTagRow(0x829D, 1).Description, QByteArray("FNumber"));
    EXPECT_EQ(LookupTagRow(0xA405, 1).Description, QByteArray("Focal Length in 35mm Film"));
    // Row lookup by name ignores case.
    EXPECT_EQ(FindTableRow("focallengthIN35mmfilm"), FindTableRow("FocalLengthin35mmFilm"));
    // Unknown is the fallback name, not a table row, so it gives -1.
    EXPECT_EQ(FindTableRow("Unknown"), -1);
}
