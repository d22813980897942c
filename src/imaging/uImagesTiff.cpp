// TIFF pictures through libtiff, and the TIFF preview of DOS EPS files.
#include "uImages.h"

#include "CatalogueFiles.h"
#include "Exceptions.h"

#include <QFile>
#include <cstdarg>
#include <cstdio>
#include <algorithm>
#include <climits>
#include <cstring>
#include <limits>
#include <memory>
#include <tiffio.h>

namespace {

// Larger pictures are refused rather than allocated: 2^28 pixels is a gigabyte of RGB32.
constexpr qint64 MaxTiffPixels = qint64(1) << 28;

// libtiff's messages go to the exception, never to stderr; only the first one is kept.
struct TTiffMessages {
    QString first;
};

extern "C" int tiffErrorHandler(TIFF *, void *userData, const char *module, const char *fmt, va_list ap) {
    auto *messages = static_cast<TTiffMessages *>(userData);
    if (messages && messages->first.isEmpty()) {
        char text[512];
        std::vsnprintf(text, sizeof text, fmt, ap);
        messages->first = module && *module ? QString::fromLocal8Bit(module) + QStringLiteral(": ") +
                                                  QString::fromLocal8Bit(text)
                                            : QString::fromLocal8Bit(text);
    }
    return 1; // handled: no global handler
}

extern "C" int tiffWarningHandler(TIFF *, void *, const char *, const char *, va_list) { return 1; }

struct TTiffOptionsDeleter {
    void operator()(TIFFOpenOptions *o) const { TIFFOpenOptionsFree(o); }
};
struct TTiffDeleter {
    void operator()(TIFF *t) const { TIFFClose(t); }
};
using TTiffPtr = std::unique_ptr<TIFF, TTiffDeleter>;

std::unique_ptr<TIFFOpenOptions, TTiffOptionsDeleter> makeOptions(TTiffMessages &messages) {
    std::unique_ptr<TIFFOpenOptions, TTiffOptionsDeleter> options(TIFFOpenOptionsAlloc());
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), tiffErrorHandler, &messages);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), tiffWarningHandler, nullptr);
    return options;
}

// The first directory as an RGB32 picture, top row first.
QImage readRaster(TIFF *tif, const QString &what, TTiffMessages &messages) {
    uint32_t width = 0, height = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    if (qint64(width) * height > MaxTiffPixels || width > uint32_t(INT_MAX) || height > uint32_t(INT_MAX))
        throw EInOutError(QStringLiteral("Cannot read \"%1\": picture of %2 x %3 pixels is too large")
                              .arg(what).arg(width).arg(height));
    char reason[1024] = {};
    if (!TIFFRGBAImageOK(tif, reason))
        throw EInOutError(QStringLiteral("Cannot read \"%1\": %2").arg(what, QString::fromLocal8Bit(reason)));
    QImage picture(int(width), int(height), QImage::Format_RGB32);
    if (picture.isNull() && width && height)
        throw EInOutError(QStringLiteral("Cannot read \"%1\": out of memory").arg(what));
    if (picture.isNull())
        return picture;
    picture.fill(0);
    // RGB32 rows of width pixels are contiguous, so the raster goes straight into the picture.
    // Stop-on-error off: a damaged file gives what could be read.
    TIFFReadRGBAImageOriented(tif, width, height, reinterpret_cast<uint32_t *>(picture.bits()),
                              ORIENTATION_TOPLEFT, 0);
    messages.first.clear();
    // The raster has red in the first byte of a pixel, RGB32 blue.
    SwapRedBlue(int(width), int(height), std::span<uchar>(picture.bits(), std::size_t(picture.sizeInBytes())));
    // RGB32 wants an opaque alpha byte; a TIFF alpha channel is not shown.
    const qsizetype pixels = qsizetype(width) * height;
    auto *px = reinterpret_cast<QRgb *>(picture.bits());
    for (qsizetype i = 0; i < pixels; ++i)
        px[i] |= 0xFF000000u;
    return picture;
}

// A read-only TIFF stream over bytes in memory.
struct TMemoryTiff {
    const uchar *data;
    toff_t size;
    toff_t pos = 0;
};

