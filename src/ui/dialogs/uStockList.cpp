/*
 * Edits the catalogue's stock agencies: a list with one row per agency, and a property box for the
 * selected one. At load the agencies are copied into m_rows, and the list items stay parallel to
 * that vector by index. Edits, check boxes, moves, adds and deletes change only these copies.
 * SaveAgencies writes all of them in one transaction and then stores changed or renamed passwords
 * in the keyring. Text boxes are stored when the focus leaves them (eventFilter, then RunExit),
 * and check boxes on the click. ShowAgency fills the box from the selected row.
 */
#include "uStockList.h"

#include "DialogHandlers.h"
#include "Dialogs.h"
#include "Language.h"
#include "SharedHelpers.h"
#include "uInputQuery.h"
#include "uLog.h"

#include <QApplication>
#include <QCheckBox>
#include <QEvent>
#include <QFocusEvent>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QValidator>
#include <algorithm>

namespace {
// The background of a password box whose pair does not match.
const QColor MismatchColour(241, 143, 151);

QLineEdit *edit(QWidget *parent, const char *name, bool password = false) {
    auto e = new QLineEdit(parent);
    e->setObjectName(QString::fromLatin1(name));
    if (password)
        e->setEchoMode(QLineEdit::Password);
    return e;
}

QLabel *label(QWidget *parent, const char *name, const char *caption, QWidget *buddy) {
    auto l = new QLabel(QString::fromUtf8(caption), parent);
    l->setObjectName(QString::fromLatin1(name));
    l->setBuddy(buddy);
    return l;
}

// Buttons are not auto-default, so Enter in an edit reaches only btnOK, the one default button.
QPushButton *button(QWidget *parent, const char *name, const char *caption) {
    auto b = new QPushButton(QString::fromUtf8(caption), parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setAutoDefault(false);
    return b;
}

// A port number: digits only, 1 to 65535, typed or pasted. QIntValidator would let "70000" or
// "0" stand as text still being typed.
class TPortValidator final : public QValidator {
public:
    using QValidator::QValidator;
    // Checked on every keystroke and paste. "" is Intermediate, so the box may be emptied. "0",
    // "080", anything non-numeric and anything longer than five characters are Invalid. "65535" is
    // Acceptable, while "70000" passes the digit tests but fails the final range test and is
    // Invalid.
    State validate(QString &input, int &) const override {
        if (input.isEmpty())
            return Intermediate;
        if (input.size() > 5 || input.startsWith(QLatin1Char('0')) ||
            !std::all_of(input.cbegin(), input.cend(), [](QChar c) { return c >= u'0' && c <= u'9'; }))
            return Invalid;
        return input.toInt() <= 65535 ? Acceptable : Invalid;
    }
};

void setMismatch(QLineEdit *edit, bool mismatch) {
    QPalette palette = edit->palette();
    // Without a mismatch, the base colour goes back to the application palette's colour for this
    // widget, which undoes an earlier mismatch colour.
    palette.setColor(QPalette::Base, mismatch ? MismatchColour : QApplication::palette(edit).color(QPalette::Base));
    edit->setPalette(palette);
}
} // namespace

TfrmStockList::TfrmStockList(TStockDBPro &db, QWidget *parent) : QDialog(parent), m_db(db) {
    m_keyring.emplace(m_db);
    setObjectName(QStringLiteral("frmStockList"));
    setWindowTitle(QStringLiteral("Stock Agencies"));

    lvEnabled = new QTreeWidget(this);
    lvEnabled->setObjectName(QStringLiteral("lvEnabled"));
    lvEnabled->setColumnCount(3);
    lvEnabled->setHeaderLabels({QStringLiteral("Name"), QStringLiteral("Enabled"), QStringLiteral("URL")});
    lvEnabled->setColumnWidth(0, 120);
    lvEnabled->setColumnWidth(1, 80);
    lvEnabled->setColumnWidth(2, 165);
    lvEnabled->setRootIsDecorated(false);
    lvEnabled->setSelectionMode(QAbstractItemView::SingleSelection);
    lvEnabled->setSelectionBehavior(QAbstractItemView::SelectRows);
    lvEnabled->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lvEnabled->setAllColumnsShowFocus(true);
    lvEnabled->setMinimumWidth(380);

    gbProperties = new QGroupBox(QStringLiteral("Agency Properties"), this);
    gbProperties->setObjectName(QStringLiteral("gbProperties"));
    edtName = edit(gbProperties, "edtName");
    edtURL = edit(gbProperties, "edtURL");
    btnOpen = button(gbProperties, "btnOpen", "Open");
    edtFTPHost = edit(gbProperties, "edtFTPHost");
    edtInitialFolder = edit(gbProperties, "edtInitialFolder");
    edtPort = edit(gbProperties, "edtPort");
    edtPort->setAlignment(Qt::AlignRight);
    // Whole port numbers only, typed or pasted.
    edtPort->setValidator(new TPortValidator(edtPort));
    // ShowAgency, run through FormCreate below, clears or overwrites this text. StoreAgency
    // separately treats an empty box as port 21.
    edtPort->setText(QStringLiteral("21"));
    edtFTPLogin = edit(gbProperties, "edtFTPLogin");
    edtFTPPassword1 = edit(gbProperties, "edtFTPPassword1", true);
    edtFTPPAssword2 = edit(gbProperties, "edtFTPPAssword2", true);
    edtLogin = edit(gbProperties, "edtLogin");
    edtPassword1 = edit(gbProperties, "edtPassword1", true);
    edtPassword2 = edit(gbProperties, "edtPassword2", true);
    cbFTP = new QCheckBox(QStringLiteral("FTP uploading enabled for the stock "), gbProperties);
    cbFTP->setObjectName(QStringLiteral("cbFTP"));
    cbActiveFTP = new QCheckBox(QStringLiteral("Use Active FTP mode for the stock"), gbProperties);
    cbActiveFTP->setObjectName(QStringLiteral("cbActiveFTP"));
    cbCheckUploading = new QCheckBox(QStringLiteral("Additional file verification after uploading"), gbProperties);
    cbCheckUploading->setObjectName(QStringLiteral("cbCheckUploading"));

    auto url = new QHBoxLayout;
    url->addWidget(edtURL, 1);
    url->addWidget(btnOpen);
    auto ftpPasswords = new QHBoxLayout;
    ftpPasswords->addWidget(edtFTPPassword1);
    ftpPasswords->addWidget(edtFTPPAssword2);
    auto passwords = new QHBoxLayout;
    passwords->addWidget(edtPassword1);
    passwords->addWidget(edtPassword2);
    auto form = new QFormLayout(gbProperties);
    form->addRow(label(gbProperties, "lblName", "Name", edtName), edtName);
    form->addRow(label(gbProperties, "lblURL", "URL", edtURL), url);
    form->addRow(label(gbProperties, "lblFTPHost", "FTP Host", edtFTPHost), edtFTPHost);
    form->addRow(label(gbProperties, "lblInitialFolder", "FTP Initial Folder", edtInitialFolder), edtInitialFolder);
    form->addRow(label(gbProperties, "lblPort", "Port", edtPort), edtPort);
    form->addRow(label(gbProperties, "lblFTPLogin", "FTP Login", edtFTPLogin), edtFTPLogin);
    form->addRow(label(gbProperties, "lblFTPPassword", "FTP Password", edtFTPPassword1), ftpPasswords);
    form->addRow(label(gbProperties, "lblLogin", "Agency Login", edtLogin), edtLogin);
    form->addRow(label(gbProperties, "lblPassword", "Agency Password", edtPassword1), passwords);
    form->addRow(cbFTP);
    form->addRow(cbActiveFTP);
    form->addRow(cbCheckUploading);

    lblInfo = new QLabel(QStringLiteral("All the passwords are kept in your desktop keyring and the other security info "
                                        "in the catalogue on this computer, and used for access to stock agency sites "
                                        "only. Your private data can't be transfered to third party people or "
                                        "organizations. "),
                         this);
    lblInfo->setObjectName(QStringLiteral("lblInfo"));
    lblInfo->setWordWrap(true);
    lblInfo->setFrameShape(QFrame::StyledPanel);
    lblInfo->setMargin(6);

    btnAdd = button(this, "btnAdd", "Add Agency");
    btnHide = button(this, "btnHide", "Hide");
    btnDelete = button(this, "btnDelete", "Delete");
    btnUp = button(this, "btnUp", "Up");
    btnDown = button(this, "btnDown", "Down");
    btnOK = button(this, "btnOK", "OK");
    btnOK->setDefault(true);
    btnCancel = button(this, "btnCancel", "Cancel");

    lblKeyring = new QLabel(this);
    lblKeyring->setObjectName(QStringLiteral("lblKeyring"));
    lblKeyring->setWordWrap(true);
    lblKeyring->setFrameShape(QFrame::StyledPanel);
    lblKeyring->setMargin(6);
    lblKeyring->hide();

    auto right = new QVBoxLayout;
    right->addWidget(gbProperties);
    right->addWidget(lblKeyring);
    right->addWidget(lblInfo);
    right->addStretch(1);
    auto top = new QHBoxLayout;
    top->addWidget(lvEnabled, 1);
    top->addLayout(right);
    auto buttons = new QHBoxLayout;
    for (QPushButton *b : {btnAdd, btnHide, btnDelete, btnUp, btnDown})
        buttons->addWidget(b);
    buttons->addStretch(1);
    buttons->addWidget(btnOK);
    buttons->addWidget(btnCancel);
    auto layout = new QVBoxLayout(this);
    layout->addLayout(top, 1);
    layout->addLayout(buttons);
    resize(860, 480);

    connect(lvEnabled, &QTreeWidget::itemSelectionChanged, this,
            [this] { GuardEvent(lvEnabled, [this] { lvEnabledChange(); }); });
    // Each of these edits has its focus-out watched by eventFilter, which stores the box through
    // RunExit.
    for (QLineEdit *e : {edtName, edtURL, edtFTPHost, edtInitialFolder, edtPort, edtFTPLogin, edtFTPPassword1,
                         edtFTPPAssword2, edtLogin, edtPassword1, edtPassword2})
        e->installEventFilter(this);
    // Check boxes write on the user's click only, never when ShowAgency sets them.
    OnClick(cbFTP, [this] { cbFTPClick(); });
    OnClick(cbActiveFTP, [this] { cbActiveFTPClick(); });
    OnClick(cbCheckUploading, [this] { cbCheckUploadingClick(); });
    OnClick(btnAdd, [this] { btnAddClick(); });
    OnClick(btnHide, [this] { btnHideClick(); });
    OnClick(btnDelete, [this] { btnDeleteClick(); });
    OnClick(btnUp, [this] { btnUpClick(); });
    OnClick(btnDown, [this] { btnDownClick(); });
    OnClick(btnOpen, [this] { btnOpenClick(); });
    // Enter closes through the default button without the edit losing the focus: the text being
    // typed is stored first, as a click on OK stores it.
    OnClick(btnOK, [this] {
        RunExit(focusWidget());
        accept();
    });
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);

