#include "MetadataTool.h"

#include "CommandGuard.h"
#include "ExifTool.h"
#include "FileWrite.h"
#include "Process.h"
#include "SharedHelpers.h"
#include "StockDB.h"
#include "TextFile.h"
#include "ImageFileFrame.h"
#include "dEXIF.h"
#include "dIPTC.h"
#include "uXMP.h"
#include "uLog.h"

#include <QRegularExpression>

#include <optional>

#include <QStringEncoder>
#include <QXmlStreamReader>

#include <algorithm>

namespace {

// Whether an argument sets an IPTC dataset ("-IPTC:tag=", "+=") to a text that Windows-1252,
// the tool's IPTC encoding when a file declares none, cannot hold.
bool needsUtf8Iptc(const QString &arg) {
    if (!arg.startsWith(QLatin1String("-IPTC:"), Qt::CaseInsensitive))
        return false;
    const qsizetype eq = arg.indexOf(QLatin1Char('='));
    if (eq < 0 || (eq > 0 && arg.at(eq - 1) == QLatin1Char('-')))
        return false;
    QStringEncoder cp1252("windows-1252");
    [[maybe_unused]] const QByteArray bytes = cp1252.encode(QStringView(arg).sliced(eq + 1));
    return cp1252.hasError();
}

} // namespace

QString MetadataToolError(const QString &Output) {
    const QStringList lines = SplitLines(Output);
    for (const QString &line : lines)
        if (line.trimmed().startsWith(QLatin1String("Error")))
            return line.trimmed();
    for (const QString &line : lines)
        if (line.contains(QLatin1String("weren't updated due to errors")))
            return line.trimmed();
    return {};
}

QString LogMetadataToolMessages(const QString &Errors, const QString &FileName) {
    QString error;
    for (const QString &line : SplitLines(Errors)) {
        const QString text = line.trimmed();
        if (text.isEmpty())
            continue;
        if (text.startsWith(QLatin1String("Error"))) {
            if (error.isEmpty())
                error = text;
            continue;
        }
        // The tool names the file at the end of most messages; where it names none, the line
        // says which file it is about.
        const bool named = text.contains(FileName) || text.contains(QLatin1String(" - /"));
        AppLog->Add(named ? text : text + QStringLiteral(" - ") + FileName);
    }
    return error;
}

TToolReadResult RunMetadataToolRead(const QString &FileName, const QStringList &Args) {
    const TDosResult result = GetDosResult(FileName, ExifToolPath(), Args);
    TToolReadResult read;
    read.Output = result.Output;
    read.Error = LogMetadataToolMessages(result.Errors, FileName);
    if (read.Error.isEmpty() && result.ExitCode != 0 && result.Output.trimmed().isEmpty())
        read.Error = QStringLiteral("it ended with exit status %1").arg(result.ExitCode);
    return read;
}

namespace {

// The IPTC datasets the program writes: the tool's name, the dataset table's, what the value is
// to a photographer, and the XMP tag that holds the same value.
struct TIptcField {
    const char *tool;
    const char *ours;
    const char *what;
    const char *xmp;
};
constexpr TIptcField IptcFields[] = {
    {"ObjectName", "ObjectName", "The title", "Title"},
    {"Keywords", "Keywords", "A keyword", "Subject"},
    {"Caption-Abstract", "ImageCaption", "The description", "Description"},
    {"CopyrightNotice", "Copyright", "The copyright notice", "Rights"},
    {"SpecialInstructions", "SpecialInstru", "The special instructions", nullptr},
    {"Contact", "Contact", "The contact", nullptr},
};

const TIptcField *iptcField(const QString &Name) {
    for (const TIptcField &f : IptcFields)
        if (Name.compare(QLatin1String(f.tool), Qt::CaseInsensitive) == 0 ||
            Name.compare(QLatin1String(f.ours), Qt::CaseInsensitive) == 0)
            return &f;
    return nullptr;
}

// Whether the assignments set the XMP tag that holds the same value as the IPTC dataset.
bool setsXmpToo(const TIptcField &field, const QStringList &Assignments) {
    if (!field.xmp)
        return false;
    const QRegularExpression set(QStringLiteral("^-XMP[^:=]*:%1[+]?=").arg(QLatin1String(field.xmp)),
                                 QRegularExpression::CaseInsensitiveOption);
    return std::any_of(Assignments.begin(), Assignments.end(), [&](const QString &arg) { return set.match(arg).hasMatch(); });
}

} // namespace

