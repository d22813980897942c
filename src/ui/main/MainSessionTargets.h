#pragma once
// The window's session widgets as the catalogue's session fill operations see them: a report
// list (caption, sub-items, the TSession in the item's data) and a combo box (the CSession in
// the item's data).
#include "StockDB.h"

class QComboBox;
class QTreeWidget;
class QTreeWidgetItem;

class TSessionListWidget : public TSessionListTarget {
public:
    explicit TSessionListWidget(QTreeWidget *list) : m_list(list) {}
    void Clear() override;
    void AddItem(const QString &caption, const QStringList &subItems, int imageIndex, const TSession &data) override;

    // The session an item carries; false when it carries none.
    static bool SessionOf(const QTreeWidgetItem *item, TSession &session);

private:
    QTreeWidget *m_list;
};

class TSessionComboWidget : public TSessionComboTarget {
public:
    explicit TSessionComboWidget(QComboBox *combo) : m_combo(combo) {}
    void Clear() override;
    void AddItem(const QString &text, const CSession &session) override;

private:
    QComboBox *m_combo;
};
