// The upload views and their queues: the look of FTPView and EasyWiz4, the queue timers, the
// start of one row's worker, the rebuild of the upload list, the commands of FTPMenu, and the
// end of every worker when the window closes.
#include "Main.h"

#include "BusyCursor.h"
#include "CommandGuard.h"
#include "Dialogs.h"
#include "Exceptions.h"
#include "FtpTexts.h"
#include "UploadQueue.h"
#include "uDM.h"
#include "uFTP.h"
#include "uImageView.h"
#include "uImages.h"
#include "uInputQuery.h"
#include "uLog.h"
#include "uProcessors.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QHeaderView>
#include <QMenu>
#include <QPushButton>
#include <QPainter>
#include <QScopeGuard>
#include <QSortFilterProxyModel>
#include <QStackedWidget>
#include <QStyle>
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

    // A cell's tooltip is its whole text (a narrow column elides it); a failed status shows what
    // the server said.
    QVariant data(const QModelIndex &index, int role) const override {
        if (role != Qt::ToolTipRole || !index.parent().isValid())
            return QSortFilterProxyModel::data(index, role);
        const QModelIndex source = mapToSource(index);
        auto *model = qobject_cast<TImageViewModel *>(sourceModel());
        if (model && index.column() == TUploadRows::ColStatus) {
            const QString detail =
                TImageViewRowHost::Of(*model).Detail(source.data(TImageViewModel::KeyRole).toULongLong());
            if (!detail.isEmpty())
                return detail;
        }
        const QString text = source.data(Qt::DisplayRole).toString();
        return text.isEmpty() ? QVariant() : QVariant(text);
    }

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

// The Progress and State columns of an upload view take the width of their usual words in the
// font the view has now: the desktop's font may come, or change, after the window was made.
// Longer statuses elide and show whole in the tooltip; the state texts always show whole.
class TUploadColumnsFit : public QObject {
public:
    explicit TUploadColumnsFit(QTreeView *view) : QObject(view), m_view(view) {
        view->installEventFilter(this);
        fit();
    }

