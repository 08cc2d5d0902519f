/*
 * Tests the slope tools for one sensor. It covers cursor placement and clamping, where the tools
 * window goes beside a plot, and TResSlopeToolsCalc's flow. That flow starts with Initiate, which
 * binds the sensor and finds each resonance's start and stop point between the cursors. It
 * continues through CalcShifts, CalcSlopes and CalcNoise to the tables, means, preview, commit and
 * reset. The fixture fills the series with straight lines of known rise, so expected slopes,
 * shifts and noise follow from plain arithmetic. Every computing test calls Initiate before the
 * Calc steps.
 */
#include "acquisition/control/datawindow/UResSlopeToolsCalc.h"

#include "acquisition/core/data/UResonancesXtals.h"
#include "common/UCmnUtil.h"
#include "rtl/DelphiRtl.h"
#include "testing/UserLocale.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using namespace pellion;

namespace slopetools_tests {

// Times are fractions of a day: a minute is 1/1440 and an hour is 1/24.
constexpr double minute = 1.0 / 1440;
constexpr double hour = 1.0 / 24;

// One sensor of four overtones (1, 3, 5, 7), all included. Overtone n rises by 12 n Hz per
// hour and its D by 0.5 n per hour, one point a minute for two hours.
struct SlopeToolsFixture : ::testing::Test {
    // Sets the decimal separator to '.', which expected texts such as "12.00" rely on.
    pellion::testing::TUserLocale Locale{'.'};
    // Item 1 is the sensor used throughout, and the caption test expects "Sensor 2" for it.
    TXtals Xtals{2, 4};
    TXtal& Xtal = Xtals.Items(1);
    TResSlopeToolsCalc Calc;

    SlopeToolsFixture() {
        Xtal.SetInclude(true);
        for (std::int32_t r = 0; r < 4; ++r) {
            Res(r).SetInclude(true);
            Series(r).SetXScale(1);
            Series(r).UpdateSeriesProperties();  // F scaled by the overtone, as the plot shows it
        }
    }
    TResonance& Res(std::int32_t R) { return Xtal.Resonances().Items(R); }
    TResSeries& Series(std::int32_t R) { return Res(R).Series(); }
    void FillLinear(std::int32_t R, int Minutes) {
        // Overtone n = 2R + 1 takes the values 1, 3, 5 and 7. At minute i, F = n * 5 MHz + 12 n i
        // / 60 Hz and D = (10 + 0.5 n i / 60) * 1e-6. Over 60 minutes overtone 3 therefore rises
        // 36 Hz and D rises 1.5e-6. Minutes + 1 points are written, so 120 minutes gives 121.
        const double n = 2 * R + 1;
        for (int i = 0; i <= Minutes; ++i)
            Series(R).AddTimeFreqDis(i * minute, n * 5e6 + 12 * n * i / 60.0, (10 + 0.5 * n * i / 60.0) * 1e-6);
    }
    void FillAll() {
        for (std::int32_t r = 0; r < 4; ++r)
            FillLinear(r, 120);
    }
    // Runs all three calculations, which rely on the indices that Initiate has set.
    void CalcAll() {
        Calc.CalcShifts();
        Calc.CalcSlopes();
        Calc.CalcNoise();
    }
};

} // namespace slopetools_tests

using namespace slopetools_tests;

TEST(ResSlopeToolsCursors, StartAtThirtyAndSixtyPercentAndStayOnTheAxis) {
    // The cursors start at 10 + 0.3 * 10 = 13 and 10 + 0.6 * 10 = 16. Clamping keeps any value
    // inside [10, 20], with both ends reachable.
    const TSlopeToolsCursors c = InitialSlopeToolsCursors(10, 20);
    EXPECT_DOUBLE_EQ(c.Left, 13);
    EXPECT_DOUBLE_EQ(c.Right, 16);
    struct Case { double value, clamped; };
    for (const Case& k : {Case{-5, 10}, Case{10, 10}, Case{14.5, 14.5}, Case{20, 20}, Case{1e9, 20}}) {
        SCOPED_TRACE(k.value);
        EXPECT_DOUBLE_EQ(ClampSlopeToolsCursor(k.value, 10, 20), k.clamped);
    }
}

