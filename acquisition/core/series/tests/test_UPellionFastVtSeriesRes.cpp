/*
 * Checks how a resonance's series stores time, frequency and dissipation values, derives the
 * pressure-compensated F channel, sets offsets and slopes, follows its resonance's settings onto a
 * chart, and writes and reads its value arrays. FakeResonance supplies the settings and the lock
 * that the series reads. PlotTo10 gives the series a chart on a fake view. SeriesOrder and Head
 * turn chart and array state into values a test can compare. Each test builds its own series, and
 * every test that attaches one to a chart detaches it before that chart goes.
 */
#include "acquisition/core/series/UPellionFastVtSeries.h"

#include "FakeChartView.h"
#include "common/UFileStreamParser.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

using namespace pellion;
using pellion::testing::FakeChartView;

namespace {

// Times are day numbers, so one second is 1/86400 of a day; a new series uses this value as its X
// scale.
constexpr double T0 = 46000.5;
constexpr double OneSecond = 1.0 / 86400;

// The resonance as the series sees it, with settings a test chooses.
class FakeResonance final : public IResSeriesResonance {
public:
    // These fields are public so that a test can change what the series reads next, for instance
    // include or overtone before UpdateSeriesProperties.
    bool include = true;
    std::int32_t overtone = 5;
    TColor fColor = 0x0000AA, dColor = 0x00AA00;
    TSeriesPointerStyle fSymbol = TSeriesPointerStyle::psCircle, dSymbol = TSeriesPointerStyle::psDiamond;
    // ResonancesThreadLock hands out this lock; a test holds it from another thread to check that
    // the series gives up on the update rather than waiting.
    TCmnCriticalSection lock;

    bool Include() const override { return include; }
    std::int32_t Overtone() const override { return overtone; }
    TColor FPlotColor() const override { return fColor; }
    TColor DPlotColor() const override { return dColor; }
    TSeriesPointerStyle FPlotSymbol() const override { return fSymbol; }
    TSeriesPointerStyle DPlotSymbol() const override { return dSymbol; }
    TCmnCriticalSection* ResonancesThreadLock() override { return &lock; }
};

// A chart with a fake view, which a series needs before it can join a chart and draw.
struct PlotTo10 {
    FakeChartView view{0, 10, 500};
    TVtChart chart;
    PlotTo10() { chart.SetView(&view); }
};

// Returns the chart's lines in index order, so a test can check which lines are shown and in which
// order.
std::vector<const TLineSeries*> SeriesOrder(const TVtChart& Chart) {
    std::vector<const TLineSeries*> order;
    for (std::int32_t i = 0; i < Chart.SeriesCount(); ++i)
        order.push_back(Chart.Series(i));
    return order;
}

// Returns only the first N values, so a comparison covers just the points that were added; N must
// not exceed Values.size().
TDoubleArray Head(const TDoubleArray& Values, std::size_t N) { return TDoubleArray(Values.begin(), Values.begin() + N); }

} // namespace

TEST(ResSeries, PressureCompensatesOnlyAPositivePressure) {
    struct Case {
        double pressure;
        bool stored;
    };
    // Only a positive pressure writes the compensated value into Y3; zero and the default -1 leave
    // slot 0 as it was. F and D are stored in every case.
    for (const Case& c : {Case{2.0, true}, Case{0.0, false}, Case{-1.0, false}}) {
        SCOPED_TRACE(c.pressure);
        FakeResonance resonance;  // overtone 5
        TResSeries series(&resonance);
        // Makes slot 0 exist, so it can be preset before the first value is added.
        series.AffirmArrayCapacity(1);
        series.SetY3Value(0, 123.0);  // what was there before
        series.SetactualPressure(c.pressure);
        series.AddTimeFreqDis(T0, 24'750'000.0, 1.5e-6);
        // With pressure 2 and overtone 5, the compensated F is 53 Hz below the measured F.
        EXPECT_DOUBLE_EQ(series.GetY3Values(0)[0], c.stored ? 24'750'000.0 - 53.0 : 123.0);
        EXPECT_DOUBLE_EQ(series.AcqFreqs()[0], 24'750'000.0);
        EXPECT_DOUBLE_EQ(series.AcqDis()[0], 1.5);  // D in units of 1e-6
    }
}

