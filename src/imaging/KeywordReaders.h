#pragma once
// Reading the keywords a file carries: the IPTC Keywords datasets and the XMP subjects. The
// catalogue's keyword rows of an image are what these give, so every path that refreshes them
// (a write, a listing that finds a changed file) reads them the same way.
#include <QStringList>

// A file's keywords are items: one IPTC Keywords dataset or one XMP rdf:li each, exactly as
// stored (another program's "Smith, John" is one keyword). Items are compared with letter case
// ignored. Only text the user types is ever split at commas.

// Both blocks' keywords as stored: the IPTC Keywords datasets and the XMP subjects, in their
// order. Empty lists for a file without them (or a missing file, or one the tool cannot read).
// Throws EFOpenError for a file that exists but cannot be opened. A JPEG is read by the built-in
// readers (on any thread), any other kind through the metadata tool (user-interface thread only).
struct TKeywordBlocks {
    QStringList Iptc;
    QStringList Xmp;
};
TKeywordBlocks ReadKeywordBlocks(const QString &FileName);
// Every keyword the file carries (MergeCarriedKeywords of its two blocks: one the IPTC block
// holds cut is its whole XMP subject). Throws as ReadKeywordBlocks.
QStringList GetCarriedKeywords(const QString &FileName);
// The items that are not empty, in their order.
QStringList NonEmptyItems(const QStringList &items);
// Checks that a path the readers are given can be read: false when nothing is there; throws
// EFOpenError naming it when it is no file or cannot be opened (the readers would take it for a
// file without metadata, and a caller must be able to say it could not be read).
bool ProbeReadableFile(const QString &FileName);