QString IptcToolTagName(const QString &Name) {
    const TIptcField *field = iptcField(Name);
    return field ? QLatin1String(field->tool) : QString();
}

QString IptcCutNote(const QString &Name, const QString &FileName, bool XmpWhole) {
    const TIptcField *field = iptcField(Name);
    const int row = field ? FindIPTCTableRow(field->ours) : -1;
    if (row < 0)
        return QStringLiteral("The IPTC %1 of %2 was cut to the most its IPTC block holds").arg(Name, FileName);
    QString note = QStringLiteral("%1 of %2 was cut to %3 bytes in its IPTC block, the most IPTC holds")
                       .arg(QLatin1String(field->what), FileName)
                       .arg(IPTCTable[size_t(row)].MaxSize);
    if (XmpWhole && field->xmp)
        note += QStringLiteral("; XMP keeps it whole");
    return note;
}

QStringList IptcCutNotes(const std::vector<TIPTCCut> &Cuts, const QString &FileName, bool XmpWhole) {
    QStringList notes;
    for (const TIPTCCut &cut : Cuts)
        notes << IptcCutNote(QString::fromLatin1(cut.Name), FileName, XmpWhole);
    return notes;
}

QStringList MetadataToolShortened(const QStringList &Messages, const QString &FileName,
                                  const QStringList &Assignments) {
    // "Warning: [Minor] IPTC:ObjectName exceeds length limit (truncated) - a.jpg"
    static const QRegularExpression cut(QStringLiteral("IPTC:([A-Za-z-]+) exceeds length limit \\(truncated\\)"));
    QStringList notes;
    for (const QString &line : Messages) {
        const QRegularExpressionMatch m = cut.match(line);
        if (!m.hasMatch())
            continue;
        // Only a write that set the XMP tag too keeps the value whole there (the built-in way
        // writes the IPTC block alone).
        const TIptcField *field = iptcField(m.captured(1));
        notes << IptcCutNote(m.captured(1), FileName, field && setsXmpToo(*field, Assignments));
    }
    return notes;
}

namespace {

// Whether the IPTC block of a file declares UTF-8 (its record 1:90), as the tool then writes it.
bool iptcDeclaresUtf8(const QString &FileName) {
    if (ImageKindOfFile(FileName) == TImageKind::Jpeg) {
        TimgData reader(255);
        if (!reader.ReadMetadata(FileName) || !reader.IptcPresent())
            return false;
        TIPTCdata *iptc = reader.Iptc();
        iptc->ParseSegment();
        return iptc->IsUtf8();
    }
    const TToolReadResult read = RunMetadataToolRead(
        FileName, {QStringLiteral("-s3"), QStringLiteral("-IPTC:CodedCharacterSet"), FileName});
    return read.Output.trimmed() == QLatin1String("UTF8");
}

// The IPTC values of the assignments cut to their datasets' lengths between two characters
// (the tool would cut at the byte, through a UTF-8 sequence); what was cut, one sentence each.
QStringList fitIptcAssignments(QStringList &Assignments, const QString &FileName, bool toUtf8) {
    static const QRegularExpression iptc(QStringLiteral("^(-IPTC:([A-Za-z-]+)\\+?=)(.*)$"),
                                         QRegularExpression::DotMatchesEverythingOption |
                                             QRegularExpression::CaseInsensitiveOption);
    std::optional<bool> utf8;
    QStringList notes;
    for (QString &arg : Assignments) {
        const QRegularExpressionMatch m = iptc.match(arg);
        const TIptcField *field = m.hasMatch() ? iptcField(m.captured(2)) : nullptr;
        if (!field)
            continue;
        const qsizetype limit = IPTCTable[size_t(FindIPTCTableRow(field->ours))].MaxSize;
        const QString value = m.captured(3);
        if (value.toUtf8().size() <= limit) // fits in either encoding
            continue;
        if (!utf8)
            utf8 = toUtf8 || iptcDeclaresUtf8(FileName);
        const QString fitted = FitIPTCText(value, limit, *utf8);
        if (fitted == value)
            continue;
        arg = m.captured(1) + fitted;
        notes << IptcCutNote(m.captured(2), FileName, setsXmpToo(*field, Assignments));
    }
    return notes;
}

} // namespace