TEST(ResSeries, CreatedWithAutoOffsetsAndCrossCursorAndNoPressure) {
    TResSeries series(nullptr);
    // A new series has no pressure (-1), an X scale of one second in days, and auto offsets on all
    // three Y channels.
    EXPECT_EQ(series.Tag(), 222);
    EXPECT_DOUBLE_EQ(series.actualPressure(), -1);
    EXPECT_DOUBLE_EQ(series.XScale(), OneSecond);
    EXPECT_TRUE(series.Y1AutoOffset());
    EXPECT_TRUE(series.Y2AutoOffset());
    EXPECT_TRUE(series.Y3AutoOffset());
    for (TLineSeriesEx* line : {series.GetY1Series(0), series.GetY2Series(0), series.GetY3Series(0)})
        EXPECT_TRUE(line->CrossCursor());
    // Cleared values come back to seconds, whatever a window had set.
    series.SetXScale(1.0);
    series.ClearValues();
    EXPECT_DOUBLE_EQ(series.XScale(), OneSecond);
}

TEST(ResSeries, OffsetToZeroInterpolatesTheShownChannelsAndStopsAutoOffsets) {
    struct Case {
        const char* what;
        double shownX;
        bool changes;
        double f, d;
    };
    // Values at X = 0, 1, 2 days (scale 1, offset at the first value): F 100, 102, 106; D 10, 20, 30.
    const Case cases[] = {
        {"halfway between two values 2 Hz apart", 0.5, true, 101.0, 15.0},
        {"between the later two", 1.25, true, 103.0, 22.5},
        {"before the first value: the first pair", -1.0, true, 98.0, 0.0},
        {"after the last value", 2.5, false, 100.0, 10.0},
    };
    // With F at 100, 102, 106: X 0.5 gives 100 + 0.5*2 = 101 and D 10 + 0.5*10 = 15. X 1.25 gives
    // 102 + 0.25*4 = 103 and D 22.5. X -1 extends the first pair to 98 and 0. Past the last value
    // nothing changes: the offsets stay at the first values and the auto offsets stay on.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TResSeries series(nullptr);
        // X is measured from the first time, and SetXScale(1.0) puts the shown X in days, so 0.5
        // is half a day after T0.
        series.SetXAutoOffset(true);
        series.AddTimeFreqDis(T0, 100, 10e-6);
        series.AddTimeFreqDis(T0 + 1, 102, 20e-6);
        series.AddTimeFreqDis(T0 + 2, 106, 30e-6);
        series.SetXScale(1.0);
        // Setting the offsets from a shown X turns off the Y1 and Y2 auto offsets, so later values
        // do not move them.
        series.OffsetToZero(c.shownX);
        EXPECT_DOUBLE_EQ(series.FOffset(), c.f);
        EXPECT_NEAR(series.DOffset(), c.d, 1e-9);
        EXPECT_EQ(series.Y1AutoOffset(), !c.changes);
        EXPECT_EQ(series.Y2AutoOffset(), !c.changes);
    }
}

TEST(ResSeries, OffsetToZeroWorksOnTheCompensatedChannelWhileItIsShown) {
    TResSeries series(nullptr);
    series.SetXAutoOffset(true);
    // A positive pressure makes the Y3 channel hold compensated F, here 5.3 Hz below each F.
    series.SetactualPressure(1.0);
    series.AddTimeFreqDis(T0, 100, 0);
    series.AddTimeFreqDis(T0 + 1, 102, 0);
    series.SetXScale(1.0);
    // While Fcomp is shown, OffsetToZero sets the Y3 offset, and FOffset reports that offset: the
    // interpolated 101 minus 5.3.
    series.SwitchCompensatedF();
    series.OffsetToZero(0.5);
    EXPECT_DOUBLE_EQ(series.FOffset(), 101.0 - 5.3);
    EXPECT_DOUBLE_EQ(series.Y3Offset(), 101.0 - 5.3);
    EXPECT_DOUBLE_EQ(series.Y1Offset(), 100.0);  // the uncompensated channel keeps its own
}

