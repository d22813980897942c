// The batch metadata commands: clearing a metadata group, copying and pasting metadata, the
// keyword and the XMP and IPTC synchronisations, and the export and import of agency states
// through the IPTC Special Instructions. Each works on every selected image with progress and
// Cancel; those that write go through the frame of every file write (WriteFiles), so a file that
// is refused is logged and the batch goes on, and every file written takes its new identity in
// the catalogue at once.
#include "Main.h"

#include "BatchMetadata.h"
#include "Dialogs.h"
#include "FileWrite.h"
#include "ImageFileFrame.h"
#include "MetadataTool.h"
#include "Process.h"
#include "SharedHelpers.h"
#include "TextFile.h"
#include "dEXIF.h"
#include "dIPTC.h"
#include "uDM.h"
#include "uIPTCImport.h"
#include "uImages.h"
#include "uLog.h"

#include <QAbstractItemView>
#include <QClipboard>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QMimeData>
#include <QRadioButton>
#include <QScopeGuard>
#include <QTreeWidget>

#include <algorithm>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

namespace {

// A read through the tool before a write; a file it cannot read (a damaged one, say) is refused.
QString toolRead(const QString &file, const QStringList &args) {
    const TToolReadResult read = RunMetadataToolRead(file, args);
    if (!read.Error.isEmpty())
        throw EMetadataToolError(QStringLiteral("The metadata tool could not read %1: %2").arg(file, read.Error));
    return read.Output;
}

// Reads through the tool of each item's file in turn, a few files sent ahead: the tool reads the
// next files while an answer is taken apart. A file the tool cannot read is refused as toolRead
// refuses it.
class TReadsAhead {
public:
    TReadsAhead(const std::vector<std::shared_ptr<TImageData>> &items,
                std::function<QStringList(const QString &)> args)
        : m_items(items), m_args(std::move(args)) {}
    // The file of item i as it was before its read was sent.
    TFileState ReadFrom(size_t i) const { return i < m_states.size() ? m_states[i] : TFileState(); }
    // The read of item i; i in increasing order.
    QString Take(size_t i) {
        while (m_sent < m_items.size() && m_sent < i + ReadsAhead)
            send(m_sent++);
        while (!m_reads.empty() && m_reads.front().index < i)
            m_reads.pop_front();
        TRead read = std::move(m_reads.front());
        m_reads.pop_front();
        if (!read.refused.isEmpty())
            throw EInOutError(read.refused);
        const QString file = m_items[i]->FullName;
        QString output, error;
        int exitCode = 0;
        try {
            output = read.ahead->Output();
            error = LogMetadataToolMessages(read.ahead->Errors(), file);
            exitCode = read.ahead->ExitCode();
        } catch (const EProcessTimeout &) {
            throw;
        } catch (const EKalvoError &) {
            // The answer was lost with the tool: a read is safe to run again, on its own.
            return toolRead(file, m_args(file));
        }
        if (error.isEmpty() && exitCode != 0 && output.trimmed().isEmpty())
            error = QStringLiteral("it ended with exit status %1").arg(exitCode);
        if (!error.isEmpty())
            throw EMetadataToolError(QStringLiteral("The metadata tool could not read %1: %2").arg(file, error));
        return output;
    }

private:
    static constexpr size_t ReadsAhead = 8;
    struct TRead {
        size_t index;
        QString refused;
        std::unique_ptr<TToolReadAhead> ahead;
    };
    void send(size_t i) {
        const QString file = m_items[i]->FullName;
        m_states.resize(std::max(m_states.size(), i + 1));
        m_states[i] = FileState(file);
        try {
            RequireRegularFile(file);
        } catch (const EInOutError &e) {
            m_reads.push_back({i, e.message(), nullptr});
            return;
        }
        m_reads.push_back({i, {}, std::make_unique<TToolReadAhead>(file, m_args(file))});
    }
    const std::vector<std::shared_ptr<TImageData>> &m_items;
    std::function<QStringList(const QString &)> m_args;
    size_t m_sent = 0;
    std::deque<TRead> m_reads;
    std::vector<TFileState> m_states;
};

// The work of a file that needs no write.
TfrmMain::TFileJob unchanged() {
    return [](const TWriteLog &) { return TfrmMain::TFileWrite{}; };
}

// The frame of a loop that writes no file (the keyword synchronisation's read, the status
// import): a progress step after each item whose work returns true, the loop left at Cancel,
// and Stop on every path. True when Cancel ended it.
bool forEachItem(size_t count, const std::function<bool(size_t)> &work) {
    StartProgress(int(count));
    const auto stop = qScopeGuard([] { Stop(); });
    for (size_t i = 0; i < count; ++i) {
        if (!work(i))
            continue;
        IncProgress();
        if (CancelRequested)
            return true;
    }
    return false;
}

QStringList idColumn(const QTreeWidget *list) {
    QStringList ids;
    for (int row = 0; row < list->topLevelItemCount(); ++row)
        ids << list->topLevelItem(row)->text(TfrmIPTCImport::IdColumn);
    return ids;
}

} // namespace

