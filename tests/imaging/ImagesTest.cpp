/*
 * Tests the imaging layer: file kinds by extension, thumbnail fit geometry, JPEG, TIFF, RAW and
 * EPS decoding into thumbnails, rotation, byte swapping, file-time conversion, placeholders, and
 * the thumbnail and MD5 caches. Helpers in the anonymous namespace build fixture files (an Adobe
 * CMYK JPEG through libjpeg, a DOS EPS with an optional TIFF preview, a 2 x 2 four-colour picture)
 * and measure where a thumbnail's non-white content begins and ends. The ImagesTest fixture points
 * the global DataDir at a temporary folder with IDB and MD5 subfolders before each test and
 * restores the previous value afterwards, so cache paths built during those tests land inside the
 * temporary folder.
 */
#include "DngMaker.h"
#include "Exceptions.h"
#include "JpegDecoder.h"
#include "KeywordReaders.h"
#include "StockDB.h"
#include "TestSupport.h"
#include "uImages.h"

#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdio>
#include <jpeglib.h>
#include <tiffio.h>

namespace {

// Compares red, green and blue separately and ignores alpha; each channel may differ by at most
// tolerance, so lossy-decoded colours can still match their source.
bool near(QRgb a, QRgb b, int tolerance = 12) {
    return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance &&
           std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

// The first and last row of a thumbnail's column x that are not white.
std::pair<int, int> paintedRows(const QImage &img, int x) {
    // A column that is white from top to bottom gives {-1, -1}; first is set once and last at
    // every hit, so white gaps between painted rows are spanned.
    int first = -1, last = -1;
    for (int y = 0; y < img.height(); ++y)
        if (!near(img.pixel(x, y), qRgb(255, 255, 255), 30)) {
            if (first < 0)
                first = y;
            last = y;
        }
    return {first, last};
}

// The same measurement along row y, giving the first and last non-white columns, or {-1, -1} when
// the whole row is white.
std::pair<int, int> paintedColumns(const QImage &img, int y) {
    int first = -1, last = -1;
    for (int x = 0; x < img.width(); ++x)
        if (!near(img.pixel(x, y), qRgb(255, 255, 255), 30)) {
            if (first < 0)
                first = x;
            last = x;
        }
    return {first, last};
}

// A CMYK JPEG of one colour through libjpeg, with Adobe's APP14 marker and inverted values as
// Photoshop writes them.
void writeAdobeCmykJpeg(const QString &path, int w, int h, const uchar cmykInverted[4]) {
    // ASSERT_NE in a void helper returns from this helper only; the calling test goes on and fails
    // later when it reads the file.
    FILE *out = std::fopen(QFile::encodeName(path).constData(), "wb");
    ASSERT_NE(out, nullptr);
    jpeg_compress_struct cinfo;
    jpeg_error_mgr jerr;
    // The standard libjpeg error manager ends the process on a fatal error, so a failure here
    // stops the whole run, not only this test.
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, out);
    cinfo.image_width = JDIMENSION(w);
    cinfo.image_height = JDIMENSION(h);
    // in_color_space must be set before jpeg_set_defaults, which picks its defaults from it.
    cinfo.input_components = 4;
    cinfo.in_color_space = JCS_CMYK;
    jpeg_set_defaults(&cinfo);
    // Storing as YCCK makes libjpeg write the Adobe APP14 marker, which the decoder needs to
    // recognise the inverted CMYK values.
    jpeg_set_colorspace(&cinfo, JCS_YCCK);
    // Quality 95 keeps the flat colour close enough for near() with its default tolerance; TRUE
    // forces baseline quantisation tables.
    jpeg_set_quality(&cinfo, 95, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    // One row of w pixels, each holding the same four bytes, is reused for every scanline, so the
    // whole picture is one flat colour.
    std::vector<uchar> row(std::size_t(w) * 4);
    for (int x = 0; x < w; ++x)
        std::copy(cmykInverted, cmykInverted + 4, row.begin() + x * 4);
    // Each call writes one scanline and advances next_scanline, so the loop runs exactly
    // image_height times.
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&cinfo, &r, 1);
    }
    // Finishing flushes the last data into the FILE, so it must come before fclose; destroy frees
    // libjpeg's own memory.
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::fclose(out);
}

// A DOS EPS: the binary header, a line of PostScript and, when given, a TIFF preview.
void writeDosEps(const QString &path, const QByteArray &tiff) {
    // 47 bytes of PostScript declaring a 4 x 4 bounding box; the reader takes the preview from the
    // header and does not interpret this text.
    const QByteArray ps = "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 4 4\n";
    // The 30-byte binary header: a signature, then little-endian 32-bit offset and length pairs
    // for the PostScript, a metafile preview and a TIFF preview, then a checksum.
    QByteArray header(30, '\0');
    // Writes v little-endian at byte offset at, lowest byte first.
    auto put = [&](int at, quint32 v) {
        for (int i = 0; i < 4; ++i)
            header[at + i] = char((v >> (8 * i)) & 0xFF);
    };
    // Signature bytes that mark the file as a binary DOS EPS rather than plain PostScript.
    header[0] = char(0xC5);
    header[1] = char(0xD0);
    header[2] = char(0xD3);
    header[3] = char(0xC6);
    // The PostScript starts right after the 30-byte header; bytes 12 to 19 stay zero, so no
    // metafile preview is declared.
    put(4, 30);
    put(8, quint32(ps.size()));
    // With the 47-byte PostScript above the TIFF starts at 30 + 47 = 77; with no preview both
    // offset and length are 0.
    put(20, tiff.isEmpty() ? 0 : quint32(30 + ps.size()));
    put(24, quint32(tiff.size()));
    // A checksum of 0xFFFF, which the DOS EPS format treats as no checksum.
    header[28] = header[29] = char(0xFF);
    // Sections are concatenated in the order the offsets describe: header, PostScript, TIFF.
    testfiles::writeAll(path, header + ps + tiff);
}

