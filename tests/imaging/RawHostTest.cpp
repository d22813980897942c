/*
 * Tests the raw-decoding host in two layers. The first calls the callback record directly: levels,
 * histogram, gamma curve, post-processing, shrinking and picture buffering, each driven through a
 * Callbacks object whose options the test edits in place. The second copies a test library into a
 * temporary program directory under the name the host loads, sets its version, abort flag, output
 * kind and output bytes, and then checks what decodeResult, LoadRawBitmap, GetRawInfo and
 * CallRawInfo return. FakeLibrary::calls reads the library's counters, so a test can show that
 * rejected versions never reach either entry point.
 */
#include "TestSupport.h"
#include "uRAW.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <cstring>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <vector>

namespace {
// Histogram bins per channel; the histogram tests size their arrays as Bins * 4 for four channels,
// and the value-to-bin mapping checked below divides by 8, so 65535 lands in bin 8191.
constexpr int Bins = 8192;

// Keeps the callback set together with the options its record points at. Copying a Callbacks would
// leave the copy's record pointing at the original's options, so each test builds one in place and
// then edits options fields such as Cfa, Colors and Shrink, which the record sees through that
// pointer.
struct Callbacks {
    TRawCallbackSet set;
    TRawOptions options;
    Callbacks() {
        InitRawCallbacks(set, nullptr);
        InitRawOptions(options);
        // The options are initialised before their address is stored, so the record never points
        // at unset options.
        set.Record.Options = &options;
    }
    TRawCallbacks *record() { return &set.Record; }
};

// Builds width * height pixels with four 16-bit channels each, every pixel holding c0..c3; the
// size_t cast makes the multiplication happen in size_t rather than int.
std::vector<uint16_t> picture(int width, int height, uint16_t c0, uint16_t c1, uint16_t c2, uint16_t c3) {
    std::vector<uint16_t> p(size_t(width) * height * 4);
    for (size_t i = 0; i < p.size(); i += 4) {
        p[i] = c0;
        p[i + 1] = c1;
        p[i + 2] = c2;
        p[i + 3] = c3;
    }
    return p;
}
} // namespace

// The thresholds traced by these cases are: below 1280 gives 1, below 2560 gives 2, below 5120
// gives 4, and anything wider gives 8. For example, 6000 gives 8.
TEST(RawHost, JpegOutputIsScaledByWidth) {
    const struct {
        int width;
        int denominator;
    } cases[] = {{639, 1}, {1279, 1}, {1280, 2}, {2000, 2}, {2559, 2}, {2560, 4}, {5119, 4}, {5120, 8}, {6000, 8}};
    for (const auto &c : cases)
        EXPECT_EQ(JpegScaleDenominator(c.width), c.denominator) << c.width;
}

TEST(RawHostCallbacks, LevelsPickTheBrightEndOfTheHistogram) {
    Callbacks cb;
    std::vector<uint32_t> hist(size_t(Bins) * 4, 0);
    // An all-zero histogram in mode 3 yields 30, not 0, so 30 is what this mode reports when no
    // bin passes the limit.
    EXPECT_EQ(cb.record()->Levels(cb.record(), hist.data(), 0, 10, 10, 3, 3, 0.02f, nullptr), 30);
    hist[size_t(Bins) * 2 + 5000] = 65; // channel 2: 65 counts at bin 5000 end the count there
    EXPECT_EQ(cb.record()->Levels(cb.record(), hist.data(), 0, 10, 10, 3, 3, 0.02f, nullptr), 5000);
    hist[size_t(Bins) * 2 + 5000] = 64; // 64 do not exceed the limit
    EXPECT_EQ(cb.record()->Levels(cb.record(), hist.data(), 0, 10, 10, 3, 3, 0.02f, nullptr), 30);
    // Mode 9 returns 0 on the same histogram that gives 30 in mode 3.
    EXPECT_EQ(cb.record()->Levels(cb.record(), hist.data(), 0, 10, 10, 3, 9, 0.02f, nullptr), 0);

    // Mode 2: from the highest non-empty bin down, while the count stays within the fraction.
    std::vector<uint32_t> h2(size_t(Bins), 0);
    // A single-channel histogram with a crowded low bin and two bright bins, so the downward walk
    // from 7001 meets 50, then 100, then the 900 at bin 100.
    h2[100] = 900;
    h2[7000] = 50;
    h2[7001] = 50;
    // limit 0.15 * 500 = 75: 50 fit, 100 do not
    EXPECT_EQ(cb.record()->Levels(cb.record(), h2.data(), 0, 10, 10, 1, 2, 0.15f, nullptr), 7001);
    // limit 100: down through the empty bins to the one above the crowded bin 100
    EXPECT_EQ(cb.record()->Levels(cb.record(), h2.data(), 0, 10, 10, 1, 2, 0.2f, nullptr), 101);
    // limit 25: the first bin already exceeds it
    EXPECT_EQ(cb.record()->Levels(cb.record(), h2.data(), 0, 10, 10, 1, 2, 0.05f, nullptr), Bins - 1);
}