TEST(ResSlopeToolsPlacement, LeftOfThePlotWhenItFitsElseAtItsRightEdgeWithinTheScreen) {
    const TSlopeToolsRect screen{0, 0, 1920, 1080};
    struct Case { const char* name; TSlopeToolsRect plot; std::int32_t left, top; };
    for (const Case& c : {Case{"room on the left", {800, 300, 600, 400}, 475, 304},
                          Case{"none on the left", {200, 300, 600, 400}, 800, 304},
                          Case{"none on the left, right edge off screen", {100, 300, 1900, 400}, 1595, 304},
                          Case{"near the screen's bottom", {800, 900, 600, 300}, 475, 688},
                          Case{"above the screen's top", {800, -300, 600, 300}, 475, 0}}) {
        SCOPED_TRACE(c.name);
        std::int32_t left = -1, top = -1;
        // The window is 325 wide and 392 high. With room on the left it sits at 800 - 325 = 475.
        // Otherwise it sits at the plot's right edge, 200 + 600 = 800, but no farther right than
        // 1920 - 325 = 1595. Top is plot.Top + 4, kept between 0 and 1080 - 392 = 688.
        PlaceSlopeTools(c.plot, 325, 392, screen, left, top);
        EXPECT_EQ(left, c.left);
        EXPECT_EQ(top, c.top);
    }
}

TEST_F(SlopeToolsFixture, InitiateMakesOneRecordPerResonanceAndNamesTheSensor) {
    FillAll();
    Calc.Initiate(Xtal, false, 30 * minute, 90 * minute);
    EXPECT_EQ(Calc.Caption(), "Curve tools for Sensor 2");
    ASSERT_EQ(Calc.ResCalcs().size(), 4u);
    for (std::size_t r = 0; r < 4; ++r) {
        EXPECT_EQ(Calc.ResCalcs()[r].Overtone, int(2 * r + 1));
        EXPECT_EQ(Calc.ResCalcs()[r].StartIndex, 30);
        EXPECT_EQ(Calc.ResCalcs()[r].StopIndex, 90);
        EXPECT_FALSE(Calc.ResCalcs()[r].SlopeCalculated);
    }
}

TEST_F(SlopeToolsFixture, TheLeftCursorBeyondTheRightSwapsStartAndStop) {
    FillAll();
    // The cursors come reversed and half a minute off the points. After the swap, start 29.5 maps
    // to point 30, the first point at or after it, and stop 90.5 maps to point 90.
    Calc.Initiate(Xtal, false, 90.5 * minute, 29.5 * minute);
    EXPECT_DOUBLE_EQ(Calc.XStart(), 29.5 * minute);
    EXPECT_DOUBLE_EQ(Calc.XStop(), 90.5 * minute);
    EXPECT_EQ(Calc.ResCalcs()[1].StartIndex, 30);
    EXPECT_EQ(Calc.ResCalcs()[1].StopIndex, 90);
    const TSlopeToolsTable t = Calc.TimeTable();
    EXPECT_EQ(t.Cells[0], (std::vector<std::string>{"Start", "Stop", "Delta"}));
    // Times print as m:ss under an hour and as h:mm:ss from an hour up. 29.5 min is 29:30, 90.5
    // min is 1:30:30, and their difference of 61 min is 1:01:00.
    EXPECT_EQ(t.Cells[1], (std::vector<std::string>{"29:30", "1:30:30", "1:01:00"}));
    CalcAll();
    // Overtone 3 rose 36 Hz an hour over the 60 minutes between the points: shown per overtone.
    ASSERT_GE(Calc.CalculatedShifts().size(), 2u);
    EXPECT_EQ(Calc.CalculatedShifts()[1].fsd, "12.00");
}

TEST_F(SlopeToolsFixture, AResonanceWithoutAPointAfterTheStartHasNoRowInAnyTable) {
    FillLinear(0, 120);
    FillLinear(1, 120);
    FillLinear(2, 20);  // ends before the start cursor
    FillLinear(3, 120);
    Calc.Initiate(Xtal, true, 30 * minute, 90 * minute);
    // The series ends before the start cursor, so it has no point at or after it and both indices
    // are -1.
    EXPECT_EQ(Calc.ResCalcs()[2].StartIndex, -1);
    EXPECT_EQ(Calc.ResCalcs()[2].StopIndex, -1);
    CalcAll();
    // The skipped resonance has no row, so under the header the rows list overtones 1, 3 and 7.
    for (const TSlopeToolsTable& t : {Calc.ShiftTable(), Calc.SlopeTable()}) {
        ASSERT_EQ(t.Cells.size(), 4u);
        EXPECT_EQ(t.Cells[1][0], "1");
        EXPECT_EQ(t.Cells[2][0], "3");
        EXPECT_EQ(t.Cells[3][0], "7");
    }
}

