// The auto-program window's rules without the window: edits of the program through its display
// rows, required volumes and time, the checks before a start, the host's events, the default
// program file and the controller's snapshot.

#include "fluidics/UAutoCtrlModel.h"

#include "common/UCmnColorUtils.h"
#include "common/UCmnD2XX.h"
#include "common/UCmnUtil.h"
#include "common/UFileStreamParser.h"
#include "fluidics/UVolumeStrUtils.h"
#include "fluidics/UGsiocCmnDrvr.h"
#include "fluidics/tests/AutoPgrmTestFixture.h"
#include "fluidics/tests/PumpTestFixtures.h"
#include "testing/GsiocBusEmulator.h"
#include "testing/Gx274ArmEmulator.h"
#include "testing/FakeAutoCtrlWindow.h"
#include "testing/ScriptedUserPrompts.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

using namespace pellion;
using namespace pellion::testing;
using namespace std::chrono_literals;

namespace {

// The auto-program world with a model of the window and scripted answers to its questions.
// FPrompts is declared first, so it is built before the model and destroyed after it.
class AutoCtrlModel : public AutoPgrmTest {
protected:
    // The program's steps as (rack, row) pairs in file order, loops as (0, count) ... (0, -1).
    std::vector<std::pair<int, int>> Shape() { return ShapeOf(FModel.Program()); }
    // Flattens a loop recursively. A sample step gives (rack, row); any other step is taken as a
    // loop and gives (0, count), its own steps, then (0, -1). For example, Loop(2, Sample(1, 2))
    // becomes (0, 2), (1, 2), (0, -1).
    static std::vector<std::pair<int, int>> ShapeOf(const TLoopProcs& Loop) {
        std::vector<std::pair<int, int>> shape;
        for (int i = 0; i < Loop.ProcCount(); ++i) {
            const TCustomAutoProc& step = Loop.Items(i);
            if (step.ProcType() == ptDoSample) {
                const auto& s = static_cast<const TAutoDoSample&>(step);
                shape.emplace_back(s.Rack(), s.Row());
                continue;
            }
            const auto& sub = static_cast<const TLoopProcs&>(step);
            shape.emplace_back(0, sub.LoopCount());
            for (auto p : ShapeOf(sub))
                shape.push_back(p);
            shape.emplace_back(0, -1);
        }
        return shape;
    }
    // Appends the step at the program's top level, then rebuilds the display rows so that the rows
    // the assertions read include it.
    void Add(std::unique_ptr<TCustomAutoProc> Step) {
        FModel.Program().Add(std::move(Step));
        FModel.Rebuild();
    }

    TScriptedUserPrompts FPrompts;
    TAutoCtrlModel FModel;
};

using Shape_t = std::vector<std::pair<int, int>>;

} // namespace

TEST_F(AutoCtrlModel, DisplayRowsNestLoopsAndInsertionLandsAboveTheRow) {
    Add(Sample(1, 1));
    Add(Loop(2, Sample(1, 2)));
    // 0 begin, 1 (1,1), 2 loop begin, 3 (1,2), 4 loop end, 5 end
    ASSERT_EQ(FModel.Rows().Count(), 6);
    EXPECT_EQ(FModel.RowKind(0), TProgRowKind::rkProgramBegin);
    EXPECT_EQ(FModel.RowKind(2), TProgRowKind::rkLoopBegin);
    EXPECT_EQ(FModel.RowKind(4), TProgRowKind::rkLoopEnd);
    EXPECT_EQ(FModel.RowKind(5), TProgRowKind::rkProgramEnd);
    EXPECT_EQ(FModel.ProgCellText(3, 0), "    (Rack 1, Row 2)");
    EXPECT_EQ(FModel.ProgCellText(2, 1), "Loop : 2");
    // The loop's begin row stands for the whole loop, and that loop is the program's last
    // top-level step.
    EXPECT_TRUE(FModel.IsProgramLastStep(2));

    // Inserting at a loop's end row appends to that loop.
    EXPECT_EQ(FModel.InsertAt(4, Sample(1, 7)), 4);
    // The new step follows (1, 2) inside the loop. The returned 4 is its own display row, and the
    // loop end has moved to row 5.
    EXPECT_EQ(Shape(), (Shape_t{{1, 1}, {0, 2}, {1, 2}, {1, 7}, {0, -1}}));
}

