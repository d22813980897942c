// The keyword commands of the Metadata page and the ribbon group "Keywords": adding typed
// keywords to the selected images, deleting the checked ones, correcting one, moving, saving the
// order, sorting, the clipboard, the check marks and the spell check; and the two routines that
// add or remove one keyword in one file for the keyword selector.
#include "Main.h"

#include "BatchMetadata.h"
#include "CommandGuard.h"
#include "Dialogs.h"
#include "FileKeywords.h"
#include "ImageFileFrame.h"
#include "MetadataTool.h"
#include "Process.h"
#include "ProgramDir.h"
#include "TextFile.h"
#include "dEXIF.h"
#include "dIPTC.h"
#include "uDM.h"
#include "uImages.h"
#include "uInputQuery.h"
#include "uLog.h"

#include <QApplication>
#include <QClipboard>
#include <QCollator>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QPushButton>
#include <QScopeGuard>
#include <QSet>
#include <QSignalBlocker>
#include <QTabWidget>
#include <QToolButton>

#include <algorithm>
#include <optional>

namespace {

const QString IptcKeywords = QStringLiteral("IPTC:Keywords");
const QString XmpSubject = QStringLiteral("XMP:Subject");

// The items that equal keyword, letter case ignored, as the list stores them; in the IPTC block
// also the keyword cut to the block's limit.
QStringList matching(const QStringList &list, const QString &keyword) {
    QStringList found;
    for (const QString &item : list)
        if (item.compare(keyword, Qt::CaseInsensitive) == 0 || IsIptcCutOf(item, keyword))
            found << item;
    return found;
}

// The items the IPTC block lacks: one it holds cut counts as held, or the tool would add it cut
// once more.
QStringList lackingInIptc(const QStringList &items, const QStringList &iptc) {
    QStringList lacking;
    for (const QString &item : MissingWords(items, iptc))
        if (std::none_of(iptc.begin(), iptc.end(), [&](const QString &held) { return IsIptcCutOf(held, item); }))
            lacking << item;
    return lacking;
}

void swapItems(QListWidget *list, int a, int b) {
    QListWidgetItem *x = list->item(a), *y = list->item(b);
    const QString text = x->text();
    const Qt::CheckState state = x->checkState();
    x->setText(y->text());
    x->setCheckState(y->checkState());
    y->setText(text);
    y->setCheckState(state);
}

} // namespace

void TfrmMain::WireKeywordCommands() {
    connect(sbAdd, &QToolButton::clicked, this, [this] { RunCommand(sbAdd, [this] { sbAddClick(); }); });
    connect(edtKeywords, &QLineEdit::returnPressed, this,
            [this] { RunCommand(edtKeywords, [this] { edtKeywordsKeyDown(Qt::Key_Return); }); });
    connect(btnSave, &QPushButton::clicked, this, [this] { RunCommand(btnSave, [this] { btnSaveClick(); }); });
}

void TfrmMain::SortKeywordList() {
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::vector<std::pair<QString, Qt::CheckState>> items;
    for (int i = 0; i < clbKeywords->count(); ++i)
        items.emplace_back(clbKeywords->item(i)->text(), clbKeywords->item(i)->checkState());
    std::stable_sort(items.begin(), items.end(),
                     [&](const auto &a, const auto &b) { return collator.compare(a.first, b.first) < 0; });
    const QSignalBlocker block(clbKeywords);
    for (int i = 0; i < clbKeywords->count(); ++i) {
        clbKeywords->item(i)->setText(items[size_t(i)].first);
        clbKeywords->item(i)->setCheckState(items[size_t(i)].second);
    }
}

// ---- Adding

void TfrmMain::edtKeywordsKeyDown(int Key) {
    if (Key == Qt::Key_Return || Key == Qt::Key_Enter)
        sbAddClick();
}

void TfrmMain::actAddKeywordsExecute() {
    if (pcRight->currentWidget() != tsMetadata) {
        {
            const QSignalBlocker block(pcRight);
            pcRight->setCurrentWidget(tsMetadata);
        }
        pcRightChange(pcRightMetadata);
    }
    sbAddClick();
}

void TfrmMain::ShowEmptyKeywords() {
    ShowMessage(GetLangText(QStringLiteral("EmptyKeywords"), QStringLiteral("Please enter keywords separated by comma.")));
}

