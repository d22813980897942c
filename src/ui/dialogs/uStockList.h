#pragma once
// The agency list editor "Stock Agencies": every agency of the catalogue, enabled or not, with the
// selected one's properties for editing; agencies are added, put in order, hidden and activated
// again, and those added in this run can be dropped. All edits go to copies the form owns;
// nothing reaches the catalogue until the caller, after OK, runs SaveAgencies.
// User-interface thread only.
#include "StockDB.h"

#include <QDialog>
#include <QString>
#include <optional>
#include <vector>

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;

class TfrmStockList : public QDialog {
    Q_OBJECT
public:
    explicit TfrmStockList(TStockDBPro &db, QWidget *parent = nullptr);

    void FormCreate();
    // Reads every agency (with its passwords, as far as the keyring gives them) and lists them.
    void LoadAgencies();
    // The add step of "Add Agency", run before the form shows.
    void AddAgency();
    // The selected agency into the controls; showing writes nothing back.
    void ShowAgency();
    // The controls into the selected agency's copy.
    void StoreAgency();
    // Writes every row in list order (ORDER_ID from 0) in one transaction; the passwords the
    // user changed reach the keyring after the rows are committed. Throws what the catalogue
    // throws; then nothing of the save is kept. Passwords the keyring refuses are named in one
    // message.
    void SaveAgencies();

    void lvEnabledChange();
    void edtNameExit();
    void edtURLExit();
    void edtFTPHostExit();
    void edtInitialFolderExit();
    void edtPortExit();
    void edtFTPLoginExit();
    void edtLoginExit();
    void edtFTPPassword1Exit();
    void edtPassword1Exit();
    void cbFTPClick();
    void cbActiveFTPClick();
    void cbCheckUploadingClick();
    void btnAddClick();
    void btnHideClick();
    void btnDeleteClick();
    void btnUpClick();
    void btnDownClick();
    void btnOpenClick();

    // One row of the list: the agency's copy, and whether the user changed its passwords (only
    // those are written, so a keyring that could not be read loses nothing). The keyring's
    // entries carry the name the agency had when it was read.
    struct TAgencyRow {
        TStock Stock;
        bool FtpPasswordChanged = false;
        bool HttpPasswordChanged = false;
        QString SavedName;
    };
    // The rows in list order.
    const std::vector<TAgencyRow> &Rows() const { return m_rows; }

    QTreeWidget *lvEnabled = nullptr;
    QGroupBox *gbProperties = nullptr;
    QLineEdit *edtName = nullptr, *edtURL = nullptr, *edtFTPHost = nullptr, *edtInitialFolder = nullptr,
              *edtPort = nullptr, *edtFTPLogin = nullptr, *edtFTPPassword1 = nullptr, *edtFTPPAssword2 = nullptr,
              *edtLogin = nullptr, *edtPassword1 = nullptr, *edtPassword2 = nullptr;
    QPushButton *btnOpen = nullptr;
    QCheckBox *cbFTP = nullptr, *cbActiveFTP = nullptr, *cbCheckUploading = nullptr;
    QLabel *lblInfo = nullptr;
    // Says why the password boxes are empty when the keyring could not give the passwords.
    QLabel *lblKeyring = nullptr;
    QPushButton *btnAdd = nullptr, *btnHide = nullptr, *btnDelete = nullptr, *btnUp = nullptr, *btnDown = nullptr,
                *btnOK = nullptr, *btnCancel = nullptr;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // The selected row, -1 for none.
    int SelectedRow() const;
    void AddRow(const TStock &stock);
    // Caption, sub-items and image of a row from its copy, and the hide button's caption.
    void ShowRow(int row);
    void SetEnabled(int row, bool enabled);
    void MoveRow(int row, int to);
    // The exit handler of an edit, run when it loses the focus and before OK closes the form.
    void RunExit(QObject *edit);
    // Leaving a password edit: equal texts are stored, different ones turn both edits red.
    void PasswordPairExit(QLineEdit *first, QLineEdit *second);

    TStockDBPro &m_db;
    // The keyring is asked once while the editor is open: a locked one that refused the passwords
    // at the opening is not asked again at OK (what it refuses waits in memory for it to open).
    std::optional<TStockDBPro::TKeyringVisit> m_keyring;
    std::vector<TAgencyRow> m_rows;
    // The full address of the shown agency; the URL edit shows only its site root.
    QString m_heldURL;
};