TEST_F(AutoCtrlModel, CtrlClickInsertsBelowTheSelectedRowAndTheEndRowTakesNothing) {
    Add(Sample(1, 1));
    Add(Sample(1, 2));
    // Row 1 holds (1, 1); the new (2, 5) follows it and is returned as row 2.
    EXPECT_EQ(FModel.InsertSampleBelow(1, 2, 5), 2);
    EXPECT_EQ(Shape(), (Shape_t{{1, 1}, {2, 5}, {1, 2}}));
    EXPECT_EQ(FModel.InsertSampleBelow(0, 1, 9), 1);  // below the begin row: first
    EXPECT_EQ(Shape(), (Shape_t{{1, 9}, {1, 1}, {2, 5}, {1, 2}}));

    const int endRow = FModel.Rows().Count() - 1;
    // The program's end row takes no insertion: the call returns -1 and the program keeps its 4
    // steps.
    EXPECT_EQ(FModel.InsertSampleBelow(endRow, 1, 3), -1);
    EXPECT_EQ(Shape().size(), 4u);
}

TEST_F(AutoCtrlModel, AMovedLoopMovesWhole) {
    Add(Sample(1, 1));
    Add(Loop(2, Sample(1, 2), Sample(1, 3)));
    Add(Sample(1, 4));
    // 0 begin, 1 (1,1), 2 loop, 3 (1,2), 4 (1,3), 5 end of loop, 6 (1,4), 7 end
    EXPECT_EQ(FModel.MoveUp(2), 1);
    EXPECT_EQ(Shape(), (Shape_t{{0, 2}, {1, 2}, {1, 3}, {0, -1}, {1, 1}, {1, 4}}));
    EXPECT_EQ(FModel.MoveDown(1), 2);
    EXPECT_EQ(Shape(), (Shape_t{{1, 1}, {0, 2}, {1, 2}, {1, 3}, {0, -1}, {1, 4}}));
    // The program's own last step does not move down; the first row does not move up.
    EXPECT_EQ(FModel.MoveDown(6), -1);
    EXPECT_EQ(FModel.MoveUp(1), -1);
    EXPECT_EQ(Shape(), (Shape_t{{1, 1}, {0, 2}, {1, 2}, {1, 3}, {0, -1}, {1, 4}}));
}

TEST_F(AutoCtrlModel, DeletingALoopWithStepsAsksAndCancelKeepsIt) {
    Add(Loop(3, Sample(1, 2)));
    Add(Loop(1));
    // Rows are: 0 begin, 1 the loop of 3, 2 its step, 3 its end, 4 the empty loop, 5 that loop's
    // end, 6 the program's end. Cancel leaves all 5 shape entries.
    FPrompts.Answer(mrCancel);
    EXPECT_EQ(FModel.DeleteRow(1), -1);
    ASSERT_EQ(FPrompts.MessageTexts(),
              std::vector<std::string>{"Are you sure you want to delete this entire loop and its included program lines?"});
    EXPECT_EQ(FPrompts.Prompts()[0].Box.Kind, TMsgDlgType::mtWarning);
    EXPECT_EQ(Shape().size(), 5u);

    FPrompts.Answer(mrYes);
    // After Yes, the empty loop moves up to row 1, with its end at row 2.
    EXPECT_EQ(FModel.DeleteRow(1), 1);
    EXPECT_EQ(Shape(), (Shape_t{{0, 1}, {0, -1}}));
    FPrompts.Clear();
    EXPECT_EQ(FModel.DeleteRow(1), 0);  // an empty loop goes without a question; the selection stays above the end row
    EXPECT_TRUE(FPrompts.Prompts().empty());
    EXPECT_TRUE(Shape().empty());
    EXPECT_EQ(FModel.DeleteRow(1), -1);  // the end row is not deleted
}

TEST_F(AutoCtrlModel, ClearPgrmEmptiesOnlyOnYes) {
    Add(Sample(1, 1));
    FPrompts.Answer(mrNo);
    EXPECT_FALSE(FModel.ClearProgram());
    EXPECT_EQ(Shape().size(), 1u);
    FPrompts.Answer(mrYes);
    EXPECT_TRUE(FModel.ClearProgram());
    EXPECT_TRUE(Shape().empty());
    // Only the begin and end rows remain.
    EXPECT_EQ(FModel.Rows().Count(), 2);
    EXPECT_EQ(FPrompts.MessageTexts().back(), "Are you sure to clear all steps?");
}

