#pragma once
// The rules of the pump control and settings panels: which buttons a pump's state allows, the
// texts of the grids, and the checks of what the user types into them (a refused entry
// changes nothing; the window beeps and keeps the shown value).
// GUI thread: the pump is read and set as the panels do.

#include "fluidics/UPumps.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace pellion {

// ---- control panels

struct TPumpCtrlEnables {
    bool Start = false;            // connected and not running
    bool Stop = false;             // running, or connected with its state unknown
    bool ChangeDirection = false;  // operational (Ismatec)
    bool Empty = false;            // connected and not running (Univentor)
    bool NotConnectedHint = true;  // the group's hint, shown only while not connected
};
// All off (and the hint shown) without a pump.
TPumpCtrlEnables PumpCtrlEnables(TCustomPump* Pump);

// The Empty buttons' command: the syringe pump's Empty; false for a pump without syringes.
bool EmptySyringes(TCustomPump& Pump);

// "Direction : Infuse" or "Direction : Withdraw".
std::string DirectionCaption(TPumpDirection Direction);
TPumpDirection OtherDirection(TPumpDirection Direction);

// The speed cell: VolumeToStr(true, SpeedMLPerMin).
std::string SpeedCellText(TCustomPump& Pump);
// Within CalibratedMinSpeed .. CalibratedMaxSpeed: the speed typed (Value); else false. Each
// check below leaves the pump alone; its Apply form then sets the value on the pump.
bool SpeedEntry(TCustomPump& Pump, std::string_view Text, double& Value);
bool ApplySpeedEntry(TCustomPump& Pump, std::string_view Text);

// ---- Ismatec settings

std::string CalibratedMaxSpeedCellText(TCustomPump& Pump);
// 0.8 to 1.2 times the current MaxSpeedMLPerMin: SetCalibratedMaxSpeed; else false.
bool CalibratedMaxSpeedEntry(TCustomPump& Pump, std::string_view Text, double& Value);
bool ApplyCalibratedMaxSpeedEntry(TCustomPump& Pump, std::string_view Text);

// ---- Univentor settings

// Radio index 0 "After each stop", 1 "When syringes are full"; another raises
// "Unknown Empty Syringe Criterion".
TUniventorPump::TEmptySyringesCriterion EmptyCriterionOfIndex(std::int32_t Index);
std::int32_t IndexOfEmptyCriterion(TUniventorPump::TEmptySyringesCriterion Criterion);

// The stroke grids are editable only for the syringe model 0 ("Custom").
bool StrokeEditable(const TUniventorPump& Pump);
std::string StrokeLengthCellText(const TUniventorPump& Pump);  // one decimal
std::string StrokeVolumeCellText(const TUniventorPump& Pump);
// 40 to 90 mm, only while StrokeEditable: StrokeLengthInMm; else false.
bool StrokeLengthEntry(const TUniventorPump& Pump, std::string_view Text, double& Value);
bool ApplyStrokeLengthEntry(TUniventorPump& Pump, std::string_view Text);
// An integer from 1000 to 50000, only while StrokeEditable: StrokeVolumeInUl; else false.
bool StrokeVolumeEntry(const TUniventorPump& Pump, std::string_view Text, std::int32_t& Value);
bool ApplyStrokeVolumeEntry(TUniventorPump& Pump, std::string_view Text);

} // namespace pellion
