#pragma once
// The rules of the liquid-handler control panel: the racks grid's texts, choices and entries,
// the probe-to-sensor volume text, which buttons the liquid handler's state allows, and the
// nudge arithmetic that the calibration and goto windows share.
// GUI thread: the liquid handler is read and set as the windows do.

#include "fluidics/UGilsonLiqHndlr.h"
#include "rtl/UCmnTypes.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace pellion {

// ---- racks grid (columns 1..5 are the positions; row 0 the position, 1 the type, 2 the elevation)

std::string RackGridHint(std::int32_t Row);
std::string RackTypeCellText(const TGX274LiqHndlr& LiqHndlr, std::int32_t Position);   // Name or "None"
std::string ElevationCellText(const TGX274LiqHndlr& LiqHndlr, std::int32_t Position);  // value or "N/A"
// The rack's default elevation texts; empty for an empty position.
TStringArray ElevationChoices(const TGX274LiqHndlr& LiqHndlr, std::int32_t Position);
// The text up to its first blank, when it is an integer.
bool ParseElevationText(std::string_view Text, std::int32_t& Value);
// An integer text (or a choice) becomes the rack's vial bottom elevation; false (nothing
// changes) for another text or an empty position.
bool ApplyElevationText(TGX274LiqHndlr& LiqHndlr, std::int32_t Position, std::string_view Text);

// ---- the panel

// TubingVol x 1000, in ul.
std::string ProbeToSensorText(const TGX274LiqHndlr& LiqHndlr);

struct TLiqHndlrCtrlEnables {
    bool HomeArm = false;    // operational
    bool Calibrate = false;  // operational
    bool Goto = false;       // connected
    bool NotConnectedHint = true;
    bool Connect = true;     // not connected
    std::string ConnectCaption = "Connect";
};
TLiqHndlrCtrlEnables LiqHndlrCtrlEnables(TGX274LiqHndlr* LiqHndlr);

// The box after a Connect: "Liquid handler connected" when Result is 1.
bool ConnectSucceeded(std::int32_t Result);
std::string LiqHndlrConnectText(std::int32_t Result);

// ---- nudges of the arm

enum class TNudge { nLeft, nRight, nBack, nForward, nUp, nDown };
enum class TAxis { aX, aY, aZ };

TAxis AxisOfNudge(TNudge Nudge);
// Step with its sign: negative for Left, Back and Down.
double SignedStep(TNudge Nudge, double Step);

struct TArmPoint {
    double X = 0, Y = 0, Z = 0;
};
// Point moved by Step along the nudge's axis, kept within 0 and the axis maximum.
TArmPoint NudgedPoint(const TArmPoint& Point, const TArmPoint& Max, TNudge Nudge, double Step);
// The robot's last known position and its axis maxima.
TArmPoint RobotPosition(const TGX274LiqHndlr& LiqHndlr);
TArmPoint RobotMaxima(const TGX274LiqHndlr& LiqHndlr);

// Three decimals, as the windows show positions and offsets.
std::string MmText(double Value);

} // namespace pellion
