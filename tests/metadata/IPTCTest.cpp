#include "IptcTestBlocks.h"
#include "TestSupport.h"
#include "dIPTC.h"

#include <QSet>
#include <functional>
#include <gtest/gtest.h>

using namespace iptctest;

namespace {

QString keywordsOf(const QByteArray &sectionBytes) {
    TIPTCdata d(nullptr);
    d.ParseIPTCBlock(sectionBytes);
    return d.GetTagValue("Keywords");
}

} // namespace

TEST(IPTC, TableRowsAreUniqueAndFoundWithoutCase) {
    QSet<int> ids;
    QSet<QString> names;
    for (const TIPTCTableRow &r : IPTCTable) {
        ids.insert(r.Record * 256 + r.Dataset);
        names.insert(QString::fromLatin1(r.Name).toLower());
    }
    EXPECT_EQ(ids.size(), int(IPTCTable.size()));
    EXPECT_EQ(names.size(), int(IPTCTable.size()));
    EXPECT_EQ(FindIPTCTableRow("keywords"), 11);
    EXPECT_EQ(FindIPTCTableRow("SUBFILE"), 48);
    EXPECT_EQ(FindIPTCTableRow("Custom_5"), -1);
}

TEST(IPTC, BlockBytes) {
    // A new block: 2:00 = 4 first, the IPTC resource, an empty URL resource.
    TIPTCdata d(nullptr);
    const QByteArray empty = d.BuildIPTCBlock();
    EXPECT_EQ(empty, Photoshop + QByteArray("8BIM\x04\x04\0\0\0\0\0\x08"
                                            "\x1C\x02\0\0\x02\0\x04"
                                            "\0"
                                            "8BIM\x04\x0B\0\0\0\0\0\0",
                                            32));
    EXPECT_EQ(empty.size(), 46);

    d.SetTagByName("Keywords", QStringLiteral("sky"));
    EXPECT_EQ(d.BuildIPTCBlock(),
              Photoshop + "8BIM\x04\x04" + QByteArray("\0\0\0\0\0\x10", 6) +
                  QByteArray("\x1C\x02\0\0\x02\0\x04", 7) + QByteArray("\x1C\x02\x19\0\x03sky\0", 9) +
                  QByteArray("8BIM\x04\x0B\0\0\0\0\0\0", 12));

    // Several datasets in the order they were added, one per list item, odd total: no pad byte.
    d.SetTagByName("ObjectName", QStringLiteral("T"));
    d.SetTagByName("keywords", QStringLiteral("b"));
    const QByteArray data = QByteArray("\x1C\x02\0\0\x02\0\x04", 7) + dataset(2, 25, "sky") +
                            dataset(2, 25, "b") + dataset(2, 5, "T");
    EXPECT_EQ(data.size() % 2, 1);
    EXPECT_EQ(d.BuildIPTCBlock(), Photoshop + resource(0x0404, data + QByteArray(1, '\0')) +
                                      QByteArray("8BIM\x04\x0B\0\0\0\0\0\0", 12));
}

TEST(IPTC, CommaLists) {
    struct Case {
        const char *oldList, *newList, *merged;
    };
    const Case cases[] = {
        {"", "Sky,sky,Cloud", "Sky,Cloud"},
        {"Sky", "sky, Cloud ,,", "Sky,Cloud"},
        {"a b", "", "a b"},
        {"a,b", "", "a,b"},
        {"\"quoted\", x", "X", "quoted,x"},
        {"\xC3\x89t\xC3\xA9", "\xC3\xA9T\xC3\x89,\xC3\xBC", "\xC3\x89t\xC3\xA9,\xC3\xBC"},
        {" lone ", "", " lone "}, // without a comma a text stands as it is
    };
    for (const Case &c : cases)
        EXPECT_EQ(MergeIPTCLists(QString::fromUtf8(c.oldList), QString::fromUtf8(c.newList)),
                  QString::fromUtf8(c.merged))
            << c.oldList << " + " << c.newList;
    EXPECT_EQ(SplitIPTCList(QStringLiteral(" a , \"b\",,c ")),
              (QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}));
    EXPECT_EQ(MakeIPTCListDatasets(2, 25, " a ,b,, c "),
              dataset(2, 25, "a") + dataset(2, 25, "b") + dataset(2, 25, "") + dataset(2, 25, "c"));
    EXPECT_EQ(MakeIPTCListDatasets(2, 25, "  "), QByteArray());
}

