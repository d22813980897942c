// The image views: their looks, the report columns, their wiring (selection handlers, keys,
// double clicks, popup menu, the film strip's wheel), opening files, selecting by kind and the
// session keyword list's popup entries.
#include "ImageViewDelegate.h"
#include "ImageGridView.h"
#include "Main.h"

#include "CommandGuard.h"
#include "uDM.h"
#include "uImageView.h"
#include "uImages.h"
#include "uLog.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QListWidget>
#include <QMenu>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QTableView>
#include <QTreeView>
#include <QUrl>
#include <QWheelEvent>

namespace {
// Watches the events of one object for the window, without taking them unless told.
class TEventHook : public QObject {
public:
    TEventHook(QObject *target, std::function<bool(QEvent *)> hook) : QObject(target), m_hook(std::move(hook)) {
        target->installEventFilter(this);
    }
    bool eventFilter(QObject *, QEvent *event) override { return m_hook(event); }

private:
    std::function<bool(QEvent *)> m_hook;
};

const QSize ThumbnailCell(130, 149);
const QSize ListCell(200, 38);
const char *const WiredProperty = "kalvoSelectionHandler";
} // namespace

void TfrmMain::WireViews() {
    for (QAbstractItemView *view : {static_cast<QAbstractItemView *>(Easy), static_cast<QAbstractItemView *>(EasyReport)}) {
        WireImageView(view);
        connect(view, &QAbstractItemView::doubleClicked, this,
                [this, view] { RunCommand(view, [this, view] { EasyDblClick(view); }); });
    }

    // The film strip has handlers of its own and the image view's popup menu; the wheel scrolls
    // it sideways.
    EasyMenuOn(EasyPreview);
    connect(EasyPreview->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this](const QItemSelection &, const QItemSelection &deselected) {
                const QModelIndex item = ShownItem(EasyPreview->selectionModel(), deselected);
                GuardEvent(EasyPreview, [this, item] { EasyPreviewItemSelectionChanged(item); });
            });
    connect(EasyPreview, &QAbstractItemView::doubleClicked, this,
            [this] { RunCommand(EasyPreview, [this] { EasyPreviewDblClick(); }); });
    new TEventHook(EasyPreview->viewport(), [this](QEvent *event) {
        if (event->type() != QEvent::Wheel)
            return false;
        const auto wheel = static_cast<QWheelEvent *>(event);
        if (qAbs(wheel->angleDelta().y()) <= qAbs(wheel->angleDelta().x()))
            return false;
        QWheelEvent sideways(wheel->position(), wheel->globalPosition(), QPoint(wheel->pixelDelta().y(), 0),
                             QPoint(wheel->angleDelta().y(), 0), wheel->buttons(), wheel->modifiers(),
                             wheel->phase(), wheel->inverted());
        QCoreApplication::sendEvent(EasyPreview->viewport(), &sideways);
        return true;
    });

    WireSelectionHandler(FTPView);

    // The wizard's first three lists act as the image view; its upload list only shows rows.
    for (QAbstractItemView *view : {static_cast<QAbstractItemView *>(EasyWiz), static_cast<QAbstractItemView *>(EasyWiz2),
                                    static_cast<QAbstractItemView *>(EasyWiz3)}) {
        WireImageView(view);
        connect(view, &QAbstractItemView::doubleClicked, this,
                [this, view] { RunCommand(view, [this, view] { EasyDblClick(view); }); });
    }
    WireSelectionHandler(EasyWiz4);
}

void TfrmMain::WireSelectionHandler(QAbstractItemView *view) {
    QItemSelectionModel *selection = view ? view->selectionModel() : nullptr;
    // Easy and EasyReport share one selection: one handler run per change.
    if (!selection || selection->property(WiredProperty).toBool())
        return;
    selection->setProperty(WiredProperty, true);
    connect(selection, &QItemSelectionModel::selectionChanged, this,
            [this, view, selection](const QItemSelection &, const QItemSelection &deselected) {
                QAbstractItemView *sender = view == Easy || view == EasyReport ? EasyShown() : view;
                const QModelIndex item = ShownItem(selection, deselected);
                GuardEvent(sender, [this, sender, item] { EasyItemSelectionChanged(sender, item); });
            });
}

void TfrmMain::WireImageView(QAbstractItemView *view) {
    WireSelectionHandler(view);
    new TEventHook(view, [this, view](QEvent *event) {
        if (event->type() == QEvent::KeyPress) {
            const auto key = static_cast<QKeyEvent *>(event);
            const int code = key->key();
            const Qt::KeyboardModifiers modifiers = key->modifiers();
            RunCommand(view, [this, view, code, modifiers] { EasyKeyAction(view, code, modifiers); });
        }
        return false; // the view handles the key as usual
    });
    if (auto delegate = qobject_cast<TImageViewDelegate *>(view->itemDelegate())) {
        delegate->SetItemTextColours(true);
    } else if (!qobject_cast<TReportViewDelegate *>(view->itemDelegate())) {
        auto colours = new TImageViewDelegate(view, QSize());
        colours->SetItemTextColours(true);
        view->setItemDelegate(colours);
    }
    EasyMenuOn(view);
}

