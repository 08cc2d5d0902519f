/*
 * Wraps a QTableWidget as a grid of text cells with a fixed column count, widening the table on
 * construction if it has fewer columns. Columns outside 0 to GridListColumnCount - 1 and negative
 * rows throw ERangeError. Reading a row past the end gives an empty string, while writing one
 * throws, so SetRowCount must come first.
 */
#include "acquisition/ui/UGridListTable.h"

#include "rtl/UCmnTypes.h"

#include <QTableWidget>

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

std::int32_t TGridListTable::RowCount() const { return FTable.rowCount(); }

void TGridListTable::SetRowCount(std::int32_t Value) {
    if (Value < 0)
        throw ERangeError();
    FTable.setRowCount(Value);
}

std::string TGridListTable::Cell(std::int32_t Col, std::int32_t Row) const {
    CheckColumn(Col);
    if (Row < 0)
        throw ERangeError();
    const QTableWidgetItem* item = FTable.item(Row, Col);  // none past the end or in an empty cell
    return item ? item->text().toStdString() : std::string();
}

void TGridListTable::SetCell(std::int32_t Col, std::int32_t Row, const std::string& Text) {
    CheckColumn(Col);
    if (Row < 0 || Row >= FTable.rowCount())
        throw ERangeError();
    // An existing item is reused, so only its text changes.
    if (QTableWidgetItem* item = FTable.item(Row, Col))
        item->setText(QString::fromStdString(Text));
    else
        FTable.setItem(Row, Col, new QTableWidgetItem(QString::fromStdString(Text)));  // the table owns it
}

} // namespace pellion
