/*
 * Tests the resonance types on a fake sensor's crystal: per-index defaults, the settings
 * registered with a filer, copying settings and checked fits, the collect-average-commit path into
 * acquisition sections and the live-data hook, the colours and texts for search and stability
 * state, slope fits, and plot properties. Several tests set process-wide state (the
 * SetResonanceValues hook, CurrentInstrument, ShowPeakPurityHint) and restore it on exit, because
 * later tests assume it is unset. Fits and committed points come from the FillFit and CommitAtLaps
 * helpers.
 */
#include "acquisition/core/data/UResonances.h"

#include "acquisition/core/data/VCommonInstrAndDataCntnr.h"
#include "acquisition/core/instrument/tests/FakeCommonInstr.h"
#include "acquisition/core/data/tests/FakeResonanceXtal.h"
#include "common/UCmnColorUtils.h"
#include "testing/TestValues.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>

using namespace pellion;
using namespace pellion::testing;

namespace {

using Sensor = pellion::testing::TFakeSensor<2>;

// The live-data library's entry, recorded.
struct TPublished {
    // One call of the live-data hook: crystal and resonance numbers, then time, frequency and
    // dissipation as passed.
    std::int32_t Xtal, Res;
    double T, F, D;
};
// Filled by RecordResonanceValues while a LiveDataBound exists, and cleared when one is
// constructed.
std::vector<TPublished> published;
void RecordResonanceValues(std::int32_t X, std::int32_t R, double T, double F, double D) {
    published.push_back({X, R, T, F, D});
}

// Scoped binding of the live-data hook: it installs the recorder on construction and removes it on
// destruction, so tests that commit later do not keep appending to published.
class LiveDataBound {
public:
    LiveDataBound() {
        published.clear();
        SetResonanceValues = &RecordResonanceValues;
    }
    ~LiveDataBound() { SetResonanceValues = nullptr; }
};

} // namespace

// ---- Creation and settings

TEST(Resonance, CreationDefaultsFollowTheOvertone) {
    struct Case { std::int32_t index; std::int32_t overtone; bool included; };
    // The overtone is 2 × index + 1. Indices 0 and 7 (overtones 1 and 15) start excluded and
    // indices 1 and 6 start included. The search centre scales with it, e.g. index 6 → 13 × 4.95e6
    // = 64.35 MHz.
    for (const Case& c : {Case{0, 1, false}, Case{1, 3, true}, Case{6, 13, true}, Case{7, 15, false}}) {
        SCOPED_TRACE(c.index);
        Sensor s;
        TResonance res(&s.xtal, c.index);
        EXPECT_EQ(res.Overtone(), c.overtone);
        EXPECT_EQ(res.Include(), c.included);
        EXPECT_EQ(res.AutoPgrmIncluded(), c.included);
        EXPECT_DOUBLE_EQ(res.SearchCenterFreq(), c.overtone * 4.95e6);
        EXPECT_DOUBLE_EQ(res.SearchFreqRange(), 200000.0);
        EXPECT_EQ(res.DecayAverage(), 1);
        EXPECT_EQ(res.DecayType(), 2);
        EXPECT_TRUE(res.AutomaticOvertoneEstimation() && res.AutoSearchFreqRange() && res.AutoDecayAverage() &&
                    res.AutoDecayLength() && res.AutoDecaySamplingFreq() && res.AutoXtalDriveTime() &&
                    res.AutoDecayGain() && res.AutoXtalDriveGain());
        EXPECT_FALSE(res.FitParamsOK());
        EXPECT_EQ(res.Series().Tag(), c.index);
        EXPECT_EQ(res.Xtals(), &s.xtals);
        EXPECT_EQ(res.LastUsedFitParams().size(), 5u);
        EXPECT_EQ(res.FitErrors().size(), 5u);
    }
}

