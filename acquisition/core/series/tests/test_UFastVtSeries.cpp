/*
 * Tests TFastVtSeries against a screenless chart and checks several things: how a draw reduces
 * values to pixel columns for each style, that incremental updates equal a full rebuild, how the
 * arrays grow, how extremes, offsets and scales are kept, how the compensated channel stands in
 * for Y1, how lines attach to a chart, and how appends from other threads behave. A Plot pairs a
 * FakeChartView with a TVtChart. FullBuild is the reference: it draws a fresh series once with all
 * values. ColumnsOf and ReducedByBruteForce compute the expected reduction independently of the
 * series. WidgetMirror checks that only changed entries are handed on. Most tests attach the
 * series with SetParentChart before they append and call UpdateSeries.
 */
#include "acquisition/core/series/UFastVtSeries.h"

#include "FakeChartView.h"
#include "rtl/DelphiRtl.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace pellion;
using pellion::testing::FakeChartView;
using pellion::testing::WidgetMirror;
using S = TSameXPixDrawingStyle;

namespace {

// view is declared before chart, so it is destroyed after it, and the chart never outlives the
// view it was given in the constructor.
struct Plot {
    FakeChartView view;
    TVtChart chart;
    // The defaults put 10000 integer X values over 500 pixels. That is 0.05 pixel per unit, so
    // each column holds 20 values.
    explicit Plot(double XMin = 0, double XMax = 9999, std::int32_t Pixels = 500) : view(XMin, XMax, Pixels) {
        chart.SetView(&view);
    }
};

// Exposes the protected SetSubstituteCompensatedF and the attribute lock, and counts
// UpdateSeriesProperties calls for the chart tests.
class TestSeries : public TFastVtSeries {
public:
    using TFastVtSeries::TFastVtSeries;
    using TFastVtSeries::SetSubstituteCompensatedF;

    // Only counts the calls. The attach test expects one call on attaching and none on detaching.
    void UpdateSeriesProperties() override { ++propertiesUpdates; }
    // Gives a probe thread access to FAttributesCriticalSection, so it can test with TryEnter
    // whether the lock is held during a notify.
    TCmnCriticalSection& AttributeLock() { return FAttributesCriticalSection; }

    int propertiesUpdates = 0;
};

// The defaulted == compares x and y exactly, so EXPECT_EQ on point vectors fails on any bit of
// difference. The operator<< below makes such failures readable.
struct Point {
    double x, y;
    bool operator==(const Point&) const = default;
};

std::ostream& operator<<(std::ostream& Out, const Point& P) { return Out << "(" << P.x << ", " << P.y << ")"; }

// Pairs XValues and YValues by index for the first Count() entries, which is what the line
// currently shows.
std::vector<Point> PointsOf(const TLineSeries& Line) {
    std::vector<Point> points;
    for (std::int32_t i = 0; i < Line.Count(); ++i)
        points.push_back({Line.XValues()[std::size_t(i)], Line.YValues()[std::size_t(i)]});
    return points;
}

// A fresh series that gets all values at once and draws once on the same plot range.
std::vector<Point> FullBuild(const TDoubleArray& Xs, const TDoubleArray& Ys, S Style, const FakeChartView& Like) {
    // Copies only the bottom range and pixel count from Like. The other view fields keep their
    // defaults, so the columns match whenever Like also keeps them, as every Plot here does.
    Plot plot(Like.bottom.Min, Like.bottom.Max, Like.pixels);
    TFastVtSeries series(1, 0, 0);
    series.SetSameXPixDrawingStyle(Style);
    series.SetParentChart(&plot.chart, {});
    for (std::size_t i = 0; i < Xs.size(); ++i)
        series.AddXY1sY2s(Xs[i], Ys[i], 0.0);
    // A single update after all the appends gives the non-incremental result that incremental runs
    // are compared with.
    series.UpdateSeries();
    return PointsOf(*series.GetY1Series(0));
}

// The pixel columns of ascending values inside [XMin, XMax] on Pixels columns, by brute force.
std::vector<std::vector<std::size_t>> ColumnsOf(const TDoubleArray& Xs, double XMin, double XMax, std::int32_t Pixels) {
    // Pixels per X unit. For 0..9999 over 500 it is 0.05, so X 0..19 lands in column 0, and X 9999
    // in floor(499.95) = 499.
    const double ppu = Pixels / (XMax - XMin);
    std::map<std::int64_t, std::vector<std::size_t>> byColumn;
    for (std::size_t i = 0; i < Xs.size(); ++i)
        byColumn[std::int64_t(std::floor((Xs[i] - XMin) * ppu))].push_back(i);
    std::vector<std::vector<std::size_t>> columns;
    // Only occupied columns are pushed, so an index into columns is not a pixel column number.
    for (auto& [column, members] : byColumn)
        columns.push_back(members);
    return columns;
}

// The points of the final columns (those a later value closed), each at the X of its last value.
std::vector<Point> ReducedByBruteForce(const TDoubleArray& Xs, const TDoubleArray& Ys, S Style,
                                       const std::vector<std::vector<std::size_t>>& Columns) {
    // Leaves out the newest column as still open. When that column holds a single value, the
    // column before it is left out as well. With 10000 values over 500 pixels, column 499 holds 20
    // values, so 499 columns are compared.
    const std::size_t final = Columns.size() - (Columns.back().size() >= 2 ? 1 : 2);
    std::vector<Point> points;
    for (std::size_t k = 0; k < final; ++k) {
        const auto& c = Columns[k];
        const double x = Xs[c.back()];
        // The infinite starting values let the first value set both extremes. The strict
        // comparisons keep the first index of a tied extreme.
        double sum = 0, lo = INFINITY, hi = -INFINITY;
        std::size_t loAt = 0, hiAt = 0;
        for (std::size_t i : c) {
            sum += Ys[i];
            if (Ys[i] < lo) {
                lo = Ys[i];
                loAt = i;
            }
            if (Ys[i] > hi) {
                hi = Ys[i];
                hiAt = i;
            }
        }
        switch (Style) {
        case S::sxpdAverage: points.push_back({x, sum / double(c.size())}); break;
        case S::sxpdFirstValue: points.push_back({x, Ys[c.front()]}); break;
        // Alternates by the number of points pushed so far: an even count takes the minimum and an
        // odd count the maximum, so the phase starts on a minimum.
        case S::sxpdMinOrMax: points.push_back({x, points.size() % 2 == 0 ? lo : hi}); break;
        case S::sxpdMinAndMax:
            // Both indices match when the column has one value or all its values are equal,
            // because the first value set both and no later one replaced them. Otherwise the two
            // extremes are pushed in the order they occurred, which gives at most two points per
            // column.
            if (loAt == hiAt) {
                points.push_back({x, lo});
            } else {
                points.push_back({x, loAt < hiAt ? lo : hi});
                points.push_back({x, loAt < hiAt ? hi : lo});
            }
            break;
        // sxpdAll has no reduction, so it is never passed to this helper.
        default: ADD_FAILURE();
        }
    }
    return points;
}

void ExpectSamePoints(const std::vector<Point>& Actual, const std::vector<Point>& Expected) {
    // Checks the size first, as a fatal assertion, so the loop below never indexes past either
    // vector.
    ASSERT_EQ(Actual.size(), Expected.size());
    for (std::size_t i = 0; i < Actual.size(); ++i) {
        SCOPED_TRACE("point " + std::to_string(i));
        // A mean may be summed in another order than here.
        EXPECT_DOUBLE_EQ(Actual[i].x, Expected[i].x);
        // Uses a relative tolerance on y. When the expected y is exactly 0, only an exact match
        // passes.
        EXPECT_NEAR(Actual[i].y, Expected[i].y, 1e-12 * std::fabs(Expected[i].y));
    }
}

// Used for trace messages only. A value outside the five enumerators gives "?".
const char* StyleName(S Style) {
    switch (Style) {
    case S::sxpdAll: return "sxpdAll";
    case S::sxpdAverage: return "sxpdAverage";
    case S::sxpdMinOrMax: return "sxpdMinOrMax";
    case S::sxpdMinAndMax: return "sxpdMinAndMax";
    case S::sxpdFirstValue: return "sxpdFirstValue";
    }
    return "?";
}

// All five styles. The incremental test runs every one of them.
constexpr S allStyles[] = {S::sxpdAll, S::sxpdAverage, S::sxpdMinOrMax, S::sxpdMinAndMax, S::sxpdFirstValue};

} // namespace

