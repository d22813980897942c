// Byte-order readers and the rules by which a tag's raw bytes become its shown text.
// Nothing here throws: what cannot be read becomes 0 or the empty text.
#include "dEXIF.h"

#include "TextFile.h"

#include <QStringDecoder>

#include <charconv>
#include <cmath>
#include <cstring>

// ---- tEndInd: bounds-checked readers ----

bool tEndInd::Has(qint64 pos, qint64 n) const
{
    // Checks that n bytes starting at pos lie inside Buffer without ever computing pos + n, so
    // huge positions cannot overflow. With a 10-byte buffer, pos 8 with n 2 passes (8 <= 10 - 2)
    // and pos 9 fails. A zero n passes for any pos from 0 to size.
    const qint64 size = Buffer.size();
    return pos >= 0 && n >= 0 && size >= n && pos <= size - n;
}

quint32 tEndInd::ReadWord(qint64 pos) const
{
    // Out-of-range reads yield 0 instead of failing, so a caller cannot tell a short buffer from a
    // stored zero.
    if (!Has(pos, 2))
        return 0;
    const auto *b = reinterpret_cast<const unsigned char *>(Buffer.constData()) + pos;
    // Bytes 0x12 0x34 read as 0x1234 when BigEndian is set and as 0x3412 otherwise.
    return BigEndian ? (quint32(b[0]) << 8) | b[1] : (quint32(b[1]) << 8) | b[0];
}

quint32 tEndInd::ReadLong(qint64 pos) const
{
    // Same rule as ReadWord over four bytes: bytes 01 02 03 04 give 0x01020304 big-endian and
    // 0x04030201 little-endian.
    if (!Has(pos, 4))
        return 0;
    const auto *b = reinterpret_cast<const unsigned char *>(Buffer.constData()) + pos;
    if (BigEndian)
        return (quint32(b[0]) << 24) | (quint32(b[1]) << 16) | (quint32(b[2]) << 8) | b[3];
    return (quint32(b[3]) << 24) | (quint32(b[2]) << 16) | (quint32(b[1]) << 8) | b[0];
}

void tEndInd::WriteLong(QByteArray &target, qint64 pos, quint32 value) const
{
    // Writes into target, not Buffer. It leaves target untouched when the four bytes do not fit,
    // including when target is shorter than four bytes.
    if (pos < 0 || target.size() < 4 || pos > target.size() - 4)
        return;
    for (int i = 0; i < 4; ++i) {
        // Byte i takes bits from the top down in big-endian order (shifts 24, 16, 8, 0) and from
        // the bottom up otherwise, mirroring ReadLong.
        const int shift = BigEndian ? 24 - 8 * i : 8 * i;
        target[pos + i] = char((value >> shift) & 0xFF);
    }
}

qint32 tEndInd::ReadInteger(const QByteArray &bytes) const
{
    // Folds the whole array into 32 bits in the block's byte order, so one, two or four bytes all
    // work, and an empty array gives 0. With more than four bytes the earliest-read bytes are
    // shifted out of the accumulator, which is why ReadItem passes at most four.
    quint32 acc = 0;
    const auto *b = reinterpret_cast<const unsigned char *>(bytes.constData());
    const qsizetype n = bytes.size();
    for (qsizetype i = 0; i < n; ++i)
        acc = (acc << 8) | b[BigEndian ? i : n - 1 - i];
    return qint32(acc);
}

namespace {

// Values of types 6, 8, 9 and 10 are sign-extended by ReadItem; every other type is read as
// unsigned.
bool isSignedType(int type) { return type == 6 || type == 8 || type == 9 || type == 10; }

} // namespace

// Reads one item of at most four bytes; an empty item gives 0.
qint64 tEndInd::ReadItem(const QByteArray &item, int type) const
{
    const qsizetype n = std::min<qsizetype>(item.size(), 4);
    if (n == 0)
        return 0;
    // Only the first four bytes are read, so an eight-byte item yields just its leading word here.
    const quint32 u = quint32(ReadInteger(item.size() > 4 ? item.left(4) : item));
    if (!isSignedType(type))
        return u;
    // For signed types narrower than 32 bits the value is sign-extended from its own width. One
    // byte 0xFF gives u = 255 and sign = 128, so (255 ^ 128) - 128 = -1. Two bytes read as 0x8000
    // give -32768, while 0x7FFF stays 32767.
    const int bits = int(8 * n);
    if (bits == 32)
        return qint32(u);
    const qint64 sign = qint64(1) << (bits - 1);
    const qint64 v = qint64(u) & ((sign << 1) - 1);
    return (v ^ sign) - sign;
}

