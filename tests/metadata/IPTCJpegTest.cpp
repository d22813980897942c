// The IPTC writer on real files, checked against the real exiftool both ways.
#include "ExifTestFiles.h"
#include "IptcTestBlocks.h"
#include "JpegImage.h"
#include "TestSupport.h"
#include "dEXIF.h"
#include "dIPTC.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>

using namespace iptctest;

namespace {

// The way the program uses the writer: read, add an empty block when there is none, parse.
TIPTCdata *openIptc(TimgData &reader, const QString &path) {
    // The result is not checked. A file without IPTC gets an empty block from NewIPTC, so Iptc()
    // is expected to be non-null here, and the block is parsed before any tag is read or set.
    reader.ReadMetadata(path);
    if (!reader.IptcPresent())
        reader.NewIPTC();
    TIPTCdata *iptc = reader.Iptc();
    iptc->ParseSegment();
    return iptc;
}

// -s prints short tag names padded to a fixed column, so callers compare this text line for line.
QString iptcOf(const QString &path) {
    return testfiles::exiftool({QStringLiteral("-a"), QStringLiteral("-s"), QStringLiteral("-IPTC:all"), path});
}

// -validate with -warning makes exiftool print its validation result, either ": OK" or warnings.
QString validation(const QString &path) {
    return testfiles::exiftool(
        {QStringLiteral("-validate"), QStringLiteral("-warning"), QStringLiteral("-a"), path});
}

void expectValid(const QString &path) {
    const QString v = validation(path);
    EXPECT_FALSE(v.contains(QStringLiteral("Warning"))) << qPrintable(v);
    EXPECT_TRUE(v.contains(QStringLiteral(": OK"))) << qPrintable(v);
}

// Each test has its own temporary directory, removed with the fixture; file() names a path inside
// it.
class IPTCJpeg : public ::testing::Test {
protected:
    QString file(const QString &name) const { return QDir(tmp.path()).filePath(name); }
    QTemporaryDir tmp;
};

} // namespace

TEST_F(IPTCJpeg, WrittenHereReadByExiftool) {
    // A fresh JPEG without IPTC and a copy of a camera fixture go through the same writes.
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
            // Commas split Keywords into separate datasets, which exiftool lists as three; the
            // caption's comma stays inside one value.
            iptc->SetTagByName("Keywords", QStringLiteral("sky,Cloud,caf\u00E9"));
            iptc->SetTagByName("ObjectName", QStringLiteral("Title \u20AC"));
            iptc->SetTagByName("ImageCaption", QStringLiteral("A caption, with a comma"));
            iptc->SetTagByName("Copyright", QStringLiteral("\u00A9 2024 Me"));
            iptc->WriteToJpeg(path);
        }
        // ApplicationRecordVersion 4 appears although the test never sets it, so the writer adds
        // 2:00 to a block that lacks it.
        EXPECT_EQ(iptcOf(path), QStringLiteral("ApplicationRecordVersion        : 4\n"
                                               "Keywords                        : sky, Cloud, caf\u00E9\n"
                                               "ObjectName                      : Title \u20AC\n"
                                               "Caption-Abstract                : A caption, with a comma\n"
                                               "CopyrightNotice                 : \u00A9 2024 Me\n"));
        // The camera file's own warnings are allowed; equality shows that the write adds none.
        EXPECT_EQ(validation(path), validBefore);

        // A second reader reads the written file back; list values come back joined by commas
        // without spaces.
        TimgData again(255);
        TIPTCdata *iptc = openIptc(again, path);
        EXPECT_EQ(iptc->GetTagValue("Keywords"), QStringLiteral("sky,Cloud,caf\u00E9"));
        EXPECT_EQ(iptc->GetTagValue("ObjectName"), QStringLiteral("Title \u20AC"));
    }
}

// exiftool writes the keywords "one", "two words" and "One", plus categories and texts, without a
// coded character set.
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
    // No 1:90 was written, yet the non-ASCII values below read back as exiftool wrote them.
    EXPECT_FALSE(iptc->IsUtf8());
    // The case variant One does not appear in the joined value, though the write-back check below
    // expects exiftool to still find it in the file.
    EXPECT_EQ(iptc->GetTagValue("Keywords"), QStringLiteral("one,two words"));
    EXPECT_EQ(iptc->GetTagValue("ObjectName"), QStringLiteral("T\u00EEtle"));
    EXPECT_EQ(iptc->GetTagValue("ImageCaption"), QStringLiteral("Cap \u20AC"));
    EXPECT_EQ(iptc->GetTagValue("Copyright"), QStringLiteral("\u00A9 Someone"));
    EXPECT_EQ(iptc->GetTagValue("SuppCategory"), QStringLiteral("s1,s2"));

    // ReadFile reads through a reader of its own; the owner and its list stay usable.
    TIPTCdata separate(&reader);
    // separate is tied to the same reader, but ReadFile reads through a reader of its own, so the
    // owner's parsed block stays as it was.
    EXPECT_TRUE(separate.ReadFile(path));
    EXPECT_EQ(separate.GetTagValue("Keywords"), QStringLiteral("one,two words"));
    // A failed ReadFile returns false and leaves no data, even after the earlier successful read.
    EXPECT_FALSE(separate.ReadFile(file(QStringLiteral("missing.jpg"))));
    EXPECT_FALSE(separate.HasData());
    EXPECT_EQ(iptc->GetTagValue("ObjectName"), QStringLiteral("T\u00EEtle"));

    // Written back unchanged, exiftool reads exactly what it wrote, the second spelling of a
    // keyword and the file's record version included.
    const QString expected = iptcOf(path);
    // Nothing was changed, so exiftool must read the same text it read before the write.
    iptc->WriteToJpeg(path);
    EXPECT_EQ(iptcOf(path), expected);
    expectValid(path);
}