void TfrmMain::sbAddClick() {
    AppLog->Add(QStringLiteral("Adding keywords..."));
    QString typed = edtKeywords->text();
    if (typed.isEmpty() &&
        !ShowInputQuery(QStringLiteral("Input keywords"), QStringLiteral("Input keywords separated by comma"), typed))
        return;
    // Blanks and separators alone are no keyword: said so, and nothing is written.
    const QString keywords = NormalizeKeywordText(typed);
    const TStrArray words = WordsToArray(keywords);
    if (ArrayToString(words).isEmpty()) {
        ShowEmptyKeywords();
        return;
    }
    edtKeywords->setText(typed);
    // A keyword that holds a control character, or one the IPTC block cannot hold whole, is not
    // written at all; the box keeps the text to be mended.
    if (const QString refusal = TypedKeywordsRefusal(words); !refusal.isEmpty()) {
        ShowRefusal(refusal);
        return;
    }
    AppLog->Add(QStringLiteral("Keywords: ") + keywords);
    // The box empties however the command ends: words left in it would look as if waiting to be
    // written, or as if written.
    const auto emptyBox = qScopeGuard([this] { edtKeywords->clear(); });
    const bool builtIn = AlternativeMeta;
    // The steps of one file: read as stored, each keyword whole (the typed words are the only
    // text split), merged, and the way it is written.
    auto merge = [&words, builtIn](const QString &file, size_t i, const TKeywordBlocks &blocks, const TWriteLog &log) {
        log(QStringLiteral("Processing %1 image.").arg(i));
        log(QStringLiteral("FileName is ") + file);
        const QStringList existing = GetKeywordItems(blocks);
        log(QStringLiteral("Existing keywords: ") + existing.join(QLatin1Char(',')));
        const QStringList merged = MergeKeywordItems(existing, words);
        log(QStringLiteral("Keywords for adding: ") + merged.join(QLatin1Char(',')));
        log(builtIn ? QStringLiteral("Write internal way") : QStringLiteral("Write external way"));
        return merged;
    };
    TWriteCommand add;
    if (builtIn) {
        add.Parallel = true;
        add.Plan = [merge](TImageData &item, size_t i) -> TFileJob {
            return [file = item.FullName, i, merge](const TWriteLog &log) {
                const QStringList merged = merge(file, i, ReadKeywordBlocks(file), log);
                return MergeKeywordsIntoFile(file, merged, true, log);
            };
        };
    } else {
        // Planned here, written by the tool while the files before are checked.
        add.PlanTool = [merge](TImageData &item, size_t i, const TWriteLog &log) {
            const TKeywordBlocks blocks = ReadKeywordBlocks(item.FullName);
            const QStringList args = KeywordMergeArgs(item.FullName, blocks, merge(item.FullName, i, blocks, log));
            if (!args.isEmpty())
                log(QStringLiteral("Command line is: ") + CommandLineText(ExifToolPath(), args));
            return args;
        };
    }
    add.Record = [](TImageData &, const QString &) { AppLog->Add(QStringLiteral("Adding to database")); };
    QApplication::setOverrideCursor(Qt::WaitCursor);
    WriteFiles(GetSelectedData(), add);
}

TfrmMain::TFileWrite TfrmMain::MergeKeywordsIntoFile(const QString &FileName, const QStringList &Items, bool builtIn,
                                                     const TWriteLog &log) {
    const TKeywordBlocks blocks = ReadKeywordBlocks(FileName);
    if (builtIn) {
        if (MergeKeywordItems(blocks.Iptc, Items).size() == blocks.Iptc.size())
            return {};
        TFileWrite write;
        write.Outcome = WriteIPTCTag(FileName, QStringLiteral("keywords"), Items, log, &write.Notes)
                            ? TFileWrite::Written
                            : TFileWrite::Unchanged;
        return write;
    }
    const QStringList args = KeywordMergeArgs(FileName, blocks, Items);
    if (args.isEmpty())
        return {};
    if (log)
        log(QStringLiteral("Command line is: ") + CommandLineText(ExifToolPath(), args));
    return RunToolWrite(FileName, args);
}