// Red, green, blue and yellow in reading order, so any flip, turn or swap of red and blue changes
// at least one corner.
QImage fourColours() {
    QImage img(2, 2, QImage::Format_RGB32);
    img.setPixel(0, 0, qRgb(255, 0, 0));
    img.setPixel(1, 0, qRgb(0, 255, 0));
    img.setPixel(0, 1, qRgb(0, 0, 255));
    img.setPixel(1, 1, qRgb(255, 255, 0));
    return img;
}

class ImagesTest : public ::testing::Test {
protected:
    // A fatal failure here skips the test body; the IDB and MD5 folders are the roots that cache
    // entry paths are built under.
    void SetUp() override {
        ASSERT_TRUE(tmp.isValid());
        previousDataDir = DataDir;
        DataDir = tmp.filePath(QStringLiteral("Data"));
        QDir().mkpath(DataDir + QStringLiteral("/IDB"));
        QDir().mkpath(DataDir + QStringLiteral("/MD5"));
    }
    // Restoring DataDir keeps one test's setting, including CacheNames clearing it, from reaching
    // the next test.
    void TearDown() override { DataDir = previousDataDir; }
    // Builds an absolute path in the temporary folder; the file need not exist, which the
    // missing-file cases rely on.
    QString file(const QString &name) const { return tmp.filePath(name); }

    QTemporaryDir tmp;
    QString previousDataDir;
};

} // namespace

// Each row gives a name and the expected result of five predicates: kinds follow the last suffix
// of the file name alone, in any case, and dots in folder names are ignored.
TEST(ImageKinds, KindsFollowTheExtensionOfTheFileNameOnly) {
    // Whether .jfif counts as supported depends on the installed Qt image plugins, so that
    // expectation is read at run time.
    const bool registryJfif = QImageReader::supportedImageFormats().contains("jfif");
    struct Row {
        const char *name;
        bool jpeg, tiff, eps, raw, supported;
    };
    // Note .ps is an EPS kind but not supported, while PNG, BMP and PGM belong to no special kind
    // yet are supported.
    const Row rows[] = {
        {"PHOTO.JPG", true, false, false, false, true},
        {"photo.jpg", true, false, false, false, true},
        {"/some/dir.tif/photo.JpG", true, false, false, false, true},
        {"photo.jpg.bak", false, false, false, false, false},
        {"photo", false, false, false, false, false},
        {"/photos.jpg/photo", false, false, false, false, false}, // the point is in the folder
        {"x.jfif", true, false, false, false, registryJfif},
        {"x.TIFF", false, true, false, false, true},
        {"x.eps", false, false, true, false, true},
        {"x.ps", false, false, true, false, false},
        {"x.Cr2", false, false, false, true, true},
        {"x.ORW", false, false, false, true, true},
        {"x.png", false, false, false, false, true}, // through the registry
        {"x.bmp", false, false, false, false, true},
        {"x.pgm", false, false, false, false, true},
        {"x.zip", false, false, false, false, true},
        {"x.doc", false, false, false, false, false},
    };
    // SCOPED_TRACE adds the row's name to every failure inside the loop.
    for (const Row &r : rows) {
        const QString name = QString::fromUtf8(r.name);
        SCOPED_TRACE(r.name);
        EXPECT_EQ(IsJPEGFile(name), r.jpeg);
        EXPECT_EQ(IsTIFFFile(name), r.tiff);
        EXPECT_EQ(IsEPSFile(name), r.eps);
        EXPECT_EQ(IsRAWFile(name), r.raw);
        EXPECT_EQ(IsSupportedFile(name), r.supported);
    }
    // The remaining predicates are checked once each, with mixed-case suffixes.
    EXPECT_TRUE(IsPNMFile(QStringLiteral("a.PBM")));
    EXPECT_TRUE(IsZIPFile(QStringLiteral("a.Zip")));
    EXPECT_TRUE(IsAIFile(QStringLiteral("a.ai")));
    EXPECT_TRUE(IsSVGFile(QStringLiteral("a.SVG")));
    EXPECT_TRUE(IsSupportedFile(QStringLiteral("a.ai")));
    EXPECT_TRUE(IsSupportedFile(QStringLiteral("a.svg")));
}

// FitRect gives where a w x h picture is drawn in a size x size square: scaled to fit with aspect
// kept, centred, sizes truncated. For 7 x 3: height 96 * 3 / 7 = 41.1, cut to 41, top (96 - 41) /
// 2 = 27.
TEST(ImageFit, GeometryTable) {
    struct Row {
        int w, h, size;
        QRect expected;
    };
    const Row rows[] = {
        {500, 375, 96, QRect(0, 12, 96, 72)},  // 4000 x 3000 decoded at 1/8
        {100, 80, 96, QRect(0, 10, 96, 76)},   // small picture, decoded at full size
        {50, 200, 96, QRect(36, 0, 24, 96)},
        {300, 300, 96, QRect(0, 0, 96, 96)},
        {7, 3, 96, QRect(0, 27, 96, 41)},      // enlarged, aspect kept
        {0, 5, 96, QRect(48, 0, 0, 96)},       // one side 0: nothing drawn
        {5, 0, 96, QRect(0, 48, 96, 0)},
    };
    for (const Row &r : rows) {
        // The message labels a failure with the row's dimensions.
        SCOPED_TRACE(testing::Message() << r.w << "x" << r.h);
        EXPECT_EQ(FitRect(r.w, r.h, r.size), r.expected);
    }
    // Only both sides zero throws; a single zero side gives an empty rectangle centred on the
    // square, as the last two rows show.
    EXPECT_THROW(FitRect(0, 0, 96), EConvertError);
    EXPECT_THROW(FitThumbnail(QImage(), 96), EConvertError);

}