TEST(RawHostCallbacks, HistogramCountsEachChannelOrTheMiddleThird) {
    Callbacks cb;
    auto p = picture(9, 9, 80, 160, 240, 0);
    // Index (4 * 9 + 4) * 4 + 1 is row 4, column 4 of the 9 x 9 picture, channel 1.
    p[(4 * 9 + 4) * 4 + 1] = 8000; // the middle pixel's brightest channel
    // Prefilled with 7 so the checks prove Histogram clears every bin before counting; bin 3 *
    // Bins coming back as 0 shows even the uncounted channel is cleared.
    std::vector<uint32_t> hist(size_t(Bins) * 4, 7);
    // The size argument is in bytes, four per uint32_t bin. Values map to bins by dividing by 8:
    // 80 goes to bin 10, 160 to 20, 240 to 30 and 8000 to 1000.
    cb.record()->Histogram(cb.record(), hist.data(), int64_t(hist.size() * 4), 0, 9, 9, 3, 0, p.data(), nullptr);
    EXPECT_EQ(hist[10], 81u);
    // This is 80 rather than 81 because the middle pixel's channel 1 was moved to bin 1000.
    EXPECT_EQ(hist[Bins + 20], 80u);
    EXPECT_EQ(hist[Bins + 1000], 1u);
    EXPECT_EQ(hist[2 * Bins + 30], 81u);
    EXPECT_EQ(hist[3 * Bins], 0u); // cleared, channel 3 not counted

    // Mode 1 counts only the middle region and puts each pixel's largest channel into channel 0's
    // bins. This gives 15 pixels at 240 (bin 30) plus the middle pixel's 8000 (bin 1000).
    cb.record()->Histogram(cb.record(), hist.data(), int64_t(hist.size() * 4), 6, 9, 9, 3, 1, p.data(), nullptr);
    uint64_t counted = 0;
    for (int b = 0; b < Bins; ++b)
        counted += hist[b];
    EXPECT_EQ(counted, 16u);   // rows and columns 3 to 6
    EXPECT_EQ(hist[1000], 1u); // the largest channel of the middle pixel
    EXPECT_EQ(hist[30], 15u);
}

TEST(RawHostCallbacks, GammaCurveRunsFromBlackToWhiteWithoutFallingBack) {
    Callbacks cb;
    // Prefilled with 1234 so the end checks fail if any entry is left unwritten.
    std::vector<uint16_t> curve(65536, 1234);
    cb.record()->GammaCurve(cb.record(), curve.data(), 8191, 1.0f, nullptr);
    EXPECT_EQ(curve[0], 0);
    EXPECT_EQ(curve[65535], 65535);
    // Each entry must be at least the one before it across all 65536 inputs.
    for (size_t i = 1; i < curve.size(); ++i)
        ASSERT_LE(curve[i - 1], curve[i]) << i;
    // Gamma 0.45: a quarter of the white level comes out near the middle.
    EXPECT_NEAR(curve[16384], 0.5 * 65535, 0.05 * 65535);
    // A white level of 0 counts as 0.00001: everything above 0 is white.
    cb.record()->GammaCurve(cb.record(), curve.data(), 0, 1.0f, nullptr);
    EXPECT_EQ(curve[1], 65535);
}