TEST(Resonance, RegistersItsTwentyTwoSettingsInItsOwnSection) {
    Sensor s;
    TResonance res(&s.xtal, 3);
    TVariablesFiler filer;
    res.AddResonanceSettingsToFiler(filer, "Xtal_2");
    // All settings of one resonance go into a single variable list whose section is the given
    // prefix plus "Resonance_<index>_Settings".
    ASSERT_EQ(filer.Count(), 1);
    TVariableList& list = filer.GetVariableListFromIndex(0);
    EXPECT_EQ(list.Section(), "Xtal_2\\Resonance_3_Settings");
    const std::set<std::string> keys = {
        "Overtone", "Include", "AutoPgrmIncluded", "UseAutoPgrmIncluded", "SearchCenterFreq", "SearchFreqRange",
        "AutoSearchFreqRange", "AutomaticOvertoneEstimation", "DecayAverage", "DecayType", "DecayLength",
        "DecaySamplingFreq", "DecayAmp", "XtalDriveTimeFloat", "AfterDecayDelayFloat", "XtalDriveAmp",
        "AutoDecayAverage", "AutoDecayLength", "AutoDecaySamplingFreq", "AutoDecayAmp", "AutoXtalDriveTime",
        "AutoXtalDriveAmp"};
    std::set<std::string> registered;
    for (std::int32_t i = 0; i < list.Count(); ++i)
        registered.insert(list.GetVarName(i));
    EXPECT_EQ(registered, keys);
    // Registered by address: a value read in lands in the field.
    struct Case { const char* key; const char* text; };
    // Some keys differ from their getter names: DecayAmp sets DecayGain, XtalDriveTimeFloat sets
    // XtalDriveTime, and AutoXtalDriveAmp sets AutoXtalDriveGain.
    for (const Case& c : {Case{"DecayAmp", "12.5"}, Case{"XtalDriveTimeFloat", "0.25"}, Case{"Overtone", "9"},
                          Case{"AutoXtalDriveAmp", "False"}}) {
        for (std::int32_t i = 0; i < list.Count(); ++i)
            if (list.GetVarName(i) == c.key)
                list.GetVariableItemPointer(i)->StrToVal(c.text);
    }
    EXPECT_EQ(res.DecayGain(), 12.5);
    EXPECT_EQ(res.XtalDriveTime(), 0.25);
    EXPECT_EQ(res.Overtone(), 9);
    EXPECT_FALSE(res.AutoXtalDriveGain());
}

TEST(ResonanceSettings, CopyLeavesTheCollectedAveragesFitErrorsAndOptionallyTheInclusion) {
    Sensor s;
    TResonance from(&s.xtal, 1), to(&s.xtal, 4);
    FillFit(from, 46000.1, 1.485e7, 2e-6);
    from.SetLastUsedFitParams({1, 2, 3, 4, 5});
    from.SetFitErrors({9, 9, 9, 9, 9});
    from.SetSweepResult({1.0, 2.0, 3.0}, {4.0, 5.0, 6.0});
    from.SetSearchFreqRange(1234);
    from.SetPeakPurity(0.03);
    from.SetInclude(false);
    from.SetUseAutoPgrmIncluded(true);
    // Gives the target one collected fit and its own fit errors, so the test can show that the
    // copy leaves both alone.
    to.AddCheckedFitResult(from, TDecayMeasSettings{});  // one collected fit on the target
    to.SetFitErrors({7, 7, 7, 7, 7});

    // Without the inclusion flag, overtone, search range, purity, last fit params and sweep come
    // from the source. The target keeps its fit errors, its collected sums and its own inclusion;
    // index 4 starts included.
    to.CopyAllAcqSettings(from, nullptr, false);
    EXPECT_EQ(to.Overtone(), 3);
    EXPECT_EQ(to.SearchFreqRange(), 1234);
    EXPECT_EQ(to.PeakPurity(), 0.03);
    EXPECT_EQ(to.LastUsedFitParams(), (TDoubleArray{1, 2, 3, 4, 5}));
    EXPECT_EQ(to.SweepAmps(), (TDoubleArray{4, 5, 6}));
    EXPECT_TRUE(to.SweepExists());
    EXPECT_EQ(to.FitErrors(), (TDoubleArray{7, 7, 7, 7, 7}));
    EXPECT_EQ(to.CurrentAverageCount(), 1);
    EXPECT_EQ(to.AverageFittedFreqSum(), 1.485e7);
    EXPECT_TRUE(to.Include());
    EXPECT_FALSE(to.UseAutoPgrmIncluded());

    // With the flag, the auto-program inclusion and its use are copied as well.
    to.CopyAllAcqSettings(from, nullptr, true);
    EXPECT_TRUE(to.UseAutoPgrmIncluded());
    EXPECT_FALSE(to.Include() && to.AutoPgrmIncluded() != from.AutoPgrmIncluded());
    EXPECT_EQ(to.AutoPgrmIncluded(), from.AutoPgrmIncluded());
}