TEST(IPTC, EveryDatasetIsKeptAndListsReadAsOneEntry) {
    const QByteArray data = dataset(1, 0, QByteArray("\0\x04", 2)) + dataset(1, 5, "dest") +
                            dataset(1, 90, "x") + dataset(2, 0, QByteArray("\0\x02", 2)) +
                            dataset(2, 25, "Sky") + dataset(2, 5, "Name") + dataset(2, 25, "sky") +
                            dataset(2, 25, "Cloud") + dataset(2, 25, "a b") +
                            dataset(2, 25, "c,d") + dataset(2, 200, "custom") +
                            dataset(8, 25, "unnamed") + dataset(8, 10, "s") + dataset(3, 5, "r3") +
                            dataset(9, 10, "r9") + dataset(2, 5, "Second") +
                            QByteArray("\x1C\x02\x78\x80\x02\x00\x04", 7) + "long";
    TIPTCdata d(nullptr);
    d.ParseIPTCBlock(psBlock(data));
    // The view: records 2 and 8 by name, a list in one entry at its first occurrence.
    ASSERT_EQ(d.GetTagCount(), 6);
    const QByteArray names[] = {"Keywords", "ObjectName", "Custom_200", "Subfile", "ObjectName",
                                "ImageCaption"};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(d.GetTag(i).Name, names[i]);
    EXPECT_EQ(d.GetTagValue("keywords"), QStringLiteral("Sky,Cloud,a b,c,d"));
    EXPECT_EQ(d.GetTagValue("ObjectName"), QStringLiteral("Name"));
    EXPECT_EQ(d.GetTagValue("ImageCaption"), QStringLiteral("long")); // extended length
    EXPECT_EQ(d.GetTag(2).RecordNumber, 2);
    EXPECT_EQ(d.GetTag(2).TagNumber, 200);
    EXPECT_EQ(d.GetTag(2).Description, QByteArray("Custom_200"));
    EXPECT_EQ(d.GetTagValue("Nothing", QStringLiteral("def")), QStringLiteral("def"));

    // The block: every dataset of every record, byte for byte and in its order, the file's
    // own 2:00 included; nothing is added or merged, and an unchanged resource keeps even its
    // odd size.
    EXPECT_EQ(d.Datasets().size(), 17u);
    EXPECT_EQ(d.BuildIPTCBlock(), Photoshop + resource(0x0404, data));
}

TEST(IPTC, DamagedAndBareBlocks) {
    // No "Photoshop 3.0": a bare IIM block, its first dataset well past the start.
    EXPECT_EQ(keywordsOf(section(QByteArray(20, 'z') + dataset(2, 25, "bare"))), QStringLiteral("bare"));
    // A dataset whose length runs past the end keeps what is there, and the walk ends.
    const QByteArray cut = section(dataset(2, 25, "one") + QByteArray("\x1C\x02\x19\x00\x40", 5) + "tw");
    EXPECT_EQ(keywordsOf(cut), QStringLiteral("one,tw"));
    // Extended-length datasets are read by their real length.
    const QByteArray extended =
        section(QByteArray("\x1C\x02\x19\x80\x02\x00\x04", 7) + "long" + dataset(2, 25, "next"));
    EXPECT_EQ(keywordsOf(extended), QStringLiteral("long,next"));
    // Empty and tiny sections: no entries, a fresh block.
    for (const QByteArray &s : {QByteArray("\x00\x02", 2), QByteArray(1, 'x'), section(Photoshop)}) {
        TIPTCdata d(nullptr);
        d.ParseIPTCBlock(s);
        EXPECT_FALSE(d.HasData());
        EXPECT_FALSE(d.IsDamaged());
        EXPECT_NO_THROW(d.BuildIPTCBlock());
    }
    // Resources that cannot all be walked: what can be read shows, nothing is written, since
    // the rewrite would lose the rest.
    const QByteArray cutIptc = Photoshop + "8BIM\x04\x04" + QByteArray(2, '\0') + be32(4000) +
                               dataset(2, 25, "seen");
    struct Damaged {
        QByteArray section;
        const char *keywords;
    };
    for (const Damaged &c : {Damaged{section(Photoshop + "8BIM\x04"), ""},
                             Damaged{section(Photoshop + "junkjunkjunk"), ""},
                             Damaged{psBlock(dataset(2, 25, "kw")) + "8BIMbroken", "kw"},
                             Damaged{section(cutIptc), "seen"}}) {
        TIPTCdata d(nullptr);
        d.ParseIPTCBlock(c.section);
        EXPECT_TRUE(d.IsDamaged());
        EXPECT_EQ(d.GetTagValue("Keywords"), QString::fromLatin1(c.keywords));
        EXPECT_THROW(d.BuildIPTCBlock(), EIPTCError);
    }
    // More datasets than are kept: not read whole, so not written.
    QByteArray many;
    for (size_t i = 0; i <= iptc::MaxDatasets; ++i)
        many += dataset(2, 25, "k");
    TIPTCdata tooMany(nullptr);
    tooMany.ParseIPTCBlock(psBlock(many));
    EXPECT_TRUE(tooMany.IsDamaged());
    EXPECT_EQ(tooMany.GetTagValue("Keywords"), QStringLiteral("k"));
    EXPECT_THROW(tooMany.BuildIPTCBlock(), EIPTCError);

    // Zero bytes between resources are padding, not damage.
    TIPTCdata padded(nullptr);
    padded.ParseIPTCBlock(section(Photoshop + QByteArray(3, '\0') + resource(0x0404, dataset(2, 25, "p")) +
                                  QByteArray(5, '\0')));
    EXPECT_FALSE(padded.IsDamaged());
    EXPECT_EQ(padded.GetTagValue("Keywords"), QStringLiteral("p"));
}

