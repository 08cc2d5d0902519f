/*
 * Holds the arm calibration window's state and queues its robot work on the mover. SetAndStart
 * checks the setup, asks about a clamp height change and queues it, then records the tool and
 * calls MoveToCalibSite. That method queues a read of the robot's offsets and the move to the
 * calibration height, and on completion copies the read offsets into both FCurrent and FNew.
 * Nudges move the arm and shift FNew on the nudged axis. Save queues the tab's axes to the robot
 * and counts them as current. Changed tells the window to refresh.
 */
#include "fluidics/ULiqHndlrCalibModel.h"

#include "common/UUserPrompts.h"
#include "fluidics/UTypedNumber.h"
#include "rtl/DelphiRtl.h"

#include <cmath>
#include <memory>

namespace pellion {

namespace {

constexpr double ClampHeightMin = 110, ClampHeightMax = 240;
constexpr double Tool125Z = 115, Tool175Z = 165, XYTabExtraZ = 5;

// Rounds to the nearest multiple of Step: 175.0004 with Step 0.001 gives 175000.4, which rounds to
// 175000 and gives 175.0.
double RoundTo(double Value, double Step) { return std::nearbyint(Value / Step) * Step; }

} // namespace

TLiqHndlrCalibModel::TLiqHndlrCalibModel(TGX274LiqHndlr& LiqHndlr, TLiqHndlrMover& Mover)
    : FLiqHndlr(LiqHndlr), FMover(Mover) {}

TStringArray TLiqHndlrCalibModel::ClampHeightItems() { return {"125", "175", "185"}; }
TStringArray TLiqHndlrCalibModel::OffsetToolItems() { return {"125", "175/185"}; }

std::string TLiqHndlrCalibModel::ClampHeightText() const { return FloatToStr(FLiqHndlr.ClampHeight()); }

// Both ends are included, so 110 and 240 pass. Because OffsetToolItems has two entries, only tool
// index 0 or 1 passes.
bool TLiqHndlrCalibModel::SetAndStartEnabled(std::string_view ClampHeight, std::int32_t ToolIndex) {
    double h = 0;
    return TryTypedNumber(ClampHeight, h) && h >= ClampHeightMin && h <= ClampHeightMax && ToolIndex >= 0 &&
           ToolIndex < std::int32_t(OffsetToolItems().size());
}

bool TLiqHndlrCalibModel::SetAndStart(std::string_view ClampHeight, std::int32_t ToolIndex) {
    if (!SetAndStartEnabled(ClampHeight, ToolIndex) || FMover.Busy())
        return false;
    double h = 0;
    TryTypedNumber(ClampHeight, h);
    // Rounding first lets a typed height equal to the current one pass the 1e-9 test, so there is
    // no question and no queued SetClampHeight.
    h = RoundTo(h, 0.001);
    if (std::abs(h - FLiqHndlr.ClampHeight()) > 1e-9) {
        if (AskQuestion(TMsgDlgType::mtConfirmation, "Are you sure you want to change clamp height?", mbYes | mbCancel,
                        mbCancel) != mrYes)
            return false;
        TGX274LiqHndlr& liqHndlr = FLiqHndlr;
        FMover.Queue([&liqHndlr, h](std::stop_token Stop) { liqHndlr.SetClampHeight(h, Stop); });
    }
    // A cancel here returns false, but a clamp height change queued above stays queued.
    if (AskQuestion(TMsgDlgType::mtWarning,
                    "Arm will now move to calibration site. Make sure the right calibration tool is in place!",
                    mbOKCancel, mbCancel) != mrOk)
        return false;
    // CalibZ reads FToolIndex, so it has to be set before MoveToCalibSite.
    FToolIndex = ToolIndex;
    FCalibrationShown = true;
    MoveToCalibSite();
    return true;
}

// Tool 0 gives 115 and tool 1 gives 165, with 5 added on the X-Y tab; for example, tool 1 on ctXY
// gives 170. FToolIndex stays -1 until SetAndStart sets it, so an earlier call throws.
double TLiqHndlrCalibModel::CalibZ() const {
    double z = 0;
    switch (FToolIndex) {
    case 0:
        z = Tool125Z;
        break;
    case 1:
        z = Tool175Z;
        break;
    default:
        throw Exception("Invalid calibration tool");
    }
    return FTab == ctXY ? z + XYTabExtraZ : z;
}

void TLiqHndlrCalibModel::MoveToCalibSite() {
    // This is evaluated on the GUI thread before anything is queued, so an invalid tool throws
    // here and the arm never moves.
    const double z = CalibZ();
    // Shared by the work, which fills it on the mover's thread, and the completion, which reads it
    // afterwards.
    auto read = std::make_shared<TArmPoint>();
    TGX274LiqHndlr& liqHndlr = FLiqHndlr;
    FMover.Queue(
        [&liqHndlr, read, z](std::stop_token Stop) {
            TArmPoint offsets;
            liqHndlr.GetOffsets(offsets.X, offsets.Y, offsets.Z, Stop);
            *read = offsets;
            liqHndlr.MoveToCalibPos(z, Stop);
        },
        [this, read] {
            // Both take the robot's offsets, so no change is pending until the next nudge.
            FCurrent = FNew = *read;
            Changed();
        });
}

bool TLiqHndlrCalibModel::NudgeEnabled(TNudge Nudge) const {
    // Z nudges are allowed on both tabs; X and Y nudges only on the X-Y tab.
    return !FMover.Busy() && (AxisOfNudge(Nudge) == TAxis::aZ || FTab == ctXY);
}

void TLiqHndlrCalibModel::Nudge(TNudge Nudge) {
    if (!NudgeEnabled(Nudge))
        return;
    const TAxis axis = AxisOfNudge(Nudge);
    // On the X-Y tab, Up and Down move 1 mm. Every other nudge moves 0.1 mm.
    const double step = (axis == TAxis::aZ && FTab == ctXY) ? XYTabZStep : NudgeStep;
    const TArmPoint target = NudgedPoint(RobotPosition(FLiqHndlr), RobotMaxima(FLiqHndlr), Nudge, step);
    const double signedStep = SignedStep(Nudge, step);
    // FNew changes by the full step even when the target is clamped at a limit. Z nudges on the
    // X-Y tab move the arm but leave FNew unchanged.
    if (axis == TAxis::aX)
        FNew.X += signedStep;
    else if (axis == TAxis::aY)
        FNew.Y += signedStep;
    else if (FTab == ctZ)
        FNew.Z += signedStep;
    TGX274LiqHndlr& liqHndlr = FLiqHndlr;
    FMover.Start([&liqHndlr, target](std::stop_token Stop) { liqHndlr.Instr().MoveTo(target.X, target.Y, target.Z, true, Stop); },
                 [this] { Changed(); });
    // Called right away so the window shows the new offset and the busy state before the move
    // ends.
    Changed();
}

void TLiqHndlrCalibModel::Save() {
    if (FMover.Busy())
        return;
    // Each tab writes only its own axes and keeps the current values for the others, so saving Z
    // never sends unsaved X and Y nudges.
    if (FTab == ctZ) {
        if (AskQuestion(TMsgDlgType::mtConfirmation, "Do you want to save new Z offset value?", mbYesNo, mbYes) != mrYes)
            return;
        StoreOffsets({FCurrent.X, FCurrent.Y, FNew.Z});
        // FCurrent is updated at once, before the queued store has run on the robot.
        FCurrent.Z = FNew.Z;
    } else {
        if (AskQuestion(TMsgDlgType::mtConfirmation, "Do you want to save new X and Y offset values?", mbYesNo, mbYes) !=
            mrYes)
            return;
        StoreOffsets({FNew.X, FNew.Y, FCurrent.Z});
        FCurrent.X = FNew.X;
        FCurrent.Y = FNew.Y;
    }
    Changed();
}

void TLiqHndlrCalibModel::ChangeTab(TCalibTab Tab) {
    if (FMover.Busy() || Tab == FTab)
        return;
    // This runs before FTab changes, so Save stores the old tab's axes. If the user declines,
    // MoveToCalibSite then overwrites FNew with the robot's offsets, and the nudges are lost.
    if (FNew.X != FCurrent.X || FNew.Y != FCurrent.Y || FNew.Z != FCurrent.Z)
        Save();
    FTab = Tab;
    MoveToCalibSite();
}

void TLiqHndlrCalibModel::Close(std::function<void()> Closed) {
    TGX274LiqHndlr& liqHndlr = FLiqHndlr;
    FMover.Start([&liqHndlr](std::stop_token Stop) { liqHndlr.GoHome(Stop); }, std::move(Closed));
}

void TLiqHndlrCalibModel::StoreOffsets(const TArmPoint& Offsets) {
    TGX274LiqHndlr& liqHndlr = FLiqHndlr;
    // Offsets is captured by value, so later changes to FNew do not affect the queued store.
    FMover.Queue([&liqHndlr, Offsets](std::stop_token Stop) { liqHndlr.SetOffsets(Offsets.X, Offsets.Y, Offsets.Z, Stop); });
}

void TLiqHndlrCalibModel::Changed() {
    if (FOnChanged)
        FOnChanged();
}

} // namespace pellion
