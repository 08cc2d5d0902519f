#pragma once
// Where a data window puts its visible views: rows of equal height filling the panel, the last
// row taking the views that do not divide evenly, each row split into equal widths.
// Pure geometry; any thread.

#include <cstdint>
#include <vector>

namespace pellion {

inline constexpr const char* TooManyChartsText = "Too many charts in plot container";
inline constexpr std::int32_t MaxChartsInContainer = 12;

struct TChartPlace {
    std::int32_t Left = 0;
    std::int32_t Top = 0;
    std::int32_t Width = 0;
    std::int32_t Height = 0;
    bool operator==(const TChartPlace&) const = default;
};

// 1 row below two views, 2 up to six, 3 up to twelve; Exception TooManyChartsText beyond.
std::int32_t ChartRowCount(std::int32_t Count);
// A plot stays readable with a plot area at least this high (and its axis titles whole).
inline constexpr std::int32_t ReadablePlotHeight = 80;
// The panel height that gives Count views, arranged as below, ViewHeight each.
inline std::int32_t ChartsPanelHeight(std::int32_t Count, std::int32_t ViewHeight) {
    return ChartRowCount(Count) * ViewHeight;
}
// The places of Count views in creation order, rows top to bottom, left to right in a row.
std::vector<TChartPlace> ArrangeChartPlaces(std::int32_t Count, std::int32_t PanelWidth, std::int32_t PanelHeight);
// A view alone fills the panel plainly; several are told apart by a raised bevel.
inline bool ChartsGetBevel(std::int32_t Count) { return Count > 1; }

} // namespace pellion
