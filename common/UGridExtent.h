#pragma once
// The size a grid needs to show all of its cells: the rule behind GridBorderExtra,
// CalcGridExtent and FitGridHeight, kept apart from the table widget so it is checked headless.
// Pure functions; thread-safe.

#include <cstdint>
#include <vector>

namespace pellion {

// What the sizing rule reads from a grid. A maximum of 0 means "none set".
struct TGridMetrics {
    std::vector<std::int32_t> ColWidths;
    std::vector<std::int32_t> RowHeights;
    bool SingleBorder = true;
    bool Flat = false;
    std::int32_t MaxWidth = 0;
    std::int32_t MaxHeight = 0;
    bool HasVertScrollBar = false;
    bool HasHorzScrollBar = false;
    std::int32_t VertScrollBarWidth = 0;    // the system's, added when the height is capped
    std::int32_t HorzScrollBarHeight = 0;   // the system's, added when the width is capped
};

// 2 for a single-line border, plus 2 when the grid is not flat.
std::int32_t GridBorderExtra(const TGridMetrics& Grid);
void CalcGridExtent(const TGridMetrics& Grid, std::int32_t& Width, std::int32_t& Height);

} // namespace pellion
