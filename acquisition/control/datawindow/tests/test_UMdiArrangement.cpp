#include "acquisition/control/datawindow/UMdiArrangement.h"

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

namespace pellion {

void PrintTo(const TMdiChildRect& R, std::ostream* Out) {
    *Out << "(" << R.Left << ", " << R.Top << ") " << R.Width << " x " << R.Height;
}

} // namespace pellion

using namespace pellion;

namespace {

// A maximized main window's MDI area on a 1366 x 768 laptop screen, and its title bar step.
constexpr std::int32_t AreaW = 1366, AreaH = 680, Step = 24;

bool Inside(const TMdiChildRect& R, std::int32_t W = AreaW, std::int32_t H = AreaH) {
    return R.Left >= 0 && R.Top >= 0 && R.Width >= 0 && R.Height >= 0 && R.Left + R.Width <= W && R.Top + R.Height <= H;
}

bool Overlap(const TMdiChildRect& A, const TMdiChildRect& B) {
    return A.Left < B.Left + B.Width && B.Left < A.Left + A.Width && A.Top < B.Top + B.Height && B.Top < A.Top + A.Height;
}

std::int64_t AreaOf(const std::vector<TMdiChildRect>& Rects) {
    std::int64_t sum = 0;
    for (const TMdiChildRect& r : Rects)
        sum += std::int64_t(r.Width) * r.Height;
    return sum;
}

} // namespace

// The service window that Qt placed at (793, 118) with its 1280 x 860 form: moved back first,
// then cut to the area, so its title, settings and charts are on the screen.
TEST(MdiArrangement, AChildIsMovedBackIntoTheAreaThenSized) {
    struct TCase {
        TMdiChildRect In, Out;
    };
    const TCase cases[] = {
        {{793, 118, 1290, 890}, {76, 0, 1290, 680}},
        {{793, 118, 400, 300}, {793, 118, 400, 300}},    // inside already: untouched
        {{1200, 600, 400, 300}, {966, 380, 400, 300}},   // moved back, size kept
        {{-30, -10, 400, 300}, {0, 0, 400, 300}},
        {{100, 50, 1500, 300}, {0, 50, 1366, 300}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.In.Left << "," << c.In.Top << " " << c.In.Width << "x" << c.In.Height);
        const TMdiChildRect r = FitMdiChildIntoArea(c.In, AreaW, AreaH);
        EXPECT_EQ(r, c.Out);
        EXPECT_TRUE(Inside(r));
    }
}

// Cascade keeps each child's own readable size (a data window's 1118 x 440, the service
// window's 1290 x 680) and steps them; where a child would leave the area it ends at the edge,
// and after a third of the area's height the steps start again at the corner.
TEST(MdiArrangement, CascadeKeepsEachChildsOwnSizeAndStepsInsideTheArea) {
    const std::vector<TMdiChildSize> sizes{{1118, 440}, {1118, 440}, {1290, 680}, {600, 400}};
    const std::vector<TMdiChildRect> r = CascadeMdiChildRects(AreaW, AreaH, Step, sizes);
    ASSERT_EQ(r.size(), sizes.size());
    const TMdiChildRect expected[] = {{0, 0, 1118, 440}, {24, 24, 1118, 440}, {48, 48, 1290, 632},
                                      {72, 72, 600, 400}};
    for (std::size_t i = 0; i < r.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(r[i], expected[i]);
        EXPECT_TRUE(Inside(r[i]));
    }
    // 680 / (3 x 24): nine steps, then the corner again.
    const std::vector<TMdiChildRect> many = CascadeMdiChildRects(AreaW, AreaH, Step, std::vector<TMdiChildSize>(11, {600, 400}));
    EXPECT_EQ(many[9].Left, 9 * Step);
    EXPECT_EQ(many[10].Left, 0);
    // Larger than the area: as large as the area.
    const std::vector<TMdiChildRect> big = CascadeMdiChildRects(800, 500, Step, {{1290, 890}});
    EXPECT_EQ(big[0].Width, 800);
    EXPECT_EQ(big[0].Height, 500);
}

