// The window's pages, views and panels, the status panel, the status bar and the timers.
#include "ImageGridView.h"
#include "ImageViewDelegate.h"
#include "Main.h"

#include "FileIcons.h"
#include "Language.h"
#include "PictureLabel.h"
#include "SharedHelpers.h"
#include "StatusPanel.h"
#include "WebBrowser.h"
#include "uImageView.h"
#include "uEventProgress.h"
#include "uLog.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileSystemModel>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSplitter>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QStatusBar>
#include <QStyle>
#include <QProxyStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

// The application's style with tabs whose captions have less room on either side.
class TNarrowTabsStyle : public QProxyStyle {
public:
    // Only the horizontal room around tab captions changes: 8 pixels for each tab, and every other
    // metric falls through to the base style.
    int pixelMetric(PixelMetric metric, const QStyleOption *option, const QWidget *widget) const override {
        if (metric == PM_TabBarTabHSpace)
            return 8;
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
};
// Names the widget and hands back the same pointer, so a widget can be built, named and stored in
// one expression; a tab page's object name later becomes the first part of its translation key.
template <typename W> W *named(W *widget, const char *name) {
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

// The page is a child of the tab widget and is appended as its last tab, so the order of calls
// fixes the tab order.
QWidget *page(QTabWidget *tabs, const char *name, const char *caption) {
    auto w = named(new QWidget(tabs), name);
    tabs->addTab(w, QString::fromLatin1(caption));
    return w;
}

// The layout is installed on w by its constructor; margins default to none and the spacing between
// children is 2 pixels.
QVBoxLayout *column(QWidget *w, int margin = 0) {
    auto layout = new QVBoxLayout(w);
    layout->setContentsMargins(margin, margin, margin, margin);
    layout->setSpacing(2);
    return layout;
}

// Captions are read as UTF-8; an empty caption gives an empty label whose text is set later.
QLabel *label(QWidget *parent, const char *name, const char *caption) {
    return named(new QLabel(QString::fromUtf8(caption), parent), name);
}

// A report list: one header per column, captions as given, widths where the design fixes them.
QTreeWidget *reportList(QWidget *parent, const char *name, std::initializer_list<std::pair<const char *, int>> columns) {
    // Rows are flat, so no expand decoration is drawn; uniform heights let the view skip measuring
    // each row.
    auto list = named(new QTreeWidget(parent), name);
    list->setRootIsDecorated(false);
    list->setUniformRowHeights(true);
    list->setAllColumnsShowFocus(true);
    QStringList headers;
    for (const auto &c : columns)
        headers << QString::fromLatin1(c.first);
    list->setHeaderLabels(headers);
    // The initializer list has no index, so i counts columns in step with the second pass; a width
    // of 0, as for "Total" and "Month" in the agencies list, leaves that column at its default
    // width.
    int i = 0;
    for (const auto &c : columns) {
        if (c.second > 0)
            list->setColumnWidth(i, c.second);
        ++i;
    }
    return list;
}

// Extended selection allows Shift and Ctrl to pick several rows at once.
QListWidget *checkList(QWidget *parent, const char *name) {
    auto list = named(new QListWidget(parent), name);
    list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    return list;
}

// Starts with no rows; row numbers are hidden, rows are 20 pixels high and the last column takes
// the leftover width.
QTableWidget *grid(QWidget *parent, const char *name, int columns) {
    auto g = named(new QTableWidget(0, columns, parent), name);
    g->verticalHeader()->setVisible(false);
    g->verticalHeader()->setDefaultSectionSize(20);
    g->horizontalHeader()->setStretchLastSection(true);
    return g;
}
} // namespace

void TfrmMain::CreateLayout() {
    auto central = named(new QWidget(this), "pnlClient");
    auto layout = column(central);
    // Spacing 0 overrides the 2 set by column(), so the status panel sits directly under the
    // splitters.
    layout->setSpacing(0);

    glSplitter1 = named(new QSplitter(Qt::Horizontal, central), "glSplitter1");
    glSplitter2 = named(new QSplitter(Qt::Horizontal, glSplitter1), "glSplitter2");
    // Stretch factors are set by position, so these adds must come before them: in glSplitter1
    // index 0 is the left pages and index 1 is glSplitter2, and in glSplitter2 index 0 is the
    // centre and index 1 is the right pages.
    glSplitter1->addWidget(CreateLeftPages());
    glSplitter1->addWidget(glSplitter2);
    glSplitter2->addWidget(CreateCentrePages());
    glSplitter2->addWidget(CreateRightPages());
    for (QSplitter *s : {glSplitter1, glSplitter2}) {
        // Collapsible children let a side panel be dragged shut completely.
        s->setChildrenCollapsible(true);
        s->setHandleWidth(6);
    }
    // The centre takes what the side panels leave.
    glSplitter1->setStretchFactor(0, 0);
    glSplitter1->setStretchFactor(1, 1);
    glSplitter2->setStretchFactor(0, 1);
    glSplitter2->setStretchFactor(1, 0);

    // Stretch 1 gives all extra height to the splitters; the status panel keeps its natural height
    // below them.
    layout->addWidget(glSplitter1, 1);
    layout->addWidget(CreateStatusPanel());
    setCentralWidget(central);
    // The status bar and the timers are made after the central widget is in place.
    CreateStatusBar();
    CreateTimers();
}

QWidget *TfrmMain::CreateLeftPages() {
    pcLeft = named(new QTabWidget(this), "pcLeft");
    // Four captions share the panel's default width: narrower tab margins keep the last one from
    // hiding behind the scroll arrows.
    auto narrowTabs = new TNarrowTabsStyle;
    // QWidget::setStyle does not take ownership of the style, so parenting it to the tab bar makes
    // it go when the tab bar goes.
    narrowTabs->setParent(pcLeft->tabBar());
    pcLeft->tabBar()->setStyle(narrowTabs);

    tsSessions = page(pcLeft, "tsSessions", "Sessions");
    auto sessionsSplit = named(new QSplitter(Qt::Vertical, tsSessions), "splSessions");
    lvSessions = reportList(sessionsSplit, "lvSessions", {{"Caption", 120}, {"Items", 45}, {"Date", 80}});
    // F2 or a click on an already selected row edits a session caption; a double-click does not
    // start editing.
    lvSessions->setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::SelectedClicked);
    clbSessionKeywords = checkList(sessionsSplit, "clbSessionKeywords");
    sessionsSplit->addWidget(lvSessions);
    sessionsSplit->addWidget(clbSessionKeywords);
    // The sessions list gets three parts of the height and the keyword list two.
    sessionsSplit->setStretchFactor(0, 3);
    sessionsSplit->setStretchFactor(1, 2);
    column(tsSessions)->addWidget(sessionsSplit);