QStringList TfrmMain::KeywordMergeArgs(const QString &FileName, const TKeywordBlocks &Blocks, const QStringList &Items) {
    const QStringList args = ItemAssignments(IptcKeywords, QStringLiteral("+="), lackingInIptc(Items, Blocks.Iptc)) +
                             ItemAssignments(XmpSubject, QStringLiteral("+="), MissingWords(Items, Blocks.Xmp));
    return args.isEmpty() ? args : args + QStringList{FileName};
}

QStringList TfrmMain::KeywordRemoveArgs(const QString &FileName, const QString &Keyword) {
    // The tool removes exact texts: every stored spelling of the keyword is named.
    const TKeywordBlocks blocks = ReadKeywordBlocks(FileName);
    const QStringList args = ItemAssignments(IptcKeywords, QStringLiteral("-="), matching(blocks.Iptc, Keyword)) +
                             ItemAssignments(XmpSubject, QStringLiteral("-="), matching(blocks.Xmp, Keyword));
    return args.isEmpty() ? args : args + QStringList{FileName};
}

TfrmMain::TFileWrite TfrmMain::AddKeyword(const QString &FileName, const QString &Keyword) {
    return MergeKeywordsIntoFile(FileName, {Keyword}, AlternativeMeta);
}

bool TfrmMain::RemoveKeywordFromFile(const QString &FileName, const QString &Keyword) {
    if (!AlternativeMeta) {
        const QStringList args = KeywordRemoveArgs(FileName, Keyword);
        return !args.isEmpty() && RunMetadataToolWrite(FileName, args);
    }
    // The built-in way changes the IPTC block only; a file it does not write (a TIFF) has that
    // change made by the tool.
    if (ImageKindOfFile(FileName) != TImageKind::Jpeg) {
        const QStringList args =
            ItemAssignments(IptcKeywords, QStringLiteral("-="), matching(ReadKeywordBlocks(FileName).Iptc, Keyword));
        return !args.isEmpty() && RunMetadataToolWrite(FileName, args + QStringList{FileName});
    }
    TimgData reader(255);
    reader.ReadMetadata(FileName);
    if (!reader.IptcPresent())
        return false;
    TIPTCdata *iptc = reader.Iptc();
    iptc->ParseSegment();
    // The last keyword gone leaves no Keywords dataset, not an empty one.
    if (iptc->RemoveListItems("Keywords", {Keyword}, Qt::CaseInsensitive) == 0)
        return false;
    iptc->WriteToJpeg(FileName);
    return true;
}

// ---- Deleting and correcting

void TfrmMain::actDeleteKeywordsExecute() {
    AppLog->Add(QStringLiteral("Delete keywords"));
    const std::vector<std::shared_ptr<TImageData>> items = GetSelectedData();
    QStringList checked;
    for (int i = 0; i < clbKeywords->count(); ++i)
        if (clbKeywords->item(i)->checkState() == Qt::Checked)
            checked << clbKeywords->item(i)->text();
    // Each checked item as the list shows it, whole: a keyword holding a comma or a quote too.
    const QStringList removals =
        ItemAssignments(IptcKeywords, QStringLiteral("-="), checked) + ItemAssignments(XmpSubject, QStringLiteral("-="), checked);
    TWriteCommand remove;
    remove.PlanTool = [&removals, &checked](TImageData &item, size_t, const TWriteLog &) -> QStringList {
        // Without a checked keyword there is nothing to write.
        if (removals.isEmpty())
            return {};
        // A checked keyword the IPTC block holds cut goes there too, as the block stores it.
        QStringList cuts;
        for (const QString &held : ReadKeywordBlocks(item.FullName).Iptc)
            if (std::any_of(checked.begin(), checked.end(), [&](const QString &k) { return IsIptcCutOf(held, k); }))
                cuts << held;
        return removals + ItemAssignments(IptcKeywords, QStringLiteral("-="), cuts) + QStringList{item.FullName};
    };
    QApplication::setOverrideCursor(Qt::WaitCursor);
    WriteFiles(items, remove);
}

