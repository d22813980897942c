#include "BatchMetadata.h"

#include "MetadataTool.h"
#include "TextFile.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// Imported states are taken only from the text after this marker; a value without it gives no
// states.
const QLatin1String ImportMarker("[KalvoStock]");

// Returns the fallback unless the whole text is an integer, e.g. "12" gives 12 and "x" gives the
// fallback (-1 in every call here).
int numberOr(const QString &text, int fallback) {
    bool ok = false;
    const int n = text.toInt(&ok);
    return ok ? n : fallback;
}

// A comma text as the older program wrote it: items end at commas and at blanks (control
// characters count as blanks), a double quote opens a group that "" escapes inside.
QStringList splitCommaText(const QString &text) {
    QStringList items;
    const qsizetype n = text.size();
    qsizetype i = 0;
    auto skipBlanks = [&] {
        while (i < n && text[i] <= QLatin1Char(' '))
            ++i;
    };
    skipBlanks();
    // Example: `a, "b ""c""",d e` gives a, b "c", d and e. An unclosed quote takes the rest of the
    // text.
    while (i < n) {
        QString item;
        if (text[i] == QLatin1Char('"')) {
            for (++i; i < n; ++i) {
                if (text[i] != QLatin1Char('"')) {
                    item += text[i];
                } else if (i + 1 < n && text[i + 1] == QLatin1Char('"')) {
                    item += QLatin1Char('"');
                    ++i;
                } else {
                    ++i;
                    break;
                }
            }
        } else {
            while (i < n && text[i] > QLatin1Char(' ') && text[i] != QLatin1Char(','))
                item += text[i++];
        }
        // Empty items are dropped, so "a,,b" gives a and b; the empty pass still moves past its
        // comma, so the loop always advances.
        if (!item.isEmpty())
            items << item;
        skipBlanks();
        if (i < n && text[i] == QLatin1Char(',')) {
            ++i;
            skipBlanks();
        }
    }
    return items;
}

} // namespace

// Case-insensitive membership: both sides are upper-cased before comparing.
bool InStrArray(const QString &Text, const TStrArray &StrArray) {
    const QString upper = Text.toUpper();
    for (const QString &element : StrArray)
        if (element.toUpper() == upper)
            return true;
    return false;
}

// Returns the value of the first output line whose extracted tag name equals Name in upper case,
// or an empty string if no line matches.
QString ExifToolValue(const QString &Output, const QString &Name) {
    const QString wanted = Name.toUpper();
    for (const QString &line : SplitLines(Output))
        if (ExtractTagName(line) == wanted)
            return ExtractTagValue(line);
    return {};
}

// ---- Keywords

QStringList ItemAssignments(const QString &Tag, const QString &Op, const QStringList &Items) {
    // One "-Tag Op item" argument per non-empty item, e.g. Tag "XMP:Subject", Op "+=", items {sea,
    // ""} give only "-XMP:Subject+=sea".
    QStringList args;
    for (const QString &item : Items)
        if (!item.isEmpty())
            args << QLatin1Char('-') + Tag + Op + item;
    return args;
}

QStringList KeywordSidesArgs(const QString &FileName) {
    return ToolXmlReadArgs({QStringLiteral("IPTC:Keywords"), QStringLiteral("XMP:Subject")}, {FileName});
}

namespace {
TStrArray nonEmpty(const QStringList &items) {
    TStrArray out;
    for (const QString &item : items)
        if (!item.trimmed().isEmpty())
            out << item;
    return out;
}
} // namespace

// Blank-only items are dropped but kept items are not trimmed. Own is the IPTC list when it has
// any item, else the XMP list.
TKeywordSides ParseKeywordSides(const QString &Output) {
    const TToolFile file = ParseToolXmlFile(Output);
    TKeywordSides sides;
    sides.Iptc = nonEmpty(file.Items(QStringLiteral("Keywords")));
    sides.Xmp = nonEmpty(file.Items(QStringLiteral("Subject")));
    sides.Own = sides.Iptc.isEmpty() ? sides.Xmp : sides.Iptc;
    return sides;
}

// Keeps each word that is not blank, not in Have and not already kept, all compared
// case-insensitively: Words {Sea, sea, Sky} with Have {SKY} give {Sea}.
TStrArray MissingWords(const TStrArray &Words, const TStrArray &Have) {
    TStrArray missing;
    for (const QString &word : Words)
        if (!word.trimmed().isEmpty() && !InStrArray(word, Have) && !InStrArray(word, missing))
            missing << word;
    return missing;
}

