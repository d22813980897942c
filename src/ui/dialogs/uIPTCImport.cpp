/*
 * A dialog for matching stock agencies from an older catalogue (left list) to the current
 * catalogue's agencies (right list) by putting them in the same order. The constructor builds and
 * wires the widgets, then FormCreate fills the right list from m_db. Open reads the chosen file's
 * STOCK table through TOldCatalogue into the left list. Up, Down, Fake Row and Delete change only
 * the left list. OK and Cancel just accept or reject the dialog.
 */
#include "uIPTCImport.h"

#include "DialogHandlers.h"
#include "Dialogs.h"
#include "Exceptions.h"
#include "Language.h"
#include "OldCatalogue.h"
#include "StockDB.h"
#include "uLog.h"

#include <QDir>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <utility>
#include <vector>

namespace {
// A read-only two-column list (name, ID) that selects whole rows; the caller sets the selection
// mode.
QTreeWidget *agencyList(QWidget *parent, const char *name) {
    auto list = new QTreeWidget(parent);
    list->setObjectName(QString::fromLatin1(name));
    list->setColumnCount(2);
    list->setHeaderLabels({QStringLiteral("Name"), QStringLiteral("ID")});
    list->header()->resizeSection(0, 120);
    list->setRootIsDecorated(false);
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    return list;
}

// The item is appended at the end, and the list takes ownership of it.
void addAgency(QTreeWidget *list, const QString &name, const QString &id) { new QTreeWidgetItem(list, {name, id}); }

// Numeric values become plain integer text, so a double 7.0 shows as "7". Values that do not
// convert, such as "abc", keep their own text.
QString idText(const QVariant &v) {
    bool ok = false;
    const qlonglong id = v.toLongLong(&ok);
    return ok ? QString::number(id) : v.toString();
}
} // namespace

TfrmIPTCImport::TfrmIPTCImport(TStockDBPro &db, QWidget *parent) : QDialog(parent), m_db(db) {
    setObjectName(QStringLiteral("frmIPTCImport"));
    setWindowTitle(QStringLiteral("IPTC data Import"));
    // Returns the widget so that creating and naming it fit in one expression.
    auto named = [](auto *w, const char *name) {
        w->setObjectName(QString::fromLatin1(name));
        return w;
    };
    rbImportAsIs = named(new QRadioButton(
                             QStringLiteral("Import \"as is\", there are no information about stock agencies"), this),
                         "rbImportAsIs");
    rbImportUseDB = named(new QRadioButton(QStringLiteral("Select database for import stock agencies info"), this),
                          "rbImportUseDB");
    rbImportUseDB->setChecked(true);
    btnOpen = named(new QPushButton(QStringLiteral("Open..."), this), "btnOpen");
    lvFrom = agencyList(this, "lvFrom");
    lvFrom->setSelectionMode(QAbstractItemView::ExtendedSelection);
    lvTo = agencyList(this, "lvTo");
    lvTo->setSelectionMode(QAbstractItemView::SingleSelection);
    btnUp = named(new QPushButton(QStringLiteral("Up"), this), "btnUp");
    btnDown = named(new QPushButton(QStringLiteral("Down"), this), "btnDown");
    btnFake = named(new QPushButton(QStringLiteral("Fake Row"), this), "btnFake");
    btnDelete = named(new QPushButton(QStringLiteral("Delete"), this), "btnDelete");
    lblInfo = named(new QLabel(QStringLiteral("Change stock agency order in the left list and arrange stock NAMES list "
                                              "in the same sequence than right list.  Use fake rows if needed."),
                               this),
                    "lblInfo");
    lblInfo->setWordWrap(true);
    lblInfo->setFrameShape(QFrame::StyledPanel);
    btnOK = named(new QPushButton(QStringLiteral("OK"), this), "btnOK");
    btnOK->setDefault(true);
    btnCancel = named(new QPushButton(QStringLiteral("Cancel"), this), "btnCancel");
    // With auto-default off everywhere but OK, Enter always triggers OK rather than whichever
    // button has focus.
    for (QPushButton *b : {btnOpen, btnUp, btnDown, btnFake, btnDelete, btnCancel})
        b->setAutoDefault(false);

    OnClick(btnOpen, [this] { btnOpenClick(); });
    OnClick(btnUp, [this] { btnUpClick(); });
    OnClick(btnDown, [this] { btnDownClick(); });
    OnClick(btnFake, [this] { btnFakeClick(); });
    OnClick(btnDelete, [this] { btnDeleteClick(); });
    connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);

    auto source = new QGridLayout;
    source->addWidget(rbImportAsIs, 0, 0, 1, 2);
    source->addWidget(rbImportUseDB, 1, 0);
    source->addWidget(btnOpen, 1, 1);
    source->setColumnStretch(0, 1);
    auto middle = new QVBoxLayout;
    middle->addStretch(1);
    for (QPushButton *b : {btnUp, btnDown, btnFake, btnDelete})
        middle->addWidget(b);
    middle->addStretch(1);
    auto lists = new QHBoxLayout;
    lists->addWidget(lvFrom, 1);
    lists->addLayout(middle);
    lists->addWidget(lvTo, 1);
    auto buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(btnOK);
    buttons->addWidget(btnCancel);
    auto layout = new QVBoxLayout(this);
    layout->addLayout(source);
    layout->addLayout(lists, 1);
    layout->addWidget(lblInfo);
    layout->addLayout(buttons);
    resize(560, 420);

    TLocalizer::instance().TranslateNow(this);
    // Runs after all widgets exist, because it fills lvTo.
    FormCreate();
}