TEST(RawHostCallbacks, PostProcessingBalancesTheGreensOfAnRgbgSensor) {
    Callbacks cb;
    // Five bytes copy the four letters plus the terminator.
    std::memcpy(cb.options.Cfa, "RGBG", 5);
    cb.options.Colors = 3;
    auto p = picture(2, 2, 500, 100, 700, 300);
    // Pixel 0's channel 1 is set to 0, so channel 1's mean is (0 + 3 * 100) / 4 = 75 while channel
    // 3's is 300.
    p[1] = 0; // a zero stays zero
    cb.record()->PostProcess(cb.record(), p.data(), nullptr, 2, 2);
    // means 75 and 300: factors 1.25 and 0.3125... of their mean
    const double m1 = 300.0 / 4, m3 = 300.0;
    // The target is the mean of the two means, 187.5, so f1 = 2.5 and f3 = 0.625. That makes p[5]
    // = 250 and p[7] = nearbyint(187.5) = 188 under the default round-to-even mode.
    const double f1 = ((m1 + m3) / 2) / m1, f3 = ((m1 + m3) / 2) / m3;
    EXPECT_EQ(p[1], 0);
    EXPECT_EQ(p[5], uint16_t(std::nearbyint(100 * f1)));
    EXPECT_EQ(p[7], uint16_t(std::nearbyint(300 * f3)));
    // Channels 0 and 2 of every pixel pass through unchanged; only the two greens are scaled.
    EXPECT_EQ(p[4], 500);
    EXPECT_EQ(p[6], 700);

    // Another filter or colour count: untouched.
    auto q = picture(2, 2, 500, 100, 700, 300);
    // Same RGBG filter, but four colours: the greens are left alone.
    cb.options.Colors = 4;
    cb.record()->PostProcess(cb.record(), q.data(), nullptr, 2, 2);
    EXPECT_EQ(q[5], 100);
}

TEST(RawHostCallbacks, ShrinkAveragesEveryRowTheLastToo) {
    Callbacks cb;
    // ShrinkShift 1 halves both sides: 10 x 7 becomes 5 x 3, with 7 >> 1 = 3.
    cb.options.Shrink = 1;
    cb.options.ShrinkShift = 1;
    // 10 x 7: left five columns 1000, right five 3000.
    std::vector<uint16_t> p(10 * 7 * 4);
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 10; ++x)
            for (int c = 0; c < 4; ++c)
                p[size_t((y * 10 + x) * 4 + c)] = x < 5 ? 1000 : 3000;
    ASSERT_EQ(cb.record()->PostProcess(cb.record(), p.data(), nullptr, 10, 7), 0);
    // Output row y is checked up to y = 2, the last row, and output column 2 covers source columns
    // 4 and 5, which straddle the 1000/3000 edge.
    for (int y = 0; y < 3; ++y) {
        EXPECT_EQ(p[size_t((y * 5 + 0) * 4)], 1000) << y;
        EXPECT_EQ(p[size_t((y * 5 + 1) * 4)], 1000) << y;
        EXPECT_EQ(p[size_t((y * 5 + 3) * 4 + 3)], 3000) << y;
        EXPECT_EQ(p[size_t((y * 5 + 4) * 4 + 3)], 3000) << y;
        const uint16_t middle = p[size_t((y * 5 + 2) * 4)];
        EXPECT_GT(middle, 1000) << y; // straddles the edge
        EXPECT_LT(middle, 3000) << y;
    }
    // A successful shrink leaves no stored error, so the abort below is the only one present.
    EXPECT_FALSE(cb.set.Error);

    // Nothing left to shrink into: a silent abort, kept for the caller.
    auto one = picture(1, 1, 1, 2, 3, 4);
    // A 1 x 1 picture shifted by 1 has no pixels left. The call returns non-zero and records an
    // ERawAbort in set.Error instead of throwing, leaving the caller to rethrow it.
    EXPECT_NE(cb.record()->PostProcess(cb.record(), one.data(), nullptr, 1, 1), 0);
    ASSERT_TRUE(cb.set.Error);
    EXPECT_THROW(std::rethrow_exception(cb.set.Error), ERawAbort);
}

