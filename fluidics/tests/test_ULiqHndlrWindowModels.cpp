/*
 * Tests the models behind the liquid handler's windows against a device whose arm records each
 * call as text. The models covered are the rack grid cells, the calibration window's start,
 * nudges, saves and close, the goto window's XYZ and rack pages, the rinse position and the volume
 * form. Prompts are answered from a script queued before the call that asks. Moves run on the
 * mover, so a test calls WaitFinished before it checks the recorded arm calls. The fixture
 * installs its own main event loop and restores the previous one once the mover has finished.
 */
#include "fluidics/ULiqHndlrCalibModel.h"
#include "fluidics/ULiqHndlrGotoModel.h"
#include "fluidics/ULiqHndlrPanelRules.h"
#include "fluidics/ULiqHndlrVolModel.h"

#include "fluidics/tests/LiqHndlrRecordingArm.h"
#include "platform/Messages.h"
#include "testing/ScriptedUserPrompts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace pellion;
using namespace pellion::testing;

namespace {

using TStrings = std::vector<std::string>;

// A liquid handler on the recording arm, the windows' mover, and the main loop that takes the
// mover's completions (each test waits for a move with WaitFinished).
class LiqHndlrWindows : public ::testing::Test {
protected:
    // FRobot is initialised from *FLiqHndlr, which works only because FLiqHndlr is declared, and
    // so constructed, before FRobot. The previous main loop is kept so the destructor can put it
    // back.
    LiqHndlrWindows() : FRobot(UseRecordingArm(*FLiqHndlr)) { FPrevLoop = MainEventLoop(); SetMainEventLoop(&FLoop); }
    ~LiqHndlrWindows() override {
        // Pending moves are finished first, so none completes after FLoop has stopped being the
        // main loop.
        FMover.WaitFinished();
        SetMainEventLoop(FPrevLoop);
    }

    EventLoop FLoop;
    EventLoop* FPrevLoop = nullptr;
    // Must stay declared above FRobot, since FRobot's initialiser dereferences it.
    TDevicePtr<TGX274LiqHndlr> FLiqHndlr = MakeDevice<TGX274LiqHndlr>();
    TRecordingArm& FRobot;
    TLiqHndlrMover FMover;
    TScriptedUserPrompts FPrompts;
};

// The calibration window after "Set and start" with the given tool, its first move done.
class Calibration : public LiqHndlrWindows {
protected:
    // Passing the model's own clamp height text leaves the height unchanged, so only the move
    // warning is asked and one mrOk answer is enough.
    void Start(std::int32_t Tool) {
        FPrompts.Answer(mrOk);  // the warning before the arm moves
        ASSERT_TRUE(FModel.SetAndStart(FModel.ClampHeightText(), Tool));
        FMover.WaitFinished();
        // The start's calls and prompts are dropped so each test checks only what its own steps
        // caused.
        FRobot.Calls.clear();
        FPrompts.Clear();
    }
    // Built after the base fixture, so the device and mover it refers to already exist.
    TLiqHndlrCalibModel FModel{*FLiqHndlr, FMover};
};

} // namespace