// ---- What a draw shows

// A plot of 10 pixels over X 0..10: one pixel column per X unit.
TEST(FastVtSeriesDraw, OneValueShowsNothingAndTwoShowTheFirstColumnUnlessAllAreShown) {
    struct Case {
        S style;
        TDoubleArray xs, ys;
        std::vector<Point> shown;
    };
    // The plot is 0..10 over 10 pixels, so X 1 and 1.5 share column 1 and X 3 falls in column 3.
    const Case cases[] = {
        {S::sxpdAll, {1}, {2}, {}},
        {S::sxpdAverage, {1}, {2}, {}},
        {S::sxpdMinAndMax, {1}, {2}, {}},
        {S::sxpdAll, {1, 1.5}, {2, 4}, {{1, 2}, {1.5, 4}}},
        {S::sxpdAverage, {1, 1.5}, {2, 4}, {{1, 3}}},  // one column: their mean
        {S::sxpdAverage, {1, 3}, {2, 4}, {{1, 2}}},    // two columns: the first
        {S::sxpdFirstValue, {1, 1.5}, {2, 4}, {{1, 2}}},
        {S::sxpdMinOrMax, {1, 1.5}, {4, 2}, {{1, 2}}},  // the phase starts with the minimum
        {S::sxpdMinAndMax, {1, 1.5}, {4, 2}, {{1, 4}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(StyleName(c.style)) + " with " + std::to_string(c.xs.size()) + " values");
        // Each case gets a fresh plot and series, so no columns carry over between cases.
        Plot plot(0, 10, 10);
        TestSeries series(1, 0, 0);
        series.SetSameXPixDrawingStyle(c.style);
        series.SetParentChart(&plot.chart, {});
        for (std::size_t i = 0; i < c.xs.size(); ++i)
            series.AddXY1sY2s(c.xs[i], c.ys[i], 0.0);
        series.UpdateSeries();
        EXPECT_EQ(PointsOf(*series.GetY1Series(0)), c.shown);
    }
}

// 10000 values over 500 pixels: every point is its column reduced, at the X of the column's
// last value, and no line gets more points than its room.
TEST(FastVtSeriesDraw, TenThousandValuesReduceToTheirColumnsAsBruteForceDoes) {
    // Fixed seeds keep the data, and therefore the expected columns, the same on every run.
    std::mt19937 random(7);
    std::normal_distribution<double> noise(0, 1);
    TDoubleArray xs, ys;
    for (int i = 0; i < 10000; ++i) {
        xs.push_back(i);
        // A slow sine plus unit noise makes the mean, first value, minimum and maximum of a column
        // all differ.
        ys.push_back(100 + std::sin(i / 300.0) * 20 + noise(random));
    }
    const auto columns = ColumnsOf(xs, 0, 9999, 500);
    struct Case { S style; std::int32_t room; };
    // The room is the 500 columns plus two. sxpdMinAndMax may put two points in each column, hence
    // 1002.
    for (const Case& c : {Case{S::sxpdAverage, 502}, Case{S::sxpdFirstValue, 502}, Case{S::sxpdMinOrMax, 502},
                          Case{S::sxpdMinAndMax, 1002}}) {
        SCOPED_TRACE(StyleName(c.style));
        Plot plot(0, 9999, 500);
        TestSeries series(1, 0, 0);
        series.SetSameXPixDrawingStyle(c.style);
        series.SetParentChart(&plot.chart, {});
        for (std::size_t i = 0; i < xs.size(); ++i)
            series.AddXY1sY2s(xs[i], ys[i], 0.0);
        series.UpdateSeries();
        const auto shown = PointsOf(*series.GetY1Series(0));
        EXPECT_LE(std::int32_t(shown.size()), c.room);
        // The lower bound makes sure the reduction did not drop most of the columns.
        EXPECT_GT(shown.size(), 490u);
        ExpectSamePoints(shown, ReducedByBruteForce(xs, ys, c.style, columns));
    }
}

// Offsets, scales and slope change only what is shown: shown X = (X - XOffset) / XScale, shown
// Y = (Y - offset) / scale - shown X x slope.
TEST(FastVtSeriesDraw, OffsetScaleAndSlopeApplyToTheShownPointsOnly) {
    // There are 10 pixels per X unit, so each of the four values would have its own column even
    // without sxpdAll.
    Plot plot(0, 10, 100);
    // One Y1 line and one Y2 line. The third constructor argument reads back as Tag(), as the
    // chart test shows.
    TestSeries series(1, 1, 0);
    series.SetSameXPixDrawingStyle(S::sxpdAll);
    series.SetParentChart(&plot.chart, {});
    const TDoubleArray xs = {0, 1, 2, 3}, y1s = {10, 12, 9, 20}, y2s = {5, 6, 7, 8};
    for (std::size_t i = 0; i < xs.size(); ++i)
        series.AddXY1sY2s(xs[i], y1s[i], y2s[i]);
    series.SetXScale(0.5);
    series.SetY1Offset(1);
    series.SetY1Scale(2);
    series.SetY1Slope(0.5);
    series.UpdateSeries();
    // Shown X is X / 0.5, giving 0, 2, 4, 6. For the third value, (9 - 1) / 2 - 4 × 0.5 = 2. For
    // the last, (20 - 1) / 2 - 6 × 0.5 = 6.5. The Y2 line has no offset, scale or slope, so it
    // shows its raw values.
    EXPECT_EQ(PointsOf(*series.GetY1Series(0)), (std::vector<Point>{{0, 4.5}, {2, 4.5}, {4, 2}, {6, 6.5}}));
    EXPECT_EQ(PointsOf(*series.GetY2Series(0)), (std::vector<Point>{{0, 5}, {2, 6}, {4, 7}, {6, 8}}));
    // The stored Y1 values keep what was appended. Only the drawn line is transformed.
    for (std::size_t i = 0; i < xs.size(); ++i)
        EXPECT_EQ(series.GetY1Values(0)[i], y1s[i]);
    // The extremes follow the same slope, per shown X unit.
    series.RecalculateAttributes(4);
    // After recalculating over four values, these are the extremes of the shown points computed
    // above: 2 and 6.5, over shown X 0..6.
    EXPECT_DOUBLE_EQ(series.MinY1(), 2);
    EXPECT_DOUBLE_EQ(series.MaxY1(), 6.5);
    EXPECT_DOUBLE_EQ(series.MinX(), 0);
    EXPECT_DOUBLE_EQ(series.MaxX(), 6);
}

TEST(FastVtSeriesDraw, AutoOffsetsTakeTheFirstAppendedValues) {
    Plot plot(0, 10, 100);
    TestSeries series(1, 1, 0);
    series.SetXAutoOffset(true);
    series.SetY2AutoOffset(true);
    series.SetSameXPixDrawingStyle(S::sxpdAll);
    series.SetParentChart(&plot.chart, {});
    // The first append sets XOffset to 100 and Y2Offset to 7. The second append leaves them as
    // they are, as the expectations below show.
    series.AddXY1sY2s(100.0, 5.0, 7.0);
    series.AddXY1sY2s(102.0, 6.0, 9.0);
    EXPECT_EQ(series.XOffset(), 100);
    EXPECT_EQ(series.Y2Offset(), 7);
    EXPECT_EQ(series.Y1Offset(), 0);  // its flag is off
    series.UpdateSeries();
    // Shown X is (100 - 100, 102 - 100). The Y1 values pass through unchanged because Y1 has no
    // auto offset.
    EXPECT_EQ(PointsOf(*series.GetY1Series(0)), (std::vector<Point>{{0, 5}, {2, 6}}));
    EXPECT_EQ(PointsOf(*series.GetY2Series(0)), (std::vector<Point>{{0, 0}, {2, 2}}));
    EXPECT_EQ(series.MinY2(), 0);
    EXPECT_EQ(series.MaxY2(), 2);
}

// No widget, no width: nothing is drawn and nothing breaks; without a pixel span the chart's
// width gives the columns.
TEST(FastVtSeriesDraw, APlotWithoutViewOrWidthDrawsNothingAndAZeroSpanFallsBackToTheChartWidth) {
    // With a pixel span of 0, every X maps to the pixel Left, so the view gives no columns by
    // itself.
    Plot plot(0, 9999, 0);
    TestSeries series(1, 0, 0);
    series.SetParentChart(&plot.chart, {});
    for (int i = 0; i < 10000; ++i)
        series.AddXY1sY2s(i, i % 7, 0.0);

    // Without a view, an update leaves the line empty and does not throw.
    plot.chart.SetView(nullptr);
    series.UpdateSeries();
    EXPECT_EQ(series.GetY1Series(0)->Count(), 0);

    plot.chart.SetView(&plot.view);
    // With neither a pixel span nor a chart width, nothing is drawn either.
    plot.view.chartWidth = 0;
    series.UpdateSeries();
    EXPECT_EQ(series.GetY1Series(0)->Count(), 0);

    plot.view.chartWidth = 50;
    // Makes this update a full draw. A width of 50 then gives about 50 columns, checked within
    // 48..52.
    series.ForceRedrawAll();
    series.UpdateSeries();
    EXPECT_LE(series.GetY1Series(0)->Count(), 52);
    EXPECT_GE(series.GetY1Series(0)->Count(), 48);

    // Value 7 is outside the enum. It is refused, and the style keeps its default, sxpdAverage.
    EXPECT_THROW(series.SetSameXPixDrawingStyle(TSameXPixDrawingStyle(7)), Exception);
    try {
        series.SetSameXPixDrawingStyle(TSameXPixDrawingStyle(7));
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "Unknown SameXPixDrawingStyle");
    }
    EXPECT_EQ(series.SameXPixDrawingStyle(), S::sxpdAverage);
}