    tsAgencies = page(pcLeft, "tsAgencies", "Agencies");
    lvAgencies = reportList(tsAgencies, "lvAgencies", {{"Agency Name", 100}, {"Total", 0}, {"Sales", 60}, {"Month", 0}});
    Panel8 = named(new QWidget(tsAgencies), "Panel8");
    // Panel8 is fixed at 18 pixels, has an empty layout and starts hidden, so at first lvAgencies
    // fills the whole page.
    Panel8->setFixedHeight(18);
    column(Panel8);
    Panel8->hide();
    auto agencies = column(tsAgencies);
    agencies->addWidget(lvAgencies, 1);
    agencies->addWidget(Panel8);

    tsFileTree = page(pcLeft, "tsFileTree", "Files");
    glSplitter3 = named(new QSplitter(Qt::Vertical, tsFileTree), "glSplitter3");
    glSplitter3->setChildrenCollapsible(true);
    FilesTree = named(new QTreeView(glSplitter3), "FilesTree");
    FilesTreeModel = new QFileSystemModel(FilesTree);
    // Types by name only: the model must never open the catalogue's files (the program folder
    // may be shown).
    FilesTreeModel->setIconProvider(NameOnlyFileIcons());
    // Only folders are listed, hidden ones included, without the "." and ".." entries; no files
    // appear in the tree.
    FilesTreeModel->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Hidden);
    FilesTreeModel->setRootPath(QDir::rootPath());
    FilesTree->setModel(FilesTreeModel);
    FilesTree->setHeaderHidden(true);
    // Column 0 is the name; the size, type and date columns are hidden, leaving a plain folder
    // tree.
    for (int c = 1; c < FilesTreeModel->columnCount(); ++c)
        FilesTree->hideColumn(c);
    // The tree opens on the user's home folder.
    FilesTree->setCurrentIndex(FilesTreeModel->index(QDir::homePath()));
    lvSessions2 = reportList(glSplitter3, "lvSessions2", {{"Caption", 180}, {"Items", 0}});
    // The second sessions list only receives drops and never starts a drag; what a drop does is
    // decided by its handlers.
    lvSessions2->setAcceptDrops(true);
    lvSessions2->setDragDropMode(QAbstractItemView::DropOnly);
    glSplitter3->addWidget(FilesTree);
    glSplitter3->addWidget(lvSessions2);
    glSplitter3->setStretchFactor(0, 3);
    glSplitter3->setStretchFactor(1, 1);
    column(tsFileTree)->addWidget(glSplitter3);

    tsKeyFilter = page(pcLeft, "tsKeyFilter", "Keyword Filter");
    auto filter = column(tsKeyFilter, 4);
    rbFilter = named(new QRadioButton(QStringLiteral("Show as Filter"), tsKeyFilter), "rbFilter");
    // Both radio buttons share the page as parent, so Qt makes them exclusive, and "Show as
    // Filter" is the one chosen at start.
    rbKeyworder = named(new QRadioButton(QStringLiteral("Keywords Selector"), tsKeyFilter), "rbKeyworder");
    rbFilter->setChecked(true);
    cbSessions = named(new QComboBox(tsKeyFilter), "cbSessions");
    // The sessions combo starts disabled.
    cbSessions->setEnabled(false);
    clbKeyFilter = checkList(tsKeyFilter, "clbKeyFilter");
    filter->addWidget(rbFilter);
    filter->addWidget(rbKeyworder);
    filter->addWidget(cbSessions);
    filter->addWidget(clbKeyFilter, 1);

    return pcLeft;
}