// An empty position shows "None" and "N/A" and accepts no elevation. An elevation choice is
// accepted by its leading decimal number, so "62 (…)" stores 62. Texts that begin with a word, a
// hex prefix or a sign character are refused. The final 7 shows that the refused texts left the
// last good value in place.
TEST_F(LiqHndlrWindows, RackGridShowsTypesAndElevationsAndTakesTheNumberOfAChoice) {
    FLiqHndlr->SetRack(1, 2);
    EXPECT_EQ(RackTypeCellText(*FLiqHndlr, 1), "None");
    EXPECT_EQ(ElevationCellText(*FLiqHndlr, 1), "N/A");
    EXPECT_EQ(RackTypeCellText(*FLiqHndlr, 2), "343");
    const TStringArray choices = ElevationChoices(*FLiqHndlr, 2);
    ASSERT_EQ(choices.size(), 2u);
    EXPECT_TRUE(ApplyElevationText(*FLiqHndlr, 2, "62 (1.5 ml microtubes in 13x100 glass vials)"));
    EXPECT_EQ(FLiqHndlr->Racks().GetRack(2)->VialBottomElevation(), 62);
    EXPECT_EQ(ElevationCellText(*FLiqHndlr, 2), "62");
    EXPECT_TRUE(ApplyElevationText(*FLiqHndlr, 2, "7"));
    EXPECT_FALSE(ApplyElevationText(*FLiqHndlr, 2, "low (vials)"));
    EXPECT_FALSE(ApplyElevationText(*FLiqHndlr, 2, "0x40 (vials)"));  // not 64 mm
    EXPECT_FALSE(ApplyElevationText(*FLiqHndlr, 2, "$40"));
    EXPECT_FALSE(ApplyElevationText(*FLiqHndlr, 1, "5"));  // an empty position takes nothing
    EXPECT_EQ(FLiqHndlr->Racks().GetRack(2)->VialBottomElevation(), 7);
}

// Both bounds are inclusive (240 passes, 109 and 250 fail), a comma decimal such as "110,5" is
// accepted, and a tool of -1 or a non-numeric height disables the button.
TEST_F(LiqHndlrWindows, SetAndStartNeedsAClampHeightFrom110To240AndATool) {
    struct Case { const char* Height; std::int32_t Tool; bool Enabled; };
    for (const Case& c : {Case{"125", 0, true}, Case{"240", 1, true}, Case{"110,5", 0, true}, Case{"250", 0, false},
                          Case{"109", 1, false}, Case{"175", -1, false}, Case{"high", 0, false}}) {
        SCOPED_TRACE(c.Height);
        EXPECT_EQ(TLiqHndlrCalibModel::SetAndStartEnabled(c.Height, c.Tool), c.Enabled);
    }
}

// Cancel on the height question ends the start before any arm call, and the window stays hidden.
// On the second try two answers are queued, one for the height question and one for the move
// warning.
TEST_F(LiqHndlrWindows, AChangedClampHeightIsAskedForAndCancelEndsTheStart) {
    TLiqHndlrCalibModel model(*FLiqHndlr, FMover);
    FPrompts.Answer(mrCancel);
    EXPECT_FALSE(model.SetAndStart("175", 1));
    EXPECT_EQ(FPrompts.MessageTexts(), TStrings{"Are you sure you want to change clamp height?"});
    EXPECT_TRUE(FRobot.Calls.empty());
    EXPECT_FALSE(model.CalibrationShown());

    FPrompts.Clear();
    FPrompts.Answer(mrYes);
    FPrompts.Answer(mrOk);
    EXPECT_TRUE(model.SetAndStart("175.0004", 1));
    FMover.WaitFinished();
    EXPECT_EQ(FPrompts.MessageTexts(),
              (TStrings{"Are you sure you want to change clamp height?",
                        "Arm will now move to calibration site. Make sure the right calibration tool is in place!"}));
    ASSERT_FALSE(FRobot.Calls.empty());
    // The height reaches the arm in three-decimal form, so "175.0004" is sent as 175.000.
    EXPECT_EQ(FRobot.Calls.front(), "SetClampHeight 175.000 0.000 0.000");  // before the move
    EXPECT_TRUE(FRobot.CallsOnMakersThread.empty());  // the window's loop waited for none
    EXPECT_TRUE(model.CalibrationShown());
}

