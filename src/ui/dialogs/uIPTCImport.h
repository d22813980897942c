#pragma once
// The agency mapping dialog "IPTC data Import" of the status import: the agencies of an older
// catalogue (left) are lined up with the current agencies (right), row k of one list standing for
// row k of the other. The import reads rbImportAsIs, lvFrom and lvTo after OK.
// User-interface thread only.
#include <QDialog>

class QLabel;
class QPushButton;
class QRadioButton;
class QTreeWidget;
class QTreeWidgetItem;
class TStockDBPro;

class TfrmIPTCImport : public QDialog {
    Q_OBJECT
public:
    explicit TfrmIPTCImport(TStockDBPro &db, QWidget *parent = nullptr);

    void FormCreate();
    // Asks for the older catalogue and lists its agencies; a file that cannot be read is said in a
    // message box and the log, and the list keeps its rows.
    void btnOpenClick();
    void btnUpClick();
    void btnDownClick();
    void btnFakeClick();
    void btnDeleteClick();

    // Fills lvFrom with the agencies (STOCK, in STOCK_ID order) of an older catalogue. Throws
    // naming the file when it cannot be read; the list then keeps its rows.
    void LoadOldAgencies(const QString &fileName);

    // The row's identifier text: STOCK_ID in decimal, "-1" for a fake row.
    static constexpr int IdColumn = 1;

    QRadioButton *rbImportAsIs = nullptr;
    QRadioButton *rbImportUseDB = nullptr; // checked at start
    QPushButton *btnOpen = nullptr;
    QTreeWidget *lvFrom = nullptr; // the older catalogue's agencies
    QTreeWidget *lvTo = nullptr;   // the current agencies
    QPushButton *btnUp = nullptr;
    QPushButton *btnDown = nullptr;
    QPushButton *btnFake = nullptr;
    QPushButton *btnDelete = nullptr;
    QLabel *lblInfo = nullptr;
    QPushButton *btnOK = nullptr;
    QPushButton *btnCancel = nullptr;

private:
    // Moves the selected row of lvFrom by one place, keeping it selected.
    void moveSelected(int step);
    TStockDBPro &m_db;
};