TEST(ResSeries, CommitSlopeCorrectionTakesTheShownSlopesIntoTheValues) {
    TResSeries series(nullptr);
    series.SetXAutoOffset(true);
    // F rises 10 Hz per day, D falls 3 per day.
    for (int day = 0; day < 3; ++day)
        series.AddTimeFreqDis(T0 + day, 100 + 10 * day, (50 - 3 * day) * 1e-6);
    series.SetXScale(1.0);
    series.SetFScale(2.0);
    series.SetFSlope(5.0);  // shown units per day: 10 Hz / scale 2
    series.SetDSlope(-3.0);
    // Takes the slopes out of the stored values, so F 100, 110, 120 all become 100 and D 50, 47,
    // 44 all become 50. Both slopes then read 0.
    series.CommitSlopeCorrectionToData();
    EXPECT_EQ(Head(series.AcqFreqs(), 3), (TDoubleArray{100, 100, 100}));
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(series.AcqDis()[std::size_t(i)], 50, 1e-9);
    EXPECT_EQ(series.FSlope(), 0);
    EXPECT_EQ(series.DSlope(), 0);
}

TEST(ResSeries, ResetOffsetsAndToggleAbsDValuesTakeTheFirstValues) {
    TResSeries series(nullptr);
    series.AddTimeFreqDis(T0, 100, 10e-6);
    series.AddTimeFreqDis(T0 + OneSecond, 102, 20e-6);
    series.SetFOffset(0);
    series.SetDOffset(0);
    // ResetOffsets takes the F and D offsets from the first point, 100 Hz and 10, whatever they
    // were set to before.
    series.ResetOffsets();
    EXPECT_DOUBLE_EQ(series.FOffset(), 100);
    EXPECT_DOUBLE_EQ(series.DOffset(), 10);

    series.ToggleAbsDValues();  // relative -> absolute
    EXPECT_TRUE(series.ShowingAbsDValues());
    // Absolute D is shown with a zero D offset; switching back restores the first D value, 10, as
    // the offset.
    EXPECT_DOUBLE_EQ(series.DOffset(), 0);
    series.ToggleAbsDValues();  // back to relative
    EXPECT_DOUBLE_EQ(series.DOffset(), 10);
}

TEST(ResSeries, PropertiesFollowTheResonance) {
    PlotTo10 plot;
    FakeResonance resonance;
    TResSeries series(&resonance);
    // Joining a chart applies the resonance's titles, colours and symbols. The overtone 5 goes
    // into the titles and, while F is scaled with the overtone, into FScale.
    series.SetParentChart(&plot.chart, {});
    TLineSeriesEx& f = *series.FreqSeries();
    TLineSeriesEx& d = *series.DisSeries();
    EXPECT_EQ(f.Title(), "F5");
    EXPECT_EQ(d.Title(), "D5");
    EXPECT_EQ(f.SeriesColor(), resonance.fColor);
    EXPECT_EQ(d.SeriesColor(), resonance.dColor);
    EXPECT_EQ(f.PointerStyle(), TSeriesPointerStyle::psCircle);
    EXPECT_EQ(d.PointerStyle(), TSeriesPointerStyle::psDiamond);
    EXPECT_DOUBLE_EQ(series.FScale(), 5);  // F shown per overtone

    // Excluding the resonance takes both of its lines off the chart.
    resonance.include = false;
    series.UpdateSeriesProperties();
    EXPECT_EQ(plot.chart.SeriesCount(), 0);
    EXPECT_FALSE(series.IsY1SeriesIncluded());

    resonance.include = true;
    // Turning off overtone scaling lets FScale keep the value that was set; including the
    // resonance again puts F back on the chart before D.
    series.SetScaleFWithOvertone(false);
    series.SetFScale(1);
    series.UpdateSeriesProperties();
    EXPECT_EQ(SeriesOrder(plot.chart), (std::vector<const TLineSeries*>{&f, &d}));
    EXPECT_DOUBLE_EQ(series.FScale(), 1);
    EXPECT_TRUE(series.IsY1SeriesIncluded());
    // Detaches the series before the chart on the stack goes.
    series.SetParentChart(nullptr, {});
}

TEST(ResSeries, ABusyResonanceLockSkipsThePropertyUpdate) {
    PlotTo10 plot;
    FakeResonance resonance;
    TResSeries series(&resonance);
    series.SetParentChart(&plot.chart, {});
    resonance.overtone = 7;
    // held tells the main thread that the lock is taken, and release lets the holder go; the 10 s
    // wait keeps a failing test from hanging.
    std::promise<void> held, release;
    std::thread holder([&] {
        TCSGuard guard(resonance.lock);
        held.set_value();
        release.get_future().wait_for(std::chrono::seconds(10));
    });
    held.get_future().wait();
    series.UpdateSeriesProperties();  // must return at once
    // The skipped update leaves the old overtone in the title; once the lock is free, the next
    // call picks up overtone 7.
    EXPECT_EQ(series.FreqSeries()->Title(), "F5");
    release.set_value();
    holder.join();
    series.UpdateSeriesProperties();
    EXPECT_EQ(series.FreqSeries()->Title(), "F7");
    series.SetParentChart(nullptr, {});
}