TEST(ResonanceSettings, ACheckedFitMustBeOKAndTakesTheMeasurementSettings) {
    Sensor s;
    TResonance res(&s.xtal, 1);
    TResonanceSettings fit;
    FillFit(fit, 46000.2, 1.485e7, 3e-6);
    fit.SetFitParamsOK(false);
    try {
        // A fit not marked OK is refused with an assertion exception and the resonance keeps its
        // fitted frequency of 0.
        res.SetCheckedFitResult(fit, TDecayMeasSettings{});
        FAIL() << "a fit that is not OK was taken";
    } catch (const EAssertionFailed& e) {
        EXPECT_EQ(e.Message(), "Hey, fit params were not OK. That's not OK!");
    }
    EXPECT_EQ(res.FittedFreq(), 0);

    fit.SetFitParamsOK(true);
    res.SetFitErrorCount(2);
    TDecayMeasSettings meas;
    meas.DecayAverage = 4;
    meas.Wavelength = 2048;
    meas.XtalDriveFreq = 14851000;
    meas.MixFreq = 14850000;
    meas.DecayGain = 3.5;
    // An accepted fit clears the error count and takes the measurement settings: Wavelength
    // becomes DecayLength, and MixFreqOffset is XtalDriveFreq − MixFreq = 14851000 − 14850000 =
    // 1000.
    res.SetCheckedFitResult(fit, meas);
    EXPECT_EQ(res.FittedFreq(), 1.485e7);
    EXPECT_EQ(res.FitErrorCount(), 0);
    EXPECT_EQ(res.DecayAverage(), 4);
    EXPECT_EQ(res.DecayLength(), 2048);
    EXPECT_EQ(res.MixFreqOffset(), 1000);
    EXPECT_EQ(res.DecayGain(), 3.5);
    EXPECT_EQ(res.Overtone(), 0);  // the fit record's overtone came along, as every setting does
}

TEST(ResonanceSettings, ResetKeepsOrClearsTheSearchState) {
    TResonanceSettings r;
    // The same object is reused, so each pass sets every flag again before resetting. Found data
    // are always cleared; the search flags and sweep are cleared only when the argument is true.
    for (bool withSearch : {false, true}) {
        r.SetFitParamsOK(true);
        r.SetPeakPurity(0.04);
        r.SetQuickSearched(true);
        r.SetFullSearched(true);
        r.SetSweepResult({1}, {2});
        r.ResetFoundResonanceData(withSearch);
        EXPECT_FALSE(r.FitParamsOK());
        EXPECT_EQ(r.PeakPurity(), 0);
        EXPECT_EQ(r.QuickSearched(), !withSearch);
        EXPECT_EQ(r.FullSearched(), !withSearch);
        EXPECT_EQ(r.SweepExists(), !withSearch);
    }
}

TEST(ResonanceSettings, SetSearchedStampsTheCurrentInstrumentsAcquisitionClock) {
    TFakeInstrFixture fixture;
    fixture.FInstr->AcqTimer().Start();
    // The fake clock advances by 90000 units, which the acquisition timer turns into 90 s after
    // its start time.
    fixture.FClock.advance(90000);
    // Sets the process-wide current instrument for this test only and clears it again when the
    // test ends.
    struct Current {
        explicit Current(TKCommonInstr* I) { CurrentInstrument = I; }
        ~Current() { CurrentInstrument = nullptr; }
    } current(fixture.FInstr.get());
    const TDateTime expected = fixture.FInstr->AcqTimer().StartTime() + 90.0 * Second;

    TResonanceSettings r;
    // true marks a quick search and false a full one, each stamped with the instrument's
    // acquisition time; the second stamp is 30 s later.
    r.SetSearched(true);
    EXPECT_TRUE(r.QuickSearched());
    EXPECT_FALSE(r.FullSearched());
    EXPECT_NEAR(r.LastQuickSearchTime(), expected, 1e-6 * Second);
    EXPECT_EQ(r.LastFullSearchTime(), 0);
    fixture.FClock.advance(30000);
    r.SetSearched(false);
    EXPECT_TRUE(r.FullSearched());
    EXPECT_NEAR(r.LastFullSearchTime(), expected + 30.0 * Second, 1e-6 * Second);
}

TEST(ResonanceSettings, SetSearchedWithoutInstrumentMarksOnly) {
    // Relies on earlier tests having cleared CurrentInstrument. With no instrument, the flag is
    // set but no time is stamped.
    ASSERT_EQ(CurrentInstrument.load(), nullptr);
    TResonanceSettings r;
    r.SetSearched(false);
    EXPECT_TRUE(r.FullSearched());
    EXPECT_EQ(r.LastFullSearchTime(), 0);
}

