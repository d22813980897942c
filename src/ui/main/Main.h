#pragma once
// The main window: the ribbon, the three page controls with their views and panels, the status
// panel and the status bar. The window is one class; its code is split over files by area
// (Main.cpp: creation, closing and page changes; MainRibbon.cpp: actions and ribbon;
// MainLayout.cpp: pages and views; MainSettings.cpp: settings, language menu, copyright list;
// MainSessions.cpp: the session lists, listing a session, the session commands and keywords
// (MainSessionTargets.h: the lists as the catalogue fills them); MainFolders.cpp: the folder
// tree, adding folders and files, drops; MainViews.cpp: the image views' looks, wiring, keys
// and commands; MainSelection.cpp: the selection routines and handlers and the preview;
// MainMetadata.cpp: the metadata panel; MainKeywords.cpp: the keyword commands
// (FileKeywords.h: a file's keywords); MainKeywordFilter.cpp: the keyword filter page;
// MainFileWrites.cpp: the frame of every command that writes files; MainBatchMetadata.cpp: the
// batch metadata commands (BatchMetadata.h); MainAgencies.cpp: the agency list, the agency grid
// with its state drop-downs, the agency commands and the direct upload; MainUpload.cpp: the
// upload views and their queues (UploadQueue.h); MainWizard.cpp: the upload wizard;
// MainMigration.cpp: the migration wizard; MainConsole.cpp: the console; MainHelp.cpp: help,
// links, news and the support request).
#include "FileKeywords.h"
#include "FileWrite.h"
#include "HttpFetch.h"
#include "SharedHelpers.h"
#include "StockDB.h"

#include <QHash>
#include <QIcon>
#include <QMainWindow>
#include <QModelIndexList>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QStringList>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <vector>

class QAbstractItemView;
class QAction;
class QCheckBox;
class QComboBox;
class QDragEnterEvent;
class QDragMoveEvent;
class QDropEvent;
class QFileSystemModel;
class QItemSelection;
class QItemSelectionModel;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QMenu;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QSplitter;
class QStackedWidget;
class QStandardItemModel;
class QTableView;
class QTableWidget;
class QTabWidget;
class QTimer;
class QToolButton;
class QTreeView;
class QTreeWidget;
class QTreeWidgetItem;
class TEventProgressBar;
class TImageGridView;
class TFolderProcessor;
class TThreadProcessor;
class TFlatImageViewProxy;
class TPictureLabel;
class TStatusPanel;
class TImageViewModel;
struct TViewGroup;
struct TViewItem;
class TWebBrowser;
class TXMPManager;

// The current language folder and file name: set by the main routine from section "Language"
// of the settings, changed by the language menu, written back when the window closes.
extern QString LanguageDir;
extern QString LanguageFile;
// Write single IPTC datasets through the built-in writer instead of the metadata tool.
extern bool AlternativeMeta;
// The session lists' state: the id of the session whose images were last listed (-1: none),
// and the sort code of the lists' column clicks.
extern int LastSessionID;
extern int SessionSortOrder;
// The index of the agency item listed last; -1 makes the next agency selection list again.
extern int LastAgencyIndex;

// Where a file write's own log lines go: straight into the log on the window's thread; kept
// and added in file order when the write runs on a worker thread (TfrmMain::WriteFiles).
using TWriteLog = std::function<void(const QString &)>;

// The IPTC texts of one file as the window shows them.
struct TIPTCData {
    QString ObjectName;
    QString ImageCaption;
    QString Copyright;
    QString Contact; // read, shown nowhere
    TKeywords Keywords;
};

// The XMP texts of one file as the window shows them.
struct TXMPData {
    QString Title;
    QString Description;
    QString Rights;
    QString Spare;
    TStrArray Subject;
};

// A metadata field's text when it got the focus (Kind: 1 title, 2 description).
struct TMetaRec {
    int Kind = 0;
    QString Text;
};


class TfrmMain : public QMainWindow, public IStatusPanel {
    Q_OBJECT
public:
    explicit TfrmMain(QWidget *parent = nullptr);
    ~TfrmMain() override;

    // Creation, closing and settings.
    void FormCreate();
    // Why creation stopped half-way (the program then ends without showing the window); empty
    // when the window was built whole.
    QString CreationFailure() const { return m_creationFailure; }
    void FormClose();
    void LoadLayout();
    void SaveLayout();
    void LoadOptions();
    int ReadFTPThreads();
    void BuildLanguageMenu();
    void LanguageActionExecute(QAction *sender);

    // Fills lvSessions and lvSessions2 (newest first) and cbSessions from the catalogue.
    void FillSessionLists();

    // Page changes.
    void pcChange(int index);
    void pcLeftChange(int index);
    void pcRightChange(int index);
    void tsInfoResize();

    void btnCancelClick();
    void actAboutExecute();

    // The status panel, as StartProgress, IncProgress and Stop drive it.
    void SetStatusVisible(bool visible) override;
    void SetProgressMax(int max) override;
    int ProgressMax() const override;
    void SetProgressPosition(int position) override;
    int ProgressPosition() const override;
    void SetCounterText(const QString &text) override;

    // The copyright notices of "Copyrights.dat", written back at close.
    QStringList CopyrightNotices() const { return m_copyrightNotices; }

    // The window's XMP reader and its enabled agencies in display order (agency i in row i of
    // the agency grids).
    std::unique_ptr<TXMPManager> XMPManager;
    TStockList Agencies;

    // The image views' sort settings and the item last shown by their selection handlers (an
    // index of the view's image model, not of a flat proxy, so a change of look keeps it).
    quint8 ViewSortKey = 0;
    bool ViewSortDescending = false;
    QPersistentModelIndex LastSelectedItem;
    // The folder listing started from the folder tree while it runs (not owned), and whether one
    // runs.
    TFolderProcessor *FolderProcessor = nullptr;
    bool FolderListing = false;

    // Page indexes the handlers use.
    enum { pcLeftSessions = 0, pcLeftAgencies = 1, pcLeftFiles = 2, pcLeftKeyFilter = 3 };
    enum { pcImages = 0, pcBrowser = 1, pcUploading = 2, pcGuide = 3 };
    enum { pcRightInfo = 0, pcRightMetadata = 1, pcRightExtended = 2 };

