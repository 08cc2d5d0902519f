#include "acquisition/control/datawindow/UAcqPlotScaling.h"

#include "acquisition/core/series/UPellionFastVtSeries.h"

#include <gtest/gtest.h>

using namespace pellion;

// The two value-axis cases of a data window: the margin is 5 % of the span or the increment.
TEST(AcqPlotScaling, ValueAxisTakesTheLargerOfIncrementAndFivePercent) {
    struct Case { double min, max, axisMin, axisMax; };
    for (const Case& c : {Case{1000, 1040, 998, 1042}, Case{1000, 1010, 999, 1011}}) {
        SCOPED_TRACE(c.max);
        double lo = 0, hi = 1;
        EXPECT_TRUE(AutoScaleAxis(c.min, c.max, TAxisScaleRule{1, true}, lo, hi));
        EXPECT_DOUBLE_EQ(lo, c.axisMin);
        EXPECT_DOUBLE_EQ(hi, c.axisMax);
    }
}

// The negative tolerance makes a value axis refit even when it already holds the data with
// a wider margin, and when the data shrink inside it.
TEST(AcqPlotScaling, ValueAxesRefitAtEveryRefresh) {
    double lo = 900, hi = 1100;  // wide enough to hold the data
    AutoScaleAxis(1000, 1040, TAxisScaleRule{1, true}, lo, hi);
    EXPECT_DOUBLE_EQ(lo, 998);
    EXPECT_DOUBLE_EQ(hi, 1042);
    AutoScaleAxis(1010, 1030, TAxisScaleRule{1, true}, lo, hi);
    EXPECT_DOUBLE_EQ(lo, 1009);
    EXPECT_DOUBLE_EQ(hi, 1031);
}

// The time axis (positive tolerance) jumps a margin ahead only when the data leave it or when
// it is more than one margin too wide.
TEST(AcqPlotScaling, TimeAxisMovesByAMarginOnlyWhenTheDataLeaveIt) {
    const double minute = 1.0 / 1440;
    const TAxisScaleRule rule{5 * minute, false};
    double lo = 0, hi = 0;
    ASSERT_TRUE(AutoScaleAxis(0, 1 * minute, rule, lo, hi));
    EXPECT_DOUBLE_EQ(hi, 6 * minute);
    EXPECT_DOUBLE_EQ(lo, 0);  // within a margin below the data: stays
    // Data growing within the axis leave it alone.
    EXPECT_FALSE(AutoScaleAxis(0, 5.9 * minute, rule, lo, hi));
    EXPECT_DOUBLE_EQ(hi, 6 * minute);
    // Leaving it moves the maximum a margin past the data.
    EXPECT_TRUE(AutoScaleAxis(0, 6.5 * minute, rule, lo, hi));
    EXPECT_DOUBLE_EQ(hi, 11.5 * minute);
    // The data restarting near the beginning: the axis is more than a margin too wide.
    EXPECT_TRUE(AutoScaleAxis(0, 0.5 * minute, rule, lo, hi));
    EXPECT_DOUBLE_EQ(hi, 5.5 * minute);
}

// A value axis still at the widget's default [0, 5] with F within a few hertz of its start:
// the rule alone keeps the default top (it lies within a margin of the data); started from
// the data, the axis is the data with a margin at both ends.
TEST(AcqPlotScaling, AFirstFitStartsFromTheDataNotFromTheDefaultRange) {
    double lo = 0, hi = 5;
    AutoScaleAxis(-0.3, 0.3, TAxisScaleRule{10, true}, lo, hi);
    EXPECT_DOUBLE_EQ(hi, 5);  // what a plot showed before it started from the data
    lo = 0, hi = 5;
    EXPECT_TRUE(AutoScaleAxis(-0.3, 0.3, TAxisScaleRule{10, true, true}, lo, hi));
    EXPECT_DOUBLE_EQ(lo, -10.3);
    EXPECT_DOUBLE_EQ(hi, 10.3);
    EXPECT_FALSE(AutoScaleAxis(-0.3, 0.3, TAxisScaleRule{10, true, true}, lo, hi));
}

TEST(AcqPlotScaling, NonFiniteDataLeaveTheAxisAlone) {
    double lo = 1, hi = 2;
    EXPECT_FALSE(AutoScaleAxis(NAN, 3, TAxisScaleRule{}, lo, hi));
    EXPECT_EQ(lo, 1);
    EXPECT_EQ(hi, 2);
}

// Only series with values and with the axis' lines included contribute; the first sets the
// extent, the others widen it.
TEST(AcqPlotScaling, ExtentIsTheUnionOverTheIncludedLines) {
    TActTemperatureSeries temps(1);
    TActPressureSeries press(1);
    TActTemperatureSeries empty(1);
    temps.AddActTemperature(1.0, 20);
    temps.AddActTemperature(2.0, 25);
    press.AddActPressure(0.5, 3);
    press.AddActPressure(1.5, 4);
    TFastVtSeriesList list;
    list.Add(&empty);
    list.Add(&temps);
    list.Add(&press);

    TPlotDataExtent e = GetDataExtent(list);
    ASSERT_TRUE(e.XExists && e.Y1Exists && e.Y2Exists);
    EXPECT_DOUBLE_EQ(e.MinX, press.MinX());
    EXPECT_DOUBLE_EQ(e.MaxX, temps.MaxX());
    EXPECT_DOUBLE_EQ(e.MinY1, 20);
    EXPECT_DOUBLE_EQ(e.MaxY1, 25);
    EXPECT_DOUBLE_EQ(e.MinY2, 3);
    EXPECT_DOUBLE_EQ(e.MaxY2, 4);

    temps.GetY1Series(0)->SetActive(false);  // switched off in the legend
    e = GetDataExtent(list);
    EXPECT_FALSE(e.Y1Exists);
    EXPECT_DOUBLE_EQ(e.MaxX, press.MaxX());
}
