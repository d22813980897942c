// The keyword commands of the Metadata page and the ribbon group "Keywords": adding typed
// keywords to the selected images, deleting the checked ones, correcting one, moving, saving the
// order, sorting, the clipboard, the check marks and the spell check; and the two routines that
// add or remove one keyword in one file for the keyword selector.
#include "Main.h"

#include "CommandGuard.h"
#include "Dialogs.h"
#include "FileKeywords.h"
#include "MetadataTool.h"
#include "Process.h"
#include "ProgramDir.h"
#include "TextFile.h"
#include "dEXIF.h"
#include "dIPTC.h"
#include "uDM.h"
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

namespace {

// The tool's command that makes a file's keywords exactly the list (IPTC and XMP together).
QStringList setKeywordsArgs(const QString &list, const QString &file) {
    return {QStringLiteral("-sep"), QStringLiteral(","), QStringLiteral("-IPTC:keywords=") + list,
            QStringLiteral("-XMP:Subject=") + list, file};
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
    if (ArrayToString(WordsToArray(keywords)).isEmpty()) {
        ShowEmptyKeywords();
        return;
    }
    edtKeywords->setText(typed);
    AppLog->Add(QStringLiteral("Keywords: ") + keywords);
    const std::vector<std::shared_ptr<TImageData>> items = GetSelectedData();
    QApplication::setOverrideCursor(Qt::WaitCursor);
    StartProgress(int(items.size()));
    {
        const auto done = qScopeGuard([] { Stop(); });
        for (size_t i = 0; i < items.size(); ++i) {
            TImageData &item = *items[i];
            const QString file = item.FullName;
            AppLog->Add(QStringLiteral("Processing %1 image.").arg(i));
            AppLog->Add(QStringLiteral("FileName is ") + file);
            const QString existing = GetKeywords(file);
            AppLog->Add(QStringLiteral("Existing keywords: ") + existing);
            const QString merged =
                RemoveDuplicates(existing.trimmed().isEmpty() ? keywords : existing + QLatin1Char(',') + keywords);
            AppLog->Add(QStringLiteral("Keywords for adding: ") + merged);
            if (AlternativeMeta) {
                AppLog->Add(QStringLiteral("Write internal way"));
                WriteIPTCTag(file, QStringLiteral("keywords"), merged);
            } else {
                AppLog->Add(QStringLiteral("Write external way"));
                const QStringList args = setKeywordsArgs(merged, file);
                AppLog->Add(QStringLiteral("Command line is: ") + CommandLineText(ExifToolPath(), args));
                RunMetadataToolWrite(file, args);
            }
            AppLog->Add(QStringLiteral("Adding to database"));
            const QString md5 = CatalogueMD5(item);
            if (!md5.isEmpty())
                StockDBPro->AddImageKeywords(md5, merged);
            ReKeyImage(item, md5);
            IncProgress();
            if (CancelRequested)
                break;
        }
    }
    edtKeywords->clear();
    RefreshMetadataPanel();
}

void TfrmMain::AddKeyword(const QString &FileName, const QString &Keyword) {
    const QString existing = GetKeywords(FileName);
    const QString merged =
        RemoveDuplicates(existing.trimmed().isEmpty() ? Keyword : existing + QLatin1Char(',') + Keyword);
    if (AlternativeMeta)
        WriteIPTCTag(FileName, QStringLiteral("keywords"), merged);
    else
        RunMetadataToolWrite(FileName, setKeywordsArgs(merged, FileName));
}

void TfrmMain::RemoveKeywordFromFile(const QString &FileName, const QString &Keyword) {
    if (!AlternativeMeta) {
        RunMetadataToolWrite(FileName, {QStringLiteral("-sep"), QStringLiteral(","), QStringLiteral("-IPTC:keywords-=") + Keyword,
                                        QStringLiteral("-XMP:Subject-=") + Keyword, FileName});
        return;
    }
    TimgData reader(255);
    reader.ReadMetadata(FileName);
    if (!reader.IptcPresent())
        return;
    TIPTCdata *iptc = reader.Iptc();
    iptc->ParseSegment();
    const int index = iptc->FindTag("Keywords");
    if (index < 0)
        return;
    TTagEntry entry = iptc->GetTag(index);
    const QLocale locale;
    const QString unwanted = locale.toLower(Keyword);
    const TStrArray words = WordsToArray(iptc->DecodeValue(entry.Data));
    TStrArray kept;
    for (const QString &word : words)
        if (locale.toLower(word) != unwanted)
            kept << word;
    if (kept.size() == words.size())
        return;
    // The last word gone: no Keywords dataset is left, not an empty one.
    if (kept.isEmpty()) {
        iptc->RemoveTag("Keywords");
    } else {
        entry.Data = iptc->EncodeValue(kept.join(QLatin1Char(',')));
        iptc->SetTag(index, entry);
    }
    iptc->WriteToJpeg(FileName);
}

// ---- Deleting and correcting

void TfrmMain::actDeleteKeywordsExecute() {
    AppLog->Add(QStringLiteral("Delete keywords"));
    const std::vector<std::shared_ptr<TImageData>> items = GetSelectedData();
    QStringList removals;
    for (int i = 0; i < clbKeywords->count(); ++i)
        if (clbKeywords->item(i)->checkState() == Qt::Checked) {
            const QString keyword = clbKeywords->item(i)->text();
            removals << QStringLiteral("-IPTC:Keywords-=") + keyword << QStringLiteral("-XMP:Subject-=") + keyword;
        }
    QApplication::setOverrideCursor(Qt::WaitCursor);
    StartProgress(int(items.size()));
    {
        const auto done = qScopeGuard([] { Stop(); });
        for (const std::shared_ptr<TImageData> &item : items) {
            // Without a checked keyword there is nothing to write.
            if (!removals.isEmpty())
                RunMetadataToolWrite(item->FullName, removals + QStringList{item->FullName});
            IncProgress();
            if (CancelRequested)
                break;
        }
    }
    RefreshMetadataPanel();
}

void TfrmMain::actEditKeywordExecute() {
    AppLog->Add(QStringLiteral("Edit keyword"));
    if (pcRight->currentWidget() != tsMetadata)
        return;
    const QModelIndexList selected = GetSelectedItems();
    const std::shared_ptr<TImageData> data = selected.isEmpty() ? nullptr : ItemData(selected.first());
    if (!data || !QFileInfo::exists(data->FullName))
        return;
    QListWidgetItem *highlighted = nullptr;
    for (int i = 0; i < clbKeywords->count() && !highlighted; ++i)
        if (clbKeywords->item(i)->isSelected())
            highlighted = clbKeywords->item(i);
    if (!highlighted)
        return;
    const QString old = highlighted->text();
    QString corrected = old;
    if (ShowInputQuery(QStringLiteral("Edit keyword"), QStringLiteral("Proofread and correct the keyword"), corrected) &&
        corrected != old) {
        RunMetadataToolWrite(data->FullName,
                             {QStringLiteral("-IPTC:keywords-=") + old, QStringLiteral("-XMP:Subject-=") + old,
                              QStringLiteral("-IPTC:keywords+=") + corrected,
                              QStringLiteral("-XMP:Subject+=") + corrected, data->FullName});
        // The old keyword stays linked in the catalogue.
        const QString md5 = CatalogueMD5(*data);
        if (!md5.isEmpty())
            StockDBPro->AddImageKeywords(md5, corrected);
    }
    RefreshMetadataPanel();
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
    TStrArray keywords;
    for (int i = 0; i < clbKeywords->count(); ++i)
        keywords << clbKeywords->item(i)->text();
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const auto restore = qScopeGuard([] { QApplication::restoreOverrideCursor(); });
    ReplaceKeywords(ArrayToString(keywords), data->FullName);
}

void TfrmMain::actSortExecute() {
    AppLog->Add(QStringLiteral("Sort alphabetically"));
    const std::vector<std::shared_ptr<TImageData>> items = GetSelectedData();
    StartProgress(int(items.size()));
    {
        const auto done = qScopeGuard([] { Stop(); });
        for (const std::shared_ptr<TImageData> &item : items) {
            TStrArray keywords = WordsToArray(GetKeywords(item->FullName));
            SortStringArray(keywords);
            ReplaceKeywords(ArrayToString(keywords), item->FullName);
            IncProgress();
            if (CancelRequested)
                break;
        }
    }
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