// ---- Incremental draws

// Appends in batches with an update after each give the same lines as one draw of everything,
// on a plot showing all values and on one showing a middle slice.
TEST(FastVtSeriesIncremental, UpdatesAfterRandomAppendsMatchAFullRebuild) {
    // The seed fixes the gaps, the values and the batch sizes.
    std::mt19937 random(11);
    std::uniform_real_distribution<double> gap(0, 3), value(-50, 50);
    std::uniform_int_distribution<int> batch(1, 150);
    TDoubleArray xs, ys;
    double x = 0;
    for (int i = 0; i < 3000; ++i) {
        xs.push_back(x);
        ys.push_back(value(random));
        // For i % 97 from 0 to 9 the X does not advance, so 11 values in a row share one X. These
        // runs test columns that take many equal X values.
        x += (i % 97 < 10) ? 0.0 : gap(random);  // runs of equal X as well
    }
    struct Range { double min, max; std::int32_t pixels; };
    for (S style : allStyles) {
        // The second range shows only the middle of the data, so values fall outside the axis on
        // both sides.
        for (const Range& r : {Range{0, x, 400}, Range{x * 0.3, x * 0.8, 250}}) {
            SCOPED_TRACE(std::string(StyleName(style)) + " over " + std::to_string(r.min) + ".." + std::to_string(r.max));
            Plot plot(r.min, r.max, r.pixels);
            TestSeries series(1, 0, 0);
            series.SetSameXPixDrawingStyle(style);
            series.SetParentChart(&plot.chart, {});
            // Mimics a widget that recopies from ChangedFrom() on. Its lists match the line at the
            // end only if ChangedFrom covered every entry an update changed.
            WidgetMirror mirror;
            std::size_t next = 0;
            int round = 0;
            while (next < xs.size()) {
                // The first rounds add 2, 1 and 1 values: the resume point is still the first column.
                const std::size_t n = std::min(xs.size() - next, std::size_t(round < 3 ? (round == 0 ? 2 : 1) : batch(random)));
                for (std::size_t k = 0; k < n; ++k, ++next)
                    series.AddXY1sY2s(xs[next], ys[next], 0.0);
                // Each batch is drawn incrementally and then compared with a fresh full build of
                // the values added so far.
                series.UpdateSeries();
                // Copies after every update, as a widget would, so each MarkCopied runs before the
                // next append.
                mirror.Copy(*series.GetY1Series(0));
                const TDoubleArray xsSoFar(xs.begin(), xs.begin() + std::ptrdiff_t(next));
                const TDoubleArray ysSoFar(ys.begin(), ys.begin() + std::ptrdiff_t(next));
                ASSERT_EQ(PointsOf(*series.GetY1Series(0)), FullBuild(xsSoFar, ysSoFar, style, plot.view))
                    << "after " << next << " values";
                ++round;
            }
            EXPECT_EQ(mirror.x, series.GetY1Series(0)->XValues());
            EXPECT_EQ(mirror.y, series.GetY1Series(0)->YValues());
        }
    }
}

