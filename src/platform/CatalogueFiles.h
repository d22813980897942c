#pragma once
// The catalogue's files are opened by SQLite alone. SQLite's locks are POSIX record locks, which
// belong to the process and the file: closing any other descriptor of the file drops them all,
// and then another program (or a second KalvoStock) ending its use of the catalogue deletes the
// live write-ahead log. Readers of picture files open through TImageFile, which refuses the
// catalogue, its "-wal", "-shm" and "-journal", also under another name (a link). Any thread.
#include <QFile>
#include <QString>

// Marks a catalogue file as one that only SQLite opens; called before the connection opens it.
void ProtectCatalogueFile(const QString &fileName);
// True when path names (or links to) a marked catalogue or one of its companion files. Learns it
// from the files' identity (device and inode), never by opening path.
bool IsCatalogueFile(const QString &path);
// The text that says why a catalogue file is not read as a picture.
QString CatalogueFileRefusal(const QString &path);

// A file opened to read a picture or its metadata: open fails for a catalogue file, with
// CatalogueFileRefusal as the error text.
class TImageFile : public QFile {
public:
    using QFile::QFile;
    bool open(OpenMode mode) override;
};
