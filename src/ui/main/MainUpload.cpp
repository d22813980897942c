// The upload views and their queues: the look of FTPView and EasyWiz4, the queue timers, the
// start of one row's worker, the rebuild of the upload list, the commands of FTPMenu, and the
// end of every worker when the window closes.
#include "Main.h"

#include "BusyCursor.h"
#include "FtpTexts.h"
#include "UploadQueue.h"
#include "uDM.h"
#include "uFTP.h"
#include "uImageView.h"
#include "uImages.h"
#include "uLog.h"
#include "uProcessors.h"

#include <QCoreApplication>
#include <QHeaderView>
#include <QMenu>
#include <QPainter>
#include <QScopeGuard>
#include <QSortFilterProxyModel>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QTabWidget>
#include <QTimer>
#include <QTreeView>

namespace {

// The groups of an upload view in ascending STOCK_ID order, whatever order the list made them
// in; the rows of a group in the order they were added.
class TUploadGroupOrder : public QSortFilterProxyModel {
public:
    explicit TUploadGroupOrder(QObject *parent) : QSortFilterProxyModel(parent) { setDynamicSortFilter(true); }

protected:
    bool lessThan(const QModelIndex &left, const QModelIndex &right) const override {
        const auto *model = qobject_cast<const TImageViewModel *>(sourceModel());
        if (model && !left.parent().isValid() && !right.parent().isValid() && left.row() < model->GroupCount() &&
            right.row() < model->GroupCount())
            return TfrmMain::FTPViewGroupCompare(model->Group(left.row()), model->Group(right.row())) < 0;
        return left.row() < right.row();
    }
};

// Grid lines between the cells of the upload rows.
class TGridLinesDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override {
        QStyledItemDelegate::paint(painter, option, index);
        if (!index.parent().isValid())
            return; // an agency's header row
        painter->save();
        painter->setPen(option.palette.color(QPalette::Mid));
        painter->drawLine(option.rect.topRight(), option.rect.bottomRight());
        painter->drawLine(option.rect.bottomLeft(), option.rect.bottomRight());
        painter->restore();
    }
};

TUploadPhase phaseOf(const TViewItem &item) {
    return UploadRowPhase(item.Captions.value(TUploadRows::ColStatus), UploadWorkerStage(item.Key));
}

template <typename F> void forEachRow(const TImageViewModel *model, F &&visit) {
    if (!model)
        return;
    for (int g = 0; g < model->GroupCount(); ++g)
        for (const TViewItem &item : model->Group(g).Items)
            visit(item);
}

} // namespace

// ---- The views.

void TfrmMain::SetupUploadView(QTreeView *view, TImageViewModel *model, bool gridLines) {
    model->SetHeaders({QStringLiteral("Filename"), QStringLiteral("Stock"), QStringLiteral("Progress"),
                       QStringLiteral("State")});
    model->SetShowGroupMargins(true);
    auto order = new TUploadGroupOrder(view);
    order->setSourceModel(model);
    order->sort(0, Qt::AscendingOrder);
    view->setModel(order);
    view->setSelectionMode(QAbstractItemView::SingleSelection);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setIconSize(QSize(ThumbnailSize, ThumbnailSize));
    view->setRootIsDecorated(false);
    view->setItemsExpandable(false);
    view->setAllColumnsShowFocus(true);
    view->setSortingEnabled(false);
    view->header()->setSectionsClickable(false);
    const int widths[] = {220, 120, 90, 150};
    for (int c = 0; c < 4; ++c)
        view->setColumnWidth(c, widths[c]);
    if (gridLines)
        view->setItemDelegate(new TGridLinesDelegate(view));
    // An agency's header row spans the view, and its rows are always shown.
    auto showGroups = [view, order](const QModelIndex &parent, int first, int last) {
        if (parent.isValid())
            return;
        for (int row = first; row <= last; ++row) {
            view->setFirstColumnSpanned(row, QModelIndex(), true);
            view->expand(order->index(row, 0));
        }
    };
    const auto showAll = [order, showGroups] { showGroups(QModelIndex(), 0, order->rowCount() - 1); };
    connect(order, &QAbstractItemModel::rowsInserted, view, showGroups);
    connect(order, &QAbstractItemModel::modelReset, view, showAll);
    connect(order, &QAbstractItemModel::layoutChanged, view, showAll);
}

