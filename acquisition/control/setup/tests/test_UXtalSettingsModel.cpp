/*
 * Tests for the crystal settings model, which loads a stand's measurement container into grids and
 * boxes, checks each edit, and writes the result back with ApplyToContainer. Most edits update the
 * selected sensor at once and post a refresh to the event loop. Grids that depend on other
 * sensors, the automatic flags or visibility are only right after that refresh has run, which is
 * why tests call Pump between steps. When embedded with automatic update, the refresh also writes
 * to the container and posts to the owner.
 */
#include "acquisition/control/setup/UXtalSettingsModel.h"

#include "acquisition/control/setup/tests/XtalSettingsStand.h"
#include "testing/MessageRecorder.h"
#include "testing/ScriptedUserPrompts.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace pellion {
namespace {

using testing::TFakeDesktop;
using testing::TRecordingTarget;
using testing::TScriptedUserPrompts;
using testing::TXtalSettingsStand;

// Tests compare with this value in Hz: the text "72" entered in MHz must store exactly this limit.
constexpr double DDSFreqMax = 72e6;  // the simulated instrument's: a 180 MHz clock / 2.5
// Debug text expected for every refused detail value in DetailValuesOutsideTheirRangesAreRefused.
const std::string ResInvalid = "Not valid user input in ResSettingsCellValidate";

class XtalSettingsModelTest : public ::testing::Test {
protected:
    // Loads the model with every sensor included and the detail grid shown.
    void LoadWithDetails() {
        // Includes all four sensors, so every column of the include grid is enabled before the
        // form is loaded.
        for (std::int32_t x = 0; x < 4; ++x)
            FStand.Xtals().Items(x).SetInclude(true);
        // Turning automatic optimization off is what makes ResSettingsVisible true after loading.
        FStand.Xtals().SetOptimizeAllResonances(false);
        FModel.SetXtalSettingsToForm();
    }
    // The refresh each change posts, and what that refresh posts in turn.
    void Pump() {
        // Running the queue twice covers a refresh that posts a second one; a single pass would
        // leave dependent grids stale.
        FLoop.processPending();
        FLoop.processPending();
    }
    // Sensor first, then resonance, so the resonance index is taken within the newly chosen
    // sensor.
    void Select(std::int32_t Xtal, std::int32_t Res) {
        FModel.SelectXtal(Xtal);
        FModel.SelectRes(Res);
    }

