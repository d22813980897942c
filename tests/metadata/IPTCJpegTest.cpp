// The IPTC writer on real files, checked against the real exiftool both ways.
#include "TestSupport.h"
#include "dEXIF.h"
#include "dIPTC.h"

#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

QByteArray be16(int v) {
    QByteArray r;
    return r.append(char((v >> 8) & 0xFF)).append(char(v & 0xFF));
}

QByteArray dataset(int record, int number, const QByteArray &value) {
    return QByteArray(1, '\x1C') + char(record) + char(number) + be16(int(value.size())) + value;
}

QByteArray resource(int id, const QByteArray &data) {
    QByteArray r = "8BIM" + be16(id) + QByteArray(2, '\0') + be16(0) + be16(int(data.size())) + data;
    if (data.size() & 1)
        r.append('\0');
    return r;
}

// The way the program uses the writer: read, add an empty block when there is none, parse.
TIPTCdata *openIptc(TimgData &reader, const QString &path) {
    reader.ReadMetadata(path);
    if (!reader.IptcPresent())
        reader.NewIPTC();
    TIPTCdata *iptc = reader.Iptc();
    iptc->ParseSegment();
    return iptc;
}

QString iptcOf(const QString &path) {
    return testfiles::exiftool({QStringLiteral("-a"), QStringLiteral("-s"), QStringLiteral("-IPTC:all"), path});
}

QString validation(const QString &path) {
    return testfiles::exiftool(
        {QStringLiteral("-validate"), QStringLiteral("-warning"), QStringLiteral("-a"), path});
}

void expectValid(const QString &path) {
    const QString v = validation(path);
    EXPECT_FALSE(v.contains(QStringLiteral("Warning"))) << qPrintable(v);
    EXPECT_TRUE(v.contains(QStringLiteral(": OK"))) << qPrintable(v);
}

QStringList sortedLines(const QString &text) {
    QStringList lines = text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    lines.sort();
    return lines;
}

class IPTCJpeg : public ::testing::Test {
protected:
    QString file(const QString &name) const { return QDir(tmp.path()).filePath(name); }
    QTemporaryDir tmp;
};

} // namespace

TEST_F(IPTCJpeg, WrittenHereReadByExiftool) {
    const QString plain = testfiles::makeJpeg(file(QStringLiteral("plain.jpg")));
    const QString camera =
        testfiles::copyFixture(QStringLiteral("camera/Nikon_COOLPIX_P6000_gps.jpg"), tmp.path());
    for (const QString &path : {plain, camera}) {
        SCOPED_TRACE(qPrintable(path));
        // The camera file brings warnings of its own (its GPS block); the write adds none.
        const QString validBefore = validation(path);
        {
            TimgData reader(255);
            TIPTCdata *iptc = openIptc(reader, path);
            iptc->SetTagByName("Keywords", QStringLiteral("sky,Cloud,caf\u00E9"));
            iptc->SetTagByName("ObjectName", QStringLiteral("Title \u20AC"));
            iptc->SetTagByName("ImageCaption", QStringLiteral("A caption, with a comma"));
            iptc->SetTagByName("Copyright", QStringLiteral("\u00A9 2024 Me"));
            iptc->WriteToJpeg(path);
        }
        EXPECT_EQ(iptcOf(path), QStringLiteral("ApplicationRecordVersion        : 2\n"
                                               "Keywords                        : sky, Cloud, caf\u00E9\n"
                                               "ObjectName                      : Title \u20AC\n"
                                               "Caption-Abstract                : A caption, with a comma\n"
                                               "CopyrightNotice                 : \u00A9 2024 Me\n"));
        EXPECT_EQ(validation(path), validBefore);

        TimgData again(255);
        TIPTCdata *iptc = openIptc(again, path);
        EXPECT_EQ(iptc->GetTagValue("Keywords"), QStringLiteral("sky,Cloud,caf\u00E9"));
        EXPECT_EQ(iptc->GetTagValue("ObjectName"), QStringLiteral("Title \u20AC"));
    }
}

