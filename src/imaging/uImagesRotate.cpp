// Rotation of pictures and file times.
#include "uImages.h"

#include "Exceptions.h"

#include <QTimeZone>
#include <algorithm>
#include <cfenv>
#include <cmath>
#include <numbers>
#include <vector>

namespace {

// Round half to even, as the default floating-point rounding mode does.
long long roundEven(double v) { return std::llrint(v); }

// Turns a picture a quarter turn into an image whose width is the source's height. Clockwise,
// output row y, column x takes source row h-1-x, column y, so in a 2×1 source the left pixel lands
// on top. Scan lines are read as QRgb, so the source must already be RGB32.
QImage quarterTurn(const QImage &src, bool clockwise) {
    const int w = src.width(), h = src.height();
    QImage dst(h, w, QImage::Format_RGB32);
    std::vector<const QRgb *> rows(static_cast<std::size_t>(h)); // source rows gathered once
    for (int y = 0; y < h; ++y)
        rows[std::size_t(y)] = reinterpret_cast<const QRgb *>(src.constScanLine(y));
    for (int y = 0; y < w; ++y) {
        auto *out = reinterpret_cast<QRgb *>(dst.scanLine(y));
        for (int x = 0; x < h; ++x)
            out[x] = clockwise ? rows[std::size_t(h - 1 - x)][y] : rows[std::size_t(x)][w - 1 - y];
    }
    return dst;
}

// Both axes are reversed: output (x, y) takes source (w-1-x, h-1-y). The source must be RGB32, as
// for the quarter turn.
QImage halfTurn(const QImage &src) {
    const int w = src.width(), h = src.height();
    QImage dst(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y) {
        const auto *in = reinterpret_cast<const QRgb *>(src.constScanLine(h - 1 - y));
        auto *out = reinterpret_cast<QRgb *>(dst.scanLine(y));
        for (int x = 0; x < w; ++x)
            out[x] = in[w - 1 - x];
    }
    return dst;
}

// Nearest neighbour by inverse mapping onto the bounding box of the turned corners.
QImage freeRotation(const QImage &src, QRgb back, double angle) {
    const int w = src.width(), h = src.height();
    const double a = angle * std::numbers::pi / 180.0;
    const double c = std::cos(a), s = std::sin(a);
    const double corners[4][2] = {{0, 0}, {double(w), 0}, {double(w), double(h)}, {0, double(h)}};
    // The result's bounds come from the four turned corners, each rounded. For example, w=4 and
    // h=2 at 90° give corners (0,0), (0,4), (-2,4) and (-2,0), so left=-2, right=0, top=0 and
    // bottom=4, a 2×4 result.
    long long left = 0, top = 0, right = 0, bottom = 0;
    for (int i = 0; i < 4; ++i) {
        const long long x = roundEven(corners[i][0] * c - corners[i][1] * s);
        const long long y = roundEven(corners[i][0] * s + corners[i][1] * c);
        if (i == 0) {
            left = right = x;
            top = bottom = y;
        } else {
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
    }
    QImage dst(int(right - left), int(bottom - top), QImage::Format_RGB32);
    // Output pixels whose inverse mapping lands outside the source keep this background colour.
    dst.fill(back);
    // Each output pixel is moved back by left and top into turned coordinates, then turned by the
    // opposite angle to find the source pixel it shows.
    const double ci = std::cos(-a), si = std::sin(-a);
    for (int y = 0; y < dst.height(); ++y) {
        auto *out = reinterpret_cast<QRgb *>(dst.scanLine(y));
        const double Y = double(y + top);
        for (int x = 0; x < dst.width(); ++x) {
            const double X = double(x + left);
            const long long u = roundEven(X * ci - Y * si);
            const long long v = roundEven(X * si + Y * ci);
            if (u >= 0 && u < w && v >= 0 && v < h)
                out[x] = reinterpret_cast<const QRgb *>(src.constScanLine(int(v)))[u];
        }
    }
    return dst;
}

} // namespace

void RotateBitmap(QImage &Bitmap, const QColor &BackColor, double Angle) {
    if (!std::isfinite(Angle))
        throw EConvertError(QStringLiteral("Cannot rotate by %1 degrees").arg(Angle));
    // The turns read scan lines as 32-bit pixels, so any other format is converted first.
    if (!Bitmap.isNull() && Bitmap.format() != QImage::Format_RGB32)
        Bitmap = Bitmap.convertToFormat(QImage::Format_RGB32);
    const QImage source = Bitmap;
    // A fractional angle such as 45.5 always takes the free rotation.
    const double whole = std::trunc(Angle);
    if (whole != Angle) {
        Bitmap = freeRotation(source, BackColor.rgb(), Angle);
        return;
    }
    // Only these whole values leave the picture unchanged; others, such as -90 or 450, reach the
    // free rotation below.
    if (whole == 0 || whole == 360 || whole == 720 || whole == -360)
        return;
    // 90 turns clockwise and 270 counter-clockwise.
    if (whole == 90 || whole == 270)
        Bitmap = quarterTurn(source, whole == 90);
    else if (whole == 180)
        Bitmap = halfTurn(source);
    else
        Bitmap = freeRotation(source, BackColor.rgb(), Angle);
}

QDateTime FileTimeToDateTime(const struct timespec &FileTime) {
    // The file system's time, kept in UTC and not turned into local time.
    constexpr long long LastSecond = 253402300799LL;  // 9999-12-31 23:59:59 UTC
    constexpr long long FirstSecond = -11644473600LL; // 1601-01-01 00:00:00 UTC
    // Seconds outside the range, or nanoseconds outside 0..999999999, give the current time
    // instead.
    if (FileTime.tv_sec < FirstSecond || FileTime.tv_sec > LastSecond || FileTime.tv_nsec < 0 ||
        FileTime.tv_nsec >= 1000000000L)
        return QDateTime::currentDateTime();
    // Nanoseconds are truncated to milliseconds, so 999999999 ns becomes 999 ms.
    return QDateTime::fromMSecsSinceEpoch(qint64(FileTime.tv_sec) * 1000 + FileTime.tv_nsec / 1000000,
                                          Qt::UTC);
}