TEST(ResonanceSettings, WritingIncludeWritesTheFlagInForceAndDropsTheCollectedFits) {
    Sensor s;
    TResonance res(&s.xtal, 2);
    TResonanceSettings fit;
    FillFit(fit, 46000, 2.475e7, 1e-6);
    res.AddCheckedFitResult(fit, {});
    res.SetUseAutoPgrmIncluded(true);
    // While the auto-program flag is in use, SetInclude writes AutoPgrmIncluded instead of
    // Include.
    res.SetInclude(false);
    EXPECT_FALSE(res.AutoPgrmIncluded());
    EXPECT_FALSE(res.Include());
    res.SetUseAutoPgrmIncluded(false);
    EXPECT_TRUE(res.Include());  // the user's flag was left alone
    // Writing the inclusion also discards the collected fit, so the count and the sums go back to
    // 0.
    EXPECT_EQ(res.CurrentAverageCount(), 0);
    EXPECT_EQ(res.AverageAcqTimeSum(), 0);
}

// ---- The acquisition path

TEST(Resonance, CommitsGroupPointsIntoSectionsOfConsecutiveLaps) {
    Sensor s;
    TResonance res(&s.xtal, 1);
    // Committing with nothing collected adds neither a point nor a section.
    res.CommitCollectedFitResults(3);  // nothing collected, nothing committed
    EXPECT_EQ(res.AcqSectionCount(), 0);
    EXPECT_EQ(res.Series().Count(), 0);
    // Laps 5, 6, 7 form one section (start 5, length 3) and 10 starts another of length 1. The
    // next expected lap is the last one plus one, 11, and committing at 11 with nothing collected
    // leaves two sections.
    CommitAtLaps(res, {5, 6, 7, 10});
    res.CommitCollectedFitResults(11);
    ASSERT_EQ(res.AcqSectionCount(), 2);
    EXPECT_EQ(res.AcqSection(0).Start, 5);
    EXPECT_EQ(res.AcqSection(0).Length, 3);
    EXPECT_EQ(res.AcqSection(1).Start, 10);
    EXPECT_EQ(res.AcqSection(1).Length, 1);
    EXPECT_EQ(res.NextExpectedAcqLap(), 11);
    EXPECT_EQ(res.Series().Count(), 4);
    EXPECT_TRUE(res.UnsavedAcqData());
    EXPECT_THROW(res.AcqSection(2), ERangeError);
}

TEST(Resonance, ACommitAveragesTheCollectedFitsAndPublishesThePoint) {
    LiveDataBound bound;
    Sensor s;
    TResonance res(&s.xtal, 2);
    TResonanceSettings fit;
    // Two fits 4 s apart whose frequencies differ by 10 Hz and dissipations are 2e-6 and 4e-6. The
    // committed point is their mean: time + 2 s, F + 5 Hz, D 3e-6.
    FillFit(fit, 46000.0, 2.475e7, 2e-6);
    res.AddCheckedFitResult(fit, {});
    FillFit(fit, 46000.0 + 4 * Second, 2.475e7 + 10, 4e-6);
    res.AddCheckedFitResult(fit, {});
    EXPECT_EQ(res.CurrentAverageCount(), 2);
    // Commit clears the collected count and sums, so the next average starts from zero.
    res.CommitCollectedFitResults(0);
    EXPECT_EQ(res.CurrentAverageCount(), 0);
    EXPECT_EQ(res.AverageFittedFreqSum(), 0);
    ASSERT_EQ(res.Series().Count(), 1);
    EXPECT_DOUBLE_EQ(res.LastAcqTime(), 46000.0 + 2 * Second);
    EXPECT_DOUBLE_EQ(res.Series().AcqFreqs()[0], 2.475e7 + 5);
    EXPECT_DOUBLE_EQ(res.Series().AcqDis()[0], 3.0);  // stored in units of 1e-6
    ASSERT_EQ(published.size(), 1u);
    EXPECT_EQ(published[0].Xtal, 2);
    EXPECT_EQ(published[0].Res, 2);
    EXPECT_DOUBLE_EQ(published[0].F, 2.475e7 + 5);
    EXPECT_DOUBLE_EQ(published[0].D, 3e-6);
}

