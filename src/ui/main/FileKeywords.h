#pragma once
// A file's keywords: reading them (IPTC first, else XMP), adding to them, clearing them and
// setting them whole, and counting the supported image files below a folder. Every change builds
// the new file in memory, IPTC and XMP together, and writes it once through a temporary file, so
// a refusal of either half leaves the file byte for byte as it was; a file without an XMP packet
// never gains one. Keyword datasets that other programs stored keep their bytes, except where
// a whole list is set. User-interface thread only.
#include "SharedHelpers.h"

#include <QString>
#include <functional>

// The file's keywords as a normalised comma list without case-insensitive repeats: the IPTC
// keywords, else the XMP subjects. Empty for a file without either (or a missing file). Throws
// EFOpenError for a file that exists but cannot be opened.
QString GetKeywords(const QString &FileName);
// The file's keywords as stored, one item per IPTC Keywords dataset (a keyword holding a comma
// or a quote stays one item), else the XMP subjects. Empty for a file without either. Throws
// EFOpenError for a file that exists but cannot be opened.
QStringList GetKeywordItems(const QString &FileName);
// Adds the words of a comma list to the file's XMP subjects and IPTC keywords, after those
// present and leaving out what is present in any case (an IPTC block is made when the file has
// none).
void WriteKeywords(const QString &Keywords, const QString &FileName);
// Removes every XMP subject and every IPTC keyword of the file.
void ClearKeywords(const QString &FileName);
// Makes the IPTC keywords and the XMP subjects the list, in its order, without case-insensitive
// repeats (an IPTC block is made when the file has none). Subjects that only the XMP packet held
// (not in the IPTC keywords nor in the list) stay, after the list's words: the list a caller
// read through GetKeywords holds only the IPTC keywords.
void ReplaceKeywords(const QString &Keywords, const QString &FileName);
// Calls Visit with the full path of every supported image file (by extension) in Folder and
// all its sub-folders, depth first, each folder's entries sorted by name. Dot-files and
// dot-folders are hidden and not visited, links to folders are not followed (so a link to an
// ancestor makes no loop), the catalogue's files are never visited (under any name), and a
// sub-folder that cannot be read is skipped. The walk ends at
// every depth as soon as Visit returns false; the result is false then.
bool ForEachSupportedFile(const QString &Folder, const std::function<bool(const QString &FullName)> &Visit);

// The number of files ForEachSupportedFile visits.
int GetFilesCount(const QString &Folder);