    TXtalSettingsStand FStand;
    EventLoop FLoop;
    TFakeDesktop FDesktop;
    // Members are built in declaration order, so FLoop must stay declared above the model that
    // keeps it.
    TXtalSettingsModel FModel{FLoop};
    std::vector<std::string> FDebug;
    void SetUp() override {
        // Collects the model's debug messages, which the refusal tests compare word for word.
        FModel.SetOnDebugOutput([this](const std::string& Text) { FDebug.push_back(Text); });
    }
};

TEST_F(XtalSettingsModelTest, LoadsEveryResonanceAndTheBoxesFromTheContainer) {
    FStand.Res(2, 3).SetXtalDriveTime(0.0125);  // 12.5 ms halves to even
    FStand.Res(2, 3).SetSearchFreqRange(150000);
    FStand.Container->SetNoisePriority(9);
    FStand.Container->SetUseAcqAveragingTime(true);
    // The container counts time in days: 90 / 86400 is 90 seconds, shown as SecondsToShortStr(90).
    FStand.Container->SetAcqAveragingTime(90.0 / 86400);
    LoadWithDetails();
    EXPECT_TRUE(FModel.Initialized());
    EXPECT_FALSE(FModel.SettingsChanged());
    EXPECT_EQ(FModel.XtalCount(), 4);
    // Nine resonances per sensor; index 3 is overtone 2 * 3 + 1 = 7.
    EXPECT_EQ(FModel.ResCount(), 9);
    const TResonanceUserSettings s = FModel.GetResSetting(2, 3);
    EXPECT_EQ(s.Overtone, 7);
    EXPECT_EQ(s.XtalDriveTime, 12);
    EXPECT_EQ(s.SearchRange, 150000);
    EXPECT_EQ(FModel.NoisePriority(), 5);
    EXPECT_TRUE(FModel.UseTimeAvg());
    EXPECT_EQ(FModel.TimeAvgText(), SecondsToShortStr(90));
    // An index one past the last sensor or resonance throws rather than returning a default.
    EXPECT_THROW(FModel.GetResSetting(4, 0), ERangeError);
    EXPECT_THROW(FModel.GetResSetting(0, 9), ERangeError);

    const TXtalSettingsGrid& incl = FModel.InclResCells();
    // One header row plus one row per resonance; column 0 holds the overtone label, column x + 1
    // sensor x.
    ASSERT_EQ(incl.size(), 10u);
    EXPECT_EQ(incl[1][0].Text, "1st");
    EXPECT_EQ(incl[2][0].Text, "3rd");
    EXPECT_EQ(incl[2][1].Hint, "14.79 MHz");  // the estimate of 3 x 4.95 MHz
    EXPECT_EQ(FModel.XtalItems(), (TStringArray{"1", "2", "3", "4"}));
    EXPECT_EQ(FModel.ResItems().size(), 9u);
}

// Values a damaged data file may bring: loading shows them as 0 instead of failing half-way.
TEST_F(XtalSettingsModelTest, NoNumberInTheContainerLoadsAsZero) {
    FStand.Res(1, 1).SetXtalDriveTime(NAN);
    FStand.Res(1, 2).SetXtalDriveTime(1e300);
    FStand.Container->SetAcqAveragingTime(NAN);
    LoadWithDetails();
    EXPECT_EQ(FModel.GetResSetting(1, 1).XtalDriveTime, 0);
    // Too large a drive time saturates at the largest int32 instead of wrapping.
    EXPECT_EQ(FModel.GetResSetting(1, 2).XtalDriveTime, 2147483647);
    EXPECT_EQ(FModel.TimeAvgText(), SecondsToShortStr(0));
    EXPECT_TRUE(FModel.Initialized());
}

TEST_F(XtalSettingsModelTest, AResonanceAtOrAboveTheDDSMaximumCannotBeIncludedEvenByCopying) {
    FStand.Xtals().SetSameInclResForAllXtals(false);
    // With different include flags per sensor, this include comes from the container alone.
    FStand.Res(0, 8).SetInclude(true);  // the 17th overtone, estimated at 83.79 MHz
    LoadWithDetails();
    // 83.79 MHz is above the 72 MHz limit, so the loaded include flag is cleared.
    EXPECT_FALSE(FModel.GetResSetting(0, 8).Include);
    EXPECT_FALSE(FModel.ResonanceIncludeAllowed(0, 8));
    EXPECT_EQ(FModel.InclResCells()[9][1].Hint,
              "83.79 MHz\r\nCannot include resonance if sensor is not included or resonance frequency is too high");
    // A click on a disallowed cell neither toggles it nor marks the settings changed.
    FModel.ResonanceCellClicked(0, 8);
    EXPECT_FALSE(FModel.GetResSetting(0, 8).Include);
    EXPECT_FALSE(FModel.SettingsChanged());

    // Sensor 2's third overtone put exactly at the limit: no longer included, and the first
    // sensor's flags copied by "same included resonances" do not include it again.
    Select(1, 1);
    // The centre frequency is editable only once its automatic flag is cleared and the refresh has
    // run.
    FModel.SetResSettingAuto(rsrCenterFreq, false);
    Pump();
    ASSERT_TRUE(FModel.SetResSettingText(rsrCenterFreq, "72"));
    Pump();
    EXPECT_EQ(FModel.GetResSetting(1, 1).SearchCenterFreq, DDSFreqMax);
    EXPECT_FALSE(FModel.GetResSetting(1, 1).Include);
    EXPECT_FALSE(FModel.ResonanceIncludeAllowed(1, 1));
    ASSERT_TRUE(FModel.GetResSetting(0, 1).Include);
    // Copies the first sensor's include flags to every sensor; sensor 2's third overtone stays out
    // because 72 MHz is not below the limit.
    FModel.SetSameInclRes(true);
    Pump();
    EXPECT_FALSE(FModel.GetResSetting(1, 1).Include);
    EXPECT_TRUE(FModel.GetResSetting(2, 1).Include);
    EXPECT_TRUE(FModel.ApplyToContainer());
    EXPECT_FALSE(FStand.Res(1, 1).Include());
    EXPECT_FALSE(FStand.Res(0, 8).Include());
}

TEST_F(XtalSettingsModelTest, AClickWithAModifierKeyOnlySelectsTheResonance) {
    FStand.Xtals().SetSameInclResForAllXtals(false);
    LoadWithDetails();
    const bool before = FModel.GetResSetting(2, 4).Include;
    // Each modifier is held on its own for one click, then released.
    for (bool* key : {&FDesktop.Ctrl, &FDesktop.Shift, &FDesktop.Alt}) {
        *key = true;
        FModel.ResonanceCellClicked(2, 4);
        *key = false;
        EXPECT_EQ(FModel.GetResSetting(2, 4).Include, before);
    }
    EXPECT_EQ(FModel.CurrentXtal(), 2);
    EXPECT_EQ(FModel.CurrentRes(), 4);
    // Sensor index 2 is the 3rd Xtal, and resonance index 4 is overtone 2 * 4 + 1 = 9.
    EXPECT_EQ(FModel.ResSettingsCells()[rsrHeader][0].Text, "3rd Xtal / 9th Res");
    EXPECT_FALSE(FModel.SettingsChanged());
    FModel.ResonanceCellClicked(2, 4);
    EXPECT_EQ(FModel.GetResSetting(2, 4).Include, !before);
    EXPECT_EQ(FModel.GetResSetting(1, 4).Include, before);  // each sensor its own
    EXPECT_TRUE(FModel.SettingsChanged());
}

TEST_F(XtalSettingsModelTest, ANewFundamentalMovesTheEstimatedOvertonesOfEverySensor) {
    LoadWithDetails();
    // "5,1" reads as 5.1 MHz; the selected sensor's estimates move at once, before any refresh.
    ASSERT_TRUE(FModel.SetFundamentalText(0, "5,1"));  // any decimal separator
    for (std::int32_t r = 1; r < 9; ++r)
        EXPECT_DOUBLE_EQ(FModel.GetResSetting(0, r).SearchCenterFreq,
                         TKCommonInstr::EstimateOvertoneFrequency(2 * r + 1, 5.1e6, 1e-7))
            << r;
    // The other sensors copy the first one's fundamental and estimates only in the posted refresh.
    Pump();
    for (std::int32_t x = 1; x < 4; ++x) {
        EXPECT_EQ(FModel.GetResSetting(x, 0).SearchCenterFreq, 5.1e6) << x;
        EXPECT_DOUBLE_EQ(FModel.GetResSetting(x, 4).SearchCenterFreq,
                         TKCommonInstr::EstimateOvertoneFrequency(9, 5.1e6, 1e-7));
        // Row 2 of the sensor grid holds the fundamental; column x + 1 is sensor x.
        EXPECT_FALSE(FModel.XtalsCells()[2][x + 1].Editable);
        EXPECT_EQ(FModel.XtalsCells()[2][x + 1].Text, "5.1");
    }
    EXPECT_TRUE(FModel.SameInclResEnabled());
    EXPECT_EQ(FModel.SameInclResHint(), "All sensors will have the same include resonances as the first sensor");

    // The other sensors' fundamentals are the first one's: not editable, refused.
    EXPECT_FALSE(FModel.SetFundamentalText(1, "6"));
    EXPECT_EQ(FDebug, std::vector<std::string>{"\"6\" is not valid input in asgXtalsCell"});

    // Turning off the shared fundamental also clears and disables "same included resonances", and
    // its hint then explains how to enable it.
    FModel.SetAllXtalsSameFundamental(false);
    Pump();
    EXPECT_FALSE(FModel.SameInclRes());
    EXPECT_FALSE(FModel.SameInclResEnabled());
    EXPECT_EQ(FModel.SameInclResHint(),
              "All sensors will have the same include resonances as the first sensor\r\n"
              "Enable by checking \"All sensors have the same fundamental freq.\" checkbox");
    ASSERT_TRUE(FModel.SetFundamentalText(1, "6"));
    Pump();
    EXPECT_EQ(FModel.GetResSetting(1, 0).SearchCenterFreq, 6e6);
    EXPECT_EQ(FModel.GetResSetting(0, 0).SearchCenterFreq, 5.1e6);
}

TEST_F(XtalSettingsModelTest, AFundamentalOutsideTheDDSLimitsOrNoNumberIsRefused) {
    LoadWithDetails();
    // Covers no number, a value above 72 MHz, a negative value, NaN and empty text; each must beep
    // once and log once.
    for (const char* text : {"abc", "72.5", "-1", "NAN", ""}) {
        SCOPED_TRACE(text);
        FDebug.clear();
        const int beeps = FDesktop.Beeps;
        EXPECT_FALSE(FModel.SetFundamentalText(0, text));
        EXPECT_EQ(FDebug, std::vector<std::string>{"\"" + std::string(text) + "\" is not valid input in asgXtalsCell"});
        EXPECT_EQ(FDesktop.Beeps, beeps + 1);
    }
    // 4.95 MHz is the stand's default fundamental, so no refused text reached the model.
    EXPECT_EQ(FModel.GetResSetting(0, 0).SearchCenterFreq, 4.95e6);
    EXPECT_FALSE(FModel.SettingsChanged());
}

// Every detail value against its range: a refused text changes nothing and is reported.
TEST_F(XtalSettingsModelTest, DetailValuesOutsideTheirRangesAreRefused) {
    struct Case {
        TResSettingsRow row;
        const char* text;
        bool accepted;
    };
    // Each pair of cases brackets a range: for example drive time accepts the whole numbers 1 and
    // 250 but refuses 0, 1001 and 2.5.
    const Case cases[] = {
        {rsrDriveTime, "0", false},      {rsrDriveTime, "1001", false},  {rsrDriveTime, "2.5", false},
        {rsrDriveTime, "250", true},     {rsrDriveTime, "1", true},      {rsrFreqRange, "1001", false},
        {rsrFreqRange, "-1", false},     {rsrFreqRange, "1000", true},   {rsrCenterFreq, "80", false},
        {rsrCenterFreq, "NAN", false},   {rsrCenterFreq, "14.9", true},  {rsrDriveGain, "0.1", false},
        {rsrDriveGain, "20.5", false},   {rsrDriveGain, "0.2", true},    {rsrDecayGain, "0.5", false},
        {rsrDecayGain, "50", true},      {rsrDecayLength, "300", false}, {rsrDecayLength, "512", true},
        {rsrDecayAverage, "3", false},   {rsrDecayAverage, "16", true},  {rsrDecaySampleRate, "15.0", true},
        {rsrDecaySampleRate, "99", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.row) + " " + c.text);
        // Each case reloads so it starts from the stand's values rather than from the previous
        // case.
        LoadWithDetails();
        Select(0, 1);
        FModel.SetResSettingAuto(TResSettingsRow(c.row), false);
        Pump();
        ASSERT_TRUE(FModel.ResSettingsCells()[c.row][ResSettingsValueCol].Editable);
        FModel.SetResSettingAuto(rsrDecayGain, false);  // marks changed either way
        Pump();
        ASSERT_TRUE(FModel.ApplyToContainer());
        const TResonanceUserSettings before = FModel.GetResSetting(0, 1);
        FDebug.clear();
        EXPECT_EQ(FModel.SetResSettingText(c.row, c.text), c.accepted);
        EXPECT_EQ(FModel.SettingsChanged(), c.accepted);
        if (!c.accepted) {
            EXPECT_EQ(FDebug, std::vector<std::string>{ResInvalid});
            // A refused text must leave these five fields as they were before it.
            const TResonanceUserSettings after = FModel.GetResSetting(0, 1);
            EXPECT_EQ(after.XtalDriveTime, before.XtalDriveTime);
            EXPECT_EQ(after.SearchRange, before.SearchRange);
            EXPECT_EQ(after.SearchCenterFreq, before.SearchCenterFreq);
            EXPECT_EQ(after.XtalDriveGain, before.XtalDriveGain);
            EXPECT_EQ(after.DecayLength, before.DecayLength);
        }
    }
}