    // ---- Sessions and folders (MainSessions.cpp, MainFolders.cpp).
    // The selected session's image count, and its images listed into the active page's view.
    void RefreshSession();
    // The folder chosen in the folder tree listed into the active page's view.
    void LoadFolderFromTree();
    // Selection change of lvSessions: the session keywords, and the session listed when it is
    // not the one listed last.
    void lvSessionsChange(QTreeWidgetItem *item);
    // A click on a session item: the selected session listed again when the page shows nothing.
    void lvSessionsClick(QTreeWidgetItem *item);
    void LoadSessionKeywords();
    // Adds the supported files of the folder and its sub-folders to the session, with a progress
    // step each, until Cancel.
    void AddFolderToSession(int sessionId, const QString &folder);
    // Runs the work of a command that adds files to a session; however it ends, show() then
    // brings the window to what the catalogue holds (what was added before a failure stays). A
    // full disk ends the work with a message that names the disk, in the log too.
    void AddingFiles(const std::function<void()> &work, const std::function<void()> &show);
    // Fills lvSessions and lvSessions2 (newest first) and cbSessions again; the session that was
    // selected is selected again by its id, unseen by the selection handlers.
    void RefillSessions();
    // Enables the session commands by the selections of lvSessions and Easy; never while a
    // command lets events through.
    void UpdateSessionActions();
    void actNewSessionExecute();
    void actDeleteSessionExecute();
    void actRenameExecute();
    void actAddFolderExecute();
    void addFilesToSessionExecute();
    void actAddToNewSessionExecute();
    void actDeleteFromSessionExecute();
    void actRebuildThumbnailsExecute();
    void actAddSessionKeywordsExecute();
    void actAddkeywordsToSessionExecute();
    void actDeleteKeywordsFromSessionExecute();
    // Files dropped on the window from outside, added to the selected session.
    void WMDropFiles(const QStringList &paths);
    // The in-place edit of a session's caption ended with Text (the editor's commit).
    void lvSessionsEdited(QTreeWidgetItem *item, const QString &text);
    void lvSessionsColumnClick(QTreeWidget *list, int column);
    // Whether a drag over lvSessions2 is taken: items of the image views, when no command runs.
    bool lvSessionsDragOver(const QObject *source);
    // The selected items of the active view dropped on a session of lvSessions2; they are added
    // by a queued command once the drop has returned.
    void lvSessionsDragDrop(QTreeWidgetItem *target);
    void FilesTreeChange(const QModelIndex &node);

    // ---- Keyword filter (MainKeywordFilter.cpp).
    // Fills clbKeyFilter with every catalogue keyword, unchecked.
    void LoadKeywordFilter();
    // The user changed Item's mark: in filter mode the active page's view lists the catalogue
    // images that carry every checked keyword; in selector mode the keyword goes into (or out
    // of) the files of the active view's selected images.
    void clbKeyFilterClickCheck(QListWidgetItem *Item);
    // The mode buttons' clicks: filter mode clears the marks, selector mode refills cbSessions.
    void rbFilterClick();
    void rbKeyworderClick();
    // The user chose a session in cbSessions: its images are listed into the active page's view.
    void cbSessionsChange(int index);

    // ---- Keyword editing (MainKeywords.cpp).
    // Adds the keyword box's keywords (asked for when it is empty) to every selected image: the
    // tool, or the built-in writer with AlternativeMeta; the catalogue links them and re-keys.
    void sbAddClick();
    // The Enter key in the keyword box adds.
    void edtKeywordsKeyDown(int Key);
    // What typed keywords that are only blanks and separators get.
    static void ShowEmptyKeywords();
    // Shows the Metadata page, then adds.
    void actAddKeywordsExecute();
    // Writes the keyword list in its shown order into the first selected image.
    void btnSaveClick();
    // A file's outcome in a command that writes files (MainFileWrites.cpp).
    struct TFileWrite;
    // One keyword into or out of one file, for the keyword selector: added to each block that
    // lacks it, removed as every item that equals it (letter case ignored). No log line, no
    // catalogue change. The add's outcome says whether the file was rewritten and what the tool
    // cut; the removal is true when the file was rewritten. Throws what the writers throw.
    static TFileWrite AddKeyword(const QString &FileName, const QString &Keyword);
    static bool RemoveKeywordFromFile(const QString &FileName, const QString &Keyword);
    // Adds the items each keyword block of the file lacks (letter case ignored), after those
    // present: through the tool (one assignment per item), or with builtIn only to the IPTC
    // keywords through the built-in writer. With log, the tool's command line and the built-in
    // writer's steps go there (else the writer's steps go to the log). The outcome: written or
    // unchanged, with what the tool cut.
    static TFileWrite MergeKeywordsIntoFile(const QString &FileName, const QStringList &Items, bool builtIn,
                                            const TWriteLog &log = {});
    // The tool's arguments of those writes (the assignments, the file last; none when there is
    // nothing to change), for commands that send their writes ahead (TWriteCommand::PlanTool):
    // the items each of the file's blocks (as read) lacks, and every stored spelling of the
    // keyword. Window's thread.
    static QStringList KeywordMergeArgs(const QString &FileName, const TKeywordBlocks &Blocks, const QStringList &Items);
    static QStringList KeywordRemoveArgs(const QString &FileName, const QString &Keyword);
    void actEditKeywordExecute();
    void actDeleteKeywordsExecute();
    void actSortExecute();
    void actMoveUpExecute();
    void actMoveDownExecute();
    void actCheckKeywordsExecute();
    void actSelectAllExecute();
    void actDeselectAllExecute();
    void actInvertSelectionExecute();
    void actCopyKeywordsExecute();
    void actPasteKeywordsExecute();

