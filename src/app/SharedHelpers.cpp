/*
 * Keeps the program's progress bar, cancel flag, cached settings and language texts, and the
 * keyword-list helpers, plus a few folder and web-page helpers. Progress state lives in file-wide
 * variables and reaches the screen through the installed status panel, or a hidden one when none
 * is set. StartProgress begins a run, IncProgress counts and redraws at most once per
 * ProgressInterval (and always on the first and last step), and Stop resets the panel, the count,
 * the cancel flag and the busy cursor. Settings and language files stay loaded until their file
 * stamp changes on disk. The keyword helpers measure IPTC byte lengths and merge IPTC keywords
 * with their whole XMP subjects.
 */
#include "SharedHelpers.h"

#include "CommandGuard.h"
#include "Dialogs.h"
#include "IniFile.h"
#include "ProgramDir.h"
#include "TextFile.h"
#include "WebAddress.h"
#include "WebBrowser.h"
#include "dIPTC.h"
#include "uLog.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QStringDecoder>
#include <algorithm>
#include <chrono>
#include <memory>
#include <sys/stat.h>

// Only Stop clears it here, so a cancel request holds until the progress run ends.
bool CancelRequested = false;

// ---- Progress and cancel -------------------------------------------------------------------
namespace {
// Keeps the progress while no window shows it.
class THiddenStatusPanel : public IStatusPanel {
public:
    void SetStatusVisible(bool) override {}
    // The position is kept inside 0..max, a negative maximum counting as 0: position 7 with a new
    // maximum of 5 becomes 5.
    void SetProgressMax(int max) override { m_max = max; m_position = std::clamp(m_position, 0, std::max(m_max, 0)); }
    int ProgressMax() const override { return m_max; }
    void SetProgressPosition(int position) override { m_position = position; }
    int ProgressPosition() const override { return m_position; }
    void SetCounterText(const QString &) override {}

private:
    int m_max = 1;
    int m_position = 0;
};

// Not owned; SetStatusPanel(nullptr) falls back to the hidden panel.
IStatusPanel *installedPanel = nullptr;

IStatusPanel &panel() {
    // Static, so the counts set while no window is installed are still there on the next call.
    static THiddenStatusPanel hidden;
    return installedPanel ? *installedPanel : hidden;
}

using TClock = std::chrono::steady_clock;
TClock::time_point progressStart = TClock::now();
// When set, it replaces the steady clock for every progress time (ProgressNow).
TProgressClock progressClock;
// The count IncProgress keeps; the bar shows it when it is next due.
int progressCount = 0;
// When the bar was last redrawn; progressShownOnce false makes the next IncProgress draw whatever
// the interval.
TClock::time_point progressShown;
bool progressShownOnce = false;
bool progressRunning = false;

// The override cursor needs a QGuiApplication; a run with only a QCoreApplication skips the cursor
// calls.
bool haveGuiApp() { return qobject_cast<QGuiApplication *>(QCoreApplication::instance()) != nullptr; }
} // namespace

void SetStatusPanel(IStatusPanel *p) { installedPanel = p; }

void SetProgressClock(TProgressClock clock) { progressClock = std::move(clock); }

TClock::time_point ProgressNow() { return progressClock ? progressClock() : TClock::now(); }

// Resets the timing so the first IncProgress draws at once and the estimate counts from now.
void StartProgress(int Max) {
    IStatusPanel &p = panel();
    p.SetStatusVisible(true);
    p.SetProgressMax(Max);
    p.SetCounterText(QString());
    // The bar keeps the position it had (Stop leaves 0).
    progressCount = p.ProgressPosition();
    progressShownOnce = false;
    progressStart = ProgressNow();
    progressRunning = true;
    // Override cursors stack; Stop pops every one, so repeated starts are undone by a single Stop.
    if (haveGuiApp())
        QGuiApplication::setOverrideCursor(Qt::BusyCursor);
}

bool ProgressRunning() { return progressRunning; }

void ProgressText(const QString &text) { panel().SetCounterText(text); }

// A linear estimate from the pace so far: position 20 of 100 after 30 s leaves 80*30/20 = 120 s,
// shown as "20 (2 min)"; position 50 of 100 after 40 s gives "50 (40 sec)". The product is taken
// in 64 bits.
QString RemainingTimeText(int position, int max, qint64 elapsedSeconds) {
    // Nothing counted yet (a maximum of 0 keeps the position at 0): no estimate to give.
    if (position <= 0)
        return QString::number(position);
    const qint64 remaining = qint64(double(qint64(max - position) * elapsedSeconds) / position);
    const qint64 minutes = remaining / 60;
    if (minutes > 0)
        return QStringLiteral("%1 (%2 min)").arg(position).arg(minutes);
    return QStringLiteral("%1 (%2 sec)").arg(position).arg(remaining);
}

