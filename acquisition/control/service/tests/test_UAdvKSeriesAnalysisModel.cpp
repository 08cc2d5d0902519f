// The service window's rules without widgets: the settings grid, the measurement paths, the
// runs and the sweep files, on the simulated instrument with scripted decays ("No thread"), and
// through the capture pipeline where the controller measures.

#include "acquisition/control/service/UAdvKSeriesAnalysisModel.h"

#include "acquisition/control/datawindow/UAcqPlotReadOut.h"
#include "acquisition/control/service/UAdvKSeriesAnalysisView.h"
#include "acquisition/control/service/tests/AdvKSeriesStand.h"
#include "acquisition/core/data/USweepFile.h"
#include "acquisition/core/instrument/KR_HwLib.h"
#include "testing/FakeClockRun.h"
#include "testing/TempHome.h"
#include "testing/UserLocale.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

namespace pellion {
namespace {

using pellion::testing::AdvKSeriesStandTest;
using pellion::testing::TPipelineServiceMeasure;

// Fixture for the model tests. Through the stand it provides FModel, FInstr, Scripted() with its
// recorded decays and scripts, FPrompts, FClock, FLoop, FHome, FTemperature, FCntnr and FDirect,
// and each TEST_F below starts from a fresh one.
class AdvKSeriesModelTest : public AdvKSeriesStandTest {};

// ---- sweeps ---------------------------------------------------------------------------------

TEST_F(AdvKSeriesModelTest, SweepCountsHalvesToEvenAndRewritesStop) {
    // One sweep to run. The expected point count, rewritten Stop text and first X values are the
    // ones the model must produce from the Start, Stop and Step texts.
    struct Case {
        std::int32_t Type;
        const char *Start, *Stop, *Step;
        std::int32_t Count;
        const char* NewStop;
        std::vector<double> FirstXs;
    };
    // Drive case: the rewritten stop 14671000 is 4925000 plus 4873 steps of 2000, the last of 4874
    // points, one step past the 14670000 typed. Phase case: 0, 3, 6, 9 are four points, so Stop is
    // rewritten down from 10 to 9, the last point actually reached.
    const Case cases[] = {
        {stDriveFreq, "4925000", "14670000", "2000", 4874, "14671000", {4925000, 4927000, 4929000}},
        {stMixPhase, "0", "10", "3", 4, "9", {0, 3, 6, 9}},
    };
    // Short scripted decays keep the 4874-point drive sweep quick; 256 is the sample count the
    // stand is asked to use.
    UseShortDecays(256);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Stop);
        // Each case counts only its own decays, so the recorded list is emptied first.
        Scripted().Decays.clear();
        TAdvKSeriesControls& k = FModel->Controls();
        k.SweepType = c.Type;
        k.SweepStart = c.Start;
        k.SweepStop = c.Stop;
        k.SweepStep = c.Step;
        FModel->SweepClick();
        const TLineSeries& maxMin = FModel->Series(fsMaxMin);
        ASSERT_EQ(maxMin.Count(), c.Count);
        // One recorded decay per plotted point: the sweep measures once per X value and adds
        // nothing extra.
        EXPECT_EQ(std::int32_t(Scripted().Decays.size()), c.Count);
        EXPECT_EQ(k.SweepStop, c.NewStop);
        for (std::size_t i = 0; i < c.FirstXs.size(); ++i)
            EXPECT_EQ(maxMin.XValues()[i], c.FirstXs[i]);
        // The last X equals the rewritten Stop, so the edit and the curve agree on where the sweep
        // ended.
        EXPECT_EQ(maxMin.XValues().back(), std::stod(c.NewStop));
        EXPECT_FALSE(FModel->ContDecayRunning());
        EXPECT_EQ(k.SweepCaption, "Sweep");
    }
    // The drive sweep moved the drive and kept its distance to the mixer.
    const TDecayMeasSettings& last = Scripted().Decays.back();
    EXPECT_EQ(last.MixPhase, 9);
}

TEST_F(AdvKSeriesModelTest, RepeatedSweepPlotsByRunningIndex) {
    UseShortDecays(256);
    TAdvKSeriesControls& k = FModel->Controls();
    k.SweepType = stMixPhase;
    k.SweepStart = "5";
    k.SweepStop = "9";
    k.SweepStep = "1";
    // Two repetitions of 5..9 step 1 give 2 x 5 = 10 decays, plotted against the running index
    // 0..9 rather than against the phase.
    k.SweepRepCount = "2";
    FModel->SweepClick();
    const TLineSeries& maxMin = FModel->Series(fsMaxMin);
    ASSERT_EQ(maxMin.Count(), 10);
    for (std::int32_t i = 0; i < 10; ++i)
        EXPECT_EQ(maxMin.XValues()[std::size_t(i)], i);
    // Index 7 is the third point of the second pass: 5 + 2 = 7.
    EXPECT_EQ(Scripted().Decays[7].MixPhase, 7);  // second repetition, third value
}

TEST_F(AdvKSeriesModelTest, StopLeavesTheSweepBeforeTheNextDecayAndRestoresItsCaption) {
    UseShortDecays(256);
    TAdvKSeriesControls& k = FModel->Controls();
    k.SweepType = stMixPhase;
    k.SweepStart = "0";
    // 101 points would be measured if nothing stopped the sweep, so reaching exactly three shows
    // the stop took effect.
    k.SweepStop = "100";
    k.SweepStep = "1";
    // Runs after each decay with the running count. While the sweep runs the button reads "Stop",
    // and clicking it again ends the sweep before the fourth decay starts.
    Scripted().AfterDecay = [&](std::int32_t Count) {
        EXPECT_TRUE(FModel->ContDecayRunning());
        EXPECT_EQ(FModel->Controls().SweepCaption, "Stop");
        if (Count == 3)
            FModel->SweepClick();  // the button's second role
    };
    FModel->SweepClick();
    // Three decays of the 101: none was measured after the second click.
    EXPECT_EQ(Scripted().Decays.size(), 3u);
    EXPECT_FALSE(FModel->ContDecayRunning());
    EXPECT_EQ(k.SweepCaption, "Sweep");
}

