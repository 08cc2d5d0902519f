/*
 * Checks the chart that series draw into: reading axis values under a pixel, letting a widget copy
 * only changed points, keeping lines in order, telling clients when the chart goes, and batching
 * repaints. ChartWithView attaches a fake view whose left axis spans 0..300 and right axis -30..0
 * over a height of 300 pixels. Pixel positions therefore map to values that can be worked out by
 * hand.
 */
#include "acquisition/core/series/UVtChart.h"

#include "FakeChartView.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>

using namespace pellion;
using pellion::testing::FakeChartView;
using pellion::testing::WidgetMirror;

namespace {

struct ChartWithView {
    FakeChartView view{0, 10, 500};
    TVtChart chart;
    ChartWithView() {
        view.left = {0, 300};
        view.right = {-30, 0};
        view.Height = 300;
        chart.SetView(&view);
    }
};

} // namespace

// The plot rectangle is x 40..539, y 10..309; the axes map 1 pixel to 0.02 (bottom) and 1 (left).
TEST(VtChart, GetPositionsReadsTheAxesThatHaveSeriesInsideThePlotOnly) {
    ChartWithView c;
    TLineSeries leftLine, rightLine;
    leftLine.SetParentChart(&c.chart);
    rightLine.SetVertAxis(TVertAxis::aRightAxis);
    rightLine.SetParentChart(&c.chart);
    rightLine.SetActive(false);

    struct Case { std::int32_t x, y; bool inside; double X, Y1; };
    // At (290, 160): x = (290 - 40) * 0.02 = 5 and Y1 = 300 - (160 - 10) = 150. The two corners
    // give x 0 and 9.98, Y1 300 and 1. One pixel past any edge is outside the plot, and then every
    // output is NaN.
    for (const Case& k : {Case{40, 10, true, 0.0, 300.0}, Case{290, 160, true, 5.0, 150.0}, Case{539, 309, true, 9.98, 1.0},
                          Case{39, 100, false, 0, 0}, Case{540, 100, false, 0, 0}, Case{100, 9, false, 0, 0},
                          Case{100, 310, false, 0, 0}}) {
        SCOPED_TRACE(std::to_string(k.x) + "," + std::to_string(k.y));
        // The outputs are seeded with 1, so a NaN shows that the chart wrote each one.
        double x = 1, y1 = 1, y2 = 1;
        EXPECT_EQ(c.chart.GetPositions(k.x, k.y, x, y1, y2), k.inside);
        if (k.inside) {
            EXPECT_DOUBLE_EQ(x, k.X);
            EXPECT_DOUBLE_EQ(y1, k.Y1);
        } else {
            EXPECT_TRUE(std::isnan(x));
            EXPECT_TRUE(std::isnan(y1));
        }
        EXPECT_TRUE(std::isnan(y2));  // the right axis has only an inactive line
    }

    // With only the active right line on the chart, Y1 is NaN and Y2 at row 160 is 0 - 150 * 0.1 =
    // -15, since the right axis spans 30 over 300 pixels.
    rightLine.SetActive(true);
    leftLine.SetParentChart(nullptr);
    double x = 0, y1 = 0, y2 = 0;
    ASSERT_TRUE(c.chart.GetPositions(290, 160, x, y1, y2));
    EXPECT_TRUE(std::isnan(y1));
    EXPECT_DOUBLE_EQ(y2, -15.0);

    c.chart.SetView(nullptr);  // no widget yet: nothing is under any pixel
    EXPECT_FALSE(c.chart.GetPositions(290, 160, x, y1, y2));
    EXPECT_TRUE(std::isnan(x) && std::isnan(y1) && std::isnan(y2));
}