// ---- Clearing

void TfrmMain::ClearMetadataGroup(const QString &group) {
    AppLog->Add(QStringLiteral("Clearing %1...").arg(group));
    TWriteCommand clear;
    clear.PlanTool = [&group](TImageData &item, size_t, const TWriteLog &) {
        return QStringList{QStringLiteral("-%1:all=").arg(group), item.FullName};
    };
    WriteFiles(GetSelectedData(), clear);
}

void TfrmMain::actClearEXIFExecute() { ClearMetadataGroup(QStringLiteral("EXIF")); }
void TfrmMain::actClearIPTCExecute() { ClearMetadataGroup(QStringLiteral("IPTC")); }
void TfrmMain::actClearXMPExecute() { ClearMetadataGroup(QStringLiteral("XMP")); }

// ---- Copy and paste

void TfrmMain::actCopyMetadataExecute() {
    AppLog->Add(QStringLiteral("Copy metadata..."));
    const std::vector<std::shared_ptr<TImageData>> selected = GetSelectedData();
    if (selected.empty()) {
        ShowRefusal(QStringLiteral("Nothing copied: select the image whose metadata you want to copy"));
        return;
    }
    const QString file = selected.front()->FullName;
    // From here the copy is of this file or of nothing: a Paste must never write what an earlier
    // Copy left behind as if it were this file's.
    QGuiApplication::clipboard()->clear();
    try {
        // A folder would give the metadata of every image inside it.
        RequireRegularFile(file);
    } catch (const EInOutError &e) {
        ShowRefusal(QStringLiteral("Nothing copied: ") + e.message());
        return;
    }
    // Read whole (the XML form): the clipboard carries each value exactly as the file holds it.
    const TToolReadResult read =
        RunMetadataToolRead(file, ToolXmlReadArgs({QStringLiteral("IPTC:all"), QStringLiteral("XMP:all")}, {file}));
    if (!read.Error.isEmpty()) {
        ShowRefusal(QStringLiteral("Nothing copied: the metadata tool could not read %1: %2").arg(file, read.Error));
        return;
    }
    const TToolFile tags = ParseToolXmlFile(read.Output);
    if (tags.Tags.empty()) {
        // A file named as a picture that holds none (a text file named .jpg) is said to be none.
        const TImageKind kind = ImageKindOfFile(file);
        if (IsJPEGFile(file) && kind != TImageKind::Jpeg)
            ShowRefusal(QStringLiteral("Nothing copied: %1 is not a picture: it holds no JPEG image").arg(file));
        else if (IsTIFFFile(file) && kind != TImageKind::Tiff)
            ShowRefusal(QStringLiteral("Nothing copied: %1 is not a picture: it holds no TIFF image").arg(file));
        else
            ShowRefusal(QStringLiteral("Nothing copied: %1 holds no IPTC or XMP metadata").arg(file));
        return;
    }
    auto copied = std::make_unique<QMimeData>();
    copied->setText(CopiedMetadataText(tags));
    copied->setData(QString::fromLatin1(MetadataMimeType), CopiedMetadataData(tags));
    QGuiApplication::clipboard()->setMimeData(copied.release()); // the clipboard owns it
}