TEST_F(SlopeToolsFixture, BothCursorsBetweenTheSameTwoPointsGiveNoShiftOrSlopeRow) {
    FillAll();
    Calc.Initiate(Xtal, false, 30.2 * minute, 30.8 * minute);
    for (const TResCalculation& c : Calc.ResCalcs()) {
        // Both cursors lie between points 30 and 31, so start and stop are the same point 31. With
        // no interval, every result list is empty and the shift table holds only its header.
        EXPECT_EQ(c.StartIndex, 31);
        EXPECT_EQ(c.StopIndex, 31);
    }
    CalcAll();
    EXPECT_TRUE(Calc.CalculatedShifts().empty());
    EXPECT_TRUE(Calc.CalculatedResSlopes().empty());
    EXPECT_TRUE(Calc.CalculatedResStds().empty());
    EXPECT_EQ(Calc.ShiftTable().Cells.size(), 1u);
}

TEST_F(SlopeToolsFixture, KnownRiseOnTheThirdOvertoneShowsItsSlopeAndShiftPerOvertone) {
    FillAll();
    Calc.Initiate(Xtal, false, 0, 60 * minute);
    Calc.CalcShifts();
    Calc.CalcSlopes();
    const TResCalculation& third = Calc.CalculatedResSlopes().at(1);
    EXPECT_EQ(third.Overtone, 3);
    EXPECT_NEAR(third.FreqSlope, 12, 1e-6);   // 36 Hz/h on overtone 3
    EXPECT_NEAR(third.DSlope, 1.5, 1e-6);
    // Shifts per overtone print with two decimals, 36 / 3 = 12.00 and D 1.50, while the slope
    // table below drops the trailing zeros.
    EXPECT_EQ(Calc.CalculatedShifts().at(1).fsd, "12.00");
    EXPECT_EQ(Calc.CalculatedShifts().at(1).Dsd, "1.50");
    const TSlopeToolsTable t = Calc.SlopeTable();
    // With slope adjustment left unset as in this fixture, an Incl column of Y or N sits between
    // Res and F.
    EXPECT_EQ(t.Cells[0], (std::vector<std::string>{"Res", "Incl", "F [Hz/hr]", "D [1E-6/hr]"}));
    EXPECT_EQ(t.Cells[2], (std::vector<std::string>{"3", "Y", "12", "1.5"}));
    // Every F line rises 12 Hz/h per overtone; D by 0.5, 1.5, 2.5, 3.5: mean 2.
    EXPECT_NEAR(Calc.AvgFreqSlope(), 12, 1e-6);
    EXPECT_NEAR(Calc.AvgDSlope(), 2, 1e-6);
    // The ends span X from 0 to 2 h. At 12 per hour the F end rises 24, at 2 per hour D rises 4,
    // and the F line starts at the intercept.
    const TSlopeLineEnds ends = Calc.SlopeLineEnds(Calc.AvgFreqSlope(), Calc.AvgDSlope(), 2 * hour);
    EXPECT_DOUBLE_EQ(ends.Freq[0].X, 0);
    EXPECT_DOUBLE_EQ(ends.Freq[1].X, 2 * hour);
    EXPECT_NEAR(ends.Freq[1].Y - ends.Freq[0].Y, 24, 1e-6);
    EXPECT_NEAR(ends.D[1].Y - ends.D[0].Y, 4, 1e-6);
    EXPECT_DOUBLE_EQ(ends.Freq[0].Y, Calc.FreqIntercept());
}

