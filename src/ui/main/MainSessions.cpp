// Sessions in the main window: the session lists and their refills, listing a session, the
// session commands, the session's own keywords, and the enabling of the session commands.
#include "Main.h"

#include "CommandGuard.h"
#include "Dialogs.h"
#include "Exceptions.h"
#include "ImageGridView.h"
#include "MainSessionTargets.h"
#include "MetadataTool.h"
#include "PictureLabel.h"
#include "SharedHelpers.h"
#include "uDM.h"
#include "uImageView.h"
#include "uImages.h"
#include "uInputQuery.h"
#include "uLog.h"
#include "uProcessors.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDate>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QScopeGuard>
#include <QSignalBlocker>
#include <QStyledItemDelegate>
#include <QTabWidget>
#include <QTreeWidget>

#include <utility>

namespace {
// The caption editor of the session lists: the edit ends in the window's handler, which alone
// decides what the item shows. Nothing else edits captions, so fills that set item data never
// reach the handler.
class TSessionCaptionDelegate : public QStyledItemDelegate {
public:
    using TEdited = std::function<void(const QModelIndex &, const QString &)>;
    TSessionCaptionDelegate(QObject *parent, TEdited edited) : QStyledItemDelegate(parent), m_edited(std::move(edited)) {}

    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option, const QModelIndex &index) const override {
        return index.column() == 0 ? QStyledItemDelegate::createEditor(parent, option, index) : nullptr;
    }
    void setModelData(QWidget *editor, QAbstractItemModel *, const QModelIndex &index) const override {
        if (auto edit = qobject_cast<QLineEdit *>(editor))
            m_edited(index, edit->text());
    }

private:
    TEdited m_edited;
};

// The hourglass for the lifetime of the object, also when the command throws.
class TWaitCursor {
public:
    TWaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~TWaitCursor() { QApplication::restoreOverrideCursor(); }
    TWaitCursor(const TWaitCursor &) = delete;
    TWaitCursor &operator=(const TWaitCursor &) = delete;
};

// Typed keyword lists use "," alone between their words.
QString normaliseSeparators(QString text) {
    for (const char *separator : {" , ", ", ", "; ", ";"})
        text.replace(QLatin1String(separator), QStringLiteral(","));
    return text;
}

QString checkedItems(const QListWidget *list) {
    QStringList checked;
    for (int i = 0; i < list->count(); ++i)
        if (list->item(i)->checkState() == Qt::Checked)
            checked << list->item(i)->text();
    return checked.join(QLatin1Char(','));
}

void ShowEmptySessionName() {
    ShowMessage(GetLangText(QStringLiteral("EmptySessionName"), QStringLiteral("A session needs a name.")));
}

// Errors of one file that end only that file's step: unreadable files, a tool that cannot run.
// Catalogue errors and silent aborts end the command.
template <typename F> void perFile(const QString &fileName, F &&step) {
    try {
        step();
    } catch (const EDatabaseError &) {
        throw;
    } catch (const EAbort &) {
        throw;
    } catch (const std::exception &e) {
        AppLog->Add(QStringLiteral("Skipped %1: %2").arg(fileName, exceptionMessage(e)));
    }
}
} // namespace

// ---- Wiring and enabling.