// A bad edit is refused before anything is cleared: the last sweep's curve, its Stop edit and
// the instrument stay as they were, and the message names the field and what it takes.
TEST_F(AdvKSeriesModelTest, ABadSweepEditIsToldByNameBeforeTheLastCurveIsWiped) {
    UseShortDecays(256);
    TAdvKSeriesControls& k = FModel->Controls();
    k.SweepType = stMixPhase;
    k.SweepStart = "5";
    k.SweepStop = "9";
    k.SweepStep = "1";
    // A good 5..9 sweep is run first, so its five points, recorded decays and Stop text can be
    // checked as untouched after each refused edit.
    FModel->SweepClick();
    ASSERT_EQ(FModel->Series(fsMaxMin).Count(), 5);
    const std::size_t decays = Scripted().Decays.size();

    // Field is a pointer to the string member being edited, so one loop can put bad text into any
    // of the sweep edits.
    struct Case {
        std::string TAdvKSeriesControls::*Field;
        const char* Text;
        const char* Message;
    };
    // A step of 0.0000001 over 5..9 would give 4 / 1e-7 = 40,000,000 points, far above the
    // 1,000,000 allowed, so it is refused like a zero step. A comma decimal and the hexadecimal
    // and dollar forms are refused for the whole-number fields.
    const Case cases[] = {
        {&TAdvKSeriesControls::SweepStep, "0",
         "Step must be a number other than 0 that gives at most 1000000 points from the start to the stop value; "
         "\"0\" is not."},
        {&TAdvKSeriesControls::SweepStep, "0.0000001",
         "Step must be a number other than 0 that gives at most 1000000 points from the start to the stop value; "
         "\"0.0000001\" is not."},
        {&TAdvKSeriesControls::SweepStart, "abc", "Start value must be a number; \"abc\" is not."},
        {&TAdvKSeriesControls::SweepStop, "", "Stop value must be a number; \"\" is not."},
        {&TAdvKSeriesControls::SweepStart, "NAN", "Start value must be a number; \"NAN\" is not."},
        {&TAdvKSeriesControls::SweepRepCount, "0", "Rep. count must be a whole number from 1 to 1000000; \"0\" is not."},
        {&TAdvKSeriesControls::SweepRepCount, "-1",
         "Rep. count must be a whole number from 1 to 1000000; \"-1\" is not."},
        {&TAdvKSeriesControls::SweepPause, "2,5",
         "Pause (ms) must be a whole number from 0 to 3600000; \"2,5\" is not."},
        // Hexadecimal is no whole number of a field: not 16 repetitions, not a 100 ms pause.
        {&TAdvKSeriesControls::SweepRepCount, "0x10",
         "Rep. count must be a whole number from 1 to 1000000; \"0x10\" is not."},
        {&TAdvKSeriesControls::SweepPause, "$64", "Pause (ms) must be a whole number from 0 to 3600000; \"$64\" is not."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Text);
        // The good text is kept and put back after the case, so each refusal is tested alone and
        // not caused by an earlier case's text.
        const std::string kept = k.*c.Field;
        k.*c.Field = c.Text;
        try {
            FModel->SweepClick();
            // Reached only if SweepClick returned without throwing an Exception.
            ADD_FAILURE() << "no refusal";
        } catch (const Exception& E) {
            EXPECT_EQ(E.Message(), c.Message);
        }
        k.*c.Field = kept;
        // The refusal must come before the series is cleared, so the earlier five points survive.
        EXPECT_EQ(FModel->Series(fsMaxMin).Count(), 5) << "the last curve was wiped";
        EXPECT_EQ(Scripted().Decays.size(), decays);
        EXPECT_EQ(k.SweepStop, "9");
        EXPECT_FALSE(FModel->ContDecayRunning());
        EXPECT_EQ(k.SweepCaption, "Sweep");
    }
}

// A set-temperature sweep holds every point it would set to the range "3 Set Temp" holds (the
// instrument's 4 - 65 C): one outside is refused by its field before any set point is written,
// where the word's limit would otherwise have driven the chamber to some 148 C.
TEST_F(AdvKSeriesModelTest, ASetTemperatureSweepOutsideTheInstrumentsRangeIsRefusedBeforeItStarts) {
    UseShortDecays(256);
    TAdvKSeriesControls& k = FModel->Controls();
    k.SweepType = stSetTemp;
    // A valid set point is set first, so the value read next is a known starting point that
    // refused sweeps must leave alone.
    ASSERT_TRUE(FModel->CellValidate(1, 3, "23"));
    struct Case {
        const char *Start, *Stop, *Step, *Message;
    };
    // Each case reaches past 4 - 65 C somewhere. 150 fails at the start. 70 fails at the stop. 60
    // in steps of 2 ends at 66, past the 65 typed. 10 down by 2 ends at 2. 3.4 starts below 4.
    const Case cases[] = {
        {"150", "152", "1", "Start value must keep the set temperatures within 4.0 - 65.0 C; the sweep would set 150 C."},
        {"60", "70", "1", "Stop value must keep the set temperatures within 4.0 - 65.0 C; the sweep would set 70 C."},
        {"60", "65", "2", "Stop value must keep the set temperatures within 4.0 - 65.0 C; the sweep would set 66 C."},
        {"10", "2", "-2", "Stop value must keep the set temperatures within 4.0 - 65.0 C; the sweep would set 2 C."},
        {"3.4", "10", "1", "Start value must keep the set temperatures within 4.0 - 65.0 C; the sweep would set 3 C."},
    };
    // The set point before any refused sweep. Each refusal must leave it exactly as it was, since
    // nothing may be written before the check.
    const double setPoint = FInstr->GetDesiredSetTemperature();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.Start) + ".." + c.Stop);
        k.SweepStart = c.Start;
        k.SweepStop = c.Stop;
        k.SweepStep = c.Step;
        try {
            FModel->SweepClick();
            ADD_FAILURE() << "no refusal";
        } catch (const Exception& E) {
            EXPECT_EQ(E.Message(), c.Message);
        }
        EXPECT_EQ(FInstr->GetDesiredSetTemperature(), setPoint);
        // Nothing is measured for a refused sweep; the list stays empty because the earlier cases
        // were refused too.
        EXPECT_TRUE(Scripted().Decays.empty());
        // Unlike an accepted sweep, a refused one does not rewrite the Stop edit.
        EXPECT_EQ(k.SweepStop, c.Stop);
        EXPECT_FALSE(FModel->ContDecayRunning());
    }
    // The edges themselves are set points the instrument takes.
    k.SweepStart = "63";
    k.SweepStop = "65";
    k.SweepStep = "1";
    {
        // Each point waits on the clock between its status updates.
        pellion::testing::TFakeClockDriver mover(FClock, 10);
        FModel->SweepClick();
    }
    EXPECT_EQ(Scripted().Decays.size(), 3u);
    // Near rather than equal: the set point read back is within 0.2 C of the 65 requested.
    EXPECT_NEAR(FInstr->GetDesiredSetTemperature(), 65, 0.2);
}

TEST_F(AdvKSeriesModelTest, UnknownSweepTypeRaisesAndRestoresTheFlag) {
    UseShortDecays(256);
    // 10 matches no sweep type the model knows, so SweepClick must throw and still leave the
    // running flag and caption as they were.
    FModel->Controls().SweepType = 10;
    try {
        FModel->SweepClick();
        FAIL() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "unknown sweep type");
    }
    EXPECT_FALSE(FModel->ContDecayRunning());
    EXPECT_EQ(FModel->Controls().SweepCaption, "Sweep");
    EXPECT_TRUE(Scripted().Decays.empty());
}

// ---- the settings grid ----------------------------------------------------------------------