TEST_F(SlopeToolsFixture, NoiseIsTheResidualsStandardDeviationWithFPerOvertone) {
    // A fixed seed keeps the noisy data, and therefore the test, repeatable.
    std::mt19937 random(66);
    const double sigma = 0.9;
    std::normal_distribution<double> noise(0, sigma);
    for (std::int32_t r = 0; r < 4; ++r)
        for (int i = 0; i <= 4000; ++i) {
            // Points come every 3 s, a minute / 20, for 4001 points over 200 minutes. Since t * 24
            // is hours, F is 36 per hour plus 5 per hour squared.
            const double t = i * minute / 20;
            // A curve the three-term fit follows, and noise of sigma on both F and D.
            Series(r).AddTimeFreqDis(t, 15e6 + 36 * t * 24 + 5 * t * t * 576 + noise(random),
                                     (20 + 0.5 * t * 24 + noise(random)) * 1e-6);
        }
    // The cursors span the whole series, so every point enters the fit.
    Calc.Initiate(Xtal, true, 0, 200 * minute);
    Calc.CalcNoise();
    const TSlopeToolsTable t = Calc.NoiseTable();
    ASSERT_EQ(t.Cells.size(), 5u);
    EXPECT_EQ(t.Cells[0], (std::vector<std::string>{"Res", "F [Hz]", "D [1E-6]"}));
    const TResCalculation& third = Calc.CalculatedResStds().at(1);
    EXPECT_EQ(third.Overtone, 3);
    // F noise is reported per overtone: sigma 0.9 on overtone 3 is expected as 0.3, within 5%. D
    // noise is not divided.
    EXPECT_NEAR(third.Fsd, sigma / 3, 0.05 * sigma / 3);
    EXPECT_NEAR(third.Dsd, sigma, 0.05 * sigma);
}

TEST_F(SlopeToolsFixture, WithoutAnFLineShownTheMeansStayZero) {
    FillAll();
    for (std::int32_t r = 0; r < 4; ++r)
        Series(r).FreqSeries()->SetActive(false);
    Calc.Initiate(Xtal, false, 0, 60 * minute);
    Calc.CalcSlopes();
    EXPECT_EQ(Calc.CalculatedResSlopes().size(), 4u);
    EXPECT_EQ(Calc.AvgFreqSlope(), 0);
    EXPECT_EQ(Calc.AvgDSlope(), 0);
    EXPECT_EQ(TResSlopeToolsCalc::SlopeText(Calc.AvgFreqSlope()), "0");
    // Rows of resonances that are not included are drawn in italics.
    const TSlopeToolsTable t = Calc.SlopeTable();
    EXPECT_EQ(t.ItalicRows, (std::vector<bool>{false, true, true, true, true}));
    EXPECT_EQ(t.Cells[1][1], "N");
    double f = -1, d = -1;
    // With the first argument true, the unparsable texts raise nothing and both outputs come back
    // 0.
    Calc.GetSlopesToApply(true, "abc", "abc", f, d);
    EXPECT_EQ(f, 0);
    EXPECT_EQ(d, 0);
}

TEST_F(SlopeToolsFixture, OnlyTheIncludedFLinesMakeTheMeans) {
    FillAll();
    // Hiding overtone 7's F line removes it from the means. The D mean of 0.5, 1.5 and 2.5 is 1.5,
    // and only its row is italic.
    Series(3).FreqSeries()->SetActive(false);
    // Overtone 7 would pull the D mean to 2 if it counted.
    Calc.Initiate(Xtal, false, 0, 60 * minute);
    Calc.CalcSlopes();
    EXPECT_NEAR(Calc.AvgDSlope(), 1.5, 1e-6);
    EXPECT_EQ(Calc.SlopeTable().ItalicRows, (std::vector<bool>{false, false, false, false, true}));
}

TEST_F(SlopeToolsFixture, WithoutSlopeAdjustmentTheTableHasThreeColumnsAndClosingKeepsTheSlopes) {
    FillAll();
    // Without slope adjustment the Incl column disappears. Closing then keeps the sensor's F slope
    // correction of 5, while closing with adjustment allowed resets it to 0.
    Calc.SetAllowSlopeAdjust(false);
    Calc.Initiate(Xtal, false, 0, 60 * minute);
    Calc.CalcSlopes();
    const TSlopeToolsTable t = Calc.SlopeTable();
    EXPECT_EQ(t.Cells[0], (std::vector<std::string>{"Res", "F [Hz/hr]", "D [1E-6/hr]"}));
    EXPECT_EQ(t.Cells[2], (std::vector<std::string>{"3", "12", "1.5"}));
    Xtal.PlotWithFreqSlopeCorrection(5);
    Calc.Closing();
    EXPECT_EQ(Xtal.FreqSlope(), 5);
    Calc.SetAllowSlopeAdjust(true);
    Calc.Closing();
    EXPECT_EQ(Xtal.FreqSlope(), 0);
}