// Each side is checked on its own, so a word missing only from XMP is added only to XMP.
QStringList KeywordAddAssignments(const TStrArray &Words, const TKeywordSides &Sides) {
    return ItemAssignments(QStringLiteral("IPTC:Keywords"), QStringLiteral("+="), MissingWords(Words, Sides.Iptc)) +
           ItemAssignments(QStringLiteral("XMP:Subject"), QStringLiteral("+="), MissingWords(Words, Sides.Xmp));
}

// ---- Copy and paste

QString CopiedMetadataText(const TToolFile &File) {
    // One "Name: items" line per tag, with items joined by ", "; control characters become '.' so
    // a value cannot break its line.
    QString text;
    for (const TToolTag &tag : File.Tags) {
        QString value = tag.Items.join(QLatin1String(", "));
        for (QChar &c : value)
            if (c.unicode() < 0x20 || c.unicode() == 0x7F)
                c = QLatin1Char('.');
        text += tag.Name + QLatin1String(": ") + value + QLatin1Char('\n');
    }
    return text;
}

// Compact JSON {"tags":[{group, name, items}]}, the form ParsePastedMetadataData reads back.
QByteArray CopiedMetadataData(const TToolFile &File) {
    QJsonArray tags;
    for (const TToolTag &tag : File.Tags)
        tags.append(QJsonObject{{QStringLiteral("group"), tag.Group},
                                {QStringLiteral("name"), tag.Name},
                                {QStringLiteral("items"), QJsonArray::fromStringList(tag.Items)}});
    return QJsonDocument(QJsonObject{{QStringLiteral("tags"), tags}}).toJson(QJsonDocument::Compact);
}

namespace {
// One tag of pasted metadata into the field its name (upper case) names.
void takePastedTag(TPastedMetadata &pasted, const QString &name, const QStringList &items) {
    // A later tag for the same field overwrites an earlier one; no items store an empty string,
    // which still counts as set. Unknown names leave the result untouched.
    std::optional<QString> *field = nullptr;
    if (name == QLatin1String("OBJECTNAME") || name == QLatin1String("TITLE"))
        field = &pasted.Title;
    else if (name == QLatin1String("DESCRIPTION") || name == QLatin1String("CAPTION-ABSTRACT"))
        field = &pasted.Description;
    else if (name == QLatin1String("COPYRIGHTNOTICE") || name == QLatin1String("RIGHTS"))
        field = &pasted.Copyright;
    if (field) {
        *field = items.isEmpty() ? QString() : items.first();
        pasted.Recognised = true;
    } else if (name == QLatin1String("KEYWORDS") || name == QLatin1String("SUBJECT")) {
        pasted.Keywords = nonEmpty(items);
        pasted.Recognised = true;
    }
}
} // namespace

// Lines without a colon are skipped; each other line goes through takePastedTag, so only the
// recognised names change the result.
TPastedMetadata ParsePastedMetadata(const QString &Text) {
    TPastedMetadata pasted;
    for (const QString &line : SplitLines(Text)) {
        if (!line.contains(QLatin1Char(':')))
            continue;
        const QString name = ExtractTagName(line);
        const QString value = ExtractTagValue(line);
        if (name == QLatin1String("KEYWORDS") || name == QLatin1String("SUBJECT")) {
            // The tool's short output joins a list with ", ": the pasted line is text to split.
            QString keywords = NormalizeKeywordText(value);
            keywords.replace(QLatin1String(" ,"), QLatin1String(","));
            takePastedTag(pasted, name, WordsToArray(keywords));
        } else {
            takePastedTag(pasted, name, {value});
        }
    }
    return pasted;
}

// Returns nullopt unless the data parse as a JSON object with a "tags" array. Non-string items are
// dropped, and an entry that is not an object gives an empty name, which no field matches.
std::optional<TPastedMetadata> ParsePastedMetadataData(const QByteArray &Data) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(Data, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject() ||
        !document.object().value(QStringLiteral("tags")).isArray())
        return std::nullopt;
    TPastedMetadata pasted;
    for (const QJsonValue &entry : document.object().value(QStringLiteral("tags")).toArray()) {
        const QJsonObject tag = entry.toObject();
        QStringList items;
        for (const QJsonValue &item : tag.value(QStringLiteral("items")).toArray())
            if (item.isString())
                items << item.toString();
        takePastedTag(pasted, tag.value(QStringLiteral("name")).toString().toUpper(), items);
    }
    return pasted;
}