    TLocalizer::instance().TranslateNow(this);
    FormCreate();
}

void TfrmStockList::FormCreate() { LoadAgencies(); }

bool TfrmStockList::eventFilter(QObject *watched, QEvent *event) {
    // Leaving is the focus moving to another control of the form: not a context menu taking it
    // for a moment, nor another window (a message box a store shows) becoming active.
    if (event->type() == QEvent::FocusOut) {
        const Qt::FocusReason reason = static_cast<QFocusEvent *>(event)->reason();
        if (reason != Qt::PopupFocusReason && reason != Qt::ActiveWindowFocusReason)
            GuardEvent(watched, [this, watched] { RunExit(watched); });
    }
    return QDialog::eventFilter(watched, event);
}

// Sends a box that lost the focus to its exit handler. Either box of a password pair runs the pair
// check, and every other listed edit stores the whole agency. Any other object, such as a focused
// list or button when OK is clicked, does nothing.
void TfrmStockList::RunExit(QObject *edit) {
    if (edit == edtFTPPassword1 || edit == edtFTPPAssword2)
        edtFTPPassword1Exit();
    else if (edit == edtPassword1 || edit == edtPassword2)
        edtPassword1Exit();
    else if (edit == edtName)
        edtNameExit();
    else if (edit == edtURL)
        edtURLExit();
    else if (edit == edtFTPHost)
        edtFTPHostExit();
    else if (edit == edtInitialFolder)
        edtInitialFolderExit();
    else if (edit == edtPort)
        edtPortExit();
    else if (edit == edtFTPLogin)
        edtFTPLoginExit();
    else if (edit == edtLogin)
        edtLoginExit();
}

