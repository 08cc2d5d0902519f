#pragma once
// The large label behind a plot ("N", "T", the sensor number): how big it is drawn. The widget
// draws it; the rule is here so it is checked headless. Pure; thread-safe.

#include "acquisition/core/series/UVtChart.h"

#include <algorithm>
#include <cstdint>

namespace pellion {

// Silver: light enough to stay behind the lines.
constexpr TColor ChartBackgroundTextColor = 12632256;

// The font size: the smaller of a quarter of the plot's height and a fifth of its width.
inline std::int32_t ChartBackgroundTextSize(const TChartRect& PlotRect) {
    return std::min((PlotRect.Bottom - PlotRect.Top) / 4, (PlotRect.Right - PlotRect.Left) / 5);
}

} // namespace pellion