TEST_F(AdvKSeriesModelTest, GridEditsConvertAsTheTableSaysAndRefuseBadValues) {
    // A reference to the live settings, so each Holds lambda reads the values after its edit.
    const TDecayMeasSettings& s = FModel->CapItem().DecayMeasSettings;
    // Col 1 takes the value in its unit and col 2 the digital form, for the row. Holds checks what
    // the settings show after the edit, accepted or not.
    struct Case {
        std::int32_t Col, Row;
        const char* Text;
        bool Accepted;
        std::function<bool()> Holds;
    };
    // Row 15 is entered in ms (5 -> 0.005 s), row 20 in microseconds (40 -> 40e-6 s) and row 24 in
    // ms with a comma decimal (2,5 -> 0.0025 s). Row 11 sets the drive-to-mixer difference, and
    // col 2 of row 23 selects 3750000 by the code 4 while 0 is refused.
    const std::vector<Case> cases{
        {1, 9, "15000000", true, [&] { return std::abs(s.XtalDriveFreq - 15e6) < 1; }},
        {1, 11, "85000", true, [&] { return std::abs(s.XtalDriveFreq - s.MixFreq - 85000) < 1; }},
        {2, 9, "1000000", true, [&] { return s.XtalDriveFreq == FInstr->DdsIntToFreq(1000000); }},
        {1, 15, "5", true, [&] { return s.XtalDriveTime == 0.005; }},
        {1, 21, "7", true, [&] { return s.DecayAverage == 7; }},
        {1, 25, "31", true, [&] { return s.MixPhase == 31; }},
        {1, 25, "256", false, [&] { return s.MixPhase == 31; }},
        {1, 21, "abc", false, [&] { return s.DecayAverage == 7; }},
        {1, 13, "70000", false, [&] { return FModel->MainPcbLimitsAndValues().DriveDacMax != 70000 % 65536; }},
        {1, 20, "40", true, [&] { return FModel->MainPcbLimitsAndValues().DecayDiscardTime == 40e-6; }},
        {2, 23, "4", true, [&] { return s.DecaySamplingFreq == 3750000; }},
        {2, 23, "0", false, [&] { return s.DecaySamplingFreq == 3750000; }},
        {1, 24, "2,5", true, [&] { return s.AfterDecayDelay == 0.0025; }},
        {2, 12, "-1", false, [&] { return true; }},
        {1, 5, "1", false, [&] { return true; }},  // a measured value
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.Row) + ":" + c.Text);
        EXPECT_EQ(FModel->CellValidate(c.Col, c.Row, c.Text), c.Accepted);
        // Checked for every case, so a refused edit is also seen to leave the setting unchanged.
        EXPECT_TRUE(c.Holds());
    }
    EXPECT_EQ(FModel->Cell(1, 25), "31");
    // Row 22 shows the decay type as text: "Average" for type 2, else "Raw".
    EXPECT_EQ(FModel->Cell(1, 22), s.DecayType == 2 ? "Average" : "Raw");
}

// "3 Set Temp" drives the chamber: it takes what every other way of setting the set point takes,
// in degrees and as the DAC word, and refuses the rest with their message.
TEST_F(AdvKSeriesModelTest, SetTempRefusesValuesOutsideTheInstrumentsRangeWithTheCommonMessage) {
    ASSERT_TRUE(FModel->CellValidate(1, 3, "23"));
    // The same limits expressed as DAC words, for col 2, which takes the set-temperature word
    // rather than degrees.
    const std::string hot = IntToStr(FInstr->CelsiusToSetWord(150));
    const std::string cold = IntToStr(FInstr->CelsiusToSetWord(-40));
    struct Case {
        std::int32_t Col;
        std::string Text;
        bool Accepted;
    };
    // The edges 4 and 65 are accepted. 3.9 and 65.1 just outside are refused, and so are the words
    // for 150 C and -40 C.
    const std::vector<Case> cases{{1, "150", false}, {1, "-40", false}, {1, "3.9", false}, {1, "65.1", false},
                                  {2, hot, false},    {2, cold, false},   {1, "4", true},     {1, "65", true},
                                  {1, "37.5", true}};
    // The last accepted set point. A refused edit must leave the instrument on it.
    double expected = FInstr->GetDesiredSetTemperature();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.Col) + ":" + c.Text);
        // Prompts are cleared per case, so exactly one message counts against each refusal and
        // none against an acceptance.
        FPrompts.Clear();
        EXPECT_EQ(FModel->CellValidate(c.Col, 3, c.Text), c.Accepted);
        if (c.Accepted) {
            expected = FInstr->GetDesiredSetTemperature();
            // An accepted edit reaches the instrument within 0.2 C of the text, with either
            // decimal separator.
            EXPECT_NEAR(expected, StrToFloatAnySeparator(c.Text), 0.2);
            EXPECT_TRUE(FPrompts.Prompts().empty());
        } else {
            EXPECT_EQ(FInstr->GetDesiredSetTemperature(), expected);
            ASSERT_EQ(FPrompts.Prompts().size(), 1u);
            EXPECT_EQ(FPrompts.Prompts()[0].Box.Text, "Set temperature outside range (4.0 - 65.0 C)");
        }
    }
}

TEST_F(AdvKSeriesModelTest, CrystalListSetsElevenForBothAndMinusOneForTheLastZero) {
    const std::vector<std::string> items = FModel->ComboItems(1);
    // Six entries: item 4 "2 + 3" selects both crystals and item 5, the second "0", selects none.
    ASSERT_EQ(items, (std::vector<std::string>{"0", "1", "2", "3", "2 + 3", "0"}));
    // Arguments are column, row and item index. Item 4 sets XtalIndex to 11 and item 5 sets it to
    // -1.
    ASSERT_TRUE(FModel->ComboChange(1, 1, 4));
    EXPECT_EQ(FModel->CapItem().DecayMeasSettings.XtalIndex, 11);
    ASSERT_TRUE(FModel->ComboChange(1, 1, 5));
    EXPECT_EQ(FModel->CapItem().DecayMeasSettings.XtalIndex, -1);
    // Index 6 is past the six items, so it is refused and the -1 stays.
    EXPECT_FALSE(FModel->ComboChange(1, 1, 6));
    EXPECT_EQ(FModel->CapItem().DecayMeasSettings.XtalIndex, -1);
}