void TfrmStockList::LoadAgencies() {
    TStockList agencies;
    m_db.ListStocks(true, agencies);
    // Signals stay blocked while the list is rebuilt, so clearing and refilling it never runs
    // lvEnabledChange against a half-filled m_rows.
    const QSignalBlocker quiet(lvEnabled);
    lvEnabled->clear();
    m_rows.clear();
    QString unread;
    for (const TStock &stock : agencies) {
        AddRow(CopyStockRecord(stock));
        // Only the first non-empty reason is kept, and a single note covers every agency.
        if (unread.isEmpty())
            unread = stock.PasswordsUnread;
    }
    // Empty password boxes must not look like passwords that were never saved.
    lblKeyring->setText(unread.isEmpty() ? QString()
                                         : QStringLiteral("The saved passwords cannot be shown because %1. A "
                                                          "password box left empty keeps the saved password; a "
                                                          "password typed here replaces it.")
                                               .arg(unread));
    lblKeyring->setVisible(!unread.isEmpty());
    // Nothing is selected after the refill, so this empties the property box and disables it.
    ShowAgency();
}

void TfrmStockList::AddRow(const TStock &stock) {
    // Each row starts with both password flags cleared and SavedName equal to the loaded name,
    // which SaveAgencies compares with to detect a rename. The list item is created at the same
    // index, keeping rows and items parallel.
    m_rows.push_back({stock, false, false, stock.STOCKNAME});
    new QTreeWidgetItem(lvEnabled);
    ShowRow(int(m_rows.size()) - 1);
}

