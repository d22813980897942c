// Agencies and image states in the main window: the agency list with its listing, the agency
// grid with its state drop-downs and comment cells, the agency commands and the direct upload.
#include "ImageViewDelegate.h"
#include "Main.h"

#include "CommandGuard.h"
#include "uDM.h"
#include "uEventProgress.h"
#include "uImageView.h"
#include "uImages.h"
#include "uLog.h"
#include "uProcessors.h"
#include "uStateManagement.h"
#include "uStockList.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QHeaderView>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QScopeGuard>
#include <QSignalBlocker>
#include <QStyledItemDelegate>
#include <QTabWidget>
#include <QTableWidget>
#include <QTreeWidget>

namespace {
constexpr int StockIdRole = Qt::UserRole;
constexpr int GridIconSize = 18;
// The dynamic property that carries a drop-down's agency.
constexpr const char *TagProperty = "Tag";

// Paints the agency grid's cells with their state icons and hands the typed comment on: every
// edit of the text, and the final text when the editor closes.
class TStockGridDelegate final : public QStyledItemDelegate {
public:
    explicit TStockGridDelegate(TfrmMain *window) : QStyledItemDelegate(window->StockGrid), m_window(window) {}

    // StockGridDrawCell.
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override {
        // The cell is filled with the base colour first, so text from an earlier paint never shows
        // through; save and restore keep pen changes local to this cell.
        const QRect cell = option.rect;
        const QString text = index.data(Qt::DisplayRole).toString();
        painter->save();
        painter->fillRect(cell, option.palette.color(QPalette::Base));
        painter->setPen(Qt::black);
        // A position of -1 means no lookup was made or it failed. An empty cell, a missing state
        // database or an exception all leave the cell as plain text.
        int position = -1;
        if (StockDBPro && !text.isEmpty()) {
            try {
                position = StockDBPro->IndexOfState(text);
            } catch (const std::exception &) {
                // an unreadable state list paints plain text; the next command reports it
            }
        }
        // Column 1 always keeps 20 px on the left so its state names line up whether or not they
        // get an icon. Other columns start 2 px in unless their text names a state.
        int left = index.column() == 1 ? 20 : 2;
        // Position 1 paints the first icon in GridImages and position 3 the third. Position 0
        // paints none, and the size check skips positions that have no icon.
        if (position >= 1) {
            left = 20;
            if (position - 1 < m_window->GridImages.size())
                m_window->GridImages.at(position - 1).paint(painter, cell.left() + 1, cell.top() + 1, GridIconSize,
                                                            GridIconSize);
        }
        // The text is clipped to the cell less its left margin and a 2 px top and right inset, on
        // one top-aligned line.
        painter->drawText(cell.adjusted(left, 2, -2, 0), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, text);
        painter->restore();
    }

    // Only a QLineEdit editor gets hooked up; any other editor comes back untouched. The window
    // first learns the row and the text the editor starts with, so that a later close can tell
    // whether anything is left to write.
    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option, const QModelIndex &index) const override {
        QWidget *editor = QStyledItemDelegate::createEditor(parent, option, index);
        auto line = qobject_cast<QLineEdit *>(editor);
        if (!line)
            return editor;
        const int row = index.row();
        m_window->StockGridEditorOpened(row, index.data(Qt::DisplayRole).toString());
        // Every keystroke is a command of its own; one the guard refuses is caught up at the end.
        QObject::connect(line, &QLineEdit::textEdited, line, [window = m_window, line, row](const QString &text) {
            GuardCommand(line, [window, row, text] { window->StockGridSetEditText(row, text); });
        });
        return editor;
    }

    // The base class writes the text into the model first. Then the final text goes to the window,
    // which writes it only if the keystroke writes have not already done so.
    void setModelData(QWidget *editor, QAbstractItemModel *model, const QModelIndex &index) const override {
        QStyledItemDelegate::setModelData(editor, model, index);
        if (auto line = qobject_cast<QLineEdit *>(editor))
            m_window->StockGridEditorClosed(index.row(), line->text());
    }

private:
    TfrmMain *m_window;
};