QWidget *TfrmMain::CreateCentrePages() {
    pc = named(new QTabWidget(this), "pc");

    tsFiles = page(pc, "tsFiles", "Images");
    splConsole = named(new QSplitter(Qt::Vertical, tsFiles), "splConsole");
    Splitter3 = named(new QSplitter(Qt::Horizontal, splConsole), "Splitter3");
    pnlFilter = named(new QWidget(Splitter3), "pnlFilter");
    auto filter = column(pnlFilter, 4);
    cbAccepted = named(new QCheckBox(QStringLiteral("Accepted"), pnlFilter), "cbAccepted");
    cbReadyForUpload = named(new QCheckBox(QStringLiteral("Ready to Upload"), pnlFilter), "cbReadyForUpload");
    cbPending = named(new QCheckBox(QStringLiteral("Pending"), pnlFilter), "cbPending");
    cbRejected = named(new QCheckBox(QStringLiteral("Rejected"), pnlFilter), "cbRejected");
    // All four state boxes start checked.
    for (QCheckBox *box : {cbAccepted, cbReadyForUpload, cbPending, cbRejected}) {
        box->setChecked(true);
        filter->addWidget(box);
    }
    auto categories = label(pnlFilter, "lblCategories", "Select categories for current image:");
    categories->setWordWrap(true);
    filter->addWidget(categories);
    clbCategories = checkList(pnlFilter, "clbCategories");
    filter->addWidget(clbCategories, 1);
    // The filter panel starts hidden, leaving pnlEasy as the only visible part of Splitter3.
    pnlFilter->hide();

    EasyModel = new TImageViewModel(this);
    // Four headers are set on the model; the report look is driven by the same model through
    // EasyFlat.
    EasyModel->SetHeaders({QStringLiteral("FileName"), QStringLiteral("Size"), QStringLiteral("Date"),
                           QStringLiteral("File Type")});
    // Built with the proxy's default second argument, unlike the film strip's proxy, which passes
    // false.
    EasyFlat = new TFlatImageViewProxy(this);
    EasyFlat->setSourceModel(EasyModel);
    // The thumbnail and list looks are Easy; the report look is EasyReport in its place, over the
    // same rows and with the same selection.
    pnlEasy = named(new QStackedWidget(Splitter3), "pnlEasy");
    Easy = named(new TImageGridView(pnlEasy), "Easy");
    Easy->setModel(EasyFlat);
    // The first size is the cell and the second the picture, as the film strip's call with
    // filmCell shows.
    SetupThumbnailView(Easy, QSize(130, 149), QSize(96, 96));
    EasyReport = named(new QTableView(pnlEasy), "EasyReport");
    EasyReport->setModel(EasyFlat);
    // Both views share one selection model, so switching looks keeps the selection; this needs
    // both views on the same model, EasyFlat, as set above.
    EasyReport->setSelectionModel(Easy->selectionModel());
    EasyReport->setSelectionBehavior(QAbstractItemView::SelectRows);
    // The delegate turns a state number into text through ReportStateName.
    EasyReport->setItemDelegate(new TReportViewDelegate(EasyReport, [this](int state) { return ReportStateName(state); }));
    EasyReport->verticalHeader()->hide();
    EasyReport->verticalHeader()->setDefaultSectionSize(22);
    EasyReport->horizontalHeader()->setSectionsClickable(false); // never sorted
    EasyReport->setSortingEnabled(false);
    EasyReport->setWordWrap(false);
    // Both looks get the same selection, editing and drag settings, so switching between them
    // changes none of these.
    for (QAbstractItemView *view : {static_cast<QAbstractItemView *>(Easy), static_cast<QAbstractItemView *>(EasyReport)}) {
        view->setSelectionMode(QAbstractItemView::ExtendedSelection);
        view->setEditTriggers(QAbstractItemView::NoEditTriggers);
        view->setDragEnabled(true);
    }
    pnlEasy->addWidget(Easy);
    pnlEasy->addWidget(EasyReport);
    // The thumbnail view is the one shown at start.
    pnlEasy->setCurrentWidget(Easy);
    Splitter3->addWidget(pnlFilter);
    Splitter3->addWidget(pnlEasy);
    Splitter3->setStretchFactor(0, 0);
    Splitter3->setStretchFactor(1, 1);

    pnlConsole = named(new QWidget(splConsole), "pnlConsole");
    auto console = column(pnlConsole);
    auto commandLine = new QHBoxLayout;
    cbTools = named(new QComboBox(pnlConsole), "cbTools");
    cbTools->addItems({QStringLiteral("exiftool"), QStringLiteral("dcraw"), QStringLiteral("SQL")});
    // exiftool is the tool chosen at start.
    cbTools->setCurrentIndex(0);
    cbCommand = named(new QComboBox(pnlConsole), "cbCommand");
    cbCommand->setEditable(true);
    // Enter runs the command; the history gets the text from the handler, duplicates kept.
    cbCommand->setInsertPolicy(QComboBox::NoInsert);
    // The history is offered by the drop-down only: a completion typed into the line would make
    // Enter run a longer command than the one typed.
    cbCommand->setCompleter(nullptr);
    commandLine->addWidget(cbTools);
    commandLine->addWidget(cbCommand, 1);
    // addLayout takes the unparented row layout into the console's column.
    console->addLayout(commandLine);
    pcConsole = named(new QTabWidget(pnlConsole), "pcConsole");
    tsOutput = page(pcConsole, "tsOutput", "Output");
    mOutput = named(new QPlainTextEdit(tsOutput), "mOutput");
    mOutput->setReadOnly(true);
    column(tsOutput)->addWidget(mOutput);
    tsSQL = page(pcConsole, "tsSQL", "SQL");
    lblSQLResult = named(new QLabel(tsSQL), "lblSQLResult");
    // The SQL result text can be selected and copied with the mouse but not edited.
    lblSQLResult->setTextInteractionFlags(Qt::TextSelectableByMouse);
    lblSQLResult->setWordWrap(true);
    DBGrid = named(new QTableView(tsSQL), "DBGrid");
    DBGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The query results are a plain item model owned by the window, shown read-only in DBGrid.
    ADOQuery = new QStandardItemModel(this);
    ADOQuery->setObjectName(QStringLiteral("ADOQuery"));
    DBGrid->setModel(ADOQuery);
    auto sql = column(tsSQL);
    sql->addWidget(lblSQLResult);
    sql->addWidget(DBGrid, 1);
    tsLog = page(pcConsole, "tsLog", "Log");
    LogMemo = named(new QPlainTextEdit(tsLog), "LogMemo");
    LogMemo->setReadOnly(true);
    column(tsLog)->addWidget(LogMemo);
    tsImgData = page(pcConsole, "tsImgData", "Image Data");
    Values = named(new QTableWidget(0, 2, tsImgData), "Values");
    Values->setHorizontalHeaderLabels({QStringLiteral("Key"), QStringLiteral("Value")});
    Values->horizontalHeader()->setStretchLastSection(true);
    Values->verticalHeader()->hide();
    // Key and value pairs are for reading only; the value column stretches to the panel's width.
    Values->setEditTriggers(QAbstractItemView::NoEditTriggers);
    column(tsImgData)->addWidget(Values);
    console->addWidget(pcConsole, 1);
    splConsole->addWidget(Splitter3);
    splConsole->addWidget(pnlConsole);
    // Only the image area grows when the window grows; the console keeps its height. The console
    // starts hidden.
    splConsole->setStretchFactor(0, 1);
    pnlConsole->hide();
    column(tsFiles)->addWidget(splConsole);

    tsBrowser = page(pc, "tsBrowser", "Browser");
    Image = named(new TPictureLabel(tsBrowser), "Image");
    EasyPreviewModel = new TImageViewModel(this);
    // The film strip lays everything on one line: a group's header would push the pictures off
    // to the right.
    EasyPreviewFlat = new TFlatImageViewProxy(this, false);
    EasyPreviewFlat->setSourceModel(EasyPreviewModel);
    EasyPreview = named(new TImageGridView(tsBrowser), "EasyPreview");
    EasyPreview->setModel(EasyPreviewFlat);
    const QSize filmCell(124, 130);
    SetupThumbnailView(EasyPreview, filmCell, QSize(96, 96));
    EasyPreview->SetWrapping(false); // the film strip
    // A single row needs no vertical scroll bar.
    EasyPreview->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Tall enough for a whole cell above the sideways scroll bar, which is always there so the
    // height never changes.
    EasyPreview->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // For example, if Spacing() were 4, the frame 1 pixel and the scroll bar 16 pixels high, the
    // height would be 130 + 8 + 2 + 16 = 156 pixels.
    EasyPreview->setFixedHeight(filmCell.height() + 2 * EasyPreview->Spacing() + 2 * EasyPreview->frameWidth() +
                                EasyPreview->horizontalScrollBar()->sizeHint().height());
    EasyPreview->setSelectionMode(QAbstractItemView::ExtendedSelection);
    EasyPreview->setEditTriggers(QAbstractItemView::NoEditTriggers);
    auto browser = column(tsBrowser);
    // The picture takes all height the fixed-height film strip leaves.
    browser->addWidget(Image, 1);
    browser->addWidget(EasyPreview);

    tsUploading = page(pc, "tsUploading", "Uploading");
    // The upload list has its own model, apart from the two image models.
    FTPModel = new TImageViewModel(this);
    FTPView = named(new QTreeView(tsUploading), "FTPView");
    SetupUploadView(FTPView, FTPModel, true);
    column(tsUploading)->addWidget(FTPView);

    tsGuide = page(pc, "tsGuide", "Quick Guide");
    GuideBrowser = named(new TWebBrowser(tsGuide), "GuideBrowser");
    GuideBrowser->setOpenExternalLinks(true);
    column(tsGuide)->addWidget(GuideBrowser);

    tsNews = page(pc, "tsNews", "News");
    NewsBrowser = named(new TWebBrowser(tsNews), "NewsBrowser");
    // The fetched page is the only one that counts: the control never navigates by itself.
    NewsBrowser->setOpenLinks(false);
    column(tsNews)->addWidget(NewsBrowser);
    // A hidden tab keeps its index, so indexOf still finds the page and it can be shown later.
    pc->setTabVisible(pc->indexOf(tsNews), false);

    tsWizard = page(pc, "tsWizard", "Wizard");
    pcWizard = named(new QStackedWidget(tsWizard), "pcWizard");
    // The four step pages must be in pcWizard before CreateWizardPages runs.
    for (const char *step : {"tsWiz1", "tsWiz2", "tsWiz3", "tsWiz4"})
        pcWizard->addWidget(named(new QWidget(pcWizard), step));
    CreateWizardPages();
    column(tsWizard)->addWidget(pcWizard);
    // The wizard tab, like the news tab, is built but hidden at start.
    pc->setTabVisible(pc->indexOf(tsWizard), false);

    return pc;
}

