/*
 * Shows a table of strings in a read-only grid with no headers or scroll bars, painted in fixed
 * colours. Row 0 is drawn as header cells, and so is column 0 when FixedColumn is set; selected
 * cells are coloured only while the selection is shown. The selection becomes visible after a
 * mouse or key press, and hides on losing focus and after FitGridToContent, which narrows the
 * first column and fixes the widget's width to its columns. The copy shortcut puts the bounding
 * block of the selection on the clipboard as tab-separated lines.
 */
#include "acquisition/ui/datawindow/UResSlopeToolsGrids.h"

#include "common/UCmnColorUtils.h"
#include "common/ui/UOfficeHintPanel.h"
#include "common/ui/UQtColor.h"
#include "common/ui/UQtText.h"

#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QKeyEvent>
#include <QStyledItemDelegate>

#include <algorithm>

namespace pellion {

namespace {

constexpr TColor selectedCellColor = 15387318;  // light blue
constexpr TColor headerCellColor = 14737632;    // light grey
constexpr int defaultRowHeight = 20;
constexpr int firstColumnWidth = 30;

// Paints each cell in the grid's colours instead of the style's selection.
class TSlopeToolsCellDelegate : public QStyledItemDelegate {
public:
    explicit TSlopeToolsCellDelegate(TSlopeToolsGrid& Grid) : QStyledItemDelegate(&Grid), FGrid(Grid) {}

protected:
    // Clears the selected and focus states so the style draws no highlight of its own. The
    // background then comes only from the grid's rules, where a shown selection wins over header
    // grey and everything else is white.
    void initStyleOption(QStyleOptionViewItem* Option, const QModelIndex& Index) const override {
        QStyledItemDelegate::initStyleOption(Option, Index);
        const bool selected = Option->state.testFlag(QStyle::State_Selected);
        Option->state &= ~(QStyle::State_Selected | QStyle::State_HasFocus);
        TColor color = clWhite;
        if (selected && FGrid.ShowSelection())
            color = selectedCellColor;
        else if (Index.row() == 0 || (Index.column() == 0 && FGrid.FixedColumn()))
            color = headerCellColor;
        Option->backgroundBrush = TColorToQColor(color);
        Option->palette.setColor(QPalette::Text, Qt::black);
    }

private:
    TSlopeToolsGrid& FGrid;
};

} // namespace

TSlopeToolsGrid::TSlopeToolsGrid(bool FixedColumn, QWidget* Parent) : QTableWidget(Parent), FFixedColumn(FixedColumn) {
    horizontalHeader()->hide();
    verticalHeader()->hide();
    verticalHeader()->setMinimumSectionSize(defaultRowHeight);
    verticalHeader()->setDefaultSectionSize(defaultRowHeight);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionMode(QAbstractItemView::ContiguousSelection);
    setFrameShape(QFrame::Box);
    setFrameShadow(QFrame::Plain);
    setItemDelegate(new TSlopeToolsCellDelegate(*this));
}

void TSlopeToolsGrid::SetShowSelection(bool Value) {
    FShowSelection = Value;
    viewport()->update();
}

void TSlopeToolsGrid::ShowTable(const TSlopeToolsTable& Table) {
    // The column count is the longest row's length, and shorter rows are padded with empty items.
    // For example, rows of 3 and 5 cells give 5 columns, with two empty items at the end of the
    // first row.
    const int rows = int(Table.Cells.size());
    int columns = 0;
    for (const auto& row : Table.Cells)
        columns = std::max(columns, int(row.size()));
    setRowCount(rows);
    setColumnCount(columns);
    for (int r = 0; r < rows; ++r) {
        // ItalicRows may be shorter than Cells; any row past its end stays upright.
        const bool italic = r < int(Table.ItalicRows.size()) && Table.ItalicRows[std::size_t(r)];
        for (int c = 0; c < columns; ++c) {
            const auto& cells = Table.Cells[std::size_t(r)];
            auto* cell = new QTableWidgetItem(c < int(cells.size()) ? QStr(cells[std::size_t(c)]) : QString());
            // Enabled and selectable but not editable.
            cell->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
            QFont f = font();
            f.setItalic(italic);
            cell->setFont(f);
            setItem(r, c, cell);
        }
    }
}

void TSlopeToolsGrid::FitGridToContent() {
    SetShowSelection(false);
    if (columnCount() > 0)
        setColumnWidth(0, firstColumnWidth);
    int width = 0;
    for (int c = 0; c < columnCount(); ++c)
        width += columnWidth(c);
    // The fixed width is the sum of the column widths plus what GridBorderExtra adds for the
    // frame. No vertical scroll bar needs room, since scroll bars are always off.
    setFixedWidth(width + GridBorderExtra(*this));
}

QString TSlopeToolsGrid::GridText(bool SelectedOnly) const {
    int top = 0, left = 0, bottom = rowCount() - 1, right = columnCount() - 1;
    if (SelectedOnly) {
        const QList<QTableWidgetSelectionRange> ranges = selectedRanges();
        if (ranges.isEmpty())
            return {};
        // Starts from an empty bounding box and widens it to cover every selected range. Several
        // ranges therefore copy as one rectangle, including any unselected cells between them; for
        // example, ranges over rows 1–2 and row 4 give rows 1 to 4.
        top = rowCount(), left = columnCount(), bottom = -1, right = -1;
        for (const QTableWidgetSelectionRange& r : ranges) {
            top = std::min(top, r.topRow());
            left = std::min(left, r.leftColumn());
            bottom = std::max(bottom, r.bottomRow());
            right = std::max(right, r.rightColumn());
        }
    }
    QStringList lines;
    for (int r = top; r <= bottom; ++r) {
        QStringList cells;
        for (int c = left; c <= right; ++c) {
            const QTableWidgetItem* cell = item(r, c);
            cells << (cell ? cell->text() : QString());
        }
        lines << cells.join(QLatin1Char('\t'));
    }
    // Every line ends in CRLF, the last one included; no rows gives an empty string.
    return lines.isEmpty() ? QString() : lines.join(QLatin1String("\r\n")) + QLatin1String("\r\n");
}

void TSlopeToolsGrid::mousePressEvent(QMouseEvent* Event) {
    SetShowSelection(true);
    QTableWidget::mousePressEvent(Event);
}

void TSlopeToolsGrid::keyPressEvent(QKeyEvent* Event) {
    // Copy is handled here rather than by the base class, and does not make the selection visible.
    if (Event->matches(QKeySequence::Copy)) {
        QApplication::clipboard()->setText(GridText(true));
        Event->accept();
        return;
    }
    SetShowSelection(true);
    QTableWidget::keyPressEvent(Event);
}

void TSlopeToolsGrid::focusOutEvent(QFocusEvent* Event) {
    SetShowSelection(false);
    QTableWidget::focusOutEvent(Event);
}

} // namespace pellion