TEST(ResSlopeToolsTexts, TimeLabelQuestionAndEditValues) {
    // 59 minutes reads m:s, while 1/24, exactly one hour, already switches to h:m:s.
    EXPECT_EQ(TResSlopeToolsCalc::TimeLabel(59.0 / 1440), "Cursor times [m:s]");
    EXPECT_EQ(TResSlopeToolsCalc::TimeLabel(1.0 / 24), "Cursor times [h:m:s]");
    EXPECT_EQ(TResSlopeToolsCalc::CommitQuestion(true),
              "Are you sure you want to modify the slope of all recorded frequency values?");
    EXPECT_EQ(TResSlopeToolsCalc::CommitQuestion(false),
              "Are you sure you want to modify the slope of all recorded frequency and dissipation values?");
    TResSlopeToolsCalc calc;
    double f = 0, d = 0;
    // Either ',' or '.' is taken as the decimal separator, and a text that is not a number throws
    // EStrToFloatError.
    calc.GetSlopesToApply(false, "1,5", "-2e-1", f, d);  // either separator, as the edits accept
    EXPECT_DOUBLE_EQ(f, 1.5);
    EXPECT_DOUBLE_EQ(d, -0.2);
    EXPECT_THROW(calc.GetSlopesToApply(false, "abc", "0", f, d), EStrToFloatError);
}

TEST_F(SlopeToolsFixture, CommitWithoutDCorrectsFOnlyAndMarksTheSensorModified) {
    FillAll();
    Calc.Initiate(Xtal, false, 0, 60 * minute);
    Calc.CalcSlopes();
    EXPECT_FALSE(Xtal.UserModified());
    Calc.PreviewSlopeCorrection(Calc.AvgFreqSlope(), Calc.AvgDSlope(), true);
    // The preview stores slopes per day on the sensor, so 12 per hour becomes 288. With the last
    // argument true, D stays at 0.
    EXPECT_NEAR(Xtal.FreqSlope(), 12 * 24, 1e-6);  // per day
    EXPECT_EQ(Xtal.DSlope(), 0);
    const double f0 = Series(1).AcqFreqs()[0], d120 = Series(1).AcqDis()[120];
    // Commit rewrites the acquired F values and clears the sensor's slope. D values stay exactly
    // as they were, and the sensor is marked as modified by the user.
    Calc.CommitSlopeCorrectionToData();
    EXPECT_TRUE(Xtal.UserModified());
    EXPECT_EQ(Xtal.FreqSlope(), 0);
    // Overtone 3 rose 72 Hz in two hours; the correction of 12 Hz/h per overtone takes it out.
    EXPECT_NEAR(Series(1).AcqFreqs()[120] - f0, 0, 1e-3);
    EXPECT_EQ(Series(1).AcqDis()[120], d120);
}

TEST_F(SlopeToolsFixture, ResetZeroesTheMeansAndTheSensorsCorrections) {
    FillAll();
    Calc.Initiate(Xtal, false, 0, 60 * minute);
    Calc.CalcSlopes();
    Calc.PreviewSlopeCorrection(1, 2, false);
    // A D preview of 2 per hour is stored per day, as 48.
    EXPECT_EQ(Xtal.DSlope(), 48);
    // Reset clears the sensor's F and D corrections, the series' F slope, the means and the slope
    // list.
    Calc.Reset();
    EXPECT_EQ(Xtal.FreqSlope(), 0);
    EXPECT_EQ(Xtal.DSlope(), 0);
    EXPECT_EQ(Series(1).FSlope(), 0);
    EXPECT_EQ(Calc.AvgFreqSlope(), 0);
    EXPECT_TRUE(Calc.CalculatedResSlopes().empty());
}

TEST_F(SlopeToolsFixture, SlopeLinesShowOnlyOnTheSlopePageWithBothCursors) {
    FillAll();
    Calc.Initiate(Xtal, false, 0, 60 * minute);
    EXPECT_TRUE(Calc.SlopeLinesVisible(TSlopeToolsPage::stpSlope));
    EXPECT_FALSE(Calc.SlopeLinesVisible(TSlopeToolsPage::stpShifts));
    // A NaN cursor counts as missing: the slope lines hide and CalcSlopes yields no rows.
    Calc.SetCursors(NAN, 60 * minute);
    EXPECT_FALSE(Calc.SlopeLinesVisible(TSlopeToolsPage::stpSlope));
    Calc.CalcSlopes();
    EXPECT_TRUE(Calc.CalculatedResSlopes().empty());
}
