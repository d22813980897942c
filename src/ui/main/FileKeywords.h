#pragma once
// A file's keywords: reading them (IPTC first, else XMP), adding to them, clearing them and
// setting them whole, and counting the supported image files below a folder. A JPEG is read and
// written by the built-in readers and writers: every change builds the new file in memory, IPTC
// and XMP together, and writes it once through the frame of every image write, so a refusal of
// either half leaves the file byte for byte as it was; a file without an XMP packet never gains
// one. Keyword datasets that other programs stored keep their bytes, except where a whole list is
// set. Any other kind of file (a TIFF) is read and written through the metadata tool, both blocks.
// For JPEGs these run on any thread (separate files at once); for other files, and the folder
// walk, on the user-interface thread.
#include "KeywordReaders.h"
#include "SharedHelpers.h"

#include <QString>
#include <functional>

// The file's keywords: the IPTC items (WholeIptcKeywords: one the block holds cut is its whole
// XMP subject), else the XMP subjects. Throws as ReadKeywordBlocks.
QStringList GetKeywordItems(const QString &FileName);
// Items appended to a list, each that it does not hold yet (nor earlier in Items) once.
QStringList MergeKeywordItems(const QStringList &List, const QStringList &Items);

// Adds the items to the file's XMP subjects and IPTC keywords, after those present and leaving
// out what each block holds already (an IPTC block is made when the file has none). These three
// return true when the file was rewritten (false: it held what was asked already).
bool WriteKeywords(const QStringList &Items, const QString &FileName);
// Removes every XMP subject and every IPTC keyword of the file.
bool ClearKeywords(const QString &FileName);
// Makes the IPTC keywords and the XMP subjects exactly the items, in their order (an IPTC block
// is made when the file has none; a subject that is not among the items goes). Nothing is
// merged: another program's "plain" and "Plain" both stay when both are listed. A keyword longer
// than an IPTC dataset holds is cut there (FitIPTCText) and stays whole in XMP. Shortened, when
// given, receives what was cut to fit the IPTC block, which the caller must say.
bool ReplaceKeywords(const QStringList &Items, const QString &FileName, QStringList *Shortened = nullptr);
// Calls Visit with the full path of every supported image file (by extension) in Folder and
// all its sub-folders, depth first, each folder's entries sorted by name. Dot-files and
// dot-folders are hidden and not visited, links to folders are not followed (so a link to an
// ancestor makes no loop), the catalogue's files are never visited (under any name), and a
// sub-folder that cannot be read is skipped. The walk ends at every depth as soon as Visit
// returns false; the result is false then.
bool ForEachSupportedFile(const QString &Folder, const std::function<bool(const QString &FullName)> &Visit);

// The number of files ForEachSupportedFile visits.
int GetFilesCount(const QString &Folder);