void TfrmMain::WireSessions() {
    connect(lvSessions, &QTreeWidget::itemSelectionChanged, this, [this] {
        UpdateSessionActions();
        const QList<QTreeWidgetItem *> selected = lvSessions->selectedItems();
        QTreeWidgetItem *item = selected.isEmpty() ? nullptr : selected.first();
        GuardEvent(lvSessions, [this, item] { lvSessionsChange(item); });
    });
    connect(lvSessions, &QTreeWidget::itemClicked, this,
            [this](QTreeWidgetItem *item) { RunCommand(lvSessions, [this, item] { lvSessionsClick(item); }); });
    for (QTreeWidget *list : {lvSessions, lvSessions2}) {
        list->setItemDelegate(new TSessionCaptionDelegate(list, [this, list](const QModelIndex &index, const QString &text) {
            QTreeWidgetItem *item = list->topLevelItem(index.row());
            GuardEvent(list, [this, item, text] { lvSessionsEdited(item, text); });
        }));
        list->header()->setSectionsClickable(true);
        connect(list->header(), &QHeaderView::sectionClicked, this, [this, list](int column) {
            RunCommand(list->header(), [this, list, column] { lvSessionsColumnClick(list, column); });
        });
    }
    lvSessions2->viewport()->installEventFilter(this);
    connect(FilesTree->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex &current) { GuardEvent(FilesTree, [this, current] { FilesTreeChange(current); }); });

    // A view emptied shows no session any more; a new listing moves its generation on.
    for (TImageViewModel *view : {EasyModel, EasyPreviewModel})
        connect(view, &QAbstractItemModel::modelReset, this, [this, view] { m_listedSession.erase(view); });
    QItemSelectionModel *easySelection = Easy->selectionModel();
    connect(easySelection, &QItemSelectionModel::selectionChanged, this, [this] { UpdateSessionActions(); });
    connect(Easy->model(), &QAbstractItemModel::modelReset, this, [this] { UpdateSessionActions(); });
    connect(Easy->model(), &QAbstractItemModel::rowsRemoved, this, [this] { UpdateSessionActions(); });
    // After the window re-enabled what a long command disabled.
    connect(&TCommandState::instance(), &TCommandState::busyChanged, this, [this](bool busy) {
        if (!busy)
            UpdateSessionActions();
    });
    UpdateSessionActions();
}

void TfrmMain::UpdateSessionActions() {
    // While a command lets events through every command is disabled; its end comes back here.
    if (TCommandState::instance().Busy())
        return;
    const bool session = !lvSessions->selectedItems().isEmpty();
    for (QAction *action : {actDeleteSession, actAddFolder, addFilesToSession, actRebuildThumbnails,
                            actAddSessionKeywords, actAddkeywordsToSession, actDeleteKeywordsFromSession})
        action->setEnabled(session);
    actDeleteFromSession->setEnabled(session && Easy->selectionModel()->hasSelection());
}

// ---- Session lists.

QTreeWidgetItem *TfrmMain::SelectedSession(TSession &session) const {
    const QList<QTreeWidgetItem *> selected = lvSessions->selectedItems();
    if (selected.isEmpty() || !TSessionListWidget::SessionOf(selected.first(), session))
        return nullptr;
    return selected.first();
}

void TfrmMain::FillSessionList(QTreeWidget *list, int sortCode, int selectId) {
    // A fill is no selection of the user's: the handlers hear nothing of it.
    const QSignalBlocker quiet(list);
    const QSignalBlocker quietSelection(list->selectionModel());
    TSessionListWidget target(list);
    StockDBPro->FillSessionList(target, sortCode);
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        TSession session;
        QTreeWidgetItem *item = list->topLevelItem(i);
        if (TSessionListWidget::SessionOf(item, session) && session.id == selectId) {
            list->setCurrentItem(item);
            break;
        }
    }
    list->viewport()->update();
}

void TfrmMain::RestoreSession() {
    const int id = std::exchange(m_restoreSessionId, -1);
    // Only while nothing was chosen since the window opened; a session since deleted is skipped.
    TSession selected;
    if (SelectedSession(selected) || pcLeft->currentIndex() != pcLeftSessions)
        return;
    for (int i = 0; i < lvSessions->topLevelItemCount(); ++i) {
        TSession session;
        QTreeWidgetItem *item = lvSessions->topLevelItem(i);
        if (TSessionListWidget::SessionOf(item, session) && session.id == id) {
            lvSessions->setCurrentItem(item); // listed as the user's choice is
            return;
        }
    }
}

void TfrmMain::RefillSessions() {
    TSession selected;
    const int selectId = SelectedSession(selected) ? selected.id : -1;
    FillSessionList(lvSessions, -3, selectId);
    FillSessionList(lvSessions2, -3, -1);
    {
        const QSignalBlocker quiet(cbSessions);
        TSessionComboWidget combo(cbSessions);
        StockDBPro->FillSessionCombo(combo);
    }
    // What the selection change of a refill did: the keywords of the session selected now.
    LoadSessionKeywords();
    UpdateSessionActions();
}

void TfrmMain::lvSessionsColumnClick(QTreeWidget *list, int column) {
    switch (column) {
    case 0: SessionSortOrder = SessionSortOrder == 1 ? -1 : 1; break;
    case 1: SessionSortOrder = SessionSortOrder == 2 ? -2 : 2; break;
    case 2: SessionSortOrder = SessionSortOrder == 3 ? -3 : 3; break;
    default: break;
    }
    TSession selected;
    const bool own = list == lvSessions;
    FillSessionList(list, SessionSortOrder, own && SelectedSession(selected) ? selected.id : -1);
    if (own) {
        LoadSessionKeywords();
        UpdateSessionActions();
    }
}

