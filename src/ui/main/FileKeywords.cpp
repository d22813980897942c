#include "FileKeywords.h"

#include "CatalogueFiles.h"
#include "Exceptions.h"
#include "Main.h"
#include "TextFile.h"
#include "dEXIF.h"
#include "dIPTC.h"
#include "uImages.h"
#include "uXMP.h"

#include <QDir>
#include <QFileInfo>

namespace {

enum class TKeywordEdit { Append, Replace, Clear };

bool containsWord(const QStringList &words, const QString &word) {
    return words.contains(word, Qt::CaseInsensitive);
}

// The one keyword rewrite: IPTC and XMP changed in memory, the file written once when anything
// changed. Either half's refusal (a character IPTC cannot hold, an XMP packet that cannot be read
// or changed, a file that is no JPEG) throws before anything is written.
void editKeywords(const QString &fileName, const QStringList &words, TKeywordEdit mode) {
    if (IsReadOnlyFile(fileName))
        throw EInOutError(QStringLiteral("Cannot write the keywords of %1: the file is read-only").arg(fileName));
    QByteArray original;
    if (!ReadFileBytes(fileName, original))
        throw EFOpenError(QStringLiteral("Cannot read %1").arg(fileName));
    QByteArray bytes = original;
    const QString list = words.join(QLatin1Char(','));

    QStringList iptcKeywords; // as the file had them
    TimgData reader(255);
    reader.ReadMetadata(fileName);
    const bool hadIptc = reader.IptcPresent();
    if (hadIptc || (mode != TKeywordEdit::Clear && !words.isEmpty())) {
        if (!hadIptc)
            reader.NewIPTC();
        TIPTCdata *iptc = reader.Iptc();
        iptc->ParseSegment();
        const std::vector<TIPTCDataset> before = iptc->Datasets();
        iptcKeywords = SplitIPTCList(iptc->GetTagValue("Keywords"));
        if (mode == TKeywordEdit::Append)
            iptc->AddListValues("Keywords", list);
        else
            iptc->SetListValues("Keywords", list);
        if (!hadIptc || iptc->Datasets() != before)
            bytes = iptc->WriteToBytes(fileName, bytes);
    }

    TXMPManager xmp;
    xmp.LoadFromFile(fileName);
    if (xmp.Loaded()) {
        const QString before = xmp.XMLText();
        const QStringList subjects = xmp.Keywords();
        if (mode != TKeywordEdit::Append)
            for (const QString &subject : subjects)
                xmp.DeleteKeyword(subject);
        for (const QString &word : words)
            xmp.AddKeyword(word);
        if (mode == TKeywordEdit::Replace)
            for (const QString &subject : subjects)
                if (!containsWord(words, subject) && !containsWord(iptcKeywords, subject))
                    xmp.AddKeyword(subject);
        if (xmp.XMLText() != before)
            bytes = xmp.SaveToBytes(bytes);
    } else {
        // Refuses a JPEG whose XMP segment could not be read: its subjects would stay behind.
        bytes = xmp.SaveToBytes(bytes);
    }
    if (bytes != original)
        WriteImageFile(fileName, bytes);
}

} // namespace

QString GetKeywords(const QString &FileName) {
    QString keywords = ArrayToString(TfrmMain::ReadIPTC(FileName).Keywords);
    if (keywords.trimmed().isEmpty()) {
        TXMPManager xmp;
        xmp.LoadFromFile(FileName);
        keywords = xmp.GetKeywordList();
    }
    // Separators first: "a; b" is two words, and only then can "a" be a repeat.
    return RemoveDuplicates(NormalizeKeywordText(keywords));
}

QStringList GetKeywordItems(const QString &FileName) {
    TfrmMain::ReadIPTC(FileName); // an existing file that cannot be opened throws here
    QStringList items;
    TimgData reader(255);
    if (reader.ReadMetadata(FileName) && reader.IptcPresent() && reader.Iptc()) {
        TIPTCdata *iptc = reader.Iptc();
        iptc->ParseSegment();
        for (const TIPTCDataset &d : iptc->Datasets())
            if (d.Record == 2 && d.Dataset == 25)
                items << iptc->DecodeValue(d.Data);
    }
    if (items.isEmpty()) {
        TXMPManager xmp;
        xmp.LoadFromFile(FileName);
        items = xmp.Keywords();
    }
    return items;
}

void WriteKeywords(const QString &Keywords, const QString &FileName) {
    editKeywords(FileName, WordsToArray(Keywords), TKeywordEdit::Append);
}

void ClearKeywords(const QString &FileName) { editKeywords(FileName, {}, TKeywordEdit::Clear); }

void ReplaceKeywords(const QString &Keywords, const QString &FileName) {
    editKeywords(FileName, WordsToArray(RemoveDuplicates(Keywords)), TKeywordEdit::Replace);
}

bool ForEachSupportedFile(const QString &Folder, const std::function<bool(const QString &FullName)> &Visit) {
    const QDir dir(Folder);
    // Without QDir::Hidden the dot-entries stay out; without QDir::System so do broken links.
    // An unreadable folder lists nothing.
    const QFileInfoList entries = dir.entryInfoList(QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo &entry : entries) {
        const QString path = dir.filePath(entry.fileName());
        if (entry.isDir()) {
            if (entry.isSymLink())
                continue;
            if (!ForEachSupportedFile(path, Visit))
                return false;
        } else if (IsSupportedFile(entry.fileName()) && !IsCatalogueFile(path)) {
            if (!Visit(path))
                return false;
        }
    }
    return true;
}

int GetFilesCount(const QString &Folder) {
    int count = 0;
    ForEachSupportedFile(Folder, [&count](const QString &) {
        ++count;
        return true;
    });
    return count;
}