TEST(IPTC, ResourcesOutsideTheIptcResourceAreNotRead) {
    // A 20 KB resource after the IPTC one whose bytes look like datasets.
    QByteArray lookalike;
    while (lookalike.size() < 20000)
        lookalike += dataset(2, 25, "bad");
    const QByteArray iptc = dataset(2, 25, "good");
    const QByteArray others = resource(0x040C, lookalike) + resource(0x0425, QByteArray(16, 'd')) +
                              resource(0x0406, "abc", "nm");
    TIPTCdata d(nullptr);
    d.ParseIPTCBlock(psBlock(iptc, others));
    EXPECT_EQ(d.GetTagValue("Keywords"), QStringLiteral("good"));
    ASSERT_EQ(d.GetTagCount(), 1);

    d.SetTagByName("Keywords", QStringLiteral("more"));
    const QByteArray built = d.BuildIPTCBlock();
    const QByteArray newData =
        QByteArray("\x1C\x02\0\0\x02\0\x04", 7) + dataset(2, 25, "good") + dataset(2, 25, "more");
    // The IPTC resource in its place, the others byte for byte, the digest too: it did not
    // match the IPTC before.
    EXPECT_EQ(built, Photoshop + resource(0x0404, newData + QByteArray(1, '\0')) + others);
}

TEST(IPTC, SettingByName) {
    TIPTCdata d(nullptr);
    d.ParseIPTCBlock(psBlock(dataset(2, 25, "sky") + dataset(2, 5, "Title")));

    struct Case {
        const char *name;
        const char *value;
        int index;
        const char *keywords;
        const char *objectName;
    };
    const Case cases[] = {
        {"KEYWORDS", "", 0, "sky", "Title"},            // an empty value changes no list
        {"Keywords", "Sky, cloud", 0, "sky,cloud", "Title"},
        {"ObjectName", "", 1, "sky,cloud", "Title"},    // nor a single value
        {"objectname", "New", 1, "sky,cloud", "New"},
        {"NoSuchName", "x", -1, "sky,cloud", "New"},
        {"Custom_200", "x", -1, "sky,cloud", "New"},
        {"SKIP", "x", -1, "sky,cloud", "New"},          // the record version is never an entry
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(d.SetTagByName(c.name, QString::fromUtf8(c.value)), c.index);
        EXPECT_EQ(d.GetTagValue("Keywords"), QString::fromUtf8(c.keywords));
        EXPECT_EQ(d.GetTagValue("ObjectName"), QString::fromUtf8(c.objectName));
    }
    EXPECT_EQ(d.GetTagCount(), 2);

    // Missing entries: an empty value adds an empty one; an empty keyword list writes nothing,
    // an empty object name a dataset of length 0.
    TIPTCdata fresh(nullptr);
    EXPECT_EQ(fresh.SetTagByName("Keywords", QString()), 0);
    EXPECT_EQ(fresh.SetTagByName("ObjectName", QString()), 1);
    const QByteArray built = fresh.BuildIPTCBlock();
    EXPECT_FALSE(built.contains(QByteArray("\x1C\x02\x19", 3)));
    EXPECT_TRUE(built.contains(dataset(2, 5, "")));

    fresh.RemoveTag("keywords");
    fresh.RemoveTag("absent");
    EXPECT_EQ(fresh.GetTagCount(), 1);
    EXPECT_EQ(fresh.FindTag("ObjectName"), 0);
}