    // ---- Metadata panel (MainMetadata.cpp).
    // The IPTC texts of a file; a file without IPTC (or not a JPEG/TIFF) gives an empty record.
    // Throws EFOpenError for a file that exists but cannot be opened (a folder, no read right).
    static TIPTCData ReadIPTC(const QString &fileName);
    // The XMP texts of a file through XMPManager; empty without a packet. Never throws.
    TXMPData ReadXMP(const QString &fileName);
    // Fills the title, description, copyright and keyword list from the file (XMP first, IPTC
    // where XMP has nothing); an empty or missing file only empties the panel.
    void ShowMetadata(const QString &fileName, const TIPTCData &iptc);
    // clbKeywords holds the keywords, unchecked, and lbCount their number (black, red above 50,
    // maroon for none).
    void ShowKeywordList(const TStrArray &keywords);
    // The panel again from the first selected item's file, when the Metadata page shows.
    void RefreshMetadataPanel();
    // Enables the four fields, or empties and disables them when Easy has no selection or its
    // first selected item is a RAW file (Images and Metadata pages only).
    void UpdateMetadataControls();
    // The built-in one-dataset writer: sets (a list: merges) one IPTC dataset of a JPEG and
    // rewrites the file; the XMP packet stays as it is. Logs its steps. Throws EIPTCError for a
    // value the block cannot hold and the rewrite's errors; the file is then unchanged.
    // The steps go to log when one is given. Runs on any thread (see TWriteLog) for a JPEG; a
    // file of another kind (a TIFF) gets the same change of its IPTC block through the metadata
    // tool, on the user-interface thread. True when the file was rewritten. Shortened, when
    // given, receives what the tool cut to fit the IPTC block, which the caller must say.
    static bool WriteIPTCTag(const QString &fileName, const QString &tagName, const QString &value,
                             const TWriteLog &log = {}, QStringList *Shortened = nullptr);
    // The same writer for a list dataset given as items: the items the list lacks are appended,
    // one dataset each (nothing is split at commas).
    static bool WriteIPTCTag(const QString &fileName, const QString &tagName, const QStringList &items,
                             const TWriteLog &log = {}, QStringList *Shortened = nullptr);
    // Field edits: the Enter handlers store the text at focus-in; the Exit handlers compare it
    // with the text at focus-out and hand the write of a changed value, with the images selected
    // at that moment, to a queued command.
    void edtCaptionEnter();
    void edtCaptionExit();
    void mDescrEnter();
    void mDescrExit();
    void cbCopyrightEnter();
    void cbCopyrightExit();
    // Both copy buttons: sbCopyCaption copies the title, sbCopyDescription the description.
    void sbCopyCaptionClick(QObject *sender);
    TMetaRec TitleMeta, DescriptionMeta, CopyrightMeta;
    // The fields the edits write.
    enum class TMetaField { Title, Description, Copyright };
    // Writes a value of a field into each image's file (the tool, or the built-in writer with
    // AlternativeMeta), records it in the catalogue and re-keys the image; one image after the
    // other with progress and Cancel.
    void WriteMetadataField(TMetaField field, const QString &value,
                            const std::vector<std::shared_ptr<TImageData>> &items);

