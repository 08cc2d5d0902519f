/*
 * Checks how CalcGridExtent sizes a grid: it sums the column widths and row heights, adds
 * GridBorderExtra on both sides, and, when a capped side overflows while that side's scroll bar is
 * enabled, adds the bar's size to the other side.
 */
#include "common/UGridExtent.h"

#include <gtest/gtest.h>

using namespace pellion;

namespace {

// Columns sum to 64 + 100 + 36 = 200 and rows to 5 × 18 = 90; every expected size below is one of
// these bases plus extras.
TGridMetrics FiveRowsOf18() {
    TGridMetrics g;
    g.ColWidths = {64, 100, 36};
    g.RowHeights = {18, 18, 18, 18, 18};
    return g;
}

} // namespace

TEST(GridExtent, BorderAndFlatEachAddTwo) {
    struct Case { bool single; bool flat; std::int32_t extra; };
    // A single border and a non-flat look each add 2, giving 4, 2, 2 and 0 across the four cases;
    // the same extra lands on width and height alike.
    for (const Case& c : {Case{true, false, 4}, Case{true, true, 2}, Case{false, false, 2}, Case{false, true, 0}}) {
        SCOPED_TRACE(::testing::Message() << "single " << c.single << " flat " << c.flat);
        TGridMetrics g = FiveRowsOf18();
        g.SingleBorder = c.single;
        g.Flat = c.flat;
        EXPECT_EQ(GridBorderExtra(g), c.extra);
        std::int32_t w = 0, h = 0;
        CalcGridExtent(g, w, h);
        EXPECT_EQ(w, 200 + c.extra);
        EXPECT_EQ(h, 90 + c.extra);
    }
}

// The height the windows ask for a five-row grid with a single border, not flat.
TEST(GridExtent, FiveRowsOf18WithSingleBorderNotFlatAre94High) {
    // With untouched defaults the result is 90 + 4, so the default metrics must count as single
    // border and not flat.
    std::int32_t w = 0, h = 0;
    CalcGridExtent(FiveRowsOf18(), w, h);
    EXPECT_EQ(h, 94);
}

TEST(GridExtent, ACappedSideWithAScrollBarWidensTheOtherSide) {
    struct Case {
        const char* what;
        std::int32_t maxW, maxH;
        bool vBar, hBar;
        std::int32_t width, height;
    };
    // A cap of 0 means no cap, and a cap equal to the content (94) does not trigger a bar; a
    // capped height adds the vertical bar's 17 to the width, and a capped width adds the
    // horizontal bar's 15 to the height, each only if that bar is enabled.
    const Case cases[] = {
        {"no caps", 0, 0, true, true, 204, 94},
        {"height capped", 0, 60, true, true, 204 + 17, 94},
        {"height capped, no bar", 0, 60, false, true, 204, 94},
        {"height cap not reached", 0, 94, true, true, 204, 94},
        {"width capped", 150, 0, true, true, 204, 94 + 15},
        {"width capped, no bar", 150, 0, true, false, 204, 94},
        // The vertical bar pushes the width past its cap, so the horizontal bar comes too.
        {"bar pushes width over", 210, 60, true, true, 204 + 17, 94 + 15},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TGridMetrics g = FiveRowsOf18();
        g.MaxWidth = c.maxW;
        g.MaxHeight = c.maxH;
        g.HasVertScrollBar = c.vBar;
        g.HasHorzScrollBar = c.hBar;
        g.VertScrollBarWidth = 17;
        g.HorzScrollBarHeight = 15;
        std::int32_t w = 0, h = 0;
        CalcGridExtent(g, w, h);
        EXPECT_EQ(w, c.width);
        EXPECT_EQ(h, c.height);
    }
}
