#include "common/UGridExtent.h"

#include <numeric>

namespace pellion {

std::int32_t GridBorderExtra(const TGridMetrics& Grid) {
    return (Grid.SingleBorder ? 2 : 0) + (Grid.Flat ? 0 : 2);
}

// A capped side scrolls, and its scroll bar takes room from the other side. The width is
// checked against its cap after the vertical scroll bar was added, as it then really is.
void CalcGridExtent(const TGridMetrics& Grid, std::int32_t& Width, std::int32_t& Height) {
    Width = GridBorderExtra(Grid) + std::accumulate(Grid.ColWidths.begin(), Grid.ColWidths.end(), 0);
    Height = GridBorderExtra(Grid) + std::accumulate(Grid.RowHeights.begin(), Grid.RowHeights.end(), 0);
    if (Grid.MaxHeight > 0 && Height > Grid.MaxHeight && Grid.HasVertScrollBar)
        Width += Grid.VertScrollBarWidth;
    if (Grid.MaxWidth > 0 && Width > Grid.MaxWidth && Grid.HasHorzScrollBar)
        Height += Grid.HorzScrollBarHeight;
}

} // namespace pellion
