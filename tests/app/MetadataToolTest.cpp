#include "MetadataTool.h"
#include "ExifTool.h"
#include "Exceptions.h"
#include "SharedHelpers.h"
#include "TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {
QString iptc(const QString &file, const char *tag) {
    return testfiles::exiftool({QStringLiteral("-s3"), QStringLiteral("-sep"), QStringLiteral("|"),
                                QStringLiteral("-IPTC:") + QString::fromLatin1(tag), file})
        .trimmed();
}
} // namespace

TEST(MetadataTool, ATextWindows1252CannotHoldTurnsTheIptcBlockIntoUtf8WithItsValuesIntact) {
    TempProgramDir dir(false);
    CapturedLog log;
    // Windows-1252 bytes, as the tool writes them by default; a value longer than its dataset's
    // nominal length, as other programs write them.
    const QString file = testfiles::makeJpegWith(
        dir.file(QStringLiteral("a.jpg")),
        {QStringLiteral("-m"), QStringLiteral("-IPTC:Keywords=Zürich"), QStringLiteral("-IPTC:Keywords=Smith, John"),
         QStringLiteral("-IPTC:ObjectName=Café"), QStringLiteral("-IPTC:ProgramVersion=0.9.0-beta3")});
    // A Latin text leaves the block's encoding alone.
    RunMetadataToolWrite(file, {QStringLiteral("-IPTC:Caption-Abstract=Côte"), file});
    EXPECT_TRUE(iptc(file, "CodedCharacterSet").isEmpty());

    RunMetadataToolWrite(file, {QStringLiteral("-IPTC:Keywords+=Москва"), QStringLiteral("-XMP:Subject+=Москва"), file});
    EXPECT_EQ(iptc(file, "Keywords"), QStringLiteral("Zürich|Smith, John|Москва"));
    EXPECT_EQ(iptc(file, "ObjectName"), QStringLiteral("Café"));
    EXPECT_EQ(iptc(file, "Caption-Abstract"), QStringLiteral("Côte"));
    EXPECT_EQ(iptc(file, "CodedCharacterSet"), QStringLiteral("UTF8"));
    EXPECT_EQ(iptc(file, "ProgramVersion"), QStringLiteral("0.9.0-beta3"));
    EXPECT_FALSE(log.contains(QStringLiteral("could not be encoded")));

    // A file without IPTC gets a UTF-8 block with the value.
    const QString plain = testfiles::makeJpeg(dir.file(QStringLiteral("b.jpg")));
    RunMetadataToolWrite(plain, {QStringLiteral("-IPTC:ObjectName=Ωmega"), plain});
    EXPECT_EQ(iptc(plain, "ObjectName"), QStringLiteral("Ωmega"));
}

// One read of many files comes back whole, each file under its own name: the tool's count of
// files read, written to standard error part-way through the XML, must not cut it short.
TEST(MetadataTool, AReadOfManyFilesGivesEveryFileItsOwnTags) {
    TempProgramDir dir(false);
    QDir().mkpath(dir.file(QStringLiteral("photos")));
    QStringList files;
    for (int i = 0; i < 60; ++i)
        files << testfiles::makeJpeg(dir.file(QStringLiteral("photos/p%1.jpg").arg(i)));
    testfiles::exiftool({QStringLiteral("-overwrite_original"), QStringLiteral("-q"), QStringLiteral("-IPTC:Keywords<FileName"),
                         QStringLiteral("-XMP-dc:Title=A \"long\" title, to make the XML long"), dir.file(QStringLiteral("photos"))});
    const std::vector<TToolFile> read = ParseToolXml(
        GetDosOutput(files.first(), ExifToolPath(), ToolXmlReadArgs({QStringLiteral("IPTC:all"), QStringLiteral("XMP:all")}, files)));
    ASSERT_EQ(read.size(), size_t(files.size()));
    for (size_t i = 0; i < read.size(); ++i) {
        EXPECT_EQ(read[i].FileName, files[qsizetype(i)]);
        EXPECT_EQ(read[i].Items(QStringLiteral("Keywords")), QStringList{QFileInfo(files[qsizetype(i)]).fileName()});
    }
}

// Values the tool's XML answer can only give base64-encoded (control characters) are read as
// the text they are; a write of such values is read back and counted written.
TEST(MetadataTool, ValuesWithControlCharactersAreReadAndWrittenWhole) {
    TempProgramDir dir(false);
    CapturedLog log;
    const QString bell = QStringLiteral("a\u0007b");
    const QString file =
        testfiles::makeJpegWith(dir.file(QStringLiteral("a.jpg")), {QStringLiteral("-IPTC:Keywords=plain"), QStringLiteral("-IPTC:Keywords=") + bell});
    const auto read = [&] {
        return ParseToolXmlFile(RunMetadataToolRead(file, ToolXmlReadArgs({QStringLiteral("IPTC:Keywords")}, {file})).Output)
            .Items(QStringLiteral("Keywords"));
    };
    EXPECT_EQ(read(), (QStringList{QStringLiteral("plain"), bell}));
    EXPECT_TRUE(RunMetadataToolWrite(file, {QStringLiteral("-IPTC:Keywords+=c\u0001d"), QStringLiteral("-XMP:Title=t\u0001x"), file}));
    EXPECT_EQ(read(), (QStringList{QStringLiteral("plain"), bell, QStringLiteral("c\u0001d")}));
}

namespace {
QString keywords(const QString &file) { return iptc(file, "Keywords"); }
struct stat statOf(const QString &path) {
    struct stat st = {};
    ::lstat(QFile::encodeName(path).constData(), &st);
    return st;
}
} // namespace