// A block declaring UTF-8 in 1:90 must keep that declaration and its encoding through a write.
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
        // Setting Keywords to one new value keeps the keyword already in the file; exiftool lists
        // both.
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
    // Repeated 2:25 datasets inside another resource. exiftool's output below shows neither "bad"
    // nor a second IPTC group, so only the 0x0404 resource is read as IPTC.
    while (lookalike.size() < 20000)
        lookalike += dataset(2, 25, "bad");
    // Four resources in one APP13 payload: IPTC with 2:00 and "good", the lookalike, a 16-byte
    // digest that does not match, and a one-byte flag.
    const QByteArray payload = QByteArray("Photoshop 3.0\0", 14) +
                               resource(0x0404, dataset(2, 0, QByteArray("\0\x02", 2)) +
                                                    dataset(2, 25, "good")) +
                               resource(0x040C, lookalike) + resource(0x0425, QByteArray(16, '\x11')) +
                               resource(0x040A, QByteArray(1, '\x01'));
    const QString path = testfiles::makeJpeg(file(QStringLiteral("ps.jpg")));
    const QByteArray bytes = testfiles::readAll(path);
    // The APP13 segment goes right after SOI; its length field is the payload size plus 2.
    testfiles::writeAll(path, bytes.first(2) + "\xFF\xED" + be16(int(payload.size()) + 2) + payload +
                                  bytes.sliced(2));
    // -b with -j makes exiftool print the binary resources too, so their bytes take part in the
    // comparison.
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
    // The keyword set with SetTagByName joins the one already there.
    EXPECT_TRUE(all.contains(QStringLiteral("Keywords                        : good, new")));
    // Every other resource byte for byte, the stale digest too.
    const QByteArray after = testfiles::readAll(path);
    // The three resources after the IPTC one, contiguous and in their order, stored digest
    // included.
    EXPECT_TRUE(after.contains(resource(0x040C, lookalike) + resource(0x0425, QByteArray(16, '\x11')) +
                               resource(0x040A, QByteArray(1, '\x01'))));
    QString photoshopAfter = testfiles::exiftool(photoshopArgs + QStringList{path});
    QString expected = photoshopBefore;
    // exiftool computes CurrentIPTCDigest from the IPTC data, which the write changed, so it is
    // removed from both outputs; the stored digest is still compared.
    const QRegularExpression current(QStringLiteral("\\s*\"File:CurrentIPTCDigest\": \"[^\"]*\","));
    expected.remove(current);
    photoshopAfter.remove(current);
    EXPECT_EQ(photoshopAfter, expected);
}

TEST_F(IPTCJpeg, RefusedWritesLeaveTheFile) {
    const QString path = testfiles::makeJpegWith(file(QStringLiteral("r.jpg")),
                                                 {QStringLiteral("-IPTC:Keywords=keep")});
    const QByteArray before = testfiles::readAll(path);
    TimgData reader(255);
    TIPTCdata *iptc = openIptc(reader, path);
    TTagEntry tooLong;
    tooLong.RecordNumber = 2;
    tooLong.TagNumber = 120;
    // 2:120 data one byte longer than MaxDatasetSize; AddTag takes it, and the write refuses it.
    tooLong.Data = QByteArray(iptc::MaxDatasetSize + 1, 'c');
    iptc->AddTag(tooLong);
    EXPECT_THROW(iptc->WriteToJpeg(path), EIPTCError);
    // The throw leaves the file byte for byte as it was.
    EXPECT_EQ(testfiles::readAll(path), before);

    // A Photoshop block whose last resource runs past its end: its keyword shows, and a write,
    // which could not keep the rest, is refused.
    const QString damaged = testfiles::makeJpeg(file(QStringLiteral("d.jpg")));
    const QByteArray plain = testfiles::readAll(damaged);
    // After the IPTC resource, a resource 0x0406 declares 5000 bytes, but only five follow.
    const QByteArray broken = plain.first(2) +
                              app13(Photoshop + resource(0x0404, dataset(2, 25, "seen")) + "8BIM\x04\x06" +
                                    QByteArray(2, '\0') + be32(5000) + "short") +
                              plain.sliced(2);
    testfiles::writeAll(damaged, broken);
    TimgData reader2(255);
    TIPTCdata *iptc2 = openIptc(reader2, damaged);
    // The keyword before the broken resource is still read.
    EXPECT_EQ(iptc2->GetTagValue("Keywords"), QStringLiteral("seen"));
    iptc2->SetTagByName("Keywords", QStringLiteral("new"));
    EXPECT_THROW(iptc2->WriteToJpeg(damaged), EIPTCError);
    // The refused write leaves the damaged bytes untouched.
    EXPECT_EQ(testfiles::readAll(damaged), broken);
}

