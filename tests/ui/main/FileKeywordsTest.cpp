// The file routines of the main window's unit: a file's keywords read, added, cleared and set
// whole, each read back with exiftool, each refusal leaving the file byte for byte as it was;
// and the supported files below a folder.
#include "FileKeywords.h"
#include "Main.h"
#include "TestSupport.h"
#include "dEXIF.h"
#include "dIPTC.h"
#include "uXMP.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

class KeywordFileTest : public ::testing::Test {
protected:
    QString file(const QString &name) const { return m_dir.filePath(name); }
    // A JPEG with its keywords set by exiftool (comma lists; empty: none) and further tags.
    QString jpeg(const QString &name, const QString &iptc, const QString &xmp, const QStringList &more = {}) {
        QStringList args{QStringLiteral("-sep"), QStringLiteral(",")};
        if (!iptc.isEmpty())
            args << QStringLiteral("-IPTC:Keywords=") + iptc;
        if (!xmp.isEmpty())
            args << QStringLiteral("-XMP:Subject=") + xmp;
        return testfiles::makeJpegWith(file(name), args + more);
    }
    // The IPTC keywords (one per dataset) and the XMP subjects, as exiftool reads them.
    static QStringList read(const QString &path, const char *tag) {
        const QString out = testfiles::exiftool({QStringLiteral("-j"), QLatin1Char('-') + QLatin1String(tag), path});
        const QJsonObject o = QJsonDocument::fromJson(out.toUtf8()).array().at(0).toObject();
        const QString name = QString::fromLatin1(tag).section(QLatin1Char(':'), 1);
        const QJsonValue v = o.value(name);
        if (v.isUndefined())
            return {};
        if (!v.isArray())
            return {v.toVariant().toString()};
        QStringList items;
        for (const QJsonValue &item : v.toArray())
            items << item.toVariant().toString();
        return items;
    }
    static QStringList iptc(const QString &path) { return read(path, "IPTC:Keywords"); }
    static QStringList xmp(const QString &path) { return read(path, "XMP:Subject"); }
    static bool hasXmp(const QString &path) {
        QDomDocument doc;
        TXMPPacketPlace place;
        LoadXMPPacket(path, doc, &place);
        return place.xmpSegment;
    }
    // Items separated by "|", or by "," when the text has no "|".
    static QStringList list(const char *text) {
        const QString t = QString::fromUtf8(text);
        return t.split(t.contains(QLatin1Char('|')) ? QLatin1Char('|') : QLatin1Char(','), Qt::SkipEmptyParts);
    }

    QTemporaryDir m_dir;
};

TEST_F(KeywordFileTest, KeywordsAreReadAsStoredItemsIptcFirstThenXmp) {
    const struct {
        QStringList args;
        const char *items;   // GetKeywordItems, "|" between items
        const char *carried; // GetCarriedKeywords
    } cases[] = {
        {{QStringLiteral("-IPTC:Keywords=a"), QStringLiteral("-IPTC:Keywords=b"), QStringLiteral("-XMP:Subject=x")}, "a|b",
         "a|b|x"},
        {{QStringLiteral("-XMP:Subject=x"), QStringLiteral("-XMP:Subject=y")}, "x|y", "x|y"},
        {{QStringLiteral("-XMP:Title=no keywords")}, "", ""},
        // Another program's items whole: commas, quotes, separators and repeats as stored.
        {{QStringLiteral("-IPTC:Keywords=Smith, John"), QStringLiteral("-IPTC:Keywords=12\" vinyl"),
          QStringLiteral("-IPTC:Keywords=a; b"), QStringLiteral("-IPTC:Keywords=plain"), QStringLiteral("-IPTC:Keywords=Plain"),
          QStringLiteral("-XMP:Subject=PLAIN"), QStringLiteral("-XMP:Subject=Smith")},
         "Smith, John|12\" vinyl|a; b|plain|Plain", "Smith, John|12\" vinyl|a; b|plain|Plain|Smith"},
    };
    int n = 0;
    for (const auto &c : cases) {
        const QString path = testfiles::makeJpegWith(file(QStringLiteral("g%1.jpg").arg(n++)), c.args);
        EXPECT_EQ(GetKeywordItems(path), list(c.items)) << c.args.join(QLatin1Char(' ')).toStdString();
        EXPECT_EQ(GetCarriedKeywords(path), list(c.carried)) << c.args.join(QLatin1Char(' ')).toStdString();
    }
    EXPECT_TRUE(GetKeywordItems(file(QStringLiteral("missing.jpg"))).isEmpty());
}