    bool eventFilter(QObject *watched, QEvent *event) override {
        if (watched == m_view && (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange ||
                                  event->type() == QEvent::Show))
            fit();
        return false;
    }

private:
    void fit() {
        const QFontMetrics metrics(m_view->font());
        // The cell's text margins on both sides, and some air.
        const int margins = 2 * (m_view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, m_view) + 1) + 16;
        const auto widest = [&](std::initializer_list<QString> texts) {
            int width = 0;
            for (const QString &text : texts)
                width = std::max(width, metrics.horizontalAdvance(text));
            return width + margins;
        };
        const int needed[] = {
            0, 0, std::max(150, widest({QStringLiteral("Server busy, retry in 45 s"), QString(ftptext::SuccessNotVerified)})),
            widest({QString(ftptext::StateReadyToUpload), QString(ftptext::StatePending),
                    QString(ftptext::StateUploadFailed), QStringLiteral("State")})};
        for (int c = TUploadRows::ColStatus; c <= TUploadRows::ColState; ++c)
            if (m_view->columnWidth(c) < needed[c])
                m_view->setColumnWidth(c, needed[c]);
    }

    QTreeView *m_view;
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
    view->setColumnWidth(TUploadRows::ColFileName, 220);
    view->setColumnWidth(TUploadRows::ColStock, 120);
    new TUploadColumnsFit(view);
    view->setTextElideMode(Qt::ElideRight);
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
    if (view == FTPView) {
        // Stop Uploading has something to stop only with rows in the list.
        for (const auto signal : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved})
            connect(FTPModel, signal, this, [this] { UpdateUploadCommands(); });
        connect(FTPModel, &QAbstractItemModel::modelReset, this, [this] { UpdateUploadCommands(); });
        UpdateUploadCommands();
    }
    view->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(view, &QWidget::customContextMenuRequested, FTPMenu, [this, view](const QPoint &pos) {
        m_uploadMenuView = view;
        const TImageViewModel *model = view == EasyWiz4 ? EasyWiz4Model : FTPModel;
        if (QAction *uploadNow = FTPMenu->findChild<QAction *>(QStringLiteral("mnuUploadNow")))
            uploadNow->setEnabled(model && model->TotalItemCount() > 0);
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
    return StartUploadRow(Item.data(TImageViewModel::KeyRole).toULongLong(), false);
}

namespace {
// The upload view that holds a row, or none.
TImageViewModel *uploadModelOf(quint64 key, std::initializer_list<TImageViewModel *> models) {
    for (TImageViewModel *model : models)
        if (model && model->ItemByKey(key))
            return model;
    return nullptr;
}

} // namespace

bool TfrmMain::StartUploadRow(quint64 key, bool explicitRequest) {
    const auto slot = FTPThreadList.find(key);
    QPointer<TXFTP> worker = slot == FTPThreadList.end() ? nullptr : slot->second;
    TImageViewModel *model = uploadModelOf(key, {FTPModel, EasyWiz4Model});
    const TViewItem *item = model ? model->ItemByKey(key) : nullptr;
    if (!worker || !worker->CanStart() || !item || !item->Data)
        return false;
    // After anything that lets events run (a re-key, a prompt) the row and its worker are looked
    // up again: a row removed or listed anew meanwhile is left alone, its new worker to the queue.
    const auto stillWaiting = [&] {
        const auto now = FTPThreadList.find(key);
        model = uploadModelOf(key, {FTPModel, EasyWiz4Model});
        return model && now != FTPThreadList.end() && now->second == worker && worker && worker->CanStart();
    };
    const std::shared_ptr<TImageData> data = item->Data;
    const int stockId = int(item->Tag);
    const QString stockName = item->Captions.value(TUploadRows::ColStock);
    // Two rows on one remote file would delete and overwrite each other's upload: the name at
    // the agency decides (the same file, or two files of one name), whatever digest each row was
    // listed under. Servers that ignore letter case make "A.jpg" and "a.jpg" one file.
    bool busy = false;
    for (const TImageViewModel *view : {FTPModel, EasyWiz4Model})
        forEachRow(view, [&](const TViewItem &other) {
            if (other.Key != key && other.Tag == stockId && other.Data &&
                other.Data->FileName.compare(data->FileName, Qt::CaseInsensitive) == 0 &&
                phaseOf(other) == TUploadPhase::Running)
                busy = true;
        });
    if (busy)
        return false;
    if (const auto limit = m_agencyUploadLimit.find(stockId); limit != m_agencyUploadLimit.end() && !explicitRequest) {
        int running = 0;
        for (const TImageViewModel *view : {FTPModel, EasyWiz4Model})
            forEachRow(view, [&](const TViewItem &other) {
                if (other.Key != key && other.Tag == stockId && phaseOf(other) == TUploadPhase::Running)
                    ++running;
            });
        if (running >= limit->second)
            return false;
    }

    // What the catalogue says now, not when the row was listed: the other queue or the user may
    // have changed the image's state there, and a file written since has a new digest, which
    // its record follows (the one re-keying routine).
    if (QFileInfo::exists(data->FullName)) {
        QString current;
        try {
            current = CachedFileMD5(data->FullName);
        } catch (const std::exception &e) {
            AppLog->Add(QStringLiteral("Cannot read %1: %2").arg(data->FullName, exceptionMessage(e)));
        }
        if (!current.isEmpty() && current != data->MD5) {
            // A file that now equals another catalogued image joins its record.
            const QString catalogue = CatalogueMD5(*data);
            if (!catalogue.isEmpty())
                ReKeyImage(*data, catalogue);
            else
                data->MD5 = current;
            if (!stillWaiting())
                return false;
        }
    }
    TStockStates states;
    StockDBPro->GetImageStates(data->MD5, states);
    const auto state = std::find_if(states.cbegin(), states.cend(),
                                    [stockId](const TStockState &s) { return s.STOCK_ID == stockId; });
    const int stateId = state == states.cend() ? 0 : state->STATE_ID;
    if (stateId != 2) {
        AppLog->Add(QStringLiteral("Upload of %1 to %2 dropped: it is %3 there, no longer Ready to upload")
                        .arg(data->FileName, stockName, StockDBPro->GetStateName(stateId)));
        FTPThreadList.erase(key);
        delete worker.data(); // not running: nothing runs on it
        model->RemoveItem(key);
        for (int g = model->GroupCount() - 1; g >= 0; --g)
            if (model->ItemCount(g) == 0)
                model->RemoveGroup(g);
        return false;
    }

    // A refused login or a missing folder stays so until the agency's data change: the other rows
    // of the agency are not sent to knock again (a server may make each wrong login wait).
    if (explicitRequest) {
        m_lastingFailures.erase(stockId);
    } else if (const auto failed = m_lastingFailures.find(stockId);
               failed != m_lastingFailures.end() && failed->second.Fingerprint == worker->AgencyFingerprint()) {
        AppLog->Add(QStringLiteral("Upload of %1 to %2 not tried: %3 before, and the agency's data have not changed "
                                   "since. Change them, or choose Upload Now.")
                        .arg(data->FileName, stockName, failed->second.Status));
        model->SetItemCaption(key, TUploadRows::ColStatus, failed->second.Status);
        model->SetItemCaption(key, TUploadRows::ColState, QString(ftptext::StateUploadFailed));
        TImageViewRowHost::Of(*model).SetRowText(key, TUploadRows::ColDetail, failed->second.Detail);
        return false;
    }

    if (worker->PasswordMissing()) {
        QString password;
        const bool given = UploadPassword(stockId, worker ? worker->PasswordProblem() : QString(), explicitRequest,
                                          password);
        if (!stillWaiting())
            return false;
        if (!given) {
            const QString why = worker->PasswordProblem().isEmpty() ? QStringLiteral("the keyring did not give it")
                                                                     : worker->PasswordProblem();
            AppLog->Add(QStringLiteral("Upload of %1 to %2: no password, because %3 and none was typed")
                            .arg(data->FileName, stockName, why));
            model->SetItemCaption(key, TUploadRows::ColStatus, QString(ftptext::NoPassword));
            model->SetItemCaption(key, TUploadRows::ColState, QString(ftptext::StateUploadFailed));
            TImageViewRowHost::Of(*model).SetRowText(
                key, TUploadRows::ColDetail,
                QStringLiteral("KalvoStock cannot read the FTP password of %1 because %2, and none was typed. "
                               "Choose Upload Now to type it.")
                    .arg(stockName, why));
            return false;
        }
        worker->SetPassword(password);
    }
    worker->SetImageData(*data);
    worker->ReadRemoteOwner(*StockDBPro);
    connect(worker, &TXFTP::ServerBusy, this, &TfrmMain::UploadServerBusy, Qt::UniqueConnection);
    connect(worker, &TXFTP::Recorded, this, &TfrmMain::UploadRecorded, Qt::UniqueConnection);
    connect(worker, &TXFTP::Ended, this, &TfrmMain::UploadEnded, Qt::UniqueConnection);
    return worker->StartAttempt();
}

void TfrmMain::UploadEnded(quint64 key) {
    const auto *worker = qobject_cast<const TXFTP *>(sender());
    TImageViewModel *model = uploadModelOf(key, {FTPModel, EasyWiz4Model});
    const TViewItem *item = model ? model->ItemByKey(key) : nullptr;
    if (!item)
        return;
    // Whatever the end, the panes show what the catalogue holds now.
    if (item->Data)
        ShowUploadedImage(item->Data->MD5, item->Data->FullName);
    if (!worker || !worker->LastingFailure())
        return;
    const int stockId = worker->StockId();
    const QString status = item->Captions.value(TUploadRows::ColStatus);
    m_lastingFailures[stockId] = {worker->AgencyFingerprint(), status,
                                  TImageViewRowHost::Of(*model).Detail(key)};
    // A password typed for this run that the server refused is asked for again, not reused.
    if (status == ftptext::LoginFailed && StockDBPro->FtpPasswordForRun(stockId)) {
        StockDBPro->ForgetFtpPasswordForRun(stockId);
        AppLog->Add(QStringLiteral("The FTP password of %1 kept for this run was refused: it is asked for again")
                        .arg(item->Captions.value(TUploadRows::ColStock)));
    }
}

void TfrmMain::UploadRecorded(int stockId, const QString &md5) {
    Q_UNUSED(stockId);
    ShowUploadedImage(md5, QString());
}

void TfrmMain::ShowUploadedImage(const QString &md5, const QString &fullName) {
    if (md5.isEmpty() || !StockDBPro)
        return;
    TStockStates states;
    StockDBPro->GetImageStates(md5, states);
    for (const TImageViewModel *model :
         {EasyModel, EasyPreviewModel, FTPModel, EasyWizModel, EasyWiz2Model, EasyWiz3Model, EasyWiz4Model})
        if (model)
            for (const std::shared_ptr<TImageData> &data : model->AllImageData()) {
                if (!data)
                    continue;
                // A record of the file listed under the digest it had before the upload's re-key.
                if (data->MD5 != md5 && !fullName.isEmpty() && data->FullName == fullName)
                    data->MD5 = md5;
                if (data->MD5 == md5)
                    data->StockStates = states;
            }
    ShowImageStates();
}

void TfrmMain::ReportPartialUploads() {
    try {
        for (const TStockDBPro::TPartialUpload &left : StockDBPro->PartialUploads())
            AppLog->Add(QStringLiteral("An upload of %1 to %2 that began %3 did not finish: the partial file %4 may "
                                       "be there. The next upload of this image replaces it; no other image's will.")
                            .arg(left.FullName.isEmpty() ? left.FILE_NAME : left.FullName,
                                 StockDBPro->GetStockName(left.STOCK_ID),
                                 left.STARTED.toString(QStringLiteral("yyyy-MM-dd HH:mm")),
                                 left.FOLDER.isEmpty() ? left.FILE_NAME : left.FOLDER + u'/' + left.FILE_NAME));
    } catch (const std::exception &e) {
        AppLog->Add(QStringLiteral("Cannot read the unfinished uploads: ") + exceptionMessage(e));
    }
}

void TfrmMain::UploadServerBusy(int stockId) {
    // The uploads the server took: running and past their connection.
    int running = 0;
    for (const TImageViewModel *view : {FTPModel, EasyWiz4Model})
        forEachRow(view, [&](const TViewItem &item) {
            if (item.Tag == stockId && phaseOf(item) == TUploadPhase::Running &&
                item.Captions.value(TUploadRows::ColStatus) != ftptext::Connecting)
                ++running;
        });
    const int limit = std::max(1, running);
    const auto known = m_agencyUploadLimit.find(stockId);
    if (known != m_agencyUploadLimit.end() && known->second <= limit)
        return;
    m_agencyUploadLimit[stockId] = limit;
    AppLog->Add(QStringLiteral("The server of %1 is busy: it gets at most %2 upload(s) at once from now on")
                    .arg(StockDBPro->GetStockName(stockId))
                    .arg(limit));
}

bool TfrmMain::UploadPassword(int stockId, const QString &reason, bool explicitRequest, QString &password) {
    if (const std::optional<QString> kept = StockDBPro->FtpPasswordForRun(stockId)) {
        password = *kept;
        return true;
    }
    if (explicitRequest)
        m_passwordDeclined.erase(stockId);
    if (m_passwordDeclined.count(stockId))
        return false;
    const QString name = StockDBPro->GetStockName(stockId);
    m_askingPassword = true;
    const auto asked = qScopeGuard([this] { m_askingPassword = false; });
    QString typed;
    const bool ok = ShowPasswordQuery(
        QStringLiteral("FTP password of %1").arg(name),
        QStringLiteral("KalvoStock cannot read the FTP password of %1 because %2.\nType it to upload now. It is "
                       "kept only until you close KalvoStock, and asked for again after a restart.")
            .arg(name, reason.isEmpty() ? QStringLiteral("the keyring did not give it") : reason),
        typed);
    if (!ok || typed.isEmpty()) {
        m_passwordDeclined.insert(stockId);
        return false;
    }
    StockDBPro->KeepFtpPasswordForRun(stockId, typed);
    password = typed;
    return true;
}

void TfrmMain::RunUploadQueue(QTimer *timer, QAbstractItemView *view) {
    // A password prompt is open: its answer comes first.
    if (m_askingPassword)
        return;
    if (UploadLimit < 1)
        UploadLimit = ReadFTPThreads();
    int running = RunningUploads();
    if (running >= UploadLimit)
        return;
    // The waiting rows in the view's order (agencies by STOCK_ID, each agency's rows as
    // listed), taken first: a start may drop a row.
    std::vector<quint64> waiting;
    const QAbstractItemModel *rows = view->model();
    for (int g = 0; g < rows->rowCount(); ++g) {
        const QModelIndex group = rows->index(g, 0);
        for (int r = 0; r < rows->rowCount(group); ++r) {
            const QModelIndex row = rows->index(r, 0, group);
            if (row.siblingAtColumn(TUploadRows::ColStatus).data().toString() == ftptext::Ready)
                waiting.push_back(row.data(TImageViewModel::KeyRole).toULongLong());
        }
    }
    for (const quint64 key : waiting) {
        if (!StartUploadRow(key, false))
            continue;
        if (++running >= UploadLimit || !timer->isActive())
            return;
    }
}

void TfrmMain::FTPTimerTimer() {
    RunUploadQueue(FTPTimer, FTPView);
    bool allDone = true;
    forEachRow(FTPModel, [&allDone](const TViewItem &item) {
        if (!IsSuccessText(item.Captions.value(TUploadRows::ColStatus)))
            allDone = false;
    });
    if (allDone)
        FTPTimer->stop();
}

void TfrmMain::WizTimerTimer() { RunUploadQueue(WizTimer, EasyWiz4); }

// ---- The list and the commands.

void TfrmMain::RemoveFinalUploadRows(TImageViewModel *model) { DropUploadRows(model, true); }

void TfrmMain::DropUploadRows(TImageViewModel *model, bool keepWaiting) {
    std::vector<TRowKey> done;
    forEachRow(model, [&done, keepWaiting](const TViewItem &item) {
        const TUploadPhase phase = phaseOf(item);
        if (phase == TUploadPhase::Final || (!keepWaiting && phase == TUploadPhase::Waiting))
            done.push_back(item.Key);
    });
    for (auto key = done.rbegin(); key != done.rend(); ++key) {
        const auto slot = FTPThreadList.find(*key);
        const TWorkerStage stage = UploadWorkerStage(*key);
        if (slot != FTPThreadList.end() && stage != TWorkerStage::Running) {
            delete slot->second.data(); // its thread does not run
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
        if (worker && FTPModel->ItemByKey(key)) {
            if (worker->isRunning())
                worker->Abort();
            else
                worker->StopRetry(); // waits for the next start like any waiting row
        }
}

void TfrmMain::actStartWizardExecute() {
    LogCommand(QStringLiteral("Start wizard"));
    // A new run of the wizard: its lists start empty.
    EndWizardRun(false);
    pc->setTabVisible(pc->indexOf(tsWizard), true);
    pc->setCurrentWidget(tsWizard);
}

void TfrmMain::EndWizardRun(bool hidePage) {
    // An upload still being sent finishes in its row; the rows waiting from this run go (a later
    // step 4 lists them again).
    WizTimer->stop();
    btnPause->setText(QStringLiteral("Pause"));
    for (TImageViewModel *step : {EasyWizModel, EasyWiz2Model, EasyWiz3Model})
        step->Clear();
    DropUploadRows(EasyWiz4Model, false);
    UpdateWizardNext();
    pcWizard->setCurrentIndex(0);
    if (!hidePage)
        return;
    if (pc->currentWidget() == tsWizard)
        pc->setCurrentWidget(tsFiles);
    pc->setTabVisible(pc->indexOf(tsWizard), false);
}

void TfrmMain::FollowAgencyNames() {
    for (TImageViewModel *model : {FTPModel, EasyWiz4Model}) {
        if (!model)
            continue;
        for (int g = 0; g < model->GroupCount(); ++g) {
            const QString name = StockDBPro->GetStockName(int(model->Group(g).Tag));
            if (name.isEmpty())
                continue;
            if (model->Group(g).Caption != name)
                model->SetGroupCaption(g, name);
            std::vector<quint64> renamed;
            for (const TViewItem &item : model->Group(g).Items)
                if (item.Captions.value(TUploadRows::ColStock) != name)
                    renamed.push_back(item.Key);
            for (const quint64 key : renamed)
                model->SetItemCaption(key, TUploadRows::ColStock, name);
        }
    }
}

void TfrmMain::mnuUploadNowClick() {
    LogCommand(QStringLiteral("Upload now"));
    QAbstractItemView *view = m_uploadMenuView ? m_uploadMenuView.data() : FTPView;
    TImageViewModel *model = view == EasyWiz4 ? EasyWiz4Model : FTPModel;
    const QModelIndexList rows = SelectedRows(view->selectionModel());
    const quint64 key = rows.isEmpty() ? 0 : rows.first().data(TImageViewModel::KeyRole).toULongLong();
    const TViewItem *item = key ? model->ItemByKey(key) : nullptr;
    if (!item || !item->Data) {
        AppLog->Add(QStringLiteral("Upload now: no row is selected"));
        return;
    }
    const QString fileName = item->Data->FileName;
    const QString what = fileName + QStringLiteral(" to ") + item->Captions.value(TUploadRows::ColStock);
    const QString status = item->Captions.value(TUploadRows::ColStatus);
    TWorkerStage stage = UploadWorkerStage(key);
    if (stage == TWorkerStage::Running || IsSuccessText(status)) {
        AppLog->Add(QStringLiteral("Upload now: %1 is %2").arg(what, stage == TWorkerStage::Running
                                                                          ? QStringLiteral("being sent")
                                                                          : QStringLiteral("sent already")));
        return;
    }
    // A server that would not say whether the name is taken: the user decides, once for the
    // agency in this run, and only a Yes sends.
    const bool presenceUnknown = IsCannotCheckText(status);
    const int stockId = int(item->Tag);
    if (presenceUnknown && !m_presenceUnknownAccepted.count(stockId)) {
        const QString agency = item->Captions.value(TUploadRows::ColStock);
        const TMsgDlgBtn answer =
            MessageDlg(QStringLiteral("%1's server does not show whether %2 is there. Send it anyway? A file of that "
                                      "name there would be replaced.")
                           .arg(agency, fileName),
                       TMsgDlgType::Confirmation, TMsgDlgBtn::Yes | TMsgDlgBtn::No);
        // The question let events run: the row may have gone, or started meanwhile.
        if (answer != TMsgDlgBtn::Yes) {
            AppLog->Add(QStringLiteral("Upload now: %1 not sent: its server does not show whether a file of that name "
                                       "is there")
                            .arg(what));
            return;
        }
        m_presenceUnknownAccepted.insert(stockId);
        AppLog->Add(QStringLiteral("Upload now: %1 is sent although its server does not show whether a file of that "
                                   "name is there, as the user chose (asked once for %2 in this run)")
                        .arg(what, agency));
        item = model->ItemByKey(key);
        stage = UploadWorkerStage(key);
        if (!item || !item->Data || stage == TWorkerStage::Running)
            return;
    }
    if (stage == TWorkerStage::Retrying) {
        FTPThreadList.at(key)->StopRetry();
    } else if (stage != TWorkerStage::Waiting || status != ftptext::Ready) {
        // A failed row starts again with a worker of its own.
        if (const auto slot = FTPThreadList.find(key); slot != FTPThreadList.end()) {
            delete slot->second.data(); // not running: nothing runs on it
            FTPThreadList.erase(slot);
        }
        TXFTP *worker = BindUploadWorker(*model, key);
        worker->SetIndex(int(FTPThreadList.size()));
        worker->SetSendIfPresenceUnknown(presenceUnknown);
        AppLog->Add(QStringLiteral("Upload now: %1 is tried again").arg(what));
    }
    if (UploadLimit < 1)
        UploadLimit = ReadFTPThreads();
    if (RunningUploads() >= UploadLimit) {
        AppLog->Add(QStringLiteral("Upload now: %1 waits, %2 uploads are running already").arg(what).arg(UploadLimit));
        ShowMessage(QStringLiteral("%1 uploads are running already, as many as KalvoStock sends at once. Choose "
                                   "Upload Now for %2 again when one of them has ended.")
                        .arg(UploadLimit)
                        .arg(fileName));
        return;
    }
    if (model->ItemByKey(key) && model->ItemByKey(key)->Captions.value(TUploadRows::ColStatus) != ftptext::Ready)
        return; // binding found a blank field or a missing file: the row says which
    if (!StartUploadRow(key, true))
        AppLog->Add(QStringLiteral("Upload now: %1 cannot start now").arg(what));
}

void TfrmMain::UpdateUploadCommands() {
    const bool rows = FTPModel && FTPModel->TotalItemCount() > 0;
    // While a long command runs every command is off; the list decides once it ends.
    if (TCommandState::instance().Busy()) {
        m_disabledWhileBusy.removeAll(actStopUploading);
        if (rows)
            m_disabledWhileBusy << actStopUploading;
        return;
    }
    actStopUploading->setEnabled(rows);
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