TEST(RawHostCallbacks, BufferParksThePictureInMemoryOrInAPrivateTemporaryFile) {
    QTemporaryDir tmp;
    // TMPDIR is pointed at a private directory so any parked file can be found by its MSdcraw
    // prefix, and it is restored at the end.
    const QByteArray previousTmp = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(tmp.path()));
    Callbacks cb;
    const auto original = picture(64, 32, 1, 2, 3, 4);
    for (uint8_t decision : {uint8_t(0), uint8_t(1)}) {
        SCOPED_TRACE(int(decision));
        TRawBuffer buffer;
        cb.record()->BufferReset(&buffer);
        EXPECT_EQ(buffer.File, nullptr);
        EXPECT_EQ(buffer.Memory, nullptr);
        EXPECT_EQ(buffer.Name[999], 0x0101);
        buffer.Decision = decision; // 1: the temporary file, as after a failed memory probe
        // Decision 0 lets the store keep the picture in memory (Where 2); decision 1 sends it to a
        // temporary file (Where 1).
        ASSERT_EQ(cb.record()->BufferStore(original.data(), 64, 32, &buffer), 0);
        const QStringList parked = QDir(tmp.path()).entryList({QStringLiteral("MSdcraw*")}, QDir::Files);
        if (decision == 1) {
            EXPECT_EQ(buffer.Where, 1);
            ASSERT_EQ(parked.size(), 1);
            const QString name = tmp.filePath(parked.first());
            // The parked file must not be readable by group or others, nor writable by others.
            EXPECT_EQ(QFile::permissions(name) & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteOther),
                      QFile::Permissions());
            // The file holds the raw pixels: 64 * 32 * 4 channels * 2 bytes = 16384 bytes.
            EXPECT_EQ(QFileInfo(name).size(), qint64(original.size() * 2));
        } else {
            EXPECT_EQ(buffer.Where, 2); // the probe found memory
            EXPECT_TRUE(parked.isEmpty());
        }
        auto back = picture(64, 32, 0, 0, 0, 0);
        ASSERT_EQ(cb.record()->BufferLoad(back.data(), 64, 32, &buffer), 0);
        EXPECT_EQ(back, original);
        // Release must delete the parked file and null both the file and memory pointers, in both
        // modes.
        cb.record()->BufferRelease(&buffer);
        EXPECT_TRUE(QDir(tmp.path()).entryList({QStringLiteral("MSdcraw*")}, QDir::Files).isEmpty());
        EXPECT_EQ(buffer.File, nullptr);
        EXPECT_EQ(buffer.Memory, nullptr);
    }
    if (previousTmp.isNull())
        qunsetenv("TMPDIR");
    else
        qputenv("TMPDIR", previousTmp);
}

// ---- The binding, through stand-ins for the library ----

namespace {
using TConfigure = void (*)(int32_t, int32_t, int32_t, int32_t, const void *, int64_t);
using TCalls = void (*)(int32_t *, int32_t *);

// Puts a stand-in library where the host looks for the real one and steers it.
class FakeLibrary {
public:
    // The old copy is removed first because QFile::copy fails when the target already exists.
    FakeLibrary(TempProgramDir &dir, const char *built) {
        const QString target = dir.file(QStringLiteral("libmsdcraw.so"));
        QFile::remove(target);
        EXPECT_TRUE(QFile::copy(QString::fromUtf8(built), target));
        m_handle = dlopen(QFile::encodeName(target).constData(), RTLD_NOW | RTLD_LOCAL);
        EXPECT_NE(m_handle, nullptr) << dlerror();
    }
    ~FakeLibrary() {
        if (m_handle)
            dlclose(m_handle);
    }
    // shrinkToNothing is passed as a 32-bit int and makes the library produce the degenerate
    // shrink that raises the silent abort.
    void configure(int version, int abortFlag, int kind, const QByteArray &output = {}, bool shrinkToNothing = false) {
        reinterpret_cast<TConfigure>(dlsym(m_handle, "FakeRaw_Configure"))(version, abortFlag, kind, shrinkToNothing,
                                                                          output.constData(), output.size());
    }
    std::pair<int, int> calls() {
        int32_t info = 0, decode = 0;
        reinterpret_cast<TCalls>(dlsym(m_handle, "FakeRaw_Calls"))(&info, &decode);
        return {info, decode};
    }

private:
    void *m_handle = nullptr;
};

// Wraps the raw file as the input record and an unnamed file as the output record, then runs
// CallFromRawToPSD with a zeroed 512-byte area. It returns the result code and sets kind to the
// output kind.
int decodeResult(const QString &file, int &kind) {
    TCStdioTable table;
    InitCStdioTable(table);
    TCFile inputRecord, outputRecord;
    table.Input = InitCFile(inputRecord);
    table.Output = InitCFile(outputRecord);
    int error = 0;
    TFastFile input(file, TFastFile::fmOpenRead, error);
    TFastFile output(QString(), TFastFile::fmOpenRead, error);
    inputRecord.File = &input;
    outputRecord.File = &output;
    std::array<uint8_t, 512> area{};
    return CallFromRawToPSD(nullptr, &table, file, area.data(), kind);
}

int infoRotation(const QString &file) {
    TRawInfoBlock info;
    // The info block is filled with 0x55 so a returned rotation of 0 shows GetRawInfo cleared it,
    // not that it was already zero.
    std::memset(&info, 0x55, sizeof info);
    GetRawInfo(file, info);
    return info.Rotation;
}

QByteArray encoded(const QImage &image, const char *format) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}
} // namespace

