/*
 * Provides stateless helpers for the liquid handler panel: the rack grid's hints and cell texts
 * for each tray position, parsing and applying the vial bottom elevation, which controls are
 * enabled in each connection state, and the arithmetic of arm nudges.
 */
#include "fluidics/ULiqHndlrPanelRules.h"

#include "common/UCmnUtil.h"
#include "rtl/DelphiRtl.h"

#include <algorithm>

namespace pellion {

std::string RackGridHint(std::int32_t Row) {
    switch (Row) {
    case 0:
        return "Position of rack on tray. Position 1 is the first from left edge.";
    case 1:
        return "Type of rack installed.";
    case 2:
        return "Distance (in mm) from vial lower support shelf of the rack to inside bottom of vials.";
    default:
        return {};
    }
}

// A position without a rack shows "None".
std::string RackTypeCellText(const TGX274LiqHndlr& LiqHndlr, std::int32_t Position) {
    const TCustomRack* rack = LiqHndlr.Racks().GetRack(Position);
    return rack ? rack->Name() : "None";
}

std::string ElevationCellText(const TGX274LiqHndlr& LiqHndlr, std::int32_t Position) {
    const TCustomRack* rack = LiqHndlr.Racks().GetRack(Position);
    return rack ? IntToStr(rack->VialBottomElevation()) : "N/A";
}

TStringArray ElevationChoices(const TGX274LiqHndlr& LiqHndlr, std::int32_t Position) {
    TStringArray choices;
    if (const TCustomRack* rack = LiqHndlr.Racks().GetRack(Position))
        rack->AddDefaultVialElevationStrs(choices);
    return choices;
}

// Takes the leading word of the trimmed text, so "  35 mm" gives "35" and then 35. Text whose
// first word is not a whole number fails.
bool ParseElevationText(std::string_view Text, std::int32_t& Value) {
    const std::string trimmed = Trim(Text);
    const std::string first = trimmed.substr(0, trimmed.find(' '));
    return TryWholeNumberStr(first, Value);
}

bool ApplyElevationText(TGX274LiqHndlr& LiqHndlr, std::int32_t Position, std::string_view Text) {
    TCustomRack* rack = LiqHndlr.Racks().GetRack(Position);
    std::int32_t value = 0;
    // With no rack at the position or unparsable text, the result is false and the rack is left
    // unchanged.
    if (!rack || !ParseElevationText(Text, value))
        return false;
    rack->SetVialBottomElevation(value);
    return true;
}

std::string ProbeToSensorText(const TGX274LiqHndlr& LiqHndlr) { return FloatToStr(LiqHndlr.TubingVol() * 1000); }

TLiqHndlrCtrlEnables LiqHndlrCtrlEnables(TGX274LiqHndlr* LiqHndlr) {
    TLiqHndlrCtrlEnables e;
    // With no liquid handler, the enables keep their default values.
    if (!LiqHndlr)
        return e;
    const bool connected = LiqHndlr->Connected();
    // Homing and calibrating require an operational handler; Goto only requires a connection.
    e.HomeArm = e.Calibrate = LiqHndlr->Operational();
    e.Goto = connected;
    e.NotConnectedHint = !connected;
    e.Connect = !connected;
    e.ConnectCaption = connected ? "Connected" : "Connect";
    return e;
}

// Only the result 1 counts as success; any other value, such as 0 or -1, does not.
bool ConnectSucceeded(std::int32_t Result) { return Result == 1; }

std::string LiqHndlrConnectText(std::int32_t Result) {
    return ConnectSucceeded(Result) ? "Liquid handler connected" : "Liquid handler NOT connected";
}

TAxis AxisOfNudge(TNudge Nudge) {
    switch (Nudge) {
    case TNudge::nLeft:
    case TNudge::nRight:
        return TAxis::aX;
    case TNudge::nBack:
    case TNudge::nForward:
        return TAxis::aY;
    // Up, Down and any other nudge act on Z.
    default:
        return TAxis::aZ;
    }
}

double SignedStep(TNudge Nudge, double Step) {
    // Left, Back and Down are negative, so Back with step 0.1 gives -0.1.
    const bool negative = Nudge == TNudge::nLeft || Nudge == TNudge::nBack || Nudge == TNudge::nDown;
    return negative ? -Step : Step;
}

// Only the nudged axis changes, clamped to between 0 and its maximum: X at 299.95 with a maximum
// of 300, nudged Right by 0.1, gives 300.
TArmPoint NudgedPoint(const TArmPoint& Point, const TArmPoint& Max, TNudge Nudge, double Step) {
    TArmPoint p = Point;
    const double step = SignedStep(Nudge, Step);
    switch (AxisOfNudge(Nudge)) {
    case TAxis::aX:
        p.X = std::clamp(p.X + step, 0.0, Max.X);
        break;
    case TAxis::aY:
        p.Y = std::clamp(p.Y + step, 0.0, Max.Y);
        break;
    case TAxis::aZ:
        p.Z = std::clamp(p.Z + step, 0.0, Max.Z);
        break;
    }
    return p;
}

TArmPoint RobotPosition(const TGX274LiqHndlr& LiqHndlr) {
    const TGX274_Kt_Instr& robot = LiqHndlr.Instr();
    return {robot.X(), robot.Y(), robot.Z()};
}

TArmPoint RobotMaxima(const TGX274LiqHndlr& LiqHndlr) {
    const TGX274_Kt_Instr& robot = LiqHndlr.Instr();
    return {robot.X_Max(), robot.Y_Max(), robot.Z_Max()};
}

std::string MmText(double Value) { return FloatToStrF(Value, 3); }

} // namespace pellion
