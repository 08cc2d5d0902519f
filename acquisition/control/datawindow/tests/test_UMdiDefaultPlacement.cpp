#include "acquisition/control/datawindow/UMdiDefaultPlacement.h"

#include <gtest/gtest.h>

using namespace pellion;

// A laptop's MDI area (1366 x 768 less menus and status bar) and a larger screen's: the child
// takes the area less the cascade's steps, which leaves a plot at a readable size, nothing
// like the form's designed 283 x 311.
TEST(MdiDefaultPlacement, TheCascadeChoosesTheSize) {
    struct Case { std::int32_t w, h, width, height; };
    // 25-pixel steps: 640 / 75 = 8 steps of 25 px; 900 / 75 = 12 steps.
    for (const Case& c : {Case{1366, 640, 1166, 440}, Case{1600, 900, 1300, 600}}) {
        SCOPED_TRACE(c.w);
        const TMdiChildRect r = DefaultMdiChildRect(c.w, c.h, 25, 0, 200, 200);
        EXPECT_EQ(r.Left, 0);
        EXPECT_EQ(r.Top, 0);
        EXPECT_EQ(r.Width, c.width);
        EXPECT_EQ(r.Height, c.height);
    }
}

// Each further child a step down and right, every one inside the area, and back to the corner
// after the last step that fits.
TEST(MdiDefaultPlacement, ChildrenCascadeAndWrapInsideTheArea) {
    const std::int32_t steps = 640 / 75;
    for (std::int32_t placed = 0; placed <= 2 * steps + 2; ++placed) {
        SCOPED_TRACE(placed);
        const TMdiChildRect r = DefaultMdiChildRect(1366, 640, 25, placed, 200, 200);
        EXPECT_EQ(r.Left, 25 * (placed % (steps + 1)));
        EXPECT_EQ(r.Top, r.Left);
        EXPECT_LE(r.Left + r.Width, 1366);
        EXPECT_LE(r.Top + r.Height, 640);
    }
}

// An area smaller than the minimum (a main window shrunk to its menu): the child keeps its
// smallest size rather than an unusable or negative one.
TEST(MdiDefaultPlacement, TheMinimumSizeWinsInATinyArea) {
    const TMdiChildRect r = DefaultMdiChildRect(150, 60, 25, 3, 200, 200);
    EXPECT_EQ(r.Width, 200);
    EXPECT_EQ(r.Height, 200);
    EXPECT_EQ(r.Left, 0);
    const TMdiChildRect none = DefaultMdiChildRect(0, 0, 0, 0, 200, 200);
    EXPECT_EQ(none.Width, 200);
    EXPECT_EQ(none.Height, 200);
}