TEST(IPTC, Encodings) {
    // Windows-1252 unless the block declares UTF-8.
    TIPTCdata d(nullptr);
    d.SetTagByName("Keywords", QStringLiteral("caf\u00E9,\u20AC"));
    d.SetTagByName("Copyright", QStringLiteral("\u00A9 Me"));
    EXPECT_EQ(d.GetTag(0).Data, QByteArray("caf\xE9,\x80"));
    EXPECT_EQ(d.GetTag(1).Data, QByteArray("\xA9 Me"));
    TIPTCdata back(nullptr);
    back.ParseIPTCBlock(section(d.BuildIPTCBlock()));
    EXPECT_FALSE(back.IsUtf8());
    EXPECT_EQ(back.GetTagValue("Keywords"), QStringLiteral("caf\u00E9,\u20AC"));
    EXPECT_EQ(back.GetTagValue("Copyright"), QStringLiteral("\u00A9 Me"));

    // A character Windows-1252 lacks turns the block into UTF-8: every text re-encoded whole,
    // 1:90 declaring it first.
    d.SetTagByName("Keywords", QStringLiteral("\u65E5\u672C"));
    d.SetTagByName("ObjectName", QStringLiteral("a\u0141"));
    EXPECT_TRUE(d.IsUtf8());
    const QByteArray converted = d.BuildIPTCBlock();
    EXPECT_EQ(converted.mid(14 + 12, 8), dataset(1, 90, "\x1B%G"));
    EXPECT_TRUE(converted.contains(dataset(2, 116, "\xC2\xA9 Me")));
    TIPTCdata convertedBack(nullptr);
    convertedBack.ParseIPTCBlock(section(converted));
    EXPECT_EQ(convertedBack.GetTagValue("Keywords"), QStringLiteral("caf\u00E9,\u20AC,\u65E5\u672C"));
    EXPECT_EQ(convertedBack.GetTagValue("Copyright"), QStringLiteral("\u00A9 Me"));
    EXPECT_EQ(convertedBack.GetTagValue("ObjectName"), QStringLiteral("a\u0141"));

    // A block that declares UTF-8 is read and written as UTF-8, declaration first.
    TIPTCdata u(nullptr);
    u.ParseIPTCBlock(psBlock(dataset(1, 90, "\x1B%G") + dataset(2, 25, "caf\xC3\xA9")));
    EXPECT_TRUE(u.IsUtf8());
    EXPECT_EQ(u.GetTagValue("Keywords"), QStringLiteral("caf\u00E9"));
    u.SetTagByName("Keywords", QStringLiteral("\u65E5\u672C"));
    const QByteArray built = u.BuildIPTCBlock();
    EXPECT_EQ(built.mid(14 + 12, 8), dataset(1, 90, "\x1B%G"));
    EXPECT_TRUE(built.contains(dataset(2, 25, "\xE6\x97\xA5\xE6\x9C\xAC")));
    TIPTCdata uback(nullptr);
    uback.ParseIPTCBlock(section(built));
    EXPECT_EQ(uback.GetTagValue("Keywords"), QStringLiteral("caf\u00E9,\u65E5\u672C"));
}

// An entry with a value as it stands, as a caller working on entries stores it (no cut).
TTagEntry rawEntry(int record, int number, const QByteArray &value) {
    TTagEntry e;
    e.RecordNumber = quint16(record);
    e.TagNumber = quint16(number);
    e.Data = value;
    return e;
}

