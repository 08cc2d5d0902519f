#pragma once
// Types shared by the plot series and the chart widget: how values on one pixel column are
// reduced, the marker styles in the chart component's order, the default colour.
// Types only.

#include "rtl/UCmnTypes.h"

#include <bit>
#include <cstdint>

namespace pellion {

// Bit for bit, so that a value that stays NaN is no change (a change would ask for another
// paint).
inline bool SameBits(double A, double B) { return std::bit_cast<std::uint64_t>(A) == std::bit_cast<std::uint64_t>(B); }

// How values that fall on the same pixel column are reduced.
enum class TSameXPixDrawingStyle : std::uint8_t {
    sxpdAll = 0,        // no reduction
    sxpdAverage = 1,
    sxpdMinOrMax = 2,
    sxpdMinAndMax = 3,
    sxpdFirstValue = 4,
};

// Marker styles; the codes 0 to 12 are those the event blocks store. The styles after them
// have no stored code (the event blocks write 99 for them).
enum class TSeriesPointerStyle : std::int16_t {
    psRectangle = 0,
    psCircle = 1,
    psTriangle = 2,
    psDownTriangle = 3,
    psCross = 4,
    psDiagCross = 5,
    psStar = 6,
    psDiamond = 7,
    psSmallDot = 8,
    psNothing = 9,
    psLeftTriangle = 10,
    psRightTriangle = 11,
    psHexagon = 12,
    psVisual = 13,
    psDonut = 14,
};

// The vertical axis a line is drawn against.
enum class TVertAxis : std::uint8_t { aLeftAxis, aRightAxis };

// The axes of a chart that the series ask about.
enum class TChartAxisKind : std::uint8_t { akBottom, akLeft, akRight };

// "The series' own colour": a line with this colour, or a point with it, is drawn in the colour
// the chart gives the line.
constexpr TColor clTeeColor = 0x20000000;

} // namespace pellion