// A 4000 x 3000 JPEG decodes at 1/8 to 500 x 375, while 100 x 80 stays full size, because at 1/8
// it would be 13 x 10, below the 96 requested.
TEST_F(ImagesTest, JpegThumbnailsDecodeAtOneEighthUnlessTooSmall) {
    const QString big = testfiles::makeJpeg(file(QStringLiteral("big.jpg")), 4000, 3000, Qt::red);
    const QString small = testfiles::makeJpeg(file(QStringLiteral("small.jpg")), 100, 80, Qt::red);

    // Options passed in field order; the same values decode both files, so the choice between 1/8
    // and full size depends on the picture.
    TJpegDecodeOptions eighth{8, true, 96};
    EXPECT_EQ(DecodeJpegFile(big, eighth).size(), QSize(500, 375));
    EXPECT_EQ(DecodeJpegFile(small, eighth).size(), QSize(100, 80));

    const QImage bigThumb = LoadJpegThumbnail(big, 96);
    // The thumbnail is always a full 96 x 96 square; the fitted picture is drawn inside it and the
    // rest is left white.
    ASSERT_EQ(bigThumb.size(), QSize(96, 96));
    EXPECT_EQ(bigThumb.format(), QImage::Format_RGB32);
    // Rows 12 to 83 are 72 painted rows, matching FitRect(500, 375, 96) from the geometry table.
    EXPECT_EQ(paintedRows(bigThumb, 48), std::make_pair(12, 83));
    EXPECT_TRUE(near(bigThumb.pixel(48, 48), qRgb(255, 0, 0)));

    const QImage smallThumb = LoadJpegThumbnail(small, 96);
    // Decoding at full size gives FitRect(100, 80) = 76 rows from 10; the 13 x 10 reduction would
    // have given 73.
    EXPECT_EQ(paintedRows(smallThumb, 48), std::make_pair(10, 85)); // 76 rows, not 73 from 13 x 10

    const QString tall = testfiles::makeJpeg(file(QStringLiteral("tall.jpg")), 50, 200, Qt::blue);
    // A portrait picture fills 24 columns starting at (96 - 24) / 2 = 36.
    EXPECT_EQ(paintedColumns(LoadJpegThumbnail(tall, 96), 48), std::make_pair(36, 59));
}

// Three inputs: Adobe CMYK, single-channel grey, and files that cannot be decoded or opened.
TEST_F(ImagesTest, JpegColourSpaces) {
    // Adobe CMYK: inverted values, so full magenta and yellow without black is (255, 0, 0, 255).
    const uchar red[4] = {255, 0, 0, 255};
    const QString cmyk = file(QStringLiteral("cmyk.jpg"));
    writeAdobeCmykJpeg(cmyk, 64, 48, red);
    // Default options decode at full size, hence 64 x 48.
    const QImage fromCmyk = DecodeJpegFile(cmyk, {});
    ASSERT_EQ(fromCmyk.size(), QSize(64, 48));
    EXPECT_TRUE(near(fromCmyk.pixel(10, 10), qRgb(255, 0, 0))) << std::hex << fromCmyk.pixel(10, 10);

    // A grey JPEG must come out as opaque grey RGB, within 3 of the stored level.
    QImage grey(40, 30, QImage::Format_Grayscale8);
    grey.fill(100);
    const QString greyFile = file(QStringLiteral("grey.jpg"));
    ASSERT_TRUE(grey.save(greyFile, "JPEG", 95));
    const QImage fromGrey = DecodeJpegFile(greyFile, {});
    EXPECT_TRUE(near(fromGrey.pixel(5, 5), qRgb(100, 100, 100), 3));
    EXPECT_EQ(qAlpha(fromGrey.pixel(5, 5)), 255);

    const QString broken = file(QStringLiteral("broken.jpg"));
    // Starts like a real JPEG but stops after the marker: a decoding failure throws EInOutError,
    // while a missing file throws EFOpenError.
    testfiles::writeAll(broken, QByteArray("\xFF\xD8\xFF\xE0 not really a jpeg"));
    EXPECT_THROW(LoadJpegThumbnail(broken, 96), EInOutError);
    EXPECT_THROW(LoadJpegThumbnail(file(QStringLiteral("missing.jpg")), 96), EFOpenError);
}

// Runs only when camera fixtures exist; every real camera JPEG must yield the full 96 x 96 square.
TEST(ImageJpeg, CameraFiles) {
    const QDir dir(testfiles::fixture(QStringLiteral("camera")));
    const QStringList files = dir.entryList({QStringLiteral("*.jpg")}, QDir::Files);
    if (files.isEmpty())
        GTEST_SKIP() << "no camera fixtures at " << qPrintable(dir.path());
    for (const QString &name : files) {
        const QImage t = LoadJpegThumbnail(dir.filePath(name), 96);
        EXPECT_EQ(t.size(), QSize(96, 96)) << qPrintable(name);
    }
}

TEST_F(ImagesTest, TiffKeepsOrientationAndChannelOrder) {
    const QString path = file(QStringLiteral("four.tif"));
    // Saved through Qt's TIFF writer and read back with exact equality, since TIFF here is
    // lossless.
    ASSERT_TRUE(fourColours().save(path, "TIFF"));
    const QImage img = LoadTIFFBitmap(path);
    ASSERT_EQ(img.size(), QSize(2, 2));
    EXPECT_EQ(img.format(), QImage::Format_RGB32);
    EXPECT_EQ(img.pixel(0, 0), qRgb(255, 0, 0));
    EXPECT_EQ(img.pixel(1, 0), qRgb(0, 255, 0));
    EXPECT_EQ(img.pixel(0, 1), qRgb(0, 0, 255));
    EXPECT_EQ(img.pixel(1, 1), qRgb(255, 255, 0));

    // Scaling 2 x 2 up to the thumbnail blurs the borders between colours, hence the wide
    // tolerance and sample points well inside each quadrant.
    const QImage thumb = LoadTiffThumbnail(path, 96);
    EXPECT_TRUE(near(thumb.pixel(10, 10), qRgb(255, 0, 0), 60));
    EXPECT_TRUE(near(thumb.pixel(85, 85), qRgb(255, 255, 0), 60));

    const QString notTiff = file(QStringLiteral("not.tif"));
    testfiles::writeAll(notTiff, QByteArray("plain text"));
    // A .tif holding no TIFF data throws EFOpenError from both calls, the same type as a missing
    // file.
    EXPECT_THROW(LoadTIFFBitmap(notTiff), EFOpenError);
    EXPECT_THROW(CreateThumbnail(notTiff, 96), EFOpenError);
}