TEST(IPTC, SizeLimits) {
    TIPTCdata d(nullptr);
    d.AddTag(rawEntry(2, 120, QByteArray(iptc::MaxDatasetSize, 'c')));
    EXPECT_NO_THROW(d.BuildIPTCBlock());
    d.SetTag(0, rawEntry(2, 120, QByteArray(iptc::MaxDatasetSize + 1, 'c')));
    EXPECT_THROW(d.BuildIPTCBlock(), EIPTCError);
    EXPECT_THROW(MakeIPTCDataset(2, 120, QByteArray(40000, 'x')), EIPTCError);

    // A block larger than one segment is split over several, each with its header, and the
    // pieces join into the same datasets again.
    TIPTCdata many(nullptr);
    many.AddTag(rawEntry(2, 120, QByteArray(30000, 'c')));
    many.AddTag(rawEntry(2, 105, QByteArray(30000, 'h')));
    many.AddTag(rawEntry(2, 40, QByteArray(6000, 's')));
    const QByteArray block = many.BuildIPTCBlock();
    ASSERT_GT(block.size(), iptc::MaxPayloadSize);
    const std::vector<QByteArray> payloads = SplitPhotoshopBlock(block);
    ASSERT_EQ(payloads.size(), 2u);
    std::vector<QByteArray> sections;
    for (const QByteArray &p : payloads) {
        EXPECT_LE(p.size(), iptc::MaxPayloadSize);
        EXPECT_TRUE(p.startsWith(Photoshop));
        sections.push_back(section(p));
    }
    TIPTCdata back(nullptr);
    back.ParseIPTCSegments(sections);
    EXPECT_FALSE(back.IsDamaged());
    std::vector<TIPTCDataset> expected = many.Datasets();
    expected.insert(expected.begin(), {2, 0, QByteArray("\0\x04", 2), {}}); // a new block's 2:00
    EXPECT_EQ(back.Datasets(), expected);
    EXPECT_EQ(SplitPhotoshopBlock(Photoshop + "small"), std::vector<QByteArray>{Photoshop + "small"});
}

TEST(IPTC, ListCallsTouchOnlyTheirDatasets) {
    // A block another program wrote: the envelope record first, keywords holding a comma, a
    // quote and two spellings of one word, a caption between them.
    const QByteArray envelope = dataset(1, 5, "dest") + dataset(2, 0, QByteArray("\0\x04", 2));
    const QByteArray title = dataset(2, 5, "Title"), caption = dataset(2, 120, "cap");
    const QByteArray smith = dataset(2, 25, "Smith, John"), vinyl = dataset(2, 25, "12\" vinyl"),
                     plain = dataset(2, 25, "plain"), plainUpper = dataset(2, 25, "Plain");
    const QByteArray original = envelope + title + smith + vinyl + caption + plain + plainUpper;
    auto kw = [](const char *v) { return dataset(2, 25, v); };

    struct Case {
        const char *name;
        std::function<int(TIPTCdata &)> call;
        int result;
        QByteArray datasets; // the IPTC resource's datasets afterwards
    };
    const std::vector<Case> cases = {
        {"set the title", [](TIPTCdata &d) { return d.SetTagByName("ObjectName", QStringLiteral("New")); },
         0, envelope + dataset(2, 5, "New") + smith + vinyl + caption + plain + plainUpper},
        {"add as the window merges: the read list and new words",
         [](TIPTCdata &d) {
             return d.SetTagByName("Keywords", d.GetTagValue("Keywords") + QStringLiteral(",john,Added,added"));
         },
         1, original + kw("Added")},
        {"add through AddListValues", [](TIPTCdata &d) { return d.AddListValues("keywords", QStringLiteral("PLAIN, new")); },
         1, original + kw("new")},
        {"remove a word: both spellings", [](TIPTCdata &d) { return d.RemoveListValues("Keywords", QStringLiteral("PLAIN")); },
         2, envelope + title + smith + vinyl + caption},
        {"remove a word that shares its dataset: nothing",
         [](TIPTCdata &d) { return d.RemoveListValues("Keywords", QStringLiteral("John")); }, 0, original},
        {"remove both words of a dataset, and one read without its quote",
         [](TIPTCdata &d) { return d.RemoveListValues("Keywords", QStringLiteral("john,smith,12 vinyl")); },
         2, envelope + title + caption + plain + plainUpper},
        {"SetTag with words taken out removes their datasets",
         [](TIPTCdata &d) {
             TTagEntry e = d.GetTag(1);
             e.Data = "Smith,John,12 vinyl";
             d.SetTag(1, e);
             return d.GetTagCount();
         },
         3, envelope + title + smith + vinyl + caption},
        {"SetTag with a word added at the end appends",
         [](TIPTCdata &d) {
             TTagEntry e = d.GetTag(1);
             e.Data += ",more";
             d.SetTag(1, e);
             return d.GetTagCount();
         },
         3, original + kw("more")},
        {"SetTag that splits a dataset rebuilds where the list began",
         [](TIPTCdata &d) {
             TTagEntry e = d.GetTag(1);
             e.Data = "Smith,12 vinyl,plain";
             d.SetTag(1, e);
             return d.GetTagCount();
         },
         3, envelope + title + kw("Smith") + vinyl + plain + caption},
        {"sort: the whole list set", [](TIPTCdata &d) { return d.SetListValues("Keywords", QStringLiteral("12 vinyl,John,plain,Smith")); },
         1, envelope + title + vinyl + kw("John") + plain + kw("Smith") + caption},
        {"clear with RemoveTag", [](TIPTCdata &d) { d.RemoveTag("Keywords"); return d.FindTag("Keywords"); },
         -1, envelope + title + caption},
        {"clear with an empty whole list", [](TIPTCdata &d) { return d.SetListValues("Keywords", QString()); },
         -1, envelope + title + caption},
        {"a name that is no list", [](TIPTCdata &d) { return d.SetListValues("ObjectName", QStringLiteral("x")); },
         -1, original},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TIPTCdata d(nullptr);
        d.ParseIPTCBlock(psBlock(original));
        EXPECT_EQ(d.GetTagValue("Keywords"), QStringLiteral("Smith,John,12 vinyl,plain"));
        EXPECT_EQ(c.call(d), c.result);
        QByteArray data = c.datasets;
        if (data.size() & 1)
            data.append('\0');
        const QByteArray built = d.BuildIPTCBlock();
        TIPTCdata back(nullptr), expected(nullptr);
        back.ParseIPTCBlock(section(built));
        expected.ParseIPTCBlock(psBlock(data));
        EXPECT_EQ(describe(back.Datasets()), describe(expected.Datasets()));
        EXPECT_EQ(built, Photoshop + resource(0x0404, data)); // untouched datasets byte for byte
    }
}