TEST_F(AutoCtrlModel, AddLoopGoesJustBelowTheSelectedRow) {
    Add(Sample(1, 1));
    Add(Sample(1, 2));
    // The empty loop follows (1, 1), and its begin row, 2, is returned.
    EXPECT_EQ(FModel.AddLoop(1), 2);
    EXPECT_EQ(Shape(), (Shape_t{{1, 1}, {0, 1}, {0, -1}, {1, 2}}));
    EXPECT_EQ(FModel.AddLoop(FModel.Rows().Count() - 1), -1);
}

TEST_F(AutoCtrlModel, AStepOfADamagedFileShowsItsErrorRowWithoutRaising) {
    TLiqAutoPgrm damaged;
    damaged.Add(Sample(1, 1));
    // Rack 6 is not one of the fixture's rack positions. Saving still writes the step; only
    // opening marks it as an error.
    damaged.Add(Sample(6, 2));
    const std::string file = Path("damaged.apf");
    damaged.SaveToFile(file);

    FModel.OpenProgram(file);
    // Rows are: begin, the valid step, the damaged step, end.
    ASSERT_EQ(FModel.Rows().Count(), 4);
    EXPECT_FALSE(FModel.RowHasError(1));
    EXPECT_TRUE(FModel.RowHasError(2));
    EXPECT_EQ(FModel.ProgCellText(2, 0), "Invalid Rack in program");
    // Each other column of the error row still yields a text instead of raising.
    for (int col = 1; col < 4; ++col)
        EXPECT_NO_THROW(FModel.ProgCellText(2, col));
    EXPECT_TRUE(FModel.PgrmError());
    EXPECT_EQ(FModel.Status().StatusText, "Program error: Invalid Rack in program");
}

TEST_F(AutoCtrlModel, AFileThatFailsToOpenLeavesTheProgramAsItWas) {
    Add(Sample(1, 4));
    const std::string file = WriteFile("broken.apf", {'V', 'e', 'l', 't'});
    // Four bytes are not a valid program file, so opening raises, and the steps and rows from
    // before stay.
    EXPECT_ANY_THROW(FModel.OpenProgram(file));
    EXPECT_EQ(Shape(), (Shape_t{{1, 4}}));
    EXPECT_EQ(FModel.Rows().Count(), 3);
}

TEST_F(AutoCtrlModel, ASampleNeedsSpeedTimesTimeAndThePrimeVialTwiceTheTubingOnce) {
    // Speed is in ml/min and pump time in seconds, so row 3 needs 0.1 x 300 / 60 = 0.5 ml. The
    // prime vial at row 1 needs twice the 0.02 ml tubing, 0.04 ml, marked + PV.
    LiqHndlr().SetTubingVol(0.02);
    FModel.Program().SetPrimeRack(1);
    FModel.Program().SetPrimeRow(1);
    Add(Sample(1, 3, 0.1, 300));
    EXPECT_EQ(FModel.SampleCellText(1, 3, 2), VolumeToStr(false, 0.5));
    EXPECT_EQ(FModel.SampleCellText(1, 1, 2), VolumeToStr(false, 0.04) + " + PV");
    EXPECT_EQ(FModel.ProgramTimeText(), "Pgrm time: " + SecondsToShortStr(300));

    // Nested loops repeat the sample 2 x 3 times; the prime volume still counts once.
    Add(Loop(2, Loop(3, Sample(1, 2, 0.1, 300), Sample(1, 1, 0.2, 30))));
    // GetCalcVol counts rows from 0. Index 1 is row 2: 6 runs of 0.5 ml. Index 0 is row 1: the
    // 0.04 ml prime plus 6 runs of 0.2 x 30 / 60 = 0.1 ml.
    EXPECT_NEAR(Rack(1).GetCalcVol(1), 6 * 0.5, 1e-9);
    EXPECT_NEAR(Rack(1).GetCalcVol(0), 0.04 + 6 * 0.1, 1e-9);
    // 300 s for the first sample plus 6 x (300 + 30) s in the loops gives 2280 s.
    EXPECT_NEAR(FModel.ProgramSeconds(), 300 + 6 * 330, 1e-9);
    EXPECT_EQ(FModel.ProgramTimeText(), "Pgrm time: " + SecondsToShortStr(2280));
}

