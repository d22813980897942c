// The check of every image rewrite: metadata may change, the kind of file and its picture data
// may not; an old file the program's own readers cannot read is not rewritten.
#include "Exceptions.h"
#include "ImageFileFrame.h"
#include "TestSupport.h"

#include <QDir>
#include <QImage>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Fixture that gives each test its own temporary directory, so every file a test makes is removed
// with m_dir when the fixture ends.
class ImageFileFrameTest : public ::testing::Test {
protected:
    QString path(const QString &name) const { return m_dir.filePath(name); }
    // The file as exiftool writes it with the arguments (a new file, the old one kept).
    QByteArray written(const QString &source, const QString &name, const QStringList &args) {
        const QString out = path(name);
        // "-q" keeps exiftool quiet, and "-o" writes a new file at out, so one source can yield
        // several variants.
        testfiles::exiftool(QStringList{QStringLiteral("-q")} + args + QStringList{QStringLiteral("-o"), out, source});
        return testfiles::readAll(out);
    }
    static QByteArray flipped(QByteArray bytes, qsizetype at) {
        // Flips only the lowest bit of a single byte, the smallest change the check must still
        // catch. The array is taken by value, so the caller's bytes stay as they were; at must lie
        // inside the array.
        bytes[at] = char(bytes[at] ^ 0x01);
        return bytes;
    }
    QTemporaryDir m_dir;
};