TEST_F(XtalSettingsModelTest, ADriveTimeOf250MsIsStoredAsAQuarterSecond) {
    LoadWithDetails();
    Select(3, 2);
    FModel.SetResSettingAuto(rsrDriveTime, false);
    FModel.SetResSettingAuto(rsrFreqRange, false);
    Pump();
    ASSERT_TRUE(FModel.SetResSettingText(rsrDriveTime, "250"));
    // The search range is entered in kHz: "300" is stored as 300000 Hz.
    ASSERT_TRUE(FModel.SetResSettingText(rsrFreqRange, "300"));
    Pump();
    EXPECT_EQ(FModel.ResSettingsCells()[rsrDriveTime][ResSettingsValueCol].Text, "250");
    ASSERT_TRUE(FModel.ApplyToContainer());
    // Milliseconds become seconds: 250 ms is 0.25 s, and the automatic flag written stays off.
    EXPECT_EQ(FStand.Res(3, 2).XtalDriveTime(), 0.25);
    EXPECT_FALSE(FStand.Res(3, 2).AutoXtalDriveTime());
    EXPECT_EQ(FStand.Res(3, 2).SearchFreqRange(), 300000);
}

TEST_F(XtalSettingsModelTest, AnAutomaticValueIsGreyAndCannotBeEdited) {
    LoadWithDetails();
    Select(0, 2);
    FModel.SetResSettingAuto(rsrDecayGain, true);
    Pump();
    const TXtalSettingsCell& cell = FModel.ResSettingsCells()[rsrDecayGain][ResSettingsValueCol];
    EXPECT_FALSE(cell.Editable);
    // An automatic value is drawn in the automatic colour, its box is checked, and typing into it
    // is refused.
    EXPECT_EQ(cell.FontColor, XtalSettingsAutoValueColor);
    EXPECT_TRUE(FModel.ResSettingsCells()[rsrDecayGain][ResSettingsAutoCol].Checked);
    EXPECT_FALSE(FModel.SetResSettingText(rsrDecayGain, "10"));

    // The fundamental has no automatic estimate: no box, its centre always the user's.
    Select(0, 0);
    EXPECT_FALSE(FModel.ResSettingsCells()[rsrCenterFreq][ResSettingsAutoCol].HasCheckBox);
    EXPECT_TRUE(FModel.ResSettingsCells()[rsrCenterFreq][ResSettingsValueCol].Editable);
    // The fundamental's centre shows in MHz with four decimals.
    EXPECT_EQ(FModel.ResSettingsCells()[rsrCenterFreq][ResSettingsValueCol].Text, "4.9500");
    // ... but another sensor's follows the first with the same fundamental.
    Select(1, 0);
    EXPECT_FALSE(FModel.ResSettingsCells()[rsrCenterFreq][ResSettingsValueCol].Editable);
}