TEST(IPTC, ValuesAreCutToTheirDatasetBetweenTwoCharacters) {
    const struct {
        const char *name;
        QString value;
        int bytes;
        bool utf8;
        QString kept;
    } cases[] = {
        {"fits", QStringLiteral("abc"), 3, true, QStringLiteral("abc")},
        {"plain letters", QStringLiteral("abcdef"), 4, true, QStringLiteral("abcd")},
        {"a two-byte letter across the limit", QStringLiteral("abc\u0142d"), 4, true, QStringLiteral("abc")},
        {"Windows-1252: one byte each", QStringLiteral("ab\u00E9\u00E9"), 3, false, QStringLiteral("ab\u00E9")},
        {"a letter outside the first plane", QStringLiteral("ab\U0001F600c"), 5, true, QStringLiteral("ab")},
        {"a letter and its accent stay together", QStringLiteral("abe\u0301f"), 4, true, QStringLiteral("ab")},
    };
    for (const auto &c : cases)
        EXPECT_EQ(FitIPTCText(c.value, c.bytes, c.utf8), c.kept) << c.name;

    // The calls that set datasets by name cut to the table's length and say what they cut, once;
    // a value as it stands (AddTag) is not theirs to cut.
    TIPTCdata d(nullptr);
    d.ParseIPTCBlock(psBlock(dataset(1, 90, "\x1B%G") + dataset(2, 0, QByteArray("\0\x04", 2))));
    const QString title = QString(63, QLatin1Char('t')) + QStringLiteral("\u0142\u00F3d\u017A");
    d.SetTagByName("ObjectName", title);
    d.SetTagByName("ObjectName", title);
    d.AddListItems("Keywords", {QStringLiteral("short"), QString(70, QLatin1Char('k'))});
    EXPECT_EQ(d.GetTagValue("ObjectName"), QString(63, QLatin1Char('t')));
    EXPECT_EQ(d.ListItems("Keywords"), (QStringList{QStringLiteral("short"), QString(64, QLatin1Char('k'))}));
    ASSERT_EQ(d.Cuts().size(), 2u);
    EXPECT_EQ(d.Cuts()[0].Name, QByteArray("ObjectName"));
    EXPECT_EQ(d.Cuts()[0].Value, title);
    EXPECT_EQ(d.Cuts()[1].MaxBytes, 64);
}