// Each case pairs the bytes before a rewrite with the bytes the rewrite would produce. Changed and
// Same match the bool that CheckImageRewrite returns. Refused means the call throws EInOutError,
// and the message must then contain reason; reason is null only in cases that must not throw.
TEST_F(ImageFileFrameTest, MetadataMayChangeTheKindAndThePictureMayNot) {
    const QString jpegFile = testfiles::copyFixture(QStringLiteral("camera/Canon_DIGITAL_IXUS_400.jpg"), m_dir.path());
    const QByteArray jpeg = testfiles::readAll(jpegFile);
    const QByteArray jpegKeyword = written(jpegFile, QStringLiteral("k.jpg"), {QStringLiteral("-IPTC:Keywords=sea")});
    const QByteArray jpegNoExif = written(jpegFile, QStringLiteral("e.jpg"), {QStringLiteral("-EXIF:all=")});
    // The main picture's, not those of the thumbnail inside the EXIF block.
    const qsizetype sos = jpeg.lastIndexOf(QByteArray("\xFF\xDA", 2));
    // Searching backwards from sos finds the last quantisation table before the main scan, so
    // flipping dqt + 10 changes a table the main picture is decoded with.
    const qsizetype dqt = jpeg.lastIndexOf(QByteArray("\xFF\xDB", 2), sos);
    QByteArray damaged = jpeg;
    // Bytes inserted just before the scan marker. damaged serves both as a source the readers must
    // reject and as a write result that must be refused.
    damaged.insert(sos, QByteArray("\0\0garbage", 9));

    const QString tiffFile = testfiles::makeTiff(path(QStringLiteral("t.tif")));
    const QByteArray tiff = testfiles::readAll(tiffFile);
    const QByteArray tiffKeyword = written(tiffFile, QStringLiteral("k.tif"), {QStringLiteral("-IPTC:Keywords=sea"),
                                                                                QStringLiteral("-XMP:Title=t")});
    // Same kind of file but other pixels and size, so only the picture comparison can refuse it.
    const QByteArray tiffOtherPixels = testfiles::readAll(testfiles::makeTiff(path(QStringLiteral("r.tif")), 64, 48, Qt::red));

    const QString pngFile = path(QStringLiteral("p.png"));
    QImage picture(16, 16, QImage::Format_RGB32);
    picture.fill(Qt::green);
    ASSERT_TRUE(picture.save(pngFile));
    const QByteArray png = testfiles::readAll(pngFile);
    const QByteArray pngTitle = written(pngFile, QStringLiteral("t.png"), {QStringLiteral("-XMP:Title=t")});
    // Used by "png cut short", which keeps the IDAT chunk's length and type and none of its data.
    const qsizetype idat = png.indexOf("IDAT");

    // Only a signature and filler. The cases show that a kind the check does not decode is judged
    // by its leading signature alone.
    const QByteArray gif = QByteArray("GIF89a") + QByteArray(32, 'x');

    enum TOutcome { Same, Changed, Refused };
    const struct {
        const char *name;
        QByteArray before, after;
        TOutcome outcome;
        const char *reason;
    } cases[] = {
        {"jpeg unchanged", jpeg, jpeg, Same, nullptr},
        {"jpeg keyword", jpeg, jpegKeyword, Changed, nullptr},
        {"jpeg without exif", jpeg, jpegNoExif, Changed, nullptr},
        {"jpeg scan byte", jpegKeyword, flipped(jpegKeyword, jpegKeyword.size() - 100), Refused, "picture data"},
        {"jpeg quantisation table", jpeg, flipped(jpeg, dqt + 10), Refused, "picture data"},
        {"jpeg cut short", jpeg, jpeg.first(sos + 40), Refused, "picture data"},
        {"jpeg made text", jpeg, "not a picture", Refused, "would not be a JPEG file"},
        {"damaged jpeg", damaged, jpeg, Refused, "not a JPEG file the program can read"},
        {"jpeg damaged by the write", jpeg, damaged, Refused, "damaged JPEG"},
        {"tiff keyword", tiff, tiffKeyword, Changed, nullptr},
        {"tiff pixels", tiff, tiffOtherPixels, Refused, "picture data"},
        {"tiff made jpeg", tiff, jpeg, Refused, "would not be a TIFF file"},
        {"png title", png, pngTitle, Changed, nullptr},
        {"png pixels", pngTitle, flipped(pngTitle, pngTitle.indexOf("IDAT") + 6), Refused, "picture data"},
        {"png cut short", png, png.first(idat + 8), Refused, "damaged PNG"},
        {"other kind keeps its signature", gif, QByteArray("GIF89a") + QByteArray(40, 'y'), Changed, nullptr},
        {"other kind made another", gif, png, Refused, "another kind"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        try {
            // The path appears only in the message. The JPEG name is also given for TIFF, PNG and
            // other bytes, so the kind must come from the bytes, not the name.
            const bool changed = CheckImageRewrite(QStringLiteral("/photos/a.jpg"), c.before, c.after);
            // A case that expected Refused fails here when nothing is thrown, since Refused never
            // equals Same or Changed.
            EXPECT_EQ(c.outcome, changed ? Changed : Same);
        } catch (const EInOutError &e) {
            // An ASSERT failure returns from the whole test, so the cases after an unexpected
            // refusal do not run.
            ASSERT_EQ(c.outcome, Refused) << qPrintable(e.message());
            EXPECT_TRUE(e.message().startsWith(QStringLiteral("Cannot rewrite /photos/a.jpg: "))) << qPrintable(e.message());
            EXPECT_TRUE(e.message().contains(QLatin1String(c.reason))) << qPrintable(e.message());
        }
    }
}

// The frame around the check: a refused new file never replaces the old one.
TEST_F(ImageFileFrameTest, ARefusedRewriteLeavesTheImageAsItWas) {
    const QString file = testfiles::copyFixture(QStringLiteral("camera/Nikon_COOLPIX_P1.jpg"), m_dir.path());
    const QByteArray before = testfiles::readAll(file);
    // Builds a writer callback that ignores its first argument and writes the given bytes to the
    // new-file path ReplaceImageFile hands it.
    const auto write = [&](const QByteArray &bytes) {
        return [bytes](const QString &, const QString &newFile) { WriteNewFile(newFile, newFile, bytes); };
    };
    // The flip lies in the last bytes of the scan data, so the check refuses the new file and the
    // old one must stay byte for byte.
    EXPECT_THROW(ReplaceImageFile(file, write(flipped(before, before.size() - 10)), TReadOnlyFile::Refuse), EInOutError);
    EXPECT_EQ(testfiles::readAll(file), before);
    // Identical bytes are not an error; the call reports false, meaning no change.
    EXPECT_FALSE(ReplaceImageFile(file, write(before), TReadOnlyFile::Refuse));
    // The fourth callback throws, and that failure must also leave the file untouched.
    EXPECT_THROW(ReplaceImageFile(
                     file, write(before + QByteArray("x")), TReadOnlyFile::Refuse,
                     [](const QString &, const QByteArray &) { throw EInOutError(QStringLiteral("a value did not arrive")); }),
                 EInOutError);
    EXPECT_EQ(testfiles::readAll(file), before);
    // After the failed and unchanged calls, only the original file is left in the directory: no
    // temporary or kept copy.
    EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("Nikon_COOLPIX_P1.jpg")});
}

} // namespace