// The lookup is a linear search by STOCK_ID, used for log lines. An id that is not in the list
// comes back as its number, so 17 gives "17".
QString agencyName(const TStockList &agencies, int stockId) {
    const auto agency = std::find_if(agencies.cbegin(), agencies.cend(),
                                     [stockId](const TStock &stock) { return stock.STOCK_ID == stockId; });
    return agency != agencies.cend() ? agency->STOCKNAME : QString::number(stockId);
}

// The image's held record at an agency, added when it has none yet.
TStockState &HeldState(TImageData &data, int stockId) {
    // On a miss, emplace_back adds a record with only STOCK_ID set; callers set the one field they
    // change straight away. The returned reference lasts only until StockStates grows again.
    auto held = std::find_if(data.StockStates.begin(), data.StockStates.end(),
                             [stockId](const TStockState &s) { return s.STOCK_ID == stockId; });
    if (held != data.StockStates.end())
        return *held;
    TStockState &added = data.StockStates.emplace_back();
    added.STOCK_ID = stockId;
    return added;
}

// Draws a rounded square filled with StateColour on a transparent 18 px pixmap. The half-pixel
// inset puts the 1 px outline on pixel centres, and the square is 13 px across.
QIcon stateIcon(int state) {
    QPixmap pixmap(GridIconSize, GridIconSize);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(64, 64, 64), 1));
    painter.setBrush(StateColour(state, QPalette()));
    painter.drawRoundedRect(QRectF(2.5, 2.5, GridIconSize - 5, GridIconSize - 5), 3, 3);
    return QIcon(pixmap);
}
} // namespace

// The leading :: selects the free function of the same name, so the member does not call itself.
TStock TfrmMain::CopyStockRecord(const TStock &stock) { return ::CopyStockRecord(stock); }

void TfrmMain::WireAgencies() {
    StockGrid->setItemDelegate(new TStockGridDelegate(this));
    StockGrid->setIconSize(QSize(GridIconSize, GridIconSize));
    // currentCellChanged passes the new row first, and only that argument is taken. A row of -1,
    // for no current cell, just hides the drop-downs.
    connect(StockGrid, &QTableWidget::currentCellChanged, this,
            [this](int row) { GuardEvent(StockGrid, [this, row] { StockGridSelectCell(row); }); });
    // Clicking the cell that is already current changes no cell, so the click handler reopens that
    // row's drop-down.
    connect(StockGrid, &QTableWidget::cellClicked, this, [this] { GuardEvent(StockGrid, [this] { StockGridClick(); }); });

    // The two action updates run outside the guard, so the actions follow the selection as it
    // changes. The item is taken now, when the signal fires.
    connect(lvAgencies, &QTreeWidget::itemSelectionChanged, this, [this] {
        actHideAgencyUpdate();
        actSignUpUpdate();
        const QList<QTreeWidgetItem *> selected = lvAgencies->selectedItems();
        QTreeWidgetItem *item = selected.isEmpty() ? nullptr : selected.first();
        GuardEvent(lvAgencies, [this, item] { lvAgenciesChange(item); });
    });
    // All four filter boxes share one handler, which lists the selected agency again with the new
    // filter choices.
    for (QCheckBox *box : {cbAccepted, cbReadyForUpload, cbPending, cbRejected})
        connect(box, &QCheckBox::clicked, this, [this, box] { GuardEvent(box, [this] { cbAcceptedClick(); }); });
    // Hide has no place of its own: it is offered on the agency list.
    lvAgencies->setContextMenuPolicy(Qt::ActionsContextMenu);
    lvAgencies->addAction(actHideAgency);
    // The enable updates do nothing while a command is busy. When busy ends, both run again so the
    // actions catch up with the selection.
    connect(&TCommandState::instance(), &TCommandState::busyChanged, this, [this](bool busy) {
        if (!busy) {
            actHideAgencyUpdate();
            actSignUpUpdate();
        }
    });
    actHideAgencyUpdate();
    actSignUpUpdate();
}