    // ---- Image views and selection (MainViews.cpp, MainSelection.cpp).
    // The selected items of the active page's view in view order, each row once (its column-0
    // index): Images gives Easy's (shared with EasyReport), Browser EasyPreview's, Uploading
    // FTPView's, Wizard the current step's view; any other page none.
    QModelIndexList GetSelectedItems();
    // The image view of the active page: Easy (EasyReport in the report look) on Images,
    // EasyPreview on Browser, the current step's view on Wizard; none otherwise.
    QAbstractItemView *ActiveListView();
    // The record of a view item (a row of an image model or of a flat proxy over one).
    std::shared_ptr<TImageData> ItemData(const QModelIndex &item);
    // The records of GetSelectedItems, in its order, items without data left out.
    std::vector<std::shared_ptr<TImageData>> GetSelectedData();
    // The look of Easy, as the last of the three view commands left it.
    enum TEasyLook { elsThumbnail, elsSmallIcon, elsReport };
    TEasyLook EasyLook = elsThumbnail;
    // The report columns of Easy: "FileName", then one per agency of Agencies (TagRole: STOCK_ID).
    void BuildReportColumns();
    void actThumbnailsExecute();
    void actViewExecute();
    void actReportExecute();
    void Open1Click();
    void SelectAll1Click();
    void SeselectAll1Click();
    void InvertSelection1Click();
    void acSelectJPEGExecute();
    void actSelectTIFFExecute();
    void actSelectRAWExecute();
    // Double clicks open the first selected item of their view.
    void EasyDblClick(QAbstractItemView *view);
    void EasyPreviewDblClick();
    // Ctrl+Enter and Ctrl+Shift+Enter on a view append the first selected item's path or MD5
    // to the console's command line; the view handles the key as usual afterwards.
    void EasyKeyAction(QAbstractItemView *view, int key, Qt::KeyboardModifiers modifiers);
    // The shared selection handler of Easy/EasyReport, FTPView and the wizard views; Item is
    // the item the change shows (an index of Sender's model), invalid for none.
    void EasyItemSelectionChanged(QAbstractItemView *Sender, const QModelIndex &Item);
    void EasyPreviewItemSelectionChanged(const QModelIndex &Item);
    // Wires a thumbnail view (after its model is set): selection handler, keys, item text
    // colours and EasyMenu. The upload wizard's first three views use it.
    void WireImageView(QAbstractItemView *view);
    // Only the selection handler (FTPView, the wizard's last view).
    void WireSelectionHandler(QAbstractItemView *view);
    // Sets the check marks of clbKeyFilter: exactly the entries equal to one of the keywords.
    void CheckKeyFilter(const TStrArray &keywords);
    // The panes (status bar, Info, Metadata, Extended, the console's image data, the keyword
    // selector's marks) read again for the image of the active view they show, while it is still
    // selected, else for its first selected image; emptied when none is selected. Every command
    // that may have changed a file or a record ends with it.
    void RefreshPanes();
    // Empties every pane that shows an image: the image left the view, or nothing is selected.
    void EmptyPanes();
    // The files of a view's selected images, and those files selected again after the view was
    // listed anew (the first of them current).
    QStringList SelectedFiles(QAbstractItemView *view);
    void SelectFiles(QAbstractItemView *view, const QStringList &files);
    // ---- Upload wizard and queue (MainUpload.cpp, MainWizard.cpp).
    // Drops the finished rows of FTPView and lists the images ready to upload again; the queue
    // keeps running when it ran.
    void actRebuildUploadsExecute();
    // The rebuild, then FTPTimer on. Also for a direct upload, once it has shown the Uploading
    // page (a page change made inside a command does not run the page handler).
    void actStartUploadingExecute();
    // FTPTimer off and every started worker of FTPView aborted; waiting rows stay "Ready!".
    void actStopUploadingExecute();
    // Shows the Wizard page at its first step.
    void actStartWizardExecute();
    // Starts the selected row of the upload view whose menu was opened, when a place is free:
    // a waiting row at once, a failed one with a new worker. A row whose server would not show
    // whether its file is there is sent only when the user says Yes (asked once for the agency).
    void mnuUploadNowClick();
    // The queues of FTPView and EasyWiz4: start waiting rows while fewer than the limit run.
    void FTPTimerTimer();
    void WizTimerTimer();
    // Starts the worker bound to an upload row (an index of FTPView or EasyWiz4). First the
    // image's identity and its state at the agency are read again: a row no longer ready there
    // is dropped. False when the row has no worker waiting to start, when the same file is being
    // sent to the same agency from another row, when it was dropped, or when the password the
    // keyring could not give was not typed.
    bool StartUpload(const QModelIndex &Item);
    // The group order of the upload views: by the agency's STOCK_ID, as -1, 0 or 1.
    static int FTPViewGroupCompare(const TViewGroup &A, const TViewGroup &B);
    // The rows of both upload views that take a place under the limit.
    int RunningUploads() const;
    // The queues' limit: 0 until a queue has read FTPThreads, then kept.
    int UploadLimit = 0;
    // Fills a wizard item from a file. False (the item untouched) when there is no such file;
    // throws when the file cannot be read.
    bool AddWizardFile(TViewItem &Item, const QString &FileName);
    void btnFilesClick();
    void btnFolderClick();
    void btnDeleteClick();
    void btnNextClick();
    void btnNext2Click();
    void btnNext3Click();
    void btnBack2Click();
    void btnBack3Click();
    void btnUploadClick();
    void btnPauseClick();
    void btnFinishClick();
    // ---- Agencies and image states (MainAgencies.cpp).
    // Reads the enabled agencies once into Agencies and rebuilds from them everything that
    // shows agencies: lvAgencies, the rows of StockGrid and SalesGrid, the state drop-downs, the
    // direct-upload menu and Easy's report columns. The next agency selection lists again.
    void LoadAgencies();
    // One hidden state drop-down per agency row (StateCombos), entries in state order.
    void CreateStateCombos();
    // One item of mnuUpload per agency, carrying its STOCK_ID as data.
    void BuildDirectUploadMenu();
    // Columns 1 and 2 of StockGrid from the first selected image that has data; empty when none.
    void ShowImageStates();
    // Empties columns 1 and 2 and hides the drop-downs.
    void ClearStockGrid();
    void HideStateCombos();
    // A state chosen by the user in a drop-down: that state for every selected image at its agency.
    void StateComboChange(QComboBox *Sender);
    // A drop-down lost the focus (not to its own popup).
    void StateComboExit(QComboBox *Sender);
    // Shows the row's drop-down over its state cell, on the cell's entry.
    void StockGridSelectCell(int row);
    void StockGridClick();
    // The comment typed into row R: written for every selected image at the row's agency.
    void StockGridSetEditText(int row, const QString &value);
    // The comment editor of a row opened with a text, and closed with its final text: a text
    // that differs from the last one written (a keystroke the guard refused) is written then.
    void StockGridEditorOpened(int row, const QString &text);
    void StockGridEditorClosed(int row, const QString &text);
    void lvAgenciesChange(QTreeWidgetItem *item);
    // Any of the four state boxes: the selected agency listed again.
    void cbAcceptedClick();
    void UpdateCategoryState(const QModelIndex &item);
    void StatisticsProgress(QObject *sender);
    void actAddAgencyExecute();
    void actEditAgencyExecute();
    void actSignUpExecute();
    void actSignUpUpdate();
    void actStatusManagementExecute();
    void actHideAgencyExecute();
    void actHideAgencyUpdate();
    // Run by an item of mnuUpload (the item carries the agency); without one nothing happens.
    void actDirectUploadingExecute();
    void actDirectUploadingExecute(const QAction *item);
    static TStock CopyStockRecord(const TStock &stock);
    // Gives an image of a view its catalogue identity: the MD5 computed when empty, and the file
    // registered (with its MD5 sidecar) unless it was listed with an identity the catalogue
    // knows. Throws when the file cannot be read.
    void EnsureCatalogued(TImageData &data);
    // The state icons of the agency grid: icon i for state number i + 2.
    QList<QIcon> GridImages;
    // The drop-down of agency row i.
    std::vector<QComboBox *> StateCombos;
    // ---- Writing the files of images (MainFileWrites.cpp): the one frame of every command that
    // writes files, one file after the other with progress and Cancel. Right before a file is
    // handed on it must be a regular file (RequireRegularFile). A file that is refused gets one
    // log line naming it, counts as not written, and the command goes on with the next; an
    // error that would refuse every file (the tool cannot be started) ends the command. After
    // the end, after Cancel and after such an error the log says "N of M files written" (with
    // the number not written), and a failure is shown where the user acted (ShowFailedWrite).
    struct TFileWrite {
        enum TOutcome { Unchanged, Written, Failed };
        TOutcome Outcome = Unchanged;
        QString Error; // Failed: why, naming the file
        QStringList Notes; // Written: each value the write had to shorten, in the user's words
    };
    using TFileJob = std::function<TFileWrite(const TWriteLog &log)>;
    struct TWriteCommand {
        // Plans an item's write on the window's thread (it may read the catalogue and run the
        // metadata tool) and returns the work on its file; none passes the file over without a
        // progress step (a kind of file the command does not write). With Parallel the work on a
        // JPEG runs on a worker thread, up to ParallelFileWrites files at once, and must touch
        // that file only (the built-in readers and writers: no tool, catalogue, window or log);
        // the work on any other kind of file, which the built-in writers hand to the metadata
        // tool, runs on the window's thread. A file error
        // thrown by either (EInOutError, EFOpenError, EIPTCError, EXMPError, EMetadataToolError)
        // refuses the file.
        std::function<TFileJob(TImageData &item, size_t index)> Plan;
        // In place of Plan, for a command whose every write is one of the metadata tool: the
        // tool's arguments for an item's file (the assignments, the file last), none when the
        // file needs no write; it may throw a file error as Plan may. The writes are sent to the
        // tool a few files ahead (TToolWrite), so the tool works on the next files while the last
        // ones are checked, and the files checked are committed together. Its lines (log) go to
        // the log with the file's outcome, in file order.
        std::function<QStringList(TImageData &item, size_t index, const TWriteLog &log)> PlanTool;
        // On the window's thread in file order, after a file was written or found unchanged and
        // the image re-keyed (FileRewritten): the catalogue's own record of the change; the
        // digest given is the one from before the write (empty: not in the catalogue).
        std::function<void(TImageData &item, const QString &catalogueMd5)> Record;
        // The view's update after the last file, before a failure is shown (which it must not
        // hide), also when an error ended the command.
        std::function<void()> Refresh;
        // For a command that read the files before it writes any: an item's file as it was
        // before that read (FileState), which its rename must still find. None: the state is
        // taken when the item is handed on, before Plan or PlanTool.
        std::function<TFileState(size_t index)> ReadFrom;
        bool Parallel = false;
    };
    // A write through the metadata tool as a file's outcome (unchanged when the tool says so),
    // with a note for each value it cut to fit the IPTC block. Throws as RunMetadataToolWrite.
    static TFileWrite RunToolWrite(const QString &FileName, const QStringList &Args);
    // Runs the command over the items; true when Cancel ended it. Cancel stops handing out files;
    // files already being written are finished and recorded.
    bool WriteFiles(const std::vector<std::shared_ptr<TImageData>> &items, const TWriteCommand &command);
    // "N of M files written" (", K not written", " (cancelled)") in the log, and where the user
    // acted the first failure (with the count of files not written), else the first step that
    // failed after a rename (troubles: the file is written), else what the writes shortened
    // (notes); the status bar's tooltip lists each of them, and the log says them all.
    void ReportWrites(int written, int total, const QStringList &failures, bool cancelled,
                      const QStringList &notes = {}, const QStringList &troubles = {});
    // A failed write shown where the user acted: panel 3 of the status bar tells the message (it
    // names the file and the reason), its tooltip each detail (every file refused, with its
    // reason). WriteFiles has refreshed the panes before, so what shows a file's content shows
    // what the file holds.
    void ShowFailedWrite(const QString &message, const QStringList &details = {});
    // A refusal, or a value the program shortened, said where the user acted: panel 3 of the
    // status bar, and the same words in the log.
    void ShowRefusal(const QString &message);

