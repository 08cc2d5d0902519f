#pragma once
// Look-ups in the parameter grids of the service and system-parameter windows: a row by the
// title in its first column, the value in its third.

#include "acquisition/core/instrument/UCmnGridListUtil.h"

#include <cstdint>
#include <string>

namespace pellion::testing {

// The row of Title (0 when there is none; row 0 is the header).
inline std::int32_t GridRowOf(const IGridListCells& Grid, const std::string& Title) {
    for (std::int32_t row = 1; row < Grid.RowCount(); ++row)
        if (Grid.Cell(0, row) == Title)
            return row;
    return 0;
}

inline std::string GridValueOf(const IGridListCells& Grid, const std::string& Title) {
    const std::int32_t row = GridRowOf(Grid, Title);
    return row > 0 ? Grid.Cell(2, row) : "<no row " + Title + ">";
}

} // namespace pellion::testing
