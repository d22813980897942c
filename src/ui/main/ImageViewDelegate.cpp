/*
 * Sizes and paints the rows of the image views. TImageViewDelegate gives item rows a fixed cell
 * and group rows the viewport's width at a fixed height, and draws a header as bold text over a
 * thin rule. Its initStyleOption can swap in the small thumbnail and the file-kind text style,
 * each behind its own flag. TReportViewDelegate reads the column's STOCK_ID from the header's
 * TagRole and looks up the image's state for it in the record. It fills the cell with StateColour
 * and writes the name the state-name function gives.
 */
#include "ImageViewDelegate.h"

#include "StockDB.h"
#include "uImageView.h"
#include "uImages.h"

#include <QApplication>
#include <QPainter>
#include <QTableView>

namespace {
constexpr int HeaderHeight = 24;
bool isGroup(const QModelIndex &index) { return index.data(TImageViewModel::IsGroupRole).toBool(); }

// Setting all three colour groups keeps the colour the same whether the window is active, inactive
// or disabled.
void setTextColour(QStyleOptionViewItem *option, const QColor &colour) {
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        option->palette.setColor(group, QPalette::Text, colour);
}

void applyItemTextStyle(QStyleOptionViewItem *option, const TImageData &data) {
    const TItemTextStyle style = ItemTextStyle(data.FileName, option->palette);
    setTextColour(option, style.Colour);
    option->font.setBold(style.Bold);
    // The metrics are rebuilt after the bold change, so the text is laid out with the bold font's
    // widths.
    option->fontMetrics = QFontMetrics(option->font);
}
} // namespace

QColor StateColour(int stateId, const QPalette &palette) {
    switch (stateId) {
    case 1: return palette.color(QPalette::Base);
    case 2: return QColor(128, 128, 128);
    case 3: return QColor(128, 128, 0);
    case 4: return QColor(0, 0, 0);
    case 5: return QColor(255, 0, 0);
    case 6: return QColor(0, 128, 0);
    case 7: return QColor(128, 0, 128);
    case 8: return QColor(0, 255, 255);
    default: return QColor(255, 255, 255);
    }
}

TItemTextStyle ItemTextStyle(const QString &fileName, const QPalette &palette) {
    if (IsRAWFile(fileName))
        return {QColor(128, 0, 0), true};
    if (IsPNMFile(fileName))
        return {QColor(128, 128, 0), false};
    return {palette.color(QPalette::ButtonText), false};
}

const TImageData *PaintedImageData(const QModelIndex &index) {
    // The role carries a bare void pointer that is cast back unchecked, so it must only ever hold
    // a TImageData pointer; an invalid variant yields null.
    return static_cast<const TImageData *>(index.data(TImageViewModel::ImageDataRole).value<void *>());
}

TImageViewDelegate::TImageViewDelegate(QAbstractItemView *view, QSize itemSize)
    : QStyledItemDelegate(view), m_view(view), m_itemSize(itemSize) {}

QSize TImageViewDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const {
    if (!isGroup(index))
        return m_itemSize.isValid() ? m_itemSize : QStyledItemDelegate::sizeHint(option, index);
    // The whole width of the view (less the flow's spacing), so nothing else fits on its line.
    const auto grid = qobject_cast<TImageGridView *>(m_view);
    // A view that is not a TImageGridView counts no spacing. For example, with spacing 2, an
    // 800-pixel viewport gives 800 - 4 - 1 = 795.
    const int width = m_view->viewport()->width() - 2 * (grid ? grid->Spacing() : 0) - 1;
    // The header is never narrower than one item cell, even in a very narrow view.
    return {std::max(width, m_itemSize.width()), HeaderHeight};
}

void TImageViewDelegate::initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const {
    QStyledItemDelegate::initStyleOption(option, index);
    if (m_smallPictures) {
        const QVariant small = index.data(TImageViewModel::SmallThumbnailRole);
        // When the model has no small thumbnail, the icon the base class set stays.
        if (small.isValid())
            option->icon = QIcon(QPixmap::fromImage(small.value<QImage>()));
    }
    if (m_textColours)
        if (const TImageData *data = PaintedImageData(index))
            applyItemTextStyle(option, *data);
}

void TImageViewDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                               const QModelIndex &index) const {
    if (!isGroup(index)) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    // Saving and restoring the painter keeps the bold font and pens from reaching items painted
    // later with the same painter.
    painter->save();
    QFont font = option.font;
    font.setBold(true);
    painter->setFont(font);
    painter->setPen(option.palette.color(QPalette::WindowText));
    // The text is inset 6 pixels at each side and kept 4 pixels off the bottom, clear of the rule
    // drawn 2 pixels above it.
    const QRect text = option.rect.adjusted(6, 0, -6, -4);
    painter->drawText(text, Qt::AlignLeft | Qt::AlignVCenter, index.data().toString());
    painter->setPen(option.palette.color(QPalette::Mid));
    painter->drawLine(option.rect.left() + 4, option.rect.bottom() - 2, option.rect.right() - 4,
                      option.rect.bottom() - 2);
    painter->restore();
}

TReportViewDelegate::TReportViewDelegate(QTableView *view, TStateName stateName)
    : QStyledItemDelegate(view), m_stateName(std::move(stateName)) {}

std::optional<int> TReportViewDelegate::stateAt(const QModelIndex &index) const {
    // Column 0 holds the file name, so it never yields a state, even when the row has a record.
    const TImageData *data = index.column() > 0 ? PaintedImageData(index) : nullptr;
    if (!data)
        return std::nullopt;
    // The column names its agency itself, so header, text and colour always agree.
    const qint64 stockId = index.model()->headerData(index.column(), Qt::Horizontal, TImageViewModel::TagRole).toLongLong();
    // If the record lists the agency more than once, the first state found wins.
    for (const TStockState &state : data->StockStates)
        if (state.STOCK_ID == stockId)
            return state.STATE_ID;
    return std::nullopt;
}

QString TReportViewDelegate::CellText(const QModelIndex &index) const {
    const std::optional<int> state = stateAt(index);
    // Without a state-name function, a cell reads empty even when a state was found.
    return state && m_stateName ? m_stateName(*state) : QString();
}

void TReportViewDelegate::initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const {
    QStyledItemDelegate::initStyleOption(option, index);
    // Group rows return before the agency handling, so their text and background stay as the model
    // gives them.
    if (isGroup(index)) {
        option->font.setBold(true);
        option->fontMetrics = QFontMetrics(option->font);
        return;
    }
    if (index.column() > 0) {
        // The agency columns show the states the record holds, never the captions a listing
        // wrote for the agencies of its own time; an item without a record shows nothing there.
        option->text.clear();
        if (const std::optional<int> state = stateAt(index)) {
            option->backgroundBrush = StateColour(*state, option->palette);
            if (m_stateName)
                option->text = m_stateName(*state);
        }
    }
    // Unlike the thumbnail delegate, the report always applies the file-kind style, in every
    // column of a row with a record.
    if (const TImageData *data = PaintedImageData(index))
        applyItemTextStyle(option, *data);
}

void SetupThumbnailView(TImageGridView *view, QSize itemSize, QSize iconSize) {
    view->SetPictureAbove(true);
    view->SetWrapping(true);
    view->setIconSize(iconSize);
    view->SetSpacing(2);
    // The delegate is parented to the view, so it goes when the view does.
    view->setItemDelegate(new TImageViewDelegate(view, itemSize));
}