QWidget *TfrmMain::CreateRightPages() {
    pcRight = named(new QTabWidget(this), "pcRight");

    tsInfo = page(pcRight, "tsInfo", "Info");
    Splitter1 = named(new QSplitter(Qt::Vertical, tsInfo), "Splitter1");
    StockGrid = grid(Splitter1, "StockGrid", 3);
    // StockGrid turns off the stretching that grid() set; its three columns keep their own widths.
    StockGrid->horizontalHeader()->setStretchLastSection(false);
    // Stock cells can be edited by a double-click, F2 or a click on a selected cell, while sales
    // cells are read-only.
    StockGrid->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                               QAbstractItemView::SelectedClicked);
    // Five columns: FillGridHeaders gives column 0 a blank header and columns 1 to 4 the four
    // sales headers.
    SalesGrid = grid(Splitter1, "SalesGrid", 5);
    SalesGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    Splitter1->addWidget(StockGrid);
    Splitter1->addWidget(SalesGrid);
    Splitter1->setStretchFactor(0, 3);
    Splitter1->setStretchFactor(1, 2);
    Panel9 = named(new QWidget(tsInfo), "Panel9");
    auto info = column(Panel9, 4);
    // The three labels start empty and wrap long text.
    lblIPTCCaption = label(Panel9, "lblIPTCCaption", "");
    lblIPTCDescription = label(Panel9, "lblIPTCDescription", "");
    lblKywordsCount = label(Panel9, "lblKywordsCount", "");
    for (QLabel *l : {lblIPTCCaption, lblIPTCDescription, lblKywordsCount}) {
        l->setWordWrap(true);
        info->addWidget(l);
    }
    auto infoLayout = column(tsInfo);
    infoLayout->addWidget(Splitter1, 1);
    infoLayout->addWidget(Panel9);
    // Events for the Info page go first through this window's event filter.
    tsInfo->installEventFilter(this);

    tsMetadata = page(pcRight, "tsMetadata", "Metadata");
    Panel6 = named(new QWidget(tsMetadata), "Panel6");
    auto meta = column(Panel6, 4);
    // Icons come from the window's style; auto-raise draws the buttons flat until the pointer is
    // over them.
    auto toolButton = [this](QWidget *parent, const char *name, QStyle::StandardPixmap icon) {
        auto b = named(new QToolButton(parent), name);
        b->setIcon(style()->standardIcon(icon));
        b->setAutoRaise(true);
        return b;
    };
    meta->addWidget(label(Panel6, "lblCaption", "Caption"));
    auto captionRow = new QHBoxLayout;
    edtCaption = named(new QLineEdit(Panel6), "edtCaption");
    sbCopyCaption = toolButton(Panel6, "sbCopyCaption", QStyle::SP_ArrowDown);
    captionRow->addWidget(edtCaption, 1);
    captionRow->addWidget(sbCopyCaption);
    meta->addLayout(captionRow);
    auto descriptionRow = new QHBoxLayout;
    descriptionRow->addWidget(label(Panel6, "lblDescription", "Description"), 1);
    sbCopyDescription = toolButton(Panel6, "sbCopyDescription", QStyle::SP_ArrowDown);
    descriptionRow->addWidget(sbCopyDescription);
    meta->addLayout(descriptionRow);
    mDescr = named(new QPlainTextEdit(Panel6), "mDescr");
    // The description box is fixed at 70 pixels, so the keyword list below takes the extra height.
    mDescr->setFixedHeight(70);
    meta->addWidget(mDescr);
    meta->addWidget(label(Panel6, "lblCopyright", "Copyright"));
    cbCopyright = named(new QComboBox(Panel6), "cbCopyright");
    cbCopyright->setEditable(true);
    // What is typed is the value for the image; the list offers the stored notices only.
    cbCopyright->setInsertPolicy(QComboBox::NoInsert);
    meta->addWidget(cbCopyright);
    auto countRow = new QHBoxLayout;
    countRow->addWidget(label(Panel6, "lblKeywords", "Keywords: "));
    lbCount = label(Panel6, "lbCount", "");
    countRow->addWidget(lbCount, 1);
    meta->addLayout(countRow);
    auto keywordsHint = label(Panel6, "lblKeywordsHint", "Keywords (enter keywords separated by comma)");
    keywordsHint->setWordWrap(true);
    meta->addWidget(keywordsHint);
    auto keywordsRow = new QHBoxLayout;
    edtKeywords = named(new QLineEdit(Panel6), "edtKeywords");
    sbAdd = toolButton(Panel6, "sbAdd", QStyle::SP_DialogApplyButton);
    keywordsRow->addWidget(edtKeywords, 1);
    keywordsRow->addWidget(sbAdd);
    meta->addLayout(keywordsRow);
    // The keyword list gets stretch 1 in the page's column and fills the rest of the page.
    clbKeywords = checkList(tsMetadata, "clbKeywords");
    Panel3 = named(new QWidget(tsMetadata), "Panel3");
    // Without automatic background filling the Window colour set in the palette below would not be
    // painted.
    Panel3->setAutoFillBackground(true);
    QPalette highlight = Panel3->palette();
    highlight.setColor(QPalette::Window, QColor(255, 236, 160));
    Panel3->setPalette(highlight);
    auto save = new QHBoxLayout(Panel3);
    save->setContentsMargins(4, 4, 4, 4);
    btnSave = named(new QPushButton(QStringLiteral("Save"), Panel3), "btnSave");
    // The stretch pushes Save to the right edge.
    save->addStretch(1);
    save->addWidget(btnSave);
    // The save strip starts hidden.
    Panel3->hide();
    auto metadata = column(tsMetadata);
    metadata->addWidget(Panel6);
    metadata->addWidget(clbKeywords, 1);
    metadata->addWidget(Panel3);

    tsExtended = page(pcRight, "tsExtended", "Extended");
    EXIFGrid = grid(tsExtended, "EXIFGrid", 2);
    EXIFGrid->setHorizontalHeaderLabels({QStringLiteral("Key"), QStringLiteral("Value")});
    EXIFGrid->setColumnWidth(0, 119);
    // grid() made the last column stretch, so column 1 still widens to fill the panel.
    EXIFGrid->setColumnWidth(1, 130);
    EXIFGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    column(tsExtended)->addWidget(EXIFGrid);

    return pcRight;
}