TEST(ResSeries, SwitchCompensatedFPutsTheY3LineInFsPlaceBeforeD) {
    PlotTo10 plot;
    FakeResonance resonance;
    TResSeries series(&resonance);
    series.SetParentChart(&plot.chart, {});
    TLineSeriesEx* y1 = series.GetY1Series(0);
    TLineSeriesEx* y2 = series.GetY2Series(0);
    TLineSeriesEx* y3 = series.GetY3Series(0);
    // F is made inactive before the switch, so the test can see the Y3 line take F's state.
    y1->SetActive(false);

    // Y3 takes F's place on the chart, ahead of D, and FreqSeries then returns it.
    series.SwitchCompensatedF();
    EXPECT_TRUE(series.SubstituteCompensatedF());
    EXPECT_EQ(SeriesOrder(plot.chart), (std::vector<const TLineSeries*>{y3, y2}));
    EXPECT_FALSE(y3->Active());  // takes F's state
    EXPECT_EQ(series.FreqSeries(), y3);
    series.UpdateSeriesProperties();
    EXPECT_EQ(y3->Title(), "Fcomp5");

    y3->SetActive(true);
    // Switching back hands Y3's active state to Y1 and restores the F, D order.
    series.SwitchCompensatedF();
    EXPECT_EQ(SeriesOrder(plot.chart), (std::vector<const TLineSeries*>{y1, y2}));
    EXPECT_TRUE(y1->Active());
    series.SetParentChart(nullptr, {});
}

TEST(ResSeries, UpdateLineSeriesIfIncludedDrawsOnlyAnIncludedVisibleResonance) {
    struct Case {
        bool include, fActive, dActive, drawn;
    };
    // A resonance is drawn only when it is included and F or D is active; an excluded resonance is
    // not drawn even with both lines active.
    for (const Case& c : {Case{true, true, false, true}, Case{true, false, true, true}, Case{true, false, false, false},
                          Case{false, true, true, false}}) {
        SCOPED_TRACE(std::to_string(c.include) + std::to_string(c.fActive) + std::to_string(c.dActive));
        PlotTo10 plot;
        FakeResonance resonance;
        TResSeries series(&resonance);
        series.SetXScale(1.0 / 86400);
        series.SetSameXPixDrawingStyle(TSameXPixDrawingStyle::sxpdAll);
        series.SetParentChart(&plot.chart, {});
        for (int i = 0; i < 3; ++i)
            series.AddTimeFreqDis(T0 + i * OneSecond, 100 + i, 0);
        series.GetY1Series(0)->SetActive(c.fActive);
        series.GetY2Series(0)->SetActive(c.dActive);
        resonance.include = c.include;
        series.UpdateLineSeriesIfIncluded();
        // The line checked is F when F is active, else D; with both lines inactive, D must stay
        // empty.
        const TLineSeriesEx& shown = c.fActive ? *series.GetY1Series(0) : *series.GetY2Series(0);
        EXPECT_EQ(shown.Count() > 0, c.drawn);
        series.SetParentChart(nullptr, {});
    }
}

// ---- The value arrays of block 2050

TEST(ResSeriesValues, AreTimesUncompensatedFAndDByteForByte) {
    // Compensated F is computed and shown, yet the block holds only the times, the uncompensated F
    // and D in units of 1e-6, each as one double array.
    TResSeries series(nullptr);
    series.SetactualPressure(2.0);
    series.AddTimeFreqDis(T0, 100.0, 1e-6);
    series.AddTimeFreqDis(T0 + OneSecond, 101.0, 2e-6);
    series.SwitchCompensatedF();  // Fcomp shown: the block still holds F
    TMemoryStream stream;
    series.WriteAllValuesToStream(stream);
    TMemoryStream expected;
    WriteDoubleArray(TDoubleArray{T0, T0 + OneSecond}, expected);
    WriteDoubleArray(TDoubleArray{100.0, 101.0}, expected);
    WriteDoubleArray(TDoubleArray{1.0, 2.0}, expected);
    EXPECT_EQ(stream.Bytes(), expected.Bytes());
    const std::vector<std::uint8_t> head = {11, 0, 2, 0, 0, 0};  // tag 11, count 2
    EXPECT_TRUE(std::equal(head.begin(), head.end(), stream.Bytes().begin()));

    // Reading back gives the same F and D and rebuilds the attributes: MaxX becomes the later time
    // and the auto Y1 offset becomes the first F.
    TResSeries back(nullptr);
    back.SetArrayCapacity(2);
    stream.SetPosition(0);
    back.ReadAllValuesFromStream(stream, 2);
    EXPECT_EQ(back.Count(), 2);
    EXPECT_EQ(Head(back.AcqFreqs(), 2), (TDoubleArray{100.0, 101.0}));
    EXPECT_EQ(Head(back.AcqDis(), 2), (TDoubleArray{1.0, 2.0}));
    EXPECT_DOUBLE_EQ(back.Attributes().MaxX, T0 + OneSecond);
    EXPECT_DOUBLE_EQ(back.Y1Offset(), 100.0);  // attributes recalculated
}