TEST_F(AdvKSeriesModelTest, EditabilityFollowsTheTable) {
    // Column 0 holds the names and is never editable.
    for (std::int32_t row = 0; row < AdvGridRowCount; ++row) {
        SCOPED_TRACE(row);
        EXPECT_FALSE(FModel->CanEditCell(0, row));
        // Col 1 is editable on rows 1 to 30 except rows 4 to 8, the measured values.
        const bool num = row >= 1 && row <= 30 && (row < 4 || row > 8);
        EXPECT_EQ(FModel->CanEditCell(1, row), num);
        // Col 2, the digital form, is editable only on the rows listed.
        const bool dig = row == 3 || row == 9 || row == 10 || row == 12 || row == 14 || row == 16 || row == 18 ||
                         row == 20 || row == 23 || (row >= 26 && row <= 30);
        EXPECT_EQ(FModel->CanEditCell(2, row), dig);
    }
    EXPECT_EQ(FModel->GetEditorType(1, 2), TAdvGridEditor::geCheckBox);
    EXPECT_EQ(FModel->GetEditorType(1, 23), TAdvGridEditor::geComboEdit);
    EXPECT_EQ(FModel->GetEditorType(1, 13), TAdvGridEditor::geNonNegativeInt);
    EXPECT_EQ(FModel->GetEditorType(1, 14), TAdvGridEditor::geFloat);
    // The drop-down of row 23 starts at 15000000 and holds 4 + 3 + 31 = 38 entries.
    EXPECT_EQ(FModel->ComboItems(23).front(), "15000000");
    EXPECT_EQ(FModel->ComboItems(23).size(), 4u + 3u + 31u);
}

TEST_F(AdvKSeriesModelTest, DiffAndFitBoxesSetTheDecayType) {
    TDecayMeasSettings& s = FModel->CapItem().DecayMeasSettings;
    // An average of 1 is too few for a differential decay, so DiffClick must raise it.
    s.DecayAverage = 1;
    FModel->Controls().Fit = true;
    // Diff and Fit exclude each other. Diff unchecks Fit, selects Raw and raises the average from
    // 1 to 2, the two decays a difference needs.
    FModel->DiffClick(true);
    EXPECT_FALSE(FModel->Controls().Fit);
    EXPECT_EQ(s.DecayType, DecayTypeRaw);
    EXPECT_EQ(s.DecayAverage, 2);
    // Fit in turn unchecks Diff and switches the record to averaged.
    FModel->FitClick(true);
    EXPECT_FALSE(FModel->Controls().Diff);
    EXPECT_EQ(s.DecayType, DecayTypeAveraged);
}

// ---- measuring --------------------------------------------------------------------------------

TEST_F(AdvKSeriesModelTest, DifferentialDecayNeedsARawRecordOfTwoDecays) {
    // An averaged record of 4 with Diff checked does not meet Raw with Average >= 2, so the click
    // only shows the message.
    UseShortDecays(512, 4, DecayTypeAveraged);
    FModel->Controls().Diff = true;
    FModel->OneDecayClick();
    EXPECT_EQ(FPrompts.MessageTexts(), (std::vector<std::string>{"Decay type must be Raw and Average >= 2"}));
    EXPECT_TRUE(Scripted().Decays.empty());
}

// "+" keeps the half-sum of the two decays, "-" their half-difference (second minus first).
TEST_F(AdvKSeriesModelTest, PhaseDecaysMeasureHalfAveragesAtPhases16And0AndRestoreTheAverage) {
    // The script gives the first decay 10 and the second 40: "-" gives (40 - 10) / 2 = 15, "+"
    // gives (40 + 10) / 2 = 25.
    for (const auto& [phase, expected] : {std::pair{TDecPhase::dpMinus, (40.0 - 10.0) / 2},
                                          std::pair{TDecPhase::dpPlus, (40.0 + 10.0) / 2}}) {
        SCOPED_TRACE(expected);
        Scripted().Decays.clear();
        Scripted().Downloads.clear();
        // An average of 5 is set so its return after the pair shows up distinctly from the 2 each
        // phase decay uses.
        UseShortDecays(512, 5, DecayTypeAveraged);
        FModel->Controls().NoThread = false;
        FModel->Controls().DecPhase = phase;
        // Index is the decay's place in the recorded list, so the phase-16 decay reads 10 and the
        // phase-0 decay reads 40.
        Scripted().Script = [](std::int32_t Index, const TDecayMeasSettings&, TKRSeriesMeasData& Data) {
            for (double& y : Data.DecayCurveY)
                y = Index == 0 ? 10 : 40;
        };
        FModel->OneDecayClick();
        ASSERT_EQ(Scripted().Decays.size(), 2u);
        EXPECT_EQ(Scripted().Decays[0].MixPhase, 16);
        EXPECT_EQ(Scripted().Decays[1].MixPhase, 0);
        EXPECT_EQ(Scripted().Decays[0].DecayAverage, 2);
        EXPECT_EQ(Scripted().Decays[1].DecayAverage, 2);
        // The last settings downloaded carry the average of 5 again, so the instrument is left as
        // the user set it.
        ASSERT_FALSE(Scripted().Downloads.empty());
        EXPECT_EQ(Scripted().Downloads.back().DecayAverage, 5);
        EXPECT_EQ(FModel->CapItem().DecayMeasSettings.DecayAverage, 5);
        for (double y : FModel->CapItem().MeasData.DecayCurveY)
            ASSERT_EQ(y, expected);
    }
}

TEST_F(AdvKSeriesModelTest, SaveSweepAsksForTheNameWithTheSweepFilter) {
    // One point, so the saved file's Y values are known exactly: {2}.
    FModel->Series(fsMaxMin).AddXY(1, 2);
    const std::string name = FHome.Path("asked.swp");
    FPrompts.ChooseFile(name);
    FModel->SaveSweepClick();
    ASSERT_EQ(FPrompts.Prompts().size(), 1u);
    EXPECT_EQ(FPrompts.Prompts()[0].Choice.Filter, "Sweep files (*.swp)|*.swp");
    EXPECT_EQ(FPrompts.Prompts()[0].Choice.DefaultExt, "swp");
    EXPECT_EQ(ReadSweepFile(name).Y, (TDoubleArray{2}));
    // An empty choice stands for a cancelled dialog. Opening then must keep the one point plotted.
    FPrompts.ChooseFile("");  // cancelled: nothing read, nothing changed
    FModel->OpenSweepClick();
    EXPECT_EQ(FModel->Series(fsMaxMin).Count(), 1);
}

TEST_F(AdvKSeriesModelTest, AFailedMeasurementIsReportedAndNothingIsPlotted) {
    UseShortDecays();
    FModel->Controls().NoThread = false;
    // The scripted measurement ends with error code -3 instead of data.
    Scripted().FailWith = -3;
    FModel->OneDecayClick();
    ASSERT_FALSE(FModel->DebugMessages().empty());
    // rfind with position 0 tests that the last debug message starts with the error text.
    EXPECT_EQ(FModel->DebugMessages().back().rfind("FCapItem.ErrorCode <> RC_OK: ", 0), 0u);
    // A failed decay must not reach the decay plot.
    EXPECT_EQ(FModel->Series(fsDecayMeas).Count(), 0);
}

