#include "acquisition/control/datawindow/UAcqPlotReadOut.h"

#include <gtest/gtest.h>

using namespace pellion;

namespace {

TFormatSettings ReadOutCommaSettings() {
    TFormatSettings s;
    s.DecimalSeparator = ',';
    s.ThousandSeparator = '.';
    return s;
}

} // namespace

// k = Round(log10 span) picks the decimals; the text is the same number in both locales.
TEST(AcqPlotReadOut, DecimalsFollowTheAxisSpan) {
    struct Case { double span; double value; const char* point; const char* comma; };
    for (const Case& c : {Case{0.005, 1234.56789, "1234.5679", "1234,5679"},   // k -2: general, 8 digits
                          Case{0.1, 0.123456789, "0.12345679", "0,12345679"}, // k -1
                          Case{1, 1234.5678, "1,234.57", "1.234,57"},         // k 0
                          Case{10, 1234.5678, "1,234.57", "1.234,57"},        // k 1
                          Case{100, 1234.5678, "1,234.568", "1.234,568"},     // k 2
                          Case{1000, 1234.5678, "1,234.57", "1.234,57"},      // k 3
                          Case{10000, 1234.5678, "1,234.6", "1.234,6"},       // k 4
                          Case{1e5, 5000123.4, "5,000,123", "5.000.123"},     // k 5
                          Case{1e7, 5000123.4, "5,000,123", "5.000.123"},     // k 7
                          Case{1e8, 5000123.4, "5000123.4", "5000123,4"}}) {  // k 8: general
        SCOPED_TRACE(c.span);
        EXPECT_EQ(FormatBySpan(c.value, c.span, PlotReadOutFormats(), InvariantFormatSettings()), c.point);
        EXPECT_EQ(FormatBySpan(c.value, c.span, PlotReadOutFormats(), ReadOutCommaSettings()), c.comma);
    }
}

// Without a span: the shorter of the 12-digit general text and the 4-decimal thousands text.
TEST(AcqPlotReadOut, ZeroSpanTakesTheShorterText) {
    EXPECT_EQ(FormatBySpan(1.0 / 3, 0, PlotReadOutFormats(), InvariantFormatSettings()), "0.3333");
    EXPECT_EQ(FormatBySpan(2.5, -1, PlotReadOutFormats(), InvariantFormatSettings()), "2.5");
    EXPECT_EQ(FormatBySpan(1e-7, 0, PlotReadOutFormats(), InvariantFormatSettings()), "1E-7");
    EXPECT_EQ(FormatBySpan(1.0 / 3, 0, PlotReadOutFormats(), ReadOutCommaSettings()), "0,3333");
}

// Another window's table, same shape: only its rules change the decimals.
TEST(AcqPlotReadOut, AnotherTableGivesOtherDecimals) {
    const TSpanFormatTable service{{0, 8, 5}};
    EXPECT_EQ(FormatBySpan(1234.5, 100, service, InvariantFormatSettings()), "1,234.50000");
}

TEST(AcqPlotReadOut, TextsNameTheAxesThatHaveSeries) {
    TCursorReadOutInput in;
    in.InPlot = true;
    in.X = 75.0 / 86400;
    in.Y1 = 21.256;
    in.Y2 = 1.5;
    in.XSpan = 0.01;
    in.Y1Span = 10;
    in.Y2Span = 10;
    in.LeftHasSeries = true;
    in.XLabel = "Time";
    in.Y1Label = "Temp";
    TCursorReadOut out = CursorReadOut(in, PlotReadOutFormats(), InvariantFormatSettings());
    EXPECT_EQ(out.XText, "Time = 1:15");
    EXPECT_EQ(out.Y1Text, "Temp = 21.26");
    EXPECT_EQ(out.Y2Text, "");
    EXPECT_EQ(out.ExtraText, "");

    in.RightHasSeries = true;
    in.TimeFormatForX = false;
    in.X = 12.5;
    in.XSpan = 100;
    out = CursorReadOut(in, PlotReadOutFormats(), InvariantFormatSettings());
    EXPECT_EQ(out.XText, "Time = 12.500");
    EXPECT_EQ(out.Y2Text, "Y2 = 1.50");

    in.InPlot = false;
    out = CursorReadOut(in, PlotReadOutFormats(), InvariantFormatSettings());
    EXPECT_TRUE(out.XText.empty() && out.Y1Text.empty() && out.Y2Text.empty());
}

// The sweep and decay charts of the setup and service windows: one value at every span.
TEST(AcqPlotReadOut, SweepChartsDecimalsByTheirSpan) {
    struct Case { double span; const char* text; };
    for (const Case& c : {Case{0, "15000123.4568"},     // the shorter of the two texts
                          Case{-50, "15000123.4568"},
                          Case{1, "15,000,123.4568"},   // k 0
                          Case{10, "15,000,123.4568"},  // k 1
                          Case{100, "15,000,123.457"},  // k 2
                          Case{1e3, "15,000,123.46"},   // k 3
                          Case{1e4, "15,000,123.5"},    // k 4
                          Case{1e5, "15,000,123"},      // k 5
                          Case{1e6, "15,000,123"},      // k 6
                          Case{1e7, "15,000,123"},      // k 7
                          Case{1e8, "15000123"}}) {     // k 8: general, 8 digits
        SCOPED_TRACE(c.span);
        EXPECT_EQ(FormatBySpan(15000123.456789, c.span, SweepReadOutFormats(), InvariantFormatSettings()), c.text);
    }
    // A small value with no span: the general text is the shorter.
    EXPECT_EQ(FormatBySpan(0.5, 0, SweepReadOutFormats(), InvariantFormatSettings()), "0.5");
}

TEST(AcqPlotReadOut, SweepChartPanelsNameXAndTheAxesWithLines) {
    const auto panels = SweepChartReadOut(15e6, 2e5, true, 12.34567, 100, false, 3, 10, InvariantFormatSettings());
    EXPECT_EQ(panels[0], "X = 15,000,000");
    EXPECT_EQ(panels[1], "Y1 = 12.346");
    EXPECT_EQ(panels[2], "");
    const auto right = SweepChartReadOut(1, 0, false, 0, 0, true, 0.25, 1, InvariantFormatSettings());
    EXPECT_EQ(right[1], "");
    EXPECT_EQ(right[2], "Y2 = 0.2500");
}