// Tool 0 calibrates at Z 115 and tool 1 at 165 on the Z tab. The XY tab, where the window starts,
// sits 5 mm higher. Each case builds a fresh model so the tabs and offsets of one case do not
// carry over.
TEST_F(Calibration, ToolsGiveTheirCalibrationHeightsAndTheXYTabFiveMore) {
    struct Case { std::int32_t Tool; TLiqHndlrCalibModel::TCalibTab Tab; double Z; };
    for (const Case& c : {Case{0, TLiqHndlrCalibModel::ctZ, 115}, Case{1, TLiqHndlrCalibModel::ctZ, 165},
                          Case{0, TLiqHndlrCalibModel::ctXY, 120}, Case{1, TLiqHndlrCalibModel::ctXY, 170}}) {
        TLiqHndlrCalibModel model(*FLiqHndlr, FMover);
        FPrompts.Answer(mrOk);
        ASSERT_TRUE(model.SetAndStart(model.ClampHeightText(), c.Tool));
        FMover.WaitFinished();
        if (c.Tab == TLiqHndlrCalibModel::ctZ) {
            model.ChangeTab(c.Tab);
            FMover.WaitFinished();
        }
        EXPECT_DOUBLE_EQ(model.CalibZ(), c.Z);
        EXPECT_DOUBLE_EQ(FRobot.Z(), c.Z);  // the arm went there
        EXPECT_DOUBLE_EQ(model.CurrentOffsets().Y, FRobot.OffY);
    }
}

// Up on the XY tab is a single direct move of +1 mm that changes only the arm's position, not the
// new Z offset.
TEST_F(Calibration, UpOnTheXYTabMovesOneMillimetreAndLeavesTheNewZ) {
    Start(0);
    const double z = FRobot.Z();
    FModel.Nudge(TNudge::nUp);
    FMover.WaitFinished();
    EXPECT_DOUBLE_EQ(FRobot.Z(), z + 1);
    EXPECT_DOUBLE_EQ(FModel.NewOffsets().Z, FModel.CurrentOffsets().Z);
    ASSERT_EQ(FRobot.Calls.size(), 1u);
    EXPECT_NE(FRobot.Calls[0].find(" direct"), std::string::npos);
}

// Each nudge changes the new offset by 0.1: Left lowers X and Forward raises Y.
TEST_F(Calibration, NudgesStepATenthAndStayWithinTheArmsReach) {
    Start(0);
    FModel.Nudge(TNudge::nLeft);
    FMover.WaitFinished();
    FModel.Nudge(TNudge::nForward);
    FMover.WaitFinished();
    EXPECT_NEAR(FModel.NewOffsets().X, FRobot.OffX - 0.1, 1e-12);
    EXPECT_NEAR(FModel.NewOffsets().Y, FRobot.OffY + 0.1, 1e-12);
    FModel.ChangeTab(TLiqHndlrCalibModel::ctZ);  // asks to save the X-Y offsets first
    FMover.WaitFinished();
    EXPECT_FALSE(FModel.NudgeEnabled(TNudge::nLeft));  // only Z on the Z tab
    // The arm is placed 0.05 above the bottom, so a 0.1 step down would pass below it.
    FRobot.MoveTo(10, 10, 0.05, true);
    FModel.Nudge(TNudge::nDown);
    FMover.WaitFinished();
    EXPECT_DOUBLE_EQ(FRobot.Z(), 0);  // clamped at the bottom
    // The arm stops at 0, yet the Z offset still drops the full 0.1.
    EXPECT_NEAR(FModel.NewOffsets().Z, FModel.CurrentOffsets().Z - 0.1, 1e-12);
}