TEST_F(AdvKSeriesModelTest, SpectrumOfAThousandSamplesFromPointTenHas256Bins) {
    FModel->Controls().FFT = true;
    TDoubleArray curve(1000);
    // A cosine at 0.1 cycles per sample, which at the 1000 Hz passed below is 100 Hz.
    for (std::size_t i = 0; i < curve.size(); ++i)
        curve[i] = 1000 * std::cos(2 * M_PI * 0.1 * double(i));
    // From point 10 the 1000 samples leave 990. The title reports 256, and the bins are 1000 /
    // 512, about 1.95 Hz wide.
    FModel->PlotDecaySpectrum(10, 1000, nullptr, curve, 1);
    EXPECT_EQ(FModel->ChartTexts(TAdvChart::crtFFT).Title, "FFT of 256 number of samples");
    const TLineSeries& decay = FModel->Series(fsFFTDecay);
    // 255 points, from bin 1 (1000 / 512) to bin 255 (255 x 1000 / 512). Bin 0 is not plotted.
    ASSERT_EQ(decay.Count(), 255);
    EXPECT_DOUBLE_EQ(decay.XValues().front(), 1000.0 / 512);
    EXPECT_DOUBLE_EQ(decay.XValues().back(), 255 * 1000.0 / 512);
    ASSERT_TRUE(FModel->FftApexExists());
    // The apex lies within 2 Hz, about one bin, of the 100 Hz line.
    EXPECT_NEAR(FModel->FftApexX(), 100, 2);
    EXPECT_EQ(FModel->Series(psFFTApexFFTchart).Count(), 1);
    // Without a fit there is no residual, so its spectrum stays empty.
    EXPECT_EQ(FModel->Series(fsFFTResidual).Count(), 0);
}

TEST_F(AdvKSeriesModelTest, FittedDecayShowsFitResidualAndTheirSpectra) {
    // Scripted decays at the third overtone, 768 samples averaged 4 times, with Fit on.
    FitAtOvertone3(768, 4);
    FModel->OneDecayClick();
    ASSERT_TRUE(FModel->CapItem().ResWC().FitParamsOK());
    const double f = Scripted().SimulatedResonance(3 * 4.95e6).Frequency;
    // The fit finds the simulated resonance near 3 x 4.95 MHz to within 50 Hz.
    EXPECT_NEAR(FModel->CapItem().ResWC().FittedFreq(), f, 50);
    // Measured curve, fit and residual each span only the good points, first to last inclusive.
    const std::int32_t good = FModel->CapItem().MeasData.LastGoodDecayPoint -
                              FModel->CapItem().MeasData.FirstGoodDecayPoint + 1;
    EXPECT_EQ(FModel->Series(fsDecayMeas).Count(), good);
    EXPECT_EQ(FModel->Series(fsDecayFit).Count(), good);
    EXPECT_EQ(FModel->Series(fsDecayRes).Count(), good);
    EXPECT_GT(FModel->Series(fsFFTResidual).Count(), 0);
    EXPECT_TRUE(FModel->Controls().FitParamsVisible);
    // Row 2 of the fit-parameter grid names the frequency and shows the fitted value as
    // FloatToStrF with 4 formats it.
    EXPECT_EQ(FModel->FitParamsCell(0, 2), "Freq");
    EXPECT_EQ(FModel->FitParamsCell(1, 2), FloatToStrF(FModel->CapItem().ResWC().FittedFreq(), 4));
}

// An averaged record holds one decay: the differential residual has no last decay to take.
TEST_F(AdvKSeriesModelTest, DiffResidualUsesOnlyDecaysTheRecordHolds) {
    // A raw record of 4 decays with Diff on has a last decay to take, so the residual and its
    // spectrum fill.
    UseShortDecays(512, 4, DecayTypeRaw);
    FModel->DiffClick(true);
    FModel->OneDecayClick();
    EXPECT_GT(FModel->Series(fsDecayRes).Count(), 0);
    EXPECT_GT(FModel->Series(fsFFTResidual).Count(), 0);
    FModel->CellValidate(1, 21, "4");
    // Switching to "Average" leaves one decay in the record while Diff stays checked. Replotting
    // must then leave both residual series empty, not read a decay the record lacks.
    ASSERT_TRUE(FModel->ComboChange(1, 22, 1));  // "Average" with "Diff" still checked
    // The curve is resized to one decay's 512 samples, matching the averaged record.
    FModel->CapItem().MeasData.DecayCurveY.resize(512);
    FModel->PlotDecay();
    FModel->PlotDecaySpectrum(FModel->CapItem().MeasData.FirstGoodDecayPoint, 7500000, nullptr,
                              FModel->CapItem().MeasData.DecayCurveY, 4);
    EXPECT_EQ(FModel->Series(fsDecayRes).Count(), 0);
    EXPECT_EQ(FModel->Series(fsFFTResidual).Count(), 0);
    EXPECT_GT(FModel->Series(fsDecayMeas).Count(), 0);
}

TEST_F(AdvKSeriesModelTest, SetSettingsGivesTheInstrumentTheLimitsAndDownloadsTheSettings) {
    // Row 13 is Drive DAC max. Setting it before the click shows the grid's value reaching the
    // instrument's settings.
    ASSERT_TRUE(FModel->CellValidate(1, 13, "1234"));  // Drive DAC max
    UseShortDecays(256);
    FModel->SetSettingsClick();
    EXPECT_EQ(FInstr->InstrSettings().DriveDacMax, 1234);
    // The item's error code afterwards is 1, and SetSettings measures no decay.
    EXPECT_EQ(FModel->CapItem().ErrorCode, 1);
    EXPECT_TRUE(Scripted().Decays.empty());
    // The item measures decays again afterwards.
    FModel->OneDecayClick();
    EXPECT_EQ(Scripted().Decays.size(), 1u);
}

// A run's point: the fit's values with "Fit", the spectrum's sum and apex with "FFT", else the
// decay's span.
TEST_F(AdvKSeriesModelTest, ContinuousPointFollowsTheBoxes) {
    UseShortDecays(768, 4);
    DriveAtOvertone3();
    FModel->OneDecayClick();
    const TKRSeriesMeasData& d = FModel->CapItem().MeasData;
    FModel->Controls().Fit = false;
    // Fit is off and FFT on, so the run's point is the spectrum's sum, plus an apex point when an
    // apex exists.
    FModel->AddContinuousPoint(1);
    ASSERT_EQ(FModel->Series(fsMaxMin).Count(), 1);
    EXPECT_EQ(FModel->Series(fsMaxMin).YValues()[0], FModel->FftSum());
    EXPECT_EQ(FModel->Series(psFFTPeakContAcq).Count(), FModel->FftApexExists() ? 1 : 0);
    // FFT off too, so the point is the decay's span, max minus min.
    FModel->Controls().FFT = false;
    FModel->AddContinuousPoint(2);
    EXPECT_EQ(FModel->Series(fsMaxMin).YValues()[1], d.MaxDecayY - d.MinDecayY);
    FModel->FitClick(true);
    // Fit with auto gain puts the points on the fit series and the drive-gain series. The max-min
    // series keeps its two earlier points.
    FModel->Controls().AutoGain = true;
    FModel->OneDecayClick();
    ASSERT_TRUE(FModel->CapItem().ResWC().FitParamsOK());
    FModel->AddContinuousPoint(3);
    FModel->AddContinuousPoint(4);
    EXPECT_EQ(FModel->Series(fsContD).YValues()[0], 0);
    EXPECT_EQ(FModel->Series(fsContFreq).YValues()[1], 0);
    EXPECT_EQ(FModel->Series(fsContAmp).YValues()[0], FModel->CapItem().ResWC().FittedAmp());
    EXPECT_EQ(FModel->Series(fsDriveGain).YValues()[0], FModel->CapItem().DecayMeasSettings.XtalDriveGain);
    EXPECT_EQ(FModel->Series(fsMaxMin).Count(), 2);
}

