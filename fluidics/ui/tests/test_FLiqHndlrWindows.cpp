/*
 * Tests the liquid handler's control panel, calibration, go-to, volume and rinse-position windows
 * against an emulated GSIOC bus that holds a GX-274 arm and a syringe unit. Tests that need a
 * connection call Connect first. The arm's command buffer is read in slices, so each check sees
 * only the commands sent since the last read. Arm moves run on the window's mover, so a test
 * clicks, waits until the mover is idle, and only then inspects commands and controls.
 */
#include "fluidics/ui/FEditLiqHndlrVol.h"
#include "fluidics/ui/FLiqHndlrCalibration.h"
#include "fluidics/ui/FLiqHndlrCtrlPanel.h"
#include "fluidics/ui/FLiqHndlrGoto.h"

#include "common/ui/UColorButton.h"
#include "fluidics/UGsiocCmnDrvr.h"
#include "fluidics/ui/UStatusPanel.h"
#include "fluidics/ui/tests/FluidicsWindowFixture.h"
#include "testing/GsiocBusEmulator.h"
#include "testing/Gx274ArmEmulator.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>

#include <algorithm>

using namespace pellion;
using namespace pellion::testing;

namespace {

using TStrings = std::vector<std::string>;

// The liquid handler's windows on the global liquid handler, its arm (unit 20) and syringe
// pump (unit 0) on an emulated GSIOC bus.
class LiqHndlrWindow : public FluidicsWindowTest {
protected:
    LiqHndlrWindow() {
        RestartGsiocUnit();
        auto arm = std::make_unique<TGx274ArmUnit>(LiqHndlrArmUnitId);
        // The raw pointer is taken before ownership moves to the bus, so NewArmCommands can still
        // reach the arm's buffer; it stays valid only while FBus holds the unit.
        FArm = arm.get();
        FBus.AddUnit(std::move(arm));
        FBus.AddUnit(std::make_unique<TGx274SyringeUnit>(0));
    }
    ~LiqHndlrWindow() override {
        // Disconnect comes before the GSIOC restart, and only when a handler exists.
        if (CurrentLiqHndlr())
            CurrentLiqHndlr()->Disconnect();
        RestartGsiocUnit();
    }

    TGX274LiqHndlr& Liq() { return *CurrentLiqHndlr(); }
    void Connect() {
        // Connect must return 1. The handshake's commands are then read and dropped, so later
        // checks see only what the test itself caused.
        ASSERT_EQ(Liq().Connect(), 1);
        NewArmCommands();
    }
    TStrings NewArmCommands() {
        const TStrings all = FArm->BufferedCommands();
        // The start is clamped with min, so a buffer shorter than what was already seen gives an
        // empty slice instead of an out-of-range iterator. Example: 5 buffered and 3 seen returns
        // the last 2 and sets FArmSeen to 5.
        TStrings fresh(all.begin() + std::ptrdiff_t(std::min(FArmSeen, all.size())), all.end());
        FArmSeen = all.size();
        return fresh;
    }
    // Polls with a limit of 30000; false means the mover was still busy, so callers ASSERT on it.
    bool WaitIdle(TLiqHndlrMover& Mover) { return WaitFor([&] { return !Mover.Busy(); }, 30000); }

    TGsiocBusEmulator FBus{*FAdapters, "GSIOC001", SystemClock()};
    TGx274ArmUnit* FArm = nullptr;
    std::size_t FArmSeen = 0;
};

bool Contains(const TStrings& Commands, const std::string& Command) {
    return std::find(Commands.begin(), Commands.end(), Command) != Commands.end();
}

} // namespace