// The green channel is 10 * y, so each row is recognisable: row 7 is 70 and row 15 is 150.
TEST_F(ImagesTest, DamagedTiffGivesWhatWasRead) {
    // Uncompressed, one row per strip: cutting the file loses the bottom rows only.
    const QString path = file(QStringLiteral("cut.tif"));
    {
        // libtiff writes in host byte order, which the patching step below checks for.
        TIFF *tif = TIFFOpen(QFile::encodeName(path).constData(), "w");
        ASSERT_NE(tif, nullptr);
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 16);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 16);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 1);
        std::vector<uchar> row(16 * 3);
        for (uint32_t y = 0; y < 16; ++y) {
            for (int x = 0; x < 16; ++x) {
                row[std::size_t(x) * 3] = 200;
                row[std::size_t(x) * 3 + 1] = uchar(10 * y);
                row[std::size_t(x) * 3 + 2] = 20;
            }
            // TIFFWriteScanline returns 1 on success; sample 0 because the samples are
            // interleaved.
            ASSERT_EQ(TIFFWriteScanline(tif, row.data(), y, 0), 1);
        }
        TIFFClose(tif);
    }
    // Then the strips of rows 8 to 15 are pointed far past the end of the file.
    QImage whole = LoadTIFFBitmap(path);
    // The intact file reads its last row correctly, so the later difference comes from the patch
    // alone.
    ASSERT_EQ(whole.pixel(3, 15), qRgb(200, 150, 20));
    {
        // Bytes 4 to 7 hold the first IFD's offset; an IFD is a 16-bit entry count followed by
        // 12-byte entries of tag, type, count and a value or an offset.
        QByteArray bytes = testfiles::readAll(path);
        // The u16 and u32 readers are little-endian, so they only fit an "II" file.
        ASSERT_TRUE(bytes.startsWith("II"));
        auto u16 = [&](qsizetype at) { return quint32(uchar(bytes[at])) | quint32(uchar(bytes[at + 1])) << 8; };
        auto u32 = [&](qsizetype at) { return u16(at) | u16(at + 2) << 16; };
        const quint32 ifd = u32(4);
        bool patched = false;
        for (quint32 i = 0; i < u16(ifd); ++i) {
            const qsizetype entry = ifd + 2 + 12 * i;
            // Matches the StripOffsets entry of LONG type with 16 values; its value field is the
            // offset of the array of 32-bit strip offsets.
            if (u16(entry) == TIFFTAG_STRIPOFFSETS && u16(entry + 2) == TIFF_LONG && u32(entry + 4) == 16) {
                for (int strip = 8; strip < 16; ++strip)
                    bytes[u32(entry + 8) + 4 * strip + 3] = char(0x40);
                patched = true;
            }
        }
        // Fails the test if no entry matched, for example when the offsets were stored as SHORT.
        ASSERT_TRUE(patched);
        testfiles::writeAll(path, bytes);
    }
    // The loader is expected to return the full-size picture with the rows it could read rather
    // than throw.
    const QImage cut = LoadTIFFBitmap(path);
    ASSERT_EQ(cut.size(), QSize(16, 16));
    EXPECT_EQ(cut.pixel(3, 0), qRgb(200, 0, 20));
    EXPECT_EQ(cut.pixel(3, 7), qRgb(200, 70, 20));
    EXPECT_NE(cut.pixel(3, 15), qRgb(200, 150, 20));
}

// The middle pixel is fully transparent; after loading every pixel must be opaque, and the opaque
// blue pixel keeps its colour.
TEST_F(ImagesTest, TiffWithAlphaComesOutOpaque) {
    const QString path = file(QStringLiteral("alpha.tif"));
    QImage img(3, 1, QImage::Format_ARGB32);
    img.fill(qRgba(0, 0, 255, 255));
    img.setPixel(1, 0, qRgba(0, 0, 0, 0));
    ASSERT_TRUE(img.save(path, "TIFF"));
    const QImage loaded = LoadTIFFBitmap(path);
    ASSERT_EQ(loaded.size(), QSize(3, 1));
    for (int x = 0; x < 3; ++x)
        EXPECT_EQ(qAlpha(loaded.pixel(x, 0)), 255);
    EXPECT_EQ(loaded.pixel(0, 0), qRgb(0, 0, 255));
}

// Each pixel's colour encodes its position (red 10 * x, green 100 + 10 * y), so every source pixel
// can be told apart after turning.
TEST(ImageRotation, QuarterAndHalfTurnsMoveEveryPixel) {
    QImage src(3, 2, QImage::Format_RGB32);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            src.setPixel(x, y, qRgb(10 * x, 100 + 10 * y, 7));
    const int W = 3, H = 2;

    QImage r90 = src;
    // A turn of 90 is clockwise and works in place: result(x, y) = source(y, H - 1 - x), so
    // result(0, 0) is source(0, 1).
    RotateBitmap(r90, Qt::white, 90);
    ASSERT_EQ(r90.size(), QSize(2, 3));
    EXPECT_EQ(r90.pixel(0, 0), src.pixel(0, H - 1)); // the source's bottom-left
    for (int y = 0; y < W; ++y)
        for (int x = 0; x < H; ++x)
            EXPECT_EQ(r90.pixel(x, y), src.pixel(y, H - 1 - x));

    QImage r270 = src;
    // A turn of 270: result(x, y) = source(W - 1 - y, x), so result(0, 0) is source(2, 0).
    RotateBitmap(r270, Qt::white, 270);
    ASSERT_EQ(r270.size(), QSize(2, 3));
    EXPECT_EQ(r270.pixel(0, 0), src.pixel(W - 1, 0)); // the source's top-right
    for (int y = 0; y < W; ++y)
        for (int x = 0; x < H; ++x)
            EXPECT_EQ(r270.pixel(x, y), src.pixel(W - 1 - y, x));

    QImage r180 = src;
    RotateBitmap(r180, Qt::white, 180);
    ASSERT_EQ(r180.size(), QSize(3, 2));
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            EXPECT_EQ(r180.pixel(x, y), src.pixel(W - 1 - x, H - 1 - y));

    // Multiples of 360, negative ones included, change no pixels but still convert the result to
    // RGB32.
    for (double unchanged : {0.0, 360.0, 720.0, -360.0}) {
        QImage same = src.convertToFormat(QImage::Format_RGB888);
        RotateBitmap(same, Qt::white, unchanged);
        EXPECT_EQ(same.format(), QImage::Format_RGB32);
        EXPECT_EQ(same, src);
    }
}

