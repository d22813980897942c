#pragma once
// Writes through the external metadata tool whose outcome is read: a file the tool refused is
// an error naming the file, never a success that the catalogue then records.
// User-interface thread only.
#include "Exceptions.h"

#include <QString>
#include <QStringList>

// The metadata tool reported that it could not write a file.
KALVO_DECLARE_ERROR(EMetadataToolError)

// Runs a writing command of the metadata tool (ExifToolPath(); Args hold the tag assignments and
// last the file) through GetDosOutput for FileName, logs each "Warning" line of its output (such
// as a character that IPTC could not hold), and throws EMetadataToolError naming the file and
// the tool's message when the output reports an error (a line starting "Error", or "weren't
// updated due to errors") or the tool ends with a non-zero status. Returns the output.
// GetDosOutput's own errors pass through.
// An IPTC value that Windows-1252 cannot hold (a Cyrillic keyword) first turns the file's IPTC
// block into UTF-8 through a run of its own, the block's present values re-encoded, so the value
// is stored whole rather than as "?".
QString RunMetadataToolWrite(const QString &FileName, const QStringList &Args);
// The error line of a tool output, or empty when it reports none.
QString MetadataToolError(const QString &Output);