TEST_F(XtalSettingsModelTest, AutomaticOptimizationHidesTheDetailsAndSetsEveryAutomaticFlag) {
    LoadWithDetails();
    EXPECT_TRUE(FModel.ResSettingsVisible());
    Select(1, 1);
    // Centre frequency and search range share one automatic state: clearing either clears both,
    // and setting either sets both.
    FModel.SetResSettingAuto(rsrFreqRange, false);  // rows 1 and 2 go together
    Pump();
    EXPECT_FALSE(FModel.GetResSetting(1, 1).AutoFreqEstimation);
    EXPECT_FALSE(FModel.GetResSetting(1, 1).AutoSearchRange);
    FModel.SetResSettingAuto(rsrCenterFreq, true);
    Pump();
    EXPECT_TRUE(FModel.GetResSetting(1, 1).AutoFreqEstimation);
    EXPECT_TRUE(FModel.GetResSetting(1, 1).AutoSearchRange);
    for (TResSettingsRow row : {rsrDriveGain, rsrDriveTime, rsrDecayGain, rsrDecayLength, rsrDecayAverage,
                                rsrDecaySampleRate})
        FModel.SetResSettingAuto(row, false);
    Pump();

    // Starts with every automatic flag off, so the count of 288 below can only come from this
    // option.
    FModel.SetAutoOptimizeAllRes(true);
    Pump();
    EXPECT_FALSE(FModel.ResSettingsVisible());
    ASSERT_TRUE(FModel.ApplyToContainer());
    EXPECT_TRUE(FStand.Xtals().OptimizeAllResonances());
    int flags = 0;
    for (std::int32_t x = 0; x < 4; ++x)
        for (std::int32_t r = 0; r < 9; ++r) {
            const TResonance& res = FStand.Res(x, r);
            flags += res.AutomaticOvertoneEstimation() + res.AutoSearchFreqRange() + res.AutoXtalDriveGain() +
                     res.AutoXtalDriveTime() + res.AutoDecayGain() + res.AutoDecayLength() +
                     res.AutoDecayAverage() + res.AutoDecaySamplingFreq();
        }
    // 4 sensors × 9 resonances = 36, each with 8 automatic flags set.
    EXPECT_EQ(flags, 36 * 8);

    // Any automatic box unchecks it again.
    FModel.SetAutoOptimizeAllRes(false);
    Pump();
    FModel.SetAutoOptimizeAllRes(true);
    // The option is unchecked at once, before any refresh; the details grid returns after the
    // refresh.
    FModel.SetResSettingAuto(rsrDecayAverage, false);
    EXPECT_FALSE(FModel.AutoOptimizeAllRes());
    Pump();
    EXPECT_TRUE(FModel.ResSettingsVisible());
}

