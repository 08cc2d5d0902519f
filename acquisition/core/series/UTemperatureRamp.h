#pragma once
// One linear ramp of the set temperature: what a temperature program is executing now, and what
// the set-temperature series draws. Below the program, so the series need not know programs.

#include "rtl/UCmnTypes.h"  // TDateTime

namespace pellion {

struct TTemperatureRamp {
    TDateTime StartTime = 0;
    double StartTemp = 0;   // degrees Celsius
    TDateTime StopTime = 0;
    double StopTemp = 0;
};

} // namespace pellion
