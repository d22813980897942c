/*
 * Shows the catalogue's image states in a one-column list whose rows carry their STATE_ID, and
 * turns Add, Delete and in-place rename into catalogue calls. Each change goes to the catalogue
 * first. The catalogue's state names are then reloaded with LoadStateNames, and the list is
 * refilled from GetStateList, so the rows mirror the catalogue rather than local edits. Renames
 * arrive through a delegate once the editor commits. The refill after a rename is queued so that
 * it runs after the edit has finished.
 */
#include "uStateManagement.h"

#include "DialogHandlers.h"
#include "Dialogs.h"
#include "Language.h"
#include "SharedHelpers.h"
#include "StockDB.h"
#include "uInputQuery.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStyledItemDelegate>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {
// The item data role that holds each row's STATE_ID; StateOf reads it back, giving 0 for a missing
// row.
constexpr int StateRole = Qt::UserRole;

// Reports the in-place edit when the editor commits, never when code changes a caption.
class TStateNameDelegate final : public QStyledItemDelegate {
public:
    TStateNameDelegate(TfrmStates *form) : QStyledItemDelegate(form), m_form(form) {}

    // Runs after the base class has written the text into the item, so lvStatesEdited gets the
    // committed caption. The row is found by its index among top-level items, which matches
    // because the list has no child rows.
    void setModelData(QWidget *editor, QAbstractItemModel *model, const QModelIndex &index) const override {
        QStyledItemDelegate::setModelData(editor, model, index);
        auto line = qobject_cast<QLineEdit *>(editor);
        QTreeWidgetItem *item = m_form->lvStates->topLevelItem(index.row());
        if (!line || !item)
            return;
        const QString text = line->text();
        GuardEvent(m_form->lvStates, [this, item, text] { m_form->lvStatesEdited(item, text); });
    }

private:
    TfrmStates *m_form;
};
} // namespace

TfrmStates::TfrmStates(TStockDBPro &db, QList<QIcon> stateIcons, QWidget *parent)
    : QDialog(parent), m_db(db), m_icons(std::move(stateIcons)) {
    setObjectName(QStringLiteral("frmStates"));
    setWindowTitle(QStringLiteral("Status Management"));

    lvStates = new QTreeWidget(this);
    lvStates->setObjectName(QStringLiteral("lvStates"));
    lvStates->setColumnCount(1);
    lvStates->setHeaderLabels({QStringLiteral("State Name")});
    lvStates->header()->resizeSection(0, 350);
    lvStates->setRootIsDecorated(false);
    lvStates->setSelectionMode(QAbstractItemView::SingleSelection);
    lvStates->setSelectionBehavior(QAbstractItemView::SelectRows);
    lvStates->setIconSize(QSize(18, 18));
    lvStates->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                              QAbstractItemView::SelectedClicked);
    // The delegate reports each committed edit, while LoadStates blocks the list's signals during
    // a fill, so only the user's edits reach the catalogue.
    lvStates->setItemDelegate(new TStateNameDelegate(this));

    btnAdd = new QPushButton(QStringLiteral("Add"), this);
    btnAdd->setObjectName(QStringLiteral("btnAdd"));
    btnDelete = new QPushButton(QStringLiteral("Delete"), this);
    btnDelete->setObjectName(QStringLiteral("btnDelete"));
    btnOK = new QPushButton(QStringLiteral("Close"), this);
    btnOK->setObjectName(QStringLiteral("btnOK"));
    // None of the three buttons is auto-default, so Enter while a caption is being edited does not
    // press one of them.
    btnOK->setAutoDefault(false);
    btnAdd->setAutoDefault(false);
    btnDelete->setAutoDefault(false);
    OnClick(btnAdd, [this] { btnAddClick(); });
    OnClick(btnDelete, [this] { btnDeleteClick(); });
    connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);

    auto buttons = new QHBoxLayout;
    buttons->addWidget(btnAdd);
    buttons->addWidget(btnDelete);
    buttons->addStretch(1);
    buttons->addWidget(btnOK);
    auto layout = new QVBoxLayout(this);
    layout->addWidget(lvStates);
    layout->addLayout(buttons);
    resize(390, 360);

    TLocalizer::instance().TranslateNow(this);
    FormCreate();
}

void TfrmStates::FormCreate() { LoadStates(); }

void TfrmStates::LoadStates() {
    TStates states;
    m_db.GetStateList(states);
    // A fill is not an edit: nothing it changes may reach the catalogue.
    const QSignalBlocker blocker(lvStates);
    lvStates->clear();
    for (qsizetype row = 0; row < qsizetype(states.size()); ++row) {
        auto item = new QTreeWidgetItem(lvStates, {states[size_t(row)].STATE_NAME});
        item->setData(0, StateRole, states[size_t(row)].STATE_ID);
        item->setFlags(item->flags() | Qt::ItemIsEditable);
        // Row 0 gets no icon and row r gets icon r - 1. For example, with 7 icons rows 1 to 7 show
        // one, and row 8 onwards shows none.
        if (row >= 1 && row - 1 < m_icons.size())
            item->setIcon(0, m_icons.at(row - 1));
    }
}

int TfrmStates::StateOf(const QTreeWidgetItem *item) { return item ? item->data(0, StateRole).toInt() : 0; }

void TfrmStates::btnAddClick() {
    QString name;
    if (!ShowInputQuery(QStringLiteral("Add new state"), QStringLiteral("Enter state name"), name))
        return;
    m_db.AddState(name);
    m_db.LoadStateNames();
    LoadStates();
}

void TfrmStates::btnDeleteClick() {
    const QList<QTreeWidgetItem *> selected = lvStates->selectedItems();
    if (selected.isEmpty())
        return;
    QTreeWidgetItem *item = selected.first();
    // The row's position in the list decides, not its STATE_ID: rows 0 to 6 are refused. This
    // relies on GetStateList returning the fixed states first.
    if (lvStates->indexOfTopLevelItem(item) < FixedStates) {
        ShowMessage(GetLangText(QStringLiteral("DelState"), QStringLiteral("You can't delete this state")));
        return;
    }
    // The catalogue refuses a state in use with its own message; the list is refilled either way.
    m_db.DeleteState(StateOf(item));
    m_db.LoadStateNames();
    LoadStates();
}

void TfrmStates::lvStatesEdited(QTreeWidgetItem *item, const QString &text) {
    if (text.trimmed().isEmpty())
        return; // the row shows the blank text until the list is next filled
    // The catalogue is renamed and its names reloaded before the list is refilled, so the stored
    // name changes even though the refill waits for the editor to close.
    m_db.RenameState(StateOf(item), text);
    m_db.LoadStateNames();
    // Refilled once the editor has closed: the edited row must outlive its own commit.
    QMetaObject::invokeMethod(this, [this] { GuardEvent(lvStates, [this] { LoadStates(); }); },
                              Qt::QueuedConnection);
}
