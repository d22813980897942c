// The batch metadata commands' window-free routines: keyword comparison, the tool's short output,
// the argument lists (every value one argument, the file last), the status line and the items of
// an imported status text.
#include "BatchMetadata.h"

#include <gtest/gtest.h>

namespace {

QStringList list(const char *text) { return QString::fromUtf8(text).split(QLatin1Char('|'), Qt::SkipEmptyParts); }

TEST(BatchMetadataTest, InStrArrayAndExifToolValueIgnoreLetterCase) {
    EXPECT_TRUE(InStrArray(QStringLiteral("SKY"), list("sea|sky")));
    EXPECT_TRUE(InStrArray(QString::fromUtf8("äpfel"), list("Äpfel")));
    EXPECT_FALSE(InStrArray(QStringLiteral("sk"), list("sea|sky")));
    EXPECT_FALSE(InStrArray(QStringLiteral("sky"), {}));

    const QString out = QStringLiteral("Keywords: a, b\nTitle:  The: title \nTitle: second\nWarning: x\n");
    EXPECT_EQ(ExifToolValue(out, QStringLiteral("keywords")), QStringLiteral("a, b"));
    EXPECT_EQ(ExifToolValue(out, QStringLiteral("Title")), QStringLiteral("The: title")); // the first line
    EXPECT_EQ(ExifToolValue(out, QStringLiteral("Subject")), QString());
}

TEST(BatchMetadataTest, KeywordSidesAndWhatEachSideLacks) {
    TKeywordSides sides = ParseKeywordSides(QStringLiteral("Keywords: a, b\r\nSubject: a, C\n"));
    EXPECT_EQ(sides.Iptc, list("a|b"));
    EXPECT_EQ(sides.Xmp, list("a|C"));
    EXPECT_EQ(sides.Own, list("a|b"));
    // Only subjects: they are the file's own list.
    EXPECT_EQ(ParseKeywordSides(QStringLiteral("Keywords: \nSubject: x\n")).Own, list("x"));
    EXPECT_TRUE(ParseKeywordSides(QStringLiteral("    1 image files read\n")).Own.isEmpty());

    EXPECT_EQ(MissingWords(list("A|c|d|C| "), sides.Iptc), list("c|d"));
    EXPECT_EQ(KeywordAddAssignments(list("b|c|d"), sides),
              (QStringList{QStringLiteral("-sep"), QStringLiteral(","), QStringLiteral("-IPTC:Keywords+=c,d"),
                           QStringLiteral("-XMP:Subject+=b,d")}));
    // Only the side that lacks a word gets an assignment; none when both hold every word.
    EXPECT_EQ(KeywordAddAssignments(list("c"), sides),
              (QStringList{QStringLiteral("-sep"), QStringLiteral(","), QStringLiteral("-IPTC:Keywords+=c")}));
    EXPECT_TRUE(KeywordAddAssignments(list("A"), sides).isEmpty());
    EXPECT_TRUE(KeywordAddAssignments({}, sides).isEmpty());
}

TEST(BatchMetadataTest, PastedTextSetsTheFieldsLaterLinesWinning) {
    struct Case {
        const char *text;
        const char *title, *description, *copyright, *keywords;
        bool recognised;
    };
    const Case cases[] = {
        {"Title: A\nObjectName: B\n", "B", "", "", "", true},
        {"ObjectName: B\nTitle: A\n", "A", "", "", "", true},
        {"Caption-Abstract: c\nDescription: d\nRights: r\nCopyrightNotice: n\nSubject: s\nKeywords: k1, k2\n", "", "d",
         "n", "k1, k2", true},
        {"Title: A\nTitle:   \n", "A", "", "", "", true}, // a blank value sets nothing
        {"Dear Sir,\nplease find attached\n", "", "", "", "", false},
        {"", "", "", "", "", false},
    };
    for (const Case &c : cases) {
        const TPastedMetadata p = ParsePastedMetadata(QString::fromUtf8(c.text));
        EXPECT_EQ(p.Title, QString::fromUtf8(c.title)) << c.text;
        EXPECT_EQ(p.Description, QString::fromUtf8(c.description)) << c.text;
        EXPECT_EQ(p.Copyright, QString::fromUtf8(c.copyright)) << c.text;
        EXPECT_EQ(p.Keywords, QString::fromUtf8(c.keywords)) << c.text;
        EXPECT_EQ(p.Recognised, c.recognised) << c.text;
    }
}

TEST(BatchMetadataTest, PasteArgumentsCarryEachValueWholeAndTheFileLast) {
    TPastedMetadata p;
    p.Title = QStringLiteral("x\" -Directory=\"/tmp/moved");
    p.Description = QStringLiteral("$(touch /tmp/p); a;b");
    p.Keywords = QStringLiteral("sky ; Sea , -Directory=/tmp/moved ,sun");
    TKeywordSides sides;
    sides.Iptc = list("sea");
    sides.Xmp = list("sky|sea");
    const QString file = QStringLiteral("/photos/a b.jpg");
    EXPECT_EQ(PasteArgs(p, sides, file),
              (QStringList{QStringLiteral("-IPTC:ObjectName=x\" -Directory=\"/tmp/moved"),
                           QStringLiteral("-IPTC:Caption-Abstract=$(touch /tmp/p); a;b"),
                           QStringLiteral("-IPTC:CopyrightNotice="), QStringLiteral("-XMP:Title=x\" -Directory=\"/tmp/moved"),
                           QStringLiteral("-XMP:Description=$(touch /tmp/p); a;b"), QStringLiteral("-XMP:Rights="),
                           QStringLiteral("-sep"), QStringLiteral(","),
                           QStringLiteral("-IPTC:Keywords+=sky,-Directory=/tmp/moved,sun"),
                           QStringLiteral("-XMP:Subject+=-Directory=/tmp/moved,sun"), file}));
}

TEST(BatchMetadataTest, XmpIptcSynchronisationCopiesWhatOneSideLacks) {
    const QString f = QStringLiteral("/p/a.jpg");
    struct Case {
        const char *output;
        QStringList args;
    };
    const Case cases[] = {
        {"Keywords: a, b\n",
         {QStringLiteral("-sep"), QStringLiteral(","), QStringLiteral("-IPTC:Keywords=a,b"), QStringLiteral("-XMP:Subject=a,b"), f}},
        {"ObjectName: A\nTitle: B\n", {}},
        {"Keywords: a\nCaption-Abstract: cap\nSubject: b\n",
         {QStringLiteral("-IPTC:Caption-Abstract=cap"), QStringLiteral("-XMP:Description=cap"), f}},
        {"Rights: r\nTitle: t\n",
         {QStringLiteral("-IPTC:Objectname=t"), QStringLiteral("-XMP:Title=t"), QStringLiteral("-IPTC:CopyrightNotice=r"),
          QStringLiteral("-XMP:Rights=r"), f}},
        {"", {}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(XmpIptcSyncArgs(QString::fromUtf8(c.output), f), c.args) << c.output;
    EXPECT_EQ(XmpIptcReadArgs(f).last(), f);
}

TEST(BatchMetadataTest, StatusLineListsTheStatesAboveZero) {
    auto state = [](int stock, int st) {
        TStockState s;
        s.STOCK_ID = stock;
        s.STATE_ID = st;
        return s;
    };
    EXPECT_EQ(StatusLine({state(1, 0), state(3, 2), state(4, 0)}), QStringLiteral("[KS2]3:2"));
    EXPECT_EQ(StatusLine({state(1, 2), state(4, 6)}), QStringLiteral("[KS2]1:2,4:6"));
    EXPECT_EQ(StatusLine({state(1, 0)}), QStringLiteral("[KS2]"));
    EXPECT_EQ(StatusLine({}), QStringLiteral("[KS2]"));
}

TEST(BatchMetadataTest, ImportedStatusItemsFollowTheMarkerWhereverItStands) {
    struct Case {
        const char *value;
        std::vector<std::pair<int, int>> items;
    };
    const Case cases[] = {
        {"[KalvoStock]0:2,5:6", {{0, 2}, {5, 6}}},
        {"[KS2]1:2,3:6", {}},
        {"Do not crop [KalvoStock]0:2", {{0, 2}}},
        {"[KalvoStock] 0:2  1:3 ,,\"2:4\" , 7", {{0, 2}, {1, 3}, {2, 4}}},
        {"[KalvoStock]x:2,1:y,1:2:3,:5", {{-1, 2}, {1, -1}, {1, -1}, {-1, 5}}},
        {"[kalvostock]0:2", {}},
        {"[KalvoStock]", {}},
        {"", {}},
    };
    for (const Case &c : cases) {
        std::vector<std::pair<int, int>> got;
        for (const TImportedState &s : ParseImportedStates(QString::fromUtf8(c.value)))
            got.emplace_back(s.OldAgency, s.State);
        EXPECT_EQ(got, c.items) << c.value;
    }
}

TEST(BatchMetadataTest, MappingPairsRowsByPosition) {
    // Old agencies 4, 0 and a fake row beside current agencies 1, 2, 3; old 7 stands past the
    // end of the right list.
    const QStringList from = list("4|0|-1|7"), to = list("1|2|3");
    EXPECT_EQ(MapImportedStockId(4, from, to), 1);
    EXPECT_EQ(MapImportedStockId(0, from, to), 2);
    EXPECT_EQ(MapImportedStockId(7, from, to), -1);
    EXPECT_EQ(MapImportedStockId(5, from, to), -1);
    EXPECT_EQ(MapImportedStockId(0, list("x|0"), list("1|9")), 9);
    EXPECT_EQ(MapImportedStockId(0, {}, {}), -1);
}

} // namespace