namespace {

// The tool's messages name the files it was given: the file the user knows stands in for the
// frame's new file and for a link's target.
QString asUserNamesIt(QString text, const QString &FileName, const QStringList &names) {
    for (const QString &name : names)
        if (!name.isEmpty() && name != FileName)
            text.replace(name, FileName);
    return text;
}

// ---- What a write asked for, read back

struct TAssignment {
    QString Group; // as the command names it: "IPTC", "XMP", "XMP-dc"
    QString Tag;
    QString Op;    // "", "+" or "-"
    QString Value;
};

std::vector<TAssignment> assignmentsOf(const QStringList &Args) {
    static const QRegularExpression assignment(QStringLiteral("^-(?:([A-Za-z0-9-]+):)?([A-Za-z0-9_-]+?)([+-]?)=(.*)$"),
                                               QRegularExpression::DotMatchesEverythingOption);
    std::vector<TAssignment> out;
    for (const QString &arg : Args) {
        const QRegularExpressionMatch m = assignment.match(arg);
        // A whole group cleared (-EXIF:all=) is the tool's to judge: it keeps what a format cannot
        // do without.
        if (!m.hasMatch() || m.captured(2).compare(QLatin1String("all"), Qt::CaseInsensitive) == 0)
            continue;
        out.push_back({m.captured(1), m.captured(2), m.captured(3), m.captured(4)});
    }
    return out;
}

// Text as a block can hold it and the tool's XML answer gives it back: XML reads a CR as a line
// feed, and the tool stores the other control characters of an XMP value as ".".
QString comparable(QString text) {
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    for (QChar &c : text)
        if (c.unicode() < 0x20 && c != u'\t' && c != u'\n')
            c = QLatin1Char('.');
    return text;
}

QStringList comparable(const QStringList &items) {
    QStringList out;
    for (const QString &item : items)
        if (!item.isEmpty())
            out << comparable(item);
    return out;
}

QStringList itemsOf(const TToolFile &file, const TAssignment &a) {
    for (const TToolTag &tag : file.Tags)
        if (tag.Name.compare(a.Tag, Qt::CaseInsensitive) == 0 &&
            (a.Group.isEmpty() || tag.Group.startsWith(a.Group, Qt::CaseInsensitive)))
            return comparable(tag.Items);
    return {};
}

bool isListTag(const QString &tag) {
    return tag.compare(QLatin1String("Keywords"), Qt::CaseInsensitive) == 0 ||
           tag.compare(QLatin1String("Subject"), Qt::CaseInsensitive) == 0 ||
           tag.compare(QLatin1String("SupplementalCategories"), Qt::CaseInsensitive) == 0;
}

// The tags our own readers read back: the IPTC datasets the program writes (IptcFields), and
// these XMP tags by the tool's name and ours.
constexpr std::pair<const char *, const char *> XmpNames[] = {
    {"Title", "title"}, {"Description", "description"}, {"Rights", "rights"}, {"Subject", nullptr}};

bool readsOwn(const TAssignment &a) {
    const auto named = [&](const auto &names) {
        return std::any_of(std::begin(names), std::end(names), [&](const auto &name) {
            return a.Tag.compare(QLatin1String(name.first), Qt::CaseInsensitive) == 0;
        });
    };
    if (a.Group.compare(QLatin1String("IPTC"), Qt::CaseInsensitive) == 0)
        return std::any_of(std::begin(IptcFields), std::end(IptcFields), [&](const TIptcField &f) {
            return a.Tag.compare(QLatin1String(f.tool), Qt::CaseInsensitive) == 0;
        });
    return a.Group.startsWith(QLatin1String("XMP"), Qt::CaseInsensitive) && named(XmpNames);
}

// The values of the tags asked for as our own readers find them in a JPEG; none for another kind
// of file or a tag they do not read (readsOwn).
std::optional<TToolFile> readOwnValues(const QString &newFile, const QByteArray &newBytes,
                                       const std::vector<TAssignment> &asked) {
    if (ImageKindOf(newBytes) != TImageKind::Jpeg)
        return std::nullopt;
    TimgData reader(255);
    reader.ReadMetadata(newFile);
    TIPTCdata *iptc = reader.IptcPresent() ? reader.Iptc() : nullptr;
    if (iptc)
        iptc->ParseSegment();
    TXMPManager xmp;
    xmp.LoadFromBytes(newBytes, newFile);
    TToolFile file;
    for (const TAssignment &a : asked) {
        TToolTag tag{a.Group, a.Tag, {}};
        bool known = false;
        if (a.Group.compare(QLatin1String("IPTC"), Qt::CaseInsensitive) == 0) {
            for (const TIptcField &f : IptcFields) {
                if (a.Tag.compare(QLatin1String(f.tool), Qt::CaseInsensitive) != 0)
                    continue;
                known = true;
                const QByteArray name(f.ours);
                if (!iptc)
                    break;
                if (name == "Keywords")
                    tag.Items = iptc->ListItems(name);
                else if (iptc->FindTag(name) >= 0)
                    tag.Items << iptc->GetTagValue(name);
            }
        } else if (a.Group.startsWith(QLatin1String("XMP"), Qt::CaseInsensitive)) {
            for (const auto &[tool, ours] : XmpNames) {
                if (a.Tag.compare(QLatin1String(tool), Qt::CaseInsensitive) != 0)
                    continue;
                known = true;
                if (!xmp.Loaded())
                    break;
                if (ours)
                    tag.Items << xmp.GetProperty(QLatin1String(ours));
                else
                    tag.Items = xmp.Keywords();
            }
        }
        if (!known)
            return std::nullopt;
        file.Tags.push_back(std::move(tag));
    }
    return file;
}

// Reads the new file back and throws when a value asked for did not arrive, block by block: the
// tool can write one block of a command and pass over another with no more than a warning.
// Off the window's thread (toolMayRead false) only our own readers read.
void verifyAssignments(const QString &FileName, const QString &newFile, const QByteArray &newBytes,
                       const QStringList &Args, const QStringList &warnings, bool toolMayRead) {
    const std::vector<TAssignment> asked = assignmentsOf(Args);
    if (asked.empty())
        return;
    std::optional<TToolFile> own = readOwnValues(newFile, newBytes, asked);
    if (!own && !toolMayRead)
        throw EMetadataToolError(QStringLiteral("The new file of %1 could not be read back; the file is left as it was").arg(FileName));
    if (!own) {
        // A kind of file or a tag our readers do not read: the tool reads it back.
        QStringList tags;
        for (const TAssignment &a : asked) {
            const QString tag = a.Group.isEmpty() ? a.Tag : a.Group + QLatin1Char(':') + a.Tag;
            if (!tags.contains(tag, Qt::CaseInsensitive))
                tags << tag;
        }
        const TDosResult read = GetDosResult(newFile, ExifToolPath(), ToolXmlReadArgs(tags, {newFile}));
        const QString error = LogMetadataToolMessages(asUserNamesIt(read.Errors, FileName, {newFile}), FileName);
        if (!error.isEmpty())
            throw EMetadataToolError(
                QStringLiteral("The metadata tool could not read back what it wrote into %1: %2").arg(FileName, error));
        own = ParseToolXmlFile(read.Output);
    }
    const TToolFile &file = *own;
    const bool truncatedWarning = std::any_of(warnings.begin(), warnings.end(),
                                              [](const QString &w) { return w.contains(QLatin1String("truncated")); });
    auto missing = [&](const TAssignment &a) {
        return EMetadataToolError(QStringLiteral("The metadata tool did not write the %1 %2 of %3; the file is left as it was")
                                      .arg(a.Group.isEmpty() ? QStringLiteral("tag") : a.Group, a.Tag, FileName));
    };
    for (size_t i = 0; i < asked.size(); ++i) {
        const TAssignment &a = asked[i];
        // Each tag once, with every assignment to it.
        bool first = true;
        for (size_t j = 0; j < i; ++j)
            first = first && !(asked[j].Group.compare(a.Group, Qt::CaseInsensitive) == 0 &&
                               asked[j].Tag.compare(a.Tag, Qt::CaseInsensitive) == 0);
        if (!first)
            continue;
        QStringList set, added, removed;
        for (const TAssignment &b : asked)
            if (b.Group.compare(a.Group, Qt::CaseInsensitive) == 0 && b.Tag.compare(a.Tag, Qt::CaseInsensitive) == 0)
                (b.Op.isEmpty() ? set : b.Op == QLatin1String("+") ? added : removed) << comparable(b.Value);
        const QStringList now = itemsOf(file, a);
        if (!isListTag(a.Tag) && added.isEmpty() && removed.isEmpty()) {
            const QString value = set.isEmpty() ? QString() : set.last();
            const QString stored = now.isEmpty() ? QString() : now.first();
            // A value the block's field is too short for is cut by the tool, which says so.
            const bool cut = truncatedWarning && !stored.isEmpty() && value.startsWith(stored);
            if (stored != value && !cut)
                throw missing(a);
            continue;
        }
        for (const QString &item : set + added)
            if (!item.isEmpty() && !now.contains(item) &&
                !(truncatedWarning && std::any_of(now.begin(), now.end(), [&](const QString &n) { return item.startsWith(n); })))
                throw missing(a);
        for (const QString &item : removed)
            if (now.contains(item) && !set.contains(item) && !added.contains(item))
                throw missing(a);
        if (!set.isEmpty() && now.size() < comparable(set).size())
            throw missing(a);
    }
}

} // namespace