// Pairs the first selected list item with the entry in Agencies at the same index. This relies on
// LoadAgencies filling the list in Agencies order.
QTreeWidgetItem *TfrmMain::SelectedAgency(const TStock **agency) const {
    // The output is cleared first, so every early return leaves it null.
    if (agency)
        *agency = nullptr;
    const QList<QTreeWidgetItem *> selected = lvAgencies->selectedItems();
    if (selected.isEmpty())
        return nullptr;
    QTreeWidgetItem *item = selected.first();
    const int index = lvAgencies->indexOfTopLevelItem(item);
    // The function returns null for an item without an id or for an index outside Agencies. The
    // pointer it hands out stays valid only until Agencies is replaced.
    if (!item->data(0, StockIdRole).isValid() || index < 0 || index >= int(Agencies.size()))
        return nullptr;
    if (agency)
        *agency = &Agencies[size_t(index)];
    return item;
}

// ---- The agency list and everything built from it.

void TfrmMain::LoadAgencies() {
    // The window shows names, figures and states only: no keyring read.
    TStockList agencies;
    // The list is read into a local and only then moved into Agencies. If the read throws,
    // Agencies and every widget built from it stay as they were.
    StockDBPro->GetStockList(true, agencies, false);
    Agencies = std::move(agencies);
    // With the last listed index forgotten, the next selection lists again even at the same
    // position.
    LastAgencyIndex = -1;
    {
        // With signals blocked, clearing and refilling the list fires no selection change and so
        // starts no listing.
        const QSignalBlocker quiet(lvAgencies);
        lvAgencies->clear();
        for (const TStock &stock : Agencies) {
            auto item = new QTreeWidgetItem(lvAgencies);
            item->setText(0, stock.STOCKNAME);
            item->setIcon(0, style()->standardIcon(QStyle::SP_DriveNetIcon));
            item->setText(1, QString::number(stock.TOTALDOWNLOADS));
            item->setText(2, QLatin1Char('$') + QString::number(stock.MONTHBALANCE));
            item->setText(3, QString::number(stock.MONTHDOWNLOADS));
            item->setData(0, StockIdRole, stock.STOCK_ID);
        }
    }
    {
        // Grid rows match Agencies by index. ShowImageStates, StockGridSetEditText and the
        // drop-downs all depend on that.
        const QSignalBlocker quietStock(StockGrid);
        const QSignalBlocker quietSales(SalesGrid);
        const int rows = int(Agencies.size());
        StockGrid->setRowCount(rows);
        SalesGrid->setRowCount(rows);
        for (int i = 0; i < rows; ++i) {
            const QString &name = Agencies[size_t(i)].STOCKNAME;
            for (int column = 0; column < StockGrid->columnCount(); ++column) {
                // Column 0 holds the agency name. The other columns stay empty until
                // ShowImageStates fills them for an image.
                auto cell = new QTableWidgetItem(column == 0 ? name : QString());
                // Only the comment column takes typed text.
                if (column != 2)
                    cell->setFlags(cell->flags() & ~Qt::ItemIsEditable);
                StockGrid->setItem(i, column, cell);
            }
            // Only the name column of SalesGrid is filled here.
            SalesGrid->setItem(i, 0, new QTableWidgetItem(name));
        }
    }
    // Drop-downs, the upload menu and the report columns are all rebuilt from the new Agencies.
    // The report columns are rebuilt only when m_reportColumns is set.
    CreateStateCombos();
    BuildDirectUploadMenu();
    if (m_reportColumns)
        BuildReportColumns();
    actHideAgencyUpdate();
    actSignUpUpdate();
    FollowAgencyNames();
}

void TfrmMain::DrawGridImages() {
    GridImages.clear();
    // Icon i is for state i + 2, so state 1 has none. Icons are always drawn up to at least state
    // 8: a count of 5 gives seven icons (states 2 to 8), and a count of 10 gives nine.
    const int states = std::max(StockDBPro->GetStateCount(), 8);
    for (int state = 2; state <= states; ++state)
        GridImages << stateIcon(state);
}