void TfrmMain::actEditKeywordExecute() {
    AppLog->Add(QStringLiteral("Edit keyword"));
    if (pcRight->currentWidget() != tsMetadata) {
        ShowRefusal(QStringLiteral("Edit Keyword: show the Metadata page and select the keyword to edit"));
        return;
    }
    const std::vector<std::shared_ptr<TImageData>> items = GetSelectedData();
    if (items.empty() || !QFileInfo::exists(items.front()->FullName)) {
        ShowRefusal(QStringLiteral("Edit Keyword: select the image whose keyword you want to edit"));
        return;
    }
    // The highlighted keyword; else the one checked, as Delete Keywords takes them.
    QListWidgetItem *chosen = nullptr;
    QList<QListWidgetItem *> checked;
    for (int i = 0; i < clbKeywords->count(); ++i) {
        QListWidgetItem *item = clbKeywords->item(i);
        if (item->isSelected() && !chosen)
            chosen = item;
        if (item->checkState() == Qt::Checked)
            checked << item;
    }
    if (!chosen && checked.size() == 1)
        chosen = checked.first();
    if (!chosen) {
        ShowRefusal(checked.isEmpty()
                        ? QStringLiteral("Edit Keyword: select the keyword to edit in the keyword list")
                        : QStringLiteral("Edit Keyword: %1 keywords are checked; select the one to edit").arg(checked.size()));
        return;
    }
    const QString old = chosen->text();
    QString corrected = old;
    // With several images selected the keyword changes in each that carries it: the prompt says so.
    QString prompt = QStringLiteral("Proofread and correct the keyword");
    if (items.size() > 1)
        prompt += QStringLiteral("\nIt changes in each of the %1 selected images that carries it.").arg(items.size());
    if (!ShowInputQuery(QStringLiteral("Edit keyword"), prompt, corrected) || corrected == old)
        return;
    if (corrected.trimmed().isEmpty()) {
        ShowRefusal(QStringLiteral("Edit Keyword: a keyword cannot be empty; check it and use Delete Keywords to "
                                   "remove it"));
        return;
    }
    if (const QString refusal = TypedKeywordsRefusal({corrected}); !refusal.isEmpty()) {
        ShowRefusal(refusal);
        return;
    }
    // The corrected keyword is one keyword, commas and all, as the list showed it. Each block that
    // holds the old one (every stored spelling) has it replaced; a file without it is left alone.
    TWriteCommand edit;
    edit.PlanTool = [&old, &corrected](TImageData &item, size_t, const TWriteLog &) -> QStringList {
        const TKeywordBlocks blocks = ReadKeywordBlocks(item.FullName);
        QStringList args;
        for (const auto &[tag, block] : {std::pair{IptcKeywords, blocks.Iptc}, std::pair{XmpSubject, blocks.Xmp}}) {
            const QStringList gone = matching(block, old);
            if (gone.isEmpty())
                continue;
            QStringList rest = block;
            for (const QString &g : gone)
                rest.removeAll(g);
            args << ItemAssignments(tag, QStringLiteral("-="), gone)
                 << ItemAssignments(tag, QStringLiteral("+="), MissingWords({corrected}, rest));
        }
        return args.isEmpty() ? args : args + QStringList{item.FullName};
    };
    WriteFiles(items, edit);
}

// ---- Order

void TfrmMain::actMoveUpExecute() {
    AppLog->Add(QStringLiteral("Move keywords up"));
    if (pcRight->currentWidget() != tsMetadata)
        return;
    bool moved = false;
    for (int j = 1; j < clbKeywords->count(); ++j)
        if (clbKeywords->item(j)->checkState() == Qt::Checked &&
            clbKeywords->item(j - 1)->checkState() != Qt::Checked) {
            swapItems(clbKeywords, j, j - 1);
            moved = true;
        }
    if (moved)
        Panel3->show();
}

void TfrmMain::actMoveDownExecute() {
    AppLog->Add(QStringLiteral("Move keywords down"));
    if (pcRight->currentWidget() != tsMetadata)
        return;
    bool moved = false;
    for (int j = clbKeywords->count() - 2; j >= 0; --j)
        if (clbKeywords->item(j)->checkState() == Qt::Checked &&
            clbKeywords->item(j + 1)->checkState() != Qt::Checked) {
            swapItems(clbKeywords, j, j + 1);
            moved = true;
        }
    if (moved)
        Panel3->show();
}