QWidget *TfrmMain::CreateStatusPanel() {
    pnlStatus = named(new QWidget(this), "pnlStatus");
    auto layout = new QHBoxLayout(pnlStatus);
    layout->setContentsMargins(4, 2, 4, 2);
    btnCancel = named(new QPushButton(QStringLiteral("Cancel"), pnlStatus), "btnCancel");
    ProgressBar = named(new QProgressBar(pnlStatus), "ProgressBar");
    // A range of 0 to 1 with value 0 draws an empty bar; a range of 0 to 0 would draw Qt's busy
    // indicator instead.
    ProgressBar->setRange(0, 1);
    ProgressBar->setValue(0);
    ProgressBar->setTextVisible(false);
    lblCounter = named(new QLabel(pnlStatus), "lblCounter");
    // Right alignment and at least 110 pixels keep the counter text from shifting as its length
    // changes.
    lblCounter->setMinimumWidth(110);
    lblCounter->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    layout->addWidget(btnCancel);
    layout->addWidget(ProgressBar, 1);
    layout->addWidget(lblCounter);
    // The panel stays hidden until SetStatusVisible(true).
    pnlStatus->hide();
    return pnlStatus;
}

void TfrmMain::CreateStatusBar() {
    auto bar = named(new QStatusBar(this), "StatusBar");
    // The minimum widths in pixels of the four panels; StatusPanels must hold at least four
    // entries.
    const int widths[4] = {150, 200, 100, 300};
    for (int i = 0; i < 4; ++i) {
        StatusPanels[i] = new TStatusPanel(bar);
        StatusPanels[i]->setObjectName(QStringLiteral("StatusBarPanel%1").arg(i));
        StatusPanels[i]->setMinimumWidth(widths[i]);
        StatusPanels[i]->setFrameShape(QFrame::StyledPanel);
        // Only panel 3 gets stretch 1 and takes the rest of the bar's width; ShowRefusal writes
        // its messages there.
        bar->addWidget(StatusPanels[i], i == 3 ? 1 : 0);
    }
    setStatusBar(bar);
}

