/*
 * Finds images whose recorded path no longer exists and lets the user point to them. Search looks
 * through the finder's remembered folders in order: first the exact name, then a case-insensitive
 * match from a per-folder listing that is cached and read again only when the folder's time
 * changes. Only when that fails, and the user has not asked to skip, does FindMovedImage open
 * TfrmImageDialog with the old path, the bare name and any cached thumbnail. In the dialog, adding
 * or removing a folder writes the whole list straight back to the finder, so later searches in the
 * same run use it. The run shares one finder, made on first use.
 */
#include "uImgDialog.h"

#include "DialogHandlers.h"
#include "Dialogs.h"
#include "Exceptions.h"
#include "Language.h"
#include "SharedHelpers.h"
#include "uImages.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
KALVO_DECLARE_ERROR(EInvalidGraphic) // a chosen picture cannot be shown

// The file name of a path written by this program or by the older one on Windows.
QString fileNamePart(const QString &fullName) {
    // Both separators are tried, so "C:\Pics\a.jpg" and "/home/u/a.jpg" both give "a.jpg". With no
    // separator, cut is -1 and mid(0) returns the whole name.
    const qsizetype cut = std::max(fullName.lastIndexOf(u'\\'), fullName.lastIndexOf(u'/'));
    return fullName.mid(cut + 1);
}
} // namespace

// ---- The finder ----------------------------------------------------------------------------

const TMovedImageFinder::TListing &TMovedImageFinder::listing(const QString &folder, bool reread) {
    // operator[] makes a default TListing for a folder not seen before; its read flag is false, so
    // the first call always lists the folder.
    TListing &l = m_listings[folder];
    const QDateTime modified = QFileInfo(folder).lastModified();
    if (!l.read || reread || l.racy || modified != l.modified) {
        l.read = true;
        // The time stored is the one read before listing, so a change made during the listing
        // makes the next comparison differ and forces another read.
        l.modified = modified;
        // File times advance in coarse steps: a change within a second of the listing may not
        // show in the folder's time.
        l.racy = !modified.isValid() || modified.msecsTo(QDateTime::currentDateTime()) < 2000;
        // Emptied first so names deleted since the last read no longer match.
        l.byFoldedName.clear();
        // Hidden and system files are listed too. The sort by name decides which of several case
        // variants is kept for a folded name.
        const QStringList names =
            QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
        for (const QString &name : names) {
            const QString folded = name.toCaseFolded();
            if (!l.byFoldedName.contains(folded)) // sorted: the first of several stays
                l.byFoldedName.insert(folded, name);
        }
    }
    return l;
}

// An empty name returns empty at once, so a path ending in a separator searches nothing.
QString TMovedImageFinder::Search(const QString &FileName) {
    if (FileName.isEmpty())
        return {};
    const QString folded = FileName.toCaseFolded();
    for (const QString &folder : std::as_const(m_folders)) {
        const QDir dir(folder);
        // The exact name is tried before any listing, so a file already in place costs no
        // directory read.
        const QString exact = dir.filePath(FileName);
        if (QFileInfo(exact).isFile())
            return exact;
        // Two passes: the cached listing, then a forced read. A name missing from the listing ends
        // the search in this folder with no second read; only a name that is listed but no longer
        // a file triggers the second read.
        for (bool reread : {false, true}) {
            const QString name = listing(folder, reread).byFoldedName.value(folded);
            if (name.isEmpty())
                break;
            const QString found = dir.filePath(name);
            if (QFileInfo(found).isFile())
                return found;
            // Listed but gone since: the listing is stale, read it once more.
        }
    }
    return {};
}