TEST(Resonance, TheThirdRejectionInARowLosesTheResonance) {
    Sensor s;
    TResonance res(&s.xtal, 1);
    res.SetFitParamsOK(true);
    res.SetFullSearched(true);
    // Two rejections leave the fit standing and the third clears FitParamsOK. A later accepted fit
    // resets the count, so two more rejections do not lose it.
    res.IncrementFitErrorCount();
    res.IncrementFitErrorCount();
    EXPECT_TRUE(res.FitParamsOK());
    res.IncrementFitErrorCount();
    EXPECT_FALSE(res.FitParamsOK());
    EXPECT_TRUE(res.FullSearched());  // lost, but the search is remembered
    // An accepted fit in between starts the count again.
    TResonanceSettings fit;
    FillFit(fit, 46000, 1.485e7, 1e-6);
    res.SetCheckedFitResult(fit, {});
    res.IncrementFitErrorCount();
    res.IncrementFitErrorCount();
    EXPECT_TRUE(res.FitParamsOK());
}

TEST(Resonance, ClearingStartsTheBackupBookkeepingOver) {
    Sensor s;
    TResonance res(&s.xtal, 1);
    CommitAtLaps(res, {0, 1, 2});
    TMemoryStream backup;
    // Writing the backup records the last point written, index 2 of the three committed points.
    res.WriteBackupDataToStream(backup);
    EXPECT_EQ(res.LastBackupSavedResIndex(), 2);
    TResonanceSettings fit;
    FillFit(fit, 46000, 1.485e7, 1e-6);
    res.AddCheckedFitResult(fit, {});
    // Clearing resets the point series, sections, collected fits, lap and saved-index bookkeeping
    // to their starting values. The saved section count reads 1 afterwards.
    res.ClearAcqData();
    EXPECT_EQ(res.AcqSectionCount(), 0);
    EXPECT_EQ(res.NextExpectedAcqLap(), -1);
    EXPECT_EQ(res.LastBackupSavedResIndex(), -1);
    EXPECT_EQ(res.LastBackupSavedSectionCount(), 1);
    EXPECT_EQ(res.Series().Count(), 0);
    EXPECT_EQ(res.CurrentAverageCount(), 0);
    EXPECT_FALSE(res.UnsavedAcqData());
    EXPECT_EQ(res.LastAcqTime(), 0);
}

// ---- Colours and texts

TEST(Resonance, PeakPurityIndexFollowsTheCutoffs) {
    Sensor s;
    TResonance res(&s.xtal, 1);
    struct Case { double purity; std::int32_t index; };
    // Purities 5 and 4 give index 0, 3.5 gives 1, 2.5 gives 2, and 1 and 0.5 give 3.
    for (const Case& c : {Case{5, 0}, Case{4, 0}, Case{3.5, 1}, Case{2.5, 2}, Case{1, 3}, Case{0.5, 3}}) {
        SCOPED_TRACE(c.purity);
        res.SetPeakPurity(c.purity);
        EXPECT_EQ(res.PeakPurityIndex(), c.index);
    }
}

TEST(Resonance, PeakPurityColourShowsFoundSearchedAndIncluded) {
    const TColor quickRed = BlendColorsInHsl(clRed, clWhite, 0.75);
    struct Case {
        const char* name;
        bool found, quick, full, resIncluded, xtalIncluded;
        TColor colour;
    };
    const TColor purity1 = SpectralPurityColor(1);
    for (const Case& c : {
             // A found resonance shows its purity colour, faded towards white when the sensor is
             // excluded. Without a fit, the colour tells whether a search happened (silver, or
             // white if excluded) and which search failed (red for full, a paler red for quick),
             // each faded when either inclusion is off.
             Case{"found", true, false, true, true, true, purity1},
             Case{"found, sensor excluded", true, false, true, true, false, BlendColorsInHsl(purity1, clWhite, 0.7)},
             Case{"not searched", false, false, false, true, true, clSilver},
             Case{"not searched, excluded", false, false, false, false, true, clWhite},
             Case{"full search failed", false, false, true, true, true, clRed},
             Case{"quick search failed", false, true, false, true, true, quickRed},
             Case{"full search failed, excluded", false, true, true, false, true, BlendColorsInHsl(clRed, clWhite, 0.5)},
             Case{"quick search failed, excluded", false, true, false, true, false,
                  BlendColorsInHsl(quickRed, clWhite, 0.5)},
         }) {
        SCOPED_TRACE(c.name);
        Sensor s;
        s.xtal.Included = c.xtalIncluded;
        TResonance res(&s.xtal, 1);
        res.SetInclude(c.resIncluded);
        res.SetFitParamsOK(c.found);
        res.SetQuickSearched(c.quick);
        res.SetFullSearched(c.full);
        res.SetPeakPurity(3.5);
        EXPECT_EQ(res.PeakPurityColor(), c.colour);
    }
    // The blends are real blends: none of them is one of the plain colours.
    for (TColor blended : {quickRed, BlendColorsInHsl(clRed, clWhite, 0.5), BlendColorsInHsl(purity1, clWhite, 0.7)})
        EXPECT_TRUE(blended != clRed && blended != clWhite && blended != purity1);
}