void TfrmMain::CreateStateCombos() {
    // The old drop-downs are deleted before the rebuild, so the count and order match the new
    // Agencies.
    for (QComboBox *combo : StateCombos)
        delete combo;
    StateCombos.clear();
    // State names are loaded before the icons and the count are read, so the entries, icons and
    // count all come from the same state list.
    StockDBPro->LoadStateNames();
    DrawGridImages();
    const int states = StockDBPro->GetStateCount();
    for (const TStock &stock : Agencies) {
        auto combo = new QComboBox(tsInfo);
        combo->setObjectName(QStringLiteral("cbState") + QString::number(stock.STOCK_ID));
        // The Tag property carries the agency's STOCK_ID, and StateComboChange reads it back from
        // the sender.
        combo->setProperty(TagProperty, stock.STOCK_ID);
        combo->setIconSize(QSize(GridIconSize, GridIconSize));
        combo->setEditable(false);
        // Entry i, counting from 0, is state i + 1, which StateComboChange undoes with
        // currentIndex + 1. The icon for state s is GridImages[s - 2].
        for (int state = 1; state <= states; ++state) {
            const QIcon icon = state >= 2 && state - 2 < GridImages.size() ? GridImages.at(state - 2) : QIcon();
            combo->addItem(icon, StockDBPro->GetStateName(state));
        }
        // A drop-down stays hidden until its row's cell is entered. Its events also pass through
        // the window's event filter.
        combo->hide();
        combo->installEventFilter(this);
        // Only the user's choice writes: placing the drop-down on a cell's entry does not.
        connect(combo, &QComboBox::activated, this,
                [this, combo] { RunCommand(combo, [this, combo] { StateComboChange(combo); }); });
        StateCombos.push_back(combo);
    }
}

void TfrmMain::BuildDirectUploadMenu() {
    // Clearing the menu drops the actions from the last load. Each new action carries its agency's
    // STOCK_ID as data for actDirectUploadingExecute.
    mnuUpload->clear();
    for (const TStock &stock : Agencies) {
        QAction *item = mnuUpload->addAction(stock.STOCKNAME);
        item->setData(stock.STOCK_ID);
        item->setIcon(actDirectUploading->icon());
        connect(item, &QAction::triggered, this,
                [this, item] { RunCommand(item, [this, item] { actDirectUploadingExecute(item); }); });
    }
}

// ---- The agency grid.

void TfrmMain::ClearStockGrid() {
    // Column 0 keeps the agency names; every other cell is emptied, and signals are blocked while
    // that happens.
    const QSignalBlocker quiet(StockGrid);
    for (int row = 0; row < StockGrid->rowCount(); ++row)
        for (int column = 1; column < StockGrid->columnCount(); ++column)
            if (QTableWidgetItem *cell = StockGrid->item(row, column))
                cell->setText(QString());
    for (QComboBox *combo : StateCombos)
        combo->hide();
}

// Only the first selected image is shown. Its cells are emptied and then refilled row by row,
// bounded by both Agencies and the grid's row count.
void TfrmMain::ShowImageStates() {
    const QSignalBlocker quiet(StockGrid);
    for (int row = 0; row < int(Agencies.size()) && row < StockGrid->rowCount(); ++row)
        for (int column = 1; column < StockGrid->columnCount(); ++column)
            if (QTableWidgetItem *cell = StockGrid->item(row, column))
                cell->setText(QString());
    const std::vector<std::shared_ptr<TImageData>> selected = GetSelectedData();
    if (selected.empty()) {
        // No image on show: no drop-down stays open on an empty cell.
        for (QComboBox *combo : StateCombos)
            combo->hide();
        return;
    }
    const TImageData &image = *selected.front();
    StockGrid->setToolTip(image.MD5);
    for (int row = 0; row < int(Agencies.size()) && row < StockGrid->rowCount(); ++row) {
        const int stockId = Agencies[size_t(row)].STOCK_ID;
        // An agency with no record for the image shows "Not ready" and no comment. If several
        // records match, the first one wins.
        QString stateText = QStringLiteral("Not ready");
        QString comment;
        for (const TStockState &state : image.StockStates)
            if (state.STOCK_ID == stockId) {
                stateText = StockDBPro->GetStateName(state.STATE_ID);
                comment = state.UPLOAD_COMMENT;
                break;
            }
        if (QTableWidgetItem *cell = StockGrid->item(row, 1))
            cell->setText(stateText);
        if (QTableWidgetItem *cell = StockGrid->item(row, 2))
            cell->setText(comment);
        // A drop-down open on the cell shows what the cell says now (an upload may have changed it).
        if (row < int(StateCombos.size()) && StateCombos[size_t(row)]->isVisible())
            ShowStateInCombo(StateCombos[size_t(row)], stateText);
    }
}

