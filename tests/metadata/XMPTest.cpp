/*
 * Tests TXMPManager and the free XMP routines: finding and extracting packets in any file, keyword
 * queries and edits, property lookup, and saving back into a JPEG's XMP APP1 segment. Packets are
 * built by hand from the helpers packet, dcBlock, subjects and app1, then spliced in after the SOI
 * of a Qt-made JPEG by jpegWith, or they are written by exiftool. Each test follows the same
 * order: LoadFromFile, then edits, then Save, then a reload or a look at the raw bytes. The
 * results are checked with the manager itself and with exiftool, exiv2 and ImageMagick's identify.
 * Save either rewrites only the XMP segment or throws EXMPError and leaves the file byte for byte
 * as it was.
 */
#include "TestSupport.h"
#include "uXMP.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// The UTF-8 byte order mark, which the default begin attribute carries.
const QByteArray Bom("\xEF\xBB\xBF");

// A packet the way exiftool lays it out: one rdf:Description per namespace.
QByteArray packet(const QByteArray &descriptions, const QByteArray &begin = "'" + Bom + "'") {
    // begin comes with its own quotes, so callers can pass "''" or "\"\"" for an empty attribute.
    // The 200 blanks give the padding packets normally have before their end.
    return "<?xpacket begin=" + begin + " id='W5M0MpCehiHzreSzNTczkc9d'?>\n"
           "<x:xmpmeta xmlns:x='adobe:ns:meta/'>\n"
           "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>\n" +
           descriptions +
           "</rdf:RDF>\n</x:xmpmeta>\n" + QByteArray(200, ' ') + "\n<?xpacket end='w'?>";
}

QByteArray dcBlock(const QByteArray &inner) {
    return " <rdf:Description rdf:about='' xmlns:dc='http://purl.org/dc/elements/1.1/'>\n" + inner +
           " </rdf:Description>\n";
}

// Items go in as raw bytes and are not escaped, so "&a;" reaches the XML as an entity reference.
QByteArray subjects(const QList<QByteArray> &items) {
    QByteArray s = "  <dc:subject><rdf:Bag>";
    for (const QByteArray &i : items)
        s += "<rdf:li>" + i + "</rdf:li>";
    return s + "</rdf:Bag></dc:subject>\n";
}

QByteArray app1(const QByteArray &xml) {
    // The length field counts its own 2 bytes, the 29-byte signature with its NUL and the XML, but
    // not the marker. For example, 100 bytes of XML give 131, stored big-endian.
    const int length = 2 + 29 + xml.size();
    QByteArray s("\xFF\xE1");
    s.append(char(length >> 8)).append(char(length & 0xFF));
    return s + QByteArray("http://ns.adobe.com/xap/1.0/\0", 29) + xml;
}

// A small JPEG from Qt with the given segments right after SOI.
QString jpegWith(const QString &path, const QByteArray &segments) {
    // Qt writes a fresh JPEG at path, and the segments are inserted right after its 2-byte SOI,
    // replacing whatever the file held.
    testfiles::makeJpeg(path);
    const QByteArray bytes = testfiles::readAll(path);
    testfiles::writeAll(path, bytes.first(2) + segments + bytes.sliced(2));
    return path;
}

quint16 be16(const QByteArray &b, qsizetype at) {
    return quint16((quint8(b[at]) << 8) | quint8(b[at + 1]));
}

// Gives every test its own temporary directory, which file() names files in.
class XMP : public ::testing::Test {
protected:
    QString file(const QString &name) const { return QDir(tmp.path()).filePath(name); }
    QTemporaryDir tmp;
};

} // namespace