// A 45-degree turn of 100 x 100 grows the canvas to its bounding box, about 141.4 on a side; the
// corners are filled with the background colour.
TEST(ImageRotation, FreeRotation) {
    QImage square(100, 100, QImage::Format_RGB32);
    square.fill(qRgb(0, 0, 0));
    RotateBitmap(square, QColor(0, 255, 0), 45);
    ASSERT_EQ(square.size(), QSize(142, 141));
    const QRgb back = qRgb(0, 255, 0);
    EXPECT_EQ(square.pixel(0, 0), back);
    EXPECT_EQ(square.pixel(141, 0), back);
    EXPECT_EQ(square.pixel(0, 140), back);
    EXPECT_EQ(square.pixel(141, 140), back);
    EXPECT_EQ(square.pixel(71, 70), qRgb(0, 0, 0));

    // -90 takes the free path and turns counter-clockwise: the source's top-right corner ends
    // near the top-left.
    QImage src(3, 2, QImage::Format_RGB32);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            src.setPixel(x, y, qRgb(10 * x, 100 + 10 * y, 7));
    QImage ccw = src;
    RotateBitmap(ccw, Qt::white, -90);
    ASSERT_EQ(ccw.size(), QSize(2, 3));
    // The free path is checked only at a few pixels, not the full mapping used for exact quarter
    // turns.
    EXPECT_EQ(ccw.pixel(0, 1), src.pixel(2, 0));
    EXPECT_EQ(ccw.pixel(1, 2), src.pixel(1, 1));

    QImage fractional = src;
    // 90.5 is not an exact quarter turn, yet its bounding box still rounds to 2 x 3.
    RotateBitmap(fractional, Qt::white, 90.5);
    EXPECT_EQ(fractional.size(), QSize(2, 3)); // near a quarter turn, through the free path

    // A null image stays null without throwing, while a NaN angle throws EConvertError.
    QImage empty;
    RotateBitmap(empty, Qt::white, 45);
    EXPECT_TRUE(empty.isNull());
    EXPECT_THROW(RotateBitmap(src, Qt::white, std::nan("")), EConvertError);
}

TEST(ImagePixels, SwapRedBlue) {
    QByteArray bytes = QByteArray::fromHex("1122334455667788AABB");
    // Pixels are 4 bytes; bytes 0 and 2 of each of the w x h pixels are swapped: 11 22 33 44
    // becomes 33 22 11 44, and the two bytes after the second pixel stay as they were.
    SwapRedBlue(2, 1, std::span<uchar>(reinterpret_cast<uchar *>(bytes.data()), std::size_t(bytes.size())));
    EXPECT_EQ(bytes.toHex(), QByteArray("3322114477665588aabb"));
    // An empty raster, and a raster shorter than it claims to be, are left alone past their end.
    SwapRedBlue(0, 5, std::span<uchar>(reinterpret_cast<uchar *>(bytes.data()), std::size_t(bytes.size())));
    QByteArray shortRaster = QByteArray::fromHex("11223344");
    // The span holds a single pixel, so only that pixel is swapped although 100 x 100 are claimed.
    SwapRedBlue(100, 100, std::span<uchar>(reinterpret_cast<uchar *>(shortRaster.data()), 4));
    EXPECT_EQ(shortRaster.toHex(), QByteArray("33221144"));
}