void TfrmMain::ShowStateInCombo(QComboBox *combo, const QString &text) {
    // With signals blocked, changing the index emits nothing. Text that matches no entry leaves
    // the current entry as it was.
    const QSignalBlocker quiet(combo);
    // When several entries carry the name, the last.
    for (int entry = combo->count() - 1; entry >= 0; --entry)
        if (combo->itemText(entry) == text) {
            combo->setCurrentIndex(entry);
            return;
        }
}

// Hides every drop-down, repaints the grid and then refills the cells from the current selection.
void TfrmMain::HideStateCombos() {
    for (QComboBox *combo : StateCombos)
        combo->hide();
    StockGrid->viewport()->update();
    ShowImageStates();
}

// Shows at most one drop-down, over column 1 of the row. The cell's position is mapped from the
// grid's viewport into tsInfo, which is the drop-down's parent.
void TfrmMain::StockGridSelectCell(int row) {
    for (QComboBox *combo : StateCombos)
        combo->hide();
    if (row < 0 || row >= int(StateCombos.size()) || !StockGrid->item(row, 1))
        return;
    QComboBox *combo = StateCombos[size_t(row)];
    const QRect cell = StockGrid->visualRect(StockGrid->model()->index(row, 1));
    const QPoint topLeft = StockGrid->viewport()->mapTo(tsInfo, cell.topLeft());
    // The width is capped at 100 and the height is at least 20, so a 140 × 18 cell gets a 100 × 20
    // drop-down.
    combo->setGeometry(topLeft.x(), topLeft.y(), std::min(100, cell.width()), std::max(cell.height(), 20));
    ShowStateInCombo(combo, StockGrid->item(row, 1)->text());
    combo->show();
    combo->raise();
}

void TfrmMain::StockGridClick() { StockGridSelectCell(StockGrid->currentRow()); }

void TfrmMain::StateComboExit(QComboBox *) { HideStateCombos(); }

void TfrmMain::EnsureCatalogued(TImageData &data) {
    // A state is recorded for what the file holds now: a write since the item was listed (or one
    // still running when it was) changed its digest, and the record of its path follows first.
    if (!QFileInfo(data.FullName).isFile()) {
        // A missing file keeps the record it was listed with.
        if (!data.MD5.isEmpty() && StockDBPro->ImageExists(data.MD5))
            return;
        data.MD5 = FileMD5(data.FullName); // throws naming the file
    }
    // A copy of an image the catalogue knows becomes one more path of it, so the folder list
    // finds its states.
    const QString current = CatalogueCurrentFile(*StockDBPro, data.FullName);
    // The digest from CatalogueCurrentFile replaces the listed one, and the callers' database
    // writes are keyed by it. The size is read again afterwards.
    data.MD5 = current;
    data.FileSize = QFileInfo(data.FullName).size();
}

