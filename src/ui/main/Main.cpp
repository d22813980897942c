// The main window: creation in its fixed order, closing, page changes and the small handlers.
#include "Main.h"

#include "CommandGuard.h"
#include "Dialogs.h"
#include "Exceptions.h"
#include "ImageGridView.h"
#include "Language.h"
#include "PictureLabel.h"
#include "ProgramDir.h"
#include "uDM.h"
#include "uEventProgress.h"
#include "uImageView.h"
#include "uImages.h"
#include "uLog.h"
#include "uStartup.h"
#include "uXMP.h"
#include "WebBrowser.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QFocusEvent>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSplitter>
#include <QStyledItemDelegate>
#include <QTabWidget>
#include <QTableWidget>
#include <QTreeView>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>

QString LanguageDir;
QString LanguageFile;
bool AlternativeMeta = false;
int LastSessionID = -1;
int SessionSortOrder = -3;
int LastAgencyIndex = -1;

namespace {
const QString ProductName = QStringLiteral("Kalvo Stock");

void forceFolder(const QString &path) {
    if (!QDir().mkpath(path))
        AppLog->Add(QStringLiteral("Cannot create folder ") + path);
}
} // namespace

TfrmMain::TfrmMain(QWidget *parent) : QMainWindow(parent) {
    // What the last window listed is not on show in this one.
    LastSessionID = -1;
    LastAgencyIndex = -1;
    setObjectName(QStringLiteral("frmMain"));
    setWindowTitle(ProductName);
    CreateActions();
    CreateRibbon();
    CreateLayout();
    CreatePopupMenus();
    WireViews();
    WireMetadataPanel();
    ConnectConsoleAndNews();
    TranslatePages();
    // Cancel is the one control that works while a long command runs: no guard.
    connect(btnCancel, &QPushButton::clicked, this, [this] { btnCancelClick(); });
    connect(&TCommandState::instance(), &TCommandState::busyChanged, this, [this](bool busy) { SetCommandsBusy(busy); });
    SetStatusPanel(this);

    GuardCommand(this, [this] {
        try {
            FormCreate();
        } catch (const std::exception &e) {
            m_creationFailure = LogSafeText(exceptionMessage(e));
            throw;
        } catch (...) {
            m_creationFailure = QStringLiteral("Unknown exception");
            throw;
        }
    });
    WireSessions();
    WireAgencies();
    WireKeywordFilter();

    // Page handlers react to the user's page changes, not to those made while the window is built.
    connect(pc, &QTabWidget::currentChanged, this, [this](int i) { GuardCommand(pc, [this, i] { pcChange(i); }); });
    connect(pcLeft, &QTabWidget::currentChanged, this,
            [this](int i) { GuardCommand(pcLeft, [this, i] { pcLeftChange(i); }); });
    connect(pcRight, &QTabWidget::currentChanged, this,
            [this](int i) { GuardCommand(pcRight, [this, i] { pcRightChange(i); }); });
}

TfrmMain::~TfrmMain() {
    // A window destroyed without a close still leaves no worker running.
    StopUploadWorkers();
    SetStatusPanel(nullptr);
    // A comment editor still open commits while the widgets are destroyed, when the window's own
    // parts are gone already: from here on the grid's cells take it without the window.
    if (StockGrid)
        StockGrid->setItemDelegate(new QStyledItemDelegate(StockGrid));
}