void TfrmStockList::ShowRow(int row) {
    QTreeWidgetItem *item = lvEnabled->topLevelItem(row);
    // Guards against both a missing item and an index outside m_rows, so callers may pass -1.
    if (!item || row < 0 || row >= int(m_rows.size()))
        return;
    const TStock &stock = m_rows[size_t(row)].Stock;
    item->setText(0, stock.STOCKNAME);
    item->setText(1, stock.ENABLED ? QStringLiteral("Enabled") : QStringLiteral("Disabled"));
    // The URL column shows only the site root that ExtractSiteRoot gives; the full address stays
    // in the row.
    item->setText(2, ExtractSiteRoot(stock.URL));
    item->setIcon(0, style()->standardIcon(stock.ENABLED ? QStyle::SP_DialogApplyButton : QStyle::SP_DialogCancelButton));
    // The Hide/Activate caption follows only the selected row.
    if (row == SelectedRow())
        btnHide->setText(stock.ENABLED ? QStringLiteral("Hide") : QStringLiteral("Activate"));
}

int TfrmStockList::SelectedRow() const {
    const QList<QTreeWidgetItem *> selected = lvEnabled->selectedItems();
    if (selected.isEmpty())
        return -1;
    const int row = lvEnabled->indexOfTopLevelItem(selected.first());
    // -1 when nothing is selected, or when the selected item has no counterpart in m_rows.
    return row < int(m_rows.size()) ? row : -1;
}

void TfrmStockList::AddAgency() { btnAddClick(); }

void TfrmStockList::lvEnabledChange() {
    const int row = SelectedRow();
    // A cleared selection returns here without touching the property box.
    if (row < 0)
        return;
    AppLog->Add(QStringLiteral("Agency selected: ") + m_rows[size_t(row)].Stock.STOCKNAME);
    ShowAgency();
}