void TfrmMain::UploadMenuOn(QAbstractItemView *view) {
    view->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(view, &QWidget::customContextMenuRequested, FTPMenu, [this, view](const QPoint &pos) {
        m_uploadMenuView = view;
        FTPMenu->popup(view->viewport()->mapToGlobal(pos));
    });
}

int TfrmMain::FTPViewGroupCompare(const TViewGroup &A, const TViewGroup &B) {
    if (A.Tag < B.Tag)
        return -1;
    return A.Tag > B.Tag ? 1 : 0;
}

// ---- The queues.

int TfrmMain::RunningUploads() const {
    int running = 0;
    for (const TImageViewModel *model : {FTPModel, EasyWiz4Model})
        forEachRow(model, [&running](const TViewItem &item) {
            if (phaseOf(item) == TUploadPhase::Running)
                ++running;
        });
    return running;
}

bool TfrmMain::StartUpload(const QModelIndex &Item) {
    const TRowKey key = Item.data(TImageViewModel::KeyRole).toULongLong();
    const auto slot = FTPThreadList.find(key);
    TXFTP *worker = slot == FTPThreadList.end() ? nullptr : slot->second.data();
    if (!worker || worker->isRunning() || worker->isFinished())
        return false;
    // Two workers on one remote file would delete and overwrite each other's upload.
    const std::shared_ptr<TImageData> data = ItemData(Item);
    const qint64 stockId = Item.data(TImageViewModel::TagRole).toLongLong();
    bool busy = false;
    if (data)
        for (const TImageViewModel *model : {FTPModel, EasyWiz4Model})
            forEachRow(model, [&](const TViewItem &item) {
                if (item.Key != key && item.Tag == stockId && item.Data && item.Data->MD5 == data->MD5 &&
                    phaseOf(item) == TUploadPhase::Running)
                    busy = true;
            });
    if (busy)
        return false;
    worker->start();
    return true;
}

void TfrmMain::RunUploadQueue(QTimer *timer, QAbstractItemView *view) {
    if (UploadLimit < 1)
        UploadLimit = ReadFTPThreads();
    int running = RunningUploads();
    if (running >= UploadLimit)
        return;
    // The rows in the view's order: agencies by STOCK_ID, each agency's rows as listed.
    const QAbstractItemModel *rows = view->model();
    for (int g = 0; g < rows->rowCount(); ++g) {
        const QModelIndex group = rows->index(g, 0);
        for (int r = 0; r < rows->rowCount(group); ++r) {
            const QModelIndex row = rows->index(r, 0, group);
            if (row.siblingAtColumn(TUploadRows::ColStatus).data().toString() != ftptext::Ready)
                continue;
            if (!StartUpload(row))
                continue;
            if (++running >= UploadLimit || !timer->isActive())
                return;
        }
    }
}

void TfrmMain::FTPTimerTimer() {
    RunUploadQueue(FTPTimer, FTPView);
    bool allDone = true;
    forEachRow(FTPModel, [&allDone](const TViewItem &item) {
        if (item.Captions.value(TUploadRows::ColStatus) != ftptext::Success)
            allDone = false;
    });
    if (allDone)
        FTPTimer->stop();
}

void TfrmMain::WizTimerTimer() { RunUploadQueue(WizTimer, EasyWiz4); }

// ---- The list and the commands.