    // ---- Batch metadata commands (MainBatchMetadata.cpp; BatchMetadata.h: their window-free
    // routines).
    void actCopyMetadataExecute();
    void actPasteMetadataExecute();
    void actClearEXIFExecute();
    void actClearIPTCExecute();
    void actClearXMPExecute();
    void actXMP_IPTCExecute();
    void actSynKeywordsExecute();
    void actImportIPTCDataExecute();
    void actExportIPTCDataExecute();
    // ---- Console, help, news and support (MainConsole.cpp, MainHelp.cpp).
    void actConsoleExecute();
    void actExtendedLoggingExecute();
    void actShowHelpExecute();
    void actScriptHelpExecute();
    void actVideoGuideExecute();
    void actSupportRequestExecute();
    void actFAQExecute();
    void actForumExecute();
    void NewsTimerTimer();
    // The console's command line (Return and keypad Enter run it), its page changes, and the
    // news page's length test once the page has loaded.
    void cbCommandKeyDown(int Key);
    void pcConsoleChange(int index);
    void NewsBrowserNavigateComplete2();
    // The console's SQL result, which DBGrid shows (rows copied out, so no statement stays open),
    // and the line above it: the row count, the rows a write changed, or why the statement failed.
    QStandardItemModel *ADOQuery = nullptr;
    QLabel *lblSQLResult = nullptr;
    // The news page's fetch (made by the news timer) and its limits.
    THttpFetch *NewsFetch = nullptr;
    THttpFetchOptions NewsFetchOptions;
    // ---- Catalogue migration (MainMigration.cpp).
    void actMigrationWizardExecute();

    // ---- Components, by their design names (also their objectName).
    QTabWidget *Ribbon1 = nullptr;
    QWidget *rtSession = nullptr, *rtMetadata = nullptr, *rtAgency = nullptr, *rtAutomation = nullptr,
            *rtSupport = nullptr;
    QToolButton *btnLanguage = nullptr; // the drop-down gallery "Language" of rgSettings
    QMenu *mnuLanguage = nullptr;

    QSplitter *glSplitter1 = nullptr, *glSplitter2 = nullptr, *glSplitter3 = nullptr;
    QTabWidget *pcLeft = nullptr, *pc = nullptr, *pcRight = nullptr;

    // Left: sessions, agencies, files, keyword filter.
    QWidget *tsSessions = nullptr, *tsAgencies = nullptr, *tsFileTree = nullptr, *tsKeyFilter = nullptr;
    QTreeWidget *lvSessions = nullptr, *lvSessions2 = nullptr, *lvAgencies = nullptr;
    QListWidget *clbSessionKeywords = nullptr, *clbKeyFilter = nullptr;
    QMenu *mnuSessionKeywords = nullptr;
    QWidget *Panel8 = nullptr;
    TEventProgressBar *StatisticsBar = nullptr;
    QTreeView *FilesTree = nullptr;
    QFileSystemModel *FilesTreeModel = nullptr;
    QRadioButton *rbFilter = nullptr, *rbKeyworder = nullptr;
    QComboBox *cbSessions = nullptr;

