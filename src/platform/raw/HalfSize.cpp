/*
 * Turns LibRaw's unpacked mosaic into an 8-bit RGB picture at half size, and refuses any layout
 * but a repeating 2x2 block of red, blue and two greens. It checks the mosaic and the margins,
 * then works out the black and white levels and per-channel scales from the white balance; the
 * white level can be lowered to the brightest data. Each output row reads two sensor rows. Whole
 * blocks without a black pattern take a fast loop, and the rest take a general loop that averages
 * the sites present. Both loops finish through the same colour matrix and shared curve table.
 */
#include "HalfSize.h"

#include <algorithm>
#include <cmath>

namespace {
// BT.709 with the constants that make its two pieces meet smoothly (the curve LibRaw and dcraw
// use for 8-bit output): linear below Beta, a 0.45 power above.
constexpr double Alpha = 1.09929682680944;
constexpr double Beta = 0.018053968510807;

// Maps each 16-bit linear value to 8 bits: index 0 gives 0, and index 655 (about 0.01, below Beta)
// gives 0.045, which is 2947 on the 16-bit scale and 11 after the shift.
std::vector<uint8_t> bt709Curve() {
    std::vector<uint8_t> curve(65536);
    for (int i = 0; i < 65536; ++i) {
        const double r = i / 65536.0;
        const double v = r < Beta ? r * 4.5 : Alpha * std::pow(r, 0.45) - (Alpha - 1);
        // At the top of the curve 65536 * v can reach 65536; the clamp keeps it within 16 bits so
        // the high byte cannot wrap to 0.
        const int value = int(std::min(65535.0, 65536.0 * v)); // the 16-bit curve, then its high byte
        curve[size_t(i)] = uint8_t(value >> 8);
    }
    return curve;
}

// filters holds a two-bit colour code per site for rows 0 to 7 and two columns. For example, row
// 1, column 0 gives index 2, so bits 4 and 5 are read.
int colourAt(unsigned filters, int row, int col) { return int(filters >> ((((row << 1) & 14) | (col & 1)) << 1) & 3); }
} // namespace

