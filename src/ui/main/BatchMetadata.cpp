#include "BatchMetadata.h"

#include "TextFile.h"

namespace {

const QLatin1String ImportMarker("[KalvoStock]");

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

bool InStrArray(const QString &Text, const TStrArray &StrArray) {
    const QString upper = Text.toUpper();
    for (const QString &element : StrArray)
        if (element.toUpper() == upper)
            return true;
    return false;
}

QString ExifToolValue(const QString &Output, const QString &Name) {
    const QString wanted = Name.toUpper();
    for (const QString &line : SplitLines(Output))
        if (ExtractTagName(line) == wanted)
            return ExtractTagValue(line);
    return {};
}

// ---- Keywords

QStringList KeywordSidesArgs(const QString &FileName) {
    return {QStringLiteral("-S"), QStringLiteral("-IPTC:Keywords"), QStringLiteral("-XMP:Subject"), FileName};
}

TKeywordSides ParseKeywordSides(const QString &Output) {
    TKeywordSides sides;
    bool iptc = false, xmp = false;
    for (const QString &line : SplitLines(Output)) {
        const QString value = ExtractTagValue(line);
        if (value.isEmpty())
            continue;
        const QString name = ExtractTagName(line);
        TStrArray *side = nullptr;
        if (name == QLatin1String("KEYWORDS") && !iptc) {
            iptc = true;
            side = &sides.Iptc;
        } else if (name == QLatin1String("SUBJECT") && !xmp) {
            xmp = true;
            side = &sides.Xmp;
        } else {
            continue;
        }
        *side = WordsToArray(value);
        if (sides.Own.isEmpty())
            sides.Own = *side;
    }
    return sides;
}

TStrArray MissingWords(const TStrArray &Words, const TStrArray &Have) {
    TStrArray missing;
    for (const QString &word : Words)
        if (!word.trimmed().isEmpty() && !InStrArray(word, Have) && !InStrArray(word, missing))
            missing << word;
    return missing;
}

QStringList KeywordAddAssignments(const TStrArray &Words, const TKeywordSides &Sides) {
    const QString iptc = ArrayToString(MissingWords(Words, Sides.Iptc));
    const QString xmp = ArrayToString(MissingWords(Words, Sides.Xmp));
    if (iptc.isEmpty() && xmp.isEmpty())
        return {};
    QStringList args{QStringLiteral("-sep"), QStringLiteral(",")};
    if (!iptc.isEmpty())
        args << QStringLiteral("-IPTC:Keywords+=") + iptc;
    if (!xmp.isEmpty())
        args << QStringLiteral("-XMP:Subject+=") + xmp;
    return args;
}

// ---- Paste

TPastedMetadata ParsePastedMetadata(const QString &Text) {
    TPastedMetadata pasted;
    for (const QString &line : SplitLines(Text)) {
        const QString value = ExtractTagValue(line);
        if (value.isEmpty())
            continue;
        const QString name = ExtractTagName(line);
        QString *field = nullptr;
        if (name == QLatin1String("OBJECTNAME") || name == QLatin1String("TITLE"))
            field = &pasted.Title;
        else if (name == QLatin1String("DESCRIPTION") || name == QLatin1String("CAPTION-ABSTRACT"))
            field = &pasted.Description;
        else if (name == QLatin1String("COPYRIGHTNOTICE") || name == QLatin1String("RIGHTS"))
            field = &pasted.Copyright;
        else if (name == QLatin1String("KEYWORDS") || name == QLatin1String("SUBJECT"))
            field = &pasted.Keywords;
        if (!field)
            continue;
        *field = value;
        pasted.Recognised = true;
    }
    return pasted;
}

QStringList PasteArgs(const TPastedMetadata &Pasted, const TKeywordSides &Sides, const QString &FileName) {
    QStringList args{QStringLiteral("-IPTC:ObjectName=") + Pasted.Title,
                     QStringLiteral("-IPTC:Caption-Abstract=") + Pasted.Description,
                     QStringLiteral("-IPTC:CopyrightNotice=") + Pasted.Copyright,
                     QStringLiteral("-XMP:Title=") + Pasted.Title,
                     QStringLiteral("-XMP:Description=") + Pasted.Description,
                     QStringLiteral("-XMP:Rights=") + Pasted.Copyright};
    QString keywords = NormalizeKeywordText(Pasted.Keywords);
    keywords.replace(QLatin1String(" ,"), QLatin1String(","));
    args << KeywordAddAssignments(WordsToArray(keywords), Sides) << FileName;
    return args;
}

// ---- XMP and IPTC synchronisation

QStringList XmpIptcReadArgs(const QString &FileName) {
    return {QStringLiteral("-S"),
            QStringLiteral("-IPTC:Keywords"),
            QStringLiteral("-IPTC:Objectname"),
            QStringLiteral("-IPTC:Caption-Abstract"),
            QStringLiteral("-IPTC:CopyrightNotice"),
            QStringLiteral("-XMP:Subject"),
            QStringLiteral("-XMP:Title"),
            QStringLiteral("-XMP:Description"),
            QStringLiteral("-XMP:Rights"),
            FileName};
}

QStringList XmpIptcSyncArgs(const QString &Output, const QString &FileName) {
    struct TPair {
        const char *iptc, *xmp;
        bool list;
    };
    static constexpr TPair pairs[] = {{"Keywords", "Subject", true},
                                      {"Objectname", "Title", false},
                                      {"Caption-Abstract", "Description", false},
                                      {"CopyrightNotice", "Rights", false}};
    QStringList args;
    for (const TPair &pair : pairs) {
        const QString iptc = ExifToolValue(Output, QLatin1String(pair.iptc));
        const QString xmp = ExifToolValue(Output, QLatin1String(pair.xmp));
        // Only a value one side lacks is copied; two different values stay as they are.
        if (iptc.isEmpty() == xmp.isEmpty())
            continue;
        QString value = iptc.isEmpty() ? xmp : iptc;
        if (pair.list) {
            value = NormalizeKeywordText(value);
            args << QStringLiteral("-sep") << QStringLiteral(",");
        }
        args << QStringLiteral("-IPTC:%1=").arg(QLatin1String(pair.iptc)) + value
             << QStringLiteral("-XMP:%1=").arg(QLatin1String(pair.xmp)) + value;
    }
    if (!args.isEmpty())
        args << FileName;
    return args;
}

// ---- Agency states

QString StatusLine(const TStockStates &States) {
    QStringList items;
    for (const TStockState &state : States)
        if (state.STATE_ID > 0)
            items << QStringLiteral("%1:%2").arg(state.STOCK_ID).arg(state.STATE_ID);
    return QStringLiteral("[KS2]") + items.join(QLatin1Char(','));
}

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

int MapImportedStockId(int Old, const QStringList &FromIds, const QStringList &ToIds) {
    for (qsizetype row = 0; row < FromIds.size() && row < ToIds.size(); ++row)
        if (numberOr(FromIds[row], -1) == Old)
            return numberOr(ToIds[row], -1);
    return -1;
}