// Save sends one SetOffsets call. It carries the tab's new values for the axes that tab edits and
// the current values for the rest. With tool 1, Right and Back give X + 0.1 and Y - 0.1 while Z
// stays current.
TEST_F(Calibration, SaveWritesTheTabsNewOffsetsWithTheOtherAxesCurrent) {
    Start(1);
    const TArmPoint current = FModel.CurrentOffsets();
    FModel.Nudge(TNudge::nRight);
    FMover.WaitFinished();
    FModel.Nudge(TNudge::nBack);
    FMover.WaitFinished();
    FPrompts.Answer(mrYes);
    FModel.Save();
    FMover.WaitFinished();
    EXPECT_EQ(FPrompts.MessageTexts().back(), "Do you want to save new X and Y offset values?");
    // Formatted with %.3f to match the text the recording arm writes.
    char expected[128];
    std::snprintf(expected, sizeof expected, "SetOffsets %.3f %.3f %.3f", current.X + 0.1, current.Y - 0.1, current.Z);
    EXPECT_EQ(FRobot.Calls.back(), expected);
    // After a confirmed save, the current offsets take the saved values.
    EXPECT_DOUBLE_EQ(FModel.CurrentOffsets().X, FModel.NewOffsets().X);

    FModel.ChangeTab(TLiqHndlrCalibModel::ctZ);  // nothing differs: no question
    FMover.WaitFinished();
    const TArmPoint before = FModel.CurrentOffsets();
    FModel.Nudge(TNudge::nUp);
    FMover.WaitFinished();
    FPrompts.Answer(mrYes);
    FModel.Save();
    FMover.WaitFinished();
    EXPECT_EQ(FPrompts.MessageTexts().back(), "Do you want to save new Z offset value?");
    std::snprintf(expected, sizeof expected, "SetOffsets %.3f %.3f %.3f", before.X, before.Y, before.Z + 0.1);
    EXPECT_EQ(FRobot.Calls.back(), expected);
    // The No is queued ahead of time and is used only by the later Save, because a nudge asks
    // nothing.
    FPrompts.Answer(mrNo);
    FModel.Nudge(TNudge::nUp);
    FMover.WaitFinished();
    FRobot.Calls.clear();
    FModel.Save();
    FMover.WaitFinished();
    EXPECT_TRUE(FRobot.Calls.empty());  // No stores nothing
    EXPECT_TRUE(FRobot.CallsOnMakersThread.empty());  // the offsets went on the mover's thread
}

// Close homes the arm before calling back. While that move runs, the model reports busy and
// disables the nudges, and the callback fires only after WaitFinished.
TEST_F(Calibration, ControlsAreDisabledWhileAMoveRunsAndCloseHomesFirst) {
    Start(0);
    bool closed = false;
    FModel.Close([&] { closed = true; });
    EXPECT_TRUE(FModel.Busy());
    EXPECT_FALSE(FModel.NudgeEnabled(TNudge::nUp));
    FMover.WaitFinished();
    EXPECT_TRUE(closed);
    EXPECT_EQ(FRobot.Calls, TStrings{"Home"});
}

// With no racks, the window opens on the XYZ page with the sample move disabled and X set to 100
// mm. Z texts accept commas, and after the move the Z text is reformatted through MmText.
TEST_F(LiqHndlrWindows, GotoWithoutRacksOpensOnXyzAndChecksItsNumbers) {
    TLiqHndlrGotoModel model(FMover);
    model.SetLiquidHandler(FLiqHndlr.get());
    EXPECT_TRUE(model.StartsOnXyzPage());
    EXPECT_FALSE(model.SampleMoveEnabled());
    EXPECT_EQ(model.XText, MmText(100));
    EXPECT_TRUE(model.XyzMoveEnabled());
    model.ZText = "200,5";  // above the arm's reach
    EXPECT_FALSE(model.XyzMoveEnabled());
    model.ZText = "20,5";
    ASSERT_TRUE(model.XyzMoveEnabled());
    model.MoveToXyz();
    FMover.WaitFinished();
    EXPECT_EQ(FRobot.Calls.back(), "MoveTo 100.000 100.000 20.500");
    EXPECT_EQ(model.ZText, MmText(20.5));

    // Each of the three bad nudge texts is refused with its own range message, so the same text
    // appears three times.
    for (const char* bad : {"5.1", "-1", "x"}) {
        model.NudgeText = bad;
        EXPECT_FALSE(model.Nudge(TNudge::nLeft));
    }
    EXPECT_EQ(FPrompts.MessageTexts(), TStrings(3, "Nudge value out of range (0 - 5 mm)"));
    model.NudgeText = "5";
    // A nudge of exactly 5 is accepted and moves X from 100 to 95 as a direct move.
    EXPECT_TRUE(model.Nudge(TNudge::nLeft));
    FMover.WaitFinished();
    EXPECT_EQ(FRobot.Calls.back(), "MoveTo 95.000 100.000 20.500 direct");
}