// Whether the next Steps calls of IncProgress would redraw: on the first draw, on reaching the
// maximum (count 8 of 10 with 2 steps), or once the interval has passed. Callers can skip
// preparing text that would not be shown.
bool ProgressDue(qsizetype steps) {
    if (steps <= 0)
        return false;
    const int max = std::max(panel().ProgressMax(), 0);
    const bool reachesLast = progressCount < max && progressCount + steps >= max;
    return !progressShownOnce || reachesLast || ProgressNow() - progressShown >= ProgressInterval;
}

void IncProgress() {
    IStatusPanel &p = panel();
    const int max = std::max(p.ProgressMax(), 0);
    const int before = progressCount;
    // The count never passes the maximum; further calls keep it there and no longer count as the
    // last step.
    progressCount = std::clamp(progressCount + 1, 0, max);
    const bool last = progressCount == max && before < max;
    const TClock::time_point now = ProgressNow();
    // Drawing throttled to once per ProgressInterval, except the first and the step that reaches
    // the maximum.
    if (progressShownOnce && !last && now - progressShown < ProgressInterval)
        return;
    progressShownOnce = true;
    progressShown = now;
    p.SetProgressPosition(progressCount);
    const qint64 elapsed = std::chrono::duration_cast<std::chrono::seconds>(now - progressStart).count();
    p.SetCounterText(RemainingTimeText(progressCount, max, elapsed));
    ProcessMessages();
}

// Leaves a maximum of 1 and position 0, which StartProgress takes as the count to go on from.
void Stop() {
    IStatusPanel &p = panel();
    p.SetStatusVisible(false);
    p.SetProgressMax(1);
    p.SetProgressPosition(0);
    progressCount = 0;
    progressRunning = false;
    CancelRequested = false;
    if (haveGuiApp())
        while (QGuiApplication::overrideCursor())
            QGuiApplication::restoreOverrideCursor();
}

// ---- Settings and message texts -----------------------------------------------------------
namespace {
// What tells a file's versions apart without reading it: the program replaces its settings by a
// rename (a new inode), an editor at least changes the time.
struct TFileStamp {
    ino_t inode = 0;
    off_t size = -1;
    timespec modified{}, changed{};
    bool operator==(const TFileStamp &o) const {
        return inode == o.inode && size == o.size && modified.tv_sec == o.modified.tv_sec &&
               modified.tv_nsec == o.modified.tv_nsec && changed.tv_sec == o.changed.tv_sec &&
               changed.tv_nsec == o.changed.tv_nsec;
    }
};

// A file kept in memory until it changes on disk.
struct TCachedIni {
    QString path;
    TFileStamp stamp;
    std::unique_ptr<TIniFile> ini;

