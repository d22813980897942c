// Our RAW library on LibRaw, through the host, on DNG files made here.
#include "DngMaker.h"
#include "TestSupport.h"
#include "uRAW.h"

#include <QFile>
#include <QImage>
#include <QTransform>
#include <array>
#include <gtest/gtest.h>

namespace {
enum class Mark { Red, Green, Blue, Grey };

Mark markAt(const QImage &image, int x, int y) {
    const QRgb p = image.pixel(x, y);
    const int r = qRed(p), g = qGreen(p), b = qBlue(p);
    if (r > 150 && g < 80 && b < 80)
        return Mark::Red;
    if (g > 150 && r < 80 && b < 80)
        return Mark::Green;
    if (b > 150 && r < 80 && g < 80)
        return Mark::Blue;
    return Mark::Grey;
}

// The marks in the corners: top-left, top-right, bottom-left, bottom-right.
std::array<Mark, 4> corners(const QImage &image) {
    const int r = image.width() - 2, b = image.height() - 2;
    return {markAt(image, 1, 1), markAt(image, r, 1), markAt(image, 1, b), markAt(image, r, b)};
}

// The DNG with its pixel strip moved so that it runs past the end of the file, as if the
// file had been cut off in the middle of its pixels.
QByteArray stripPastTheEnd(QByteArray dng) {
    auto u16 = [&](qsizetype at) { return uint16_t(uint8_t(dng[at]) | uint8_t(dng[at + 1]) << 8); };
    auto u32 = [&](qsizetype at) { return uint32_t(u16(at) | uint32_t(u16(at + 2)) << 16); };
    const uint32_t ifd = u32(4);
    for (uint16_t i = 0; i < u16(ifd); ++i) {
        const qsizetype entry = ifd + 2 + 12 * i;
        if (u16(entry) == 273) { // StripOffsets, one LONG in the entry
            const uint32_t moved = ifd - 3000;
            for (int b = 0; b < 4; ++b)
                dng[entry + 8 + b] = char(moved >> (8 * b));
        }
    }
    return dng;
}
} // namespace

TEST(RawLibrary, DecodesHalfSizeUnturnedAndReportsTheRotation) {
    TempProgramDir dir(false);
    ASSERT_TRUE(QFile::exists(RawLibraryPath()));
    const struct {
        int orientation;
        int rotation;
        std::array<Mark, 4> turned; // corners once the picture is turned by the rotation
    } cases[] = {
        {1, 0, {Mark::Red, Mark::Green, Mark::Blue, Mark::Grey}},
        {3, 180, {Mark::Grey, Mark::Blue, Mark::Green, Mark::Red}},
        {6, 90, {Mark::Blue, Mark::Red, Mark::Grey, Mark::Green}},
        {8, 270, {Mark::Green, Mark::Grey, Mark::Red, Mark::Blue}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.orientation);
        // A name beyond ASCII: the library gets it as UTF-16.
        const QString raw = dir.file(QStringLiteral("Bild \u00e4 %1.dng").arg(c.orientation));
        ASSERT_TRUE(testfiles::makeDng(raw, 64, 48, c.orientation));

        TRawInfoBlock info{};
        GetRawInfo(raw, info);
        EXPECT_EQ(int(info.Rotation), c.rotation);

        const auto bitmap = LoadRawBitmap(raw);
        ASSERT_TRUE(bitmap.has_value());
        EXPECT_EQ(bitmap->format(), QImage::Format_RGB888);
        EXPECT_EQ(bitmap->size(), QSize(32, 24));
        // The library does not turn the picture; the marks stay where the sensor saw them.
        EXPECT_EQ(corners(*bitmap), (std::array<Mark, 4>{Mark::Red, Mark::Green, Mark::Blue, Mark::Grey}));
        const QImage turned = bitmap->transformed(QTransform().rotate(info.Rotation));
        EXPECT_EQ(corners(turned), c.turned);
        // The grey background as exposed (no automatic brightening).
        const QRgb grey = bitmap->pixel(16, 12);
        EXPECT_NEAR(qRed(grey), qGreen(grey), 3);
        EXPECT_NEAR(qBlue(grey), qGreen(grey), 3);
        EXPECT_GT(qGreen(grey), 90);
        EXPECT_LT(qGreen(grey), 170);
    }
}