// Racks are listed by position, and the first rack is chosen at the start. Choosing another rack
// updates the row count (11, then 20) and resets the chosen row to 1.
TEST_F(LiqHndlrWindows, GotoListsTheRacksAndTheirRows) {
    FLiqHndlr->SetRack(2, 3);
    FLiqHndlr->SetRack(1, 5);
    TLiqHndlrGotoModel model(FMover);
    model.SetLiquidHandler(FLiqHndlr.get());
    EXPECT_FALSE(model.StartsOnXyzPage());
    EXPECT_EQ(model.RackPositions(), (std::vector<std::int32_t>{3, 5}));
    EXPECT_EQ(model.ChosenRackIndex(), 0);
    EXPECT_EQ(model.RowCount(), 11);
    model.ChooseRack(1);
    EXPECT_EQ(model.RowCount(), 20);
    EXPECT_EQ(model.ChosenRow(), 1);
}

// A rinse rack at an empty position gives -1 for both rack and row. A row past the rack's row
// count keeps the rack but gives -1 for the row.
TEST_F(LiqHndlrWindows, RinsePositionIsMinusOneWhenNoneIsChosen) {
    FLiqHndlr->SetRack(1, 2);
    FLiqHndlr->SetRinseRack(4);  // no rack there
    FLiqHndlr->SetRinseRow(3);
    TSetRinsePosModel none(*FLiqHndlr);
    EXPECT_EQ(none.ResultRack(), -1);
    EXPECT_EQ(none.ResultRow(), -1);
    FLiqHndlr->SetRinseRack(2);
    FLiqHndlr->SetRinseRow(25);  // beyond the rack's 20 rows
    TSetRinsePosModel rackOnly(*FLiqHndlr);
    EXPECT_EQ(rackOnly.ResultRack(), 2);
    EXPECT_EQ(rackOnly.ResultRow(), -1);
    rackOnly.ChooseRow(4);
    // The chosen index 4 maps to row 5, so ChooseRow takes a zero-based index and ResultRow is
    // one-based.
    EXPECT_EQ(rackOnly.ResultRow(), 5);
}

// Comma decimals are parsed. TotalVol is CalcTubingVol scaled by 1000 and formatted with
// FloatToStr. Apply stores the diameter and the tubing volume.
TEST_F(LiqHndlrWindows, VolumeWindowCalculatesAndStoresTypedNumbers) {
    TLiqHndlrVolForm form = VolFormOf(*FLiqHndlr);
    form.Probe = 1;
    form.Module = 2;
    form.TubeID = "0,75";
    form.TubeLength = "800";
    std::string error;
    ASSERT_TRUE(CalculateTotalVol(form, error)) << error;
    EXPECT_EQ(form.TotalVol, FloatToStr(TGX274LiqHndlr::CalcTubingVol(0.75, 800, 2, 1) * 1000));
    ASSERT_TRUE(ApplyVolForm(*FLiqHndlr, form, error)) << error;
    EXPECT_DOUBLE_EQ(FLiqHndlr->TubeDiameter(), 0.75);
    EXPECT_NEAR(FLiqHndlr->TubingVol(), TGX274LiqHndlr::CalcTubingVol(0.75, 800, 2, 1), 1e-12);
    form.TubeLength = "long";
    // A bad length refuses the whole form, and the earlier length of 800 is kept.
    EXPECT_FALSE(ApplyVolForm(*FLiqHndlr, form, error));
    EXPECT_DOUBLE_EQ(FLiqHndlr->TubeLength(), 800);  // nothing half-stored
}
