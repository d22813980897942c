// The batch metadata commands' window-free routines: keyword comparison, the tool's short output,
// the argument lists (every value one argument, the file last), the status line and the items of
// an imported status text.
#include "BatchMetadata.h"

#include <optional>

#include <gtest/gtest.h>

namespace {

// Splits on '|' and drops empty parts, so list("") is an empty list and the case tables below use
// "" for no keywords.
QStringList list(const char *text) { return QString::fromUtf8(text).split(QLatin1Char('|'), Qt::SkipEmptyParts); }

TEST(BatchMetadataTest, InStrArrayAndExifToolValueIgnoreLetterCase) {
    EXPECT_TRUE(InStrArray(QStringLiteral("SKY"), list("sea|sky")));
    // Letter case is ignored beyond ASCII too: "äpfel" matches "Äpfel".
    EXPECT_TRUE(InStrArray(QString::fromUtf8("äpfel"), list("Äpfel")));
    // Only whole items match; a prefix such as "sk" does not.
    EXPECT_FALSE(InStrArray(QStringLiteral("sk"), list("sea|sky")));
    EXPECT_FALSE(InStrArray(QStringLiteral("sky"), {}));

    // Two Title lines, a value holding its own ": ", and spaces around a value, to pin down which
    // text ExifToolValue returns.
    const QString out = QStringLiteral("Keywords: a, b\nTitle:  The: title \nTitle: second\nWarning: x\n");
    // The tag name is compared ignoring case, and the value is everything after the first ": ".
    EXPECT_EQ(ExifToolValue(out, QStringLiteral("keywords")), QStringLiteral("a, b"));
    EXPECT_EQ(ExifToolValue(out, QStringLiteral("Title")), QStringLiteral("The: title")); // the first line
    // A tag with no line yields a null QString.
    EXPECT_EQ(ExifToolValue(out, QStringLiteral("Subject")), QString());
}

// The tool's XML output (-X) for one file: each tag "Group:Name" with its items, a list when it
// has several.
QString toolXml(const std::vector<std::pair<const char *, QStringList>> &tags) {
    // The namespace declarations let the prefixed tag names such as IPTC:Keywords parse as XML.
    QString xml = QStringLiteral("<?xml version='1.0' encoding='UTF-8'?>\n"
                                 "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>\n"
                                 "<rdf:Description rdf:about='/p/a.jpg' xmlns:IPTC='http://ns.exiftool.org/IPTC/IPTC/1.0/'"
                                 " xmlns:XMP-dc='http://ns.exiftool.org/XMP/XMP-dc/1.0/'>\n");
    for (const auto &[name, items] : tags) {
        xml += QStringLiteral(" <%1>").arg(QLatin1String(name));
        // One item is written as bare text and several as an rdf:Bag, so the parser under test
        // must read both shapes.
        if (items.size() == 1) {
            // Escaping keeps quotes and ampersands in items such as 12" vinyl intact through the
            // XML.
            xml += items[0].toHtmlEscaped();
        } else {
            xml += QStringLiteral("<rdf:Bag>");
            for (const QString &item : items)
                xml += QStringLiteral("<rdf:li>%1</rdf:li>").arg(item.toHtmlEscaped());
            xml += QStringLiteral("</rdf:Bag>");
        }
        xml += QStringLiteral("</%1>\n").arg(QLatin1String(name));
    }
    return xml + QStringLiteral("</rdf:Description>\n</rdf:RDF>\n");
}

TEST(BatchMetadataTest, KeywordSidesAndWhatEachSideLacks) {
    TKeywordSides sides =
        ParseKeywordSides(toolXml({{"IPTC:Keywords", list("Smith, John|12\" vinyl|b")}, {"XMP-dc:Subject", list("Smith, John|C")}}));
    EXPECT_EQ(sides.Iptc, list("Smith, John|12\" vinyl|b"));
    EXPECT_EQ(sides.Xmp, list("Smith, John|C"));
    // With IPTC keywords present, the file's own list is the IPTC one, not the XMP subjects.
    EXPECT_EQ(sides.Own, sides.Iptc);
    // Only subjects: they are the file's own list; an error line before the XML changes nothing.
    EXPECT_EQ(ParseKeywordSides(QStringLiteral("Warning: x\n") + toolXml({{"XMP-dc:Subject", list("x")}})).Own, list("x"));
    // Output with no XML at all gives empty sides.
    EXPECT_TRUE(ParseKeywordSides(QStringLiteral("Error: File not found - /p/a.jpg\n")).Own.isEmpty());

    // Worked case: against IPTC "Smith, John|12\" vinyl|b", "smith, john" is dropped by case, "C"
    // folds into "c", and the blank " " is dropped, leaving "c|d".
    EXPECT_EQ(MissingWords(list("smith, john|c|d|C| "), sides.Iptc), list("c|d"));
    // One assignment per item and side that lacks it, the item whole.
    EXPECT_EQ(KeywordAddAssignments(list("b|c|12\" vinyl|-x"), sides),
              (QStringList{QStringLiteral("-IPTC:Keywords+=c"), QStringLiteral("-IPTC:Keywords+=-x"),
                           QStringLiteral("-XMP:Subject+=b"), QStringLiteral("-XMP:Subject+=12\" vinyl"),
                           QStringLiteral("-XMP:Subject+=-x")}));
    // "SMITH, JOHN" is on both sides ignoring case, so nothing is written.
    EXPECT_TRUE(KeywordAddAssignments(list("SMITH, JOHN"), sides).isEmpty());
    EXPECT_TRUE(KeywordAddAssignments({}, sides).isEmpty());
}

TEST(BatchMetadataTest, PastedTextSetsOnlyTheFieldsItNamesLaterLinesWinning) {
    struct Case {
        const char *text;
        const char *title, *description, *copyright; // nullptr: absent
        const char *keywords;
        bool recognised;
    };
    const Case cases[] = {
        {"Title: A\nObjectName: B\n", "B", nullptr, nullptr, "", true},
        {"ObjectName: B\nTitle: A\n", "A", nullptr, nullptr, "", true},
        {"Caption-Abstract: c\nDescription: d\nRights: r\nCopyrightNotice: n\nSubject: s\nKeywords: k1, Smith; 12\" vinyl\n",
         nullptr, "d", "n", "k1|Smith|12\" vinyl", true},
        // Only keywords: the three texts stay absent, the paste leaves them alone.
        {"Keywords: sea, sky\n", nullptr, nullptr, nullptr, "sea|sky", true},
        // A line with an empty value is present: the paste clears that field.
        {"Title: A\nTitle:   \n", "", nullptr, nullptr, "", true},
        {"Dear Sir,\nplease find attached\n", nullptr, nullptr, nullptr, "", false},
        {"", nullptr, nullptr, nullptr, "", false},
    };
    // Maps nullptr to nullopt so an absent field and an empty one ("") compare differently.
    auto field = [](const char *v) { return v ? std::optional<QString>(QString::fromUtf8(v)) : std::nullopt; };
    for (const Case &c : cases) {
        const TPastedMetadata p = ParsePastedMetadata(QString::fromUtf8(c.text));
        // Streaming the text names the failing case.
        EXPECT_EQ(p.Title, field(c.title)) << c.text;
        EXPECT_EQ(p.Description, field(c.description)) << c.text;
        EXPECT_EQ(p.Copyright, field(c.copyright)) << c.text;
        EXPECT_EQ(p.Keywords, list(c.keywords)) << c.text;
        EXPECT_EQ(p.Recognised, c.recognised) << c.text;
    }
}

TEST(BatchMetadataTest, PasteArgumentsCarryEachValueWholeAndTheFileLast) {
    TPastedMetadata p;
    // A quote and option-like text inside a value; the expected arguments keep it whole in a
    // single argument.
    p.Title = QStringLiteral("x\" -Directory=\"/tmp/moved");
    // Shell characters appear verbatim in the expected argument.
    p.Description = QStringLiteral("$(touch /tmp/p); a;b");
    // Against IPTC "sea" and XMP "sky|sea": IPTC gets sky, -Directory=/tmp/moved and sun ("Sea"
    // matches "sea" by case), while XMP gets only -Directory=/tmp/moved and sun.
    p.Keywords = list("sky|Sea|-Directory=/tmp/moved|sun");
    TKeywordSides sides;
    sides.Iptc = list("sea");
    sides.Xmp = list("sky|sea");
    const QString file = QStringLiteral("/photos/a b.jpg");
    EXPECT_EQ(PasteArgs(p, sides, file),
              (QStringList{QStringLiteral("-IPTC:ObjectName=x\" -Directory=\"/tmp/moved"),
                           QStringLiteral("-XMP:Title=x\" -Directory=\"/tmp/moved"),
                           QStringLiteral("-IPTC:Caption-Abstract=$(touch /tmp/p); a;b"),
                           QStringLiteral("-XMP:Description=$(touch /tmp/p); a;b"),
                           QStringLiteral("-IPTC:Keywords+=sky"), QStringLiteral("-IPTC:Keywords+=-Directory=/tmp/moved"),
                           QStringLiteral("-IPTC:Keywords+=sun"), QStringLiteral("-XMP:Subject+=-Directory=/tmp/moved"),
                           QStringLiteral("-XMP:Subject+=sun"), file}));
    // Nothing to write: no arguments at all.
    TPastedMetadata present;
    present.Keywords = list("sea");
    present.Recognised = true;
    // Only keywords both sides already hold: the result is empty, without even the file.
    EXPECT_TRUE(PasteArgs(present, sides, file).isEmpty());
}

TEST(BatchMetadataTest, XmpIptcSynchronisationCopiesWhatOneSideLacks) {
    const QString f = QStringLiteral("/p/a.jpg");
    struct Case {
        QString output;
        QStringList args;
    };
    // Only IPTC keywords: every item is written to both sides with "=", IPTC first.
    const Case cases[] = {
        {toolXml({{"IPTC:Keywords", list("Smith, John|b")}}),
         {QStringLiteral("-IPTC:Keywords=Smith, John"), QStringLiteral("-IPTC:Keywords=b"),
          QStringLiteral("-XMP:Subject=Smith, John"), QStringLiteral("-XMP:Subject=b"), f}},
        {toolXml({{"IPTC:ObjectName", list("A")}, {"XMP-dc:Title", list("B")}}), {}},
        {toolXml({{"IPTC:Keywords", list("a")}, {"IPTC:Caption-Abstract", {QStringLiteral("line\nbreak")}},
                  {"XMP-dc:Subject", list("b")}}),
         {QStringLiteral("-IPTC:Caption-Abstract=line\nbreak"), QStringLiteral("-XMP:Description=line\nbreak"), f}},
        {toolXml({{"XMP-dc:Rights", list("r")}, {"XMP-dc:Title", list("t")}}),
         {QStringLiteral("-IPTC:ObjectName=t"), QStringLiteral("-XMP:Title=t"), QStringLiteral("-IPTC:CopyrightNotice=r"),
          QStringLiteral("-XMP:Rights=r"), f}},
        {QString(), {}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(XmpIptcSyncArgs(c.output, f), c.args) << c.output.toStdString();
    // The read arguments end with the file.
    EXPECT_EQ(XmpIptcReadArgs(f).last(), f);
}

TEST(BatchMetadataTest, StatusLineListsTheStatesAboveZero) {
    auto state = [](int stock, int st) {
        TStockState s;
        s.STOCK_ID = stock;
        s.STATE_ID = st;
        return s;
    };
    // States of zero are left out; the rest follow "[KS2]" as stock:state, comma-separated, in the
    // order given.
    EXPECT_EQ(StatusLine({state(1, 0), state(3, 2), state(4, 0)}), QStringLiteral("[KS2]3:2"));
    EXPECT_EQ(StatusLine({state(1, 2), state(4, 6)}), QStringLiteral("[KS2]1:2,4:6"));
    // With no nonzero state, only the marker remains.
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
    // The old id's position in from picks the entry at the same position in to: 4 is first, so 1;
    // 0 is second, so 2.
    EXPECT_EQ(MapImportedStockId(4, from, to), 1);
    EXPECT_EQ(MapImportedStockId(0, from, to), 2);
    // 7 is fourth but to has only three entries, so -1; 5 is not in from at all.
    EXPECT_EQ(MapImportedStockId(7, from, to), -1);
    EXPECT_EQ(MapImportedStockId(5, from, to), -1);
    // The "x" row is skipped over, and 0 at the second position maps to 9.
    EXPECT_EQ(MapImportedStockId(0, list("x|0"), list("1|9")), 9);
    EXPECT_EQ(MapImportedStockId(0, {}, {}), -1);
}

} // namespace