TEST_F(KeywordFileTest, WriteKeywordsAppendsWhatIsMissingAndKeepsOtherDatasets) {
    const QString both = jpeg(QStringLiteral("both.jpg"), QStringLiteral("a,b"), QStringLiteral("a,b"));
    WriteKeywords(list("B|c"), both);
    EXPECT_EQ(iptc(both), list("a,b,c"));
    EXPECT_EQ(xmp(both), list("a,b,c"));

    // Another program's dataset holding a comma keeps its bytes; a file without XMP stays without.
    const QString foreign = testfiles::makeJpegWith(file(QStringLiteral("foreign.jpg")),
                                                    {QStringLiteral("-IPTC:Keywords=Smith, plain")});
    WriteKeywords(list("x|plain|Smith"), foreign);
    EXPECT_EQ(iptc(foreign), list("Smith, plain|x|plain|Smith"));
    EXPECT_FALSE(hasXmp(foreign));

    // No IPTC block at all: one is made.
    const QString bare = testfiles::makeJpeg(file(QStringLiteral("bare.jpg")));
    WriteKeywords(list("sky"), bare);
    EXPECT_EQ(iptc(bare), list("sky"));
    EXPECT_FALSE(hasXmp(bare));
}

TEST_F(KeywordFileTest, ClearKeywordsRemovesEveryKeywordAndKeepsTheRest) {
    const QString path = jpeg(QStringLiteral("c.jpg"), QStringLiteral("a,b,c"), QStringLiteral("a,b,c"),
                              {QStringLiteral("-IPTC:ObjectName=Title"), QStringLiteral("-XMP:Title=Title")});
    ClearKeywords(path);
    EXPECT_TRUE(iptc(path).isEmpty());
    EXPECT_TRUE(xmp(path).isEmpty());
    EXPECT_EQ(read(path, "IPTC:ObjectName"), list("Title"));
    EXPECT_EQ(read(path, "XMP:Title"), list("Title"));

    // Nothing to clear: the file is not rewritten.
    const QString plain = testfiles::makeJpeg(file(QStringLiteral("plain.jpg")));
    const QByteArray before = testfiles::readAll(plain);
    ClearKeywords(plain);
    EXPECT_EQ(testfiles::readAll(plain), before);
}

TEST_F(KeywordFileTest, ReplaceKeywordsSetsTheWholeListInOneRewrite) {
    const QString path = jpeg(QStringLiteral("r.jpg"), QStringLiteral("a,b,c"), QStringLiteral("a,b,c"));
    ReplaceKeywords(list("b|a"), path);
    EXPECT_EQ(iptc(path), list("b,a"));
    EXPECT_EQ(xmp(path), list("b,a"));
    ReplaceKeywords(list("c|C|a, d"), path);
    EXPECT_EQ(iptc(path), list("c|C|a, d"));
    EXPECT_EQ(xmp(path), list("c|C|a, d"));

    // A list the subjects hold already, in their order (a sort of a sorted file): nothing
    // doubles, and a file that holds it in both blocks is not rewritten.
    ReplaceKeywords(list("c|C|a, d"), path);
    EXPECT_EQ(xmp(path), list("c|C|a, d"));
    const QByteArray same = testfiles::readAll(path);
    EXPECT_FALSE(ReplaceKeywords(list("c|C|a, d"), path));
    EXPECT_EQ(testfiles::readAll(path), same);
    const QString xmpOnly = jpeg(QStringLiteral("s.jpg"), QStringLiteral("b"), QStringLiteral("a,b"));
    ReplaceKeywords(list("a|b"), xmpOnly);
    EXPECT_EQ(iptc(xmpOnly), list("a,b"));
    EXPECT_EQ(xmp(xmpOnly), list("a,b"));

    // Both blocks become exactly the list: a subject only the XMP packet held goes too.
    const QString extra = jpeg(QStringLiteral("x.jpg"), QStringLiteral("a,b"), QStringLiteral("a,b,x"));
    ReplaceKeywords(list("b|a"), extra);
    EXPECT_EQ(iptc(extra), list("b,a"));
    EXPECT_EQ(xmp(extra), list("b,a"));
}

TEST_F(KeywordFileTest, ARefusedKeywordRewriteLeavesTheFileByteForByte) {
    // A packet whose dc:subject is plain text: the subjects cannot be set.
    const QString plainSubject = testfiles::makeJpegWith(file(QStringLiteral("p.jpg")), {QStringLiteral("-IPTC:Keywords=a")});
    {
        QByteArray bytes = testfiles::readAll(plainSubject);
        const QByteArray packet =
            "<?xpacket begin='\xEF\xBB\xBF' id='W5M0MpCehiHzreSzNTczkc9d'?>"
            "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
            "<rdf:Description rdf:about='' xmlns:dc='http://purl.org/dc/elements/1.1/'>"
            "<dc:subject>plain</dc:subject></rdf:Description></rdf:RDF></x:xmpmeta><?xpacket end='w'?>";
        QByteArray segment("\xFF\xE1", 2);
        const qsizetype length = 2 + xmp::App1Signature.size() + packet.size();
        segment += char(length >> 8);
        segment += char(length & 0xFF);
        segment += xmp::App1Signature.toByteArray() + packet;
        bytes.insert(2, segment);
        testfiles::writeAll(plainSubject, bytes);
    }
    const QString readOnly = jpeg(QStringLiteral("ro.jpg"), QStringLiteral("a"), QStringLiteral("a"));
    QFile::setPermissions(readOnly, QFile::ReadOwner | QFile::ReadGroup);
    const struct {
        QString path;
        const char *keywords;
    } cases[] = {
        {plainSubject, "b"},
        {readOnly, "b"},
    };
    for (const auto &c : cases) {
        const QByteArray before = testfiles::readAll(c.path);
        EXPECT_ANY_THROW(ReplaceKeywords(list(c.keywords), c.path)) << c.path.toStdString();
        EXPECT_EQ(testfiles::readAll(c.path), before) << c.path.toStdString();
    }
}