    // Centre: images, browser, uploading, quick guide, news, wizard.
    QWidget *tsFiles = nullptr, *tsBrowser = nullptr, *tsUploading = nullptr, *tsGuide = nullptr,
            *tsNews = nullptr, *tsWizard = nullptr;
    QWidget *pnlFilter = nullptr;
    QCheckBox *cbAccepted = nullptr, *cbReadyForUpload = nullptr, *cbPending = nullptr, *cbRejected = nullptr;
    QListWidget *clbCategories = nullptr;
    QSplitter *Splitter3 = nullptr, *splConsole = nullptr;
    TImageGridView *Easy = nullptr, *EasyPreview = nullptr;
    // The report look of Easy: a table over the same rows, in Easy's place, sharing its selection.
    QTableView *EasyReport = nullptr;
    QStackedWidget *pnlEasy = nullptr;
    QMenu *EasyMenu = nullptr, *mnuUpload = nullptr;
    // The console below the Images page: tool choice, command line and its four pages.
    QWidget *pnlConsole = nullptr;
    QComboBox *cbTools = nullptr, *cbCommand = nullptr;
    QTabWidget *pcConsole = nullptr;
    QWidget *tsOutput = nullptr, *tsSQL = nullptr, *tsLog = nullptr, *tsImgData = nullptr;
    QPlainTextEdit *mOutput = nullptr, *LogMemo = nullptr;
    QTableView *DBGrid = nullptr;
    QTableWidget *Values = nullptr; // the value list "Image Data" of the selected item
    TPictureLabel *Image = nullptr;
    QTreeView *FTPView = nullptr;
    QMenu *FTPMenu = nullptr;
    TWebBrowser *GuideBrowser = nullptr, *NewsBrowser = nullptr;
    QStackedWidget *pcWizard = nullptr;
    // The upload wizard's views of steps 1 to 4 (pages 0 to 3 of pcWizard), made by the wizard,
    // with their models, step captions and buttons.
    TImageGridView *EasyWiz = nullptr, *EasyWiz2 = nullptr, *EasyWiz3 = nullptr;
    QTreeView *EasyWiz4 = nullptr;
    TImageViewModel *EasyWizModel = nullptr, *EasyWiz2Model = nullptr, *EasyWiz3Model = nullptr,
                    *EasyWiz4Model = nullptr;
    QLabel *pnlWiz1 = nullptr, *pnlWiz2 = nullptr, *pnlWiz3 = nullptr, *pnlWiz4 = nullptr;
    QPushButton *btnFiles = nullptr, *btnFolder = nullptr, *btnDelete = nullptr, *btnNext = nullptr,
                *btnBack2 = nullptr, *btnNext2 = nullptr, *btnBack3 = nullptr, *btnNext3 = nullptr,
                *btnUpload = nullptr, *btnFinish = nullptr, *btnPause = nullptr;
    // The image views' models; the thumbnail and film-strip views show them flat.
    TImageViewModel *EasyModel = nullptr, *EasyPreviewModel = nullptr, *FTPModel = nullptr;
    TFlatImageViewProxy *EasyFlat = nullptr, *EasyPreviewFlat = nullptr;

    // Right: info, metadata, extended.
    QWidget *tsInfo = nullptr, *tsMetadata = nullptr, *tsExtended = nullptr;
    QTableWidget *StockGrid = nullptr, *SalesGrid = nullptr, *EXIFGrid = nullptr;
    QSplitter *Splitter1 = nullptr;
    QWidget *Panel9 = nullptr, *Panel6 = nullptr, *Panel3 = nullptr;
    QLabel *lblIPTCCaption = nullptr, *lblIPTCDescription = nullptr, *lblKywordsCount = nullptr;
    QLineEdit *edtCaption = nullptr, *edtKeywords = nullptr;
    QToolButton *sbCopyCaption = nullptr, *sbCopyDescription = nullptr, *sbAdd = nullptr;
    QPlainTextEdit *mDescr = nullptr;
    QComboBox *cbCopyright = nullptr;
    QLabel *lbCount = nullptr;
    QListWidget *clbKeywords = nullptr;
    QPushButton *btnSave = nullptr;

    // Bottom: status panel and status bar.
    QWidget *pnlStatus = nullptr;
    QPushButton *btnCancel = nullptr;
    QProgressBar *ProgressBar = nullptr;
    QLabel *lblCounter = nullptr;
    TStatusPanel *StatusPanels[4] = {};

    QTimer *NewsTimer = nullptr, *FTPTimer = nullptr, *WizTimer = nullptr;

    // Actions (every one is added to the window, so its shortcut works on any ribbon tab).
    QAction *actNewSession = nullptr, *actDeleteSession = nullptr, *actReport = nullptr, *actView = nullptr,
            *actThumbnails = nullptr, *actAddFolder = nullptr, *addFilesToSession = nullptr,
            *actDeleteFromSession = nullptr, *actRebuildThumbnails = nullptr, *actAddSessionKeywords = nullptr,
            *actAddkeywordsToSession = nullptr, *actDeleteKeywordsFromSession = nullptr,
            *acSelectJPEG = nullptr, *actSelectTIFF = nullptr, *actSelectRAW = nullptr;
    QAction *actCopyMetadata = nullptr, *actPasteMetadata = nullptr, *actClearEXIF = nullptr,
            *actClearIPTC = nullptr, *actClearXMP = nullptr, *actXMP_IPTC = nullptr, *actSynKeywords = nullptr,
            *actAddKeywords = nullptr, *actEditKeyword = nullptr, *actDeleteKeywords = nullptr, *actSort = nullptr,
            *actMoveUp = nullptr, *actMoveDown = nullptr, *actCheckKeywords = nullptr, *actSelectAll = nullptr,
            *actDeselectAll = nullptr, *actInvertSelection = nullptr, *actCopyKeywords = nullptr,
            *actPasteKeywords = nullptr;
    QAction *actAddAgency = nullptr, *actEditAgency = nullptr, *actSignUp = nullptr,
            *actStatusManagement = nullptr, *actScriptHelp = nullptr, *actVideoGuide = nullptr,
            *actShowHelp = nullptr, *actSupportRequest = nullptr, *actAbout = nullptr, *actFAQ = nullptr,
            *actForum = nullptr, *actConsole = nullptr, *actMigrationWizard = nullptr,
            *actExtendedLogging = nullptr, *actImportIPTCData = nullptr, *actExportIPTCData = nullptr;
    QAction *actRename = nullptr, *actAddToNewSession = nullptr, *actDirectUploading = nullptr,
            *actRebuildUploads = nullptr, *actHideAgency = nullptr, *actStartUploading = nullptr,
            *actStopUploading = nullptr, *actStartWizard = nullptr;

protected:
    void closeEvent(QCloseEvent *event) override;
    // Local files dragged from outside onto the window (MainFolders.cpp).
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct TActionDef;
    static const TActionDef ActionDefs[];