namespace {
// The arguments of a write as the kept tool gets them: one that changes the file it names (no
// output option) replaces it without a backup copy.
QStringList toolWriteArgs(const QStringList &args) {
    return WritesNewFile(args) ? args : QStringList{QStringLiteral("-overwrite_original")} + args;
}
} // namespace

TToolWrite::TToolWrite(const QString &FileName, const QStringList &Args, const TFileState *Began)
    : m_fileName(FileName) {
    RequireRegularFile(FileName);
    if (Args.isEmpty() || Args.last() != FileName)
        throw EKalvoError(QStringLiteral("A write of the metadata tool must name %1 last").arg(FileName));
    m_assignments = Args.first(Args.size() - 1);
    // The file's state before anything here reads it (the cut below reads its IPTC block). A
    // photo the user made read-only stays so: refused as the built-in writers refuse it.
    m_replacement = std::make_unique<TFileReplacement>(FileName, TReadOnlyFile::Refuse, Began);
    const bool toUtf8 = std::any_of(m_assignments.begin(), m_assignments.end(), needsUtf8Iptc);
    m_cut = fitIptcAssignments(m_assignments, FileName, toUtf8);
    const QString &target = m_replacement->Target();
    const QString &newFile = m_replacement->NewFile();
    // As before every tool command, pending events are let through.
    ProcessMessages();
    // The tool writes IPTC text in Windows-1252 unless the block declares UTF-8, and puts "?" for
    // what that cannot hold. A value such as a Cyrillic keyword first turns the block into UTF-8,
    // its present values re-encoded (Windows-1252 bytes read as UTF-8 would be lost) and none cut
    // to its field's nominal length (-m): only the encoding changes. The new file is the frame's
    // alone: the assignments then change it in place.
    try {
        if (toUtf8) {
            send({QStringLiteral("-m"), QStringLiteral("-tagsFromFile"), QStringLiteral("@"), QStringLiteral("-IPTC:all"),
                  QStringLiteral("-IPTC:CodedCharacterSet=UTF8"), QStringLiteral("-o"), newFile, target});
            send(m_assignments + QStringList{newFile});
        } else {
            send(m_assignments + QStringList{QStringLiteral("-o"), newFile, target});
        }
    } catch (...) {
        // What was sent is waited for before the frame's folder goes.
        try {
            waitForTool();
        } catch (...) {
        }
        throw;
    }
}

