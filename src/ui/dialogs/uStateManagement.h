#pragma once
// The image-state editor "Status Management": lists the catalogue's image states and adds,
// renames (in place) and deletes them. The first seven states are fixed.
// User-interface thread only.
#include <QDialog>
#include <QIcon>
#include <QList>

class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;
class TStockDBPro;

class TfrmStates : public QDialog {
    Q_OBJECT
public:
    // stateIcons: the 18 x 18 icons of the window's agency grid, icon i for state number i + 2.
    // The first state has none; a state beyond the icons shows none.
    TfrmStates(TStockDBPro &db, QList<QIcon> stateIcons, QWidget *parent = nullptr);

    void FormCreate();
    void LoadStates();
    void btnAddClick();
    void btnDeleteClick();
    // After an in-place edit of a row's caption has been committed.
    void lvStatesEdited(QTreeWidgetItem *item, const QString &text);

    // The state number a row stands for (its STATE_ID), 0 for no row.
    static int StateOf(const QTreeWidgetItem *item);

    QTreeWidget *lvStates = nullptr;
    QPushButton *btnAdd = nullptr;
    QPushButton *btnDelete = nullptr;
    QPushButton *btnOK = nullptr; // "Close"

    // States 1 to this number can be neither deleted nor lose their place.
    static constexpr int FixedStates = 7;

private:
    TStockDBPro &m_db;
    QList<QIcon> m_icons;
};
