#pragma once
// The results grid of the measurement setup window: one row per included resonance of an
// included sensor, in flat order, with its found frequency, dissipation and amplitude, the
// colours of its search state and peak purity, and its hint; the rules of its height and of
// scrolling the active row into view.
// Pure; the caller holds the container lock while the rows are made.

#include "rtl/DelphiRtl.h"
#include "rtl/UCmnTypes.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pellion {

class TXtals;
class TResonance;

inline constexpr std::int32_t ResultGridColCount = 4;
inline constexpr std::array<const char*, ResultGridColCount> ResultGridTitles{"Sens:Res", "F [Hz]", "D [1E-6]",
                                                                             "Amp [a.u.]"};
// A searched resonance that was not found: white on red.
inline constexpr TColor ResultNotFoundColor = 255;
inline constexpr TColor ResultSearchedFontColor = 0xFFFFFF;
// From this frequency on the fractional hertz are left out.
inline constexpr double ResultFreqWithoutDecimals = 10000000.0;

struct TResultGridCell {
    std::string Text;
    bool Bold = false;
    std::optional<TColor> FontColor;   // none: the grid's own
    std::optional<TColor> Background;  // none: the grid's own
    bool Selected = false;             // drawn in the selection colour
    std::string Hint;
    bool operator==(const TResultGridCell&) const = default;
};

struct TResultGridRow {
    std::int32_t ResIndex = -1;  // the flat index of the row's resonance; -1 for the header
    std::array<TResultGridCell, ResultGridColCount> Cells;
};

// Row 0 is the header. ResToFind (-1 for none) is shown as "Searching..."; its row is in
// SearchingRow (-1 when it is not listed: excluded resonances have no row).
struct TResultGrid {
    std::vector<TResultGridRow> Rows;
    std::int32_t SearchingRow = -1;
    std::int32_t RowOfRes(std::int32_t ResIndex) const;  // -1 when not listed
};

// "1 : 3rd" for the third overtone of sensor 1.
std::string ResultRowCaption(std::int32_t XtalIndex, std::int32_t Overtone);
// F with 1 decimal, none from ResultFreqWithoutDecimals on.
std::string ResultFreqText(double Freq, const TFormatSettings& Settings);

// ActiveRow takes the selection colour after column 0 (the searching row, when listed, is the
// active one instead). ShowPurityHint adds the peak purity to the hint of a found resonance.
TResultGrid MakeResultGrid(const TXtals& Xtals, std::int32_t ResToFind, std::int32_t ActiveRow, bool ShowPurityHint,
                           const TFormatSettings& Settings);

// Sum of the row heights + 4 + the scroll bar's extent, at most Space, at least 100.
std::int32_t ResultGridHeight(std::int32_t RowHeightSum, std::int32_t ScrollBarExtent, std::int32_t Space);

// The first scrollable row (rows from 1; row 0 is fixed) that brings Row into view:
// below the visible rows the view moves on by half its rows (further when that is not enough,
// never past the last possible top row, at least 1); above them Row becomes the top row.
std::int32_t ResultGridTopRowFor(std::int32_t Row, std::int32_t TopRow, std::int32_t VisibleRows,
                                 std::int32_t RowCount);

} // namespace pellion
