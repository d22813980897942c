#pragma once
// The moved-image finder: FindMovedImage looks for an image whose recorded path no longer exists
// in the remembered folders, and asks the user through TfrmImageDialog when none holds it.
// User-interface thread only.
#include <QDateTime>
#include <QDialog>
#include <QHash>
#include <QImage>
#include <QString>
#include <QStringList>
#include <map>

class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

// The values one run of the program shares between all calls of FindMovedImage: the remembered
// folders, the skip flag and the last browse folder. The program has one (MovedImageFinder());
// each test makes its own.
class TMovedImageFinder {
public:
    // NewFullName: the full name under which the image was found or entered, else empty. A name
    // the user typed is not checked; the caller tests that it exists.
    void FindMovedImage(const QString &OldFullName, const QString &MD5, QString &NewFullName);

    // The file of that name in the first remembered folder that holds one, the exact name first,
    // then one differing only in letter case (older catalogues kept lower-case paths); empty when
    // none does. The content is not compared.
    QString Search(const QString &FileName);

    const QStringList &Folders() const { return m_folders; }
    void SetFolders(const QStringList &folders) { m_folders = folders; }
    // Once set, no dialog is shown for the rest of the run.
    bool Skip() const { return m_skip; }
    void SetSkip() { m_skip = true; }
    const QString &LastBrowseFolder() const { return m_lastBrowseFolder; }
    void SetLastBrowseFolder(const QString &folder) { m_lastBrowseFolder = folder; }

private:
    // A folder's file names by their case-folded form, read again only when the folder changed:
    // a migration asks for thousands of images.
    struct TListing {
        bool read = false;
        // Read so soon after the folder's last change that a further change could carry the
        // same time stamp: not trusted again.
        bool racy = true;
        QDateTime modified;
        QHash<QString, QString> byFoldedName;
    };
    const TListing &listing(const QString &folder, bool reread);

    QStringList m_folders;
    bool m_skip = false;
    QString m_lastBrowseFolder;
    std::map<QString, TListing> m_listings;
};

// The run's finder.
TMovedImageFinder &MovedImageFinder();
// FindMovedImage of the run's finder.
void FindMovedImage(const QString &OldFullName, const QString &MD5, QString &NewFullName);

class TfrmImageDialog : public QDialog {
    Q_OBJECT
public:
    explicit TfrmImageDialog(TMovedImageFinder &finder, QWidget *parent = nullptr);

    void FormCreate();
    void btnBrowseClick();
    void btnAddClick();
    void btnRemoveClick();
    // Shows a picture in the preview, scaled to fit and keeping its proportions.
    void SetPreview(const QImage &picture);

    static constexpr int PreviewSize = 105;

    QLabel *Image1 = nullptr;
    QLabel *Label1 = nullptr; // "Old path:"
    QLineEdit *edtOldPath = nullptr;
    QLabel *lbFileName = nullptr;
    QLabel *Label2 = nullptr; // "Actual location"
    QLineEdit *edtNewPath = nullptr;
    QPushButton *btnBrowse = nullptr;
    QLabel *Label3 = nullptr; // "Try to find the image in the following folders:"
    QListWidget *lbFolders = nullptr;
    QPushButton *btnAdd = nullptr;
    QPushButton *btnRemove = nullptr;
    QCheckBox *cbSkip = nullptr;
    QPushButton *btnOK = nullptr;
    QPushButton *btnCancel = nullptr;

private:
    void rememberFolders();
    TMovedImageFinder &m_finder;
};