// A widget that copies from ChangedFrom() on must end up with exactly the line's lists, and
// must not be sent entries that did not change.
TEST(VtChart, ChangedFromLetsAWidgetCopyOnlyWhatChanged) {
    TLineSeries line;
    WidgetMirror mirror;
    const double xs[] = {0, 1, 2, 3, 4, 5, 6, 7};
    const double ys[] = {10, 11, 12, 13, 14, 15, 16, 17};
    double ys2[] = {10, 11, 12, 13, 99, 15, 16, 17};

    struct Step { std::string what; std::function<void()> change; std::int32_t expectCopied; };
    // The expected copies count from the first changed index. Growing from 6 to 8 sends 2;
    // changing index 4 sends indices 4 through 7; SetXY at index 1 sends 1 through 5. Shrinking
    // and clearing send none.
    const Step steps[] = {
        {"first fill", [&] { line.AssignValues(0, 6, xs, ys); }, 6},
        {"same values again", [&] { line.AssignValues(0, 6, xs, ys); }, 0},
        {"grow by two", [&] { line.AssignValues(3, 8, xs, ys); }, 2},
        {"one value differs", [&] { line.AssignValues(2, 8, xs, ys2); }, 4},
        {"shrink", [&] { line.AssignValues(5, 5, xs, ys); }, 0},
        {"append", [&] { line.AddXY(9, 19); }, 1},
        {"set one", [&] { line.SetXY(1, 1, -1); }, 5},
        {"clear", [&] { line.Clear(); }, 0},
        {"refill", [&] { line.AssignValues(0, 3, xs, ys); }, 3},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        s.change();
        mirror.Copy(line);
        EXPECT_EQ(mirror.copied, s.expectCopied);
        EXPECT_EQ(mirror.x, line.XValues());
        EXPECT_EQ(mirror.y, line.YValues());
        // The colour list stays one entry per point through every change.
        EXPECT_EQ(line.ValueColors().size(), line.XValues().size());
    }
    // Index 3 is past the three points left by the refill, and -1 is never a valid index.
    EXPECT_THROW(line.SetXY(3, 0, 0), ERangeError);
    EXPECT_THROW(line.GetMarkText(-1), ERangeError);
}

TEST(VtChart, LinesKeepTheirOrderAndLeaveTheChartWhenTheyGo) {
    ChartWithView c;
    auto a = std::make_unique<TLineSeries>();
    TLineSeries b, d;
    a->SetParentChart(&c.chart);
    b.SetParentChart(&c.chart);
    d.SetParentChart(&c.chart);
    // Setting the same chart again keeps the line at its position.
    a->SetParentChart(&c.chart);  // again: stays where it is
    ASSERT_EQ(c.chart.SeriesCount(), 3);
    EXPECT_EQ(c.chart.Series(0), a.get());
    b.SetParentChart(nullptr);
    b.SetParentChart(&c.chart);  // joins at the end, as the compensated line does
    EXPECT_EQ(c.chart.Series(2), &b);
    // Destroying a line takes it off the chart and shifts the later lines down, so index 2 is then
    // past the end.
    a.reset();
    ASSERT_EQ(c.chart.SeriesCount(), 2);
    EXPECT_EQ(c.chart.Series(0), &d);
    EXPECT_THROW(c.chart.Series(2), ERangeError);
}

TEST(VtChart, AGoingChartFreesItsLinesAndTellsItsClients) {
    TLineSeries line;
    bool told = false;
    {
        TVtChart chart;
        line.SetParentChart(&chart);
        // Only clients still registered when the chart is destroyed are called, and its lines are
        // left without a parent.
        chart.FreeNotification(&told, [&] { told = true; });
        int other = 0;
        chart.FreeNotification(&other, [] { FAIL() << "a removed client was told"; });
        chart.RemoveFreeNotification(&other);
    }
    EXPECT_TRUE(told);
    EXPECT_EQ(line.ParentChart(), nullptr);
    line.SetParentChart(nullptr);  // nothing left to touch
}

// Changes between BeginUpdate and EndUpdate ask for one repaint, at the end.
TEST(VtChart, AnUpdateBracketRepaintsOnceAndOnlyWhenSomethingChanged) {
    ChartWithView c;
    TLineSeries line;
    line.SetParentChart(&c.chart);
    const double xs[] = {1, 2, 3, 4}, ys[] = {4, 5, 6, 7};
    // The count is reset after the line joins, so only changes made inside the bracket count.
    c.view.invalidations = 0;
    line.BeginUpdate();
    line.AssignValues(0, 3, xs, ys);
    line.AddXY(4, 7);
    EXPECT_EQ(c.view.invalidations, 0);
    line.EndUpdate();
    EXPECT_EQ(c.view.invalidations, 1);
    line.BeginUpdate();
    line.AssignValues(0, 4, xs, ys);  // what the line holds already
    // Values equal to those already held change nothing, so EndUpdate asks for no repaint.
    line.EndUpdate();
    EXPECT_EQ(c.view.invalidations, 1);
}