void TfrmMain::CreateTimers() {
    NewsTimer = named(new QTimer(this), "NewsTimer");
    // Intervals are in milliseconds: 5 seconds for news, 1 second each for uploads and the wizard.
    NewsTimer->setInterval(5000);
    FTPTimer = named(new QTimer(this), "FTPTimer");
    FTPTimer->setInterval(1000);
    WizTimer = named(new QTimer(this), "WizTimer");
    WizTimer->setInterval(1000);
    // Each timeout passes its timer and its handler to RunCommand instead of calling the handler
    // directly.
    connect(NewsTimer, &QTimer::timeout, this, [this] { RunCommand(NewsTimer, [this] { NewsTimerTimer(); }); });
    connect(FTPTimer, &QTimer::timeout, this, [this] { RunCommand(FTPTimer, [this] { FTPTimerTimer(); }); });
    connect(WizTimer, &QTimer::timeout, this, [this] { RunCommand(WizTimer, [this] { WizTimerTimer(); }); });
    // Only the news timer starts here; the other two stay stopped until started elsewhere.
    NewsTimer->start();
}

// Page captions are translated here: the localizer translates controls, not the pages of tabs.
void TfrmMain::TranslatePages() {
    // Each key is the page's object name plus ".Caption" in section "TfrmMain", so the Sessions
    // tab looks up "tsSessions.Caption"; the caption shown now is passed as the third argument.
    const QString section = QStringLiteral("TfrmMain");
    // Every one of the five tab widgets must exist before this runs, and hidden tabs such as News
    // and Wizard are translated too.
    for (QTabWidget *tabs : {Ribbon1, pcLeft, pc, pcRight, pcConsole}) {
        for (int i = 0; i < tabs->count(); ++i) {
            QWidget *w = tabs->widget(i);
            tabs->setTabText(i, TLocalizer::instance().Text(section, w->objectName() + QStringLiteral(".Caption"),
                                                             tabs->tabText(i)));
        }
    }
}