TEST_F(IPTCJpeg, WrittenByExiftoolReadHere) {
    const QString path = testfiles::makeJpegWith(
        file(QStringLiteral("e.jpg")),
        {QStringLiteral("-IPTC:Keywords=one"), QStringLiteral("-IPTC:Keywords=two words"),
         QStringLiteral("-IPTC:Keywords=One"), QStringLiteral("-IPTC:ObjectName=T\u00EEtle"),
         QStringLiteral("-IPTC:Caption-Abstract=Cap \u20AC"),
         QStringLiteral("-IPTC:CopyrightNotice=\u00A9 Someone"),
         QStringLiteral("-IPTC:SupplementalCategories=s1"),
         QStringLiteral("-IPTC:SupplementalCategories=s2")});
    TimgData reader(255);
    TIPTCdata *iptc = openIptc(reader, path);
    EXPECT_FALSE(iptc->IsUtf8());
    EXPECT_EQ(iptc->GetTagValue("Keywords"), QStringLiteral("one,two words"));
    EXPECT_EQ(iptc->GetTagValue("ObjectName"), QStringLiteral("T\u00EEtle"));
    EXPECT_EQ(iptc->GetTagValue("ImageCaption"), QStringLiteral("Cap \u20AC"));
    EXPECT_EQ(iptc->GetTagValue("Copyright"), QStringLiteral("\u00A9 Someone"));
    EXPECT_EQ(iptc->GetTagValue("SuppCategory"), QStringLiteral("s1,s2"));

    // ReadFile reads through a reader of its own; the owner and its list stay usable.
    TIPTCdata separate(&reader);
    EXPECT_TRUE(separate.ReadFile(path));
    EXPECT_EQ(separate.GetTagValue("Keywords"), QStringLiteral("one,two words"));
    EXPECT_FALSE(separate.ReadFile(file(QStringLiteral("missing.jpg"))));
    EXPECT_FALSE(separate.HasData());
    EXPECT_EQ(iptc->GetTagValue("ObjectName"), QStringLiteral("T\u00EEtle"));

    // Written back unchanged, exiftool reads what it wrote, less the duplicate keyword; the
    // record version is always written as 2.
    QString expected = iptcOf(path);
    iptc->WriteToJpeg(path);
    expected.replace(QStringLiteral("one, two words, One"), QStringLiteral("one, two words"));
    expected.replace(QStringLiteral("ApplicationRecordVersion        : 4"),
                     QStringLiteral("ApplicationRecordVersion        : 2"));
    EXPECT_EQ(sortedLines(iptcOf(path)), sortedLines(expected));
    expectValid(path);
}

TEST_F(IPTCJpeg, Utf8BlockStaysUtf8) {
    const QString path = testfiles::makeJpegWith(
        file(QStringLiteral("u.jpg")),
        {QStringLiteral("-IPTC:CodedCharacterSet=UTF8"), QStringLiteral("-IPTC:Keywords=\u65E5\u672C"),
         QStringLiteral("-IPTC:ObjectName=\u0141\u00F3d\u017A")});
    {
        TimgData reader(255);
        TIPTCdata *iptc = openIptc(reader, path);
        EXPECT_TRUE(iptc->IsUtf8());
        EXPECT_EQ(iptc->GetTagValue("ObjectName"), QStringLiteral("\u0141\u00F3d\u017A"));
        iptc->SetTagByName("Keywords", QStringLiteral("\u4E2D"));
        iptc->WriteToJpeg(path);
    }
    const QString out = iptcOf(path);
    EXPECT_TRUE(out.contains(QStringLiteral("CodedCharacterSet               : UTF8"))) << qPrintable(out);
    EXPECT_TRUE(out.contains(QStringLiteral("Keywords                        : \u65E5\u672C, \u4E2D")));
    EXPECT_TRUE(out.contains(QStringLiteral("ObjectName                      : \u0141\u00F3d\u017A")));
    expectValid(path);
}