namespace {

// exiftool's IPTC of several files at once (one run), with its validation.
std::vector<QJsonObject> exiftoolIptc(const QStringList &paths) {
    // One exiftool run covers all paths, with validation for each file and -q to quiet the run;
    // SourceFile is removed below so the objects of different files can compare equal.
    const QString json = testfiles::exiftool(QStringList{QStringLiteral("-q"), QStringLiteral("-j"), QStringLiteral("-a"),
                                                         QStringLiteral("-G1"), QStringLiteral("-IPTC:all"),
                                                         QStringLiteral("-validate"), QStringLiteral("-warning")} +
                                             paths);
    std::vector<QJsonObject> out;
    for (const QJsonValue v : QJsonDocument::fromJson(json.toUtf8()).array()) {
        QJsonObject o = v.toObject();
        o.remove(QStringLiteral("SourceFile"));
        out.push_back(o);
    }
    return out;
}

// exiftool's JSON has a string for one keyword, an array for several and no key for none; listOf
// turns each case into an array.
QJsonArray listOf(const QJsonValue &v) {
    return v.isArray() ? v.toArray() : v.isUndefined() ? QJsonArray() : QJsonArray{v};
}

// The reverse of listOf. QJsonObject drops a key that is assigned an Undefined value, so an empty
// list removes the key.
QJsonValue valueOf(const QJsonArray &items) {
    return items.isEmpty() ? QJsonValue(QJsonValue::Undefined) : items.size() == 1 ? items[0] : QJsonValue(items);
}

// The datasets of a file as our reader takes them, with their bytes.
std::vector<TIPTCDataset> datasetsOf(const QString &path) {
    // Unlike openIptc, this adds no block when the file has none, so the result is then empty.
    TimgData reader(255);
    reader.ReadMetadata(path);
    TIPTCdata *iptc = reader.Iptc();
    if (!iptc)
        return {};
    iptc->ParseSegment();
    return iptc->Datasets();
}

// The raw bytes of the datasets other than record:number, in order.
// (A 2:00 stays out too: a block without one gains it at the first write.)
QList<QByteArray> rawsBesides(const std::vector<TIPTCDataset> &sets, int record, int number) {
    QList<QByteArray> out;
    for (const TIPTCDataset &d : sets)
        if ((d.Record != record || d.Dataset != number) && (d.Record != 2 || d.Dataset != 0))
            out << d.Raw;
    return out;
}

} // namespace