void TfrmMain::EasyMenuOn(QAbstractItemView *view) {
    view->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(view, &QWidget::customContextMenuRequested, EasyMenu,
            [this, view](const QPoint &pos) { EasyMenu->popup(view->viewport()->mapToGlobal(pos)); });
}

QAbstractItemView *TfrmMain::EasyShown() const {
    return pnlEasy->currentWidget() == EasyReport ? static_cast<QAbstractItemView *>(EasyReport) : Easy;
}

// ---- Looks.
void TfrmMain::actThumbnailsExecute() {
    LogCommand(QStringLiteral("Thumbnails"));
    EasyModel->SetShowGroupMargins(true);
    SetEasyLook(elsThumbnail);
}

void TfrmMain::actViewExecute() {
    LogCommand(QStringLiteral("List"));
    SetEasyLook(elsSmallIcon);
}

void TfrmMain::actReportExecute() {
    LogCommand(QStringLiteral("Report"));
    BuildReportColumns();
    EasyModel->SetShowGroupMargins(false);
    SetEasyLook(elsReport);
}

void TfrmMain::SetEasyLook(TEasyLook look) {
    const bool focused = EasyShown()->hasFocus();
    EasyLook = look;
    if (look == elsReport) {
        EasyReport->setShowGrid(true);
        // Easy selects the items' first cells; a report row shows selected across its columns.
        // The same rows stay selected, so no handler needs to hear of it, and Qt's own widening
        // (range by range against all others) is left out.
        QItemSelectionModel *selection = Easy->selectionModel();
        QItemSelection rows;
        for (const QItemSelectionRange &range : selection->selection()) {
            if (!range.isValid())
                continue;
            const QAbstractItemModel *model = range.model();
            const int lastColumn = std::max(0, model->columnCount(range.parent()) - 1);
            rows.append(QItemSelectionRange(model->index(range.top(), 0, range.parent()),
                                            model->index(range.bottom(), lastColumn, range.parent())));
        }
        {
            const QSignalBlocker quiet(selection);
            selection->clearSelection();
            selection->select(rows, QItemSelectionModel::Select);
        }
        pnlEasy->setCurrentWidget(EasyReport);
        EasyReport->viewport()->update();
    } else {
        const bool thumbnails = look == elsThumbnail;
        // Both looks fill rows that wrap.
        Easy->SetPictureAbove(thumbnails);
        Easy->setIconSize(thumbnails ? QSize(ThumbnailSize, ThumbnailSize) : QSize(32, 32));
        if (auto delegate = qobject_cast<TImageViewDelegate *>(Easy->itemDelegate())) {
            delegate->SetItemSize(thumbnails ? ThumbnailCell : ListCell);
            delegate->SetSmallPictures(!thumbnails);
        }
        pnlEasy->setCurrentWidget(Easy);
        Easy->doItemsLayout();
    }
    QAbstractItemView *shown = EasyShown();
    if (focused)
        shown->setFocus();
    if (shown->currentIndex().isValid())
        shown->scrollTo(shown->currentIndex());
}

void TfrmMain::BuildReportColumns() {
    QStringList headers{QStringLiteral("FileName")};
    QList<qint64> tags{0};
    for (const TStock &stock : Agencies) {
        headers << stock.STOCKNAME;
        tags << stock.STOCK_ID;
    }
    m_reportStateNames.clear();
    EasyModel->SetHeaders(headers, tags);
    EasyReport->setColumnWidth(0, 150);
    for (int column = 1; column < headers.size(); ++column)
        EasyReport->setColumnWidth(column, 65);
    m_reportColumns = true;
    EasyReport->viewport()->update();
}

QString TfrmMain::ReportStateName(int state) {
    const auto known = m_reportStateNames.constFind(state);
    if (known != m_reportStateNames.constEnd())
        return *known;
    // Painting never reaches the catalogue twice for one state.
    QString name;
    if (StockDBPro) {
        try {
            name = StockDBPro->GetStateName(state);
        } catch (const std::exception &) {
            // an unreadable state list shows empty cells; the next command reports the catalogue
        }
    }
    m_reportStateNames.insert(state, name);
    return name;
}

// ---- Select by kind.
void TfrmMain::acSelectJPEGExecute() { SelectByKind(QStringLiteral("Selecting JPEG files..."), IsJPEGFile); }
void TfrmMain::actSelectTIFFExecute() { SelectByKind(QStringLiteral("Selecting TIFF files"), IsTIFFFile); }
void TfrmMain::actSelectRAWExecute() { SelectByKind(QStringLiteral("Selecting RAW files"), IsRAWFile); }