void TfrmMain::LoadSessionKeywords() {
    const QSignalBlocker quiet(clbSessionKeywords);
    clbSessionKeywords->clear();
    TSession session;
    if (!SelectedSession(session))
        return;
    for (const QString &keyword : StockDBPro->GetSessionKeywords(session.id).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        auto item = new QListWidgetItem(keyword, clbSessionKeywords);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Unchecked);
    }
}

// ---- Listing a session.

TImageViewModel *TfrmMain::ActivePageModel() const {
    if (pc->currentWidget() == tsFiles)
        return EasyModel;
    if (pc->currentWidget() == tsBrowser)
        return EasyPreviewModel;
    return nullptr;
}

void TfrmMain::StartListing(std::function<void()> listing) {
    if (m_runningListing) {
        // The running listing is further down this stack, inside its event processing: it cannot
        // return before this handler does. It stops after its current image, and the new one
        // runs once it has returned.
        m_runningListing->Terminate();
        m_pendingListing = std::move(listing);
        return;
    }
    // A listing that still waits is older than this one.
    m_pendingListing = {};
    listing();
}

void TfrmMain::RunListing(TThreadProcessor &processor) {
    TImageViewModel *view = ActivePageModel();
    if (!view)
        return;
    processor.SetListView(view);
    processor.SetImageList(ThumbnailSize);
    m_runningListing = &processor;
    const auto done = qScopeGuard([this] {
        m_runningListing = nullptr;
        if (!m_pendingListing)
            return;
        QMetaObject::invokeMethod(
            this,
            [this] {
                std::function<void()> next = std::exchange(m_pendingListing, {});
                if (next)
                    GuardEvent(this, [this, &next] { StartListing(std::move(next)); });
            },
            Qt::QueuedConnection);
    });
    processor.Execute();
}

void TfrmMain::ListSession(int sessionId) {
    StartListing([this, sessionId] {
        TSessionProcessor processor(*StockDBPro);
        processor.SetSmallImageList(32);
        processor.SetSessionID(sessionId);
        CancelRequested = false;
        TImageViewModel *view = ActivePageModel();
        RunListing(processor);
        // Until the view is emptied or lists anything else, it shows this session.
        if (view)
            m_listedSession[view] = {sessionId, view->Generation()};
        // The listing shows the session as the catalogue holds it now: so does its count.
        ShowSessionCount(sessionId);
    });
}

int TfrmMain::ListedSession(const TImageViewModel *view) const {
    const auto found = m_listedSession.find(view);
    return found != m_listedSession.end() && found->second.second == view->Generation() ? found->second.first : -1;
}

void TfrmMain::ShowSessionCount(int sessionId) {
    const int count = StockDBPro->GetSessionImageCount(sessionId);
    for (QTreeWidget *list : {lvSessions, lvSessions2}) {
        const QSignalBlocker quiet(list);
        for (int i = 0; i < list->topLevelItemCount(); ++i) {
            QTreeWidgetItem *item = list->topLevelItem(i);
            TSession session;
            if (!TSessionListWidget::SessionOf(item, session) || session.id != sessionId)
                continue;
            session.CNT = count;
            item->setData(0, Qt::UserRole, QVariant::fromValue(session));
            item->setText(1, QString::number(count));
        }
    }
}

void TfrmMain::lvSessionsChange(QTreeWidgetItem *item) {
    LoadSessionKeywords();
    TSession session;
    if (!item || lvSessions->selectedItems().isEmpty() || !item->isSelected() ||
        !TSessionListWidget::SessionOf(item, session) || session.id == LastSessionID)
        return;
    LastSelectedItem = QPersistentModelIndex();
    AppLog->Add(QStringLiteral("Select session"));
    LastSessionID = session.id;
    Image->ClearPicture();
    ClearStockGrid();
    if (pc->currentWidget() != tsFiles && pc->currentWidget() != tsBrowser)
        pc->setCurrentWidget(tsFiles);
    ListSession(session.id);
}