TEST_F(LiqHndlrWindow, PanelEditsTheRacksAndKeepsTheArmButtonsOffWhileNotConnected) {
    TfrmLiqHnldrCtrlPnl panel;
    EXPECT_FALSE(panel.btnHome->isEnabled());
    EXPECT_FALSE(panel.btnGoto->isEnabled());
    EXPECT_EQ(panel.grpArm->toolTip(), "Buttons are disabled because liquid handler is not connected");
    EXPECT_EQ(panel.StatusBar1->Status().Text, "Not connected");
    EXPECT_FALSE(panel.btnConnect->isVisibleTo(&panel));
    panel.ChooseRackType(2, 1);
    EXPECT_EQ(panel.asgRacks->item(1, 2)->text(), "343");
    // Only the leading number of a list choice lands in the cell: this entry stores 62.
    EXPECT_TRUE(panel.EnterElevation(2, "62 (1.5 ml microtubes in 13x100 glass vials)"));
    EXPECT_EQ(panel.asgRacks->item(2, 2)->text(), "62");
    const int beeps = FDesktop.Beeps;
    // A non-numeric elevation is refused with exactly one beep, and the rack keeps the 62 entered
    // before.
    EXPECT_FALSE(panel.EnterElevation(2, "deep"));
    EXPECT_EQ(FDesktop.Beeps, beeps + 1);
    EXPECT_EQ(Liq().Racks().GetRack(2)->VialBottomElevation(), 62);
    EXPECT_EQ(panel.asgRacks->item(2, 1)->text(), "N/A");
    Png(panel, "LiqHndlrCtrlPnl");
}

TEST_F(LiqHndlrWindow, HomeRunsOnItsOwnThreadWithTheButtonsDisabled) {
    Connect();
    TfrmLiqHnldrCtrlPnl panel;
    // Refreshed by hand, so the arm buttons reflect the connection made before the panel existed.
    panel.UpdateControls();
    ASSERT_TRUE(panel.btnHome->isEnabled());
    EXPECT_EQ(panel.StatusBar1->Status().Text, "Connected");
    QTest::mouseClick(panel.btnHome, Qt::LeftButton);
    // Right after the click the mover is still busy, so every arm button is off until WaitIdle
    // returns.
    EXPECT_TRUE(panel.Mover().Busy());
    EXPECT_FALSE(panel.btnHome->isEnabled());
    EXPECT_FALSE(panel.btnCalibrate->isEnabled());
    ASSERT_TRUE(WaitIdle(panel.Mover()));
    EXPECT_TRUE(panel.btnHome->isEnabled());
    EXPECT_TRUE(Contains(NewArmCommands(), "H"));
}

TEST_F(LiqHndlrWindow, CalibrationMovesToTheSiteAndNudgesWithinTheArmsReach) {
    Connect();
    TfrmLiqHnldrCalib window(Liq());
    window.cbClampHeight->setEditText("250");
    window.cbOffsetTool->setCurrentIndex(0);
    EXPECT_FALSE(window.btnSetAndStart->isEnabled());
    window.cbClampHeight->setEditText("125");
    EXPECT_TRUE(window.btnSetAndStart->isEnabled());
    Png(window, "LiqHndlrCalib_Setup");
    // The clamp-height prompt appears only when the stored height differs from 125. Answers are
    // queued before the click because the prompts come in order.
    if (Liq().ClampHeight() != 125)
        FPrompts.Answer(mrYes);  // the change of clamp height
    FPrompts.Answer(mrOk);       // the warning before the arm moves
    QTest::mouseClick(window.btnSetAndStart, Qt::LeftButton);
    EXPECT_FALSE(window.btnClose->isEnabled());  // the move runs
    ASSERT_TRUE(WaitIdle(window.Mover()));
    EXPECT_TRUE(window.pcCalib->isTabVisible(1));
    const TStrings toSite = NewArmCommands();
    ASSERT_FALSE(toSite.empty());
    EXPECT_EQ(toSite.back(), "SZ120.0");  // tool "125" on the X-Y tab
    Png(window, "LiqHndlrCalib_Calibration");

    QTest::mouseClick(window.NudgeButtons[TNudge::nUp], Qt::LeftButton);
    ASSERT_TRUE(WaitIdle(window.Mover()));
    EXPECT_EQ(NewArmCommands().back(), "SZ121.0");
    // Up until past the top: the last moves stay at the axis maximum.
    const double top = Liq().Instr().Z_Max();
    // The count goes two clicks past the axis maximum. Example: with Z_Max 125, 6 clicks; the
    // first 4 reach 125 and the last 2 must stay there.
    for (int i = 0; i < int(top - 121) + 2; ++i) {
        QTest::mouseClick(window.NudgeButtons[TNudge::nUp], Qt::LeftButton);
        ASSERT_TRUE(WaitIdle(window.Mover()));
    }
    TStrings heights;
    for (const std::string& c : NewArmCommands())
        if (c.starts_with("SZ"))
            heights.push_back(c);
    ASSERT_FALSE(heights.empty());
    char expected[32];
    // Formatted with one decimal, the same form the arm's SZ commands use.
    std::snprintf(expected, sizeof expected, "SZ%.1f", top);
    EXPECT_EQ(heights.back(), expected);  // kept within the axis maximum
    for (const std::string& h : heights)
        EXPECT_LE(std::stod(h.substr(2)), top) << h;
    double x = 0, y = 0, z = 0;
    FArm->Position(x, y, z);
    EXPECT_DOUBLE_EQ(z, top);
}