// The tiles of the Window menu for a data window (smallest 200 x 200) and the service window
// (smallest 600 x 330), in the order the children were opened.
TEST(MdiArrangement, TilesAreAsLargeAsEveryChildsSmallestSizeLets) {
    using R = TMdiChildRect;
    const TMdiChildSize data{200, 200}, service{600, 330}, wide{700, 330}, readable{208, 300};
    struct TCase {
        TMdiTile Mode;
        std::vector<TMdiChildSize> Minimums;
        std::vector<R> Tiles;
    };
    const TCase cases[] = {
        // Horizontally: one above the other, full width.
        {TMdiTile::mtHorizontally, {data, service}, {R{0, 0, 1366, 340}, R{0, 340, 1366, 340}}},
        {TMdiTile::mtHorizontally, {data, data, data}, {R{0, 0, 1366, 226}, R{0, 226, 1366, 227}, R{0, 453, 1366, 227}}},
        // Four rows of 170 are too low: two columns of two.
        {TMdiTile::mtHorizontally,
         {data, data, data, data},
         {R{0, 0, 683, 340}, R{0, 340, 683, 340}, R{683, 0, 683, 340}, R{683, 340, 683, 340}}},
        // Vertically: side by side, full height.
        {TMdiTile::mtVertically, {data, service}, {R{0, 0, 683, 680}, R{683, 0, 683, 680}}},
        {TMdiTile::mtVertically, {data, data, data}, {R{0, 0, 455, 680}, R{455, 0, 455, 680}, R{910, 0, 456, 680}}},
        // The service window is too wide for a third: a second row.
        {TMdiTile::mtVertically, {data, service, data}, {R{0, 0, 1366, 340}, R{0, 340, 683, 340}, R{683, 340, 683, 340}}},
        // Too wide even for a half: it takes the first row alone.
        {TMdiTile::mtVertically, {data, data, wide}, {R{0, 340, 683, 340}, R{683, 340, 683, 340}, R{0, 0, 1366, 340}}},
        // Data windows as high as keeps their charts readable (two rows of views, each plot 80
        // pixels high or more): three rows of 226 are too low, and they form the grid.
        {TMdiTile::mtHorizontally,
         {readable, readable, readable},
         {R{0, 0, 683, 680}, R{683, 0, 683, 340}, R{683, 340, 683, 340}}},
        {TMdiTile::mtVertically, {readable, readable, readable}, {R{0, 0, 455, 680}, R{455, 0, 455, 680}, R{910, 0, 456, 680}}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << (c.Mode == TMdiTile::mtHorizontally ? "horizontally " : "vertically ")
                                          << c.Minimums.size());
        const std::vector<R> r = TileMdiChildRects(AreaW, AreaH, c.Mode, c.Minimums);
        ASSERT_EQ(r.size(), c.Tiles.size());
        for (std::size_t i = 0; i < r.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(r[i], c.Tiles[i]);
        }
    }
}

TEST(MdiArrangement, TilesCoverTheAreaWithoutOverlapAndEachChildFitsItsTile) {
    for (TMdiTile mode : {TMdiTile::mtHorizontally, TMdiTile::mtVertically}) {
        for (std::size_t n = 1; n <= 7; ++n) {
            SCOPED_TRACE(::testing::Message() << (mode == TMdiTile::mtHorizontally ? "horizontally " : "vertically ") << n);
            const std::vector<TMdiChildSize> minimums(n, TMdiChildSize{200, 200});
            const std::vector<TMdiChildRect> r = TileMdiChildRects(AreaW, AreaH, mode, minimums);
            ASSERT_EQ(r.size(), n);
            EXPECT_EQ(AreaOf(r), std::int64_t(AreaW) * AreaH);
            for (std::size_t i = 0; i < n; ++i) {
                EXPECT_TRUE(Inside(r[i]));
                EXPECT_GE(r[i].Width, 200);
                EXPECT_GE(r[i].Height, 200);
                for (std::size_t j = i + 1; j < n; ++j)
                    EXPECT_FALSE(Overlap(r[i], r[j])) << i << " and " << j;
            }
        }
    }
    EXPECT_TRUE(TileMdiChildRects(AreaW, AreaH, TMdiTile::mtVertically, {}).empty());
}

// The acquisition monitor opened at the top left, over the main window's title and menu bar.
// The area lies below a title bar and a menu bar, on a main window at the screen's left or
// moved right.
TEST(MdiArrangement, AnOnTopWindowOpensAtTheAreasTopRightInsideIt) {
    const TMdiChildRect atLeft{0, 62, 1366, 660}, movedRight{100, 90, 900, 500};
    struct TCase {
        TMdiChildRect Area;
        TMdiChildSize Size;
        TMdiChildRect Out;
    };
    const TCase cases[] = {
        {atLeft, {560, 600}, {806, 62, 560, 600}},
        {atLeft, {560, 900}, {806, 62, 560, 660}},    // taller than the area: as high as the area
        {atLeft, {1500, 300}, {0, 62, 1366, 300}},
        {movedRight, {560, 400}, {440, 90, 560, 400}},
        {movedRight, {1000, 600}, {100, 90, 900, 500}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.Area.Left << "," << c.Area.Top << " " << c.Size.Width << "x" << c.Size.Height);
        const TMdiChildRect r = OnTopWindowRect(c.Area, c.Size);
        EXPECT_EQ(r, c.Out);
    }
}
