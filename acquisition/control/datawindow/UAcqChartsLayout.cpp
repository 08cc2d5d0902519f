/*
 * Computes how many rows a number of chart views take and each view's rectangle in the panel.
 * Integer division leaves any leftover pixels unused at the right and bottom.
 */
#include "acquisition/control/datawindow/UAcqChartsLayout.h"

#include "rtl/UCmnTypes.h"

namespace pellion {

std::int32_t ChartRowCount(std::int32_t Count) {
    if (Count < 2)
        return 1;
    if (Count <= 6)
        return 2;
    if (Count <= MaxChartsInContainer)
        return 3;
    throw Exception(TooManyChartsText);
}

std::vector<TChartPlace> ArrangeChartPlaces(std::int32_t Count, std::int32_t PanelWidth, std::int32_t PanelHeight) {
    // The row count is taken before the empty check, so more than twelve views raise even though
    // zero views return no places.
    const std::int32_t rows = ChartRowCount(Count);
    std::vector<TChartPlace> places;
    if (Count <= 0)
        return places;
    places.reserve(std::size_t(Count));
    const std::int32_t rowHeight = PanelHeight / rows;
    const std::int32_t perRow = Count / rows;
    for (std::int32_t row = 0; row < rows; ++row) {
        // For 7 views, rows is 3 and perRow is 2, so the rows hold 2, 2 and 3.
        const std::int32_t inRow = row < rows - 1 ? perRow : Count - perRow * (rows - 1);
        // A 1000-pixel row of 3 gets widths of 333, leaving 1 pixel unused.
        const std::int32_t width = PanelWidth / inRow;
        for (std::int32_t k = 0; k < inRow; ++k)
            places.push_back({k * width, row * rowHeight, width, rowHeight});
    }
    return places;
}

} // namespace pellion