TToolWrite::~TToolWrite() {
    // The tool may still be writing into the frame's folder: it goes only once the tool is done.
    try {
        waitForTool();
    } catch (...) {
    }
}

void TToolWrite::send(const QStringList &args) {
    const QStringList sent = toolWriteArgs(args);
    std::shared_ptr<TToolAnswer> answer;
    if (TExifTool::CanShareProcess(sent)) {
        TExifTool &tool = PersistentExifTool(ExifToolPath());
        answer = tool.SendAhead(sent);
        // A process that had ended while idle never saw the command: once more, to a new one.
        if (!answer && m_sent.empty())
            answer = tool.SendAhead(sent);
        if (!answer)
            throw EKalvoError(QStringLiteral("Metadata tool ended without finishing the command: ") +
                              CommandLineText(ExifToolPath(), sent));
    } else {
        // An argument the kept tool cannot take: a run of its own, now, once the command sent
        // before it (the first step of a two-step write) is done.
        waitForTool();
        const TDosResult result = GetDosResult(m_replacement->NewFile(), ExifToolPath(), args);
        answer = std::make_shared<TToolAnswer>();
        answer->State = TToolAnswer::TState::Done;
        answer->Output = result.Output.toUtf8();
        answer->Errors = result.Errors.toUtf8();
        answer->ExitStatus = result.ExitCode;
    }
    m_sent.push_back({sent, std::move(answer)});
}