void TfrmIPTCImport::FormCreate() {
    // Names and identifiers only: opening the dialog never waits on the keyring.
    TStockList stocks;
    m_db.GetStockListByID(false, stocks, false);
    // Cleared first, so calling this again does not duplicate rows.
    lvTo->clear();
    for (const TStock &s : stocks)
        addAgency(lvTo, s.STOCKNAME, QString::number(s.STOCK_ID));
}

void TfrmIPTCImport::LoadOldAgencies(const QString &fileName) {
    // Every row is read before the list changes, so a file that fails leaves the list as it was.
    std::vector<std::pair<QString, QString>> rows;
    {
        // Only STOCK is requested, and it is required, so a file without it throws. The block ends
        // here, which releases the in-memory copy before the list is touched.
        const TOldCatalogue old(fileName, {{QStringLiteral("STOCK")}});
        QSqlQuery q = old.Query(QStringLiteral("select * from STOCK order by STOCK_ID"));
        while (q.next())
            rows.emplace_back(q.value(QStringLiteral("STOCKNAME")).toString(), idText(q.value(QStringLiteral("STOCK_ID"))));
    }
    lvFrom->clear();
    for (const auto &[name, id] : rows)
        addAgency(lvFrom, name, id);
}

void TfrmIPTCImport::btnOpenClick() {
    // One file at a time, starting at KalvoStock.dat in the home folder; an empty result means the
    // user cancelled.
    const QStringList chosen =
        Dialogs().OpenFiles(QStringLiteral("Open"), QDir::home().filePath(QStringLiteral("KalvoStock.dat")),
                            QStringLiteral("Database files (*.dat)"), false);
    if (chosen.isEmpty())
        return;
    // The dialog is where the user chose the file: a file it cannot read is said here, and the
    // log says the same.
    try {
        LoadOldAgencies(chosen.first());
    } catch (const EKalvoError &e) {
        // AppLog may be null, so the message is logged only when a log exists. It is always shown
        // to the user.
        if (AppLog)
            AppLog->Add(e.message());
        MessageDlg(e.message(), TMsgDlgType::Error, TMsgDlgBtn::OK);
    }
}

void TfrmIPTCImport::moveSelected(int step) {
    const QList<QTreeWidgetItem *> selected = lvFrom->selectedItems();
    if (selected.isEmpty())
        return;
    // The first selected row in list order, as with a single selection.
    int row = lvFrom->topLevelItemCount();
    for (QTreeWidgetItem *item : selected)
        row = std::min(row, lvFrom->indexOfTopLevelItem(item));
    const int target = row + step;
    // A move past either end does nothing.
    if (target < 0 || target >= lvFrom->topLevelItemCount())
        return;
    // Only that one row moves. Any other selected rows are deselected below, leaving just the
    // moved item selected and current.
    QTreeWidgetItem *item = lvFrom->takeTopLevelItem(row);
    lvFrom->insertTopLevelItem(target, item);
    lvFrom->setFocus();
    lvFrom->clearSelection();
    lvFrom->setCurrentItem(item);
    item->setSelected(true);
}

void TfrmIPTCImport::btnUpClick() { moveSelected(-1); }
void TfrmIPTCImport::btnDownClick() { moveSelected(+1); }

// Appended at the end with ID -1. The user moves it into place to fill a gap in the order.
void TfrmIPTCImport::btnFakeClick() { addAgency(lvFrom, QStringLiteral("Fake row"), QStringLiteral("-1")); }

// Deleting an item also removes it from the list.
void TfrmIPTCImport::btnDeleteClick() { qDeleteAll(lvFrom->selectedItems()); }