void TfrmMain::FillGridHeaders() {
    // Each header item is new; QTableWidget deletes the item it replaces, so running this again
    // does not pile up items.
    StockGrid->setHorizontalHeaderItem(0, new QTableWidgetItem(GetLangText(QStringLiteral("StockName"), QStringLiteral("Stock Name"))));
    StockGrid->setHorizontalHeaderItem(1, new QTableWidgetItem(GetLangText(QStringLiteral("ImgState"), QStringLiteral("Image State"))));
    // The third stock header is set only when StockGrid has more than two columns.
    if (StockGrid->columnCount() > 2)
        StockGrid->setHorizontalHeaderItem(2, new QTableWidgetItem(GetLangText(QStringLiteral("Comment"), QStringLiteral("Comment"))));
    // The first sales column has a blank header.
    SalesGrid->setHorizontalHeaderItem(0, new QTableWidgetItem(QString()));
    const char *sales[4] = {"Downloads", "Earnings", "Views", "Rating"};
    for (int c = 0; c < 4; ++c) {
        const QString key = QString::fromLatin1(sales[c]);
        // Columns 1 to 4 get the four sales keys, each key also being its fallback text, so column
        // 1 uses "Downloads".
        SalesGrid->setHorizontalHeaderItem(c + 1, new QTableWidgetItem(GetLangText(key, key)));
    }
}

void TfrmMain::SetStatusVisible(bool visible) { pnlStatus->setVisible(visible); }
// Negative values are clamped: SetProgressMax(-5) gives a range of 0 to 0, which Qt draws as a
// busy indicator.
void TfrmMain::SetProgressMax(int max) { ProgressBar->setRange(0, std::max(max, 0)); }
int TfrmMain::ProgressMax() const { return ProgressBar->maximum(); }
// QProgressBar leaves its value unchanged when the position is outside the range, so the maximum
// must be set first.
void TfrmMain::SetProgressPosition(int position) { ProgressBar->setValue(position); }
int TfrmMain::ProgressPosition() const { return ProgressBar->value(); }
void TfrmMain::SetCounterText(const QString &text) { lblCounter->setText(text); }

// The message goes to the application log and to the widest status panel, where it stays until
// other text replaces it.
void TfrmMain::ShowRefusal(const QString &message) {
    AppLog->Add(message);
    StatusPanels[3]->setText(message);
}