TEST(Resonance, ResonanceInfoTextTellsTheSearchAndInclusion) {
    struct Case {
        bool found, quick, full, included, hint;
        const char* text;
    };
    for (const Case& c : {
             // The percentage appears only in the quick-search case with the hint on. The global
             // hint is reset after the loop so that later tests see it off.
             Case{true, true, true, true, false, "Found by FullSearch"},
             Case{true, true, false, true, true, "Found by QuickSearch (3.5%)"},
             Case{false, true, false, true, false, "Not found by QuickSearch"},
             Case{false, false, true, false, false, "Not found by FullSearch (not included)"},
             Case{false, false, false, true, false, "To be searched..."},
             Case{false, false, false, false, false, "Not included, not searched yet"},
         }) {
        SCOPED_TRACE(c.text);
        Sensor s;
        TResonance res(&s.xtal, 1);
        res.SetInclude(c.included);
        res.SetFitParamsOK(c.found);
        res.SetQuickSearched(c.quick);
        res.SetFullSearched(c.full);
        res.SetPeakPurity(3.5);
        ShowPeakPurityHint = c.hint;
        EXPECT_EQ(res.GetResonanceInfoStr(), c.text);
    }
    ShowPeakPurityHint = false;
}

TEST(Resonance, MarkerTextsGiveTheSpanAndTheValue) {
    Sensor s;
    // X is in days, so the times below use Second. Marker values are shown as plotted and, in
    // brackets, as absolute: 2.5 × scale 5 + 2.475e7 = 24750012.5 → 24750013 Hz, and −1.25 →
    // 24749993.75 → 24749994 Hz.
    TResonance res(&s.xtal, 2);  // overtone 5
    TResSeries& series = res.Series();
    series.SetXScale(1.0);  // as the plot windows show X: days from the start
    series.SetFOffset(2.475e7);
    series.SetFScale(5);
    series.SetDOffset(10);
    TLineSeriesEx& f = *series.FreqSeries();
    TLineSeriesEx& d = *series.DisSeries();
    f.AddXY(45 * Second, 2.5);
    f.AddXY(125 * Second, -1.25);
    f.AddXY(3725 * Second, 0);
    d.AddXY(125 * Second, 1.5);
    // Times under a minute are in seconds, under an hour in m:s, and longer in h:m:s, with the
    // seconds in brackets for the longer forms.
    EXPECT_EQ(f.GetMarkText(0), "T: 45 s\r\nF5: 2.50 (24750013) Hz");
    EXPECT_EQ(f.GetMarkText(1), "T: 2:05 m:s (125 s)\r\nF5: -1.25 (24749994) Hz");
    EXPECT_EQ(f.GetMarkText(2), "T: 1:02:05 h:m:s (3725 s)\r\nF5: 0.00 (24750000) Hz");
    // The dissipation's bracketed value is the plotted value plus the offset: 1.5 + 10 = 11.5.
    EXPECT_EQ(d.GetMarkText(0), "T: 2:05 m:s (125 s)\r\nD5: 1.50 (11.5)");
    TLineSeriesEx other;
    other.AddXY(0, 0);
    std::string text;
    // A series that belongs to neither of the resonance's plots gets "Unknown series" from the
    // custom marker handler.
    series.OnGetCustomMarkerText()(other, 0, text);
    EXPECT_EQ(text, "Unknown series");
    EXPECT_THROW(f.GetMarkText(3), ERangeError);
}

// ---- Stability

