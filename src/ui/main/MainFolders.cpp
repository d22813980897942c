// Folders and files in the main window: the folder tree and its listings, adding folders and
// files to a session, files dropped on the window, and view items dragged onto a session.
#include "Main.h"

#include "CommandGuard.h"
#include "Dialogs.h"
#include "Exceptions.h"
#include "FileKeywords.h"
#include "ImageGridView.h"
#include "MainSessionTargets.h"
#include "ProgramDir.h"
#include "SharedHelpers.h"
#include "StatusPanel.h"
#include "uDM.h"
#include "uImageView.h"
#include "uImages.h"
#include "uLog.h"
#include "uProcessors.h"

#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QLabel>
#include <QLocale>
#include <QMimeData>
#include <QScopeGuard>
#include <QStorageInfo>
#include <QTabWidget>
#include <QTableView>
#include <QTreeView>
#include <QTreeWidget>
#include <QUrl>

namespace {
// The local files of a drag from outside the program; empty for anything else.
QStringList droppedFiles(const QMimeData *mime, const QObject *source) {
    QStringList files;
    // A drag with a non-null source comes from a widget of this application, so the views' own
    // drags are never taken as file drops. Only URLs that name local files are kept, and anything
    // else gives an empty list.
    if (source || !mime || !mime->hasUrls())
        return files;
    for (const QUrl &url : mime->urls())
        if (url.isLocalFile())
            files << url.toLocalFile();
    return files;
}
} // namespace

// ---- Folder tree.

void TfrmMain::FilesTreeChange(const QModelIndex &node) {
    if (!node.isValid())
        return;
    // The path comes from the tree's current index. The node argument only decides whether
    // anything happens.
    const QString path = FilesTreeModel->filePath(FilesTree->currentIndex());
    AppLog->Add(QStringLiteral("Select folder ") + path);
    // The models and status panel 3 are cleared before the folder test, so selecting a file in the
    // tree leaves both listings empty and shows its path.
    StartListing([this, path] {
        EasyModel->Clear();
        EasyPreviewModel->Clear();
        StatusPanels[3]->setText(path);
        if (!QFileInfo(path).isDir())
            return;
        // The Browser page is kept if it is showing; any other page is switched to Files.
        if (pc->currentWidget() != tsFiles && pc->currentWidget() != tsBrowser)
            pc->setCurrentWidget(tsFiles);
        TFolderProcessor processor(*StockDBPro);
        processor.SetSmallImageList(32);
        processor.SetFolder(path);
        // FolderProcessor points at a processor on this lambda's stack. The scope guard resets it
        // and FolderListing when RunListing returns or throws, so the pointer never outlives the
        // processor.
        FolderProcessor = &processor;
        FolderListing = true;
        const auto done = qScopeGuard([this] {
            FolderProcessor = nullptr;
            FolderListing = false;
        });
        RunListing(processor);
    });
}

// Unlike FilesTreeChange, this writes the path to panel 1, clears no model, and does not publish
// the processor through FolderProcessor.
void TfrmMain::LoadFolderFromTree() {
    const QString path = FilesTreeModel->filePath(FilesTree->currentIndex());
    StatusPanels[1]->setText(path);
    if (!QFileInfo(path).isDir())
        return;
    StartListing([this, path] {
        TFolderProcessor processor(*StockDBPro);
        processor.SetFolder(path);
        RunListing(processor);
    });
}

// ---- Adding folders and files.

void TfrmMain::AddFolderToSession(int sessionId, const QString &folder) {
    QStringList files;
    // The whole list of supported files is gathered first and then passed to AddFilesLogged in one
    // call.
    ForEachSupportedFile(folder, [&files](const QString &fileName) {
        files << fileName;
        return true;
    });
    AddFilesLogged(sessionId, files);
}

// show runs in all three outcomes: after normal completion, after a full catalogue disk (reported
// and swallowed), and before any other exception is rethrown. In each case the session lists show
// the files added so far.
void TfrmMain::AddingFiles(const std::function<void()> &work, const std::function<void()> &show) {
    try {
        work();
    } catch (const ECatalogueDiskFull &e) {
        show();
        // The free space reported is that of the volume holding ProgramDir(). A negative
        // bytesAvailable is clamped to 0 before it is formatted.
        const QStorageInfo disk(ProgramDir());
        const QString text =
            GetLangText(QStringLiteral("DiskFull"),
                        QStringLiteral("The disk that holds the catalogue is full: %1 (%2, %3 free). The files "
                                       "added before it filled up are in the session; the rest were not added. "
                                       "Free some space on that disk, then add them again."))
                .arg(disk.rootPath(), QString::fromLocal8Bit(disk.device()),
                     QLocale().formattedDataSize(std::max<qint64>(disk.bytesAvailable(), 0)));
        // Only the log gets the exception's own message; the dialog shows the translated text
        // alone.
        AppLog->Add(text + QStringLiteral(" (") + e.message() + QLatin1Char(')'));
        MessageDlg(text, TMsgDlgType::Error, TMsgDlgBtn::OK);
        return;
    } catch (...) {
        show();
        throw;
    }
    show();
}

void TfrmMain::actAddFolderExecute() {
    AppLog->Add(QStringLiteral("Add folder to session..."));
    TSession session;
    if (!SelectedSession(session))
        return;
    CancelRequested = false;
    AddingFiles(
        [&] {
            // The guard ends the progress display also when the folder dialog is cancelled or the
            // add throws.
            const auto stop = qScopeGuard([] { Stop(); });
            QString folder;
            if (BrowseForFolder(folder, QStringLiteral("Select folder"))) {
                StartProgress(GetFilesCount(folder));
                AddFolderToSession(session.id, folder);
            }
        },
        [this] {
            RefillSessions();
            RefreshSession();
        });
}