void TMovedImageFinder::FindMovedImage(const QString &OldFullName, const QString &MD5, QString &NewFullName) {
    // Cleared first so that every path out leaves it empty unless a file was found or entered.
    NewFullName.clear();
    const QString fileName = fileNamePart(OldFullName);
    NewFullName = Search(fileName);
    // The skip flag stops only the dialog; the search in the remembered folders still runs on
    // every call.
    if (!NewFullName.isEmpty() || m_skip)
        return;

    TfrmImageDialog dialog(*this, QApplication::activeWindow());
    dialog.edtOldPath->setText(OldFullName);
    dialog.lbFileName->setText(fileName);
    // MD5CacheFile gives no path for a value that is not a digest, so an odd value from an older
    // catalogue cannot point anywhere else.
    const QImage cached = LoadCachedThumbnail(MD5CacheFile(MD5));
    // Without a cached thumbnail the preview stays empty; the user still sees the path and the
    // name.
    if (!cached.isNull())
        dialog.SetPreview(cached);
    // On OK the edit's text is taken as it stands, which may be empty; on Cancel NewFullName stays
    // empty.
    if (dialog.exec() == QDialog::Accepted)
        NewFullName = dialog.edtNewPath->text();
    // Read whether the dialog ended with OK or Cancel, so ticking the box and cancelling also
    // stops further dialogs.
    if (dialog.cbSkip->isChecked())
        m_skip = true;
}

TMovedImageFinder &MovedImageFinder() {
    // A function-local static: made on the first call and kept for the rest of the run, so folders
    // and the skip flag carry from one image to the next.
    static TMovedImageFinder finder;
    return finder;
}

void FindMovedImage(const QString &OldFullName, const QString &MD5, QString &NewFullName) {
    MovedImageFinder().FindMovedImage(OldFullName, MD5, NewFullName);
}

// ---- The dialog ----------------------------------------------------------------------------

TfrmImageDialog::TfrmImageDialog(TMovedImageFinder &finder, QWidget *parent) : QDialog(parent), m_finder(finder) {
    setObjectName(QStringLiteral("frmImageDialog"));
    setWindowTitle(QStringLiteral("Image Dialog"));
    auto named = [](QWidget *w, const char *name) {
        w->setObjectName(QString::fromLatin1(name));
        return w;
    };

    Image1 = new QLabel(this);
    named(Image1, "Image1");
    Image1->setFixedSize(PreviewSize, PreviewSize);
    Image1->setAlignment(Qt::AlignCenter);
    Image1->setFrameShape(QFrame::StyledPanel);
    Label1 = new QLabel(QStringLiteral("Old path:"), this);
    named(Label1, "Label1");
    edtOldPath = new QLineEdit(this);
    named(edtOldPath, "edtOldPath");
    edtOldPath->setReadOnly(true);
    lbFileName = new QLabel(this);
    named(lbFileName, "lbFileName");
    QPalette darkRed = lbFileName->palette();
    darkRed.setColor(QPalette::WindowText, QColor(128, 0, 0));
    lbFileName->setPalette(darkRed);
    Label2 = new QLabel(QStringLiteral("Actual location"), this);
    named(Label2, "Label2");
    edtNewPath = new QLineEdit(this);
    named(edtNewPath, "edtNewPath");
    btnBrowse = new QPushButton(QStringLiteral("..."), this);
    named(btnBrowse, "btnBrowse");
    btnBrowse->setFixedWidth(32);
    Label3 = new QLabel(QStringLiteral("Try to find the image in the following folders:"), this);
    named(Label3, "Label3");
    lbFolders = new QListWidget(this);
    named(lbFolders, "lbFolders");
    btnAdd = new QPushButton(QStringLiteral("Add folder"), this);
    named(btnAdd, "btnAdd");
    btnRemove = new QPushButton(QStringLiteral("Remove"), this);
    named(btnRemove, "btnRemove");
    cbSkip = new QCheckBox(QStringLiteral("Skip this dialog next time"), this);
    named(cbSkip, "cbSkip");
    btnOK = new QPushButton(QStringLiteral("OK"), this);
    named(btnOK, "btnOK");
    btnOK->setDefault(true);
    btnCancel = new QPushButton(QStringLiteral("Cancel"), this);
    named(btnCancel, "btnCancel");
    // With auto-default off, pressing Enter in the path edit always triggers OK, not whichever
    // button last had focus.
    for (QPushButton *b : {btnBrowse, btnAdd, btnRemove, btnCancel})
        b->setAutoDefault(false);

    OnClick(btnBrowse, [this] { btnBrowseClick(); });
    OnClick(btnAdd, [this] { btnAddClick(); });
    OnClick(btnRemove, [this] { btnRemoveClick(); });
    connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);

    auto top = new QGridLayout;
    top->addWidget(Image1, 0, 0, 4, 1, Qt::AlignTop);
    top->addWidget(Label1, 0, 1);
    top->addWidget(edtOldPath, 1, 1);
    top->addWidget(lbFileName, 2, 1);
    top->setColumnStretch(1, 1);
    auto newPath = new QHBoxLayout;
    newPath->addWidget(edtNewPath, 1);
    newPath->addWidget(btnBrowse);
    auto folderButtons = new QHBoxLayout;
    folderButtons->addWidget(btnAdd);
    folderButtons->addWidget(btnRemove);
    folderButtons->addStretch(1);
    auto buttons = new QHBoxLayout;
    buttons->addWidget(cbSkip);
    buttons->addStretch(1);
    buttons->addWidget(btnOK);
    buttons->addWidget(btnCancel);
    auto layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(Label2);
    layout->addLayout(newPath);
    layout->addWidget(Label3);
    layout->addWidget(lbFolders, 1);
    layout->addLayout(folderButtons);
    layout->addLayout(buttons);
    resize(520, 420);

    TLocalizer::instance().TranslateNow(this);
    FormCreate();
}