// Every write of the tool goes through the frame: the tool writes a new file, which replaces the
// photo only when our own readers find the same kind of file and the same picture in it.
TEST(MetadataTool, AWriteReachesThePhotoALinkNamesAndNeverDamagesOne) {
    TempProgramDir dir(false);
    CapturedLog log;
    QDir(dir.path()).mkpath(QStringLiteral("photos/lib"));
    const auto add = [](const QString &file) {
        return RunMetadataToolWrite(file, {QStringLiteral("-IPTC:Keywords+=harbour"), file});
    };

    // A link: the photo it names is written, the link stays a link.
    const QString target = testfiles::makeJpeg(dir.file(QStringLiteral("photos/lib/target.jpg")));
    const QString link = dir.file(QStringLiteral("photos/link.jpg"));
    ASSERT_TRUE(QFile::link(QStringLiteral("lib/target.jpg"), link));
    ::chmod(QFile::encodeName(target).constData(), 0640);
    EXPECT_TRUE(add(link));
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(keywords(target), QStringLiteral("harbour"));
    EXPECT_EQ(statOf(target).st_mode & 07777, 0640u);
    // Nothing left to change: the photo is not touched.
    const ino_t inode = statOf(target).st_ino;
    EXPECT_FALSE(RunMetadataToolWrite(link, {QStringLiteral("-IPTC:Keywords-=absent"), link}));
    EXPECT_EQ(statOf(target).st_ino, inode);

    // Two hard links: the name written becomes a file of its own.
    const QString first = testfiles::makeJpeg(dir.file(QStringLiteral("photos/first.jpg")));
    const QString second = dir.file(QStringLiteral("photos/second.jpg"));
    ASSERT_EQ(::link(QFile::encodeName(first).constData(), QFile::encodeName(second).constData()), 0);
    EXPECT_TRUE(add(second));
    EXPECT_EQ(keywords(second), QStringLiteral("harbour"));
    EXPECT_EQ(keywords(first), QString());

    // A read-only photo stays so: refused in the words the built-in writers use.
    const QString readOnly = testfiles::makeJpeg(dir.file(QStringLiteral("photos/ro.jpg")));
    ::chmod(QFile::encodeName(readOnly).constData(), 0444);
    const QByteArray readOnlyBytes = testfiles::readAll(readOnly);
    try {
        add(readOnly);
        ADD_FAILURE() << "a read-only photo was written";
    } catch (const EInOutError &e) {
        EXPECT_EQ(e.message(), QStringLiteral("Cannot write %1: the file is read-only").arg(readOnly));
    }
    EXPECT_EQ(statOf(readOnly).st_mode & 07777, 0444u);
    EXPECT_EQ(testfiles::readAll(readOnly), readOnlyBytes);

    // A TIFF, through the tool as every kind the built-in writers do not write.
    const QString tiff = testfiles::makeTiff(dir.file(QStringLiteral("photos/t.tif")));
    EXPECT_TRUE(add(tiff));
    EXPECT_EQ(keywords(tiff), QStringLiteral("harbour"));

    // A damaged JPEG that the tool would write: refused by our own readers, left byte for byte.
    const QString damaged = testfiles::makeJpeg(dir.file(QStringLiteral("photos/damaged.jpg")));
    QByteArray bytes = testfiles::readAll(damaged);
    bytes.insert(bytes.lastIndexOf(QByteArray("\xFF\xDA", 2)), QByteArray("\0\0garbage", 9));
    testfiles::writeAll(damaged, bytes);
    try {
        add(damaged);
        ADD_FAILURE() << "a damaged JPEG was written";
    } catch (const EInOutError &e) {
        EXPECT_TRUE(e.message().contains(damaged) && e.message().contains(QStringLiteral("not a JPEG file the program can read")))
            << qPrintable(e.message());
    }
    EXPECT_EQ(testfiles::readAll(damaged), bytes);
    EXPECT_EQ(QDir(dir.file(QStringLiteral("photos"))).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              (QStringList{QStringLiteral("damaged.jpg"), QStringLiteral("first.jpg"), QStringLiteral("lib"),
                           QStringLiteral("link.jpg"), QStringLiteral("ro.jpg"), QStringLiteral("second.jpg"),
                           QStringLiteral("t.tif")}));
}

// A file counts as written only when every block asked for holds its value: a tool that writes
// the XMP half of a command and passes over the IPTC half leaves the photo as it was.
TEST(MetadataTool, AWriteThatLeftOutABlockFailsAndLeavesThePhoto) {
    TempProgramDir dir(false);
    CapturedLog log;
    // The real tool behind a stand-in that drops the IPTC assignments of a write.
    const ToolStandIn tool(R"py(
    if '-o' in args:
        args = [a for a in args if not a.startswith('-IPTC:')])py");
    const QString file = testfiles::makeJpeg(dir.file(QStringLiteral("a.jpg")));
    const QByteArray before = testfiles::readAll(file);
    try {
        RunMetadataToolWrite(file, {QStringLiteral("-IPTC:ObjectName=Harbour"), QStringLiteral("-XMP:Title=Harbour"), file});
        ADD_FAILURE() << "counted written";
    } catch (const EMetadataToolError &e) {
        EXPECT_EQ(e.message(),
                  QStringLiteral("The metadata tool did not write the IPTC ObjectName of %1; the file is left as it was").arg(file));
    }
    EXPECT_EQ(testfiles::readAll(file), before);
}