void TfrmMain::RemoveFinalUploadRows(TImageViewModel *model) {
    std::vector<TRowKey> done;
    forEachRow(model, [&done](const TViewItem &item) {
        if (phaseOf(item) == TUploadPhase::Final)
            done.push_back(item.Key);
    });
    for (auto key = done.rbegin(); key != done.rend(); ++key) {
        const auto slot = FTPThreadList.find(*key);
        const TWorkerStage stage = UploadWorkerStage(*key);
        if (slot != FTPThreadList.end() && (stage == TWorkerStage::Waiting || stage == TWorkerStage::None)) {
            delete slot->second.data(); // never started: nothing runs on it
            FTPThreadList.erase(slot);
        }
        model->RemoveItem(*key);
    }
    for (int g = model->GroupCount() - 1; g >= 0; --g)
        if (model->ItemCount(g) == 0)
            model->RemoveGroup(g);
}

void TfrmMain::actRebuildUploadsExecute() {
    LogCommand(QStringLiteral("Rebuild uploading list"));
    // A queue that ran goes on with the new list, also when the listing fails.
    const bool queueRan = FTPTimer->isActive();
    FTPTimer->stop();
    const auto restart = qScopeGuard([this, queueRan] {
        if (queueRan)
            FTPTimer->start();
    });
    RemoveFinalUploadRows(FTPModel);
    pc->setCurrentWidget(tsUploading);
    const TBusyCursor busy;
    TUploadsProcessor processor(*StockDBPro);
    processor.SetListView(FTPModel);
    processor.SetImageList(ThumbnailSize);
    processor.SetRebuild(true);
    processor.Execute();
}

void TfrmMain::actStartUploadingExecute() {
    LogCommand(QStringLiteral("Start uploading"));
    actRebuildUploadsExecute();
    FTPTimer->start();
}

void TfrmMain::actStopUploadingExecute() {
    LogCommand(QStringLiteral("Stop uploading"));
    FTPTimer->stop();
    for (const auto &[key, worker] : FTPThreadList)
        if (worker && worker->isRunning() && FTPModel->ItemByKey(key))
            worker->Abort();
}

void TfrmMain::actStartWizardExecute() {
    LogCommand(QStringLiteral("Start wizard"));
    pcWizard->setCurrentIndex(0);
    pc->setTabVisible(pc->indexOf(tsWizard), true);
    pc->setCurrentWidget(tsWizard);
}

void TfrmMain::mnuUploadNowClick() {
    LogCommand(QStringLiteral("Upload now"));
    QAbstractItemView *view = m_uploadMenuView ? m_uploadMenuView.data() : FTPView;
    const QModelIndexList rows = SelectedRows(view->selectionModel());
    if (rows.isEmpty() || rows.first().siblingAtColumn(TUploadRows::ColStatus).data().toString() != ftptext::Ready) {
        AppLog->Add(QStringLiteral("Upload now: no waiting row is selected"));
        return;
    }
    if (UploadLimit < 1)
        UploadLimit = ReadFTPThreads();
    if (RunningUploads() >= UploadLimit) {
        AppLog->Add(QStringLiteral("Upload now: %1 uploads are running already").arg(UploadLimit));
        return;
    }
    if (!StartUpload(rows.first()))
        AppLog->Add(QStringLiteral("Upload now: the upload cannot start now"));
}

void TfrmMain::StopUploadWorkers() {
    if (FTPTimer)
        FTPTimer->stop();
    if (WizTimer)
        WizTimer->stop();
    std::vector<QPointer<TXFTP>> workers;
    for (const auto &[key, worker] : FTPThreadList)
        if (worker) {
            if (worker->isRunning())
                worker->Abort();
            workers.push_back(worker);
        }
    FTPThreadList.clear();
    for (const QPointer<TXFTP> &worker : workers)
        if (worker) {
            worker->wait();
            delete worker.data();
        }
    // What the workers said last lands now, while this run's log and catalogue are still there.
    if (QCoreApplication *app = QCoreApplication::instance())
        QCoreApplication::sendPostedEvents(app, QEvent::MetaCall);
}