// Keywords Windows-1252 cannot hold turn the IPTC block into UTF-8, every value present re-encoded
// whole; a file the built-in writers do not write (a TIFF) gets the same edit through the tool.
TEST_F(KeywordFileTest, NonLatinKeywordsTurnTheIptcBlockIntoUtf8AndATiffIsWrittenThroughTheTool) {
    TempProgramDir program(false);
    const QString latin = jpeg(QStringLiteral("l.jpg"), QStringLiteral("a,Zürich"), QStringLiteral("a"),
                               {QStringLiteral("-m"), QStringLiteral("-IPTC:ObjectName=Café"),
                                QStringLiteral("-IPTC:ProgramVersion=0.9.0-beta3")});
    const QStringList words = list("a|Zürich|Łódź|Москва");
    EXPECT_TRUE(ReplaceKeywords(words, latin));
    EXPECT_EQ(iptc(latin), words);
    EXPECT_EQ(xmp(latin), words);
    EXPECT_EQ(read(latin, "IPTC:CodedCharacterSet"), QStringList{QStringLiteral("UTF8")});
    EXPECT_EQ(read(latin, "IPTC:ObjectName"), QStringList{QStringLiteral("Café")});
    EXPECT_EQ(read(latin, "IPTC:ProgramVersion"), QStringList{QStringLiteral("0.9.0-beta3")});

    const QString tiff = testfiles::makeTiff(file(QStringLiteral("t.tif")));
    testfiles::exiftool({QStringLiteral("-overwrite_original"), QStringLiteral("-q"), QStringLiteral("-XMP:Subject=b"), tiff});
    EXPECT_TRUE(WriteKeywords(list("a|Łódź"), tiff));
    EXPECT_EQ(iptc(tiff), list("a|Łódź"));
    EXPECT_EQ(xmp(tiff), list("b|a|Łódź"));
    EXPECT_TRUE(ReplaceKeywords(list("a|b"), tiff));
    EXPECT_EQ(iptc(tiff), list("a|b"));
    EXPECT_EQ(xmp(tiff), list("a|b"));
    EXPECT_FALSE(ReplaceKeywords(list("a|b"), tiff));
    EXPECT_TRUE(ClearKeywords(tiff));
    EXPECT_TRUE(iptc(tiff).isEmpty());
    EXPECT_TRUE(xmp(tiff).isEmpty());
}

TEST(FileKeywordsTest, FolderWalkSkipsDotEntriesAndLinkedFoldersAndVisitsWhatItCounts) {
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QDir root(tmp.path());
    for (const char *folder : {"sub", ".h", "sub/deeper"})
        ASSERT_TRUE(root.mkpath(QString::fromLatin1(folder)));
    for (const char *file : {"a.jpg", "b.txt", "sub/c.NEF", ".h/d.jpg", ".e.jpg", "sub/deeper/B.tif", "sub/deeper/a.JPG"})
        testfiles::writeAll(root.filePath(QString::fromLatin1(file)), "x");
    // A link back to the parent would make a loop if it were followed; a link to a file counts.
    ASSERT_TRUE(QFile::link(root.path(), root.filePath(QStringLiteral("sub/up"))));
    ASSERT_TRUE(QFile::link(root.filePath(QStringLiteral("a.jpg")), root.filePath(QStringLiteral("sub/z.jpg"))));
    ASSERT_TRUE(QFile::link(root.filePath(QStringLiteral("gone.jpg")), root.filePath(QStringLiteral("broken.jpg"))));

    QStringList visited;
    EXPECT_TRUE(ForEachSupportedFile(root.path(), [&](const QString &file) {
        visited << root.relativeFilePath(file);
        return true;
    }));
    // Depth first, each folder's entries by name.
    EXPECT_EQ(visited.join(u','), QStringLiteral("a.jpg,sub/c.NEF,sub/deeper/B.tif,sub/deeper/a.JPG,sub/z.jpg"));
    EXPECT_EQ(GetFilesCount(root.path()), visited.size());

    // Stopping ends the walk at every depth.
    QStringList firstTwo;
    EXPECT_FALSE(ForEachSupportedFile(root.path(), [&](const QString &file) {
        firstTwo << root.relativeFilePath(file);
        return firstTwo.size() < 2;
    }));
    EXPECT_EQ(firstTwo.join(u','), QStringLiteral("a.jpg,sub/c.NEF"));

    EXPECT_EQ(GetFilesCount(root.filePath(QStringLiteral("missing"))), 0);
}

} // namespace