TEST(RawBinding, MissingLibraryOrEntryPointGivesMinusThree) {
    TempProgramDir dir(false);
    const QString raw = dir.file(QStringLiteral("a.dng"));
    testfiles::writeAll(raw, "not a raw file");
    QFile::remove(dir.file(QStringLiteral("libmsdcraw.so")));
    // kind starts non-zero to show that a failed call resets it to 0.
    int kind = 7;
    EXPECT_EQ(decodeResult(raw, kind), RAW_ENTRY_MISSING);
    EXPECT_EQ(kind, 0);
    TCStdioTable table;
    InitCStdioTable(table);
    TRawInfoBlock info{};
    int32_t sizes[4] = {};
    char texts[3][MSDCRAW_TEXT_SIZE];
    EXPECT_EQ(CallRawInfo(&table, nullptr, info, raw, false, 0, 0, sizes, texts), RAW_ENTRY_MISSING);
    EXPECT_FALSE(LoadRawBitmap(raw).has_value());
    EXPECT_EQ(infoRotation(raw), 0);

    // This library has the information entry but no decode entry, so decoding still reports the
    // entry missing while rotation comes back as 90.
    FakeLibrary fake(dir, KALVO_FAKE_RAW_LIBRARY_NODECODE);
    fake.configure(6, 0, RAW_OUTPUT_PPM);
    EXPECT_EQ(decodeResult(raw, kind), RAW_ENTRY_MISSING);
    EXPECT_FALSE(LoadRawBitmap(raw).has_value());
    EXPECT_EQ(infoRotation(raw), 90); // the information entry is there
}

TEST(RawBinding, OnlyVersionSixIsCalled) {
    TempProgramDir dir(false);
    const QString raw = dir.file(QStringLiteral("a.dng"));
    FakeLibrary fake(dir, KALVO_FAKE_RAW_LIBRARY);
    // Versions on both sides of six are rejected before either entry point runs, as the zero call
    // counts show.
    for (int version : {5, 7}) {
        fake.configure(version, 0, RAW_OUTPUT_PPM, encoded(QImage(4, 4, QImage::Format_RGB888), "ppm"));
        int kind = 9;
        EXPECT_EQ(decodeResult(raw, kind), RAW_WRONG_VERSION);
        EXPECT_EQ(kind, 0);
        EXPECT_FALSE(LoadRawBitmap(raw).has_value());
        EXPECT_EQ(infoRotation(raw), 0);
        TCStdioTable table;
        InitCStdioTable(table);
        TRawInfoBlock info{};
        int32_t sizes[4] = {};
        char texts[3][MSDCRAW_TEXT_SIZE];
        EXPECT_EQ(CallRawInfo(&table, nullptr, info, raw, false, 0, 0, sizes, texts), RAW_WRONG_VERSION);
        EXPECT_EQ(fake.calls(), std::make_pair(0, 0)) << version;
    }
}

