// The keyword filter page: every catalogue keyword in a check list, used either as a filter of
// the catalogue's images or as a selector that puts a keyword into or takes it out of the
// selected images' files; in selector mode a session can be listed to work on.
#include "Main.h"

#include "CommandGuard.h"
#include "MainSessionTargets.h"
#include "SharedHelpers.h"
#include "uDM.h"
#include "uImageView.h"
#include "uImages.h"
#include "uLog.h"
#include "uProcessors.h"

#include <QComboBox>
#include <QListWidget>
#include <QRadioButton>
#include <QScopeGuard>
#include <QSignalBlocker>
#include <QTabWidget>

void TfrmMain::WireKeywordFilter() {
    // Every entry is one line of text with its check box: with tens of thousands of keywords the
    // list is laid out without measuring each.
    clbKeyFilter->setUniformItemSizes(true);
    // itemChanged also fires for marks set by code; every fill and CheckKeyFilter block the
    // list's signals, so only the user's clicks (and keys) reach the handler.
    connect(clbKeyFilter, &QListWidget::itemChanged, this, [this](QListWidgetItem *item) {
        RunCommand(clbKeyFilter, [this, item] { clbKeyFilterClickCheck(item); });
    });
    connect(rbFilter, &QRadioButton::clicked, this,
            [this] { RunCommand(rbFilter, [this] { rbFilterClick(); }); });
    connect(rbKeyworder, &QRadioButton::clicked, this,
            [this] { RunCommand(rbKeyworder, [this] { rbKeyworderClick(); }); });
    // activated, not currentIndexChanged: refilling the combo must not list a session.
    connect(cbSessions, &QComboBox::activated, this,
            [this](int index) { RunCommand(cbSessions, [this, index] { cbSessionsChange(index); }); });
    // The guard refuses these handlers while a long command runs; a mark the user could still
    // change then would show a keyword that was never written.
    connect(&TCommandState::instance(), &TCommandState::busyChanged, this, [this](bool busy) {
        if (busy) {
            for (QWidget *control : {static_cast<QWidget *>(clbKeyFilter), static_cast<QWidget *>(rbFilter),
                                     static_cast<QWidget *>(rbKeyworder), static_cast<QWidget *>(cbSessions)})
                if (control->isEnabled()) {
                    control->setEnabled(false);
                    m_keyFilterDisabledWhileBusy << control;
                }
        } else {
            for (QWidget *control : std::as_const(m_keyFilterDisabledWhileBusy))
                control->setEnabled(true);
            m_keyFilterDisabledWhileBusy.clear();
        }
    });
}

void TfrmMain::LoadKeywordFilter() {
    TStrArray keywords;
    StockDBPro->GetAllKeywords(keywords);
    const QSignalBlocker block(clbKeyFilter);
    clbKeyFilter->clear();
    for (const QString &keyword : std::as_const(keywords)) {
        // Made whole before it joins the list: one insertion each, no change signals.
        auto item = new QListWidgetItem(keyword);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Unchecked);
        clbKeyFilter->addItem(item);
    }
}

void TfrmMain::clbKeyFilterClickCheck(QListWidgetItem *Item) {
    if (!Item)
        return;
    if (pc->currentWidget() != tsFiles && pc->currentWidget() != tsBrowser)
        pc->setCurrentWidget(tsFiles);
    AppLog->Add(QStringLiteral("Click keyword filter"));

    if (rbFilter->isChecked()) {
        TImageViewModel *view = ActivePageModel();
        if (!view)
            return;
        view->Clear();
        // An unknown keyword stays in as -1, which no image carries: the filter lists nothing.
        QList<int> ids;
        for (int i = 0; i < clbKeyFilter->count(); ++i)
            if (clbKeyFilter->item(i)->checkState() == Qt::Checked)
                ids << StockDBPro->FindKeyword(clbKeyFilter->item(i)->text());
        if (ids.isEmpty())
            return;
        StartListing([this, ids] {
            TKeywordProcessor processor(*StockDBPro);
            processor.SetKeywordIDs(ids);
            RunListing(processor);
        });
        return;
    }

    if (!rbKeyworder->isChecked())
        return;
    // The selection that is written is the one tested: on the Browser page that is
    // EasyPreview's, whatever Easy holds.
    const std::vector<std::shared_ptr<TImageData>> items = GetSelectedData();
    if (items.empty())
        return;
    const QString keyword = Item->text();
    const bool add = Item->checkState() == Qt::Checked;
    // A mark whose write failed goes back with the rest of what shows the file (ShowFailedWrite).
    TWriteCommand mark;
    if (AlternativeMeta)
        mark.Plan = [&keyword, add](TImageData &image, size_t) -> TFileJob {
            return [file = image.FullName, &keyword, add](const TWriteLog &) {
                if (add)
                    return AddKeyword(file, keyword);
                return TFileWrite{RemoveKeywordFromFile(file, keyword) ? TFileWrite::Written : TFileWrite::Unchanged, {}, {}};
            };
        };
    else
        mark.PlanTool = [&keyword, add](TImageData &image, size_t, const TWriteLog &) {
            return add ? KeywordMergeArgs(image.FullName, ReadKeywordBlocks(image.FullName), {keyword})
                       : KeywordRemoveArgs(image.FullName, keyword);
        };
    WriteFiles(items, mark);
}

void TfrmMain::rbFilterClick() {
    if (!rbFilter->isChecked())
        return;
    cbSessions->setEnabled(false);
    CheckKeyFilter({});
}

void TfrmMain::rbKeyworderClick() {
    if (!rbKeyworder->isChecked())
        return;
    {
        const QSignalBlocker quiet(cbSessions);
        TSessionComboWidget combo(cbSessions);
        StockDBPro->FillSessionCombo(combo);
    }
    cbSessions->setEnabled(true);
}

void TfrmMain::cbSessionsChange(int index) {
    if (index < 0)
        return;
    const QVariant data = cbSessions->itemData(index);
    if (!data.canConvert<CSession>())
        return;
    LastSelectedItem = QPersistentModelIndex();
    if (pc->currentWidget() != tsFiles && pc->currentWidget() != tsBrowser)
        pc->setCurrentWidget(tsFiles);
    CancelRequested = false;
    ListSession(data.value<CSession>().id);
}
