#pragma once
// The helpers every command uses: progress and cancel of long commands, the command runner,
// message texts from the language file, comma-separated keyword lists, the folder picker and
// the text of a loaded web page. User-interface thread only.
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <memory>

using TStrArray = QStringList;
using TKeywords = QStringList;

class TWebBrowser;
class TIniFile;
struct TToolAnswer;

// ---- Progress and cancel -------------------------------------------------------------------
// Set by the status panel's Cancel button; long loops test it after each item. Stop clears it.
extern bool CancelRequested;

// The status panel at the bottom of the main window (pnlStatus with ProgressBar, lblCounter
// and btnCancel). The main window implements it; until one is installed the progress is kept
// without being shown.
class IStatusPanel {
public:
    virtual ~IStatusPanel() = default;
    virtual void SetStatusVisible(bool visible) = 0;
    virtual void SetProgressMax(int max) = 0;
    virtual int ProgressMax() const = 0;
    virtual void SetProgressPosition(int position) = 0;
    virtual int ProgressPosition() const = 0;
    virtual void SetCounterText(const QString &text) = 0;
};
// Installs the panel (not owned); nullptr goes back to the hidden one.
void SetStatusPanel(IStatusPanel *panel);

// Protocol: StartProgress(n) once, per item IncProgress() then a test of CancelRequested, and
// Stop() once at the end, also when the loop was left early.
void StartProgress(int Max);
// Counts one item. The bar, the counter and pending events are only seen to when
// ProgressInterval has passed since they last were, at the first item and at the last: a
// repaint per item would cost more than the items of a fast loop.
void IncProgress();
// True when one of the next `steps` calls of IncProgress will see to the bar and let events
// through: a loop holding a transaction commits it first, so no write an event starts lands in it.
bool ProgressDue(qsizetype steps);
void Stop();
// Whether a progress runs (StartProgress without its Stop yet).
bool ProgressRunning();
// Shows a text in the status panel's counter until the progress next counts an item.
void ProgressText(const QString &text);
inline constexpr std::chrono::milliseconds ProgressInterval{30};
// The clock the progress (and the listings that pace themselves by it) reads; tests install their
// own, an empty function restores the steady clock.
using TProgressClock = std::function<std::chrono::steady_clock::time_point()>;
void SetProgressClock(TProgressClock clock);
std::chrono::steady_clock::time_point ProgressNow();
// The counter label's text after `position` of `max` items in `elapsedSeconds`: "12 (3 min)" or
// "12 (40 sec)"; just the position while nothing has been counted (a maximum of 0).
QString RemainingTimeText(int position, int max, qint64 elapsedSeconds);

// ---- Command runner ------------------------------------------------------------------------
// "tools/exiftool" in the program folder.
QString ExifToolPath();
// The time a command may run before it is killed: [Options] ToolTimeout of KalvoStock.ini, in
// seconds (default 60); the settings are read again only when they change.
int ToolTimeLimitMs();

// Runs Program with Args (no shell; each argument reaches the program intact) in the folder of
// FileName, with standard input closed, and returns its standard output and error as one UTF-8
// text (for the metadata tool: its standard output, then its standard error). Commands of the
// metadata tool go to its kept process (ExifTool.h); when they write FileName in place, it is
// replaced without a backup copy, and a read-only FileName is refused (EInOutError with
// ReadOnlyFileMessage: a photo the user protected is never made writable). A command that writes
// a new file (its output option, -o) leaves FileName as it is.
// Throws EKalvoError (ProgramStartFailure: "exiftool was not found at <path>") when the program
// cannot be started, EProcessTimeout (after a log line) when it ran past its time, EKalvoError when an
// argument holds NUL. A non-zero exit code or the tool's own messages are only part of the text.
QString GetDosOutput(const QString &FileName, const QString &Program, const QStringList &Args);
// GetDosOutput with the program's exit status (for the kept metadata tool, the status a run of its
// own would give): for callers that must tell a failed write from a quiet success.
struct TDosResult {
    QString Output; // the metadata tool's standard output; any other program's output and errors
    QString Errors; // the metadata tool's standard error: its warnings and errors
    int ExitCode = 0; // a crashed program counts as -1
};
TDosResult GetDosResult(const QString &FileName, const QString &Program, const QStringList &Args);
// A read of the metadata tool sent ahead: the kept tool works on it while the caller goes on
// (a pipeline through the tool's own process, no thread of ours), and Output takes its answer,
// waiting for it when it is not in yet. Sending lets pending events through, as GetDosOutput
// does. A command the kept process cannot carry runs on its own when Output is called, as
// GetDosOutput runs it. A read sent ahead is never sent again: when the tool ended or ran out of
// time before it answered, Output throws (the caller reads the files on their own).
class TToolReadAhead {
public:
    TToolReadAhead(const QString &FileName, const QStringList &Args);
    TToolReadAhead(const TToolReadAhead &) = delete;
    TToolReadAhead &operator=(const TToolReadAhead &) = delete;
    ~TToolReadAhead();
    // The tool's standard output (the answer proper; its messages are in Errors). Throws as
    // GetDosOutput does, and EKalvoError when the answer was lost. Once only.
    QString Output();
    // The tool's standard error, once Output has been taken.
    QString Errors() const { return m_errors; }
    // The status a run of its own would end with, once Output has been taken.
    int ExitCode() const { return m_exitCode; }

private:
    QString m_fileName;
    QStringList m_args;
    std::shared_ptr<TToolAnswer> m_answer;
    QString m_errors;
    int m_exitCode = 0;
};
// Whether a metadata tool command changes the file (a tag assignment such as -IPTC:Keywords=,
// -XMP:Subject+=, -EXIF:all= or -TAG<SRC, or -tagsFromFile).
bool IsWriteCommand(const QStringList &Args);
// Whether a metadata tool command writes a new file (its output option, -o or -out) rather than
// changing the file it names.
bool WritesNewFile(const QStringList &Args);

