// The default processing callbacks the RAW host lends the library: histogram, levels, gamma
// curve, post-processing (green balance, shrink) and the parking of large picture copies.
// Each routine restores the library's floating-point environment before it returns and never
// lets an exception cross the C border.
#include "uRAW.h"

#include <QDir>
#include <QFile>
#include <QStorageInfo>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>
#include <unistd.h>
#include <utility>
#include <vector>

// setOf casts a TRawCallbacks pointer back to its set. That is valid only when Record sits at
// offset 0 of a standard-layout type, which this check guarantees.
static_assert(std::is_standard_layout_v<TRawCallbackSet> && offsetof(TRawCallbackSet, Record) == 0,
              "the callbacks record must be the first member of its set");

namespace {
// A 16-bit sample divided by 8 falls into one of these bins, 0 to 8191.
constexpr int HistogramBins = 8192;
// One curve or lookup entry per 16-bit value.
constexpr int CurveEntries = 65536;
// The exponent of gammaCurve's power law. Contrast 1 and brightness 0 leave the curve unchanged by
// its final adjustment.
constexpr double HostGamma = 0.45;
constexpr double HostContrast = 1.0;
constexpr double HostBrightness = 0.0;
constexpr qint64 ProbeReserve = 52428800;     // 50 MiB beyond the copy, for memory
constexpr qint64 DiskReserve = 104857600;     // 100 MiB beyond the copy, for the temporary file

// Valid only for a Record member of a TRawCallbackSet, which is how InitRawCallbacks hands the
// record out.
TRawCallbackSet &setOf(TRawCallbacks *callbacks) { return *reinterpret_cast<TRawCallbackSet *>(callbacks); }

// Delphi's Round: to nearest, ties to even (the default rounding mode).
double roundHalfEven(double v) { return std::nearbyint(v); }

// Example: 70000.4 gives 65535, -3 gives 0, and 2.5 gives 2.
uint16_t clampToWord(double v) { return static_cast<uint16_t>(std::clamp(roundHalfEven(v), 0.0, 65535.0)); }

int32_t progressNothing(int32_t, int32_t, int32_t, void *, const char *) { return 0; }

// The curve the library built; kept for the program's lifetime, read by nothing.
void curveKeeper(const void *curve) {
    // The fixed 131072-byte copy reads that many bytes from the pointer given; a null pointer
    // leaves the previous copy in place.
    TFpuGuard fpu;
    static std::vector<uint8_t> kept(131072);
    if (curve)
        std::memcpy(kept.data(), curve, kept.size());
}

int32_t parameterCheck(TRawCallbacks *, void *) { return 0; }

void histogram(TRawCallbacks *callbacks, uint32_t *hist, int64_t histBytes, int32_t flip, int32_t width,
               int32_t height, int32_t channels, int32_t mode, const uint16_t *picture, void *) {
    TFpuGuard fpu;
    if (!hist || histBytes <= 0)
        return;
    // The whole buffer is cleared before the picture is checked, so a bad picture still leaves an
    // empty histogram.
    std::memset(hist, 0, static_cast<size_t>(histBytes));
    if (!picture || width <= 0 || height <= 0)
        return;
    // Each counter is a uint32_t, and every index is checked against this count, so a short buffer
    // drops samples instead of overrunning.
    const int64_t counters = histBytes / 4;
    // Pixels hold four 16-bit samples, so at most four channels are read.
    channels = std::clamp(channels, 0, 4);
    const int32_t w0 = width, h0 = height;
    // Flips 5 and 6 walk the picture transposed: output row i reads source column i, so w and h
    // swap while the source stride stays w0.
    const bool transposed = flip == 5 || flip == 6;
    const int32_t w = transposed ? h0 : w0;
    const int32_t h = transposed ? w0 : h0;
    // Mode 2 takes the central third from the flipped dimensions, mode 1 from the stored ones.
    const int32_t thirdsW = mode == 2 ? w : w0;
    const int32_t thirdsH = mode == 2 ? h : h0;
    for (int32_t i = 0; i < h; ++i) {
        if (i % 8 == 0 && callbacks && callbacks->Progress)
            callbacks->Progress(1, h, i, callbacks->ProgressUser, "Making Histogram");
        for (int32_t j = 0; j < w; ++j) {
            const int64_t index = transposed ? int64_t(j) * w0 + i : int64_t(i) * w0 + j;
            const uint16_t *pixel = picture + index * 4;
            // Modes 1 and 2 count only the central third, one sample per pixel (its largest
            // channel), into the first 8192 bins. Example: w 300 gives thirds of 100, so columns
            // 100 to 200 inclusive are counted.
            if (mode == 1 || mode == 2) {
                if (i < thirdsH / 3 || i > 2 * (thirdsH / 3) || j < thirdsW / 3 || j > 2 * (thirdsW / 3))
                    continue;
                uint16_t largest = 0;
                for (int c = 0; c < channels; ++c)
                    largest = std::max(largest, pixel[c]);
                if (largest / 8 < counters)
                    ++hist[largest / 8];
            } else {
                // Other modes keep one histogram per channel, with channel c starting at bin c *
                // 8192; sample 65535 lands in bin 8191 of its channel.
                for (int c = 0; c < channels; ++c) {
                    const int64_t counter = int64_t(c) * HistogramBins + pixel[c] / 8;
                    if (counter < counters)
                        ++hist[counter];
                }
            }
        }
    }
}

// Trims about 5 percent of the count from each end and finds the median bin of what lies between.
// It then walks down from the top and returns the first bin where the running count exceeds
// fraction of the count from the median up.
int32_t levelsMode1(const uint32_t *h, float fraction) {
    uint64_t total = 0;
    for (int b = 0; b < HistogramBins; ++b)
        total += h[b];
    // Example: 2000 samples give a threshold of 100, and each end scan stops once its running
    // count exceeds it.
    const uint64_t threshold = total / 20;
    int lo = 1;
    uint64_t run = h[lo];
    while (run <= threshold && lo < HistogramBins - 1)
        run += h[++lo];
    // The high scan starts at 8190, or at 8191 when the low scan already got there, and never
    // passes lo.
    int hi = lo == HistogramBins - 1 ? HistogramBins - 1 : HistogramBins - 2;
    run = h[hi];
    while (run <= threshold && hi > lo)
        run += h[--hi];
    hi = std::max(hi, lo);
    uint64_t between = 0;
    for (int b = lo; b <= hi; ++b)
        between += h[b];
    // mid becomes the first bin where the running count passes half of the trimmed count.
    int mid = lo;
    run = h[mid];
    while (2 * run <= between && mid < hi)
        run += h[++mid];
    const int top = hi == HistogramBins - 1 ? HistogramBins - 1 : HistogramBins - 2;
    uint64_t above = 0;
    for (int b = mid; b <= top; ++b)
        above += h[b];
    // Example: fraction 0.02 of 1000 counts gives 20, so the result is the highest bin with more
    // than 20 counts at or above it.
    const double limit = roundHalfEven(double(fraction) * double(above));
    int result = 0;
    run = 0;
    for (int b = top; b >= 0; --b) {
        run += h[b];
        if (double(run) > limit) {
            result = b;
            break;
        }
    }
    // An answer of 8190 is reported as 8191.
    return result == HistogramBins - 2 ? HistogramBins - 1 : result;
}

// Starting from the highest non-empty bin, the result is the lowest bin at which the count at or
// above it stays within fraction of half the total. Example: total 1000 and fraction 0.02 give a
// limit of 10. When the first bin alone exceeds the limit, the result stays 8191.
int32_t levelsMode2(const uint32_t *h, float fraction) {
    uint64_t total = 0;
    int highest = HistogramBins - 1;
    for (int b = 0; b < HistogramBins; ++b)
        total += h[b];
    while (highest > 0 && h[highest] == 0)
        --highest;
    const double limit = roundHalfEven(double(fraction) * double(total / 2));
    int result = HistogramBins - 1;
    uint64_t run = 0;
    for (int b = highest; b >= 0; --b) {
        run += h[b];
        if (double(run) > limit)
            break;
        result = b;
    }
    return result;
}

// For each channel, walks down from bin 8191 until more than 64 counts have passed or bin 30 is
// reached, and returns the highest stopping bin; with no channels the result is 0.
int32_t levelsMode3(const uint32_t *hist, int32_t channels) {
    int32_t result = 0;
    for (int c = 0; c < std::clamp(channels, 0, 4); ++c) {
        const uint32_t *h = hist + int64_t(c) * HistogramBins;
        uint64_t run = 0;
        int b = HistogramBins - 1;
        for (;; --b) {
            run += h[b];
            if (run > 64 || b == 30)
                break;
        }
        result = std::max(result, b);
    }
    return result;
}

// Precondition: hist holds 8192 bins for modes 1 and 2, and 8192 per channel for mode 3, since
// these are read without bounds. Unknown modes and a null histogram give 0.
int32_t levels(TRawCallbacks *, const uint32_t *hist, int32_t, int32_t, int32_t, int32_t channels, int32_t mode,
               float fraction, void *) {
    TFpuGuard fpu;
    if (!hist)
        return 0;
    switch (mode) {
    case 1:
        return levelsMode1(hist, fraction);
    case 2:
        return levelsMode2(hist, fraction);
    case 3:
        return levelsMode3(hist, channels);
    default:
        return 0;
    }
}

void gammaCurve(TRawCallbacks *, uint16_t *curve, int32_t white, float bright, void *) {
    TFpuGuard fpu;
    if (!curve)
        return;
    // The floors keep scale finite and non-zero. Example: white 8192 and bright 1 give scale
    // 65536, so entry 65535 maps to x just under 1 and y clamps to 65535.
    const double w = std::max(double(white), 0.00001);
    const double b = std::max(double(bright), 0.00001);
    const double scale = w * 8 / b;
    // The toe of the curve: A * 0.018^g - (A - 1) meets the slope's target.
    const double g = HostGamma;
    // v = a * 0.018^g - (a - 1) falls as a grows. e moves by a halving step (200, 100, and so on),
    // up while v is above target and down otherwise, so for g 0.45 a settles near 1.096.
    const double target = 0.018 * (3 / g - 2);
    double e = 0, step = 200, a = 0, bOffset = 0;
    do {
        a = e;
        bOffset = a - 1;
        const double v = a * std::pow(0.018, g) - bOffset;
        e += v > target ? step : -step;
        step /= 2;
    } while (step >= 0.000001);
    for (int i = 0; i < CurveEntries; ++i) {
        const double x = i / scale;
        double y = (a * std::pow(x, g) - bOffset) * 65536;
        // Contrast scales around the midpoint 32768, and brightness adds a share of full scale.
        y = (y - 32768) * HostContrast + 32768 + HostBrightness * 65535;
        curve[i] = clampToWord(y);
    }
}

// Scales channels 1 and 3 of every four-sample pixel so both means become their average. Example:
// means 1000 and 1200 give factors 1.1 and about 0.917. A channel summing to zero leaves the
// picture unchanged, and zero samples stay zero.
void balanceGreens(uint16_t *picture, int64_t pixels) {
    uint64_t sum1 = 0, sum3 = 0;
    for (int64_t p = 0; p < pixels; ++p) {
        sum1 += picture[p * 4 + 1];
        sum3 += picture[p * 4 + 3];
    }
    if (sum1 == 0 || sum3 == 0)
        return;
    const double m1 = double(sum1) / double(pixels);
    const double m3 = double(sum3) / double(pixels);
    const double f1 = ((m1 + m3) / 2) / m1;
    const double f3 = ((m1 + m3) / 2) / m3;
    // Lookup tables replace one multiply per sample, and clampToWord keeps boosted values within
    // 16 bits.
    std::vector<uint16_t> table1(CurveEntries), table3(CurveEntries);
    for (int v = 0; v < CurveEntries; ++v) {
        table1[v] = clampToWord(v * f1);
        table3[v] = clampToWord(v * f3);
    }
    for (int64_t p = 0; p < pixels; ++p) {
        uint16_t &g1 = picture[p * 4 + 1];
        uint16_t &g3 = picture[p * 4 + 3];
        if (g1 != 0)
            g1 = table1[g1];
        if (g3 != 0)
            g3 = table3[g3];
    }
}

// The source indices under one destination pixel along one axis, each with its share in percent:
// the first share, then 100 each, the last cut so that the shares add up to the step.
void sharesOf(int start, int first, int step, int limit, std::vector<std::pair<int, int>> &out) {
    // Example: start 2, first 40 and step 250 give indices 2 to 5 with shares 40, 100, 100 and 10.
    // Zero shares and indices outside 0 to limit - 1 are dropped.
    out.clear();
    int running = 0;
    int share = first;
    for (int index = start;; ++index, share = 100) {
        const bool last = running + share >= step;
        if (last)
            share = step - running;
        if (share > 0 && index >= 0 && index < limit)
            out.emplace_back(index, share);
        if (last)
            break;
        running += share;
    }
}

// Area-weighted reduction of a w by h picture to w2 by h2 (every row, the last one too), written
// over the start of the picture.
bool shrinkPicture(uint16_t *picture, int w, int h, int w2, int h2) {
    // Only reductions are accepted; postProcess turns false into an abort.
    if (w <= 0 || h <= 0 || w2 <= 0 || h2 <= 0 || w2 > w || h2 > h)
        return false;
    // Steps are in hundredths of a source pixel: w 5 to w2 2 gives 250.
    const int px = int(int64_t(w) * 100 / w2);
    const int py = int(int64_t(h) * 100 / h2);
    const double denominator = (double(w) / w2 + 1) * (double(h) / h2 + 1);
    std::vector<int64_t> weight(128 * 128);
    // Shares never exceed 100, so 128 per axis covers every pair. Each weight is at least 1, so
    // any pixel that has a source gets a non-zero total.
    for (int i = 0; i < 128; ++i)
        for (int k = 0; k < 128; ++k)
            weight[i * 128 + k] = std::max<int64_t>(1, int64_t(i * k * 3.27685 / denominator));
    // Filled with 0xFFFF, which a pixel with no source pixels keeps.
    std::vector<uint16_t> target(size_t(w2) * h2 * 4, 0xFFFF);
    std::vector<std::vector<std::pair<int, int>>> columns(w2);
    // Column shares are computed once per x and reused for every row.
    for (int x = 0; x < w2; ++x) {
        const double position = double(x) * w / w2;
        const int start = int(position);
        // Example: x 1 with w 5 and w2 2 gives position 2.5, start 2 and a first share of 50.
        sharesOf(start, 100 - int((position - start) * 100), px, w, columns[x]);
    }
    std::vector<std::pair<int, int>> rows;
    for (int y = 0; y < h2; ++y) {
        const double position = double(y) * h / h2;
        const int start = int(position);
        sharesOf(start, 100 - int((position - start) * 100), py, h, rows);
        for (int x = 0; x < w2; ++x) {
            uint64_t sums[4] = {0, 0, 0, 0};
            uint64_t weights = 0;
            for (const auto &[row, vertical] : rows)
                for (const auto &[column, horizontal] : columns[x]) {
                    const uint16_t *pixel = picture + (int64_t(row) * w + column) * 4;
                    const int64_t wt = weight[vertical * 128 + horizontal];
                    for (int c = 0; c < 4; ++c)
                        sums[c] += uint64_t(pixel[c]) * wt;
                    weights += wt;
                }
            if (weights == 0)
                continue;
            uint16_t *out = target.data() + (size_t(y) * w2 + x) * 4;
            // Rounded division of each weighted sum.
            for (int c = 0; c < 4; ++c)
                out[c] = uint16_t((sums[c] + weights / 2) / weights);
        }
    }
    // Writes w2 * h2 pixels over the start of the caller's buffer and leaves the rest of the
    // buffer as it was.
    std::memcpy(picture, target.data(), target.size() * sizeof(uint16_t));
    return true;
}

int32_t postProcess(TRawCallbacks *callbacks, uint16_t *picture, void *, int32_t width, int32_t height) {
    TFpuGuard fpu;
    // Without a record there is no set to hold an error, so -1 goes straight back.
    if (!callbacks)
        return -1;
    try {
        const TRawOptions *options = callbacks->Options;
        if (!options || !picture || width <= 0 || height <= 0)
            return 0;
        char cfa[6] = {};
        std::memcpy(cfa, options->Cfa, sizeof options->Cfa);
        // Greens are balanced only for the RGBG pattern with three colours.
        if (std::strcmp(cfa, "RGBG") == 0 && options->Colors == 3)
            balanceGreens(picture, int64_t(width) * height);
        // Example: 4000 by 3000 with shift 1 becomes 2000 by 1500, the same shift CallRawInfo
        // applies to its sizes. A shift that reduces a side to 0 makes shrinkPicture fail and
        // raises ERawAbort.
        if (options->Shrink != 0) {
            const int shift = options->ShrinkShift & 31;
            if (!shrinkPicture(picture, width, height, width >> shift, height >> shift))
                throw ERawAbort(QStringLiteral("Operation aborted"));
        }
        return 0;
    } catch (...) {
        // Stored for CallFromRawToPSD to rethrow after the library returns; the library itself
        // sees only -1.
        setOf(callbacks).Error = std::current_exception();
        return -1;
    }
}

// A parked copy in memory carries its size in front, so a later, larger store cannot overrun it.
struct TMemoryCopy {
    // Bytes of pixel data allocated behind the header, checked on every store and load.
    qint64 Size;
    alignas(16) unsigned char Data[1];
};

TMemoryCopy *memoryCopyOf(void *memory) { return static_cast<TMemoryCopy *>(memory); }

bool storeInMemory(const uint16_t *picture, qint64 size, TRawBuffer *buffer) {
    TMemoryCopy *copy = memoryCopyOf(buffer->Memory);
    // A block at least as large is reused; a smaller one is freed and replaced. On allocation
    // failure Memory stays null and false is returned.
    if (copy && copy->Size < size) {
        std::free(copy);
        copy = nullptr;
        buffer->Memory = nullptr;
    }
    if (!copy) {
        copy = static_cast<TMemoryCopy *>(std::malloc(offsetof(TMemoryCopy, Data) + size_t(size)));
        if (!copy)
            return false;
        copy->Size = size;
        buffer->Memory = copy;
    }
    std::memcpy(copy->Data, picture, size_t(size));
    // Where 2 tells bufferLoad that the copy is in memory.
    buffer->Where = 2;
    return true;
}

QString nameOf(const TRawBuffer *buffer) {
    qsizetype length = 0;
    // Stops at a zero, at 0x0101 (the value bufferReset's byte fill of 1 gives each 16-bit unit)
    // or at 1000 units.
    while (length < 1000 && buffer->Name[length] != 0 && buffer->Name[length] != 0x0101)
        ++length;
    return QString::fromUtf16(reinterpret_cast<const char16_t *>(buffer->Name), length);
}

void closeTemporaryFile(TRawBuffer *buffer) {
    if (!buffer->File)
        return;
    TCStdioTable table;
    InitCStdioTable(table);
    // Closes the stream, deletes the file by its stored name and clears the name, so a second call
    // does nothing.
    table.Fclose(buffer->File);
    buffer->File = nullptr;
    const QString name = nameOf(buffer);
    if (!name.isEmpty())
        QFile::remove(name);
    std::memset(buffer->Name, 0, sizeof buffer->Name);
}

// A temporary file of our own (mkstemp: a fresh name, mode 0600) in the system's temporary
// folder, when its disk keeps 100 MiB to spare beyond the copy.
bool openTemporaryFile(qint64 size, TRawBuffer *buffer) {
    const QString folder = QDir::tempPath();
    const QStorageInfo storage(folder);
    // Example: a 200 MiB copy needs more than 300 MiB free.
    if (!storage.isValid() || size + DiskReserve >= storage.bytesAvailable())
        return false;
    QByteArray pattern = QFile::encodeName(QDir(folder).filePath(QStringLiteral("MSdcrawXXXXXX")));
    // mkstemp fills the Xs of pattern in place. Its descriptor is closed because the file is
    // reopened by name through the stream table.
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0)
        return false;
    ::close(fd);
    const QString name = QFile::decodeName(pattern);
    // Names of 1000 units or more are refused, since nameOf reads at most 1000.
    if (name.size() >= 1000) {
        QFile::remove(name);
        return false;
    }
    std::memset(buffer->Name, 0, sizeof buffer->Name);
    std::memcpy(buffer->Name, name.utf16(), size_t(name.size()) * sizeof(TRawChar16));
    TCStdioTable table;
    InitCStdioTable(table);
    const std::u16string mode = u"w+b";
    // w+b truncates and opens for reading and writing, so bufferLoad can read back what
    // bufferStore wrote.
    buffer->File = table.Fopen(buffer->Name, reinterpret_cast<const TRawChar16 *>(mode.c_str()));
    if (!buffer->File) {
        QFile::remove(name);
        std::memset(buffer->Name, 0, sizeof buffer->Name);
        return false;
    }
    return true;
}