TEST(ImageFileTime, UtcAndOutOfRange) {
    // 1700000000 seconds and 250000000 nanoseconds after the epoch, read as UTC, with milliseconds
    // kept.
    const struct timespec t{1700000000, 250000000};
    const QDateTime dt = FileTimeToDateTime(t);
    EXPECT_EQ(dt.timeSpec(), Qt::UTC);
    EXPECT_EQ(dt.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")), QStringLiteral("2023-11-14 22:13:20.250"));

    const QDateTime before = QDateTime::currentDateTime();
    // A second count too large, a negative nanosecond field and one of a full second each yield
    // the current time, checked by bracketing it between two readings.
    for (const struct timespec &bad : {timespec{253402300800LL, 0}, timespec{0, -1}, timespec{0, 1000000000L}}) {
        const QDateTime now = FileTimeToDateTime(bad);
        EXPECT_GE(now, before);
        EXPECT_LE(now, QDateTime::currentDateTime());
    }
}

TEST_F(ImagesTest, CreateThumbnailDispatch) {
    // AI and SVG files show their sidecar JPEG, and the load-error placeholder without one.
    testfiles::makeJpeg(file(QStringLiteral("logo.jpg")), 200, 100, Qt::blue);
    testfiles::writeAll(file(QStringLiteral("logo.ai")), QByteArray("%!PS-Adobe-3.0"));
    testfiles::writeAll(file(QStringLiteral("logo.svg")), QByteArray("<svg/>"));
    testfiles::writeAll(file(QStringLiteral("alone.ai")), QByteArray("%!PS-Adobe-3.0"));
    // The sidecar name replaces the file name's last suffix with .jpg, or appends .jpg when there
    // is none; a dot in a folder name does not count.
    EXPECT_EQ(SidecarJpegName(QStringLiteral("/a/logo.svg")), QStringLiteral("/a/logo.jpg"));
    EXPECT_EQ(SidecarJpegName(QStringLiteral("/a.b/logo")), QStringLiteral("/a.b/logo.jpg"));
    EXPECT_FALSE(HasSidecarJpeg(file(QStringLiteral("logo.jpg")))); // itself is no sidecar

    // Both the AI and the SVG thumbnail come from the blue logo.jpg, since their own content is
    // not drawn.
    for (const char *name : {"logo.ai", "logo.svg"}) {
        const QImage t = CreateThumbnail(file(QString::fromUtf8(name)), 96);
        EXPECT_FALSE(IsPlaceholder(t)) << name;
        EXPECT_TRUE(near(t.pixel(48, 48), qRgb(0, 0, 255))) << name;
    }
    EXPECT_TRUE(IsPlaceholder(CreateThumbnail(file(QStringLiteral("alone.ai")), 96)));

    // The registry: PNG loads, an unknown or missing file gets the load-error placeholder.
    QImage png(40, 20, QImage::Format_RGB32);
    png.fill(Qt::green);
    ASSERT_TRUE(png.save(file(QStringLiteral("x.png")), "PNG"));
    const QImage pngThumb = CreateThumbnail(file(QStringLiteral("x.png")), 96);
    EXPECT_FALSE(IsPlaceholder(pngThumb));
    // The 40 x 20 PNG is drawn 96 x 48, rows 24 to 71.
    EXPECT_EQ(paintedRows(pngThumb, 48), std::make_pair(24, 71));
    // Unlike a missing JPEG or TIFF, a missing PNG or PS gives a placeholder instead of throwing.
    EXPECT_TRUE(IsPlaceholder(CreateThumbnail(file(QStringLiteral("missing.png")), 96)));
    EXPECT_TRUE(IsPlaceholder(CreateThumbnail(file(QStringLiteral("missing.ps")), 96)));

    // EPS: the TIFF preview of a DOS EPS header; a plain EPS has none.
    QByteArray tiff;
    {
        const QString t = file(QStringLiteral("preview.tif"));
        // A 40 x 40 preview keeps the four quadrants, so pixel (5, 5) of the thumbnail must be
        // red.
        ASSERT_TRUE(fourColours().scaled(40, 40).save(t, "TIFF"));
        tiff = testfiles::readAll(t);
    }
    writeDosEps(file(QStringLiteral("with.eps")), tiff);
    writeDosEps(file(QStringLiteral("without.eps")), {});
    const QImage epsThumb = CreateThumbnail(file(QStringLiteral("with.eps")), 96);
    EXPECT_FALSE(IsPlaceholder(epsThumb));
    EXPECT_TRUE(near(epsThumb.pixel(5, 5), qRgb(255, 0, 0), 40));
    // An EPS with a zero preview length, and one with no binary header at all, both fall back to
    // the placeholder.
    EXPECT_TRUE(IsPlaceholder(CreateThumbnail(file(QStringLiteral("without.eps")), 96)));
    testfiles::writeAll(file(QStringLiteral("plain.eps")), QByteArray("%!PS-Adobe-3.0 EPSF-3.0\n"));
    EXPECT_TRUE(IsPlaceholder(CreateThumbnail(file(QStringLiteral("plain.eps")), 96)));

    // A ZIP gets the archive placeholder even when missing; a missing JPEG or TIFF throws.
    const QImage zip = CreateThumbnail(file(QStringLiteral("missing.zip")), 96);
    EXPECT_TRUE(IsPlaceholder(zip));
    EXPECT_EQ(zip.size(), QSize(96, 96));
    EXPECT_THROW(CreateThumbnail(file(QStringLiteral("missing.jpg")), 96), EFOpenError);
    EXPECT_THROW(CreateThumbnail(file(QStringLiteral("missing.tif")), 96), EFOpenError);

}

TEST(ImageRaw, ThumbnailThroughTheRawHost) {
    TempProgramDir dir(false);
    // The DNG's marks: red top-left, green top-right, blue bottom-left, on grey.
    const QString dng = dir.file(QStringLiteral("raw.dng"));
    // The DNG's marks let the checks below find orientation through colour.
    ASSERT_TRUE(testfiles::makeDng(dng, 64, 48));
    const QImage picture = LoadRawBitmapCopy(dng);
    ASSERT_FALSE(picture.isNull());
    EXPECT_EQ(picture.format(), QImage::Format_RGB32);
    QImage shown;
    LoadRAWToImage(dng, shown);
    // Both RAW loaders must give the same picture.
    EXPECT_EQ(shown, picture);

    const QImage thumb = CreateThumbnail(dng, 96);
    ASSERT_EQ(thumb.size(), QSize(96, 96));
    EXPECT_FALSE(IsPlaceholder(thumb));
    // 64 x 48 is 4:3, so like the JPEG case it fills rows 12 to 83.
    EXPECT_EQ(paintedRows(thumb, 48), std::make_pair(12, 83)); // 4:3 drawn 96 x 72
    // Pixels near the left edge just inside the painted band: the top one must be clearly red and
    // the bottom one clearly blue, compared with green, not matched exactly.
    EXPECT_GT(qRed(thumb.pixel(2, 14)), 2 * qGreen(thumb.pixel(2, 14)));
    EXPECT_GT(qBlue(thumb.pixel(2, 81)), 2 * qGreen(thumb.pixel(2, 81)));

    // No RAW picture: the empty picture cannot be fitted, and nothing is shown.
    const QString bad = dir.file(QStringLiteral("x.cr2"));
    testfiles::writeAll(bad, QByteArray("not a raw file"));
    EXPECT_THROW(CreateThumbnail(bad, 96), EConvertError);
    EXPECT_TRUE(LoadRawBitmapCopy(bad).isNull());
    // shown still holds the earlier picture, so this checks that a failed load clears it.
    LoadRAWToImage(bad, shown);
    EXPECT_TRUE(shown.isNull());
}

TEST(ImagePlaceholders, LayoutAndMark) {
    const QImage error = LoadErrorPlaceholder();
    const QImage missing = MissingFilePlaceholder();
    const QImage archive = ArchivePlaceholder();
    // Each placeholder must be recognised again after copy(), which duplicates the pixels.
    for (const QImage *p : {&error, &missing, &archive}) {
        EXPECT_EQ(p->size(), QSize(96, 96));
        EXPECT_TRUE(IsPlaceholder(*p));
        EXPECT_TRUE(IsPlaceholder(p->copy()));
        EXPECT_EQ(p->pixel(95, 35), qRgb(255, 255, 255)); // white ground beside the icon
        EXPECT_NE(paintedRows(*p, 52).first, -1);         // the icon
    }
    // Column 3 and row 88 tell the load-error and missing-file layouts apart.
    EXPECT_NE(paintedRows(error, 3).first, -1);  // caption starts at the left edge
    EXPECT_EQ(paintedRows(missing, 3).first, -1); // the list processors' caption starts at 16
    EXPECT_NE(paintedColumns(missing, 88).first, -1); // "File not found"
    EXPECT_EQ(paintedColumns(error, 88).first, -1);
    // A plain image of the same size and format is not taken for a placeholder.
    EXPECT_FALSE(IsPlaceholder(QImage(96, 96, QImage::Format_RGB32)));
}

TEST_F(ImagesTest, CacheNames) {
    struct Row {
        const char *path;
        qint64 size;
        const char *name;
    };
    // Entries are the absolute path with repeated separators collapsed, then a dot and the size:
    // "//server/share/a.jpg" with 7 gives "/server/share/a.jpg.7"; a ".." component, a relative
    // path or an empty one gives no name.
    const Row rows[] = {
        {"/home/u/a.jpg", 123456, "/home/u/a.jpg.123456"},
        {"/home/U/Photo.JPG", 5, "/home/U/Photo.JPG.5"},     // real case kept
        {"//server/share/a.jpg", 7, "/server/share/a.jpg.7"}, // repeated separators collapsed
        {"/a///b//c.tif", 1, "/a/b/c.tif.1"},
        {"/d:/x y/a.jpg", 0, "/d:/x y/a.jpg.0"},              // nothing else is removed
        {"/big/pano.tif", 5000000000LL, "/big/pano.tif.5000000000"},
        {"/a/..b/c.jpg", 3, "/a/..b/c.jpg.3"},
        {"/a/../etc/c.jpg", 3, ""},                          // ".." is never followed
        {"/a/b/..", 3, ""},
        {"a.jpg", 3, ""},                                    // relative: no entry
        {"", 3, ""},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.path);
        const QString path = QString::fromUtf8(r.path);
        const QString name = QString::fromUtf8(r.name);
        EXPECT_EQ(ThumbCacheName(path, r.size), name);
        // The MD5 name adds ".md5", and the IDB file sits under DataDir/IDB; both are empty
        // whenever the plain name is.
        EXPECT_EQ(MD5CacheName(path, r.size), name.isEmpty() ? QString() : name + QStringLiteral(".md5"));
        EXPECT_EQ(IDBCacheFile(path, r.size), name.isEmpty() ? QString() : DataDir + QStringLiteral("/IDB") + name);
    }
    EXPECT_EQ(MD5SidecarFile(QStringLiteral("/home/u/a.jpg"), 123456),
              DataDir + QStringLiteral("/IDB/home/u/a.jpg.123456.md5"));
    const QString md5 = QStringLiteral("0123456789ABCDEF0123456789ABCDEF");
    // The upper-case digest is accepted as a file name, while a path and the lower-case form give
    // no entry.
    EXPECT_EQ(MD5CacheFile(md5), DataDir + QStringLiteral("/MD5/") + md5);
    EXPECT_EQ(MD5CacheFile(QStringLiteral("../../etc/passwd")), QString());
    EXPECT_EQ(MD5CacheFile(md5.toLower()), QString());

    // TearDown restores DataDir afterwards; with it empty every entry path is empty, and storing
    // to an empty path fails.
    DataDir.clear(); // before the main window sets it, no entry at all (never "/IDB/...")
    EXPECT_EQ(IDBCacheFile(QStringLiteral("/home/u/a.jpg"), 1), QString());
    EXPECT_EQ(MD5CacheFile(md5), QString());
    EXPECT_FALSE(StoreCachedThumbnail(IDBCacheFile(QStringLiteral("/home/u/a.jpg"), 1), FitThumbnail(fourColours(), 96)));
}