// ---- Settings and message texts -----------------------------------------------------------
// KalvoStock.ini in the program folder as last read; read again only when the file changed.
// nullptr when there is none. The object holds until the next call.
const TIniFile *ProgramSettings();
// The text of Key in section Dialogs of the current language file ([Language] Directory and
// File of KalvoStock.ini), else Default. Never fails. The language file is kept in memory and
// read again when the choice of language or the file itself changes.
QString GetLangText(const QString &Key, const QString &Default);
inline void GetLangText(const QString &Key, const QString &Default, QString &Text) {
    Text = GetLangText(Key, Default);
}

// ---- Keyword lists -------------------------------------------------------------------------
// A keyword list is one text of words separated by "," (no blanks around the commas).
int WordCountCommaSeparated(const QString &Str);
QString GetWordNoCommaSeparated(const QString &Str, int No);
TStrArray WordsToArray(const QString &Keywords);
QString ArrayToString(const TStrArray &StrArray);
QString RemoveDuplicates(const QString &Keywords);
// Typed or read keyword text as a list: " , ", ", ", "; " and ";" each replaced by ",", in
// that order.
QString NormalizeKeywordText(const QString &Text);
void SortStringArray(TStrArray &Arr);
// The most bytes an IPTC Keywords dataset holds; the metadata tool cuts a longer keyword there.
inline constexpr int IptcKeywordBytes = 64;
// A keyword's length in the IPTC block: its Windows-1252 bytes when that encoding holds every
// character, else its UTF-8 bytes.
int IptcByteLength(const QString &Keyword);
// Why typed keywords cannot be written: empty when each fits an IPTC Keywords dataset whole,
// else a message that names the first that does not. A keyword is stored whole or not at all,
// in the file and in the catalogue alike.
QString TooLongKeywords(const QStringList &Keywords);
// Why typed keywords cannot be written: a message naming the first keyword that holds a control
// character (a line break, a tab, an escape: a keyword is one line of text, which IPTC, XMP and
// the catalogue would each keep differently), else TooLongKeywords. Empty when every keyword can
// be written whole. Every place where keywords are typed or pasted asks it before anything is
// written.
QString TypedKeywordsRefusal(const QStringList &Keywords);
// Whether an IPTC keyword item is Keyword cut at the IPTC block's limit, the way the metadata tool
// stores a keyword that does not fit.
bool IsIptcCutOf(const QString &Item, const QString &Keyword);
// A file's IPTC keywords as items, each that is a longer XMP subject cut at the IPTC block's limit
// (the way the metadata tool stores it) standing for that subject, once.
QStringList WholeIptcKeywords(const QStringList &Iptc, const QStringList &Xmp);
// Every keyword a file carries, from its two blocks: the IPTC items as stored, then the XMP
// subjects that are not among them (letter case ignored). An IPTC item that is a longer XMP
// subject cut at the IPTC block's limit (the way the metadata tool stores it) is that subject,
// listed once.
QStringList MergeCarriedKeywords(const QStringList &Iptc, const QStringList &Xmp);

// ---- Folders and web pages -----------------------------------------------------------------
// The folder picker (through Dialogs()); true and Foldr set when a folder was chosen.
bool BrowseForFolder(QString &Foldr, const QString &Title);
// The page the browser loaded last, as its raw text; empty when it holds none.
QString GetBrowserHTML(const TWebBrowser *Browser);
// Opens an address from data (an agency's site) in the desktop's browser when it is http or
// https (OpenWebAddress); anything else opens nothing and is logged once. False when refused.
bool OpenWebPage(const QString &Address);
