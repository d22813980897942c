#pragma once
// Text files as the program keeps them: UTF-8 with LF line ends, read back from LF or CR LF,
// and a file that is not valid UTF-8 read as Windows-1252.
#include <QByteArray>
#include <QString>
#include <QStringList>

QString DecodeText(const QByteArray &bytes);          // UTF-8, else Windows-1252
QStringList SplitLines(const QString &text);          // on LF or CR LF; no trailing empty line
// Reads a text file as lines; throws EFOpenError when it cannot be read.
QStringList ReadTextLines(const QString &fileName);
// Writes lines ended by LF, through WriteFileAtomically.
void WriteTextLines(const QString &fileName, const QStringList &lines);

// Replaces a file's content without ever leaving it half-written: the bytes go to a temporary
// file in the same folder, which is then renamed over the original, keeping its permissions.
// Throws EInOutError naming the file on failure; the original is then untouched.
void WriteFileAtomically(const QString &fileName, const QByteArray &bytes);
// The same with the content in two parts, written one after the other straight from where they
// lie (a new head and the rest of the buffer a file was read into, say): no joined copy is made.
void WriteFileAtomically(const QString &fileName, QByteArrayView head, QByteArrayView rest);

// A file that is read-only for the program: one nobody may write (no write bit), which the
// superuser could still replace, or one this user may not write. False for a missing file.
bool IsReadOnlyFile(const QString &fileName);
// The one refusal of a read-only file, whichever writer meets it: "Cannot write <file>: the file
// is read-only".
QString ReadOnlyFileMessage(const QString &fileName);
// Throws EInOutError with ReadOnlyFileMessage when IsReadOnlyFile.
void RequireWritableFile(const QString &fileName);

// Refuses anything but a regular file (a link to one counts) before a program's own writers or
// the metadata tool are handed it: a folder would have the tool rewrite every image inside it.
// Throws EInOutError naming the file and what it is (missing, a folder, another kind).
void RequireRegularFile(const QString &fileName);