int32_t bufferStore(const uint16_t *picture, int32_t width, int32_t height, TRawBuffer *buffer) {
    TFpuGuard fpu;
    try {
        if (!picture || !buffer || width <= 0 || height <= 0)
            return -1;
        // Four 16-bit samples per pixel: for example, 6000 by 4000 gives 192,000,000 bytes.
        const qint64 size = qint64(width) * height * 8;
        // The choice is made once per buffer, on the first store while nothing is held: 2 keeps
        // the copy in memory, 1 in a temporary file.
        if (!buffer->File && !buffer->Memory && buffer->Decision == 0) {
            // A plain allocation that may fail tells whether memory is there; nothing is filled.
            std::unique_ptr<unsigned char[]> probe(new (std::nothrow) unsigned char[size_t(size + ProbeReserve)]);
            buffer->Decision = probe ? 2 : 1;
        }
        if (buffer->Decision == 1) {
            // A file that cannot be opened or written switches the buffer to memory for good.
            if (!buffer->File && !openTemporaryFile(size, buffer))
                buffer->Decision = 2;
            if (buffer->File) {
                TCStdioTable table;
                InitCStdioTable(table);
                // Each store rewrites from offset 0 and so replaces the previous copy.
                if (table.Fseek(buffer->File, 0, 0) == 0 && table.Fwrite(picture, 1, size, buffer->File) == size) {
                    buffer->Where = 1;
                    return 0;
                }
                closeTemporaryFile(buffer);
                buffer->Decision = 2;
            }
        }
        // The memory path, and the fallback for a failed file.
        return storeInMemory(picture, size, buffer) ? 0 : -1;
    } catch (...) {
        return -1;
    }
}