TEST_F(XMP, PacketDetection) {
    const QByteArray good = packet(dcBlock(subjects({"sky"})));
    struct Case {
        const char *name;
        QByteArray content;
        bool loaded;
    };
    // Only the first case is a JPEG segment, and every other one is written to the file as it
    // stands. The manager's answers must agree in every case: loaded, non-empty text and the
    // keyword "sky", or not loaded, empty text and no keywords.
    const QList<Case> cases = {
        {"JPEG XMP segment", {}, true},
        {"empty begin attribute", app1(packet(dcBlock(subjects({"sky"})), "\"\"")), false},
        {"packet at the very start of the file", good, true},
        {"packet after a few bytes", "abc" + good, true},
        {"document type declaration",
         packet(dcBlock(subjects({"&a;"})))
             .replace("<x:xmpmeta", "<!DOCTYPE x:xmpmeta [<!ENTITY a 'sky'>]>\n<x:xmpmeta"),
         false},
        {"broken XML", packet("<rdf:Description>"), false},
        {"instruction without data", packet(dcBlock(subjects({"sky"})) + "<?keep?>\n"), true},
        // the reader passes these targets when no data follows; written back, they do not load
        {"instruction target with a control character", packet(dcBlock(subjects({"sky"})) + "<?a\x01?>\n"), false},
        {"instruction target with a letter XML names lack", packet(dcBlock(subjects({"sky"})) + "<?a\xC4\xB2?>\n"), false},
        {"empty file", {}, false},
        {"no packet", "just some bytes, no packet at all", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = file(QStringLiteral("case.bin"));
        // The first case is chosen by name, because its content is empty like the empty-file case.
        if (QByteArrayView(c.name) == "JPEG XMP segment")
            jpegWith(path, app1(good));
        else
            testfiles::writeAll(path, c.content);
        TXMPManager m;
        m.LoadFromFile(path);
        EXPECT_EQ(m.Loaded(), c.loaded);
        EXPECT_EQ(m.XMLText().isEmpty(), !c.loaded);
        EXPECT_EQ(m.GetKeywordList(), c.loaded ? QStringLiteral("sky") : QString());
    }
    // A missing file leaves the manager unloaded and does not throw.
    TXMPManager missing;
    missing.LoadFromFile(file(QStringLiteral("missing.jpg")));
    EXPECT_FALSE(missing.Loaded());
}

TEST_F(XMP, FreeRoutinesStayInsideTheBytes) {
    const QByteArray start = "<?xpacket begin='" + Bom;
    // Only a start with '=' the quote and the byte order mark is found; the bare "<?xpacket begin"
    // is not.
    EXPECT_EQ(FindXMPPacket("xx" + start), 2);
    EXPECT_EQ(FindXMPPacket("<?xpacket begin"), -1);
    EXPECT_TRUE(IsXMPPacketStart(start, 0));
    // The start must lie wholly inside the bytes at the given position: a cut-off mark, a negative
    // position and a position past the start are all rejected.
    EXPECT_FALSE(IsXMPPacketStart(start.chopped(1), 0));
    EXPECT_FALSE(IsXMPPacketStart(start, -1));
    EXPECT_FALSE(IsXMPPacketStart(start, 1));
    // Extraction stops at the end instruction and drops what follows.
    EXPECT_EQ(ExtractXMPPacket("<?xpacket begin=''?><a/><?xpacket end='w'?>   tail", 0),
              QByteArray("<?xpacket begin=''?><a/><?xpacket end='w'?>"));

    // SOI, APP0 (length 4), APP1 (length 2), then SOS.
    const QByteArray jpeg("\xFF\xD8\xFF\xE0\x00\x04" "ab\xFF\xE1\x00\x02\xFF\xDA\x00\x02", 16);
    // Segments are counted from 0 for the SOI, which ends at 2. APP0's length of 4 counts its own
    // two bytes, so it ends at 2 + 2 + 4 = 8, and APP1 ends at 8 + 2 + 2 = 12.
    EXPECT_EQ(JpegSegmentEnd(jpeg, 0), 2);
    EXPECT_EQ(JpegSegmentEnd(jpeg, 1), 8);
    EXPECT_EQ(JpegSegmentEnd(jpeg, 2), 12);
    EXPECT_EQ(JpegSegmentEnd(jpeg, 3), -1);                         // scan data comes first
    // Seven bytes end before the APP0 segment does, at 8.
    EXPECT_EQ(JpegSegmentEnd(jpeg.first(7), 1), -1);                // segment cut short
    EXPECT_EQ(JpegSegmentEnd(QByteArray("\xFF\xD8\x00\x00", 4), 1), -1); // no marker
    // TIFF bytes have no SOI.
    EXPECT_EQ(JpegSegmentEnd("II*\0", 1), -1);
}

TEST_F(XMP, KeywordQueriesAndEdits) {
    const QString path = jpegWith(
        file(QStringLiteral("k.jpg")),
        app1(packet(dcBlock(subjects({"Sky", "\xC3\x89t\xC3\xA9", "Cloud", "sky", "a,b"})))));
    TXMPManager m;
    m.LoadFromFile(path);
    ASSERT_TRUE(m.Loaded());
    EXPECT_EQ(m.KeywordCount(), 5);
    EXPECT_EQ(m.GetKeywordList(), QStringLiteral("Sky,\u00C9t\u00E9,Cloud,sky,a,b"));
    // GetKeyword counts from 0, and an index past the end gives an empty string.
    EXPECT_EQ(m.GetKeyword(2), QStringLiteral("Cloud"));
    EXPECT_EQ(m.GetKeyword(99), QString());

    // HasKeyword ignores case, non-ASCII letters included.
    EXPECT_TRUE(m.HasKeyword(QStringLiteral("SKY")));
    EXPECT_TRUE(m.HasKeyword(QStringLiteral("\u00E9T\u00C9"))); // non-ASCII letters, other case
    EXPECT_FALSE(m.HasKeyword(QStringLiteral("Clouds")));

    m.DeleteKeyword(QStringLiteral("sKy")); // only the first match goes
    EXPECT_EQ(m.GetKeywordList(), QStringLiteral("\u00C9t\u00E9,Cloud,sky,a,b"));
    m.DeleteKeyword(QStringLiteral("\u00E9t\u00E9"));
    // Deleting a keyword that is not there changes nothing.
    m.DeleteKeyword(QStringLiteral("absent"));
    EXPECT_EQ(m.GetKeywordList(), QStringLiteral("Cloud,sky,a,b"));

    m.AddKeyword(QStringLiteral("CLOUD")); // present in another case: nothing added
    // A new keyword goes to the end of the list, and it is escaped in the XML text.
    m.AddKeyword(QStringLiteral("Sea & <Sun>"));
    EXPECT_EQ(m.GetKeywordList(), QStringLiteral("Cloud,sky,a,b,Sea & <Sun>"));
    EXPECT_TRUE(m.XMLText().contains(QStringLiteral("Sea &amp; &lt;Sun&gt;")));

    // Nothing loaded: queries answer empty, edits do nothing.
    TXMPManager empty;
    empty.AddKeyword(QStringLiteral("x"));
    EXPECT_EQ(empty.KeywordCount(), 0);
    EXPECT_FALSE(empty.HasKeyword(QStringLiteral("x")));
    EXPECT_EQ(empty.XMLText(), QString());
}

// With no dc:subject present, AddKeyword must create the list inside the existing dc description,
// not the aux one. After Save, exiftool and a fresh load both see it, and the other properties are
// kept.
TEST_F(XMP, AddKeywordCreatesTheSubjectList) {
    // No dc:subject at all, and the dc: block is not the first one.
    const QByteArray aux = " <rdf:Description rdf:about='' "
                           "xmlns:aux='http://ns.adobe.com/exif/1.0/aux/'><aux:Lens>L</aux:Lens>"
                           "</rdf:Description>\n";
    const QString path = jpegWith(
        file(QStringLiteral("n.jpg")),
        app1(packet(aux + dcBlock("  <dc:format>image/jpeg</dc:format>\n"))));
    TXMPManager m;
    m.LoadFromFile(path);
    ASSERT_TRUE(m.Loaded());
    EXPECT_EQ(m.KeywordCount(), 0);
    m.AddKeyword(QStringLiteral("new"));
    EXPECT_EQ(m.GetKeywordList(), QStringLiteral("new"));
    m.Save();

    const QString out = testfiles::exiftool(
        {QStringLiteral("-a"), QStringLiteral("-G1"), QStringLiteral("-XMP:all"), path});
    // exiftool's -G1 output pads group and name to fixed widths, so the expected text includes
    // those blanks.
    EXPECT_TRUE(out.contains(QStringLiteral("[XMP-dc]        Subject                         : new")))
        << qPrintable(out);
    EXPECT_TRUE(out.contains(QStringLiteral("Format                          : image/jpeg")));
    EXPECT_TRUE(out.contains(QStringLiteral("Lens                            : L")));

    TXMPManager again;
    again.LoadFromFile(path);
    EXPECT_EQ(again.GetKeywordList(), QStringLiteral("new"));
    EXPECT_EQ(again.GetProperty(QStringLiteral("format")), QStringLiteral("image/jpeg"));
}

TEST_F(XMP, Properties) {
    const QString path = jpegWith(
        file(QStringLiteral("p.jpg")),
        app1(packet(dcBlock("  <dc:title><rdf:Alt><rdf:li xml:lang='x-default'>First</rdf:li>"
                            "<rdf:li xml:lang='de'>Zweite</rdf:li></rdf:Alt></dc:title>\n"
                            "  <dc:description><rdf:Alt/></dc:description>\n"
                            "  <dc:rights>Plain &#169; 2024</dc:rights>\n") +
                    " <rdf:Description rdf:about='' "
                    "xmlns:dc='http://purl.org/dc/elements/1.1/' dc:source='Attr'/>\n")));
    TXMPManager m;
    m.LoadFromFile(path);
    ASSERT_TRUE(m.Loaded());
    // The title is taken from its first, x-default item and not from the German one.
    EXPECT_EQ(m.GetProperty(QStringLiteral("title")), QStringLiteral("First"));
    // An empty Alt gives an empty string.
    EXPECT_EQ(m.GetProperty(QStringLiteral("description")), QString());
    // The character reference is decoded.
    EXPECT_EQ(m.GetProperty(QStringLiteral("rights")), QStringLiteral("Plain \u00A9 2024"));
    // A property written as an attribute on a second description is found as well.
    EXPECT_EQ(m.GetProperty(QStringLiteral("source")), QStringLiteral("Attr"));
    EXPECT_EQ(m.GetProperty(QStringLiteral("Title")), QString()); // names compare exactly
    EXPECT_EQ(m.GetProperty(QStringLiteral("creator")), QString());
}

TEST_F(XMP, SaveReplacesOnlyTheSegment) {
    const QByteArray xmpSegment = app1(packet(dcBlock(subjects({"one"}))));
    // A 6-byte APP0 comes first, so the XMP segment starts at 2 + 6 = 8.
    const QString path = jpegWith(file(QStringLiteral("s.jpg")),
                                  QByteArray("\xFF\xE0\x00\x04zz", 6) + xmpSegment);
    const QByteArray before = testfiles::readAll(path);
    const qsizetype segmentAt = 8;
    const QByteArray after = before.sliced(segmentAt + xmpSegment.size());

    TXMPManager m;
    m.LoadFromFile(path);
    ASSERT_TRUE(m.Loaded());
    m.AddKeyword(QStringLiteral("two"));
    m.Save();

    const QByteArray saved = testfiles::readAll(path);
    // The bytes up to and including the FF E1 marker are unchanged.
    ASSERT_EQ(saved.first(segmentAt + 2), before.first(segmentAt + 2));
    const QByteArray xml = m.XMLText().toUtf8();
    const quint16 length = be16(saved, segmentAt + 2);
    // The new length is the XML's UTF-8 size plus 31: the 2 length bytes and the 29-byte
    // signature.
    EXPECT_EQ(length, xml.size() + 31);
    EXPECT_EQ(saved.sliced(segmentAt + 4 + 29, xml.size()), xml);
    // Everything after the new segment is the same as what came after the old one.
    EXPECT_EQ(saved.sliced(segmentAt + 2 + length), after);
    EXPECT_TRUE(IsXMPPacketStart(saved, segmentAt + 4 + 29));

    TXMPManager again;
    again.LoadFromFile(path);
    EXPECT_EQ(again.GetKeywordList(), QStringLiteral("one,two"));
}

// Without a packet, AddKeyword does nothing, and Save neither throws nor changes a byte.
TEST_F(XMP, SaveWithoutPacketLeavesTheFile) {
    const QString path = testfiles::makeJpeg(file(QStringLiteral("plain.jpg")));
    const QByteArray before = testfiles::readAll(path);
    TXMPManager m;
    m.LoadFromFile(path);
    EXPECT_FALSE(m.Loaded());
    m.AddKeyword(QStringLiteral("x"));
    m.Save();
    EXPECT_EQ(testfiles::readAll(path), before);
}

// exiftool's packet, with one description per namespace, must come out of Save valid for exiftool,
// with the new subject after the old ones and the title and lens kept.
TEST_F(XMP, ExiftoolMultiDescriptionPacket) {
    const QString path = testfiles::makeJpegWith(
        file(QStringLiteral("e.jpg")),
        {QStringLiteral("-XMP-aux:Lens=foo"), QStringLiteral("-XMP-dc:Subject=old1"),
         QStringLiteral("-XMP-dc:Subject=old2"), QStringLiteral("-XMP-dc:Title=T\u00EFtle")});
    TXMPManager m;
    m.LoadFromFile(path);
    ASSERT_TRUE(m.Loaded());
    EXPECT_EQ(m.GetKeywordList(), QStringLiteral("old1,old2"));
    EXPECT_EQ(m.GetProperty(QStringLiteral("title")), QStringLiteral("T\u00EFtle"));
    m.AddKeyword(QStringLiteral("n\u00E9w"));
    m.Save();

    const QString validate = testfiles::exiftool(
        {QStringLiteral("-validate"), QStringLiteral("-warning"), QStringLiteral("-a"), path});
    EXPECT_FALSE(validate.contains(QStringLiteral("Warning"))) << qPrintable(validate);
    EXPECT_TRUE(validate.contains(QStringLiteral(": OK"))) << qPrintable(validate);
    const QString subject = testfiles::exiftool(
        {QStringLiteral("-a"), QStringLiteral("-s"), QStringLiteral("-XMP-dc:Subject"),
         QStringLiteral("-XMP-dc:Title"), QStringLiteral("-XMP-aux:Lens"), path});
    EXPECT_EQ(subject, QStringLiteral("Subject                         : old1, old2, n\u00E9w\n"
                                      "Title                           : T\u00EFtle\n"
                                      "Lens                            : foo\n"));
}

// With -n and the Subject and File groups left out, every other tag exiftool reports must be
// identical after the save.
TEST_F(XMP, CameraFileKeepsItsOtherData) {
    const QString path =
        testfiles::copyFixture(QStringLiteral("camera/Canon_DIGITAL_IXUS_400.jpg"), tmp.path());
    const QString before = testfiles::exiftool(
        {QStringLiteral("-a"), QStringLiteral("-G1"), QStringLiteral("-s"), QStringLiteral("-n"),
         QStringLiteral("--XMP-dc:Subject"), QStringLiteral("--File:all"), path});
    TXMPManager m;
    m.LoadFromFile(path);
    ASSERT_TRUE(m.Loaded());
    m.AddKeyword(QStringLiteral("canon"));
    m.Save();
    const QString after = testfiles::exiftool(
        {QStringLiteral("-a"), QStringLiteral("-G1"), QStringLiteral("-s"), QStringLiteral("-n"),
         QStringLiteral("--XMP-dc:Subject"), QStringLiteral("--File:all"), path});
    EXPECT_EQ(after, before);
    EXPECT_EQ(testfiles::exiftool({QStringLiteral("-s3"), QStringLiteral("-XMP-dc:Subject"), path}),
              QStringLiteral("canon\n"));
}

// Each of these files holds a packet that is not in a JPEG XMP segment: a TIFF tagged by exiftool,
// an EPS with the packet in its text, and a JPEG COM segment. Each one loads, but Save throws and
// the file is unchanged.
TEST_F(XMP, SaveRefusesPacketsOutsideTheXmpSegment) {
    const QByteArray xml = packet(dcBlock(subjects({"kw"})));
    QByteArray comment("\xFF\xFE");
    // The COM length counts its own two bytes and the packet.
    comment.append(char((xml.size() + 2) >> 8)).append(char((xml.size() + 2) & 0xFF)).append(xml);

    const QString tiff = testfiles::makeTiff(file(QStringLiteral("t.tif")));
    testfiles::exiftool({QStringLiteral("-q"), QStringLiteral("-overwrite_original"),
                         QStringLiteral("-XMP-dc:Subject=kw"), tiff});
    const QString eps = file(QStringLiteral("e.eps"));
    testfiles::writeAll(eps, "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 10 10\n%%EndComments\n"
                             "%begin_xml_code\n" + xml + "\n%end_xml_code\nshowpage\n%%EOF\n");
    const QString com = jpegWith(file(QStringLiteral("com.jpg")), comment);

    for (const QString &path : {tiff, eps, com}) {
        SCOPED_TRACE(qPrintable(path));
        const QByteArray before = testfiles::readAll(path);
        TXMPManager m;
        m.LoadFromFile(path);
        ASSERT_TRUE(m.Loaded()); // readable where it is
        EXPECT_EQ(m.GetKeywordList(), QStringLiteral("kw"));
        m.AddKeyword(QStringLiteral("more"));
        EXPECT_THROW(m.Save(), EXMPError);
        EXPECT_EQ(testfiles::readAll(path), before);
    }
}

TEST_F(XMP, OversizedPacketIsRefused) {
    const QString path =
        jpegWith(file(QStringLiteral("big.jpg")), app1(packet(dcBlock(subjects({"start"})))));
    const QByteArray before = testfiles::readAll(path);
    TXMPManager m;
    m.LoadFromFile(path);
    ASSERT_TRUE(m.Loaded());
    // Each keyword is different, since AddKeyword skips one that is already there. The loop runs
    // until the XML alone is at least 65535 bytes, more than a segment's 16-bit length can hold
    // together with its 31 bytes.
    for (int i = 0; m.XMLText().toUtf8().size() < 65535; ++i)
        m.AddKeyword(QStringLiteral("keyword number %1 with some length").arg(i));
    EXPECT_THROW(m.Save(), EXMPError);
    EXPECT_EQ(testfiles::readAll(path), before);
}

// A BEL character cannot appear in XML. Save throws with a message naming the file, SaveToBytes
// also refuses, and the file stays as it was.
TEST_F(XMP, SaveRefusesAPacketThatWouldNotLoadAgain) {
    const QString path = jpegWith(file(QStringLiteral("c.jpg")), app1(packet(dcBlock(subjects({"a"})))));
    const QByteArray before = testfiles::readAll(path);
    TXMPManager m;
    m.LoadFromFile(path);
    ASSERT_TRUE(m.Loaded());
    m.AddKeyword(QStringLiteral("bell") + QChar(7)); // no character XML can hold
    try {
        m.Save();
        ADD_FAILURE() << "Save did not raise";
    } catch (const EXMPError &e) {
        EXPECT_EQ(QString::fromUtf8(e.what()),
                  QStringLiteral("Cannot write XMP into \"%1\": the packet would not load again").arg(path));
    }
    EXPECT_THROW(m.SaveToBytes(before), EXMPError);
    EXPECT_EQ(testfiles::readAll(path), before);
}

TEST_F(XMP, SaveAddsASegmentWhenTheFileLostIt) {
    const QString path = jpegWith(file(QStringLiteral("l.jpg")), app1(packet(dcBlock(subjects({"a"})))));
    TXMPManager m;
    m.LoadFromFile(path);
    ASSERT_TRUE(m.Loaded());
    // Meanwhile another program strips the XMP segment: SOI, Qt's APP0 (ends at 20), DQT, ...
    const QByteArray stripped = testfiles::readAll(testfiles::makeJpeg(path));
    ASSERT_EQ(quint8(stripped[3]), 0xE0);
    m.Save();
    const QByteArray saved = testfiles::readAll(path);
    // The new segment goes in right after APP0, at 20, and everything after it is the stripped
    // file from 20 on. Its end is found at 22 plus its length.
    EXPECT_EQ(saved.first(20), stripped.first(20));
    EXPECT_EQ(quint8(saved[20]), 0xFF);
    EXPECT_EQ(quint8(saved[21]), 0xE1);
    EXPECT_EQ(saved.sliced(22 + be16(saved, 22)), stripped.sliced(20));
    TXMPManager again;
    again.LoadFromFile(path);
    EXPECT_EQ(again.GetKeywordList(), QStringLiteral("a"));
}

// exiftool's JSON for all XMP except Subject must read the same before and after the save, so
// blank, multi-line and tab values survive.
TEST_F(XMP, BlankAndMultiLineTextsSurviveASave) {
    // exiftool writes the blank description and the two-line rights; our save must keep them.
    const QString path = testfiles::makeJpegWith(
        file(QStringLiteral("w.jpg")),
        {QStringLiteral("-XMP-dc:Description= "), QStringLiteral("-XMP-dc:Rights=line one\nline two"),
         QStringLiteral("-XMP-dc:Title=\n"), QStringLiteral("-XMP-dc:Creator=  two  blanks  "),
         QStringLiteral("-XMP-dc:Subject=old"), QStringLiteral("-XMP-aux:Lens=\t")});
    const QStringList args{QStringLiteral("-j"), QStringLiteral("-a"), QStringLiteral("-G1"),
                           QStringLiteral("-XMP:all"), QStringLiteral("--XMP-dc:Subject"), path};
    const QString before = testfiles::exiftool(args);
    ASSERT_TRUE(before.contains(QStringLiteral("\"XMP-dc:Rights\": \"line one\\nline two\""))) << qPrintable(before);
    ASSERT_TRUE(before.contains(QStringLiteral("\"XMP-dc:Description\": \" \""))) << qPrintable(before);

    TXMPManager m;
    m.LoadFromFile(path);
    ASSERT_TRUE(m.Loaded());
    EXPECT_EQ(m.GetProperty(QStringLiteral("description")), QStringLiteral(" "));
    EXPECT_EQ(m.GetProperty(QStringLiteral("rights")), QStringLiteral("line one\nline two"));
    m.AddKeyword(QStringLiteral("new"));
    m.Save();

    EXPECT_EQ(testfiles::exiftool(args), before);
    EXPECT_EQ(testfiles::exiftool({QStringLiteral("-s3"), QStringLiteral("-sep"), QStringLiteral(","),
                                   QStringLiteral("-XMP-dc:Subject"), path}),
              QStringLiteral("old,new\n"));
    const QString validate = testfiles::exiftool(
        {QStringLiteral("-validate"), QStringLiteral("-warning"), QStringLiteral("-a"), path});
    EXPECT_FALSE(validate.contains(QStringLiteral("Warning"))) << qPrintable(validate);
}

// The whitespace between list items is not counted, so three items are seen and index 1 is the
// second item.
TEST_F(XMP, ItemsBetweenBlankTextAreCountedAndCleared) {
    // A list laid out over lines: the blanks between its items are no items.
    const QString path = jpegWith(
        file(QStringLiteral("c.jpg")),
        app1(packet(dcBlock("  <dc:subject>\n   <rdf:Bag>\n    <rdf:li>a</rdf:li>\n    <rdf:li>b</rdf:li>\n"
                            "    <rdf:li>c</rdf:li>\n   </rdf:Bag>\n  </dc:subject>\n"))));
    TXMPManager m;
    m.LoadFromFile(path);
    ASSERT_TRUE(m.Loaded());
    EXPECT_EQ(m.KeywordCount(), 3);
    EXPECT_EQ(m.GetKeyword(1), QStringLiteral("b"));
    // clearing as the keyword helpers do: from the last position down
    for (int i = m.KeywordCount() - 1; i >= 0; --i)
        m.DeleteKeyword(m.GetKeyword(i));
    EXPECT_EQ(m.KeywordCount(), 0);
    m.AddKeyword(QStringLiteral("z"));
    m.Save();
    TXMPManager again;
    again.LoadFromFile(path);
    EXPECT_EQ(again.GetKeywordList(), QStringLiteral("z"));
}

// Unlike a file with no packet at all, a segment the manager could not load makes Save throw with
// its own message, even though the unloaded manager's AddKeyword did nothing. The file is never
// changed.
TEST_F(XMP, SaveRefusesAnXmpSegmentItCouldNotLoad) {
    const QByteArray inner = dcBlock(subjects({"old"}));
    struct Case {
        const char *name;
        QByteArray segmentPayload;
    };
    const std::vector<Case> cases = {
        {"empty begin attribute", packet(inner, "''")},
        {"broken XML", packet("<rdf:Description>")},
        {"a NUL character", packet(inner).replace("<?xpacket end='w'?>", QByteArray("<?xpacket\0\0\0?>", 14))},
        {"an instruction target that is no name", packet(inner + "<?a\x01?>\n")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = jpegWith(file(QStringLiteral("u.jpg")), app1(c.segmentPayload));
        const QByteArray before = testfiles::readAll(path);
        TXMPManager m;
        m.LoadFromFile(path);
        EXPECT_FALSE(m.Loaded());
        m.AddKeyword(QStringLiteral("new"));
        try {
            m.Save();
            ADD_FAILURE() << "Save did not raise";
        } catch (const EXMPError &e) {
            EXPECT_EQ(QString::fromUtf8(e.what()),
                      QStringLiteral("the XMP packet of %1 cannot be read; its keywords were not changed").arg(path));
        }
        EXPECT_EQ(testfiles::readAll(path), before);
    }
}

namespace {

// Packets other programs write, each valid but unusual in its own way, all holding the title
// "Old" where the form allows one.
struct ForeignPacket {
    const char *name;
    // Fills the segment from the byte after its 29-byte signature.
    QByteArray payload; // the XMP segment's bytes after its signature
};

// Seven forms. chopped(1) removes a closing '>' so more namespace declarations can follow on that
// element. The second form ends with three NUL bytes after the packet, and the attribute form
// carries no title.
std::vector<ForeignPacket> foreignPackets() {
    const QByteArray begin = "<?xpacket begin='" + Bom + "' id='W5M0MpCehiHzreSzNTczkc9d'?>";
    const QByteArray end = "<?xpacket end='w'?>";
    const QByteArray meta = "<x:xmpmeta xmlns:x='adobe:ns:meta/'>";
    const QByteArray rdf = "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>";
    const QByteArray dc = " xmlns:dc='http://purl.org/dc/elements/1.1/'";
    const QByteArray title = "<dc:title><rdf:Alt><rdf:li xml:lang='x-default'>Old</rdf:li>"
                             "<rdf:li xml:lang='de'>Alt</rdf:li></rdf:Alt></dc:title>";
    return {
        {"without the xpacket wrapper",
         meta + rdf + "<rdf:Description rdf:about=''" + dc + ">" + title + "</rdf:Description></rdf:RDF></x:xmpmeta>"},
        {"an XML declaration and no xpacket wrapper",
         "<?xml version='1.0' encoding='UTF-8'?>\n" + meta + rdf + "<rdf:Description rdf:about=''" + dc + ">" + title +
             "</rdf:Description></rdf:RDF></x:xmpmeta>\n" + QByteArray(3, '\0')},
        {"properties as attributes",
         begin + meta + rdf + "<rdf:Description rdf:about=''" + dc +
             " xmlns:xmp='http://ns.adobe.com/xap/1.0/' xmp:Rating='3' dc:format='image/jpeg'/></rdf:RDF></x:xmpmeta>" + end},
        {"namespaces declared on rdf:RDF",
         begin + meta + rdf.chopped(1) + dc + "><rdf:Description rdf:about=''>" + title +
             "</rdf:Description></rdf:RDF></x:xmpmeta>" + end},
        {"namespaces declared on x:xmpmeta",
         begin + meta.chopped(1) + " xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'" + dc +
             "><rdf:RDF><rdf:Description rdf:about=''>" + title + "</rdf:Description></rdf:RDF></x:xmpmeta>" + end},
        {"a nested rdf:Description and a structure of rdf:parseType Resource",
         begin + meta + rdf + "<rdf:Description rdf:about=''" + dc +
             " xmlns:xmpMM='http://ns.adobe.com/xap/1.0/mm/' xmlns:stRef='http://ns.adobe.com/xap/1.0/sType/ResourceRef#'"
             " xmlns:Iptc4xmpCore='http://iptc.org/std/Iptc4xmpCore/1.0/xmlns/'>" + title +
             "<xmpMM:DerivedFrom><rdf:Description stRef:instanceID='uuid:1'/></xmpMM:DerivedFrom>"
             "<Iptc4xmpCore:CreatorContactInfo rdf:parseType='Resource'><Iptc4xmpCore:CiEmailWork>a@b.c"
             "</Iptc4xmpCore:CiEmailWork></Iptc4xmpCore:CreatorContactInfo></rdf:Description></rdf:RDF></x:xmpmeta>" + end},
        {"another prefix for dc, odd xpacket attributes, blanks and padding",
         "<?xpacket begin=\"" + Bom + "\" id=\"W5M0MpCehiHzreSzNTczkc9d\" bytes=\"2048\"?>\n  " + meta + "\n " + rdf +
             "\n  <rdf:Description rdf:about='uuid:faf5bdd5' xmlns:d='http://purl.org/dc/elements/1.1/'>\n"
             "   <d:title><rdf:Alt><rdf:li xml:lang='x-default'>Old</rdf:li></rdf:Alt></d:title>\n"
             "   <d:subject><rdf:Bag><rdf:li>b</rdf:li><rdf:li>a</rdf:li></rdf:Bag></d:subject>\n"
             "  </rdf:Description>\n </rdf:RDF>\n</x:xmpmeta>\n" + QByteArray(2048, ' ') + "\n<?xpacket end=\"r\"?>"},
    };
}

} // namespace

// Each unusual packet must load, and after exiftool rewrites it with a new title and an added
// subject, exiftool's version must load too.
TEST_F(XMP, PacketsTheToolWritesFromUnusualOnesAreRead) {
    for (const ForeignPacket &p : foreignPackets()) {
        SCOPED_TRACE(p.name);
        const QString source = jpegWith(file(QStringLiteral("source.jpg")), app1(p.payload));
        TXMPManager m;
        m.LoadFromFile(source);
        EXPECT_TRUE(m.Loaded());
        const QString written = file(QStringLiteral("written.jpg"));
        // exiftool's -o does not write over an existing file, so the last round's output is
        // removed first.
        QFile::remove(written);
        testfiles::exiftool({QStringLiteral("-q"), QStringLiteral("-XMP-dc:Title=New title"),
                             QStringLiteral("-XMP-dc:Subject+=kw"), QStringLiteral("-o"), written, source});
        // The same manager loads the second file, and the new title and keyword show that its
        // state was replaced.
        m.LoadFromFile(written);
        ASSERT_TRUE(m.Loaded());
        EXPECT_EQ(m.GetProperty(QStringLiteral("title")), QStringLiteral("New title"));
        EXPECT_TRUE(m.Keywords().contains(QStringLiteral("kw")));
    }
}

TEST_F(XMP, WrittenPacketsDeclareEachNamespaceOnceAndOtherReadersTakeThem) {
    std::vector<ForeignPacket> packets = foreignPackets();
    // The same packets as the metadata tool rewrites them, with language alternatives.
    for (size_t i = 0, n = packets.size(); i < n; ++i) {
        const QString source = jpegWith(file(QStringLiteral("t.jpg")), app1(packets[i].payload));
        testfiles::exiftool({QStringLiteral("-q"), QStringLiteral("-overwrite_original"), QStringLiteral("-XMP-dc:Title=T"),
                             QStringLiteral("-XMP-dc:Description=D"), QStringLiteral("-XMP-dc:Subject+=zeta"), source});
        const QByteArray bytes = testfiles::readAll(source);
        // The length field sits just before the signature. The payload is that length minus its 2
        // bytes and the 29-byte signature.
        const qsizetype at = bytes.indexOf("http://ns.adobe.com/xap/1.0/\0");
        const int length = be16(bytes, at - 2);
        packets.push_back({"as the tool rewrites it", bytes.mid(at + 29, length - 2 - 29)});
    }
    // Captures the namespace URI of each double-quoted xmlns declaration, the quoting the written
    // packet uses. A URI captured twice means a namespace was declared twice.
    static const QRegularExpression declaration(QStringLiteral("xmlns(?::[\\w.-]+)?=\"([^\"]*)\""));
    for (const ForeignPacket &p : packets) {
        SCOPED_TRACE(std::string(p.name) + ": " + p.payload.left(300).toStdString());
        const QString path = jpegWith(file(QStringLiteral("w.jpg")), app1(p.payload));
        // Sort Alphabetically's change: every subject out, the sorted list in, one more.
        TXMPManager m;
        m.LoadFromFile(path);
        ASSERT_TRUE(m.Loaded());
        // Every subject is deleted, one escaped name is added, and the list is sorted without
        // regard to case and appended again, so the whole list is rewritten.
        QStringList subjects = m.Keywords();
        for (const QString &s : subjects)
            m.DeleteKeyword(s);
        subjects << QStringLiteral("Sea & <sun>");
        subjects.sort(Qt::CaseInsensitive);
        for (const QString &s : subjects)
            m.AppendKeyword(s);
        m.Save();

        const QString text = m.XMLText();
        // The written text must not declare the xml prefix.
        EXPECT_FALSE(text.contains(QStringLiteral("xmlns:xml"))) << qPrintable(text);
        QStringList seen;
        for (const QRegularExpressionMatch &d : declaration.globalMatch(text)) {
            EXPECT_FALSE(seen.contains(d.captured(1))) << "declared twice: " << qPrintable(d.captured(1));
            seen << d.captured(1);
        }
        const QString validate = testfiles::exiftool({QStringLiteral("-validate"), QStringLiteral("-warning"), QStringLiteral("-a"),
                                                      QStringLiteral("-XMP-dc:Subject"), path});
        EXPECT_FALSE(validate.contains(QStringLiteral("Warning"))) << qPrintable(validate);
        EXPECT_TRUE(validate.contains(QStringLiteral("Sea & <sun>"))) << qPrintable(validate);
        // exiv2 must list the subject and report neither an error nor a warning.
        const QString exiv2 = testfiles::run(QStringLiteral("exiv2"), {QStringLiteral("-px"), path});
        EXPECT_TRUE(exiv2.contains(QStringLiteral("Xmp.dc.subject"))) << qPrintable(exiv2);
        EXPECT_FALSE(exiv2.contains(QStringLiteral("Error")) || exiv2.contains(QStringLiteral("Warning"))) << qPrintable(exiv2);
        // ImageMagick prints its own name before any complaint about the packet.
        const QString identify = testfiles::run(QStringLiteral("identify"), {path});
        EXPECT_FALSE(identify.contains(QStringLiteral("identify"))) << qPrintable(identify);
    }
}

TEST_F(XMP, APrefixBoundAgainInsideADescriptionStaysWhereItWasBound) {
    // Inside the description a property binds rdf to another name: declared on the description
    // instead, it would take rdf:Description itself out of RDF.
    const QByteArray inner = " <rdf:Description rdf:about='' xmlns:dc='http://purl.org/dc/elements/1.1/'"
                             " xmlns:o='urn:other'>\n"
                             "  <o:note><rdf:x xmlns:rdf='urn:not-rdf'>v</rdf:x></o:note>\n"
                             "  <dc:title><rdf:Alt><rdf:li xml:lang='x-default'>T</rdf:li></rdf:Alt></dc:title>\n"
                             " </rdf:Description>\n";
    const QString path = jpegWith(file(QStringLiteral("p.jpg")), app1(packet(inner)));
    TXMPManager m;
    m.LoadFromFile(path);
    ASSERT_TRUE(m.Loaded());
    m.AddKeyword(QStringLiteral("k"));
    m.Save();
    TXMPManager back;
    back.LoadFromFile(path);
    ASSERT_TRUE(back.Loaded());
    // After the save the new keyword and the title load back, and the rdf binding to another
    // namespace stays on the inner element where it was written.
    EXPECT_EQ(back.Keywords(), QStringList{QStringLiteral("k")});
    EXPECT_EQ(back.GetProperty(QStringLiteral("title")), QStringLiteral("T"));
    EXPECT_TRUE(back.XMLText().contains(QStringLiteral("<rdf:x xmlns:rdf=\"urn:not-rdf\">v</rdf:x>"))) << qPrintable(back.XMLText());
}
