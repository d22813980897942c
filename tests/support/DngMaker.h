#pragma once
// A small camera RAW file made on the spot: an uncompressed DNG with a 16-bit RGGB mosaic, written
// with libtiff. Camera colours are sRGB (ColorMatrix1 is the XYZ-to-sRGB matrix) and the neutral is
// 1:1:1, so a decoded pixel shows the colour the mosaic holds. Grey background (1000 of 4095) with
// 8x8-photosite markers: red top-left, green top-right, blue bottom-left. With mosaic false it is
// a linear DNG instead (three samples a pixel, no colour filter). Header-only, so the benchmarks
// can use it too; link libtiff.
#include <QFile>
#include <QString>
#include <cstdint>
#include <tiffio.h>
#include <vector>

namespace testfiles {
struct DngOptions {
    int width = 64;
    int height = 48;
    int orientation = 1;
    bool mosaic = true;
    uint8_t pattern[4] = {0, 1, 1, 2}; // the 2x2 colour filter: 0 red, 1 green, 2 blue
    float black = 0;                    // added to every photosite
    float neutral[3] = {1, 1, 1};       // AsShotNeutral
    bool texture = false;               // a varied background instead of plain grey
};

inline bool makeDng(const QString &path, const DngOptions &o) {
    const int width = o.width, height = o.height;
    TIFF *tif = TIFFOpen(QFile::encodeName(path).constData(), "w");
    if (!tif)
        return false;
    const uint16_t patternDim[2] = {2, 2};
    const uint8_t dngVersion[4] = {1, 4, 0, 0};
    const uint32_t white = 4095;
    const float colorMatrix[9] = {3.2406f, -1.5372f, -0.4986f, -0.9689f, 1.8758f, 0.0415f,
                                  0.0557f, -0.2040f, 1.0570f};
    TIFFSetField(tif, TIFFTAG_SUBFILETYPE, 0);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(height));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 16);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, o.mosaic ? 1 : 3);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, o.mosaic ? 32803 : 34892); // CFA or LinearRaw
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_ORIENTATION, uint16_t(o.orientation));
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, uint32_t(height));
    TIFFSetField(tif, TIFFTAG_MAKE, "Kalvo");
    TIFFSetField(tif, TIFFTAG_MODEL, "Test DNG");
    TIFFSetField(tif, TIFFTAG_UNIQUECAMERAMODEL, "Kalvo Test DNG");
    if (o.mosaic) {
        TIFFSetField(tif, TIFFTAG_CFAREPEATPATTERNDIM, patternDim);
        TIFFSetField(tif, TIFFTAG_CFAPATTERN, 4, o.pattern);
    }
    TIFFSetField(tif, TIFFTAG_DNGVERSION, dngVersion);
    TIFFSetField(tif, TIFFTAG_WHITELEVEL, 1, &white);
    TIFFSetField(tif, TIFFTAG_BLACKLEVEL, 1, &o.black);
    TIFFSetField(tif, TIFFTAG_COLORMATRIX1, 9, colorMatrix);
    TIFFSetField(tif, TIFFTAG_CALIBRATIONILLUMINANT1, 21); // D65
    TIFFSetField(tif, TIFFTAG_ASSHOTNEUTRAL, 3, o.neutral);
    const bool mosaic = o.mosaic;
    const int samples = mosaic ? 1 : 3;
    std::vector<uint16_t> row(static_cast<size_t>(width) * samples);
    bool ok = true;
    for (int y = 0; y < height && ok; ++y) {
        for (int x = 0; x < width; ++x) {
            const int site = (y & 1) * 2 + (x & 1);
            const bool top = y < 8, bottom = y >= height - 8, left = x < 8, right = x >= width - 8;
            int lit = -1; // which colour the marker here lights: 0 R, 1 G, 2 B
            if (top && left)
                lit = 0;
            else if (top && right)
                lit = 1;
            else if (bottom && left)
                lit = 2;
            for (int sample = 0; sample < samples; ++sample) {
                const int colour = mosaic ? o.pattern[site] : sample;
                const int background = o.texture ? (x * 37 + y * 11 + colour * 500) % 3000 : 1000;
                row[size_t(x * samples + sample)] =
                    uint16_t(o.black + (lit < 0 ? background : (lit == colour ? 4000 : 100)));
            }
        }
        ok = TIFFWriteScanline(tif, row.data(), uint32_t(y), 0) >= 0;
    }
    TIFFClose(tif);
    return ok;
}
inline bool makeDng(const QString &path, int width = 64, int height = 48, int orientation = 1) {
    DngOptions options;
    options.width = width;
    options.height = height;
    options.orientation = orientation;
    return makeDng(path, options);
}
} // namespace testfiles
