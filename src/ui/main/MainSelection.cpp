// The selection routines every command uses to find its images, the shared selection handler of
// the image views, and the film strip's handler with its preview picture.
#include "Main.h"

#include "CatalogueFiles.h"
#include "Exceptions.h"
#include "ImageGridView.h"
#include "PictureLabel.h"
#include "StatusPanel.h"
#include "uImageView.h"
#include "uImages.h"
#include "uLog.h"

#include <QAbstractProxyModel>
#include <QApplication>
#include <QFileInfo>
#include <QImageReader>
#include <QItemSelectionModel>
#include <QLabel>
#include <QListWidget>
#include <QRadioButton>
#include <QSet>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>
#include <QTreeView>
#include <algorithm>
#include <utility>

namespace {
// The view order of an index: its row and those of its ancestors, outermost first.
std::vector<int> rowPath(QModelIndex index) {
    std::vector<int> path;
    for (; index.isValid(); index = index.parent())
        path.push_back(index.row());
    std::reverse(path.begin(), path.end());
    return path;
}

void sortInViewOrder(QModelIndexList &rows) {
    const bool flat = std::all_of(rows.cbegin(), rows.cend(), [](const QModelIndex &i) { return !i.parent().isValid(); });
    if (flat) {
        std::sort(rows.begin(), rows.end(), [](const QModelIndex &a, const QModelIndex &b) { return a.row() < b.row(); });
    } else {
        std::vector<std::pair<std::vector<int>, QModelIndex>> keyed;
        keyed.reserve(size_t(rows.size()));
        for (const QModelIndex &i : std::as_const(rows))
            keyed.emplace_back(rowPath(i), i);
        std::sort(keyed.begin(), keyed.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
        rows.clear();
        for (const auto &k : keyed)
            rows << k.second;
    }
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
}

// The index of the image model behind a view index (views over a flat proxy give proxy indexes).
QModelIndex sourceItem(const QModelIndex &item) {
    QModelIndex index = item;
    while (auto proxy = qobject_cast<const QAbstractProxyModel *>(index.model()))
        index = proxy->mapToSource(index);
    return index.siblingAtColumn(0);
}

class TBusyCursor {
public:
    TBusyCursor() { QApplication::setOverrideCursor(Qt::BusyCursor); }
    ~TBusyCursor() { QApplication::restoreOverrideCursor(); }
    TBusyCursor(const TBusyCursor &) = delete;
    TBusyCursor &operator=(const TBusyCursor &) = delete;
};

// The picture the Browser page shows for a file: TIFF and RAW through their own loaders, EPS
// none, everything else through Qt's picture readers.
QImage loadPreviewPicture(const QString &fileName) {
    if (IsTIFFFile(fileName))
        return LoadTIFFBitmap(fileName);
    if (IsRAWFile(fileName)) {
        QImage picture;
        LoadRAWToImage(fileName, picture);
        return picture;
    }
    if (IsEPSFile(fileName))
        return {};
    if (IsCatalogueFile(fileName))
        throw EFOpenError(CatalogueFileRefusal(fileName));
    QImageReader reader(fileName);
    QImage picture = reader.read();
    if (picture.isNull())
        throw EInOutError(QStringLiteral("Cannot load ") + fileName + QStringLiteral(": ") + reader.errorString());
    return picture;
}

bool isBlank(const QString &text) { return text.trimmed().isEmpty(); }
} // namespace

std::shared_ptr<TImageData> TfrmMain::ItemData(const QModelIndex &item) {
    const QModelIndex index = sourceItem(item);
    auto model = qobject_cast<const TImageViewModel *>(index.model());
    const TViewItem *viewItem = model ? model->Item(index) : nullptr;
    return viewItem ? viewItem->Data : nullptr;
}

QModelIndexList TfrmMain::SelectedRows(const QItemSelectionModel *selection) {
    QModelIndexList rows;
    if (!selection)
        return rows;
    // A list view selects only the first cell of a row, a table the whole row: a row counts once,
    // by its first cell, whatever columns are selected.
    for (const QItemSelectionRange &range : selection->selection()) {
        if (!range.isValid())
            continue;
        const QModelIndex parent = range.parent();
        for (int row = range.top(); row <= range.bottom(); ++row)
            rows << range.model()->index(row, 0, parent);
    }
    sortInViewOrder(rows);
    return rows;
}

QModelIndex TfrmMain::ShownItem(const QItemSelectionModel *selection, const QItemSelection &deselected) {
    const QModelIndex current = selection->currentIndex().siblingAtColumn(0);
    if (current.isValid() && selection->isSelected(current))
        return current;
    const QModelIndexList rows = SelectedRows(selection);
    if (!rows.isEmpty())
        return rows.first();
    QModelIndexList gone;
    for (const QItemSelectionRange &range : deselected)
        if (range.isValid())
            gone << range.model()->index(range.top(), 0, range.parent());
    sortInViewOrder(gone);
    return gone.value(0);
}

QAbstractItemView *TfrmMain::ActiveListView() {
    QWidget *page = pc->currentWidget();
    if (page == tsFiles)
        return EasyShown();
    if (page == tsBrowser)
        return EasyPreview;
    if (page == tsWizard) {
        switch (pcWizard->currentIndex()) {
        case 0: return EasyWiz;
        case 1: return EasyWiz2;
        case 2: return EasyWiz3;
        case 3: return EasyWiz4;
        default: return nullptr;
        }
    }
    return nullptr;
}

QModelIndexList TfrmMain::GetSelectedItems() {
    QAbstractItemView *view = pc->currentWidget() == tsUploading ? FTPView : ActiveListView();
    return SelectedRows(view ? view->selectionModel() : nullptr);
}

std::vector<std::shared_ptr<TImageData>> TfrmMain::GetSelectedData() {
    std::vector<std::shared_ptr<TImageData>> records;
    for (const QModelIndex &item : GetSelectedItems())
        if (std::shared_ptr<TImageData> data = ItemData(item))
            records.push_back(std::move(data));
    return records;
}

void TfrmMain::CheckKeyFilter(const TStrArray &keywords) {
    // Not the user's clicks: the filter's check handler must not write them to files.
    const QSignalBlocker block(clbKeyFilter);
    for (int i = 0; i < clbKeyFilter->count(); ++i) {
        QListWidgetItem *entry = clbKeyFilter->item(i);
        entry->setCheckState(keywords.contains(entry->text(), Qt::CaseSensitive) ? Qt::Checked : Qt::Unchecked);
    }
}

void TfrmMain::EasyItemSelectionChanged(QAbstractItemView *Sender, const QModelIndex &Item) {
    if (!Item.isValid()) {
        LastSelectedItem = QPersistentModelIndex();
        return;
    }
    const int selected = int(SelectedRows(Sender ? Sender->selectionModel() : nullptr).size());
    if (selected == 0) {
        QWidget *page = pcRight->currentWidget();
        if (page == tsInfo) {
            StockGrid->setToolTip(QString());
            ShowImageStates();
        } else if (page == tsMetadata) {
            UpdateMetadataControls();
        } else if (page == tsExtended) {
            EXIFGrid->setRowCount(0);
        }
        LastSelectedItem = QPersistentModelIndex();
        return;
    }
    const QModelIndex source = sourceItem(Item);
    if (LastSelectedItem.isValid() && LastSelectedItem == source)
        return;
    LastSelectedItem = source;
    const std::shared_ptr<TImageData> data = ItemData(Item);
    if (!data)
        return;

    PanesShow(source, data->FullName);
    StatusPanels[3]->setText(data->FullName);
    if (data->FullName.isEmpty())
        return;
    // The file's size now: another program, or a write of ours, may have changed it since the
    // listing, or removed it.
    const QFileInfo file(data->FullName);
    const QString size = file.isFile() ? QString::number(file.size()) : QString();
    StatusPanels[0]->setText(size.isEmpty() ? QStringLiteral("File not found") : size + QStringLiteral(" bytes"));

    TIPTCData iptc;
    TXMPData xmp;
    bool problem = false;
    try {
        iptc = ReadIPTC(data->FullName);
    } catch (const std::exception &) {
        problem = true;
    }
    try {
        xmp = ReadXMP(data->FullName);
    } catch (const std::exception &) {
        problem = true;
    }
    if (problem)
        AppLog->Add(QStringLiteral("Metadata reading problem ") + data->FullName);

    const bool one = selected == 1;
    if (pcRight->currentWidget() == tsInfo) {
        ClearStockGrid();
        if (one)
            ShowImageStates();
        lblIPTCCaption->setText(isBlank(iptc.ObjectName) ? xmp.Title : iptc.ObjectName);
        lblIPTCDescription->setText(isBlank(iptc.ImageCaption) ? xmp.Description : iptc.ImageCaption);
        const qsizetype keywords = iptc.Keywords.isEmpty() ? xmp.Subject.size() : iptc.Keywords.size();
        lblKywordsCount->setText(QStringLiteral("Keywords: ") + QString::number(keywords));
    }
    if (pcLeft->currentWidget() == tsSessions)
        UpdateCategoryState(Item);
    if (pcRight->currentWidget() == tsMetadata) {
        if (one)
            ShowMetadata(data->FullName, iptc);
        UpdateMetadataControls();
    }
    if (pcLeft->currentWidget() == tsKeyFilter)
        CheckKeyFilter(GetKeywordItems(data->FullName));
    if (pcConsole->isVisibleTo(this) && pcConsole->currentWidget() == tsImgData) {
        const std::pair<QString, QString> rows[] = {
            {QStringLiteral("MD5"), data->MD5},
            {QStringLiteral("File Name"), data->FileName},
            {QStringLiteral("File Path"), data->FullName},
            {QStringLiteral("File Size"), size.isEmpty() ? QStringLiteral("File not found") : size},
        };
        Values->setRowCount(0);
        for (const auto &[key, value] : rows) {
            const int row = Values->rowCount();
            Values->insertRow(row);
            Values->setItem(row, 0, new QTableWidgetItem(key));
            Values->setItem(row, 1, new QTableWidgetItem(value));
        }
    }
}

void TfrmMain::EasyPreviewItemSelectionChanged(const QModelIndex &Item) {
    const QModelIndex source = Item.isValid() ? sourceItem(Item) : QModelIndex();
    if (LastSelectedItem == QPersistentModelIndex(source))
        return;
    LastSelectedItem = source;
    Image->ClearPicture();
    const std::shared_ptr<TImageData> data = ItemData(Item);
    if (data)
        PanesShow(source, QString());
    // The keyword filter's marks follow the shown image, as on the Images page.
    if (pcLeft->currentWidget() == tsKeyFilter)
        CheckKeyFilter(data ? GetKeywordItems(data->FullName) : TStrArray());
    if (!data || IsZIPFile(data->FullName) || !QFileInfo::exists(data->FullName))
        return;
    const TIPTCData iptc = ReadIPTC(data->FullName);
    const TBusyCursor busy;
    Image->SetPicture(loadPreviewPicture(data->FullName));
    if (pcRight->currentWidget() == tsInfo) {
        ClearStockGrid();
        if (SelectedRows(EasyPreview->selectionModel()).size() == 1) {
            ShowImageStates();
            lblIPTCCaption->setText(iptc.ObjectName);
            lblIPTCDescription->setText(iptc.ImageCaption);
            lblKywordsCount->setText(QStringLiteral("Keywords: ") + QString::number(iptc.Keywords.size()));
        }
    }
    if (pcRight->currentWidget() == tsMetadata)
        ShowMetadata(data->FullName, iptc);
}

// ---- The panes follow the files and the views.

void TfrmMain::PanesShow(const QModelIndex &item, const QString &path) {
    m_panesItem = item;
    m_panesShowImage = item.isValid();
    m_panesPath = path;
    // Any image model the panes show from is watched, the upload wizard's too.
    const QAbstractItemModel *model = item.model();
    if (!model || m_panesModels.contains(model))
        return;
    m_panesModels << model;
    connect(model, &QAbstractItemModel::modelReset, this, [this] { PanesFollowModel(); });
    connect(model, &QAbstractItemModel::rowsRemoved, this, [this] { PanesFollowModel(); });
}

void TfrmMain::PanesFollowModel() {
    // The image the panes show has left its view.
    if (m_panesShowImage && !m_panesItem.isValid())
        EmptyPanes();
}

void TfrmMain::EmptyPanes() {
    const QString shownPath = std::exchange(m_panesPath, QString());
    m_panesItem = QPersistentModelIndex();
    m_panesShowImage = false;
    LastSelectedItem = QPersistentModelIndex();
    StatusPanels[0]->setText(QString());
    // A refusal said there stays; only the image's path goes.
    if (!shownPath.isEmpty() && StatusPanels[3]->text() == shownPath)
        StatusPanels[3]->setText(QString());
    ClearStockGrid();
    StockGrid->setToolTip(QString());
    for (QLabel *label : {lblIPTCCaption, lblIPTCDescription, lblKywordsCount})
        label->clear();
    ShowMetadata(QString(), TIPTCData());
    UpdateMetadataControls();
    EXIFGrid->setRowCount(0);
    Values->setRowCount(0);
    Image->ClearPicture();
    // In selector mode the marks are the shown image's keywords; in filter mode they are the
    // user's filter.
    if (rbKeyworder->isChecked())
        CheckKeyFilter({});
}

QStringList TfrmMain::SelectedFiles(QAbstractItemView *view) {
    QStringList files;
    if (view)
        for (const QModelIndex &item : SelectedRows(view->selectionModel()))
            if (const std::shared_ptr<TImageData> data = ItemData(item))
                files << data->FullName;
    return files;
}

void TfrmMain::SelectFiles(QAbstractItemView *view, const QStringList &files) {
    if (!view || files.isEmpty() || !view->selectionModel())
        return;
    const QSet<QString> wanted(files.cbegin(), files.cend());
    const QAbstractItemModel *model = view->model();
    const int lastColumn = std::max(0, model->columnCount() - 1);
    QItemSelection chosen;
    QModelIndex first;
    // The items, and the items of the agencies' or folders' groups.
    const std::function<void(const QModelIndex &)> walk = [&](const QModelIndex &parent) {
        for (int row = 0; row < model->rowCount(parent); ++row) {
            const QModelIndex index = model->index(row, 0, parent);
            if (const std::shared_ptr<TImageData> data = ItemData(index); data && wanted.contains(data->FullName)) {
                chosen.append(QItemSelectionRange(index, index.siblingAtColumn(lastColumn)));
                if (!first.isValid())
                    first = index;
            }
            if (model->hasChildren(index))
                walk(index);
        }
    };
    walk(QModelIndex());
    if (chosen.isEmpty())
        return;
    // One change of the selection, so the panes follow it once.
    view->selectionModel()->select(chosen, QItemSelectionModel::ClearAndSelect);
    view->selectionModel()->setCurrentIndex(first, QItemSelectionModel::NoUpdate);
    view->scrollTo(first);
}

void TfrmMain::RefreshPanes() {
    QAbstractItemView *view = pc->currentWidget() == tsUploading ? FTPView : ActiveListView();
    if (!view)
        return;
    const QModelIndexList selected = SelectedRows(view->selectionModel());
    // The image the panes showed while it is still selected, else the first selected image
    // (Select All selects the group's heading row too).
    QModelIndex shown;
    for (const QModelIndex &item : selected) {
        if (!ItemData(item))
            continue;
        if (!shown.isValid())
            shown = item;
        if (m_panesShowImage && sourceItem(item) == QModelIndex(m_panesItem)) {
            shown = item;
            break;
        }
    }
    if (!shown.isValid()) {
        EmptyPanes();
        return;
    }
    // The handlers skip the item they showed last: forget it, so the panes read the file again.
    LastSelectedItem = QPersistentModelIndex();
    if (view == EasyPreview)
        EasyPreviewItemSelectionChanged(shown);
    else
        EasyItemSelectionChanged(view, shown);
    // With several images selected the handler leaves the panel alone; the commands show the
    // first one's values there. A file that cannot be read leaves the panel as it is.
    if (selected.size() > 1) {
        try {
            RefreshMetadataPanel();
        } catch (const EKalvoError &) {
        }
    }
}