void TfrmMain::RefreshItemData(const QModelIndex &item, const std::shared_ptr<TImageData> &data) {
    // The item's key is looked for in the three models in order; null models are skipped, and only
    // the first model that holds the key gets the new data.
    const quint64 key = item.data(TImageViewModel::KeyRole).toULongLong();
    for (TImageViewModel *model : {EasyModel, EasyPreviewModel, FTPModel})
        if (model && model->IndexOfKey(key).isValid()) {
            model->SetItemData(key, data);
            return;
        }
}

// For each selected item the code records the image in the catalogue, writes the state to the
// database, copies it into the held record and passes the data to its model.
void TfrmMain::SetSelectedImagesState(int stockId, int state) {
    const QModelIndexList items = GetSelectedItems();
    StartProgress(int(items.size()));
    // The panel goes and Cancel is reset whatever the loop raises.
    const auto stop = qScopeGuard([] { Stop(); });
    // Items without data still count towards progress. Cancel is checked after each item, so the
    // first item is always done and earlier writes stay. An exception ends the loop, and the scope
    // guard still stops progress.
    for (const QModelIndex &item : items) {
        const std::shared_ptr<TImageData> data = ItemData(item);
        if (data) {
            EnsureCatalogued(*data);
            StockDBPro->UpdateImageState(stockId, data->MD5, state);
            HeldState(*data, stockId).STATE_ID = state;
            RefreshItemData(item, data);
        }
        IncProgress();
        if (CancelRequested)
            break;
    }
}

void TfrmMain::StateComboChange(QComboBox *Sender) {
    if (!Sender)
        return;
    if (GetSelectedItems().isEmpty()) {
        HideStateCombos();
    } else {
        // The entry index maps to a state number: the third entry gives state 3, and no entry (-1)
        // gives state 1.
        const int state = Sender->currentIndex() >= 0 ? Sender->currentIndex() + 1 : 1;
        const int stockId = Sender->property(TagProperty).toInt();
        AppLog->Add(QStringLiteral("Setting state \"%1\" at %2 for %3 images")
                        .arg(Sender->currentText(), agencyName(Agencies, stockId))
                        .arg(GetSelectedData().size()));
        SetSelectedImagesState(stockId, state);
    }
    // On the uploading tab the upload list is rebuilt after either branch.
    if (pc->currentWidget() == tsUploading)
        actRebuildUploadsExecute();
}

void TfrmMain::StockGridEditorOpened(int row, const QString &text) {
    // The row and its starting text count as already written. Setting m_commentLoggedRow to -1
    // makes the first keystroke write log one line.
    m_commentRow = row;
    m_commentWritten = text;
    m_commentLoggedRow = -1;
}

void TfrmMain::StockGridEditorClosed(int row, const QString &text) {
    // Nothing is left to do if another editor has opened since, or if the keystroke writes already
    // reached this text.
    if (row != m_commentRow || text == m_commentWritten)
        return;
    // The editor is closing: the write runs once no command runs, so it is never refused.
    CallWhenIdle(this, [this, row, text] {
        GuardEvent(StockGrid, [this, row, text] {
            // The check runs again when idle, because writes made meanwhile may have caught up. If
            // a refused keystroke left m_commentWritten at "ab" and the editor closed on "abc",
            // "abc" is written here.
            if (row != m_commentRow || text != m_commentWritten)
                StockGridSetEditText(row, text);
        });
    });
}

void TfrmMain::StockGridSetEditText(int row, const QString &value) {
    // The function needs a comment column and a row inside Agencies; otherwise nothing is written.
    if (StockGrid->columnCount() <= 2 || row < 0 || row >= int(Agencies.size()))
        return;
    const int stockId = Agencies[size_t(row)].STOCK_ID;
    // The requested text is recorded before any write, so the close check compares against it even
    // if the loop stops early.
    m_commentRow = row;
    m_commentWritten = value;
    const QModelIndexList items = GetSelectedItems();
    // Every keystroke writes; one line tells of the edit.
    if (m_commentLoggedRow != row) {
        m_commentLoggedRow = row;
        AppLog->Add(QStringLiteral("Setting comment at %1 for %2 images")
                        .arg(Agencies[size_t(row)].STOCKNAME)
                        .arg(GetSelectedData().size()));
    }
    StartProgress(int(items.size()));
    // Whatever ends the loop, progress stops and the grid repaints.
    const auto stop = qScopeGuard([this] {
        Stop();
        StockGrid->viewport()->update();
    });
    for (const QModelIndex &item : items) {
        const std::shared_ptr<TImageData> data = ItemData(item);
        if (data) {
            EnsureCatalogued(*data);
            // Each item gets the same steps as a state change, but with the comment written
            // instead.
            StockDBPro->UpdateImageComment(data->MD5, value, stockId);
            HeldState(*data, stockId).UPLOAD_COMMENT = value;
            RefreshItemData(item, data);
        }
        IncProgress();
        if (CancelRequested)
            break;
    }
}