int32_t bufferLoad(uint16_t *picture, int32_t width, int32_t height, TRawBuffer *buffer) {
    TFpuGuard fpu;
    if (!picture || !buffer || width <= 0 || height <= 0)
        return -1;
    const qint64 size = qint64(width) * height * 8;
    // Reads from wherever the last store put the copy. No copy, or a memory copy smaller than
    // requested, gives -1.
    if (buffer->Where == 1 && buffer->File) {
        TCStdioTable table;
        InitCStdioTable(table);
        if (table.Fseek(buffer->File, 0, 0) != 0)
            return -1;
        return table.Fread(picture, 1, size, buffer->File) == size ? 0 : -1;
    }
    if (buffer->Where == 2 && buffer->Memory) {
        const TMemoryCopy *copy = memoryCopyOf(buffer->Memory);
        if (copy->Size < size)
            return -1;
        std::memcpy(picture, copy->Data, size_t(size));
        return 0;
    }
    return -1;
}

void bufferRelease(TRawBuffer *buffer) {
    TFpuGuard fpu;
    if (!buffer)
        return;
    // Frees the memory copy and closes and deletes any temporary file.
    std::free(buffer->Memory);
    buffer->Memory = nullptr;
    closeTemporaryFile(buffer);
}

void bufferReset(TRawBuffer *buffer) {
    TFpuGuard fpu;
    if (!buffer)
        return;
    // Forgets the pointers without freeing them, so it belongs before any store or after
    // bufferRelease. Name is filled with byte 1, which nameOf treats as an end.
    buffer->File = nullptr;
    buffer->Memory = nullptr;
    buffer->Decision = 0;
    buffer->Where = 0;
    std::memset(buffer->Name, 1, sizeof buffer->Name);
}
} // namespace

void InitRawCallbacks(TRawCallbackSet &Set, void *ProgressUser) {
    Set.Error = nullptr;
    // Hooks not assigned below stay null.
    std::memset(&Set.Record, 0, sizeof Set.Record);
    TRawCallbacks &r = Set.Record;
    r.Size = sizeof(TRawCallbacks);
    r.Progress = progressNothing;
    r.ProgressUser = ProgressUser;
    // CallFromRawToPSD points this at its options after this call returns.
    r.Options = nullptr;
    r.CurveKeeper = curveKeeper;
    r.Histogram = histogram;
    r.Levels = levels;
    r.GammaCurve = gammaCurve;
    r.ParameterCheck = parameterCheck;
    r.PostProcess = postProcess;
    r.BufferStore = bufferStore;
    r.BufferLoad = bufferLoad;
    r.BufferRelease = bufferRelease;
    r.BufferReset = bufferReset;
}