void TfrmMain::addFilesToSessionExecute() {
    AppLog->Add(QStringLiteral("Add file to session..."));
    TSession session;
    if (!SelectedSession(session))
        return;
    CancelRequested = false;
    // The dialog runs before AddingFiles, so choosing no file still refills and refreshes the
    // sessions.
    const QStringList files = Dialogs().OpenFiles(QString(), QString(), QString(), true);
    AddingFiles(
        [&] {
            if (files.isEmpty())
                return;
            StartProgress(int(files.size()));
            const auto stop = qScopeGuard([] { Stop(); });
            for (qsizetype i = 0; i < files.size(); ++i) {
                const QString &file = files[i];
                // Progress advances before the cancel test, so a file skipped by a cancel still
                // counts as passed.
                IncProgress();
                if (CancelRequested)
                    break;
                ReadMetadataAhead(files, i);
                // Unsupported files are skipped without a message.
                if (IsSupportedFile(file))
                    AddFileLogged(session.id, file);
                // A cancel while the file was added ends the loop like one before it: the lists
                // still show what was added.
                if (CancelRequested)
                    break;
            }
        },
        [this] {
            RefillSessions();
            RefreshSession();
        });
}

// ---- Dropped files.

void TfrmMain::WMDropFiles(const QStringList &paths) {
    // Unlike the two commands above, this neither resets nor tests CancelRequested: every dropped
    // path is visited, and only the current session is refreshed afterwards.
    TSession session;
    if (!SelectedSession(session))
        return;
    AddingFiles(
        [&] {
            StartProgress(int(paths.size()));
            const auto stop = qScopeGuard([] { Stop(); });
            for (qsizetype i = 0; i < paths.size(); ++i) {
                ReadMetadataAhead(paths, i);
                if (IsSupportedFile(paths[i]))
                    AddFileLogged(session.id, paths[i]);
                IncProgress();
            }
        },
        [this] { RefreshSession(); });
}

void TfrmMain::dragEnterEvent(QDragEnterEvent *event) {
    // The test is repeated on each move, so the accept or refuse cursor follows a command starting
    // or ending during the drag.
    if (!IsCommandRunning() && !droppedFiles(event->mimeData(), event->source()).isEmpty())
        event->acceptProposedAction();
    else
        event->ignore();
}

void TfrmMain::dragMoveEvent(QDragMoveEvent *event) {
    if (!IsCommandRunning() && !droppedFiles(event->mimeData(), event->source()).isEmpty())
        event->acceptProposedAction();
    else
        event->ignore();
}

void TfrmMain::dropEvent(QDropEvent *event) {
    // The drop tests again, because a command may have started after the last move event.
    const QStringList files = droppedFiles(event->mimeData(), event->source());
    if (IsCommandRunning() || files.isEmpty()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    // The drop returns first; the files are added from the event loop.
    CallWhenIdle(this, [this, files] { RunCommand(this, [this, &files] { WMDropFiles(files); }); });
}

// ---- View items dragged onto a session of lvSessions2.

bool TfrmMain::lvSessionsDragOver(const QObject *source) {
    // Only drags that start in the three image views count as items for a session.
    return !IsCommandRunning() && source &&
           (source == Easy || source == EasyReport || source == EasyPreview);
}

void TfrmMain::lvSessionsDragDrop(QTreeWidgetItem *target) {
    TSession session;
    if (!TSessionListWidget::SessionOf(target, session))
        return;
    // The selection and session id are taken at drop time and copied into the deferred call, so a
    // later change of selection does not change what is added.
    const std::vector<std::shared_ptr<TImageData>> images = GetSelectedData();
    const int id = session.id;
    CallWhenIdle(this, [this, id, images] {
        RunCommand(lvSessions2, [this, id, &images] {
            AddingFiles([&] { AddImagesToSession(id, images); }, [this] { RefillSessions(); });
        });
    });
}

bool TfrmMain::lvSessions2ViewportEvent(QEvent *event) {
    switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        // The cast holds for DragEnter too, since QDragEnterEvent derives from QDragMoveEvent.
        auto drag = static_cast<QDragMoveEvent *>(event);
        // Files from outside go to the window's drop, as anywhere else.
        const bool files = !IsCommandRunning() && !droppedFiles(drag->mimeData(), drag->source()).isEmpty();
        if (files || lvSessionsDragOver(drag->source()))
            drag->acceptProposedAction();
        else
            drag->ignore();
        // Returning true consumes the drag events; the default branch returns false so the
        // viewport handles every other event itself.
        return true;
    }
    case QEvent::Drop: {
        auto drop = static_cast<QDropEvent *>(event);
        // Outside files dropped on the session list take the same path as a drop anywhere else on
        // the window.
        if (!droppedFiles(drop->mimeData(), drop->source()).isEmpty()) {
            dropEvent(drop);
        } else if (lvSessionsDragOver(drop->source())) {
            drop->acceptProposedAction();
            // The session is the item under the drop position.
            lvSessionsDragDrop(lvSessions2->itemAt(drop->position().toPoint()));
        } else {
            drop->ignore();
        }
        return true;
    }
    default:
        return false;
    }
}