TEST_F(XtalSettingsModelTest, ApplyWritesEveryFieldAndABadAveragingTextKeepsOnlyTheOldTime) {
    FStand.Container->SetAcqAveragingTime(10.0 / 86400);
    LoadWithDetails();
    FModel.SetNoisePriority(4);
    FModel.SetUseTimeAvg(true);
    FModel.SetTimeAvgText("1:00");
    FModel.SetXtalIncluded(3, false);
    FModel.SetAllXtalsSameFundamental(false);
    Select(2, 5);
    FModel.SetResSettingAuto(rsrDecayLength, false);
    Pump();
    ASSERT_TRUE(FModel.ChooseResSetting(rsrDecayLength, 3));
    EXPECT_TRUE(FModel.ApplyEnabled());
    ASSERT_TRUE(FModel.ApplyToContainer());
    EXPECT_FALSE(FModel.SettingsChanged());
    EXPECT_FALSE(FModel.ApplyEnabled());
    // Nothing left to apply, the window can still be left without writing: without a window
    // manager's close box only "OK" closed it, writing.
    EXPECT_TRUE(FModel.CancelEnabled());
    EXPECT_EQ(FStand.Container->NoisePriority(), 4);
    EXPECT_TRUE(FStand.Container->UseAcqAveragingTime());
    // "1:00" is one minute, stored as 60 / 86400 of a day.
    EXPECT_DOUBLE_EQ(FStand.Container->AcqAveragingTime(), 60.0 / 86400);
    EXPECT_FALSE(FStand.Xtals().Items(3).Include());
    EXPECT_FALSE(FStand.Xtals().AllXtalsSameFundamental());
    EXPECT_FALSE(FStand.Xtals().SameInclResForAllXtals());
    EXPECT_FALSE(FStand.Xtals().OptimizeAllResonances());
    EXPECT_EQ(FStand.Res(2, 5).DecayLength(), 1024);
    EXPECT_FALSE(FStand.Res(2, 5).AutoDecayLength());

    // "x" is no duration: the container keeps its minute, everything else is written.
    FModel.SetTimeAvgText("x");
    EXPECT_FALSE(FModel.TimeAvgValid());
    FModel.SetNoisePriority(1);
    FModel.SetUseTimeAvg(false);
    EXPECT_TRUE(FModel.ApplyToContainer());
    EXPECT_FALSE(FModel.TimeAvgValid());
    EXPECT_DOUBLE_EQ(FStand.Container->AcqAveragingTime(), 60.0 / 86400);
    EXPECT_EQ(FStand.Container->NoisePriority(), 1);
    EXPECT_FALSE(FStand.Container->UseAcqAveragingTime());
    FModel.SetTimeAvgText("2 m");
    EXPECT_TRUE(FModel.TimeAvgValid());
    // Negative durations are invalid too, even though "2 m" is accepted.
    FModel.SetTimeAvgText("-5");  // no negative averaging time either
    EXPECT_FALSE(FModel.TimeAvgValid());
}