void TfrmMain::FormCreate() {
    ViewSortKey = 0;
    ViewSortDescending = false;
    XMPManager = std::make_unique<TXMPManager>();
    setAcceptDrops(true);

    AppLog->Add(QStringLiteral("Creating database object"));
    AppLog->Add(QStringLiteral("Updating sessions"));
    FillSessionLists();

    AppLog->Add(QStringLiteral("Setting pathes"));
    DataDir = ProgramPath(QStringLiteral("Data"));
    AppDataDir = GetAppDataFolder() + QStringLiteral("/KalvoStock");
    forceFolder(DataDir);
    forceFolder(AppDataDir);
    forceFolder(GetDataDir() + QStringLiteral("/IDB"));
    forceFolder(GetDataDir() + QStringLiteral("/MD5"));

    AppLog->Add(QStringLiteral("Update agency list..."));
    // One read of the agencies builds the grids, the drop-downs and the direct-upload menu.
    LoadAgencies();
    FillGridHeaders();
    ReportPartialUploads();

    AppLog->Add(QStringLiteral("Updating status combos"));

    AppLog->Add(QStringLiteral("Update lists"));
    LoadCopyrights();

    AppLog->Add(QStringLiteral("Load options"));
    LoadOptions();

    AppLog->Add(QStringLiteral("Load agencies"));

    AppLog->Add(QStringLiteral("Load help page"));
    GuideBrowser->setSource(QUrl::fromLocalFile(LanguageDir + QStringLiteral("/Help/index.html")));
    if (!QFileInfo::exists(ProgramPath(QStringLiteral("KalvoStock.ini"))))
        pc->setCurrentWidget(tsGuide);

    AppLog->Add(QStringLiteral("Statistics status bar"));
    StatisticsBar = new TEventProgressBar(Panel8);
    StatisticsBar->setObjectName(QStringLiteral("StatisticsBar"));
    StatisticsBar->SetOnProgress([this](QObject *sender) { StatisticsProgress(sender); });
    Panel8->layout()->addWidget(StatisticsBar);
    StatisticsBar->setVisible(true);

    AppLog->Add(QStringLiteral("Create folders"));
    forceFolder(GetLogDir());

    AppLog->Add(QStringLiteral("Load language"));
    BuildLanguageMenu();

    AppLog->Add(QStringLiteral("Set layout"));
    LoadLayout();
}

void TfrmMain::FormClose() {
    // The window may be closed while a long command lets events through: that command stops at
    // its next item, and the program ends once it has.
    if (IsCommandRunning()) {
        AppLog->Add(QStringLiteral("Window closed while a command runs: the command is stopped"));
        CancelRequested = true;
    }
    StopNews();
    StopUploadWorkers();
    // Each step runs on its own, so a failed settings write never costs the copyright list; never
    // refused for the command that runs (what fails is logged).
    if (m_layoutLoaded)
        GuardEvent(this, [this] { SaveLayout(); });
    else
        AppLog->Add(QStringLiteral("Window layout not saved: the window was not fully created"));
    // Creation may have stopped before it set the data folder: then nothing is written.
    if (!DataDir.isEmpty())
        GuardEvent(this, [this] {
            forceFolder(DataDir);
            forceFolder(PathInFolder(DataDir, QStringLiteral("IDB")));
            SaveCopyrights();
        });
    delete StatisticsBar;
    StatisticsBar = nullptr;
    XMPManager.reset();
    // The folder tree's watcher thread ends before the rest of the window goes.
    if (FilesTreeModel) {
        FilesTree->setModel(nullptr);
        delete FilesTreeModel;
        FilesTreeModel = nullptr;
    }
}

void TfrmMain::closeEvent(QCloseEvent *event) {
    if (!m_closed) {
        m_closed = true;
        FormClose();
    }
    event->accept();
}

void TfrmMain::showEvent(QShowEvent *event) {
    QMainWindow::showEvent(event);
    if (!m_frameFitted) {
        m_frameFitted = true;
        FitFrameToScreen();
    }
    if (!m_panelWidthsApplied)
        ApplyPanelWidths();
    if (m_restoreSessionId > 0)
        QMetaObject::invokeMethod(
            this, [this] { GuardEvent(this, [this] { RestoreSession(); }); }, Qt::QueuedConnection);
}

bool TfrmMain::eventFilter(QObject *watched, QEvent *event) {
    if (watched == tsInfo && event->type() == QEvent::Resize)
        GuardCommand(tsInfo, [this] { tsInfoResize(); });
    if (event->type() == QEvent::FocusOut) {
        // A drop-down that gives the focus to its own popup (or to another window) is not left.
        const Qt::FocusReason reason = static_cast<QFocusEvent *>(event)->reason();
        auto combo = qobject_cast<QComboBox *>(watched);
        if (combo && reason != Qt::PopupFocusReason && reason != Qt::ActiveWindowFocusReason &&
            std::find(StateCombos.cbegin(), StateCombos.cend(), combo) != StateCombos.cend())
            GuardEvent(combo, [this, combo] { StateComboExit(combo); });
    }
    if (lvSessions2 && watched == lvSessions2->viewport())
        return lvSessions2ViewportEvent(event);
    return QMainWindow::eventFilter(watched, event);
}