void TfrmStockList::ShowAgency() {
    for (QLineEdit *e : {edtName, edtURL, edtFTPHost, edtInitialFolder, edtPort, edtFTPLogin, edtFTPPassword1,
                         edtFTPPAssword2, edtLogin, edtPassword1, edtPassword2}) {
        // Everything is cleared first, so a field the agency leaves empty never shows the previous
        // agency's value, and the previous agency's mismatch colours go.
        e->clear();
        setMismatch(e, false);
    }
    m_heldURL.clear();
    edtURL->setToolTip(QString());
    for (QCheckBox *box : {cbFTP, cbActiveFTP, cbCheckUploading})
        box->setChecked(false);
    const int row = SelectedRow();
    // Without an agency to hold it, typed text would be dropped unseen.
    gbProperties->setEnabled(row >= 0);
    if (row < 0)
        return;
    const TStock &stock = m_rows[size_t(row)].Stock;
    edtName->setText(stock.STOCKNAME);
    // The box shows only the site root, while m_heldURL keeps the full address. StoreAgency
    // compares the box with that root to tell whether the address was typed over.
    m_heldURL = stock.URL;
    edtURL->setText(ExtractSiteRoot(stock.URL));
    edtURL->setToolTip(stock.URL);
    edtFTPHost->setText(stock.FTPURL);
    edtInitialFolder->setText(stock.INITIALFOLDER);
    edtPort->setText(QString::number(stock.FTPPORT));
    edtFTPLogin->setText(stock.LOGIN);
    edtFTPPassword1->setText(stock.PASSWRD);
    edtFTPPAssword2->setText(stock.PASSWRD);
    edtLogin->setText(stock.HTTPLOGIN);
    edtPassword1->setText(stock.HTTPPASSWORD);
    edtPassword2->setText(stock.HTTPPASSWORD);
    cbFTP->setChecked(stock.FTPENABLED);
    cbActiveFTP->setChecked(stock.ACTIVEFTP);
    // The box means "verify after uploading", the inverse of CHECKSKIP: CHECKSKIP 1 shows
    // unchecked, and any other value shows checked.
    cbCheckUploading->setChecked(stock.CHECKSKIP != 1);
    btnHide->setText(stock.ENABLED ? QStringLiteral("Hide") : QStringLiteral("Activate"));
}

void TfrmStockList::StoreAgency() {
    const int row = SelectedRow();
    if (row < 0)
        return;
    TAgencyRow &agency = m_rows[size_t(row)];
    TStock &stock = agency.Stock;
    stock.STOCKNAME = edtName->text();
    // Text typed over the shown site root is the agency's new address.
    const QString typedURL = edtURL->text().trimmed();
    // A box still showing the held address's root keeps the full held address with its path. Any
    // other text, a blank box included, replaces the address whole.
    if (typedURL != ExtractSiteRoot(m_heldURL)) {
        m_heldURL = typedURL;
        edtURL->setToolTip(m_heldURL);
    }
    stock.URL = m_heldURL;
    stock.FTPURL = edtFTPHost->text();
    stock.INITIALFOLDER = edtInitialFolder->text();
    stock.LOGIN = edtFTPLogin->text();
    // The list row is refreshed here, so a renamed agency shows at once even when a password
    // mismatch below stops the store.
    ShowRow(row);
    if (edtFTPPassword1->text() != edtFTPPAssword2->text()) {
        ShowMessage(GetLangText(QStringLiteral("FTP"), QStringLiteral("FTP passwords mismatch")));
        // Returning here leaves the FTP password, agency login, port and site password as they
        // were until both FTP boxes match.
        return;
    }
    // The flag is raised only when the text differs from the held password, so SaveAgencies
    // touches the keyring only for passwords that were changed.
    if (stock.PASSWRD != edtFTPPassword1->text()) {
        stock.PASSWRD = edtFTPPassword1->text();
        agency.FtpPasswordChanged = true;
    }
    stock.HTTPLOGIN = edtLogin->text();
    // The validator lets through only whole numbers from 1 to 65535 (or nothing yet).
    bool isNumber = false;
    const int port = edtPort->text().toInt(&isNumber);
    // An empty box stores 21 and "2121" stores 2121; text outside 1 to 65535 leaves the stored
    // port unchanged.
    if (edtPort->text().isEmpty())
        stock.FTPPORT = 21;
    else if (isNumber && port >= 1 && port <= 65535)
        stock.FTPPORT = port;
    // A site-password mismatch stops after the port has been stored, keeping the held site
    // password as it was.
    if (edtPassword1->text() != edtPassword2->text()) {
        ShowMessage(GetLangText(QStringLiteral("Pass"), QStringLiteral("Site passwords mismatch")));
        return;
    }
    if (stock.HTTPPASSWORD != edtPassword1->text()) {
        stock.HTTPPASSWORD = edtPassword1->text();
        agency.HttpPasswordChanged = true;
    }
}

