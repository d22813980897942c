/*
 * Decodes a JPEG held in memory, or read whole from a file, into an RGB32 QImage through libjpeg.
 * DecodeJpeg checks the scale and the data, then calls decodeInto, which drives libjpeg from
 * header to last scanline. decodeInto hands back any libjpeg failure as a message in a TJpegError,
 * and DecodeJpeg turns that message into an EInOutError. CMYK and YCCK pictures go one row at a
 * time through a caller-owned row buffer and are converted to RGB. Every other picture is written
 * straight into the QImage's rows.
 */
#include "JpegDecoder.h"

#include "CatalogueFiles.h"
#include "Exceptions.h"

#include <QFile>
#include <csetjmp>
#include <cstdio>
#include <jpeglib.h>

namespace {

// libjpeg reports fatal errors through error_exit, which must not return. We leave by longjmp back
// into decodeInto(), whose frame holds no object with a destructor between setjmp and the jump.
struct TJpegError {
    // Must stay the first member: libjpeg only knows cinfo->err, a pointer to this field, and
    // jpegErrorExit casts that pointer back to the whole TJpegError.
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

// Formats libjpeg's message into the record first, because the jump discards the libjpeg call
// stack. setjmp in decodeInto then returns 1.
extern "C" void jpegErrorExit(j_common_ptr cinfo) {
    auto *err = reinterpret_cast<TJpegError *>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->message);
    std::longjmp(err->jump, 1);
}

// Replaces emit_message so that warnings and trace messages are dropped instead of being printed.
extern "C" void jpegSilentMessage(j_common_ptr, int) {}

// Adobe writes CMYK inverted (0 = full ink); other writers store it plainly.
void cmykToRgb32(const uchar *cmyk, QRgb *out, JDIMENSION width, bool inverted) {
    // R = (255−C)(255−K)/255 when C and K are ink amounts. Adobe's inverted values already are 255
    // − ink, so only the plain form is flipped. Example: inverted c = 255, k = 128 gives
    // 255·128/255 = 128 for red.
    for (JDIMENSION x = 0; x < width; ++x, cmyk += 4) {
        int c = cmyk[0], m = cmyk[1], y = cmyk[2], k = cmyk[3];
        if (!inverted) {
            c = 255 - c;
            m = 255 - m;
            y = 255 - y;
            k = 255 - k;
        }
        out[x] = qRgb(c * k / 255, m * k / 255, y * k / 255);
    }
}

// Returns false with err.message set on a libjpeg error; the picture is then left null.
// Kept free of C++ objects with destructors apart from those owned by the caller.
bool decodeInto(const uchar *data, unsigned long size, const TJpegDecodeOptions &options, QImage *picture,
                uchar *rowBuffer, std::size_t rowBufferSize, TJpegError &err) {
    jpeg_decompress_struct cinfo;
    // The error manager is installed before jpeg_create_decompress, because creation itself can
    // already report through it.
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = jpegErrorExit;
    err.pub.emit_message = jpegSilentMessage;
    err.message[0] = 0;
    // setjmp returns 0 on the way in. It returns 1 only when jpegErrorExit jumps back, and then
    // libjpeg's memory is released and the caller gets a null picture.
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        *picture = QImage();
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, data, size);
    jpeg_read_header(&cinfo, TRUE);

    // libjpeg can turn YCCK into CMYK but not CMYK into BGRA, so both four-channel spaces are
    // decoded as CMYK and converted by cmykToRgb32.
    const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
    cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGRA; // BGRA bytes are RGB32 on little-endian
    if (options.fast) {
        cinfo.dct_method = JDCT_IFAST;
        cinfo.do_fancy_upsampling = FALSE;
        cinfo.do_block_smoothing = FALSE;
    }
    cinfo.scale_num = 1;
    cinfo.scale_denom = static_cast<unsigned>(options.scaleDenom);
    // Computes output_width and output_height for the requested scale, rounding up. Example:
    // 1000×750 at 1/8 gives 125×94; with minSide 200 the width 125 is below it, so the denominator
    // goes back to 1. jpeg_start_decompress then computes the dimensions again as 1000×750.
    jpeg_calc_output_dimensions(&cinfo);
    if (options.minSide > 0 && options.scaleDenom != 1 &&
        (cinfo.output_width < static_cast<JDIMENSION>(options.minSide) ||
         cinfo.output_height < static_cast<JDIMENSION>(options.minSide))) {
        cinfo.scale_denom = 1;
    }
    jpeg_start_decompress(&cinfo);