void TfrmMain::btnSaveClick() {
    AppLog->Add(QStringLiteral("Save keywords order"));
    Panel3->hide();
    const QModelIndexList selected = GetSelectedItems();
    const std::shared_ptr<TImageData> data = selected.isEmpty() ? nullptr : ItemData(selected.first());
    if (!data || !QFileInfo::exists(data->FullName))
        return;
    QStringList keywords;
    for (int i = 0; i < clbKeywords->count(); ++i)
        keywords << clbKeywords->item(i)->text();
    TWriteCommand save;
    save.Plan = [&keywords](TImageData &item, size_t) -> TFileJob {
        return [file = item.FullName, &keywords](const TWriteLog &) {
            TFileWrite write;
            write.Outcome = ReplaceKeywords(keywords, file, &write.Notes) ? TFileWrite::Written : TFileWrite::Unchanged;
            return write;
        };
    };
    QApplication::setOverrideCursor(Qt::WaitCursor);
    WriteFiles({data}, save);
}

void TfrmMain::actSortExecute() {
    AppLog->Add(QStringLiteral("Sort alphabetically"));
    TWriteCommand sort;
    sort.Parallel = true;
    sort.Plan = [](TImageData &item, size_t) -> TFileJob {
        // Every keyword the file carries, in either block, sorted into both.
        return [file = item.FullName](const TWriteLog &) {
            TStrArray keywords = GetCarriedKeywords(file);
            SortStringArray(keywords);
            TFileWrite write;
            write.Outcome = ReplaceKeywords(keywords, file, &write.Notes) ? TFileWrite::Written : TFileWrite::Unchanged;
            return write;
        };
    };
    WriteFiles(GetSelectedData(), sort);
    // From now on the list shows keywords sorted; it never sorts itself, so Move still works.
    m_keywordsSorted = true;
    SortKeywordList();
    Panel3->hide();
}

// ---- Clipboard, check marks, spell check

void TfrmMain::actCopyKeywordsExecute() {
    AppLog->Add(QStringLiteral("Copy selected keywords"));
    QStringList checked;
    for (int i = 0; i < clbKeywords->count(); ++i)
        if (clbKeywords->item(i)->checkState() == Qt::Checked)
            checked << clbKeywords->item(i)->text();
    QGuiApplication::clipboard()->setText(checked.join(QStringLiteral(", ")));
}

void TfrmMain::actPasteKeywordsExecute() {
    AppLog->Add(QStringLiteral("Paste keywords"));
    edtKeywords->setText(QGuiApplication::clipboard()->text());
}

void TfrmMain::actSelectAllExecute() {
    AppLog->Add(QStringLiteral("Select all"));
    for (int i = 0; i < clbKeywords->count(); ++i)
        clbKeywords->item(i)->setCheckState(Qt::Checked);
}

void TfrmMain::actDeselectAllExecute() {
    AppLog->Add(QStringLiteral("Deselect all"));
    for (int i = 0; i < clbKeywords->count(); ++i)
        clbKeywords->item(i)->setCheckState(Qt::Unchecked);
}

void TfrmMain::actInvertSelectionExecute() {
    AppLog->Add(QStringLiteral("Invert selection"));
    for (int i = 0; i < clbKeywords->count(); ++i) {
        QListWidgetItem *item = clbKeywords->item(i);
        item->setCheckState(item->checkState() == Qt::Checked ? Qt::Unchecked : Qt::Checked);
    }
}

void TfrmMain::actCheckKeywordsExecute() {
    AppLog->Add(QStringLiteral("Spell check"));
    if (pcRight->currentWidget() != tsMetadata || clbKeywords->count() == 0)
        return;
    const QString dictionary = ProgramPath(QStringLiteral("dict/en_US.dict"));
    // Without a word list every keyword would look unknown: the marks stay as they are.
    if (!QFileInfo::exists(dictionary))
        return;
    const QStringList lines = ReadTextLines(dictionary);
    const QSet<QString> words(lines.cbegin(), lines.cend());
    for (int i = 0; i < clbKeywords->count(); ++i) {
        QListWidgetItem *item = clbKeywords->item(i);
        item->setCheckState(words.contains(item->text()) ? Qt::Unchecked : Qt::Checked);
    }
}
