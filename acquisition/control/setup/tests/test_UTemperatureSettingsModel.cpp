/*
 * Exercises the temperature settings model through its public edits, menu actions, Apply and
 * program files, using a fake controller, a settings stand, scripted user prompts and a recording
 * view. Edits are checked in two phases: each setter says at once whether its text was accepted,
 * while grid, chart and view notifications change only after the fixture's event loop is pumped.
 * Programs are compared as the bytes their own stream writer produces, so model, container and
 * saved file can be matched exactly. Apply, open and save are checked both for what they store and
 * for what they leave untouched when refused.
 */
#include "acquisition/control/setup/UTemperatureSettingsModel.h"

#include "acquisition/control/setup/tests/FakeAcqCtrlrTemperature.h"
#include "acquisition/control/setup/tests/XtalSettingsStand.h"
#include "common/UStreams.h"
#include "testing/ScriptedUserPrompts.h"
#include "testing/UserLocale.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace pellion {
namespace tempsettings_test {

using testing::TFakeAcqCtrlrTemperature;
using testing::TScriptedUserPrompts;
using testing::TXtalSettingsStand;

// Expected message texts, compared whole; the two loop texts are shared by several tests, so any
// change to the model's wording has to be made here too.
const std::string HighWarning =
    "High temperature warning. The flow modules will eventually be as warm as the set temperature! "
    "Please be aware of this when opening the chamber lid.";
const std::string LoopStartText = "Loop start step must be an integer between 1 and number of program rows minus 1";
const std::string TwoRowsText = "You need at least two program rows to use be able to loop";

// Keeps every section number the model reports, in arrival order, so tests can check both which
// parts were redrawn and that nothing was redrawn before the loop was pumped.
class TRecordingView : public ITemperatureSettingsView {
public:
    void TemperatureSettingsUpdated(std::int32_t Section) override { Sections.push_back(Section); }
    std::vector<std::int32_t> Sections;
};

// Serializes a program through its own stream writer so two programs can be compared byte for byte
// rather than field by field.
std::vector<std::uint8_t> ProgramBytes(const TTemperatureProgram& Program) {
    TMemoryStream stream;
    Program.WriteDataToStream(stream);
    return stream.Bytes();
}

// Chart point with defaulted equality, so whole vectors of points can be given to EXPECT_EQ.
struct TPoint {
    double X;
    double Y;
    bool operator==(const TPoint&) const = default;
};

class TemperatureSettingsModelTest : public ::testing::Test {
protected:
    // Runs queued messages until a pass handles none, since handling one update may queue another;
    // call it wherever the model's deferred redraw must already have happened.
    void Pump() {
        while (FLoop.processPending() > 0) {
        }
    }
    // Two steps as a user types them: the temperatures, then the second step's time.
    void TypeTwoSteps() {
        // Worked example: step 1 at 25 C for 10 min and step 2 at 37 C for 20 min give a slope of
        // (37-25)/10 = 1.2 on row 1, and a chart of (0,25), (10,37), then 37 held until 30 min.
        ASSERT_TRUE(FModel.SetProgramCellText(1, tpcTemperature, "25"));
        ASSERT_TRUE(FModel.SetProgramCellText(1, tpcTime, "10"));
        ASSERT_TRUE(FModel.SetProgramCellText(2, tpcTemperature, "37"));
        ASSERT_TRUE(FModel.SetProgramCellText(2, tpcTime, "20"));
        Pump();
    }
    // "Programmed" with the two steps, looping back to step 1.
    void ProgramTwoStepsLoopingToTheFirst() {
        TypeTwoSteps();
        ASSERT_TRUE(FModel.SetLoopStartText("1"));
        FModel.SetUseLoop(true);
        FModel.SetTypeOfControl(TTypeOfControl::tcProgrammed);
        Pump();
    }
    // The current container's program and whether it uses it, read under its lock.
    std::vector<std::uint8_t> ContainerProgramBytes() {
        TCurrentAcqDataCntnrGuard guard(0, false);
        return ProgramBytes(FStand.Container->TemperatureProgram());
    }
    bool ContainerUsesProgram() {
        TCurrentAcqDataCntnrGuard guard(0, false);
        return FStand.Container->UseTemperatureProgram();
    }
    // Row 0 is the header, so step n sits in row n; indexes without checks, so Row must be below
    // ProgramCells().size().
    std::string Cell(std::int32_t Row, std::int32_t Column) const {
        return FModel.ProgramCells()[std::size_t(Row)][std::size_t(Column)];
    }
    std::vector<TPoint> ChartPoints() {
        std::vector<TPoint> points;
        // Reads X and Y values at the same index so each point pairs a time with its temperature.
        TLineSeries& line = FModel.TempSeries();
        for (std::int32_t i = 0; i < line.Count(); ++i)
            points.push_back({line.XValues()[std::size_t(i)], line.YValues()[std::size_t(i)]});
        return points;
    }
    // The container uses a program only when it has steps.
    void SetContainerUsesProgram(bool Value) {
        TCurrentAcqDataCntnrGuard guard(0, false);
        FStand.Container->TemperatureProgram().AddRow(30, 10);
        FStand.Container->SetUseTemperatureProgram(Value);
    }