// Each foreign file gets four operations, each on its own copy. Each result is checked against
// exiftool's read of the source, adjusted by the operation, and byte for byte against the datasets
// the operation does not touch.
TEST_F(IPTCJpeg, ForeignBlocksKeepWhatAWriteDoesNotTouch) {
    // sorted may be spelled differently from the file. The first file's sort names "12 vinyl"
    // without its quote, and sortedRead keeps the file's spelling and holds plain only once. The
    // third file expects k2 before k1, so the given order stands rather than an alphabetical one.
    struct Foreign {
        const char *name;
        QStringList args; // exiftool's, or exiv2's when they start with -M
        QString removed; // the keyword the removal takes out
        QString sorted;  // the whole list the sort sets
        QJsonArray sortedRead;
    };
    const std::vector<Foreign> files = {
        {"commas, quotes and case variants",
         {QStringLiteral("-IPTC:Destination=desk"), QStringLiteral("-IPTC:ObjectName=Old title"),
          QStringLiteral("-IPTC:Keywords=Smith, John"), QStringLiteral("-IPTC:Keywords=12\" vinyl"),
          QStringLiteral("-IPTC:Keywords=plain"), QStringLiteral("-IPTC:Keywords=Plain"),
          QStringLiteral("-IPTC:Caption-Abstract=A caption")},
         QStringLiteral("plain"), QStringLiteral("12 vinyl,John,plain,Smith"),
         QJsonArray{QStringLiteral("12\" vinyl"), QStringLiteral("John"), QStringLiteral("plain"), QStringLiteral("Smith")}},
        {"UTF-8 block declared in 1:90",
         {QStringLiteral("-IPTC:CodedCharacterSet=UTF8"), QStringLiteral("-IPTC:Keywords=Z\u00FCrich"),
          QStringLiteral("-IPTC:Keywords=\u6771\u4EAC"), QStringLiteral("-IPTC:Keywords=a, b"),
          QStringLiteral("-IPTC:City=Krak\u00F3w")},
         QStringLiteral("\u6771\u4EAC"), QStringLiteral("a,b,Z\u00FCrich,\u6771\u4EAC"),
         QJsonArray{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("Z\u00FCrich"), QStringLiteral("\u6771\u4EAC")}},
        {"supplemental categories",
         {QStringLiteral("-IPTC:SupplementalCategories=s1"), QStringLiteral("-IPTC:SupplementalCategories=s2, s3"),
          QStringLiteral("-IPTC:Keywords=k1"), QStringLiteral("-IPTC:Keywords=k2"), QStringLiteral("-IPTC:Category=ABC")},
         QStringLiteral("K1"), QStringLiteral("k2,k1"), QJsonArray{QStringLiteral("k2"), QStringLiteral("k1")}},
        {"written by exiv2: no record versions, an odd-sized resource, UTF-8 undeclared",
         {QStringLiteral("-Mset Iptc.Envelope.Destination desk"), QStringLiteral("-Madd Iptc.Application2.Keywords Smith, John"),
          QStringLiteral("-Madd Iptc.Application2.Keywords alpha"), QStringLiteral("-Madd Iptc.Application2.Keywords Alpha"),
          QStringLiteral("-Mset Iptc.Application2.ObjectName Old title"),
          QStringLiteral("-Mset Iptc.Application2.City Z\u00FCrich")},
         QStringLiteral("ALPHA"), QStringLiteral("alpha,John,Smith"),
         QJsonArray{QStringLiteral("alpha"), QStringLiteral("John"), QStringLiteral("Smith")}},
    };
    const QString keywordsKey = QStringLiteral("IPTC:Keywords");
    for (const Foreign &f : files) {
        SCOPED_TRACE(f.name);
        QString source = file(QStringLiteral("source.jpg"));
        // Arguments starting with -M go to exiv2, run on a fresh JPEG; the path that makeJpeg
        // returns becomes exiv2's last argument.
        if (f.args.first().startsWith(QStringLiteral("-M")))
            testfiles::run(QStringLiteral("exiv2"), f.args + QStringList{testfiles::makeJpeg(source)});
        else
            testfiles::makeJpegWith(source, f.args);
        const QJsonObject before = exiftoolIptc({source}).at(0);
        // a block without a record version gets 2:00 = 4 at its first write
        const bool hadVersion = before.contains(QStringLiteral("IPTC:ApplicationRecordVersion"));
        // The source must validate before any write, so a warning afterwards would come from the
        // write.
        ASSERT_EQ(before.value(QStringLiteral("ExifTool:Validate")).toString(), QStringLiteral("OK"));
        const std::vector<TIPTCDataset> rawBefore = datasetsOf(source);

        // record and number name the one dataset the operation changes; call changes the block,
        // and expect turns exiftool's read of the source into the expected result.
        struct Operation {
            const char *name;
            int record, number; // the dataset it touches
            std::function<void(TIPTCdata &)> call;
            std::function<void(QJsonObject &)> expect;
        };
        const std::vector<Operation> operations = {
            {"set the title", 2, 5,
             [](TIPTCdata &d) { d.SetTagByName("ObjectName", QStringLiteral("New title")); },
             [](QJsonObject &o) { o[QStringLiteral("IPTC:ObjectName")] = QStringLiteral("New title"); }},
            {"add a keyword as the window merges", 2, 25,
             [](TIPTCdata &d) { d.SetTagByName("Keywords", d.GetTagValue("Keywords") + QStringLiteral(",Added")); },
             [&](QJsonObject &o) {
                 // Expected: exiftool's read of the source list, unchanged, plus Added. Setting
                 // the joined string back must therefore not re-split or re-spell existing
                 // keywords, such as one holding a comma.
                 QJsonArray k = listOf(o.value(keywordsKey));
                 k.append(QStringLiteral("Added"));
                 o[keywordsKey] = valueOf(k);
             }},
            {"remove a keyword", 2, 25, [&](TIPTCdata &d) { d.RemoveListValues("Keywords", f.removed); },
             [&](QJsonObject &o) {
                 // Each exiftool item that equals the removed word, ignoring case, goes, so ALPHA
                 // removes both alpha and Alpha; the key goes when none remain.
                 QJsonArray k;
                 for (const QJsonValue v : listOf(o.value(keywordsKey)))
                     if (v.toString().compare(f.removed, Qt::CaseInsensitive) != 0)
                         k.append(v);
                 o.remove(keywordsKey);
                 if (!k.isEmpty())
                     o[keywordsKey] = valueOf(k);
             }},
            {"sort", 2, 25, [&](TIPTCdata &d) { d.SetListValues("Keywords", f.sorted); },
             [&](QJsonObject &o) { o[keywordsKey] = valueOf(f.sortedRead); }},
        };
        QStringList outputs;
        for (const Operation &op : operations) {
            // One output per operation, named after it with underscores, e.g. set_the_title.jpg.
            const QString out = file(QString::fromLatin1(op.name).replace(QLatin1Char(' '), QLatin1Char('_')) +
                                     QStringLiteral(".jpg"));
            // QFile::copy does not overwrite, so an output left from the previous file is removed
            // first.
            QFile::remove(out);
            ASSERT_TRUE(QFile::copy(source, out));
            TimgData reader(255);
            op.call(*openIptc(reader, out));
            reader.Iptc()->WriteToJpeg(out);
            outputs << out;
        }
        // One exiftool run over the four outputs, in the operations' order.
        const std::vector<QJsonObject> after = exiftoolIptc(outputs);
        ASSERT_EQ(after.size(), operations.size());
        for (size_t i = 0; i < operations.size(); ++i) {
            SCOPED_TRACE(operations[i].name);
            QJsonObject expected = before;
            operations[i].expect(expected);
            // The first write of a block without a record version adds 2:00 = 4.
            if (!hadVersion)
                expected[QStringLiteral("IPTC:ApplicationRecordVersion")] = 4;
            EXPECT_EQ(after[i], expected) << QJsonDocument(after[i]).toJson().constData();
            // every dataset the operation does not touch, byte for byte and in its order
            EXPECT_EQ(rawsBesides(datasetsOf(outputs[int(i)]), operations[i].record, operations[i].number),
                      rawsBesides(rawBefore, operations[i].record, operations[i].number));
        }
        // exiv2 reads the same datasets, the untouched ones as before
        const QString exivBefore = testfiles::run(QStringLiteral("exiv2"), {QStringLiteral("-q"), QStringLiteral("-pi"), source});
        // exiv2's listing of the title output, set against the source's: only the ObjectName lines
        // may differ, plus a RecordVersion line that the write added.
        const QString exivTitle = testfiles::run(QStringLiteral("exiv2"), {QStringLiteral("-q"), QStringLiteral("-pi"), outputs[0]});
        QString expectedTitle = exivBefore;
        expectedTitle.remove(QRegularExpression(QStringLiteral("Iptc.Application2.ObjectName[^\n]*\n")));
        QString gotTitle = exivTitle;
        if (!hadVersion)
            gotTitle.remove(QRegularExpression(QStringLiteral("Iptc.Application2.RecordVersion[^\n]*\n")));
        // The new title as a 9-byte String, "New title" having nine characters.
        EXPECT_TRUE(gotTitle.contains(QRegularExpression(QStringLiteral("Iptc.Application2.ObjectName +String +9  New title"))))
            << qPrintable(gotTitle);
        gotTitle.remove(QRegularExpression(QStringLiteral("Iptc.Application2.ObjectName[^\n]*\n")));
        EXPECT_EQ(gotTitle, expectedTitle);
    }
}