extern "C" tmsize_t memRead(thandle_t h, void *buf, tmsize_t n) {
    auto *m = static_cast<TMemoryTiff *>(h);
    if (n <= 0 || m->pos >= m->size)
        return 0;
    const toff_t take = std::min<toff_t>(toff_t(n), m->size - m->pos);
    std::memcpy(buf, m->data + m->pos, take);
    m->pos += take;
    return tmsize_t(take);
}
extern "C" tmsize_t memWrite(thandle_t, void *, tmsize_t) { return 0; }
extern "C" toff_t memSeek(thandle_t h, toff_t off, int whence) {
    auto *m = static_cast<TMemoryTiff *>(h);
    toff_t base = 0;
    if (whence == SEEK_CUR)
        base = m->pos;
    else if (whence == SEEK_END)
        base = m->size;
    // Offsets are unsigned; a position past the end simply reads nothing.
    if (off > std::numeric_limits<toff_t>::max() - base)
        return toff_t(-1);
    m->pos = base + off;
    return m->pos;
}
extern "C" int memClose(thandle_t) { return 0; }
extern "C" toff_t memSize(thandle_t h) { return static_cast<TMemoryTiff *>(h)->size; }
extern "C" int memMap(thandle_t, void **, toff_t *) { return 0; }
extern "C" void memUnmap(thandle_t, void *, toff_t) {}

quint32 le32(const QByteArray &b, qsizetype at) {
    const auto *p = reinterpret_cast<const uchar *>(b.constData()) + at;
    return quint32(p[0]) | quint32(p[1]) << 8 | quint32(p[2]) << 16 | quint32(p[3]) << 24;
}

} // namespace

void SwapRedBlue(int Width, int Height, std::span<uchar> Pixels) {
    if (Width <= 0 || Height <= 0)
        return;
    const std::size_t count = std::min<std::size_t>(std::size_t(Width) * std::size_t(Height), Pixels.size() / 4);
    uchar *p = Pixels.data();
    for (std::size_t i = 0; i < count; ++i, p += 4)
        std::swap(p[0], p[2]);
}

QImage LoadTIFFBitmap(const QString &FileName) {
    TTiffMessages messages;
    auto options = makeOptions(messages);
    if (IsCatalogueFile(FileName))
        throw EFOpenError(CatalogueFileRefusal(FileName));
    TTiffPtr tif(TIFFOpenExt(QFile::encodeName(FileName).constData(), "r", options.get()));
    if (!tif)
        throw EFOpenError(QStringLiteral("Cannot open file \"%1\". %2")
                              .arg(FileName, messages.first.isEmpty() ? QStringLiteral("Not a TIFF file") : messages.first));
    return readRaster(tif.get(), FileName, messages);
}

QImage LoadEPSPreview(const QString &FileName) {
    TImageFile f(FileName);
    if (!f.open(QIODevice::ReadOnly))
        throw EFOpenError(QStringLiteral("Cannot open file \"%1\". %2").arg(FileName, f.errorString()));
    // DOS EPS binary header: magic, PostScript offset and length, WMF offset and length, TIFF
    // offset and length (all little-endian 32-bit), checksum.
    const QByteArray header = f.read(30);
    static constexpr char Magic[] = "\xC5\xD0\xD3\xC6";
    if (header.size() < 30 || !header.startsWith(QByteArrayView(Magic, 4)))
        throw EInOutError(QStringLiteral("Cannot load \"%1\": no DOS EPS header").arg(FileName));
    const quint64 offset = le32(header, 20);
    const quint64 length = le32(header, 24);
    const quint64 fileSize = quint64(f.size());
    if (offset == 0 || length == 0 || fileSize < length || offset > fileSize - length)
        throw EInOutError(QStringLiteral("Cannot load \"%1\": no TIFF preview").arg(FileName));
    if (!f.seek(qint64(offset)))
        throw EInOutError(QStringLiteral("Cannot read \"%1\": %2").arg(FileName, f.errorString()));
    const QByteArray tiffBytes = f.read(qint64(length));
    if (quint64(tiffBytes.size()) != length)
        throw EInOutError(QStringLiteral("Cannot read \"%1\": the TIFF preview is cut short").arg(FileName));

    TMemoryTiff stream{reinterpret_cast<const uchar *>(tiffBytes.constData()), toff_t(tiffBytes.size())};
    TTiffMessages messages;
    auto options = makeOptions(messages);
    TTiffPtr tif(TIFFClientOpenExt(QFile::encodeName(FileName).constData(), "rm", &stream, memRead, memWrite,
                                   memSeek, memClose, memSize, memMap, memUnmap, options.get()));
    if (!tif)
        throw EInOutError(QStringLiteral("Cannot load \"%1\": the TIFF preview is damaged. %2").arg(FileName, messages.first));
    return readRaster(tif.get(), FileName, messages);
}
