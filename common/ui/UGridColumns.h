#pragma once
// Columns of a grid wide enough for every text they hold: a column keeps its designed width
// and grows to its widest cell or header, so no value or title is cut off in a font wider
// than the one the widths were chosen for. GUI thread only.

#include <QTableWidget>

#include <vector>

namespace pellion {

// Each column to the larger of its designed width (Designed[c]; 0 or missing: none) and its
// contents. Returns the width the columns take together, with the frame and the vertical
// scroll bar, so a caller may give the grid room for all of them.
int FitGridColumns(QTableWidget& Grid, const std::vector<int>& Designed = {});

} // namespace pellion