TEST_F(AutoCtrlModel, SampleGridNamesTheRinseVialWhileRinsing) {
    Rack(1).SetSampleName(2, "Buffer");
    // Column 0 is the row number and column 1 the vial's name, with Unnamed for a vial that has
    // none.
    EXPECT_EQ(FModel.SampleCellText(1, 2, 0), "2");
    EXPECT_EQ(FModel.SampleCellText(1, 2, 1), "Buffer");
    EXPECT_EQ(FModel.SampleCellText(1, 3, 1), "Unnamed");
    EXPECT_EQ(FModel.SampleCellText(1, 20, 1), "Unnamed");
    // Row 20 of rack 1 is the fixture's rinse vial, but it is named so only after a rinse position
    // is set and rinsing is turned on.
    LiqHndlr().SetRinsePos(331.5, 7, 20);
    FModel.SetUseRinse(true);
    EXPECT_EQ(FModel.SampleCellText(1, 20, 1), "RINSE POSITION");
    EXPECT_TRUE(FModel.SampleIsRinseVial(1, 20));
    EXPECT_EQ(FModel.SampleCellText(3, 1, 1), "");  // no rack at position 3
}

TEST_F(AutoCtrlModel, CellEditsSetTheStepAndRefuseWhatDoesNotConvert) {
    Add(Loop(2, Sample(1, 2, 0.1, 300)));
    // On the loop begin row only column 1, the loop count, is editable; the program's begin row
    // has no editable cell.
    EXPECT_TRUE(FModel.ProgCellEditable(1, 1));
    EXPECT_FALSE(FModel.ProgCellEditable(1, 2));
    EXPECT_FALSE(FModel.ProgCellEditable(0, 1));
    EXPECT_TRUE(FModel.SetProgCell(1, 1, "Loop : 4"));
    EXPECT_EQ(FModel.ProgCellText(1, 1), "Loop : 4");
    // Hexadecimal forms are refused, and the count stays 4.
    EXPECT_FALSE(FModel.SetProgCell(1, 1, "0x10"));  // not 16 loops
    EXPECT_FALSE(FModel.SetProgCell(1, 1, "Loop : $10"));
    EXPECT_EQ(FModel.ProgCellText(1, 1), "Loop : 4");
    // 0.2 ml/min for 300 s is 1 ml per run, so 4 loop runs give 4 ml for row 2.
    EXPECT_TRUE(FModel.SetProgCell(2, 2, VolumeToStr(true, 0.2)));
    EXPECT_NEAR(Rack(1).GetCalcVol(1), 4 * 1.0, 1e-9);
    EXPECT_FALSE(FModel.SetProgCell(2, 3, "lots"));
    // The refused text leaves the step as it was; column 3 still shows its 1 ml.
    EXPECT_EQ(FModel.ProgCellText(2, 3), VolumeToStr(false, 1.0));
}

TEST_F(AutoCtrlModel, PrimeSpeedIsAcceptedFromZeroToThePumpsMaximum) {
    const double max = CurrentPump()->MaxSpeedMLPerMin();
    EXPECT_TRUE(FModel.SetPrimeSpeedText(VolumeToStr(true, max / 2)));
    // The tolerance of 1 % of the maximum covers the rounding of the text to its volume step.
    EXPECT_NEAR(FModel.Program().PrimeSpeed(), max / 2, max / 100);
    // Three times the maximum and a text with no number are both refused, and the speed set before
    // stays.
    EXPECT_FALSE(FModel.SetPrimeSpeedText(VolumeToStr(true, max * 3)));
    EXPECT_FALSE(FModel.SetPrimeSpeedText("fast"));
    EXPECT_NEAR(FModel.Program().PrimeSpeed(), max / 2, max / 100);
}

TEST_F(AutoCtrlModel, CanStartProgramGivesItsReasonsInOrder) {
    FModel.Rebuild();
    TStringArray reasons;
    // Reasons come in a fixed order: the operational one first, then the program's own.
    EXPECT_FALSE(FModel.CanStartProgram(&reasons));
    EXPECT_EQ(reasons, (TStringArray{"Sampliq is not operational", "Program has no sample steps"}));

    Add(Sample(6, 1));
    reasons.clear();
    EXPECT_FALSE(FModel.CanStartProgram(&reasons));
    // With a step present, the invalid rack replaces the no-sample reason.
    EXPECT_EQ(reasons, (TStringArray{"Sampliq is not operational", "Invalid Rack in program"}));
}