void TfrmStockList::edtNameExit() { StoreAgency(); }
void TfrmStockList::edtURLExit() { StoreAgency(); }
void TfrmStockList::edtFTPHostExit() { StoreAgency(); }
void TfrmStockList::edtInitialFolderExit() { StoreAgency(); }
void TfrmStockList::edtPortExit() { StoreAgency(); }
void TfrmStockList::edtFTPLoginExit() { StoreAgency(); }
void TfrmStockList::edtLoginExit() { StoreAgency(); }
void TfrmStockList::edtFTPPassword1Exit() { PasswordPairExit(edtFTPPassword1, edtFTPPAssword2); }
void TfrmStockList::edtPassword1Exit() { PasswordPairExit(edtPassword1, edtPassword2); }

void TfrmStockList::PasswordPairExit(QLineEdit *first, QLineEdit *second) {
    // Both boxes are coloured together so the user sees which pair differs. StoreAgency runs only
    // when they match, so a mismatch message comes only from another box's exit.
    const bool equal = first->text() == second->text();
    setMismatch(first, !equal);
    setMismatch(second, !equal);
    if (equal)
        StoreAgency();
}

void TfrmStockList::cbFTPClick() {
    const int row = SelectedRow();
    if (row >= 0)
        m_rows[size_t(row)].Stock.FTPENABLED = cbFTP->isChecked();
}

void TfrmStockList::cbActiveFTPClick() {
    const int row = SelectedRow();
    if (row >= 0)
        m_rows[size_t(row)].Stock.ACTIVEFTP = cbActiveFTP->isChecked();
}

void TfrmStockList::cbCheckUploadingClick() {
    const int row = SelectedRow();
    if (row >= 0)
        m_rows[size_t(row)].Stock.CHECKSKIP = cbCheckUploading->isChecked() ? 0 : 1;
}

// The caller must pass a valid row index. The list row's text, its icon and, for the selected row,
// the Hide caption are refreshed.
void TfrmStockList::SetEnabled(int row, bool enabled) {
    m_rows[size_t(row)].Stock.ENABLED = enabled;
    ShowRow(row);
}

void TfrmStockList::btnHideClick() {
    const int row = SelectedRow();
    if (row >= 0)
        SetEnabled(row, !m_rows[size_t(row)].Stock.ENABLED);
}

void TfrmStockList::btnOpenClick() {
    // Opens the full held address, not the site root shown in the box.
    if (!m_heldURL.trimmed().isEmpty())
        OpenWebPage(m_heldURL);
}

void TfrmStockList::MoveRow(int row, int to) {
    {
        // The vector entry and the list item move together while signals are blocked, so
        // re-selecting the item does not run lvEnabledChange. A swap is enough because callers
        // move a row by one place only.
        const QSignalBlocker quiet(lvEnabled);
        std::swap(m_rows[size_t(row)], m_rows[size_t(to)]);
        QTreeWidgetItem *item = lvEnabled->takeTopLevelItem(row);
        lvEnabled->insertTopLevelItem(to, item);
        lvEnabled->clearSelection();
        lvEnabled->setCurrentItem(item);
        item->setSelected(true);
    }
    lvEnabled->setFocus();
}

void TfrmStockList::btnUpClick() {
    const int row = SelectedRow();
    if (row > 0)
        MoveRow(row, row - 1);
}

void TfrmStockList::btnDownClick() {
    const int row = SelectedRow();
    if (row >= 0 && row + 1 < int(m_rows.size()))
        MoveRow(row, row + 1);
}

