/*
 * Adapts the window's session tree lists and combo box to the catalogue's fill targets, keeping
 * each session in its item's Qt::UserRole data, and fills both lists and the combo from the
 * catalogue.
 */
#include "MainSessionTargets.h"

#include "Main.h"
#include "uDM.h"

#include <QComboBox>
#include <QTreeWidget>

void TSessionListWidget::Clear() { m_list->clear(); }

// The image index is ignored; the caption goes in column 0 and the sub-items in the columns after
// it.
void TSessionListWidget::AddItem(const QString &caption, const QStringList &subItems, int,
                                 const TSession &data) {
    auto item = new QTreeWidgetItem(m_list, QStringList{caption} + subItems);
    item->setData(0, Qt::UserRole, QVariant::fromValue(data));
    // Captions are renamed in place.
    item->setFlags(item->flags() | Qt::ItemIsEditable);
}

// Leaves session untouched when it returns false, whether for a null item or for data that is no
// TSession.
bool TSessionListWidget::SessionOf(const QTreeWidgetItem *item, TSession &session) {
    if (!item)
        return false;
    const QVariant v = item->data(0, Qt::UserRole);
    if (!v.canConvert<TSession>())
        return false;
    session = v.value<TSession>();
    return true;
}

void TSessionComboWidget::Clear() { m_combo->clear(); }

void TSessionComboWidget::AddItem(const QString &text, const CSession &session) {
    m_combo->addItem(text, QVariant::fromValue(session));
}

void TfrmMain::FillSessionLists() {
    TSessionListWidget sessions(lvSessions), sessions2(lvSessions2);
    TSessionComboWidget combo(cbSessions);
    // Both lists get the same sort code.
    StockDBPro->FillSessionList(sessions, -3);
    StockDBPro->FillSessionList(sessions2, -3);
    StockDBPro->FillSessionCombo(combo);
}