    *picture = QImage(static_cast<int>(cinfo.output_width), static_cast<int>(cinfo.output_height),
                      QImage::Format_RGB32);
    // A null QImage means the size could not be allocated. A CMYK row needs 4 bytes per pixel in
    // rowBuffer, so a width whose row would not fit is refused here.
    if (picture->isNull() || (cmyk && rowBufferSize < std::size_t(cinfo.output_width) * 4)) {
        std::snprintf(err.message, sizeof err.message, "picture of %ux%u pixels is too large",
                      cinfo.output_width, cinfo.output_height);
        jpeg_destroy_decompress(&cinfo);
        *picture = QImage();
        return false;
    }
    // jpeg_read_scanlines advances output_scanline, so each turn of the loop reads exactly one
    // row.
    while (cinfo.output_scanline < cinfo.output_height) {
        const int y = static_cast<int>(cinfo.output_scanline);
        if (cmyk) {
            JSAMPROW row = rowBuffer;
            jpeg_read_scanlines(&cinfo, &row, 1);
            cmykToRgb32(rowBuffer, reinterpret_cast<QRgb *>(picture->scanLine(y)), cinfo.output_width,
                        cinfo.saw_Adobe_marker);
        } else {
            // For BGRA output, libjpeg writes directly into the picture's scanline and no copy is
            // needed.
            JSAMPROW row = picture->scanLine(y);
            jpeg_read_scanlines(&cinfo, &row, 1);
        }
    }
    // Finishing checks the rest of the stream, and it can still jump to the setjmp branch on an
    // error.
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return true;
}

} // namespace

// Only 1/2, 1/4 and 1/8 scaling, or no scaling, is accepted, and empty data is refused before
// libjpeg sees it. Every C++ object with a destructor lives in this frame, so the longjmp inside
// decodeInto skips none of them.
QImage DecodeJpeg(QByteArrayView data, const TJpegDecodeOptions &options, const QString &what) {
    if (options.scaleDenom != 1 && options.scaleDenom != 2 && options.scaleDenom != 4 && options.scaleDenom != 8)
        throw EConvertError(QStringLiteral("Cannot decode \"%1\": unsupported scale 1/%2").arg(what).arg(options.scaleDenom));
    if (data.isEmpty())
        throw EInOutError(QStringLiteral("Cannot decode \"%1\": the file is empty").arg(what));
    // A CMYK row is only known after the header; the widest JPEG is 65500 pixels.
    QByteArray rowBuffer(65535 * 4, Qt::Uninitialized);
    QImage picture;
    // Lives in this frame, so its jump buffer and message outlive decodeInto's return.
    TJpegError err;
    if (!decodeInto(reinterpret_cast<const uchar *>(data.data()), static_cast<unsigned long>(data.size()), options,
                    &picture, reinterpret_cast<uchar *>(rowBuffer.data()), static_cast<std::size_t>(rowBuffer.size()),
                    err))
        throw EInOutError(QStringLiteral("Cannot decode \"%1\": %2").arg(what, QString::fromLocal8Bit(err.message)));
    return picture;
}

// Reads the whole file into memory. The read error is checked separately because readAll returns
// whatever it got even when it fails.
QImage DecodeJpegFile(const QString &fileName, const TJpegDecodeOptions &options) {
    TImageFile f(fileName);
    if (!f.open(QIODevice::ReadOnly))
        throw EFOpenError(QStringLiteral("Cannot open file \"%1\". %2").arg(fileName, f.errorString()));
    const QByteArray bytes = f.readAll();
    if (f.error() != QFileDevice::NoError)
        throw EInOutError(QStringLiteral("Cannot read \"%1\": %2").arg(fileName, f.errorString()));
    return DecodeJpeg(bytes, options, fileName);
}