// Shows the finder's folders; rememberFolders writes edits back, so list and finder stay equal
// while the dialog is open.
void TfrmImageDialog::FormCreate() { lbFolders->addItems(m_finder.Folders()); }

void TfrmImageDialog::SetPreview(const QImage &picture) {
    // A null picture clears the preview rather than leaving the previous image.
    if (picture.isNull()) {
        Image1->clear();
        return;
    }
    Image1->setPixmap(QPixmap::fromImage(
        picture.scaled(PreviewSize, PreviewSize, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
}

// Replaces the finder's whole folder list with the rows in their shown order, which is the order
// Search tries them.
void TfrmImageDialog::rememberFolders() {
    QStringList folders;
    for (int i = 0; i < lbFolders->count(); ++i)
        folders << lbFolders->item(i)->text();
    m_finder.SetFolders(folders);
}

void TfrmImageDialog::btnBrowseClick() {
    // Starts in the folder of the last chosen file, or in the home folder before any choice.
    const QString start = m_finder.LastBrowseFolder().isEmpty() ? QDir::homePath() : m_finder.LastBrowseFolder();
    const QString filter = QStringLiteral("Pictures (") + SupportedFilePatterns().join(u' ') +
                           QStringLiteral(");;All files (*)");
    const QStringList chosen = Dialogs().OpenFiles(QStringLiteral("Open"), start, filter, false);
    if (chosen.isEmpty())
        return;
    // Only the first chosen file is used.
    const QString file = chosen.first();
    // The name and its folder are taken whether or not the picture can be shown.
    edtNewPath->setText(file);
    // Remembered before the picture is checked, so the next browse starts in this folder even when
    // the exception below is thrown.
    m_finder.SetLastBrowseFolder(QFileInfo(file).absolutePath());
    Image1->clear();
    const QImage picture = CreateThumbnail(file, PreviewSize);
    // A placeholder thumbnail counts as a failure, like a null one. The chosen name stays in the
    // edit and the preview stays cleared.
    if (picture.isNull() || IsPlaceholder(picture))
        throw EInvalidGraphic(QStringLiteral("Cannot show the picture \"%1\"").arg(file));
    SetPreview(picture);
}

void TfrmImageDialog::btnAddClick() {
    QString folder;
    // A cancelled folder choice changes nothing.
    if (!BrowseForFolder(folder, QStringLiteral("Select folder")))
        return;
    // Not checked against the existing rows: adding a folder twice lists it twice.
    lbFolders->addItem(folder);
    rememberFolders();
}

void TfrmImageDialog::btnRemoveClick() {
    // Only the first selected row is removed; deleting the item also takes it out of the list
    // widget.
    const QList<QListWidgetItem *> selected = lbFolders->selectedItems();
    if (selected.isEmpty())
        return;
    // Removed from the search too, so a folder the user dropped is not searched again.
    delete selected.first();
    rememberFolders();
}
