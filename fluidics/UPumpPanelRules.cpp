/*
 * Derives the pump panels' button states and cell texts, and checks the values typed into the
 * panels. Each Entry function only checks the text and returns Value, and its Apply twin calls it
 * and sets the pump only when the check passes. The calibrated maximum speed may lie from 0.8 to
 * 1.2 times the pump's MaxSpeedMLPerMin. The stroke length must be 40 to 90 mm and the stroke
 * volume an integer from 1000 to 50000 ul, and both are accepted only for syringe index 0.
 */
#include "fluidics/UPumpPanelRules.h"

#include "common/UCmnUtil.h"
#include "fluidics/UTypedNumber.h"
#include "fluidics/UVolumeStrUtils.h"
#include "rtl/DelphiRtl.h"


namespace pellion {

namespace {

// For a MaxSpeedMLPerMin of 10, entries from 8 to 12 are accepted.
constexpr double CalibratedMaxLow = 0.8;
constexpr double CalibratedMaxHigh = 1.2;
constexpr double StrokeLengthMin = 40, StrokeLengthMax = 90;
constexpr std::int32_t StrokeVolumeMin = 1000, StrokeVolumeMax = 50000;

} // namespace

TPumpCtrlEnables PumpCtrlEnables(TCustomPump* Pump) {
    TPumpCtrlEnables e;
    // Without a pump the defaults are returned: every button off and the hint shown.
    if (!Pump)
        return e;
    const bool connected = Pump->Connected();
    const bool running = Pump->Running();
    e.Start = connected && !running;
    // A pump whose state is unknown (a command went unanswered) may run: Stop is offered.
    e.Stop = connected && (running || Pump->StateUnknown());
    // This follows Operational instead of Connected, unlike the other buttons.
    e.ChangeDirection = Pump->Operational();
    e.Empty = connected && !running;
    e.NotConnectedHint = !connected;
    return e;
}

bool EmptySyringes(TCustomPump& Pump) {
    auto* univentor = dynamic_cast<TUniventorPump*>(&Pump);
    // This gives false both for a pump that is not a Univentor and when Empty returns false.
    return univentor && univentor->Empty();
}

std::string DirectionCaption(TPumpDirection Direction) {
    return Direction == pdInfuse ? "Direction : Infuse" : "Direction : Withdraw";
}

// Any direction other than pdWithdraw, pdInfuse included, gives pdWithdraw.
TPumpDirection OtherDirection(TPumpDirection Direction) {
    return Direction == pdWithdraw ? pdInfuse : pdWithdraw;
}

std::string SpeedCellText(TCustomPump& Pump) { return VolumeToStr(true, Pump.SpeedMLPerMin()); }

bool SpeedEntry(TCustomPump& Pump, std::string_view Text, double& Value) {
    // The bounds are the pump's calibrated minimum and maximum speeds at the time of the call.
    return StrToVolumeInRange(Text, Value, Pump.CalibratedMinSpeed(), Pump.CalibratedMaxSpeed());
}

bool ApplySpeedEntry(TCustomPump& Pump, std::string_view Text) {
    double value = 0;
    if (!SpeedEntry(Pump, Text, value))
        return false;
    Pump.SetSpeedMLPerMin(value);
    return true;
}

std::string CalibratedMaxSpeedCellText(TCustomPump& Pump) { return VolumeToStr(true, Pump.CalibratedMaxSpeed()); }

bool CalibratedMaxSpeedEntry(TCustomPump& Pump, std::string_view Text, double& Value) {
    const double max = Pump.MaxSpeedMLPerMin();
    // The bounds come from MaxSpeedMLPerMin and not from the current calibrated maximum.
    return StrToVolumeInRange(Text, Value, CalibratedMaxLow * max, CalibratedMaxHigh * max);
}

bool ApplyCalibratedMaxSpeedEntry(TCustomPump& Pump, std::string_view Text) {
    double value = 0;
    if (!CalibratedMaxSpeedEntry(Pump, Text, value))
        return false;
    Pump.SetCalibratedMaxSpeed(value);
    return true;
}

TUniventorPump::TEmptySyringesCriterion EmptyCriterionOfIndex(std::int32_t Index) {
    switch (Index) {
    case 0:
        return TUniventorPump::escEachStop;
    case 1:
        return TUniventorPump::escWhenFull;
    default:
        // Any index other than 0 or 1 raises.
        throw Exception("Unknown Empty Syringe Criterion");
    }
}

std::int32_t IndexOfEmptyCriterion(TUniventorPump::TEmptySyringesCriterion Criterion) {
    switch (Criterion) {
    case TUniventorPump::escEachStop:
        return 0;
    case TUniventorPump::escWhenFull:
        return 1;
    }
    // This is reached only for a criterion value that matches neither case.
    throw Exception("Unknown Empty Syringe Criterion");
}

bool StrokeEditable(const TUniventorPump& Pump) { return Pump.SyringeIndex() == 0; }

std::string StrokeLengthCellText(const TUniventorPump& Pump) { return FloatToStrF(Pump.StrokeLengthInMm(), 1); }

std::string StrokeVolumeCellText(const TUniventorPump& Pump) { return IntToStr(Pump.StrokeVolumeInUl()); }

bool StrokeLengthEntry(const TUniventorPump& Pump, std::string_view Text, double& Value) {
    // StrokeEditable is checked first, so any text is refused for a syringe other than index 0.
    // The bounds are inclusive, so 90 is accepted and 90.1 is refused.
    return StrokeEditable(Pump) && TryTypedNumber(Text, Value) && Value >= StrokeLengthMin && Value <= StrokeLengthMax;
}

bool ApplyStrokeLengthEntry(TUniventorPump& Pump, std::string_view Text) {
    double value = 0;
    if (!StrokeLengthEntry(Pump, Text, value))
        return false;
    Pump.SetStrokeLengthInMm(value);
    return true;
}

bool StrokeVolumeEntry(const TUniventorPump& Pump, std::string_view Text, std::int32_t& Value) {
    // The text is trimmed before the integer check, so " 2500 " is accepted, while 999 and 2500.5
    // are refused.
    return StrokeEditable(Pump) && TryStrToIntInRange(Trim(Text), StrokeVolumeMin, StrokeVolumeMax, Value);
}

bool ApplyStrokeVolumeEntry(TUniventorPump& Pump, std::string_view Text) {
    std::int32_t value = 0;
    if (!StrokeVolumeEntry(Pump, Text, value))
        return false;
    Pump.SetStrokeVolumeInUl(value);
    return true;
}

} // namespace pellion