TEST(RawLibrary, PicturesWithoutAMosaicGoThroughLibRawsProcessing) {
    TempProgramDir dir(false);
    const QString raw = dir.file(QStringLiteral("linear.dng"));
    testfiles::DngOptions linear;
    linear.mosaic = false;
    ASSERT_TRUE(testfiles::makeDng(raw, linear));
    const auto bitmap = LoadRawBitmap(raw);
    ASSERT_TRUE(bitmap.has_value());
    ASSERT_FALSE(bitmap->isNull());
    EXPECT_EQ(corners(*bitmap), (std::array<Mark, 4>{Mark::Red, Mark::Green, Mark::Blue, Mark::Grey}));
}

TEST(RawLibrary, ReadsThroughTheHostStreamsAndLeavesThemOpen) {
    TempProgramDir dir(false);
    const QString raw = dir.file(QStringLiteral("a.dng"));
    ASSERT_TRUE(testfiles::makeDng(raw, 64, 48, 1));

    static int closes = 0;
    static int opens = 0;
    closes = opens = 0;
    TCStdioTable table;
    InitCStdioTable(table);
    table.Fclose = [](TCFile *) -> int32_t { return ++closes, 0; };
    table.Fopen = [](const TRawChar16 *, const TRawChar16 *) -> TCFile * { return ++opens, nullptr; };
    TCFile inputRecord, outputRecord;
    table.Input = InitCFile(inputRecord);
    table.Output = InitCFile(outputRecord);
    int error = 0;
    TFastFile input(raw, TFastFile::fmOpenRead, error);
    TFastFile output(QString(), TFastFile::fmOpenRead, error);
    inputRecord.File = &input;
    outputRecord.File = &output;

    std::array<uint8_t, 512> area{};
    int kind = 0;
    // The name handed over is not where the bytes come from: they come through the table.
    EXPECT_EQ(CallFromRawToPSD(nullptr, &table, dir.file(QStringLiteral("elsewhere.dng")), area.data(), kind), 1);
    EXPECT_EQ(kind, RAW_OUTPUT_PPM);
    EXPECT_EQ(closes, 0);
    EXPECT_EQ(opens, 0);
    EXPECT_TRUE(input.IsOpen());
    EXPECT_TRUE(output.IsOpen());
    EXPECT_EQ(inputRecord.Magic, MSDCRAW_CFILE_MAGIC);
    EXPECT_EQ(outputRecord.Magic, MSDCRAW_CFILE_MAGIC);

    const QByteArray header("P6\n32 24\n255\n");
    output.SetRawPosition(0);
    EXPECT_EQ(output.Size(), header.size() + 32 * 24 * 3);
    QByteArray start(header.size(), 0);
    EXPECT_EQ(output.Read(start.data(), start.size()), header.size());
    EXPECT_EQ(start, header);
}

TEST(RawLibrary, DamagedFilesGiveNoPicture) {
    TempProgramDir dir(false);
    const QString good = dir.file(QStringLiteral("good.dng"));
    ASSERT_TRUE(testfiles::makeDng(good, 64, 48, 6));
    const QByteArray bytes = testfiles::readAll(good);
    const struct {
        const char *name;
        QByteArray content;
        int rotation; // the information request reads only the header
    } cases[] = {
        {"half.dng", bytes.left(bytes.size() / 2), 0},
        {"cut-pixels.dng", stripPastTheEnd(bytes), 90},
        {"header.dng", bytes.left(8), 0},
        {"empty.dng", QByteArray(), 0},
        {"text.dng", QByteArray("II*\0 this is not a raw file", 28), 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.file(QString::fromLatin1(c.name));
        testfiles::writeAll(path, c.content);
        EXPECT_FALSE(LoadRawBitmap(path).has_value());
        TRawInfoBlock info{};
        GetRawInfo(path, info);
        EXPECT_EQ(int(info.Rotation), c.rotation);
    }
    EXPECT_FALSE(LoadRawBitmap(dir.file(QStringLiteral("missing.dng"))).has_value());
    EXPECT_TRUE(LoadRawBitmap(good).has_value());
}