void TfrmMain::actPasteMetadataExecute() {
    AppLog->Add(QStringLiteral("Paste metadata..."));
    // What this program copied comes back whole; text from elsewhere is read in the short form.
    const QMimeData *clipboard = QGuiApplication::clipboard()->mimeData();
    const QString type = QString::fromLatin1(MetadataMimeType);
    const std::optional<TPastedMetadata> copied =
        clipboard && clipboard->hasFormat(type) ? ParsePastedMetadataData(clipboard->data(type)) : std::nullopt;
    const QString text = QGuiApplication::clipboard()->text();
    const TPastedMetadata pasted = copied ? *copied : ParsePastedMetadata(text);
    // Only the fields the clipboard names are written: text without a single metadata line
    // writes nothing.
    if (!pasted.Recognised) {
        ShowRefusal(text.trimmed().isEmpty()
                        ? QStringLiteral("Nothing pasted: the clipboard is empty. Copy the metadata of an image first")
                        : QStringLiteral("Nothing pasted: the clipboard holds no title, description, copyright or "
                                         "keywords"));
        return;
    }
    if (const QString refusal = TypedKeywordsRefusal(pasted.Keywords); !refusal.isEmpty()) {
        ShowRefusal(refusal);
        return;
    }
    TWriteCommand paste;
    paste.Plan = [&pasted](TImageData &item, size_t) -> TFileJob {
        const QString file = item.FullName;
        if (!IsJPEGFile(file) && !IsTIFFFile(file))
            return {};
        return [&pasted, file](const TWriteLog &) -> TFileWrite {
            // One file's trouble, even a tool that cannot be started, never stops the paste onto
            // the others.
            try {
                const QStringList args =
                    PasteArgs(pasted, ParseKeywordSides(toolRead(file, KeywordSidesArgs(file))), file);
                return args.isEmpty() ? TFileWrite{} : RunToolWrite(file, args);
            } catch (const EKalvoError &e) {
                return {TFileWrite::Failed, e.message(), {}};
            }
        };
    };
    WriteFiles(GetSelectedData(), paste);
}

// ---- Synchronisation

void TfrmMain::actSynKeywordsExecute() {
    AppLog->Add(QStringLiteral("Synchronize keywords..."));
    const std::vector<std::shared_ptr<TImageData>> items = GetSelectedData();
    // Each file's two sides (none for a file that could not be read, with the reason), and the
    // union of the files' lists, first spelling kept.
    std::vector<std::optional<TKeywordSides>> sides(items.size());
    QStringList unread(qsizetype(items.size()));
    TStrArray all;
    TReadsAhead reads(items, KeywordSidesArgs);
    const bool cancelled = forEachItem(items.size(), [&](size_t i) {
        try {
            sides[i] = ParseKeywordSides(reads.Take(i));
        } catch (const EInOutError &e) {
            unread[qsizetype(i)] = e.message();
            return false;
        } catch (const EMetadataToolError &e) {
            unread[qsizetype(i)] = e.message();
            return false;
        }
        for (const QString &word : sides[i]->Own)
            if (!InStrArray(word, all))
                all << word;
        return !sides[i]->Own.isEmpty();
    });
    // A cancelled read writes nothing: the union of the files read so far is not theirs.
    if (cancelled) {
        AppLog->Add(QStringLiteral("Synchronize keywords cancelled: no file written"));
        ReportWrites(0, int(items.size()), {}, true);
        return;
    }
    // The files given the union: a file listed under two names (a link and the file it names) is
    // written once, as its second name's read is from before that write.
    std::vector<TFileIdentity> done;
    TWriteCommand sync;
    sync.PlanTool = [&](TImageData &item, size_t i, const TWriteLog &) {
        if (!sides[i])
            throw EMetadataToolError(unread[qsizetype(i)]);
        if (std::find(done.begin(), done.end(), FileIdentity(item.FullName)) != done.end())
            return QStringList();
        const QStringList add = KeywordAddAssignments(MissingWords(all, sides[i]->Own), *sides[i]);
        return add.isEmpty() ? QStringList() : add + QStringList{item.FullName};
    };
    // What the union was read from is what each write must still find.
    sync.ReadFrom = [&reads](size_t i) { return reads.ReadFrom(i); };
    sync.Record = [&](TImageData &item, const QString &) {
        if (const TFileIdentity file = FileIdentity(item.FullName); file.Valid)
            done.push_back(file);
    };
    WriteFiles(items, sync);
}

