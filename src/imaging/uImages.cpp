// File kinds, placeholders, the thumbnail fit and the thumbnail of any file.
#include "uImages.h"

#include "CatalogueFiles.h"
#include "Exceptions.h"
#include "JpegDecoder.h"
#include "uRAW.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>
#include <QSet>
#include <algorithm>
#include <array>
#include <optional>
#include <span>
#include <string_view>

QString DataDir;
QString AppDataDir;

// UseDataDir is a constant true, so this always gives DataDir, which stays empty until the main
// window sets it.
QString GetDataDir() { return UseDataDir ? DataDir : AppDataDir; }

namespace {

// The extension of the file-name part, from its last point, with ASCII letters upper-cased.
QString upperExtension(const QString &fileName) {
    // A point before the last slash belongs to a folder, so "/a.b/c" has no extension, while
    // "name." gives "." alone.
    const qsizetype slash = fileName.lastIndexOf(u'/');
    const qsizetype dot = fileName.lastIndexOf(u'.');
    if (dot < 0 || dot < slash)
        return {};
    QString ext = fileName.mid(dot);
    // Only ASCII letters change, so the result compares with the fixed upper-case tables whatever
    // the locale: ".Jpeg" becomes ".JPEG".
    for (QChar &c : ext)
        if (c >= u'a' && c <= u'z')
            c = QChar(c.unicode() - (u'a' - u'A'));
    return ext;
}

template <std::size_t N> bool extensionIn(const QString &fileName, const std::array<std::u16string_view, N> &list) {
    const QString ext = upperExtension(fileName);
    if (ext.isEmpty())
        return false;
    // A view over the QString's UTF-16 buffer, valid only while ext lives, which covers the
    // search.
    const std::u16string_view view(reinterpret_cast<const char16_t *>(ext.utf16()), std::size_t(ext.size()));
    return std::find(list.begin(), list.end(), view) != list.end();
}

constexpr std::array<std::u16string_view, 3> JpegExtensions{u".JPG", u".JPEG", u".JFIF"};
constexpr std::array<std::u16string_view, 2> TiffExtensions{u".TIF", u".TIFF"};
constexpr std::array<std::u16string_view, 2> EpsExtensions{u".EPS", u".PS"};
constexpr std::array<std::u16string_view, 3> PnmExtensions{u".PPM", u".PGM", u".PBM"};
constexpr std::array<std::u16string_view, 18> RawExtensions{
    u".CRW", u".CR2", u".RAF", u".ARW", u".BAY", u".KDC", u".DCR", u".DIR", u".DNG",
    u".MRW", u".NEF", u".PEF", u".PTF", u".SRF", u".ERF", u".X3F", u".ORF", u".ORW"};
// The kinds IsSupportedFile accepts without asking Qt's readers. Of the PNM names only .PPM is
// here, so .PGM and .PBM count only when a Qt reader lists them.
constexpr std::array<std::u16string_view, 9> BuiltInExtensions{
    u".JPG", u".JPEG", u".TIF", u".TIFF", u".EPS", u".ZIP", u".AI", u".SVG", u".PPM"};

// Qt's picture readers stand for the picture-format registry.
QSet<QString> readRegistry() {
    QSet<QString> s;
    // The format names are upper-cased to match upperExtension's result once its point is dropped.
    for (const QByteArray &f : QImageReader::supportedImageFormats())
        s.insert(QString::fromLatin1(f).toUpper());
    return s;
}

// The list is fixed once the application object has loaded the plugins, so it is read once then;
// before that it is read on every call rather than kept incomplete.
QSet<QString> registryExtensions() {
    if (!QCoreApplication::instance())
        return readRegistry();
    // The static is filled on the first call made with an application object, and then never
    // again.
    static const QSet<QString> list = readRegistry();
    return list;
}

bool registryKnows(const QString &fileName) {
    const QString ext = upperExtension(fileName);
    // size > 1 drops a lone ".", so "name." never looks up an empty format name.
    return ext.size() > 1 && registryExtensions().contains(ext.mid(1));
}

// Placeholders carry this text key with the value "1", and IsPlaceholder tests only that the key
// is not empty.
const QString PlaceholderKey = QStringLiteral("KalvoStockPlaceholder");

// Icon 52 of the large icon list: a picture frame struck through.
void drawLoadErrorIcon(QPainter &p, QPoint at) {
    // Coordinates fit a 32 x 32 cell at the given corner, and save and restore give the caller
    // back its pen, brush and transform.
    p.save();
    p.translate(at);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(90, 90, 90), 2));
    p.setBrush(QColor(225, 235, 245));
    p.drawRect(QRectF(3, 6, 26, 20));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(120, 170, 110));
    QPainterPath hill;
    hill.moveTo(5, 25);
    hill.lineTo(13, 15);
    hill.lineTo(19, 21);
    hill.lineTo(23, 17);
    hill.lineTo(27, 25);
    hill.closeSubpath();
    p.drawPath(hill);
    p.setPen(QPen(QColor(200, 30, 30), 3, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(6, 4), QPointF(26, 28));
    p.drawLine(QPointF(26, 4), QPointF(6, 28));
    p.restore();
}