    const TIniFile *get(const QString &fileName) {
        struct stat st {};
        if (::stat(QFile::encodeName(fileName).constData(), &st) != 0 || !S_ISREG(st.st_mode)) {
            ini.reset();
            path.clear();
            return nullptr;
        }
        // Nanosecond modification and change times, so two writes within one second still differ.
        const TFileStamp now{st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
        // Reloaded when the path or any part of the stamp differs, including a rename that brings
        // a new inode.
        if (!ini || path != fileName || !(now == stamp)) {
            ini = std::make_unique<TIniFile>(fileName);
            path = fileName;
            stamp = now;
        }
        return ini.get();
    }
};
} // namespace

// The pointer stays valid only until a later call finds the file changed and replaces the loaded
// copy.
const TIniFile *ProgramSettings() {
    static TCachedIni settings;
    return settings.get(ProgramPath(QStringLiteral("KalvoStock.ini")));
}

// The [Language] section of the settings may name another directory and file; any exception, or a
// missing file, gives Default.
QString GetLangText(const QString &Key, const QString &Default) {
    static TCachedIni language;
    try {
        QString dir = ProgramPath(QStringLiteral("Language/English"));
        QString file = QStringLiteral("KalvoStock.lng");
        if (const TIniFile *ini = ProgramSettings()) {
            dir = ini->ReadString(QStringLiteral("Language"), QStringLiteral("Directory"), dir);
            file = ini->ReadString(QStringLiteral("Language"), QStringLiteral("File"), file);
        }
        if (const TIniFile *lng = language.get(QDir(dir).filePath(file)))
            return lng->ReadString(QStringLiteral("Dialogs"), Key, Default);
    } catch (...) {
    }
    return Default;
}

// ---- Keyword lists -------------------------------------------------------------------------
int WordCountCommaSeparated(const QString &Str) {
    int count = 0;
    bool inWord = false;
    for (const QChar c : Str) {
        if (c == QLatin1Char(',')) {
            inWord = false;
        } else if (!inWord) {
            inWord = true;
            ++count;
        }
    }
    return count;
}

// Empty fields count as positions here ("a,,b", No 3 gives "b"), unlike WordCountCommaSeparated; a
// lone word without comma comes back untrimmed.
QString GetWordNoCommaSeparated(const QString &Str, int No) {
    if (No == 1 && !Str.contains(QLatin1Char(',')) && !Str.isEmpty())
        return Str;
    if (No < 1)
        return QString();
    const QStringList fields = Str.split(QLatin1Char(','));
    return No <= fields.size() ? fields.at(No - 1).trimmed() : QString();
}

// Without a comma the text is one word as it stands, spaces kept; with commas each field is
// trimmed and empty ones dropped: "a, ,b" gives {a, b}.
TStrArray WordsToArray(const QString &Keywords) {
    if (!Keywords.contains(QLatin1Char(',')))
        return Keywords.isEmpty() ? TStrArray() : TStrArray{Keywords};
    TStrArray words;
    for (const QString &field : Keywords.split(QLatin1Char(','))) {
        const QString w = field.trimmed();
        if (!w.isEmpty())
            words << w;
    }
    return words;
}

// Blank items are dropped, the others joined untrimmed with a bare comma.
QString ArrayToString(const TStrArray &StrArray) {
    QStringList taken;
    for (const QString &s : StrArray)
        if (!s.trimmed().isEmpty())
            taken << s;
    return taken.join(QLatin1Char(','));
}

QString NormalizeKeywordText(const QString &Text) {
    QString list = Text;
    // " , " comes before ", " so its leading space goes too: "a , b; c" becomes "a,b,c".
    for (const char *separator : {" , ", ", ", "; ", ";"})
        list.replace(QLatin1String(separator), QStringLiteral(","));
    return list;
}

// Windows-1252 bytes when the keyword fits that encoding, else UTF-8 bytes: "café" counts 4,
// "Москва" 12.
int IptcByteLength(const QString &Keyword) {
    QStringEncoder cp1252("windows-1252");
    const QByteArray bytes = cp1252.encode(Keyword);
    return int(cp1252.hasError() ? Keyword.toUtf8().size() : bytes.size());
}

// Reports only the first keyword over IptcKeywordBytes, shown cut to 40 characters with an
// ellipsis; empty when all fit.
QString TooLongKeywords(const QStringList &Keywords) {
    for (const QString &keyword : Keywords) {
        const int bytes = IptcByteLength(keyword);
        if (bytes <= IptcKeywordBytes)
            continue;
        const QString shown = keyword.size() > 40 ? keyword.left(40) + QChar(0x2026) : keyword;
        return QStringLiteral("The keyword \"%1\" is %2 bytes long; a keyword holds at most %3 bytes in a "
                              "file's IPTC block. Separate keywords with commas. Nothing was written")
            .arg(shown)
            .arg(bytes)
            .arg(IptcKeywordBytes);
    }
    return {};
}

namespace {
// C0 controls, DEL and the C1 range.
bool isControl(QChar c) { return c.unicode() < 0x20 || (c.unicode() >= 0x7F && c.unicode() <= 0x9F); }

QString controlName(QChar c) {
    switch (c.unicode()) {
    case u'\n':
        return QStringLiteral("a line break");
    case u'\r':
        return QStringLiteral("a carriage return");
    case u'\t':
        return QStringLiteral("a tab");
    case 0x1B:
        return QStringLiteral("an escape character");
    default:
        return QStringLiteral("the control character U+%1").arg(c.unicode(), 4, 16, QLatin1Char('0')).toUpper();
    }
}
} // namespace

// Control characters are checked in every keyword before any length is checked; the refusal names
// the first control of the first keyword holding one, even when it lies past the 40 characters
// shown.
QString TypedKeywordsRefusal(const QStringList &Keywords) {
    for (const QString &keyword : Keywords) {
        const auto control = std::find_if(keyword.begin(), keyword.end(), isControl);
        if (control == keyword.end())
            continue;
        // Shown on one line: each control character as its visible symbol.
        QString shown = keyword.size() > 40 ? keyword.left(40) + QChar(0x2026) : keyword;
        for (QChar &c : shown)
            if (c.unicode() < 0x20)
                c = QChar(0x2400 + c.unicode());
            else if (isControl(c))
                c = QChar(0xFFFD);
        return QStringLiteral("The keyword \"%1\" holds %2; a keyword is one line of text. Nothing was written")
            .arg(shown, controlName(*control));
    }
    return TooLongKeywords(Keywords);
}

bool IsIptcCutOf(const QString &Item, const QString &Keyword) {
    // Only a keyword over the limit can have been cut, and a cut is strictly shorter.
    if (IptcByteLength(Keyword) <= IptcKeywordBytes || Item.size() >= Keyword.size())
        return false;
    // As both writers cut it now, between two characters, in either encoding of the block.
    if (Item == FitIPTCText(Keyword, IptcKeywordBytes, true) || Item == FitIPTCText(Keyword, IptcKeywordBytes, false))
        return true;
    // As the metadata tool cut it before: at the byte.
    // A character cut through its middle reads as one other character.
    QString start = Item;
    // Drops the last character when it does not match, as a byte cut turns a split character into
    // another one.
    if (!Keyword.startsWith(start))
        start.chop(1);
    // Not a short prefix of another keyword: only a cut reaches near the limit.
    return !start.isEmpty() && Keyword.startsWith(start) && IptcByteLength(Item) >= IptcKeywordBytes - 3;
}

// Each IPTC item that is a cut of an XMP subject stands for the first such subject, added once
// however many cut items point to it; other items stay, duplicates included.
QStringList WholeIptcKeywords(const QStringList &Iptc, const QStringList &Xmp) {
    // The items stay as stored (another program's "plain" and "Plain" both), a cut one standing
    // for its whole subject once.
    QStringList all;
    for (const QString &item : Iptc) {
        const auto whole = std::find_if(Xmp.begin(), Xmp.end(), [&](const QString &s) { return IsIptcCutOf(item, s); });
        if (whole == Xmp.end())
            all << item;
        else if (!all.contains(*whole))
            all << *whole;
    }
    return all;
}

// XMP subjects are added only when no kept keyword equals them ignoring case; empty subjects are
// skipped.
QStringList MergeCarriedKeywords(const QStringList &Iptc, const QStringList &Xmp) {
    QStringList all = WholeIptcKeywords(Iptc, Xmp);
    for (const QString &subject : Xmp)
        if (!subject.isEmpty() && !all.contains(subject, Qt::CaseInsensitive))
            all << subject;
    return all;
}

// Case-insensitive, the first spelling kept: "Dog, cat,DOG" gives "Dog,cat". Cleared duplicates
// vanish in ArrayToString.
QString RemoveDuplicates(const QString &Keywords) {
    TStrArray words = WordsToArray(Keywords);
    QStringList upper;
    upper.reserve(words.size());
    for (const QString &w : words)
        upper << w.toUpper();
    for (qsizetype i = 0; i < words.size(); ++i) {
        if (words[i].isEmpty())
            continue;
        for (qsizetype j = i + 1; j < words.size(); ++j)
            if (!words[j].isEmpty() && upper[j] == upper[i])
                words[j].clear();
    }
    return ArrayToString(words);
}

void SortStringArray(TStrArray &Arr) {
    // The exchange sort the lists have always used; its order of equal keys is part of what
    // users see (keyword order in files), so it is kept as it is.
    const qsizetype n = Arr.size();
    // Ends in ascending order of the upper-cased text, at n*n comparisons each upper-casing two
    // strings.
    for (qsizetype i = 0; i < n; ++i)
        for (qsizetype j = 0; j < n; ++j)
            if (j != i && Arr[j].toUpper() > Arr[i].toUpper())
                Arr.swapItemsAt(i, j);
}

// ---- Folders and web pages -----------------------------------------------------------------
bool BrowseForFolder(QString &Foldr, const QString &Title) {
    QString chosen;
    // Foldr is left untouched when the dialog is cancelled or returns an empty folder.
    if (!Dialogs().BrowseForFolder(Title, chosen) || chosen.isEmpty())
        return false;
    Foldr = chosen;
    return true;
}

// No browser or an empty document source gives an empty string.
QString GetBrowserHTML(const TWebBrowser *Browser) {
    if (!Browser)
        return QString();
    const QByteArray raw = Browser->DocumentSource();
    if (raw.isEmpty())
        return QString();
    // The page's own charset (BOM or meta tag) when it names one; else UTF-8, else Windows-1252.
    QStringDecoder decoder = QStringDecoder::decoderForHtml(raw);
    // A detected UTF-8 goes to DecodeText so a page whose bytes are not UTF-8 still reads.
    if (decoder.isValid() && qstrcmp(decoder.name(), "UTF-8") != 0)
        return decoder.decode(raw);
    return DecodeText(raw);
}

// Returns false after logging the address, without its login part, when OpenWebAddress does not
// open it.
bool OpenWebPage(const QString &Address) {
    if (OpenWebAddress(Address))
        return true;
    // A login in the address stays out of the log.
    AppLog->Add(QStringLiteral("Address not opened (not an http or https address): ") +
                QUrl::fromUserInput(Address.trimmed()).toDisplayString(QUrl::RemoveUserInfo));
    return false;
}