// ---- continuous runs and the quick find ---------------------------------------------------------

TEST_F(AdvKSeriesModelTest, ContDecayWithSetTempSweepTypePlotsTheSetTemperatureWord) {
    FitAtOvertone3(768, 4);
    // With the set-temperature sweep type, each run point plots the set-temperature word read back
    // from the instrument.
    FModel->Controls().SweepType = stSetTemp;
    // Stops after the fourth decay. The first is the single decay that opens the run, so three
    // points are plotted.
    Scripted().AfterDecay = [&](std::int32_t Count) {
        if (Count == 4)
            FModel->RequestStop();
    };
    FModel->ContDecayClick();
    EXPECT_EQ(Scripted().Decays.size(), 4u);
    const TLineSeries& maxMin = FModel->Series(fsMaxMin);
    ASSERT_EQ(maxMin.Count(), 3);  // the first decay is the "One decay" before the run
    for (double y : maxMin.YValues())
        EXPECT_EQ(y, FInstr->InstrStatus().AD_ReadSetTemp);
    EXPECT_EQ(FModel->Series(fsContD).Count(), 0);
    EXPECT_FALSE(FModel->ContDecayRunning());
    EXPECT_EQ(FModel->Controls().ContDecayCaption, "Cont. decay");
}

// "Stop if:" ends the run at the first decay whose extreme lies in its band, the band's two
// edits in either order and both bounds inside.
TEST_F(AdvKSeriesModelTest, StopIfEndsTheRunWhenAnExtremeEntersItsBand) {
    // UseMax picks the Ymax band, else the Ymin band. Decays is how many decays run before the run
    // stops.
    struct Case {
        bool UseMax;
        double Peak;  // of the third decay; the first two peak at 500
        std::int32_t Decays;
    };
    // 1800 and the edge 2096 lie in the band and stop at the third decay, and so does the minimum
    // -1800. 2200 lies outside, so the run goes on until RequestStop after the fifth.
    for (const Case& c : {Case{true, 1800, 3}, Case{true, 2096, 3}, Case{false, -1800, 3}, Case{true, 2200, 5}}) {
        SCOPED_TRACE(c.Peak);
        Scripted().Decays.clear();
        UseShortDecays(256);
        TAdvKSeriesControls& k = FModel->Controls();
        k.StopIf = true;
        k.YmaxInRange = c.UseMax;
        k.YminInRange = !c.UseMax;
        // Low above high: the band is the same whichever order the two edits hold.
        k.YmaxLow = "2096";  // reversed on purpose
        k.YmaxHigh = "1800";
        // Every decay is zero except its last two samples. They hold +500 and -500 for the first
        // two decays, and the case's peak twice for the third.
        Scripted().Script = [&](std::int32_t Index, const TDecayMeasSettings&, TKRSeriesMeasData& Data) {
            std::fill(Data.DecayCurveY.begin(), Data.DecayCurveY.end(), 0.0);
            const std::size_t last = Data.DecayCurveY.size() - 1;  // inside the good points
            Data.DecayCurveY[last - 1] = Index == 2 ? c.Peak : 500;
            Data.DecayCurveY[last] = Index == 2 ? c.Peak : -500;
        };
        Scripted().AfterDecay = [&](std::int32_t Count) {
            if (Count == 5)
                FModel->RequestStop();
        };
        FModel->ContDecayClick();
        EXPECT_EQ(std::int32_t(Scripted().Decays.size()), c.Decays);
    }
}

// Shift held pauses the run between decays; the pause waits on the clock and keeps the loop
// turning, and letting Shift go ends it.
TEST_F(AdvKSeriesModelTest, ShiftHeldPausesTheRunBetweenDecays) {
    pellion::testing::TFakeDesktop desktop;
    UseShortDecays(256);
    // At the second decay Shift goes down and a stop is requested; the stop is only seen once the
    // pause ends.
    Scripted().AfterDecay = [&](std::int32_t Count) {
        if (Count == 2) {
            desktop.Shift = true;
            FModel->RequestStop();  // seen only once the pause is over
        }
    };
    std::atomic<std::int32_t> pauses{0};
    const std::int64_t start = FClock.now();
    {
        // Each tick advances the fake clock by 50 and counts a pause turn. At the third, Shift is
        // released through the loop, so at least 3 x 50 = 150 of clock time passes.
        pellion::testing::TFakeClockDriver mover(FClock, 50, [&] {
            if (++pauses == 3)
                FLoop.invoke([&] { desktop.Shift = false; });
        });
        FModel->ContDecayClick();
    }
    // Two decays: the pause held the run between decays, and the stop ended it before a third.
    EXPECT_EQ(Scripted().Decays.size(), 2u);
    EXPECT_GE(pauses.load(), 3);
    EXPECT_GE(FClock.now() - start, 150);
    EXPECT_FALSE(FModel->ContDecayRunning());
}

TEST_F(AdvKSeriesModelTest, SpeedTestMeasuresADecayFirstAndTellsTheTimePerDecay) {
    pellion::testing::TFakeDesktop desktop;
    UseShortDecays(256);
    FModel->Speed1Click();
    EXPECT_EQ(Scripted().Decays.size(), 1u);
    ASSERT_EQ(FPrompts.MessageTexts().size(), 1u);
    EXPECT_EQ(FPrompts.MessageTexts()[0].rfind("Time = ", 0), 0u);
    // The busy state set for the test is balanced again, back to depth 0.
    EXPECT_EQ(desktop.BusyDepth, 0);
}

TEST_F(AdvKSeriesModelTest, CloseIsRefusedWhileRunningAndNotifiesTheManagerOtherwise) {
    auto manager = std::make_shared<pellion::testing::TRecordingTarget>(FLoop);
    FModel->SetManagerHandle(manager);
    FModel->SetTag(7);
    UseShortDecays(256);
    Scripted().AfterDecay = [&](std::int32_t Count) {
        if (Count == 2) {
            // A close asked for mid-run is refused and logged, and the manager is not notified.
            EXPECT_FALSE(FModel->FormClose());
            FModel->RequestStop();
        }
    };
    FModel->ContDecayClick();
    EXPECT_EQ(FModel->DebugMessages().back(), "Cannot close when ContDecayRunning");
    // Notices to the manager are posted, so pending loop work is processed before the messages are
    // checked.
    FLoop.processPending();
    EXPECT_TRUE(manager->Messages.empty());
    EXPECT_TRUE(FModel->FormClose());
    FLoop.processPending();
    ASSERT_EQ(manager->Messages.size(), 1u);
    EXPECT_EQ(manager->Messages[0].Msg, WM_ADV_FORM_EVENT);
    // WParam 1 is the event kind and LParam carries the form's tag, 7.
    EXPECT_EQ(manager->Messages[0].WParam, 1u);
    EXPECT_EQ(manager->Messages[0].LParam, 7);
}