// ---- The agency list's listing and the category list.

void TfrmMain::lvAgenciesChange(QTreeWidgetItem *item) {
    const TStock *agency = nullptr;
    QTreeWidgetItem *selected = SelectedAgency(&agency);
    // The event is ignored if its item is no longer the selection, if it has no agency, or if it
    // is the agency listed last time.
    if (!item || item != selected || !agency || lvAgencies->indexOfTopLevelItem(item) == LastAgencyIndex)
        return;
    // Only the Files and Browser tabs list an agency. Elsewhere LastAgencyIndex stays unchanged,
    // so selecting the agency again later still lists it.
    if (pc->currentWidget() != tsFiles && pc->currentWidget() != tsBrowser)
        return;
    LastAgencyIndex = lvAgencies->indexOfTopLevelItem(item);
    AppLog->Add(QStringLiteral("Select agency"));
    const int stockId = agency->STOCK_ID;
    // Filter choices are read now and copied into the listing lambda, which therefore never reads
    // the checkboxes itself.
    const bool hideAccepted = !cbAccepted->isChecked();
    const bool hideReady = !cbReadyForUpload->isChecked();
    const bool hideRejected = !cbRejected->isChecked();
    const bool hidePending = !cbPending->isChecked();
    StartListing([this, stockId, hideAccepted, hideReady, hideRejected, hidePending] {
        TAgencyProcessor processor(*StockDBPro);
        processor.SetSmallImageList(32);
        processor.SetStockID(stockId);
        processor.SetHideAccepted(hideAccepted);
        processor.SetHideReady(hideReady);
        processor.SetHideRejected(hideRejected);
        processor.SetHidePending(hidePending);
        // The flag is reset before running, so an earlier Cancel does not stop this listing.
        CancelRequested = false;
        RunListing(processor);
    });
    // The category list is refilled only when the filter panel is taller than 100 px. Entries
    // start unchecked, and the list stays disabled until UpdateCategoryState enables it.
    if (pnlFilter->height() > 100) {
        TStockCategoryList categories;
        StockDBPro->GetStockCategories(stockId, categories);
        const QSignalBlocker quiet(clbCategories);
        clbCategories->clear();
        for (const TStockCategory &category : categories) {
            auto entry = new QListWidgetItem(category.CategoryName, clbCategories);
            entry->setFlags(entry->flags() | Qt::ItemIsUserCheckable);
            entry->setCheckState(Qt::Unchecked);
        }
        clbCategories->setEnabled(false);
    }
}

void TfrmMain::cbAcceptedClick() {
    QTreeWidgetItem *item = SelectedAgency();
    if (!item)
        return;
    // Forgetting the last index makes lvAgenciesChange list the same agency again with the new
    // filters.
    LastAgencyIndex = -1;
    lvAgenciesChange(item);
}