namespace {

// The Photoshop resources of a JPEG, the payloads of all its "Photoshop 3.0" APP13 segments
// joined, as (id, bytes) in order.
std::vector<std::pair<int, QByteArray>> photoshopResources(const QString &path) {
    const QByteArray bytes = testfiles::readAll(path);
    TJpegHead head;
    EXPECT_TRUE(WalkJpegHead(bytes, head));
    QByteArray joined;
    // The payloads of all APP13 segments with the prefix named Photoshop are joined after that
    // 14-byte prefix, so a resource split across segments reads whole.
    for (const TJpegSegment &s : head.Segments)
        if (s.Marker == 0xED && bytes.mid(s.Payload, 14) == Photoshop)
            joined += bytes.mid(s.Payload + 14, s.PayloadSize - 14);
    std::vector<std::pair<int, QByteArray>> out;
    qsizetype pos = 0;
    // Each resource is signature, two-byte id, name, four-byte size and data; the walk stops when
    // fewer than 12 bytes are left or the signature is missing.
    while (pos + 12 <= joined.size() && joined.mid(pos, 4) == "8BIM") {
        const int id = (quint8(joined[pos + 4]) << 8) | quint8(joined[pos + 5]);
        // The name is a length byte and its letters, padded to an even size: an empty name takes 2
        // bytes, and "Path 1" takes 1 + 6 + 1 = 8.
        const qsizetype name = (1 + quint8(joined[pos + 6]) + 1) & ~1;
        const qsizetype sizeAt = pos + 6 + name;
        const qsizetype size = qsizetype(quint32((quint8(joined[sizeAt]) << 24) | (quint8(joined[sizeAt + 1]) << 16) |
                                                 (quint8(joined[sizeAt + 2]) << 8) | quint8(joined[sizeAt + 3])));
        // Data of odd size carries one pad byte.
        const qsizetype end = sizeAt + 4 + size + (size & 1);
        out.emplace_back(id, joined.mid(pos, end - pos));
        pos = end;
    }
    // Stopping before the end means bytes that the walk could not read as resources.
    EXPECT_EQ(pos, joined.size()) << "resources do not fill the block";
    return out;
}

} // namespace