TEST_F(AutoCtrlModel, AHostEventAnsweringFalseStopsItsActionAndStopOnlyCallsItsEvent) {
    Add(Sample(1, 1));
    TAutoCtrlHostEvents events;
    int asked = 0;
    events.OnStartPrime = [&] { ++asked; return false; };
    // OnStartPrime answers false, so priming does not start, although the event was asked once.
    FModel.ExecuteRunAction(TAutoAction::aStartPgrmPrime, events);
    EXPECT_EQ(asked, 1);
    EXPECT_FALSE(FModel.PgrmRunning());

    int stops = 0, resets = 0;
    events.OnStopPrgrm = [&] { ++stops; return true; };
    events.OnResetFnD = [&] { ++resets; return true; };
    FModel.ExecuteRunAction(TAutoAction::aStopPgrm, events);
    FModel.ExecuteRunAction(TAutoAction::aResetFnD, events);
    EXPECT_EQ(stops, 1);
    EXPECT_EQ(resets, 1);
    EXPECT_TRUE(FPrompts.Prompts().empty());  // Stop through the host asks nothing itself

    // HasResetFnD follows whether the events passed in set OnResetFnD.
    TAutoCtrlState state = FModel.ActionInput(1, true, events);
    EXPECT_TRUE(state.HasResetFnD);
    EXPECT_FALSE(FModel.ActionInput(1, true, {}).HasResetFnD);
}

TEST_F(AutoCtrlModel, ADamagedDefaultProgramIsKeptAsideAndNeverOverwritten) {
    const std::vector<std::uint8_t> garbage{'V', 'e', 'l', 't', 'r', 'i', 'x', 0xFF, 0x01};
    const std::string name = DefaultAutoPgrmFileName();
    std::filesystem::create_directories(std::filesystem::path(name).parent_path());
    // The default program file is replaced by bytes that are not a program.
    std::ofstream(name, std::ios::binary).write(reinterpret_cast<const char*>(garbage.data()), std::streamsize(garbage.size()));
    ASSERT_EQ(ReadFile(name), garbage);

    // Loading reports the file as kept aside, starts with an empty program, and copies the bytes
    // unchanged to the .unreadable name.
    const std::string error = FModel.LoadDefaultProgram();
    EXPECT_NE(error.find("kept aside"), std::string::npos) << error;
    EXPECT_TRUE(Shape().empty());
    EXPECT_EQ(ReadFile(name + ".unreadable"), garbage);

    Add(Sample(1, 2));
    // Saving writes the default file anew but leaves the copy untouched, and a new model then
    // loads the saved step without error.
    FModel.SaveAll();
    EXPECT_EQ(ReadFile(name + ".unreadable"), garbage);
    TAutoCtrlModel reopened;
    EXPECT_EQ(reopened.LoadDefaultProgram(), "");
    EXPECT_EQ(ShapeOf(reopened.Program()), (Shape_t{{1, 2}}));
}

TEST_F(AutoCtrlModel, WriteAllToStreamHoldsTheLiquidHandlerThePumpAndTheProgramInOrder) {
    Add(Sample(1, 2));
    TMemoryStream all;
    FModel.WriteAllToStream(all);

    // 4235, version 0, written as every block header is.
    const std::vector<std::uint8_t> header{0x8B, 0x10, 0x00, 0x00};
    // 4235 is 0x108B, written low byte first, followed by version 0 in two more bytes.
    TMemoryStream expected;
    WriteBlockHeader(4235, 0, expected);
    ASSERT_EQ(expected.Bytes(), header);
    // After the header come the liquid handler, the pump, then the program, each as its own writer
    // makes it.
    LiqHndlr().WriteToStream(expected);
    CurrentPump()->WriteToStream(expected);
    FModel.Program().WriteToStream(expected);
    EXPECT_EQ(all.Bytes(), expected.Bytes());
}