TEST(RawBinding, AbortFlagAndOutputKindDecide) {
    TempProgramDir dir(false);
    const QString raw = dir.file(QStringLiteral("a.dng"));
    FakeLibrary fake(dir, KALVO_FAKE_RAW_LIBRARY);
    // A width of 3000 is kept by PPM and TIFF. The JPEG case feeds a 6000 x 40 image, which the
    // scale denominator 8 reduces to 750 x 5.
    QImage red(3000, 20, QImage::Format_RGB888);
    red.fill(Qt::red);

    // The abort flag: -1, no picture, a cleared information block.
    fake.configure(6, 1, RAW_OUTPUT_PPM, encoded(red, "ppm"));
    int kind = 0;
    // With the abort flag set, decoding returns RAW_ABORTED, no bitmap is produced and the
    // information block reads as cleared.
    EXPECT_EQ(decodeResult(raw, kind), RAW_ABORTED);
    EXPECT_FALSE(LoadRawBitmap(raw).has_value());
    EXPECT_EQ(infoRotation(raw), 0);

    // No output kind: result 0, no picture.
    fake.configure(6, 0, 0, encoded(red, "ppm"));
    EXPECT_EQ(decodeResult(raw, kind), 0);
    EXPECT_EQ(kind, 0);
    EXPECT_FALSE(LoadRawBitmap(raw).has_value());

    // Each kind through its reader; a JPEG at a reduced scale.
    const struct {
        int kind;
        const char *format;
        QSize size;
    } outputs[] = {{RAW_OUTPUT_JPEG, "jpeg", QSize(750, 5)}, {RAW_OUTPUT_PPM, "ppm", QSize(3000, 20)},
                   {RAW_OUTPUT_TIFF, "tiff", QSize(3000, 20)}};
    for (const auto &o : outputs) {
        SCOPED_TRACE(o.format);
        fake.configure(6, 0, o.kind, encoded(o.kind == RAW_OUTPUT_JPEG ? red.scaled(6000, 40) : red, o.format));
        EXPECT_EQ(decodeResult(raw, kind), 1);
        EXPECT_EQ(kind, o.kind);
        const auto bitmap = LoadRawBitmap(raw);
        ASSERT_TRUE(bitmap.has_value());
        EXPECT_EQ(bitmap->format(), QImage::Format_RGB888);
        EXPECT_EQ(bitmap->size(), o.size);
        EXPECT_GT(qRed(bitmap->pixel(2, 2)), 200);
        EXPECT_LT(qGreen(bitmap->pixel(2, 2)), 60);
    }

    // Output that is not what the kind says: an empty bitmap.
    fake.configure(6, 0, RAW_OUTPUT_PPM, QByteArray("P6 garbage"));
    const auto empty = LoadRawBitmap(raw);
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->isNull());

    // A callback's silent abort reaches the caller.
    fake.configure(6, 0, RAW_OUTPUT_PPM, encoded(red, "ppm"), true);
    // The ERawAbort recorded by the shrink callback is rethrown out of LoadRawBitmap.
    EXPECT_THROW(LoadRawBitmap(raw), ERawAbort);
}

TEST(RawBinding, InfoSizesAreShiftedWhenShrinking) {
    TempProgramDir dir(false);
    FakeLibrary fake(dir, KALVO_FAKE_RAW_LIBRARY);
    fake.configure(6, 0, RAW_OUTPUT_PPM);
    TCStdioTable table;
    InitCStdioTable(table);
    TRawInfoBlock info{};
    int32_t sizes[4] = {};
    char texts[3][MSDCRAW_TEXT_SIZE];
    // With shrinking requested, an empty file name still gets result 0; the four sizes checked are
    // the library's values after the host's shift.
    EXPECT_EQ(CallRawInfo(&table, nullptr, info, QString(), false, 1, 2, sizes, texts), 0);
    EXPECT_EQ(sizes[0], 100);
    EXPECT_EQ(sizes[1], 75);
    EXPECT_EQ(sizes[2], 50);
    EXPECT_EQ(sizes[3], 25);
    EXPECT_EQ(int(info.Rotation), 90);
}