TEST_F(XtalSettingsModelTest, EmbeddedEveryChangeIsAppliedAndTheOwnerToldOncePerUpdate) {
    auto owner = std::make_shared<TRecordingTarget>(FLoop);
    FModel.SetAutoUpdate(true);
    // With automatic update and an owner, each refresh writes to the container and posts one
    // message to the owner.
    FModel.SetOwnerHandle(owner);
    LoadWithDetails();
    // The load alone posts the first message once the queue has run.
    FLoop.processPending();
    EXPECT_EQ(owner->Messages.size(), 1u);
    EXPECT_FALSE(FModel.ApplyEnabled());
    EXPECT_FALSE(FModel.CancelEnabled());  // embedded, every change is written at once

    FModel.SetNoisePriority(2);
    EXPECT_FALSE(FModel.ApplyEnabled());
    Pump();
    EXPECT_EQ(FStand.Container->NoisePriority(), 2);
    EXPECT_FALSE(FModel.SettingsChanged());
    ASSERT_EQ(owner->Messages.size(), 2u);
    for (const TMessage& m : owner->Messages) {
        // Every message the owner got carries the same code and a WParam of 0.
        EXPECT_EQ(m.Msg, 0x8651u);
        EXPECT_EQ(m.WParam, 0u);
    }

    Select(1, 2);  // two updates
    FModel.SetResSettingAuto(rsrDriveTime, false);
    Pump();
    ASSERT_TRUE(FModel.SetResSettingText(rsrDriveTime, "40"));
    Pump();
    EXPECT_EQ(FStand.Res(1, 2).XtalDriveTime(), 0.04);
    // From 2 to 6: the two selections, the automatic box and the text each post one more.
    EXPECT_EQ(owner->Messages.size(), 6u);

    // After the owner is released, changes are still written; only the posting stops.
    owner.reset();  // an owner that is gone is not posted to
    FModel.SetNoisePriority(3);
    Pump();
    EXPECT_EQ(FStand.Container->NoisePriority(), 3);
}

