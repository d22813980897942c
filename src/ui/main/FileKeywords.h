#pragma once
// Routines of the main window's unit that work on image files rather than on texts: the
// supported image files below a folder. User-interface thread only.
#include <QString>
#include <functional>

// Calls Visit with the full path of every supported image file (by extension) in Folder and
// all its sub-folders, depth first, each folder's entries sorted by name. Dot-files and
// dot-folders are hidden and not visited, links to folders are not followed (so a link to an
// ancestor makes no loop), and a sub-folder that cannot be read is skipped. The walk ends at
// every depth as soon as Visit returns false; the result is false then.
bool ForEachSupportedFile(const QString &Folder, const std::function<bool(const QString &FullName)> &Visit);

// The number of files ForEachSupportedFile visits.
int GetFilesCount(const QString &Folder);