void TfrmMain::lvSessionsClick(QTreeWidgetItem *item) {
    // A click on the selected session changes no selection. Whenever the view shows anything but
    // this session's listing (emptied by the keyword filter, a listing of the session combo or of
    // a folder made meanwhile), the click lists the session again.
    TSession session;
    if (!item || !item->isSelected() || !TSessionListWidget::SessionOf(item, session))
        return;
    const TImageViewModel *page = ActivePageModel() ? ActivePageModel() : EasyModel;
    if (ListedSession(page) == session.id)
        return;
    LastSessionID = -1;
    lvSessionsChange(item);
}

void TfrmMain::RefreshSession() {
    TSession session;
    if (!SelectedSession(session))
        return;
    ShowSessionCount(session.id);
    if (!ActivePageModel())
        return;
    LastSessionID = session.id;
    ListSession(session.id);
}

// ---- Session commands.

void TfrmMain::actNewSessionExecute() {
    AppLog->Add(QStringLiteral("Creating session..."));
    StockDBPro->NewSession(QStringLiteral("Session (") +
                           QLocale::system().toString(QDate::currentDate(), QLocale::ShortFormat) + QLatin1Char(')'));
    LastSessionID = -1;
    RefillSessions();
}

void TfrmMain::actRenameExecute() {
    TSession session;
    QTreeWidgetItem *item = SelectedSession(session);
    if (!item)
        return;
    lvSessions->setFocus();
    lvSessions->setCurrentItem(item, 0, QItemSelectionModel::NoUpdate);
    lvSessions->editItem(item, 0);
}

void TfrmMain::lvSessionsEdited(QTreeWidgetItem *item, const QString &text) {
    TSession session;
    if (!TSessionListWidget::SessionOf(item, session))
        return;
    // A blank name is not stored, and the caption keeps the stored one. The message waits until
    // the editor has closed.
    if (text.trimmed().isEmpty()) {
        QMetaObject::invokeMethod(
            this, [this] { GuardEvent(this, [] { ShowEmptySessionName(); }); }, Qt::QueuedConnection);
        return;
    }
    StockDBPro->RenameSession(session.id, text);
    item->setText(0, text);
    // The lists are filled again once the editor has closed: its item must outlive the edit.
    QMetaObject::invokeMethod(
        this, [this] { GuardEvent(this, [this] { RefillSessions(); }); }, Qt::QueuedConnection);
}

void TfrmMain::actDeleteSessionExecute() {
    AppLog->Add(QStringLiteral("Delete session..."));
    TSession session;
    if (!SelectedSession(session))
        return;
    {
        const TWaitCursor wait;
        StockDBPro->DeleteSession(session.id);
    }
    RefillSessions();
    EasyModel->Clear();
}

void TfrmMain::AddFileLogged(int sessionId, const QString &fileName) {
    perFile(fileName, [&] { StockDBPro->AddFileToSession(sessionId, fileName); });
}

void TfrmMain::ReadMetadataAhead(const QStringList &files, qsizetype index) {
    // The tool reads the next chunk's texts while this one is registered.
    StockDBPro->ReadMetadataAhead(index, files.size(),
                                  [&files](qsizetype i) { return IsSupportedFile(files[i]) ? files[i] : QString(); });
}

void TfrmMain::AddImagesToSession(int sessionId, const std::vector<std::shared_ptr<TImageData>> &images) {
    QStringList files;
    for (const std::shared_ptr<TImageData> &image : images)
        files << image->FullName;
    StartProgress(int(files.size()));
    const auto stop = qScopeGuard([] { Stop(); });
    AddFilesLogged(sessionId, files);
}

void TfrmMain::AddFilesLogged(int sessionId, const QStringList &files) {
    for (qsizetype i = 0; i < files.size(); ++i) {
        ReadMetadataAhead(files, i);
        AddFileLogged(sessionId, files[i]);
        IncProgress();
        if (CancelRequested)
            break;
    }
}

void TfrmMain::actAddToNewSessionExecute() {
    QString name;
    if (!ShowInputQuery(QStringLiteral("New session"), QStringLiteral("Enter session name"), name))
        return;
    if (name.trimmed().isEmpty()) {
        ShowEmptySessionName();
        return;
    }
    const int id = StockDBPro->NewSession(name);
    AddImagesToSession(id, GetSelectedData());
    RefillSessions();
}