void TfrmMain::SelectByKind(const QString &logLine, bool (*isKind)(const QString &)) {
    AppLog->Add(logLine);
    QAbstractItemView *view = ActiveListView();
    QAbstractItemModel *model = view ? view->model() : nullptr;
    QItemSelectionModel *selection = view ? view->selectionModel() : nullptr;
    if (!model || !selection)
        return;
    // One selection applied at once: one change, one handler run, however many items. Its ranges
    // are whole rows already: Qt's own widening to rows merges range by range.
    QItemSelection chosen;
    std::function<void(const QModelIndex &)> walk = [&](const QModelIndex &parent) {
        const int rows = model->rowCount(parent);
        const int lastColumn = std::max(0, model->columnCount(parent) - 1);
        int runStart = -1;
        auto closeRun = [&](int last) {
            if (runStart >= 0)
                chosen.append(QItemSelectionRange(model->index(runStart, 0, parent), model->index(last, lastColumn, parent)));
            runStart = -1;
        };
        for (int row = 0; row < rows; ++row) {
            const QModelIndex index = model->index(row, 0, parent);
            bool select = false;
            if (model->flags(index) & Qt::ItemIsSelectable) {
                const std::shared_ptr<TImageData> data = ItemData(index);
                select = data ? isKind(data->FileName) : selection->isSelected(index);
            }
            if (select && runStart < 0)
                runStart = row;
            else if (!select)
                closeRun(row - 1);
            if (model->rowCount(index) > 0)
                walk(index);
        }
        closeRun(rows - 1);
    };
    walk({});
    if (selection->hasSelection() && !chosen.isEmpty()) {
        // Qt tells the old selection from the new range by range, which takes seconds with
        // thousands of ranges on both sides. Cleared unseen first, only the new side is left;
        // the views repaint what lost its selection.
        {
            const QSignalBlocker quiet(selection);
            selection->clearSelection();
        }
        for (QAbstractItemView *shown : {view, static_cast<QAbstractItemView *>(Easy), static_cast<QAbstractItemView *>(EasyReport)})
            if (shown->selectionModel() == selection)
                shown->viewport()->update();
    }
    selection->select(chosen, QItemSelectionModel::ClearAndSelect);
}

// ---- Opening files and keys.
void TfrmMain::OpenFile(const std::shared_ptr<TImageData> &data) {
    if (data && !data->FullName.isEmpty())
        QDesktopServices::openUrl(QUrl::fromLocalFile(data->FullName));
}

void TfrmMain::EasyDblClick(QAbstractItemView *view) {
    const QModelIndexList rows = SelectedRows(view ? view->selectionModel() : nullptr);
    if (!rows.isEmpty())
        OpenFile(ItemData(rows.first()));
}

void TfrmMain::EasyPreviewDblClick() { EasyDblClick(EasyPreview); }

void TfrmMain::Open1Click() {
    LogCommand(QStringLiteral("Open"));
    for (const QModelIndex &item : GetSelectedItems())
        OpenFile(ItemData(item));
}

void TfrmMain::EasyKeyAction(QAbstractItemView *view, int key, Qt::KeyboardModifiers modifiers) {
    if (key != Qt::Key_Return && key != Qt::Key_Enter)
        return;
    modifiers &= ~Qt::KeypadModifier;
    const bool path = modifiers == Qt::ControlModifier;
    const bool md5 = modifiers == (Qt::ControlModifier | Qt::ShiftModifier);
    if (!path && !md5)
        return;
    const QModelIndexList rows = SelectedRows(view ? view->selectionModel() : nullptr);
    const std::shared_ptr<TImageData> data = rows.isEmpty() ? nullptr : ItemData(rows.first());
    if (!data)
        return;
    const QString text = path ? QLatin1Char('"') + data->FullName + QLatin1Char('"')
                              : QLatin1Char('\'') + data->MD5 + QLatin1Char('\'');
    cbCommand->setEditText(cbCommand->currentText() + text);
}

// ---- The session keyword list's popup entries. Check marks set here are not the user's
// clicks: the list's change handlers do not see them.
void TfrmMain::SelectAll1Click() {
    LogCommand(QStringLiteral("Select all session keywords"));
    const QSignalBlocker block(clbSessionKeywords);
    for (int i = 0; i < clbSessionKeywords->count(); ++i)
        clbSessionKeywords->item(i)->setCheckState(Qt::Checked);
}

void TfrmMain::SeselectAll1Click() {
    LogCommand(QStringLiteral("Deselect all session keywords"));
    const QSignalBlocker block(clbSessionKeywords);
    for (int i = 0; i < clbSessionKeywords->count(); ++i)
        clbSessionKeywords->item(i)->setCheckState(Qt::Unchecked);
}

void TfrmMain::InvertSelection1Click() {
    LogCommand(QStringLiteral("Invert session keyword selection"));
    const QSignalBlocker block(clbSessionKeywords);
    for (int i = 0; i < clbSessionKeywords->count(); ++i) {
        QListWidgetItem *item = clbSessionKeywords->item(i);
        item->setCheckState(item->checkState() == Qt::Checked ? Qt::Unchecked : Qt::Checked);
    }
}