void TToolWrite::waitForTool() {
    for (const TSent &sent : m_sent) {
        if (sent.Answer->State == TToolAnswer::TState::Done)
            continue;
        const int limit = ToolTimeLimitMs();
        bool timedOut = false;
        if (sent.Answer->State == TToolAnswer::TState::Waiting &&
            PersistentExifTool(ExifToolPath()).TakeAnswer(*sent.Answer, limit, &timedOut))
            continue;
        // A write that reached the tool may have been done: never sent again. Its new file is
        // the frame's and goes with it.
        const QString command = CommandLineText(ExifToolPath(), sent.Args);
        if (timedOut) {
            const QString message =
                QStringLiteral("Command killed after %1 s without ending: %2").arg(limit / 1000.0).arg(command);
            AppLog->Add(message);
            throw EProcessTimeout(message);
        }
        AppLog->Add(QStringLiteral("Metadata tool ended unexpectedly, the command is not sent again: ") + command);
        throw EKalvoError(QStringLiteral("Metadata tool ended without finishing the command: ") + command);
    }
}

QStringList TToolWrite::Shortened() const {
    return m_cut + MetadataToolShortened(m_warnings, m_fileName, m_assignments);
}

bool TToolWrite::Finish() {
    TakeAnswers();
    return Check();
}

void TToolWrite::TakeAnswers() {
    waitForTool();
    const QStringList names{m_replacement->NewFile(), m_replacement->Target()};
    for (const TSent &sent : m_sent) {
        // The tool's messages, its error or a non-zero status: a failure it did not explain is
        // still a failure.
        const QString messages = asUserNamesIt(QString::fromUtf8(sent.Answer->Errors), m_fileName, names);
        QString error = LogMetadataToolMessages(messages, m_fileName);
        if (error.isEmpty())
            error = MetadataToolError(asUserNamesIt(QString::fromUtf8(sent.Answer->Output), m_fileName, names));
        if (error.isEmpty() && sent.Answer->ExitStatus != 0)
            error = QStringLiteral("it ended with exit status %1").arg(sent.Answer->ExitStatus);
        if (!error.isEmpty())
            throw EMetadataToolError(QStringLiteral("The metadata tool could not write %1: %2").arg(m_fileName, error));
        m_warnings += SplitLines(messages);
    }
    const std::vector<TAssignment> asked = assignmentsOf(m_assignments);
    m_ownReadBack = ImageKindOfFile(m_replacement->Target()) == TImageKind::Jpeg &&
                    std::all_of(asked.begin(), asked.end(), readsOwn);
}

bool TToolWrite::Check() {
    return PrepareImageReplacement(m_fileName, *m_replacement, [this](const QString &newFile, const QByteArray &newBytes) {
        verifyAssignments(m_fileName, newFile, newBytes, m_assignments, m_warnings, !m_ownReadBack);
        // The re-key takes the digest from here rather than reading the file once more.
        m_newMd5 = BytesMD5(newBytes);
    });
}