    void CreateActions();
    void CreateRibbon();
    void CreatePopupMenus();
    void CreateLayout();
    QWidget *CreateLeftPages();
    QWidget *CreateCentrePages();
    QWidget *CreateRightPages();
    QWidget *CreateStatusPanel();
    void CreateStatusBar();
    void CreateTimers();
    void TranslatePages();
    void FillGridHeaders();
    void LoadCopyrights();
    void SaveCopyrights();
    void ApplyPanelWidths();
    // Once the window shows with its frame: a frame that reaches past the screen's available
    // area makes the window smaller and moves it, so the whole window fits.
    void FitFrameToScreen();
    bool m_frameFitted = false;
    // The image views' signals, keys, popup menus and film strip (MainViews.cpp).
    void WireViews();
    // EasyMenu as a view's popup menu; its commands act on the active page's selection.
    void EasyMenuOn(QAbstractItemView *view);
    void SelectByKind(const QString &logLine, bool (*isKind)(const QString &));
    void SetEasyLook(TEasyLook look);
    // Easy or EasyReport, whichever the look shows.
    QAbstractItemView *EasyShown() const;
    void OpenFile(const std::shared_ptr<TImageData> &data);
    // The state names the report cells show, read once per BuildReportColumns.
    QString ReportStateName(int state);
    QHash<int, QString> m_reportStateNames;
    bool m_reportColumns = false;
    // The selected rows of a selection, each once (its column-0 index), in view order.
    static QModelIndexList SelectedRows(const QItemSelectionModel *selection);
    // The item a selection change shows: the current item when it is selected, else the first
    // selected one; with nothing selected, the first one deselected.
    static QModelIndex ShownItem(const QItemSelectionModel *selection, const QItemSelection &deselected);
    QList<QAction *> m_languageActions;
    // The item the panes show (an index of an image model) and the path in the status bar; when
    // its row leaves its model (a listing, the keyword filter, a removed upload row) the panes
    // are emptied.
    QPersistentModelIndex m_panesItem;
    bool m_panesShowImage = false;
    QString m_panesPath;
    QList<QPointer<const QAbstractItemModel>> m_panesModels; // watched for rows leaving
    void PanesShow(const QModelIndex &item, const QString &path);
    void PanesFollowModel();
    // Runs a command under the command guard; nothing starts while a long command runs.
    void RunCommand(QObject *sender, const std::function<void()> &command);
    // While a long command lets events through, the other commands are disabled.
    void SetCommandsBusy(bool busy);
    QList<QAction *> m_disabledWhileBusy;
    // A command's start line in the log.
    void LogCommand(const QString &name);

    // Upload views and wizard (MainUpload.cpp, MainWizard.cpp).
    // The report look of an upload view over its model, its groups in STOCK_ID order.
    void SetupUploadView(QTreeView *view, TImageViewModel *model, bool gridLines);
    // FTPMenu on an upload view; the menu remembers which view opened it.
    void UploadMenuOn(QAbstractItemView *view);
    QPointer<QAbstractItemView> m_uploadMenuView;
    void CreateWizardPages();
    // One tick of a queue over the rows of its view, in the view's order.
    void RunUploadQueue(QTimer *timer, QAbstractItemView *view);
    // Deletes the rows of a view that are done for good, with the workers that never started.
    void RemoveFinalUploadRows(TImageViewModel *model);
    // The same, and with keepWaiting false also the rows waiting for their start.
    void DropUploadRows(TImageViewModel *model, bool keepWaiting);
    // Both timers off; started workers aborted and joined, waiting ones deleted. For the close.
    void StopUploadWorkers();
    // StartUpload by row key; explicit: the user asked for this row (Upload Now).
    bool StartUploadRow(quint64 key, bool explicitRequest);
    // The agency's FTP password for this run when the keyring cannot give it: kept from before,
    // or asked for once (explicit: asked again after a cancel). False when there is none.
    bool UploadPassword(int stockId, const QString &reason, bool explicitRequest, QString &password);
    // Stop Uploading only with rows to stop.
    void UpdateUploadCommands();
    std::set<int> m_passwordDeclined; // agencies whose password prompt was cancelled this run
    bool m_askingPassword = false;
    // An agency whose server answered "busy" takes no more uploads at once than it was taking
    // then (at least one), for the rest of the run: rows waiting to try again do not all
    // knock at once and use up their tries on each other.
    void UploadServerBusy(int stockId);
    std::map<int, int> m_agencyUploadLimit;
    // A worker's end: the panes show the image's states as the catalogue holds them now; a
    // refused login or a missing folder is remembered for its agency, with what the agency's
    // data were, and the agency's rows are not sent again until they change or the user chooses
    // Upload Now.
    void UploadEnded(quint64 key);
    struct TLastingFailure {
        QByteArray Fingerprint;
        QString Status;
        QString Detail;
    };
    std::map<int, TLastingFailure> m_lastingFailures;
    // An upload was recorded: the lists' records of the image and the Info grid show the
    // catalogue's states.
    void UploadRecorded(int stockId, const QString &md5);
    // Every list's records of the image (by its digest, or by its file under an older one) take
    // the states the catalogue holds now, and the Info grid shows them for the image on show.
    void ShowUploadedImage(const QString &md5, const QString &fullName);
    // The agencies whose server would not say whether a name is taken and whose files the user
    // chose to send anyway, this run (the answer is not stored).
    std::set<int> m_presenceUnknownAccepted;
    // The upload views' groups and rows carry each agency's name as the catalogue has it now.
    void FollowAgencyNames();
    // The drop-down's entry of that state name (the last of several), set without its handler.
    void ShowStateInCombo(QComboBox *combo, const QString &text);
    // The step the wizard shows, in words for the log.
    QString WizardStepName() const;
    // Ends a run of the wizard: its queue stops, its lists empty (an upload being sent finishes
    // in its row), its buttons go back to their first state and, with hidePage, its page is hidden.
    void EndWizardRun(bool hidePage = true);
    // The catalogue's unfinished uploads, into the log at the start.
    void ReportPartialUploads();
    // Every item of one wizard list into the next (same captions, pictures and records).
    static void CopyWizardItems(const TImageViewModel &from, TImageViewModel &to);
    // The identity and stored states of every record of a wizard list, read again.
    static void RefreshWizardStates(const TImageViewModel &model);
    // Selects exactly the items of a wizard list for which test holds; true when any is.
    bool SelectWizardItems(QAbstractItemView *view, const std::function<bool(const TImageData &)> &test);
    void UpdateWizardNext();