void TfrmMain::pcChange(int index) {
    Image->ClearPicture();
    QStringList selected;
    if (index == pcImages || index == pcBrowser) {
        // The page is listed again; the images selected there stay selected.
        selected = SelectedFiles(ActiveListView());
        if (pcLeft->currentIndex() == pcLeftSessions)
            RefreshSession();
        else if (pcLeft->currentIndex() == pcLeftFiles)
            LoadFolderFromTree();
        if (SelectedFiles(ActiveListView()) != selected)
            SelectFiles(ActiveListView(), selected);
    }
    if (index == pcBrowser && pcRight->currentIndex() == pcRightMetadata)
        ShowMetadata(QString(), TIPTCData());
    if (index == pcUploading)
        actStartUploadingExecute();
    // Back on a page with images selected, the panes show them as the catalogue holds them now
    // (an upload may have changed their states meanwhile).
    if (!selected.isEmpty())
        RefreshPanes();
}

void TfrmMain::pcLeftChange(int index) {
    const bool agencies = index == pcLeftAgencies;
    pnlFilter->setVisible(agencies);
    if (agencies) {
        Ribbon1->setCurrentWidget(rtAgency);
        EasyModel->Clear();
        // The view was just emptied: the selected agency is listed again.
        LastAgencyIndex = -1;
        const auto selected = lvAgencies->selectedItems();
        if (!selected.isEmpty())
            lvAgenciesChange(selected.first());
    } else if (index == pcLeftSessions) {
        Ribbon1->setCurrentWidget(rtSession);
        // The selected session is listed again even when it was listed last.
        LastSessionID = -1;
        const auto selected = lvSessions->selectedItems();
        lvSessionsChange(selected.isEmpty() ? nullptr : selected.first());
    } else if (index == pcLeftKeyFilter) {
        LoadKeywordFilter();
        EasyModel->Clear();
        EasyPreviewModel->Clear();
    }
}

void TfrmMain::pcRightChange(int index) {
    if (index == pcRightMetadata)
        Ribbon1->setCurrentWidget(rtMetadata);
    const QModelIndexList items = GetSelectedItems();
    if (items.isEmpty())
        return;
    const std::shared_ptr<TImageData> data = ItemData(items.first());
    if (!data)
        return;
    const TIPTCData iptc = ReadIPTC(data->FullName);
    if (index == pcRightInfo) {
        ClearStockGrid();
        ShowImageStates();
        lblIPTCCaption->setText(iptc.ObjectName);
        lblIPTCDescription->setText(iptc.ImageCaption);
        lblKywordsCount->setText(QStringLiteral("Keywords: ") + QString::number(iptc.Keywords.size()));
    } else if (index == pcRightMetadata) {
        ShowMetadata(data->FullName, iptc);
        UpdateMetadataControls();
    }
}

void TfrmMain::tsInfoResize() {
    // The state column fits the longest state name ("Ready to upload"), the comment takes the rest.
    int stateWidth = 100;
    if (StockDBPro)
        for (const QString &name : StockDBPro->StateNames)
            stateWidth = std::max(stateWidth, StockGrid->fontMetrics().horizontalAdvance(name) + 16);
    StockGrid->setColumnWidth(0, 100);
    StockGrid->setColumnWidth(1, stateWidth);
    if (StockGrid->columnCount() > 2)
        StockGrid->setColumnWidth(2, std::max(0, StockGrid->width() - 108 - stateWidth));
}

void TfrmMain::btnCancelClick() { CancelRequested = true; }

void TfrmMain::actAboutExecute() {
    MessageDlg(ProductName + QStringLiteral("\nVersion ") + ProgramVersion() +
                   QStringLiteral("\n\nCatalogue, metadata and uploads for stock photographers."),
               TMsgDlgType::Information, TMsgDlgBtn::OK);
}

void TfrmMain::SetCommandsBusy(bool busy) {
    if (busy) {
        for (QAction *a : findChildren<QAction *>())
            if (a->isEnabled() && a->parent() == this) {
                a->setEnabled(false);
                m_disabledWhileBusy << a;
            }
    } else {
        for (QAction *a : std::as_const(m_disabledWhileBusy))
            a->setEnabled(true);
        m_disabledWhileBusy.clear();
    }
}
