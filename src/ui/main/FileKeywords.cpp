#include "FileKeywords.h"

#include "BatchMetadata.h"
#include "CatalogueFiles.h"
#include "Exceptions.h"
#include "ImageFileFrame.h"
#include "JpegImage.h"
#include "Main.h"
#include "MetadataTool.h"
#include "TextFile.h"
#include "dEXIF.h"
#include "dIPTC.h"
#include "uImages.h"
#include "uXMP.h"

#include <QDir>
#include <QFileInfo>

namespace {

enum class TKeywordEdit { Append, Replace, Clear };

const QString IptcKeywords = QStringLiteral("IPTC:Keywords");
const QString XmpSubject = QStringLiteral("XMP:Subject");

// The same edit of a file the built-in writers do not write (a TIFF), through the metadata tool:
// both blocks, each item one assignment.
bool editKeywordsThroughTool(const QString &fileName, const QStringList &items, TKeywordEdit mode,
                             QStringList *Shortened) {
    const TKeywordBlocks blocks = ReadKeywordBlocks(fileName);
    const QStringList wanted = mode == TKeywordEdit::Replace ? NonEmptyItems(items) : QStringList();
    // A list set whole goes into both blocks when either lacks it, so that a keyword the IPTC
    // block holds cut is held whole beside it, as the JPEG writer keeps it.
    const bool bothHoldIt = blocks.Iptc == wanted && blocks.Xmp == wanted;
    QStringList args;
    for (const auto &[tag, present] : {std::pair{IptcKeywords, blocks.Iptc}, std::pair{XmpSubject, blocks.Xmp}}) {
        if (mode == TKeywordEdit::Append) {
            args << ItemAssignments(tag, QStringLiteral("+="), MissingWords(items, present));
            continue;
        }
        if (mode == TKeywordEdit::Clear ? present.isEmpty() : bothHoldIt)
            continue;
        // The first "=" of a list replaces it, the next ones add to it.
        args << (wanted.isEmpty() ? QStringList{QLatin1Char('-') + tag + QLatin1Char('=')}
                                  : ItemAssignments(tag, QStringLiteral("="), wanted));
    }
    if (args.isEmpty())
        return false;
    return RunMetadataToolWrite(fileName, args + QStringList{fileName}, Shortened);
}

// The one keyword rewrite: IPTC and XMP changed in memory, the file written once when anything
// changed; true when it was. The file is read once. Either half's refusal (a character IPTC
// cannot hold, an XMP packet that cannot be read or changed, a file that is no JPEG) throws before
// anything is written.
bool editKeywords(const QString &fileName, const QStringList &items, TKeywordEdit mode,
                  QStringList *Shortened = nullptr) {
    RequireWritableFile(fileName);
    if (ImageKindOfFile(fileName) != TImageKind::Jpeg)
        return editKeywordsThroughTool(fileName, items, mode, Shortened);
    QByteArray original;
    if (!ReadFileBytes(fileName, original))
        throw EFOpenError(QStringLiteral("Cannot read %1").arg(fileName));
    // Both blocks lie in the JPEG's head: only that is edited, the scan is written out from
    // the buffer it was read into.
    const qint64 headLength = JpegHeadLength(original);
    const QByteArray originalHead = original.first(headLength);
    QByteArray bytes = originalHead;

    TXMPManager xmp;
    xmp.LoadFromBytes(original, fileName);

    TimgData reader(255);
    reader.ReadMetadata(fileName);
    const bool hadIptc = reader.IptcPresent();
    QStringList cut;
    if (hadIptc || (mode != TKeywordEdit::Clear && !items.isEmpty())) {
        if (!hadIptc)
            reader.NewIPTC();
        TIPTCdata *iptc = reader.Iptc();
        iptc->ParseSegment();
        // The packet takes the same change below: an IPTC digest that vouched for it goes on.
        iptc->SetXMPInStep(xmp.Loaded());
        const bool changed = mode == TKeywordEdit::Append ? iptc->AddListItems("Keywords", items) > 0
                                                          : iptc->SetListItems("Keywords", items);
        if (!hadIptc || changed)
            bytes = iptc->WriteToBytes(fileName, bytes);
        // A keyword cut to fit the IPTC block stays whole in the packet.
        cut = IptcCutNotes(iptc->Cuts(), fileName, xmp.Loaded());
    }

    if (xmp.Loaded()) {
        const QString before = xmp.XMLText();
        // Subjects that are the list already stay as they are (appending would double them).
        if (mode != TKeywordEdit::Replace || xmp.Keywords() != items) {
            if (mode != TKeywordEdit::Append)
                for (const QString &subject : xmp.Keywords())
                    xmp.DeleteKeyword(subject);
            for (const QString &item : items)
                if (item.isEmpty())
                    continue;
                else if (mode == TKeywordEdit::Append)
                    xmp.AddKeyword(item);
                else
                    xmp.AppendKeyword(item);
        }
        if (xmp.XMLText() != before)
            bytes = xmp.SaveToBytes(bytes);
    } else {
        // Refuses a JPEG whose XMP segment could not be read: its subjects would stay behind.
        bytes = xmp.SaveToBytes(bytes);
    }
    if (bytes == originalHead)
        return false;
    WriteImageFile(fileName, bytes, QByteArrayView(original).sliced(headLength));
    if (Shortened)
        *Shortened = cut;
    return true;
}

} // namespace

QStringList GetKeywordItems(const QString &FileName) {
    TKeywordBlocks blocks = ReadKeywordBlocks(FileName);
    return blocks.Iptc.isEmpty() ? blocks.Xmp : WholeIptcKeywords(blocks.Iptc, blocks.Xmp);
}

QStringList MergeKeywordItems(const QStringList &List, const QStringList &Items) {
    QStringList merged = List;
    for (const QString &item : Items)
        if (!item.isEmpty() && !merged.contains(item, Qt::CaseInsensitive))
            merged << item;
    return merged;
}

bool WriteKeywords(const QStringList &Items, const QString &FileName) {
    return editKeywords(FileName, Items, TKeywordEdit::Append);
}

bool ClearKeywords(const QString &FileName) {
    return editKeywords(FileName, {}, TKeywordEdit::Clear);
}

bool ReplaceKeywords(const QStringList &Items, const QString &FileName, QStringList *Shortened) {
    return editKeywords(FileName, Items, TKeywordEdit::Replace, Shortened);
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