// Turns the first item of raw into a number for the printf-like formats; types not handled below
// give 0.
double tEndInd::GetNumber(const QByteArray &raw, int type) const
{
    switch (type) {
    case 1: case 3: case 4: case 6: case 8: case 9:
        // raw.left(TypeSize(type)) limits the read to one item, so a list yields only its first
        // value.
        return double(ReadItem(raw.left(TypeSize(type)), type));
    case 5: case 10: {
        // Rationals need both four-byte halves. Numerator 1 and denominator 4 give 0.25, and a
        // zero denominator gives 0 rather than infinity.
        if (raw.size() < 8)
            return 0;
        const qint64 num = ReadItem(raw.left(4), type);
        const qint64 den = ReadItem(raw.mid(4, 4), type);
        return den == 0 ? 0.0 : double(num) / double(den);
    }
    case 11: {
        if (raw.size() < 4)
            return 0;
        const quint32 bits = quint32(ReadInteger(raw.left(4)));
        float f;
        std::memcpy(&f, &bits, 4);
        // The float's bit pattern is assembled in the block's order and copied into a float; NaN
        // and infinities become 0.
        return std::isfinite(f) ? f : 0.0;
    }
    case 12: {
        if (raw.size() < 8)
            return 0;
        // The two four-byte words of a double are taken in file order for big-endian blocks and
        // swapped for little-endian ones. ReadInteger handles the byte order inside each word, so
        // the assembled 64 bits are the value's bit pattern either way.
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

// Renders each item, joins them with ", " and lets format decide the final shape. An empty format
// returns the joined text. A format holding "%s" has the joined text put in its place once, so "%s
// sec" with "1/250" becomes "1/250 sec". Any other format discards the joined text and renders
// GetNumber of the first item through FormatFloat, so "F%0.1f" with 28/10 gives "F2.8".
QByteArray tEndInd::FormatValue(const QByteArray &raw, int type, const QByteArray &valueCodes,
                                const QByteArray &format) const
{
    const int size = TypeSize(type);
    QByteArray text;
    // TypeSize gives 0 for types outside 1 to 12, and such values show as "0".
    if (size == 0) {
        text = "0";
    } else {
        // Whole items only: a trailing partial item is dropped, and at most 128 items are shown.
        const qsizetype n = std::min<qsizetype>(raw.size() / size, 128);
        for (qsizetype i = 0; i < n; ++i) {
            if (i > 0)
                text += ", ";
            const QByteArray item = raw.mid(i * size, size);
            switch (type) {
            case 5: case 10:
                // Rationals show as raw numerator/denominator pairs, such as "28/10", with no
                // reduction; type 10 reads both halves as signed.
                text += QByteArray::number(ReadItem(item.left(4), type)) + '/'
                        + QByteArray::number(ReadItem(item.mid(4, 4), type));
                break;
            case 11: case 12:
                text += "-9999.99";
                break;
            default: {
                const QByteArray decimal = QByteArray::number(ReadItem(item, type));
                // With value codes, the decimal is replaced by its label from DecodeField, so
                // Compression 6 shows "Jpeg". A decimal missing from the codes shows as empty
                // text.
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

// Special text tags are decoded and returned at once, bypassing callbacks and MakePrintable. For
// all other tags the raw bytes become text by type, then pass through the row's callback or
// MakePrintable. The three date tags are finally rewritten as a normalised date and time.
QByteArray tEndInd::ShownValue(const TTagEntry &row, const QByteArray &raw, int type) const
{
    switch (row.TagNumber) {
    case 0x9286: case 0x001B: case 0x001C:
        // UserComment, and GPSProcessingMethod and GPSAreaInformation of the GPS table
        return DecodeCodedText(raw);
    case 0x9C9B: case 0x9C9C: case 0x9C9D: case 0x9C9E: case 0x9C9F:
        return FormatWindowsText(raw);
    default:
        break;
    }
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
    // Rows with tag number 0, which include the unknown row, never reach a callback. A callback
    // receives the text before MakePrintable, so it sees control bytes and any length, and its
    // result is not cut to 50 bytes.
    if (row.TagNumber != 0 && row.FormatCallback)
        text = row.FormatCallback(text);
    else
        text = MakePrintable(text);

    switch (row.TagNumber) {
    case 0x0132: case 0x9003: case 0x9004:
        // The date is parsed from the already printable text. Text that does not parse becomes
        // ExifDateToDateTime's fixed fallback moment rather than being shown as stored.
        return ExifDateToDateTime(text).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toLatin1();
    default:
        return text;
    }
}

namespace {

// The code field allows blanks where NULs belong: many cameras write it so.
bool codeIs(const QByteArray &code, QByteArrayView name)
{
    // Accepts "JIS" followed by NULs or by blanks, but not "JISX"; a code shorter than the name
    // never matches.
    if (!code.startsWith(name))
        return false;
    for (qsizetype i = name.size(); i < code.size(); ++i)
        if (code[i] != '\0' && code[i] != ' ')
            return false;
    return true;
}

// UTF-16 units in one byte order, up to the first NUL unit.
QList<quint16> utf16Units(const QByteArray &bytes, bool bigEndian)
{
    // A trailing odd byte is ignored, and reading stops at the first zero unit, so anything after
    // it never shows.
    QList<quint16> units;
    const auto *b = reinterpret_cast<const unsigned char *>(bytes.constData());
    for (qsizetype i = 0; i + 1 < bytes.size(); i += 2) {
        const quint16 u = bigEndian ? quint16((b[i] << 8) | b[i + 1]) : quint16((b[i + 1] << 8) | b[i]);
        if (u == 0)
            break;
        units.append(u);
    }
    return units;
}

// How much a run of units looks like text: printable Latin units and well-formed surrogate
// pairs count for it, C0/C1 controls and lone surrogates against it. Text in the wrong order
// turns ASCII into units with a zero low byte, which this tells apart.
int plausibility(const QList<quint16> &units)
{
    // Letters "AB" stored little-endian score +2 when read that way. Read big-endian they become
    // 0x4100 and 0x4200 and score -2, so decodeUnicode keeps the little-endian reading.
    int score = 0;
    for (qsizetype i = 0; i < units.size(); ++i) {
        const quint16 u = units[i];
        // A well-formed surrogate pair is stepped over as one unit and counts for the text.
        if (QChar::isHighSurrogate(u) && i + 1 < units.size() && QChar::isLowSurrogate(units[i + 1])) {
            ++i;
            continue;
        }
        if (QChar::isSurrogate(u) || u == 0xFFFE || u == 0xFFFF || (u < 0x20 && u != '\t' && u != '\n' && u != '\r')
            || (u >= 0x7F && u < 0xA0))
            score -= 2;
        else if (u < 0x100)
            score += 1;
        else if ((u & 0xFF) == 0)
            score -= 1; // a zero low byte: most likely a Latin letter read the wrong way round
    }
    return score;
}

// A leading byte-order mark is removed and settles the order. Without one, the order whose units
// score higher in plausibility wins, and a tie keeps the block's order.
QString decodeUnicode(QByteArray bytes, bool bigEndian)
{
    // a byte-order mark settles the order
    if (bytes.startsWith("\xFE\xFF")) {
        bytes.remove(0, 2);
        bigEndian = true;
    } else if (bytes.startsWith("\xFF\xFE")) {
        bytes.remove(0, 2);
        bigEndian = false;
    } else if (plausibility(utf16Units(bytes, !bigEndian)) > plausibility(utf16Units(bytes, bigEndian))) {
        bigEndian = !bigEndian; // some writers store UNICODE little-endian whatever the block says
    }
    const QList<quint16> units = utf16Units(bytes, bigEndian);
    // QChar holds one 16-bit unit, so the unit list can be handed to QString as QChar data
    // directly.
    return QString(reinterpret_cast<const QChar *>(units.constData()), units.size());
}

// JIS X 0208 as two-byte codes (row and cell 0x21..0x7E each), decoded through EUC-JP, which
// holds the same codes with their top bits set; single-byte units with a zero first byte are
// ASCII. Returns the number of units that were not such codes.
int decodeJisUnits(const QByteArray &bytes, bool bigEndian, QString &text)
{
    // Returns the decoded text through text and the error count as the result, so the caller can
    // compare both byte orders. Reading stops at a unit of two zero bytes, and an odd trailing
    // byte is ignored.
    QByteArray euc;
    int errors = 0;
    const auto *b = reinterpret_cast<const unsigned char *>(bytes.constData());
    for (qsizetype i = 0; i + 1 < bytes.size(); i += 2) {
        const unsigned char hi = bigEndian ? b[i] : b[i + 1];
        const unsigned char lo = bigEndian ? b[i + 1] : b[i];
        if (hi == 0 && lo == 0)
            break;
        // Bytes 0x30 0x21 become 0xB0 0xA1 in EUC-JP: setting the top bit of each byte is the
        // whole conversion.
        if (hi >= 0x21 && hi <= 0x7E && lo >= 0x21 && lo <= 0x7E) {
            euc += char(hi | 0x80);
            euc += char(lo | 0x80);
        } else if (hi == 0 && lo >= 0x20 && lo < 0x7F) {
            // A unit of 0x00 0x41 passes through as the single byte 'A'; any other unit that is
            // not a JIS code becomes '?' and counts as one error.
            euc += char(lo);
        } else {
            euc += '?';
            ++errors;
        }
    }
    QStringDecoder decoder("EUC-JP");
    // When the EUC-JP codec is not available the bytes are taken as Latin-1, so JIS codes show as
    // high Latin characters rather than failing.
    text = decoder.isValid() ? QString(decoder.decode(euc)) : QString::fromLatin1(euc);
    // Substitute and replacement characters from the decoder count as errors too, so codes the
    // decoder cannot map weigh against this byte order.
    for (QChar &c : text)
        if (c == QChar(0x1A) || c == QChar::ReplacementCharacter) {
            c = QLatin1Char('?');
            ++errors;
        }
    return errors;
}

// No NUL or control character shows: line breaks and tabs become blanks, the rest "?".
QString withoutControls(const QString &text)
{
    // C1 controls 0x7F to 0x9F are replaced as well, while every other character, in any script,
    // is kept.
    QString out = text;
    for (QChar &c : out) {
        const char16_t u = c.unicode();
        if (u == '\t' || u == '\n' || u == '\r')
            c = QLatin1Char(' ');
        else if (u < 0x20 || (u >= 0x7F && u < 0xA0))
            c = QLatin1Char('?');
    }
    return out;
}

// The byte counterpart of withoutControls: only 0x7F and bytes below 0x20 are replaced. Bytes from
// 0x80 upward stay as they are, so multi-byte UTF-8 sequences pass through unchanged.
QByteArray withoutControlBytes(QByteArray bytes)
{
    for (char &c : bytes) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u == '\t' || u == '\n' || u == '\r')
            c = ' ';
        else if (u < 0x20 || u == 0x7F)
            c = '?';
    }
    return bytes;
}

// Strips every byte up to 32 from both ends, so blanks and control characters at the edges go,
// while bytes from 0x80 upward count as text. All-blank input gives an empty result.
QByteArray trimmedBlanksAndControls(const QByteArray &text)
{
    auto isSpace = [](char c) { return static_cast<unsigned char>(c) <= 32; };
    qsizetype b = 0, e = text.size();
    while (b < e && isSpace(text[b]))
        ++b;
    while (e > b && isSpace(text[e - 1]))
        --e;
    return text.mid(b, e - b);
}

} // namespace

// The first eight bytes are a character code: "UNICODE" and "JIS" get their own decoders, and
// anything else is read as single bytes. Every result has its controls replaced and its edges
// trimmed. A value shorter than eight bytes leaves text empty, so it shows as empty.
QByteArray tEndInd::DecodeCodedText(const QByteArray &raw) const
{
    const QByteArray code = raw.left(8);
    const QByteArray text = raw.mid(8);
    QByteArray shown;
    if (codeIs(code, "UNICODE")) {
        shown = withoutControls(decodeUnicode(text, BigEndian)).toUtf8();
    } else if (codeIs(code, "JIS")) {
        // A JIS code is a row byte and a cell byte, stored in that order whatever the block's
        // order; the other order only when that reads better.
        QString stored, swapped;
        const int errors = decodeJisUnits(text, true, stored);
        // The swapped order is tried only when the stored order produced errors, and it wins only
        // with strictly fewer, so a tie keeps the stored reading.
        const int swappedErrors = errors > 0 ? decodeJisUnits(text, false, swapped) : errors;
        shown = withoutControls(swappedErrors < errors ? swapped : stored).toUtf8();
    } else {
        // ASCII, an undefined code (eight NULs) or one we do not know: the bytes up to the first
        // NUL, so a phone's binary filler after the comment never shows
        const qsizetype nul = text.indexOf('\0');
        shown = withoutControlBytes(nul >= 0 ? text.left(nul) : text);
    }
    return trimmedBlanksAndControls(shown);
}

// ---- free routines ----

QByteArray DecodeField(const QByteArray &valueCodes, const QByteArray &value)
{
    // Looks up value in comma-separated "code:label" pairs such as "0:Auto,1:Manual". Commas are
    // added around both sides so the first and last pairs match alike and "1" cannot match inside
    // "11:". For value "1" the needle ",1:" is found in ",0:Auto,1:Manual,", giving "Manual". A
    // value not listed gives empty text, and labels cannot contain commas.
    const QByteArray needle = ',' + value.trimmed() + ':';
    const QByteArray hay = ',' + valueCodes + ',';
    const qsizetype at = hay.indexOf(needle);
    if (at < 0)
        return {};
    const qsizetype start = at + needle.size();
    // end is always found because hay ends with a comma.
    const qsizetype end = hay.indexOf(',', start);
    return hay.mid(start, end - start);
}

QByteArray MakePrintable(const QByteArray &text)
{
    // Keeps at most the first 50 bytes and replaces every byte below 32 with '.'; bytes from 0x80
    // upward stay.
    QByteArray out = text.left(50);
    for (char &c : out)
        if (static_cast<unsigned char>(c) < 32)
            c = '.';
    return out;
}

QDateTime ExifDateToDateTime(const QByteArray &text)
{
    // Parses fixed positions: four digits from offset 0, then two digits each from offsets 5, 8,
    // 11, 14 and 17. The separator bytes are never checked, so colon or dash forms both parse. A
    // short or non-digit field, or a date or time Qt rejects (month 13, hour 25), returns the
    // fallback moment built first.
    const QDateTime zero(QDate(1899, 12, 30), QTime(0, 0, 0));
    // part returns the field and clears ok on failure, so one flag collects all six checks.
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
    // Reads "n/d" or "w n/d" (a whole part, a blank, then a fraction): "1 3/4" gives (4 * 1 + 3) /
    // 4 = 1.75. Text without a slash gives 0, even a plain "5". Unparsable parts, a zero
    // denominator and a non-finite result also give 0.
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
    // Values that are not finite or whose magnitude exceeds 9e18 give 0, keeping the conversion
    // inside qint64's range. Otherwise 2.5 gives 2 and 3.5 gives 4.
    if (!std::isfinite(value) || std::fabs(value) > 9.0e18)
        return 0;
    return qint64(std::nearbyint(value)); // the default rounding mode rounds halves to even
}

// Rounds value to the nearest integer and stores it in out only when it lies within lo to hi
// inclusive; on false, out keeps its old value. With lo 0 and hi 3, 3.4 gives 3, but 3.6 rounds to
// 4 and fails.
bool NumberInRange(double value, qint64 lo, qint64 hi, qint64 &out)
{
    if (!std::isfinite(value))
        return false;
    const double r = std::nearbyint(value);
    // compared as doubles before any conversion; hi + 1 is exact for the ranges we use
    if (!(r >= double(lo) && r < double(hi) + 1.0))
        return false;
    const qint64 v = qint64(r);
    // A second check on the converted integer enforces the inclusive limits exactly.
    if (v < lo || v > hi)
        return false;
    out = v;
    return true;
}

namespace {

// One number in fixed notation, padded on the left to width.
QByteArray fixed(double v, int width, int precision)
{
    // 400 bytes hold any finite double in fixed notation with up to 20 decimals: about 309 integer
    // digits, a sign, a point and the decimals. If to_chars still fails, the number shows as "0".
    char buf[400];
    const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, precision);
    QByteArray out = res.ec == std::errc() ? QByteArray(buf, res.ptr - buf) : QByteArray("0");
    // Padding only lengthens: a number already wider than width is left whole.
    if (out.size() < width)
        out.prepend(QByteArray(width - out.size(), ' '));
    return out;
}

} // namespace

// A small printf replacement for doubles that understands only %[width][.precision]f and %%.
// Values are consumed left to right, and a format asking for more values than given gets 0 for the
// rest. Any other % sequence copies the '%' literally and the characters after it as plain text.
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
        // Without a '.', precision stays 6 as in printf; a '.' with no digits sets it to 0, so
        // "%.f" prints no decimals.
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
            // Width is capped at 64 and precision at 20. "%4.4f" with 0.00390625 gives "0.0039",
            // already four wide and so not padded, and "%5.2f" with 72 gives "72.00".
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
    // Maps bytes 1 to 4 of the shown text to channel names, skipping index 0, which holds the
    // opening quote of quoted type-7 text. ShownValue passes the text before MakePrintable, so the
    // raw code bytes 1 to 6 are still present. Bytes 1, 2, 3, 0 give "YCbCr"; bytes outside 1 to 6
    // add nothing.
    static const char *const names[] = {"", "Y", "Cb", "Cr", "R", "G", "B"};
    QByteArray out;
    for (qsizetype i = 1; i <= 4 && i < shown.size(); ++i) {
        const unsigned char b = static_cast<unsigned char>(shown[i]);
        if (b >= 1 && b <= 6)
            out += names[b];
    }
    return out;
}

// Treats the value as an APEX time value with t = 2^-v: "8/1" gives t = 1/256, shown "0.0039 sec
// (1/256)". The reciprocal is added only for t up to half a second. Unparsable text gives v = 0
// and "1.0000 sec".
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

// "4/1" gives 2^(4/2) = 4, shown "F4.0"; unparsable text gives 2^0 and "F1.0".
QByteArray FormatAperture(const QByteArray &shown)
{
    // an APEX value: the f-number is 2^(Av/2)
    return FormatFloat("F%0.1f", std::pow(2.0, FractionValue(shown) / 2.0));
}

// Bit 0 gives on or off, bits 1 and 2 the return state, bits 3 and 4 the mode, and bits 5 and 6
// add notes. 25 (1 + 8 + 16) gives "On, auto mode". Text that is not an integer reads as 0 and
// shows "Off".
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

// An odd trailing byte is dropped, and the units are converted to UTF-8 for display.
QByteArray FormatWindowsText(const QByteArray &raw)
{
    // UTF-16LE, whatever the block's byte order, up to the first NUL unit
    const QList<quint16> units = utf16Units(raw, false);
    return QString(reinterpret_cast<const QChar *>(units.constData()), units.size()).toUtf8();
}

namespace {
// Splits on commas and pads to three entries so callers can index 0 to 2 without checks. Missing
// entries are empty, and FractionValue turns them into 0.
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
    // When seconds are 0, the fraction of the minutes becomes seconds. "51/1, 3045/100, 0/1" gives
    // minutes 30.45, which becomes 30 minutes and 27 seconds, shown "51 Degrees 30 Minutes 27
    // Seconds".
    if (seconds == 0) {
        seconds = (minutes - std::trunc(minutes)) * 60.0;
        minutes = std::trunc(minutes);
    }
    return FormatFloats("%0.0f Degrees %0.0f Minutes %0.0f Seconds", {degrees, minutes, seconds});
}

QByteArray FormatGpsTime(const QByteArray &shown)
{
    const QList<QByteArray> items = fractionItems(shown);
    // Each part is rounded to a whole number with no zero padding, so "14/1, 5/1, 30/1" gives
    // "14:5:30".
    return FormatFloats("%0.0f:%0.0f:%0.0f",
                        {FractionValue(items[0]), FractionValue(items[1]), FractionValue(items[2])});
}

QByteArray FormatGpsAltitude(const QByteArray &shown)
{
    // "1234/10" gives "123.40 Meters"; text without a fraction gives "0.00 Meters".
    return FormatFloat("%1.2f Meters", FractionValue(shown));
}

QString ExifText(const QByteArray &shown)
{
    return DecodeText(shown);
}
