#pragma once
// The rules of the manual move window: the racks that can be gone to and their rows, which
// page opens, the XYZ checks against the arm's maxima, the nudge value's range, and the moves.
// GUI thread; moves run on the mover's thread while the window's controls are disabled.

#include "fluidics/UGilsonLiqHndlr.h"
#include "fluidics/ULiqHndlrMover.h"
#include "fluidics/ULiqHndlrPanelRules.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace pellion {

class TLiqHndlrGotoModel {
public:
    static constexpr double NudgeMax = 5;  // mm
    static constexpr const char* NudgeRangeText = "Nudge value out of range (0 - 5 mm)";

    explicit TLiqHndlrGotoModel(TLiqHndlrMover& Mover);

    // Lists the positions that hold a rack and chooses the first (row 1); the XYZ page when
    // there is none. The edits take the robot's current position.
    void SetLiquidHandler(TGX274LiqHndlr* LiqHndlr);
    TGX274LiqHndlr* LiquidHandler() const { return FLiqHndlr; }

    const std::vector<std::int32_t>& RackPositions() const { return FRackPositions; }
    bool StartsOnXyzPage() const { return FRackPositions.empty(); }
    std::int32_t ChosenRackIndex() const { return FRackIndex; }  // into RackPositions, -1 none
    void ChooseRack(std::int32_t Index);                         // row 1 again
    std::int32_t RowCount() const;                               // of the chosen rack
    std::int32_t ChosenRow() const { return FRow; }              // 1-based
    void ChooseRow(std::int32_t Row) { FRow = Row; }
    bool KeepProbesUp = true;

    bool SampleMoveEnabled() const;
    void MoveToSample();

    // The XYZ page's texts.
    std::string XText, YText, ZText, NudgeText = "1";
    bool XyzMoveEnabled() const;
    void MoveToXyz();
    // False (with the box "Nudge value out of range (0 - 5 mm)") for another nudge value.
    bool Nudge(TNudge Nudge);

    bool Busy() const { return FMover.Busy(); }
    void SetOnChanged(std::function<void()> Value) { FOnChanged = std::move(Value); }

private:
    void Move(std::function<void(std::stop_token)> Work);
    void TakeRobotPosition();

    TLiqHndlrMover& FMover;
    TGX274LiqHndlr* FLiqHndlr = nullptr;
    std::vector<std::int32_t> FRackPositions;
    std::int32_t FRackIndex = -1;
    std::int32_t FRow = 1;
    std::function<void()> FOnChanged;
};

} // namespace pellion