// The host's tests stand the window in with a fake: its snapshot begins as the window's.
TEST_F(AutoCtrlModel, TheFakeWindowsSnapshotBeginsAsTheWindowsDoes) {
    TMemoryStream window, fake;
    FModel.WriteAllToStream(window);
    TFakeAutoCtrlWindow stand;
    stand.WriteAllToStream(fake);
    // The fake writes only the 4-byte header, which must equal the start of the model's snapshot.
    ASSERT_EQ(fake.Bytes().size(), 4u);
    EXPECT_TRUE(std::equal(fake.Bytes().begin(), fake.Bytes().end(), window.Bytes().begin()));
}

// ---- the runner's life, with the arm on the GSIOC bus emulator and the simulated pump ----

namespace {

class AutoCtrlRun : public AutoCtrlModel {
protected:
    // Runs in real time with the simulated pump and a GSIOC bus emulator. The emulator carries a
    // GX-274 arm unit on the adapter list built below. Two samples of 0.3 ml/min for 600 s follow.
    void SetUp() override {
        AutoCtrlModel::SetUp();
        LoadD2xxLibrary();
        RestartGsiocUnit();
        FPump = CurrentPump();
        FPump->SetSimulate(true);
        ASSERT_EQ(FPump->Connect(), 1);
        FBus = std::make_unique<TGsiocBusEmulator>(*FAdapters, "GSIOC001", SystemClock());
        FBus->AddUnit(std::make_unique<TGx274ArmUnit>(LiqHndlrArmUnitId));
        ASSERT_EQ(LiqHndlr().Connect(), 1);
        LiqHndlr().SetTubingVol(0.02);
        Add(Sample(1, 2, 0.3, 600));
        Add(Sample(1, 3, 0.3, 600));
    }
    void TearDown() override {
        // The model shuts down first, while the bus and the pump its runner uses still exist.
        FModel.Shutdown();
        RestartGsiocUnit();
        FBus.reset();
        FPump.reset();
        AutoCtrlModel::TearDown();
    }
    void StartPriming() {
        ASSERT_TRUE(FModel.CanStartProgram(nullptr));
        FModel.ExecuteRunAction(TAutoAction::aStartPgrmPrime, {});
        // Priming runs on the runner's thread, so the wait is a bounded real one.
        ASSERT_TRUE(RealWait([this] { return FModel.Runner()->Priming() && FPump->Running(); }, 20000ms));
    }
    // The first sample is being pumped: the arm has reached its vial (the pump stops for the
    // move and starts again after it), and half a minute of pumping follows.
    void WaitFirstSamplePumped() {
        ASSERT_TRUE(RealWait(
            [this] {
                // Display index 1 is the first sample's row, at rack 1, row 2.
                return FModel.Status().RunnerDisplayIndex == 1 && LiqHndlr().CurrentRack() == 1 &&
                       LiqHndlr().CurrentRow() == 2 && FPump->Running();
            },
            20000ms));
    }

    // A system clock, not a fake one, because the runner and the emulator's threads move in real
    // time. FAdapters is declared before FUseList, which is built from it.
    std::shared_ptr<TPtyAdapterList> FAdapters = std::make_shared<TPtyAdapterList>(SystemClock());
    TScopedD2xxListSource FUseList{FAdapters, SystemClock()};
    std::unique_ptr<TGsiocBusEmulator> FBus;
    std::shared_ptr<TCustomPump> FPump;
};

} // namespace

TEST_F(AutoCtrlRun, StopWhilePrimingAsksNothing) {
    StartPriming();
    // Priming shows its status and colours the prime row lime.
    EXPECT_EQ(FModel.Status().StatusText, "Priming. Click start when baseline is stable.");
    EXPECT_EQ(FModel.Status().PrimeRowColor, clLime);
    FModel.ExecuteRunAction(TAutoAction::aStopPgrm, {});
    // Stop during priming asks nothing; the runner then ends with the pump stopped.
    EXPECT_TRUE(FPrompts.Prompts().empty());
    EXPECT_TRUE(RealWait([this] { return !FModel.PgrmRunning(); }, 20000ms));
    EXPECT_FALSE(FPump->Running());
}