// A set field, even to an empty string, writes both its IPTC and XMP tags; keywords are added only
// where each side lacks them.
QStringList PasteArgs(const TPastedMetadata &Pasted, const TKeywordSides &Sides, const QString &FileName) {
    QStringList args;
    const std::pair<const std::optional<QString> *, std::pair<const char *, const char *>> fields[] = {
        {&Pasted.Title, {"-IPTC:ObjectName=", "-XMP:Title="}},
        {&Pasted.Description, {"-IPTC:Caption-Abstract=", "-XMP:Description="}},
        {&Pasted.Copyright, {"-IPTC:CopyrightNotice=", "-XMP:Rights="}},
    };
    for (const auto &[value, tags] : fields)
        if (*value)
            args << QLatin1String(tags.first) + **value << QLatin1String(tags.second) + **value;
    args << KeywordAddAssignments(Pasted.Keywords, Sides);
    if (!args.isEmpty())
        args << FileName;
    return args;
}

// ---- XMP and IPTC synchronisation

QStringList XmpIptcReadArgs(const QString &FileName) {
    return ToolXmlReadArgs({QStringLiteral("IPTC:Keywords"), QStringLiteral("IPTC:Objectname"),
                            QStringLiteral("IPTC:Caption-Abstract"), QStringLiteral("IPTC:CopyrightNotice"),
                            QStringLiteral("XMP:Subject"), QStringLiteral("XMP:Title"),
                            QStringLiteral("XMP:Description"), QStringLiteral("XMP:Rights")},
                           {FileName});
}

// For each IPTC/XMP pair, values are copied only when exactly one side has any. List pairs rewrite
// both sides item by item, e.g. Keywords empty and Subject {a, b} give -IPTC:Keywords=a,
// -IPTC:Keywords=b, -XMP:Subject=a, -XMP:Subject=b. Other pairs write the first value to both
// sides.
QStringList XmpIptcSyncArgs(const QString &Output, const QString &FileName) {
    struct TPair {
        const char *iptc, *xmp;
        bool list;
    };
    static constexpr TPair pairs[] = {{"Keywords", "Subject", true},
                                      {"ObjectName", "Title", false},
                                      {"Caption-Abstract", "Description", false},
                                      {"CopyrightNotice", "Rights", false}};
    const TToolFile file = ParseToolXmlFile(Output);
    QStringList args;
    for (const TPair &pair : pairs) {
        const QString iptcName = QLatin1String(pair.iptc), xmpName = QLatin1String(pair.xmp);
        const TStrArray iptc = nonEmpty(file.Items(iptcName)), xmp = nonEmpty(file.Items(xmpName));
        // Only a value one side lacks is copied; two different values stay as they are.
        if (iptc.isEmpty() == xmp.isEmpty())
            continue;
        const TStrArray values = iptc.isEmpty() ? xmp : iptc;
        if (pair.list) {
            args << ItemAssignments(QStringLiteral("IPTC:") + iptcName, QStringLiteral("="), values)
                 << ItemAssignments(QStringLiteral("XMP:") + xmpName, QStringLiteral("="), values);
        } else {
            args << QStringLiteral("-IPTC:%1=").arg(iptcName) + values.first()
                 << QStringLiteral("-XMP:%1=").arg(xmpName) + values.first();
        }
    }
    if (!args.isEmpty())
        args << FileName;
    return args;
}

// ---- Agency states

QString StatusLine(const TStockStates &States) {
    // Only states with STATE_ID above 0 are listed: {(3,2),(5,0)} gives "[KS2]3:2", and no such
    // states give "[KS2]" alone.
    QStringList items;
    for (const TStockState &state : States)
        if (state.STATE_ID > 0)
            items << QStringLiteral("%1:%2").arg(state.STOCK_ID).arg(state.STATE_ID);
    return QStringLiteral("[KS2]") + items.join(QLatin1Char(','));
}

// Items without a colon are skipped, and a part that is not a number becomes -1, e.g. "3:2, 7:x"
// after the marker gives (3,2) and (7,-1).
std::vector<TImportedState> ParseImportedStates(const QString &Value) {
    std::vector<TImportedState> states;
    const qsizetype at = Value.indexOf(ImportMarker);
    if (at < 0)
        return states;
    for (const QString &item : splitCommaText(Value.mid(at + ImportMarker.size()))) {
        const qsizetype colon = item.indexOf(QLatin1Char(':'));
        if (colon < 0)
            continue;
        states.push_back({numberOr(item.left(colon), -1), numberOr(item.mid(colon + 1), -1)});
    }
    return states;
}

// Rows are paired by index up to the shorter list. The first row whose FromIds number equals Old
// gives the ToIds number, and -1 means no match. A non-numeric FromIds entry reads as -1, so an
// Old of -1 can match it.
int MapImportedStockId(int Old, const QStringList &FromIds, const QStringList &ToIds) {
    for (qsizetype row = 0; row < FromIds.size() && row < ToIds.size(); ++row)
        if (numberOr(FromIds[row], -1) == Old)
            return numberOr(ToIds[row], -1);
    return -1;
}
