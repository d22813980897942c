#pragma once
// Writes through the external metadata tool whose outcome is read: a file the tool refused is
// an error naming the file, never a success that the catalogue then records.
// User-interface thread only.
#include "Exceptions.h"

#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

struct TIPTCCut;

// The metadata tool reported that it could not write a file.
KALVO_DECLARE_ERROR(EMetadataToolError)

// Runs a writing command of the metadata tool (ExifToolPath(); Args hold the tag assignments and
// last FileName) through the frame of every image write (ImageFileFrame.h): FileName must be a
// regular file (RequireRegularFile throws EInOutError before the tool runs); a link is followed to
// the file it names; the tool writes a new file beside it with its output option (-o), never the
// file itself; the new file must pass the check of our own readers (same kind, same picture data)
// and hold every value asked for in every block asked for (read back through the tool); only then
// does it replace the file, keeping its owner, group, mode and extended attributes, if the file is
// still the one the write began from (FileWrite.h). A read-only file is refused, as the built-in
// writers refuse it. The tool's warnings are
// logged naming FileName. Throws EMetadataToolError naming the file and the reason when the tool
// reports an error or ends with a non-zero status, or a value did not arrive; EInOutError when
// the new file fails the check or the frame fails; the file is then as it was. True when the file
// was replaced; false when the tool found nothing to change. An IPTC value longer than its
// dataset holds is cut before the tool gets it, between two characters (FitIPTCText; the tool
// would cut through a UTF-8 sequence). Shortened, when given, receives what was cut to fit the
// IPTC block (TToolWrite::Shortened), which the caller must say.
// An IPTC value that Windows-1252 cannot hold (a Cyrillic keyword) first turns the file's IPTC
// block into UTF-8 in the new file, every present value re-encoded whole (none cut to the
// dataset's nominal length), so the value is stored whole rather than as "?".
bool RunMetadataToolWrite(const QString &FileName, const QStringList &Args, QStringList *Shortened = nullptr);

// RunMetadataToolWrite in its steps, for a command that writes many files: created, it makes the
// frame's new-file folder beside the file and sends the tool's commands to the kept tool, which
// works on them while the caller goes on (checks and syncs earlier files, sends the next ones);
// Finish takes the tool's answers and checks the new file; the caller then commits it, alone or
// with others (CommitReplacements). Destroyed uncommitted, the file stays as it was. Once its
// answers are taken it touches nothing of the tool again: it may be committed and destroyed on
// another thread.
class TFileReplacement;
struct TFileState;
struct TToolAnswer;
class TToolWrite {
public:
    // Throws as RunMetadataToolWrite before the tool runs (EInOutError for what is no regular
    // file), and EKalvoError when the tool cannot be started. Began: the file's state before the
    // caller read what the write is planned from (none: as TFileReplacement takes it).
    TToolWrite(const QString &FileName, const QStringList &Args, const TFileState *Began = nullptr);
    ~TToolWrite();
    TToolWrite(const TToolWrite &) = delete;
    TToolWrite &operator=(const TToolWrite &) = delete;
    // Waits for the tool's answers, logs its warnings naming the file, and checks the new file as
    // RunMetadataToolWrite does. True when there is a new file to commit (Replacement()); false
    // when the tool found nothing to change. Throws EMetadataToolError or EInOutError when this
    // file is refused; EProcessTimeout or EKalvoError when the tool ran out of time or ended, which
    // loses the writes sent after this one too. Once only.
    bool Finish();
    // Finish in its two steps, for a caller that checks files on other threads while the tool
    // works: TakeAnswers (this thread: it waits for the tool and logs; throws as Finish for the
    // tool's failures), then Check (throws as Finish for a refused file). Check may run on
    // another thread when ChecksAnywhere() (a JPEG whose values our own readers read back; any
    // other is read back by the kept tool, on this thread), touching nothing else of this write
    // meanwhile.
    void TakeAnswers();
    bool ChecksAnywhere() const { return m_ownReadBack; }
    bool Check();
    // The digest of the new file as the check read it (BytesMD5), once Check found one to commit.
    const QString &NewFileMD5() const { return m_newMd5; }
    TFileReplacement &Replacement() { return *m_replacement; }
    // The tool's warnings about the file, once finished.
    const QStringList &Warnings() const { return m_warnings; }
    // What the write cut to fit the IPTC block, one sentence each (IptcCutNote), once finished;
    // the caller must say it.
    QStringList Shortened() const;
    const QStringList &Assignments() const { return m_assignments; }

private:
    struct TSent {
        QStringList Args;
        std::shared_ptr<TToolAnswer> Answer;
    };
    void send(const QStringList &args);
    void waitForTool();
    QString m_fileName;
    QStringList m_assignments;
    std::unique_ptr<TFileReplacement> m_replacement;
    std::vector<TSent> m_sent;
    QStringList m_warnings;
    QStringList m_cut; // the IPTC values cut before the tool got them
    bool m_ownReadBack = false;
    QString m_newMd5;
};
// A read through the metadata tool: the answer proper (its standard output) apart from its
// messages. Its warnings are logged naming FileName, never taken into a value; Error holds the
// first error line (empty when there was none), for the caller to decide.
struct TToolReadResult {
    QString Output;
    QString Error;
};
TToolReadResult RunMetadataToolRead(const QString &FileName, const QStringList &Args);
// Logs the warnings of the tool's standard error, each naming FileName. Returns the first error
// line, empty when there is none.
QString LogMetadataToolMessages(const QString &Errors, const QString &FileName);
// The error line of a tool's messages, or empty when they report none.
QString MetadataToolError(const QString &Output);
// What the tool's messages say it cut to fit the IPTC block, as IptcCutNote says it; XMP keeps
// the value whole only when the write's Assignments set that XMP tag too.
QStringList MetadataToolShortened(const QStringList &Messages, const QString &FileName,
                                  const QStringList &Assignments);
// The metadata tool's name of an IPTC dataset the program writes, given by the dataset table's
// name ("ImageCaption": "Caption-Abstract") or the tool's; empty for any other.
QString IptcToolTagName(const QString &Name);
// The one sentence that says an IPTC value was cut to fit its dataset (a title over 64 bytes,
// say), naming the file, in words a photographer understands: Name is the dataset's name in the
// tool ("Caption-Abstract") or in the dataset table ("ImageCaption"); XmpWhole adds that the XMP
// block keeps the value whole.
QString IptcCutNote(const QString &Name, const QString &FileName, bool XmpWhole);
// What a built-in write cut (TIPTCdata::Cuts), one sentence each.
QStringList IptcCutNotes(const std::vector<TIPTCCut> &Cuts, const QString &FileName, bool XmpWhole);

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