void TfrmMain::UpdateCategoryState(const QModelIndex &item) {
    // The list is disabled first, so every early return leaves it disabled.
    clbCategories->setEnabled(false);
    if (pc->currentWidget() != tsFiles && pc->currentWidget() != tsBrowser)
        return;
    const TStock *agency = nullptr;
    if (!SelectedAgency(&agency) || !agency)
        return;
    const std::shared_ptr<TImageData> data = ItemData(item);
    if (!data)
        return;
    const std::vector<std::shared_ptr<TImageData>> selected = GetSelectedData();
    if (std::find(selected.cbegin(), selected.cend(), data) == selected.cend())
        return;
    const int stockId = agency->STOCK_ID;
    // The list is enabled only if the item is among the selected images and its record at the
    // selected agency has STATE_ID 2, the state a direct upload sets.
    const bool ready = std::any_of(data->StockStates.cbegin(), data->StockStates.cend(), [stockId](const TStockState &s) {
        return s.STOCK_ID == stockId && s.STATE_ID == 2;
    });
    clbCategories->setEnabled(ready);
}

void TfrmMain::StatisticsProgress(QObject *sender) {
    auto bar = qobject_cast<TEventProgressBar *>(sender);
    // The method acts only once the bar reaches its maximum. Then it hides the panel and reloads
    // the agencies and their figures.
    if (!bar || bar->value() != bar->maximum())
        return;
    Panel8->hide();
    LoadAgencies();
}

// ---- Agency commands.

void TfrmMain::actAddAgencyExecute() {
    AppLog->Add(QStringLiteral("Adding new agency..."));
    // The form starts with a new agency. Saving and reloading happen only on Accept; Cancel
    // discards the form.
    TfrmStockList form(*StockDBPro, this);
    form.AddAgency();
    if (form.exec() == QDialog::Accepted) {
        form.SaveAgencies();
        LoadAgencies();
    }
}

void TfrmMain::actEditAgencyExecute() {
    AppLog->Add(QStringLiteral("Editing agency data..."));
    TfrmStockList form(*StockDBPro, this);
    if (form.exec() == QDialog::Accepted) {
        form.SaveAgencies();
        LoadAgencies();
    }
}

void TfrmMain::actHideAgencyExecute() {
    const TStock *agency = nullptr;
    if (!SelectedAgency(&agency) || !agency)
        return;
    // After the database call, the reload rebuilds the list, grid, drop-downs and menu.
    StockDBPro->DisableStock(agency->STOCK_ID);
    LoadAgencies();
}

void TfrmMain::actHideAgencyUpdate() {
    // While a command is busy the action keeps its state; the busyChanged handler updates it
    // afterwards.
    if (!TCommandState::instance().Busy())
        actHideAgency->setEnabled(!lvAgencies->selectedItems().isEmpty());
}

void TfrmMain::actSignUpExecute() {
    // The log line is written even when no agency is selected and no page opens.
    AppLog->Add(QStringLiteral("Sign up starting..."));
    const TStock *agency = nullptr;
    if (SelectedAgency(&agency) && agency)
        OpenWebPage(agency->URL);
}

void TfrmMain::actSignUpUpdate() {
    if (!TCommandState::instance().Busy())
        actSignUp->setEnabled(!lvAgencies->selectedItems().isEmpty());
}

void TfrmMain::actStatusManagementExecute() {
    AppLog->Add(QStringLiteral("Status management"));
    {
        // The block ends and destroys the dialog before the drop-downs and icons are rebuilt from
        // the state list it may have changed.
        TfrmStates form(*StockDBPro, GridImages, this);
        form.exec();
    }
    // A deleted or added state must not stay on offer, nor a renamed one keep its old name.
    CreateStateCombos();
    ShowImageStates();
}

// ---- Direct upload.

void TfrmMain::actDirectUploadingExecute() { actDirectUploadingExecute(nullptr); }

void TfrmMain::actDirectUploadingExecute(const QAction *item) {
    // Only a menu action carrying an agency id goes on; the overload without arguments passes null
    // and returns at once.
    if (!item || !item->data().isValid())
        return;
    AppLog->Add(QStringLiteral("Direct upload"));
    // Each selected image gets state 2 at the menu action's agency before the upload tab is shown
    // and the upload starts.
    SetSelectedImagesState(item->data().toInt(), 2);
    pc->setCurrentWidget(tsUploading);
    actStartUploadingExecute();
}