void TfrmStockList::btnAddClick() {
    QString name = QStringLiteral("New agency");
    if (!ShowInputQuery(QStringLiteral("Add new agency"), QStringLiteral("Enter agency name"), name) ||
        name.trimmed().isEmpty())
        return;
    TStock stock;
    // STOCK_ID -1 marks an agency that is not yet in the catalogue: SaveAgencies adds it, and
    // btnDeleteClick may erase it.
    stock.STOCK_ID = -1;
    stock.STOCKNAME = name;
    stock.ENABLED = true;
    stock.FTPENABLED = true;
    stock.FTPPORT = 21;
    // The new row is not selected, so the property box keeps showing the current agency.
    const QSignalBlocker quiet(lvEnabled);
    AddRow(stock);
    m_rows.back().SavedName.clear(); // no keyring entry yet
}

void TfrmStockList::btnDeleteClick() {
    const int row = SelectedRow();
    if (row < 0)
        return;
    // An agency already in the catalogue is only disabled. Only rows added in this dialog are
    // erased, from m_rows and from the list at the same index.
    if (m_rows[size_t(row)].Stock.STOCK_ID >= 0) {
        ShowMessage(GetLangText(QStringLiteral("CantDeleteStock"),
                                QStringLiteral("You can't delete this stock agency. The stock is disabled.")));
        SetEnabled(row, false);
        return;
    }
    {
        const QSignalBlocker quiet(lvEnabled);
        m_rows.erase(m_rows.begin() + row);
        delete lvEnabled->takeTopLevelItem(row);
    }
    // After the erase the selection may be on another row or gone, so the property box is refilled
    // from whatever is selected now.
    ShowAgency();
}

void TfrmStockList::SaveAgencies() {
    // Ids are collected inside the transaction but applied to m_rows only after the InTransaction
    // call returns.
    std::vector<int> ids(m_rows.size());
    m_db.InTransaction([&] {
        for (size_t i = 0; i < m_rows.size(); ++i) {
            TStock stock = m_rows[i].Stock;
            // The list position becomes ORDER_ID, so the top row is stored with 0.
            stock.ORDER_ID = int(i);
            if (stock.STOCK_ID < 0) {
                // AddStock gives the new agency's id; existing agencies keep their own.
                ids[i] = m_db.AddStock(stock, false);
            } else {
                m_db.UpdateStock(stock, false);
                ids[i] = stock.STOCK_ID;
            }
        }
    });
    // Keys only for committed rows: a failed save leaves none for an id a later agency may get.
    // The keyring is asked once for the whole save.
    QStringList failures;
    const TStockDBPro::TKeyringVisit keyring(m_db);
    for (size_t i = 0; i < m_rows.size(); ++i) {
        TAgencyRow &row = m_rows[i];
        row.Stock.STOCK_ID = ids[i];
        row.Stock.ORDER_ID = int(i);
        // A renamed agency's entries move to its new name.
        const bool renamed = !row.SavedName.isEmpty() && row.SavedName != row.Stock.STOCKNAME;
        const QString previous = renamed ? row.SavedName : QString();
        // When the keyring showed the saved passwords, the row holds both. A rename then rewrites
        // both under the new name, with previous naming the old entries, along with any that
        // changed.
        if (row.Stock.PasswordsUnread.isEmpty()) {
            const bool ftp = row.FtpPasswordChanged || renamed;
            const bool http = row.HttpPasswordChanged || renamed;
            if (ftp || http)
                failures += m_db.SaveStockPasswords(row.Stock, ftp, http, previous);
        } else {
            // The keyring did not show the saved passwords: the typed ones replace them, the
            // others stay as the keyring holds them and follow the new name, now or when it opens.
            if (row.FtpPasswordChanged || row.HttpPasswordChanged)
                failures += m_db.SaveStockPasswords(row.Stock, row.FtpPasswordChanged, row.HttpPasswordChanged, previous);
            if (renamed)
                failures += m_db.MoveStockPasswords(row.Stock, row.SavedName, !row.FtpPasswordChanged,
                                                    !row.HttpPasswordChanged);
        }
        // Clearing the flags and taking the current name as SavedName keeps a second save from
        // repeating the same keyring work.
        row.FtpPasswordChanged = row.HttpPasswordChanged = false;
        row.SavedName = row.Stock.STOCKNAME;
    }
    // The dialog closed as if all was kept: say which passwords were not.
    if (!failures.isEmpty())
        ShowMessage(failures.join(u'\n'));
}
