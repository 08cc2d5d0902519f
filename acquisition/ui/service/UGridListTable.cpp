/*
 * Presents a QTableWidget as grid-list cells. Grid row 0 is the table's horizontal header, and
 * grid row N is table row N-1, so every count and index shifts by one between the two sides. Bad
 * column indices and negative rows raise ERangeError, and a write creates any item that is
 * missing.
 */
#include "acquisition/ui/service/UGridListTable.h"

#include "rtl/UCmnTypes.h"

#include <QTableWidget>

#include <algorithm>

namespace pellion {

namespace {

void CheckColumn(std::int32_t Col) {
    if (Col < 0 || Col >= GridListColumnCount)
        throw ERangeError();
}

} // namespace

TGridListTable::TGridListTable(QTableWidget& Table) : FTable(Table) {
    if (FTable.columnCount() < GridListColumnCount)
        FTable.setColumnCount(GridListColumnCount);
}

// The header always counts as one row, so an empty table reports 1 and four table rows report 5.
std::int32_t TGridListTable::RowCount() const { return FTable.rowCount() + 1; }

void TGridListTable::SetRowCount(std::int32_t Value) {
    if (Value < 0)
        throw ERangeError();
    // Both 0 and 1 leave no table rows, and RowCount then reads 1 in either case.
    FTable.setRowCount(std::max(Value - 1, 0));
}

std::string TGridListTable::Cell(std::int32_t Col, std::int32_t Row) const {
    CheckColumn(Col);
    if (Row < 0)
        throw ERangeError();
    const QTableWidgetItem* item = Row == 0 ? FTable.horizontalHeaderItem(Col)
                                            : FTable.item(Row - 1, Col);  // none past the end or in an empty cell
    return item ? item->text().toStdString() : std::string();
}

void TGridListTable::SetCell(std::int32_t Col, std::int32_t Row, const std::string& Text) {
    CheckColumn(Col);
    // Unlike Cell, a write needs the row to exist, so callers grow the list with SetRowCount
    // first.
    if (Row < 0 || Row >= RowCount())
        throw ERangeError();
    const QString text = QString::fromStdString(Text);
    if (Row == 0) {
        if (QTableWidgetItem* item = FTable.horizontalHeaderItem(Col))
            item->setText(text);
        else
            FTable.setHorizontalHeaderItem(Col, new QTableWidgetItem(text));  // the table owns it
        return;
    }
    if (QTableWidgetItem* item = FTable.item(Row - 1, Col))
        item->setText(text);
    else
        FTable.setItem(Row - 1, Col, new QTableWidgetItem(text));  // the table owns it
}

} // namespace pellion