// Set up for calibration, its close is the calibration window's notice, which the controller
// answers by closing it; the service window's notice would leave it open.
TEST_F(AdvKSeriesModelTest, CloseOfTheCalibrationSetUpNotifiesItsOwnKind) {
    auto manager = std::make_shared<pellion::testing::TRecordingTarget>(FLoop);
    FModel->SetManagerHandle(manager);
    FModel->SetTag(7);
    // The calibration setup's close sends afeCalibrationWindowClosed; the ordinary close sends
    // afeServiceWindowClosed. Both come in order.
    FModel->SetSetupForCalibration(true);
    EXPECT_TRUE(FModel->FormClose());
    FModel->SetSetupForCalibration(false);
    EXPECT_TRUE(FModel->FormClose());
    FLoop.processPending();
    ASSERT_EQ(manager->Messages.size(), 2u);
    EXPECT_EQ(manager->Messages[0].WParam, afeCalibrationWindowClosed);
    EXPECT_EQ(manager->Messages[1].WParam, afeServiceWindowClosed);
}

TEST_F(AdvKSeriesModelTest, ActivationSwitchesBackgroundTemperaturesOffAndDestructionOn) {
    // Activating the window switches background temperature reading off once; destroying the model
    // switches it back on.
    FModel->FormActivate();
    EXPECT_EQ(FTemperature.Switches, (std::vector<bool>{false}));
    FModel.reset();
    EXPECT_EQ(FTemperature.Switches, (std::vector<bool>{false, true}));
}

// The spectrum peak stands above 1818.18 x sqrt(M) first at the fourth drive frequency; the
// peaks before it are low and wander.
TEST_F(AdvKSeriesModelTest, QuickFindStopsAtTheFirstHighSpectrumPeak) {
    FModel->Controls().NoThread = true;
    // The search steps the drive from 5000000 by 2000 per decay.
    FModel->Controls().SweepStart = "5000000";
    FModel->Controls().SweepStep = "2000";
    // Index 0 to 2 give low lines of amplitude 50 whose beat moves by 53000 Hz each decay. Index 3
    // gives amplitude 1000, the first whose peak clears 1818.18 x sqrt(256) = 29090.9.
    Scripted().Script = [](std::int32_t Index, const TDecayMeasSettings& S, TKRSeriesMeasData& Data) {
        const double beat = 1003000 + 53000 * Index;
        const double amplitude = Index < 3 ? 50 : 1000;
        // A second, lower line keeps the peak's left flank off the first bin.
        for (std::size_t i = 0; i < Data.DecayCurveY.size(); ++i) {
            const double t = double(i) / S.DecaySamplingFreq;
            Data.DecayCurveY[i] = amplitude * (std::cos(2 * M_PI * beat * t) + 0.3 * std::cos(2 * M_PI * 203000 * t));
        }
    };
    FModel->QuickFindClick();
    const std::vector<TDecayMeasSettings>& d = Scripted().Decays;
    // Drive frequencies 5000000, 5002000, 5004000 and 5006000 find the peak at the fourth; a fifth
    // decay is then measured at the apex.
    ASSERT_EQ(d.size(), 5u);  // four searching, one fitted at the apex
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_NEAR(d[i].XtalDriveFreq, 5000000 + 2000.0 * double(i), 1);
    // 768 samples less the discarded ones: M = 256, bins of 7.5 MHz / 256.
    EXPECT_EQ(FModel->FftLength(), 256);
    // The apex drive is the fourth decay's mixer plus its beat, 1003000 + 3 x 53000 = 1162000 Hz,
    // to within half a bin, 7500000 / 256 / 2, about 14648 Hz.
    EXPECT_NEAR(d[4].XtalDriveFreq, d[3].MixFreq + 1003000 + 53000 * 3, 7500000.0 / 256 / 2);
    EXPECT_TRUE(FModel->Controls().TrackDriveFreq);
    EXPECT_FALSE(FModel->Controls().Fit);  // as it was before
    EXPECT_FALSE(FModel->ContDecayRunning());
    EXPECT_EQ(FModel->Controls().QuickFindCaption, "Quick find Res");
    // Four max-min points, one per searching decay; the fitted decay at the apex adds none.
    EXPECT_EQ(FModel->Series(fsMaxMin).Count(), 4);
}

TEST_F(AdvKSeriesModelTest, SetFreqTakesOnlyAGoodFit) {
    TDecayMeasSettings& s = FModel->CapItem().DecayMeasSettings;
    s.XtalIndex = 0;
    // Drive 14000000 and mixer 13920000 keep the mixer 80000 Hz below the drive.
    s.XtalDriveFreq = 14000000;
    s.MixFreq = 13920000;
    FModel->RefreshSettingsGrid();
    const TDecayMeasSettings before = s;
    TResonance& res = FCntnr->Xtals().Items(0).Resonances().Items(1);
    res.SetFittedFreq(14852000);
    res.SetFitParamsOK(false);
    // With FitParamsOK false the fitted frequency is ignored and the drive and mixer stay put.
    FModel->SetFreqChange(1);
    EXPECT_EQ(s.XtalDriveFreq, before.XtalDriveFreq);
    EXPECT_EQ(s.MixFreq, before.MixFreq);
    res.SetFitParamsOK(true);
    FModel->SetFreqChange(1);
    // A good fit moves the drive to 14852000 and the mixer with it, keeping the 80000 Hz
    // difference.
    EXPECT_NEAR(s.XtalDriveFreq, 14852000, 1);
    EXPECT_NEAR(s.XtalDriveFreq - s.MixFreq, 80000, 1);
}

TEST_F(AdvKSeriesModelTest, FoundResonanceSetsTheDecaySettingsAndTheCalibrationFrequency) {
    TFoundResonance found;
    found.Xtal = 0;
    found.Caption = "1:3";
    found.DriveFreq = 14851234.4;
    found.MixFreq = 14771234.4;
    found.DriveGain = 0.5;
    found.DecayGain = 2;
    found.DriveTime = 0.002;
    found.AveCount = 8;
    found.SamplingFreq = 3750000;
    found.Wavelength = 1024;
    // The direct source reports one found resonance; FormShow loads it into the list offered by
    // SetResItems.
    FDirect->Found = {found};
    FModel->FormShow();
    EXPECT_EQ(FModel->SetResItems(), (std::vector<std::string>{"1:3"}));
    FModel->SetResChange(0);
    const TDecayMeasSettings& s = FModel->CapItem().DecayMeasSettings;
    EXPECT_EQ(s.DecayAverage, 8);
    EXPECT_EQ(s.Wavelength, 1024);
    EXPECT_NEAR(s.XtalDriveFreq, found.DriveFreq, 1);
    // The calibration frequency takes the whole hertz of 14851234.4: 14851234.
    EXPECT_EQ(FModel->Controls().CalibFreq, "14851234");
    EXPECT_EQ(FModel->CalibrationXtalFreq(), 14851234);
}

