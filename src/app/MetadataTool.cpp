#include "MetadataTool.h"

#include "SharedHelpers.h"
#include "TextFile.h"
#include "uLog.h"

#include <QRegularExpression>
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

bool MetadataToolChangedFile(const QString &Output) {
    return !Output.contains(QLatin1String("image files unchanged")) ||
           Output.contains(QLatin1String("1 image files updated"));
}

QStringList MetadataToolShortened(const QString &Output, const QString &FileName) {
    // "Warning: [Minor] IPTC:ObjectName exceeds length limit (truncated) - a.jpg"
    static const QRegularExpression cut(QStringLiteral("IPTC:([A-Za-z-]+) exceeds length limit \\(truncated\\)"));
    struct TDataset {
        const char *tag;
        const char *what;
        int bytes;
    };
    static const TDataset datasets[] = {
        {"ObjectName", "The title", 64},
        {"Keywords", "A keyword", 64},
        {"Caption-Abstract", "The description", 2000},
        {"CopyrightNotice", "The copyright notice", 128},
    };
    QStringList notes;
    for (const QString &line : SplitLines(Output)) {
        const QRegularExpressionMatch m = cut.match(line);
        if (!m.hasMatch())
            continue;
        const QString tag = m.captured(1);
        const auto known = std::find_if(std::begin(datasets), std::end(datasets),
                                        [&](const TDataset &d) { return tag == QLatin1String(d.tag); });
        notes << (known != std::end(datasets)
                      ? QStringLiteral("%1 of %2 was cut to %3 bytes in its IPTC block, the most IPTC holds; XMP "
                                       "keeps it whole")
                            .arg(QLatin1String(known->what), FileName)
                            .arg(known->bytes)
                      : QStringLiteral("The IPTC %1 of %2 was cut to the most its IPTC block holds; XMP keeps it whole")
                            .arg(tag, FileName));
    }
    return notes;
}

namespace {
// Runs one write, logs each "Warning" line, and throws when the tool reports an error or ends
// non-zero: a failure the tool did not explain in its output is still a failure.
QString runWrite(const QString &FileName, const QStringList &Args) {
    const TDosResult result = GetDosResult(FileName, ExifToolPath(), Args);
    for (const QString &line : SplitLines(result.Output))
        if (line.trimmed().startsWith(QLatin1String("Warning")))
            AppLog->Add(line.trimmed());
    QString error = MetadataToolError(result.Output);
    if (error.isEmpty() && result.ExitCode != 0)
        error = QStringLiteral("it ended with exit status %1").arg(result.ExitCode);
    if (!error.isEmpty())
        throw EMetadataToolError(QStringLiteral("The metadata tool could not write %1: %2").arg(FileName, error));
    return result.Output;
}
} // namespace

QString RunMetadataToolWrite(const QString &FileName, const QStringList &Args) {
    RequireRegularFile(FileName);
    // The tool writes IPTC text in Windows-1252 unless the block declares UTF-8, and puts "?" for
    // what that cannot hold. A value such as a Cyrillic keyword first turns the file's IPTC block
    // into UTF-8, its present values re-encoded (Windows-1252 bytes read as UTF-8 would be lost).
    if (std::any_of(Args.begin(), Args.end(), needsUtf8Iptc))
        runWrite(FileName, {QStringLiteral("-tagsFromFile"), QStringLiteral("@"), QStringLiteral("-IPTC:all"),
                            QStringLiteral("-IPTC:CodedCharacterSet=UTF8"), FileName});
    return runWrite(FileName, Args);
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
QStringList tagItems(QXmlStreamReader &xml) {
    QStringList items;
    QString text;
    bool list = false;
    int depth = 1;
    while (depth > 0 && !xml.atEnd()) {
        switch (xml.readNext()) {
        case QXmlStreamReader::StartElement:
            ++depth;
            if (xml.namespaceUri() == RdfNamespace && xml.name() == QLatin1String("li")) {
                list = true;
                items << xml.readElementText(QXmlStreamReader::IncludeChildElements);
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
        items << text;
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
