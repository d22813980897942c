// libFuzzer target over the EXIF reader: the section walk, the directories with the maker notes,
// IFD1 and the thumbnail, and the rewrite of the head; and over the picture data the check of
// every rewrite compares (JPEG scans, TIFF strips and tiles, PNG chunks). Any read out of range
// is the sanitizers'.
#include "Exceptions.h"
#include "ImageFileFrame.h"
#include "JpegImage.h"
#include "dEXIF.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>

namespace {

QString scratchDir()
{
    // memory-backed when there is one: every input goes through a file
    static QTemporaryDir dir(QFileInfo::exists(QStringLiteral("/dev/shm"))
                                 ? QStringLiteral("/dev/shm/exif_fuzz-XXXXXX")
                                 : QDir::tempPath() + QStringLiteral("/exif_fuzz-XXXXXX"));
    return dir.path();
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(bytes);
}

void readAndUse(const QString &file, const QByteArray &bytes)
{
    TimgData reader;
    reader.ReadMetadata(file);
    if (TImageInfo *exif = reader.Exif()) {
        for (const TTagEntry &t : exif->Tags)
            (void)exif->GetNumber(t.Raw, t.ValueType);
        (void)exif->GetTagValue("Orientation");
        exif->ReadThumbnailDir();
        try {
            (void)reader.ExtractThumbnail();
        } catch (const EKalvoError &) {
        }
    }
    if (!file.endsWith(QStringLiteral(".jpg")))
        return;
    try {
        if (!reader.IptcPresent())
            reader.NewIPTC();
        reader.SetIPTCSection(QByteArray("Photoshop 3.0\0", 14));
        TJPEGImage image;
        image.LoadFromBytes(bytes);
        reader.RewriteJpeg(image, QDir(scratchDir()).filePath(QStringLiteral("out.jpg")), true);
    } catch (const EKalvoError &) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    std::vector<QByteArrayView> pieces;
    for (const TImageKind kind : {TImageKind::Jpeg, TImageKind::Tiff, TImageKind::Png})
        (void)PictureData(kind, bytes, pieces, nullptr);
    (void)ImageKindOf(bytes);
    const QDir dir(scratchDir());
    const QString jpeg = dir.filePath(QStringLiteral("in.jpg"));
    const QString tiff = dir.filePath(QStringLiteral("in.tif"));
    writeFile(jpeg, bytes);
    readAndUse(jpeg, bytes);
    writeFile(tiff, bytes);
    readAndUse(tiff, bytes);
    return 0;
}