// Rewrites IPTC held in resources spread over several APP13 segments, and checks that the other
// resources keep their bytes and their order.
TEST_F(IPTCJpeg, PhotoshopBlocksOverSeveralSegments) {
    // The envelope record, the file's own record version, and datasets of several kinds.
    const QByteArray iptcData = dataset(1, 0, QByteArray("\0\x04", 2)) + dataset(1, 5, "Desk") +
                                dataset(2, 0, QByteArray("\0\x04", 2)) + dataset(2, 80, "A. Byline") +
                                dataset(2, 110, "The Credit") + dataset(2, 25, "kw1") + dataset(2, 25, "kw2");
    const QByteArray resolution = resource(0x03ED, QByteArray("\0\x48\0\0\0\x01\0\x01\0\x48\0\0\0\x01\0\x01", 16));
    const QByteArray clipName = resource(0x0BB7, QByteArray("\x04path", 5) + QByteArray(3, '\0'));
    QByteArray path;
    // Twelve runs of 26 letters make a 312-byte path resource named Path 1.
    for (int i = 0; i < 12; ++i)
        path += QByteArray(26, char('a' + i));
    const QByteArray pathInfo = resource(0x07D0, path, "Path 1");
    const QByteArray copyrightFlag = resource(0x040A, QByteArray(1, '\x01'));
    // Grows until it holds at least 70000 bytes, more than one APP13 segment's 65533-byte payload
    // can hold.
    QByteArray thumbnail; // a large resource: the block no longer fits one segment
    for (int i = 0; thumbnail.size() < 70000; ++i)
        thumbnail += QByteArray::number(i) + ' ';
    const QByteArray iptc = resource(0x0404, iptcData);
    const QByteArray one = Photoshop + resolution + iptc + clipName + pathInfo;
    // The resolution resource takes 12 header bytes plus 16 of data, 28 in all, so cut = 14 + 28 +
    // 30 = 72: thirty bytes into the IPTC resource, past its 12-byte header and into the datasets.
    const qsizetype cut = 14 + resolution.size() + 30; // inside the IPTC resource
    const QByteArray large = Photoshop + iptc + resource(0x0409, thumbnail);

    struct Case {
        const char *name;
        QList<QByteArray> segments; // APP13 payloads
        // The number of APP13 segments the write must leave: one when the joined resources fit,
        // two for the 70 KB block.
        int segmentsAfter;
    };
    // Each later segment starts with the 14-byte prefix again. 65533 is the largest payload a
    // two-byte length can cover once its own two bytes are counted.
    const std::vector<Case> cases = {
        {"IPTC in the second of two blocks",
         {Photoshop + resolution + pathInfo, Photoshop + iptc + copyrightFlag}, 1},
        {"an empty block first", {Photoshop, Photoshop + iptc + clipName}, 1},
        {"one block continued, a resource across the boundary", {one.first(cut), Photoshop + one.sliced(cut)}, 1},
        {"a block too large for one segment", {large.first(65533), Photoshop + large.sliced(65533)}, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = this->file(QStringLiteral("multi.jpg"));
        QByteArray head;
        for (const QByteArray &payload : c.segments)
            head += app13(payload);
        const QByteArray plain = testfiles::readAll(testfiles::makeJpeg(file));
        // The APP13 segments go right after SOI of a fresh JPEG.
        testfiles::writeAll(file, plain.first(2) + head + plain.sliced(2));
        const auto resourcesBefore = photoshopResources(file);

        {
            TimgData reader(255);
            TIPTCdata *iptc = openIptc(reader, file);
            // A resource split across segments is joined and is not taken as damage.
            ASSERT_FALSE(iptc->IsDamaged());
            EXPECT_EQ(iptc->GetTagValue("Keywords"), QStringLiteral("kw1,kw2"));
            iptc->SetTagByName("ObjectName", QStringLiteral("Title"));
            iptc->SetTagByName("Keywords", QStringLiteral("kw1,kw2,kw3"));
            iptc->WriteToJpeg(file);
        }
        // The envelope record first, then the application record, with the new keyword and the
        // added ObjectName last.
        EXPECT_EQ(iptcOf(file), QStringLiteral("EnvelopeRecordVersion           : 4\n"
                                               "Destination                     : Desk\n"
                                               "ApplicationRecordVersion        : 4\n"
                                               "By-line                         : A. Byline\n"
                                               "Credit                          : The Credit\n"
                                               "Keywords                        : kw1, kw2, kw3\n"
                                               "ObjectName                      : Title\n"));
        expectValid(file);
        // every other resource byte for byte, in its order; the IPTC one where it first stood
        auto withoutIptc = [](std::vector<std::pair<int, QByteArray>> r) {
            // Other resources are compared with the IPTC one taken out, so its size or place does
            // not count.
            std::erase_if(r, [](const auto &p) { return p.first == 0x0404; });
            return r;
        };
        const auto resourcesAfter = photoshopResources(file);
        EXPECT_EQ(exiftest::headMarkers(testfiles::readAll(file)).count(0xED), c.segmentsAfter);
        EXPECT_EQ(withoutIptc(resourcesAfter), withoutIptc(resourcesBefore));
        // Exactly one IPTC resource remains after the write, however many segments held it before.
        EXPECT_EQ(std::count_if(resourcesAfter.begin(), resourcesAfter.end(),
                                [](const auto &p) { return p.first == 0x0404; }),
                  1);
        // the envelope and the file's 2:00 byte for byte, first
        const std::vector<TIPTCDataset> after = datasetsOf(file);
        ASSERT_GE(after.size(), 3u);
        // Each dataset header is 5 bytes: 1:00 and 2:00 take 7 each and 1:05 "Desk" takes 9, so
        // the first 23 bytes of iptcData must lead the written block unchanged.
        EXPECT_EQ(after[0].Raw + after[1].Raw + after[2].Raw, iptcData.first(7 + 9 + 7));
    }
}

namespace {

// exiftool's IPTC records of a file (IPTC, IPTC2, ...) with the Photoshop digest, as JSON.
QJsonObject iptcRecordsOf(const QString &path) {
    // -Photoshop:IPTCDigest adds the stored digest, so the records and the digest compare
    // together.
    const QString json = testfiles::exiftool({QStringLiteral("-j"), QStringLiteral("-a"), QStringLiteral("-G1"),
                                              QStringLiteral("-IPTC:all"), QStringLiteral("-Photoshop:IPTCDigest"), path});
    QJsonObject o = QJsonDocument::fromJson(json.toUtf8()).array().at(0).toObject();
    o.remove(QStringLiteral("SourceFile"));
    return o;
}

} // namespace

// IPTC records left as separate resources must stay separate, and each change must land in them
// the way exiftool puts it.
TEST_F(IPTCJpeg, SeveralIptcRecordsStayApartAndChangeAsTheToolChangesThem) {
    // Two record sets another program left: the second holds the title. The first has an odd
    // size, so its resource carries a pad byte.
    const QByteArray version = dataset(2, 0, QByteArray("\0\x04", 2));
    // 7 + 15 + 10 + 9 = 41 bytes, an odd size, which the ASSERT guards so that the first resource
    // carries its pad byte.
    const QByteArray first = version + dataset(2, 110, "Credit One") + dataset(2, 25, "alpha") + dataset(2, 25, "beta");
    const QByteArray second = version + dataset(2, 110, "Credit Two") + dataset(2, 120, "Caption two") +
                              dataset(2, 5, "Old title");
    ASSERT_EQ(first.size() % 2, 1);
    // An MD5 over the first record, so the digest is current for it.
    const QByteArray digest = resource(0x0425, QCryptographicHash::hash(first, QCryptographicHash::Md5));
    const struct {
        const char *name;
        QList<QByteArray> segments; // APP13 payloads
    } layouts[] = {
        {"two APP13 sections", {Photoshop + resource(0x0404, first), Photoshop + resource(0x0404, second)}},
        {"two IPTC resources and a current digest in one section",
         {Photoshop + resource(0x0404, first) + digest + resource(0x0404, second)}},
    };
    // Each change goes through the reader's API, with the matching exiftool arguments beside it.
    // The keyword add also names alpha, which is already present, while exiftool adds only gamma,
    // so the results agree only if the existing item is not added twice.
    const struct {
        const char *name;
        std::function<void(TIPTCdata &)> call;
        QStringList tool; // the same change through exiftool
    } operations[] = {
        {"set the title", [](TIPTCdata &d) { d.SetTagByName("ObjectName", QStringLiteral("New title")); },
         {QStringLiteral("-IPTC:ObjectName=New title")}},
        {"set the description", [](TIPTCdata &d) { d.SetTagByName("ImageCaption", QStringLiteral("New caption")); },
         {QStringLiteral("-IPTC:Caption-Abstract=New caption")}},
        {"add a keyword", [](TIPTCdata &d) { d.AddListItems("Keywords", {QStringLiteral("alpha"), QStringLiteral("gamma")}); },
         {QStringLiteral("-IPTC:Keywords+=gamma")}},
        {"remove a keyword", [](TIPTCdata &d) { d.RemoveListItems("Keywords", {QStringLiteral("alpha")}, Qt::CaseInsensitive); },
         {QStringLiteral("-IPTC:Keywords-=alpha")}},
    };
    for (const auto &layout : layouts) {
        const QString source = file(QStringLiteral("source.jpg"));
        QByteArray head;
        for (const QByteArray &payload : layout.segments)
            head += app13(payload);
        const QByteArray plain = testfiles::readAll(testfiles::makeJpeg(source));
        testfiles::writeAll(source, plain.first(2) + head + plain.sliced(2));
        {
            TimgData reader(255);
            TIPTCdata *iptc = openIptc(reader, source);
            // Two resources in both layouts: the records are not merged on read.
            ASSERT_EQ(iptc->ResourceCount(), 2) << layout.name;
            // Read: the first record's values first, a list from both.
            EXPECT_EQ(iptc->GetTagValue("ImageCredit"), QStringLiteral("Credit One"));
            // Only the second record holds a title, so the title comes from there.
            EXPECT_EQ(iptc->GetTagValue("ObjectName"), QStringLiteral("Old title"));
            // The keywords come from the first record, the only one holding any.
            EXPECT_EQ(iptc->ListItems("Keywords"), (QStringList{QStringLiteral("alpha"), QStringLiteral("beta")}));
        }
        for (const auto &op : operations) {
            SCOPED_TRACE(std::string(layout.name) + ": " + op.name);
            const QString ours = file(QStringLiteral("ours.jpg")), theirs = file(QStringLiteral("theirs.jpg"));
            QFile::remove(ours);
            QFile::remove(theirs);
            // ours is written by the reader under test and theirs by exiftool, both from the same
            // source.
            ASSERT_TRUE(QFile::copy(source, ours));
            {
                TimgData reader(255);
                TIPTCdata *iptc = openIptc(reader, ours);
                op.call(*iptc);
                iptc->WriteToJpeg(ours);
            }
            // -o writes exiftool's result to theirs and leaves the source as it was.
            testfiles::exiftool(QStringList{QStringLiteral("-q"), QStringLiteral("-o"), theirs} + op.tool + QStringList{source});
            // Each record as the tool leaves it (the change in each, nothing merged), the digest
            // as the tool keeps it.
            EXPECT_EQ(iptcRecordsOf(ours), iptcRecordsOf(theirs));
            // exiv2 must read both outputs the same way.
            EXPECT_EQ(testfiles::run(QStringLiteral("exiv2"), {QStringLiteral("-q"), QStringLiteral("-pi"), ours}),
                      testfiles::run(QStringLiteral("exiv2"), {QStringLiteral("-q"), QStringLiteral("-pi"), theirs}));
            // Every dataset the change does not touch, byte for byte and in its order, in its own
            // record; every other resource byte for byte.
            TimgData reader(255);
            TIPTCdata *after = openIptc(reader, ours);
            ASSERT_EQ(after->ResourceCount(), 2);
            const QByteArray *originals[] = {&first, &second};
            for (int r = 0; r < 2; ++r) {
                // A block parsed without a reader, from the original record alone, gives the
                // datasets to compare record r against.
                TIPTCdata was(nullptr);
                was.ParseIPTCBlock(section(Photoshop + resource(0x0404, *originals[r])));
                QList<QByteArray> kept, keptNow;
                // 5, 120 and 25 are the datasets the operations change; all others must keep their
                // bytes and their order.
                for (const TIPTCDataset &d : was.ResourceDatasets(0))
                    if (d.Dataset != 5 && d.Dataset != 120 && d.Dataset != 25)
                        kept << d.Raw;
                for (const TIPTCDataset &d : after->ResourceDatasets(r))
                    if (d.Dataset != 5 && d.Dataset != 120 && d.Dataset != 25)
                        keptNow << d.Raw;
                EXPECT_EQ(keptNow, kept) << "record " << r;
            }
            // When the digest shares the section, its original resource bytes must still be in the
            // output.
            if (layout.segments.size() == 1) {
                EXPECT_TRUE(testfiles::readAll(ours).contains(digest));
            }
        }
    }
}

// Of the three cases, only a current digest with the XMP changed in step follows the new IPTC
// data; a stale digest, or an IPTC change alone, keeps the stored bytes.
TEST_F(IPTCJpeg, TheDigestFollowsWhenTheXmpChangesInStepAndWasCurrent) {
    const QByteArray data = dataset(2, 0, QByteArray("\0\x04", 2)) + dataset(2, 25, "alpha");
    // The MD5 of the IPTC data is the digest that is current for it.
    const QByteArray md5 = QCryptographicHash::hash(data, QCryptographicHash::Md5);
    const struct {
        const char *name;
        QByteArray digest;
        bool inStep, follows;
    } cases[] = {
        {"current, the XMP changed in step", md5, true, true},
        {"current, the IPTC changed alone", md5, false, false},
        {"stale", QByteArray(16, '\x11'), true, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = file(QStringLiteral("d.jpg"));
        const QByteArray plain = testfiles::readAll(testfiles::makeJpeg(path));
        testfiles::writeAll(path, plain.first(2) + app13(Photoshop + resource(0x0404, data) + resource(0x0425, c.digest)) +
                                      plain.sliced(2));
        {
            TimgData reader(255);
            TIPTCdata *iptc = openIptc(reader, path);
            iptc->SetXMPInStep(c.inStep);
            iptc->AddListItems("Keywords", {QStringLiteral("beta")});
            iptc->WriteToJpeg(path);
        }
        // -s3 prints bare values, one per line: the stored digest first, then the one exiftool
        // computes.
        const QString read = testfiles::exiftool({QStringLiteral("-s3"), QStringLiteral("-IPTCDigest"),
                                                  QStringLiteral("-CurrentIPTCDigest"), path});
        const QStringList digests = read.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        ASSERT_EQ(digests.size(), 2) << qPrintable(read);
        // Equal values mean the stored digest was updated to the new data.
        EXPECT_EQ(digests[0] == digests[1], c.follows) << qPrintable(read);
        if (!c.follows) {
            // A digest that did not follow keeps its original bytes, compared here as hex.
            EXPECT_EQ(digests[0], QString::fromLatin1(c.digest.toHex()));
        }
    }
}