// An early stored value changed behind the series' back shows only when everything is
// redrawn: an update after an append recomputes just the newest columns, while a forced
// redraw, a style change or a range error during a build makes the next update redraw all.
TEST(FastVtSeriesIncremental, OnlyTheNewestColumnsAreRecomputedUntilSomethingAsksForAllOfThem) {
    struct Case {
        const char* what;
        S styleAfter;
        // The action that should make the next update redraw everything. styleAfter is the style
        // the reference build must use afterwards.
        std::function<void(TestSeries&)> trigger;
    };
    const Case cases[] = {
        {"ForceRedrawAll", S::sxpdAverage, [](TestSeries& s) { s.ForceRedrawAll(); }},
        {"style change", S::sxpdFirstValue, [](TestSeries& s) { s.SetSameXPixDrawingStyle(S::sxpdFirstValue); }},
        {"range error", S::sxpdAverage,
         [](TestSeries& s) {
             // Shrinks the Y1 array to 5 entries while the series holds 10001 values. The update
             // must handle the range error without throwing, and the array is restored afterwards.
             TDoubleArray& y = s.GetY1Values(0);
             const TDoubleArray saved = y;
             y.resize(5);  // shorter than the values it should hold
             EXPECT_NO_THROW(s.UpdateSeries());
             y = saved;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // 0..10000 over 500 pixels gives 0.05 pixel per unit. X 9999 falls in column 499.
        Plot plot(0, 10000, 500);
        TestSeries series(1, 0, 0);
        series.SetParentChart(&plot.chart, {});
        TDoubleArray xs, ys;
        for (int i = 0; i < 10000; ++i) {
            xs.push_back(i);
            ys.push_back(std::cos(i * 0.01));
            series.AddXY1sY2s(xs.back(), ys.back(), 0.0);
        }
        series.UpdateSeries();
        // A full draw adjusts the automatic range once.
        EXPECT_EQ(plot.view.automaticRangeCalls, 1);
        WidgetMirror mirror;
        mirror.Copy(*series.GetY1Series(0));
        const Point firstBefore = PointsOf(*series.GetY1Series(0)).front();

        // Changes the first stored value directly in the array, and in the reference data, without
        // the series noticing.
        series.GetY1Values(0)[0] = -1e9;
        ys[0] = -1e9;
        // floor(10000.5 × 0.05) = 500, so the new value opens a column after the one that holds X
        // 9999.
        xs.push_back(10000.5);
        ys.push_back(0.5);
        series.AddXY1sY2s(xs.back(), ys.back(), 0.0);
        series.UpdateSeries();
        // The incremental update does not recompute the first column, so the change at index 0 is
        // not shown yet.
        EXPECT_EQ(PointsOf(*series.GetY1Series(0)).front(), firstBefore);
        mirror.Copy(*series.GetY1Series(0));
        // Only the newest columns changed, so the mirror copies at most two entries.
        EXPECT_LE(mirror.copied, 2);  // the widget gets the new columns only
        // An incremental update does not adjust the automatic range again.
        EXPECT_EQ(plot.view.automaticRangeCalls, 1);

        c.trigger(series);
        series.UpdateSeries();
        // Now the changed first value shows, and the whole line equals a full build of the current
        // data.
        EXPECT_NE(PointsOf(*series.GetY1Series(0)).front(), firstBefore);
        EXPECT_EQ(PointsOf(*series.GetY1Series(0)), FullBuild(xs, ys, c.styleAfter, plot.view));
        EXPECT_GE(plot.view.automaticRangeCalls, 2);
    }
}

// A cleared series refilled with two values shows its one first column, not the old data's
// columns or scratch points.
TEST(FastVtSeriesIncremental, AClearedSeriesDrawsOnlyItsNewValues) {
    // 10000 values over 500 pixels draw more than 400 points before the clear.
    Plot plot(0, 10000, 500);
    TestSeries series(1, 0, 0);
    series.SetParentChart(&plot.chart, {});
    for (int i = 0; i < 10000; ++i)
        series.AddXY1sY2s(i, 1000.0 + i, 0.0);
    series.UpdateSeries();
    ASSERT_GT(series.GetY1Series(0)->Count(), 400);
    series.ClearValues();
    EXPECT_EQ(series.GetY1Series(0)->Count(), 0);
    EXPECT_EQ(series.Count(), 0);
    // Clearing also releases the arrays, so the capacity drops to 0.
    EXPECT_EQ(series.ArrayCapacity(), 0);
    series.AddXY1sY2s(3, 1, 0.0);
    series.AddXY1sY2s(3.5, 2, 0.0);
    series.UpdateSeries();
    // X 3 and X 3.5 both fall in column 0 at 0.05 pixel per unit, so the line shows one point with
    // their mean, 1.5.
    EXPECT_EQ(PointsOf(*series.GetY1Series(0)), (std::vector<Point>{{3, 1.5}}));
}

// A line switched on after some draws has no columns to resume from: it is built whole.
TEST(FastVtSeriesIncremental, ALineSwitchedOnLaterIsBuiltWhole) {
    // 10 X units per pixel column.
    Plot plot(0, 3000, 300);
    TestSeries series(2, 0, 0);
    series.SetParentChart(&plot.chart, {});
    series.GetY1Series(1)->SetActive(false);
    TDoubleArray xs, ys;
    for (int i = 0; i < 3000; ++i) {
        xs.push_back(i);
        ys.push_back(std::sin(i * 0.05) * 3);
        series.AddXY1sY2s(xs.back(), TDoubleArray{0.0, ys.back()}, TDoubleArray{});
        if (i % 500 == 499)
            series.UpdateSeries();
    }
    // An inactive line is not drawn at all.
    EXPECT_EQ(series.GetY1Series(1)->Count(), 0);
    series.GetY1Series(1)->SetActive(true);
    xs.push_back(3000);
    ys.push_back(1);
    series.AddXY1sY2s(xs.back(), TDoubleArray{0.0, ys.back()}, TDoubleArray{});
    series.UpdateSeries();
    EXPECT_EQ(PointsOf(*series.GetY1Series(1)), FullBuild(xs, ys, S::sxpdAverage, plot.view));
}

// ---- Storage and appends

TEST(FastVtSeriesStorage, TheThousandAndFirstValueGrowsEveryArrayToTwoThousand) {
    // Two Y1 lines, one Y2 line and two Y3 arrays, six arrays in all.
    TestSeries series(2, 1, 0);
    // Each array gets its own fraction, so a value copied into the wrong array would show in the
    // checks below.
    for (int i = 0; i < 1000; ++i)
        series.AddXY1sY2sY3s(i, {i + 0.1, i + 0.2}, {i + 0.3}, {i + 0.4, i + 0.5});
    // The first 1000 values fit the starting capacity of 1000.
    EXPECT_EQ(series.ArrayCapacity(), 1000);
    series.AddXY1sY2sY3s(1000, {1.1, 1.2}, {1.3}, {1.4, 1.5});
    EXPECT_EQ(series.ArrayCapacity(), 2000);
    const std::vector<TDoubleArray*> arrays = {&series.GetXValues(), &series.GetY1Values(0), &series.GetY1Values(1),
                                               &series.GetY2Values(0), &series.GetY3Values(0), &series.GetY3Values(1)};
    const double offsets[] = {0, 0.1, 0.2, 0.3, 0.4, 0.5};
    for (std::size_t a = 0; a < arrays.size(); ++a) {
        SCOPED_TRACE(a);
        // The arrays are sized to the capacity, not to the count.
        ASSERT_EQ(arrays[a]->size(), 2000u);
        EXPECT_DOUBLE_EQ((*arrays[a])[0], offsets[a]);
        EXPECT_DOUBLE_EQ((*arrays[a])[999], 999 + offsets[a]);
        // The 1001st append used X 1000 and the fractions 1.1 through 1.5, so only the X array
        // holds 1000.
        EXPECT_DOUBLE_EQ((*arrays[a])[1000], a == 0 ? 1000 : 1 + offsets[a]);
    }
    // A capacity of 1500 is already enough, so it stays at 2000. For 2500 the capacity becomes
    // 3500, which is 1000 more than asked.
    series.AffirmArrayCapacity(1500);
    EXPECT_EQ(series.ArrayCapacity(), 2000);
    series.AffirmArrayCapacity(2500);
    EXPECT_EQ(series.ArrayCapacity(), 3500);
    // An increment of 0 is refused.
    EXPECT_THROW(series.SetDefaultArrayIncrement(0), ERangeError);
}

TEST(FastVtSeriesStorage, AnAppendMissingValuesStoresNothing) {
    TestSeries series(2, 1, 0);
    int notified = 0;
    // Sets the notify handler without a chart.
    series.SetParentChart(nullptr, [&](TFastVtSeries&) { ++notified; });
    series.AddXY1sY2s(1, TDoubleArray{1, 2}, TDoubleArray{3});
    // Only one Y1 value for two Y1 lines.
    EXPECT_THROW(series.AddXY1sY2s(2, TDoubleArray{1}, TDoubleArray{3}), ERangeError);
    // No Y2 value for the one Y2 line.
    EXPECT_THROW(series.AddXY1sY2s(2, TDoubleArray{1, 2}, TDoubleArray{}), ERangeError);
    // One Y3 value for two Y3 arrays.
    EXPECT_THROW(series.AddXY1sY2sY3s(2, TDoubleArray{1, 2}, TDoubleArray{3}, TDoubleArray{4}), ERangeError);
    // All three refused appends left the count, the index and the notify count where the first
    // append put them.
    EXPECT_EQ(series.Count(), 1);
    EXPECT_EQ(series.Index(), 0);
    EXPECT_EQ(notified, 1);
}

// The notify runs in the appending thread after the attribute lock is left, so a handler may
// hand work to a thread that needs the lock.
TEST(FastVtSeriesStorage, TheNotifyComesAfterTheAttributeLockIsLeft) {
    TestSeries series(1, 1, 0);
    int notified = 0, lockedWhileNotified = 0;
    series.SetParentChart(nullptr, [&](TFastVtSeries&) {
        ++notified;
        // Probes from another thread, where a lock still held by the appending thread makes
        // TryEnter fail.
        std::thread probe([&] {
            if (series.AttributeLock().TryEnter())
                series.AttributeLock().Leave();
            else
                ++lockedWhileNotified;
        });
        probe.join();
    });
    series.AddXY1sY2s(1, 2.0, 3.0);
    series.AddXY1sY2s(2, TDoubleArray{2}, TDoubleArray{3});
    series.AddXY1sY2sY3s(3, TDoubleArray{2}, TDoubleArray{3}, TDoubleArray{4});
    series.AddXY1sY2sP(4, 2.0, 3.0, 1.0);
    // Four appends and this recalculation each notify once, which makes 5. The Y3 recalculation
    // below does not notify.
    series.RecalculateAttributes(4);
    series.RecalculateY3Attributes(4);  // quiet
    EXPECT_EQ(notified, 5);
    EXPECT_EQ(lockedWhileNotified, 0);
}

// Extremes widen with each value (a NaN neither starts nor ends them) and the shown limits
// take only the active lines.
TEST(FastVtSeriesStorage, ExtremesFollowTheValuesOfTheActiveLines) {
    TestSeries series(2, 1, 0);
    series.AddXY1sY2s(0, TDoubleArray{NAN, 4}, TDoubleArray{1});
    series.AddXY1sY2s(1, TDoubleArray{3, -2}, TDoubleArray{NAN});
    series.AddXY1sY2s(2, TDoubleArray{7, 1}, TDoubleArray{-5});
    EXPECT_EQ(series.GetY1Series(0)->ExMinY(), 3);
    EXPECT_EQ(series.GetY1Series(0)->ExMaxY(), 7);
    EXPECT_EQ(series.GetY1Series(1)->ExMinY(), -2);
    EXPECT_EQ(series.GetY1Series(1)->ExMaxY(), 4);
    EXPECT_EQ(series.GetY2Series(0)->ExMinY(), -5);
    EXPECT_EQ(series.GetY2Series(0)->ExMaxY(), 1);

    series.SetY1Offset(1);
    series.SetY1Scale(2);
    // Across both active lines the extremes are -2 and 7, so the shown limits are (-2 - 1) / 2 and
    // (7 - 1) / 2.
    EXPECT_DOUBLE_EQ(series.MinY1(), (-2 - 1) / 2.0);
    EXPECT_DOUBLE_EQ(series.MaxY1(), (7 - 1) / 2.0);
    series.GetY1Series(1)->SetActive(false);
    EXPECT_DOUBLE_EQ(series.MinY1(), (3 - 1) / 2.0);
    series.GetY1Series(0)->SetActive(false);
    EXPECT_DOUBLE_EQ(series.MinY1(), (0 - 1) / 2.0);  // no active line: the unscaled limit is 0
    EXPECT_DOUBLE_EQ(series.MaxY1(), (0 - 1) / 2.0);
    // No Y1 line is active any more, while the Y2 line still is.
    EXPECT_FALSE(series.IsY1SeriesIncluded());
    EXPECT_TRUE(series.IsY2SeriesIncluded());
    // A scale of 0 or NaN is refused, and the scale of 2 that was set earlier is kept.
    EXPECT_THROW(series.SetY1Scale(0), EInvalidOp);
    EXPECT_THROW(series.SetXScale(NAN), EInvalidOp);
    EXPECT_EQ(series.Y1Scale(), 2);
}

TEST(FastVtSeriesStorage, RecalculationAfterADirectFillSetsCountRangeExtremesAndOffsets) {
    TestSeries series(1, 1, 0);
    int notified = 0;
    series.SetParentChart(nullptr, [&](TFastVtSeries&) { ++notified; });
    series.SetXAutoOffset(true);
    series.SetY1AutoOffset(true);
    // Asking for 5 gives 1005: the request plus the increment, as in the storage test.
    series.AffirmArrayCapacity(5);
    ASSERT_EQ(series.ArrayCapacity(), 1005);
    const TDoubleArray xs = {10, 11, 12, 13, 14}, y1s = {5, 9, 1, 4, 6}, y2s = {-1, -3, 2, 0, 8};
    // Writes straight into the arrays, bypassing the appends, so count and extremes stay unset
    // until the recalculation.
    std::copy(xs.begin(), xs.end(), series.GetXValues().begin());
    std::copy(y1s.begin(), y1s.end(), series.GetY1Values(0).begin());
    std::copy(y2s.begin(), y2s.end(), series.GetY2Values(0).begin());

    // 1006 is past the capacity of 1005. The call is refused with no count set and no notify.
    EXPECT_THROW(series.RecalculateAttributes(1006), ERangeError);
    EXPECT_EQ(series.Count(), 0);
    EXPECT_EQ(notified, 0);

    series.RecalculateAttributes(5);
    const TSeriesAttributes a = series.Attributes();
    EXPECT_EQ(a.Count, 5);
    // Index is the last filled position, Count - 1. The auto offsets take the first X and the
    // first Y1 value.
    EXPECT_EQ(a.Index, 4);
    EXPECT_EQ(a.MinX, 10);
    EXPECT_EQ(a.MaxX, 14);
    EXPECT_EQ(a.XOffset, 10);
    EXPECT_EQ(a.Y1Offset, 5);
    EXPECT_EQ(a.Y2Offset, 0);  // its flag is off
    EXPECT_EQ(series.GetY1Series(0)->ExMinY(), 1);
    EXPECT_EQ(series.GetY1Series(0)->ExMaxY(), 9);
    EXPECT_EQ(series.GetY2Series(0)->ExMinY(), -3);
    EXPECT_EQ(series.GetY2Series(0)->ExMaxY(), 8);
    EXPECT_EQ(notified, 1);
}

TEST(FastVtSeriesStorage, CompensatedValuesComeFromPressureOrAreWrittenOneByOne) {
    TestSeries series(1, 1, 0);
    // Makes room for two entries, so the Y3 value can be written at index 1 before anything is
    // appended.
    series.AffirmArrayCapacity(2);
    series.SetY3Value(1, 123);
    series.AddXY1sY2sP(0, 100, 1, 10);  // 100 - 5.3 x 10
    series.AddXY1sY2s(1, 200.0, 2.0);   // leaves the compensated value alone
    // Y3 at index 0 comes from the pressure formula. Index 1 keeps the value written directly.
    EXPECT_DOUBLE_EQ(series.GetY3Values(0)[0], 47);
    EXPECT_DOUBLE_EQ(series.GetY3Values(0)[1], 123);
    EXPECT_DOUBLE_EQ(series.GetY3Series(0)->ExMinY(), 47);

    for (std::int32_t i = 0; i < 2; ++i)
        series.SetY3Value(i, 50.0 - 10 * i);
    // After the direct writes of 50 and 40, the attributes are updated from the Y3 array.
    series.UpdateY3Attributes();
    EXPECT_EQ(series.Y3Offset(), 50);
    EXPECT_EQ(series.GetY3Series(0)->ExMinY(), 40);
    EXPECT_EQ(series.GetY3Series(0)->ExMaxY(), 50);
    EXPECT_THROW(series.SetY3Value(-1, 0), ERangeError);
    EXPECT_THROW(series.SetY3Value(series.ArrayCapacity(), 0), ERangeError);

    series.SetSubstituteCompensatedF(true);
    series.SetY1Slope(1);  // the compensated channel's slope: per shown X unit
    // With substitution on, the slope of 1 applies to Y3. The value 40 at X 1 becomes 40 - 1 × 1 =
    // 39, and the value 50 at X 0 is unchanged.
    series.RecalculateY3Attributes(2);
    EXPECT_EQ(series.GetY3Series(0)->ExMinY(), 39);
    EXPECT_EQ(series.GetY3Series(0)->ExMaxY(), 50);
    // Recalculating past the capacity is refused.
    EXPECT_THROW(series.RecalculateY3Attributes(series.ArrayCapacity() + 1), ERangeError);
}

TEST(FastVtSeriesStorage, AddSeriesAppendsASeriesOfTheSameShapeOnly) {
    TestSeries target(1, 1, 0), source(1, 1, 0), moreY1(2, 1, 0), moreY2(1, 2, 0), empty(3, 3, 0);
    // A small increment, so the append below shows growth by the source's count instead of by the
    // increment.
    target.SetDefaultArrayIncrement(2);
    target.AddXY1sY2sY3s(0, {1}, {2}, {3});
    target.AddXY1sY2sY3s(1, {4}, {5}, {6});
    for (int i = 0; i < 3; ++i) {
        source.AddXY1sY2sY3s(i, {10.0 + i}, {20.0 + i}, {30.0 + i});
        moreY1.AddXY1sY2s(i, TDoubleArray{0, 0}, TDoubleArray{0});
        moreY2.AddXY1sY2s(i, TDoubleArray{0}, TDoubleArray{0, 0});
    }

    struct Case { TFastVtSeries* from; const char* text; };
    for (const Case& c : {Case{&moreY1, "Number of Y1 series must match when appending"},
                          Case{&moreY2, "Number of Y2 series must match when appending"}}) {
        try {
            // Sources with more Y1 or more Y2 lines are refused with these messages.
            target.AddSeries(*c.from, 0);
            ADD_FAILURE() << "no assertion";
        } catch (const EAssertionFailed& e) {
            EXPECT_EQ(e.Message(), c.text);
        }
    }
    target.AddSeries(empty, 0);  // nothing to add: the shapes are not even compared
    EXPECT_EQ(target.Count(), 2);

    // The second argument is added to each appended X: 0, 1, 2 become 10, 11, 12.
    target.AddSeries(source, 10);
    EXPECT_EQ(target.Count(), 5);
    EXPECT_EQ(target.Index(), 4);
    EXPECT_EQ(target.ArrayCapacity(), 5);  // grown by the source's count
    const TDoubleArray x = {0, 1, 10, 11, 12}, y1 = {1, 4, 10, 11, 12}, y2 = {2, 5, 20, 21, 22}, y3 = {3, 6, 30, 31, 32};
    for (std::size_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(target.GetXValues()[i], x[i]);
        EXPECT_EQ(target.GetY1Values(0)[i], y1[i]);
        EXPECT_EQ(target.GetY2Values(0)[i], y2[i]);
        EXPECT_EQ(target.GetY3Values(0)[i], y3[i]);
    }
    EXPECT_EQ(target.Attributes().MaxX, 1);  // the caller recalculates

    // Appending the series to itself copies the five values it held before: X 12 + 100 = 112, and
    // Y3 at index 5 repeats the first Y3 value, 3.
    target.AddSeries(target, 100);  // itself: what it held before is appended once
    EXPECT_EQ(target.Count(), 10);
    EXPECT_EQ(target.GetXValues()[9], 112);
    EXPECT_EQ(target.GetY3Values(0)[5], 3);
}

// ---- Channels, chart and line events

// While the compensated channel is shown, the Y1 setters and arrays mean Y3.
TEST(FastVtSeriesChannels, TheCompensatedChannelStandsInForY1) {
    struct Case {
        const char* what;
        std::function<void(TFastVtSeries&)> set;
        std::function<bool(const TFastVtSeries&)> y1Unchanged, y3Changed;
    };
    // Each case sets one Y1 property while substitution is on. Y1 must stay at its default, and Y3
    // must take the value.
    const Case cases[] = {
        {"offset", [](TFastVtSeries& s) { s.SetY1Offset(3); }, [](const TFastVtSeries& s) { return s.Y1Offset() == 0; },
         [](const TFastVtSeries& s) { return s.Y3Offset() == 3; }},
        {"scale", [](TFastVtSeries& s) { s.SetY1Scale(4); }, [](const TFastVtSeries& s) { return s.Y1Scale() == 1; },
         [](const TFastVtSeries& s) { return s.Y3Scale() == 4; }},
        {"slope", [](TFastVtSeries& s) { s.SetY1Slope(0.25); }, [](const TFastVtSeries& s) { return s.Y1Slope() == 0; },
         [](const TFastVtSeries& s) { return s.Y3Slope() == 0.25; }},
        {"auto offset", [](TFastVtSeries& s) { s.SetY1AutoOffset(true); },
         [](const TFastVtSeries& s) { return !s.Y1AutoOffset(); }, [](const TFastVtSeries& s) { return s.Y3AutoOffset(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestSeries series(1, 0, 0);
        // Switched on before the setter runs.
        series.SetSubstituteCompensatedF(true);
        c.set(series);
        EXPECT_TRUE(c.y1Unchanged(series));
        EXPECT_TRUE(c.y3Changed(series));
    }

    Plot plot(0, 10, 10);
    TestSeries series(1, 0, 0);
    series.SetSameXPixDrawingStyle(S::sxpdAll);
    series.SetParentChart(&plot.chart, {});
    // Y1 values 100 and 110, no Y2 values, Y3 values 90 and 80.
    series.AddXY1sY2sY3s(1, {100}, {}, {90});
    series.AddXY1sY2sY3s(2, {110}, {}, {80});
    series.SetSubstituteCompensatedF(true);
    series.SetY1Offset(80);
    // With substitution on, the Y1 array is the Y3 array, so index 1 reads the Y3 value 80.
    EXPECT_EQ(series.GetY1Values(0)[1], 80);
    EXPECT_EQ(series.GetY1Series(0), series.GetY3Series(0));
    series.GetY3Series(0)->SetParentChart(&plot.chart);  // as switching the channel on does
    series.UpdateSeries();
    // The shown values are 90 - 80 = 10 and 80 - 80 = 0.
    EXPECT_EQ(PointsOf(*series.GetY3Series(0)), (std::vector<Point>{{1, 10}, {2, 0}}));
    EXPECT_EQ(series.MaxY1(), 10);
    series.SetSubstituteCompensatedF(false);
    EXPECT_EQ(series.GetY1Values(0)[1], 110);
    // Switching back gives the Y1 array again, and its line is still empty because only the Y3
    // line was drawn.
    EXPECT_EQ(series.GetY1Series(0)->Count(), 0);  // the plain line was not drawn meanwhile
}

TEST(FastVtSeriesChart, AttachingShowsTheY1AndY2LinesAndDetachingTakesAllAway) {
    Plot plot;
    auto series = std::make_unique<TestSeries>(2, 1, 222);
    series->SetParentChart(&plot.chart, {});
    // Two Y1 lines and one Y2 line are attached, in that order. The Y3 line stays detached.
    ASSERT_EQ(plot.chart.SeriesCount(), 3);
    EXPECT_EQ(plot.chart.Series(0), series->GetY1Series(0));
    EXPECT_EQ(plot.chart.Series(1), series->GetY1Series(1));
    EXPECT_EQ(plot.chart.Series(2), series->GetY2Series(0));
    EXPECT_EQ(series->GetY3Series(0)->ParentChart(), nullptr);
    EXPECT_EQ(series->propertiesUpdates, 1);
    // Each line is tagged with its index. Y1 lines use the left axis and Y2 lines the right axis,
    // with pointers shown.
    EXPECT_EQ(series->GetY1Series(1)->Tag(), 1);
    EXPECT_EQ(series->GetY1Series(1)->VertAxis(), TVertAxis::aLeftAxis);
    EXPECT_EQ(series->GetY2Series(0)->VertAxis(), TVertAxis::aRightAxis);
    EXPECT_TRUE(series->GetY2Series(0)->PointerVisible());
    EXPECT_EQ(series->Tag(), 222);

    // The Y3 line is attached by hand so the test can check that detaching takes it away too.
    series->GetY3Series(0)->SetParentChart(&plot.chart);
    series->SetParentChart(nullptr, {});
    EXPECT_EQ(plot.chart.SeriesCount(), 0);
    // Detaching does not call UpdateSeriesProperties again.
    EXPECT_EQ(series->propertiesUpdates, 1);

    series->SetParentChart(&plot.chart, {});
    series->SetSeriesCount(1, 0);  // new lines start detached
    EXPECT_EQ(plot.chart.SeriesCount(), 0);
    // Destroys the series while the chart is still alive.
    series.reset();
}

TEST(FastVtSeriesChart, ASeriesOutlivingItsChartForgetsIt) {
    TestSeries series(1, 1, 0);
    {
        // The plot is destroyed at the end of this block, while the series lives on.
        Plot plot;
        series.SetParentChart(&plot.chart, {});
        series.AddXY1sY2s(1, 2.0, 3.0);
    }
    EXPECT_EQ(series.Chart(), nullptr);
    EXPECT_EQ(series.GetY1Series(0)->ParentChart(), nullptr);
    // Appending, updating and clearing still work after the chart is gone, and the span is 0
    // without a chart.
    series.AddXY1sY2s(2, 2.0, 3.0);
    series.UpdateSeries();
    series.ClearValues();
    EXPECT_EQ(series.GetIncludedSeconds(), 0);
}

TEST(FastVtSeriesChart, IncludedSecondsSpanTheZoomedAxisOrTheValues) {
    Plot plot(0.25, 0.75, 100);
    TestSeries series(1, 0, 0);
    EXPECT_EQ(series.GetIncludedSeconds(), 0);  // no chart
    series.SetParentChart(&plot.chart, {});
    EXPECT_EQ(series.GetIncludedSeconds(), 0);  // no values
    series.AddXY1sY2s(1.0, 0.0, 0.0);
    series.AddXY1sY2s(1.5, 0.0, 0.0);
    // The values span 1.5 - 1.0 = 0.5 days, which is 43200 seconds. The scale is not applied
    // unzoomed.
    series.SetXScale(2);
    EXPECT_DOUBLE_EQ(series.GetIncludedSeconds(), 0.5 * 86400);
    plot.view.zoomed = true;
    // Zoomed, the bottom axis span 0.75 - 0.25 = 0.5 is multiplied by the X scale of 2, giving one
    // day.
    EXPECT_DOUBLE_EQ(series.GetIncludedSeconds(), 0.5 * 2 * 86400);
}

TEST(FastVtSeriesChart, MarkersSitOnEveryTwentyFirstPoint) {
    TestSeries series(1, 0, 0);
    TLineSeriesEx& line = *series.GetY1Series(0);
    line.SetPointerStyle(TSeriesPointerStyle::psDiamond);
    // Markers sit on indices divisible by 21. The negative index -21 gets none.
    for (std::int32_t i : {0, 21, 42, 210})
        EXPECT_EQ(line.GetPointerStyle(i), TSeriesPointerStyle::psDiamond) << i;
    for (std::int32_t i : {1, 20, 22, 41, 43, -21})
        EXPECT_EQ(line.GetPointerStyle(i), TSeriesPointerStyle::psNothing) << i;
}

TEST(FastVtSeriesChart, MarkTextsAreEmptyWhileDrawingCustomWhenAskedElseTheShownPoint) {
    const TFormatSettings saved = UserFormatSettings();
    // Invariant settings make the decimal point and exponent format fixed. The user settings are
    // restored at the end of the test.
    SetUserFormatSettings(InvariantFormatSettings());
    TestSeries series(1, 0, 0);
    TLineSeriesEx& line = *series.GetY1Series(0);
    struct Case { double x, y; const char* text; };
    // X and Y are each shown with seven significant digits: 1234567.89 becomes 1234568, and
    // 99999995 rounds up to 1E8.
    const Case cases[] = {{1234567.89, 0.5, "1234568, 0.5"},    {0.000012345678, -2.5, "1.234568E-5, -2.5"},
                          {12345678, 100, "1.234568E7, 100"},    {0, 1.0 / 3, "0, 0.3333333"},
                          {99999995, 0.0001, "1E8, 0.0001"},     {-0.5, 1e15, "-0.5, 1E15"}};
    for (const Case& c : cases)
        line.AddXY(c.x, c.y);
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(line.GetMarkText(std::int32_t(i)), cases[i].text);

    // While the values are being drawn, mark texts are empty.
    line.DoBeforeDrawValues();
    EXPECT_TRUE(series.DrawingValues());
    EXPECT_EQ(line.GetMarkText(0), "");
    line.DoAfterDrawValues();
    EXPECT_EQ(line.GetMarkText(0), cases[0].text);

    // A custom handler replaces the text for every index.
    series.SetOnGetCustomMarkerText([](TLineSeries&, std::int32_t ValueIndex, std::string& Text) {
        Text = "custom " + std::to_string(ValueIndex);
    });
    EXPECT_EQ(line.GetMarkText(2), "custom 2");
    // An empty handler is refused, and the custom one stays in place.
    EXPECT_THROW(series.SetOnGetCustomMarkerText({}), EAssertionFailed);
    EXPECT_EQ(line.GetMarkText(2), "custom 2");
    SetUserFormatSettings(saved);
}

TEST(FastVtSeriesList, HoldsSeriesWithoutOwningThem) {
    auto a = std::make_unique<TestSeries>(1, 0, 0), b = std::make_unique<TestSeries>(1, 0, 0);
    TFastVtSeriesList list;
    EXPECT_EQ(list.Add(a.get()), 0);
    // Inserting at 0 moves a to index 1.
    list.Insert(0, b.get());
    EXPECT_EQ(list.Items(0), b.get());
    EXPECT_EQ(list.IndexOf(a.get()), 1);
    // Remove returns the index it removed from, or -1 when the series is not in the list.
    EXPECT_EQ(list.Remove(b.get()), 0);
    EXPECT_EQ(list.Remove(b.get()), -1);
    // Only a is left, at index 0. Inserting at 3, past the count of 1, is refused too.
    EXPECT_THROW(list.Items(1), ERangeError);
    EXPECT_THROW(list.Insert(3, a.get()), ERangeError);
    list.Clear();
    // Clearing the list did not destroy the series.
    a->AddXY1sY2s(1, 2.0, 0.0);  // still alive
    EXPECT_EQ(a->Count(), 1);
}

// ---- Threads

// Values appended while a draw runs may move the arrays to new storage; the draw still reads
// the values it started with. The view's callback appends from inside the draw, after the draw
// took its values and before it reads them.
TEST(FastVtSeriesThreads, GrowingTheArraysDuringADrawKeepsWhatTheDrawReads) {
    Plot plot(0, 10000, 500);
    TestSeries series(1, 1, 0);
    series.SetParentChart(&plot.chart, {});
    TDoubleArray xs, ys;
    for (int i = 0; i < 3000; ++i) {
        xs.push_back(i);
        ys.push_back(std::sin(i * 0.01));
        series.AddXY1sY2s(xs.back(), ys.back(), 1.0);
    }
    const std::int32_t capacityBefore = series.ArrayCapacity();
    // Clears itself first so that it runs only once. The values it appends are -1e6, so a draw
    // that read them would not match the reference.
    plot.view.onAdjustAutomaticRange = [&] {
        plot.view.onAdjustAutomaticRange = nullptr;
        // The loop appends 37000 values, which grows and moves the arrays during the draw.
        for (int i = 3000; i < 40000; ++i)
            series.AddXY1sY2s(i, -1e6, -1e6);
    };
    series.UpdateSeries();
    EXPECT_GT(series.ArrayCapacity(), 8 * capacityBefore);  // grown well past any reserve
    // The draw shows only the 3000 values it started with.
    EXPECT_EQ(PointsOf(*series.GetY1Series(0)), FullBuild(xs, ys, S::sxpdAverage, plot.view));
}

// The acquisition appends while a plot draws: every draw commits only final columns, the
// arrays grow (and move) under running draws, and the end result equals one full draw.
TEST(FastVtSeriesThreads, AppendsFromAnotherThreadWhileDrawing) {
    constexpr int count = 20000;
    TDoubleArray xs, y1s, y2s;
    for (int i = 0; i < count; ++i) {
        xs.push_back(i);
        y1s.push_back(std::sin(i * 0.003) * 10 + (i % 5));
        y2s.push_back(std::cos(i * 0.002));
    }
    Plot plot(0, count, 400);
    const auto expectedY1 = FullBuild(xs, y1s, S::sxpdAverage, plot.view);

    TestSeries series(1, 1, 0);
    // An increment of 7 makes the writer grow the arrays thousands of times while draws are
    // running.
    series.SetDefaultArrayIncrement(7);  // many growth steps while draws read
    std::atomic<int> notified{0};
    // The notify runs on the writer thread, hence the atomic counter.
    series.SetParentChart(&plot.chart, [&](TFastVtSeries&) { ++notified; });
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 0; i < count; ++i)
            series.AddXY1sY2s(xs[std::size_t(i)], y1s[std::size_t(i)], y2s[std::size_t(i)]);
        done = true;
    });
    int draws = 0;
    bool prefixHeld = true;
    // Draws at least once, even if the writer finishes before the first draw.
    while (!done || draws == 0) {
        if (draws % 2 == 0)
            series.ForceRedrawAll();  // a full draw reads all values while they grow
        series.UpdateSeries();
        ++draws;
        const auto shown = PointsOf(*series.GetY1Series(0));
        // Every partial line with more than one point must be the start of the final line. Only
        // final columns may ever be committed.
        if (shown.size() > 1 && shown.size() <= expectedY1.size())
            prefixHeld = prefixHeld && std::equal(shown.begin(), shown.end(), expectedY1.begin());
    }
    writer.join();
    EXPECT_TRUE(prefixHeld);
    series.UpdateSeries();
    EXPECT_EQ(series.Count(), count);
    // Every append notified exactly once.
    EXPECT_EQ(notified.load(), count);
    EXPECT_EQ(PointsOf(*series.GetY1Series(0)), expectedY1);
    EXPECT_EQ(PointsOf(*series.GetY2Series(0)), FullBuild(xs, y2s, S::sxpdAverage, plot.view));
}
