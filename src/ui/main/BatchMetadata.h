#pragma once
// The batch metadata commands' work that needs no window: comparing keywords, reading the
// metadata tool's short output, building the tool's argument lists (each assignment one
// argument, the file last), the status line of the export and the items of the import.
// Pure functions; any thread.
#include "MetadataTool.h"
#include "SharedHelpers.h"
#include "StockDB.h"

#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

// True when an element equals Text, both upper-cased.
bool InStrArray(const QString &Text, const TStrArray &StrArray);
// The value of the first line of the tool's -S output whose name equals Name (case ignored);
// empty when there is none.
QString ExifToolValue(const QString &Output, const QString &Name);

// ---- Keywords
// One tool assignment per item ("-IPTC:Keywords+=Smith, John"), without -sep: the tool stores
// each item whole, commas and quotes included. Empty items are left out.
QStringList ItemAssignments(const QString &Tag, const QString &Op, const QStringList &Items);
// A file's keywords as the tool reads them: each block's items, and the file's own list (the
// IPTC keywords, else the XMP subjects).
struct TKeywordSides {
    TStrArray Iptc;
    TStrArray Xmp;
    TStrArray Own;
};
QStringList KeywordSidesArgs(const QString &FileName);
// From the tool's XML output of KeywordSidesArgs.
TKeywordSides ParseKeywordSides(const QString &Output);
// The words Have does not hold, each once (compared as InStrArray does), in their order.
TStrArray MissingWords(const TStrArray &Words, const TStrArray &Have);
// The assignments that add Words to the sides that lack them, one "+=" per item and side; empty
// when both sides hold every word.
QStringList KeywordAddAssignments(const TStrArray &Words, const TKeywordSides &Sides);

// ---- Copy and paste
// Copied metadata goes to the clipboard twice: as text in the tool's short form ("Keywords: sea,
// sky", one line per tag), which other programs read and the paste reads when nothing else is
// there, and whole under MetadataMimeType, which the paste reads back exactly as it was copied:
// keywords as items ("Smith, John" stays one keyword), texts with their line breaks.
inline constexpr char MetadataMimeType[] = "application/x-kalvostock-metadata";
// The text form: "Name: value", a list's items joined by ", ", control characters (line breaks)
// shown as "." as the tool's short output shows them.
QString CopiedMetadataText(const TToolFile &File);
// The whole form: every tag with its group and items.
QByteArray CopiedMetadataData(const TToolFile &File);

// Metadata pasted: later tags override earlier ones of the same field. A field without a tag
// stays absent (the paste leaves it alone); a tag with an empty value is present and empty (the
// paste clears it). Recognised tells whether any tag named a field.
struct TPastedMetadata {
    std::optional<QString> Title;
    std::optional<QString> Description;
    std::optional<QString> Copyright;
    TStrArray Keywords;
    bool Recognised = false;
};
// From text in the tool's short form: values trimmed, the keyword line split at its separators
// as typed text is.
TPastedMetadata ParsePastedMetadata(const QString &Text);
// From CopiedMetadataData: each value exactly as copied. None when Data is not such data.
std::optional<TPastedMetadata> ParsePastedMetadataData(const QByteArray &Data);
// The write of a paste onto one file: each present text on both sides (an empty one removes the
// tag), the pasted keywords each side lacks, the file last.
QStringList PasteArgs(const TPastedMetadata &Pasted, const TKeywordSides &Sides, const QString &FileName);

// ---- XMP and IPTC synchronisation
QStringList XmpIptcReadArgs(const QString &FileName);
// The write that copies each value present on one side only (keywords item by item, title,
// description, rights) to both sides, from the read's XML output; empty when there is nothing
// to copy.
QStringList XmpIptcSyncArgs(const QString &Output, const QString &FileName);

// ---- Agency states in the IPTC Special Instructions
// "[KS2]" and "agency:state" for each state above 0, separated by ",".
QString StatusLine(const TStockStates &States);
// One item of an imported status text: the agency's number in the older catalogue and the
// state, each -1 when it is not a number.
struct TImportedState {
    int OldAgency = -1;
    int State = -1;
};
// The items after the first "[KalvoStock]" of a Special Instructions value (items end at commas
// and blanks, double quotes group, items without ":" are left out); none without the marker.
std::vector<TImportedState> ParseImportedStates(const QString &Value);
// The current agency the mapping pairs with an old agency number: FromIds and ToIds are the
// identifier texts of the mapping dialog's two lists, row by row; -1 when no row qualifies.
int MapImportedStockId(int Old, const QStringList &FromIds, const QStringList &ToIds);