    // The metadata panel's fields, copy buttons and re-keying (MainMetadata.cpp).
    void WireMetadataPanel();
    void QueueMetadataWrite(TMetaField field, const QString &value);
    // The catalogue identity of an item's image: its MD5 while the catalogue knows it, else the
    // one registered for its path, else none (the file is not in the catalogue).
    static QString CatalogueMD5(const TImageData &item);
    // After a write of the item's file: the file is read again (unless writtenMd5 is the digest
    // its writer took of the bytes it put there and the file is still in the state writtenFile
    // its rename left: WrittenFileMD5); the catalogue's record of its path (when the catalogue
    // knows the image: catalogueMd5, taken before the write) follows it through ReKeyFile (another
    // file that still holds the old content keeps the old record; a record whose content the file
    // now equals is joined with it), and so do its keyword rows, the cached thumbnail, the MD5
    // sidecar and the item's MD5 and size. Rows a command stores for the file after the write go
    // under the item's new MD5, so they never reach the copy's record. When the file cannot be
    // read or its keywords cannot (ReKeyFile), throws with the catalogue and the item's MD5 as they
    // were: the catalogue did not follow.
    static void ReKeyImage(TImageData &item, const QString &catalogueMd5, const QString &writtenMd5 = {},
                           const TFileState &writtenFile = {});
    // After a command rewrote the item's file: ReKeyImage, then every other item of the image
    // views that shows the same file takes its new MD5 (FollowFileInViews). catalogueMd5 is
    // CatalogueMD5 taken before the write; empty for a file the catalogue does not hold, which
    // stays out of it. writtenMd5 and writtenFile as for ReKeyImage.
    void FileRewritten(TImageData &item, const QString &catalogueMd5, const QString &writtenMd5 = {},
                       const TFileState &writtenFile = {});
    void FollowFileInViews(const TImageData &item);
    // The keyword box, its add button and the order's save button (MainKeywords.cpp).
    void WireKeywordCommands();
    // Sorts the shown keywords once, marks travelling with them (case ignored).
    void SortKeywordList();
    // Set by the sort command: the keyword list is filled sorted for the rest of the run.
    bool m_keywordsSorted = false;

    // Agencies and image states (MainAgencies.cpp).
    void WireAgencies();
    // The selected item of lvAgencies and its agency; nullptr when none is selected.
    QTreeWidgetItem *SelectedAgency(const TStock **agency = nullptr) const;
    // Sets a state for the selected images at an agency, with progress; Stop runs in every case.
    void SetSelectedImagesState(int stockId, int state);
    // The record of an item given to its view again, so the view repaints it.
    void RefreshItemData(const QModelIndex &item, const std::shared_ptr<TImageData> &data);
    void DrawGridImages();
    // The comment text last written from the open comment editor of a row.
    int m_commentRow = -1;
    QString m_commentWritten;
    // The row whose comment edit has its log line (-1: none yet since the editor opened).
    int m_commentLoggedRow = -1;

    // Batch metadata commands (MainBatchMetadata.cpp).
    // Removes one metadata group ("EXIF", "IPTC" or "XMP") from every selected file.
    void ClearMetadataGroup(const QString &group);
    // Sets the catalogue's states of the items from their "[KalvoStock]" texts: the older agency
    // n is agency n + 1 when asIs, else the mapping's (the dialog's two identifier columns).
    void ImportStates(const std::vector<std::shared_ptr<TImageData>> &items, bool asIs, const QStringList &fromIds,
                      const QStringList &toIds);

    // Console and news (MainConsole.cpp, MainHelp.cpp).
    void ConnectConsoleAndNews();
    void ConsoleRunTool(const QString &tool, const QString &typed);
    void ConsoleRunSQL(const QString &sql);
    // The lists that show the tables a typed statement wrote, filled again (all of them after a
    // change of structure).
    void ConsoleRefreshAfterWrite(const QStringList &tables, bool structure);
    void NewsFetchFinished(const THttpFetchResult &result);
    void NewsLinkClicked(const QUrl &link);
    void StopNews();

    // The keyword filter page's handlers, and its controls disabled while a command runs
    // (MainKeywordFilter.cpp).
    void WireKeywordFilter();
    QList<QWidget *> m_keyFilterDisabledWhileBusy;

    // Sessions and folders (MainSessions.cpp, MainFolders.cpp).
    void WireSessions();
    // The selected item of lvSessions when it carries its session.
    QTreeWidgetItem *SelectedSession(TSession &session) const;
    // Fills one session list with a sort code, the selected session selected again by its id.
    void FillSessionList(QTreeWidget *list, int sortCode, int selectId);
    // The image model of the active page's view: Easy's on Images, EasyPreview's on Browser.
    TImageViewModel *ActivePageModel() const;
    // The session's images into the active page's view.
    void ListSession(int sessionId);
    // The session's "Items" in both session lists, as the catalogue counts them now.
    void ShowSessionCount(int sessionId);
    // The session whose listing a view shows now; -1 when it shows anything else.
    int ListedSession(const TImageViewModel *view) const;
    // Runs a listing now, or, while another runs, tells that one to stop and runs this one from a
    // queued call once it has returned (only the latest waits).
    void StartListing(std::function<void()> listing);
    // Runs the processor into the active page's view, with the window's thumbnail size; nothing
    // when the page has no view.
    void RunListing(TThreadProcessor &processor);
    // Adds the records' files to the session with progress, until Cancel.
    void AddImagesToSession(int sessionId, const std::vector<std::shared_ptr<TImageData>> &images);
    // Before the file at index: at each chunk's start, sends the tool the read of the next
    // chunk's metadata, so it reads while this chunk is registered.
    void ReadMetadataAhead(const QStringList &files, qsizetype index);
    // Adds one file; a file or tool error is logged with the file's name and the add goes on.
    void AddFileLogged(int sessionId, const QString &fileName);
    // Adds the files one by one with progress; Cancel ends the loop.
    void AddFilesLogged(int sessionId, const QStringList &files);
    bool lvSessions2ViewportEvent(QEvent *event);
    TThreadProcessor *m_runningListing = nullptr;
    // The session each view listed last, with the view's generation at the listing's end.
    std::map<const TImageViewModel *, std::pair<int, quint64>> m_listedSession;
    std::function<void()> m_pendingListing;

    QStringList m_copyrightNotices;
    // Set by creation once it read the copyright list and the layout: a window whose creation
    // stopped half-way writes neither back over the user's files at close.
    bool m_copyrightsLoaded = false;
    bool m_layoutLoaded = false;
    // Panel widths from the settings, applied once the window shows and the splitters have room.
    int m_leftPanelWidth = 257;
    int m_rightPanelWidth = 314;
    bool m_panelWidthsApplied = false;
    // The session to select once the window first shows (-1: none), from the settings.
    int m_restoreSessionId = -1;
    void RestoreSession();
    bool m_closed = false;
    QString m_creationFailure;
    // What LoadLayout restored, for a window that is saved before it ever showed.
    QRect m_normalBounds;
};
