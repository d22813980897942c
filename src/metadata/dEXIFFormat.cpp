// Byte-order readers and the rules by which a tag's raw bytes become its shown text.
// Nothing here throws: what cannot be read becomes 0 or the empty text.
#include "dEXIF.h"

#include "TextFile.h"

#include <charconv>
#include <cmath>
#include <cstring>

// ---- tEndInd: bounds-checked readers ----

bool tEndInd::Has(qint64 pos, qint64 n) const
{
    const qint64 size = Buffer.size();
    return pos >= 0 && n >= 0 && size >= n && pos <= size - n;
}

quint32 tEndInd::ReadWord(qint64 pos) const
{
    if (!Has(pos, 2))
        return 0;
    const auto *b = reinterpret_cast<const unsigned char *>(Buffer.constData()) + pos;
    return BigEndian ? (quint32(b[0]) << 8) | b[1] : (quint32(b[1]) << 8) | b[0];
}

quint32 tEndInd::ReadLong(qint64 pos) const
{
    if (!Has(pos, 4))
        return 0;
    const auto *b = reinterpret_cast<const unsigned char *>(Buffer.constData()) + pos;
    if (BigEndian)
        return (quint32(b[0]) << 24) | (quint32(b[1]) << 16) | (quint32(b[2]) << 8) | b[3];
    return (quint32(b[3]) << 24) | (quint32(b[2]) << 16) | (quint32(b[1]) << 8) | b[0];
}

void tEndInd::WriteLong(QByteArray &target, qint64 pos, quint32 value) const
{
    if (pos < 0 || target.size() < 4 || pos > target.size() - 4)
        return;
    for (int i = 0; i < 4; ++i) {
        const int shift = BigEndian ? 24 - 8 * i : 8 * i;
        target[pos + i] = char((value >> shift) & 0xFF);
    }
}

qint32 tEndInd::ReadInteger(const QByteArray &bytes) const
{
    quint32 acc = 0;
    const auto *b = reinterpret_cast<const unsigned char *>(bytes.constData());
    const qsizetype n = bytes.size();
    for (qsizetype i = 0; i < n; ++i)
        acc = (acc << 8) | b[BigEndian ? i : n - 1 - i];
    return qint32(acc);
}

double tEndInd::GetNumber(const QByteArray &raw, int type) const
{
    switch (type) {
    case 1: case 3: case 4: case 6: case 8: case 9:
        return ReadInteger(raw);
    case 5: case 10: {
        if (raw.size() < 8)
            return 0;
        const qint32 num = ReadInteger(raw.left(4));
        const qint32 den = ReadInteger(raw.mid(4, 4));
        return den == 0 ? 0.0 : double(num) / double(den);
    }
    case 11: {
        if (raw.size() < 4)
            return 0;
        const quint32 bits = quint32(ReadInteger(raw.left(4)));
        float f;
        std::memcpy(&f, &bits, 4);
        return std::isfinite(f) ? f : 0.0;
    }
    case 12: {
        if (raw.size() < 8)
            return 0;
        const quint64 hi = quint32(ReadInteger(BigEndian ? raw.left(4) : raw.mid(4, 4)));
        const quint64 lo = quint32(ReadInteger(BigEndian ? raw.mid(4, 4) : raw.left(4)));
        const quint64 bits = (hi << 32) | lo;
        double d;
        std::memcpy(&d, &bits, 8);
        return std::isfinite(d) ? d : 0.0;
    }
    default:
        return 0;
    }
}

QByteArray tEndInd::FormatValue(const QByteArray &raw, int type, const QByteArray &valueCodes,
                                const QByteArray &format) const
{
    const int size = TypeSize(type);
    QByteArray text;
    if (size == 0) {
        text = "0";
    } else {
        const qsizetype n = std::min<qsizetype>(raw.size() / size, 128);
        for (qsizetype i = 0; i < n; ++i) {
            if (i > 0)
                text += ", ";
            const QByteArray item = raw.mid(i * size, size);
            switch (type) {
            case 5: case 10:
                text += QByteArray::number(ReadInteger(item.left(4))) + '/'
                        + QByteArray::number(ReadInteger(item.mid(4, 4)));
                break;
            case 11: case 12:
                text += "-9999.99";
                break;
            default: {
                const QByteArray decimal = QByteArray::number(ReadInteger(item));
                text += valueCodes.isEmpty() ? decimal : DecodeField(valueCodes, decimal);
            }
            }
        }
    }
    if (format.isEmpty())
        return text;
    const qsizetype s = format.indexOf("%s");
    if (s >= 0)
        return format.left(s) + text + format.mid(s + 2);
    return FormatFloat(format, GetNumber(raw, type));
}