// Icon 35 of the large icon list: a packed archive.
void drawArchiveIcon(QPainter &p, QPoint at) {
    p.save();
    p.translate(at);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(110, 80, 40), 2));
    p.setBrush(QColor(230, 190, 120));
    p.drawRect(QRectF(5, 5, 22, 24));
    p.setPen(QPen(QColor(60, 60, 60), 2));
    // The zip teeth are rows at y 7, 10, 13, 16 and 19, each a short stroke left of centre and one
    // right, offset half a row down.
    for (int y = 7; y < 22; y += 3) {
        p.drawLine(QPointF(14, y), QPointF(16, y));
        p.drawLine(QPointF(16, y + 1.5), QPointF(18, y + 1.5));
    }
    p.setBrush(QColor(80, 80, 80));
    p.drawRect(QRectF(13, 21, 6, 5));
    p.restore();
}

QImage blankPlaceholder() {
    // The mark is set here, so every placeholder built on this blank carries it.
    QImage img(ThumbnailSize, ThumbnailSize, QImage::Format_RGB32);
    img.fill(Qt::white);
    img.setText(PlaceholderKey, QStringLiteral("1"));
    return img;
}

void drawCaption(QPainter &p, QPoint topLeft, const QString &text) {
    p.setPen(Qt::black);
    // The box is twice the thumbnail's width, and text past the image's edge is cut off by the
    // image itself.
    p.drawText(QRect(topLeft, QSize(ThumbnailSize * 2, ThumbnailSize)), Qt::AlignLeft | Qt::AlignTop, text);
}

// The picture-format registry: DOS EPS previews, and every format Qt reads, chosen by extension.
QImage loadThroughRegistry(const QString &fileName) {
    const QString ext = upperExtension(fileName);
    // EPS goes first, before the registry is asked about its extension.
    if (ext == u".EPS")
        return LoadEPSPreview(fileName);
    if (!registryKnows(fileName))
        throw EConvertError(QStringLiteral("Cannot load \"%1\": unknown picture format").arg(fileName));
    if (!QFileInfo(fileName).isFile())
        throw EFOpenError(QStringLiteral("Cannot open file \"%1\". No such file").arg(fileName));
    // An existing file is still refused when it is a catalogue file, with that refusal's own
    // message.
    if (IsCatalogueFile(fileName))
        throw EFOpenError(CatalogueFileRefusal(fileName));
    QImageReader reader(fileName, ext.mid(1).toLower().toLatin1());
    // The format comes from the extension alone, so a file whose content is another format fails
    // with the reader's error instead of being decoded as that format.
    reader.setAutoDetectImageFormat(false);
    QImage picture = reader.read();
    if (picture.isNull())
        throw EInOutError(QStringLiteral("Cannot load \"%1\": %2").arg(fileName, reader.errorString()));
    return picture;
}

} // namespace