TEST(ResSeriesValues, DamagedOrCutArraysRaise) {
    TResSeries source(nullptr);
    for (int i = 0; i < 3; ++i)
        source.AddTimeFreqDis(T0 + i * OneSecond, 100 + i, i * 1e-6);
    TMemoryStream whole;
    source.WriteAllValuesToStream(whole);
    // Every cut, down to an empty stream, must throw and leave the series empty, so nothing is
    // half read.
    for (std::size_t cut = 0; cut < whole.Bytes().size(); ++cut) {
        SCOPED_TRACE(cut);
        TResSeries series(nullptr);
        series.SetArrayCapacity(3);
        TMemoryStream stream(std::vector<std::uint8_t>(whole.Bytes().begin(), whole.Bytes().begin() + std::ptrdiff_t(cut)));
        EXPECT_THROW(series.ReadAllValuesFromStream(stream, 3), Exception);
        EXPECT_EQ(series.Count(), 0);
    }
    struct Case {
        const char* what;
        std::int32_t count;
    };
    // Counts that do not match the stream throw a parser error. The capacity staying under 1000
    // shows that a huge or negative count is refused before anything is allocated for it.
    for (const Case& c : {Case{"fewer values in the stream than said", 4}, Case{"more", 2},
                          Case{"a count of millions", 50'000'000}, Case{"a negative count", -1}}) {
        SCOPED_TRACE(c.what);
        TResSeries series(nullptr);
        TMemoryStream stream(whole.Bytes());
        EXPECT_THROW(series.ReadAllValuesFromStream(stream, c.count), EFileParserException);
        EXPECT_EQ(series.Count(), 0);
        EXPECT_LT(series.ArrayCapacity(), 1000);
    }
    // Read in place: a series that holds values is refused before anything is overwritten.
    TResSeries held(nullptr);
    held.AddTimeFreqDis(T0, 100.0, 0);
    TMemoryStream stream(whole.Bytes());
    // The read is refused as an assertion before anything is read: the held value stays and the
    // stream position is still 0.
    EXPECT_THROW(held.ReadAllValuesFromStream(stream, 3), EAssertionFailed);
    EXPECT_EQ(Head(held.AcqFreqs(), 1), TDoubleArray{100.0});
    EXPECT_EQ(stream.Position(), 0);
}

TEST(ResSeries, ABulkOfPointsEqualsThemAddedOneByOne) {
    TResSeries one(nullptr), bulk(nullptr);
    const TDoubleArray ts = {T0, T0 + OneSecond, T0 + 2 * OneSecond}, fs = {100, 99, 101}, ds = {1e-6, 3e-6, 2e-6};
    for (std::size_t i = 0; i < ts.size(); ++i)
        one.AddTimeFreqDis(ts[i], fs[i], ds[i]);
    // Adding the three arrays at once must give the same values, D maximum and D offset as three
    // single adds; arrays of different lengths throw ERangeError.
    bulk.AddTimesFreqsDis(ts, fs, ds);
    EXPECT_EQ(Head(bulk.AcqDis(), 3), Head(one.AcqDis(), 3));
    EXPECT_EQ(Head(bulk.AcqFreqs(), 3), Head(one.AcqFreqs(), 3));
    EXPECT_DOUBLE_EQ(bulk.MaxY2(), one.MaxY2());
    EXPECT_DOUBLE_EQ(bulk.DOffset(), one.DOffset());
    EXPECT_THROW(bulk.AddTimesFreqsDis(ts, fs, {1.0}), ERangeError);
}
