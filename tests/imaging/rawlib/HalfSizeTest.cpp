// The RAW library's one-pass half-size picture against LibRaw's own processing with the same
// settings: the two must agree byte for byte.
#include "DngMaker.h"
#include "HalfSize.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

namespace {
// These settings must match what HalfSizeRgb8 is compared against: half size, camera white
// balance, 8-bit output, no flip and no automatic brightening. A failed open or unpack is
// recorded, but the object is still returned.
std::unique_ptr<LibRaw> opened(const QString &path) {
    auto raw = std::make_unique<LibRaw>(LIBRAW_OPTIONS_NONE);
    libraw_output_params_t &p = raw->imgdata.params;
    p.half_size = 1;
    p.use_camera_wb = 1;
    p.output_bps = 8;
    p.user_flip = 0;
    p.no_auto_bright = 1;
    EXPECT_EQ(raw->open_file(QFile::encodeName(path).constData()), LIBRAW_SUCCESS);
    EXPECT_EQ(raw->unpack(), LIBRAW_SUCCESS);
    return raw;
}
} // namespace

TEST(HalfSize, MatchesLibRawsProcessing) {
    QTemporaryDir dir;
    struct Case {
        const char *name;
        testfiles::DngOptions options;
    };
    // Pattern values are colour indices: rggb is {0,1,1,2}, so 0 is red, 1 green and 2 blue, as
    // the grbg {1,0,2,1} case shows.
    std::vector<Case> cases(4);
    cases[0].name = "rggb";
    cases[1].name = "bggr, black 64, warm neutral, texture";
    // With pattern[0] = 2 and pattern[3] = 0, the default rggb becomes bggr.
    cases[1].options.pattern[0] = 2;
    cases[1].options.pattern[3] = 0;
    cases[1].options.black = 64;
    cases[1].options.neutral[0] = 0.5f;
    cases[1].options.neutral[2] = 0.7f;
    cases[1].options.texture = true;
    cases[2].name = "grbg, odd size";
    const uint8_t grbg[4] = {1, 0, 2, 1};
    std::copy(grbg, grbg + 4, cases[2].options.pattern);
    // With an odd width and height, the last column and row fall outside full 2x2 blocks, which
    // both paths must handle alike.
    cases[2].options.width = 67;
    cases[2].options.height = 49;
    cases[2].options.texture = true;
    cases[3].name = "gbrg, cool neutral";
    const uint8_t gbrg[4] = {1, 2, 0, 1};
    std::copy(gbrg, gbrg + 4, cases[3].options.pattern);
    cases[3].options.neutral[0] = 0.8f;
    cases[3].options.neutral[2] = 0.4f;
    cases[3].options.texture = true;

    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QStringLiteral("case.dng"));
        ASSERT_TRUE(testfiles::makeDng(path, c.options));
        auto raw = opened(path);
        std::vector<uint8_t> rgb;
        int width = 0, height = 0;
        // Runs before dcraw_process, which works on the same LibRaw object.
        ASSERT_TRUE(HalfSizeRgb8(*raw, rgb, width, height));

        ASSERT_EQ(raw->dcraw_process(), LIBRAW_SUCCESS);
        int error = 0;
        // The deleter is dcraw_clear_mem, so the image is released on every exit, failed asserts
        // included.
        std::unique_ptr<libraw_processed_image_t, void (*)(libraw_processed_image_t *)> reference(
            raw->dcraw_make_mem_image(&error), LibRaw::dcraw_clear_mem);
        ASSERT_TRUE(reference);
        EXPECT_EQ(width, reference->width);
        EXPECT_EQ(height, reference->height);
        // The sizes are asserted first so that std::equal cannot read past the reference data.
        ASSERT_EQ(rgb.size(), size_t(reference->data_size));
        EXPECT_TRUE(std::equal(rgb.begin(), rgb.end(), reference->data));
    }
}

TEST(HalfSize, LeavesPicturesWithoutAMosaicToLibRaw) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("linear.dng"));
    testfiles::DngOptions linear;
    linear.mosaic = false;
    ASSERT_TRUE(testfiles::makeDng(path, linear));
    auto raw = opened(path);
    std::vector<uint8_t> rgb;
    int width = 0, height = 0;
    // False for a picture without a mosaic, which leaves it to LibRaw's own processing.
    EXPECT_FALSE(HalfSizeRgb8(*raw, rgb, width, height));
}