class AdvKSeriesPipelineTest : public AdvKSeriesStandTest {
protected:
    // This fixture builds the simulated instrument, so decays come through the controller's
    // pipeline rather than from scripts.
    TDevicePtr<TKSeriesSoftInstr> MakeTheInstrument() override { return MakeInstrument<TKSeriesSoftInstr>(FOps, FLink); }
};

// Through the controller's pipeline on the simulated instrument: a drive 400 Hz off the crystal
// follows the fitted frequency.
TEST_F(AdvKSeriesPipelineTest, ContDecayTracksTheDriveToTheResonance) {
    StartPipeline();
    // Items go to the pipeline's queue. Waiting runs the pipeline until Done holds, with a budget
    // of 60000.
    TPipelineServiceMeasure measure([this](const std::shared_ptr<TCaptureItem>& Item) { Queue(Item); },
                                    [this](const std::function<bool()>& Done) { return RunUntil(Done, 60000); });
    // The stand's model is replaced by one built on the pipeline measure.
    FModel.reset();
    FModel = std::make_unique<TAdvKSeriesAnalysisModel>(*FInstr, measure, FTemperature);
    UseShortDecays(768, 4);
    FModel->Controls().NoThread = false;
    // The drive starts 400 Hz off the resonance; f is that resonance.
    const double f = DriveAtOvertone3(400);
    FModel->FitClick(true);
    FModel->Controls().TrackDriveFreq = true;
    // Called on every change; it stops the run once eight tracking points exist.
    FModel->OnChanged = [&] {
        if (FModel->ContDecayRunning() && FModel->Series(fsContD).Count() >= 8)
            FModel->RequestStop();
    };
    FModel->ContDecayClick();
    EXPECT_GE(FModel->Series(fsContD).Count(), 8);  // the decay under way when it stopped adds one
    const TDecayMeasSettings& s = FModel->CapItem().DecayMeasSettings;
    // After tracking, the drive lies within 100 Hz of the resonance and the mixer keeps 80000 Hz
    // below it.
    EXPECT_LT(std::abs(s.XtalDriveFreq - f), 100);
    EXPECT_NEAR(s.XtalDriveFreq - s.MixFreq, 80000, 1);
    // The model is released while measure, the local it was built with, is still in scope.
    FModel.reset();
}

// ---- sweep files ------------------------------------------------------------------------------

TEST_F(AdvKSeriesModelTest, SweepFileRoundTripsAndACutFileChangesNothing) {
    TLineSeries& maxMin = FModel->Series(fsMaxMin);
    for (std::int32_t i = 0; i < 5; ++i)
        maxMin.AddXY(1000 + i, 0.5 * i);
    const std::string name = FHome.Path("a.swp");
    FModel->SaveSweep(name);
    maxMin.Clear();
    // A foreign point and an apex point, so the open must replace the first and clear the second.
    maxMin.AddXY(-1, -1);
    FModel->Series(psFFTPeakContAcq).AddXY(1, 1);
    FModel->OpenSweep(name);
    ASSERT_EQ(maxMin.Count(), 5);
    EXPECT_EQ(maxMin.XValues(), (TDoubleArray{1000, 1001, 1002, 1003, 1004}));
    EXPECT_EQ(maxMin.YValues(), (TDoubleArray{0, 0.5, 1, 1.5, 2}));
    EXPECT_EQ(FModel->Series(psFFTPeakContAcq).Count(), 0);

    const std::vector<std::uint8_t> whole = pellion::testing::FileBytes(name);
    const std::string cut = FHome.Path("cut.swp");
    // Every prefix of the file, from empty to one byte short, must throw. The five points already
    // loaded stay, down to the last Y of 2.
    for (std::size_t n = 0; n < whole.size(); ++n) {
        SCOPED_TRACE(n);
        pellion::testing::WriteBytes(cut, std::vector<std::uint8_t>(whole.begin(), whole.begin() + std::ptrdiff_t(n)));
        EXPECT_ANY_THROW(FModel->OpenSweep(cut));
        ASSERT_EQ(maxMin.Count(), 5);
        EXPECT_EQ(maxMin.YValues().back(), 2);
    }
}

// The service window's own decimals by span: k 0-1 four, 2 three, 3 two, 4 one, 5-7 none.
TEST(AdvKSeriesReadOut, PanelsTakeTheWindowsDecimalsAndOnlyAxesWithLines) {
    // Invariant settings give a comma thousands separator and a point decimal, so the texts are
    // fixed.
    pellion::testing::TUserLocale locale(InvariantFormatSettings());
    struct Case { double span; const char* text; };
    // Spans 10 to 1e6 give 4, 3, 2, 1 and 0 decimals. A span of 0.01, outside those bands, shows
    // the value unrounded and without grouping.
    for (const Case& c : {Case{10, "X = 1,234.5678"}, Case{100, "X = 1,234.568"}, Case{1000, "X = 1,234.57"},
                          Case{1e4, "X = 1,234.6"}, Case{1e6, "X = 1,235"}, Case{0.01, "X = 1234.5678"}}) {
        SCOPED_TRACE(c.span);
        // The Y2 axis is passed without a line (false), so its panel stays empty. Y1 at span 10
        // shows four decimals.
        const auto panels = SweepChartReadOut(1234.5678, c.span, true, 2.5, 10, false, 7, 10, UserFormatSettings());
        EXPECT_EQ(panels[0], c.text);
        EXPECT_EQ(panels[1], "Y1 = 2.5000");
        EXPECT_EQ(panels[2], "");
    }
}

TEST(SweepFile, CountsThatDisagreeWithTheArraysAreRefused) {
    pellion::testing::TTempHome home;
    const std::string name = home.Path("b.swp");
    WriteSweepFile(name, {1, 2, 3}, {4, 5, 6}, 3);
    std::vector<std::uint8_t> bytes = pellion::testing::FileBytes(name);
    // The count follows a 20-byte header and two 4-byte fields: byte 28.
    const std::size_t countAt = 20 + 4 + 4;  // header, reserved
    // 2 and 4 disagree with the three values written. The third case also sets the count's fourth
    // byte, so that field matches three in no byte order.
    for (std::uint8_t count : {2, 4, 0xFF}) {
        SCOPED_TRACE(int(count));
        std::vector<std::uint8_t> changed = bytes;
        changed[countAt] = count;
        if (count == 0xFF)
            changed[countAt + 3] = 0x7F;
        pellion::testing::WriteBytes(name, changed);
        EXPECT_THROW(ReadSweepFile(name), EFileParserException);
    }
}

} // namespace
} // namespace pellion