void TfrmMain::actDeleteFromSessionExecute() {
    AppLog->Add(QStringLiteral("Deleting file from session..."));
    TSession session;
    if (!SelectedSession(session))
        return;
    {
        const TWaitCursor wait;
        for (const std::shared_ptr<TImageData> &image : GetSelectedData())
            if (!image->MD5.isEmpty())
                StockDBPro->DeleteFromSession(session.id, image->MD5, image->FullName);
    }
    RefillSessions();
    RefreshSession();
}

void TfrmMain::actRebuildThumbnailsExecute() {
    AppLog->Add(QStringLiteral("Start thumbnil rebuilding..."));
    TSession session;
    if (!SelectedSession(session))
        return;
    TImageArray images;
    StockDBPro->GetSessionImages(session.id, images);
    {
        StartProgress(int(images.size()));
        const auto stop = qScopeGuard([] { Stop(); });
        for (const std::unique_ptr<TImageData> &image : images) {
            perFile(image->FullName, [&] {
                if (!QFileInfo(image->FullName).isFile())
                    return;
                const QString md5 = ReadFileMD5(image->FullName);
                // A file whose keywords cannot be read gets its thumbnail; its record stays as it
                // was, for the next look to follow it.
                std::exception_ptr keywordsUnread;
                if (md5 != image->MD5) {
                    try {
                        ReKeyFile(*StockDBPro, image->FullName, image->MD5, md5);
                        image->MD5 = md5;
                    } catch (const EDatabaseError &) {
                        throw;
                    } catch (const EKalvoError &) {
                        keywordsUnread = std::current_exception();
                    }
                }
                TThumbnailsMaker maker(*StockDBPro);
                maker.SetFileName(image->FullName);
                maker.SetKnownMD5(md5);
                maker.Execute();
                if (keywordsUnread)
                    std::rethrow_exception(keywordsUnread);
            });
            IncProgress();
            if (CancelRequested)
                break;
        }
    }
    images.clear();
    RefreshSession();
}

// ---- Session keywords.

void TfrmMain::actAddSessionKeywordsExecute() {
    AppLog->Add(QStringLiteral("Adding keywords to session..."));
    TSession session;
    if (!SelectedSession(session))
        return;
    QString text;
    if (!ShowInputQuery(QStringLiteral("Add session keywords"), QStringLiteral("Enter keywords separated by comma"), text))
        return;
    const QString keywords = normaliseSeparators(RemoveDuplicates(text));
    if (ArrayToString(WordsToArray(keywords)).isEmpty()) {
        ShowEmptyKeywords();
        return;
    }
    // Session keywords go into files later: one they cannot hold as typed is refused now.
    if (const QString refusal = TypedKeywordsRefusal(WordsToArray(keywords)); !refusal.isEmpty()) {
        ShowRefusal(refusal);
        return;
    }
    StockDBPro->AddSessionKeywords(keywords, session.id);
    LoadSessionKeywords();
}

void TfrmMain::actDeleteKeywordsFromSessionExecute() {
    AppLog->Add(QStringLiteral("Delete keywords from session..."));
    TSession session;
    if (!SelectedSession(session))
        return;
    const QString checked = checkedItems(clbSessionKeywords);
    if (checked.trimmed().isEmpty())
        return;
    StockDBPro->DeleteSessionKeywords(checked, session.id);
    LoadSessionKeywords();
}

void TfrmMain::actAddkeywordsToSessionExecute() {
    AppLog->Add(QStringLiteral("Adding keywords from session to selected images..."));
    TSession session;
    if (!SelectedSession(session))
        return;
    const QString keywords = checkedItems(clbSessionKeywords);
    if (keywords.trimmed().isEmpty())
        return;
    TWriteCommand add;
    add.PlanTool = [words = WordsToArray(keywords)](TImageData &image, size_t, const TWriteLog &) {
        // The session's keywords each block of the file lacks, the file's own kept whole
        // (another program's "Smith, John" is one keyword). Always the tool, whatever
        // AlternativeMeta says.
        const TKeywordBlocks blocks = ReadKeywordBlocks(image.FullName);
        return KeywordMergeArgs(image.FullName, blocks, MergeKeywordItems(GetKeywordItems(blocks), words));
    };
    const TWaitCursor wait;
    WriteFiles(GetSelectedData(), add);
}