TEST_F(XtalSettingsModelTest, TheSimulatedCrystalIsLoadedAndApplied) {
    LoadWithDetails();
    EXPECT_TRUE(FModel.SimulationPanelVisible());
    EXPECT_EQ(FModel.FundFreqText(), "4.95");
    EXPECT_EQ(FModel.LiqDensText(), "1000");
    EXPECT_EQ(FModel.LiqViscText(), "0.001");
    EXPECT_EQ(FModel.SawtoothText(), "10");
    FModel.SetFundFreqText("5");
    FModel.SetLiqDensText("1100");
    // An invalid viscosity text is ignored, and the loaded 0.001 is written back.
    FModel.SetLiqViscText("x");  // stays
    FModel.SetSawtoothText("20");
    ASSERT_TRUE(FModel.ApplyToContainer());
    // The fundamental is entered in MHz and stored in Hz.
    EXPECT_EQ(FStand.Instr->Liquid().FundFreq, 5e6);
    EXPECT_EQ(FStand.Instr->Liquid().LiqDensity, 1100);
    EXPECT_EQ(FStand.Instr->Liquid().LiqViscosity, 0.001);
}

TEST_F(XtalSettingsModelTest, WithoutAContainerNothingIsShownOrWritten) {
    // With no current container, the model loads empty and refuses every write.
    FStand.MakeCurrent(nullptr);
    FModel.SetXtalSettingsToForm();
    EXPECT_FALSE(FModel.HasContainer());
    EXPECT_EQ(FModel.XtalCount(), 0);
    EXPECT_FALSE(FModel.ResSettingsVisible());
    // Only the header row remains when there are no resonances.
    EXPECT_EQ(FModel.InclResCells().size(), 1u);
    EXPECT_FALSE(FModel.ApplyToContainer());
    EXPECT_THROW(FModel.SetXtalIncluded(0, true), ERangeError);
}

TEST_F(XtalSettingsModelTest, AnotherMeasurementMadeCurrentIsShownInsteadOfWrittenOver) {
    TScriptedUserPrompts prompts;
    LoadWithDetails();
    FModel.SetNoisePriority(5);
    std::int32_t model = 0;
    // Replacing the current container between load and apply makes Apply refuse, tell the user,
    // and reload from the new container.
    FStand.MakeCurrent(CreateAcqDataCntnr(model, 4));  // one sensor
    EXPECT_FALSE(FModel.ApplyToContainer());
    EXPECT_EQ(prompts.MessageTexts(),
              std::vector<std::string>{"The current measurement has changed. Its acquisition settings are shown instead."});
    EXPECT_EQ(FModel.XtalCount(), 1);
    // One label column plus one sensor column.
    EXPECT_EQ(FModel.XtalsCells()[0].size(), 2u);
    // The 5 set before the switch was not written into the new container.
    EXPECT_EQ(FStand.Container->NoisePriority(), 3);
    FModel.SetAutoOptimizeAllRes(false);
    Pump();
    // With a single sensor the header drops the sensor's ordinal.
    EXPECT_EQ(FModel.ResSettingsCells()[rsrHeader][0].Text, "1st Res");  // no sensor number for one
}

} // namespace
} // namespace pellion
