// The batch metadata commands: clearing a metadata group, copying and pasting metadata, the
// keyword and the XMP and IPTC synchronisations, and the export and import of agency states
// through the IPTC Special Instructions. Each works on every selected image with progress and
// Cancel; a file the metadata tool refuses is logged and the batch goes on. Every file a command
// rewrites takes its new identity in the catalogue at once (FileRewritten).
#include "Main.h"

#include "BatchMetadata.h"
#include "Dialogs.h"
#include "MetadataTool.h"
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
#include <QRadioButton>
#include <QScopeGuard>
#include <QTreeWidget>

#include <functional>
#include <optional>

namespace {

QString toolOutput(const QString &file, const QStringList &args) { return GetDosOutput(file, ExifToolPath(), args); }

// The files of one batch that were not written, each with one log line.
class TWriteFailures {
public:
    // Runs a writing command; a refusal of the tool is logged and counted, not raised. True
    // when the file was written.
    bool Write(const QString &file, const QStringList &args) {
        ++m_tried;
        try {
            RunMetadataToolWrite(file, args);
            return true;
        } catch (const EMetadataToolError &e) {
            fail(e.message());
            return false;
        }
    }
    // Whether a read's output reports an error (a missing file, say): then the file is not
    // written and counts as failed.
    bool ReadFailed(const QString &file, const QString &output) {
        const QString error = MetadataToolError(output);
        if (error.isEmpty())
            return false;
        ++m_tried;
        fail(QStringLiteral("The metadata tool could not read %1: %2").arg(file, error));
        return true;
    }
    void Fail(const QString &message) {
        ++m_tried;
        fail(message);
    }
    int Failed() const { return m_failed; }
    int Tried() const { return m_tried; }

private:
    void fail(const QString &message) {
        ++m_failed;
        AppLog->Add(message);
    }
    int m_failed = 0;
    int m_tried = 0;
};

// The frame of a batch: a progress step after each item whose work returns true, the loop left
// at Cancel, and Stop on every path. True when Cancel ended it.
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

void TfrmMain::ReportNotWritten(int failed, int tried) {
    if (failed == 0)
        return;
    const QString text = QStringLiteral("%1 of %2 files were not written").arg(failed).arg(tried);
    AppLog->Add(text);
    StatusPanels[3]->setText(text);
}

void TfrmMain::RefreshPanes() {
    QAbstractItemView *view = EasyShown();
    const QModelIndexList selected = SelectedRows(view->selectionModel());
    if (selected.isEmpty())
        return;
    // The handler skips the item it showed last, which is the one shown now: forget it, so the
    // panes read the changed file.
    LastSelectedItem = QPersistentModelIndex();
    EasyItemSelectionChanged(view, selected.first());
}

// ---- Clearing

void TfrmMain::ClearMetadataGroup(const QString &group) {
    AppLog->Add(QStringLiteral("Clearing %1...").arg(group));
    const std::vector<std::shared_ptr<TImageData>> items = GetSelectedData();
    TWriteFailures failures;
    forEachItem(items.size(), [&](size_t i) {
        const QString md5 = CatalogueMD5(*items[i]);
        if (failures.Write(items[i]->FullName, {QStringLiteral("-%1:all=").arg(group), items[i]->FullName}))
            FileRewritten(*items[i], md5);
        return true;
    });
    RefreshPanes();
    ReportNotWritten(failures.Failed(), failures.Tried());
}

void TfrmMain::actClearEXIFExecute() { ClearMetadataGroup(QStringLiteral("EXIF")); }
void TfrmMain::actClearIPTCExecute() { ClearMetadataGroup(QStringLiteral("IPTC")); }
void TfrmMain::actClearXMPExecute() { ClearMetadataGroup(QStringLiteral("XMP")); }

// ---- Copy and paste

void TfrmMain::actCopyMetadataExecute() {
    AppLog->Add(QStringLiteral("Copy metadata..."));
    const QModelIndexList selected = GetSelectedItems();
    if (selected.isEmpty())
        return;
    const std::shared_ptr<TImageData> data = ItemData(selected.first());
    if (!data || !QFileInfo::exists(data->FullName))
        return;
    const QString output =
        toolOutput(data->FullName, {QStringLiteral("-S"), QStringLiteral("-IPTC:all"), QStringLiteral("-XMP:all"),
                                    data->FullName});
    QGuiApplication::clipboard()->setText(output);
}

void TfrmMain::actPasteMetadataExecute() {
    AppLog->Add(QStringLiteral("Paste metadata..."));
    const TPastedMetadata pasted = ParsePastedMetadata(QGuiApplication::clipboard()->text());
    // Only the fields the clipboard names are written: text without a single metadata line
    // writes nothing.
    if (!pasted.Recognised) {
        AppLog->Add(QStringLiteral("The clipboard holds no title, description, copyright or keywords: nothing pasted"));
        return;
    }
    const std::vector<std::shared_ptr<TImageData>> items = GetSelectedData();
    TWriteFailures failures;
    forEachItem(items.size(), [&](size_t i) {
        const QString file = items[i]->FullName;
        if (!IsJPEGFile(file) && !IsTIFFFile(file))
            return false;
        // One file's trouble never stops the paste onto the others.
        try {
            const QString sides = toolOutput(file, KeywordSidesArgs(file));
            const QStringList args =
                failures.ReadFailed(file, sides) ? QStringList() : PasteArgs(pasted, ParseKeywordSides(sides), file);
            const QString md5 = CatalogueMD5(*items[i]);
            if (!args.isEmpty() && failures.Write(file, args))
                FileRewritten(*items[i], md5);
        } catch (const EKalvoError &e) {
            failures.Fail(e.message());
        }
        return true;
    });
    RefreshMetadataPanel();
    ReportNotWritten(failures.Failed(), failures.Tried());
}

// ---- Synchronisation

void TfrmMain::actSynKeywordsExecute() {
    AppLog->Add(QStringLiteral("Synchronize keywords..."));
    const std::vector<std::shared_ptr<TImageData>> items = GetSelectedData();
    TWriteFailures failures;
    // Each file's two sides (none for a file the tool could not read), and the union of the
    // files' lists, first spelling kept.
    std::vector<std::optional<TKeywordSides>> sides(items.size());
    TStrArray all;
    const bool cancelled = forEachItem(items.size(), [&](size_t i) {
        const QString file = items[i]->FullName;
        const QString output = toolOutput(file, KeywordSidesArgs(file));
        if (failures.ReadFailed(file, output))
            return false;
        sides[i] = ParseKeywordSides(output);
        for (const QString &word : sides[i]->Own)
            if (!InStrArray(word, all))
                all << word;
        return !sides[i]->Own.isEmpty();
    });
    // A cancelled read writes nothing: the union of the files read so far is not theirs.
    if (cancelled) {
        AppLog->Add(QStringLiteral("Synchronize keywords cancelled: no file written"));
        return;
    }
    forEachItem(items.size(), [&](size_t i) {
        if (sides[i]) {
            const QString file = items[i]->FullName;
            const QStringList add = KeywordAddAssignments(MissingWords(all, sides[i]->Own), *sides[i]);
            const QString md5 = CatalogueMD5(*items[i]);
            if (!add.isEmpty() && failures.Write(file, add + QStringList{file}))
                FileRewritten(*items[i], md5);
        }
        return true;
    });
    RefreshMetadataPanel();
    ReportNotWritten(failures.Failed(), failures.Tried());
}

void TfrmMain::actXMP_IPTCExecute() {
    AppLog->Add(QStringLiteral("Synchronizing XMP and IPTC..."));
    const std::vector<std::shared_ptr<TImageData>> items = GetSelectedData();
    TWriteFailures failures;
    forEachItem(items.size(), [&](size_t i) {
        const QString file = items[i]->FullName;
        const QString output = toolOutput(file, XmpIptcReadArgs(file));
        if (!failures.ReadFailed(file, output)) {
            const QStringList args = XmpIptcSyncArgs(output, file);
            const QString md5 = CatalogueMD5(*items[i]);
            if (!args.isEmpty() && failures.Write(file, args))
                FileRewritten(*items[i], md5);
        }
        return true;
    });
    RefreshPanes();
    ReportNotWritten(failures.Failed(), failures.Tried());
}

// ---- Agency states in the IPTC Special Instructions

void TfrmMain::actExportIPTCDataExecute() {
    const std::vector<std::shared_ptr<TImageData>> items = GetSelectedData();
    forEachItem(items.size(), [&](size_t i) {
        const QString file = items[i]->FullName;
        // A folder listing's first visit leaves the MD5 empty: the states are the catalogue's.
        const QString md5 = CatalogueMD5(*items[i]);
        if (md5.isEmpty()) {
            AppLog->Add(QStringLiteral("Not in the catalogue, no status exported: ") + file);
            return true;
        }
        TStockStates states;
        StockDBPro->GetImageStates(md5, states);
        TimgData reader(255);
        reader.ReadMetadata(file);
        if (!reader.IptcPresent())
            reader.NewIPTC();
        TIPTCdata *iptc = reader.Iptc();
        iptc->ParseSegment();
        iptc->SetTagByName("SpecialInstru", StatusLine(states));
        iptc->WriteToJpeg(file);
        FileRewritten(*items[i], md5);
        return true;
    });
    RefreshSession();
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