    // Members are built in declaration order: the point locale comes first, so every number is
    // read and shown with a point, and the loop, controller and view exist before the model that
    // takes them; the model is also destroyed first.
    testing::TUserLocale FLocale{'.'};
    TXtalSettingsStand FStand;
    TScriptedUserPrompts FPrompts;
    TFakeAcqCtrlrTemperature FController;
    TRecordingView FView;
    EventLoop FLoop;
    TTemperatureSettingsModel FModel{FLoop, &FController, &FView};
};

// With no steps entered the grid has a header row plus steps numbered 1 to 199, and the model
// reports no change yet.
TEST_F(TemperatureSettingsModelTest, StartsWithANumberedGridTheDefaultRampTimeAndNoSteps) {
    ASSERT_EQ(FModel.ProgramCells().size(), 200u);
    EXPECT_EQ(FModel.ProgramCells()[0], (TTempProgGridRow{"Step", "Temp. (C)", "Time (min)", "Slope (C/min)"}));
    EXPECT_EQ(Cell(1, tpcStep), "1");
    EXPECT_EQ(Cell(199, tpcStep), "199");
    EXPECT_EQ(FModel.DefaultRampTimeText(), "20");
    EXPECT_EQ(FModel.TempSeries().Title(), "Temp");
    EXPECT_FALSE(FModel.SettingsChanged());
}

// Row 2 is the last step, so it has no next temperature to slope towards and its slope cell stays
// empty; its 20 min are drawn as a hold from 10 to 30, with no arrows because there is no loop.
TEST_F(TemperatureSettingsModelTest, TwoStepsShowTheirSlopeAndTheHeldLastStepOnTheChart) {
    TypeTwoSteps();
    EXPECT_EQ(Cell(1, tpcSlope), "1.2");
    EXPECT_EQ(Cell(2, tpcSlope), "");
    EXPECT_EQ(Cell(2, tpcTemperature), "37");
    EXPECT_EQ(Cell(2, tpcTime), "20");
    EXPECT_EQ(ChartPoints(), (std::vector<TPoint>{{0, 25}, {10, 37}, {30, 37}}));
    EXPECT_TRUE(FModel.Arrows().empty());
    EXPECT_TRUE(FModel.SettingsChanged());
}

// With the loop back to step 1, row 2 now slopes from 37 towards step 1's 25 over its 20 min:
// (25-37)/20 = -0.6, so the chart ends at (30,25) instead of holding 37.
TEST_F(TemperatureSettingsModelTest, ALoopToStepOneSlopesBackAndDrawsTheWayBackToItsStart) {
    TypeTwoSteps();
    ASSERT_TRUE(FModel.SetLoopStartText("1"));
    FModel.SetUseLoop(true);
    Pump();
    EXPECT_TRUE(FModel.TempProg().UseLoop());
    EXPECT_TRUE(FModel.UseLoopChecked());
    EXPECT_EQ(FModel.LoopStartText(), "1");
    EXPECT_EQ(Cell(1, tpcSlope), "1.2");
    EXPECT_EQ(Cell(2, tpcSlope), "-0.6");
    EXPECT_EQ(ChartPoints(), (std::vector<TPoint>{{0, 25}, {10, 37}, {30, 25}}));
    const std::vector<TTempProgArrow>& arrows = FModel.Arrows();
    ASSERT_FALSE(arrows.empty());
    // The way back leaves the end of the program and arrives, head first, at the loop start.
    EXPECT_DOUBLE_EQ(arrows.front().X1, 30);
    EXPECT_DOUBLE_EQ(arrows.front().Y1, 25);
    EXPECT_DOUBLE_EQ(arrows.back().X2, 0);
    EXPECT_DOUBLE_EQ(arrows.back().Y2, 25);
    EXPECT_TRUE(arrows.back().Head);
    EXPECT_TRUE(FPrompts.MessageTexts().empty());
}

TEST_F(TemperatureSettingsModelTest, ALoopStartIsAWholeNumberFromOneInDecimalDigits) {
    TypeTwoSteps();
    ASSERT_TRUE(FModel.SetLoopStartText("1"));
    // Only plain decimal digits, optionally padded with spaces, are taken. Each refused text
    // leaves the stored zero-based start at 0 (step 1), and " 2 " gives 1.
    for (const char* text : {"0x2", "$2", "2.0", "0", "-1", ""}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(FModel.SetLoopStartText(text));
        EXPECT_EQ(FModel.TempProg().LoopStart(), 0);
    }
    EXPECT_TRUE(FModel.SetLoopStartText(" 2 "));
    EXPECT_EQ(FModel.TempProg().LoopStart(), 1);
}

TEST_F(TemperatureSettingsModelTest, ALoopStartTheProgramCannotHaveSwitchesTheLoopOffWithItsReason) {
    struct Case {
        int steps;
        const char* loopStart;
        std::string error;
        bool loopStartOffered;  // the start can be mended
    };
    // With two steps the start must be 1 (rows minus 1), so 2 is refused with the start text and
    // stays editable; with one step any start fails on the row count, and the start field is no
    // longer offered.
    for (const Case& c : {Case{2, "2", LoopStartText, true}, Case{1, "1", TwoRowsText, false},
                          Case{1, "3", TwoRowsText, false}}) {
        SCOPED_TRACE(c.loopStart);
        // A fresh model without a view for each case, so the previous case's loop state cannot
        // carry over.
        TTemperatureSettingsModel model(FLoop, &FController);
        for (int step = 1; step <= c.steps; ++step)
            ASSERT_TRUE(model.SetProgramCellText(step, tpcTemperature, "30"));
        ASSERT_TRUE(model.SetLoopStartText(c.loopStart));
        // Cleared after the cell edits, so only the message raised by switching the loop on is
        // compared.
        FPrompts.Clear();
        model.SetUseLoop(true);
        Pump();
        EXPECT_EQ(FPrompts.MessageTexts(), std::vector<std::string>{c.error});
        EXPECT_FALSE(model.TempProg().UseLoop());
        EXPECT_FALSE(model.UseLoopChecked());
        EXPECT_EQ(model.LoopStartEnabled(), c.loopStartOffered);
    }
}

// Two steps and the first start step offered (2): without a way to mend the start while the
// loop is off, two steps could never loop.
TEST_F(TemperatureSettingsModelTest, AStartStepThatDoesNotFitCanBeMendedWithTheLoopOff) {
    ASSERT_TRUE(FModel.SetProgramCellText(1, tpcTemperature, "25"));
    Pump();
    EXPECT_FALSE(FModel.LoopStartEnabled());  // one step: nothing to loop over
    ASSERT_TRUE(FModel.SetProgramCellText(2, tpcTemperature, "37"));
    Pump();
    EXPECT_EQ(FModel.LoopStartText(), "2");
    EXPECT_TRUE(FModel.LoopStartEnabled());
    FModel.SetUseLoop(true);
    Pump();
    // The start offered by default, step 2, does not fit two steps, so the loop is refused but the
    // start field stays enabled for mending.
    EXPECT_FALSE(FModel.UseLoopChecked());
    EXPECT_TRUE(FModel.LoopStartEnabled());
    ASSERT_TRUE(FModel.SetLoopStartText("1"));
    Pump();
    // With the start fitting and the loop off, the field is disabled again; it comes back once the
    // loop is on.
    EXPECT_FALSE(FModel.LoopStartEnabled());
    FModel.SetUseLoop(true);
    Pump();
    EXPECT_TRUE(FModel.TempProg().UseLoop());
    EXPECT_TRUE(FModel.LoopStartEnabled());
    // Only the first, refused attempt raised a message.
    EXPECT_EQ(FPrompts.MessageTexts(), std::vector<std::string>{LoopStartText});
}

TEST_F(TemperatureSettingsModelTest, MovingTheLoopStartBeyondTheStepsWhileLoopingSwitchesTheLoopOff) {
    TypeTwoSteps();
    ASSERT_TRUE(FModel.SetLoopStartText("1"));
    FModel.SetUseLoop(true);
    Pump();
    ASSERT_TRUE(FModel.TempProg().UseLoop());
    // The text is accepted as a whole number; not fitting two steps shows up afterwards as the
    // loop start message and the loop switched off.
    EXPECT_TRUE(FModel.SetLoopStartText("5"));
    Pump();
    EXPECT_EQ(FPrompts.MessageTexts(), std::vector<std::string>{LoopStartText});
    EXPECT_FALSE(FModel.TempProg().UseLoop());
    EXPECT_EQ(ChartPoints().back(), (TPoint{30, 37}));  // drawn without loop, nothing out of range
}

TEST_F(TemperatureSettingsModelTest, RefusedTextsKeepTheValueAndSayWhy) {
    struct Case {
        std::function<bool()> edit;
        std::string error;
    };
    // Each refusal returns false at once and shows its message after the pump. 3,5 is refused by
    // range, not by format: it reads as 3.5, below 4.
    const std::vector<Case> cases{
        {[&] { return FModel.SetSetTempText("70"); }, "Set temperature has to be within 4 and 65 Celsius"},
        {[&] { return FModel.SetSetTempText("warm"); }, "Set temperature has to be within 4 and 65 Celsius"},
        {[&] { return FModel.SetSetTempText("3,5"); }, "Set temperature has to be within 4 and 65 Celsius"},
        {[&] { return FModel.SetProgramCellText(1, tpcTemperature, "2"); },
         "Temperature has to be within 4 and 65 Celsius"},
        {[&] { return FModel.SetProgramCellText(1, tpcTime, "0.5"); }, "Time has to be within 1 and 10000000 minutes"},
        {[&] { return FModel.SetDefaultRampTimeText("100001"); },
         "Default ramp time has to be within 1 and 100000 minutes"},
        {[&] { return FModel.SetLoopStartText("0"); }, LoopStartText},
        {[&] { return FModel.SetLoopStartText("1.5"); }, LoopStartText},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        FPrompts.Clear();
        EXPECT_FALSE(c.edit());
        Pump();
        EXPECT_EQ(FPrompts.MessageTexts(), std::vector<std::string>{c.error});
    }
    // None of the refused texts reached the model: set temperature 23.0, an empty program, ramp
    // time 20 and the default start index 1 (step 2) remain, so nothing counts as changed.
    EXPECT_EQ(FModel.SetTempText(), "23.0");
    EXPECT_EQ(FModel.TempProg().RowCount(), 0);
    EXPECT_DOUBLE_EQ(FModel.DefaultRampTime(), 20);
    EXPECT_EQ(FModel.TempProg().LoopStart(), 1);
    EXPECT_FALSE(FModel.SettingsChanged());
}

TEST_F(TemperatureSettingsModelTest, ASetTemperatureIsReadInTheUsersFormatWithinTheInstrumentsLimits) {
    // The message quotes the instrument's narrowed limits of 10 to 50 C, not the 4 to 65 used
    // elsewhere.
    FStand.Instr->TemporarilyChangeSetTempLimits(10, 50, 2);
    // The comma locale holds only for this test's scope; the accepted text is then shown back with
    // the user's comma.
    testing::TUserLocale comma(',');
    EXPECT_FALSE(FModel.SetSetTempText("55"));
    Pump();
    EXPECT_EQ(FPrompts.MessageTexts(), std::vector<std::string>{"Set temperature has to be within 10 and 50 Celsius"});
    EXPECT_TRUE(FModel.SetSetTempText("37,5"));
    Pump();
    EXPECT_DOUBLE_EQ(FModel.NewSetTemperature(), 37.5);
    EXPECT_EQ(FModel.SetTempText(), "37,5");
    EXPECT_TRUE(FModel.SettingsChanged());
}

// Either decimal separator is read in either locale, as the status bar's dialog reads it.
TEST_F(TemperatureSettingsModelTest, EveryNumberTakesEitherDecimalSeparatorInEitherLocale) {
    for (const char locale : {',', '.'}) {
        // The thousand separator is set to the other mark, so 25,5 under a point locale and 25.5
        // under a comma locale must still be read as decimals.
        TFormatSettings format = UserFormatSettings();  // as de_DE and en_US have them
        format.DecimalSeparator = locale;
        format.ThousandSeparator = locale == ',' ? '.' : ',';
        testing::TUserLocale user(format);
        for (const char* text : {"25.5", "25,5", " 25.5 "}) {
            SCOPED_TRACE(std::string(1, locale) + " \"" + text + "\"");
            EXPECT_TRUE(FModel.SetSetTempText(text));
            EXPECT_DOUBLE_EQ(FModel.NewSetTemperature(), 25.5);
            EXPECT_TRUE(FModel.SetDefaultRampTimeText(text));
            EXPECT_DOUBLE_EQ(FModel.DefaultRampTime(), 25.5);
        }
    }
    TFormatSettings german = UserFormatSettings();
    german.DecimalSeparator = ',';
    german.ThousandSeparator = '.';
    testing::TUserLocale comma(german);
    // Program cells are read the same way: under the comma locale, 12.5 and 30.5 still become 12.5
    // min and 30.5 C with no message, and the time typed first is kept when the temperature
    // creates the step.
    ASSERT_TRUE(FModel.SetProgramCellText(1, tpcTime, "12.5"));
    ASSERT_TRUE(FModel.SetProgramCellText(1, tpcTemperature, "30.5"));
    Pump();
    ASSERT_EQ(FModel.TempProg().RowCount(), 1);
    EXPECT_DOUBLE_EQ(FModel.TempProg().Temperatures()[0], 30.5);
    EXPECT_DOUBLE_EQ(FModel.TempProg().Times()[0], 12.5);
    EXPECT_TRUE(FPrompts.MessageTexts().empty());
}

TEST_F(TemperatureSettingsModelTest, ANewStepGetsTheDefaultRampTimeUnlessItsTimeWasTypedFirst) {
    // The ramp time is taken when a step is created, so row 1 gets 15 because its temperature came
    // first.
    ASSERT_TRUE(FModel.SetDefaultRampTimeText("15"));
    ASSERT_TRUE(FModel.SetProgramCellText(1, tpcTemperature, "30"));
    Pump();
    EXPECT_EQ(Cell(1, tpcTime), "15");
    // A time typed on the row after the last step stays in the grid only; when its temperature
    // arrives, the step takes 7 rather than the default 15.
    ASSERT_TRUE(FModel.SetProgramCellText(2, tpcTime, "7"));
    Pump();
    EXPECT_EQ(FModel.TempProg().RowCount(), 1);  // no temperature yet: nothing added
    EXPECT_EQ(Cell(2, tpcTime), "7");
    ASSERT_TRUE(FModel.SetProgramCellText(2, tpcTemperature, "40"));
    Pump();
    ASSERT_EQ(FModel.TempProg().RowCount(), 2);
    EXPECT_DOUBLE_EQ(FModel.TempProg().Times()[1], 7);
    EXPECT_DOUBLE_EQ(FModel.TempProg().Temperatures()[1], 40);
}

TEST_F(TemperatureSettingsModelTest, OnlyTemperatureAndTimeUpToTheRowAfterTheLastStepAreEditable) {
    TypeTwoSteps();
    // With two steps, rows 1 to 3 take a temperature and a time, row 3 being the row after the
    // last step where a new step can start. Step and slope are derived, and row 0 is the header.
    EXPECT_TRUE(FModel.CellEditable(1, tpcTemperature));
    EXPECT_TRUE(FModel.CellEditable(3, tpcTime));  // the row after the last step
    EXPECT_FALSE(FModel.CellEditable(4, tpcTemperature));
    EXPECT_FALSE(FModel.CellEditable(1, tpcSlope));
    EXPECT_FALSE(FModel.CellEditable(1, tpcStep));
    EXPECT_FALSE(FModel.CellEditable(0, tpcTemperature));
    EXPECT_FALSE(FModel.SetProgramCellText(4, tpcTemperature, "30"));
    EXPECT_EQ(FModel.TempProg().RowCount(), 2);
    // SetStepValues takes a zero-based index, so with two steps 2 is the highest allowed; 3 must
    // raise the model's assertion rather than add a row.
    try {
        FModel.SetStepValues(3, 30, 10);
        ADD_FAILURE() << "no assertion";
    } catch (const EAssertionFailed& e) {
        EXPECT_EQ(e.Message(), "Cannot set StepIndex beyond Temperature Programs last + 1 row");
    }
    EXPECT_EQ(FModel.TempProg().RowCount(), 2);
}

TEST_F(TemperatureSettingsModelTest, TheGridGrowsTenRowsBeyondTheSteps) {
    // SetStepValues is zero-based, so steps 0 to 194 fill rows 1 to 195; 195 steps then give 205
    // rows, indices 0 to 204, the last numbered 204. The program section's update is run directly
    // rather than through the loop.
    for (int step = 0; step < 195; ++step)
        FModel.SetStepValues(step, 30, 1);
    FModel.DoUpdate(tssProgram);
    EXPECT_EQ(FModel.ProgramCells().size(), 205u);
    EXPECT_EQ(Cell(204, tpcStep), "204");
    EXPECT_EQ(Cell(195, tpcTemperature), "30");
}

TEST_F(TemperatureSettingsModelTest, TheStepMenuInsertsACopyDeletesAndClearsAfterAsking) {
    TypeTwoSteps();
    EXPECT_FALSE(FModel.StepClicked(3));  // no step there: no menu
    ASSERT_TRUE(FModel.StepClicked(2));
    EXPECT_EQ(FModel.DeleteStepCaption(), "Delete step 2");
    // Inserting at step 2 copies it, so rows 2 and 3 both hold 37; deleting step 1 then moves 37
    // up to row 1.
    FModel.InsertStep();
    Pump();
    ASSERT_EQ(FModel.TempProg().RowCount(), 3);
    EXPECT_EQ(Cell(2, tpcTemperature), "37");
    EXPECT_EQ(Cell(3, tpcTemperature), "37");
    ASSERT_TRUE(FModel.StepClicked(1));
    FModel.DeleteStep();
    Pump();
    ASSERT_EQ(FModel.TempProg().RowCount(), 2);
    EXPECT_EQ(Cell(1, tpcTemperature), "37");

    // Cancel leaves both steps; only Yes empties program, grid and chart. Both questions are
    // recorded, so the check is on the second one, at index 1.
    FPrompts.Answer(mrCancel);
    FModel.ClearAll();
    EXPECT_EQ(FModel.TempProg().RowCount(), 2);
    FPrompts.Answer(mrYes);
    FModel.ClearAll();
    Pump();
    EXPECT_EQ(FModel.TempProg().RowCount(), 0);
    EXPECT_EQ(Cell(1, tpcTemperature), "");
    EXPECT_EQ(FModel.TempSeries().Count(), 0);
    ASSERT_EQ(FPrompts.Prompts().size(), 2u);
    EXPECT_EQ(FPrompts.Prompts()[1].Box.Text, "Are you sure you want to clear all steps in the temperature program?");
    EXPECT_EQ(FPrompts.Prompts()[1].Box.Kind, TMsgDlgType::mtWarning);
    EXPECT_EQ(FPrompts.Prompts()[1].Box.Buttons, TMsgDlgButtons(mbYes | mbCancel));
}

TEST_F(TemperatureSettingsModelTest, SwitchingControlOffLeavesProgrammedControlAndProgrammedSwitchesItOn) {
    // Choosing Programmed while control is off switches control on; switching control off again
    // drops back to Manual and hides the program panel.
    FModel.SetTempControlOn(false);
    FModel.SetTypeOfControl(TTypeOfControl::tcProgrammed);
    Pump();
    EXPECT_TRUE(FModel.ProgramPanelVisible());
    EXPECT_TRUE(FModel.TempControlOn());
    FModel.SetTempControlOn(false);
    Pump();
    EXPECT_EQ(FModel.TypeOfControl(), TTypeOfControl::tcManual);
    EXPECT_FALSE(FModel.ProgramPanelVisible());
    EXPECT_FALSE(FModel.TempControlOn());
}

TEST_F(TemperatureSettingsModelTest, TheTypeOfControlIsAChangeOnlyWhenItDiffersFromTheContainers) {
    SetContainerUsesProgram(true);
    // The container already uses a program, so Programmed matches it and is no change, while
    // Manual differs and is one.
    FModel.SetTypeOfControl(TTypeOfControl::tcProgrammed);
    EXPECT_FALSE(FModel.SettingsChanged());
    FModel.SetTypeOfControl(TTypeOfControl::tcManual);
    EXPECT_TRUE(FModel.SettingsChanged());
}

TEST_F(TemperatureSettingsModelTest, EveryChangeRedrawsOnlyWhenItsMessageArrives) {
    // Both setters accept at once, but text, chart and view stay as they were until the pump; the
    // view then gets the manual section before the program section, and the single 30 C step is
    // drawn with two points.
    ASSERT_TRUE(FModel.SetSetTempText("30"));
    ASSERT_TRUE(FModel.SetProgramCellText(1, tpcTemperature, "30"));
    EXPECT_TRUE(FView.Sections.empty());
    EXPECT_EQ(FModel.SetTempText(), "23.0");
    EXPECT_EQ(FModel.TempSeries().Count(), 0);
    Pump();
    EXPECT_EQ(FView.Sections, (std::vector<std::int32_t>{tssManual, tssProgram}));
    EXPECT_EQ(FModel.SetTempText(), "30.0");
    EXPECT_EQ(FModel.TempSeries().Count(), 2);
}

TEST_F(TemperatureSettingsModelTest, SettingsComeFromTheControllerAndTheContainerOrTheDefaultsWithoutInstrument) {
    // 31.25 is shown with one decimal as 31.3, and inactive control reads as control off and
    // Manual.
    FController.SetTemp = 31.25;
    FController.ControlActive = false;
    FModel.SetSettingsFromInstrument();
    Pump();
    EXPECT_EQ(FModel.SetTempText(), "31.3");
    EXPECT_FALSE(FModel.TempControlOn());
    EXPECT_EQ(FModel.TypeOfControl(), TTypeOfControl::tcManual);

    // Without a current instrument, the model falls back to 23.0 C with control on.
    SetCurrentInstrument(nullptr);
    FModel.SetSettingsFromInstrument();
    Pump();
    EXPECT_DOUBLE_EQ(FModel.NewSetTemperature(), 23.0);
    EXPECT_TRUE(FModel.TempControlOn());
    // Makes the stand's instrument current again for the rest of the fixture's lifetime.
    SetCurrentInstrument(FStand.Instr.get());
}

TEST_F(TemperatureSettingsModelTest, ApplySetsControlThenSetPointAndWarnsAboutAHighOne) {
    FController.ControlActive = true;
    FModel.SetSettingsFromInstrument();
    ASSERT_TRUE(FModel.SetSetTempText("45"));
    Pump();
    ASSERT_TRUE(FModel.SettingsChanged());
    // Apply activates control before sending the set point, and 45 C raises the high temperature
    // warning; once applied, the settings count as unchanged.
    EXPECT_TRUE(FModel.ApplyUserSettings());
    EXPECT_EQ(FController.Calls,
              (std::vector<std::string>{"SetTemperatureControlerActive(true)", "SetDesiredSetTemp(45)"}));
    EXPECT_EQ(FPrompts.MessageTexts(), std::vector<std::string>{HighWarning});
    EXPECT_FALSE(FModel.SettingsChanged());

    // Control off: no warning, whatever the set point.
    FPrompts.Clear();
    FController.Calls.clear();
    FModel.SetTempControlOn(false);
    Pump();
    FModel.ApplyUserSettings();
    EXPECT_TRUE(FPrompts.MessageTexts().empty());
    EXPECT_EQ(FController.Calls.front(), "SetTemperatureControlerActive(false)");
}

TEST_F(TemperatureSettingsModelTest, ProgrammedWithoutStepsIsRefusedAndFallsBackToManual) {
    // Programmed with an empty program is refused on Apply: a message is shown, control returns to
    // Manual, the panel is hidden, and the container is not switched to its program.
    FModel.SetTypeOfControl(TTypeOfControl::tcProgrammed);
    Pump();
    FModel.ApplyUserSettings();
    Pump();
    EXPECT_EQ(FPrompts.MessageTexts(),
              std::vector<std::string>{"There are no temperature steps defined! Cannot use programmed temperature."});
    EXPECT_EQ(FModel.TypeOfControl(), TTypeOfControl::tcManual);
    EXPECT_FALSE(FModel.ProgramPanelVisible());
    TCurrentAcqDataCntnrGuard guard(0, false);
    EXPECT_FALSE(FStand.Container->UseTemperatureProgram());
}

// A refused loop stored the choice "Programmed" in the container over its old program, and the
// set point too: nothing is applied until the program can be.
TEST_F(TemperatureSettingsModelTest, AProgramWithARefusedLoopAppliesNothing) {
    ProgramTwoStepsLoopingToTheFirst();
    ASSERT_TRUE(FModel.StepClicked(2));
    FModel.DeleteStep();  // one step left: no loop possible
    Pump();
    ASSERT_TRUE(FModel.UseLoopChecked());
    FPrompts.Clear();
    FController.Calls.clear();
    // Snapshot of the container's old program, so the refusal can be shown to leave it untouched.
    const std::vector<std::uint8_t> before = ContainerProgramBytes();
    // With one step the checked loop cannot hold, so Apply returns false, sends nothing to the
    // controller and leaves the settings counted as changed.
    EXPECT_FALSE(FModel.ApplyUserSettings());
    Pump();
    EXPECT_EQ(FPrompts.MessageTexts(), std::vector<std::string>{TwoRowsText});
    EXPECT_TRUE(FController.Calls.empty());
    EXPECT_TRUE(FModel.SettingsChanged());
    EXPECT_FALSE(ContainerUsesProgram());
    EXPECT_EQ(ContainerProgramBytes(), before);
    // The loop is off now: the next Apply takes the program without it.
    EXPECT_FALSE(FModel.UseLoopChecked());
    EXPECT_TRUE(FModel.ApplyUserSettings());
    EXPECT_TRUE(ContainerUsesProgram());
    EXPECT_EQ(ContainerProgramBytes(), ProgramBytes(FModel.TempProg()));
}

TEST_F(TemperatureSettingsModelTest, AnAppliedProgramIsTheContainersAndComesBackInANewWindow) {
    ProgramTwoStepsLoopingToTheFirst();
    FModel.ApplyUserSettings();
    {
        TCurrentAcqDataCntnrGuard guard(0, false);
        EXPECT_TRUE(FStand.Container->UseTemperatureProgram());
        EXPECT_EQ(ProgramBytes(FStand.Container->TemperatureProgram()), ProgramBytes(FModel.TempProg()));
    }
    // A second model on the same loop, with its own view, reads the container back: Programmed,
    // the loop, the -0.6 slope, and a single redraw covering both sections.
    TRecordingView view;
    TTemperatureSettingsModel again(FLoop, &FController, &view);
    again.SetSettingsFromInstrument();
    Pump();
    EXPECT_EQ(again.TypeOfControl(), TTypeOfControl::tcProgrammed);
    EXPECT_EQ(again.ProgramCells()[2][tpcSlope], "-0.6");
    EXPECT_TRUE(again.UseLoopChecked());
    EXPECT_EQ(ProgramBytes(again.TempProg()), ProgramBytes(FModel.TempProg()));
    EXPECT_EQ(view.Sections, std::vector<std::int32_t>{tssBoth});
}

TEST_F(TemperatureSettingsModelTest, AManualApplyLeavesTheContainersProgramAlone) {
    // The typed steps were never chosen as Programmed, so Apply must not copy them into the
    // container or switch it to a program.
    TypeTwoSteps();
    const std::vector<std::uint8_t> before = ContainerProgramBytes();
    FModel.ApplyUserSettings();
    EXPECT_FALSE(ContainerUsesProgram());
    EXPECT_EQ(ContainerProgramBytes(), before);
}

TEST_F(TemperatureSettingsModelTest, AProgramFileRoundTripsAndADamagedOneChangesNothing) {
    const std::string file = FStand.Home.Path("ramp.plt");
    TypeTwoSteps();
    FModel.SetLoopStartText("1");
    FModel.SetUseLoop(true);
    Pump();
    FPrompts.ChooseFile(file);
    // Save records a single save prompt with the program file filter and extension; the bytes
    // compared later are those of the model's program at save time.
    FModel.SaveProgram();
    ASSERT_EQ(FPrompts.Prompts().size(), 1u);
    EXPECT_EQ(FPrompts.Prompts()[0].Kind, testing::TRecordedPrompt::pkSave);
    EXPECT_EQ(FPrompts.Prompts()[0].Choice.Filter, "Pellion temperature program|*.plt");
    EXPECT_EQ(FPrompts.Prompts()[0].Choice.DefaultExt, "plt");
    const std::vector<std::uint8_t> saved = ProgramBytes(FModel.TempProg());

    // A second model without a view opens the file and gets the same bytes, the loop checked and
    // the -0.6 slope; the opened program counts as a change.
    TTemperatureSettingsModel other(FLoop, &FController);
    FPrompts.ChooseFile(file);
    other.OpenProgram();
    Pump();
    EXPECT_EQ(ProgramBytes(other.TempProg()), saved);
    EXPECT_TRUE(other.UseLoopChecked());
    EXPECT_EQ(other.ProgramCells()[2][tpcSlope], "-0.6");
    EXPECT_TRUE(other.SettingsChanged());

    // Cut short: the read fails with its message and the window's program stays.
    std::filesystem::resize_file(file, std::filesystem::file_size(file) - 6);
    FPrompts.Clear();
    // Row 3 is the row after the last step, so this adds a third step and makes the window's
    // program differ from the saved one, which makes any overwrite by the damaged file visible.
    FModel.SetProgramCellText(3, tpcTemperature, "50");
    Pump();
    const std::vector<std::uint8_t> edited = ProgramBytes(FModel.TempProg());
    FPrompts.ChooseFile(file);
    FModel.OpenProgram();
    Pump();
    ASSERT_EQ(FPrompts.MessageTexts().size(), 1u);
    EXPECT_FALSE(FPrompts.MessageTexts()[0].empty());
    EXPECT_EQ(ProgramBytes(FModel.TempProg()), edited);
}

TEST_F(TemperatureSettingsModelTest, AProgramWhoseLoopNoLongerFitsIsNotSaved) {
    TypeTwoSteps();
    ASSERT_TRUE(FModel.SetLoopStartText("1"));
    FModel.SetUseLoop(true);
    ASSERT_TRUE(FModel.StepClicked(2));
    FModel.DeleteStep();  // one step left: nothing to loop over
    Pump();
    // After deleting step 2 only step 1 remains, drawn as 25 C held for its 10 min with no way
    // back.
    EXPECT_EQ(ChartPoints(), (std::vector<TPoint>{{0, 25}, {10, 25}}));
    FPrompts.ChooseFile(FStand.Home.Path("ramp.plt"));
    FModel.SaveProgram();
    Pump();
    // Save is refused before any file dialog opens, and the loop is unchecked.
    EXPECT_EQ(FPrompts.MessageTexts(), std::vector<std::string>{TwoRowsText});
    for (const testing::TRecordedPrompt& p : FPrompts.Prompts())
        EXPECT_NE(p.Kind, testing::TRecordedPrompt::pkSave);
    EXPECT_FALSE(FModel.UseLoopChecked());
}

TEST_F(TemperatureSettingsModelTest, AFailedSaveShowsItsMessage) {
    TypeTwoSteps();
    FPrompts.ChooseFile(FStand.Home.Root());  // a folder: no file can replace it
    FModel.SaveProgram();
    // Writing over a folder fails and reaches the user as exactly one message; only that the
    // message is not empty is checked.
    ASSERT_EQ(FPrompts.MessageTexts().size(), 1u);
    EXPECT_FALSE(FPrompts.MessageTexts()[0].empty());
}

} // namespace tempsettings_test
} // namespace pellion