TEST_F(IPTCJpeg, OtherPhotoshopResourcesSurviveAWrite) {
    // The IPTC resource with "good", then a 20 KB resource whose bytes look like datasets, a
    // stale IPTC digest and a copyright flag.
    QByteArray lookalike;
    while (lookalike.size() < 20000)
        lookalike += dataset(2, 25, "bad");
    const QByteArray payload = QByteArray("Photoshop 3.0\0", 14) +
                               resource(0x0404, dataset(2, 0, QByteArray("\0\x02", 2)) +
                                                    dataset(2, 25, "good")) +
                               resource(0x040C, lookalike) + resource(0x0425, QByteArray(16, '\x11')) +
                               resource(0x040A, QByteArray(1, '\x01'));
    const QString path = testfiles::makeJpeg(file(QStringLiteral("ps.jpg")));
    const QByteArray bytes = testfiles::readAll(path);
    testfiles::writeAll(path, bytes.first(2) + "\xFF\xED" + be16(int(payload.size()) + 2) + payload +
                                  bytes.sliced(2));
    const QStringList photoshopArgs{QStringLiteral("-a"), QStringLiteral("-G1"), QStringLiteral("-s"),
                                    QStringLiteral("-Photoshop:all"), QStringLiteral("-b"),
                                    QStringLiteral("-j")};
    const QString photoshopBefore = testfiles::exiftool(photoshopArgs + QStringList{path});
    ASSERT_TRUE(photoshopBefore.contains(QStringLiteral("CopyrightFlag"))) << qPrintable(photoshopBefore);

    TimgData reader(255);
    TIPTCdata *iptc = openIptc(reader, path);
    EXPECT_EQ(iptc->GetTagValue("Keywords"), QStringLiteral("good"));
    iptc->SetTagByName("Keywords", QStringLiteral("new"));
    iptc->WriteToJpeg(path);

    const QString all = testfiles::exiftool({QStringLiteral("-a"), QStringLiteral("-G1"), path});
    EXPECT_FALSE(all.contains(QStringLiteral("IPTC2"))) << qPrintable(all);
    EXPECT_FALSE(all.contains(QStringLiteral("IPTCDigest"))) << qPrintable(all);
    EXPECT_TRUE(all.contains(QStringLiteral("Keywords                        : good, new")));
    EXPECT_TRUE(testfiles::readAll(path).contains(resource(0x040C, lookalike)));
    QString photoshopAfter = testfiles::exiftool(photoshopArgs + QStringList{path});
    QString expected = photoshopBefore;
    expected.remove(QRegularExpression(QStringLiteral("\\s*\"Photoshop:CurrentIPTCDigest\": \"[^\"]*\",")));
    expected.remove(QRegularExpression(QStringLiteral("\\s*\"Photoshop:IPTCDigest\": \"[^\"]*\",")));
    EXPECT_EQ(photoshopAfter, expected);
}

TEST_F(IPTCJpeg, RefusedWritesLeaveTheFile) {
    const QString path = testfiles::makeJpegWith(file(QStringLiteral("r.jpg")),
                                                 {QStringLiteral("-IPTC:Keywords=keep")});
    const QByteArray before = testfiles::readAll(path);
    TimgData reader(255);
    TIPTCdata *iptc = openIptc(reader, path);
    EXPECT_THROW(iptc->SetTagByName("ObjectName", QStringLiteral("\u65E5")), EIPTCError);
    iptc->SetTagByName("ImageCaption", QString(30000, QLatin1Char('c')));
    iptc->SetTagByName("ImageHeadline", QString(30000, QLatin1Char('h')));
    iptc->SetTagByName("SpecialInstru", QString(6000, QLatin1Char('s')));
    EXPECT_THROW(iptc->WriteToJpeg(path), EIPTCError);
    EXPECT_EQ(testfiles::readAll(path), before);
}