namespace {

// Points every 2 s from 46000.0: F drifting by FSlopeHzPerMin, D by DSlopePerMin (in 1e-6).
void AddDrift(TResonance& Res, std::int32_t Points, double FSlopeHzPerMin, double DSlopePerMin) {
    for (std::int32_t i = 0; i < Points; ++i) {
        // Point i lies i × 2 s after the start, so the drift is applied over i × 2 / 60 minutes.
        const double minutes = i * 2.0 / 60.0;
        Res.Series().AddTimeFreqDis(46000.0 + i * 2 * Second, 1.485e7 + FSlopeHzPerMin * minutes,
                                    (20.0 + DSlopePerMin * minutes) * 1e-6);
    }
}

} // namespace

TEST(Resonance, StabilityColourAndTextFollowTheLimits) {
    // F drifts 0.9 Hz/min on overtone 3; the limit is per overtone, so 3 x limit applies.
    struct Case { double fLimit; TColor colour; };
    // The per-overtone slope is 0.9 / 3 = 0.30 Hz/min. Limits 0.4, 0.25 and 0.1 give green, yellow
    // and red. 40 points span 78 s, which covers the 60 s window.
    for (const Case& c : {Case{0.4, clGreen}, Case{0.25, clYellow}, Case{0.1, clRed}}) {
        SCOPED_TRACE(c.fLimit);
        Sensor s;
        TResonance res(&s.xtal, 1);
        EXPECT_EQ(res.StabilityColor(), clSilver);
        EXPECT_EQ(res.GetStabilityInfoStr(), "Collecting data...");
        AddDrift(res, 40, 0.9, 0.12);
        ASSERT_TRUE(res.UpdateStabilityInfo(60, c.fLimit, 1.0, 1.0, 1.0, true));
        EXPECT_TRUE(res.StabilityInfoExists());
        EXPECT_EQ(res.StabilityColor(), c.colour);
        EXPECT_EQ(res.GetStabilityInfoStr(), "F_slope : 0.30 Hz/min\r\nD_slope : 0.12E-6/min");
        // With scaling off the text gives the raw 0.90 Hz/min, and an excluded sensor replaces the
        // slopes with "Not included".
        s.xtals.Scale = false;
        EXPECT_EQ(res.GetStabilityInfoStr(), "F_slope : 0.90 Hz/min\r\nD_slope : 0.12E-6/min");
        s.xtal.Included = false;
        EXPECT_EQ(res.GetStabilityInfoStr(), "Not included");
    }
    Sensor s;
    TResonance res(&s.xtal, 1);
    s.xtal.Included = false;
    EXPECT_EQ(res.StabilityColor(), clWhite);
}

TEST(Resonance, StabilityIsJudgedAgainAfterTheDataWereCleared) {
    Sensor s;
    TResonance res(&s.xtal, 1);
    AddDrift(res, 60, 0.0, 0.0);
    ASSERT_TRUE(res.UpdateStabilityInfo(20, 1, 1, 1, 1, true));
    // Clearing drops the stability result. 15 new points span 28 s, which is enough for the 20 s
    // window, so it is judged again.
    res.ClearAcqData();
    EXPECT_FALSE(res.StabilityInfoExists());
    AddDrift(res, 15, 0.0, 0.0);
    EXPECT_TRUE(res.UpdateStabilityInfo(20, 1, 1, 1, 1, true));
}

TEST(Resonance, StabilityNeedsAWindowOfHistory) {
    Sensor s;
    TResonance res(&s.xtal, 1);
    // 18 s of data is shorter than the 60 s window, so nothing is judged and the colour stays the
    // "collecting" silver.
    AddDrift(res, 10, 0, 0);  // 18 s of data
    EXPECT_FALSE(res.UpdateStabilityInfo(60, 1, 1, 1, 1, true));
    EXPECT_FALSE(res.IsStable(2));
    EXPECT_EQ(res.StabilityColor(), clSilver);
}

// ---- Slopes

TEST(Resonance, ScaledSlopesAreInPlottedUnitsPerHour) {
    Sensor s;
    TResonance res(&s.xtal, 1);
    // 31 points span 60 s. Per hour, F drifts 0.9 × 60 = 54 Hz, shown on overtone 3 as 18; D
    // drifts 0.12 × 60 = 7.2. The intercept is 0 because the F offset equals the first frequency.
    AddDrift(res, 31, 0.9, 0.12);  // one minute of points
    res.SetAcqStartTime(46000.0);
    res.Series().SetFOffset(1.485e7);
    res.Series().SetFScale(3);
    TResCalculation calc;
    calc.StartIndex = 0;
    calc.StopIndex = 30;
    res.GetScaledFnDSlopes(calc);
    ASSERT_TRUE(calc.SlopeCalculated);
    EXPECT_EQ(calc.Overtone, 3);
    EXPECT_NEAR(calc.FreqSlope, 0.9 * 60 / 3, 1e-6);
    EXPECT_NEAR(calc.DSlope, 0.12 * 60, 1e-6);
    EXPECT_NEAR(calc.FreqIntercept, 0, 1e-6);
    // A start equal to the stop leaves no interval, so no slope is calculated. A stop index past
    // the last point throws instead.
    calc.StartIndex = 30;
    res.GetScaledFnDSlopes(calc);
    EXPECT_FALSE(calc.SlopeCalculated);
    calc.StartIndex = 0;
    calc.StopIndex = 31;  // beyond the points
    EXPECT_THROW(res.GetScaledFnDSlopes(calc), ERangeError);
}

