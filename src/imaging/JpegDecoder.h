#pragma once
// JPEG decoding through libjpeg-turbo with DCT scaling. Any thread; no shared state.
#include <QByteArrayView>
#include <QImage>
#include <QString>

struct TJpegDecodeOptions {
    int scaleDenom = 1;   // 1, 2, 4 or 8: the picture comes out that many times smaller
    bool fast = false;    // fast integer IDCT and no fancy upsampling (thumbnails)
    // When set, the scale falls back to 1/1 if the scaled picture would have a side below it.
    int minSide = 0;
};

// Decodes a JPEG held in memory into an RGB32 picture. CMYK and YCCK pictures (Adobe's inverted
// form included) are converted to RGB. Throws EInOutError with `what` (the file) in its message
// when the data is not a JPEG libjpeg can decode.
QImage DecodeJpeg(QByteArrayView data, const TJpegDecodeOptions &options, const QString &what);

// The same for a file; throws EFOpenError when it cannot be read.
QImage DecodeJpegFile(const QString &fileName, const TJpegDecodeOptions &options);