QByteArray tEndInd::ShownValue(const TTagEntry &row, const QByteArray &raw, int type) const
{
    QByteArray text;
    if (type == 2) {
        // ASCII ends at its first NUL, so padding never shows
        const qsizetype nul = raw.indexOf('\0');
        text = nul >= 0 ? raw.left(nul) : raw;
    } else if (type == 7) {
        const qsizetype nul = raw.indexOf('\0');
        text = '"' + (nul >= 0 ? raw.left(nul) : raw) + '"';
    } else {
        text = FormatValue(raw, type, row.ValueCodes, row.FormatString);
    }
    if (row.TagNumber != 0 && row.FormatCallback)
        text = row.FormatCallback(text);
    else
        text = MakePrintable(text);

    switch (row.TagNumber) {
    case 0x0132: case 0x9003: case 0x9004:
        return ExifDateToDateTime(text).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toLatin1();
    case 0x9286: {
        // after the 8-byte character-code field, trimmed of blanks and control characters
        QByteArray comment = raw.mid(8);
        auto isSpace = [](char c) { return static_cast<unsigned char>(c) <= 32; };
        qsizetype b = 0, e = comment.size();
        while (b < e && isSpace(comment[b]))
            ++b;
        while (e > b && isSpace(comment[e - 1]))
            --e;
        return comment.mid(b, e - b);
    }
    default:
        return text;
    }
}

// ---- free routines ----

QByteArray DecodeField(const QByteArray &valueCodes, const QByteArray &value)
{
    const QByteArray needle = ',' + value.trimmed() + ':';
    const QByteArray hay = ',' + valueCodes + ',';
    const qsizetype at = hay.indexOf(needle);
    if (at < 0)
        return {};
    const qsizetype start = at + needle.size();
    const qsizetype end = hay.indexOf(',', start);
    return hay.mid(start, end - start);
}

QByteArray MakePrintable(const QByteArray &text)
{
    QByteArray out = text.left(50);
    for (char &c : out)
        if (static_cast<unsigned char>(c) < 32)
            c = '.';
    return out;
}

QDateTime ExifDateToDateTime(const QByteArray &text)
{
    const QDateTime zero(QDate(1899, 12, 30), QTime(0, 0, 0));
    auto part = [&](int from, int len, bool &ok) {
        const QByteArray p = text.mid(from, len);
        bool good = p.size() == len;
        for (char c : p)
            good = good && c >= '0' && c <= '9';
        ok = ok && good;
        return good ? p.toInt() : 0;
    };
    bool ok = true;
    const int y = part(0, 4, ok), mo = part(5, 2, ok), d = part(8, 2, ok);
    const int h = part(11, 2, ok), mi = part(14, 2, ok), s = part(17, 2, ok);
    if (!ok)
        return zero;
    const QDate date(y, mo, d);
    const QTime time(h, mi, s);
    if (!date.isValid() || !time.isValid())
        return zero;
    return QDateTime(date, time);
}

double FractionValue(const QByteArray &text)
{
    const QByteArray t = text.trimmed();
    double whole = 0;
    QByteArray frac = t;
    const qsizetype blank = t.indexOf(' ');
    if (blank >= 0) {
        bool ok = false;
        whole = t.left(blank).toDouble(&ok);
        if (!ok)
            return 0;
        frac = t.mid(blank + 1).trimmed();
    }
    const qsizetype slash = frac.indexOf('/');
    if (slash < 0)
        return 0;
    bool okN = false, okD = false;
    const double n = frac.left(slash).trimmed().toDouble(&okN);
    const double d = frac.mid(slash + 1).trimmed().toDouble(&okD);
    if (!okN || !okD || d == 0)
        return 0;
    const double v = (d * whole + n) / d;
    return std::isfinite(v) ? v : 0;
}

qint64 RoundHalfEven(double value)
{
    if (!std::isfinite(value) || std::fabs(value) > 9.0e18)
        return 0;
    return qint64(std::nearbyint(value)); // the default rounding mode rounds halves to even
}

namespace {

// One number in fixed notation, padded on the left to width.
QByteArray fixed(double v, int width, int precision)
{
    char buf[400];
    const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, precision);
    QByteArray out = res.ec == std::errc() ? QByteArray(buf, res.ptr - buf) : QByteArray("0");
    if (out.size() < width)
        out.prepend(QByteArray(width - out.size(), ' '));
    return out;
}

} // namespace