void TfrmMain::actXMP_IPTCExecute() {
    AppLog->Add(QStringLiteral("Synchronizing XMP and IPTC..."));
    TWriteCommand sync;
    sync.PlanTool = [](TImageData &item, size_t, const TWriteLog &) {
        const QString file = item.FullName;
        return XmpIptcSyncArgs(toolRead(file, XmpIptcReadArgs(file)), file);
    };
    WriteFiles(GetSelectedData(), sync);
}

// ---- Agency states in the IPTC Special Instructions

void TfrmMain::actExportIPTCDataExecute() {
    TWriteCommand exportStates;
    exportStates.Plan = [](TImageData &item, size_t) -> TFileJob {
        const QString file = item.FullName;
        // A folder listing's first visit leaves the MD5 empty: the states are the catalogue's.
        const QString md5 = CatalogueMD5(item);
        if (md5.isEmpty()) {
            AppLog->Add(QStringLiteral("Not in the catalogue, no status exported: ") + file);
            return unchanged();
        }
        TStockStates states;
        StockDBPro->GetImageStates(md5, states);
        const QString line = StatusLine(states);
        return [file, line](const TWriteLog &) {
            // The export logs nothing of its own; what the tool had to cut is said like any write's.
            QStringList shortened;
            const bool written =
                WriteIPTCTag(file, QStringLiteral("SpecialInstru"), line, [](const QString &) {}, &shortened);
            return TFileWrite{written ? TFileWrite::Written : TFileWrite::Unchanged, {}, shortened};
        };
    };
    exportStates.Parallel = true;
    exportStates.Refresh = [this] { RefreshSession(); };
    WriteFiles(GetSelectedData(), exportStates);
}

void TfrmMain::actImportIPTCDataExecute() {
    const std::vector<std::shared_ptr<TImageData>> items = GetSelectedData();
    if (items.empty()) {
        ShowMessage(GetLangText(QStringLiteral("SelectFilesImport"), QStringLiteral("Please select files for import")));
        return;
    }
    try {
        TfrmIPTCImport form(*StockDBPro, this);
        if (form.exec() == QDialog::Accepted)
            ImportStates(items, form.rbImportAsIs->isChecked(), idColumn(form.lvFrom), idColumn(form.lvTo));
    } catch (...) {
        RefreshSession();
        throw;
    }
    RefreshSession();
}

void TfrmMain::ImportStates(const std::vector<std::shared_ptr<TImageData>> &items, bool asIs,
                            const QStringList &fromIds, const QStringList &toIds) {
    TStockList stocks;
    StockDBPro->GetStockList(false, stocks, false);
    const int agencies = int(stocks.size());
    forEachItem(items.size(), [&](size_t i) {
        const QString file = items[i]->FullName;
        const QString md5 = CatalogueMD5(*items[i]);
        if (md5.isEmpty()) {
            AppLog->Add(QStringLiteral("Not in the catalogue, no status imported: ") + file);
            return true;
        }
        TimgData reader(255);
        if (!reader.ReadMetadata(file) || !reader.IptcPresent())
            return true;
        TIPTCdata *iptc = reader.Iptc();
        iptc->ParseSegment();
        for (const TImportedState &imported : ParseImportedStates(iptc->GetTagValue("SpecialInstru"))) {
            const int old = imported.OldAgency + 1 > agencies ? -1 : imported.OldAgency;
            if (imported.State <= 0 || old < 0)
                continue;
            const int agency = asIs ? old + 1 : MapImportedStockId(old, fromIds, toIds);
            if (StockDBPro->StockExists(agency))
                StockDBPro->UpdateImageState(agency, md5, imported.State);
        }
        return true;
    });
}