TEST_F(AutoCtrlRun, StopWhileRunningAsksAndNoKeepsItRunning) {
    StartPriming();
    FModel.ExecuteRunAction(TAutoAction::aStopPrimeStartPgrm, {});
    ASSERT_TRUE(RealWait([this] { return FModel.Status().StatusText == "Program running..."; }, 20000ms));
    EXPECT_EQ(FModel.Status().ActiveRowColor, clLime);

    // No keeps the program running after the question.
    FPrompts.Answer(mrNo);
    FModel.ExecuteRunAction(TAutoAction::aStopPgrm, {});
    ASSERT_EQ(FPrompts.MessageTexts(), std::vector<std::string>{"Are you sure you want to stop the measurement?"});
    EXPECT_TRUE(FModel.PgrmRunning());

    FModel.ExecuteRunAction(TAutoAction::aPausePumpAndPgrm, {});
    EXPECT_EQ(FModel.Status().StatusText, "Program paused");
    // The pause shows at once, in the status text and in the active row's colour.
    EXPECT_EQ(FModel.Status().ActiveRowColor, clMagentaRow);

    FPrompts.Answer(mrYes);
    FModel.ExecuteRunAction(TAutoAction::aStopPgrm, {});  // a paused program stops too
    EXPECT_TRUE(RealWait([this] { return !FModel.PgrmRunning(); }, 20000ms));
    EXPECT_FALSE(FPump->Running());
}

TEST_F(AutoCtrlRun, ShutdownWhileRunningStopsThePumpAndJoinsTheRunner) {
    StartPriming();
    FModel.EndPriming();
    WaitFirstSamplePumped();
    FModel.Shutdown();
    EXPECT_EQ(FModel.Runner(), nullptr);
    EXPECT_FALSE(FModel.PgrmRunning());
    EXPECT_FALSE(FPump->Running());
}

// In a window the pump commands of a pause, a resume and a run's end go to the pump window's
// command thread (here a list the test carries out as that thread would): none is sent from
// the action itself, the pause shows at once, and the run counts as running until its end's
// stop has reached the pump.
TEST_F(AutoCtrlRun, PauseResumeAndTheEndSendThePumpsCommandsThroughThePumpWindowsQueue) {
    using TQueued = std::vector<std::pair<std::function<void()>, std::function<void()>>>;
    auto queued = std::make_shared<TQueued>();  // the model may outlive a failed assertion here
    // Each pump command and its completion are kept instead of sent, for carryOut to run in order.
    FModel.SetPumpCommandQueue([queued](std::function<void()> Command, std::function<void()> Done) {
        queued->emplace_back(std::move(Command), std::move(Done));
    });
    auto carryOut = [&] {
        // Exactly one command must be waiting. It runs, then its Done, as the pump window's thread
        // would run them.
        ASSERT_EQ(queued->size(), 1u);
        auto [command, done] = std::move(queued->front());
        queued->clear();
        command();
        if (done)
            done();
    };
    StartPriming();
    FModel.EndPriming();
    WaitFirstSamplePumped();

    FModel.ExecuteRunAction(TAutoAction::aPausePumpAndPgrm, {});
    EXPECT_EQ(FModel.Status().StatusText, "Program paused");
    // The pause is already in the runner before the pump stops.
    EXPECT_TRUE(FModel.Runner()->PausedWithPump());
    EXPECT_TRUE(FPump->Running());  // the stop waits in the queue
    carryOut();
    EXPECT_FALSE(FPump->Running());

    FModel.ExecuteRunAction(TAutoAction::aPausePumpAndPgrm, {});  // "Resume"
    // The resume is in the runner at once, while the pump's start still waits in the queue.
    EXPECT_FALSE(FModel.Runner()->Paused());
    EXPECT_FALSE(FPump->Running());
    carryOut();
    EXPECT_TRUE(FPump->Running());

    ASSERT_TRUE(FModel.StopPrgrm(false));
    ASSERT_TRUE(RealWait([this] { return FModel.Runner()->Finished(); }, 20000ms));
    EXPECT_TRUE(FModel.PgrmRunning());  // its end's stop is on its way
    // A new start is refused while the end's stop is pending.
    EXPECT_FALSE(FModel.CanStartProgram(nullptr));
    carryOut();
    // Only once the stop has run does the run end and the runner go.
    EXPECT_FALSE(FModel.PgrmRunning());
    EXPECT_EQ(FModel.Runner(), nullptr);
    EXPECT_FALSE(FPump->Running());
}
