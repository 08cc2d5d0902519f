/*
 * Holds the manual move window's state: the positions that hold a rack, the chosen rack and row,
 * and the XYZ and nudge edit texts. Each move goes through Move, which starts it on the mover. Its
 * completion reloads the edits from the robot's position and calls FOnChanged.
 */
#include "fluidics/ULiqHndlrGotoModel.h"

#include "common/UUserPrompts.h"
#include "fluidics/UTypedNumber.h"

namespace pellion {

TLiqHndlrGotoModel::TLiqHndlrGotoModel(TLiqHndlrMover& Mover) : FMover(Mover) {}

void TLiqHndlrGotoModel::SetLiquidHandler(TGX274LiqHndlr* LiqHndlr) {
    FLiqHndlr = LiqHndlr;
    FRackPositions.clear();
    // Scans positions 1 to MaxRackCount. FRackIndex indexes this list, not the position itself.
    if (FLiqHndlr)
        for (std::int32_t pos = 1; pos <= TGX274LiqHndlr::MaxRackCount; ++pos)
            if (FLiqHndlr->Racks().GetRack(pos))
                FRackPositions.push_back(pos);
    FRackIndex = FRackPositions.empty() ? -1 : 0;
    FRow = 1;
    if (FLiqHndlr)
        TakeRobotPosition();
}

void TLiqHndlrGotoModel::ChooseRack(std::int32_t Index) {
    // An out-of-range index, such as -1 or the list's size, leaves no rack chosen.
    FRackIndex = (Index >= 0 && Index < std::int32_t(FRackPositions.size())) ? Index : -1;
    FRow = 1;
}

std::int32_t TLiqHndlrGotoModel::RowCount() const {
    if (!FLiqHndlr || FRackIndex < 0)
        return 0;
    // The rack at a listed position is dereferenced directly, without a null check.
    return FLiqHndlr->Racks().GetRack(FRackPositions[FRackIndex])->RowCount();
}

bool TLiqHndlrGotoModel::SampleMoveEnabled() const { return FLiqHndlr && FRackIndex >= 0 && !FMover.Busy(); }

void TLiqHndlrGotoModel::MoveToSample() {
    // Beyond the enabled checks, the liquid handler must be operational; otherwise the click does
    // nothing.
    if (!SampleMoveEnabled() || !FLiqHndlr->Operational())
        return;
    TGX274LiqHndlr& liqHndlr = *FLiqHndlr;
    const std::int32_t rack = FRackPositions[FRackIndex], row = FRow;
    // Copied when the user clicks, so the mover's thread uses that value even if the check box
    // changes during the move.
    const bool keepUp = KeepProbesUp;
    Move([&liqHndlr, rack, row, keepUp](std::stop_token Stop) { liqHndlr.MoveTo(rack, row, keepUp, Stop); });
}

bool TLiqHndlrGotoModel::XyzMoveEnabled() const {
    if (!FLiqHndlr || FMover.Busy())
        return false;
    const TArmPoint max = RobotMaxima(*FLiqHndlr);
    double x = 0, y = 0, z = 0;
    // Each edit must parse and lie between 0 and the arm's maximum, both ends included. With an X
    // maximum of 300, "300" passes, while "-1" and "abc" disable the move.
    return TryTypedNumber(XText, x) && x >= 0 && x <= max.X && TryTypedNumber(YText, y) && y >= 0 && y <= max.Y &&
           TryTypedNumber(ZText, z) && z >= 0 && z <= max.Z;
}

void TLiqHndlrGotoModel::MoveToXyz() {
    if (!XyzMoveEnabled())
        return;
    double x = 0, y = 0, z = 0;
    TryTypedNumber(XText, x);
    TryTypedNumber(YText, y);
    TryTypedNumber(ZText, z);
    TGX274_Kt_Instr& robot = FLiqHndlr->Instr();
    Move([&robot, x, y, z](std::stop_token Stop) { robot.MoveTo(x, y, z, false, Stop); });
}

bool TLiqHndlrGotoModel::Nudge(TNudge Nudge) {
    if (!FLiqHndlr || FMover.Busy())
        return false;
    double step = 0;
    // The step is checked only here. "0" and "5" are accepted; "5.1" or "x" shows the range box
    // and nothing moves.
    if (!TryTypedNumber(NudgeText, step) || step < 0 || step > NudgeMax) {
        ShowError(NudgeRangeText);
        return false;
    }
    // Only the nudged axis changes, clamped to between 0 and the arm's maximum.
    const TArmPoint target = NudgedPoint(RobotPosition(*FLiqHndlr), RobotMaxima(*FLiqHndlr), Nudge, step);
    TGX274_Kt_Instr& robot = FLiqHndlr->Instr();
    Move([&robot, target](std::stop_token Stop) { robot.MoveTo(target.X, target.Y, target.Z, true, Stop); });
    return true;
}

void TLiqHndlrGotoModel::Move(std::function<void(std::stop_token)> Work) {
    // The completion reloads the edits so they show where the arm actually stopped.
    FMover.Start(std::move(Work), [this] {
        TakeRobotPosition();
        if (FOnChanged)
            FOnChanged();
    });
}

void TLiqHndlrGotoModel::TakeRobotPosition() {
    const TArmPoint p = RobotPosition(*FLiqHndlr);
    XText = MmText(p.X);
    YText = MmText(p.Y);
    ZText = MmText(p.Z);
}

} // namespace pellion