bool RunMetadataToolWrite(const QString &FileName, const QStringList &Args, QStringList *Shortened) {
    TToolWrite write(FileName, Args);
    if (!write.Finish())
        return false;
    CommitReplacement(write.Replacement());
    if (Shortened)
        *Shortened = write.Shortened();
    return true;
}

// ---- XML output

QStringList TToolFile::Items(const QString &Name) const {
    for (const TToolTag &tag : Tags)
        if (tag.Name.compare(Name, Qt::CaseInsensitive) == 0)
            return tag.Items;
    return {};
}

QString TToolFile::Value(const QString &Name) const {
    const QStringList items = Items(Name);
    return items.isEmpty() ? QString() : items.first();
}

bool TToolFile::Has(const QString &Name) const {
    return std::any_of(Tags.begin(), Tags.end(),
                       [&](const TToolTag &tag) { return tag.Name.compare(Name, Qt::CaseInsensitive) == 0; });
}

QStringList ToolXmlReadArgs(const QStringList &Tags, const QStringList &FileNames) {
    QStringList args{QStringLiteral("-X")};
    // The count of files read goes to standard error while the XML may be written only in part:
    // merged into it, it would cut the XML short.
    if (FileNames.size() > 1)
        args << QStringLiteral("-q");
    for (const QString &tag : Tags)
        args << QLatin1Char('-') + tag;
    return args + FileNames;
}

namespace {
constexpr QLatin1StringView RdfNamespace("http://www.w3.org/1999/02/22-rdf-syntax-ns#");

// The items of one tag element: the rdf:li texts of its Bag, Seq or Alt, else its own text.
// A value the tool could not print as XML text (control characters, bytes that are no UTF-8)
// comes base64-encoded: its bytes, read as the program reads text.
bool isBinary(const QXmlStreamReader &xml) {
    return xml.attributes().value(RdfNamespace, QLatin1String("datatype")).endsWith(QLatin1String("#base64Binary"));
}
QString valueText(const QString &text, bool binary) {
    return binary ? DecodeText(QByteArray::fromBase64(text.trimmed().toLatin1())) : text;
}

QStringList tagItems(QXmlStreamReader &xml) {
    QStringList items;
    const bool binary = isBinary(xml);
    QString text;
    bool list = false;
    int depth = 1;
    while (depth > 0 && !xml.atEnd()) {
        switch (xml.readNext()) {
        case QXmlStreamReader::StartElement:
            ++depth;
            if (xml.namespaceUri() == RdfNamespace && xml.name() == QLatin1String("li")) {
                list = true;
                const bool binaryItem = isBinary(xml);
                items << valueText(xml.readElementText(QXmlStreamReader::IncludeChildElements), binaryItem);
                --depth;
            }
            break;
        case QXmlStreamReader::EndElement:
            --depth;
            break;
        case QXmlStreamReader::Characters:
            if (depth == 1)
                text += xml.text();
            break;
        default:
            break;
        }
    }
    if (!list)
        items << valueText(text, binary);
    return items;
}
} // namespace

std::vector<TToolFile> ParseToolXml(const QString &Output) {
    std::vector<TToolFile> files;
    const qsizetype start = Output.indexOf(QLatin1String("<?xml"));
    if (start < 0)
        return files;
    QXmlStreamReader xml(Output.mid(start));
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement || xml.namespaceUri() != RdfNamespace ||
            xml.name() != QLatin1String("Description"))
            continue;
        TToolFile file;
        file.FileName = xml.attributes().value(RdfNamespace, QLatin1String("about")).toString();
        while (xml.readNextStartElement()) {
            TToolTag tag;
            tag.Group = xml.prefix().toString();
            tag.Name = xml.name().toString();
            tag.Items = tagItems(xml);
            file.Tags.push_back(std::move(tag));
        }
        if (xml.hasError())
            break;
        files.push_back(std::move(file));
    }
    return files;
}

TToolFile ParseToolXmlFile(const QString &Output) {
    std::vector<TToolFile> files = ParseToolXml(Output);
    return files.empty() ? TToolFile{} : std::move(files.front());
}