TEST_F(ImagesTest, CacheStoresPicturesButNeverPlaceholders) {
    const QString source = testfiles::makeJpeg(file(QStringLiteral("pic.jpg")), 64, 48, Qt::red);
    const QString entry = IDBCacheFile(source, QFileInfo(source).size());
    const QImage thumb = CreateThumbnail(source, 96);
    // The entry is stored as BMP and must load back pixel-equal.
    ASSERT_TRUE(StoreCachedThumbnail(entry, thumb));
    EXPECT_TRUE(testfiles::readAll(entry).startsWith("BM"));
    EXPECT_EQ(LoadCachedThumbnail(entry), thumb);

    const QString other = IDBCacheFile(file(QStringLiteral("x.zip")), 10);
    // No kind of placeholder is ever stored, and the entry file must not be created; a null image
    // is refused too.
    for (const QImage &placeholder : {LoadErrorPlaceholder(), ArchivePlaceholder(), MissingFilePlaceholder(),
                                      CreateThumbnail(file(QStringLiteral("missing.png")), 96)}) {
        EXPECT_FALSE(StoreCachedThumbnail(other, placeholder));
        EXPECT_FALSE(QFile::exists(other));
    }
    EXPECT_FALSE(StoreCachedThumbnail(other, QImage()));
    EXPECT_TRUE(LoadCachedThumbnail(other).isNull());

    const QString md5Entry = MD5CacheFile(FileMD5(source));
    ASSERT_TRUE(StoreCachedThumbnail(md5Entry, thumb));
    EXPECT_EQ(LoadCachedThumbnail(md5Entry), thumb);

    // Unreadable entry content loads as a null image rather than throwing.
    testfiles::writeAll(entry, QByteArray("garbage"));
    EXPECT_TRUE(LoadCachedThumbnail(entry).isNull());
}