TEST_F(LiqHndlrWindow, GotoWithoutRacksOpensOnXyzAndMovesToATypedPoint) {
    Connect();
    TfrmLiqHnldrGoto window;
    window.SetLiquidHandler(&Liq());
    EXPECT_EQ(window.pcGoto->currentIndex(), 1);
    window.edtX->clear();
    // 9999 lies beyond the X axis, so Move stays disabled.
    QTest::keyClicks(window.edtX, "9999");  // beyond the axis
    EXPECT_FALSE(window.btnMove->isEnabled());
    window.edtX->clear();
    // A comma is accepted as the decimal separator here.
    QTest::keyClicks(window.edtX, "100,5");
    window.edtZ->clear();
    QTest::keyClicks(window.edtZ, "50");
    ASSERT_TRUE(window.btnMove->isEnabled());
    Png(window, "LiqHndlrGoto_XYZ");
    QTest::mouseClick(window.btnMove, Qt::LeftButton);
    ASSERT_TRUE(WaitIdle(window.Mover()));
    const TStrings moved = NewArmCommands();
    ASSERT_FALSE(moved.empty());
    EXPECT_EQ(moved.back(), "SZ50.0");
    // After the move, the Z field shows the target in MmText's format.
    EXPECT_EQ(window.edtZ->text(), QString::fromStdString(MmText(50)));
}

TEST_F(LiqHndlrWindow, GotoWithRacksOpensOnSample) {
    Liq().SetRack(1, 2);
    TfrmLiqHnldrGoto window;
    window.SetLiquidHandler(&Liq());
    // Once a rack is set, the window opens on the sample tab instead of XYZ.
    EXPECT_EQ(window.pcGoto->currentIndex(), 0);
    EXPECT_EQ(window.cbRows->count(), 20);
    Png(window, "LiqHndlrGoto_Sample");
}

TEST_F(LiqHndlrWindow, VolumeAndRinsePositionDialogs) {
    Liq().SetRack(2, 1);
    Liq().SetRinseRack(1);
    Liq().SetRinseRow(4);
    TfrmEditLiqHndlrVol volume(Liq());
    // "0,5" with a comma becomes a tube diameter of 0.5 once OK is clicked.
    volume.cbTubeID->setEditText("0,5");
    QTest::mouseClick(volume.btnCalculate, Qt::LeftButton);
    const QString calculated = volume.edtTotalVol->text();
    EXPECT_FALSE(calculated.isEmpty());
    Png(volume, "EditLiqHndlrVol");
    QTest::mouseClick(volume.btnOK, Qt::LeftButton);
    EXPECT_EQ(volume.result(), QDialog::Accepted);
    EXPECT_DOUBLE_EQ(Liq().TubeDiameter(), 0.5);
    QTest::mouseClick(volume.btnHelp, Qt::LeftButton);
    ASSERT_FALSE(FPrompts.Prompts().empty());
    EXPECT_EQ(FPrompts.Prompts().back().HelpContext, 10017);

    TfrmSetRinsePos rinse(Liq());
    // The rinse dialog starts from the rack and row set on the handler above.
    EXPECT_EQ(rinse.Rack(), 1);
    EXPECT_EQ(rinse.Row(), 4);
    EXPECT_EQ(rinse.cbRow->count(), 11);
    Png(rinse, "SetRinsePos");
}
