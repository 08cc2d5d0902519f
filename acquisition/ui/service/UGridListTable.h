#pragma once
// A table widget as the cells of a grid list (UCmnGridListUtil): the hardware parameters
// window hands its grids to TGridListUtil through this. The grid list's header row 0 is the
// table's own horizontal header, and its value rows 1.. are the table's rows 0..: no blank,
// editable row stands under the header. Not owned; GUI thread only.

#include "acquisition/core/instrument/UCmnGridListUtil.h"

class QTableWidget;

namespace pellion {

class TGridListTable : public IGridListCells {
public:
    // Gives the table at least the five columns of a value row.
    explicit TGridListTable(QTableWidget& Table);

    std::int32_t RowCount() const override;
    void SetRowCount(std::int32_t Value) override;
    std::string Cell(std::int32_t Col, std::int32_t Row) const override;
    void SetCell(std::int32_t Col, std::int32_t Row, const std::string& Text) override;

private:
    QTableWidget& FTable;
};

} // namespace pellion
