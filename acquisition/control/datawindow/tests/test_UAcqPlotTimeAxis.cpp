#include "acquisition/control/datawindow/UAcqPlotTimeAxis.h"

#include <gtest/gtest.h>

using namespace pellion;

namespace {
constexpr double PlotTimeAxisSecond = 1.0 / 86400;
}

TEST(AcqPlotTimeAxis, TableStepsAtTheirEdges) {
    struct Case { double c; double step; };
    for (const Case& c : {Case{0, 1}, Case{1, 1}, Case{2, 5}, Case{5, 5}, Case{6, 10}, Case{15, 15}, Case{16, 20},
                          Case{30, 30}, Case{31, 60}, Case{45, 60}, Case{120, 120}, Case{121, 300}, Case{600, 600},
                          Case{1200, 1200}, Case{1800, 1800}, Case{1801, 0}}) {
        SCOPED_TRACE(c.c);
        EXPECT_NEAR(TimeStepFromTable(c.c * PlotTimeAxisSecond) / PlotTimeAxisSecond, c.step, 1e-6);
    }
}

// A quarter of the span is the smaller value when the axis is short in pixels.
TEST(AcqPlotTimeAxis, AQuarterOfTheSpanChoosesTheStep) {
    // 180 s over 100 pixels: 90 s per 50 pixels rounds up to 0.002 days; a quarter is 45 s.
    EXPECT_NEAR(TimeAxisStepDays(180 * PlotTimeAxisSecond, 100) / PlotTimeAxisSecond, 60, 1e-6);
    // 16 s: a quarter is 4 s, labels every 5 s.
    EXPECT_NEAR(TimeAxisStepDays(16 * PlotTimeAxisSecond, 100) / PlotTimeAxisSecond, 5, 1e-6);
    // A wide axis: 50 pixels of 3600 s over 2000 pixels are 90 s, rounded up to 0.002 days
    // (172.8 s), below the quarter (900 s): 5 minutes.
    EXPECT_NEAR(TimeAxisStepDays(3600 * PlotTimeAxisSecond, 2000) / PlotTimeAxisSecond, 300, 1e-6);
    // Days on the axis: the chart's own step.
    EXPECT_EQ(TimeAxisStepDays(3.0, 500), 0);
    EXPECT_EQ(TimeAxisStepDays(0, 500), 0);
}

TEST(AcqPlotTimeAxis, TitleSaysHoursFromOneHourOn) {
    EXPECT_EQ(TimeAxisTitle(59 * 60 * PlotTimeAxisSecond), "Time (Min:Sec)");
    EXPECT_EQ(TimeAxisTitle(1.0 / 24), "Time (h:m:s)");
    EXPECT_EQ(TimeAxisTitle(2.0), "Time (h:m:s)");
}

TEST(AcqPlotTimeAxis, ARoundingResidueNextToZeroIsWrittenAsZero) {
    TFormatSettings comma;
    comma.DecimalSeparator = ',';
    EXPECT_EQ(AxisValueLabel(5.55e-17, -0.5, 0.5, 5, comma), "0");
    EXPECT_EQ(AxisValueLabel(-0.25, -0.5, 0.5, 5, comma), "-0,25");
    // Not near enough to zero (a ten-thousandth of the range is 1e-4).
    EXPECT_EQ(AxisValueLabel(2e-4, -0.5, 0.5, 5, comma), "0,0002");
    // A range without zero keeps the small value.
    EXPECT_EQ(AxisValueLabel(1e-9, 1e-9, 2e-9, 5, comma), "1E-9");
}