// Every kind test goes through upperExtension, so "photo.Jpg" is a JPEG and "dir.jpg/photo" is
// not.
bool IsJPEGFile(const QString &FileName) { return extensionIn(FileName, JpegExtensions); }
bool IsTIFFFile(const QString &FileName) { return extensionIn(FileName, TiffExtensions); }
bool IsEPSFile(const QString &FileName) { return extensionIn(FileName, EpsExtensions); }
bool IsPNMFile(const QString &FileName) { return extensionIn(FileName, PnmExtensions); }
bool IsZIPFile(const QString &FileName) { return upperExtension(FileName) == u".ZIP"; }
bool IsAIFile(const QString &FileName) { return upperExtension(FileName) == u".AI"; }
bool IsSVGFile(const QString &FileName) { return upperExtension(FileName) == u".SVG"; }
bool IsRAWFile(const QString &FileName) { return extensionIn(FileName, RawExtensions); }

bool IsSupportedFile(const QString &FileName) {
    // Built-in names are checked first, then RAW, then Qt's readers, which are read on the first
    // call that needs them.
    return extensionIn(FileName, BuiltInExtensions) || IsRAWFile(FileName) || registryKnows(FileName);
}

QStringList SupportedFilePatterns() {
    QSet<QString> extensions = registryExtensions();
    for (const auto &list : {std::span<const std::u16string_view>(BuiltInExtensions),
                             std::span<const std::u16string_view>(RawExtensions)})
        for (std::u16string_view ext : list)
            extensions.insert(QString::fromUtf16(ext.data() + 1, qsizetype(ext.size() - 1)));
    QStringList patterns;
    for (const QString &ext : extensions)
        patterns << QStringLiteral("*.") + ext.toLower();
    // QSet iteration order is unspecified, so the sort gives the picker a stable order.
    patterns.sort();
    return patterns;
}

QImage LoadErrorPlaceholder(int TextLeft) {
    QImage img = blankPlaceholder();
    QPainter p(&img);
    drawLoadErrorIcon(p, QPoint(36, 36));
    drawCaption(p, QPoint(TextLeft, 1), QStringLiteral("loading error :("));
    return img;
}

QImage MissingFilePlaceholder() {
    // A second caption goes at y 82, below the icon, which ends at y 68 (36 + 32).
    QImage img = LoadErrorPlaceholder(16);
    QPainter p(&img);
    drawCaption(p, QPoint(16, 82), QStringLiteral("File not found"));
    return img;
}

QImage ArchivePlaceholder() {
    QImage img = blankPlaceholder();
    QPainter p(&img);
    drawArchiveIcon(p, QPoint(36, 36));
    return img;
}

bool IsPlaceholder(const QImage &Picture) { return !Picture.text(PlaceholderKey).isEmpty(); }

QRect FitRect(int W, int H, int Size) {
    // One zero side still passes: 0 x 50 at Size 96 gives drawnW 0 and the empty rect (48, 0, 0,
    // 96).
    if (W < 0 || H < 0 || (W == 0 && H == 0))
        throw EConvertError(QStringLiteral("Cannot fit a picture of %1 x %2 pixels").arg(W).arg(H));
    // H / (W / Size) as one quotient: the same value without a second rounding, so 375 by 500
    // gives exactly 72 and not 71.999...
    int drawnW, drawnH;
    // A square picture takes the else branch and gets Size by Size. With 1000 x 333 at 96, drawnH
    // is 333 * 96 / 1000 = 31.968, cut to 31.
    if (W > H) {
        drawnW = Size;
        drawnH = static_cast<int>(double(H) * Size / W);
    } else {
        drawnH = Size;
        drawnW = static_cast<int>(double(W) * Size / H);
    }
    // Integer halves put an odd leftover pixel at the bottom or right: 96 - 31 = 65 gives a top of
    // 32.
    return QRect((Size - drawnW) / 2, (Size - drawnH) / 2, drawnW, drawnH);
}