TEST(Resonance, CommittedSlopeCorrectionMarksTheDataModified) {
    Sensor s;
    TResonance res(&s.xtal, 1);
    AddDrift(res, 3, 0, 0);
    // Plotting with a slope only sets the series' FSlope. Committing subtracts the slope from the
    // stored frequencies, resets FSlope to 0 and marks the data as user-modified, so later points
    // end up below earlier ones.
    res.PlotWithFreqSlopeCorrection(0.5);
    EXPECT_EQ(res.Series().FSlope(), 0.5);
    res.CommitSlopeCorrectionToData();
    EXPECT_TRUE(res.UserModified());
    EXPECT_EQ(res.Series().FSlope(), 0);
    EXPECT_LT(res.Series().AcqFreqs()[2], res.Series().AcqFreqs()[0]);
}

// ---- Plot properties and the list

TEST(Resonance, PlotPropertiesComeFromTheCollectionAndAreChecked) {
    Sensor s;
    // Resonance 3 reads entry 3 of the collection's F and D property arrays; the D symbol here is
    // the triangle the fake sensor supplies.
    s.xtals.F[3] = TPlotProperty{0x0A0B0C, std::int32_t(TSeriesPointerStyle::psStar), 0};
    TResonance res(&s.xtal, 3);
    EXPECT_EQ(res.FPlotColor(), 0x0A0B0Cu);
    EXPECT_EQ(res.FPlotSymbol(), TSeriesPointerStyle::psStar);
    EXPECT_EQ(res.DPlotSymbol(), TSeriesPointerStyle::psTriangle);
    EXPECT_EQ(res.ResonancesThreadLock(), &s.xtals.Lock);
    // A symbol outside the pointer-style range, a missing entry, and a resonance with no crystal
    // each throw a range error. Without a crystal the thread lock is null.
    s.xtals.D[3].Symbol = 99;
    EXPECT_THROW(res.DPlotSymbol(), ERangeError);
    s.xtals.F.resize(3);
    EXPECT_THROW(res.FPlotColor(), ERangeError);
    TResonance alone(nullptr, 1);
    EXPECT_THROW(alone.DPlotColor(), ERangeError);
    EXPECT_EQ(alone.ResonancesThreadLock(), nullptr);
}

TEST(Resonances, ListSharesItsItemsAndCopiesSettingsWithInclusion) {
    Sensor s;
    TResonances owner, copy;
    for (std::int32_t i = 0; i < 3; ++i) {
        owner.Add(std::make_shared<TResonance>(&s.xtal, i));
        copy.Add(std::make_shared<TResonance>(&s.xtal, i));
    }
    // The list holds shared pointers. Once Clear releases them, a weak pointer taken earlier
    // expires, so no other owner was kept.
    std::weak_ptr<TResonance> held = owner.Item(1);
    owner.Items(0).SetInclude(true);
    owner.Items(2).SetSearchFreqRange(555);
    copy.CopyAllAcqSettings(owner);
    EXPECT_TRUE(copy.Items(0).Include());
    EXPECT_EQ(copy.Items(2).SearchFreqRange(), 555);
    EXPECT_THROW(owner.Items(3), ERangeError);
    TResonances shorter;
    shorter.Add(std::make_shared<TResonance>(&s.xtal, 0));
    // A list of a different length is refused before anything is copied. Since shorter's index-0
    // item starts excluded, an Include still true shows that no item was overwritten.
    EXPECT_THROW(copy.CopyAllAcqSettings(shorter), ERangeError);
    EXPECT_TRUE(copy.Items(0).Include());  // nothing copied
    owner.Clear();
    EXPECT_TRUE(held.expired());
}