bool HalfSizeRgb8(LibRaw &raw, std::vector<uint8_t> &rgb, int &width, int &height) {
    const libraw_data_t &d = raw.imgdata;
    const libraw_image_sizes_t &s = d.sizes;
    const libraw_colordata_t &c = d.color;
    const unsigned filters = d.idata.filters;
    if (!d.rawdata.raw_image || filters < 1000 || d.idata.colors != 3 || d.idata.is_foveon || raw.is_fuji_rotated() ||
        s.pixel_aspect != 1.0 || s.width < 2 || s.height < 2 || s.raw_pitch < 2u * s.raw_width ||
        int(s.top_margin) + s.height > s.raw_height || int(s.left_margin) + s.width > s.raw_width)
        return false;
    // Every 2x2 block must hold red, blue and green.
    int seen[4] = {0, 0, 0, 0};
    for (int r = 0; r < 2; ++r)
        for (int k = 0; k < 2; ++k)
            ++seen[colourAt(filters, r, k)];
    if (seen[0] != 1 || seen[2] != 1 || seen[1] + seen[3] != 2)
        return false;
    // Rows 2 to 15 must repeat rows 0 and 1, so every 2x2 block has the first block's layout and
    // one site table serves the whole picture.
    for (int r = 2; r < 16; ++r)
        for (int k = 0; k < 2; ++k)
            if (colourAt(filters, r, k) != colourAt(filters, r & 1, k))
                return false;

    // Black: the common part comes off the white level, each site loses its own.
    const unsigned patternRows = c.cblack[4], patternCols = c.cblack[5];
    // cblack[4] and [5] give the size of a per-site black pattern stored from cblack[6]; a pattern
    // too big for the array is ignored.
    const bool pattern = patternRows > 0 && patternCols > 0 && patternRows * patternCols <= LIBRAW_CBLACK_SIZE - 6;
    unsigned common = std::min({c.cblack[0], c.cblack[1], c.cblack[2], c.cblack[3]});
    if (pattern) {
        unsigned least = c.cblack[6];
        for (unsigned i = 0; i < patternRows * patternCols; ++i)
            least = std::min(least, c.cblack[6 + i]);
        common += least;
    }
    // The overall level, the channel's level and, with a pattern, the entry at row and column
    // modulo its size; in a 2x2 pattern, row 5 and column 2 use cblack[8].
    auto siteBlack = [&](int row, int col, int ch) {
        unsigned black = c.black + c.cblack[ch];
        if (pattern)
            black += c.cblack[6 + (unsigned(row) % patternRows) * patternCols + unsigned(col) % patternCols];
        return black;
    };
    // For example, maximum 16383, black 0 and 512 on every channel give 15871; a range of zero or
    // less is refused before it becomes a divisor.
    double range = double(c.maximum) - double(c.black) - double(common);
    if (range <= 0)
        return false;

    // raw_pitch counts bytes, so halving it gives the step in 16-bit values between sensor rows.
    const size_t pitch = s.raw_pitch / 2;
    auto lineOf = [&](int row) { return d.rawdata.raw_image + size_t(row + s.top_margin) * pitch + s.left_margin; };

    // As LibRaw does, a white level a little above the brightest data is taken down to that data.
    const float threshold = d.params.adjust_maximum_thr;
    if (threshold > 0.00001f) {
        // With one black level for every site a plain maximum per row will do.
        const bool uniform = !pattern && c.cblack[0] == c.cblack[1] && c.cblack[1] == c.cblack[2] &&
                             c.cblack[2] == c.cblack[3];
        unsigned brightest = 0;
#pragma omp parallel for reduction(max : brightest) schedule(static)
        // The max reduction merges each thread's brightest value into one.
        for (int row = 0; row < s.height; ++row) {
            const uint16_t *line = lineOf(row);
            if (uniform) {
                uint16_t top = 0;
                for (int col = 0; col < s.width; ++col)
                    top = std::max(top, line[col]);
                const unsigned black = c.black + c.cblack[0];
                if (top > black)
                    brightest = std::max(brightest, top - black);
                continue;
            }
            // Each column parity holds one colour, so it is measured against that site's own
            // black.
            for (int k = 0; k < 2 && k < s.width; ++k) {
                unsigned top = 0;
                for (int col = k; col < s.width; col += 2)
                    top = std::max<unsigned>(top, line[col]);
                const unsigned black = siteBlack(row, k, colourAt(filters, row, k));
                if (top > black)
                    brightest = std::max(brightest, top - black);
            }
        }
        // Only a value between the threshold's share of range and range itself replaces it. With
        // range 15871 and threshold 0.75, a brightest of 15000 (above 11903) becomes the range,
        // while 9000 leaves it.
        if (brightest > 0 && brightest < range && brightest > range * threshold)
            range = brightest;
    }

    // Camera white balance when the file has one, else the daylight balance.
    float mul[4];
    // Camera multipliers apply only when red and blue are both positive. An unset green becomes 1,
    // and the second green copies the first.
    const bool camera = c.cam_mul[0] > 0 && c.cam_mul[2] > 0;
    for (int i = 0; i < 4; ++i)
        mul[i] = camera ? c.cam_mul[i] : c.pre_mul[i];
    if (mul[1] <= 0)
        mul[1] = 1;
    if (mul[3] <= 0)
        mul[3] = mul[1];
    const float least = std::min({mul[0], mul[1], mul[2], mul[3]});
    if (!(least > 0))
        return false;
    float scale[4];
    for (int i = 0; i < 4; ++i)
        scale[i] = float(mul[i] / least * 65535.0 / range);

    // Odd sizes round up: 4001 columns give 2001 pixels, the last one from a half block.
    width = (s.width + 1) / 2;
    height = (s.height + 1) / 2;
    rgb.assign(size_t(width) * height * 3, 0);
    static const std::vector<uint8_t> curve = bt709Curve();
    const float(*m)[4] = c.rgb_cam;
    // Values at or below the site's black give 0, so the unsigned subtraction never wraps; results
    // are clamped to 65535.
    auto scaled = [&](unsigned value, unsigned black, int ch) {
        return value > black ? std::min(65535, int(float(value - black) * scale[ch])) : 0;
    };
    auto emit = [&](uint8_t *out, int r, int g, int b) {
        for (int i = 0; i < 3; ++i) {
            const float o = m[i][0] * float(r) + m[i][1] * float(g) + m[i][2] * float(b);
            out[i] = curve[size_t(std::clamp(int(o), 0, 65535))];
        }
    };
    // Where red, blue and the two greens sit in every 2x2 block.
    int siteOf[4] = {0, 0, 0, 0};
    int greenSites[2] = {0, 0}, greens = 0;
    for (int site = 0; site < 4; ++site) {
        const int ch = colourAt(filters, site >> 1, site & 1);
        if (ch == 1 || ch == 3)
            greenSites[greens++] = site;
        else
            siteOf[ch] = site;
    }
    const int fullRows = s.height / 2, fullCols = s.width / 2;
#pragma omp parallel for schedule(static)
    for (int y = 0; y < height; ++y) {
        uint8_t *out = rgb.data() + size_t(y) * width * 3;
        // On the last row of an odd-height picture the second line repeats the last real row; the
        // general loop's dy bound keeps it unread.
        const uint16_t *lines[2] = {lineOf(2 * y), lineOf(std::min(2 * y + 1, s.height - 1))};
        int x = 0;
        // Without a pattern a site's black depends only on its colour, so it is fixed once per
        // row.
        if (y < fullRows && !pattern) {
            unsigned black[4];
            for (int site = 0; site < 4; ++site)
                black[site] = siteBlack(site >> 1, site & 1, colourAt(filters, site >> 1, site & 1));
            const int rs = siteOf[0], bs = siteOf[2], g1 = greenSites[0], g2 = greenSites[1];
            const int rc = colourAt(filters, rs >> 1, rs & 1), bc = colourAt(filters, bs >> 1, bs & 1);
            const int g1c = colourAt(filters, g1 >> 1, g1 & 1), g2c = colourAt(filters, g2 >> 1, g2 & 1);
            for (; x < fullCols; ++x) {
                const int col = 2 * x;
                const int r = scaled(lines[rs >> 1][col + (rs & 1)], black[rs], rc);
                const int b = scaled(lines[bs >> 1][col + (bs & 1)], black[bs], bc);
                const int g = (scaled(lines[g1 >> 1][col + (g1 & 1)], black[g1], g1c) +
                               scaled(lines[g2 >> 1][col + (g2 & 1)], black[g2], g2c)) >> 1;
                emit(out + x * 3, r, g, b);
            }
        }
        // Blocks cut by the picture's edge, and sensors with a black-level pattern.
        for (; x < width; ++x) {
            // Sums and counts per channel code average any partial block. A last column of odd
            // width holds one site per row, say red and green; blue then has no count and is
            // emitted as 0.
            int sum[4] = {0, 0, 0, 0}, count[4] = {0, 0, 0, 0};
            for (int dy = 0; dy < 2 && 2 * y + dy < s.height; ++dy)
                for (int dx = 0; dx < 2 && 2 * x + dx < s.width; ++dx) {
                    const int row = 2 * y + dy, col = 2 * x + dx;
                    const int ch = colourAt(filters, row, col);
                    sum[ch] += scaled(lines[dy][col], siteBlack(row, col, ch), ch);
                    ++count[ch];
                }
            const int greensHere = count[1] + count[3];
            emit(out + x * 3, count[0] ? sum[0] / count[0] : 0, greensHere ? (sum[1] + sum[3]) / greensHere : 0,
                 count[2] ? sum[2] / count[2] : 0);
        }
    }
    return true;
}
