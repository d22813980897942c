#pragma once
// Writes through the external metadata tool whose outcome is read: a file the tool refused is
// an error naming the file, never a success that the catalogue then records.
// User-interface thread only.
#include "Exceptions.h"

#include <QString>
#include <QStringList>
#include <vector>

// The metadata tool reported that it could not write a file.
KALVO_DECLARE_ERROR(EMetadataToolError)

// Runs a writing command of the metadata tool (ExifToolPath(); Args hold the tag assignments and
// last the file) through GetDosOutput for FileName, which must be a regular file (else
// RequireRegularFile throws EInOutError before the tool runs), logs each "Warning" line of its
// output (such as a character that IPTC could not hold), and throws EMetadataToolError naming the
// file and the tool's message when the output reports an error (a line starting "Error", or
// "weren't updated due to errors") or the tool ends with a non-zero status. Returns the output.
// GetDosOutput's own errors pass through.
// An IPTC value that Windows-1252 cannot hold (a Cyrillic keyword) first turns the file's IPTC
// block into UTF-8 through a run of its own, the block's present values re-encoded, so the value
// is stored whole rather than as "?".
QString RunMetadataToolWrite(const QString &FileName, const QStringList &Args);
// The error line of a tool output, or empty when it reports none.
QString MetadataToolError(const QString &Output);
// Whether a write's output says the file changed (the tool reports an unchanged file as such).
bool MetadataToolChangedFile(const QString &Output);
// What a write's output says the tool cut to fit the IPTC block (a title over 64 bytes, say),
// one sentence a photographer understands for each value, naming the file.
QStringList MetadataToolShortened(const QString &Output, const QString &FileName);

// ---- Reading through the tool's XML output (-X): every value exactly as stored, a list item by
// item (another program's keyword "Smith, John" stays one keyword), quotes and line breaks kept.
// The short output (-S) joins a list's items with ", " and cannot be taken apart again.

// One tag of a file as the tool printed it: its group ("IPTC", "XMP-dc"), its name
// ("Keywords"), and its items (a single value is one item).
struct TToolTag {
    QString Group;
    QString Name;
    QStringList Items;
};
struct TToolFile {
    QString FileName; // as the command named it
    std::vector<TToolTag> Tags;
    // The items of the first tag of that name (case ignored); empty when there is none.
    QStringList Items(const QString &Name) const;
    // Its first item; empty when there is none.
    QString Value(const QString &Name) const;
    // Whether the file has a tag of that name.
    bool Has(const QString &Name) const;
};
// "-X" and the tag names, the file names last ("-q" with several files: no count of files read).
QStringList ToolXmlReadArgs(const QStringList &Tags, const QStringList &FileNames);
// The files of an -X output, in their order. Lines before the XML (the tool's error lines) are
// skipped; XML that breaks off ends the list there.
std::vector<TToolFile> ParseToolXml(const QString &Output);
// The first file of an -X output; an empty record when there is none.
TToolFile ParseToolXmlFile(const QString &Output);