QImage FitThumbnail(const QImage &Picture, int Size) {
    const QRect r = FitRect(Picture.width(), Picture.height(), Size);
    QImage thumb(Size, Size, QImage::Format_RGB32);
    // A null square means it could not be made (such as for a huge Size), and this gives a null
    // picture, not an exception.
    if (thumb.isNull())
        return {};
    thumb.fill(Qt::white);
    // A side that rounds down to 0, such as 1 x 500 at 96 (0.19), leaves the plain white square.
    if (r.isEmpty())
        return thumb;
    // Qt's smooth scaling averages the pixels a thumbnail pixel covers, which a plain stretch
    // would skip; the geometry is the same.
    const QImage scaled = Picture.scaled(r.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (scaled.isNull())
        return {};
    QPainter p(&thumb);
    p.drawImage(r.topLeft(), scaled);
    return thumb;
}

QImage LoadJpegThumbnail(const QString &FileName, int Size) {
    TJpegDecodeOptions options;
    options.scaleDenom = 8;
    options.fast = true;
    options.minSide = Size;
    // Whatever size the decoder returns, FitThumbnail brings it to Size x Size.
    return FitThumbnail(DecodeJpegFile(FileName, options), Size);
}

QImage LoadTiffThumbnail(const QString &FileName, int Size) { return FitThumbnail(LoadTIFFBitmap(FileName), Size); }

QString SidecarJpegName(const QString &FileName) {
    const qsizetype slash = FileName.lastIndexOf(u'/');
    const qsizetype dot = FileName.lastIndexOf(u'.');
    // Without an extension ".jpg" is appended: "/a.b/c" becomes "/a.b/c.jpg", while "photo.ai"
    // becomes "photo.jpg".
    if (dot < 0 || dot < slash)
        return FileName + QStringLiteral(".jpg");
    return FileName.left(dot + 1) + QStringLiteral("jpg");
}

bool HasSidecarJpeg(const QString &FileName) {
    const QString sidecar = SidecarJpegName(FileName);
    // "x.jpg" maps to itself, and this comparison keeps a file from counting as its own sidecar.
    return sidecar != FileName && QFileInfo(sidecar).isFile();
}

QImage LoadSidecarJpegThumbnail(const QString &FileName, int Size) {
    return LoadJpegThumbnail(SidecarJpegName(FileName), Size);
}

QImage LoadRawBitmapCopy(const QString &FileName) {
    const std::optional<QImage> bitmap = LoadRawBitmap(FileName);
    // An empty optional and a null picture both mean no picture; anything else is converted to
    // RGB32.
    if (!bitmap || bitmap->isNull())
        return {};
    return bitmap->convertToFormat(QImage::Format_RGB32);
}

void LoadRAWToImage(const QString &FileName, QImage &Image) { Image = LoadRawBitmapCopy(FileName); }

QImage CreateThumbnail(const QString &FileName, int Size) {
    // Order matters: JPEG, TIFF and RAW come first and let their errors through, and ZIP never
    // reaches the registry.
    if (IsJPEGFile(FileName))
        return LoadJpegThumbnail(FileName, Size);
    if (IsTIFFFile(FileName))
        return LoadTiffThumbnail(FileName, Size);
    if (IsRAWFile(FileName))
        return FitThumbnail(LoadRawBitmapCopy(FileName), Size); // no picture: FitRect throws
    // Without a sidecar, an .ai or .svg file goes on to the registry, where it is read only if a
    // Qt reader lists its extension, and otherwise gives the load-error placeholder.
    if ((IsAIFile(FileName) || IsSVGFile(FileName)) && HasSidecarJpeg(FileName))
        return LoadSidecarJpegThumbnail(FileName, Size);
    if (IsZIPFile(FileName))
        return ArchivePlaceholder();
    QImage picture;
    try {
        picture = loadThroughRegistry(FileName);
    } catch (const std::exception &) {
        return LoadErrorPlaceholder();
    }
    // The fitting runs outside the try, so its errors propagate instead of turning into a
    // placeholder.
    return FitThumbnail(picture, Size);
}
