// The upload wizard: four steps on pcWizard. Files are chosen (step 1), given keywords on the
// Metadata page (step 2) and a ready state on the Info page (step 3), and uploaded through
// EasyWiz4 and its queue (step 4).
#include "Main.h"

#include "BusyCursor.h"
#include "CommandGuard.h"
#include "Dialogs.h"
#include "Exceptions.h"
#include "FileKeywords.h"
#include "ImageGridView.h"
#include "ImageViewDelegate.h"
#include "uDM.h"
#include "uImageView.h"
#include "uImages.h"
#include "uLog.h"
#include "uProcessors.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPushButton>
#include <QScopeGuard>
#include <QSet>
#include <QSqlQuery>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>
#include <algorithm>

namespace {

// Sets the Qt object name from a Latin-1 C string and hands back the same pointer with its own
// type, so a widget can be created, named and stored in one expression.
template <typename W> W *named(W *widget, const char *name) {
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

// The image's state rows at the agencies, as the catalogue holds them.
TStockStates imageStockRows(const QString &md5) {
    TStockStates states;
    QSqlQuery query(StockDBPro->Connection);
    // The MD5 is bound as a parameter, not spliced into the SQL text; an MD5 with no rows gives an
    // empty list.
    TStockDBPro::Exec(query,
                      QStringLiteral("select STOCK_ID, STATE_ID, UPLOAD_COMMENT, UPLOAD_DATE from IMAGE_STOCK "
                                     "where MD5 = ?"),
                      {md5});
    while (query.next()) {
        TStockState state;
        state.STOCK_ID = query.value(0).toInt();
        state.STATE_ID = query.value(1).toInt();
        state.UPLOAD_COMMENT = query.value(2).toString();
        // A NULL date leaves UPLOAD_DATE at the TStockState default instead of converting a null
        // value.
        if (!query.isNull(3))
            state.UPLOAD_DATE = SqlToDateTime(query.value(3));
        states.push_back(std::move(state));
    }
    return states;
}

// A file as step 1 knows it: the file a path or a link names.
QString listedFile(const QString &fileName) {
    // canonicalFilePath resolves links and returns an empty string for a file that does not exist,
    // so the absolute path is the fallback and even a vanished file still gets a key to compare.
    const QString real = QFileInfo(fileName).canonicalFilePath();
    return real.isEmpty() ? QFileInfo(fileName).absoluteFilePath() : real;
}

// The files step 1 lists.
QSet<QString> listedFiles(const TImageViewModel &model) {
    // Entries without data are skipped; keys go through listedFile so that two names for one file
    // compare equal.
    QSet<QString> files;
    for (const std::shared_ptr<TImageData> &data : model.AllImageData())
        if (data)
            files.insert(listedFile(data->FullName));
    return files;
}

// One file into step 1's list, once however often it is added; a file that is gone or cannot
// be read leaves no item.
void addWizardItem(TfrmMain &window, const QString &fileName, QSet<QString> &listed) {
    // The duplicate test runs before any disk or catalogue work, so a repeated file costs no
    // thumbnail or query.
    const QString file = listedFile(fileName);
    if (listed.contains(file)) {
        AppLog->Add(QStringLiteral("Wizard: %1 is listed already").arg(fileName));
        return;
    }
    TViewItem item;
    try {
        if (window.AddWizardFile(item, fileName)) {
            window.EasyWizModel->AppendItem(-1, std::move(item));
            // The key is recorded only after a successful append, so a file that failed can still
            // be tried again later in the same batch.
            listed.insert(file);
        } else {
            AppLog->Add(QStringLiteral("Wizard: no file ") + fileName);
        }
    } catch (const std::exception &e) {
        AppLog->Add(QStringLiteral("Wizard: ") + exceptionMessage(e));
    }
}

} // namespace

// ---- The pages.

void TfrmMain::CreateWizardPages() {
    const char *const captionNames[4] = {"pnlWiz1", "pnlWiz2", "pnlWiz3", "pnlWiz4"};
    const char *const captions[4] = {
        "Add some files or folders. Images will be prepared to uploading.",
        "Select images and enter description and keywords at the Metadata tab.",
        "Select images and select \"Ready to upload\" state at the Info tab near the needed stocks.",
        "Push Upload button for start uploading and waiting for uploading process finished",
    };
    QLabel **panels[4] = {&pnlWiz1, &pnlWiz2, &pnlWiz3, &pnlWiz4};
    QVBoxLayout *columns[4];
    QHBoxLayout *buttons[4];
    // pcWizard must already hold four pages, since widget(0) to widget(3) are used. Each page gets
    // a column of caption panel, then view, then button row, in that order of adding.
    for (int i = 0; i < 4; ++i) {
        QWidget *page = pcWizard->widget(i);
        columns[i] = new QVBoxLayout(page);
        columns[i]->setContentsMargins(4, 4, 4, 4);
        auto panel = named(new QLabel(QString::fromUtf8(captions[i]), page), captionNames[i]);
        panel->setWordWrap(true);
        panel->setFrameShape(QFrame::StyledPanel);
        panel->setMargin(8);
        *panels[i] = panel;
        columns[i]->addWidget(panel);
        // The button rows have no parent yet; addLayout at the end hands them to the columns,
        // after the views, so they sit at the bottom.
        buttons[i] = new QHBoxLayout;
    }

    // The model is owned by the window and shown through the flat proxy. It is written back
    // through the reference, so the member pointer is set before the view is returned.
    auto thumbnails = [this](int step, const char *name, TImageViewModel *&model) {
        model = new TImageViewModel(this);
        model->SetHeaders({QStringLiteral("FileName"), QStringLiteral("Size"), QStringLiteral("Date"),
                           QStringLiteral("File Type")});
        model->SetShowGroupMargins(false);
        auto flat = new TFlatImageViewProxy(this);
        flat->setSourceModel(model);
        auto view = named(new TImageGridView(pcWizard->widget(step)), name);
        view->setModel(flat);
        SetupThumbnailView(view, QSize(130, 149), QSize(ThumbnailSize, ThumbnailSize));
        view->setSelectionMode(QAbstractItemView::ExtendedSelection);
        view->setEditTriggers(QAbstractItemView::NoEditTriggers);
        return view;
    };
    EasyWiz = thumbnails(0, "EasyWiz", EasyWizModel);
    EasyWiz2 = thumbnails(1, "EasyWiz2", EasyWiz2Model);
    EasyWiz3 = thumbnails(2, "EasyWiz3", EasyWiz3Model);
    // Step 4 uses a tree view set up as an upload list, not a thumbnail grid.
    EasyWiz4Model = new TImageViewModel(this);
    EasyWiz4 = named(new QTreeView(pcWizard->widget(3)), "EasyWiz4");
    SetupUploadView(EasyWiz4, EasyWiz4Model, false);
    QAbstractItemView *const views[4] = {EasyWiz, EasyWiz2, EasyWiz3, EasyWiz4};
    // Stretch factor 1 gives the view all spare height between caption and buttons.
    for (int i = 0; i < 4; ++i)
        columns[i]->addWidget(views[i], 1);

    // buttons is captured by reference, which only holds while CreateWizardPages runs. The click
    // lambda itself keeps just the button and the member pointer, and each click runs the handler
    // through RunCommand with that button.
    auto button = [this, &buttons](int step, const char *name, const char *caption, void (TfrmMain::*handler)()) {
        auto b = named(new QPushButton(QString::fromLatin1(caption), pcWizard->widget(step)), name);
        buttons[step]->addWidget(b);
        connect(b, &QPushButton::clicked, this, [this, b, handler] { RunCommand(b, [this, handler] { (this->*handler)(); }); });
        return b;
    };
    btnFiles = button(0, "btnFiles", "Add Files", &TfrmMain::btnFilesClick);
    btnFolder = button(0, "btnFolder", "Add Folder", &TfrmMain::btnFolderClick);
    btnDelete = button(0, "btnDelete", "Delete", &TfrmMain::btnDeleteClick);
    // Widgets added before the stretch sit left and those after it sit right, so Next ends up
    // apart from Add Files, Add Folder and Delete.
    buttons[0]->addStretch(1);
    btnNext = button(0, "btnNext", "Next", &TfrmMain::btnNextClick);
    // Next stays off until UpdateWizardNext finds at least one listed item.
    btnNext->setEnabled(false);
    btnBack2 = button(1, "btnBack2", "Back", &TfrmMain::btnBack2Click);
    buttons[1]->addStretch(1);
    btnNext2 = button(1, "btnNext2", "Next", &TfrmMain::btnNext2Click);
    btnBack3 = button(2, "btnBack3", "Back", &TfrmMain::btnBack3Click);
    buttons[2]->addStretch(1);
    btnNext3 = button(2, "btnNext3", "Next", &TfrmMain::btnNext3Click);
    btnUpload = button(3, "btnUpload", "Upload", &TfrmMain::btnUploadClick);
    btnPause = button(3, "btnPause", "Pause", &TfrmMain::btnPauseClick);
    buttons[3]->addStretch(1);
    btnFinish = button(3, "btnFinish", "Finish", &TfrmMain::btnFinishClick);
    for (int i = 0; i < 4; ++i)
        columns[i]->addLayout(buttons[i]);
    // The steps' buttons never widen the centre at the side panels' cost.
    pcWizard->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
}

// ---- Step 1.

bool TfrmMain::AddWizardFile(TViewItem &Item, const QString &FileName) {
    const QFileInfo info(FileName);
    // A missing path or a directory returns false without throwing; addWizardItem logs it as "no
    // file".
    if (!info.exists() || info.isDir())
        return false;
    auto data = std::make_shared<TImageData>();
    data->FileName = info.fileName();
    data->FileSize = info.size();
    data->FileDate = info.lastModified();
    data->FilePath = info.absolutePath();
    // FilePath always ends with a slash. For /photos/a.jpg it becomes /photos/ with FileName
    // a.jpg, and for /a.jpg absolutePath is already / and is left as is.
    if (!data->FilePath.endsWith(u'/'))
        data->FilePath += u'/';
    data->FullName = info.absoluteFilePath();

    // The cache entry depends on path and size, so a file whose size changed misses the cache and
    // gets a fresh thumbnail that is then stored.
    const QString entry = IDBCacheFile(data->FullName, data->FileSize);
    QImage thumbnail = LoadCachedThumbnail(entry);
    if (thumbnail.isNull()) {
        thumbnail = CreateThumbnail(data->FullName, ThumbnailSize);
        StoreCachedThumbnail(entry, thumbnail);
    }
    // The identity and the stored states also on first sight: step 3 shows and tests them, and
    // an image the catalogue has "Ready to upload" somewhere is ready.
    // Registered first: a file changed since it was catalogued takes its record, and its states,
    // along to what it holds now.
    data->MD5 = CatalogueCurrentFile(*StockDBPro, data->FullName);
    data->StockStates = imageStockRows(data->MD5);
    Item.Captions = {data->FileName};
    Item.Thumbnail = thumbnail;
    Item.Data = std::move(data);
    return true;
}

// Called after each add or delete, so Next reflects whether step 1 lists anything.
void TfrmMain::UpdateWizardNext() { btnNext->setEnabled(EasyWizModel->TotalItemCount() > 0); }

void TfrmMain::btnFilesClick() {
    AppLog->Add(QStringLiteral("Wizard: add files"));
    // With patterns *.jpg and *.tif the filter reads "Pictures (*.jpg *.tif)".
    const QString filter = QStringLiteral("Pictures (") + SupportedFilePatterns().join(u' ') + u')';
    const QStringList files = Dialogs().OpenFiles(QString(), QString(), filter, true);
    // The set is built once and grows with each add, so a file picked twice in one dialog is also
    // listed once.
    QSet<QString> listed = listedFiles(*EasyWizModel);
    for (const QString &file : files)
        addWizardItem(*this, file, listed);
    UpdateWizardNext();
}

void TfrmMain::btnFolderClick() {
    AppLog->Add(QStringLiteral("Wizard: add folder"));
    // Cleared before the walk, since the callback stops the walk by returning false once it is
    // set.
    CancelRequested = false;
    {
        // Stop() runs on every way out of the block, including a cancelled folder dialog or an
        // exception, before UpdateWizardNext.
        const auto stop = qScopeGuard([] { Stop(); });
        QString folder;
        if (BrowseForFolder(folder, QStringLiteral("Select folder"))) {
            StartProgress(GetFilesCount(folder));
            QSet<QString> listed = listedFiles(*EasyWizModel);
            ForEachSupportedFile(folder, [this, &listed](const QString &file) {
                addWizardItem(*this, file, listed);
                IncProgress();
                // Letting events through keeps the window painting and lets a cancel click set
                // CancelRequested between files.
                ProcessMessages();
                return !CancelRequested;
            });
        }
    }
    UpdateWizardNext();
}

void TfrmMain::btnDeleteClick() {
    AppLog->Add(QStringLiteral("Wizard: delete files"));
    // Keys are collected first because removing rows invalidates the selected indexes.
    std::vector<quint64> keys;
    for (const QModelIndex &row : SelectedRows(EasyWiz->selectionModel()))
        keys.push_back(row.data(TImageViewModel::KeyRole).toULongLong());
    for (auto key = keys.rbegin(); key != keys.rend(); ++key)
        EasyWizModel->RemoveItem(*key);
    // Once the last item is gone, the model is also cleared of whatever else it holds.
    if (EasyWizModel->TotalItemCount() == 0)
        EasyWizModel->Clear();
    UpdateWizardNext();
}

void TfrmMain::CopyWizardItems(const TImageViewModel &from, TImageViewModel &to) {
    // The target is emptied first, then every group's items are copied by value into its default
    // group (-1), so the target is flat whatever groups the source had.
    to.Clear();
    for (int g = 0; g < from.GroupCount(); ++g)
        for (TViewItem item : from.Group(g).Items) {
            item.Key = 0; // the record stays the one of step 1
            to.AppendItem(-1, std::move(item));
        }
}

void TfrmMain::RefreshWizardStates(const TImageViewModel &model) {
    // Step 2 may have rewritten the files (their records follow them) and the states may have
    // changed anywhere since step 1: the grid of step 3 shows what the catalogue holds now.
    for (const std::shared_ptr<TImageData> &data : model.AllImageData()) {
        // Files that are gone keep the MD5 and states they had, and are not looked up again.
        if (!data || !QFileInfo::exists(data->FullName))
            continue;
        try {
            // A file changed elsewhere since step 1 is re-keyed, as every listing does.
            data->MD5 = CurrentCatalogueMD5(*StockDBPro, data->FullName, data->MD5);
            data->StockStates = imageStockRows(data->MD5);
        } catch (const std::exception &e) {
            AppLog->Add(QStringLiteral("Wizard: ") + exceptionMessage(e));
        }
    }
}

bool TfrmMain::SelectWizardItems(QAbstractItemView *view, const std::function<bool(const TImageData &)> &test) {
    const QAbstractItemModel *model = view->model();
    // Each selection range spans a whole row, from column 0 to the last. With no columns,
    // lastColumn stays 0 instead of -1.
    const int lastColumn = std::max(0, model->columnCount() - 1);
    QItemSelection chosen;
    for (int row = 0; row < model->rowCount(); ++row) {
        const QModelIndex index = model->index(row, 0);
        const std::shared_ptr<TImageData> data = ItemData(index);
        if (data && test(*data))
            chosen.append(QItemSelectionRange(index, model->index(row, lastColumn)));
    }
    // One change of the selection, so the panels follow it once.
    view->selectionModel()->select(chosen, QItemSelectionModel::ClearAndSelect);
    return !chosen.isEmpty();
}

QString TfrmMain::WizardStepName() const {
    // Used only in log lines; an index outside 0 to 3 gives "no step".
    switch (pcWizard->currentIndex()) {
    case 0: return QStringLiteral("files step");
    case 1: return QStringLiteral("keywords step");
    case 2: return QStringLiteral("states step");
    case 3: return QStringLiteral("upload step");
    default: return QStringLiteral("no step");
    }
}

void TfrmMain::btnNextClick() {
    {
        // The busy cursor covers only the copy and is gone before the page changes.
        const TBusyCursor busy;
        CopyWizardItems(*EasyWizModel, *EasyWiz2Model);
    }
    // The right panel switches to Metadata together with the page, so the keyword fields are at
    // hand in step 2.
    pcRight->setCurrentIndex(pcRightMetadata);
    pcWizard->setCurrentIndex(1);
    AppLog->Add(QStringLiteral("Wizard: ") + WizardStepName());
}

// ---- Steps 2 and 3.

void TfrmMain::btnNext2Click() {
    QStringList lacking;
    {
        const TBusyCursor busy;
        // The test both collects names and decides the selection, so afterwards exactly the images
        // without keywords are selected.
        SelectWizardItems(EasyWiz2, [&lacking](const TImageData &image) {
            const bool none = GetKeywordItems(image.FullName).isEmpty();
            if (none)
                lacking << image.FileName;
            return none;
        });
    }
    if (!lacking.isEmpty()) {
        AppLog->Add(QStringLiteral("Wizard: %1 (%2 of the images have no keywords)")
                        .arg(WizardStepName())
                        .arg(lacking.size()));
        // The images were selected here, not by the user: the message names them, and the panel
        // shows the first, where its keywords are typed.
        const QModelIndexList selected = SelectedRows(EasyWiz2->selectionModel());
        // lacking is not empty only if the test matched a row, so selected holds at least that
        // row. NoUpdate moves the current index without touching the selection.
        EasyWiz2->selectionModel()->setCurrentIndex(selected.first(), QItemSelectionModel::NoUpdate);
        EasyWiz2->scrollTo(selected.first());
        RefreshMetadataPanel();
        // With 3 such images the message lists their names, e.g. "These images have no keywords:
        // a.jpg, b.jpg, c.jpg"; with 6 it reads "6 of the listed images have no keywords".
        constexpr int NamesShown = 5;
        ShowMessage(lacking.size() <= NamesShown
                        ? GetLangText(QStringLiteral("NoKeywordsNamed"), QStringLiteral("These images have no keywords:")) +
                              QLatin1Char(' ') + lacking.join(QStringLiteral(", "))
                        : GetLangText(QStringLiteral("NoKeywordsCount"), QStringLiteral("%1 of the listed images have no keywords"))
                              .arg(lacking.size()));
        // Returning leaves the wizard on step 2 with the offending images selected.
        return;
    }
    {
        const TBusyCursor busy;
        // The states are refreshed before the copy, so step 3's items carry the current MD5 and
        // states.
        RefreshWizardStates(*EasyWiz2Model);
        CopyWizardItems(*EasyWiz2Model, *EasyWiz3Model);
    }
    pcRight->setCurrentIndex(pcRightInfo);
    pcWizard->setCurrentIndex(2);
    AppLog->Add(QStringLiteral("Wizard: ") + WizardStepName());
}

void TfrmMain::btnNext3Click() {
    bool notReady = false;
    {
        const TBusyCursor busy;
        // The states are read from the catalogue now, not from the item's stored StockStates, so a
        // state set on the Info tab during step 3 counts. Images with no state 2 at any agency are
        // selected, and notReady is true if there is at least one.
        notReady = SelectWizardItems(EasyWiz3, [](const TImageData &image) {
            TStockStates states;
            StockDBPro->GetImageStates(image.MD5, states);
            return std::none_of(states.cbegin(), states.cend(), [](const TStockState &s) { return s.STATE_ID == 2; });
        });
    }
    if (notReady) {
        AppLog->Add(QStringLiteral("Wizard: %1 (%2 of the images are ready to upload at no agency)")
                        .arg(WizardStepName())
                        .arg(SelectedRows(EasyWiz3->selectionModel()).size()));
        ShowMessage(GetLangText(QStringLiteral("SetReadyState"),
                                QStringLiteral("You should assign `Ready to upload` state for selected files")));
        return;
    }
    {
        // Every image ready at an enabled agency, not only the wizard's files.
        const TBusyCursor busy;
        // The processor fills EasyWiz4Model while the busy cursor is shown, so step 4's list is
        // complete when its page appears.
        TUploadsProcessor processor(*StockDBPro);
        processor.SetListView(EasyWiz4Model);
        processor.SetImageList(ThumbnailSize);
        processor.Execute();
    }
    pcRight->setCurrentIndex(pcRightInfo);
    pcWizard->setCurrentIndex(3);
    AppLog->Add(QStringLiteral("Wizard: ") + WizardStepName());
}

void TfrmMain::btnBack2Click() {
    AppLog->Add(QStringLiteral("Wizard: back to the files"));
    pcWizard->setCurrentIndex(0);
}

void TfrmMain::btnBack3Click() {
    AppLog->Add(QStringLiteral("Wizard: back to the keywords"));
    pcWizard->setCurrentIndex(1);
}

// ---- Step 4.

void TfrmMain::btnUploadClick() {
    AppLog->Add(QStringLiteral("Wizard: upload"));
    // Uploading is driven by WizTimer's ticks; this handler only starts the timer.
    WizTimer->start();
}

void TfrmMain::btnPauseClick() {
    // The timer's own state decides pause or resume, and the caption is changed to name the next
    // action.
    if (WizTimer->isActive()) {
        AppLog->Add(QStringLiteral("Wizard: pause"));
        WizTimer->stop();
        btnPause->setText(QStringLiteral("Resume"));
    } else {
        AppLog->Add(QStringLiteral("Wizard: resume"));
        WizTimer->start();
        btnPause->setText(QStringLiteral("Pause"));
    }
}

void TfrmMain::btnFinishClick() {
    AppLog->Add(QStringLiteral("Wizard: finish"));
    EndWizardRun();
}