QByteArray FormatFloats(const QByteArray &format, std::initializer_list<double> values)
{
    QByteArray out;
    auto next = values.begin();
    for (qsizetype i = 0; i < format.size(); ++i) {
        const char c = format[i];
        if (c != '%') {
            out += c;
            continue;
        }
        qsizetype j = i + 1;
        int width = 0, precision = 6;
        while (j < format.size() && format[j] >= '0' && format[j] <= '9')
            width = width * 10 + (format[j++] - '0');
        if (j < format.size() && format[j] == '.') {
            precision = 0;
            ++j;
            while (j < format.size() && format[j] >= '0' && format[j] <= '9')
                precision = precision * 10 + (format[j++] - '0');
        }
        if (j < format.size() && format[j] == 'f') {
            const double v = next != values.end() ? *next++ : 0.0;
            out += fixed(v, std::min(width, 64), std::min(precision, 20));
            i = j;
        } else if (j < format.size() && format[j] == '%') {
            out += '%';
            i = j;
        } else {
            out += c;
        }
    }
    return out;
}

QByteArray FormatFloat(const QByteArray &format, double value)
{
    return FormatFloats(format, {value});
}

// ---- row routines ----

QByteArray FormatComponents(const QByteArray &shown)
{
    static const char *const names[] = {"", "Y", "Cb", "Cr", "R", "G", "B"};
    QByteArray out;
    for (qsizetype i = 1; i <= 4 && i < shown.size(); ++i) {
        const unsigned char b = static_cast<unsigned char>(shown[i]);
        if (b >= 1 && b <= 6)
            out += names[b];
    }
    return out;
}

QByteArray FormatShutterSpeed(const QByteArray &shown)
{
    const double v = FractionValue(shown);
    const double t = std::pow(2.0, -v);
    QByteArray out = FormatFloat("%4.4f sec", t);
    if (t <= 0.5) {
        const double inverse = 1.0 / t;
        if (std::isfinite(inverse) && inverse < 2147483647.0)
            out += " (1/" + QByteArray::number(RoundHalfEven(inverse)) + ')';
    }
    return out;
}

QByteArray FormatAperture(const QByteArray &shown)
{
    // an APEX value: the f-number is 2^(Av/2)
    return FormatFloat("F%0.1f", std::pow(2.0, FractionValue(shown) / 2.0));
}

QByteArray FormatFlash(const QByteArray &shown)
{
    const int v = shown.trimmed().toInt();
    QByteArray out = (v & 1) ? "On" : "Off";
    switch (v & 6) {
    case 2: out += ", UNKNOWN"; break;
    case 4: out += ", no strobe return"; break;
    case 6: out += ", strobe return"; break;
    }
    switch (v & 24) {
    case 8: out += ", forced"; break;
    case 16: out += ", surpressed"; break;
    case 24: out += ", auto mode"; break;
    }
    if (v & 32)
        out += ", no flash function";
    if (v & 64)
        out += ", red-eye reduction";
    return out;
}

QByteArray FormatWindowsText(const QByteArray &shown)
{
    // UTF-16LE as a BYTE list: keep the low byte of each unit, the last item left out
    const QList<QByteArray> items = shown.split(',');
    const qsizetype count = items.size() - 1;
    QByteArray out;
    for (qsizetype i = 0; i < count; i += 2) {
        const int low = items[i].trimmed().toInt() & 0xFF;
        if (low != 0)
            out += char(low);
    }
    return out;
}

namespace {
QList<QByteArray> fractionItems(const QByteArray &shown)
{
    QList<QByteArray> items = shown.split(',');
    while (items.size() < 3)
        items.append(QByteArray());
    return items;
}
} // namespace

QByteArray FormatGpsCoordinate(const QByteArray &shown)
{
    const QList<QByteArray> items = fractionItems(shown);
    const double degrees = FractionValue(items[0]);
    double minutes = FractionValue(items[1]);
    double seconds = FractionValue(items[2]);
    if (seconds == 0) {
        seconds = (minutes - std::trunc(minutes)) * 60.0;
        minutes = std::trunc(minutes);
    }
    return FormatFloats("%0.0f Degrees %0.0f Minutes %0.0f Seconds", {degrees, minutes, seconds});
}

QByteArray FormatGpsTime(const QByteArray &shown)
{
    const QList<QByteArray> items = fractionItems(shown);
    return FormatFloats("%0.0f:%0.0f:%0.0f",
                        {FractionValue(items[0]), FractionValue(items[1]), FractionValue(items[2])});
}

QByteArray FormatGpsAltitude(const QByteArray &shown)
{
    return FormatFloat("%1.2f Meters", FractionValue(shown));
}

QString ExifText(const QByteArray &shown)
{
    return DecodeText(shown);
}