TEST_F(ImagesTest, MD5Sidecar) {
    const QString digest = QStringLiteral("0123456789ABCDEF0123456789ABCDEF");
    EXPECT_EQ(ReadMD5Sidecar(file(QStringLiteral("none.md5"))), QString());
    // Blank lines and surrounding spaces are skipped, and only the first non-blank line counts, so
    // a stamp line after it is ignored.
    testfiles::writeAll(file(QStringLiteral("blanks.md5")), "  \r\n" + digest.toLatin1() + " \r\n\r\n");
    EXPECT_EQ(ReadMD5Sidecar(file(QStringLiteral("blanks.md5"))), digest);
    testfiles::writeAll(file(QStringLiteral("stamped.md5")), digest.toLatin1() + "\n1 2 3 4 5\n");
    EXPECT_EQ(ReadMD5Sidecar(file(QStringLiteral("stamped.md5"))), digest);

    const QString image = testfiles::makeJpeg(file(QStringLiteral("img.jpg")), 32, 32, Qt::red);
    // Gives the file IPTC metadata that the changes below rewrite without changing the size.
    testfiles::exiftool({QStringLiteral("-overwrite_original"), QStringLiteral("-q"), QStringLiteral("-IPTC:Keywords=sea"), image});
    const qint64 size = QFileInfo(image).size();
    // The sidecar's path includes the file size, so changes below keep the size to reach the same
    // sidecar.
    const QString sidecar = MD5SidecarFile(image, size);
    auto setTime = [](const QString &path, const QDateTime &t) {
        QFile f(path);
        // ASSERT inside a lambda returns from the lambda only, not from the test.
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(t, QFileDevice::FileModificationTime));
    };
    const QDateTime modified = QFileInfo(image).lastModified();

    // Missing: computed and written.
    EXPECT_EQ(CachedFileMD5(image), FileMD5(image));
    EXPECT_EQ(ReadMD5Sidecar(sidecar), FileMD5(image));

    // Every change that keeps the size is seen, whatever the file's dates say; the sidecar is
    // trusted up to then (another digest proves it is read, not computed).
    const struct {
        const char *name;
        std::function<void()> change;
    } changes[] = {
        {"another program keeping the date", [&] {
             // -P keeps the modification date and the in-place option rewrites the same file, so
             // only the content changes.
             testfiles::exiftool({QStringLiteral("-overwrite_original_in_place"), QStringLiteral("-q"), QStringLiteral("-P"),
                                  QStringLiteral("-IPTC:Keywords=sky"), image});
         }},
        {"the date set back", [&] { setTime(image, modified.addSecs(-3600)); }},
        {"the date set forward", [&] { setTime(image, QDateTime::currentDateTime().addSecs(3600)); }},
    };
    for (const auto &c : changes) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(WriteMD5Sidecar(image, size, digest));
        EXPECT_EQ(CachedFileMD5(image), digest);
        c.change();
        ASSERT_EQ(QFileInfo(image).size(), size);
        const QString real = FileMD5(image);
        EXPECT_EQ(CachedFileMD5(image), real);
        EXPECT_EQ(ReadMD5Sidecar(sidecar), real);
        EXPECT_EQ(CachedFileMD5(image), real);
    }
    // The last change replaced the keyword sea with sky.
    EXPECT_EQ(GetCarriedKeywords(image), QStringList{QStringLiteral("sky")});

    // ReadFileMD5 reads whatever the sidecar says, and records what it read.
    ASSERT_TRUE(WriteMD5Sidecar(image, size, digest));
    // With the fake digest in the sidecar, the real digest is expected, and the sidecar ends up
    // holding it.
    EXPECT_EQ(ReadFileMD5(image), FileMD5(image));
    EXPECT_EQ(ReadMD5Sidecar(sidecar), FileMD5(image));

    // A sidecar of an earlier version holds the digest alone: trusted only while it was written
    // after the file's last change, by its modification and its change time.
    testfiles::writeAll(sidecar, digest.toLatin1() + "\r\n");
    // A sidecar dated after the file's times is trusted, so the fake digest comes back.
    setTime(sidecar, QDateTime::currentDateTime().addSecs(7200)); // the file's date was set forward
    EXPECT_EQ(CachedFileMD5(image), digest);
    testfiles::writeAll(sidecar, digest.toLatin1() + "\r\n");
    // The sidecar is set earlier than the file's change time, which writing dates just updated;
    // the file's modification time is set earlier still, yet the digest is computed.
    setTime(sidecar, modified.addSecs(-7200)); // older than the file's change time
    setTime(image, modified.addSecs(-7300));
    EXPECT_EQ(CachedFileMD5(image), FileMD5(image));

    // A sidecar that holds no digest is not trusted either.
    testfiles::writeAll(sidecar, "\r\n");
    setTime(sidecar, QDateTime::currentDateTime().addSecs(60));
    EXPECT_EQ(CachedFileMD5(image), FileMD5(image));

    // A value that is not a digest is refused, and a missing file throws EFOpenError instead of
    // giving an empty digest.
    EXPECT_FALSE(WriteMD5Sidecar(image, size, QStringLiteral("not a digest")));
    EXPECT_THROW(CachedFileMD5(file(QStringLiteral("gone.jpg"))), EFOpenError);
}
